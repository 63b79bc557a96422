// The playlist view's command parsing and menu visibility, and the mixdown's command line, lengths
// and cue sheet: Qt-free units, tested with plain tables.
#include <gtest/gtest.h>

#include "core/tools/CmdLine.h"
#include "gui/mixdown/MixdownPresenter.h"
#include "gui/playlist/PlaylistViewCommands.h"

namespace kes::gui {
namespace {

// The number in the text counts from one and the control index from zero, so "PLAYLIST 12"
// addresses index 11 and is ignored at index 0. For LOAD the number before the dash is the
// playlist and the one after it the player, also handed on from zero: "PLAYER 1-3 LOAD" gives
// player 2 at playlist index 0.
TEST(PlaylistViewCommands, TextsBecomeCommandsOfTheirOwnPlaylistOnly) {
  struct Case {
    const char* text;
    std::int32_t controlIndex;
    ViewCommand command;
    // Rows that load no player leave this at -1, and the loop below does not compare it for them.
    std::int32_t player = -1;
  };
  // The whole text has to match: a leading X, a trailing X and even a trailing space each give
  // None. Player 0 is below the first player, and 99999999999 does not fit 32 bits, so it must be
  // refused and not wrapped into some valid player.
  const Case cases[] = {
      {"PLAYLIST 1 MOVE UP", 0, ViewCommand::MoveUp},
      {"PLAYLIST 1 MOVE DOWN", 0, ViewCommand::MoveDown},
      {"PLAYLIST 2 MOVE UP", 0, ViewCommand::None},
      {"PLAYLIST 2 MOVE UP", 1, ViewCommand::MoveUp},
      {"PLAYLIST 1 MOVE UPX", 0, ViewCommand::None},
      {"XPLAYLIST 1 MOVE UP", 0, ViewCommand::None},
      {"PLAYLIST 1 RECYCLE", 0, ViewCommand::Recycle},
      {"PLAYLIST 1 RECYCLE ALL", 0, ViewCommand::RecycleAll},
      {"PLAYLIST 1 CURSOR DOWN", 0, ViewCommand::CursorDown},
      {"PLAYLIST 1 EXTRAPFL ON/OFF", 0, ViewCommand::ExtraPflToggle},
      {"PLAYLIST 1 EXTRAPFL OFF", 0, ViewCommand::ExtraPflOff},
      {"PLAYLIST 12 SKIPTOHERE", 11, ViewCommand::SkipToHere},
      {"PLAYLIST 1 SKIPTOHERE", 11, ViewCommand::None},
      {"PLAYER 1-3 LOAD", 0, ViewCommand::LoadPlayer, 2},
      {"PLAYER 1-10 LOAD", 0, ViewCommand::LoadPlayer, 9},
      {"PLAYER 2-1 LOAD", 1, ViewCommand::LoadPlayer, 0},
      {"PLAYER 2-1 LOAD", 0, ViewCommand::None},
      {"PLAYER 1-1 LOADX", 0, ViewCommand::None},
      {"PLAYER 1-1 LOAD ", 0, ViewCommand::None},
      {"PLAYER 1-0 LOAD", 0, ViewCommand::None},
      {"PLAYER 1-99999999999 LOAD", 0, ViewCommand::None},
      {"PLAYER 1-x LOAD", 0, ViewCommand::None},
  };
  for (const Case& c : cases) {
    const ParsedViewCommand parsed = ParseViewCommand(c.text, c.controlIndex);
    EXPECT_EQ(parsed.command, c.command) << c.text << " to playlist index " << c.controlIndex;
    if (c.command == ViewCommand::LoadPlayer) {
      EXPECT_EQ(parsed.player, c.player) << c.text;
    }
  }
}

// An option is named without its plgo or pbo prefix and in any case, but the word that switches it
// is matched exactly. ON/OFF is a third mode of its own, Toggle.
TEST(PlaylistViewCommands, OptionNamesAreMatchedWithoutPrefixAndCase) {
  ParsedViewCommand p = ParseViewCommand("PLAYLIST 2 GUIOPTION backtiming OFF", 1);
  EXPECT_EQ(p.command, ViewCommand::GuiOption);
  EXPECT_EQ(p.guiOption, plgoBacktiming);
  EXPECT_EQ(p.mode, OptionSwitch::Off);
  p = ParseViewCommand("PLAYLIST 1 GUIOPTION SpacebarAutomationNext ON", 0);
  EXPECT_EQ(p.guiOption, plgoSpacebarAutomationNext);
  EXPECT_EQ(p.mode, OptionSwitch::On);
  p = ParseViewCommand("PLAYLIST 1 PROGRESSBAR enabled ON/OFF", 0);
  EXPECT_EQ(p.command, ViewCommand::ProgressBarOption);
  EXPECT_EQ(p.barOption, pboEnabled);
  EXPECT_EQ(p.mode, OptionSwitch::Toggle);
  // Three near misses: the prefix left on, a name that no option has, and a lower-case "on". The
  // whole command becomes None, so a caller never gets GuiOption with an option it did not ask
  // for.
  EXPECT_EQ(ParseViewCommand("PLAYLIST 1 GUIOPTION plgoBacktiming ON", 0).command, ViewCommand::None);
  EXPECT_EQ(ParseViewCommand("PLAYLIST 1 GUIOPTION Unknown ON", 0).command, ViewCommand::None);
  EXPECT_EQ(ParseViewCommand("PLAYLIST 1 GUIOPTION Backtiming on", 0).command, ViewCommand::None);

  // The set is const and SwitchOption returns a new one, so each of the four calls starts again
  // from just plgoIcons.
  const TPlaylistGUIOptions some{plgoIcons};
  EXPECT_TRUE(SwitchOption(some, plgoBacktiming, OptionSwitch::Toggle).Contains(plgoBacktiming));
  EXPECT_FALSE(SwitchOption(some, plgoIcons, OptionSwitch::Toggle).Contains(plgoIcons));
  EXPECT_TRUE(SwitchOption(some, plgoIcons, OptionSwitch::On).Contains(plgoIcons));
  EXPECT_FALSE(SwitchOption(some, plgoIcons, OptionSwitch::Off).Contains(plgoIcons));
}

TEST(PlaylistViewCommands, TheMenuFollowsFeaturesSelectionAndTheEditorsThatExist) {
  const TKestrovaFeatures all{mfExtraPFL, mfProperties, mfMixdown, mfRuntimePlaylistOptions};
  struct Case {
    const char* what;
    PopupFacts facts;
    // The rows below fill these flags by position, so a flag added or moved here has to be added
    // or moved in each row too.
    bool pfl, selectionMixdown, properties, massEdit, itemOptions, markAsPlayed, recycle, optionMenus, remove;
    const char* pflCaption;
  };
  PopupFacts one;
  one.features = all;
  one.selected = 1;
  one.focused = true;
  one.focusedPlayable = true;
  one.anySelectedNotHistory = true;
  one.controlEmpty = false;
  one.hasItemEditor = one.hasPflEditor = one.hasMassEdit = true;
  // The variants are copies that change a few facts, so what they inherit matters. This one keeps
  // anySelectedNotHistory from the single row and adds history, a mixed selection in which both
  // "mark as played" and "recycle" show.
  PopupFacts three = one;
  three.selected = 3;
  three.anySelectedHistory = true;
  PopupFacts noEditors = one;
  noEditors.hasItemEditor = noEditors.hasPflEditor = noEditors.hasMassEdit = false;
  // Copied from the three rows, not from the one, which is why its caption is still "Selection
  // PFL" and recycling stays visible although no feature is on.
  PopupFacts noFeatures = three;
  noFeatures.features = {};
  PopupFacts history = one;
  history.anySelectedNotHistory = false;
  history.anySelectedHistory = true;
  PopupFacts nothing;
  nothing.features = all;
  nothing.hasItemEditor = nothing.hasPflEditor = nothing.hasMassEdit = true;
  // Each row differs from the first by its facts. Mass edit needs several rows and properties a
  // single one, and both need their editor. Marking as played depends on a row outside the
  // history, recycling on one inside it. Deleting goes away only when nothing is selected, the
  // option menus only without the features.
  const Case cases[] = {
      {"one playable row", one, true, true, true, false, true, true, false, true, true, "PFL"},
      {"three rows", three, true, true, false, true, false, true, true, true, true, "Selection PFL"},
      {"no editor windows", noEditors, false, true, false, false, true, true, false, true, true, "PFL"},
      {"no features", noFeatures, false, false, false, false, false, true, true, false, true,
       "Selection PFL"},
      {"one history row", history, true, true, true, false, false, false, true, true, true, "PFL"},
      {"nothing selected", nothing, false, false, false, false, false, false, false, true, false, "PFL"},
  };
  for (const Case& c : cases) {
    const PopupState s = ComputePopupState(c.facts);
    EXPECT_EQ(s.pflVisible, c.pfl) << c.what;
    EXPECT_EQ(s.pflCaption, c.pflCaption) << c.what;
    EXPECT_EQ(s.mixdownSelectionVisible, c.selectionMixdown) << c.what;
    EXPECT_EQ(s.propertiesVisible, c.properties) << c.what;
    EXPECT_EQ(s.massEditVisible, c.massEdit) << c.what;
    EXPECT_EQ(s.itemOptionsVisible, c.itemOptions) << c.what;
    EXPECT_EQ(s.markAsPlayedVisible, c.markAsPlayed) << c.what;
    EXPECT_EQ(s.recycleVisible, c.recycle) << c.what;
    EXPECT_EQ(s.optionMenusVisible, c.optionMenus) << c.what;
    EXPECT_EQ(s.deleteVisible, c.remove) << c.what;
    // Copying has no column in the table because it follows the focused row alone, not the
    // selection, the features or the editors.
    EXPECT_EQ(s.copyEnabled, c.facts.focused) << c.what;
  }
}

// Substituting the name and splitting the line again must give the name back unchanged as one
// argument. The check is on the split arguments and not on the line, so the way of quoting may
// change as long as both functions still agree.
TEST(MixdownCommandLine, TheFileNameReachesTheEncoderAsOneArgumentWhateverItHolds) {
  struct Case {
    const char* line;
    const char* file;
    std::vector<std::string> args;
  };
  // The placeholder may stand alone, inside quotes already in the template, or glued to other
  // text: "--log=$FILENAME.log" with "/x/y z" becomes the single argument "--log=/x/y z.log".
  // Quotes, trailing backslashes and shell characters in the name must come through literally.
  const Case cases[] = {
      {"lame -b 192 - $FILENAME",
       "/tmp/My Show $(x).mp3",
       {"lame", "-b", "192", "-", "/tmp/My Show $(x).mp3"}},
      {"lame - \"$FILENAME\"", "/tmp/a b.mp3", {"lame", "-", "/tmp/a b.mp3"}},
      {"enc --out=$FILENAME --log=$FILENAME.log", "/x/y z", {"enc", "--out=/x/y z", "--log=/x/y z.log"}},
      {"enc $FILENAME", "/tmp/say \"hi\".mp3", {"enc", "/tmp/say \"hi\".mp3"}},
      {"enc $FILENAME", "/tmp/back\\slash\\", {"enc", "/tmp/back\\slash\\"}},
      {"enc $FILENAME", "/tmp/a;rm -rf ~;b`x`|y.ogg", {"enc", "/tmp/a;rm -rf ~;b`x`|y.ogg"}},
      {"oggenc -q 5 -o \"C:\\out dir\\$FILENAME\" -",
       "f.ogg",
       {"oggenc", "-q", "5", "-o", "C:\\out dir\\f.ogg", "-"}},
  };
  for (const Case& c : cases) {
    const std::string line = EncoderCommandLine(c.line, c.file);
    EXPECT_EQ(SplitCommandLine(line), c.args) << c.line << " with " << c.file << " gave " << line;
  }
  // Without a template there is no command, so the file name must not turn into one by itself.
  EXPECT_EQ(EncoderCommandLine("", "/tmp/x.wav"), "");
}

// The second track starts at 30 + 31 = 61 minutes: the advertising item gets no entry but its
// length moves what follows. Track numbers count the listed items only, so the third item is TRACK
// 02. Minutes run past 59, as the format has no hours.
TEST(MixdownCueSheet, OffsetsSumEveryRenderedLengthAndOnlyListedTypesGetTracks) {
  const auto min = [](std::int64_t m) { return m * 60 * kTimeValuePerSecond; };
  const std::vector<CueTrack> tracks = {
      {"Intro", "Band", pitMusic, min(30)},
      {"Spot", "", pitAdvertising, min(31)},  // not listed, still counts
      {"Say \"Hello\"", "The \"Quotes\"", pitMusic, min(2)},
  };
  const std::string text = CueSheetText("/tmp/mix.wav", tracks, TPlaylistItemTypes{pitMusic});
  // Double quotes delimit the strings of a cue sheet, so those inside a title or performer are
  // turned into single ones.
  EXPECT_EQ(text,
            "FILE \"/tmp/mix.wav\" WAVE\n"
            "  TRACK 01 AUDIO\n"
            "    TITLE \"Intro\"\n"
            "    PERFORMER \"Band\"\n"
            "    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n"
            "    TITLE \"Say 'Hello'\"\n"
            "    PERFORMER \"The 'Quotes'\"\n"
            "    INDEX 01 61:00:00\n");
  EXPECT_EQ(CueSheetFileName("/tmp/mix.wav"), "/tmp/mix.wav.cue");

  struct Index {
    TTimeValue offset;
    const char* text;
  };
  // The last field counts frames, 75 to the second, and is cut, not rounded: half a second is 37.5
  // frames and shows as 37. Minutes may take three digits.
  for (const Index& i :
       {Index{0, "00:00:00"}, Index{min(61), "61:00:00"}, Index{kTimeValuePerSecond * 3 / 2, "00:01:37"},
        Index{min(100) + 59 * kTimeValuePerSecond + 999 * 10000, "100:59:74"}})
    EXPECT_EQ(CueIndexText(i.offset), i.text);
  // The extension is compared without case and becomes the type in capitals, except that "wav"
  // gives WAVE. A name without an extension gives an empty type.
  for (const auto& [file, type] : std::vector<std::pair<std::string, std::string>>{
           {"a.wav", "WAVE"}, {"a.mp3", "MP3"}, {"/x.y/b.Ogg", "OGG"}, {"noext", ""}})
    EXPECT_EQ(CueFileType(file), type) << file;
}

TEST(MixdownCueSheet, RenderedLengthsEndAtTheFirstCuePointThatIsSet) {
  const TTimeValue s = kTimeValuePerSecond;
  struct Case {
    RenderFacts facts;
    TTimeValue length;
  };
  // Zero means that a point is not set. With a cue in at 10 s and the next point at 80 s, 70 s are
  // rendered, whatever the later points say. A point beyond the duration cannot lengthen the item,
  // and an end before the cue in gives 0, not a negative length.
  const Case cases[] = {
      {{100 * s, 0, 0, 0, 0}, 100 * s},
      {{100 * s, 10 * s, 0, 0, 0}, 90 * s},
      {{100 * s, 10 * s, 80 * s, 90 * s, 95 * s}, 70 * s},
      {{100 * s, 0, 0, 60 * s, 95 * s}, 60 * s},
      {{100 * s, 0, 0, 0, 120 * s}, 100 * s},
      {{100 * s, 50 * s, 40 * s, 0, 0}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RenderedLength(c.facts), c.length) << c.facts.cueIn << " " << c.facts.startNext;
  EXPECT_EQ(RenderDuration(0, 100 * s, 10 * s), 90 * s);
  EXPECT_EQ(RenderDuration(50 * s, 100 * s, 10 * s), 40 * s);
  // Progress is counted in ten-thousandths: 45 of 90 s is 5000. It stops at 10000 when more was
  // rendered than planned, and a total of zero answers 0 instead of dividing by it.
  EXPECT_EQ(MixdownProgress(45 * s, 90 * s), 5000);
  EXPECT_EQ(MixdownProgress(100 * s, 90 * s), 10000);
  EXPECT_EQ(MixdownProgress(5 * s, 0), 0);
}

}  // namespace
}  // namespace kes::gui
