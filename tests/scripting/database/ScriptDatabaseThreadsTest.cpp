// The script database's threads: a routine that never returns is stopped at its deadline or by
// deactivation, and the connect thread and a browser calling at once take turns in the script.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces/IPlaylist.h"
#include "tests/scripting/database/ScriptDatabaseTestSupport.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/RecordingDatabaseTree.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

class ScriptDatabaseThreadsTest : public ScriptDatabaseFixture {};

constexpr const char* kRunawayConnect =
    "var Loads: Integer;\n"
    "procedure Connect;\nbegin\n"
    "  SystemLog('looping ' + IntToStr(Loads));\n"
    "  while True do ;\nend;\n"
    "procedure Disconnect;\nbegin\n  SystemLog('disconnect');\nend;\n"
    "begin\n  Loads := Loads + 1;\nend.\n";

TEST_F(ScriptDatabaseThreadsTest, ARunawayConnectEndsAtItsDeadlineAndTheScriptStaysLoaded) {
  Ref<IDatabase> db = Configure(Write("runaway.kxs", std::string(kRequiredRoutines) + kRunawayConnect), 1);
  TScriptDatabase& backend = Backend(db);
  db->SetActive(true);
  for (int cycle = 0; cycle < 2; ++cycle) {
    ASSERT_TRUE(backend.RunConnectCycleNow());
    EXPECT_EQ(db->GetState(), dsConnecting);
  }
  const auto stopped = Logged(TLogCategory::lcError, "Error connecting to ");
  ASSERT_EQ(stopped.size(), 2U);
  for (const std::string& line : stopped)
    EXPECT_NE(line.find("Script stopped"), std::string::npos) << line;
  // Both cycles ran the same script: the main block ran once.
  EXPECT_EQ(Logged(TLogCategory::lcInfo, "looping"), (std::vector<std::string>{"looping 1", "looping 1"}));
}

// Without a deadline only the deactivation can end the call; it does, and the script's Disconnect
// still runs.
TEST_F(ScriptDatabaseThreadsTest, DeactivatingStopsARunawayConnectAtOnce) {
  Ref<IDatabase> db = Configure(Write("runaway.kxs", std::string(kRequiredRoutines) + kRunawayConnect), 0);
  db->SetActive(true);
  Backend(db).WakeConnectThread();
  ASSERT_TRUE(
      WaitUntil([&] { return !Logged(TLogCategory::lcInfo, "looping").empty(); }, std::chrono::seconds(30)));
  db->SetActive(false);
  EXPECT_EQ(db->GetState(), dsDisconnected);
  EXPECT_EQ(Logged(TLogCategory::lcInfo, "disconnect").size(), 1U);
  ASSERT_TRUE(WaitUntil([&] { return !Logged(TLogCategory::lcError, "Script stopped").empty(); }));

  // Switched on again, the same script connects again (and loops again until the list goes).
  instance_->Logger().Clear();
  db->SetActive(true);
  Backend(db).WakeConnectThread();
  ASSERT_TRUE(WaitUntil([&] { return !Logged(TLogCategory::lcInfo, "looping 1").empty(); },
                        std::chrono::seconds(30)));
  db->SetActive(false);
  EXPECT_EQ(db->GetState(), dsDisconnected);
}

// The connect thread's cycles and a browser thread's searches and tree fills run in the script
// one at a time: a routine entered while another runs would see the busy flag set.
TEST_F(ScriptDatabaseThreadsTest, TheConnectThreadAndABrowserTakeTurnsInTheScript) {
  Ref<IDatabase> db =
      Configure(Write("turns.kxs", std::string(kRequiredRoutines) +
                                       "var Busy, Calls: Integer;\n"
                                       "procedure Enter;\nbegin\n"
                                       "  if Busy <> 0 then SystemLog('overlap');\n"
                                       "  Busy := Busy + 1; Calls := Calls + 1;\nend;\n"
                                       "procedure Leave;\nvar k, s: Integer;\nbegin\n"
                                       "  s := 0; for k := 1 to 2000 do s := s + k;\n"
                                       "  Busy := Busy - 1;\nend;\n"
                                       "function ConnectionAlive: Boolean;\nbegin\n"
                                       "  Enter; Result := True; Leave;\nend;\n"
                                       "procedure IsConnected;\nbegin\n  Enter; Leave;\nend;\n"
                                       "procedure SearchItems(const text: string; playlist: IPlaylist);\n"
                                       "begin\n  Enter;\n"
                                       "  playlist.Add(CreatePlaylistItem(text + IntToStr(Calls)));\n"
                                       "  Leave;\nend;\n"
                                       "procedure FillDatabaseTree(tree: IDatabaseTree; parent: Cardinal;\n"
                                       "  db: IDatabase; nodeType: TDatabaseTreeNodeType; caption: string;\n"
                                       "  duration: TTimeValue; expectChildren: Boolean; data: string);\n"
                                       "begin\n  Enter;\n"
                                       "  tree.AddNode(parent, db, ntText, IntToStr(Calls), False, 0, '');\n"
                                       "  Leave;\nend;\n"
                                       "begin\nend.\n"));
  databases_->ConnectAllSync();
  ASSERT_EQ(db->GetState(), dsConnected);
  TScriptDatabase& backend = Backend(db);
  constexpr int kRounds = 100;
  std::atomic<int> cycles{0};
  std::thread connect([&] {
    for (int k = 0; k < kRounds; ++k)
      if (backend.RunConnectCycleNow()) ++cycles;
  });
  Ref<IPlaylist> found = factory_.CreatePlaylist();
  Ref<TRecordingTree> tree = Make<TRecordingTree>();
  for (int k = 0; k < kRounds; ++k) {
    db->SearchItems("s", found);
    db->FillDatabaseTree(tree, 0, TDatabaseNodeData{});
  }
  connect.join();
  EXPECT_EQ(cycles.load(), kRounds);
  EXPECT_EQ(found->GetCount(), kRounds);
  EXPECT_EQ(tree->nodes.size(), static_cast<std::size_t>(kRounds));
  EXPECT_TRUE(Logged(TLogCategory::lcInfo, "overlap").empty());
  EXPECT_EQ(db->GetState(), dsConnected);
}

}  // namespace
}  // namespace kes::test
