#include "core/remote/RemoteController.h"

#include <string_view>

#include "core/types/Trim.h"

namespace kes {

TRemoteController::TRemoteController(Ref<IInstanceData> instance)
    : TConfigObjectList(std::move(instance), IRemote::IID) {}

Ref<IRemote> TRemoteController::GetItem(std::int32_t index) {
  return As<IRemote>(GetListItem(index));
}

void TRemoteController::BeginPFL() {
  Updating(*this, [this] {
    if (pflCount_++ == 0) SendMessage(kPflOnMessage);
  });
}

void TRemoteController::EndPFL() {
  Updating(*this, [this] {
    if (pflCount_-- == 1) SendMessage(kPflOffMessage);
  });
}

std::int32_t TRemoteController::GetPFLCount() {
  return GetValue(pflCount_);
}

void TRemoteController::ExecuteCommand(const std::string& command) {
  // Each part is trimmed on both sides: the receivers compare whole texts, so "ON AIR " would
  // match nobody.
  std::string_view rest = TrimBlanks(command);
  while (!rest.empty()) {
    const auto separator = rest.find(';');
    const std::string_view part = TrimBlanks(rest.substr(0, separator));
    rest = separator == std::string_view::npos ? std::string_view() : TrimBlanks(rest.substr(separator + 1));
    if (!part.empty()) SendMessageWithData(kExecuteMessage, {Variant(std::string(part))});
  }
}

void TRemoteController::HandleMessage(const Ref<IBaseMessage>& message) {
  if (message->GetMessageType() != kRemoteCommandMessage || message->GetDataCount() < 1) return;
  ExecuteCommand(message->GetData(0).AsString());
}

}  // namespace kes
