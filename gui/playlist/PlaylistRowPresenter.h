#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/types/DateTime.h"
#include "core/types/TimeValue.h"
#include "gui/base/GUITypes.h"
#include "gui/playlist/PlaylistStyleRules.h"

/// What each row of the on-air playlist view shows, worked out without Qt: the state and time
/// texts, durations, ramps, the overlay text, row heights and the column settings of the skin.
/// Plain values; snapshots are taken on the GUI thread under the playback control's read section.
namespace kes::gui {

inline constexpr TPlaylistGUIOptions kDefaultPlaylistGUIOptions{
    plgoColumnHeaders,  plgoExtended,       plgoBacktiming,   plgoShowPosition, plgoRampOverlay,
    plgoCommentButtons, plgoIcons,          plgoIconClickPFL, plgoPlayerColors, plgoPlayerName,
    plgoTruncateTime,   plgoScrollIntoView, plgoBreakDuration};
inline constexpr TProgressBarOptions kDefaultPlaylistProgressBarOptions{pboEnabled, pboRamp, pboSplit};

/// The configured options and texts of one playlist view (category "gui").
struct PlaylistViewSettings {
  TPlaylistGUIOptions options = kDefaultPlaylistGUIOptions;
  TProgressBarOptions progressBar = kDefaultPlaylistProgressBarOptions;
  std::string prefixFixed = "= ";
  std::string prefixSoftFixed = "~ ";
  std::string prefixAbsolute;
  std::string prefixRelative = "+ ";
  std::string formatDuration = "nn:ss";
  std::string formatRamp = "ss";
  std::string formatRampOverlay = "ss";
  std::string formatEOFWarning = "nn:ss";
  std::string rampSeparator = "/";
};

/// "Playlist" followed by the control's index (counted from 0), as sections are named.
std::string PlaylistSection(std::int32_t controlIndex);
/// Reads the settings of section PlaylistSection(index) and "RampSeparator" of "General".
PlaylistViewSettings LoadPlaylistViewSettings(IConfiguration& config, std::int32_t controlIndex);

/// Everything one row shows, read from the control, its item and the deck that holds it.
struct RowSnapshot {
  bool valid = false;  ///< the item was still in the control
  bool isBreak = false, isCommand = false, history = false, disabled = false;
  bool noBacktiming = false, softFixed = false, linked = false, inLinkChain = false;
  bool hasPlayer = false, pfl = false, isNext = false, automation = false, cueableSource = false;
  bool playerHasSource = false;
  std::int32_t playerIndex = -1;
  TPlayerState state = psEmpty;
  std::string caption;
  TColor playerColor = 0;
  TDateTime realStart = kNoDateTime, fixedStart = kNoDateTime, estimatedStart = kNoDateTime;
  TDateTime sinceLastBreak = kNoDateTime;
  TTimeValue displayDuration = 0, displayEnd = 0, position = 0, ramp1 = 0;
  std::string title, artists, comment, endType;
  std::string rampText;  ///< FormatRampCountdown for column 4
  bool hookMode = false;
  bool hasComment = false;
  StyleRowFacts facts;
  Ref<IPlaylistItem> item;
  /// What the progress bar follows: the deck's source, its PFL source while not sounding.
  Ref<IAudioSource> barSource;
};

/// Reads row `index` of `control` (the caller holds its read section).
RowSnapshot TakeRowSnapshot(IPlaybackControl& control, std::int32_t index,
                            const PlaylistViewSettings& settings);

/// Column 1's state word ("ON AIR", "NEXT", "???", ...); empty when no deck holds the item.
std::string StateText(const RowSnapshot& row, TPlaylistGUIOptions options);
/// Column 1's start time with its prefix, "?" without any backtiming; empty without
/// plgoBacktiming, for items without backtiming and disabled items. `longTimeFormat` is the
/// core's long time format.
std::string TimeText(const RowSnapshot& row, const PlaylistViewSettings& settings,
                     std::string_view longTimeFormat);
/// Column 3: remaining time of a cued playing item, else its duration ("0" only with
/// plgoAlwaysShowDuration); for a break the time since the last break with plgoBreakDuration.
std::string DurationText(const RowSnapshot& row, const PlaylistViewSettings& settings);
/// The state marks with a filled player colour (loaded, playing, fading, paused).
bool FilledPlayerMark(TPlayerState state);
/// A deck whose item shows a progress bar: playing, fading, at EOF, or in PFL.
bool ShowsProgress(const RowSnapshot& row, TProgressBarOptions options);

/// The deck facts the overlay needs, one per deck in order.
struct OverlayDeck {
  TPlayerState state = psEmpty;
  bool cueable = false;       ///< holds a cueable source
  std::string rampCountdown;  ///< FormatRampCountdown with the overlay's format
  TTimeValue eofWarning = 0;
  TTimeValue position = 0;
  TTimeValue displayEnd = 0;
};
/// The overlay text: per deck "EOF", the ramp countdown, "-" and the remaining time inside the
/// EOF warning (or "EOF" once past the end), joined by " / ".
std::string OverlayText(const std::vector<OverlayDeck>& decks, const PlaylistViewSettings& settings);

/// The pixel heights a row is made of.
struct RowHeightInput {
  bool extended = true;
  int titleHeight = 0, artistHeight = 0;
  bool progress = false;
  int progressBarHeight = 28;
  bool commentExpanded = false;
  int commentHeight = 0;
};
int RowHeight(const RowHeightInput& in);
/// The icon size of a row of `textHeight` (the text part of RowHeight): a multiple of 8, at most 64.
int IconSizeFor(int textHeight);

inline constexpr int kPlaylistColumnCount = 7;
/// The columns of the view: widths (0 hides), the auto-size column and display order.
struct ColumnLayout {
  std::array<int, kPlaylistColumnCount> widths{70, 80, 200, 60, 40, 30, 32};
  std::array<bool, kPlaylistColumnCount> hidden{};
  std::array<int, kPlaylistColumnCount> order{0, 1, 2, 3, 4, 5, 6};
  int autoSize = 2;
  bool configured = false;
  friend bool operator==(const ColumnLayout&, const ColumnLayout&) = default;
};
/// Applies the skin's "ColWidths", "HideColumns" and "ColumnOrder" texts. Entries that are not
/// numbers, and an order that repeats a column, are ignored with one lcWarning per key naming
/// it and `section`; the columns keep what they had.
void ApplyColumnSkin(ColumnLayout& layout, std::string_view colWidths, std::string_view hideColumns,
                     std::string_view columnOrder, std::string_view section, ILogger* log);

}  // namespace kes::gui
