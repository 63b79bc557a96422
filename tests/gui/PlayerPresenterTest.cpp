/*
 * Checks the pure presentation rules of a player deck and of a playlist's control bar: state
 * words, colours, fonts, button looks, time texts, pixel layouts and hit tests. Each test fills
 * plain fact structs by hand, passes them to free functions and compares the returned text, colour
 * or rectangle with a literal. Most tests loop over a table of cases, with SCOPED_TRACE naming the
 * failing row. Layout results are fed on into the hit tests, so clicks are judged against the same
 * rectangles that were just checked. No state is shared between tests beyond constants.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/types/DateTime.h"
#include "gui/player/PlayerPresenter.h"
#include "tests/support/ManualClock.h"

namespace kes::gui {
namespace {

using test::Seconds;

// The order is part of the tests. Expected words and button rows are matched to states by
// position, and the colour test expects the state at position i to take colors.state[i], so the
// list has to follow the numeric values of the enum.
constexpr TPlayerState kStates[] = {psEmpty, psLoading, psLoaded,  psPlaying, psFading,   psEOF,
                                    psError, psPaused,  psStopped, psPFL,     psFlashEOF, psNext};

// Sets the two facts that vary most and leaves the rest at the defaults of DeckFacts. A changed
// default there would therefore shift expectations in many tests at once.
DeckFacts Deck(TPlayerState state, bool pfl = false) {
  DeckFacts d;
  d.state = state;
  d.pfl = pfl;
  return d;
}

TEST(PlayerPresenterTest, StateWordForEveryStateWithAndWithoutPFL) {
  // Six of the twelve states have no word of their own, psLoaded among them, because a plain
  // loaded deck shows nothing until a next, cue or hook fact applies.
  const char* expected[] = {"", "LOADING", "", "ON AIR", "FADE", "EOF", "ERROR", "PAUSE", "", "", "", ""};
  for (std::size_t i = 0; i < std::size(kStates); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PlayerStateText(Deck(kStates[i])), expected[i]);
    // PFL is a prefix and does not replace the word: a playing deck gives "PFL ON AIR". With an
    // empty word the prefix keeps its trailing space, so a loaded deck gives exactly "PFL ".
    EXPECT_EQ(PlayerStateText(Deck(kStates[i], true)), std::string("PFL ") + expected[i]);
  }
}

TEST(PlayerPresenterTest, LoadedAndPlayingWordsFollowNextCueAndHook) {
  struct Case {
    TPlayerState state;
    bool next, cueIn, hookOption, hookMode;
    const char* text;
  };
  // On a loaded deck the words add up, each with a trailing space, and the hook option puts HOOK
  // where CUE would stand, even without a cue-in. On a playing deck hookMode decides: the option
  // alone still gives "ON AIR". A paused deck ignores all four flags.
  const Case cases[] = {
      {psLoaded, true, false, false, false, "NEXT "},     {psLoaded, true, true, false, false, "NEXT CUE "},
      {psLoaded, false, true, false, false, "CUE "},      {psLoaded, false, true, true, false, "HOOK "},
      {psLoaded, true, false, true, false, "NEXT HOOK "}, {psPlaying, true, true, true, true, "HOOK ON AIR"},
      {psPlaying, false, false, true, false, "ON AIR"},   {psPaused, true, true, true, true, "PAUSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DeckFacts d = Deck(c.state);
    d.isNext = c.next;
    d.cueIn = c.cueIn;
    d.hookMode = c.hookMode;
    if (c.hookOption) d.options.Include(poHookMode);
    EXPECT_EQ(PlayerStateText(d), c.text);
  }
}

TEST(PlayerPresenterTest, PanelColourForEveryStateWithPFLNextAndItemColour) {
  // Every source gets its own value: 0x100 plus the index for the states, 0x777 for PFL mode and
  // 0x4242 for the item. A wrong result thus shows which source was picked.
  PanelColors colors;
  for (std::size_t i = 0; i < kPlayerStateCount; ++i)
    colors.state[i] = static_cast<TColor>(0x100 + i);
  colors.pflMode = 0x777;
  const TColor pflColor = colors.state[static_cast<std::size_t>(psPFL)];
  const TColor nextColor = colors.state[static_cast<std::size_t>(psNext)];
  constexpr TColor kItem = 0x4242;
  for (std::size_t i = 0; i < std::size(kStates); ++i) {
    const TPlayerState s = kStates[i];
    SCOPED_TRACE(i);
    // One deck gathers facts step by step, from the weakest rule to the strongest, so every later
    // check also proves that the new fact beats those set before it. Reordering the steps would
    // lose that.
    DeckFacts d = Deck(s);
    EXPECT_EQ(PanelColor(d, colors, {}, false), colors.state[i]);
    d.isNext = true;
    // Being next recolours a loaded deck only; a playing or paused deck that is next keeps its
    // state colour.
    EXPECT_EQ(PanelColor(d, colors, {}, false), s == psLoaded ? nextColor : colors.state[i]);
    d.itemColored = true;
    d.itemColor = kItem;
    // Loaded and paused are the two states that give way to the item colour, and below also to the
    // PFL mode colour. For the others, adding poItemColor must change nothing, hence the
    // comparison with the same call without it.
    const bool takesItem = s == psLoaded || s == psPaused;
    EXPECT_EQ(PanelColor(d, colors, {poItemColor}, false),
              takesItem ? kItem : PanelColor(d, colors, {}, false));
    d.pflMode = true;
    EXPECT_EQ(PanelColor(d, colors, {poItemColor}, true), takesItem ? colors.pflMode : colors.state[i]);
    d.pfl = true;
    // PFL on the deck itself wins in every state, whatever the options and the last argument are,
    // which is why both combinations are tried.
    EXPECT_EQ(PanelColor(d, colors, {poItemColor}, true), pflColor);
    EXPECT_EQ(PanelColor(d, colors, {}, false), pflColor);
  }
}

TEST(PlayerPresenterTest, FontsOfLoadedDecksInPFLOrNext) {
  // Both PFL and next are set at first, so psPFL shows that PFL takes precedence. Clearing it
  // reveals psNext, and once the deck plays, isNext no longer matters although it is still set.
  DeckFacts d = Deck(psLoaded, true);
  d.isNext = true;
  EXPECT_EQ(FontState(d), psPFL);
  d.pfl = false;
  EXPECT_EQ(FontState(d), psNext);
  d.state = psPlaying;
  EXPECT_EQ(FontState(d), psPlaying);
}

// One letter per button in the order Start Stop Pause FadeOut Close PFL Loop Hook Previous Next
// Reset: '-' not drawn, 'e' enabled, 'A' enabled and active, 'a' active only.
std::string ButtonRow(const DeckFacts& d) {
  std::string row;
  // This order defines the columns of the expected strings below. btnJump has no column and is
  // checked on its own.
  for (TPlayerButton b : {btnStart, btnStop, btnPause, btnFadeOut, btnClose, btnPFL, btnLoop, btnHook,
                          btnPrevious, btnNext, btnReset}) {
    const ButtonLook look = GetButtonLook(b, d);
    row += look.active ? (look.enabled ? 'A' : 'a') : (look.enabled ? 'e' : '-');
  }
  return row;
}

TEST(PlayerPresenterTest, ButtonTableForEveryStateWithAndWithoutIndependentPFL) {
  struct Case {
    const char* off;          // not in PFL
    const char* pfl;          // in PFL
    const char* independent;  // in PFL with poIndependentPFL
  };
  // An independent row equals the off row except in the sixth column, PFL, which turns to 'A', or
  // to 'a' for Empty and Error. In plain PFL the first four columns are never enabled: a playing
  // deck goes from "Aeee--ee---" to "a----aee---", so Start still lights but cannot be used. Reset
  // disappears there too.
  const Case cases[] = {
      {"-----------", "-----a-----", "-----a-----"},  // Empty
      {"eeeee-ee--e", "----eaee---", "eeeeeAee--e"},  // Loading
      {"eAeeeeeeeee", "----eAeeee-", "eAeeeAeeeee"},  // Loaded
      {"Aeee--ee---", "a----aee---", "Aeee-Aee---"},  // Playing
      {"eeeA--ee---", "---a-aee---", "eeeA-Aee---"},  // Fading
      {"eeeeeeeeeee", "----eAeeee-", "eeeeeAeeeee"},  // EOF
      {"----e---ee-", "----ea--ee-", "----ea--ee-"},  // Error
      {"eeAeeeee--e", "----eAee---", "eeAeeAee--e"},  // Paused
      {"eeeee-eeeee", "----eaeeee-", "eeeeeAeeeee"},  // Stopped
      {"eeeee-ee--e", "----eaee---", "eeeeeAee--e"},  // PFL
      {"eeeee-ee--e", "----eaee---", "eeeeeAee--e"},  // FlashEOF
      {"eeeee-ee--e", "----eaee---", "eeeeeAee--e"},  // Next
  };
  for (std::size_t i = 0; i < std::size(kStates); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ButtonRow(Deck(kStates[i])), cases[i].off);
    EXPECT_EQ(ButtonRow(Deck(kStates[i], true)), cases[i].pfl);
    DeckFacts independent = Deck(kStates[i], true);
    independent.options.Include(poIndependentPFL);
    EXPECT_EQ(ButtonRow(independent), cases[i].independent);
    // The default look has neither flag set, so Jump is not drawn in any state, even with
    // independent PFL.
    EXPECT_EQ(GetButtonLook(btnJump, independent), ButtonLook{});
  }
}

TEST(PlayerPresenterTest, LoopAndHookLightWithTheirOptionsOnAHeldDeck) {
  DeckFacts d = Deck(psPlaying);
  // Compared with the plain playing row "Aeee--ee---", just the seventh and eighth columns change
  // from 'e' to 'A'. In psError both are '-' again, so a set option does not bring a button back
  // that the state hides.
  d.options = {poLoopAudio, poHookMode};
  EXPECT_EQ(ButtonRow(d), "Aeee--AA---");
  d.state = psError;
  EXPECT_EQ(ButtonRow(d), "----e---ee-");
  // Loop and Hook act by flipping a deck option, while PFL acts through a command. That is why
  // Loop maps to pcNone: a caller has to look at both mappings to know what a button does.
  EXPECT_EQ(ButtonOptionToggle(btnHook).option, poHookMode);
  EXPECT_EQ(ButtonOptionToggle(btnLoop).option, poLoopAudio);
  EXPECT_FALSE(ButtonOptionToggle(btnStart).toggles);
  EXPECT_EQ(ButtonCommand(btnPFL), pcPFLOnOff);
  EXPECT_EQ(ButtonCommand(btnLoop), pcNone);
}

TEST(PlayerPresenterTest, ButtonRowKeepsThePlaceOfAVisibleButtonThatIsNotDrawn) {
  std::array<ButtonLook, kPlayerButtonCount> looks;
  // One set flag is enough for a button to be drawn. Loop and Pause then get the empty look while
  // staying in the visible set, which is the case under test.
  looks.fill({true, false});
  looks[static_cast<std::size_t>(btnLoop)] = {};
  looks[static_cast<std::size_t>(btnPause)] = {};
  const TPlayerButtons visible{btnPFL, btnLoop, btnHook, btnStart, btnPause, btnStop, btnClose};
  // PFL, Loop and Hook run from the left edge; Start, Pause, Stop and Close are placed from the
  // right edge inwards. With size 36 and a margin of 2, Loop would take 38 to 74, so Hook still
  // starts at 74. Likewise Stop ends at 226 because Pause keeps 226 to 262. Buttons therefore do
  // not jump when a neighbour is hidden.
  const auto rects = ButtonRowLayout(300, 100, 36, visible, looks);
  auto at = [&](TPlayerButton b) { return rects[static_cast<std::size_t>(b)]; };
  EXPECT_EQ(at(btnPFL), (BarRect{2, 62, 38, 98}));
  EXPECT_EQ(at(btnLoop), kNoRect);
  EXPECT_EQ(at(btnHook), (BarRect{74, 62, 110, 98}));
  EXPECT_EQ(at(btnStart), (BarRect{262, 62, 298, 98}));
  EXPECT_EQ(at(btnPause), kNoRect);
  EXPECT_EQ(at(btnStop), (BarRect{190, 62, 226, 98}));
  EXPECT_EQ(at(btnClose), (BarRect{154, 62, 190, 98}));
  EXPECT_EQ(at(btnNext), kNoRect);  // not visible: no place

  // Starts as a button outside the visible set, so the next check proves that a hit really writes
  // the result.
  TPlayerButton hit = btnJump;
  EXPECT_TRUE(HitTestButton(rects, visible, 270, 80, hit));
  EXPECT_EQ(hit, btnStart);
  EXPECT_TRUE(HitTestButton(rects, visible, 190, 62, hit));  // a shared edge belongs to the right one
  EXPECT_EQ(hit, btnStop);
  EXPECT_FALSE(HitTestButton(rects, visible, 50, 80, hit));             // Loop's gap
  EXPECT_FALSE(HitTestButton(rects, {btnPFL, btnStop}, 270, 80, hit));  // not configured
}

TEST(PlayerPresenterTest, PanelMetricsAndPreferredHeight) {
  // Worked from the bottom: the button row takes 36 + 2 = 38, the progress bar ends at 160 - 38 -
  // 2 = 120 and starts 24 higher at 96, which is also the baseline. Without the bar the baseline
  // is 160 - 38 - 8 = 114, and without buttons as well 160 - 8 = 152.
  PanelMetrics m = ComputePanelMetrics(480, 160, true, 36, true, 24, 8);
  EXPECT_EQ(m.buttonRow, 38);
  EXPECT_EQ(m.progress, (BarRect{2, 96, 478, 120}));
  EXPECT_EQ(m.baseline, 96);
  m = ComputePanelMetrics(480, 160, true, 36, false, 24, 8);
  EXPECT_EQ(m.baseline, 114);
  m = ComputePanelMetrics(480, 160, false, 36, false, 24, 8);
  EXPECT_EQ(m.baseline, 152);
  // The two results differ by 62, which is 24 for the progress bar plus 38 for the button row.
  // Parts that are switched off must add no height even though their sizes are still passed in.
  EXPECT_EQ(PreferredPanelHeight(16, 16, 50, true, 24, 8, true, 36), 159);
  EXPECT_EQ(PreferredPanelHeight(16, 16, 50, false, 24, 8, false, 36), 97);
}

TEST(PlayerPresenterTest, DisplayModeCycle) {
  EXPECT_EQ(NextDisplayMode(dmRemain), dmElapsed);
  EXPECT_EQ(NextDisplayMode(dmElapsed), dmBoth);
  EXPECT_EQ(NextDisplayMode(dmBoth), dmRemain);
  // Backtime lies outside the cycle of three: stepping on from it leads to remain, and none of the
  // other modes steps into it.
  EXPECT_EQ(NextDisplayMode(dmBacktime), dmRemain);
}

TEST(PlayerPresenterTest, TimeTextForEachModeInPFLAndInHookMode) {
  // The possible end points all differ, so the text tells which one was used. At position 10 the
  // normal remainder is 70 - 10 = 60 seconds, in PFL 40 - 10 = 30 from the audio duration, and in
  // hook mode 25 - 10 = 15 from hookFade, not from hookOut.
  TimeTextInput in;
  in.hasAudio = in.cueable = true;
  in.position = Seconds(10);
  in.displayEnd = Seconds(70);
  in.itemDuration = Seconds(80);
  in.hookOut = Seconds(30);
  in.hookFade = Seconds(25);
  in.audioDuration = Seconds(40);
  in.now = TDateTime(0.5);  // 12:00:00
  struct Case {
    TPlayerDisplayMode mode;
    bool pfl, hook;
    const char* text;
  };
  // Backtime adds the remainder to the clock: noon plus 60 seconds gives 12:01:00. In PFL it falls
  // back to the plain remainder, "-00:30". When PFL and hook mode are both set, PFL decides, hence
  // 00:30 and not 00:15.
  const Case cases[] = {
      {dmRemain, false, false, "-01:00"},      {dmElapsed, false, false, "+00:10"},
      {dmBoth, false, false, "00:10 / 01:00"}, {dmBacktime, false, false, "12:01:00"},
      {dmRemain, true, false, "-00:30"},       {dmBacktime, true, false, "-00:30"},
      {dmBoth, true, true, "00:10 / 00:30"},   {dmRemain, false, true, "-00:15"},
      {dmBacktime, false, true, "12:00:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TimeTextInput i = in;
    i.pfl = c.pfl;
    i.hookMode = c.hook;
    TimeTextSettings s;
    s.mode = c.mode;
    EXPECT_EQ(PlayerTimeText(i, s), c.text);
  }
  TimeTextSettings s;
  TimeTextInput ramp = in;
  // A countdown text takes the place of the whole time display, although the input holds valid
  // times.
  ramp.rampCountdown = "05";
  EXPECT_EQ(PlayerTimeText(ramp, s), "R 05");
  // Having audio is not sufficient: a deck that cannot be cued shows an empty text instead of a
  // time.
  TimeTextInput notCueable = in;
  notCueable.cueable = false;
  EXPECT_EQ(PlayerTimeText(notCueable, s), "");
  EXPECT_EQ(PlayerTimeText(TimeTextInput{}, s), "");
}

TEST(PlayerPresenterTest, EOFFlashChangesEveryHalfSecondOfPosition) {
  const TTimeValue warn = Seconds(50), end = Seconds(60), tenth = Seconds(1) / 10;
  // 49.6 seconds lies in the second half of its second, where the flash would be on after the
  // warning. The false result thus comes from the warning limit and not from the phase.
  EXPECT_FALSE(FlashEOFPhase(Seconds(49) + 6 * tenth, warn, end));  // before the warning
  struct Case {
    TTimeValue position;
    bool flash;
  };
  // The flash is off in the first half of each second and on in the second half: 50.2 is off, 50.6
  // and 50.9 are on, 51.2 is off again. It follows the position, so a deck that stands still does
  // not blink.
  const Case cases[] = {{warn + 2 * tenth, false},  {warn + 6 * tenth, true},  {warn + 9 * tenth, true},
                        {warn + 12 * tenth, false}, {warn + 16 * tenth, true}, {end + 2 * tenth, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(FlashEOFPhase(c.position, warn, end), c.flash);
  }
}

TEST(PlayerPresenterTest, CartStateWordCountsTheStackAndShowsTriggers) {
  struct Case {
    TPlayerState state;
    bool trigger, cueIn;
    int index, count;
    const char* text;
  };
  // The index counts from zero, so index 1 of 3 reads "[2/3] ", and stacks of one or none get no
  // counter. TRIGGER appears on loaded decks but not on playing ones. The double space in "CUE
  // TRIGGER" is intended: CUE brings its own trailing space and another one separates the trigger.
  const Case cases[] = {
      {psLoaded, true, false, 1, 3, "[2/3] TRIGGER"}, {psLoaded, false, false, 1, 3, "[2/3] "},
      {psLoaded, true, false, 0, 1, "TRIGGER"},       {psPlaying, true, false, 2, 3, "[3/3] ON AIR"},
      {psPlaying, true, false, 0, 0, "ON AIR"},       {psLoaded, true, true, 0, 2, "[1/2] CUE  TRIGGER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DeckFacts d = Deck(c.state);
    d.anyTrigger = c.trigger;
    d.cueIn = c.cueIn;
    d.stackIndex = c.index;
    d.stackCount = c.count;
    EXPECT_EQ(CartStateText(d), c.text);
  }
}

// Text widths of a made-up font: height 20, "ASSIST" 50, "STOP" 40, "00:00:00" 60, "0000" 30, "E " 10.
constexpr ControlBarTextMetrics kMetrics{20, 50, 40, 60, 30, 10};

TEST(PlayerPresenterTest, ControlBarWithTheDefaultOptions) {
  // 253 is 255 - 2, so the lowest eight option bits are all set except bit 1. This pins the
  // numeric form of the default set as well as its members.
  EXPECT_EQ(kDefaultControlBarOptions.Bits(), 253U);
  const ControlBarFacts assist{true, false, false};
  const ControlBarLayout l = ComputeControlBarLayout(600, kMetrics, assist, kDefaultControlBarOptions);
  EXPECT_EQ(l.height, 34);
  EXPECT_EQ(l.assist.rect, (BarRect{2, 2, 70, 32}));
  EXPECT_EQ(l.assist.color, BarColor::Active);
  EXPECT_EQ(l.autoButton.rect, (BarRect{70, 2, 140, 32}));
  EXPECT_EQ(l.autoButton.color, BarColor::Normal);
  EXPECT_EQ(l.assistNext.rect, (BarRect{142, 2, 190, 32}));
  EXPECT_FALSE(l.stop.shown() || l.play.shown() || l.next.shown());
  // The right group is built from the right edge inwards: the clock ends at 600 - 1 and is 72
  // wide, the count is 30 wide and touches it, then come a gap of 2, the events box of 72 and its
  // label of 10, which starts at 413.
  EXPECT_EQ(l.clock.rect, (BarRect{527, 2, 599, 32}));
  EXPECT_EQ(l.count.rect, (BarRect{497, 2, 527, 32}));
  EXPECT_EQ(l.events.rect, (BarRect{423, 2, 495, 32}));
  EXPECT_EQ(l.eLabel, (BarRect{413, 2, 423, 32}));

  struct Click {
    int x, y;
    BarAction action;
  };
  // The point (190, 32) is the bottom right corner of the NEXT button in assist mode and still
  // counts as a hit, while 191 does not. The last click lands on the clock, which is drawn but has
  // no action.
  const Click clicks[] = {{2, 2, BarAction::AutomationOff}, {100, 20, BarAction::AutomationOn},
                          {190, 32, BarAction::AssistNext}, {191, 10, BarAction::None},
                          {450, 10, BarAction::Events},     {540, 10, BarAction::None}};
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(ControlBarClick(l, assist, kDefaultControlBarOptions, c.x, c.y), c.action);
  }
}

TEST(PlayerPresenterTest, AtItsMinimumWidthNoTwoPartsOfTheControlBarOverlap) {
  // With the default options the widest left group ends at 290 (NEXT while playing) and the
  // clock starts 73 pixels before the right edge, so 290 + 2 + 73.
  EXPECT_EQ(ControlBarMinimumWidth(kMetrics, true, kDefaultControlBarOptions), 365);
  // Without automation the left group is empty, so just the margin and the clock's share remain.
  EXPECT_EQ(ControlBarMinimumWidth(kMetrics, false, kDefaultControlBarOptions), 2 + 73);
  // Between that and the full width the events give way first, then the count.
  const ControlBarFacts playing{true, true, true};
  // At 420 the events box would start at 243, under the NEXT button that ends at 290, so it goes
  // together with its label. The count starts at 317 and still fits.
  const ControlBarLayout at420 = ComputeControlBarLayout(420, kMetrics, playing, kDefaultControlBarOptions);
  EXPECT_FALSE(at420.events.shown());
  EXPECT_EQ(at420.eLabel, kNoRect);
  EXPECT_EQ(at420.count.rect, (BarRect{317, 2, 347, 32}));
  EXPECT_EQ(at420.next.rect, (BarRect{242, 2, 290, 32}));
  EXPECT_EQ(ControlBarClick(at420, playing, kDefaultControlBarOptions, 250, 10), BarAction::Next);
  // Here the count would start at 262 and collide with NEXT as well. The clock starts at 292,
  // exactly the gap of 2 after 290.
  const ControlBarLayout at365 = ComputeControlBarLayout(365, kMetrics, playing, kDefaultControlBarOptions);
  EXPECT_FALSE(at365.count.shown() || at365.events.shown());
  EXPECT_EQ(at365.clock.rect, (BarRect{292, 2, 364, 32}));
  // A width of 600 has room for everything.
  const ControlBarLayout at600 = ComputeControlBarLayout(600, kMetrics, playing, kDefaultControlBarOptions);
  EXPECT_TRUE(at600.events.shown() && at600.count.shown() && at600.clock.shown());
  const TControlBarOptions optionSets[] = {
      kDefaultControlBarOptions, TControlBarOptions{cboVisible, cboShowEvents},
      TControlBarOptions{cboVisible, cboShowDuration, cboAssistNextButton},
      TControlBarOptions{cboVisible, cboSeparateAutomationButtons, cboShowDuration, cboShowEvents},
      TControlBarOptions{cboVisible}};
  for (const TControlBarOptions options : optionSets) {
    for (const ControlBarFacts facts :
         {ControlBarFacts{true, false, false}, ControlBarFacts{true, true, false},
          ControlBarFacts{true, true, true}, ControlBarFacts{false, false, false}}) {
      // The minimum depends on whether automation is allowed, not on whether it is on or playing.
      // One width must therefore hold for the assist, stopped and playing layouts alike, and the
      // bar need not change its minimum when the state changes.
      const int width = ControlBarMinimumWidth(kMetrics, facts.allowAutomation, options);
      const ControlBarLayout l = ComputeControlBarLayout(width, kMetrics, facts, options);
      std::vector<BarRect> shown;
      for (const BarButton* b : {&l.assist, &l.autoButton, &l.stop, &l.play, &l.next, &l.assistNext, &l.clock,
                                 &l.count, &l.events})
        if (b->shown()) shown.push_back(b->rect);
      // The label is a bare rectangle without shown(), so a negative left edge serves as the sign
      // that it is absent.
      if (l.eLabel.left >= 0) shown.push_back(l.eLabel);
      for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_GE(shown[i].left, 0) << options.Bits();
        EXPECT_LE(shown[i].right, width) << options.Bits();
        // Each pair is compared once, and along x only, as the parts lie side by side in one row.
        // The strict comparison lets edges touch, as ASSIST and AUTO do at 70.
        for (std::size_t j = i + 1; j < shown.size(); ++j)
          EXPECT_FALSE(shown[i].left < shown[j].right && shown[j].left < shown[i].right)
              << options.Bits() << " at " << width << ": " << shown[i].left << "-" << shown[i].right
              << " and " << shown[j].left << "-" << shown[j].right;
      }
    }
  }
}

TEST(PlayerPresenterTest, ControlBarOfAPlaylistWithoutAutomation) {
  const ControlBarFacts facts{false, false, false};
  const ControlBarLayout l = ComputeControlBarLayout(600, kMetrics, facts, kDefaultControlBarOptions);
  EXPECT_FALSE(l.assist.shown() || l.autoButton.shown() || l.assistNext.shown() || l.stop.shown());
  EXPECT_TRUE(l.clock.shown() && l.count.shown() && l.events.shown());
  // The first three points lie where the automation buttons would be. 450 lies in the events box,
  // which is drawn here but gives no action, although the same click gives Events when automation
  // is allowed.
  for (int x : {5, 100, 160, 450, 540})
    EXPECT_EQ(ControlBarClick(l, facts, kDefaultControlBarOptions, x, 10), BarAction::None);
  // Without the duration the events box takes the clock's place.
  const ControlBarLayout noDuration =
      ComputeControlBarLayout(600, kMetrics, facts, TControlBarOptions{cboVisible, cboShowEvents});
  EXPECT_EQ(noDuration.events.rect, (BarRect{527, 2, 599, 32}));
  EXPECT_FALSE(noDuration.clock.shown());
}

TEST(PlayerPresenterTest, ControlBarWithAutomationStoppedAndPlaying) {
  // Automation is on but not playing: AUTO and STOP are both active, and NEXT stays hidden until
  // something plays.
  const ControlBarFacts stopped{true, true, false};
  ControlBarLayout l = ComputeControlBarLayout(600, kMetrics, stopped, kDefaultControlBarOptions);
  EXPECT_EQ(l.assist.color, BarColor::Normal);
  EXPECT_EQ(l.autoButton.color, BarColor::Active);
  EXPECT_EQ(l.stop.rect, (BarRect{142, 2, 190, 32}));
  EXPECT_EQ(l.stop.color, BarColor::Active);
  EXPECT_EQ(l.play.rect, (BarRect{192, 2, 240, 32}));
  EXPECT_EQ(l.play.color, BarColor::Normal);
  EXPECT_FALSE(l.next.shown() || l.assistNext.shown());
  EXPECT_EQ(ControlBarClick(l, stopped, kDefaultControlBarOptions, 240, 32), BarAction::Play);
  EXPECT_EQ(ControlBarClick(l, stopped, kDefaultControlBarOptions, 150, 10), BarAction::Stop);

  const ControlBarFacts playing{true, true, true};
  l = ComputeControlBarLayout(600, kMetrics, playing, kDefaultControlBarOptions);
  EXPECT_EQ(l.autoButton.color, BarColor::Flashing);
  EXPECT_EQ(l.stop.color, BarColor::Normal);
  EXPECT_EQ(l.play.color, BarColor::Active);
  EXPECT_EQ(l.next.rect, (BarRect{242, 2, 290, 32}));
  EXPECT_EQ(ControlBarClick(l, playing, kDefaultControlBarOptions, 260, 10), BarAction::Next);

  // Without separate buttons a single AUTO button moves to the left edge, and a click on it
  // toggles automation instead of switching it explicitly on or off.
  const TControlBarOptions single{cboVisible, cboAutomationFlash};
  l = ComputeControlBarLayout(600, kMetrics, playing, single);
  EXPECT_EQ(l.autoButton.rect, (BarRect{2, 2, 72, 32}));
  EXPECT_FALSE(l.assist.shown() || l.events.shown() || l.clock.shown());
  EXPECT_EQ(ControlBarClick(l, playing, single, 10, 10), BarAction::Toggle);
}

TEST(PlayerPresenterTest, AutoButtonFlashesByHalfSecondsOfTheDayWhilePlaying) {
  const TDateTime noon(0.5);
  // TDateTime counts in days, so half a second is 0.5 divided by the 86400 seconds of a day.
  const double halfSecond = 0.5 / 86400.0;
  const ControlBarFacts playing{true, true, true};
  // The light is on in the first half of a second and off in the second: on at noon, off at noon
  // plus 0.5 s, on again at plus 1 s. Taking the phase from the time of day needs no stored blink
  // state.
  EXPECT_TRUE(AutoButtonLit(playing, kDefaultControlBarOptions, noon));
  EXPECT_FALSE(AutoButtonLit(playing, kDefaultControlBarOptions, noon + halfSecond));
  EXPECT_TRUE(AutoButtonLit(playing, kDefaultControlBarOptions, noon + 2 * halfSecond));
  EXPECT_TRUE(
      AutoButtonLit(ControlBarFacts{true, true, false}, kDefaultControlBarOptions, noon + halfSecond));
  // The time is one at which a flashing button is dark, so being lit shows that without the flash
  // option the button stays steadily on.
  EXPECT_TRUE(AutoButtonLit(playing, TControlBarOptions{cboVisible}, noon + halfSecond));
}

}  // namespace
}  // namespace kes::gui
