/*
 * Runs single actions and whole action lists and compares what they left in the process-wide
 * action journal, the instance's error log and its queue of asynchronous work. A journal action
 * notes its run before it fails, so journal and log together tell what ran and what went wrong.
 * Synchronous runs leave their traces before Execute returns, while an asynchronous run waits in
 * the queue until the test calls RunQueued. Journal and log keep growing within a test, so the
 * table-driven tests clear what they compare before each case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/interfaces/ILogger.h"
#include "playout/actions/ActionRunner.h"
#include "tests/playout/actions/ActionTestSupport.h"

namespace kes {
namespace {

class ActionExecutionTest : public ::testing::Test, protected test::ActionTestBase {
 protected:
  // Filters the captured log down to the error category and keeps its order, so entries of other
  // categories cannot upset an exact comparison.
  std::vector<std::string> Errors() {
    std::vector<std::string> texts;
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.category == lcError) texts.push_back(entry.text);
    return texts;
  }
};

TEST_F(ActionExecutionTest, ListRunsInOrderLogsFailuresAndSkipsEmergencyActions) {
  Ref<IAction> emergency = Make<test::TEmergencyJournalAction>(data_);
  emergency->SetTitle("emergency");
  Ref<IAction> broken = Journal("broken", "deck jammed");
  Ref<IActionList> list = ListOf({Journal("first"), broken, emergency, Journal("last")});
  list->Execute(1, 30);
  // "broken" is in the journal although it failed, because a journal action notes its run before
  // it throws. The emergency action stood between "broken" and "last" and left no note.
  EXPECT_EQ(test::ActionJournal::Get().Texts(), (std::vector<std::string>{"first", "broken", "last"}));
  for (const test::JournalEntry& entry : test::ActionJournal::Get().Entries()) {
    EXPECT_EQ(entry.playlist, 1);
    EXPECT_EQ(entry.timeOffset, 30);
  }
  // The message names the action by its class description, "Note in the journal", and not by its
  // title "broken".
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Error executing action Note in the journal: deck jammed"}));
  EXPECT_EQ(dynamic_cast<test::TJournalAction*>(broken.get())->UpdateDepth(), 0) << "its update was closed";
}

TEST_F(ActionExecutionTest, AnEmergencyActionRunsWhenAskedForItself) {
  Ref<IAction> emergency = Make<test::TEmergencyJournalAction>(data_);
  emergency->SetTitle("emergency");
  emergency->Execute(0, 0);
  EXPECT_EQ(test::ActionJournal::Get().Texts(), std::vector<std::string>{"emergency"});
}

TEST_F(ActionExecutionTest, PlaylistOfTheActionOrTheCallersAndItsBounds) {
  struct Case {
    std::int32_t own;
    std::int32_t callers;
    std::string result;  // the index noted, or the error logged
  };
  // An action's own index wins unless it is negative: own 0 with caller 1 gives 0, own -1 with
  // caller 1 gives 1. The engine is made for 2 playlists, so index 2 is the first one out of
  // range, and -1 on both sides stays -1 and is refused.
  const Case cases[] = {
      {-1, 1, "1"},
      {0, 1, "0"},
      {1, 0, "1"},
      {3, 0, "Error executing action TPlaylistProbeAction: Invalid playlist 3"},
      {-1, 2, "Error executing action TPlaylistProbeAction: Invalid playlist 2"},
      {-1, -1, "Error executing action TPlaylistProbeAction: Invalid playlist -1"},
  };
  instance_->SetEngine(Make<test::FakeEngine>(data_, 2));
  for (const Case& c : cases) {
    test::ActionJournal::Get().Clear();
    instance_->Logger().Clear();
    Ref<IAction> probe = Make<test::TPlaylistProbeAction>(data_);
    probe->SetPlaylist(c.own);
    ListOf({probe, Journal("after")})->Execute(c.callers, 0);
    // Errors go in front of the journal texts, so the first element is the error if the probe
    // failed and the noted index if it did not. "after" comes last in both cases.
    std::vector<std::string> seen = Errors();
    for (const std::string& text : test::ActionJournal::Get().Texts())
      seen.push_back(text);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), c.result) << c.own << " " << c.callers;
    EXPECT_EQ(seen.back(), "after") << "the next action still runs";
  }
  instance_->SetEngine(nullptr);
  // The last case of the table ended with an error, which must go before the log can be compared
  // with a single message.
  instance_->Logger().Clear();
  ListOf({Make<test::TPlaylistProbeAction>(data_)})->Execute(0, 0);
  EXPECT_EQ(Errors(), std::vector<std::string>{
                          "Error executing action TPlaylistProbeAction: No engine attached to instance."});
}

TEST_F(ActionExecutionTest, TimeOffsetsShiftTheClockOfThePlaceholdersAndDelayNothing) {
  struct Case {
    bool useVariables;
    std::int32_t own;
    std::int32_t callers;
    TDateTime now;
    std::string expanded;
  };
  // From 10:59:30, an offset of 3600 gives 11:59:30, 30 gives 11:00:00 and 29 gives 10:59:59, so
  // the hour turns exactly at 30. Going back 3600 from 0:30:00 lands on 23:30 of the day before.
  // Without variables the placeholder stays as written.
  const Case cases[] = {
      {true, 3600, 0, EncodeDateTime(2026, 12, 21, 10, 59, 30), "11"},
      {true, 0, 30, EncodeDateTime(2026, 12, 21, 10, 59, 30), "11"},
      {true, 0, 29, EncodeDateTime(2026, 12, 21, 10, 59, 30), "10"},
      {true, -3600, 0, EncodeDateTime(2026, 12, 21, 0, 30, 0), "23"},
      {true, 0, 0, TDateTime(EncodeDateTime(2026, 12, 21, 14, 0, 0).Value - 1e-12), "14"},
      {false, 3600, 0, EncodeDateTime(2026, 12, 21, 10, 59, 30), "%h"},
  };
  for (const Case& c : cases) {
    ManualTime().SetNow(c.now);
    test::ActionJournal::Get().Clear();
    Ref<IAction> action = Journal("%h");
    action->SetUseVariables(c.useVariables);
    action->SetTimeOffset(c.own);
    const std::int64_t before = ManualTime().TickCount64();
    action->Execute(0, c.callers);
    EXPECT_EQ(test::ActionJournal::Get().Texts(), std::vector<std::string>{c.expanded})
        << c.own << " " << c.callers;
    EXPECT_EQ(ManualTime().TickCount64(), before);
  }
}

TEST_F(ActionExecutionTest, AsyncRunQueuesACopyAndReturnsBeforeAnyActionRan) {
  Ref<IActionList> list = ListOf({Journal("one"), Journal("two")});
  list->ExecuteAsync(0, 5);
  ASSERT_EQ(instance_->Queued().size(), 1u);
  EXPECT_TRUE(test::ActionJournal::Get().Entries().empty()) << "ExecuteAsync ran an action itself";

  // Edits after queueing do not reach the queued run, which holds its own copies.
  list->GetItem(0)->SetTitle("renamed");
  list->Delete(1);
  list->Add(Journal("added later"));
  auto* runner = dynamic_cast<TActionRunner*>(instance_->Queued().front().get());
  ASSERT_NE(runner, nullptr);
  // The runner is inspected while it is still queued, since RunQueued takes it out before running
  // it. Its list must be another object than the edited one, which by now holds "renamed" and
  // "added later".
  EXPECT_NE(runner->List().get(), list.get());
  instance_->RunQueued();
  EXPECT_EQ(test::ActionJournal::Get().Texts(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(test::ActionJournal::Get().Entries()[1].timeOffset, 5);

  ListOf({})->ExecuteAsync(0, 0);
  EXPECT_TRUE(instance_->Queued().empty()) << "an empty list queues nothing";
}

}  // namespace
}  // namespace kes
