/*
 * Ties a remote to one serial port, from the stored port name to the bytes handed to the subclass.
 * Activate looks up the port by name, opens and observes it; its data messages then pass through
 * HandleMessage to DataReceived until Deactivate ends the observation. A changed port name,
 * whether set or loaded, raises the restart-critical flags.
 */
#include "remote/BaseComPortRemote.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"

namespace kes {

void TBaseComPortRemote::SetPort(const std::string& value) {
  SetValue(port_, value, cdRemoteSetting);
}

void TBaseComPortRemote::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseRemote::HandleMessage(message);
  // A chunk still queued from a port this remote has left is not its input any more.
  if (message->GetMessageType() != kComPortDataMessage || message->GetDataCount() < 2 || !adapter_ ||
      message->GetSender() != adapter_->GetObjectID())
    return;
  // The bytes are the second data item, which is why a message with fewer than two is turned away
  // above.
  DataReceived(message->GetData(1).AsString());
}

void TBaseComPortRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoLoadConfig(category, section);
  // The current name is the default, so a missing entry keeps the port and raises no flags.
  const std::string port = Instance()->GetConfig()->ReadString(category, section, "Port", port_);
  if (port != port_) {
    port_ = port;
    changeFlags_ |= cdRemoteSetting;
  }
}

void TBaseComPortRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoSaveConfig(category, section);
  Instance()->GetConfig()->WriteString(category, section, "Port", port_);
}

void TBaseComPortRemote::Activate() {
  Ref<ISerialPortManager> manager = Instance()->GetSerialPortManager();
  if (!manager) throw EMessage("No serial port manager attached to instance.");
  Ref<IComPort> adapter = manager->GetPort(port_);
  adapter->Open();
  messageQueue_->Observe(Ref<IObservable>(adapter));
  // Stored last: if Open or Observe throws, adapter_ is not set and Deactivate does not try to
  // undo an observation.
  adapter_ = std::move(adapter);
}

void TBaseComPortRemote::Deactivate() {
  if (!adapter_) return;
  messageQueue_->Unobserve(Ref<IObservable>(adapter_));
  adapter_ = nullptr;
}

std::string TBaseComPortRemote::DoGetCaption() {
  return TrFormat("%s (%s)", {ClassType().GetClassDescription(), port_});
}

void TBaseComPortRemote::DataReceived(const std::string&) {}

void TBaseComPortRemote::SendToPort(const std::string& bytes) {
  // The local reference keeps the port alive through SendStr even if Deactivate clears adapter_
  // meanwhile.
  Ref<IComPort> adapter = GetValue(adapter_);
  if (adapter) adapter->SendStr(bytes);
}

}  // namespace kes
