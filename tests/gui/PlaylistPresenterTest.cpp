/*
 * Checks how style keys pick the colours and fonts of playlist rows, and how row snapshots turn
 * into state words, times, durations, overlay texts, heights and column layouts. Style tests feed
 * key and value pairs into a rule set and query it with facts built by Row; presenter tests fill a
 * snapshot, often through Held, and compare the text that comes out. Most tests are tables whose
 * rows differ in one detail, so neighbouring rows show which input decides. The rule sets,
 * settings and loggers are local to a test, but some tests switch options midway, and the later
 * checks depend on that order.
 */
#include <gtest/gtest.h>

#include "core/types/DateTime.h"
#include "gui/playlist/PlaylistRowPresenter.h"
#include "gui/playlist/PlaylistStyleRules.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestInstance.h"

namespace kes::gui {
namespace {

using test::Seconds;
// The low byte is red, the reverse of the "#RRGGBB" text in the keys: "#FF0000" must come out as
// 0x0000FF.
constexpr TColor kRed = 0x0000FF, kBlue = 0xFF0000, kGreen = 0x00FF00;

// The defaults describe a file of unknown type without a deck state, so a call names only the
// facts its case is about.
StyleRowFacts Row(bool history, bool odd, TPlayerState state = psEmpty, TPlaylistItemType type = pitUnknown,
                  TPlaylistItemCategory category = picFile) {
  StyleRowFacts facts;
  facts.history = history;
  facts.odd = odd;
  facts.state = state;
  facts.type = type;
  facts.category = category;
  return facts;
}

TEST(PlaylistStyleRulesTest, PrefixesSelectTheRowsTheyName) {
  struct Case {
    const char* key;
    StyleRowFacts row;
    bool applies;
  };
  // A key applies when its prefixes fit the row. Without a History prefix it leaves history rows
  // alone, and Alternate asks for an odd row. The spelling counts too: AlternateHistory is
  // understood, while HistoryAlternate, an unknown word or a space inside the key matches nothing.
  const Case cases[] = {
      {"RowColor", Row(false, false), true},
      {"RowColor", Row(true, false), false},
      {"HistoryRowColor", Row(true, false), true},
      {"HistoryRowColor", Row(false, false), false},
      {"AlternateRowColor", Row(false, true), true},
      {"AlternateRowColor", Row(false, false), false},
      {"AlternateRowColor", Row(true, true), false},
      {"AlternateHistoryRowColor", Row(true, true), true},
      {"AlternateHistoryRowColor", Row(true, false), false},
      {"HistoryAlternateRowColor", Row(true, true), false},  // the words in the other order
      {"NextRowColor", Row(false, false, psNext), true},
      {"NextRowColor", Row(false, false, psLoaded), false},
      {"PFLRowColor", Row(false, false, psPFL), true},
      {"PlayingTitleRowColor", Row(false, false, psPlaying), false},  // row rules take no font
      {"BogusRowColor", Row(false, false), false},
      {"Playing RowColor", Row(false, false, psPlaying), false},
  };
  for (const Case& c : cases) {
    // A new rule set for each case, because an earlier matching key would otherwise still colour
    // later rows.
    PlaylistStyleRules rules;
    rules.AddKey(c.key, "#FF0000");
    // White is the colour of a row that no rule matches, so it stands for "does not apply".
    EXPECT_EQ(rules.RowColor(c.row, false), c.applies ? kRed : kWhite) << c.key;
  }
}

TEST(PlaylistStyleRulesTest, FontRulesApplyToTheirCategoryAndTypeOnly) {
  PlaylistStyleRules rules;
  // Bound to both the state and the title: the artist of the same row and the title of a merely
  // loaded row keep colour 0.
  rules.AddKey("PlayingTitleFontColor", "#0000FF");
  // Names a type and a category but no text part, so it reaches each of the eight font categories
  // looped over below.
  rules.AddKey("MusicFileFontSize", "30");
  rules.AddKey("StreamFontName", "Mono");  // "Stream" is read as the item type first
  const StyleRowFacts playing = Row(false, false, psPlaying, pitMusic, picFile);
  EXPECT_EQ(rules.CategoryFont(playing, plfcTitle).color, kBlue);
  EXPECT_EQ(rules.CategoryFont(playing, plfcArtist).color, 0);
  EXPECT_EQ(rules.CategoryFont(Row(false, false, psLoaded, pitMusic), plfcTitle).color, 0);
  for (int f = 0; f < 8; ++f)
    EXPECT_EQ(rules.CategoryFont(playing, static_cast<TPlaylistFontCategory>(f)).size, 30) << f;
  // The type and category fit, but a font key without the History prefix skips history rows, and
  // the default size of 16 remains.
  EXPECT_EQ(rules.CategoryFont(Row(true, false, psEmpty, pitMusic), plfcTitle).size, 16);  // history
  EXPECT_EQ(rules.CategoryFont(Row(false, false, psEmpty, pitJingle), plfcTitle).size, 16);
  // A row of stream type matches even in another category, while a music item in the stream
  // category does not and keeps Arial.
  EXPECT_EQ(rules.CategoryFont(Row(false, false, psEmpty, pitStream, picOther), plfcTitle).name, "Mono");
  EXPECT_EQ(rules.CategoryFont(Row(false, false, psEmpty, pitMusic, picStream), plfcTitle).name, "Arial");
}

TEST(PlaylistStyleRulesTest, DefaultsOfEachFontCategory) {
  const PlaylistStyleRules rules;
  const FontDescription state = rules.CategoryFont(Row(false, false), plfcPlayerName);
  // The values are name, size, style flags and colour, in that order.
  EXPECT_EQ(state, (FontDescription{"Arial", 16, kFontBold, 0}));
  EXPECT_EQ(rules.CategoryFont(Row(false, false), plfcBacktiming),
            (FontDescription{"Arial", 12, kFontBold, 0}));
  EXPECT_EQ(rules.CategoryFont(Row(true, false), plfcComment), (FontDescription{"Arial", 12, 0, kGray}));
  EXPECT_EQ(rules.CategoryFont(Row(false, false), plfcDuration), (FontDescription{"Arial", 16, 0, 0}));
}

TEST(PlaylistStyleRulesTest, LastMatchWinsAndFixedItemColorsKeepTheItemsOwn) {
  // Both sets hold the same two keys in opposite order. The later match wins, so the more specific
  // Jingle key loses in the second set, where the plain RowColor follows it.
  PlaylistStyleRules first;
  first.AddKey("RowColor", "#00FF00");
  first.AddKey("JingleRowColor", "#FF0000");
  PlaylistStyleRules second;
  second.AddKey("JingleRowColor", "#FF0000");
  second.AddKey("RowColor", "#00FF00");
  const StyleRowFacts jingle = Row(false, false, psEmpty, pitJingle);
  EXPECT_EQ(first.RowColor(jingle, false), kRed);
  EXPECT_EQ(second.RowColor(jingle, false), kGreen);

  // The second argument of RowColor lets the item's own colour beat the rules; with false the
  // colour is ignored and the Jingle rule applies again.
  StyleRowFacts colored = jingle;
  colored.colored = true;
  colored.ownColor = kBlue;
  EXPECT_EQ(first.RowColor(colored, true), kBlue);
  EXPECT_EQ(first.RowColor(colored, false), kRed);
  // The flag alone changes nothing: an item without its own colour still gets the usual row
  // colour.
  StyleRowFacts plain = Row(false, false);
  EXPECT_EQ(PlaylistStyleRules().RowColor(plain, true), kWhite);
}

TEST(PlaylistStyleRulesTest, BadColoursBecomeBlackAndNeverThrow) {
  for (const char* value : {"#GGHHII", "red", "", "#12"}) {
    PlaylistStyleRules rules;
    EXPECT_NO_THROW(rules.AddKey("RowColor", value)) << value;
    // An unreadable value still makes a rule that matches: the row turns 0, black, not the white
    // of an unmatched row.
    EXPECT_EQ(rules.RowColor(Row(false, false), false), 0) << value;
  }
  PlaylistStyleRules rules;
  // A plain decimal number is accepted as well and is used as the colour value itself, so 255
  // equals kRed.
  rules.AddKey("RowColor", "255");
  EXPECT_EQ(rules.RowColor(Row(false, false), false), 255);
}

// A valid row held by a deck. The caption is the name that StateText appends or shows by itself.
RowSnapshot Held(TPlayerState state) {
  RowSnapshot row;
  row.valid = true;
  row.hasPlayer = true;
  row.state = state;
  row.caption = "Player 1";
  return row;
}

TEST(PlaylistRowPresenterTest, StateWordOfEveryDeckState) {
  struct Case {
    TPlayerState state;
    bool pfl, next, automation;
    const char* plain;
    const char* named;
  };
  const Case cases[] = {
      {psEmpty, false, false, false, "EMPTY", "EMPTY - Player 1"},
      {psLoading, false, false, false, "LOAD", "LOAD - Player 1"},
      {psLoaded, true, true, true, "PFL", "PFL - Player 1"},
      {psLoaded, false, true, true, "NEXT", "NEXT - Player 1"},
      {psLoaded, false, false, true, "AUTO", "AUTO - Player 1"},
      {psLoaded, false, false, false, "Player 1", "Player 1"},
      {psPlaying, false, false, false, "ON AIR", "ON AIR - Player 1"},
      {psFading, false, false, false, "FADE", "FADE - Player 1"},
      {psEOF, false, false, false, "EOF", "EOF - Player 1"},
      {psError, false, false, false, "ERROR", "ERROR - Player 1"},
      {psPaused, false, false, false, "PAUSE", "PAUSE - Player 1"},
      {psStopped, false, false, false, "STOP", "STOP - Player 1"},
      {psFlashEOF, false, false, false, "???", "??? - Player 1"},
      {static_cast<TPlayerState>(200), false, false, false, "???", "??? - Player 1"},
  };
  for (const Case& c : cases) {
    RowSnapshot row = Held(c.state);
    row.pfl = c.pfl;
    row.isNext = c.next;
    row.automation = c.automation;
    EXPECT_EQ(StateText(row, {}), c.plain) << static_cast<int>(c.state);
    EXPECT_EQ(StateText(row, {plgoPlayerName}), c.named) << static_cast<int>(c.state);
  }
  // Without a deck there is no word, even when the player name is asked for; only a break says
  // what it is.
  RowSnapshot none;
  EXPECT_EQ(StateText(none, {plgoPlayerName}), "");
  none.isBreak = true;
  EXPECT_EQ(StateText(none, {}), "BREAK");
}

TEST(PlaylistRowPresenterTest, TimeTextsWithTheirPrefixes) {
  const TDateTime ten = EncodeDateTime(2026, 1, 1, 10, 0, 0);
  const TDateTime eleven = EncodeDateTime(2026, 1, 1, 11, 0, 5);
  PlaylistViewSettings settings;
  struct Case {
    const char* what;
    RowSnapshot row;
    const char* text;
  };
  // The snapshots build on each other, so the fixed and soft ones still carry the 11:00:05
  // estimate and prove that the fixed time goes first.
  RowSnapshot estimated;
  estimated.estimatedStart = eleven;
  RowSnapshot fixed = estimated;
  fixed.fixedStart = ten;
  RowSnapshot soft = fixed;
  soft.softFixed = true;
  RowSnapshot playing = Held(psPlaying);
  playing.realStart = ten;
  playing.estimatedStart = eleven;
  // Has a real start as well, but a deck that is only loaded has not begun, so the estimate is
  // shown.
  RowSnapshot loaded = Held(psLoaded);
  loaded.realStart = ten;
  loaded.estimatedStart = eleven;
  RowSnapshot history;
  history.history = true;
  history.realStart = ten;
  history.estimatedStart = eleven;
  RowSnapshot historyNoStart;
  historyNoStart.history = true;
  RowSnapshot noBacktiming = estimated;
  noBacktiming.noBacktiming = true;
  RowSnapshot disabled = estimated;
  disabled.disabled = true;
  // The prefix tells the kind of time: "+" estimated, "=" fixed, "~" soft fixed, and none by
  // default for a real start. An unknown start gives "?" for a queued row but nothing for a
  // history row.
  const Case cases[] = {
      {"estimated", estimated, "+ 11:00:05"},
      {"fixed", fixed, "= 10:00:00"},
      {"soft fixed", soft, "~ 10:00:00"},
      {"playing", playing, "10:00:00"},
      {"loaded is not yet started", loaded, "+ 11:00:05"},
      {"history", history, "10:00:00"},
      {"history without start", historyNoStart, ""},
      {"no backtiming", noBacktiming, ""},
      {"disabled", disabled, ""},
      {"nothing known", RowSnapshot{}, "?"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimeText(c.row, settings, "hh:nn:ss"), c.text) << c.what;
  settings.prefixAbsolute = "@";
  EXPECT_EQ(TimeText(playing, settings, "hh:nn:ss"), "@10:00:00");
  // Stays off for the rest of the test, so checks that need an estimate belong above this line.
  settings.options.Exclude(plgoBacktiming);
  EXPECT_EQ(TimeText(estimated, settings, "hh:nn:ss"), "");
}

TEST(PlaylistRowPresenterTest, DurationOfPlayingQueuedAndEmptyRows) {
  PlaylistViewSettings settings;
  RowSnapshot queued;
  // 185 seconds read as 3:05. At position 60 the playing row shows the 125 seconds left, 2:05,
  // until the position option is switched off.
  queued.displayDuration = Seconds(185);
  queued.displayEnd = Seconds(185);
  EXPECT_EQ(DurationText(queued, settings), "3:05");
  RowSnapshot playing = queued;
  playing.hasPlayer = true;
  playing.state = psPlaying;
  playing.cueableSource = true;
  playing.position = Seconds(60);
  EXPECT_EQ(DurationText(playing, settings), "2:05");
  settings.options.Exclude(plgoShowPosition);
  EXPECT_EQ(DurationText(playing, settings), "3:05");
  // A row with no duration stays blank unless plgoAlwaysShowDuration asks for the zero.
  RowSnapshot empty;
  EXPECT_EQ(DurationText(empty, settings), "");
  settings.options.Include(plgoAlwaysShowDuration);
  EXPECT_EQ(DurationText(empty, settings), "0:00");
}

TEST(PlaylistRowPresenterTest, OverlayJoinsTheDecksCountdowns) {
  PlaylistViewSettings settings;
  settings.options.Include(plgoEOFWarningOverlay);
  // Deck a stands at 175 of 180 seconds and shows -0:05; b stands at 52 of 60 and shows -0:08. The
  // parts follow the order of the decks passed in.
  OverlayDeck a{psPlaying, true, "", Seconds(10), Seconds(175), Seconds(180)};
  OverlayDeck b{psPlaying, true, "", Seconds(10), Seconds(52), Seconds(60)};
  EXPECT_EQ(OverlayText({a, b}, settings), "-0:05 / -0:08");
  OverlayDeck past = b;
  // One second beyond the end of 60, so the countdown gives way to EOF instead of running on.
  past.position = Seconds(61);
  EXPECT_EQ(OverlayText({a, past}, settings), "-0:05 / EOF");
  OverlayDeck early = a;
  // With 80 seconds left the deck adds no text, and no separator either.
  early.position = Seconds(100);
  EXPECT_EQ(OverlayText({early}, settings), "");
  OverlayDeck atEof;
  atEof.state = psEOF;
  EXPECT_EQ(OverlayText({atEof, a}, settings), "EOF / -0:05");
  // A ramp text is shown as it is given, and with all times at zero the deck adds no countdown.
  OverlayDeck ramp{psPlaying, true, "12", 0, 0, 0};
  EXPECT_EQ(OverlayText({ramp, a}, settings), "12 / -0:05");
  // Both options must go before the last check, since the ramp text hangs on one and the countdown
  // and EOF on the other.
  settings.options.Exclude(plgoEOFWarningOverlay);
  settings.options.Exclude(plgoRampOverlay);
  EXPECT_EQ(OverlayText({ramp, a, atEof}, settings), "");
}

TEST(PlaylistRowPresenterTest, RowHeightsOfEachMode) {
  struct Case {
    RowHeightInput in;
    int height;
  };
  // Compared with the first case of 48, clearing the first flag takes off the 20 beside it,
  // setting the second flag adds 32 (28 + 4), and setting the third adds 34 (30 + 4).
  const Case cases[] = {
      {{true, 20, 18, false, 28, false, 0}, 48}, {{false, 20, 18, false, 28, false, 0}, 28},
      {{true, 20, 18, true, 28, false, 0}, 80},  {{true, 20, 18, false, 28, true, 30}, 82},
      {{false, 20, 24, true, 10, true, 15}, 65},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RowHeight(c.in), c.height);
  EXPECT_EQ(IconSizeFor(48), 48);
  // A height between two icon sizes takes the smaller one, so the icon fits the row; large heights
  // stop at 64.
  EXPECT_EQ(IconSizeFor(31), 24);
  EXPECT_EQ(IconSizeFor(200), 64);
}

TEST(PlaylistRowPresenterTest, ColumnSkinSettings) {
  const ColumnLayout defaults;
  struct Case {
    const char* what;
    const char* widths;
    const char* hide;
    const char* order;
    ColumnLayout expected;
    std::size_t warnings;
  };
  // A width of 0 hides the column, "*" makes it the one that sizes itself, and a space after the
  // comma does no harm.
  ColumnLayout widths = defaults;
  widths.configured = true;
  widths.hidden[0] = true;
  widths.autoSize = 1;
  widths.widths[2] = 80;
  // Without a "*" in the list no column sizes itself, hence -1. Only the 90 changes a width, as
  // negative entries keep the default.
  ColumnLayout noAuto = defaults;
  noAuto.configured = true;
  noAuto.autoSize = -1;
  noAuto.widths[1] = 90;
  ColumnLayout hidden = defaults;
  hidden.hidden[3] = hidden.hidden[6] = true;
  // Columns missing from the order follow in their natural sequence: "2,1,0" is completed with 3
  // to 6, and "6" with 0 to 5.
  ColumnLayout ordered = defaults;
  ordered.order = {2, 1, 0, 3, 4, 5, 6};
  ColumnLayout partial = defaults;
  partial.order = {6, 0, 1, 2, 3, 4, 5};
  // Widths and hidden columns are read entry by entry: a bad one warns once and the others still
  // count. An order is taken whole or not at all, so one repeated or unreadable column leaves the
  // default order. A hidden index beyond the columns, like 9, is dropped without a warning.
  const Case cases[] = {
      {"widths", "0, *,80", "", "", widths, 0},
      {"negative keeps, beyond the count ignored", "-1,90,-5,-1,-1,-1,-1,40,50", "", "", noAuto, 0},
      {"bad width", "x,90", "", "", noAuto, 1},
      {"hide", "", "3,6,9", "", hidden, 0},
      {"bad hide", "", "3,six,6", "", hidden, 1},
      {"order", "", "", "2,1,0", ordered, 0},
      {"order of one", "", "", "6", partial, 0},
      {"repeated column", "", "", "2,2,0", defaults, 1},
      {"bad order", "", "", "2,a", defaults, 1},
  };
  for (const Case& c : cases) {
    // A new logger for each case keeps the warning count from adding up over the table.
    const Ref<test::CapturingLogger> log = Make<test::CapturingLogger>();
    ColumnLayout layout;
    ApplyColumnSkin(layout, c.widths, c.hide, c.order, "Playlist0", log.get());
    EXPECT_EQ(layout, c.expected) << c.what;
    EXPECT_EQ(log->Count(lcWarning), c.warnings) << c.what;
    // Whatever is logged must carry the name passed in, so that a bad setting can be traced to its
    // playlist.
    for (const auto& entry : log->Entries())
      EXPECT_NE(entry.text.find("Playlist0"), std::string::npos);
  }
}

}  // namespace
}  // namespace kes::gui
