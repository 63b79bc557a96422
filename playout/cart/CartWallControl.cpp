/*
 * Builds a grid of cart slots and drives them as one unit: mode and option changes, closing,
 * saving and loading are passed on to the slots. The slots are created after construction, share
 * the wall's mutex and are observed through the wall's message queue. A start message from a slot
 * comes back through that queue and makes the wall start, stop or fade other slots according to
 * the starter's triggers. Text commands arrive by the same route and are applied to the whole
 * wall. On destruction the queue has to end before the slots are freed.
 */
#include "playout/cart/CartWallControl.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/tools/RegExpr.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

constexpr std::string_view kCartwallSection = "Cartwall";

}  // namespace

TCartWallControl::TCartWallControl(Ref<IInstanceData> instance) : TUpdateObject(std::move(instance)) {
  SetChangeMessageName(std::string(kCartWallControlChangeMessage));
  options_ = kDefaultCartwallControlOptions;
  playerOptions_ = DerivePlayerOptions(options_);
  IConfiguration& config = *Instance()->GetConfig();
  // A negative configured count becomes 0, so a bad setting leaves no slots instead of a negative
  // grid size.
  playerCountX_ = std::max<std::int32_t>(0, config.ReadInteger(ccMain, kCartwallSection, "PlayerCountX", 3));
  playerCountY_ = std::max<std::int32_t>(0, config.ReadInteger(ccMain, kCartwallSection, "PlayerCountY", 2));
}

TCartWallControl::~TCartWallControl() = default;

void TCartWallControl::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

// Runs as one update, so creating the slots and applying the configuration count as a single step.
void TCartWallControl::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  Updating(*this, [this] {
    const std::int32_t count = GetPlayerCount();
    for (std::int32_t index = 0; index < count; ++index) {
      // The slot gets the wall's own mutex, so holding the wall's lock also holds every slot's.
      players_.push_back(MakeOwned<TCartPlayerControl>(Instance(), Mutex(), index));
      messageQueue_->Observe(Ref<IObservable>(static_cast<IPlayerControl*>(players_.back().get())));
    }
    // Every slot gets the options the wall derives, also when the configured set is the default
    // one that the wall already held before its slots existed.
    ApplyPlayerOptions();
    SetOptions(ReadCartwallControlOptions(*Instance()->GetConfig(), ccMain, kCartwallSection,
                                          kDefaultCartwallControlOptions));
    // Initial setup is no change worth reporting: the flags SetOptions may have raised are dropped
    // before the update ends.
    changeFlags_ = 0;
  });
  if (const Ref<IRemoteController> remote = Instance()->GetRemoteController()) {
    messageQueue_->Observe(remote);
    // Remembered so that BeforeDestruction unobserves the remote only if it was really observed
    // here.
    observingRemote_ = true;
  }
}

// Being noexcept, it must not let an error from unobserving escape, which would terminate the
// process; the error is logged and teardown goes on.
void TCartWallControl::BeforeDestruction() noexcept {
  if (messageQueue_) {
    try {
      if (observingRemote_) {
        if (const Ref<IRemoteController> remote = Instance()->GetRemoteController())
          messageQueue_->Unobserve(remote);
      }
      for (const Owned<TCartPlayerControl>& player : players_)
        messageQueue_->Unobserve(Ref<IObservable>(static_cast<IPlayerControl*>(player.get())));
    } catch (const std::exception& e) {
      if (const Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(lcError, e.what());
    }
  }
  observingRemote_ = false;
  // The queue goes first (waiting for a handler in progress), so no trigger reaches a freed slot.
  TUpdateObject::BeforeDestruction();
  for (Owned<TCartPlayerControl>& player : players_)
    player.reset();
  players_.clear();
}

// Only the options in the table reach the slots; a wall option without a pair is dropped here and
// stays a matter of the wall.
TPlayerControlOptions TCartWallControl::DerivePlayerOptions(TCartwallControlOptions options) {
  TPlayerControlOptions result;
  const std::pair<TCartwallControlOption, TPlayerControlOption> map[] = {
      {cwcoLogging, poLogging},
      {cwcoIndependentPFL, poIndependentPFL},
      {cwcoIndependentPFLEndMon, poIndependentPFLEndMon},
      {cwcoAutoPFLOff, poAutoPFLOff},
      {cwcoAutoFadeOut, poAutoFadeOut},
      {cwcoResetLoop, poResetLoop},
      {cwcoResetHook, poResetHook},
  };
  for (const auto& [wall, deck] : map)
    if (options.Contains(wall)) result.Include(deck);
  return result;
}

// With six slots, 0 to 5 are accepted, while -1 and 6 raise EListError. It takes no lock itself;
// GetPlayer adds the read guard.
TCartPlayerControl& TCartWallControl::Player(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= players_.size())
    throw EListError("CartWall.PlayerControl: index out of bounds (" + std::to_string(index) + ")");
  return *players_[static_cast<std::size_t>(index)];
}

Ref<ICartPlayerControl> TCartWallControl::GetPlayer(std::int32_t index) {
  ReadGuard guard(*this);
  return Ref<ICartPlayerControl>(static_cast<ICartPlayerControl*>(&Player(index)));
}

void TCartWallControl::SetPFLMode(bool value) {
  Updating(*this, [&] {
    // An equal value returns before the slots are touched, so a slot switched individually keeps
    // its mode until the wall's own value changes.
    if (value == pflMode_) return;
    pflMode_ = value;
    for (const Owned<TCartPlayerControl>& player : players_)
      player->SetPFLMode(value);
    changeFlags_ |= kAllChanged;
  });
}

void TCartWallControl::ApplyPlayerOptions() {
  for (const Owned<TCartPlayerControl>& player : players_)
    player->SetOptions(playerOptions_);
}

void TCartWallControl::SetOptions(TCartwallControlOptions value) {
  Updating(*this, [&] {
    if (value == options_) return;
    options_ = value;
    // Must precede ApplyPlayerOptions, which hands out the stored playerOptions_ and not the
    // argument.
    playerOptions_ = DerivePlayerOptions(value);
    ApplyPlayerOptions();
    changeFlags_ |= kAllChanged;
  });
}

// Slots that are playing or fading are left alone, so closing the wall never cuts off sound.
void TCartWallControl::CloseAll() {
  Updating(*this, [this] {
    for (const Owned<TCartPlayerControl>& player : players_) {
      const TPlayerState state = player->GetState();
      if (state != psPlaying && state != psFading) player->Close();
    }
  });
}

// Slots are written in wall order, and LoadFromXML matches them by position alone, so this order
// has to be kept.
XMLNode TCartWallControl::SaveAsXML(const Ref<IXMLDocument>& document) {
  ReadGuard guard(*this);
  XMLNode wall = document->CreateElement("CartWall");
  for (const Owned<TCartPlayerControl>& player : players_)
    wall.AppendChild(player->SaveAsXML(document));
  return wall;
}

void TCartWallControl::LoadFromXML(const XMLNode& node) {
  Updating(*this, [&] {
    CloseAll();
    const std::vector<XMLNode> slots = node.ChildNodes();
    // With six slots and four saved elements, slots 0 to 3 are loaded and the last two are merely
    // closed if quiet; surplus elements are ignored. An exception from one slot ends the loop,
    // leaving those after it unread.
    const std::size_t count = std::min(slots.size(), players_.size());
    for (std::size_t index = 0; index < count; ++index)
      players_[index]->LoadFromXML(slots[index]);
  });
}

void TCartWallControl::HandleMessage(const Ref<IBaseMessage>& message) {
  TUpdateObject::HandleMessage(message);
  const std::string type = message->GetMessageType();
  if (type == kPlayerControlStartMessage) {
    // The starter's index is the third data item, so a shorter message cannot name a slot.
    if (message->GetDataCount() < 3) return;
    const auto starter = static_cast<std::int32_t>(message->GetData(2).AsInteger());
    if (starter < 0 || static_cast<std::size_t>(starter) >= players_.size()) return;
    // Only the slot itself names itself: a start of any other deck is no trigger.
    if (players_[static_cast<std::size_t>(starter)]->GetObjectID() != message->GetSender()) return;
    RunTriggers(starter);
  } else if (type == kExecuteMessage) {
    if (message->GetDataCount() > 0) ExecuteCommand(message->GetData(0).AsString());
  }
}

// The target's state is read afresh before each action, in the order start, stop, fade. A loaded
// target with both start and stop triggers is therefore started and, if it then reports psPlaying,
// stopped again. The starter's own index is not skipped.
void TCartWallControl::RunTriggers(std::int32_t starter) {
  TCartPlayerControl& source = Player(starter);
  // The trigger lists are sized by the engine's cart player count, which can differ from the
  // wall's; with six slots and four entries only 0 to 3 are visited.
  const std::int32_t count = std::min<std::int32_t>(GetPlayerCount(), source.GetTriggerCount());
  for (std::int32_t index = 0; index < count; ++index) {
    TCartPlayerControl& target = Player(index);
    // One failing slot (a pre-listen device that cannot open) must not cost the others theirs.
    try {
      if (source.GetStartTrigger(index) && target.GetState() == psLoaded) target.Start();
      if (source.GetStopTrigger(index)) {
        const TPlayerState state = target.GetState();
        if (state == psPlaying || state == psFading) target.Stop();
      }
      if (source.GetFadeTrigger(index) && target.GetState() == psPlaying) target.FadeOut();
    } catch (const std::exception& e) {
      if (const Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(lcError, e.what());
    }
  }
}

// Commands are compared exactly, case included; whatever matches none of the fixed texts is tried
// as a volume command.
void TCartWallControl::ExecuteCommand(const std::string& command) {
  if (command == "CARTWALL CLOSE ALL") {
    CloseAll();
    return;
  }
  if (command == "CARTWALL STOP ALL") {
    for (const Owned<TCartPlayerControl>& player : players_)
      if (player->GetState() == psPlaying) player->Stop();
    return;
  }
  if (command == "CARTWALL PFL ON") {
    SetPFLMode(true);
    return;
  }
  if (command == "CARTWALL PFL OFF") {
    SetPFLMode(false);
    return;
  }
  if (command == "CARTWALL PFL ON/OFF") {
    // Toggles from the wall's flag, so all slots end in the same mode even if some differed
    // before.
    SetPFLMode(!pflMode_);
    return;
  }
  // The slots' own limits hold for the whole wall.
  for (const Owned<TCartPlayerControl>& player : players_) {
    // The gain is worked out per slot from its own volume and maximum; without a result the slot's
    // volume stays as it is.
    if (const std::optional<float> gain = TPlayerControl::VolumeCommandGain(
            "CARTWALL", command, player->GetVolume(), player->GetMaxCommandVolume()))
      player->SetVolume(*gain);
  }
}

}  // namespace kes
