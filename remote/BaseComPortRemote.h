#pragma once

#include <string>

#include "core/interfaces/ISerialPortManager.h"
#include "remote/BaseRemote.h"

namespace kes {

/// Base of the remotes fed by one serial port: while active it holds the port's shared adapter,
/// open, and hands each chunk the adapter announces to DataReceived. Any thread, as TBaseRemote;
/// DataReceived runs in the dispatch thread under the remote's lock, so calls never overlap.
/// Deactivation leaves the port open: other users may share it.
class TBaseComPortRemote : public TBaseRemote, public virtual IBaseComPortRemote {
  KES_CLASS(TBaseComPortRemote, TBaseRemote)
 public:
  using TBaseRemote::TBaseRemote;

  std::string GetPort() override { return GetValue(port_); }
  void SetPort(const std::string& value) override;

 protected:
  /// After the inherited messages: "COMPORT_DATA" of the adapter held now.
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Gets, opens and observes the adapter of Port: "Invalid port: %s" or the device's error.
  void Activate() override;
  void Deactivate() override;
  /// "<description> (<port>)".
  std::string DoGetCaption() override;
  /// A chunk of bytes as the port delivered it; nothing in the base.
  virtual void DataReceived(const std::string& data);
  /// Posts `bytes` to the port held while active (its thread writes them); nothing while inactive.
  void SendToPort(const std::string& bytes);

 private:
  std::string port_;
  Ref<IComPort> adapter_;
};
KES_DEFINE_CLASS(TBaseComPortRemote)

}  // namespace kes
