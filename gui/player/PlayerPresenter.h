#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/KestrovaTypes.h"
#include "core/types/TimeValue.h"
#include "gui/base/GUITypes.h"
#include "gui/base/ProgressBarGeometry.h"

/// What a deck panel and a playlist's control bar show and where, worked out without Qt: state
/// words, panel colours, time texts, the button table, the button row and the bar's rectangles.
/// Plain values; the panels fill the facts on the GUI thread under the deck's read section.
namespace kes::gui {

inline constexpr std::size_t kPlayerStateCount = 12;
inline constexpr std::size_t kPlayerButtonCount = 12;

/// The deck facts the state word, the colour and the buttons depend on.
struct DeckFacts {
  TPlayerState state = psEmpty;
  TPlayerControlOptions options;
  bool pfl = false;
  bool isNext = false;
  bool hookMode = false;  ///< the deck's hook mode (GetHookMode)
  bool cueIn = false;     ///< the item is cueable and its Cue In lies above 0
  bool itemColored = false;
  TColor itemColor = 0;
  // Cart slots only.
  bool pflMode = false;     ///< the slot's PFL mode
  bool anyTrigger = false;  ///< a start, stop or fade trigger is set for some cart player
  std::int32_t stackIndex = -1;
  std::int32_t stackCount = 0;
};

/// The state word of a deck panel ("ON AIR", "NEXT CUE ", "PFL PAUSE", ...).
std::string PlayerStateText(const DeckFacts& deck);
/// The state word of a cart slot: with " TRIGGER" on a loaded slot with a trigger, and behind
/// "[index/count] " when the stack holds more than one item.
std::string CartStateText(const DeckFacts& deck);

/// The panel colours per deck state (indexed by TPlayerState) and the cart slots' PFL-mode colour.
struct PanelColors {
  std::array<TColor, kPlayerStateCount> state{};
  TColor pflMode = 0x00FFFF;  // yellow (BGR)
};
/// The panel's colour: the state's, Next for a loaded next deck, the item's colour with
/// poItemColor for a loaded or paused deck, PFL over everything. `cart` adds the PFL-mode colour
/// of a loaded or paused slot not in PFL.
TColor PanelColor(const DeckFacts& deck, const PanelColors& colors, TPlayerOptions options, bool cart);
/// The state whose fonts are used: psPFL for a loaded deck in PFL, psNext for a loaded next deck.
TPlayerState FontState(const DeckFacts& deck);

/// Whether a button is drawn (enabled) and lit (active).
struct ButtonLook {
  bool enabled = false;
  bool active = false;
  friend bool operator==(const ButtonLook&, const ButtonLook&) = default;
};
ButtonLook GetButtonLook(TPlayerButton button, const DeckFacts& deck);
/// The deck command of a button; pcNone for Loop and Hook (they toggle an option) and Jump.
TPlayerCommand ButtonCommand(TPlayerButton button);
/// The deck option Loop and Hook toggle; `toggles` false for the other buttons.
struct ButtonToggle {
  bool toggles = false;
  TPlayerControlOption option = poLoopAudio;
};
ButtonToggle ButtonOptionToggle(TPlayerButton button);

inline constexpr BarRect kNoRect{-1, -1, -1, -1};

/// The rectangles of the button row: the visible buttons take their places from the left (PFL,
/// Loop, Hook, Previous, Next) and from the right (Start, Pause, FadeOut, Stop, Reset, Close);
/// a visible button that is not enabled keeps its place but gets kNoRect, as do the others.
std::array<BarRect, kPlayerButtonCount> ButtonRowLayout(
    int width, int height, int buttonSize, TPlayerButtons visible,
    const std::array<ButtonLook, kPlayerButtonCount>& looks);
/// The button under (x, y), tested in the order PFL, Start, Pause, Close, Stop, FadeOut, Previous,
/// Next, Reset, Loop, Hook among the configured ones; false when none.
bool HitTestButton(const std::array<BarRect, kPlayerButtonCount>& rects, TPlayerButtons configured, int x,
                   int y, TPlayerButton& hit);

/// The vertical layout of a panel of `height`.
struct PanelMetrics {
  int buttonRow = 0;   ///< button size + 2 with configured buttons, else 0
  int baseline = 0;    ///< the text baseline
  BarRect progress{};  ///< the progress bar's place (x 2 to width - 2, 2 pixels above the row)
};
PanelMetrics ComputePanelMetrics(int width, int height, bool buttonsConfigured, int buttonSize,
                                 bool progressEnabled, int progressHeight, int progressMargin);
/// The height a panel needs from its largest font heights.
int PreferredPanelHeight(int maxTitleHeight, int maxArtistHeight, int maxNameStateTimeHeight,
                         bool progressEnabled, int progressHeight, int progressMargin, bool buttonsConfigured,
                         int buttonSize);

/// A click on the time display: Remain -> Elapsed -> Both -> Remain, Backtime -> Remain.
TPlayerDisplayMode NextDisplayMode(TPlayerDisplayMode mode);

/// The texts and patterns of the time display.
struct TimeTextSettings {
  TPlayerDisplayMode mode = dmRemain;
  std::string formatRemain = "nn:ss";
  std::string formatElapsed = "nn:ss";
  std::string rampPrefix = "R ";
  bool truncate = false;  ///< poTruncateTime
};
/// What the time display is computed from (positions in 100-ns units).
struct TimeTextInput {
  bool hasAudio = false;  ///< an item and a source
  bool cueable = false;   ///< the item is cueable and its audio is a cueable source
  bool pfl = false;
  bool hookMode = false;
  std::string rampCountdown;  ///< already built when the ramp is to show, else empty
  TTimeValue position = 0;
  TTimeValue audioDuration = 0;  ///< of the PFL source
  TTimeValue itemDuration = 0, hookOut = 0, hookFade = 0, displayEnd = 0;
  TDateTime now{};  ///< the instance's corrected clock
};
/// The end the remaining time counts to: the PFL source's duration in PFL; in hook mode the
/// item's duration limited to HookOut and then HookFade where these lie above 0; else the display end.
TTimeValue TimeDisplayEnd(const TimeTextInput& in);
std::string PlayerTimeText(const TimeTextInput& in, const TimeTextSettings& settings);
/// Whether the panel shows the FlashEOF colour: past the EOF warning position, in the first half
/// of every second of the remaining time to the display end.
bool FlashEOFPhase(TTimeValue position, TTimeValue eofWarningPosition, TTimeValue displayEnd);

// ---- the control bar of a playlist window ----

inline constexpr TControlBarOptions kDefaultControlBarOptions{
    cboVisible,        cboSeparateAutomationButtons, cboAssistNextButton,
    cboGraphicButtons, cboAutomationFlash,           cboShowEvents,
    cboShowDuration};

/// Text widths of the bar's font, in pixels.
struct ControlBarTextMetrics {
  int fontHeight = 0;  ///< absolute font height
  int assistWidth = 0, stopWidth = 0, clockWidth = 0, countWidth = 0, eWidth = 0;
};
/// What the bar shows.
struct ControlBarFacts {
  bool allowAutomation = false;
  bool automation = false;
  bool playing = false;
};
/// How a bar button is coloured.
enum class BarColor : std::uint8_t { Normal, Active, Flashing };
struct BarButton {
  BarRect rect = kNoRect;
  BarColor color = BarColor::Normal;
  bool shown() const noexcept { return rect.left >= 0; }
};
/// The bar's rectangles; kNoRect for what is not shown. `autoButton` is the single toggle button
/// without cboSeparateAutomationButtons (its caption then follows the automation).
struct ControlBarLayout {
  int height = 0;
  BarButton assist, autoButton, stop, play, next, assistNext, clock, count, events;
  BarRect eLabel = kNoRect;
};
ControlBarLayout ComputeControlBarLayout(int width, const ControlBarTextMetrics& metrics,
                                         const ControlBarFacts& facts, TControlBarOptions options);
/// The narrowest width that keeps the buttons on the left (in their widest state: automation
/// playing) and the box at the right edge (the clock, else the events) apart; below the full
/// width the layout leaves out the events, then the count, rather than overlap them.
int ControlBarMinimumWidth(const ControlBarTextMetrics& metrics, bool allowAutomation,
                           TControlBarOptions options);

enum class BarAction : std::uint8_t {
  None,
  AutomationOff,
  AutomationOn,
  Toggle,
  Play,
  Next,
  Stop,
  AssistNext,
  Events
};
/// What a click at (x, y) does (a point on an edge counts as inside); None whenever the control
/// does not allow automation, and for a point outside every button.
BarAction ControlBarClick(const ControlBarLayout& layout, const ControlBarFacts& facts,
                          TControlBarOptions options, int x, int y);
/// The AUTO button's colour: flashing only while automation plays with cboAutomationFlash, then the
/// normal colour in odd half seconds of the time of day.
bool AutoButtonLit(const ControlBarFacts& facts, TControlBarOptions options, TDateTime now);

}  // namespace kes::gui
