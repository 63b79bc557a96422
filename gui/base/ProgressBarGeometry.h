#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/object/Interface.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/KestrovaTypes.h"
#include "gui/base/GUITypes.h"

namespace kes {
struct IInstanceData;
struct IPlaylistItem;
struct IAudioSource;
}  // namespace kes

/// The geometry of the progress bar of players, the playlist view and the progress panel: what a
/// painter fills, computed without Qt so that plain tables test it. Any thread; pure.
namespace kes::gui {

/// The colours of the progress-bar colour set, in the order of its skin keys.
enum class TProgressBarColorRole : std::uint8_t {
  pbcIdle,
  pbcBorder,
  pbcElapsed,
  pbcRemain,
  pbcOutro,
  pbcRamp1,
  pbcRamp2,
  pbcRamp3,
  pbcElapsedRamp
};
using enum TProgressBarColorRole;

/// A rectangle with an exclusive right and bottom edge (width = right - left).
struct BarRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const noexcept { return right - left; }
  friend bool operator==(const BarRect&, const BarRect&) = default;
};

/// One painting step: a filled rectangle, with a one-pixel border-coloured outline when `outlined`.
struct BarFill {
  BarRect rect;
  TProgressBarColorRole role = pbcIdle;
  bool outlined = false;
  friend bool operator==(const BarFill&, const BarFill&) = default;
};

/// What the bar is computed from (positions in 100-ns units, from the start of the audio).
struct ProgressBarInput {
  /// There is an item, it is cueable and its source has a position; otherwise the idle bar.
  bool cueable = false;
  bool hookMode = false;
  /// The global option goFadeOutEffectiveEnd (a hook ends at its hook fade when it has one).
  bool fadeOutEffectiveEnd = false;
  TTimeValue position = 0;
  TTimeValue duration = 0;
  TTimeValue effectiveDisplayEnd = 0;
  /// Indexed by TCuePositionType.
  std::array<TTimeValue, 12> cue{};
  TProgressBarOptions options;

  TTimeValue Cue(TCuePositionType type) const { return cue[static_cast<std::size_t>(type)]; }
};

/// The fills in painting order; later fills paint over earlier ones. Empty for an empty rectangle.
std::vector<BarFill> ProgressBarGeometry(const ProgressBarInput& input, const BarRect& rect);

/// The input read from an item, its source and the instance's global options (each object
/// guards itself); `cueable` is false without an item, for an item that is not cueable or a
/// source that is not an ICueableAudioSource.
ProgressBarInput ReadProgressBarInput(const Ref<IPlaylistItem>& item, const Ref<IInstanceData>& instance,
                                      const Ref<IAudioSource>& source, bool hookMode,
                                      TProgressBarOptions options);

}  // namespace kes::gui
