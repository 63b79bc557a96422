// The script database as users meet it: configured in the database list, its script reading a
// small semicolon-separated song list, and the playout's own playlists receiving its items.

#include <string>
#include <vector>

#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/types/DateTime.h"
#include "tests/scripting/database/ScriptDatabaseTestSupport.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/RecordingDatabaseTree.h"

namespace kes::test {
namespace {

using Lines = std::vector<std::string>;

// The fields are ID, artist, title and seconds. IDs start at 1 while the script's Songs[k] starts
// at 0, so ID "2" is index 1. The expected values below are worked out from these four lines, so a
// change here changes the search hits, the hour's playlist and the saved text. Lines end in a bare
// line feed, which the save test relies on to see the file rewritten.
constexpr const char* kSongs =
    "1;Ann Arbor;Love Song;180\n"
    "2;Bo Dee;Summer Rain;200\n"
    "3;Cy Lovett;Night Drive;150\n"
    "4;Di Eve;Morning;210\n";

// Reads songs.csv beside itself in its main block; items carry the line's first field as their
// database ID.
constexpr const char* kSongScript = R"(var
  Songs: TStringList;

function Field(const line: string; index: Integer): string;
var
  rest: string;
  k, at: Integer;
begin
  rest := line;
  for k := 1 to index do
  begin
    at := Pos(';', rest);
    rest := Copy(rest, at + 1, Length(rest));
  end;
  at := Pos(';', rest);
  if at > 0 then Result := Copy(rest, 1, at - 1) else Result := rest;
end;

function MakeItem(index: Integer): IPlaylistItem;
var
  line: string;
begin
  line := Songs[index];
  Result := Factory.CreateDummyPlaylistItem;
  Result.SetDatabaseID(Field(line, 0));
  Result.GetArtists.Add(Field(line, 1));
  Result.SetTitle(Field(line, 2));
  Result.SetDuration(SecondsToTimeValue(StrToInt(Field(line, 3))));
end;

function IndexOfID(const id: string): Integer;
var
  k: Integer;
begin
  Result := -1;
  for k := 0 to Songs.Count - 1 do
    if Field(Songs[k], 0) = id then Result := k;
end;

function GetCapabilities: TDatabaseCapabilities;
begin
  Result := [dcUpdateItem];
end;

procedure SearchItems(const text: string; playlist: IPlaylist);
var
  k: Integer;
begin
  for k := 0 to Songs.Count - 1 do
    if Pos(LowerCase(text), LowerCase(Songs[k])) > 0 then playlist.Add(MakeItem(k));
end;

function CreatePlaylistItem(const id: string): IPlaylistItem;
var
  k: Integer;
begin
  k := IndexOfID(id);
  if k < 0 then Result := nil else Result := MakeItem(k);
end;

procedure GetPlaylist(slot: TDateTime; playlist: IPlaylist);
var
  k: Integer;
begin
  for k := 0 to Songs.Count - 1 do
    if k mod 2 = HourOf(slot) mod 2 then playlist.Add(MakeItem(k));
end;

procedure GetPlaylistByID(const id: string; playlist: IPlaylist);
begin
  playlist.Add(MakeItem(IndexOfID(id)));
end;

procedure FillDatabaseTree(tree: IDatabaseTree; parent: Cardinal; db: IDatabase;
  nodeType: TDatabaseTreeNodeType; caption: string; duration: TTimeValue; expectChildren: Boolean;
  data: string);
var
  k: Integer;
  flag: string;
begin
  if nodeType = ntRoot then
  begin
    tree.AddNode(parent, db, ntFolder, 'Artists', True, 0, 'artists');
    tree.AddNode(parent, db, ntFolder, 'Echo', True, 12345, 'echo');
  end
  else if data = 'artists' then
  begin
    for k := 0 to Songs.Count - 1 do
      tree.AddNode(parent, db, ntItem, Field(Songs[k], 1), False,
        SecondsToTimeValue(StrToInt(Field(Songs[k], 3))), Field(Songs[k], 0));
  end
  else
  begin
    if expectChildren then flag := 'y' else flag := 'n';
    tree.AddNode(parent, db, ntText, IntToStr(nodeType) + '/' + caption + '/' + Int64ToStr(duration) + '/' +
      flag + '/' + data, False, 0, '');
  end;
end;

procedure ExecuteSQL(const sql: string);
begin
  SystemLog(Songs[StrToInt(sql)]);
end;

function ReverseLookup(const fileName: string): IPlaylistItem;
begin
  if fileName = '/music/love-song.wav' then Result := MakeItem(0) else Result := nil;
end;

procedure SavePlaylistItem(item: IPlaylistItem);
var
  k: Integer;
begin
  k := IndexOfID(item.GetDatabaseID);
  Songs[k] := item.GetDatabaseID + ';' + item.GetArtistsString + ';' + item.GetTitle + ';' + Field(Songs[k], 3);
  Songs.SaveToFile('songs.csv');
end;

begin
  Songs := TStringList.Create;
  Songs.LoadFromFile('songs.csv');
end.
)";

// Adds nothing to the shared fixture; the derived name gives these tests a suite of their own.
class ScriptDatabaseTest : public ScriptDatabaseFixture {};

// Copies the titles in playlist order into a plain vector, so one comparison checks the count, the
// order and the text, and a failure prints both lists.
Lines TitlesOf(const Ref<IPlaylist>& playlist) {
  Lines titles;
  for (std::int32_t i = 0; i < playlist->GetCount(); ++i)
    titles.push_back(playlist->GetItem(i)->GetTitle());
  return titles;
}

// Collects what GetDatabase answers for the items. The scripts in these tests never set this value
// themselves, so comparing it with the database's unique ID shows that the link was added around
// the script's own work.
Lines LinksOf(const Ref<IPlaylist>& playlist) {
  Lines links;
  for (std::int32_t i = 0; i < playlist->GetCount(); ++i)
    links.push_back(playlist->GetItem(i)->GetDatabase());
  return links;
}

// The steps share one connected database and one loaded Songs list, so their order matters: the
// tree, search and hour checks expect the original title "Summer Rain" and must run before
// SavePlaylistItem changes it.
TEST_F(ScriptDatabaseTest, ASongListScriptConnectsBrowsesSearchesLoadsAndSavesItems) {
  // The data must exist before the script is loaded, because its main block reads songs.csv. The
  // name there is relative, and the file is found because it lies beside the script.
  Write("songs.csv", kSongs);
  const std::string script = Write("songs.kxs", kSongScript);
  Ref<IDatabase> db = Configure(script);
  const std::string link = "script:" + script;
  ASSERT_TRUE(Query<IScriptDatabase>(db));
  EXPECT_EQ(db->GetID(), "Script");
  EXPECT_EQ(db->GetUniqueID(), link);
  EXPECT_EQ(db->GetCaption(), "Script (" + script + ")");
  // The checks that follow call into the script, so the test stops here, showing the stored error
  // message, if the connection does not come up.
  databases_->ConnectAllSync();
  ASSERT_EQ(db->GetState(), dsConnected) << db->GetErrorMessage();
  EXPECT_EQ(databases_->FindByUniqueID(link), db);
  EXPECT_EQ(db->GetCapabilities(), TDatabaseCapabilities{dcUpdateItem});

  // The tree: two folders under the root; the parent's five fields reach the script in order.
  Ref<TRecordingTree> tree = Make<TRecordingTree>();
  // Default node data stands for the root: the script sees ntRoot and adds its two folders.
  db->FillDatabaseTree(tree, 0, TDatabaseNodeData{});
  ASSERT_EQ(tree->nodes.size(), 2U);
  EXPECT_EQ(tree->nodes[0].Caption, "Artists");
  EXPECT_EQ(tree->nodes[1].Caption, "Echo");
  EXPECT_EQ(tree->nodes[0].NodeType, ntFolder);
  EXPECT_TRUE(tree->nodes[0].ExpectChildren);
  EXPECT_EQ(tree->nodes[0].Database, db);
  // The Echo folder is now the parent. Its data is 'echo', so the script takes its last branch and
  // writes the fields it received into a caption: 7 is the number of ntFolder, 12345 the duration
  // given to AddNode, and y stands for ExpectChildren being true. The new node is appended at
  // index 2.
  db->FillDatabaseTree(tree, 1, tree->nodes[1]);
  ASSERT_EQ(tree->nodes.size(), 3U);
  EXPECT_EQ(tree->nodes[2].Caption, "7/Echo/12345/y/echo");
  // Opening Artists appends one node per song behind the three already recorded, at indexes 3 to
  // 6, which makes seven. Index 4 is therefore Songs[1], Bo Dee, with 200 seconds and the ID "2"
  // as its data.
  db->FillDatabaseTree(tree, 0, tree->GetDataOfNode(0));
  ASSERT_EQ(tree->nodes.size(), 7U);
  EXPECT_EQ(tree->nodes[4].Caption, "Bo Dee");
  EXPECT_EQ(tree->nodes[4].Duration, 200 * kTimeValuePerSecond);
  EXPECT_EQ(tree->nodes[4].Data, "2");

  // The search fills a playout playlist with linked items and is over when it returns.
  Ref<IPlaylist> playlist = factory_.CreatePlaylist();
  // The script looks for the text in the whole line, ignoring case, so "love" finds song 1 by its
  // title (Love Song) and song 3 by its artist (Cy Lovett). Their lengths give the duration
  // expected below: 180 + 150 = 330 seconds.
  Ref<IDatabaseSearchHandler> search = db->SearchItems("love", playlist);
  ASSERT_TRUE(search);
  // A handler is returned although nothing is left to wait for; callers can ask it without a null
  // check.
  EXPECT_FALSE(search->IsActive());
  EXPECT_EQ(TitlesOf(playlist), (Lines{"Love Song", "Night Drive"}));
  EXPECT_EQ(LinksOf(playlist), (Lines{link, link}));
  EXPECT_EQ(playlist->GetItem(1)->GetArtistsString(), "Cy Lovett");
  EXPECT_EQ(playlist->GetDuration(), 330 * kTimeValuePerSecond);

  // The argument is the ID and not the index: IndexOfID turns "2" into 1. The item is kept, as it
  // is edited and saved further down.
  Ref<IPlaylistItem> item = db->CreatePlaylistItem("2");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetTitle(), "Summer Rain");
  EXPECT_EQ(item->GetDatabase(), link);
  // For an unknown ID, IndexOfID gives -1 and the script returns nil. The caller gets an error
  // naming the ID instead of a null item.
  EXPECT_EQ(ErrorOf([&] { db->CreatePlaylistItem("99"); }), "Item 99 not found");

  // 13:00 asks for the odd lines.
  Ref<IPlaylist> hour = db->GetPlaylist(EncodeDateTime(2026, 12, 28, 13, 0, 0, 0));
  // Odd refers to the index: 13 mod 2 is 1, so Songs[1] and Songs[3] are added, which are the
  // songs with IDs 2 and 4.
  EXPECT_EQ(TitlesOf(hour), (Lines{"Summer Rain", "Morning"}));
  EXPECT_EQ(LinksOf(hour), (Lines{link, link}));
  EXPECT_EQ(LinksOf(db->GetPlaylistByID("3")), (Lines{link}));

  // An error inside a routine reaches the caller with its position.
  const std::string error = ErrorOf([&] { db->ExecuteSQL("99"); });
  // The script turns "99" into an index into its four lines. Searching backwards from position 0
  // can match just at the start, so this is a prefix test; the exact wording after it is left open
  // apart from the index 99.
  EXPECT_EQ(error.rfind("Runtime error: (", 0), 0U) << error;
  EXPECT_NE(error.find("99"), std::string::npos) << error;

  // Changing the title touches this item alone. The script's list and the file follow when
  // SavePlaylistItem hands the item over.
  item->SetTitle("Summer Rain (edit)");
  db->SavePlaylistItem(item);
  // The script rebuilds the line from the item's ID, artists and title but takes the duration from
  // the old line, so 200 stays. It then writes the whole list, which is why the untouched lines
  // also change from a line feed to a carriage return and line feed. Read opens the file in binary
  // mode to keep that visible.
  EXPECT_EQ(Read("songs.csv"),
            "1;Ann Arbor;Love Song;180\r\n2;Bo Dee;Summer Rain (edit);200\r\n3;Cy Lovett;Night Drive;150\r\n"
            "4;Di Eve;Morning;210\r\n");
  // The main block does not read the file again; the new title comes from the Songs entry that the
  // save replaced in memory.
  EXPECT_EQ(db->CreatePlaylistItem("2")->GetTitle(), "Summer Rain (edit)");
  // Here nil from the script is a normal answer and arrives as null without an error, unlike in
  // CreatePlaylistItem.
  EXPECT_EQ(db->ReverseLookup("/music/a.wav"), nullptr);
  Ref<IPlaylistItem> looked = db->ReverseLookup("/music/love-song.wav");
  ASSERT_TRUE(looked);
  EXPECT_EQ(looked->GetTitle(), "Love Song");
  EXPECT_EQ(looked->GetDatabase(), link);
}

// Optional routines that a script leaves out must behave as if they found nothing or had nothing
// to do, without throwing. An exception from one of the bare calls below would fail the test.
TEST_F(ScriptDatabaseTest, TheTwoRequiredRoutinesAloneMakeAnEmptyDatabase) {
  Ref<IDatabase> db = Configure(Write("minimal.kxs", std::string(kRequiredRoutines) + "begin\nend.\n"));
  databases_->ConnectAllSync();
  ASSERT_EQ(db->GetState(), dsConnected) << db->GetErrorMessage();
  EXPECT_EQ(db->GetCapabilities(), TDatabaseCapabilities{});
  Ref<IPlaylist> found = factory_.CreatePlaylist();
  // Even without a SearchItems routine the call must return a handler, since it is dereferenced at
  // once. The playlist getters below must likewise return an empty playlist and not null.
  EXPECT_FALSE(db->SearchItems("love", found)->IsActive());
  EXPECT_EQ(found->GetCount(), 0);
  EXPECT_EQ(db->GetCurrentPlaylist()->GetCount(), 0);
  EXPECT_EQ(db->GetPlaylistByID("1")->GetCount(), 0);
  Ref<TRecordingTree> tree = Make<TRecordingTree>();
  db->FillDatabaseTree(tree, 0, TDatabaseNodeData{});
  EXPECT_TRUE(tree->nodes.empty());
  db->ExecuteSQL("delete from songs");
  EXPECT_EQ(db->ReverseLookup("/music/a.wav"), nullptr);
  // This routine does exist in the script, so an item comes back. The script sets just its title,
  // yet the item carries the database link.
  Ref<IPlaylistItem> item = db->CreatePlaylistItem("x");
  EXPECT_EQ(item->GetDatabase(), "script:" + Backend(db).GetFilename());
  db->SavePlaylistItem(item);
  EXPECT_TRUE(Logged(TLogCategory::lcError, "").empty());
}

// A required routine that is missing, or defined with other parameters, fails its operation while
// browsing goes on; a routine with the wrong parameters is reported once.
TEST_F(ScriptDatabaseTest, AMissingOrMismatchedRequiredRoutineFailsOnlyItsOperation) {
  // One script and what it should lead to: the error texts of saving and of creating an item,
  // where "(no error)" is what ErrorOf answers when nothing is thrown, and the number of warnings
  // about wrong parameters.
  struct Case {
    std::string script;
    std::string saveError;
    std::string createError;
    std::size_t warnings;
  };
  const std::string create =
      "function CreatePlaylistItem(const id: string): IPlaylistItem;\n"
      "begin\n  Result := Factory.CreateDummyPlaylistItem;\nend;\n";
  // Part of every case, because the item it adds proves that searching still works and is also the
  // item handed to SavePlaylistItem.
  const std::string search =
      "procedure SearchItems(const text: string; playlist: IPlaylist);\n"
      "begin\n  playlist.Add(Factory.CreateDummyPlaylistItem);\nend;\n";
  // A routine that is absent gives no warning, while one that is present but does not fit gives
  // one. Not fitting covers an extra parameter, a var parameter where a plain one is expected, and
  // a procedure where a function with a result is needed. In both situations the operation fails
  // with the same text.
  const std::vector<Case> cases = {
      {create + search, "Missing function or procedure: SavePlaylistItem", "(no error)", 0},
      {create + search + "procedure SavePlaylistItem(item: IPlaylistItem; again: Boolean);\nbegin\nend;\n",
       "Missing function or procedure: SavePlaylistItem", "(no error)", 1},
      {create + search + "procedure SavePlaylistItem(var item: IPlaylistItem);\nbegin\nend;\n",
       "Missing function or procedure: SavePlaylistItem", "(no error)", 1},
      {search + "procedure SavePlaylistItem(item: IPlaylistItem);\nbegin\nend;\n", "(no error)",
       "Missing function or procedure: CreatePlaylistItem", 0},
      {search + "procedure CreatePlaylistItem(const id: string);\nbegin\nend;\n"
                "procedure SavePlaylistItem(item: IPlaylistItem);\nbegin\nend;\n",
       "(no error)", "Missing function or procedure: CreatePlaylistItem", 1},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(k);
    // The list and the log are emptied before the next script is configured, so the warnings
    // counted at the end of the round come from this case alone.
    databases_->Clear();
    instance_->Logger().Clear();
    Ref<IDatabase> db = Configure(Write("case" + std::to_string(k) + ".kxs", c.script + "begin\nend.\n"));
    databases_->ConnectAllSync();
    // An unusable required routine does not keep the script from connecting; the failure shows
    // when its operation is called.
    ASSERT_EQ(db->GetState(), dsConnected) << db->GetErrorMessage();
    Ref<IPlaylist> found = factory_.CreatePlaylist();
    db->SearchItems("x", found);
    EXPECT_EQ(found->GetCount(), 1);
    EXPECT_EQ(ErrorOf([&] { db->SavePlaylistItem(Query<IPlaylistItem>(found->GetItem(0))); }), c.saveError);
    EXPECT_EQ(ErrorOf([&] { db->CreatePlaylistItem("1"); }), c.createError);
    // The second call must fail just as the first did, while the warning count below stays at one
    // for the mismatched function.
    EXPECT_EQ(ErrorOf([&] { db->CreatePlaylistItem("1"); }), c.createError);
    EXPECT_EQ(Logged(TLogCategory::lcWarning, "has the wrong parameters").size(), c.warnings);
  }
}

// A script that does not compile is never reported as connected; it is logged once per change of
// the file (not at every cycle), and the first cycle after the repair connects.
TEST_F(ScriptDatabaseTest, ABrokenScriptDoesNotConnectLogsOncePerChangeAndWorksWhenRepaired) {
  const std::string include = "lib/routines.inc";
  // The fault sits in the include and the main script stays unchanged throughout, so the database
  // has to notice changes in included files as well.
  Write(include, "procedure Broken(;\n");
  const std::string script = Write("main.kxs", std::string(kRequiredRoutines) +
                                                   "{$I lib/routines.inc}\n"
                                                   "function GetCapabilities: TDatabaseCapabilities;\n"
                                                   "begin\n  Result := [dcReverseLookup];\nend;\n"
                                                   "begin\nend.\n");
  Ref<IDatabase> db = Configure(script);
  TScriptDatabase& backend = Backend(db);
  // The test runs the connect cycles by hand, so the number of log lines can be compared with the
  // number of cycles.
  db->SetActive(true);
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(backend.RunConnectCycleNow());
    EXPECT_EQ(db->GetState(), dsConnecting);
    // The script would report dcReverseLookup, but while it cannot be compiled the set stays
    // empty.
    EXPECT_EQ(db->GetCapabilities(), TDatabaseCapabilities{});
  }
  EXPECT_EQ(ErrorOf([&] { db->CreatePlaylistItem("1"); }), "Not connected.");
  const Lines compiling = Logged(TLogCategory::lcError, "Error compiling database script " + script + ": ");
  // Three cycles give one compile error, which names the include, but three connection errors, one
  // per attempt.
  ASSERT_EQ(compiling.size(), 1U);
  EXPECT_NE(compiling[0].find("routines.inc"), std::string::npos) << compiling[0];
  EXPECT_EQ(Logged(TLogCategory::lcError, "Error connecting to Script (" + script + "): ").size(), 3U);

  // Another fault is news.
  Write(include, "procedure AlsoBroken(;;\n");
  // Asking for capabilities between the change and the next cycle must not add a compile error of
  // its own: after both calls the total is two, one for each fault.
  EXPECT_EQ(db->GetCapabilities(), TDatabaseCapabilities{});
  ASSERT_TRUE(backend.RunConnectCycleNow());
  EXPECT_EQ(Logged(TLogCategory::lcError, "Error compiling database script ").size(), 2U);

  // The include is found beside the script, whatever the process's current directory.
  Write(include, "procedure Repaired;\nbegin\nend;\n");
  ASSERT_TRUE(backend.RunConnectCycleNow());
  EXPECT_EQ(db->GetState(), dsConnected);
  EXPECT_EQ(db->GetCapabilities(), TDatabaseCapabilities{dcReverseLookup});
  // The required CreatePlaylistItem uses the ID as title, so "7" shows that the repaired script
  // really runs.
  EXPECT_EQ(db->CreatePlaylistItem("7")->GetTitle(), "7");
  EXPECT_EQ(Logged(TLogCategory::lcError, "Error compiling database script ").size(), 2U);
}

// The main block runs once; disconnecting and reconnecting keep the globals. The alive test is the
// script's, and a lost connection reconnects in the same cycle.
TEST_F(ScriptDatabaseTest, TheScriptStaysLoadedAcrossReconnectsAndDecidesWhetherItIsAlive) {
  // Loads counts runs of the main block and Connects counts calls of Connect. Alive becomes False
  // on the second connect alone, so the following cycle finds the connection lost. IsConnected
  // logs a tick, and its result of 0 does not end the connection.
  Ref<IDatabase> db = Configure(Write("alive.kxs", std::string(kRequiredRoutines) +
                                                       "var Loads, Connects: Integer; Alive: Boolean;\n"
                                                       "procedure Connect;\nbegin\n"
                                                       "  Connects := Connects + 1; Alive := Connects <> 2;\n"
                                                       "  SystemLog('> connect ' + IntToStr(Loads) + ' ' + "
                                                       "IntToStr(Connects));\nend;\n"
                                                       "function ConnectionAlive: Boolean;\nbegin\n"
                                                       "  Result := Alive;\nend;\n"
                                                       "function IsConnected: Integer;\nbegin\n"
                                                       "  Result := 0; SystemLog('> tick');\nend;\n"
                                                       "procedure Disconnect;\nbegin\n"
                                                       "  SystemLog('> disconnect');\nend;\n"
                                                       "begin\n  Loads := Loads + 1;\nend.\n"));
  TScriptDatabase& backend = Backend(db);
  db->SetActive(true);
  ASSERT_TRUE(backend.RunConnectCycleNow());
  ASSERT_EQ(db->GetState(), dsConnected);
  // Switching off runs the script's Disconnect but keeps its variables; the next connect therefore
  // logs "1 2", not "1 1".
  db->SetActive(false);
  db->SetActive(true);
  ASSERT_TRUE(backend.RunConnectCycleNow());  // connects a second time: the script is not alive then
  ASSERT_TRUE(backend.RunConnectCycleNow());  // lost, and connected again in this cycle
  EXPECT_EQ(db->GetState(), dsConnected);
  // The first cycle gives "connect 1 1" and a tick, and switching off gives "disconnect". The
  // second cycle gives "connect 1 2" and a tick. The third finds Alive False and goes straight to
  // "connect 1 3" and a tick, without calling Disconnect for the lost connection.
  EXPECT_EQ(Logged(TLogCategory::lcInfo, "> "),
            (Lines{"> connect 1 1", "> tick", "> disconnect", "> connect 1 2", "> tick", "> connect 1 3",
                   "> tick"}));
  // One entry, from the third cycle; switching off on purpose does not count as a loss.
  EXPECT_EQ(Logged(TLogCategory::lcError, "Lost connection to ").size(), 1U);
}

// A new file name restarts the connection: the old script says goodbye, the new one connects.
TEST_F(ScriptDatabaseTest, SettingsRoundTripAndANewFileRestartsWithTheNewScript) {
  // The two scripts differ in what can be observed: the first reports dcUpdateItem and logs its
  // Disconnect, the second reports no capabilities and logs its Connect.
  const std::string first =
      Write("first.kxs", std::string(kRequiredRoutines) +
                             "function GetCapabilities: TDatabaseCapabilities;\n"
                             "begin\n  Result := [dcUpdateItem];\nend;\n"
                             "procedure Disconnect;\nbegin\n  SystemLog('> first gone');\nend;\n"
                             "begin\nend.\n");
  const std::string second =
      Write("second.kxs", std::string(kRequiredRoutines) +
                              "procedure Connect;\nbegin\n  SystemLog('> second');\nend;\n"
                              "begin\nend.\n");
  Ref<IDatabase> db = Configure(first, 7);
  TScriptDatabase& backend = Backend(db);
  EXPECT_EQ(backend.GetTimeout(), 7);
  databases_->ConnectAllSync();
  ASSERT_EQ(db->GetState(), dsConnected);
  EXPECT_EQ(db->GetCapabilities(), TDatabaseCapabilities{dcUpdateItem});
  Ref<IScriptDatabase> script = Query<IScriptDatabase>(db);
  // The unique ID follows the new name at once, while the state falls back to connecting until the
  // next cycle brings up the second script.
  script->SetFilename(second);
  EXPECT_EQ(script->GetFilename(), second);
  EXPECT_EQ(db->GetUniqueID(), "script:" + second);
  EXPECT_EQ(db->GetState(), dsConnecting);
  ASSERT_TRUE(backend.RunConnectCycleNow());
  EXPECT_EQ(db->GetState(), dsConnected);
  EXPECT_EQ(db->GetCapabilities(), TDatabaseCapabilities{});
  // The order matters: the old script's Disconnect has to run before the new script's Connect.
  EXPECT_EQ(Logged(TLogCategory::lcInfo, "> "), (Lines{"> first gone", "> second"}));
  EXPECT_EQ(db->CreatePlaylistItem("1")->GetDatabase(), "script:" + second);

  // With one database in the list, the pattern gives the section Database0, the same one Configure
  // wrote. Filename is the telling value, since it held the first script until this save; the
  // fallbacks passed to the reads differ from the expected values, so a missing entry would fail.
  databases_->SaveConfig(std::string(ccDatabase), "Database%d");
  MemoryConfiguration& config = instance_->Config();
  EXPECT_EQ(config.ReadString(ccDatabase, "Database0", "Type", ""), "Script");
  EXPECT_EQ(config.ReadString(ccDatabase, "Database0", "Filename", ""), second);
  EXPECT_EQ(config.ReadInteger(ccDatabase, "Database0", "Timeout", -1), 7);
}

}  // namespace
}  // namespace kes::test
