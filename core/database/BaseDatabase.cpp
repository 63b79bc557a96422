/*
 * Runs a backend's connection as a small state machine. Activate only marks the database as
 * connecting; a thread started after construction connects it in its cycles, while SetActiveSync
 * connects on the caller's thread. The operations enter the database's update, check the state
 * there and hand over to the matching Do method, so a cycle cannot change the connection beneath
 * them. Captions and the error text are copied under a separate short lock for readers that must
 * not wait. Destruction has to stop the thread before the base class deactivates.
 */
#include "core/database/BaseDatabase.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/messaging/SimpleThread.h"
#include "core/types/Clock.h"

namespace kes {

namespace {

// Date values count in days, so an hour is 1/24: 23:30 plus this gives 00:30 of the next day.
constexpr double kOneHour = 1.0 / 24.0;

}  // namespace

TBaseDatabase::TBaseDatabase(Ref<IInstanceData> instance) : TConfigObject(std::move(instance)) {
  SetChangeMessageName(std::string(kDatabaseChangeMessage));
}

TBaseDatabase::~TBaseDatabase() = default;

// The thread starts here and not in the constructor because its cycle calls virtual methods such
// as DoConnect, which reach the backend only once the whole object is built. The caption is
// published first, so GetCaption has a copy to answer with from the start.
void TBaseDatabase::AfterConstruction() {
  TConfigObject::AfterConstruction();
  PublishCaption();
  // The body reaches the database through `this` only: BeforeDestruction joins the thread
  // before anything of the object goes.
  connectThread_ = std::make_unique<TSimpleThread>(
      true, [this](TThreadContext& context) { ConnectThreadExecute(context); });
  connectThread_->SetName("ConnectThread " + GetUniqueID());
  connectThread_->Start();
}

void TBaseDatabase::BeforeDestruction() noexcept {
  // Must come before the thread is stopped: the loop and the cycle both test this flag, so a
  // thread that wakes now returns instead of connecting again.
  SetDestroying();
  // Terminates, signals and waits: a cycle in progress (a connect that hangs) ends first.
  connectThread_.reset();
  TConfigObject::BeforeDestruction();
}

void TBaseDatabase::ConnectThreadExecute(TThreadContext& context) {
  for (;;) {
    context.WaitForSignal(cycleMs_.load(std::memory_order_relaxed));
    if (Destroying() || context.Terminated()) return;
    {
      // A wake-up that arrived before this point is served by this cycle, so the test hook never
      // leaves a second cycle pending behind it.
      std::lock_guard lock(cycleMutex_);
      context.WaitForSignal(0);
      ++cyclesStarted_;
    }
    try {
      ConnectCycle(context);
      AfterConnectCycle();
    } catch (const std::exception& e) {
      // A failure that escapes the cycle skips AfterConnectCycle but not the counting below, so
      // RunConnectCycleNow still sees the cycle end, and the next pass tries again.
      Log(lcError, TrFormat("Error in the connect thread of %s: %s", {GetCaption(), e.what()}));
    } catch (...) {
      // Nothing may end this thread while the database lives: it would stay "connecting".
      Log(lcError, TrFormat("Error in the connect thread of %s: %s", {GetCaption(), "unknown exception"}));
    }
    {
      std::lock_guard lock(cycleMutex_);
      ++cyclesEnded_;
    }
    cycleDone_.notify_all();
  }
}

// The three steps test the state one after another instead of excluding each other: a lost
// connection falls through to the reconnect in the same cycle, and a connection just made gets its
// first tick at once. A connect that fails leaves dsConnecting in place, so the next cycle tries
// again.
void TBaseDatabase::ConnectCycle(TThreadContext& context) {
  Updating(*this, [&] {
    if (Destroying() || context.Terminated()) return;
    if (GetState() == dsConnected) {
      try {
        if (!ConnectionAlive()) throw Exception("connection lost");
      } catch (const std::exception& e) {
        // Goes to dsConnecting and not to dsDisconnected, so the block below reconnects. The loss
        // is reported once, as the following cycles no longer find dsConnected.
        SetState(dsConnecting);
        SendMessage(kDatabaseDisconnectedMessage);
        Log(lcError, TrFormat("Lost connection to %s: %s", {CaptionNoLock(), e.what()}));
      }
    }
    if (GetState() == dsConnecting) {
      try {
        DoConnect();
        SetState(dsConnected);
        SendMessage(kDatabaseConnectedMessage);
        Log(lcInfo, TrFormat("Connected to %s", {CaptionNoLock()}));
      } catch (const std::exception& e) {
        Log(lcError, TrFormat("Error connecting to %s: %s", {CaptionNoLock(), e.what()}));
      }
    }
    if (GetState() == dsConnected) DoConnectedTick();
  });
}

bool TBaseDatabase::RunConnectCycleNow(int timeoutMs) {
  std::unique_lock lock(cycleMutex_);
  // Both counters grow on one thread, so cycle n is over once cyclesEnded_ reaches n. With cycle 5
  // running, cyclesStarted_ is 5 and wanted is 6, so the end of cycle 5 does not satisfy the wait.
  // Holding cycleMutex_ across the count and the signal keeps a cycle from being counted between
  // them.
  const std::uint64_t wanted = cyclesStarted_ + 1;
  if (connectThread_) connectThread_->Signal();
  return cycleDone_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return cyclesEnded_ >= wanted; });
}

void TBaseDatabase::WakeConnectThread() {
  std::lock_guard lock(cycleMutex_);
  if (connectThread_) connectThread_->Signal();
}

void TBaseDatabase::Log(TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr) logger->SystemLog(category, text);
}

void TBaseDatabase::SetState(TDatabaseState value) {
  state_.store(value, std::memory_order_release);
  changeFlags_ = cdDBState;
}

void TBaseDatabase::SetErrorMessage(const std::string& value) {
  std::lock_guard lock(copyMutex_);
  errorMessage_ = value;
}

// Connects inside the update, so connect cycles wait until it is through. A failure, a disabled
// database included, is kept for GetErrorMessage, sets the state to dsDisconnected and is raised
// again; the active flag is set only after a connect that succeeded.
void TBaseDatabase::SetActiveSync() {
  Updating(*this, [&] {
    if (GetActive()) return;  // an active database is left to its connect thread
    try {
      if (!GetEnabled()) throw Exception(Tr("Cannot connect to database because connection is disabled."));
      DoConnect();
      SetState(dsConnected);
      SendMessage(kDatabaseConnectedMessage);
      SetActiveFlag(true);
    } catch (const std::exception& e) {
      SetErrorMessage(e.what());
      SetState(dsDisconnected);
      throw;
    }
  });
}

void TBaseDatabase::Activate() {
  TConfigObject::Activate();
  if (GetState() != dsDisconnected) return;
  Log(lcInfo, TrFormat("Connecting to %s", {CaptionNoLock()}));
  SetState(dsConnecting);
  // The thread runs from construction on; it connects on its next cycle.
}

void TBaseDatabase::Deactivate() {
  TConfigObject::Deactivate();
  if (GetState() == dsDisconnected) return;
  DoDisconnect();
  SetState(dsDisconnected);
  SendMessage(kDatabaseDisconnectedMessage);
}

void TBaseDatabase::DoLoadConfig(const std::string& category, const std::string& section) {
  TConfigObject::DoLoadConfig(category, section);
  std::string caption = Instance()->GetConfig()->ReadString(category, section, "CustomCaption", "");
  std::lock_guard lock(copyMutex_);
  customCaption_ = std::move(caption);
}

void TBaseDatabase::DoSaveConfig(const std::string& category, const std::string& section) {
  TConfigObject::DoSaveConfig(category, section);
  // An empty caption is not written; the list erases each section before it saves.
  if (!customCaption_.empty())
    Instance()->GetConfig()->WriteString(category, section, "CustomCaption", customCaption_);
}

std::string TBaseDatabase::CaptionNoLock() {
  return customCaption_.empty() ? DoGetCaption() : customCaption_;
}

void TBaseDatabase::PublishCaption() {
  // Computed before the lock because DoGetCaption is backend code and copyMutex_ is a leaf.
  std::string caption = CaptionNoLock();
  std::lock_guard lock(copyMutex_);
  publishedCaption_ = std::move(caption);
}

void TBaseDatabase::NotifyChange() {
  // Published before the base class notifies, so a receiver that asks for the caption gets the new
  // one.
  PublishCaption();
  TConfigObject::NotifyChange();
}

std::string TBaseDatabase::GetCaption() {
  // Inside its own update a caller sees what it has just changed; everyone else sees the
  // caption of the last finished update, without waiting for the lock.
  if (CurrentMutex()->HeldByCurrentThread()) return CaptionNoLock();
  std::lock_guard lock(copyMutex_);
  return publishedCaption_;
}

// Unlike the published caption, this value shows a change as soon as it is set, even before the
// update that made it ends.
std::string TBaseDatabase::GetCustomCaption() {
  std::lock_guard lock(copyMutex_);
  return customCaption_;
}

std::string TBaseDatabase::GetErrorMessage() {
  std::lock_guard lock(copyMutex_);
  return errorMessage_;
}

void TBaseDatabase::SetCustomCaption(const std::string& value) {
  Updating(*this, [&] {
    if (customCaption_ == value) return;
    {
      std::lock_guard lock(copyMutex_);
      customCaption_ = value;
    }
    changeFlags_ |= cdCOGeneral;
  });
}

std::string TBaseDatabase::GetID() {
  return ClassType().GetClassID();
}

// A database that is still connecting is refused like a disconnected one. The operations call this
// inside their own update, so the answer holds until the backend's method runs.
void TBaseDatabase::CheckConnected() {
  if (GetState() != dsConnected) throw Exception("Not connected.");
}

Ref<IDatabaseSearchHandler> TBaseDatabase::SearchItems(const std::string& searchString,
                                                       const Ref<IPlaylist>& resultPlaylist) {
  return Updating(*this, [&] {
    CheckConnected();
    return DoSearchItems(searchString, resultPlaylist);
  });
}

Ref<IPlaylistItem> TBaseDatabase::CreatePlaylistItem(const std::string& id) {
  return Updating(*this, [&] {
    CheckConnected();
    return DoCreatePlaylistItem(id);
  });
}

void TBaseDatabase::SavePlaylistItem(const Ref<IPlaylistItem>& item) {
  Updating(*this, [&] {
    CheckConnected();
    DoSavePlaylistItem(item);
  });
}

Ref<IPlaylist> TBaseDatabase::GetPlaylist(TDateTime slot) {
  return Updating(*this, [&] {
    CheckConnected();
    return DoGetPlaylist(slot);
  });
}

Ref<IPlaylist> TBaseDatabase::GetCurrentPlaylist() {
  return GetPlaylist(Now());
}

Ref<IPlaylist> TBaseDatabase::GetNextPlaylist() {
  return GetPlaylist(Now() + kOneHour);
}

Ref<IPlaylist> TBaseDatabase::GetPlaylistByID(const std::string& id) {
  return Updating(*this, [&] {
    CheckConnected();
    return DoGetPlaylistByID(id);
  });
}

void TBaseDatabase::ExecuteSQL(const std::string& sql) {
  Updating(*this, [&] {
    CheckConnected();
    DoExecuteSQL(sql);
  });
}

void TBaseDatabase::FillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                     const TDatabaseNodeData& parentData) {
  Updating(*this, [&] {
    CheckConnected();
    DoFillDatabaseTree(tree, parent, parentData);
  });
}

// Answers null where the other operations raise, both without a connection and when the backend
// fails. The lambda names its return type because nullptr and a Ref give the compiler no common
// type to deduce.
Ref<IPlaylistItem> TBaseDatabase::ReverseLookup(const std::string& fileName) {
  return Updating(*this, [&]() -> Ref<IPlaylistItem> {
    if (GetState() != dsConnected) return nullptr;
    try {
      return DoReverseLookup(fileName);
    } catch (...) {
      return nullptr;  // a lookup that fails finds nothing; the caller keeps its own item
    }
  });
}

// A backend that cannot create items keeps this default, which raises, whereas the playlist
// getters below answer with an empty playlist.
Ref<IPlaylistItem> TBaseDatabase::DoCreatePlaylistItem(const std::string&) {
  throw Exception("not implemented");
}

namespace {

Ref<IPlaylist> EmptyPlaylist(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw EInvalidPointer("No factory attached to instance.");
  return factory->CreatePlaylist();
}

}  // namespace

Ref<IPlaylist> TBaseDatabase::DoGetPlaylist(TDateTime) {
  return EmptyPlaylist(Instance());
}

Ref<IPlaylist> TBaseDatabase::DoGetPlaylistByID(const std::string&) {
  return EmptyPlaylist(Instance());
}

// Leaves the result playlist untouched, and the handler it returns reports inactive from the
// start.
Ref<IDatabaseSearchHandler> TBaseDatabase::DoSearchItems(const std::string&, const Ref<IPlaylist>&) {
  return Ref<IDatabaseSearchHandler>(Make<TSyncDatabaseSearchHandler>(Instance()).get());
}

void TBaseDatabase::DoSavePlaylistItem(const Ref<IPlaylistItem>&) {
  throw Exception("not implemented");
}

void TBaseDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>&, std::uint32_t, const TDatabaseNodeData&) {}

void TBaseDatabase::DoExecuteSQL(const std::string&) {
  throw Exception("not implemented");
}

Ref<IPlaylistItem> TBaseDatabase::DoReverseLookup(const std::string&) {
  return nullptr;
}

}  // namespace kes
