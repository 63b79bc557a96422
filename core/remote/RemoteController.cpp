/*
 * Splits command texts into single messages, counts overlapping pre-listens and passes shortcuts
 * to key handlers. HandleMessage feeds a remote's text into ExecuteCommand, the path direct
 * callers use too. BeginPFL and EndPFL have to be paired, since only the outermost pair sends
 * messages. The key handlers are kept apart from the list of remotes, and HandleShortcut merges
 * the two to get its order.
 */
#include "core/remote/RemoteController.h"

#include <algorithm>
#include <string_view>

#include "core/types/Trim.h"

namespace kes {

TRemoteController::TRemoteController(Ref<IInstanceData> instance)
    : TConfigObjectList(std::move(instance), IRemote::IID) {}

Ref<IRemote> TRemoteController::GetItem(std::int32_t index) {
  return As<IRemote>(GetListItem(index));
}

Ref<IInterface> TRemoteController::FindItemByGUID(const Guid& iid, std::int32_t index) {
  return TConfigObjectList::FindItemByGUID(iid, index);
}

void TRemoteController::BeginPFL() {
  Updating(*this, [this] {
    if (pflCount_++ == 0) SendMessage(kPflOnMessage);
  });
}

void TRemoteController::EndPFL() {
  Updating(*this, [this] {
    // Tests the value before the decrement: with two open pre-listens the first call goes from 2
    // to 1 silently, the second from 1 to 0 sends.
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
    // For "A; ;B" the parts are "A", "" and "B"; the empty one is dropped, so two messages go out.
    const std::string_view part = TrimBlanks(rest.substr(0, separator));
    rest = separator == std::string_view::npos ? std::string_view() : TrimBlanks(rest.substr(separator + 1));
    if (!part.empty()) SendMessageWithData(kExecuteMessage, {Variant(std::string(part))});
  }
}

void TRemoteController::AddKeyHandler(const Ref<IApplicationKeyHandler>& handler) {
  if (!handler) return;
  std::lock_guard lock(keyMutex_);
  if (std::find(keyHandlers_.begin(), keyHandlers_.end(), handler) == keyHandlers_.end())
    keyHandlers_.push_back(handler);
}

void TRemoteController::RemoveKeyHandler(const Ref<IApplicationKeyHandler>& handler) {
  std::lock_guard lock(keyMutex_);
  std::erase(keyHandlers_, handler);
}

bool TRemoteController::HandleShortcut(std::uint16_t shortcut) {
  std::vector<Ref<IApplicationKeyHandler>> pending;
  {
    // Works on a copy, so a handler may add or remove handlers while it runs without disturbing
    // this pass.
    std::lock_guard lock(keyMutex_);
    pending = keyHandlers_;
  }
  if (pending.empty()) return false;
  std::vector<Ref<IApplicationKeyHandler>> ordered;
  BeginRead();
  try {
    for (std::int32_t i = 0, n = GetCount(); i < n; ++i) {
      Ref<IApplicationKeyHandler> handler = Query<IApplicationKeyHandler>(GetListItem(i));
      auto it = std::find(pending.begin(), pending.end(), handler);
      if (!handler || it == pending.end()) continue;
      ordered.push_back(handler);
      // Taking each match out leaves in pending just the handlers that belong to no remote in the
      // list.
      pending.erase(it);
    }
  } catch (...) {
    EndRead();
    throw;
  }
  EndRead();
  ordered.insert(ordered.end(), pending.begin(), pending.end());
  bool handled = false;
  // The call stands left of ||, so a handler runs even when an earlier one returned true.
  for (const Ref<IApplicationKeyHandler>& handler : ordered)
    handled = handler->HandleShortcut(shortcut) || handled;
  return handled;
}

void TRemoteController::HandleMessage(const Ref<IBaseMessage>& message) {
  if (message->GetMessageType() != kRemoteCommandMessage || message->GetDataCount() < 1) return;
  ExecuteCommand(message->GetData(0).AsString());
}

}  // namespace kes
