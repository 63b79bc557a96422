/*
 * Turns playlist items and the state of their players into the plain values and strings a playlist
 * row shows. LoadPlaylistViewSettings reads the options, prefixes and time formats once;
 * TakeRowSnapshot then copies what a row needs out of the playback control, and the text functions
 * work from that copy without going back to the control. OverlayText and RowHeight take small
 * input structs of their own instead of a snapshot. ApplyColumnSkin stands apart: it edits a
 * ColumnLayout in place from three comma-separated skin strings.
 */
#include "gui/playlist/PlaylistRowPresenter.h"

#include <algorithm>

#include "core/tools/ModelTools.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/Numbers.h"
#include "core/types/Trim.h"
#include "gui/base/GUIOptions.h"

namespace kes::gui {

// Index 2 gives "Playlist2", the configuration section holding that control's own settings.
std::string PlaylistSection(std::int32_t controlIndex) {
  return "Playlist" + std::to_string(controlIndex);
}

// Each string read passes a field of s as its default, so the order of the reads matters where one
// format falls back on another.
PlaylistViewSettings LoadPlaylistViewSettings(IConfiguration& config, std::int32_t controlIndex) {
  PlaylistViewSettings s;
  const std::string section = PlaylistSection(controlIndex);
  s.options = LoadPlaylistGUIOptions(config, "gui", section, kDefaultPlaylistGUIOptions);
  s.progressBar =
      LoadProgressBarOptions(config, "gui", section, "ProgressBar", kDefaultPlaylistProgressBarOptions);
  s.prefixFixed = config.ReadStringSafe("gui", section, "BacktimingPrefixFixed", s.prefixFixed);
  s.prefixSoftFixed = config.ReadStringSafe("gui", section, "BacktimingPrefixFixedSoft", s.prefixSoftFixed);
  s.prefixAbsolute = config.ReadStringSafe("gui", section, "BacktimingPrefixAbsolute", s.prefixAbsolute);
  s.prefixRelative = config.ReadStringSafe("gui", section, "BacktimingPrefixRelative", s.prefixRelative);
  s.formatDuration = config.ReadStringSafe("gui", section, "TimeFormatDuration", s.formatDuration);
  s.formatRamp = config.ReadStringSafe("gui", section, "TimeFormatRamp", s.formatRamp);
  // Defaults to the row's ramp format, so formatRamp has to be read first. The EOF warning below
  // leans on formatDuration in the same way.
  s.formatRampOverlay = config.ReadStringSafe("gui", section, "TimeFormatRampOverlay", s.formatRamp);
  s.formatEOFWarning = config.ReadStringSafe("gui", section, "TimeFormatEOFWarningOverlay", s.formatDuration);
  // Read from the "General" section, so the separator is shared by all playlist controls, unlike
  // the per-control keys above.
  s.rampSeparator = config.ReadString("gui", "General", "RampSeparator", s.rampSeparator);
  return s;
}

// An index out of range or a null item returns a default row whose valid flag was not set here, so
// callers should check valid before using the rest.
RowSnapshot TakeRowSnapshot(IPlaybackControl& control, std::int32_t index,
                            const PlaylistViewSettings& settings) {
  RowSnapshot row;
  if (index < 0 || index >= control.GetCount()) return row;
  const Ref<IPlaylistItem> item = control.GetItem(index);
  if (!item) return row;
  row.valid = true;
  row.item = item;
  const TPlaylistItemOptions options = item->GetOptions();
  row.isBreak = Query<IBreakPlaylistItem>(item) != nullptr;
  row.isCommand = Query<ICommandPlaylistItem>(item) != nullptr;
  row.history = item->GetHistoryFlag();
  row.disabled = item->GetDisabled();
  row.noBacktiming = options.Contains(pioNoBacktiming);
  row.softFixed = options.Contains(pioSoftFixedTime);
  row.linked = options.Contains(pioLinked);
  row.inLinkChain = control.GetStatusFlags(index).Contains(pisfInLinkChain);
  row.realStart = item->GetStartTime(sttReal);
  row.fixedStart = control.GetBacktiming(index, btEffectiveFixed);
  row.estimatedStart = control.GetBacktiming(index, btEstimated);
  if (row.isBreak) row.sinceLastBreak = control.GetBacktiming(index, btSinceLastBreak);
  row.displayDuration = item->GetEffectiveDisplayDuration();
  row.displayEnd = item->GetEffectiveDisplayEnd();
  row.title = item->GetTitle();
  row.artists = item->GetArtistsString();
  row.comment = item->GetComment();
  row.hasComment = !row.comment.empty();
  row.endType = item->GetEndType();
  row.automation = control.GetAutomation();
  row.playerIndex = control.GetPlayerOfItem(item);
  // Declared outside the player block because the ramp text below needs it too; it stays null when
  // no player holds the item.
  Ref<IAudioSource> source;
  if (row.playerIndex >= 0) {
    if (IPlayerControl* player = control.GetPlayer(row.playerIndex).get()) {
      row.hasPlayer = true;
      row.state = player->GetState();
      row.pfl = player->GetPFL();
      row.isNext = player->GetIsNext();
      row.caption = player->GetCaption();
      row.playerColor = player->GetColor();
      row.hookMode = player->GetHookMode();
      source = player->GetSource();
      row.playerHasSource = source != nullptr;
      // Paused and stopped do not count as sounding here, though TimeText does include them. A
      // sounding player feeds the bar from its main source even while PFL is on; the PFL source is
      // used when PFL is on and the main output is not sounding.
      const bool sounding = row.state == psPlaying || row.state == psFading || row.state == psEOF;
      if (settings.progressBar.Contains(pboEnabled) && (sounding || row.pfl))
        row.barSource = sounding ? source : player->GetPFLSource();
      if (const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source)) {
        row.cueableSource = true;
        row.position = cueable->GetPosition();
      }
    }
  }
  row.ramp1 = item->GetCuePosition(ptRamp1);
  const TPlaylistGUIOptions o = settings.options;
  // The source is handed over only with plgoShowPosition set; otherwise the formatter gets a null
  // source and has no playing position to work from.
  row.rampText =
      FormatRampCountdown(item, o.Contains(plgoShowPosition) ? source : Ref<IAudioSource>(),
                          settings.formatRamp, o.Contains(plgoNearestRamp), o.Contains(plgoTruncateTime),
                          o.Contains(plgoAlwaysShowRamp), settings.rampSeparator);
  row.facts.history = row.history;
  row.facts.odd = (index % 2) != 0;
  row.facts.category = GetItemCategory(item);
  row.facts.type = item->GetItemType();
  // Precedence for the row's look: no player counts as psEmpty, then PFL beats next, and next
  // beats the real state. A playing deck with PFL on therefore reports psPFL.
  row.facts.state = !row.hasPlayer ? psEmpty : row.pfl ? psPFL : row.isNext ? psNext : row.state;
  row.facts.colored = item->GetColored();
  row.facts.ownColor = item->GetColor();
  return row;
}

// Breaks and commands are named before the player is looked at, so they show their word even with
// no player assigned.
std::string StateText(const RowSnapshot& row, TPlaylistGUIOptions options) {
  if (row.isBreak) return "BREAK";
  if (row.isCommand) return "COMMAND";
  if (!row.hasPlayer) return {};
  std::string word;
  switch (row.state) {
    case psEmpty:
      word = "EMPTY";
      break;
    case psLoading:
      word = "LOAD";
      break;
    // A loaded deck shows the first that applies of PFL, next and automation. With none of them
    // the caption itself is the text, returned at once so that plgoPlayerName does not append it a
    // second time.
    case psLoaded:
      if (row.pfl)
        word = "PFL";
      else if (row.isNext)
        word = "NEXT";
      else if (row.automation)
        word = "AUTO";
      else
        return row.caption;
      break;
    case psPlaying:
      word = "ON AIR";
      break;
    case psFading:
      word = "FADE";
      break;
    case psEOF:
      word = "EOF";
      break;
    case psError:
      word = "ERROR";
      break;
    case psPaused:
      word = "PAUSE";
      break;
    case psStopped:
      word = "STOP";
      break;
    default:
      word = "???";
      break;
  }
  if (options.Contains(plgoPlayerName)) word += " - " + row.caption;
  return word;
}

// Picks one start time by falling through from the most certain to the least: real, fixed,
// estimated. A negative time means there is none. History rows are settled first and carry no
// prefix, so their real start shows even when the item is disabled or excluded from backtiming.
std::string TimeText(const RowSnapshot& row, const PlaylistViewSettings& settings,
                     std::string_view longTimeFormat) {
  if (!settings.options.Contains(plgoBacktiming)) return {};
  const auto time = [&](TDateTime t) { return FormatDateTime(longTimeFormat, t); };
  if (row.history) return row.realStart.Value >= 0 ? time(row.realStart) : std::string();
  if (row.noBacktiming || row.disabled) return {};
  const bool sounding =
      row.hasPlayer && (row.state == psPlaying || row.state == psFading || row.state == psEOF ||
                        row.state == psPaused || row.state == psStopped);
  // A sounding row without a real start is not blank; it drops through to the fixed or estimated
  // time.
  if (sounding && row.realStart.Value >= 0) return settings.prefixAbsolute + time(row.realStart);
  if (row.fixedStart.Value >= 0)
    return (row.softFixed ? settings.prefixSoftFixed : settings.prefixFixed) + time(row.fixedStart);
  if (row.estimatedStart.Value >= 0) return settings.prefixRelative + time(row.estimatedStart);
  // Backtiming applies to this row but no start time is known, which is kept distinct from the
  // empty text of rows that want none.
  return "?";
}

std::string DurationText(const RowSnapshot& row, const PlaylistViewSettings& settings) {
  const TPlaylistGUIOptions o = settings.options;
  const bool truncate = o.Contains(plgoTruncateTime);
  if (row.isBreak) {
    if (!o.Contains(plgoBreakDuration) || row.sinceLastBreak.Value < 0) return {};
    return FormatTimeValue(settings.formatDuration, truncate, DateTimeToTimeValue(row.sinceLastBreak));
  }
  // Shows time remaining, not elapsed: a display end of 200 and a position of 150 give 50. This
  // takes precedence over the full duration whenever the player's source is cueable, whatever the
  // player state.
  if (o.Contains(plgoShowPosition) && row.hasPlayer && row.cueableSource)
    return FormatTimeValue(settings.formatDuration, truncate, row.displayEnd - row.position);
  if (row.displayDuration > 0) return FormatTimeValue(settings.formatDuration, truncate, row.displayDuration);
  // Reached with a duration of zero or less, which is shown as zero on request and left blank
  // otherwise.
  if (o.Contains(plgoAlwaysShowDuration)) return FormatTimeValue(settings.formatDuration, truncate, 0);
  return {};
}

// psEOF and psStopped are among the states that give false.
bool FilledPlayerMark(TPlayerState state) {
  return state == psLoaded || state == psPlaying || state == psFading || state == psPaused;
}

// Mirrors the condition under which TakeRowSnapshot fills barSource; change the two together, or
// rows may reserve a bar that has no source.
bool ShowsProgress(const RowSnapshot& row, TProgressBarOptions options) {
  return options.Contains(pboEnabled) && row.hasPlayer &&
         (row.state == psPlaying || row.state == psFading || row.state == psEOF || row.pfl);
}

// Collects the parts in deck order and joins them with " / ". A playing deck can add two parts,
// its ramp countdown followed by its end warning.
std::string OverlayText(const std::vector<OverlayDeck>& decks, const PlaylistViewSettings& settings) {
  const TPlaylistGUIOptions o = settings.options;
  std::vector<std::string> parts;
  for (const OverlayDeck& deck : decks) {
    // A deck already at EOF needs no cueable source for this. With the option off it is dropped by
    // the state check that follows.
    if (o.Contains(plgoEOFWarningOverlay) && deck.state == psEOF) {
      parts.emplace_back("EOF");
      continue;
    }
    if (deck.state != psPlaying && deck.state != psFading) continue;
    if (o.Contains(plgoRampOverlay) && deck.cueable && !deck.rampCountdown.empty())
      parts.push_back(deck.rampCountdown);
    // With displayEnd 100 and eofWarning 10, position 90 shows nothing, 95 shows "-" and the
    // formatted 5, and anything past 100 shows "EOF". A warning time of zero or less turns this
    // off for the deck.
    if (o.Contains(plgoEOFWarningOverlay) && deck.cueable && deck.eofWarning > 0 &&
        deck.position > deck.displayEnd - deck.eofWarning) {
      if (deck.position > deck.displayEnd)
        parts.emplace_back("EOF");
      else
        parts.push_back("-" + FormatTimeValue(settings.formatEOFWarning, o.Contains(plgoTruncateTime),
                                              deck.displayEnd - deck.position));
    }
  }
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += " / ";
    text += part;
  }
  return text;
}

// Integer division rounds down to a multiple of 8 before clamping: 23 gives 16, 7 gives 0 and 100
// gives 64.
int IconSizeFor(int textHeight) {
  return std::clamp(textHeight / 8 * 8, 0, 64);
}

// Extended rows stack title over artist, others put them side by side and take the taller. Heights
// 16 and 12 give 38 extended or 24 plain; a progress bar of 6 then adds 10.
int RowHeight(const RowHeightInput& in) {
  int height =
      in.extended ? in.titleHeight + in.artistHeight + 10 : std::max(in.titleHeight, in.artistHeight) + 8;
  if (in.progress) height += in.progressBarHeight + 4;
  if (in.commentExpanded) height += in.commentHeight + 4;
  return height;
}

namespace {

/// The comma-separated entries of `text`, blanks around them dropped.
std::vector<std::string_view> Entries(std::string_view text) {
  std::vector<std::string_view> out;
  // Blank text yields no entries, which callers take as the key not being set. Past this point
  // empty entries are kept, so "1,,2" gives three and later entries keep their column position.
  if (TrimBlanks(text).empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // The entries are views into text, so the caller's string must outlive them.
    out.push_back(TrimBlanks(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

void Warn(ILogger* log, std::string_view key, std::string_view section, std::string_view value) {
  if (log)
    log->SystemLog(lcWarning, "Skin key \"" + std::string(key) + "\" in section \"" + std::string(section) +
                                  "\" has entries that are not column numbers: \"" + std::string(value) +
                                  "\"");
}

}  // namespace

// Applies widths, then hiding, then order, changing only what the strings mention. Hiding comes
// after widths, so a column given a width can still be hidden by hideColumns.
void ApplyColumnSkin(ColumnLayout& layout, std::string_view colWidths, std::string_view hideColumns,
                     std::string_view columnOrder, std::string_view section, ILogger* log) {
  const std::vector<std::string_view> widths = Entries(colWidths);
  if (!widths.empty()) {
    layout.configured = true;
    // A new width list replaces the earlier auto-size choice: without a "*" no column is
    // auto-sized, and with several the last one wins.
    layout.autoSize = -1;
    bool bad = false;
    for (std::size_t i = 0; i < std::min<std::size_t>(widths.size(), kPlaylistColumnCount); ++i) {
      std::int32_t width = 0;
      // Entries match columns by position: "40,*,0" makes column 0 visible at 40, auto-sizes
      // column 1 and hides column 2. Negative widths change nothing and raise no warning.
      if (widths[i] == "*") {
        layout.autoSize = static_cast<int>(i);
      } else if (!TryStrToInt(widths[i], width)) {
        bad = true;
      } else if (width == 0) {
        layout.hidden[i] = true;
      } else if (width > 0) {
        layout.widths[i] = width;
        layout.hidden[i] = false;
      }
    }
    // A bad entry costs only itself; the readable ones around it have already been applied.
    if (bad) Warn(log, "ColWidths", section, colWidths);
  }
  bool bad = false;
  for (const std::string_view entry : Entries(hideColumns)) {
    std::int32_t column = 0;
    if (!TryStrToInt(entry, column))
      bad = true;
    else if (column >= 0 && column < kPlaylistColumnCount)
      layout.hidden[static_cast<std::size_t>(column)] = true;
  }
  if (bad) Warn(log, "HideColumns", section, hideColumns);

  const std::vector<std::string_view> order = Entries(columnOrder);
  if (!order.empty()) {
    // Work happens on a copy, so a rejected list leaves layout.order as it was.
    std::array<int, kPlaylistColumnCount> next = layout.order;
    std::array<bool, kPlaylistColumnCount> named{};
    bad = false;
    for (std::size_t i = 0; i < std::min<std::size_t>(order.size(), kPlaylistColumnCount) && !bad; ++i) {
      std::int32_t column = 0;
      if (!TryStrToInt(order[i], column)) {
        bad = true;
      } else if (column >= 0 && column < kPlaylistColumnCount) {
        // A column named twice rejects the whole list, because the result could not be a
        // permutation. Numbers out of range are tolerated and their positions filled in later.
        if (named[static_cast<std::size_t>(column)]) bad = true;
        named[static_cast<std::size_t>(column)] = true;
        next[i] = column;
      }
    }
    // An order is a permutation: the positions not named keep the columns left over, in order.
    if (!bad) {
      // Second pass: records the columns named and marks every other position with -1. With five
      // columns, "3,1" becomes 3, 1, -1, -1, -1 and is then filled to 3, 1, 0, 2, 4.
      std::array<bool, kPlaylistColumnCount> used{};
      for (std::size_t i = 0; i < order.size() && i < kPlaylistColumnCount; ++i) {
        std::int32_t column = -1;
        if (TryStrToInt(order[i], column) && column >= 0 && column < kPlaylistColumnCount)
          used[static_cast<std::size_t>(column)] = true;
        else
          next[i] = -1;
      }
      for (std::size_t i = order.size(); i < kPlaylistColumnCount; ++i)
        next[i] = -1;
      int fill = 0;
      for (int& position : next) {
        if (position >= 0) continue;
        // This search cannot run off the end: duplicates were rejected, so there are exactly as
        // many unused columns as open positions.
        while (used[static_cast<std::size_t>(fill)])
          ++fill;
        position = fill;
        used[static_cast<std::size_t>(fill)] = true;
      }
      layout.order = next;
    } else {
      Warn(log, "ColumnOrder", section, columnOrder);
    }
  }
}

}  // namespace kes::gui
