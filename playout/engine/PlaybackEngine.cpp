#include "playout/engine/PlaybackEngine.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/persistence/PersistentList.h"
#include "core/tools/FileTools.h"
#include "core/tools/XmlTools.h"
#include "playout/cart/CartWallControl.h"
#include "playout/control/PlaybackControl.h"
#include "playout/playlist/Playlist.h"
#include "playout/storage/PlaylistStorage.h"

namespace kes {

struct TPlaybackEngine::LiveObjects {
  std::mutex mutex;
  std::condition_variable gone;
  std::int32_t count = 0;
};

namespace {

constexpr std::string_view kGeneralSection = "General";
constexpr std::string_view kCartwallSection = "Cartwall";
constexpr std::string_view kEngineSection = "Engine";
constexpr std::string_view kPlaylistChangeMessage = "PLAYLIST_CHANGE";
constexpr std::string_view kPlaylistItemChangeMessage = "PLAYLIST_ITEMCHANGE";

/// Counts one object of an engine from the start of its construction to the very end of its
/// destruction. Used as the first virtual base of the tracked class, so it is built before and
/// destroyed after everything else of the object: once the count is down, no part of the object
/// is left, whichever thread destroyed it.
template <class Counter>
class TCountedLife {
 protected:
  explicit TCountedLife(std::shared_ptr<Counter> counter) : counter_(std::move(counter)) {
    std::lock_guard lock(counter_->mutex);
    ++counter_->count;
  }
  ~TCountedLife() {
    std::lock_guard lock(counter_->mutex);
    --counter_->count;
    counter_->gone.notify_all();
  }
  TCountedLife(const TCountedLife&) = delete;
  TCountedLife& operator=(const TCountedLife&) = delete;

 private:
  std::shared_ptr<Counter> counter_;
};

/// A control or cart wall that the engine waits for at shutdown: the last reference to it may go
/// on its own message thread (or the dispatch thread) a moment after the engine let go of it.
/// The class keeps T's class descriptor, so it is T to the factory, the logs and the queues.
template <class T, class Counter>
class TTracked final : public virtual TCountedLife<Counter>, public T {
 public:
  template <class... A>
  explicit TTracked(std::shared_ptr<Counter> counter, A&&... args)
      : TCountedLife<Counter>(std::move(counter)), T(std::forward<A>(args)...) {}
};

bool IsTemplateFile(const std::string& fileName) {
  std::string extension = std::filesystem::path(fileName).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return StorageExtensionIs(extension, {"KXT"});
}

void LogSystem(const Ref<IInstanceData>& instance, TLogCategory category, const std::string& text) noexcept {
  try {
    if (Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr) logger->SystemLog(category, text);
  } catch (...) {
    // Shutdown goes on whether or not the log takes the line.
  }
}

bool SameDeck(const Ref<IPlayerControl>& a, const Ref<IPlayerControl>& b) {
  return static_cast<IInterface*>(a.get()) == static_cast<IInterface*>(b.get());
}

}  // namespace

TPlaybackEngine::TPlaybackEngine(Ref<IInstanceData> instance)
    : TUpdateObject(std::move(instance)), live_(std::make_shared<LiveObjects>()) {
  SetChangeMessageName(std::string(kEngineChangeMessage));
  if (Ref<IConfiguration> config = Instance()->GetConfig())
    engineOptions_ = ReadEngineOptions(*config, ccMain, kEngineSection, TEngineOptions{});
}

TPlaybackEngine::~TPlaybackEngine() = default;

void TPlaybackEngine::BeforeDestruction() noexcept {
  SetDestroying();
  // Observers and queue go first (the queue waits for a handler in progress), so no message
  // reaches the engine while it is taken apart.
  if (attached_) DetachObservers();
  TUpdateObject::BeforeDestruction();
  const bool made = initialized_;
  std::vector<Ref<IPlaybackControl>> controls;
  Ref<ICartWallControl> wall;
  TakeApart(controls, wall);
  controls.clear();
  wall = nullptr;
  if (made) WaitForRelease();
}

void TPlaybackEngine::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

void TPlaybackEngine::SetReleaseTimeout(std::chrono::milliseconds value) {
  Updating(*this, [&] { releaseTimeout_ = value; });
}

std::int32_t TPlaybackEngine::GetPlaybackControlCount() {
  std::lock_guard lock(fixedMutex_);
  return static_cast<std::int32_t>(controls_.size());
}

Ref<IPlaybackControl> TPlaybackEngine::GetPlaybackControl(std::int32_t index) {
  std::lock_guard lock(fixedMutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= controls_.size())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return controls_[static_cast<std::size_t>(index)];
}

Ref<ICartWallControl> TPlaybackEngine::GetCartwallControl() {
  std::lock_guard lock(fixedMutex_);
  return cartwall_;
}

std::vector<Ref<IPlayerControl>> TPlaybackEngine::GetActivePlayers() {
  return GetValue(activePlayers_);
}

std::string TPlaybackEngine::GetDesktopFilename() {
  return GetValue(desktopFilename_);
}

bool TPlaybackEngine::GetModified() {
  return GetValue(modified_);
}

void TPlaybackEngine::SetModified(bool value) {
  SetValue(modified_, value, kAllChanged);
}

std::int32_t TPlaybackEngine::GetPlayerCount(std::int32_t playlistIndex) {
  // The control's own lock only, outside the leaf lock.
  return GetPlaybackControl(playlistIndex)->GetPlayerCount();
}

std::int32_t TPlaybackEngine::GetCartPlayerCount() {
  const Ref<ICartWallControl> wall = GetCartwallControl();
  return wall ? wall->GetPlayerCount() : 0;
}

void TPlaybackEngine::Initialize() {
  if (GetValue(initialized_)) throw Exception("The engine is initialized already");
  LogSystem(Instance(), lcStatus, Tr("Starting Engine..."));
  SetValue(modified_, false, 0);
  // The controls and the wall are built outside the engine's lock: they read files (event
  // lists) and settings, and nothing can reach them through the engine before they are stored.
  IConfiguration& config = *Instance()->GetConfig();
  LogSystem(Instance(), lcStatus, Tr("Initializing Players..."));
  const std::int32_t count = std::max(0, config.ReadInteger(ccMain, kGeneralSection, "PlaylistCount", 1));
  std::vector<Ref<IPlaybackControl>> controls;
  for (std::int32_t index = 0; index < count; ++index)
    controls.push_back(Make<TTracked<TPlaybackControl, LiveObjects>>(live_, Instance(), index));
  Ref<ICartWallControl> wall;
  if (config.ReadOnOff(ccMain, kCartwallSection, "Enabled", true)) {
    LogSystem(Instance(), lcStatus, Tr("Initializing Cartwall..."));
    wall = Make<TTracked<TCartWallControl, LiveObjects>>(live_, Instance());
  }
  Updating(*this, [&] {
    // A second Initialize that raced this one: what it built goes again.
    if (initialized_) throw Exception("The engine is initialized already");
    {
      std::lock_guard lock(fixedMutex_);
      controls_ = std::move(controls);
      cartwall_ = std::move(wall);
    }
    initialized_ = true;
    AttachObservers();
  });
}

void TPlaybackEngine::AttachObservers() {
  if (!messageQueue_) return;
  if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) messageQueue_->Observe(remote);
  for (const Ref<IPlaybackControl>& control : controls_) {
    messageQueue_->Observe(control);
    for (std::int32_t index = 0; index < control->GetPlayerCount(); ++index)
      messageQueue_->Observe(control->GetPlayer(index));
  }
  if (cartwall_) {
    messageQueue_->Observe(cartwall_);
    for (std::int32_t index = 0; index < cartwall_->GetPlayerCount(); ++index)
      messageQueue_->Observe(cartwall_->GetPlayer(index));
  }
  if (Ref<IClientList> clients = Instance()->GetClients()) clients->Add(Ref<IInterface>(this));
  attached_ = true;
}

void TPlaybackEngine::DetachObservers() noexcept {
  attached_ = false;
  // One failing step must not keep the others from running: each is worth doing at shutdown.
  auto step = [this](auto&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      LogSystem(Instance(), lcError, e.what());
    }
  };
  step([&] {
    if (Ref<IClientList> clients = Instance()->GetClients()) clients->Remove(Ref<IInterface>(this));
  });
  if (!messageQueue_) return;
  step([&] {
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) messageQueue_->Unobserve(remote);
  });
  for (const Ref<IPlaybackControl>& control : controls_) {
    step([&] {
      messageQueue_->Unobserve(control);
      for (std::int32_t index = 0; index < control->GetPlayerCount(); ++index)
        messageQueue_->Unobserve(control->GetPlayer(index));
    });
  }
  if (cartwall_) {
    step([&] {
      messageQueue_->Unobserve(cartwall_);
      for (std::int32_t index = 0; index < cartwall_->GetPlayerCount(); ++index)
        messageQueue_->Unobserve(cartwall_->GetPlayer(index));
    });
  }
}

void TPlaybackEngine::TakeApart(std::vector<Ref<IPlaybackControl>>& controls,
                                Ref<ICartWallControl>& wall) noexcept {
  {
    std::lock_guard lock(fixedMutex_);
    controls.swap(controls_);
    wall = std::move(cartwall_);
  }
  activePlayers_.clear();
  initialized_ = false;
}

void TPlaybackEngine::Finalize() {
  std::vector<Ref<IPlaybackControl>> controls;
  Ref<ICartWallControl> wall;
  bool made = false;
  Updating(*this, [&] {
    if (attached_) DetachObservers();
    made = initialized_;
    TakeApart(controls, wall);
  });
  // Released outside the engine's lock, as are the controls below: the wall waits for a
  // delivery in progress on the dispatch thread.
  wall = nullptr;
  // Event lists are written outside the engine's lock, which the dispatch thread needs.
  for (Ref<IPlaybackControl>& control : controls) {
    const std::string fileName =
        Instance()->GetRootFolder() + "standard" + std::to_string(control->GetIndex()) + ".kxe";
    try {
      const Ref<IEventList> events = control->GetEventList();
      if (events && control->GetOptions().Contains(plcoAutoSaveEvents)) {
        auto* own = dynamic_cast<TPlaybackControl*>(control.get());
        const std::filesystem::path unread = own ? own->GetUnreadEventListFile() : std::filesystem::path();
        std::error_code ec;
        if (!unread.empty() && (unread == fileName || std::filesystem::equivalent(unread, fileName, ec))) {
          // What could not be read is kept for the user: the list saved over it would lose it.
          LogSystem(
              Instance(), lcWarning,
              TrFormat("The event list is not saved to %s: the file could not be read and is kept as it is",
                       {fileName}));
        } else {
          events->SaveToFile(fileName);
        }
      }
    } catch (const std::exception& e) {
      LogSystem(Instance(), lcError, TrFormat("Error saving event list to %s: %s", {fileName, e.what()}));
    }
    control = nullptr;
  }
  controls.clear();
  if (made) WaitForRelease();
}

void TPlaybackEngine::WaitForRelease() noexcept {
  const std::chrono::milliseconds timeout = GetValue(releaseTimeout_);
  std::unique_lock lock(live_->mutex);
  if (live_->gone.wait_for(lock, timeout, [this] { return live_->count == 0; })) return;
  const std::int32_t left = live_->count;
  lock.unlock();
  LogSystem(Instance(), lcError,
            TrFormat("%s playback objects of the engine were still in use after %s ms",
                     {std::to_string(left), std::to_string(timeout.count())}));
}

void TPlaybackEngine::HandleMessage(const Ref<IBaseMessage>& message) {
  TUpdateObject::HandleMessage(message);
  const std::string type = message->GetMessageType();
  if (type == kPlayerControlStartMessage) {
    const Ref<IPlayerControl> deck = SenderDeck(message);
    // A deck that starts again moves to the front instead of being listed twice.
    std::vector<Ref<IPlayerControl>> players{deck};
    players.reserve(activePlayers_.size() + 1);
    for (const Ref<IPlayerControl>& player : activePlayers_)
      if (!SameDeck(player, deck)) players.push_back(player);
    activePlayers_.swap(players);
  } else if (type == kPlayerControlStopMessage) {
    const Ref<IPlayerControl> deck = SenderDeck(message);
    std::erase_if(activePlayers_, [&](const Ref<IPlayerControl>& p) { return SameDeck(p, deck); });
  } else if (type == kEngineDesktopNotChangedMessage) {
    SetModified(false);
  } else if (type == kPlaybackControlChangeMessage || type == kPlayerControlChangeMessage ||
             type == kCartWallControlChangeMessage || type == kPlaylistItemChangeMessage) {
    modified_ = true;
    ++changeCount_;
  } else if (type == kPlaylistChangeMessage) {
    // A playlist's content changes announce themselves here; a pass that only moved the computed
    // start times leaves the desktop as it was.
    const std::uint32_t flags =
        message->GetDataCount() > 0 ? static_cast<std::uint32_t>(message->GetData(0).AsInteger()) : 1u;
    if ((flags & ~kPlaylistStartTimesChanged) != 0) {
      modified_ = true;
      ++changeCount_;
    }
  }
}

Ref<IPlayerControl> TPlaybackEngine::SenderDeck(const Ref<IBaseMessage>& message) {
  if (message->GetDataCount() < 3) throw Exception(Tr("Invalid sender"));
  const auto type = message->GetData(0).AsInteger();
  const auto playlist = static_cast<std::int32_t>(message->GetData(1).AsInteger());
  const auto player = static_cast<std::int32_t>(message->GetData(2).AsInteger());
  if (type == static_cast<std::int64_t>(ptOrdinaryPlayer))
    return GetPlaybackControl(playlist)->GetPlayer(player);
  if (type == static_cast<std::int64_t>(ptCartPlayer)) {
    const Ref<ICartWallControl> wall = GetCartwallControl();
    if (!wall) throw Exception(Tr("Invalid sender"));
    return wall->GetPlayer(player);
  }
  throw Exception(Tr("Invalid sender"));
}

void TPlaybackEngine::PostToSelf(std::string_view messageType) {
  if (!messageQueue_) return;
  Instance()->GetMessageDispatcher()->PostMessage(messageQueue_->GetHandle(),
                                                  MakeMessage(std::string(messageType), GetObjectID()));
}

void TPlaybackEngine::LoadDesktop(const std::string& fileName) {
  try {
    // Parsed before the engine's lock is taken: the dispatch thread needs that lock.
    const Ref<IXMLDocument> document = LoadXMLDocument(fileName, SystemLogXMLWarnings(Instance()));
    Updating(*this, [&] {
      LoadFromXML(document->DocumentElement());
      desktopFilename_ = IsTemplateFile(fileName) ? std::string() : fileName;
      modified_ = false;
      // Behind the change messages of the load, which are queued already.
      PostToSelf(kEngineDesktopNotChangedMessage);
    });
  } catch (const std::exception& e) {
    throw Exception(TrFormat("Error opening %s: %s", {fileName, e.what()}));
  }
}

void TPlaybackEngine::SaveDesktop() {
  const std::string fileName = GetDesktopFilename();
  if (fileName.empty()) throw Exception(Tr("Desktop filename is not set."));
  SaveDesktopAs(fileName);
}

void TPlaybackEngine::SaveDesktopAs(const std::string& fileName) {
  const bool asTemplate = IsTemplateFile(fileName);
  Ref<IFactory> factory = Instance()->GetFactory();
  const Ref<IXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDocument();
  std::uint64_t changesSaved = 0;
  {
    ReadGuard<TPlaybackEngine> read(*this);
    document->SetDocumentElement(SaveAsXML(document, asTemplate));
    changesSaved = changeCount_;
  }
  // Written outside the lock (the dispatch thread needs it), through a temporary file: a failed
  // save leaves the old file as it was and the engine unchanged.
  SaveXMLDocumentToFile(document, fileName, ofIndent);
  Updating(*this, [&] {
    desktopFilename_ = fileName;
    // A change that came in while the file was written is not in it.
    if (changeCount_ == changesSaved) modified_ = false;
    changeFlags_ = kAllChanged;
  });
}

void TPlaybackEngine::NewDesktop() {
  Updating(*this, [&] {
    for (const Ref<IPlaybackControl>& control : controls_)
      control->Clear();
    if (cartwall_ && !cartwall_->GetOptions().Contains(cwcoKeepOpen)) cartwall_->CloseAll();
    for (const Ref<IEngineDesktopPlugin>& plugin : desktopPlugins_)
      plugin->ClearDesktopContents();
    desktopFilename_.clear();
    modified_ = false;
    PostToSelf(kEngineDesktopNotChangedMessage);
    changeFlags_ = kAllChanged;
  });
}

XMLNode TPlaybackEngine::SaveAsXML(const Ref<IXMLDocument>& document, bool asTemplate) {
  ReadGuard<TPlaybackEngine> read(*this);
  XMLNode root = document->CreateElement("Kestrova");
  root.SetAttribute("Version", "5");
  root.SetAttribute("ProgramVersion", GetVersionString(true, true));
  for (const Ref<IPlaybackControl>& control : controls_)
    root.AppendChild(control->SaveAsXMLEx(document));
  if (cartwall_) {
    const TCartwallControlOptions options = cartwall_->GetOptions();
    if (options.Contains(asTemplate ? cwcoSaveWithTemplate : cwcoSaveWithDesktop))
      root.AppendChild(As<IXMLStorage>(cartwall_)->SaveAsXML(document));
  }
  for (const Ref<IEngineDesktopPlugin>& plugin : desktopPlugins_)
    plugin->SaveDesktopContents(document, root, asTemplate);
  return root;
}

void TPlaybackEngine::LoadFromXML(const XMLNode& xml) {
  Updating(*this, [&] {
    std::size_t playlist = 0;
    for (const XMLNode& child : xml.ChildNodes()) {
      const std::string name = child.NodeName();
      if (name == "PlaybackControl") {
        if (playlist < controls_.size()) controls_[playlist]->LoadFromXMLEx(child);
        ++playlist;
      } else if (name == "CartWall" && cartwall_) {
        As<IXMLStorage>(cartwall_)->LoadFromXML(child);
      }
    }
    for (const Ref<IEngineDesktopPlugin>& plugin : desktopPlugins_)
      plugin->LoadDesktopContents(xml);
  });
}

void TPlaybackEngine::AddDesktopPlugin(const Ref<IEngineDesktopPlugin>& plugin) {
  if (!plugin) return;
  Updating(*this, [&] { desktopPlugins_.push_back(plugin); });
}

void TPlaybackEngine::RemoveDesktopPlugin(const Ref<IEngineDesktopPlugin>& plugin) {
  Updating(*this, [&] {
    auto it =
        std::find_if(desktopPlugins_.begin(), desktopPlugins_.end(), [&](const Ref<IEngineDesktopPlugin>& p) {
          return static_cast<IInterface*>(p.get()) == static_cast<IInterface*>(plugin.get());
        });
    if (it != desktopPlugins_.end()) desktopPlugins_.erase(it);
  });
}

}  // namespace kes
