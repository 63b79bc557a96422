/*
 * Drives the playback engine through its public calls and through messages posted to its queue,
 * then checks the playlists, wall, files, log and modified flag that result. The tests build an
 * engine with the fixture, feed it small XML desktops or deck messages, and compare titles, child
 * elements or active decks. Because the engine handles messages on its queue after the post
 * returns, tests wait for a state or settle the queues before they check the flag or the deck
 * list. Finalize comes last for an engine: it saves event lists, empties the engine and waits for
 * its controls to be released.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/tools/FileTools.h"
#include "playout/cart/CartPlayerControl.h"
#include "tests/playout/engine/EngineTestSupport.h"
#include "tests/support/MessageRecorder.h"

namespace kes {
namespace {

using test::WaitUntil;

/// A desktop plugin like the browser host: appends one "Browsers" element named after itself
/// and notes every call in a journal. Called from the thread that uses the engine.
class TestDesktopPlugin final : public TInterfacedObject, public virtual IEngineDesktopPlugin {
 public:
  // The journal is held by reference and can be shared by several plugins, so one list shows the
  // order of calls across them. It has to outlive every call made to the plugin.
  TestDesktopPlugin(std::string name, std::vector<std::string>& journal)
      : name_(std::move(name)), journal_(journal) {}

  // Collects the owners of all "Browsers" elements, not just its own. With elements saved by "one"
  // and "three", plugin "one" notes "one read one,three", which shows that each plugin receives
  // the whole desktop root.
  void LoadDesktopContents(const XMLNode& xml) override {
    std::string seen;
    for (const XMLNode& child : xml.ChildNodes())
      if (child.NodeName() == "Browsers") seen += (seen.empty() ? "" : ",") + child.GetAttribute("Owner");
    journal_.push_back(name_ + " read " + seen);
  }
  // Leaves two traces of the template flag: ActivePage is "0" for a template and "1" for a
  // desktop, and the journal text differs. A test can therefore check the flag from the written
  // file as well as from the call.
  void SaveDesktopContents(const Ref<IXMLDocument>& document, XMLNode& parent, bool asTemplate) override {
    XMLNode browsers = document->CreateElement("Browsers");
    browsers.SetAttribute("Owner", name_);
    browsers.SetAttribute("ActivePage", asTemplate ? "0" : "1");
    parent.AppendChild(browsers);
    journal_.push_back(name_ + (asTemplate ? " saved template" : " saved desktop"));
  }
  void ClearDesktopContents() override { journal_.push_back(name_ + " cleared"); }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
};

/// A desktop plugin whose part of the desktop cannot be written.
class FailingDesktopPlugin final : public TInterfacedObject, public virtual IEngineDesktopPlugin {
 public:
  void LoadDesktopContents(const XMLNode&) override {}
  // Throws before it adds anything to the parent, so a save fails while the document is still
  // being put together.
  void SaveDesktopContents(const Ref<IXMLDocument>&, XMLNode&, bool) override {
    throw Exception("the browsers cannot be written");
  }
  void ClearDesktopContents() override {}
};

/// One file item element of 10 s whose source is `name`.
std::string ItemXML(const std::string& name) {
  // The duration counts units of 100 ns, so 100000000 gives the 10 s. Title and file name are the
  // same, which lets a title check identify the source. The name is inserted unescaped and must
  // not contain XML markup characters.
  return "<PlaylistItem Class=\"File\"><Title>" + name + "</Title><Duration>100000000</Duration><Filename>" +
         name + "</Filename></PlaylistItem>";
}
// Builds one playlist element with an item for each name. The extra text goes behind the items but
// inside the playlist, so a bad element placed there is met only after the good items.
std::string ControlXML(const std::vector<std::string>& names, const std::string& extra = "") {
  std::string text = "<PlaybackControl><Playlist Title=\"P\">";
  for (const std::string& name : names)
    text += ItemXML(name);
  return text + extra + "</Playlist></PlaybackControl>";
}

// Adds desktop files, posted deck messages and a view of the active decks to the shared engine
// fixture.
class EngineTest : public test::EngineTestBase {
 protected:
  // Wraps the body in a version 5 root element and returns the full path. A file of the same name
  // is overwritten, so a loop may reuse one name. The temporary stream closes at the end of its
  // statement, so the file is complete before the path is returned.
  std::string WriteDesktop(const std::string& name, const std::string& body) {
    const std::string file = root_.File(name);
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Kestrova Version=\"5\">" << body
                        << "</Kestrova>\n";
    return file;
  }
  /// Posts a deck message as deck (type, playlist, player) would send it.
  void PostDeckMessage(const Ref<TPlaybackEngine>& engine, std::string_view name, std::int32_t type,
                       std::int32_t playlist, std::int32_t player) {
    // The type travels as an unsigned byte, the two indexes as 32-bit integers. Type 0 stands for
    // a playlist deck and type 1 for a cart slot. Only the message is posted and no player is
    // started, so a test can name decks freely.
    instance_->Dispatcher().PostMessage(
        engine->MessageQueue()->GetHandle(),
        MakeMessage(std::string(name), 0,
                    {Variant(static_cast<std::uint8_t>(type)), Variant(playlist), Variant(player)}));
  }
  /// The decks of the active list as (playlist, player) pairs, -1 as playlist for cart slots.
  static std::vector<std::pair<std::int32_t, std::int32_t>> Active(const Ref<TPlaybackEngine>& engine) {
    // Keeps the engine's own order, so comparing the result also checks which deck is first.
    std::vector<std::pair<std::int32_t, std::int32_t>> decks;
    for (const Ref<IPlayerControl>& deck : engine->GetActivePlayers())
      decks.emplace_back(deck->GetPlaybackControlIndex(), deck->GetIndex());
    return decks;
  }
  // Needs an engine built with the wall, since an engine without one returns null here.
  static void SetWallOptions(const Ref<TPlaybackEngine>& engine, TCartwallControlOptions options) {
    engine->GetCartwallControl()->SetOptions(options);
  }
};

TEST_F(EngineTest, InitializeBuildsThePlaylistsAndTheWallFromTheSettings) {
  struct Case {
    std::int32_t playlists;
    bool cartwall;
  };
  for (const Case& c : {Case{1, true}, Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE(std::to_string(c.playlists) + (c.cartwall ? " with wall" : " without wall"));
    // The log is shared by the engines of all rounds. Clearing it makes the exact counts below
    // belong to this engine alone.
    instance_->Logger().Clear();
    const Ref<TPlaybackEngine> engine = NewEngine(c.playlists, c.cartwall);
    ASSERT_EQ(engine->GetPlaybackControlCount(), c.playlists);
    for (std::int32_t i = 0; i < c.playlists; ++i) {
      EXPECT_EQ(engine->GetPlaybackControl(i)->GetIndex(), i);
      EXPECT_EQ(engine->GetPlayerCount(i), 2);
    }
    // Valid indexes run from 0 to the count minus one, so with 3 playlists index 3 is the first
    // that throws.
    EXPECT_THROW(engine->GetPlaybackControl(c.playlists), EListError);
    EXPECT_EQ(engine->GetCartwallControl() != nullptr, c.cartwall);
    EXPECT_EQ(engine->GetCartPlayerCount(), c.cartwall ? 6 : 0);
    EXPECT_EQ(LogCount(lcStatus, "Starting Engine..."), 1u);
    EXPECT_EQ(LogCount(lcStatus, "Initializing Players..."), 1u);
    EXPECT_EQ(LogCount(lcStatus, "Initializing Cartwall..."), c.cartwall ? 1u : 0u);
    EXPECT_FALSE(engine->GetModified());
    EXPECT_TRUE(engine->GetDesktopFilename().empty());

    // The engine enters itself in the client list while it starts. The count of exactly one also
    // relies on the engine of the previous round having left the list in Finalize.
    const Ref<IClientList> clients = instance_->GetClients();
    ASSERT_EQ(clients->GetCount(), 1);
    EXPECT_EQ(clients->GetItem(0).get(), static_cast<IInterface*>(engine.get()));
    // Finalize empties the engine but leaves the object usable: the counts drop to 0 and the wall
    // becomes null while this reference still holds the engine.
    engine->Finalize();
    EXPECT_EQ(clients->GetCount(), 0) << "the engine leaves the client list";
    EXPECT_EQ(engine->GetPlaybackControlCount(), 0);
    EXPECT_EQ(engine->GetCartwallControl(), nullptr);
    EXPECT_EQ(engine->GetCartPlayerCount(), 0);
  }
}

TEST_F(EngineTest, WithoutSettingsThereIsOnePlaylistAndTheWall) {
  const Ref<TPlaybackEngine> engine = NewEngine();
  EXPECT_EQ(engine->GetPlaybackControlCount(), 1);
  EXPECT_NE(engine->GetCartwallControl(), nullptr);
}

TEST_F(EngineTest, SavingToAKxtNameInAnyCaseWritesATemplateWithTheWallOnlyWhenItsOptionSaysSo) {
  struct Case {
    std::string name;
    bool asTemplate;
    TCartwallControlOptions wallOptions;
    bool wallSaved;
  };
  // The file name decides between template and desktop, and the wall is saved only if its options
  // name that same kind. Only the last extension counts, so "other.kxt.kxd" is a desktop.
  // Neighbouring cases differ in their options, so every round really changes the wall.
  const std::vector<Case> cases{
      {"plain.kxt", true, {cwcoSaveWithTemplate}, true},   {"upper.KXT", true, {cwcoSaveWithDesktop}, false},
      {"mixed.Kxt", true, {cwcoSaveWithTemplate}, true},   {"desk.kxd", false, {cwcoSaveWithDesktop}, true},
      {"desk2.kxd", false, {cwcoSaveWithTemplate}, false}, {"other.kxt.kxd", false, {}, false},
  };
  const Ref<TPlaybackEngine> engine = NewEngine(2, true);
  AddSongs(engine, 0, {"a.wav"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The save of the previous round cleared the modified flag. This option change sets it again,
    // and its message has to be handled before the flag is checked.
    SetWallOptions(engine, c.wallOptions);
    Settle();
    ASSERT_TRUE(engine->GetModified());
    const std::string file = root_.File(c.name);
    engine->SaveDesktopAs(file);
    EXPECT_EQ(engine->GetDesktopFilename(), file) << "the saved file becomes the current one, a template too";
    EXPECT_FALSE(engine->GetModified());
    // Each playlist gets an element even when it is empty: only playlist 0 received a song, yet
    // two elements are expected.
    std::vector<std::string> expected{"PlaybackControl", "PlaybackControl"};
    if (c.wallSaved) expected.push_back("CartWall");
    EXPECT_EQ(ChildNames(file), expected);
    const XMLNode root = LoadXMLDocument(file)->DocumentElement();
    EXPECT_EQ(root.NodeName(), "Kestrova");
    EXPECT_EQ(root.GetAttribute("Version"), "5");
    EXPECT_EQ(root.GetAttribute("ProgramVersion"), GetVersionString(true, true));
  }
}

TEST_F(EngineTest, ATemplateLoadsWithoutBecomingTheCurrentDesktop) {
  const Ref<TPlaybackEngine> engine = NewEngine(2, false);
  const std::string file = WriteDesktop("start.KXT", ControlXML({"t1.wav", "t2.wav"}));
  engine->LoadDesktop(file);
  EXPECT_EQ(Titles(engine, 0), (std::vector<std::string>{"t1.wav", "t2.wav"}));
  // The load of a template fills the playlists but leaves the file name empty, so a later plain
  // save has no target and cannot overwrite the template.
  EXPECT_TRUE(engine->GetDesktopFilename().empty());
  try {
    engine->SaveDesktop();
    FAIL() << "saving without a file name must fail";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Desktop filename is not set.");
  }

  const std::string desktop = WriteDesktop("day.kxd", ControlXML({"d.wav"}));
  engine->LoadDesktop(desktop);
  EXPECT_EQ(engine->GetDesktopFilename(), desktop);
  // The loaded file held one playlist element. Saving to the current name writes both playlists,
  // so the file now has two elements and contains the new song.
  AddSongs(engine, 1, {"e.wav"});
  engine->SaveDesktop();
  EXPECT_EQ(ChildNames(desktop), (std::vector<std::string>{"PlaybackControl", "PlaybackControl"}));
  EXPECT_NE(ReadFile(desktop).find("e.wav"), std::string::npos);
}

TEST_F(EngineTest, PlaybackControlElementsGoToThePlaylistsByTheirOrder) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> elements;
    std::vector<std::string> first;
    std::vector<std::string> second;
  };
  const std::vector<Case> cases{
      {"three elements, two playlists: the third is ignored",
       {{"a1.wav"}, {"b1.wav", "b2.wav"}, {"c1.wav"}},
       {"a1.wav"},
       {"b1.wav", "b2.wav"}},
      {"one element: the second playlist keeps what it had",
       {{"a1.wav", "a2.wav"}},
       {"a1.wav", "a2.wav"},
       {"old.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ref<TPlaybackEngine> engine = NewEngine(2, false);
    // Tells a replaced playlist from an untouched one: with two or more elements this song
    // disappears, with one element it stays.
    AddSongs(engine, 1, {"old.wav"});
    // Only direct children of the root count. If the nested element were counted, it would take
    // playlist 0 and "a1.wav" would land in playlist 1.
    std::string body = "<Unknown><PlaybackControl/></Unknown>";
    for (const std::vector<std::string>& names : c.elements)
      body += ControlXML(names);
    engine->LoadDesktop(WriteDesktop("order.kxd", body));
    EXPECT_EQ(Titles(engine, 0), c.first);
    EXPECT_EQ(Titles(engine, 1), c.second);
    engine->Finalize();
  }
}

TEST_F(EngineTest, TheCartWallElementIsReadOnlyIntoAnExistingWall) {
  const std::string withWall =
      WriteDesktop("wall.kxd", ControlXML({"p.wav"}) + "<CartWall><CartSlot><Stack Title=\"S\">" +
                                   ItemXML("jingle.wav") + "</Stack></CartSlot></CartWall>");
  const std::string withoutWall = WriteDesktop("nowall.kxd", ControlXML({"q.wav"}));

  const Ref<TPlaybackEngine> engine = NewEngine(1, true);
  const Ref<ICartWallControl> wall = engine->GetCartwallControl();
  engine->LoadDesktop(withWall);
  ASSERT_EQ(wall->GetPlayer(0)->GetStack()->GetCount(), 1);
  EXPECT_EQ(wall->GetPlayer(0)->GetStack()->GetItem(0)->GetTitle(), "jingle.wav");
  engine->LoadDesktop(withoutWall);
  EXPECT_EQ(Titles(engine, 0), (std::vector<std::string>{"q.wav"}));
  ASSERT_EQ(wall->GetPlayer(0)->GetStack()->GetCount(), 1) << "no CartWall element leaves the wall as it was";

  // The same file loads without a wall: its wall element is passed over and the playlist is still
  // read.
  const Ref<TPlaybackEngine> wallless = NewEngine(1, false);
  EXPECT_NO_THROW(wallless->LoadDesktop(withWall));
  EXPECT_EQ(Titles(wallless, 0), (std::vector<std::string>{"p.wav"}));
}

TEST_F(EngineTest, RightAfterALoadTheDesktopIsUnmodifiedThoughTheLoadAnnouncedChanges) {
  const Ref<TPlaybackEngine> engine = NewEngine(2, true);
  // The recorder must exist before the load, or it could miss the messages that the load sends.
  test::MessageRecorder recorder(data_);
  const std::string file = WriteDesktop("m.kxd", ControlXML({"m1.wav", "m2.wav"}) + ControlXML({"m3.wav"}));
  engine->LoadDesktop(file);
  Settle();
  // The load's playlist changes reach the engine first and mark the desktop; the engine's own
  // message behind them clears it again and announces that.
  ASSERT_TRUE(recorder.WaitFor(std::string(kEngineChangeMessage), engine->GetObjectID()));
  EXPECT_GE(recorder.Count("PLAYLIST_CHANGE"), 2u);
  EXPECT_FALSE(engine->GetModified());

  // Drops the message announced by the load, so the zero count below covers only the playlist
  // change that follows.
  recorder.Clear();
  AddSongs(engine, 1, {"later.wav"});
  ASSERT_TRUE(WaitUntil([&] { return engine->GetModified(); })) << "a playlist change marks the desktop";
  EXPECT_EQ(recorder.Count(std::string(kEngineChangeMessage), engine->GetObjectID()), 0u)
      << "marking the desktop modified is silent";
}

TEST_F(EngineTest, ChangeMessagesMarkTheDesktopModifiedWithoutAnnouncingIt) {
  struct Case {
    std::string message;
    TVariantArray data;
    bool marks;
  };
  // The same message name can have two outcomes: PLAYLIST_CHANGE with playlist index 1 marks the
  // desktop, but with the start-times value it does not. Commands and unknown messages leave the
  // flag alone.
  const std::vector<Case> cases{
      {"PLAYBACKCONTROL_CHANGE", {Variant(0), Variant(1)}, true},
      {"PLAYERCONTROL_CHANGE", {Variant(std::uint8_t{0}), Variant(0), Variant(0)}, true},
      {"CARTWALLCONTROL_CHANGE", {Variant(-1)}, true},
      {"PLAYLIST_CHANGE", {Variant(1)}, true},
      {"PLAYLIST_ITEMCHANGE", {Variant(std::int64_t{7}), Variant(1)}, true},
      {"PLAYLIST_CHANGE", {Variant(static_cast<std::int32_t>(kPlaylistStartTimesChanged))}, false},
      {"EXECUTE", {Variant(std::string("PLAYER 1-1 START"))}, false},
      {"SOMETHING_ELSE", {}, false},
  };
  const Ref<TPlaybackEngine> engine = NewEngine(1, true);
  // Lets the messages from the start of the engine pass first, so they cannot set the flag during
  // a case.
  Settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A case that marks the desktop would otherwise leave the flag set, and a later case that
    // expects no mark would fail.
    engine->SetModified(false);
    test::MessageRecorder recorder(data_);
    instance_->Dispatcher().PostMessage(engine->MessageQueue()->GetHandle(),
                                        MakeMessage(c.message, 0, c.data));
    Settle();
    EXPECT_EQ(engine->GetModified(), c.marks);
    EXPECT_EQ(recorder.Count(std::string(kEngineChangeMessage), engine->GetObjectID()), 0u);
  }
}

TEST_F(EngineTest, NewDesktopClearsThePlaylistsTheWallAndThePlugins) {
  for (const bool keepOpen : {false, true}) {
    SCOPED_TRACE(keepOpen ? "wall kept open" : "wall closed");
    const Ref<TPlaybackEngine> engine = NewEngine(2, true);
    std::vector<std::string> journal;
    engine->AddDesktopPlugin(Make<TestDesktopPlugin>("one", journal));
    SetWallOptions(engine, keepOpen ? TCartwallControlOptions{cwcoKeepOpen} : TCartwallControlOptions{});
    Ref<ICartWallControl> wall = engine->GetCartwallControl();
    // Gives the cart's file a scripted source on the test device, so the slot can reach the loaded
    // state awaited below.
    device_->SetScript("j.wav", test::FakeSourceScript{});
    engine->LoadDesktop(WriteDesktop("n.kxd", ControlXML({"n1.wav"}) + ControlXML({"n2.wav"}) +
                                                  "<CartWall><CartSlot><Stack Title=\"S\">" +
                                                  ItemXML("j.wav") + "</Stack></CartSlot></CartWall>"));
    ASSERT_TRUE(WaitUntil([&] { return wall->GetPlayer(0)->GetState() == psLoaded; }));
    // Set by hand so that the false value checked at the end has to come from NewDesktop.
    engine->SetModified(true);
    auto recorder = std::make_unique<test::MessageRecorder>(data_);
    engine->NewDesktop();
    EXPECT_TRUE(Titles(engine, 0).empty());
    EXPECT_TRUE(Titles(engine, 1).empty());
    // The keep-open option protects the wall's content from NewDesktop. The playlists are cleared
    // in both rounds.
    EXPECT_EQ(wall->GetPlayer(0)->GetStack()->GetCount(), keepOpen ? 1 : 0);
    EXPECT_TRUE(engine->GetDesktopFilename().empty());
    EXPECT_EQ(journal.back(), "one cleared");
    // The clearing's own change messages come first; the engine's message behind them clears
    // the flag again.
    EXPECT_TRUE(recorder->WaitFor(std::string(kEngineChangeMessage), engine->GetObjectID(), 2));
    Settle();
    EXPECT_FALSE(engine->GetModified());
    recorder.reset();
    // Finalize waits until the engine's controls are released, so the reference held here has to
    // go first.
    wall = nullptr;
    engine->Finalize();
  }
}

TEST_F(EngineTest, StartedDecksAreListedLatestFirstOnceEachUntilTheyStop) {
  const Ref<TPlaybackEngine> engine = NewEngine(2, true);
  using Decks = std::vector<std::pair<std::int32_t, std::int32_t>>;
  struct Step {
    std::string_view message;
    std::int32_t type;
    std::int32_t playlist;
    std::int32_t player;
    Decks expected;
  };
  // Traces the list from start to end. In the fourth step deck (0, 1) starts again and moves to
  // the front instead of appearing twice. The sixth step stops a deck that is no longer listed and
  // changes nothing. The cart slot is posted with playlist 0 but is listed with -1.
  const std::vector<Step> steps{
      {kPlayerControlStartMessage, 0, 0, 1, {{0, 1}}},
      {kPlayerControlStartMessage, 0, 1, 0, {{1, 0}, {0, 1}}},
      {kPlayerControlStartMessage, 1, 0, 4, {{-1, 4}, {1, 0}, {0, 1}}},
      {kPlayerControlStartMessage, 0, 0, 1, {{0, 1}, {-1, 4}, {1, 0}}},
      {kPlayerControlStopMessage, 0, 1, 0, {{0, 1}, {-1, 4}}},
      {kPlayerControlStopMessage, 0, 1, 0, {{0, 1}, {-1, 4}}},
      {kPlayerControlStopMessage, 1, 0, 4, {{0, 1}}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& s = steps[i];
    PostDeckMessage(engine, s.message, s.type, s.playlist, s.player);
    EXPECT_TRUE(WaitUntil([&] { return Active(engine) == s.expected; })) << Active(engine).size();
  }
}

/// A cart stepped on to the next item of its stack while it sounds is unloaded without being
/// stopped as a deck: its unload ends the play for the engine too, so the slot, loaded again and
/// silent, does not stay first among the sounding decks that the progress bar and the countdown
/// follow.
TEST_F(EngineTest, ADeckUnloadedWhileItSoundsLeavesTheSoundingDecks) {
  for (const char* name : {"one.wav", "two.wav"}) {
    test::FakeSourceScript script;
    // Long enough that the cart does not reach its end by itself during the test, which would also
    // take it off the list.
    script.duration = test::Seconds(10);
    device_->SetScript(name, script);
  }
  const Ref<TPlaybackEngine> engine = NewEngine(1, true);
  engine->LoadDesktop(WriteDesktop(
      "carts.kxd", ControlXML({"p.wav"}) + "<CartWall><CartSlot><Stack Title=\"S\">" + ItemXML("one.wav") +
                       ItemXML("two.wav") + "</Stack></CartSlot></CartWall>"));
  const Ref<IPlayerControl> slot = engine->GetCartwallControl()->GetPlayer(0);
  ASSERT_TRUE(WaitUntil([&] { return slot->GetState() == psLoaded; }));
  slot->Start();
  ASSERT_EQ(slot->GetState(), psPlaying);
  using Decks = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // The start must have reached the engine before the cart steps on. Otherwise the empty list
  // expected at the end could simply be the list from before the start.
  ASSERT_TRUE(WaitUntil([&] { return Active(engine) == Decks{{-1, 0}}; }));

  slot->ExecutePlayerCommand(pcNext);
  // The state alone is not enough, because the slot was also loaded before it started. The title
  // shows that the second item is the one now waiting.
  ASSERT_TRUE(WaitUntil([&] {
    const Ref<IPlaylistItem> item = slot->GetItem();
    return slot->GetState() == psLoaded && item && item->GetTitle() == "two.wav";
  }));
  EXPECT_TRUE(WaitUntil([&] { return Active(engine).empty(); })) << Active(engine).size();
}

TEST_F(EngineTest, AStartFromAnyOtherKindOfDeckIsAnInvalidSender) {
  const Ref<TPlaybackEngine> engine = NewEngine(1, true);
  // One valid start puts a deck on the list, so the last check can show that the rejected messages
  // neither added nor removed anything.
  PostDeckMessage(engine, kPlayerControlStartMessage, 0, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return Active(engine).size() == 1; }));
  for (const std::int32_t type : {2, 3}) {
    // Removes the entry of the previous type, so that a match can only come from this message.
    instance_->Logger().Clear();
    PostDeckMessage(engine, kPlayerControlStartMessage, type, 0, 1);
    EXPECT_TRUE(WaitUntil([&] {
      for (const auto& entry : instance_->Logger().Entries())
        if (entry.text.find("Invalid sender") != std::string::npos) return true;
      return false;
    })) << "type "
        << type;
  }
  EXPECT_EQ(Active(engine), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}}));
}

TEST_F(EngineTest, FinalizeSavesTheEventListsThatSaveThemselvesAndLogsAFailureThenGoesOn) {
  // A folder where playlist 1's file should be: it cannot be written, playlist 2 is still saved.
  // It appears after the start (a file that could not be read at the start is never written).
  const Ref<TPlaybackEngine> engine = NewEngine(4, false);
  std::filesystem::create_directories(root_ / "standard1.kxe");
  TPlaybackControl& noAutoSave = Control(engine, 3);
  // Playlist 3 gives up saving its events, so no file for it may appear. The other three keep the
  // option.
  noAutoSave.SetOptions(noAutoSave.GetOptions().Exclude(plcoAutoSaveEvents));
  instance_->Logger().Clear();
  engine->Finalize();
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "standard0.kxe"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "standard1.kxe"));
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "standard2.kxe"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "standard3.kxe"));
  std::vector<std::string> errors;
  for (const auto& entry : instance_->Logger().Entries())
    if (entry.category == lcError) errors.push_back(entry.text);
  // Exactly one error is expected, for playlist 1. The file of playlist 2 shows that Finalize went
  // on after it.
  ASSERT_EQ(errors.size(), 1u);
  // Searching backwards from position 0 tests for a prefix. The text behind it is the reason for
  // the failure, which is not fixed here.
  EXPECT_EQ(errors[0].rfind("Error saving event list to " + root_.File("standard1.kxe") + ": ", 0), 0u)
      << errors[0];
  EXPECT_NE(LoadXMLDocument(root_ / "standard0.kxe")->DocumentElement().NodeName(), "");
}

TEST_F(EngineTest, FinalizeKeepsAnEventListFileThatCouldNotBeReadAtStart) {
  // Playlist 0's file is damaged, playlist 1's is a FIFO: neither is read nor written over;
  // playlist 2's file is missing and is written as before.
  const std::string damaged = "<EventList><Event>";
  // Both files must be in place before the engine is built, because the event lists are read while
  // it starts.
  WriteFileAtomic(root_ / "standard0.kxe", damaged);
  // Opening a FIFO for reading normally blocks until a writer opens it, so an engine that tried to
  // read this one could hang at the start.
  ASSERT_EQ(::mkfifo((root_ / "standard1.kxe").c_str(), 0644), 0);
  const Ref<TPlaybackEngine> engine = NewEngine(3, false);
  // Each control remembers the path it could not read, and Finalize skips the save for it. A
  // missing file is not such a case and leaves the path empty.
  EXPECT_EQ(Control(engine, 0).GetUnreadEventListFile(), root_.File("standard0.kxe"));
  EXPECT_EQ(Control(engine, 1).GetUnreadEventListFile(), root_.File("standard1.kxe"));
  EXPECT_TRUE(Control(engine, 2).GetUnreadEventListFile().empty());
  instance_->Logger().Clear();
  engine->Finalize();
  EXPECT_EQ(ReadWholeFile(root_ / "standard0.kxe"), damaged);
  EXPECT_TRUE(std::filesystem::is_fifo(root_ / "standard1.kxe"));
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "standard2.kxe"));
  std::vector<std::string> warnings;
  for (const auto& entry : instance_->Logger().Entries())
    if (entry.category == lcWarning) warnings.push_back(entry.text);
  // One warning for each skipped file, in playlist order. Playlist 2 saves normally and adds none.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "The event list is not saved to " + root_.File("standard0.kxe") +
                              ": the file could not be read and is kept as it is",
                          "The event list is not saved to " + root_.File("standard1.kxe") +
                              ": the file could not be read and is kept as it is",
                      }));
}

TEST_F(EngineTest, AFailedLoadReportsTheFileAndKeepsWhatWasReadBeforeTheError) {
  const Ref<TPlaybackEngine> engine = NewEngine(2, false);
  AddSongs(engine, 1, {"kept.wav"});
  const std::string good = WriteDesktop("good.kxd", ControlXML({"g.wav"}));
  // Sets a current desktop name, which every failed load below has to leave unchanged.
  engine->LoadDesktop(good);
  struct Case {
    std::string name;
    std::string text;
    std::string reason;
  };
  // In "broken.kxd" the first playlist element is valid and the second contains an unknown item
  // class after "r2.wav". Playlist 0 therefore takes "r1.wav", while playlist 1 keeps its old song
  // and does not even get "r2.wav". "garbage.kxd" is never closed and fails in the XML parser.
  const std::vector<Case> cases{
      {"broken.kxd",
       "<Kestrova>" + ControlXML({"r1.wav"}) +
           ControlXML({"r2.wav"}, "<PlaylistItem Class=\"NoSuchKind\"/>") + "</Kestrova>",
       ""},
      {"garbage.kxd", "<Kestrova><PlaybackControl>", "XML Error "},
      {"missing.kxd", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = root_.File(c.name);
    // The empty text of "missing.kxd" means that no file is created, so that load fails for want
    // of a file.
    if (!c.text.empty()) std::ofstream(file) << c.text;
    try {
      engine->LoadDesktop(file);
      FAIL() << "the load must fail";
    } catch (const Exception& e) {
      // Only the start of the message is compared. An empty reason checks just the file part, and
      // "XML Error " also requires that the parser's message follows.
      EXPECT_EQ(e.Message().rfind("Error opening " + file + ": " + c.reason, 0), 0u) << e.Message();
    }
    EXPECT_EQ(engine->GetDesktopFilename(), good) << "the current desktop stays";
    EXPECT_EQ(Titles(engine, 1), (std::vector<std::string>{"kept.wav"}))
        << "the failing playlist stays as it was";
  }
  // Still "r1.wav" after all three cases, so the two later failures did not touch playlist 0
  // either.
  EXPECT_EQ(Titles(engine, 0), (std::vector<std::string>{"r1.wav"}))
      << "the playlist read before the error keeps what it read";
}

TEST_F(EngineTest, AFailedSaveLeavesTheOldFileAndTheEngineAsTheyWere) {
  const Ref<TPlaybackEngine> engine = NewEngine(1, false);
  AddSongs(engine, 0, {"first.wav"});
  const std::string file = root_.File("keep.kxd");
  engine->SaveDesktopAs(file);
  const std::string before = ReadFile(file);
  AddSongs(engine, 0, {"second.wav"});
  // The second song makes the engine differ from the saved file. The flag has to be set before the
  // failing saves, so that finding it set afterwards shows they did not clear it.
  ASSERT_TRUE(WaitUntil([&] { return engine->GetModified(); }));

  // Fails because the target folder does not exist. The save must neither create the folder nor
  // take over the new name.
  EXPECT_THROW(engine->SaveDesktopAs(root_.File("no-such-folder/other.kxd")), std::exception);
  const Ref<FailingDesktopPlugin> failing = Make<FailingDesktopPlugin>();
  engine->AddDesktopPlugin(Ref<IEngineDesktopPlugin>(failing.get()));
  // This save goes to the current file and fails in the plugin. The old content must survive, so
  // the file may not be replaced before the whole document has been built.
  EXPECT_THROW(engine->SaveDesktop(), std::exception);
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(engine->GetDesktopFilename(), file);
  EXPECT_TRUE(engine->GetModified());
  EXPECT_FALSE(std::filesystem::exists(root_ / "no-such-folder"));
}

TEST_F(EngineTest, DesktopPluginsSaveReadAndClearInTheOrderTheyCame) {
  const Ref<TPlaybackEngine> engine = NewEngine(1, false);
  std::vector<std::string> journal;
  const Ref<IEngineDesktopPlugin> one = Make<TestDesktopPlugin>("one", journal);
  const Ref<IEngineDesktopPlugin> two = Make<TestDesktopPlugin>("two", journal);
  const Ref<IEngineDesktopPlugin> three = Make<TestDesktopPlugin>("three", journal);
  engine->AddDesktopPlugin(one);
  engine->AddDesktopPlugin(two);
  engine->AddDesktopPlugin(three);
  // Removes the middle plugin, to show that the remaining two keep their order and that the
  // removed one is not called again.
  engine->RemoveDesktopPlugin(two);

  const std::string desktop = root_.File("plugins.kxd");
  engine->SaveDesktopAs(desktop);
  engine->SaveDesktopAs(root_.File("plugins.kxt"));
  EXPECT_EQ(ChildNames(desktop), (std::vector<std::string>{"PlaybackControl", "Browsers", "Browsers"}));
  engine->LoadDesktop(desktop);
  engine->NewDesktop();
  // Each operation calls "one" before "three". The desktop is saved first and the template second,
  // and the load reads the desktop file, where both elements are found.
  EXPECT_EQ(journal,
            (std::vector<std::string>{"one saved desktop", "three saved desktop", "one saved template",
                                      "three saved template", "one read one,three", "three read one,three",
                                      "one cleared", "three cleared"}));
  const XMLNode browsers = LoadXMLDocument(root_ / "plugins.kxt")->DocumentElement().ChildByName("Browsers");
  EXPECT_EQ(browsers.GetAttribute("ActivePage"), "0");
}

TEST_F(EngineTest, FinalizeReturnsOnlyWhenEveryControlIsGoneAndReportsOnesStillHeld) {
  // Live objects are counted against this starting value, so objects that already exist do not
  // disturb the totals.
  const std::int64_t before = TInstanceObject::LiveCount();
  const Ref<TPlaybackEngine> engine = NewEngine(2, true);
  AddSongs(engine, 0, {"x.wav", "y.wav"});
  // Keep the controls' threads busy, so that the last reference may well go on one of them.
  for (int i = 0; i < 200; ++i)
    instance_->GetRemoteController()->ExecuteCommand("NOTHING " + std::to_string(i));
  engine->Finalize();
  // The count is taken straight after Finalize without waiting, so the call itself must not return
  // while a control is still alive.
  EXPECT_EQ(TInstanceObject::LiveCount(), before + 1) << "only the engine itself is left";

  const Ref<TPlaybackEngine> second = NewEngine(1, false);
  // The reference held below would keep Finalize waiting, so the limit is shortened to 100 ms.
  // After that it logs how many objects are still in use and returns.
  second->SetReleaseTimeout(std::chrono::milliseconds(100));
  Ref<IPlaybackControl> held = second->GetPlaybackControl(0);
  instance_->Logger().Clear();
  second->Finalize();
  EXPECT_EQ(LogCount(lcError, "1 playback objects of the engine were still in use after 100 ms"), 1u);
  // Dropping the last reference lets the control go after Finalize has already returned. The
  // checks below therefore wait for its thread and for the count, which ends at the two engines
  // still held here.
  held = nullptr;
  EXPECT_TRUE(test::PlaybackControlThreadsGone());
  EXPECT_TRUE(WaitUntil([&] { return TInstanceObject::LiveCount() == before + 2; }))
      << "only the two engines are left";
}

}  // namespace
}  // namespace kes
