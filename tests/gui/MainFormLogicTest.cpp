// The main window's decisions without widgets: priority, start desktop, menu captions,
// monitors, screen objects and the playing question, as tables.
#include <gtest/gtest.h>

#include <set>

#include "gui/main/MainFormLogic.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

TEST(MainFormLogicTest, PriorityClassesMapToNiceValuesAndNeverToRealTime) {
  // A lower nice value means a higher priority. Stored 0 gives the same -10 as stored 1 and
  // nothing beyond it; numbers outside 0 to 5 give no value at all.
  const std::vector<std::pair<int, std::optional<int>>> cases = {
      {0, -10},          {1, -10},           {2, -5},           {3, 0}, {4, 5}, {5, 19},
      {6, std::nullopt}, {-1, std::nullopt}, {99, std::nullopt}};
  for (const auto& [stored, nice] : cases)
    EXPECT_EQ(gui::NiceForPriorityClass(stored), nice) << stored;
}

TEST(MainFormLogicTest, TheDesktopArgumentFollowsTheLastExactDashO) {
  using Args = std::vector<std::string>;
  // The last "-o" counts even when nothing follows it: "-o a.kxd -o" gives an empty name, not
  // a.kxd. "-O" and "x-o" do not match, so an earlier "-o" pair keeps its say.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{}, ""},
      {{"-o", "a.kxd"}, "a.kxd"},
      {{"-o", "a.kxd", "-mode", "playout", "-o", "b.kxd"}, "b.kxd"},
      {{"-O", "a.kxd"}, ""},
      {{"-o", "a.kxd", "-O", "b.kxd"}, "a.kxd"},
      {{"-o"}, ""},
      {{"-o", "a.kxd", "-o"}, ""},
      {{"x-o", "a.kxd"}, ""},
  };
  for (const auto& [args, expected] : cases) {
    std::string joined;
    for (const std::string& a : args)
      joined += a + " ";
    EXPECT_EQ(gui::DesktopArgument(args), expected) << joined;
  }
}

TEST(MainFormLogicTest, TheStartDesktopFallsBackToTheTemplateInTheRootFolderItself) {
  std::set<std::string> files;
  // Stands for the file system and captures the set by reference, so files inserted between the
  // calls are seen by the next one.
  const auto exists = [&](const std::string& f) { return files.count(f) > 0; };
  EXPECT_EQ(gui::StartDesktop({}, "/root/", exists), "");
  files.insert("/root/config/standard.kxt");  // the config folder is not where it is looked for
  EXPECT_EQ(gui::StartDesktop({}, "/root/", exists), "");
  files.insert("/root/standard.kxt");
  EXPECT_EQ(gui::StartDesktop({}, "/root/", exists), "/root/standard.kxt");
  // The argument wins over the template, and its name comes back although the set does not hold
  // it: a missing file is not noticed at this stage.
  EXPECT_EQ(gui::StartDesktop({"-o", "/d/show.kxd"}, "/root/", exists), "/d/show.kxd");
}

TEST(MainFormLogicTest, PlaylistMenuEntriesAreNumberedOnlyWithSeveralPlaylists) {
  EXPECT_EQ(gui::OpenPlaylistCaptions(1), std::vector<std::string>{"Open playlist..."});
  EXPECT_EQ(gui::OpenPlaylistCaptions(3),
            (std::vector<std::string>{"Open playlist 1...", "Open playlist 2...", "Open playlist 3..."}));
  EXPECT_TRUE(gui::OpenPlaylistCaptions(0).empty());
  using Entries = std::vector<std::pair<std::string, std::int32_t>>;
  EXPECT_EQ(gui::SavePlaylistEntries(1), (Entries{{"Save playlist...", 0}}));
  // The number beside each caption is the playlist index counted from zero, so "Save playlist
  // 3..." carries 2. These entries run from the last playlist to the first, the open captions from
  // the first to the last.
  EXPECT_EQ(gui::SavePlaylistEntries(3),
            (Entries{{"Save playlist 3...", 2}, {"Save playlist 2...", 1}, {"Save playlist 1...", 0}}));
}

TEST(MainFormLogicTest, MonitorsAreClampedToTheScreensThere) {
  // The result lies between 0 and the number of screens, both included: 3 of 2 screens gives 2, -3
  // gives 0, and with no screen 1 gives 0 as well.
  const std::vector<std::tuple<int, int, int>> cases = {{0, 2, 0}, {-3, 2, 0}, {1, 2, 1}, {2, 2, 2},
                                                        {3, 2, 2}, {7, 1, 1},  {1, 0, 0}};
  for (const auto& [configured, screens, expected] : cases)
    EXPECT_EQ(gui::ChooseMonitor(configured, screens), expected) << configured << " of " << screens;
}

TEST(MainFormLogicTest, AnEmptyTypeEndsTheScreenObjects) {
  MemoryConfiguration config;
  config.WriteString("screenobjects", "ScreenObject0", "Type", "Clock");
  config.WriteString("screenobjects", "ScreenObject1", "Type", "Text");
  config.WriteString("screenobjects", "ScreenObject3", "Type", "Clock");  // after the gap: not read
  const std::vector<gui::ScreenObjectEntry> entries = gui::ReadScreenObjects(config);
  // The size is asserted before the entries are indexed. ScreenObject2 has no type, so reading
  // ends there with two entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].section, "ScreenObject0");
  EXPECT_EQ(entries[1].type, "Text");
  EXPECT_EQ(entries[1].number, 1);
}

TEST(MainFormLogicTest, OnlyPlayingAndFadingPlayersAreAskedAbout) {
  // Each state is paired with an empty player, so neither of the two may count as sounding; below,
  // one such player among others is enough.
  for (const TPlayerState state : {psEmpty, psLoading, psLoaded, psPaused, psStopped, psError})
    EXPECT_FALSE(gui::AnyPlayerSounding({psEmpty, state})) << GetPlayerStateName(state);
  EXPECT_TRUE(gui::AnyPlayerSounding({psLoaded, psPlaying}));
  EXPECT_TRUE(gui::AnyPlayerSounding({psFading}));
  EXPECT_EQ(gui::SaveDesktopQuestion(""), "Desktop has been modified. Save it?");
  EXPECT_EQ(gui::SaveDesktopQuestion("/d/a.kxd"), "Save changes to /d/a.kxd?");
  EXPECT_EQ(gui::MainWindowCaption("Kestrova", ""), "Kestrova - (untitled)");
}

}  // namespace
}  // namespace kes::test
