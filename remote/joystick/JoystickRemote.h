#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IJoystickRemote.h"
#include "core/tools/StringList.h"
#include "remote/BaseRemote.h"

namespace kes {

namespace os {
class EvdevJoystick;
}

/// The game controller remote ("Joystick"): while active it reads the controller whose
/// identity is JoystickID and sends the "Down%d" command of a pressed button and the "Up%d"
/// command of a released one (1..32). Any thread; the reader thread only posts each change to
/// the remote's queue, where it is sent in order under the remote's lock (dispatch thread).
class TJoystickRemote final : public TBaseRemote, public virtual IJoystickRemote {
  KES_CLASS(TJoystickRemote, TBaseRemote)
 public:
  explicit TJoystickRemote(Ref<IInstanceData> instance);
  ~TJoystickRemote() override;

  static constexpr int kButtons = 32;

  std::string GetJoystickID() override { return GetValue(joystickId_); }
  void SetJoystickID(const std::string& value) override;
  std::string GetProductName() override { return GetValue(productName_); }
  void SetProductName(const std::string& value) override;
  Ref<IStrings> GetUpCommands() override;
  Ref<IStrings> GetDownCommands() override;

 protected:
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// EConvertError for a JoystickID that is no GUID text, "Joystick not found: %s" for a
  /// controller that is not listed, or the device's error.
  void Activate() override;
  void Deactivate() override;
  /// "<description> (<product name>)".
  std::string DoGetCaption() override;

 private:
  std::string joystickId_;
  std::string productName_;
  TStringList up_;
  TStringList down_;
  std::unique_ptr<os::EvdevJoystick> device_;
  /// Counts openings: changes still queued from an earlier one are not sent.
  std::int32_t generation_ = 0;
};
struct TJoystickRemote::Class : ClassOf<TJoystickRemote, TBaseRemote::Class> {
  std::string GetClassID() const override { return "Joystick"; }
  std::string GetClassDescription() const override { return Tr("Joystick/Gamepad"); }
};
KES_CLASS_FUNCS(TJoystickRemote)

}  // namespace kes
