#pragma once

#include <string>

#include "core/interfaces/IConfigObject.h"
#include "core/model/UpdateObject.h"

namespace kes {

/// Base of every configuration object: an Enabled switch stored in its section, an Active flag
/// set by its owner, and Activate/Deactivate hooks that run exactly when the object starts and
/// stops working (both flags true). Any thread; the hooks run in the thread that changed a flag,
/// under the object's lock.
class TConfigObject : public TUpdateObject, public virtual IConfigObject {
  KES_CLASS(TConfigObject, TUpdateObject)
 public:
  explicit TConfigObject(Ref<IInstanceData> instance);

  bool GetEnabled() override;
  void SetEnabled(bool value) override;
  bool GetActive() override;
  void SetActive(bool value) override;
  void LoadConfig(const std::string& category, const std::string& section) override;
  void SaveConfig(const std::string& category, const std::string& section) override;
  std::string GetCaption() override;

  void BeforeDestruction() noexcept override;

 protected:
  /// The base reads "Enabled" (default: the current value) without (de-)activating.
  virtual void DoLoadConfig(const std::string& category, const std::string& section);
  virtual void DoSaveConfig(const std::string& category, const std::string& section);
  virtual void Activate() {}
  virtual void Deactivate() {}
  /// The class description unless a subclass names itself.
  virtual std::string DoGetCaption();

  /// Restarts a working object once per outermost update whose changes were restart-critical.
  void IncUpdateState() override;

  /// True while Enabled and Active; call under the object's lock.
  bool Working() const noexcept { return enabled_ && active_; }
  /// Sets Active without running Activate or Deactivate, for an object that started working by
  /// other means (a database connected in the caller's thread); inside the object's update.
  void SetActiveFlag(bool value) noexcept;

 private:
  /// Sets `flag` and (de-)activates as the working state changes; a failure undoes the flag and
  /// is logged.
  void ChangeFlag(bool& flag, bool value);
  void LogError(const std::string& text);

  bool enabled_ = true;
  bool active_ = false;
};
KES_DEFINE_CLASS(TConfigObject)

}  // namespace kes
