/*
 * Creates the core module's actions by class ID, as a list would, and runs them against a real
 * playback control behind a fake engine and a recording serial port manager. Effects are read from
 * the control's items, decks and automation state, from the data sent to the ports, or from the
 * error an action raises. Further tests cover the XML form, cloning, captions, registration order
 * and change counting. The control is the engine's single playlist, so index 0 is valid and 1 is
 * already out of range. Table-driven playback tests call NewControl for each case to start from an
 * empty playlist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/interfaces/IActions.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "core/object/Exceptions.h"
#include "core/remote/RemoteController.h"
#include "core/tools/ModelTools.h"
#include "core/tools/StringsAdapter.h"
#include "playout/actions/ActionListAction.h"
#include "playout/actions/AutomationActions.h"
#include "playout/actions/StringActions.h"
#include "playout/actions/URLActions.h"
#include "tests/playout/actions/ActionTestSupport.h"
#include "tests/playout/control/ControlTestSupport.h"
#include "tests/support/FakeSerialPort.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

using test::Seconds;

/// The core module's classes, a playback control behind a fake engine (playlist 0) and a serial
/// port manager that records what it was sent.
class CoreActionsTest : public test::ControlTestBase, public ::testing::Test {
 protected:
  // The journal action is registered after the classes that are already in the factory, so it
  // comes behind them in the class order that one of the tests compares by index.
  CoreActionsTest() {
    factory_.RegisterClass(IAction::IID, test::TJournalAction::ClassRef().GetFactoryClass(), 0);
    instance_->SetSerialPortManager(ports_);
    NewControl();
    test::ActionJournal::Get().Clear();
  }
  // The engine was given the control, so it is detached before the control is released. This
  // destructor runs before those of the base classes, while the instance and the devices are still
  // there.
  ~CoreActionsTest() override {
    instance_->SetEngine(nullptr);
    instance_->SetSerialPortManager(nullptr);
    instance_->SetRemoteController(nullptr);
    ReleaseControl();
  }

  /// A new control (its history kept) as playlist 0 of a new engine, in place of the old ones.
  void NewControl() {
    // The old engine goes first, so the instance does not keep an engine with a released control
    // while the new one is built.
    instance_->SetEngine(nullptr);
    ReleaseControl();
    control_ = Make<TPlaybackControl>(data_, 0);
    TPlaybackControlOptions options = control_->GetOptions();
    control_->SetOptions(options.Exclude(plcoCleanUpHistory));
    // The engine gets a list with one control. Tests that need an invalid playlist can therefore
    // use 1 as well as 3.
    instance_->SetEngine(Make<test::FakeEngine>(data_, std::vector<Ref<IPlaybackControl>>{control_}));
  }
  /// A new object of the registered action class `classID`, as a list would make it.
  Ref<IAction> Create(const std::string& classID) {
    // Goes through the factory's registered classes, so a class that is missing there fails here
    // and not just in the registration test.
    return As<IAction>(CreateObjectByClassName(data_, factory_.GetClasses(IAction::IID), classID));
  }
  /// The text of the error `action` raises; empty when it raises none.
  static std::string ErrorOf(IAction& action, std::int32_t playlist = 0) {
    // Calls the action directly, because a list run logs the error and goes on where these tests
    // need it raised. An exception that is not derived from Exception passes through and fails the
    // test.
    try {
      action.Execute(playlist, 0);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < control_->GetCount(); ++i)
      titles.push_back(control_->GetItem(i)->GetTitle());
    return titles;
  }
  /// The deck that holds `item`, -1 for none.
  std::int32_t DeckOf(const Ref<IPlaylistItem>& item) {
    // Compares the object itself and not its title, so a second item made from the same file does
    // not match.
    for (std::int32_t i = 0; i < control_->GetPlayerCount(); ++i)
      if (Deck(i).GetItem() == item) return i;
    return -1;
  }
  // Ten seconds long with the start-next point at 8 seconds. FileItem also gives the fake device
  // its script for that name and uses the full file name as the title, extension included.
  Ref<IPlaylistItem> Song(const std::string& name) { return Ref<IPlaylistItem>(FileItem(name, 10, 8)); }
  /// A playlist file with `names` (10 s songs), saved in the temporary folder.
  std::string PlaylistFile(const std::string& fileName, const std::vector<std::string>& names) {
    // Building the songs also gives the fake device their scripts, so the items later read from
    // this file can be loaded by name.
    Ref<IPlaylist> playlist = factory_.CreatePlaylist();
    for (const std::string& name : names)
      playlist->Add(Ref<IInterface>(Song(name)));
    const std::string path = folder_.File(fileName);
    playlist->SaveToFile(path);
    return path;
  }
  /// `action`'s element as text, without the XML declaration.
  static std::string XMLOf(IAction& action) {
    const std::string text = action.GetXMLUTF8(ofNone);
    // Cuts off what precedes the element. If there is no such element the whole text is returned,
    // so a failed comparison shows what was really written.
    const std::size_t start = text.find("<Action");
    return start == std::string::npos ? text : text.substr(start);
  }

  Ref<test::FakeSerialPortManager> ports_ = Make<test::FakeSerialPortManager>();
  test::TempFolder folder_{"kes-core-actions"};
};

TEST_F(CoreActionsTest, ComPortSendDecodesItsData) {
  struct Case {
    std::string data;
    std::vector<std::string> sent;  // what COM1 received
    std::string error;
  };
  // A leading $ announces hex pairs, and a second $ makes the rest literal. A last single digit is
  // dropped: "$41424" sends 41 and 42 as "AB", and "$4" sends an empty string. Empty data sends
  // nothing at all, whereas "$" alone sends one empty string. In "$41G2" the first pair is fine,
  // yet nothing is sent, so the data must be decoded completely before the port is written.
  const Case cases[] = {
      {"$414243", {"ABC"}, ""},
      {"$$414243", {"$414243"}, ""},
      {"ABC", {"ABC"}, ""},
      {"", {}, ""},
      {"$", {""}, ""},
      {"$0D0A", {"\r\n"}, ""},
      {"$0d0a", {"\r\n"}, ""},
      {"$41424", {"AB"}, ""},
      {"$4", {""}, ""},
      {"$41G2", {}, "'$G2' is not a valid integer value"},
      {"$4-", {}, "'$4-' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // A new manager for each case, since the recorded data would otherwise add up over the table.
    ports_ = Make<test::FakeSerialPortManager>();
    instance_->SetSerialPortManager(ports_);
    Ref<IComPortAction> action = As<IComPortAction>(Create("ComPortSend"));
    action->SetPort("COM1");
    action->SetValue(c.data);
    if (c.error.empty()) {
      action->Execute(0, 0);
    } else {
      // Written out instead of using ErrorOf because the exception type counts here too, and
      // ErrorOf gives back the text only.
      try {
        action->Execute(0, 0);
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
    }
    EXPECT_EQ(ports_->Sent("COM1"), c.sent);
    EXPECT_EQ(ports_->AllSent().size(), c.sent.empty() ? 0u : 1u) << "no other port was written";
  }
}

TEST_F(CoreActionsTest, ComPortSendNamesItsErrors) {
  Ref<IComPortAction> action = As<IComPortAction>(Create("ComPortSend"));
  action->SetValue("ABC");
  action->SetPort("LPT1");
  EXPECT_EQ(ErrorOf(*action), "Invalid port: LPT1");
  // The fixture keeps its own reference to the manager, so what it recorded can still be checked
  // at the end although the instance has let go of it.
  instance_->SetSerialPortManager(nullptr);
  action->SetPort("COM1");
  EXPECT_EQ(ErrorOf(*action), "No serial port manager attached to instance.");
  EXPECT_TRUE(ports_->AllSent().empty());
}

TEST_F(CoreActionsTest, ComPortXMLHoldsDataAndPortAndReadsAPlainNumberAsACOMPort) {
  Ref<IComPortAction> action = As<IComPortAction>(Create("ComPortSend"));
  action->SetValue("$0D0A");
  action->SetPort("COM4");
  Ref<IXMLDocument> document = factory_.CreateXMLDocument();
  const XMLNode element = action->SaveAsXML(document);
  std::vector<std::string> names;
  for (const XMLNode& child : element.ChildNodes())
    names.push_back(child.NodeName());
  // The names are compared as a complete list, which fixes the order and also shows that title,
  // offset, variables and playlist are left out while they have their defaults.
  EXPECT_EQ(names, (std::vector<std::string>{"Data", "Port"}));
  EXPECT_EQ(element.ChildByName("Port").Text(), "COM4");

  struct Case {
    std::string port;
    std::string read;
  };
  // A port that is a plain number becomes a COM name and loses its leading zeros: "007" is read as
  // COM7. Text that is not wholly a number stays as it is, such as "2a", and an empty port stays
  // empty.
  const Case cases[] = {{"2", "COM2"}, {"007", "COM7"}, {"COM3", "COM3"}, {"", ""}, {"2a", "2a"}};
  for (const Case& c : cases) {
    const std::string text =
        "<Action Class=\"ComPortSend\"><Data>ABC</Data><Port>" + c.port + "</Port></Action>";
    Ref<IComPortAction> read = As<IComPortAction>(CreateItemFromXMLString(data_, IAction::IID, text));
    EXPECT_EQ(read->GetPort(), c.read) << c.port;
    EXPECT_EQ(read->GetValue(), "ABC");
  }
  Ref<IAction> fromFile = As<IAction>(CreateItemFromXMLString(
      data_, IAction::IID, "<Action Class=\"ComPortSend\"><Data>$414243</Data><Port>2</Port></Action>"));
  // Both conversions meet in one run: port "2" was read as COM2, and the data "$414243" is decoded
  // when the action executes, not when it is read.
  fromFile->Execute(0, 0);
  EXPECT_EQ(ports_->Sent("COM2"), std::vector<std::string>{"ABC"});
}

TEST_F(CoreActionsTest, ExecuteCommandExpandsItsCommandForNowPlusBothOffsets) {
  instance_->SetRemoteController(Make<TRemoteController>(data_));
  test::MessageRecorder recorder(data_);
  // 10:59:30 plus the action's own 20 seconds and the caller's 10 is 11:00:00, which the
  // placeholders write as 110000. Leaving out either offset would keep the hour at 10.
  clock_.SetNow(EncodeDateTime(2026, 12, 21, 10, 59, 30));
  Ref<IExecuteCommandAction> action = As<IExecuteCommandAction>(Create("ExecuteCommand"));
  action->SetValue("PLAYLIST 1 LOAD %h%m%s.kxp;AUTOMATION 1 ON");
  action->SetTimeOffset(20);
  action->Execute(0, 10);
  action->SetUseVariables(true);
  action->Execute(0, 10);
  std::vector<std::string> executed;
  // The remote controller splits the text at the semicolon and announces each command by itself.
  // Two runs of two commands make four entries, the first two with the placeholders untouched.
  for (const test::RecordedMessage& message : recorder.Messages())
    if (message.name == kExecuteMessage && !message.params.empty())
      executed.push_back(message.params[0].AsString());
  EXPECT_EQ(executed, (std::vector<std::string>{"PLAYLIST 1 LOAD %h%m%s.kxp", "AUTOMATION 1 ON",
                                                "PLAYLIST 1 LOAD 110000.kxp", "AUTOMATION 1 ON"}));

  instance_->SetRemoteController(nullptr);
  EXPECT_EQ(ErrorOf(*action), "No remote controller attached to instance.");
}

TEST_F(CoreActionsTest, PlayFileWhileStoppedInsertsItAsNextAndStartsAutomation) {
  const Ref<IPlaylistItem> a = Song("a.mp3");
  // Automation is switched on but not started, so the control counts as stopped. The action has to
  // start the playback itself.
  control_->SetAutomation(true);
  AddAll({a});
  ASSERT_FALSE(control_->IsPlaying());
  // The returned item is not used. The action makes its own item from the file name, and the call
  // is needed for the length the fake source gets.
  FileItem("jingle.mp3", 10, 8);  // the fake device's script for the file
  Ref<IFileAction> action = As<IFileAction>(Create("PlayFile"));
  action->SetValue("jingle.mp3");
  action->Execute(0, 0);

  // The action's item is titled "jingle", the file name without its extension, while the songs
  // made by the fixture keep theirs. The title thus shows which of them the action created.
  EXPECT_EQ(Titles(), (std::vector<std::string>{"jingle", "a.mp3"}));
  const Ref<IPlaylistItem> jingle = control_->GetItem(0);
  EXPECT_EQ(As<IFilePlaylistItem>(jingle)->GetFilename(), "jingle.mp3");
  EXPECT_TRUE(control_->GetAutomationPlaying());
  const std::int32_t deck = DeckOf(jingle);
  // Stops the test when no deck holds the item, since -1 is no valid deck number for the next
  // check.
  ASSERT_GE(deck, 0);
  EXPECT_TRUE(Reaches(deck, jingle, psPlaying));
}

TEST_F(CoreActionsTest, PlayFileWhilePlayingInsertsItAfterTheCurrentItemAndFadesToIt) {
  const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3");
  StartAutomation({a, b});
  ASSERT_TRUE(Holds(0, a, psPlaying));
  FileItem("jingle.mp3", 10, 8);
  Ref<IFileAction> action = As<IFileAction>(Create("PlayFile"));
  action->SetValue("jingle.mp3");
  action->Execute(0, 0);

  // The new item stands between the current one and "b.mp3", so the rest of the playlist follows
  // after it.
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a.mp3", "jingle", "b.mp3"}));
  const Ref<IPlaylistItem> jingle = control_->GetItem(1);
  const std::int32_t deck = DeckOf(jingle);
  ASSERT_GE(deck, 0);
  EXPECT_TRUE(Reaches(deck, jingle, psPlaying));
  // Deck 0 still holds the old item while another deck plays the new one: the change is a
  // crossfade and not a hard stop.
  EXPECT_TRUE(Reaches(0, a, psFading)) << "the current item fades out";
}

TEST_F(CoreActionsTest, InsertFileExpandsItsFileNameAndLeavesPlaybackAlone) {
  // One minute before the hour. The action's 30 seconds and the caller's 30 together reach exactly
  // 08:00:00, so "news-%h.mp3" becomes "news-08.mp3"; one offset alone would give "news-07.mp3".
  clock_.SetNow(EncodeDateTime(2026, 12, 21, 7, 59, 0));
  const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3");
  AddAll({a, b, Song("c.mp3")});
  // The decks load the first items in the background; the next index is taken once they hold
  // them and the control has chosen the next deck.
  ASSERT_TRUE(Reaches(0, a, psLoaded));
  ASSERT_TRUE(Reaches(1, b, psLoaded));
  ASSERT_TRUE(Settles());
  // The next index is read before the action runs, because the insertion may move it. A negative
  // value means there is none, and the item is then expected at the front.
  const std::int32_t next = std::max(control_->GetNextIndex(), 0);
  Ref<IFileAction> action = As<IFileAction>(Create("InsertFile"));
  action->SetValue("news-%h.mp3");
  action->SetUseVariables(true);
  action->SetTimeOffset(30);
  action->Execute(0, 30);
  ASSERT_EQ(control_->GetCount(), 4);
  EXPECT_EQ(control_->GetItem(next)->GetTitle(), "news-08");
  EXPECT_EQ(As<IFilePlaylistItem>(control_->GetItem(next))->GetFilename(), "news-08.mp3");
  EXPECT_FALSE(control_->GetAutomationPlaying());
  EXPECT_FALSE(control_->IsPlaying());
}

TEST_F(CoreActionsTest, StreamActionsMakeTheStreamItemTheirDurationAsks) {
  struct Case {
    std::string classID;
    TTimeValue duration;
    std::string itemTitle;
    std::string itemClass;  // class ID of the inserted item
    std::string title;      // its title
  };
  // A duration above zero makes a Stream item of that length. Zero and negative values make an
  // InfiniteStream, as -5 seconds shows. An empty item title stays empty and is not replaced by
  // the URL. Network files have no duration to choose by and have one item class.
  const Case cases[] = {
      {"PlayStream", 0, "Morning show", "InfiniteStream", "Morning show"},
      {"PlayStream", 30 * 60 * Seconds(1), "Morning show", "Stream", "Morning show"},
      {"PlayStream", 30 * 60 * Seconds(1), "", "Stream", ""},
      {"InsertStream", 0, "", "InfiniteStream", ""},
      {"InsertStream", -Seconds(5), "", "InfiniteStream", ""},
      {"InsertNetworkFile", 0, "Interview", "NetworkFile", "Interview"},
      {"InsertNetworkFile", 0, "", "NetworkFile", ""},
  };
  clock_.SetNow(EncodeDateTime(2026, 12, 21, 9, 15, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classID + " " + std::to_string(c.duration) + " '" + c.itemTitle + "'");
    // Starts with an empty playlist, so the item at index 0 is the one this case inserted.
    NewControl();
    Ref<IURLAction> action = As<IURLAction>(Create(c.classID));
    action->SetURL("http://radio.example/%h.mp3");
    action->SetItemTitle(c.itemTitle);
    action->SetUseVariables(true);
    // The network file actions are no stream actions. The query gives null for them and the
    // duration of the table is left unused.
    if (Ref<IStreamAction> stream = Query<IStreamAction>(action)) stream->SetDuration(c.duration);
    action->Execute(0, 0);
    ASSERT_EQ(control_->GetCount(), 1);
    const Ref<IPlaylistItem> item = control_->GetItem(0);
    EXPECT_EQ(item->GetObjectClassID(), c.itemClass);
    EXPECT_EQ(item->GetTitle(), c.title);
    EXPECT_EQ(As<IURLPlaylistItem>(item)->GetURL(), "http://radio.example/09.mp3");
    // The length is compared for finite streams only; for the other classes the table's duration
    // is no promise about the item.
    if (c.itemClass == "Stream") {
      EXPECT_EQ(item->GetDuration(), c.duration);
    }
  }
}

TEST_F(CoreActionsTest, PlayStreamStartsAutomationWithTheStreamItem) {
  control_->SetAutomation(true);
  Ref<IStreamAction> action = As<IStreamAction>(Create("PlayStream"));
  action->SetURL("http://radio.example/live");
  action->SetDuration(30 * 60 * Seconds(1));
  action->Execute(0, 0);
  ASSERT_EQ(control_->GetCount(), 1);
  EXPECT_EQ(control_->GetItem(0)->GetObjectClassID(), "Stream");
  EXPECT_TRUE(control_->GetAutomationPlaying());
}

TEST_F(CoreActionsTest, PlaylistActionsPutTheFilesItemsWhereTheyBelong) {
  const std::string file = PlaylistFile("block.kxp", {"x.mp3", "y.mp3"});
  struct Case {
    std::string classID;
    bool playing;  // automation runs when the action starts
    std::vector<std::string> titles;
    bool automationPlays;
  };
  // While stopped, inserted items go to the front; while "a.mp3" plays they go behind it. Loading
  // replaces what was there and appending leaves it in front. The last column tells whether
  // automation plays afterwards: the two actions with "AndPlay" start it, and inserting into a
  // running playlist does not stop it.
  const Case cases[] = {
      {"LoadPlaylist", false, {"x.mp3", "y.mp3"}, false},
      {"InsertPlaylist", false, {"x.mp3", "y.mp3", "a.mp3", "b.mp3"}, false},
      {"InsertPlaylist", true, {"a.mp3", "x.mp3", "y.mp3", "b.mp3"}, true},
      {"AppendPlaylist", false, {"a.mp3", "b.mp3", "x.mp3", "y.mp3"}, false},
      {"InsertAndPlayPlaylist", false, {"x.mp3", "y.mp3", "a.mp3", "b.mp3"}, true},
      {"LoadAndPlayPlaylist", false, {"x.mp3", "y.mp3"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classID + (c.playing ? " while playing" : " while stopped"));
    NewControl();
    if (c.playing) {
      StartAutomation({Song("a.mp3"), Song("b.mp3")});
    } else {
      // Automation is enabled but idle, so a case that expects playback shows that the action
      // started it.
      control_->SetAutomation(true);
      AddAll({Song("a.mp3"), Song("b.mp3")});
    }
    Ref<IFileAction> action = As<IFileAction>(Create(c.classID));
    action->SetValue(file);
    action->Execute(0, 0);
    EXPECT_EQ(Titles(), c.titles);
    EXPECT_EQ(control_->GetAutomationPlaying(), c.automationPlays);
  }
}

TEST_F(CoreActionsTest, InsertAndPlayPlaylistWhilePlayingFadesToTheFirstInsertedItem) {
  const std::string file = PlaylistFile("block.kxp", {"x.mp3", "y.mp3"});
  const Ref<IPlaylistItem> a = Song("a.mp3"), b = Song("b.mp3");
  StartAutomation({a, b});
  Ref<IFileAction> action = As<IFileAction>(Create("InsertAndPlayPlaylist"));
  action->SetValue(file);
  action->Execute(0, 0);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a.mp3", "x.mp3", "y.mp3", "b.mp3"}));
  // The first inserted item is at index 1, right behind the playing one, and it is the one to fade
  // to. "y.mp3" has to wait its turn.
  const Ref<IPlaylistItem> x = control_->GetItem(1);
  const std::int32_t deck = DeckOf(x);
  ASSERT_GE(deck, 0);
  EXPECT_TRUE(Reaches(deck, x, psPlaying));
  EXPECT_TRUE(Reaches(0, a, psFading));
}

TEST_F(CoreActionsTest, FailuresRaiseAndChangeNothing) {
  AddAll({Song("a.mp3")});
  const std::string file = PlaylistFile("block.kxp", {"x.mp3"});
  Ref<IFileAction> load = As<IFileAction>(Create("LoadPlaylist"));
  // The file is missing, so reading it fails. The old item must survive, which means that the
  // playlist may not be cleared before the new file has been read.
  load->SetValue(folder_.File("missing.kxp"));
  EXPECT_FALSE(ErrorOf(*load).empty()) << "a playlist file that cannot be read";
  EXPECT_EQ(Titles(), std::vector<std::string>{"a.mp3"});

  const std::vector<std::string> classIDs = {"PlayFile",        "InsertFile",         "LoadPlaylist",
                                             "AppendPlaylist",  "PlayStream",         "InsertStream",
                                             "AutomationOn",    "AutomationPlay",     "AutomationNext",
                                             "PlayNetworkFile", "LoadAndPlayPlaylist"};
  for (const std::string& classID : classIDs) {
    SCOPED_TRACE(classID);
    Ref<IAction> action = Create(classID);
    // The file actions get a playlist file that exists, so a missing file cannot be the cause of
    // the error and the playlist index has to be.
    if (Ref<IFileAction> fileAction = Query<IFileAction>(action)) fileAction->SetValue(file);
    action->SetPlaylist(3);
    EXPECT_EQ(ErrorOf(*action), "Invalid playlist 3");
    // With -1 the action takes the caller's playlist. The caller passes 1, and the engine has
    // index 0 only.
    action->SetPlaylist(-1);
    EXPECT_EQ(ErrorOf(*action, 1), "Invalid playlist 1");
  }
  instance_->SetEngine(nullptr);
  for (const std::string& classID : classIDs)
    EXPECT_EQ(ErrorOf(*Create(classID)), "No engine attached to instance.") << classID;
  // Checked after the whole series, so a single action that touched the playlist before it raised
  // would show here. The check on automation below does the same for "AutomationOn".
  EXPECT_EQ(Titles(), std::vector<std::string>{"a.mp3"});
  EXPECT_FALSE(control_->GetAutomation());
}

TEST_F(CoreActionsTest, AutomationActionsSwitchThePlaylist) {
  AddAll({Song("a.mp3"), Song("b.mp3")});
  Create("AutomationOn")->Execute(0, 0);
  EXPECT_TRUE(control_->GetAutomation());
  EXPECT_FALSE(control_->GetAutomationPlaying());
  // Enabling and starting are separate steps: after "AutomationOn" the control is in automation
  // mode but does not play yet.
  Create("AutomationPlay")->Execute(0, 0);
  EXPECT_TRUE(control_->GetAutomationPlaying());
  // The item must really be playing on deck 0 before the fade is asked for, since the decks load
  // and start in the background.
  ASSERT_TRUE(Reaches(0, control_->GetItem(0), psPlaying));
  // Moves the clock by nothing but has the live sources evaluate it once more before the next
  // action.
  Advance(0);
  Create("AutomationNext")->Execute(0, 0);
  EXPECT_TRUE(Reaches(1, control_->GetItem(1), psPlaying));
  Create("AutomationStop")->Execute(0, 0);
  EXPECT_FALSE(control_->GetAutomationPlaying());
  Create("AutomationOff")->Execute(0, 0);
  EXPECT_FALSE(control_->GetAutomation());
}

TEST_F(CoreActionsTest, ActionListActionAddsItsTimeOffsetForTheNestedActions) {
  Ref<IActionListAction> container = As<IActionListAction>(Create("ActionContainer"));
  Ref<IAction> nested = Make<test::TJournalAction>(data_);
  nested->SetTitle("nested");
  container->GetActionList()->Add(nested);
  // The container's 60 seconds and the caller's 15 reach the nested action as 75. The caller's
  // playlist 1 is handed on unchanged, and the journal action notes it without asking the engine
  // for it.
  container->SetTimeOffset(60);
  container->Execute(1, 15);
  const std::vector<test::JournalEntry> entries = test::ActionJournal::Get().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].timeOffset, 75);
  EXPECT_EQ(entries[0].playlist, 1);

  // Offsets read from files may be extreme: the sum stays at the end of the range.
  test::ActionJournal::Get().Clear();
  // Adding 10 to the largest 32-bit value would overflow, which is undefined for signed integers
  // in C++. The sum has to be limited to 2147483647 instead.
  container->SetTimeOffset(std::numeric_limits<std::int32_t>::max());
  container->Execute(0, 10);
  ASSERT_EQ(test::ActionJournal::Get().Entries().size(), 1u);
  EXPECT_EQ(test::ActionJournal::Get().Entries()[0].timeOffset, std::numeric_limits<std::int32_t>::max());
}

TEST_F(CoreActionsTest, AListRunSkipsTheEmergencyContainer) {
  Ref<IActionListAction> emergency = As<IActionListAction>(Create("EmergencyActionContainer"));
  emergency->GetActionList()->Add(Make<test::TJournalAction>(data_));
  emergency->GetActionList()->GetItem(0)->SetTitle("emergency");
  Ref<IActionList> list = factory_.CreateActionList();
  for (const std::string title : {"first", "second"}) {
    Ref<IAction> action = Make<test::TJournalAction>(data_);
    action->SetTitle(title);
    list->Add(action);
    // Puts the container between the two actions, so the run has to step over it and still reach
    // "second".
    if (title == std::string("first")) list->Add(emergency);
  }
  list->Execute(0, 0);
  EXPECT_EQ(test::ActionJournal::Get().Texts(), (std::vector<std::string>{"first", "second"}));
  // Skipping is a matter of the list run. Executed by itself, the container runs its nested
  // actions like a plain one and adds the third note.
  emergency->Execute(0, 0);
  EXPECT_EQ(test::ActionJournal::Get().Texts(), (std::vector<std::string>{"first", "second", "emergency"}));
  EXPECT_TRUE(Query<IEmergencyAction>(emergency));
  EXPECT_FALSE(Query<IEmergencyAction>(Create("ActionContainer")));
}

TEST_F(CoreActionsTest, ActionListXMLNestsTheListAndReadingReplacesIt) {
  Ref<IActionListAction> container = As<IActionListAction>(Create("ActionContainer"));
  EXPECT_EQ(XMLOf(*container), "<Action Class=\"ActionContainer\"><Actions/></Action>")
      << "the nested list is written also when empty";
  // Gives the container an item before it is loaded, so that reading has something to replace. If
  // reading added to the list, the count would not be 2.
  container->GetActionList()->Add(Create("DummyAction"));
  const std::string text =
      "<Action Class=\"ActionContainer\"><Actions><Action Class=\"AutomationOn\"/></Actions>"
      "<Actions><Action Class=\"AutomationOff\"/><Action Class=\"DummyAction\"/></Actions></Action>";
  Ref<IXMLDocument> document = factory_.CreateXMLDocumentFromString(text);
  container->LoadFromXML(document->DocumentElement());
  Ref<IActionList> nested = container->GetActionList();
  ASSERT_EQ(nested->GetCount(), 2) << "the last Actions element wins";
  EXPECT_EQ(nested->GetItem(0)->GetObjectClassID(), "AutomationOff");
  EXPECT_EQ(nested->GetItem(1)->GetObjectClassID(), "DummyAction");

  Ref<IActionListAction> copy = As<IActionListAction>(container->CloneAsAction());
  ASSERT_NE(copy->GetActionList().get(), nested.get());
  ASSERT_EQ(copy->GetActionList()->GetCount(), 2);
  EXPECT_NE(copy->GetActionList()->GetItem(0).get(), nested->GetItem(0).get()) << "a deep copy";
  // Emptying the original must leave the clone with its two actions, which a shared list would
  // not.
  nested->Clear();
  EXPECT_EQ(copy->GetActionList()->GetCount(), 2);
}

TEST_F(CoreActionsTest, ClassesAreRegisteredInOrderWithTheirTexts) {
  struct Expected {
    std::string id;
    std::string description;
    std::string category;
  };
  // The order is part of what is checked, because the classes are compared by index. A new core
  // action has to be entered here at the place where it is registered.
  const std::vector<Expected> expected = {
      {"ComPortSend", "Send data to serial port", "Miscellaneous"},
      {"ExecuteCommand", "Execute command", "Miscellaneous"},
      {"ActionContainer", "Work an action list", ""},
      {"EmergencyActionContainer", "Emergency actions", ""},
      {"DummyAction", "No action", ""},
      {"PlayFile", "Play file", "File"},
      {"InsertFile", "Insert file", "File"},
      {"PlayNetworkFile", "Play network file", "Network file"},
      {"InsertNetworkFile", "Insert network file", "Network file"},
      {"PlayStream", "Play stream", "Stream"},
      {"InsertStream", "Insert stream", "Stream"},
      {"LoadPlaylist", "Load playlist", "Playlist"},
      {"LoadAndPlayPlaylist", "Load and play playlist", "Playlist"},
      {"InsertPlaylist", "Insert playlist", "Playlist"},
      {"InsertAndPlayPlaylist", "Insert and play playlist", "Playlist"},
      {"AppendPlaylist", "Append playlist", "Playlist"},
      {"AutomationOn", "Enable automation", "Automation"},
      {"AutomationOff", "Disable automation", "Automation"},
      {"AutomationPlay", "Start automation playback", "Automation"},
      {"AutomationNext", "Fade to next item", "Automation"},
      {"AutomationStop", "Stop automation playback", "Automation"},
  };
  const std::vector<Ref<IFactoryClass>> classes = factory_.GetClasses(IAction::IID);
  // At least as many and not exactly as many, since the fixture registers its journal action as
  // well. The check also keeps the index in the loop within the vector.
  ASSERT_GE(classes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(classes[i]->GetClassID(), expected[i].id) << i;
    EXPECT_EQ(classes[i]->GetClassDescription(), expected[i].description) << expected[i].id;
    EXPECT_EQ(classes[i]->GetClassCategory(), expected[i].category) << expected[i].id;
  }
  EXPECT_TRUE(Query<IDummyAction>(Create("DummyAction")));
  EXPECT_TRUE(Query<IExecuteCommandAction>(Create("ExecuteCommand")));
}

TEST_F(CoreActionsTest, CaptionsLabelsAndFileFilters) {
  struct Case {
    std::string id;
    std::string caption;
    std::string valueCaption;  // empty: no string action
    std::string filter;        // empty: no file action
  };
  const std::string playlists = GetPlaylistImportFilter(data_);
  const std::string audio = GetAudioFileFilter(data_);
  // The part in brackets is the value of a string action or the item title of a stream action.
  // "PlayNetworkFile" shows its description alone, and so do the actions without a value. Playlist
  // actions ask for playlist files and the two file actions for audio files.
  const Case cases[] = {
      {"ComPortSend", "Send data to serial port (text)", "Data", ""},
      {"ExecuteCommand", "Execute command (text)", "Command:", ""},
      {"PlayFile", "Play file (text)", "Filename", audio},
      {"InsertFile", "Insert file (text)", "Filename", audio},
      {"LoadPlaylist", "Load playlist (text)", "Filename", playlists},
      {"AppendPlaylist", "Append playlist (text)", "Filename", playlists},
      {"PlayStream", "Play stream (title)", "", ""},
      {"PlayNetworkFile", "Play network file", "", ""},
      {"AutomationOn", "Enable automation", "", ""},
      {"ActionContainer", "Work an action list", "", ""},
  };
  // The filters are compared with the results of the same functions, which would also match if
  // both were empty. This makes sure that the playlist filter really offers .kxp files.
  EXPECT_NE(playlists.find("*.kxp"), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Ref<IAction> action = Create(c.id);
    // A query gives null when the action lacks the interface, so one loop can fill string, URL and
    // plain actions alike.
    if (Ref<IStringAction> text = Query<IStringAction>(action)) text->SetValue("text");
    if (Ref<IURLAction> url = Query<IURLAction>(action)) {
      url->SetURL("http://radio.example/live");
      url->SetItemTitle("title");
    }
    EXPECT_EQ(action->GetCaption(), c.caption);
    Ref<IStringAction> text = Query<IStringAction>(action);
    // An action without the interface yields an empty text, which is how the table marks that it
    // has no such value or filter.
    EXPECT_EQ(text ? text->GetValueCaption() : "", c.valueCaption);
    Ref<IFileAction> file = Query<IFileAction>(action);
    EXPECT_EQ(file ? file->GetFileFilter() : "", c.filter);
  }
  Ref<IURLAction> stream = As<IURLAction>(Create("InsertStream"));
  stream->SetURL("http://radio.example/live");
  EXPECT_EQ(stream->GetCaption(), "Insert stream (http://radio.example/live)") << "the URL without a title";
}

TEST_F(CoreActionsTest, SettersAnnounceOnlyChanges) {
  Ref<IComPortAction> port = As<IComPortAction>(Create("ComPortSend"));
  Ref<IStreamAction> stream = As<IStreamAction>(Create("PlayStream"));
  // The pairs hold plain pointers and the lambdas capture by reference, so both actions must stay
  // alive until the loop is done. Each setter is given a value that differs from the current one.
  const std::vector<std::pair<IUpdateObject*, std::function<void()>>> setters = {
      {port.get(), [&] { port->SetValue("$41"); }},
      {port.get(), [&] { port->SetPort("COM2"); }},
      {stream.get(), [&] { stream->SetURL("http://a"); }},
      {stream.get(), [&] { stream->SetItemTitle("A"); }},
      {stream.get(), [&] { stream->SetDuration(Seconds(5)); }},
  };
  for (const auto& [object, set] : setters) {
    // Setters of the same object follow one another, so its counter is taken anew each time and
    // just the difference matters: one step for the first call, none for the second.
    const std::int32_t before = object->GetUpdateState();
    set();
    EXPECT_EQ(object->GetUpdateState(), before + 1);
    set();
    EXPECT_EQ(object->GetUpdateState(), before + 1) << "the same value again changes nothing";
  }
}

TEST_F(CoreActionsTest, EveryClassRoundTripsThroughXMLAndClones) {
  struct Case {
    std::string id;
    std::string xml;  // the element after the common children set below
  };
  // These values differ from the defaults, because a default would not be written and the text
  // could not come back the same. UseVariables is an empty element whose presence means true. The
  // order is the one in which the elements are written, with those of the class itself following.
  const std::string common =
      "<Title>T</Title><TimeOffset>-30</TimeOffset><UseVariables/><Playlist>1</Playlist>";
  // Optional elements are there in some rows and absent in others: the insert actions have no item
  // title or duration, and reading and writing must not add empty ones.
  const Case cases[] = {
      {"ComPortSend", "<Data>$0D0A</Data><Port>COM2</Port>"},
      {"ExecuteCommand", "<Command>PLAYER 1 START</Command>"},
      {"ActionContainer", "<Actions><Action Class=\"DummyAction\"/></Actions>"},
      {"EmergencyActionContainer", "<Actions><Action Class=\"AutomationOn\"/></Actions>"},
      {"DummyAction", ""},
      {"PlayFile", "<Filename>/music/a %h.mp3</Filename>"},
      {"InsertFile", "<Filename>b.mp3</Filename>"},
      {"PlayNetworkFile", "<URL>http://files.example/a.mp3</URL><ItemTitle>A</ItemTitle>"},
      {"InsertNetworkFile", "<URL>http://files.example/b.mp3</URL>"},
      {"PlayStream",
       "<URL>http://radio.example/live</URL><ItemTitle>Live</ItemTitle><Duration>18000000000</Duration>"},
      {"InsertStream", "<URL>http://radio.example/live</URL>"},
      {"LoadPlaylist", "<Filename>p.kxp</Filename>"},
      {"LoadAndPlayPlaylist", "<Filename>p.kxp</Filename>"},
      {"InsertPlaylist", "<Filename>p.kxp</Filename>"},
      {"InsertAndPlayPlaylist", "<Filename>p.kxp</Filename>"},
      {"AppendPlaylist", "<Filename>p.kxp</Filename>"},
      {"AutomationOn", ""},
      {"AutomationOff", ""},
      {"AutomationPlay", ""},
      {"AutomationNext", ""},
      {"AutomationStop", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string text = "<Action Class=\"" + c.id + "\">" + common + c.xml + "</Action>";
    Ref<IAction> read = As<IAction>(CreateItemFromXMLString(data_, IAction::IID, text));
    EXPECT_EQ(read->GetObjectClassID(), c.id);
    EXPECT_EQ(read->GetTitle(), "T");
    EXPECT_EQ(read->GetTimeOffset(), -30);
    EXPECT_TRUE(read->GetUseVariables());
    EXPECT_EQ(read->GetPlaylist(), 1);
    EXPECT_EQ(XMLOf(*read), text);
    // Reading, cloning and assigning are compared by the full XML text. A field that a class
    // forgets to copy goes missing here, provided that its row sets it.
    EXPECT_EQ(XMLOf(*read->CloneAsAction()), text);
    Ref<IAction> assigned = Create(c.id);
    assigned->Assign(read);
    EXPECT_EQ(XMLOf(*assigned), text);
  }
  // A duration may also be read as hours, minutes and seconds: 0:30:00 is 1800 seconds. This form
  // stands apart from the table because the round trip there uses the plain number.
  Ref<IStreamAction> stream = As<IStreamAction>(CreateItemFromXMLString(
      data_, IAction::IID, "<Action Class=\"PlayStream\"><URL>u</URL><Duration>0:30:00</Duration></Action>"));
  EXPECT_EQ(stream->GetDuration(), 30 * 60 * Seconds(1)) << "the clock form of a duration";
  EXPECT_EQ(stream->GetItemTitle(), "");
}

}  // namespace
}  // namespace kes
