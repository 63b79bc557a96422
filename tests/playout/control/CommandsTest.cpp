/*
 * Drives two playback controls with text commands through a real remote controller, and with event
 * messages posted straight into a control's queue. Handling is asynchronous, in each control's
 * message thread, so a test sends a command, lets Settle wait until both controls have answered a
 * later CHECK, and then inspects options, decks, titles or log entries. Event actions are probes
 * that append to a global list, which tests read as a copy through Runs(). Command texts count
 * playlists and decks from one, while the C++ calls count them from zero.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/interfaces/IEventList.h"
#include "core/interfaces/IRemoteController.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/remote/RemoteController.h"
#include "playout/actions/BaseAction.h"
#include "tests/playout/control/ControlTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

using test::WaitUntil;

/// What the event probe saw on each run. Any thread.
struct EventRun {
  std::string title;
  std::int32_t playlist = -1;
  // True only if the thread that ran the action owned the lock itself; a lock held by some other
  // thread at that moment does not count.
  bool controlLocked = false;
};

// Guards gRuns and gWatched together, since probes write from a message thread while the test body
// reads or resets them.
std::mutex gRunsMutex;
std::vector<EventRun> gRuns;
// Not an owner. The fixture sets it after building the first control and clears it before
// releasing that control, so a late probe finds null instead of a destroyed object.
TPlaybackControl* gWatched = nullptr;

/// Notes its title, the playlist it was given and whether the watched control's lock was held
/// by the running thread.
class TEventProbeAction : public TBaseAction {
  KES_CLASS(TEventProbeAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t) override {
    // Held for the whole body, so the fixture's destructor cannot clear gWatched between the null
    // test and the call through it. With no watched control the lock flag is recorded as false.
    std::lock_guard lock(gRunsMutex);
    gRuns.push_back({GetTitle(), playlist, gWatched && gWatched->CurrentMutex()->HeldByCurrentThread()});
  }
};
KES_DEFINE_CLASS(TEventProbeAction)

std::vector<EventRun> Runs() {
  std::lock_guard lock(gRunsMutex);
  // Returns a copy made under the lock, so callers can loop over it while further probes run.
  return gRuns;
}

/// Two playlists (index 0 and 1) of two decks each behind the real remote controller; commands
/// arrive as they do from remotes, in each control's message thread.
class CommandsTest : public test::ControlTestBase, public ::testing::Test {
 protected:
  CommandsTest() {
    instance_->SetRemoteController(remote_);
    factory_.RegisterClass(IAction::IID, TEventProbeAction::ClassRef().GetFactoryClass(), 0);
    control_ = Make<TPlaybackControl>(data_, 0);
    second_ = Make<TPlaybackControl>(data_, 1);
    // The globals outlive a fixture, so runs noted by an earlier test are cleared here. Only the
    // first control is watched; the lock flag says nothing about the second.
    std::lock_guard lock(gRunsMutex);
    gRuns.clear();
    gWatched = control_.get();
  }
  ~CommandsTest() override {
    {
      // The inner scope gives the mutex back before the controls are released: a probe still
      // running in a message thread needs it to finish.
      std::lock_guard lock(gRunsMutex);
      gWatched = nullptr;
    }
    control_ = nullptr;
    second_ = nullptr;
    EXPECT_TRUE(test::PlaybackControlThreadsGone());
    // The remote controller holds the instance: it goes once the controls have let go of it.
    instance_->SetRemoteController(nullptr);
  }

  /// Sends `command` and waits until both controls have handled it.
  void Send(const std::string& command) {
    remote_->ExecuteCommand(command);
    Settle();
  }
  /// Waits until both controls have handled everything sent before: each answers a CHECK of
  /// its own with one of its two log entries after it. (A command that is a CHECK itself is
  /// sent with ExecuteCommand: its answer could otherwise count for the next wait.)
  void Settle() {
    // Remembers the log length first, so that answers to earlier CHECKs are not counted for this
    // wait.
    const std::size_t before = instance_->Logger().Entries().size();
    remote_->ExecuteCommand("PLAYLIST 1 CHECK");
    remote_->ExecuteCommand("PLAYLIST 2 CHECK");
    // A failed ASSERT returns from this helper only; the calling test carries on with its own
    // expectations.
    ASSERT_TRUE(WaitUntil([&] { return CheckAnswers(before) >= 2; })) << "no answer";
  }
  // Counts answers without telling which control gave them. Settle needs two because it asks each
  // of the two controls once.
  std::size_t CheckAnswers(std::size_t from) {
    const auto entries = instance_->Logger().Entries();
    std::size_t count = 0;
    for (std::size_t i = from; i < entries.size(); ++i)
      if (entries[i].text == "No errors found." || entries[i].text == "Some items caused errors.") ++count;
    return count;
  }
  // Searches the whole log of the test for an exact text, so it cannot tell a first occurrence
  // from a repeated one. Use distinct texts where that matters.
  bool Logged(TLogCategory category, const std::string& text) {
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.category == category && entry.text == text) return true;
    return false;
  }
  std::vector<std::string> Titles(TPlaybackControl& control) {
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < control.GetCount(); ++i)
      titles.push_back(control.GetItem(i)->GetTitle());
    return titles;
  }
  /// An event of the first control's list whose actions note `title`.
  Ref<IEventListItem> AddEvent(const std::string& title, bool inAutomation, bool inAssist) {
    // The description and the probe's title are the same text, so a test can match a run and its
    // log entry to this event. The event is returned for its object id and for removing it again.
    Ref<IEventListItem> event = factory_.CreateEventListItem();
    event->SetDescription(title);
    event->SetRunInAutomation(inAutomation);
    event->SetRunInAssist(inAssist);
    Ref<TEventProbeAction> action = Make<TEventProbeAction>(data_);
    action->SetTitle(title);
    event->GetActionList()->Add(Ref<IInterface>(static_cast<IAction*>(action.get())));
    control_->GetEventList()->Add(Ref<IInterface>(event));
    return event;
  }
  /// Delivers "EVENTLIST_EVENT" to the first control as its event list sends it.
  void Announce(TObjectID id, bool forced) {
    // The sender must be the event list's own object id; the same message under another id is
    // ignored, as the last test in this suite shows. The parameters are the event's id, then the
    // forced flag.
    data_->GetMessageDispatcher()->PostMessage(
        control_->MessageQueue()->GetHandle(),
        MakeMessage("EVENTLIST_EVENT", control_->GetEventList()->GetObjectID(),
                    {Variant(static_cast<std::int64_t>(id)), Variant(forced)}));
  }

  // Created by its member initialiser from the base class's data_, so it already exists when the
  // constructor body hands it to the instance.
  Ref<TRemoteController> remote_ = Make<TRemoteController>(data_);
  Ref<TPlaybackControl> second_;
  test::TempFolder folder_{"kes-commands"};
};

// Both controls start each case with the same value, so a change in the wrong one shows. For
// "AUTOMATION 1 OFF" both start on, and afterwards the first is off while the second is still on.
TEST_F(CommandsTest, AutomationWordsSwitchOnlyTheirOwnPlaylist) {
  struct Case {
    const char* command;
    bool before;
    bool first;
    bool second;
  };
  // The command words are matched by case, so the lower-case line switches nothing. "XAUTOMATION"
  // and "AUTOMATION 11" check that neither the end of a longer word nor the first digit of a
  // longer number is taken for a match.
  const Case cases[] = {
      {"AUTOMATION 1 ON", false, true, false},
      {"AUTOMATION 1 OFF", true, false, true},
      {"AUTOMATION 1 ON/OFF", false, true, false},
      {"AUTOMATION 2 ON", false, false, true},
      {"automation 1 on", false, false, false},
      {"AUTOMATION 1 SIDEWAYS", false, false, false},
      // A command for another machine carries the words further on: it switches nothing here.
      {"RPC host AUTOMATION 1 OFF", true, true, true},
      {"XAUTOMATION 1 ON", false, false, false},
      {"AUTOMATION 11 ON", false, false, false},
  };
  for (const Case& c : cases) {
    control_->SetAutomation(c.before);
    second_->SetAutomation(c.before);
    Send(c.command);
    EXPECT_EQ(control_->GetAutomation(), c.first) << c.command;
    EXPECT_EQ(second_->GetAutomation(), c.second) << c.command;
  }
}

// Option names are compared without regard to case, unlike the command words around them.
// AllowAutomation is the exception that a command cannot change.
TEST_F(CommandsTest, OptionWordsChangeTheNamedOptionButNeverThePermissionToAutomate) {
  const TPlaybackControlOptions start = control_->GetOptions();
  ASSERT_TRUE(start.Contains(plcoAllowAutomation));
  Send("PLAYLIST 1 OPTION allowautomation OFF");
  EXPECT_EQ(control_->GetOptions(), start);

  Send("PLAYLIST 1 OPTION liveBACKTIMING ON/OFF");
  EXPECT_NE(control_->GetOptions().Contains(plcoLiveBacktiming), start.Contains(plcoLiveBacktiming));
  Send("PLAYLIST 1 OPTION LiveBacktiming ON/OFF");
  EXPECT_EQ(control_->GetOptions(), start) << "toggled back";

  Send("PLAYLIST 1 OPTION SaveEvents ON");
  EXPECT_TRUE(control_->GetOptions().Contains(plcoSaveEvents));
  // Compares the second control with the first one's starting options, so it relies on both
  // starting with the same SaveEvents setting.
  EXPECT_EQ(second_->GetOptions().Contains(plcoSaveEvents), start.Contains(plcoSaveEvents))
      << "only playlist 1";
  Send("PLAYLIST 1 OPTION SaveEvents OFF");
  EXPECT_FALSE(control_->GetOptions().Contains(plcoSaveEvents));
  Send("PLAYLIST 1 OPTION NoSuchOption ON");
  // A copy, because Exclude changes the set it is called on. SaveEvents was switched off just
  // before, so the starting set without it must remain after the unknown option name.
  TPlaybackControlOptions expected = start;
  EXPECT_EQ(control_->GetOptions(), expected.Exclude(plcoSaveEvents));
}

TEST_F(CommandsTest, SwapExchangesTheItemsOfTwoDecksCountedFromOne) {
  const Ref<IPlaylistItem> a(FileItem("a.mp3", 10)), b(FileItem("b.mp3", 10));
  AddAll({a, b});
  Deck(0).LoadItem(a, false);
  Deck(1).LoadItem(b, false);
  ASSERT_TRUE(Reaches(0, a, psLoaded) && Reaches(1, b, psLoaded));

  // Each of these must leave both decks alone: a deck with itself, deck 0, deck 3 of two, a number
  // too large for a 64-bit integer, and a swap in the other playlist.
  for (const char* nothing : {"PLAYLIST 1 SWAP 2 2", "PLAYLIST 1 SWAP 0 1", "PLAYLIST 1 SWAP 1 3",
                              "PLAYLIST 1 SWAP 1 99999999999999999999", "PLAYLIST 2 SWAP 1 2"}) {
    Send(nothing);
    EXPECT_TRUE(Holds(0, a, psLoaded) && Holds(1, b, psLoaded)) << nothing;
  }
  // Decks 1 and 2 of the command are Deck(0) and Deck(1) here, so b must turn up in Deck(0) and a
  // in Deck(1).
  Send("PLAYLIST 1 SWAP 1 2");
  EXPECT_TRUE(Reaches(0, b, psLoaded));
  EXPECT_TRUE(Reaches(1, a, psLoaded));
}

TEST_F(CommandsTest, AllPlayersReachesTheDecksOfEveryPlaylist) {
  const Ref<IPlaylistItem> a(FileItem("a.mp3", 60)), b(FileItem("b.mp3", 60)), c(FileItem("c.mp3", 60));
  AddAll({a, b});
  Updating(*second_, [&] { second_->Add(Ref<IInterface>(c)); });
  Deck(0).LoadItem(a, false);
  Deck(1).LoadItem(b, false);
  // A plain reference into the second control; it stays usable because this test neither changes
  // that control's player count nor releases it.
  TBaseOrdinaryPlayerControl& other = second_->Player(0);
  other.LoadItem(c, false);
  ASSERT_TRUE(Reaches(0, a, psLoaded) && Reaches(1, b, psLoaded));
  ASSERT_TRUE(WaitUntil([&] { return other.GetState() == psLoaded; }));

  Send("ALL PLAYERS START");
  EXPECT_TRUE(Reaches(0, a, psPlaying));
  EXPECT_TRUE(Reaches(1, b, psPlaying));
  EXPECT_TRUE(WaitUntil([&] { return other.GetState() == psPlaying; }));

  // All three decks are playing at this point, so the toggle must pause them. If only the leading
  // START were recognised, they would go on playing.
  Send("ALL PLAYERS START/PAUSE");
  EXPECT_TRUE(Reaches(0, a, psPaused)) << "the longer word is found too";
  EXPECT_TRUE(WaitUntil([&] { return other.GetState() == psPaused; }));

  Send("ALL PLAYERS STOP");
  // Accepts every state other than playing and paused, because what a deck does after a stop, such
  // as unloading its item, depends on its options.
  for (TBaseOrdinaryPlayerControl* deck : {&Deck(0), &Deck(1), &other})
    EXPECT_TRUE(WaitUntil([&] { return deck->GetState() != psPlaying && deck->GetState() != psPaused; }))
        << "a deck was not stopped";
}

TEST_F(CommandsTest, FileCommandsLoadInsertAndAddAndLogTheirErrors) {
  const std::string list = folder_.File("two.kxp");
  {
    Ref<IPlaylist> saved = factory_.CreatePlaylist();
    Updating(*saved, [&] {
      saved->Add(Ref<IInterface>(FileItem("x.mp3", 10)));
      saved->Add(Ref<IInterface>(FileItem("y.mp3", 10)));
    });
    saved->SaveToFile(list);
  }
  Send("PLAYLIST 1 LOAD " + list);
  EXPECT_EQ(Titles(*control_), (std::vector<std::string>{"x.mp3", "y.mp3"}));
  EXPECT_TRUE(Logged(lcInfo, "Loaded " + list));

  // Once the decks have loaded what they take, the first one is next: the next index is the
  // top of the list.
  ASSERT_TRUE(Settles(kAnyDecks));
  Send("PLAYLIST 1 INSERT " + list);
  EXPECT_EQ(Titles(*control_), (std::vector<std::string>{"x.mp3", "y.mp3", "x.mp3", "y.mp3"}));
  Send("PLAYLIST 1 APPEND " + list);
  // Two items loaded, two inserted and two appended make six.
  EXPECT_EQ(control_->GetCount(), 6);

  // With the last item in a deck the next index lies past the end: the items are appended.
  // (A list cannot let go of an item that a deck is still loading: the decks finish first.)
  ASSERT_TRUE(Settles(kAnyDecks));
  Send("PLAYLIST 1 LOAD " + list);
  // LOAD has replaced the six items with two, so index 1 is the last item. With it in a deck the
  // next index is 2, which equals the count.
  Deck(0).LoadItem(control_->GetItem(1), false);
  ASSERT_TRUE(Settles(kAnyDecks));
  Send("PLAYLIST 1 INSERT " + list);
  EXPECT_EQ(Titles(*control_), (std::vector<std::string>{"x.mp3", "y.mp3", "x.mp3", "y.mp3"}));
  EXPECT_TRUE(Logged(lcInfo, "Inserted " + list));

  const std::string song = folder_.File("song.mp3");
  Send("PLAYLIST 1 INSERTFILE " + song);
  // Four items from the previous step plus one make five; ADDFILE then brings the count to six,
  // which the failed load below must leave unchanged.
  EXPECT_EQ(control_->GetCount(), 5);
  Send("PLAYLIST 1 ADDFILE " + song);
  ASSERT_EQ(control_->GetCount(), 6);
  EXPECT_TRUE(Logged(lcInfo, "Added " + song));

  const std::string missing = folder_.File("missing.kxp");
  Send("PLAYLIST 1 LOAD " + missing);
  EXPECT_EQ(control_->GetCount(), 6) << "a failed load changes nothing";
  bool reported = false;
  // Only the beginning of the entry is compared; the reason that follows the colon is left open.
  for (const auto& entry : instance_->Logger().Entries())
    reported |= entry.category == lcError && entry.text.starts_with("Error loading " + missing + ": ");
  EXPECT_TRUE(reported);
  EXPECT_EQ(second_->GetCount(), 0) << "PLAYLIST 1 is the first playlist only";
}

TEST_F(CommandsTest, ScheduledEventsRunInTheModeTheyAreMeantFor) {
  struct Case {
    bool inAutomation, inAssist, automation, forced, runs;
  };
  // An event runs if its flag for the current mode is set, or if it is forced. For example {true,
  // false, false, false, false} is an automation event announced in assist mode, which stays
  // silent, while {false, false, true, true, true} runs just because it is forced.
  const Case cases[] = {
      {true, false, true, false, true},   {true, false, false, false, false},
      {false, true, false, false, true},  {false, true, true, false, false},
      {false, false, true, false, false}, {false, false, false, false, false},
      {false, false, false, true, true},  {false, false, true, true, true},
  };
  // Gives each case its own title, because the runs and the log pile up over the loop and a shared
  // title would let an earlier run count for a later case.
  int n = 0;
  for (const Case& c : cases) {
    const std::string title = "event " + std::to_string(n++);
    const Ref<IEventListItem> event = AddEvent(title, c.inAutomation, c.inAssist);
    control_->SetAutomation(c.automation);
    Announce(event->GetObjectID(), c.forced);
    // The CHECK sent here is queued behind the announcement, so its answer shows that the event
    // has been dealt with, even when nothing was meant to run.
    Settle();
    bool ran = false;
    for (const EventRun& run : Runs())
      ran |= run.title == title;
    EXPECT_EQ(ran, c.runs) << title;
    EXPECT_EQ(Logged(lcInfo, "Executing event " + title), c.runs) << title;
  }
  for (const EventRun& run : Runs()) {
    EXPECT_EQ(run.playlist, 0);
    EXPECT_FALSE(run.controlLocked) << "the actions run after the control's update";
  }

  const std::size_t before = Runs().size();
  // Allowed in both modes and announced as forced, so its absence from the list is the one reason
  // left for it not to run. The id is read before the removal.
  const Ref<IEventListItem> gone = AddEvent("gone", true, true);
  const TObjectID id = gone->GetObjectID();
  control_->GetEventList()->Remove(Ref<IInterface>(gone));
  Announce(id, true);
  Settle();
  EXPECT_EQ(Runs().size(), before) << "an event no longer in the list is ignored";
}

TEST_F(CommandsTest, InstructionsFromOtherSendersAreIgnored) {
  // Permitted in both modes and forced below, so that only the foreign sender id can keep it from
  // running.
  const Ref<IEventListItem> event = AddEvent("foreign", true, true);
  // "EXECUTE" and "EVENTLIST_EVENT" posted under another object's id.
  const TObjectID stranger = second_->GetObjectID();
  const TMessageHandle queue = control_->MessageQueue()->GetHandle();
  data_->GetMessageDispatcher()->PostMessage(queue,
                                             MakeMessage("EXECUTE", stranger, {Variant("AUTOMATION 1 ON")}));
  data_->GetMessageDispatcher()->PostMessage(
      queue, MakeMessage("EVENTLIST_EVENT", stranger,
                         {Variant(static_cast<std::int64_t>(event->GetObjectID())), Variant(true)}));
  // Both foreign messages went into the same queue before this CHECK, so once it is answered they
  // have been taken out and passed over.
  Settle();
  EXPECT_FALSE(control_->GetAutomation());
  EXPECT_TRUE(Runs().empty());
}

}  // namespace
}  // namespace kes
