#pragma once

#include <cstdint>
#include <string>

#include "audio/BaseAudioDevice.h"
#include "audio/autocue/AutoCueModule.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/IPlaylistItem.h"

namespace kes {

/// What one analysis looks for: which points, their thresholds (dB), the read size in samples
/// and whether the file is opened with exact seeking.
struct TAutoCueRequest {
  bool cueIn = false;
  bool fadeOut = false;
  bool cueOut = false;
  std::int32_t cueInThreshold = -200;
  std::int32_t fadeOutThreshold = -30;
  std::int32_t cueOutThreshold = -200;
  std::int32_t bufferSamples = TAutoCueModule::kDefaultBufferSize;
  bool setPos = true;
  /// Cue Out is held at most this long after Fade Out when both are searched (0 = no limit).
  TTimeValue maxFadeLength = 0;
};

/// The three points found; 0 where a point was not searched or nothing is loud enough.
struct TAutoCueResult {
  TTimeValue cueIn = 0;
  TTimeValue fadeOut = 0;
  TTimeValue cueOut = 0;
};

/// Finds Cue In, Fade Out and Cue Out of a file item by level thresholds: decodes the file as a
/// float stream on the no-sound device, forward until the first loud sample and backward from
/// the end in chunks. Caller's thread; the file is decoded without any lock held, and the item
/// is changed in one update afterwards. Holds the auto-cue module.
class TBassAutoCueEngine : public TBaseAudioDevice, public virtual IAutoCueEngine {
  KES_CLASS(TBassAutoCueEngine, TBaseAudioDevice)
 public:
  /// Exception "Module not found" without the auto-cue module.
  explicit TBassAutoCueEngine(Ref<IInstanceData> instance);

  void PerformAutoCue(const Ref<IFilePlaylistItem>& item) override;
  /// Every requested point is set, to 0 when it is disabled or nothing is found. EBassAudio
  /// (and the item unchanged) when the file cannot be opened or decoded.
  void PerformAutoCueSelective(const Ref<IFilePlaylistItem>& item, TCuePositionTypes types) override;

  /// The analysis of one file (holds device 0 while it runs); EBassAudio when the file cannot
  /// be opened.
  TAutoCueResult Analyse(const std::string& fileName, const TAutoCueRequest& request);

 private:
  Ref<IAutoCueModule> module_;
  std::int32_t bufferSamples_ = TAutoCueModule::kDefaultBufferSize;
  bool setPos_ = true;
};
KES_DEFINE_CLASS(TBassAutoCueEngine)

}  // namespace kes
