#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/interfaces/IModule.h"
#include "core/module/BaseModule.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

/// The settings of automatic cue points: per cue position type whether it is searched for and
/// its level threshold in dB (only Cue In, Fade Out and Cue Out are used), and the longest time
/// from Fade Out to Cue Out. Callable from any thread; getters read under the read lock, setters
/// store inside the module's update and announce "CHANGE" when the value differs.
struct IAutoCueModule : virtual IModule {
  KES_IID("{8A733004-1270-40AB-92CF-BBAD4D1218A1}");
  virtual bool GetEnabled(TCuePositionType type) = 0;
  virtual void SetEnabled(TCuePositionType type, bool value) = 0;
  /// dB; a sample is loud when its magnitude is strictly above the level of the threshold.
  virtual std::int32_t GetThreshold(TCuePositionType type) = 0;
  virtual void SetThreshold(TCuePositionType type, std::int32_t value) = 0;
  /// 0 = no limit.
  virtual TTimeValue GetMaxFadeLength() = 0;
  virtual void SetMaxFadeLength(TTimeValue value) = 0;
};
KES_REGISTER_INTERFACE(IAutoCueModule);

/// The module ("AutoCue") of automatic cue points: reads the category "autocue" and registers the
/// analysing engine under IAutoCueEngine. Initialised on the main thread; the settings from any
/// thread under the module's lock.
class TAutoCueModule final : public TBaseModule, public virtual IAutoCueModule {
  KES_CLASS(TAutoCueModule, TBaseModule)
 public:
  /// Samples per read: the default, and the bounds a setting is clamped to (a huge value would
  /// fail the allocation, a tiny one only slows the analysis down).
  static constexpr std::int32_t kDefaultBufferSize = 262144;
  static constexpr std::int32_t kMinBufferSize = 4096;
  static constexpr std::int32_t kMaxBufferSize = 16777216;

  explicit TAutoCueModule(Ref<IInstanceData> instance);

  std::string GetDescription() override;
  void Initialize() override;

  bool GetEnabled(TCuePositionType type) override;
  void SetEnabled(TCuePositionType type, bool value) override;
  std::int32_t GetThreshold(TCuePositionType type) override;
  void SetThreshold(TCuePositionType type, std::int32_t value) override;
  TTimeValue GetMaxFadeLength() override;
  void SetMaxFadeLength(TTimeValue value) override;

  /// "Options"/"AutoCueBufferSize" as read at initialisation (clamped).
  std::int32_t GetBufferSize();
  /// "Options"/"SetPos": open the files with exact seeking.
  bool GetSetPos();

 private:
  static constexpr std::size_t kTypes = static_cast<std::size_t>(ptAnchor) + 1;
  void ReadConfig();

  std::array<bool, kTypes> enabled_{};
  std::array<std::int32_t, kTypes> thresholds_{};
  TTimeValue maxFadeLength_ = 0;
  std::int32_t bufferSize_ = kDefaultBufferSize;
  bool setPos_ = true;
};
KES_DEFINE_CLASS(TAutoCueModule)

}  // namespace kes
