#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/configobject/ConfigObjectList.h"
#include "core/interfaces/IHotkeys.h"
#include "core/interfaces/IRemoteController.h"

namespace kes {

/// The instance's list of remotes and the hub of remote commands: it relays each remote's
/// "REMOTE_COMMAND" (received in the dispatch thread) and every ExecuteCommand text as one
/// "EXECUTE" per single command, counts open pre-listens, and is the application's key hook.
/// Any thread; holds its remotes and, while they are registered, their key handlers.
class TRemoteController : public TConfigObjectList,
                          public virtual IRemoteController,
                          public virtual IApplicationKeyHook {
  KES_CLASS(TRemoteController, TConfigObjectList)
 public:
  explicit TRemoteController(Ref<IInstanceData> instance);

  Ref<IRemote> GetItem(std::int32_t index) override;
  Ref<IInterface> FindItemByGUID(const Guid& iid, std::int32_t index) override;
  void BeginPFL() override;
  void EndPFL() override;
  std::int32_t GetPFLCount() override;
  void ExecuteCommand(const std::string& command) override;

  void AddKeyHandler(const Ref<IApplicationKeyHandler>& handler) override;
  void RemoveKeyHandler(const Ref<IApplicationKeyHandler>& handler) override;
  /// The handlers of remotes in list order, then any others in the order they were added. The
  /// handlers run outside every lock of the controller.
  bool HandleShortcut(std::uint16_t shortcut) override;

 protected:
  /// Only "REMOTE_COMMAND" matters; the remotes' change messages are not relayed.
  void HandleMessage(const Ref<IBaseMessage>& message) override;

 private:
  std::int32_t pflCount_ = 0;
  /// A leaf lock: only the handler list, never held while a handler runs.
  std::mutex keyMutex_;
  std::vector<Ref<IApplicationKeyHandler>> keyHandlers_;
};
KES_DEFINE_CLASS(TRemoteController)

}  // namespace kes
