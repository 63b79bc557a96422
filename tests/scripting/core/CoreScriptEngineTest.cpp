// The core script functions over a real engine: a script chooses a playlist, inserts a file item
// through the system's interfaces and starts it, and the deck plays it.

#include <string>
#include <vector>

#include "playout/deck/OrdinaryPlayerControl.h"
#include "scripting/KestrovaScript.h"
#include "tests/playout/engine/EngineTestSupport.h"

namespace kes::test {
namespace {

// Runs one script against an engine with two playlists, then checks the outcome from both ends:
// what the script logged and what the deck plays. The engine must be on the instance before the
// script runs, because the script's playlist functions work on it. The script has returned by the
// time playback is checked, so the test advances the engine itself and waits for a deck to start.
class CoreScriptEngineTest : public EngineTestBase {};

TEST_F(CoreScriptEngineTest, AScriptSelectsAPlaylistInsertsAFileAndTheDeckPlaysIt) {
  const Ref<TPlaybackEngine> engine = NewEngine(2, false);
  instance_->SetEngine(engine);
  FileItem("/fake/script-song.wav", 20);  // the fake source the device plays for that name

  auto host = TKestrovaScript::Create(data_);
  host->SetScript(
      "var pc: IPlaybackControl;\n"
      "begin\n"
      "  if SelectPlaylist(1) then pc := CurrentPlaylist;\n"
      "  pc.InsertFile(0, '/fake/script-song.wav');\n"
      "  pc.SetAutomation(True);\n"
      "  pc.AutomationPlay;\n"
      "  if not SelectPlaylist(PlaylistCount) then SystemLog('refused ' + IntToStr(PlaylistCount));\n"
      "  SystemLog(IntToStr(CurrentPlaylist.GetIndex) + ' ' + IntToStr(CurrentPlaybackControl.GetCount));\n"
      "  if Playlist(1).GetIndex = PlaybackControl(1).GetIndex then SystemLog('same control');\n"
      "  if Cartwall = nil then SystemLog('no cart wall');\n"
      "  try Playlist(99); except SystemLog(ExceptionParam); end;\n"
      "end.\n");
  host->CompileScript();
  // Cleared after compiling, so the log compared below starts with the run itself.
  instance_->Logger().Clear();
  host->ExecuteScript();
  std::vector<std::string> logged;
  for (const auto& e : instance_->Logger().Entries())
    if (e.category == TLogCategory::lcInfo) logged.push_back(e.text);
  // Indexes run from 0 to 1, so selecting 2 is refused and playlist 1 stays current: "1 1" is its
  // index and its single inserted item.
  EXPECT_EQ(logged, (std::vector<std::string>{"refused 2", "1 1", "same control", "no cart wall",
                                              "List index out of bounds (99)"}));

  TPlaybackControl& control = Control(engine, 1);
  Advance(0);
  ASSERT_TRUE(WaitUntil([&] {
    // Whichever deck took the item counts, so all are searched by title and state.
    for (std::int32_t deck = 0; deck < control.GetPlayerCount(); ++deck) {
      const Ref<IPlaylistItem> item = control.Player(deck).GetItem();
      if (item && item->GetTitle().find("script-song") != std::string::npos &&
          control.Player(deck).GetState() == psPlaying)
        return true;
    }
    return false;
  })) << "the deck plays the inserted item";
  EXPECT_EQ(Control(engine, 0).GetCount(), 0) << "the other playlist is untouched";
  control.AutomationStop();
  host.reset();
  // Undone in reverse order: playback stops, the script host goes, and the instance lets go of the
  // engine last.
  instance_->SetEngine(nullptr);
}

}  // namespace
}  // namespace kes::test
