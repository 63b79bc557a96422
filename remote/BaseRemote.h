#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/configobject/ConfigObject.h"
#include "core/interfaces/IRemoteController.h"

namespace kes {

/// The change flags of a remote's setting: restart-critical (an active remote restarts with it
/// at the end of the update) and remote-specific.
inline constexpr std::uint32_t cdRemoteSetting = 0x1004;

/// Base of every remote: announces the commands its input yields as "REMOTE_COMMAND" and knows
/// from the remote controller whether a pre-listen is open anywhere. Any thread; its messages
/// are handled in the dispatch thread under the remote's lock. Holds no reference to the
/// controller (which holds the remote).
class TBaseRemote : public TConfigObject, public virtual IRemote {
  KES_CLASS(TBaseRemote, TConfigObject)
 public:
  explicit TBaseRemote(Ref<IInstanceData> instance);

  /// Starts observing the remote controller ("PFL_ON", "PFL_OFF").
  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  /// True while at least one pre-listen is open. Any thread.
  bool GetPFLActive() const noexcept { return pflActive_.load(std::memory_order_acquire); }
  /// Announces `command` as "REMOTE_COMMAND"; an empty text announces nothing. Any thread: it
  /// only posts.
  void SendRemoteCommand(const std::string& command);

 protected:
  void CreateMessageQueue() override;
  /// "PFL_ON" and "PFL_OFF"; subclasses handle their own messages after calling this.
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  /// Stores the flag; called from HandleMessage only.
  virtual void SetPFLActive(bool value);

 private:
  std::atomic<bool> pflActive_{false};
};
KES_DEFINE_CLASS(TBaseRemote)

}  // namespace kes
