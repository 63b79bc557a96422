#pragma once

#include <cstdint>
#include <string>

#include "core/configobject/ConfigObjectList.h"
#include "core/interfaces/IRemoteController.h"

namespace kes {

/// The instance's list of remotes and the hub of remote commands: it relays each remote's
/// "REMOTE_COMMAND" (received in the dispatch thread) and every ExecuteCommand text as one
/// "EXECUTE" per single command, and counts open pre-listens. Any thread; holds its remotes.
class TRemoteController : public TConfigObjectList, public virtual IRemoteController {
  KES_CLASS(TRemoteController, TConfigObjectList)
 public:
  explicit TRemoteController(Ref<IInstanceData> instance);

  Ref<IRemote> GetItem(std::int32_t index) override;
  void BeginPFL() override;
  void EndPFL() override;
  std::int32_t GetPFLCount() override;
  void ExecuteCommand(const std::string& command) override;

 protected:
  /// Only "REMOTE_COMMAND" matters; the remotes' change messages are not relayed.
  void HandleMessage(const Ref<IBaseMessage>& message) override;

 private:
  std::int32_t pflCount_ = 0;
};
KES_DEFINE_CLASS(TRemoteController)

}  // namespace kes
