/*
 * Logs in to an advertising-block service through a loaded C library and keeps the account's
 * radios, with their current audio blocks, in memory. Connecting fetches no radios itself: the
 * library's callback posts a code with the connection's token to the message queue, HandleMessage
 * checks the token, and HandleNotification rebuilds the list or refetches blocks and announces the
 * changes. The tokens live in a process-wide registry with its own lock. Queries and item creation
 * read the resulting list, and disconnecting empties it.
 */
#include "DB/audimark/AudimarkDatabase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unordered_map>
#include <utility>

#include "DB/audimark/AudimarkPlaylistItem.h"
#include "core/file/FileManager.h"
#include "core/file/Streams.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylist.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/tools/TextTools.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

/// A library code queued to the database's own thread: the connection's token and the code.
constexpr std::string_view kNotificationMessage = "AUDIMARK_NOTIFICATION";
constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
constexpr const char* kRegisterText = "Kestrova native";

/// Where a connection's callbacks go. The library is handed the token, never the database, so
/// a late or stray callback finds nothing instead of a freed object.
struct CallbackTarget {
  Ref<IMessageDispatcher> dispatcher;
  TMessageHandle queue = 0;
  TObjectID sender = 0;
};

// The counter is incremented before use, so the first token is 1 and 0 can stand for no
// registration. Tokens are not handed out again for later connections, which lets a queued code be
// matched to the connection it came from.
struct CallbackRegistry {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, CallbackTarget> targets;
  std::uintptr_t next = 0;
};

CallbackRegistry& Registry() {
  static CallbackRegistry registry;
  return registry;
}

std::uintptr_t RegisterTarget(CallbackTarget target) {
  CallbackRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  const std::uintptr_t token = ++registry.next;
  registry.targets.emplace(token, std::move(target));
  return token;
}

// The callback posts while holding the same lock, so once this returns, no post for the token is
// still running and none can start. Codes already queued remain and are filtered out in
// HandleMessage.
void UnregisterTarget(std::uintptr_t token) {
  CallbackRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.targets.erase(token);
}

bool ContainsAudimark(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower.find("audimark") != std::string::npos;
}

Ref<ISharedMemory> EmptyBlock() {
  return Ref<ISharedMemory>(Make<TSharedMemory>(std::int64_t{0}).get());
}

}  // namespace

}  // namespace kes

extern "C" {

/// The library's callback: any thread, any time. It only queues the code (the registry's lock is
/// a leaf), and nothing it meets may escape into the library.
static void AudimarkCallback(int32_t, int32_t code, void* user) {
  try {
    kes::CallbackRegistry& registry = kes::Registry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.targets.find(reinterpret_cast<std::uintptr_t>(user));
    if (it == registry.targets.end() || !it->second.dispatcher) return;
    const auto token = static_cast<std::int64_t>(it->first);
    it->second.dispatcher->PostMessage(
        it->second.queue, kes::MakeMessage(std::string(kes::kNotificationMessage), it->second.sender,
                                           {kes::Variant(token), kes::Variant(code)}));
  } catch (...) {  // a lost code is made good by the next one: every code loads missing blocks
  }
}
}

namespace kes {

TaudimarkDatabase::TaudimarkDatabase(Ref<IInstanceData> instance) : TBaseDatabase(std::move(instance)) {}

void TaudimarkDatabase::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TThreadMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

std::string TaudimarkDatabase::GetUniqueID() {
  std::lock_guard lock(fieldMutex_);
  return "audimark:" + user_;
}

std::string TaudimarkDatabase::DoGetCaption() {
  std::lock_guard lock(fieldMutex_);
  return TrFormat("audimark (%s)", {user_});
}

std::string TaudimarkDatabase::GetCaption() {
  return DoGetCaption();
}

std::string TaudimarkDatabase::GetUser() {
  std::lock_guard lock(fieldMutex_);
  return user_;
}

std::string TaudimarkDatabase::GetPassword() {
  std::lock_guard lock(fieldMutex_);
  return password_;
}

// The field lock is taken inside the update; taking them in the reverse order elsewhere could
// deadlock with this setter. An equal value returns before the change flags are touched.
void TaudimarkDatabase::SetUser(const std::string& value) {
  Updating(*this, [&] {
    std::lock_guard lock(fieldMutex_);
    if (user_ == value) return;
    user_ = value;
    changeFlags_ |= kAllChangeFlags;
  });
}

void TaudimarkDatabase::SetPassword(const std::string& value) {
  Updating(*this, [&] {
    std::lock_guard lock(fieldMutex_);
    if (password_ == value) return;
    password_ = value;
    changeFlags_ |= kAllChangeFlags;
  });
}

// A poll loop reads both values once at its start, so a change does not affect a login or fetch in
// progress. An interval below 1 counts as 1 ms, and a time-out shorter than the interval still
// allows one pause.
void TaudimarkDatabase::SetPollTiming(int intervalMs, int timeoutMs) noexcept {
  pollIntervalMs_.store(intervalMs, std::memory_order_relaxed);
  pollTimeoutMs_.store(timeoutMs, std::memory_order_relaxed);
}

void TaudimarkDatabase::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseDatabase::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetUser(config->ReadString(category, section, "User", ""));
  SetPassword(config->ReadPassword(category, section, "Password", ""));
}

void TaudimarkDatabase::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseDatabase::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "User", GetUser());
  config->WritePassword(category, section, "Password", GetPassword());
}

std::string TaudimarkDatabase::LibraryFile() {
  Ref<IConfiguration> config = Instance()->GetConfig();
  if (!config) return AudimarkLibrary::kDefaultFile;
  return config->ReadString(ccMain, AudimarkLibrary::kSection, AudimarkLibrary::kKey,
                            AudimarkLibrary::kDefaultFile);
}

void TaudimarkDatabase::Log(TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr) logger->SystemLog(category, text);
}

void TaudimarkDatabase::DoConnect() {
  // A connection still open is taken down first, which also announces its radios as gone;
  // otherwise its handle and token would be overwritten and lost.
  if (handle_ != 0) DoDisconnect();
  const std::string file = LibraryFile();
  api_ = &AudimarkLibrary::Load(file);
  const std::string loaded = AudimarkLibrary::LoadedFile();
  handle_ = api_->New();
  if (handle_ == 0) throw Exception(TrFormat("amNew failed: %s gave no connection", {loaded}));
  try {
    // Only the low byte counts, so an answer of 0x100 is a refusal although it is not zero.
    if ((api_->RequestLibVersion(handle_, AUDIMARK_INTERFACE_VERSION) & 0xFF) == 0) {
      char version[16];
      std::snprintf(version, sizeof version, "%.08x", AUDIMARK_INTERFACE_VERSION);
      throw Exception(
          TrFormat("amRequestLibVersion failed: %s does not support version %s", {loaded, version}));
    }
    // The token is registered before the callback is installed, and the callback is installed
    // before the login starts, because the library may call back from inside amSetCredentials and
    // a code without a registered target is dropped.
    token_ = RegisterTarget(
        {Instance()->GetMessageDispatcher(), messageQueue_ ? messageQueue_->GetHandle() : 0, GetObjectID()});
    api_->SetCallback(handle_, &AudimarkCallback, reinterpret_cast<void*>(token_), 1);
    std::string user;
    std::string password;
    {
      // Both values are copied out so that the field lock is not held while the login is polled.
      std::lock_guard lock(fieldMutex_);
      user = user_;
      password = password_;
    }
    api_->SetCredentials(handle_, user.c_str(), password.c_str());
    const int interval = std::max(1, pollIntervalMs_.load(std::memory_order_relaxed));
    // With the defaults, 30000 / 50 gives 600 pauses and up to 601 status reads, so the last pause
    // is still followed by a check. The limit counts pauses, so time spent inside the library
    // calls comes on top.
    const int polls = std::max(1, pollTimeoutMs_.load(std::memory_order_relaxed) / interval);
    for (int poll = 0;; ++poll) {
      const std::int32_t status = api_->GetStatus(handle_);
      if (status == AUDIMARK_STATUS_CONNECTED) break;
      if (status != AUDIMARK_STATUS_LOGGING_IN && status != AUDIMARK_STATUS_LOGGING_IN_AGAIN)
        throw Exception(TrFormat("Error connecting to audimark: error code %s", {std::to_string(status)}));
      if (poll >= polls) throw Exception(Tr("Error connecting to audimark: time-out"));
      std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
  } catch (...) {
    // The connect thread tries again later with a new connection; this one must not stay open.
    CloseHandle();
    throw;
  }
}

// Also serves a half-open connection, since a zero handle or token skips its part. Blocks are
// released first because they belong to the connection. The radios stay in the list, stripped of
// block, data and duration; DoDisconnect removes them.
void TaudimarkDatabase::CloseHandle() {
  if (handle_ != 0 && api_) {
    for (TRadioInfo& radio : radios_)
      ResetRadio(radio);
    // A callback from inside amDelete only queues; its code is dropped below with the token.
    api_->Delete(handle_);
  }
  handle_ = 0;
  if (token_ != 0) UnregisterTarget(token_);
  token_ = 0;
}

void TaudimarkDatabase::DoDisconnect() {
  CloseHandle();
  while (!radios_.empty()) {
    // The ID is copied before the erase destroys its entry, and the radio is removed before the
    // message goes out, so that a receiver looking it up no longer finds it.
    const std::int32_t id = radios_.front().ID;
    radios_.erase(radios_.begin());
    SendMessageWithData(kAudimarkBlockChangeMessage, {Variant(id)});
  }
}

void TaudimarkDatabase::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseDatabase::HandleMessage(message);
  if (message->GetMessageType() != kNotificationMessage || message->GetDataCount() < 2) return;
  // Codes queued for a connection that has ended since are dropped.
  if (handle_ == 0 || static_cast<std::uintptr_t>(message->GetData(0).AsInt64()) != token_) return;
  try {
    HandleNotification(message->GetData(1).AsInteger());
  } catch (const std::exception& e) {
    Log(lcError, TrFormat("audimark: %s", {e.what()}));
  }
}

// With three radios, code 7 resets the radio at position 2, while code 8 matches none. Positions
// follow the order in which amGetRadios filled the list, so radios_ must not be sorted or thinned
// out.
void TaudimarkDatabase::HandleNotification(std::int32_t code) {
  std::vector<std::int32_t> before;
  bool reloaded = false;
  if (code == 1) {
    before = ReloadRadios();
    reloaded = true;
  } else if (code >= 5 && code - 5 < static_cast<std::int32_t>(radios_.size())) {
    ResetRadio(radios_[static_cast<std::size_t>(code - 5)]);
  }
  // Dropping the IDs that came back leaves those that vanished: with 1, 2, 3 before and 2, 3, 4
  // now, only 1 remains. The reset message goes out before the blocks are loaded, as each load may
  // pause for long.
  if (reloaded) {
    for (const TRadioInfo& radio : radios_)
      std::erase(before, radio.ID);
    SendMessage(kDatabaseResetMessage);
  }
  for (std::size_t i = 0; i < radios_.size(); ++i) {
    if (radios_[i].Block != 0) continue;
    // A load that fails by status, time-out or bad size leaves Block at 0; the change is still
    // announced, and the next code tries this radio again.
    LoadRadioBlock(radios_[i]);
    SendMessageWithData(kAudimarkBlockChangeMessage, {Variant(radios_[i].ID)});
  }
  for (const std::int32_t id : before)
    SendMessageWithData(kAudimarkBlockChangeMessage, {Variant(id)});
}

// Each block is released before the list is cleared, because destroying a TRadioInfo does not
// release its library handle.
std::vector<std::int32_t> TaudimarkDatabase::ReloadRadios() {
  std::vector<std::int32_t> before;
  for (TRadioInfo& radio : radios_) {
    before.push_back(radio.ID);
    ResetRadio(radio);
  }
  radios_.clear();
  std::int32_t nameLength = 0;
  std::int32_t count = 0;
  api_->GetRadioParams(handle_, &nameLength, &count);
  if (count < 0 || count > kMaxRadios || nameLength < 0 || nameLength > kMaxNameLength) {
    // The list stays empty; the radios of before are still announced as gone.
    Log(lcError, TrFormat("audimark: the library reported %s radios with names of %s bytes",
                          {std::to_string(count), std::to_string(nameLength)}));
    return before;
  }
  if (count == 0) return before;
  // One byte more per name than the library may fill, so that a name without its terminating
  // zero still ends inside its buffer.
  const auto stride = static_cast<std::size_t>(nameLength) + 1;
  // For a name length of 32 and 3 radios, the stride is 33, the buffer has 99 bytes and the names
  // start at 0, 33 and 66.
  std::vector<char> names(stride * static_cast<std::size_t>(count), '\0');
  std::vector<char*> pointers(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < pointers.size(); ++i)
    pointers[i] = names.data() + i * stride;
  std::vector<std::int32_t> ids(static_cast<std::size_t>(count), 0);
  api_->GetRadios(handle_, pointers.data(), nameLength, ids.data(), count);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The view ends at nameLength; if it holds no zero, find answers npos and substr keeps all of
    // it. A name length of 0 gives empty names.
    std::string_view name(pointers[i], static_cast<std::size_t>(nameLength));
    name = name.substr(0, name.find('\0'));
    TRadioInfo radio;
    radio.ID = ids[i];
    radio.Name = LegacyTextToUtf8(name);
    radio.Data = EmptyBlock();
    radios_.push_back(std::move(radio));
  }
  return before;
}

// For a radio without a block this only clears data and duration. Setting Block to 0 prevents a
// second release and makes the loop in HandleNotification load it again. Status is kept, for
// RegisterBlock to report.
void TaudimarkDatabase::ResetRadio(TRadioInfo& radio) {
  radio.Duration = 0;
  radio.Data = EmptyBlock();
  if (radio.Block != 0 && api_) api_->DeleteBlock(radio.Block);
  radio.Block = 0;
}

// The handle is stored in the radio only at the end, when data and duration are set. The early
// returns after amNewBlock release the block themselves, since ResetRadio would not know of it.
void TaudimarkDatabase::LoadRadioBlock(TRadioInfo& radio) {
  if (radio.Block != 0) return;
  const std::intptr_t block = api_->NewBlock(handle_, radio.ID, 0);
  const int interval = std::max(1, pollIntervalMs_.load(std::memory_order_relaxed));
  const int polls = std::max(1, pollTimeoutMs_.load(std::memory_order_relaxed) / interval);
  for (int poll = 0;; ++poll) {
    radio.Status = api_->GetBlockStatus(block);
    if (radio.Status != AUDIMARK_BLOCK_FETCHING || poll >= polls) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(interval));
  }
  if (radio.Status != AUDIMARK_BLOCK_READY) {
    if (radio.Status == AUDIMARK_BLOCK_FETCHING)
      Log(lcWarning,
          TrFormat("audimark: time-out fetching the block of radio %s", {std::to_string(radio.ID)}));
    api_->DeleteBlock(block);
    return;
  }
  const std::int32_t millisecs = api_->GetBlockMillisecs(block);
  const std::int32_t bytes = api_->GetBlockBytes(block);
  // A negative size would become a huge unsigned value in the cast below. A size of 0 is accepted
  // and skips the read.
  if (millisecs < 0 || bytes < 0) {
    Log(lcWarning, TrFormat("audimark: radio %s: the library reported a block of %s bytes and %s ms",
                            {std::to_string(radio.ID), std::to_string(bytes), std::to_string(millisecs)}));
    api_->DeleteBlock(block);
    return;
  }
  std::vector<char> buffer(static_cast<std::size_t>(bytes));
  if (bytes > 0) api_->ReadBlock(block, buffer.data(), bytes);
  TMemoryReadStream stream(buffer.data(), static_cast<std::int64_t>(buffer.size()));
  radio.Data = Ref<ISharedMemory>(Make<TSharedMemory>(stream).get());
  radio.Duration = static_cast<TTimeValue>(millisecs) * (kTimeValuePerSecond / 1000);
  radio.Block = block;
}

// The reference points into the vector and is valid only until the list is rebuilt or shortened,
// so callers use it inside the update. Among equal IDs the first radio is found.
TRadioInfo& TaudimarkDatabase::FindRadio(std::int32_t id) {
  for (TRadioInfo& radio : radios_)
    if (radio.ID == id) return radio;
  throw EAudimarkInvalidRadioID(Tr("audimark: Invalid radio ID."));
}

std::string TaudimarkDatabase::GetRadioName(std::int32_t id) {
  // The lambda returns by value, so the name is copied before the update ends and no reference
  // into the list gets out.
  return Updating(*this, [&] { return FindRadio(id).Name; });
}

TTimeValue TaudimarkDatabase::GetRadioDuration(std::int32_t id) {
  return Updating(*this, [&] { return FindRadio(id).Duration; });
}

Ref<ISharedMemory> TaudimarkDatabase::GetRadioData(std::int32_t id) {
  return Updating(*this, [&] { return FindRadio(id).Data; });
}

// Without a loaded block, the caller gets no error, only a logged warning with the last fetch
// status. An unknown radio ID does throw.
void TaudimarkDatabase::RegisterBlock(std::int32_t id) {
  Updating(*this, [&] {
    TRadioInfo& radio = FindRadio(id);
    if (radio.Block != 0 && api_) {
      api_->RegisterBlock(radio.Block, kRegisterText);
    } else {
      Log(lcWarning, TrFormat("audimark: cannot register block, status %s", {std::to_string(radio.Status)}));
    }
  });
}

TRadioInfo& TaudimarkDatabase::FindRadio(const std::string& id) {
  std::int32_t radioID = 0;
  if (!TryStrToInt(id, radioID)) throw EAudimarkInvalidRadioID(Tr("audimark: Invalid radio ID."));
  return FindRadio(radioID);
}

// The item takes the duration known at this moment, which is 0 while no block is loaded. The audio
// data is not passed to it.
Ref<IPlaylistItem> TaudimarkDatabase::MakeItem(const TRadioInfo& radio) {
  Ref<TAudimarkPlaylistItem> item = Make<TAudimarkPlaylistItem>(Instance());
  const std::string id = std::to_string(radio.ID);
  Updating(*item, [&] {
    // Attached first, so that naming the database below finds it attached and looks nothing up.
    item->Attach(Ref<IDatabase>(static_cast<IDatabase*>(this)));
    item->SetDatabaseID(id);
    item->SetPersistentDatabaseID(id);
    item->SetDatabase(GetUniqueID());
    item->SetTitle(radio.Name);
    item->GetArtists()->SetText("audimark");
    item->SetDuration(radio.Duration);
  });
  return Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get()));
}

Ref<IPlaylistItem> TaudimarkDatabase::CreatePlaylistItem(const std::string& id) {
  const TRadioInfo radio = Updating(*this, [&] {
    CheckConnected();
    return FindRadio(id);
  });
  return MakeItem(radio);
}

Ref<IPlaylistItem> TaudimarkDatabase::DoCreatePlaylistItem(const std::string& id) {
  // A reference into the list can be passed on here, because the caller's update covers the whole
  // call. With no radios in the list, the lookup throws the invalid-ID exception.
  return MakeItem(FindRadio(id));
}

Ref<IDatabaseSearchHandler> TaudimarkDatabase::SearchItems(const std::string& searchString,
                                                           const Ref<IPlaylist>& resultPlaylist) {
  const std::vector<TRadioInfo> radios = Updating(*this, [&] {
    CheckConnected();
    // A text that does not match gives an empty list, which skips the playlist's update; the
    // handler is returned either way.
    return ContainsAudimark(searchString) ? radios_ : std::vector<TRadioInfo>{};
  });
  if (resultPlaylist && !radios.empty()) {
    Updating(*resultPlaylist, [&] {
      for (const TRadioInfo& radio : radios)
        resultPlaylist->Add(Ref<IInterface>(MakeItem(radio)));
    });
  }
  return Ref<IDatabaseSearchHandler>(Make<TSyncDatabaseSearchHandler>(Instance()).get());
}

void TaudimarkDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                           const TDatabaseNodeData& parentData) {
  if (!tree || parentData.NodeType != ntRoot) return;
  Ref<IDatabase> self(static_cast<IDatabase*>(this));
  if (radios_.empty()) {
    tree->AddNode(parent, self, ntText, Tr("No radios"), false, 0, "");
    return;
  }
  // Each node carries the radio ID as decimal text, the form that FindRadio parses back into a
  // number.
  for (const TRadioInfo& radio : radios_)
    tree->AddNode(parent, self, ntItem, radio.Name, false, 0, std::to_string(radio.ID));
}

}  // namespace kes
