/*
 * Drives a set of decks from one playlist: configuration sizes the deck array, list hooks keep
 * pre-loaded decks in step with edits, and deck callbacks turn operator commands into loads,
 * starts and stops. Changes run inside Updating brackets on the lock that the control shares with
 * its decks; work that must wait for that lock goes through DeferUntilUnlocked and is drained by
 * EndUpdate. AfterConstruction has to follow the constructor, since it reads the configuration and
 * starts the update thread, and BeforeDestruction takes things apart in a fixed order. Many
 * operator paths test automation_ first and step back while it is set.
 */
#include "playout/control/PlaybackControl.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ICueData.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/types/TimeValue.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "playout/deck/SourceLiquidator.h"

namespace kes {

namespace {

// The fade duration is read from this common section, while the other settings come from a section
// that carries the control's index.
constexpr std::string_view kOptionsSection = "Options";

// Throws rather than returning null, so the constructor can use the result unchecked. The local
// Ref ends here, so the reference relies on the instance keeping its factory alive.
IFactory& FactoryOf(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw EInvalidPointer("Playback control without a factory");
  return *factory;
}

// Without an instance or a logger the text is dropped, which spares the catch blocks that call
// this a check of their own.
void LogSystem(const Ref<IInstanceData>& instance, TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr) logger->SystemLog(category, text);
}

/// Whether `deck` holds this very item (never for a null item).
bool Holds(TPlayerControl& deck, const IPlaylistItem* item) {
  // Compares object identity, so a clone with the same content does not count as held.
  return item && deck.GetItem().get() == item;
}

// A paused deck does not count, a fading one does: callers use this to avoid cutting off audible
// sound.
bool Sounding(TPlayerState state) {
  return state == psPlaying || state == psFading;
}

// One shared bit is enough. An empty set intersects nothing, which is why FindNextItem tests for
// an empty filter before it calls this.
bool Intersects(TPlaylistItemCapabilities a, TPlaylistItemCapabilities b) {
  return (a.Bits() & b.Bits()) != 0;
}

// Folds deck states into what list users see: a stopped deck still has its item and so reports the
// same as a loaded one, and a state without a case, such as psEmpty, gives pbsNone.
TPlaybackState PlaybackStateOf(TPlayerState state) {
  switch (state) {
    case psLoaded:
    case psStopped:
      return pbsBuffered;
    case psPlaying:
      return pbsPlaying;
    case psPaused:
      return pbsPaused;
    case psFading:
      return pbsFading;
    case psEOF:
      return pbsEOF;
    case psError:
      return pbsError;
    default:
      return pbsNone;
  }
}

}  // namespace

TPlaybackControl::TPlaybackControl(Ref<IInstanceData> instance, std::int32_t index)
    : TPlaylist(std::move(instance)), index_(index) {
  // The parameter was moved into the base class, so from here on the instance must be reached
  // through Instance().
  IFactory& factory = FactoryOf(Instance());
  events_ = factory.CreateEventList();
  liquidator_ = std::make_unique<TSourceLiquidator>(Instance());
  linkedItems_ = factory.CreateTemporaryPlaylist();
  deletedItems_ = factory.CreateTemporaryPlaylist();
  lastTickTime_ = Instance()->FakeNow();
  // Created suspended: the body reads fields that AfterConstruction sets up (the queue, the
  // decks), so it is started at the end of AfterConstruction.
  updateThread_ =
      std::make_unique<TSimpleThread>(true, [this](TThreadContext& c) { UpdateThreadExecute(c); });
  updateThread_->SetName("TPlaybackControl UpdateThread " + std::to_string(index_));
  updateThread_->SetPriority(tpLower);
  // These defaults hold until ReadConfiguration replaces them.
  options_ = TPlaybackControlOptions::FromBits(kDefaultOptionBits);
}

// Defined here because the header only forward-declares the deck and liquidator classes, and their
// owning pointers need the complete types to destroy them.
TPlaybackControl::~TPlaybackControl() = default;

// Decks and event list are set up before the thread starts, so its first tick finds them in place.
// An exception on the way leaves the thread unstarted.
void TPlaybackControl::AfterConstruction() {
  TPlaylist::AfterConstruction();
  ReadConfiguration();
  LoadEventListFile();
  if (messageQueue_) {
    if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) messageQueue_->Observe(remote);
    if (events_) messageQueue_->Observe(events_);
  }
  // Release order makes the thread pointer, assigned in the constructor, visible to a reader that
  // sees this flag with acquire order.
  threadStored_.store(true, std::memory_order_release);
  updateThread_->Start();
}

void TPlaybackControl::BeforeDestruction() noexcept {
  // Set before anything else, because the list hooks and EndUpdate test it and then leave decks
  // and deferred work alone.
  SetDestroying();
  // The thread first: its ticks lock the control, which is taken apart step by step from here.
  updateThread_.reset();
  // The function is noexcept, so an escaping exception would end the process. Each risky step has
  // its own try block, and a failure in one does not skip the steps after it.
  try {
    if (messageQueue_) {
      if (Ref<IRemoteController> remote = Instance()->GetRemoteController()) messageQueue_->Unobserve(remote);
      if (events_) messageQueue_->Unobserve(events_);
      for (const Owned<TBaseOrdinaryPlayerControl>& player : players_)
        messageQueue_->Unobserve(Ref<IObservable>(player.get()));
    }
  } catch (const std::exception& e) {
    LogSystem(Instance(), lcError, e.what());
  }
  // Withdraws the queue and clears the list; the list hooks stay silent while destroying.
  TPlaylist::BeforeDestruction();
  try {
    // The link is undone while linkedStart_ still holds its sources; the reset below then releases
    // them, ahead of the liquidator and the decks.
    if (linkedStart_.armed) As<ILinkedStart>(linkedStart_.from)->Unlink();
  } catch (const std::exception& e) {
    LogSystem(Instance(), lcError, e.what());
  }
  linkedStart_ = {};
  liquidator_.reset();
  events_ = nullptr;
  // Decks are freed without the control's lock: a deck waits for its queue's delivery in
  // progress, which may itself wait for that lock.
  players_.clear();
  // Work still waiting is dropped (removed decks are freed with it), outside its leaf lock.
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard lock(deferredMutex_);
    dropped.swap(deferred_);
  }
}

// Closes the base bracket, then runs deferred jobs if this thread no longer holds the lock. An
// exception from the base is kept aside until the jobs have run, so a failed update does not
// strand them.
void TPlaybackControl::EndUpdate() {
  std::exception_ptr error;
  try {
    TPlaylist::EndUpdate();
  } catch (...) {
    error = std::current_exception();
  }
  // The end of a nested bracket still holds the lock and falls through here, leaving the work to
  // the outermost one.
  if (!Destroying() && !CurrentMutex()->HeldByCurrentThread()) {
    // Takes batches until the queue is empty, because jobs may lead to further work. Jobs run
    // without deferredMutex_, so they may call DeferUntilUnlocked themselves. The queue is common
    // to all threads: a job can run on another thread than the one that queued it and must not
    // depend on its thread.
    for (;;) {
      std::vector<std::function<void()>> work;
      {
        std::lock_guard lock(deferredMutex_);
        work.swap(deferred_);
      }
      if (work.empty()) break;
      // One failing job must not keep the others from running.
      for (std::function<void()>& w : work) {
        try {
          w();
        } catch (const std::exception& e) {
          LogSystem(Instance(), lcError, e.what());
        } catch (...) {
          LogSystem(Instance(), lcError, "Unknown error");
        }
      }
    }
  }
  if (error) std::rethrow_exception(error);
}

// An empty function is ignored. Work run at once passes its exceptions to the caller, whereas a
// queued job's failure is merely logged by EndUpdate, so callers cannot count on seeing it.
void TPlaybackControl::DeferUntilUnlocked(std::function<void()> work) {
  if (!work) return;
  if (!CurrentMutex()->HeldByCurrentThread()) {
    work();
    return;
  }
  std::lock_guard lock(deferredMutex_);
  deferred_.push_back(std::move(work));
}

void TPlaybackControl::ReadConfiguration() {
  IConfiguration& config = *Instance()->GetConfig();
  const std::string section = "Playlist" + std::to_string(index_);
  const TPlaybackControlOptions options = ReadPlaybackControlOptions(
      config, ccMain, section, TPlaybackControlOptions::FromBits(kDefaultOptionBits));
  const std::int32_t maxHistory = config.ReadInteger(ccMain, section, "MaxHistoryCount", 0);
  const std::int32_t fade = config.ReadInteger(ccMain, kOptionsSection, "FadeOutDuration", 5000);
  const std::int32_t grace = config.ReadInteger(ccMain, section, "GracePeriod", 0);
  const std::int32_t fixedGrace = config.ReadInteger(ccMain, section, "FixedTimeGracePeriod", 0);
  // A negative setting becomes 0 here, since SetPlayerCount would throw and break off
  // construction.
  const std::int32_t playerCount = std::max(0, config.ReadInteger(ccMain, section, "PlayerCount", 2));
  // The values were read beforehand, so the bracket covers just the assignments. The liquidator
  // keeps its own fade duration and has to be set together with defaultFadeDuration_.
  Updating(*this, [&] {
    options_ = options;
    maxHistoryCount_ = maxHistory;
    defaultFadeDuration_ = fade;
    liquidator_->SetFadeDuration(fade);
    gracePeriod_ = SecondsToTimeValue(grace);
  });
  // Scales minutes to a fraction of a day: a setting of 3 becomes 3 / 1440, about 0.00208.
  SetFixedTimeGracePeriod(static_cast<double>(fixedGrace) / 1440.0);
  SetPlayerCount(playerCount);
}

// A configured name wins; otherwise the file with the control's own number is tried before the
// common one, so control 2 looks for standard2.kxe and then standard.kxe. A load that fails with a
// standard exception is logged and construction goes on, with the name kept in
// unreadEventListFile_ instead of eventListFile_.
void TPlaybackControl::LoadEventListFile() {
  const std::string section = "Playlist" + std::to_string(index_);
  std::string name = Instance()->GetConfig()->ReadString(ccMain, section, "DefaultEventList", "");
  if (name.empty()) {
    // The file names are appended directly, so the root folder has to end in a separator.
    const std::string root = Instance()->GetRootFolder();
    const std::string own = root + "standard" + std::to_string(index_) + ".kxe";
    const std::string common = root + "standard.kxe";
    // With an error code, exists does not throw on a file system error; such a path counts as
    // missing.
    std::error_code ec;
    if (std::filesystem::exists(own, ec))
      name = own;
    else if (std::filesystem::exists(common, ec))
      name = common;
  }
  if (name.empty()) return;
  try {
    events_->LoadFromFile(name);
    // Only a file that was read is remembered: saving back over a damaged file would lose it.
    Updating(*this, [&] { eventListFile_ = name; });
  } catch (const std::exception& e) {
    Updating(*this, [&] { unreadEventListFile_ = name; });
    LogSystem(Instance(), lcError, TrFormat("Error loading event list: %s", {e.what()}));
  }
}

std::filesystem::path TPlaybackControl::GetUnreadEventListFile() {
  return GetValue(unreadEventListFile_);
}

std::filesystem::path TPlaybackControl::GetEventListFile() {
  return GetValue(eventListFile_);
}

void TPlaybackControl::CreateMessageQueue() {
  messageQueue_ =
      std::make_unique<TThreadMessageQueue>(Instance(), std::string(ClassType().ClassName()), tpLower);
}

// A change in one of the control's own decks counts as a change of the control itself. A deck
// message whose sender is no longer in players_, for example after the deck count shrank, matches
// nothing and continues like any other message.
void TPlaybackControl::HandleMessage(const Ref<IBaseMessage>& message) {
  if (message->GetMessageType() == kPlayerControlChangeMessage) {
    const TObjectID sender = message->GetSender();
    for (const Owned<TBaseOrdinaryPlayerControl>& player : players_) {
      if (player->GetObjectID() == sender) {
        Changed();
        return;
      }
    }
  }
  bool handled = false;
  HandleOutsideInstruction(message, handled);
  if (!handled) TPlaylist::HandleMessage(message);
}

// controlChangeFlags_ is kept apart from the list's own change flags, so without this test an
// update that touched nothing else would pass as unchanged.
void TPlaybackControl::CheckChanged(bool& ioChanged) {
  TPlaylist::CheckChanged(ioChanged);
  if (controlChangeFlags_ != 0) ioChanged = true;
}

void TPlaybackControl::NotifyChange() {
  TPlaylist::NotifyChange();
  if (controlChangeFlags_ == 0) return;
  // The flags are cleared before the message goes out, so bits raised while it is being sent stay
  // for the next notification.
  const std::uint32_t flags = std::exchange(controlChangeFlags_, 0);
  SendMessageWithData(kPlaybackControlChangeMessage,
                      {Variant(index_), Variant(static_cast<std::int32_t>(flags))});
}

void TPlaybackControl::BeforeInsertItem(const Ref<IInterface>& item, std::int32_t index) {
  TPlaylist::BeforeInsertItem(item, index);
  if (Destroying()) return;
  // Items from the insertion point down move by one, and a deck pre-loaded from there may no
  // longer hold the right next item. Inserting at 3 can empty decks holding items 3 and 4, but not
  // one holding item 2.
  UnloadPreloadedBetween(index, std::numeric_limits<std::int32_t>::max());
}

void TPlaybackControl::AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) {
  TPlaylist::AfterInsertItem(item, index);
  if (Destroying()) return;
  // An item deleted earlier in this update came back: it is no longer on its way to the bin.
  if (deletedItems_ && deletedItems_->IndexOf(item) >= 0) deletedItems_->Remove(item);
  // The list has an item again, so the mark that its emptiness was announced no longer holds.
  emptyAnnounced_ = false;
}

// More than a question: when deletion is allowed, decks holding the item are unloaded on the way.
// MoveToHistory and SkipTo use it for that effect too. The base class is asked first, and its
// refusal leaves the decks untouched.
void TPlaybackControl::CanDeleteItem(std::int32_t index, bool clearing, bool& ioAllow) {
  TPlaylist::CanDeleteItem(index, clearing, ioAllow);
  if (Destroying() || !ioAllow) return;
  const IPlaylistItem* item = PlaylistMetadata(index).Item();
  // Holders are collected first and unloaded after the loop, so a refusal by a later deck does not
  // leave an earlier one already emptied.
  std::vector<TBaseOrdinaryPlayerControl*> holders;
  for (const Owned<TBaseOrdinaryPlayerControl>& player : players_) {
    if (!Holds(*player, item)) continue;
    const TPlayerState state = player->GetState();
    // Beyond playing and fading, a stopped deck or one at the end of its item also blocks
    // deletion; it has to be closed first.
    if (state != psEmpty && state != psLoaded && state != psError && state != psPaused) {
      ioAllow = false;
      return;
    }
    holders.push_back(player.get());
  }
  for (TBaseOrdinaryPlayerControl* player : holders)
    player->Unload();
  if (automation_) return;
  // In assist a linked predecessor now leads to the item after this one: a deck that
  // pre-loaded that item must choose again.
  const std::int32_t previous = PreviousPlayableIndex(index);
  if (previous < 0 || !PlaylistMetadata(previous).Item()->GetOptions().Contains(pioLinked)) return;
  const std::int32_t next = NextPlayableIndex(index);
  if (next < 0) return;
  const IPlaylistItem* nextItem = PlaylistMetadata(next).Item();
  // A deck that was started or paused on that item is past pre-loading and keeps it.
  for (const Owned<TBaseOrdinaryPlayerControl>& player : players_)
    if (Holds(*player, nextItem) && player->GetState() == psLoaded) player->Unload();
}

void TPlaybackControl::AfterDeleteItem(const Ref<IInterface>& item, std::int32_t index, bool clearing) {
  TPlaylist::AfterDeleteItem(item, index, clearing);
  if (Destroying()) return;
  // Clearing the whole list bypasses the bin. A single deletion is collected in deletedItems_
  // first, from where AfterInsertItem can take the item back if it returns.
  if (!clearing && options_.Contains(plcoUseRecycleBin) && deletedItems_) deletedItems_->Add(item);
}

void TPlaybackControl::BeforeMoveItem(const Ref<IInterface>& item, std::int32_t oldIndex,
                                      std::int32_t newIndex) {
  TPlaylist::BeforeMoveItem(item, oldIndex, newIndex);
  if (Destroying()) return;
  // Just the positions between source and target shift: a move from 5 to 2 concerns 2 to 5. This
  // has to run before the move, while the indexes of the deck items are still the old ones.
  UnloadPreloadedBetween(std::min(oldIndex, newIndex), std::max(oldIndex, newIndex));
}

Ref<IBaseList> TPlaybackControl::CreateEmpty() {
  return FactoryOf(Instance()).CreateTemporaryPlaylist();
}

// The first deck holding the item decides. If it is not sounding, `playing` is false and the other
// outputs keep what the caller put in them.
void TPlaybackControl::GetItemPlayingInfo(std::int32_t index, bool& playing, TTimeValue& position,
                                          TTimeValue& startPos, TDateTime& startTime) {
  playing = false;
  const IPlaylistItem* item = PlaylistMetadata(index).Item();
  for (const Owned<TBaseOrdinaryPlayerControl>& player : players_) {
    if (!Holds(*player, item)) continue;
    // Held over the reads below so that state, position and start time belong to the same moment.
    ReadGuard<TPlayerControl> read(*player);
    if (Sounding(player->GetState())) {
      playing = true;
      const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(player->GetSource());
      // A source without a position reports 0 here, whereas GetItemPlaybackState reports -1 for
      // it.
      position = cueable ? cueable->GetPosition() : 0;
      startPos = player->GetPlaybackStartPos();
      startTime = player->GetPlaybackStartTime();
    }
    return;
  }
}

// A position of -1 stands both for an item in no deck and for a source that has no position;
// playerIndex tells the two apart.
void TPlaybackControl::GetItemPlaybackState(std::int32_t index, TPlaybackState& state,
                                            std::int32_t& playerIndex, TTimeValue& position) {
  ReadGuard<TPlaybackControl> read(*this);
  playerIndex = GetPlayerOfItem(GetItem(index));
  if (playerIndex < 0) {
    state = pbsNone;
    position = -1;
    return;
  }
  TBaseOrdinaryPlayerControl& player = Player(playerIndex);
  ReadGuard<TPlayerControl> deckRead(player);
  state = PlaybackStateOf(player.GetState());
  const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(player.GetSource());
  position = cueable ? cueable->GetPosition() : -1;
}

bool TPlaybackControl::GetAutomation() {
  return GetValue(automation_);
}

bool TPlaybackControl::GetAutomationPlaying() {
  return GetValue(automationPlaying_);
}

std::int32_t TPlaybackControl::GetPlayerCount() {
  ReadGuard<TPlaybackControl> read(*this);
  return static_cast<std::int32_t>(players_.size());
}

// Shrinks and grows at the end of the array, so remaining decks keep their index: going from 4 to
// 2 takes out decks 2 and 3. A negative value throws before anything changes.
void TPlaybackControl::SetPlayerCount(std::int32_t value) {
  if (value < 0) throw ERangeError("Invalid player count (" + std::to_string(value) + ")");
  Updating(*this, [&] {
    const auto old = static_cast<std::int32_t>(players_.size());
    if (value == old) return;
    if (value < old) {
      // std::function needs a copyable target, so the lambda below carries the decks through a
      // shared pointer.
      auto removed = std::make_shared<std::vector<Owned<TBaseOrdinaryPlayerControl>>>();
      for (std::int32_t p = value; p < old; ++p) {
        Owned<TBaseOrdinaryPlayerControl>& player = players_[static_cast<std::size_t>(p)];
        if (messageQueue_) messageQueue_->Unobserve(Ref<IObservable>(player.get()));
        // The callbacks capture a bare `this`. They are cleared because the deck lives on until
        // the deferred work runs and must not call back into the control meanwhile.
        player->SetOnCommand(nullptr);
        player->SetOnCanOpen(nullptr);
        player->SetOnOpen(nullptr);
        removed->push_back(std::move(player));
      }
      players_.resize(static_cast<std::size_t>(value));
      // Freed once this thread no longer holds the lock (see BeforeDestruction).
      DeferUntilUnlocked([removed] { removed->clear(); });
    }
    // After shrinking, `old` is already above `value` and this loop does not run.
    for (std::int32_t p = old; p < value; ++p) {
      // The deck receives the control's own mutex, so one lock covers both and nested brackets on
      // control and deck cannot deadlock against each other.
      Owned<TBaseOrdinaryPlayerControl> player =
          MakeOwned<TOrdinaryPlayerControl>(Instance(), Ref<IMutex>(CurrentMutex()), p, index_);
      player->SetOnCommand(
          [this](TPlayerControl& sender, TPlayerCommand command) { HandlePlayerCommand(sender, command); });
      player->SetOnCanOpen([this](TPlayerControl& sender, const Ref<IPlaylistItem>& item, bool& accept) {
        CanOpenItem(sender, item, accept);
      });
      player->SetOnOpen(
          [this](TPlayerControl& sender, const Ref<IPlaylistItem>& item) { OpenItem(sender, item); });
      if (messageQueue_) messageQueue_->Observe(Ref<IObservable>(player.get()));
      players_.push_back(std::move(player));
    }
    changeFlags_ |= cdPCPlayerCount;
  });
}

Ref<IPlayerControl> TPlaybackControl::GetPlayer(std::int32_t index) {
  ReadGuard<TPlaybackControl> read(*this);
  return Ref<IPlayerControl>(&Player(index));
}

TBaseOrdinaryPlayerControl& TPlaybackControl::Player(std::int32_t index) {
  // The sign is tested first, because a negative index cast to size_t would turn into a huge
  // number.
  if (index < 0 || static_cast<std::size_t>(index) >= players_.size())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return *players_[static_cast<std::size_t>(index)];
}

// An item can be held by more than one deck; this returns the lowest deck index, LastPlayerOfItem
// the highest. Null gives -1, so empty decks are never taken for holders.
std::int32_t TPlaybackControl::GetPlayerOfItem(const Ref<IPlaylistItem>& item) {
  if (!item) return -1;
  ReadGuard<TPlaybackControl> read(*this);
  for (std::size_t p = 0; p < players_.size(); ++p)
    if (Holds(*players_[p], item.get())) return static_cast<std::int32_t>(p);
  return -1;
}

std::int32_t TPlaybackControl::LastPlayerOfItem(const Ref<IPlaylistItem>& item) {
  if (!item) return -1;
  ReadGuard<TPlaybackControl> read(*this);
  // The test happens before the decrement, so three decks are visited as 2, 1, 0 and the unsigned
  // counter ends the loop without being used after it wraps. With no decks the body never runs.
  for (std::size_t p = players_.size(); p-- > 0;)
    if (Holds(*players_[p], item.get())) return static_cast<std::int32_t>(p);
  return -1;
}

bool TPlaybackControl::IsPlaying() {
  ReadGuard<TPlaybackControl> read(*this);
  for (const Owned<TBaseOrdinaryPlayerControl>& player : players_)
    if (player->GetState() == psPlaying && !player->IsAfterStartNext()) return true;
  return false;
}

// Returns the first item that passes each test in turn. Items already in a deck are passed over,
// which keeps one item from being loaded twice.
Ref<IPlaylistItem> TPlaybackControl::FindNextItem(const std::vector<Guid>& interfaces,
                                                  TPlaylistItemCapabilities capabilities,
                                                  TPlaylistItemOptions require, TPlaylistItemOptions exclude,
                                                  bool includeHistory, bool linkCheck) {
  return Updating(*this, [&]() -> Ref<IPlaylistItem> {
    const std::int32_t count = GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      const Ref<IPlaylistItem> item(PlaylistMetadata(i).Item());
      if (!includeHistory && item->GetHistoryFlag()) continue;
      if (item->GetDisabled()) continue;
      // One matching capability is enough, and an empty set switches this filter off. Options are
      // stricter: with bits 0110, a required 0010 passes and a required 0011 fails, and a single
      // excluded bit rules the item out.
      if (!capabilities.Empty() && !Intersects(item->GetCapabilities(), capabilities)) continue;
      const std::uint64_t options = item->GetOptions().Bits();
      if ((options & exclude.Bits()) != 0 || (options & require.Bits()) != require.Bits()) continue;
      if (GetPlayerOfItem(item) >= 0) continue;
      const bool supportsAll = std::all_of(interfaces.begin(), interfaces.end(), [&](const Guid& iid) {
        return item->QueryInterface(iid) != nullptr;
      });
      if (!supportsAll) continue;
      // An item behind a linked one belongs to its predecessor's chain and must not be picked on
      // its own.
      if (linkCheck) {
        const std::int32_t previous = PreviousPlayableIndex(i);
        if (previous >= 0 && PlaylistMetadata(previous).Item()->GetOptions().Contains(pioLinked)) continue;
      }
      return item;
    }
    return nullptr;
  });
}

// Fills an empty deck and returns whether a load succeeded or, when asynchronous, was begun. A
// deck in another state is left alone and gives false.
bool TPlaybackControl::PlayerAutoLoad(std::int32_t player, bool async) {
  return Updating(*this, [&] {
    TBaseOrdinaryPlayerControl& deck = Player(player);
    if (deck.GetState() != psEmpty) return false;
    TPlaylistItemOptions require;
    TPlaylistItemOptions exclude;
    const bool anySpecial = std::any_of(players_.begin(), players_.end(), [](const auto& p) {
      return p->GetOptions().Contains(poAutoLoadSpecial);
    });
    // One deck with poAutoLoadSpecial reserves the special items for decks with that option, and
    // those decks then take nothing else. Without such a deck, special items are treated like the
    // rest.
    if (anySpecial) {
      if (deck.GetOptions().Contains(poAutoLoadSpecial))
        require.Include(pioSpecialItem);
      else
        exclude.Include(pioSpecialItem);
    }
    std::vector<IPlaylistItem*> tried;
    for (;;) {
      const Ref<IPlaylistItem> item = FindNextItem({}, {picPlayable}, require, exclude, false, true);
      if (!item) return false;
      // An item that cannot be disabled would be found again: give up instead of looping.
      if (std::find(tried.begin(), tried.end(), item.get()) != tried.end()) return false;
      tried.push_back(item.get());
      try {
        deck.LoadItem(item, async);
        // An asynchronous load has no result yet, so it counts as success, and a later error is
        // not retried here. A synchronous load shows its outcome in the deck state.
        if (async || deck.GetState() != psError) return true;
      } catch (const std::exception&) {  // disabled below like a load that ended in psError
      }
      // One broken file must not stop pre-loading: the next item is tried.
      item->SetDisabled(true);
    }
  });
}

// Starts the loaded deck whose item stands highest in the list, whatever its deck number: with
// item 5 in deck 0 and item 3 in deck 1, deck 1 starts. Decks whose item is not in the list are
// passed over.
void TPlaybackControl::AssistNext() {
  Updating(*this, [&] {
    if (automation_) return;
    TBaseOrdinaryPlayerControl* next = nullptr;
    std::int32_t nextIndex = std::numeric_limits<std::int32_t>::max();
    for (const Owned<TBaseOrdinaryPlayerControl>& player : players_) {
      if (player->GetState() != psLoaded) continue;
      const std::int32_t index = IndexOf(Ref<IInterface>(player->GetItem()));
      if (index >= 0 && index < nextIndex) {
        nextIndex = index;
        next = player.get();
      }
    }
    // With nothing loaded the playing decks carry on, since fading them would leave silence.
    if (!next) return;
    // The new deck starts before the others begin to fade, so the sounds overlap.
    next->Start();
    for (const Owned<TBaseOrdinaryPlayerControl>& player : players_)
      if (player.get() != next && player->GetState() == psPlaying) player->FadeOut();
  });
}

// Equal or invalid indexes and sounding decks make this a quiet no-op. One empty deck is fine: the
// item then simply changes sides.
void TPlaybackControl::SwapPlayers(std::int32_t player1, std::int32_t player2) {
  Updating(*this, [&] {
    const auto count = static_cast<std::int32_t>(players_.size());
    if (player1 == player2 || player1 < 0 || player2 < 0 || player1 >= count || player2 >= count) return;
    TBaseOrdinaryPlayerControl& a = Player(player1);
    TBaseOrdinaryPlayerControl& b = Player(player2);
    Updating(a, [&] {
      Updating(b, [&] {
        // A fading deck still sounds: unloading it would cut its sound off, as for a playing one.
        if (Sounding(a.GetState()) || Sounding(b.GetState())) return;
        // Both items are held by references before either deck is unloaded, and both decks are
        // emptied before the first load, so no item sits in two decks at once.
        const Ref<IPlaylistItem> itemA = a.GetItem();
        const Ref<IPlaylistItem> itemB = b.GetItem();
        a.Unload();
        b.Unload();
        if (itemB) a.LoadItem(itemB, false);
        if (itemA) b.LoadItem(itemA, false);
      });
    });
  });
}

// Plays without taking a deck, so deck states and the list stay as they are. Cue position and cue
// data are set before the start, because the source begins sounding from wherever it stands then.
void TPlaybackControl::PlayItemDetached(const Ref<IPlaylistItem>& item, const Ref<IAudioDevice>& device) {
  Updating(*this, [&] {
    if (!item || !item->IsPlayable()) throw Exception(Tr("Item is not playable."));
    const Ref<IAudioSource> source = TPlayerControl::BuildItemSource(item, device, nullptr);
    const bool cueable = item->IsCueable();
    const Ref<ICueableAudioSource> cueableSource = Query<ICueableAudioSource>(source);
    if (cueable && !cueableSource) throw Exception("Item is cueable but source is not.");
    if (cueable) {
      const TTimeValue cueIn = item->GetCuePosition(ptCueIn);
      // A cue-in of 0 or below leaves the source at its initial position.
      if (cueIn > 0) cueableSource->SetPosition(cueIn);
      // The source gets its own copy, as a deck's source does.
      if (const Ref<ICueData> cueData = item->GetCueData())
        cueableSource->SetCueData(Query<ICueData>(cueData->Clone()));
    }
    // Kept before it starts, so that an end right after the start is not missed.
    liquidator_->Add(source);
    source->Start();
  });
}

std::int32_t TPlaybackControl::GetMaxHistoryCount() {
  return GetValue(maxHistoryCount_);
}

void TPlaybackControl::SetMaxHistoryCount(std::int32_t value) {
  SetValue(maxHistoryCount_, value, cdPCOptions);
}

TTimeValue TPlaybackControl::GetDefaultFadeDuration() {
  return GetValue(defaultFadeDuration_);
}

void TPlaybackControl::SetDefaultFadeDuration(TTimeValue value) {
  Updating(*this, [&] {
    // An unchanged value returns early and raises no change flag.
    if (value == defaultFadeDuration_) return;
    defaultFadeDuration_ = value;
    liquidator_->SetFadeDuration(value);
    changeFlags_ |= cdPCOptions;
  });
}

TPlaybackControlOptions TPlaybackControl::GetOptions() {
  return GetValue(options_);
}

void TPlaybackControl::SetOptions(TPlaybackControlOptions value) {
  Updating(*this, [&] {
    options_ = value;
    // Raised in the control's own flags, so NotifyChange sends it with
    // kPlaybackControlChangeMessage. There is no comparison with the old value: setting the same
    // options again also notifies.
    controlChangeFlags_ |= cdPCOptions;
  });
}

// A deck marked as next decides at once, and the result is -1 if its item is missing or not in the
// list. Otherwise it is the place after the furthest deck item, but not inside the history: with 2
// history items and decks on items 3 and 4 the result is 5.
std::int32_t TPlaybackControl::GetNextIndex() {
  ReadGuard<TPlaybackControl> read(*this);
  std::int32_t result = GetHistoryCount();
  for (const Owned<TBaseOrdinaryPlayerControl>& player : players_) {
    const Ref<IPlaylistItem> item = player->GetItem();
    const std::int32_t index = item ? IndexOf(Ref<IInterface>(item)) : -1;
    if (player->GetIsNext()) return index;
    if (index >= 0) result = std::max(result, index + 1);
  }
  return result;
}

void TPlaybackControl::MoveToHistory(const Ref<IPlaylistItem>& item) {
  Updating(*this, [&] {
    const std::int32_t index = item ? IndexOf(Ref<IInterface>(item)) : -1;
    if (index < 0 || item->GetHistoryFlag()) return;
    bool allow = true;
    // Asks as for a deletion, which also unloads decks merely holding the item; if a deck is
    // playing it, the item keeps its place outside the history.
    CanDeleteItem(index, false, allow);
    if (allow) item->SetHistoryFlag(true);
  });
}

void TPlaybackControl::RecycleFromHistory(const Ref<IPlaylistItem>& item) {
  Updating(*this, [&] {
    const std::int32_t index = item ? IndexOf(Ref<IInterface>(item)) : -1;
    if (index < 0 || !item->GetHistoryFlag()) return;
    item->SetHistoryFlag(false);
    // The item stays where it is but becomes playable again, which affects pre-loading like an
    // insertion at this index, so that hook is called by hand.
    BeforeInsertItem(Ref<IInterface>(item), index);
  });
}

// Moves the items above the target into history: for index 3 it visits 0, 1 and 2. The target
// itself is not touched, items that a deck is still playing stay, and a null or foreign item gives
// -1, so nothing happens.
void TPlaybackControl::SkipTo(const Ref<IPlaylistItem>& item) {
  Updating(*this, [&] {
    const std::int32_t index = item ? IndexOf(Ref<IInterface>(item)) : -1;
    for (std::int32_t i = 0; i < index; ++i) {
      IPlaylistItem* before = PlaylistMetadata(i).Item();
      if (before->GetHistoryFlag()) continue;
      bool allow = true;
      CanDeleteItem(i, false, allow);
      if (allow) before->SetHistoryFlag(true);
    }
  });
}

// One bracket spans both parts, so playlist and events arrive as a single update. Elements with
// other names are skipped.
void TPlaybackControl::LoadFromXMLEx(const XMLNode& xml) {
  Updating(*this, [&] {
    for (const XMLNode& child : xml.ChildNodes()) {
      const std::string name = child.NodeName();
      if (name == "Playlist")
        LoadFromXML(child);
      else if (name == "EventList" && events_)
        events_->LoadFromXML(child);
    }
  });
}

XMLNode TPlaybackControl::SaveAsXMLEx(const Ref<IXMLDocument>& document) {
  ReadGuard<TPlaybackControl> read(*this);
  XMLNode element = document->CreateElement("PlaybackControl");
  element.AppendChild(SaveAsXML(document));
  // Without plcoSaveEvents the element is left out, and loading such XML leaves the current event
  // list as it is.
  if (options_.Contains(plcoSaveEvents) && events_) element.AppendChild(events_->SaveAsXML(document));
  return element;
}

// Works in two stages: pre-listening commands are settled first because they can be allowed during
// automation, and the rest are ignored while it is on.
void TPlaybackControl::HandlePlayerCommand(TPlayerControl& sender, TPlayerCommand command) {
  const std::int32_t playerIndex = sender.GetIndex();
  const TPlayerControlOptions options = sender.GetOptions();
  switch (command) {
    case pcPFLOn:
      if (options.Contains(poIndependentPFL) || !automation_) {
        if (!automation_ && sender.GetState() == psEmpty && options.Contains(poAutoLoadOnDemand))
          PlayerAutoLoad(playerIndex, false);
        sender.SwitchPFL(true);
      }
      return;
    case pcPFLOff:
      sender.SwitchPFL(false);
      return;
    default:
      break;
  }
  if (automation_) return;
  switch (command) {
    case pcStart:
      if (options.Contains(poAutoPFLOff)) sender.SwitchPFL(false);
      if (sender.GetState() == psEmpty && options.Contains(poAutoLoadOnDemand))
        PlayerAutoLoad(playerIndex, false);
      sender.DoStart();
      break;
    case pcPause:
      sender.DoPause();
      break;
    case pcStop: {
      const Ref<IPlaylistItem> item = sender.GetItem();
      // With a grace period of 3 seconds, a stop after 2 rewinds the deck and keeps it ready,
      // while a stop after exactly 3 is a normal one. A period of 0 turns this off, and the item
      // must be cueable because the deck has to go back.
      if (gracePeriod_ > 0 && item && sender.GetSource() && item->IsCueable() &&
          sender.GetPlaybackDuration() < gracePeriod_) {
        // Stopped right after the start: back to the start, as if it had not been played.
        sender.DoPause();
        sender.DoReset();
      } else if (item && item->GetOptions().Contains(pioFadeOnStop)) {
        sender.FadeOut();
      } else {
        sender.DoStop();
      }
      break;
    }
    case pcFadeOut:
      sender.DoFadeOut(true);
      break;
    case pcReset:
      sender.DoReset();
      break;
    case pcClose: {
      // State and item are read before Unload, which empties the deck; the history choice below
      // needs both.
      const TPlayerState state = sender.GetState();
      // Closing is ignored in other states, so a sounding deck has to be stopped first.
      if (state != psLoaded && state != psEOF && state != psError && state != psPaused && state != psStopped)
        break;
      const Ref<IPlaylistItem> item = sender.GetItem();
      sender.Unload();
      // An item closed while still loaded has not been played, so a separate option decides
      // whether it goes to history.
      const bool history =
          state == psLoaded ? options.Contains(poHistoryOnCloseLoaded) : options.Contains(poHistoryOnClose);
      if (history) MarkHistory(item);
      break;
    }
    default:
      break;
  }
}

void TPlaybackControl::CanOpenItem(TPlayerControl& sender, const Ref<IPlaylistItem>& item, bool& accept) {
  // Refusal is the default, so the early returns below need not set it.
  accept = false;
  if (!item) return;
  ReadGuard<TPlayerControl> read(sender);
  const TPlayerState state = sender.GetState();
  if (Sounding(state) || automation_ || !item->IsPlayable()) return;
  const std::int32_t index = IndexOf(Ref<IInterface>(item));
  if (index < 0) {
    // A foreign item has no other deck to consider, so just the state of this deck counts. A
    // stopped deck or one at the end of its item refuses.
    accept = state == psEmpty || state == psLoaded || state == psError || state == psPaused;
    return;
  }
  if (GetStatusFlags(index).Contains(pisfInLinkChain)) return;
  const std::int32_t holder = LastPlayerOfItem(item);
  if (holder < 0) {
    accept = true;
    return;
  }
  TBaseOrdinaryPlayerControl& other = Player(holder);
  // The item is already in this deck.
  if (&other == &sender) return;
  const TPlayerState otherState = other.GetState();
  // The item would be taken from the other deck, so that deck must be in a state where losing it
  // cuts nothing off.
  accept = otherState == psLoaded || otherState == psError || otherState == psPaused;
}

void TPlaybackControl::OpenItem(TPlayerControl& sender, const Ref<IPlaylistItem>& item) {
  Updating(*this, [&] {
    bool accept = false;
    // Asked again inside the update, since the decks may have changed after an earlier query; from
    // here on the lock keeps the answer valid.
    CanOpenItem(sender, item, accept);
    if (!accept) throw EMessage("Cannot open item.");
    Ref<IPlaylistItem> target = item;
    if (IndexOf(Ref<IInterface>(item)) < 0) {
      // A drop from elsewhere: the control plays its own copy, the original stays where it is.
      target = Query<IPlaylistItem>(item->Clone());
      if (!target) throw EMessage("Cannot open item.");
      // GetNextIndex can return -1, hence the lower bound. The insertion runs BeforeInsertItem,
      // which may already unload this deck, so its state is read afresh below.
      Insert(std::max(GetNextIndex(), 0), Ref<IInterface>(target));
    } else {
      const std::int32_t holder = LastPlayerOfItem(item);
      if (holder >= 0) Player(holder).Unload();
    }
    if (sender.GetState() != psEmpty) sender.Unload();
    // An item opened out of the history becomes a regular one again; FindNextItem and the
    // playable-index searches would otherwise pass over it.
    target->SetHistoryFlag(false);
    sender.LoadItem(target, true);
  });
}

void TPlaybackControl::UnloadPreloadedBetween(std::int32_t first, std::int32_t last) {
  for (const Owned<TBaseOrdinaryPlayerControl>& player : players_) {
    if (player->GetPFL() || Sounding(player->GetState())) continue;
    // In assist, a deck without poAutoLoad is left alone, because nothing would fill it again by
    // itself.
    if (!automation_ && !player->GetOptions().Contains(poAutoLoad)) continue;
    const Ref<IPlaylistItem> item = player->GetItem();
    if (!item) continue;
    const std::int32_t index = IndexOf(Ref<IInterface>(item));
    if (index >= 0 && index >= first && index <= last) player->Unload();
  }
}

void TPlaybackControl::MarkHistory(const Ref<IPlaylistItem>& item) {
  if (item) item->SetHistoryFlag(true);
}

std::int32_t TPlaybackControl::NextPlayableIndex(std::int32_t index) {
  ReadGuard<TPlaybackControl> read(*this);
  const std::int32_t count = GetCount();
  // The search starts strictly after `index`; -1 therefore searches the whole list, and lower
  // values are treated alike.
  for (std::int32_t i = std::max(index + 1, 0); i < count; ++i) {
    IPlaylistItem* item = PlaylistMetadata(i).Item();
    if (!item->GetHistoryFlag() && item->IsPlayable()) return i;
  }
  return -1;
}

std::int32_t TPlaybackControl::PreviousPlayableIndex(std::int32_t index) {
  ReadGuard<TPlaybackControl> read(*this);
  // An index past the end is cut to the item count: 10 in a list of 4 starts at item 3. An index
  // of 0 or below finds nothing.
  for (std::int32_t i = std::min(index, GetCount()) - 1; i >= 0; --i) {
    IPlaylistItem* item = PlaylistMetadata(i).Item();
    if (!item->GetHistoryFlag() && item->IsPlayable()) return i;
  }
  return -1;
}

}  // namespace kes
