#pragma once

#include <atomic>
#include <string>

#include "core/configobject/ConfigObject.h"
#include "core/interfaces/IConfiguration.h"

namespace kes::test {

/// A configuration object that counts its (de-)activations, can be told to fail activating, and
/// keeps one restart-critical setting and one password. Any thread, as TConfigObject.
class TProbeObject : public TConfigObject {
  KES_CLASS(TProbeObject, TConfigObject)
 public:
  using TConfigObject::TConfigObject;

  void SetSetting(std::int32_t value) { SetIntegerValue(setting_, value, cdCOGeneral | cdCORestartCritical); }
  std::int32_t Setting() { return GetIntegerValue(setting_); }
  void SetPassword(const std::string& value) { SetStringValue(password_, value, cdCOGeneral); }

  std::atomic<int> activations{0};
  std::atomic<int> deactivations{0};
  std::atomic<bool> failActivate{false};
  /// Counts the deactivations of every probe, also of those being destroyed.
  static inline std::atomic<int> deactivationsAll{0};

 protected:
  void Activate() override {
    if (failActivate) throw Exception("device missing");
    ++activations;
  }
  void Deactivate() override {
    ++deactivations;
    ++deactivationsAll;
  }
  std::string DoGetCaption() override { return "Probe " + std::to_string(setting_); }
  void DoLoadConfig(const std::string& category, const std::string& section) override {
    TConfigObject::DoLoadConfig(category, section);
    setting_ = Instance()->GetConfig()->ReadInteger(category, section, "Setting", 0);
    password_ = Instance()->GetConfig()->ReadPassword(category, section, "Password", "");
  }
  void DoSaveConfig(const std::string& category, const std::string& section) override {
    TConfigObject::DoSaveConfig(category, section);
    Instance()->GetConfig()->WriteInteger(category, section, "Setting", setting_);
    if (!password_.empty()) Instance()->GetConfig()->WritePassword(category, section, "Password", password_);
  }

 private:
  std::int32_t setting_ = 0;
  std::string password_;
};
KES_DEFINE_CLASS(TProbeObject)

/// A second class of the same category, so that a section without "Type" is ambiguous.
class TOtherProbe final : public TProbeObject {
  KES_CLASS(TOtherProbe, TProbeObject)
 public:
  using TProbeObject::TProbeObject;
};
KES_DEFINE_CLASS(TOtherProbe)

}  // namespace kes::test
