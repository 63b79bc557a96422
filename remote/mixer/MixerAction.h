#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IMixer.h"
#include "playout/actions/BaseAction.h"

namespace kes {

/// Base of the actions that switch the mute of one sound-card mixer line: Device, Destination
/// and Source (-1: the destination line itself), the XML children of the same names. Each run
/// opens the device afresh through the mixer backend and closes it again. Any thread, as
/// TBaseAction: getters under the read section, setters and Execute inside the update.
class TBaseMixerAction : public TBaseAction, public virtual IBaseMixerAction {
  KES_CLASS(TBaseMixerAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

  std::int32_t GetDevice() override { return GetValue(device_); }
  void SetDevice(std::int32_t value) override;
  std::int32_t GetDestination() override { return GetValue(destination_); }
  void SetDestination(std::int32_t value) override;
  std::int32_t GetSource() override { return GetValue(source_); }
  void SetSource(std::int32_t value) override;

 protected:
  /// Switches the line's mute; a device or line that does not exist changes nothing and leaves
  /// a warning naming device, destination and source in the system log.
  void SwitchMute(bool mute);

  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// The common fields, then each "Device", "Destination" or "Source" child as a decimal
  /// integer (EConvertError for another text); a missing child leaves its field as it was.
  void ReadFromXML(const XMLNode& xml) override;
  /// The common children and all three numbers.
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::int32_t device_ = 0;
  std::int32_t destination_ = 0;
  std::int32_t source_ = 0;
};
struct TBaseMixerAction::Class : ClassOf<TBaseMixerAction, TBaseAction::Class> {
  std::string GetClassCategory() const override { return Tr("Mixer"); }
};
KES_CLASS_FUNCS(TBaseMixerAction)

/// Mutes the action's mixer line. Any thread.
class TMuteMixerAction final : public TBaseMixerAction {
  KES_CLASS(TMuteMixerAction, TBaseMixerAction)
 public:
  using TBaseMixerAction::TBaseMixerAction;

 protected:
  void DoExecute(std::int32_t, std::int32_t) override { SwitchMute(true); }
};
struct TMuteMixerAction::Class : ClassOf<TMuteMixerAction, TBaseMixerAction::Class> {
  std::string GetClassDescription() const override { return Tr("Mute mixer channel"); }
};
KES_CLASS_FUNCS(TMuteMixerAction)

/// Unmutes the action's mixer line. Any thread.
class TUnmuteMixerAction final : public TBaseMixerAction {
  KES_CLASS(TUnmuteMixerAction, TBaseMixerAction)
 public:
  using TBaseMixerAction::TBaseMixerAction;

 protected:
  void DoExecute(std::int32_t, std::int32_t) override { SwitchMute(false); }
};
struct TUnmuteMixerAction::Class : ClassOf<TUnmuteMixerAction, TBaseMixerAction::Class> {
  std::string GetClassDescription() const override { return Tr("Unmute mixer channel"); }
};
KES_CLASS_FUNCS(TUnmuteMixerAction)

}  // namespace kes
