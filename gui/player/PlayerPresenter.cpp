/*
 * Turns plain snapshots of a deck or a control bar into texts, colours, rectangles and actions,
 * keeping no state between calls. For a deck, GetButtonLook decides how a button appears,
 * ButtonRowLayout places the row, HitTestButton reads those rectangles back, and ButtonCommand or
 * ButtonOptionToggle turns the button found into something to do. For the bar, ControlBarClick
 * works on the result of ComputeControlBarLayout and needs the same facts and options that built
 * it. In both halves a negative left edge marks a rectangle that is not there.
 */
#include "gui/player/PlayerPresenter.h"

#include <algorithm>
#include <cmath>

#include "core/types/DateTimeFormat.h"

namespace kes::gui {
namespace {

// The enumerator's value is the array position, so a state must stay below kPlayerStateCount;
// operator[] does not check it.
constexpr std::size_t Index(TPlayerState s) {
  return static_cast<std::size_t>(s);
}
constexpr std::size_t Index(TPlayerButton b) {
  return static_cast<std::size_t>(b);
}

bool EmptyOrError(TPlayerState s) {
  return s == psEmpty || s == psError;
}

// Without the test of left, the point (-1, -1) would lie inside kNoRect, because all four edges
// count as inside here.
bool Inside(const BarRect& r, int x, int y) {
  return r.left >= 0 && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

}  // namespace

std::string PlayerStateText(const DeckFacts& deck) {
  std::string text;
  switch (deck.state) {
    case psLoading:
      text = "LOADING";
      break;
    case psLoaded:
      // The prefixes keep their trailing space and add up: a next deck with a cue reads "NEXT CUE
      // ", a plain loaded deck yields an empty text.
      if (deck.isNext) text = "NEXT ";
      if (deck.options.Contains(poHookMode))
        text += "HOOK ";
      else if (deck.cueIn)
        text += "CUE ";
      break;
    case psPlaying:
      text = deck.hookMode ? "HOOK ON AIR" : "ON AIR";
      break;
    case psFading:
      text = "FADE";
      break;
    case psEOF:
      text = "EOF";
      break;
    case psError:
      text = "ERROR";
      break;
    case psPaused:
      text = "PAUSE";
      break;
    default:
      break;
  }
  if (deck.pfl) text = "PFL " + text;
  return text;
}

std::string CartStateText(const DeckFacts& deck) {
  std::string text = PlayerStateText(deck);
  // A plain loaded slot has no word yet, so TRIGGER then stands alone instead of behind a space.
  if (deck.state == psLoaded && deck.anyTrigger) text = text.empty() ? "TRIGGER" : text + " TRIGGER";
  // stackIndex counts from 0: index 0 in a stack of 3 reads "[1/3] ".
  if (deck.stackCount > 1)
    text = "[" + std::to_string(deck.stackIndex + 1) + "/" + std::to_string(deck.stackCount) + "] " + text;
  return text;
}

TColor PanelColor(const DeckFacts& deck, const PanelColors& colors, TPlayerOptions options, bool cart) {
  if (deck.pfl) return colors.state[Index(psPFL)];
  const bool loadedOrPaused = deck.state == psLoaded || deck.state == psPaused;
  if (cart && loadedOrPaused && deck.pflMode) return colors.pflMode;
  // Tested before Next, so a loaded next deck with a coloured item takes the item's colour when
  // poItemColor is set.
  if (options.Contains(poItemColor) && loadedOrPaused && deck.itemColored) return deck.itemColor;
  if (deck.state == psLoaded && deck.isNext) return colors.state[Index(psNext)];
  return colors.state[Index(deck.state)];
}

// Unlike in PanelColor, PFL counts here only on a loaded deck: a paused deck in PFL gets the PFL
// colour but the fonts of psPaused.
TPlayerState FontState(const DeckFacts& deck) {
  if (deck.state == psLoaded && deck.pfl) return psPFL;
  if (deck.state == psLoaded && deck.isNext) return psNext;
  return deck.state;
}

ButtonLook GetButtonLook(TPlayerButton button, const DeckFacts& deck) {
  const TPlayerState s = deck.state;
  const bool independent = deck.options.Contains(poIndependentPFL);
  // Without poIndependentPFL, a deck in PFL has its transport buttons disabled; with it, PFL does
  // not affect them.
  const bool free = independent || !deck.pfl;
  const bool held = !EmptyOrError(s);
  switch (button) {
    case btnStart:
      // Lit depends on the state alone, so a playing deck in PFL can have a Start that is disabled
      // yet lit, and ButtonRowLayout still places it.
      return {held && free, s == psPlaying};
    case btnStop:
      return {held && free, s == psLoaded && free};
    case btnPause:
      return {held && free, s == psPaused && free};
    case btnFadeOut:
      return {held && free, s == psFading};
    case btnClose:
      // Tests the states itself instead of using held, so that a deck in psError can still be
      // closed.
      return {s != psEmpty && s != psPlaying && s != psFading, false};
    case btnPFL:
      return {held && (independent || s == psLoaded || s == psEOF || s == psPaused), deck.pfl};
    case btnLoop:
      return {held, held && deck.options.Contains(poLoopAudio)};
    case btnHook:
      return {held, held && deck.options.Contains(poHookMode)};
    case btnPrevious:
    case btnNext:
      return {s == psLoaded || s == psEOF || s == psError || s == psStopped, false};
    case btnReset:
      return {s != psEmpty && s != psPlaying && s != psFading && s != psError && free, false};
    case btnJump:
      return {false, false};
  }
  return {};
}

TPlayerCommand ButtonCommand(TPlayerButton button) {
  switch (button) {
    case btnStart:
      return pcStart;
    case btnStop:
      return pcStop;
    case btnPause:
      return pcPause;
    case btnFadeOut:
      return pcFadeOut;
    case btnClose:
      return pcClose;
    case btnPFL:
      return pcPFLOnOff;
    case btnPrevious:
      return pcPrevious;
    case btnNext:
      return pcNext;
    case btnReset:
      return pcReset;
    default:
      return pcNone;
  }
}

ButtonToggle ButtonOptionToggle(TPlayerButton button) {
  if (button == btnLoop) return {true, poLoopAudio};
  if (button == btnHook) return {true, poHookMode};
  return {};
}

std::array<BarRect, kPlayerButtonCount> ButtonRowLayout(
    int width, int height, int buttonSize, TPlayerButtons visible,
    const std::array<ButtonLook, kPlayerButtonCount>& looks) {
  std::array<BarRect, kPlayerButtonCount> rects;
  rects.fill(kNoRect);
  // The row ends 2 pixels above the panel's bottom: height 100 and size 20 give 78 to 98, matching
  // the buttonRow of 22 in ComputePanelMetrics.
  const int top = height - buttonSize - 2;
  const int bottom = height - 2;
  auto place = [&](TPlayerButton b, int left) {
    const ButtonLook& look = looks[Index(b)];
    if (look.enabled || look.active) rects[Index(b)] = {left, top, left + buttonSize, bottom};
  };
  int x = 2;
  for (TPlayerButton b : {btnPFL, btnLoop, btnHook, btnPrevious, btnNext}) {
    if (!visible.Contains(b)) continue;
    place(b, x);
    // The position advances even when place left the button out, so the others do not shift when a
    // button becomes disabled.
    x += buttonSize;
  }
  // The right group grows leftwards: with width 300 and size 20, Start begins at 278 and Pause at
  // 258 if both are visible.
  x = width - 2;
  for (TPlayerButton b : {btnStart, btnPause, btnFadeOut, btnStop, btnReset, btnClose}) {
    if (!visible.Contains(b)) continue;
    x -= buttonSize;
    place(b, x);
  }
  return rects;
}

bool HitTestButton(const std::array<BarRect, kPlayerButtonCount>& rects, TPlayerButtons configured, int x,
                   int y, TPlayerButton& hit) {
  // The order matters only where rectangles overlap, as when a narrow panel pushes the left and
  // right groups into each other.
  for (TPlayerButton b : {btnPFL, btnStart, btnPause, btnClose, btnStop, btnFadeOut, btnPrevious, btnNext,
                          btnReset, btnLoop, btnHook}) {
    const BarRect& r = rects[Index(b)];
    // Panel buttons are half-open like every rectangle Qt fills.
    if (configured.Contains(b) && r.left >= 0 && x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
      // hit is written only on success; after a false result it still holds the caller's value.
      hit = b;
      return true;
    }
  }
  return false;
}

PanelMetrics ComputePanelMetrics(int width, int height, bool buttonsConfigured, int buttonSize,
                                 bool progressEnabled, int progressHeight, int progressMargin) {
  PanelMetrics m;
  m.buttonRow = buttonsConfigured ? buttonSize + 2 : 0;
  const int barBottom = height - m.buttonRow - 2;
  m.progress = {2, barBottom - progressHeight, width - 2, barBottom};
  // The margin counts only without a progress bar. Height 100, button size 20 and bar height 6
  // give a bar from 70 to 76 and baseline 70; without the bar, a margin of 4 gives 74.
  m.baseline = progressEnabled ? m.progress.top : height - progressMargin - m.buttonRow;
  return m;
}

int PreferredPanelHeight(int maxTitleHeight, int maxArtistHeight, int maxNameStateTimeHeight,
                         bool progressEnabled, int progressHeight, int progressMargin, bool buttonsConfigured,
                         int buttonSize) {
  int h = maxTitleHeight + maxArtistHeight + maxNameStateTimeHeight + 5;
  if (progressEnabled) h += progressHeight;
  h += progressMargin;
  if (buttonsConfigured) h += buttonSize + 2;
  return h + 2;
}

TPlayerDisplayMode NextDisplayMode(TPlayerDisplayMode mode) {
  switch (mode) {
    case dmRemain:
      return dmElapsed;
    case dmElapsed:
      return dmBoth;
    default:
      return dmRemain;
  }
}

TTimeValue TimeDisplayEnd(const TimeTextInput& in) {
  if (in.pfl) return in.audioDuration;
  if (!in.hookMode) return in.displayEnd;
  TTimeValue end = in.itemDuration;
  // A hook position of 0 counts as not set. Item 200, HookOut 30 and HookFade 25 end at 25, the
  // smallest.
  if (in.hookOut > 0) end = std::min(end, in.hookOut);
  if (in.hookFade > 0) end = std::min(end, in.hookFade);
  return end;
}

std::string PlayerTimeText(const TimeTextInput& in, const TimeTextSettings& settings) {
  if (!in.hasAudio || !in.cueable) return {};
  // A ramp countdown replaces the time in every display mode, in PFL too.
  if (!in.rampCountdown.empty()) return settings.rampPrefix + in.rampCountdown;
  const TTimeValue end = TimeDisplayEnd(in);
  // Backtime becomes Remain in PFL, so the dmBacktime case below is reached only outside it.
  const TPlayerDisplayMode mode = in.pfl && settings.mode == dmBacktime ? dmRemain : settings.mode;
  const std::string elapsed = FormatTimeValue(settings.formatElapsed, settings.truncate, in.position);
  const std::string remain = FormatTimeValue(settings.formatRemain, settings.truncate, end - in.position);
  switch (mode) {
    case dmElapsed:
      return "+" + elapsed;
    case dmRemain:
      return "-" + remain;
    case dmBoth:
      return elapsed + " / " + remain;
    case dmBacktime:
      // The clock time at which the end is reached: 12:00:00 with 90 seconds left shows 12:01:30.
      return FormatDateTime("hh:nn:ss", in.now + TimeValueToDateTime(end - in.position).Value);
  }
  return {};
}

bool FlashEOFPhase(TTimeValue position, TTimeValue eofWarningPosition, TTimeValue displayEnd) {
  if (position <= eofWarningPosition) return false;
  constexpr TTimeValue kSecond = 10'000'000;
  // The % operator keeps the sign, so past the display end the first remainder is negative; adding
  // a second and reducing again brings it into 0 to 9,999,999. 2.3 s left gives 3,000,000, which
  // flashes; 0.3 s past the end gives 7,000,000, which does not.
  const TTimeValue phase = ((displayEnd - position) % kSecond + kSecond) % kSecond;
  return phase < kSecond / 2;
}

ControlBarLayout ComputeControlBarLayout(int width, const ControlBarTextMetrics& metrics,
                                         const ControlBarFacts& facts, TControlBarOptions options) {
  ControlBarLayout l;
  l.height = static_cast<int>(metrics.fontHeight * 1.7);
  const int bw = static_cast<int>(metrics.assistWidth * 1.4);
  const int sw = static_cast<int>(metrics.stopWidth * 1.2);
  const int cw = static_cast<int>(metrics.clockWidth * 1.2);
  const int top = 2, bottom = l.height - 2;
  auto box = [&](int left, int w) { return BarRect{left, top, left + w, bottom}; };

  if (facts.allowAutomation) {
    int last;
    if (options.Contains(cboSeparateAutomationButtons)) {
      // ASSIST is 2 pixels narrower than bw so that it ends where AUTO begins: bw 70 gives 2 to 70
      // and 70 to 140.
      l.assist = {BarRect{2, top, bw, bottom}, facts.automation ? BarColor::Normal : BarColor::Active};
      BarColor autoColor = BarColor::Normal;
      if (facts.automation)
        autoColor =
            options.Contains(cboAutomationFlash) && facts.playing ? BarColor::Flashing : BarColor::Active;
      l.autoButton = {box(bw, bw), autoColor};
      last = l.autoButton.rect.right;
    } else {
      l.autoButton = {box(2, bw), BarColor::Active};
      last = l.autoButton.rect.right;
    }
    if (facts.automation) {
      l.stop = {box(last + 2, sw), facts.playing ? BarColor::Normal : BarColor::Active};
      l.play = {box(l.stop.rect.right + 2, sw), facts.playing ? BarColor::Active : BarColor::Normal};
      // Next exists only while playing. With last at 140 and sw 48, Stop takes 142 to 190, Play
      // 192 to 240 and Next 242 to 290.
      if (facts.playing) l.next = {box(l.play.rect.right + 2, sw), BarColor::Normal};
    } else if (options.Contains(cboAssistNextButton)) {
      l.assistNext = {box(last + 2, sw), BarColor::Normal};
    }
  }

  // Without the duration boxes the events take the place at the right edge; with them they move
  // left of the count.
  BarRect eventsRect = box(width - cw - 1, cw);
  if (options.Contains(cboShowDuration)) {
    l.clock = {box(width - cw - 1, cw), BarColor::Normal};
    l.count = {box(l.clock.rect.left - metrics.countWidth, metrics.countWidth), BarColor::Normal};
    eventsRect = box(l.count.rect.left - 2 - cw, cw);
  }
  if (options.Contains(cboShowEvents)) {
    l.events = {eventsRect, BarColor::Normal};
    l.eLabel = box(eventsRect.left - metrics.eWidth, metrics.eWidth);
  }
  // Too narrow for everything: the buttons keep their place and the boxes on the right give way
  // from the left (events, then the count, then the clock) instead of covering them.
  int leftEnd = 0;
  for (const BarButton* b : {&l.assist, &l.autoButton, &l.stop, &l.play, &l.next, &l.assistNext})
    if (b->shown()) leftEnd = std::max(leftEnd, b->rect.right);
  // A box needs 2 free pixels after the last button: with leftEnd at 290 it may start at 292 but
  // not at 291.
  auto clashes = [&](const BarRect& r) { return r.left >= 0 && r.left < leftEnd + 2; };
  if (l.events.shown() && (clashes(l.events.rect) || clashes(l.eLabel))) {
    l.events = {};
    l.eLabel = kNoRect;
  }
  if (l.count.shown() && clashes(l.count.rect)) l.count = {};
  if (l.clock.shown() && clashes(l.clock.rect)) l.clock = {};
  return l;
}

int ControlBarMinimumWidth(const ControlBarTextMetrics& metrics, bool allowAutomation,
                           TControlBarOptions options) {
  // The left group does not depend on the width and the right group is anchored to it, so one
  // wide layout gives both extents: the buttons in their widest state and the box at the right.
  constexpr int kWide = 100000;
  int left = 0;
  // Playing automation shows Next and switched-off automation may show AssistNext, so both states
  // are measured and the larger extent kept.
  for (const ControlBarFacts facts :
       {ControlBarFacts{allowAutomation, true, true}, ControlBarFacts{allowAutomation, false, false}}) {
    const ControlBarLayout l = ComputeControlBarLayout(kWide, metrics, facts, options);
    for (const BarButton* b : {&l.assist, &l.autoButton, &l.stop, &l.play, &l.next, &l.assistNext})
      if (b->shown()) left = std::max(left, b->rect.right);
  }
  const ControlBarLayout l = ComputeControlBarLayout(kWide, metrics, {allowAutomation, true, true}, options);
  // Stays at kWide when neither box is shown, which then adds nothing. A left extent of 290 and a
  // 72-pixel clock give 290 + 2 + 73 = 365, where the clock starts at exactly 292.
  int right = kWide;
  if (l.clock.shown())
    right = l.clock.rect.left;
  else if (l.events.shown())
    right = l.eLabel.left;
  return left + 2 + (kWide - right);
}

BarAction ControlBarClick(const ControlBarLayout& layout, const ControlBarFacts& facts,
                          TControlBarOptions options, int x, int y) {
  if (!facts.allowAutomation) return BarAction::None;
  if (options.Contains(cboSeparateAutomationButtons)) {
    // ASSIST and AUTO share an edge and both include it; a click there goes to ASSIST because it
    // is tested first.
    if (Inside(layout.assist.rect, x, y)) return BarAction::AutomationOff;
    if (Inside(layout.autoButton.rect, x, y)) return BarAction::AutomationOn;
  } else if (Inside(layout.autoButton.rect, x, y)) {
    return BarAction::Toggle;
  }
  if (facts.automation) {
    if (Inside(layout.play.rect, x, y)) return BarAction::Play;
    if (Inside(layout.next.rect, x, y)) return BarAction::Next;
    if (Inside(layout.stop.rect, x, y)) return BarAction::Stop;
  } else if (Inside(layout.assistNext.rect, x, y)) {
    return BarAction::AssistNext;
  }
  if (Inside(layout.events.rect, x, y)) return BarAction::Events;
  return BarAction::None;
}

bool AutoButtonLit(const ControlBarFacts& facts, TControlBarOptions options, TDateTime now) {
  if (!options.Contains(cboAutomationFlash) || !facts.automation || !facts.playing) return true;
  const double dayFraction = now.Value - std::floor(now.Value);
  // The small addend keeps rounding from dropping a time on the boundary into the half second
  // before. Noon gives 86400, even and lit; half a second later 86401 is dark.
  const auto halfSeconds = static_cast<std::int64_t>(std::floor(dayFraction * 86400.0 * 2.0 + 1e-6));
  return halfSeconds % 2 == 0;
}

}  // namespace kes::gui
