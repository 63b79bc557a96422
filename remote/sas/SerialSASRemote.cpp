/*
 * Connects the console protocol of TBaseSASRemote to a serial port. The adapter's chunks arrive as
 * queue messages and go on to ReceiveData, while SendData writes to the adapter. adapter_ marks
 * the connection: it is set once the port is open and observed, and without it input is ignored
 * and sending raises.
 */
#include "remote/sas/SerialSASRemote.h"

#include "core/interfaces/IConfiguration.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"

namespace kes {

void TSerialSASRemote::SetPort(const std::string& iValue) {
  Updating(*this, [&] { port_ = iValue; });
}

void TSerialSASRemote::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseSASRemote::HandleMessage(message);
  // A chunk still queued from a port this remote has left is not its input any more.
  if (message->GetMessageType() != kComPortDataMessage || message->GetDataCount() < 2 || !adapter_ ||
      message->GetSender() != adapter_->GetObjectID())
    return;
  ReceiveData(message->GetData(1).AsString());
}

void TSerialSASRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseSASRemote::DoLoadConfig(category, section);
  // The current port_ is the default, so a missing entry leaves it unchanged.
  port_ = Instance()->GetConfig()->ReadString(category, section, "Port", port_);
}

void TSerialSASRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseSASRemote::DoSaveConfig(category, section);
  Instance()->GetConfig()->WriteString(category, section, "Port", port_);
}

void TSerialSASRemote::Activate() {
  TBaseSASRemote::Activate();
  try {
    Ref<ISerialPortManager> manager = Instance()->GetSerialPortManager();
    if (!manager) throw EMessage("No serial port manager attached to instance.");
    Ref<IComPort> adapter = manager->GetPort(port_);
    adapter->Open();
    messageQueue_->Observe(Ref<IObservable>(adapter));
    // Assigned last, so a failure in any step above leaves adapter_ empty.
    adapter_ = std::move(adapter);
  } catch (...) {
    // The remote stays inactive: it lets go of the decks it bound.
    TBaseSASRemote::Deactivate();
    throw;
  }
  // Only now, because SendData refuses to send while adapter_ is empty.
  InitializeConsole();
}

void TSerialSASRemote::Deactivate() {
  TBaseSASRemote::Deactivate();
  if (!adapter_) return;
  // The reset must go out before adapter_ is cleared below.
  SendReset();
  ClearSources();
  messageQueue_->Unobserve(Ref<IObservable>(adapter_));
  adapter_ = nullptr;
}

void TSerialSASRemote::SendData(const std::string& bytes) {
  if (!adapter_) throw EMessage("SAS: Not connected");
  adapter_->SendStr(bytes);
}

}  // namespace kes
