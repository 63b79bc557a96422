#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IWMClientRemote.h"
#include "core/tools/StringList.h"
#include "remote/BaseRemote.h"

namespace kes {

namespace os {
class X11WindowMessages;
}

/// The window-message client remote ("WMClient"): while active it holds a hidden window on the
/// X11 display announced to the server program's window (found by its title), sends the command
/// mapped to each input event "<input>_<value>" and posts the server's outputs for scripts. Any
/// thread; the messages' reader thread only posts each event to the remote's queue, handled under
/// the remote's lock (dispatch thread); SetOutput takes the same lock.
class TWMClientRemote final : public TBaseRemote, public virtual IWMClientRemote {
  KES_CLASS(TWMClientRemote, TBaseRemote)
 public:
  explicit TWMClientRemote(Ref<IInstanceData> instance);
  ~TWMClientRemote() override;

  void SetOutput(std::int32_t iNumber, std::int32_t iValue) override;
  std::string GetWindowName() override { return GetValue(windowName_); }
  void SetWindowName(const std::string& value) override;
  std::string GetRegisterMessage() override { return GetValue(registerMessage_); }
  void SetRegisterMessage(const std::string& value) override;
  std::string GetUnregisterMessage() override { return GetValue(unregisterMessage_); }
  void SetUnregisterMessage(const std::string& value) override;
  std::string GetSetOutputMessage() override { return GetValue(setOutputMessage_); }
  void SetSetOutputMessage(const std::string& value) override;
  Ref<IStrings> GetMessages() override;

 protected:
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  /// The four names, then every "Input<input>_<value>" key of the section (a later duplicate
  /// wins; signed numbers, so an entry for a negative value saved before comes back).
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  /// The four names and one "Input%s" key per map entry; "Input" keys no longer mapped are
  /// deleted, which a later load would otherwise bring back.
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Registers the messages, finds the server window, makes the hidden window and announces it
  /// with 1024. Errors: "Window messages need an X11 display", "Error determining Register
  /// message: %d", "... SetOutput message: %d", "Error determining window handle: %d" (X codes).
  void Activate() override;
  /// Signs off with the unregister message ("Error determining Unregister message: %d" when it
  /// cannot be registered) and releases the hidden window and the server window in any case.
  void Deactivate() override;
  /// "<description> (<window name>)".
  std::string DoGetCaption() override;

 private:
  void SetName(std::string& field, const std::string& value);

  std::string windowName_;
  std::string registerMessage_;
  std::string unregisterMessage_;
  std::string setOutputMessage_;
  TStringList messages_;
  std::unique_ptr<os::X11WindowMessages> link_;
  std::uint32_t clientWindow_ = 0;
  std::uint32_t setOutputAtom_ = 0;
  std::int32_t generation_ = 0;
};
struct TWMClientRemote::Class : ClassOf<TWMClientRemote, TBaseRemote::Class> {
  std::string GetClassID() const override { return "WMClient"; }
  std::string GetClassDescription() const override { return Tr("Window Message Client"); }
};
KES_CLASS_FUNCS(TWMClientRemote)

}  // namespace kes
