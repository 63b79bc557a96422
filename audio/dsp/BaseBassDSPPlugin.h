#pragma once

#include <cstdint>
#include <string>

#include "audio/dsp/IBassDSPPlugin.h"
#include "core/model/UpdateObject.h"

namespace kes {

/// The common part of every effect plug-in: its priority in the channel's effect chain, the
/// channel it is attached to and the one it was last attached to, and the section it is kept in.
/// Any thread; every operation runs in the object's update. Holds no channel: the id only.
class TBaseBassDSPPlugin : public TUpdateObject, public virtual IBassDSPPlugin {
  KES_CLASS(TBaseBassDSPPlugin, TUpdateObject)
 public:
  /// Change flag of SetPriority.
  static constexpr std::uint32_t kPriorityChanged = 1;

  explicit TBaseBassDSPPlugin(Ref<IInstanceData> instance);

  /// The class description.
  std::string GetCaption() override;
  void LoadConfig(const std::string& category, const std::string& section) override;
  void SaveConfig(const std::string& category, const std::string& section) override;
  std::int32_t GetPriority() override;
  void SetPriority(std::int32_t value) override;
  void Attach(std::uint32_t channel) override;
  void Reattach() override;
  void Detach() override;

  /// The channel attached to (0 = detached).
  std::uint32_t GetChannel();

 protected:
  /// Reads "Priority" (default 0).
  virtual void DoLoadConfig(const std::string& category, const std::string& section);
  /// Writes "Type" (the class id) and "Priority".
  virtual void DoSaveConfig(const std::string& category, const std::string& section);
  /// Called inside the update with the channel set; an error detaches again and passes on.
  virtual void DoAttach() {}
  virtual void DoDetach() {}

  /// Under the object's lock.
  std::uint32_t Channel() const noexcept { return channel_; }
  std::int32_t Priority() const noexcept { return priority_; }

 private:
  std::uint32_t channel_ = 0;
  std::uint32_t lastChannel_ = 0;
  std::int32_t priority_ = 0;
};
KES_DEFINE_CLASS(TBaseBassDSPPlugin)

}  // namespace kes
