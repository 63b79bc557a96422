/*
 * Turns a playback position and cue points into a list of coloured rectangles for a painter.
 * ReadProgressBarInput copies what is needed from the live objects into a plain struct, and
 * ProgressBarGeometry works on that copy alone. While a ramp is still ahead, a ramp bar replaces
 * the main bar or shares the height with it; after that the main bar takes the whole rectangle.
 * The fills overlap on purpose, so their order in the list must be kept.
 */
#include "gui/base/ProgressBarGeometry.h"

#include <algorithm>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylistItem.h"

namespace kes::gui {

namespace {

constexpr std::array<TCuePositionType, 3> kRamps{ptRamp1, ptRamp2, ptRamp3};
constexpr std::array<TProgressBarColorRole, 3> kRampRoles{pbcRamp1, pbcRamp2, pbcRamp3};

/// left + trunc(part / whole x width), with part and whole in time units.
int Scaled(int left, TTimeValue part, TTimeValue whole, int width) {
  // Guards the division: with nothing to scale by, the result is the left edge.
  if (whole <= 0) return left;
  return left + static_cast<int>(static_cast<double>(part) / static_cast<double>(whole) * width);
}

BarRect Shrunk(BarRect r, int left, int top, int right, int bottom) {
  r.left += left;
  r.top += top;
  r.right -= right;
  r.bottom -= bottom;
  return r;
}

}  // namespace

std::vector<BarFill> ProgressBarGeometry(const ProgressBarInput& in, const BarRect& rect) {
  std::vector<BarFill> fills;
  if (rect.right < rect.left || rect.bottom < rect.top) return fills;
  if (!in.cueable) {
    fills.push_back({rect, pbcIdle, true});
    return fills;
  }

  const TTimeValue p = in.position;
  TTimeValue start = 0, end = 0;
  // A hook ends at its hook-out cue, or at the item's duration when that cue is not set, and not
  // later than the duration. A hook fade can only move the end earlier.
  if (in.hookMode) {
    start = in.Cue(ptHookIn);
    const TTimeValue hookOut = in.Cue(ptHookOut);
    end = hookOut > 0 ? std::min(hookOut, in.duration) : in.duration;
    const TTimeValue hookFade = in.Cue(ptHookFade);
    if (in.fadeOutEffectiveEnd && hookFade > 0) end = std::min(end, hookFade);
  } else {
    start = in.Cue(ptCueIn);
    end = in.effectiveDisplayEnd;
  }
  const TTimeValue outroCue = in.Cue(ptOutro);
  const TTimeValue outro = outroCue > 0 ? std::min(outroCue, end) : end;
  // r0 is where the current ramp section began: the cue-in, or in nearest mode the last ramp mark
  // already passed.
  TTimeValue r0 = in.Cue(ptCueIn);

  BarRect main = rect;
  bool drawMain = true;
  if (in.options.Contains(pboRamp)) {
    const bool nearest = in.options.Contains(pboNearestRamp);
    TTimeValue re = 0;
    TProgressBarColorRole nearestRole = pbcRamp1;
    if (nearest) {
      bool found = false;
      // With ramps at 4, 8 and 16 s and the position at 6 s, re becomes 8 s with the second ramp's
      // colour and r0 becomes 4 s. When no ramp is ahead, re stays 0 and the main bar is drawn
      // instead.
      for (std::size_t i = 0; i < kRamps.size(); ++i) {
        const TTimeValue ramp = in.Cue(kRamps[i]);
        if (ramp <= 0) continue;
        if (ramp > p && (!found || ramp < re)) {
          re = ramp;
          nearestRole = kRampRoles[i];
          found = true;
        }
        if (ramp > r0 && p >= ramp) r0 = ramp;
      }
    } else {
      for (TCuePositionType ramp : kRamps)
        re = std::max(re, in.Cue(ramp));
    }
    re = std::min(re, end);
    if (p < re && start < re) {
      BarRect ramp = rect;
      if (in.options.Contains(pboSplit)) {
        // The two parts share one pixel row, so their outlines meet in a single line: for top 0
        // and bottom 20 the ramp takes rows 0 to 10 and the main bar starts at row 10.
        ramp.bottom = (rect.top + rect.bottom) / 2 + 1;
        main.top = ramp.bottom - 1;
      } else {
        drawMain = false;
      }
      const int width = ramp.Width();
      fills.push_back({ramp, pbcElapsedRamp, true});
      const BarRect inner = Shrunk(ramp, 0, 1, 1, 1);
      if (nearest) {
        // The fill covers the time still to run. With r0 at 4 s, re at 8 s, the position at 6 s
        // and a width of 162, half of the 160 inner pixels are skipped and it starts at ramp.left
        // + 81.
        BarRect part = inner;
        part.left = ramp.left + 1 +
                    static_cast<int>(static_cast<double>(std::max<TTimeValue>(p - r0, 0)) /
                                     static_cast<double>(re - r0) * (width - 2));
        fills.push_back({part, nearestRole, false});
      } else {
        // Ramp fills reach to the right edge and the next one paints over the tail. With ramps at
        // 4, 8 and 16 s, position 6 s, width 160 and left 0, x is 61 for ramps 1 and 2 and 81 for
        // ramp 3, so ramp 1 ends up covered.
        int x = Scaled(ramp.left + 1, std::min(p, re), re, width);
        TTimeValue last = 0;
        for (std::size_t i = 0; i < kRamps.size(); ++i) {
          const TTimeValue position = in.Cue(kRamps[i]);
          // Skips ramps that are not set (0) and ramps that do not come after the previous one.
          if (position <= last) continue;
          last = position;
          BarRect part = inner;
          part.left = x;
          fills.push_back({part, kRampRoles[i], false});
          x = Scaled(ramp.left + 1, std::min(std::max(position, p), re), re, width);
        }
      }
    }
  }

  if (drawMain) {
    fills.push_back({main, pbcElapsed, true});
    const BarRect inner = Shrunk(main, 1, 1, 1, 1);
    fills.push_back({inner, pbcRemain, false});
    // Times become relative to the start. For start 10 s, outro 85 s, end 110 s and position 60 s
    // on 200 inner pixels, the outro begins 150 pixels in and the elapsed part, painted last,
    // covers the first 100.
    const TTimeValue relEnd = end - start, relOutro = outro - start, relP = p - start;
    const int width = inner.Width();
    if (relEnd > 0 && relOutro < relEnd) {
      BarRect part = inner;
      part.left = Scaled(inner.left, relOutro, relEnd, width);
      fills.push_back({part, pbcOutro, false});
    }
    if (relP > 0 && relEnd > 0) {
      BarRect part = inner;
      part.right = Scaled(inner.left, std::min(relP, relEnd), relEnd, width);
      fills.push_back({part, pbcElapsed, false});
    }
  }
  return fills;
}

ProgressBarInput ReadProgressBarInput(const Ref<IPlaylistItem>& item, const Ref<IInstanceData>& instance,
                                      const Ref<IAudioSource>& source, bool hookMode,
                                      TProgressBarOptions options) {
  ProgressBarInput in;
  in.hookMode = hookMode;
  in.options = options;
  Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source);
  // Leaving here keeps cueable false, which ProgressBarGeometry draws as a single idle fill.
  if (!item || !cueable || !item->IsCueable()) return in;
  in.cueable = true;
  in.fadeOutEffectiveEnd = instance && instance->GetOptions().Contains(goFadeOutEffectiveEnd);
  in.position = cueable->GetPosition();
  in.duration = item->GetDuration();
  in.effectiveDisplayEnd = item->GetEffectiveDisplayEnd();
  for (std::size_t i = 0; i < in.cue.size(); ++i)
    in.cue[i] = item->GetCuePosition(static_cast<TCuePositionType>(i));
  return in;
}

}  // namespace kes::gui
