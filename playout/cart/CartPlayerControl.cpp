/*
 * Implements one cart slot together with the stack, a playlist holding the items the slot can
 * play. The two share one lock, and each update of the stack also brackets an update of the slot,
 * so a change in the stack reaches the slot before the lock is released. An empty slot loads the
 * first stack item by itself, and when an item ends the slot moves to the next one, wrapping
 * around at the end. Commands arrive through ExecutePlayerCommand, while the source's end, fade
 * and cue events arrive through the Handle methods. Slot content and triggers are saved to and
 * loaded from XML.
 */
#include "playout/cart/CartPlayerControl.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <utility>

#include "core/devices/AudioDeviceConfig.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Exceptions.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"

namespace kes {

namespace {

constexpr std::string_view kCartwallSection = "Cartwall";

// These values index kTriggerNames, and SaveAsXML counts from the first to the last, so they must
// stay consecutive from 0 and in the order of the names.
constexpr std::int32_t kStartTrigger = 0;
constexpr std::int32_t kStopTrigger = 1;
constexpr std::int32_t kFadeTrigger = 2;
/// The "type" attribute of each trigger kind, in the order they are written.
constexpr std::array<std::string_view, 3> kTriggerNames{"START", "STOP", "FADE"};

Ref<IAudioDeviceConfig> DeviceConfig(const Ref<IInstanceData>& instance) {
  Ref<IAudioDeviceConfig> config = instance ? instance->GetDeviceConfig() : nullptr;
  if (!config) throw EMessage(Tr("No audio devices found."));
  return config;
}

/// The number of cart slots: the engine's count; without an engine, the configured wall size.
std::int32_t CartPlayerCount(const Ref<IInstanceData>& instance) {
  if (const Ref<IEngineInfo> engine = instance->GetEngineInfo())
    return std::max<std::int32_t>(0, engine->GetCartPlayerCount());
  IConfiguration& config = *instance->GetConfig();
  const std::int32_t x = config.ReadInteger(ccMain, kCartwallSection, "PlayerCountX", 3);
  const std::int32_t y = config.ReadInteger(ccMain, kCartwallSection, "PlayerCountY", 2);
  // Each side is clamped before multiplying, since two negative settings would otherwise give a
  // positive count: -2 and -3 yield 0, not 6. The defaults give 3 * 2 = 6 slots.
  return std::max<std::int32_t>(0, x) * std::max<std::int32_t>(0, y);
}

/// The trigger kind named by a "type" attribute; -1 for an unknown name.
std::int32_t TriggerKind(const std::string& name) {
  for (std::size_t kind = 0; kind < kTriggerNames.size(); ++kind)
    if (name == kTriggerNames[kind]) return static_cast<std::int32_t>(kind);
  return -1;
}

// psEOF and psPaused do not count as sounding, so end and fade events that arrive in those states
// are ignored by the handlers that test this.
bool Sounding(TPlayerState state) {
  return state == psPlaying || state == psFading;
}

}  // namespace

TCartPlayerControlPlaylist::TCartPlayerControlPlaylist(Ref<IInstanceData> instance,
                                                       TCartPlayerControl* player)
    : TPlaylist(std::move(instance)), player_(player) {}

// Takes the mutex directly, because BeginUpdate would also open an update on the slot, and
// clearing player_ inside it would leave that update without its matching EndUpdate. The write
// lock also makes this wait for an update running in another thread.
void TCartPlayerControlPlaylist::DetachPlayer() {
  IMutex* mutex = CurrentMutex();
  mutex->BeginWrite();
  player_ = nullptr;
  mutex->EndWrite();
}

void TCartPlayerControlPlaylist::BeginUpdate() {
  TPlaylist::BeginUpdate();
  // Read under the shared lock, which DetachPlayer needs as well.
  if (player_) player_->BeginUpdate();
}

void TCartPlayerControlPlaylist::EndUpdate() {
  // Copied before the base's EndUpdate so that both exits below close the bracket on the same
  // slot.
  TCartPlayerControl* player = player_;
  // The slot's bracket keeps the shared lock held until the slot has announced its change too.
  try {
    TPlaylist::EndUpdate();
  } catch (...) {
    // The slot's update has to be closed on failure too, or its BeginUpdate would stay unmatched
    // and keep the shared lock held.
    if (player) player->EndUpdate();
    throw;
  }
  if (player) player->EndUpdate();
}

void TCartPlayerControlPlaylist::Clear() {
  Updating(*this, [this] {
    TPlaylist::Clear();
    // The count is checked because CanDeleteItem can refuse the loaded item; while something
    // remains in the stack, the triggers are kept.
    if (player_ && GetCount() == 0) player_->ResetTriggers();
  });
}

// Gives a plain temporary playlist and not another cart stack, so the new list is tied to no slot.
Ref<IBaseList> TCartPlayerControlPlaylist::CreateEmpty() {
  if (const Ref<IFactory> factory = Instance()->GetFactory()) return factory->CreateTemporaryPlaylist();
  return TPlaylist::CreateEmpty();
}

// This is how the slot learns of a changed stack: StackChanged marks the slot as changed, and the
// slot's own IncUpdateState loads the first item if the slot is empty.
void TCartPlayerControlPlaylist::IncUpdateState() {
  TPlaylist::IncUpdateState();
  if (player_) player_->StackChanged();
}

void TCartPlayerControlPlaylist::BeforeInsertItem(const Ref<IInterface>& item, std::int32_t index) {
  TPlaylist::BeforeInsertItem(item, index);
  // Applies while a slot is attached; a detached stack takes unplayable items as well.
  if (player_ && !As<IPlaylistItem>(item)->IsPlayable()) throw EMessage(Tr("Item is not playable."));
}

// Removal of the loaded item is refused unless the slot is quiet, which keeps a playing or fading
// item in place. For a quiet slot the check has a side effect: it unloads the item, so that the
// slot does not go on holding one that has left the stack. Other items follow the base's decision.
void TCartPlayerControlPlaylist::CanDeleteItem(std::int32_t index, bool clearing, bool& ioAllow) {
  TPlaylist::CanDeleteItem(index, clearing, ioAllow);
  if (!ioAllow || !player_) return;
  const Ref<IPlaylistItem> loaded = player_->item_;
  if (!loaded || GetItem(index) != loaded) return;
  if (!player_->IsQuiet()) {
    ioAllow = false;
    return;
  }
  player_->UnloadNow();
}

TCartPlayerControl::TCartPlayerControl(Ref<IInstanceData> instance, Ref<IMutex> mutex, std::int32_t index)
    : TPlayerControl(std::move(instance), index) {
  playerType_ = ptCartPlayer;
  if (mutex) SetSharedLock(mutex);
  // The index counts from 0 but is shown from 1: index 0 gives "CARTWALL 1" and the caption "1".
  commandID_ = "CARTWALL " + std::to_string(index_ + 1);
  // Made without its slot, so that its construction announces nothing through a half-made slot.
  stack_ = Make<TCartPlayerControlPlaylist>(Instance(), nullptr);
  // Without a mutex from the caller the stack takes the slot's own, so the two share one lock in
  // either case. The stack's update methods depend on this.
  stack_->SetSharedLock(mutex ? mutex : mutex_);
  stack_->player_ = this;
  runtimeOptions_ = kRuntimeCartPlayerControlOptions;
  // The three lists get the same length, one flag per cart slot; SaveAsXML relies on that when it
  // uses the size of one list to index them all.
  const auto count = static_cast<std::size_t>(CartPlayerCount(Instance()));
  startTriggers_.assign(count, false);
  stopTriggers_.assign(count, false);
  fadeTriggers_.assign(count, false);
  caption_ = std::to_string(index_ + 1);
  IConfiguration& config = *Instance()->GetConfig();
  // This setting is in whole seconds, while the fade duration below is in milliseconds, with 5000
  // meaning five seconds.
  eofWarning_ = SecondsToTimeValue(config.ReadInteger(ccMain, kCartwallSection, "EOFWarning", 0));
  endMonDuration_ = ReadEndMonDuration(Instance());
  defaultFadeDuration_ =
      MillisecondsToTimeValue(config.ReadInteger(ccMain, "Options", "FadeOutDuration", 5000));
}

TCartPlayerControl::~TCartPlayerControl() = default;

void TCartPlayerControl::BeforeDestruction() noexcept {
  // Detached first: emptying the slot below must not reach back into the stack.
  if (stack_) stack_->DetachPlayer();
  TPlayerControl::BeforeDestruction();
}

void TCartPlayerControl::StackChanged() {
  Updating(*this, [this] {
    MarkChanged();
    ForceUpdate();
  });
}

// Lists without a set flag are skipped, so resetting triggers that are already clear marks no
// change.
void TCartPlayerControl::ResetTriggers() {
  Updating(*this, [this] {
    for (std::vector<bool>* list : {&startTriggers_, &stopTriggers_, &fadeTriggers_}) {
      if (std::find(list->begin(), list->end(), true) == list->end()) continue;
      std::fill(list->begin(), list->end(), false);
      MarkChanged();
    }
  });
}

void TCartPlayerControl::IncUpdateState() {
  TPlayerControl::IncUpdateState();
  // Fills an empty slot as soon as the stack has an item, which is why Open and LoadFromXML can
  // simply add to the stack without loading anything themselves. stack_ is tested because it does
  // not exist yet while the base class is being constructed.
  if (state_ == psEmpty && stack_ && stack_->GetCount() > 0) LoadItem(stack_->GetItem(0), true);
}

// psPlaying, psFading and psEOF are missing on purpose from this list: in those states the loaded
// item may not be removed from the stack, and CanOpen does not grant acceptance by itself.
bool TCartPlayerControl::IsQuiet() const noexcept {
  return state_ == psEmpty || state_ == psLoaded || state_ == psError || state_ == psPaused ||
         state_ == psStopped;
}

bool TCartPlayerControl::ItemFadesOnStop() {
  return item_ && item_->GetOptions().Contains(pioFadeOnStop);
}

void TCartPlayerControl::UnloadNow() {
  Updating(*this, [this] {
    // The slot plays its sources itself: a source it lets go of must not sound on.
    if (source_ && Sounding(state_) && source_->GetIsPlaying()) source_->Stop();
    Unload();
  });
}

// Differs from the pcStop command when the item has no fade on stop: Stop also steps to the next
// stack item, whereas the command stops and rewinds the current one.
void TCartPlayerControl::FadeOrStop() {
  if (ItemFadesOnStop())
    DoFadeOut(true);
  else
    Stop();
}

void TCartPlayerControl::LoadNeighbour(std::int32_t offset) {
  const std::int32_t count = stack_->GetCount();
  if (count < 2) return;
  const std::int32_t position = stack_->IndexOf(item_);
  // Adding count before the second modulo keeps the index from going negative: with three items,
  // going back from 0 gives (-1 + 3) % 3 = 2, and going on from 2 gives 0. If the loaded item is
  // not in the stack, forward begins at the first item and backward at the last.
  std::int32_t next = 0;
  if (position < 0)
    next = offset > 0 ? 0 : count - 1;
  else
    next = ((position + offset) % count + count) % count;
  // Fetched before UnloadNow so that the reference is held while the slot lets go of its present
  // item. A sounding source is stopped there, not faded.
  const Ref<IPlaylistItem> item = stack_->GetItem(next);
  UnloadNow();
  LoadItem(item, false);
}

void TCartPlayerControl::StepStack() {
  // With fewer than two items there is nothing to step to, so the same item is rewound and stays
  // loaded.
  if (stack_->GetCount() < 2) {
    DoReset();
    return;
  }
  const std::int32_t position = stack_->IndexOf(item_);
  // After the last item the stack begins again: with three items, position 2 leads to (2 + 1) % 3
  // = 0. An item not found in the stack leads to the first.
  const Ref<IPlaylistItem> item = stack_->GetItem(position < 0 ? 0 : (position + 1) % stack_->GetCount());
  UnloadNow();
  LoadItem(item, true);
}

void TCartPlayerControl::EndOfItem() {
  // Also with a fade on stop: the item has ended, so the slot stops and rewinds (or steps on)
  // instead of fading a source that is already over.
  DoStop();
  DoReset();
  // Tested here because StepStack would otherwise rewind a single item a second time.
  if (stack_->GetCount() >= 2) StepStack();
}

// Stops the current item and moves on in the stack. With a fade on stop the step is put off until
// HandleSourceEndOfFade calls EndOfItem; stepping at once would unload the source and cut the fade
// short.
void TCartPlayerControl::Stop() {
  Updating(*this, [this] {
    if (!item_) return;
    ExecutePlayerCommand(pcStop);
    // A fade on stop sounds to its end, whose handler completes the step.
    if (state_ == psFading) return;
    StepStack();
  });
}

void TCartPlayerControl::Open(const Ref<IPlaylistItem>& item) {
  Updating(*this, [&] {
    // Opening the item that is already loaded changes nothing, so it does not interrupt playback.
    if (!item || item == item_) return;
    if (stack_->IndexOf(item) < 0) {
      // Refused before the stack is cleared, so a refused item costs the slot nothing.
      if (!item->IsPlayable()) throw EMessage(Tr("Item is not playable."));
      // Clearing and adding form one update, so the stack is not announced in between as empty.
      // LoadItem is not called, since an emptied slot picks up the new item in IncUpdateState.
      Updating(*stack_, [&] {
        stack_->Clear();
        stack_->Add(item);
      });
      return;
    }
    // The item is already in the stack, so the stack and its order stay as they are and just the
    // loaded item changes.
    UnloadNow();
    LoadItem(item, true);
  });
}

// The command clears the stack and does not merely unload, because an empty slot with items left
// in its stack would load the first one again.
void TCartPlayerControl::Close() {
  ExecutePlayerCommand(pcClose);
}

void TCartPlayerControl::CanOpen(const Ref<IPlaylistItem>& item, bool& accept) {
  TPlayerControl::CanOpen(item, accept);
  ReadGuard guard(*this);
  // Can turn the base's refusal into acceptance but does not withdraw an acceptance the base has
  // given.
  if (IsQuiet() && item && item->IsPlayable()) accept = true;
}

void TCartPlayerControl::ExecutePlayerCommand(TPlayerCommand command) {
  Updating(*this, [&] {
    // The state is sampled once, so a toggle command decides by the state in which it arrived.
    const TPlayerState s = state_;
    // Despite its name this marks the states in which a toggle ends the item instead of starting
    // it, playing included. psFading is not among them, so pcStartStop during a fade calls
    // DoStart.
    const bool stopped = s == psPlaying || s == psEOF || s == psError || s == psPaused;
    // In this mode the start and stop commands, toggles included, switch PFL and leave the slot's
    // main playback alone. Commands not listed here, such as pcPause or pcReset, fall through to
    // the normal handling below.
    if (pflMode_) {
      switch (command) {
        case pcStart:
          SwitchPFL(true);
          return;
        case pcStop:
        case pcPauseStop:
          SwitchPFL(false);
          return;
        case pcStartPause:
        case pcStartPauseStop:
        case pcStartStop:
        case pcStartFadeOut:
          SwitchPFL(!pfl_);
          return;
        default:
          break;
      }
    }
    switch (command) {
      case pcStart:
        DoStart();
        break;
      case pcPause:
        DoPause();
        break;
      case pcStop:
        // Neither branch steps to the next item here; Stop does that after this command, and a
        // fade does it through EndOfItem once it is over.
        if (ItemFadesOnStop()) {
          DoFadeOut(true);
        } else {
          DoStop();
          DoReset();
        }
        break;
      case pcFadeOut:
        DoFadeOut(true);
        break;
      case pcStartPause:
        // At psEOF the item still counts as running, so the toggle pauses it and does not start it
        // again.
        if (s == psPlaying || s == psEOF)
          DoPause();
        else
          DoStart();
        break;
      case pcPauseStop:
        if (s == psPlaying)
          DoPause();
        else
          FadeOrStop();
        break;
      case pcStartPauseStop:
        // A loaded or paused slot starts and a playing one pauses, so repeated presses alternate
        // between the two. Stopping is left to the remaining states, for example psFading or
        // psEOF.
        if (s == psLoaded || s == psPaused)
          DoStart();
        else if (s == psPlaying)
          DoPause();
        else
          FadeOrStop();
        break;
      case pcStartStop:
        if (stopped)
          FadeOrStop();
        else
          DoStart();
        break;
      case pcStartFadeOut:
        // Uses the same states as pcStartStop but fades whether or not the item asks for a fade on
        // stop.
        if (stopped)
          DoFadeOut(true);
        else
          DoStart();
        break;
      case pcPFLOn:
        SwitchPFL(true);
        break;
      case pcPFLOff:
        SwitchPFL(false);
        break;
      case pcPFLOnOff:
        SwitchPFL(!pfl_);
        break;
      case pcReset:
        DoReset();
        break;
      case pcClose:
        stack_->Clear();
        break;
      case pcNext:
        LoadNeighbour(1);
        break;
      case pcPrevious:
        LoadNeighbour(-1);
        break;
      default:
        break;
    }
  });
}

void TCartPlayerControl::SetPFLMode(bool value) {
  Updating(*this, [&] {
    if (value == pflMode_) return;
    pflMode_ = value;
    // Outside this mode the start and stop commands no longer reach PFL, so it is switched off on
    // leaving the mode and does not stay on.
    if (!value) SwitchPFL(false);
    MarkChanged();
  });
}

// Returns a reference into the slot, so callers must be inside its read or update section. A kind
// other than start or stop selects the fade list.
std::vector<bool>& TCartPlayerControl::Triggers(std::int32_t kind) {
  return kind == kStartTrigger ? startTriggers_ : kind == kStopTrigger ? stopTriggers_ : fadeTriggers_;
}

bool TCartPlayerControl::GetTrigger(std::int32_t kind, std::int32_t index) {
  ReadGuard guard(*this);
  const std::vector<bool>& list = Triggers(kind);
  // Valid indexes run from 0 to the list size minus 1. The sign is tested before the cast, as a
  // negative number would turn into a huge unsigned one.
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) throw ERangeError("Range check error");
  return list[static_cast<std::size_t>(index)];
}

void TCartPlayerControl::SetTrigger(std::int32_t kind, std::int32_t index, bool value) {
  Updating(*this, [&] {
    std::vector<bool>& list = Triggers(kind);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) throw ERangeError("Range check error");
    // Setting a flag to the value it has returns before MarkChanged, so nothing is reported as
    // changed.
    if (list[static_cast<std::size_t>(index)] == value) return;
    list[static_cast<std::size_t>(index)] = value;
    MarkChanged();
  });
}

bool TCartPlayerControl::GetStartTrigger(std::int32_t index) {
  return GetTrigger(kStartTrigger, index);
}

void TCartPlayerControl::SetStartTrigger(std::int32_t index, bool value) {
  SetTrigger(kStartTrigger, index, value);
}

bool TCartPlayerControl::GetStopTrigger(std::int32_t index) {
  return GetTrigger(kStopTrigger, index);
}

void TCartPlayerControl::SetStopTrigger(std::int32_t index, bool value) {
  SetTrigger(kStopTrigger, index, value);
}

bool TCartPlayerControl::GetFadeTrigger(std::int32_t index) {
  return GetTrigger(kFadeTrigger, index);
}

void TCartPlayerControl::SetFadeTrigger(std::int32_t index, bool value) {
  SetTrigger(kFadeTrigger, index, value);
}

// Gives -1 when nothing is loaded.
std::int32_t TCartPlayerControl::GetStackIndex() {
  ReadGuard guard(*this);
  return item_ ? stack_->IndexOf(item_) : -1;
}

void TCartPlayerControl::SetStackIndex(std::int32_t value) {
  // The item comes from the stack, so Open takes its reload branch and keeps the stack; choosing
  // the index already loaded has no effect.
  Updating(*this, [&] { Open(stack_->GetItem(value)); });
}

Ref<IAudioDevice> TCartPlayerControl::GetDevice(bool pfl) {
  const Ref<IAudioDeviceConfig> config = DeviceConfig(Instance());
  // A device configured for this slot's index comes first; failing that, one is built without the
  // index, common to the slots that have none of their own.
  if (Ref<IAudioDevice> own = config->GetDevice(ptCartPlayer, -1, index_, -1, pfl)) return own;
  return config->BuildDevice(ptCartPlayer, -1, -1, -1, pfl);
}

Ref<IAudioDeviceList> TCartPlayerControl::GetRegionDevices(bool pfl) {
  const Ref<IAudioDeviceConfig> config = DeviceConfig(Instance());
  auto list = Make<TAudioDeviceList>(Instance());
  const Ref<IStrings> regions = Instance()->GetRegions();
  const std::int32_t count = regions ? regions->GetCount() : 0;
  // Adds one entry per region in order, so the position in the list is the region number. The
  // choice between own and common device is made for each region separately, and without regions
  // the list is empty.
  for (std::int32_t region = 0; region < count; ++region) {
    Ref<IAudioDevice> device = config->GetDevice(ptCartPlayer, -1, index_, region, pfl);
    if (!device) device = config->BuildDevice(ptCartPlayer, -1, -1, region, pfl);
    list->Add(device);
  }
  return list;
}

// Returns false when looping is off or the item cannot be cued, which tells the handlers to end
// the item instead.
bool TCartPlayerControl::LoopFrom(const Ref<IAudioSource>& source, TTimeValue position) {
  if (!options_.Contains(poLoopAudio) || !ItemIsCueable()) return false;
  MoveSource(source, position);
  source->Start();
  return true;
}

void TCartPlayerControl::HandleSourceEOF(const Ref<IAudioSource>& source) {
  Updating(*this, [&] {
    if (!source) return;
    // The source and the state are both checked, so a late event from a replaced source or after a
    // stop does not step the stack.
    if (source == source_ && Sounding(state_)) {
      if (!LoopFrom(source_, CueStartPosition(hookModeActive_))) EndOfItem();
    } else if (source == pflSource_ && options_.Contains(poAutoStopPFL)) {
      SwitchPFL(false);
    }
  });
}

void TCartPlayerControl::HandleSourceEndOfFade(const Ref<IAudioSource>& source) {
  Updating(*this, [&] {
    // A finished fade ends the item even when looping is on, since LoopFrom is not consulted here.
    if (source && source == source_ && Sounding(state_)) EndOfItem();
  });
}

void TCartPlayerControl::HandleCueMarker(const Ref<IAudioSource>& source, TCuePositionType type) {
  Updating(*this, [&] {
    if (!source || source != source_) return;
    const bool sounding = Sounding(state_);
    // Hook mode decides which pair of markers counts: ptHookFade and ptHookOut while it is active,
    // ptFadeOut and ptCueOut otherwise. The fade markers act in psPlaying alone, so they do not
    // start a second fade over a running one.
    switch (type) {
      case ptHookFade:
        if (hookModeActive_ && state_ == psPlaying && autoFadeOut_) DoFadeOut(false);
        break;
      case ptHookOut:
        if (hookModeActive_ && sounding) {
          // The hook fade may have lowered the source's volume, so it is restored before the loop
          // starts the source again.
          source->SetVolume(volume_);
          if (!LoopFrom(source, CueStartPosition(true))) EndOfItem();
        }
        break;
      case ptFadeOut:
        if (!hookModeActive_ && state_ == psPlaying && autoFadeOut_) DoFadeOut(false);
        break;
      case ptCueOut:
        if (!hookModeActive_ && sounding) {
          if (!LoopFrom(source, item_->GetCuePosition(ptCueIn))) EndOfItem();
        }
        break;
      default:
        break;
    }
  });
}

XMLNode TCartPlayerControl::SaveAsXML(const Ref<IXMLDocument>& document) {
  ReadGuard guard(*this);
  XMLNode slot = document->CreateElement("CartSlot");
  slot.AppendChild(stack_->SaveAsXMLRenamed(document, "Stack"));
  XMLNode triggers = slot.AppendChild(document->CreateElement("Triggers"));
  // Only set flags are written, ordered by player and then by kind. A start flag at index 2
  // becomes a Trigger with type "START" and player "2"; a missing entry means off, which fits the
  // reset done on loading.
  for (std::size_t index = 0; index < startTriggers_.size(); ++index) {
    for (std::int32_t kind = kStartTrigger; kind <= kFadeTrigger; ++kind) {
      if (!Triggers(kind)[index]) continue;
      XMLNode trigger = triggers.AppendChild(document->CreateElement("Trigger"));
      trigger.SetAttribute("type", std::string(kTriggerNames[static_cast<std::size_t>(kind)]));
      trigger.SetAttribute("player", std::to_string(index));
    }
  }
  return slot;
}

void TCartPlayerControl::LoadFromXML(const XMLNode& node) {
  struct Trigger {
    std::int32_t kind;
    std::int32_t index;
  };
  Updating(*this, [&] {
    // A playing or fading slot ignores the request without an error and keeps its content.
    if (Sounding(state_)) return;
    const Ref<IFactory> factory = Instance()->GetFactory();
    if (!factory) throw EInvalidPointer("No factory attached to instance.");

    // Everything is read before the slot changes, so a damaged element leaves it as it was.
    std::vector<Ref<IPlaylistItem>> items;
    std::vector<Trigger> triggers;
    Ref<TSilentPlaylist> stackRead;
    const auto addTrigger = [&](const std::string& type, const std::string& number) {
      const std::int32_t index = StrToInt(number);
      const std::int32_t kind = TriggerKind(type);
      // Unknown kinds and numbers beyond this wall are dropped, so SetTrigger below cannot fail on
      // its range check. With six slots, a trigger for index 6 is skipped.
      if (kind >= 0 && index >= 0 && index < GetTriggerCount()) triggers.push_back({kind, index});
    };
    // Three forms are accepted: "CartSlot" with child elements, "EmptySlot", which leaves the item
    // list empty and so clears the slot, and any other element, which is read as the item itself.
    const std::string name = node.NodeName();
    if (name == "CartSlot") {
      for (const XMLNode& child : node.ChildNodes()) {
        const std::string childName = child.NodeName();
        if (childName == "Content") {
          const std::vector<XMLNode> content = child.ChildNodes();
          // Just the first child of Content is taken as the item; an empty Content adds none.
          if (!content.empty()) items.push_back(factory->CreatePlaylistItemFromXML(content.front()));
        } else if (childName == "Stack") {
          stackRead = Make<TSilentPlaylist>(Instance());
          stackRead->LoadFromXML(child);
          // The stack's element replaces what the slot held, as loading a playlist does.
          items.clear();
          for (std::int32_t i = 0; i < stackRead->GetCount(); ++i)
            items.push_back(stackRead->GetItem(i));
        } else if (childName == "Triggers") {
          for (const XMLNode& trigger : child.ChildNodes())
            addTrigger(trigger.GetAttribute("type"), trigger.GetAttribute("player"));
        }
      }
    } else if (name != "EmptySlot") {
      // In this form the triggers sit inside the item's element and carry the player number as
      // text, not as an attribute.
      for (const XMLNode& child : node.ChildNodes())
        if (child.NodeName() == "Trigger") addTrigger(child.GetAttribute("type"), child.Text());
      items.push_back(factory->CreatePlaylistItemFromXML(node));
    }
    // Checked before the stack is cleared, because a refusal by BeforeInsertItem halfway through
    // would come after the old content was gone.
    for (const Ref<IPlaylistItem>& item : items)
      if (!item || !item->IsPlayable()) throw EMessage(Tr("Item is not playable."));

    Updating(*stack_, [&] {
      stack_->Clear();
      // Called explicitly, since Clear resets the triggers only if it leaves the stack empty.
      ResetTriggers();
      for (const Ref<IPlaylistItem>& item : items)
        stack_->Add(item);
      // Title and base time exist only in the Stack form; for the others the stack's own values
      // are not touched.
      if (stackRead) {
        stack_->SetTitle(stackRead->GetTitle());
        stack_->SetBaseTime(stackRead->GetBaseTime());
      }
    });
    // Set after the reset above, which would otherwise wipe them out again.
    for (const Trigger& trigger : triggers)
      SetTrigger(trigger.kind, trigger.index, true);
  });
}

}  // namespace kes
