#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/IBassManager.h"
#include "audio/dsp/BaseBassDSPPlugin.h"
#include "platform/kaudio/kaudio.h"

namespace kes {

/// An LV2 effect plug-in in a kaudio channel's effect chain (class id "VST", kept by stored
/// configurations): "Filename" is the plug-in's URI, "Param%d" its control inputs. A plug-in
/// that cannot be created stays in its list, silent, with a warning in the system log. Any
/// control thread, under the object's lock (then kaudio's chain lock); the effect itself runs on
/// the channel's reading thread and touches nothing of this object. Holds the audio manager
/// (and so the engine) while an effect exists.
class TBassVSTPlugin : public TBaseBassDSPPlugin, public virtual IBassVSTPlugin {
  KES_CLASS(TBassVSTPlugin, TBaseBassDSPPlugin)
 public:
  /// Change flag of SetFilename.
  static constexpr std::uint32_t kFilenameChanged = 2;

  explicit TBassVSTPlugin(Ref<IInstanceData> instance);
  ~TBassVSTPlugin() override;

  /// The plug-in's name while it is created, else the file name (its URI).
  std::string GetCaption() override;
  std::string GetFilename() override;
  void SetFilename(const std::string& value) override;
  std::uint32_t GetVSTHandle() override;
  std::int32_t GetParamCount() override;
  float GetParam(std::int32_t index) override;
  void SetParam(std::int32_t index, float value) override;

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  void DoAttach() override;
  void DoDetach() override;
  void IncUpdateState() override;

 private:
  /// Takes the effect out of its channel; `keep` first copies its values into the kept ones.
  void RemoveEffect(bool keep);
  /// Puts a new effect onto `channel` (0: none) with the kept values. EBassAudio with the handle
  /// error when the channel is not live; a plug-in that cannot be created is logged and absent.
  void SetOnChannel(std::uint32_t channel);
  /// SetOnChannel(current channel), logging instead of raising (reloads inside updates).
  void Reload();
  kaudio::Engine& Engine();

  std::string filename_;
  std::string productName_;
  std::vector<float> kept_;
  std::shared_ptr<kaudio::Lv2Effect> effect_;
  kaudio::FxId fx_ = 0;
  std::uint32_t current_ = 0;
  Ref<IBassManager> manager_;
  kaudio::Engine* engine_ = nullptr;
};

struct TBassVSTPlugin::Class : ClassOf<TBassVSTPlugin, TBaseBassDSPPlugin::Class> {
  std::string GetClassID() const override { return "VST"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TBassVSTPlugin)

}  // namespace kes
