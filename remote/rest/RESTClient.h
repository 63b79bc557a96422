#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IActions.h"
#include "playout/actions/BaseAction.h"

namespace kes {

/// Posts `command` as the form field "command" to "/execute" of the REST server that `url`
/// names (scheme, optional user and password, host and port; its path is replaced). The URL's
/// credentials go as Basic only when the server asks. Every failure raises EHTTPError with the
/// URL masked. Keeps no shared state; any thread. `stop` (optional) ends the wait early, as
/// TIdHTTPEx::SetStopCheck says.
void SendRESTCommand(const Ref<IInstanceData>& instance, const std::string& url, const std::string& command,
                     std::function<bool()> stop = {});

/// An action addressed to another station's REST server.
struct IRESTAction : virtual IAction {
  KES_IID("{3E8B5D21-7A64-4F0C-9B13-6C2D8E4F7A95}");
  virtual std::string GetHostname() = 0;
  virtual void SetHostname(const std::string& value) = 0;
  virtual std::int32_t GetPort() = 0;
  virtual void SetPort(std::int32_t value) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& value) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IRESTAction);

struct IRESTExecuteCommandAction : virtual IRESTAction {
  KES_IID("{A1C47F03-5B2E-4D86-8E9A-0F3B6D7C2E14}");
  virtual std::string GetCommand() = 0;
  virtual void SetCommand(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IRESTExecuteCommandAction);

/// Base of the REST actions: Hostname, Port (9300), User and Password; the password goes to the
/// XML in the protected form of the configuration. Any thread, as TBaseAction.
class TBaseRESTAction : public TBaseAction, public virtual IRESTAction {
  KES_CLASS(TBaseRESTAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

  std::string GetHostname() override { return GetValue(hostname_); }
  void SetHostname(const std::string& value) override;
  std::int32_t GetPort() override { return GetValue(port_); }
  void SetPort(std::int32_t value) override;
  std::string GetUser() override { return GetValue(user_); }
  void SetUser(const std::string& value) override;
  std::string GetPassword() override { return GetValue(password_); }
  void SetPassword(const std::string& value) override;

 protected:
  /// "http://user:password@host:port" with user and password percent-encoded.
  std::string ServerURL();
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::string hostname_;
  std::int32_t port_ = 9300;
  std::string user_;
  std::string password_;
};
struct TBaseRESTAction::Class : ClassOf<TBaseRESTAction, TBaseAction::Class> {
  std::string GetClassCategory() const override { return Tr("REST"); }
};
KES_CLASS_FUNCS(TBaseRESTAction)

/// "Execute command via REST": sends Command (placeholders expanded) to the other station.
/// Runs in its action list's thread; failures pass to the list's executor.
class TRESTExecuteCommandAction final : public TBaseRESTAction, public virtual IRESTExecuteCommandAction {
  KES_CLASS(TRESTExecuteCommandAction, TBaseRESTAction)
 public:
  using TBaseRESTAction::TBaseRESTAction;

  std::string GetCommand() override { return GetValue(command_); }
  void SetCommand(const std::string& value) override;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::string command_;
};
struct TRESTExecuteCommandAction::Class : ClassOf<TRESTExecuteCommandAction, TBaseRESTAction::Class> {
  std::string GetClassID() const override { return "RESTExecuteCommand"; }
  std::string GetClassDescription() const override { return Tr("Execute command via REST"); }
};
KES_CLASS_FUNCS(TRESTExecuteCommandAction)

}  // namespace kes
