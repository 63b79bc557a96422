/*
 * Sets up the decks of a playlist and the pre-listen deck on top of the general deck logic. Their
 * constructors read settings from the configuration once, so a later change there does not reach
 * an existing deck. When the base class builds an audio source it calls back GetDevice and
 * GetRegionDevices, and the overrides here answer from the instance's device assignment. Both
 * throw when there is no assignment, so they have to be called where a failed load is caught.
 */
#include "playout/deck/OrdinaryPlayerControl.h"

#include <string>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/object/Exceptions.h"
#include "core/types/TimeValue.h"

namespace kes {

namespace {

constexpr std::string_view kOptionsSection = "Options";
constexpr std::string_view kPFLSection = "ExtraPFL";

/// The instance's device assignment; without one no device can be found.
Ref<IAudioDeviceConfig> DeviceConfig(const Ref<IInstanceData>& instance) {
  Ref<IAudioDeviceConfig> config = instance ? instance->GetDeviceConfig() : nullptr;
  if (!config) throw EMessage(Tr("No audio devices found."));
  return config;
}

TTimeValue ReadEOFWarning(IConfiguration& config, std::string_view section) {
  // The setting is in whole seconds, so an entry of 3 becomes the time value of three seconds. A
  // missing entry gives 0.
  return SecondsToTimeValue(config.ReadInteger(ccMain, section, "EOFWarning", 0));
}

TTimeValue ReadFadeOutDuration(IConfiguration& config) {
  // Unlike the end warning, this setting is in milliseconds; a missing entry gives 5000, five
  // seconds. FadeDurationAt uses it for items without a fade duration of their own.
  return MillisecondsToTimeValue(config.ReadInteger(ccMain, kOptionsSection, "FadeOutDuration", 5000));
}

}  // namespace

TBaseOrdinaryPlayerControl::TBaseOrdinaryPlayerControl(Ref<IInstanceData> instance, Ref<IMutex> mutex,
                                                       std::int32_t index)
    : TPlayerControl(std::move(instance), index) {
  playerType_ = ptOrdinaryPlayer;
  if (mutex) SetSharedLock(mutex);
}

Ref<IAudioDevice> TBaseOrdinaryPlayerControl::GetDevice(bool pfl) {
  // The playlist index is read at the time of the call, because the derived constructor sets it
  // only after this class has been constructed.
  return DeviceConfig(Instance())->BuildDevice(ptOrdinaryPlayer, playbackControlIndex_, index_, -1, pfl);
}

Ref<IAudioDeviceList> TBaseOrdinaryPlayerControl::GetRegionDevices(bool pfl) {
  return DeviceConfig(Instance())->BuildRegionDevices(ptOrdinaryPlayer, playbackControlIndex_, index_, pfl);
}

TOrdinaryPlayerControl::TOrdinaryPlayerControl(Ref<IInstanceData> instance, Ref<IMutex> mutex,
                                               std::int32_t index, std::int32_t playbackControlIndex)
    : TBaseOrdinaryPlayerControl(std::move(instance), std::move(mutex), index) {
  // Both indexes must be in place before the section name and the command ID are formed from them.
  playbackControlIndex_ = playbackControlIndex;
  runtimeOptions_ = kRuntimeOrdinaryPlayerControlOptions;
  const std::string section = SectionName(playbackControlIndex_, index_);
  // Settings count from 0 and remote commands from 1: playlist 0, player 1 reads the section
  // "Player0_1" but answers to "PLAYER 1-2".
  commandID_ = "PLAYER " + std::to_string(playbackControlIndex_ + 1) + "-" + std::to_string(index_ + 1);
  IConfiguration& config = *Instance()->GetConfig();
  eofWarning_ = ReadEOFWarning(config, section);
  endMonDuration_ = ReadEndMonDuration(Instance());
  defaultFadeDuration_ = ReadFadeOutDuration(config);
  caption_ = config.ReadString(ccMain, section, "Name", DefaultCaption(index_));
  color_ = config.ReadInteger(ccMain, section, "Color", 255);
  options_ = ReadPlayerControlOptions(config, ccMain, section, DefaultOptions());
}

std::string TOrdinaryPlayerControl::SectionName(std::int32_t playbackControlIndex, std::int32_t index) {
  return "Player" + std::to_string(playbackControlIndex) + "_" + std::to_string(index);
}

std::string TOrdinaryPlayerControl::DefaultCaption(std::int32_t index) {
  // Index 2 gives "C" and index 26 gives "26". The range check also keeps a negative index from
  // producing a character before 'A'.
  if (index >= 0 && index < 26) return std::string(1, static_cast<char>('A' + index));
  return std::to_string(index);
}

TPFLPlayerControl::TPFLPlayerControl(Ref<IInstanceData> instance) : TPlayerControl(std::move(instance), 0) {
  // Caption, colour and options are not read here, so the options stay at the defaults the base
  // constructor has set.
  playerType_ = ptPFLPlayer;
  IConfiguration& config = *Instance()->GetConfig();
  eofWarning_ = ReadEOFWarning(config, kPFLSection);
  endMonDuration_ = ReadEndMonDuration(Instance());
  defaultFadeDuration_ = ReadFadeOutDuration(config);
}

void TPFLPlayerControl::Open(const Ref<IPlaylistItem>& item) {
  // The base version only passes the item to the open handler. Loading in the foreground means the
  // build has finished, well or badly, when this returns.
  LoadItem(item, false);
}

void TPFLPlayerControl::Close() {
  Unload();
}

Ref<IAudioDevice> TPFLPlayerControl::GetDevice(bool) {
  // The argument is ignored, so the base class gets the pre-listen device even when it asks for
  // the normal one during a load.
  return DeviceConfig(Instance())->BuildDevice(ptPFLPlayer, -1, -1, -1, true);
}

Ref<IAudioDeviceList> TPFLPlayerControl::GetRegionDevices(bool) {
  return DeviceConfig(Instance())->BuildRegionDevices(ptPFLPlayer, -1, -1, true);
}

Ref<IInterface> TPFLPlayerControl::Class::Create(const Ref<IInstanceData>&) const {
  throw EAbstractError(std::string("Abstract Error: ") + std::string(TPFLPlayerControl::kClassName));
}

}  // namespace kes
