// The core script functions on a test instance: the corpus group "core" (conversions, dates, the
// class library, the functions that need an engine), file search, runtime data shared by hosts
// and placeholders, the databases, the shell and the script's files.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/database/DatabaseList.h"
#include "core/messaging/GuiEventLoop.h"
#include "core/tools/Placeholders.h"
#include "core/types/FormatSettings.h"
#include "scripting/CoreScriptPlugins.h"
#include "scripting/api/DateUtilsImport.h"
#include "tests/scripting/ScriptTestSupport.h"
#include "tests/support/FakeDatabase.h"
#include "tests/support/FakeGuiLoop.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

namespace fs = std::filesystem;

// Runs small scripts on real hosts that share one test instance and compares what they log, and
// the error that ended them, with expected lines. Most tests go through the fixture's Run, which
// writes the text to a temporary folder, builds a host, compiles, executes and collects the log.
// Tests that need a working folder or a second thread build the host themselves in the same order.
// Databases, the title handler and the GUI loop are set from outside the script, and each test
// that sets one takes it away again.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final newline adds no empty line and empty text gives no lines, but an empty line in the
// middle or before the last newline is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class CoreScriptTest : public ScriptFixture {
 protected:
  // Every test starts from default format settings, so the number and date texts it expects don't
  // depend on what was set before.
  CoreScriptTest() { SetFormatSettings(TFormatSettings{}); }

  /// Compiles and runs `text` as "main.kxs" of the temporary folder; the logged lines, then the
  /// error that ended it.
  std::vector<std::string> Run(const std::string& text, TKestrovaScript** keep = nullptr) {
    Write("main.kxs", text);
    // The new host is made before the assignment destroys the one of an earlier Run. Whatever must
    // pass from one script to the next therefore has to live outside the host.
    host_ = HostFor("main.kxs");
    // The pointer handed out is good only until the next Run replaces the host.
    if (keep != nullptr) *keep = host_.get();
    instance_->Logger().Clear();
    const std::string error = ScriptErrorOf([&] {
      host_->CompileScript();
      host_->ExecuteScript();
    });
    std::vector<std::string> lines = Logged();
    // The error comes last, after everything logged before it. An empty result thus means both
    // that nothing was logged and that the script ended normally.
    if (error != "no error") lines.push_back(error);
    return lines;
  }

  // Kept after Run returns, so that a test can still look into the host's plug-ins.
  std::unique_ptr<TKestrovaScript> host_;
};

TEST_F(CoreScriptTest, TheCoreCorpusGroup) {
  const fs::path group = fs::path(KXS_CORPUS) / "core";
  std::size_t ran = 0;
  for (const auto& entry : fs::directory_iterator(group)) {
    const fs::path file = entry.path();
    if (file.extension() != ".kxs") continue;
    // Each script is paired with the file of the same stem: "x.kxs" is compared with "x.expected",
    // whose last line is the error if the script ends in one.
    fs::path expected = file;
    expected.replace_extension(".expected");
    EXPECT_EQ(Run(ReadFile(file)), Lines(ReadFile(expected))) << file.filename();
    ++ran;
  }
  // Without this floor an empty folder would pass with nothing compared.
  EXPECT_GE(ran, 6u);
}

TEST_F(CoreScriptTest, TheThirtySixFunctionsAreDeclaredAndEveryImportResolves) {
  TKestrovaScript* host = nullptr;
  Run("begin end.", &host);
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->UnresolvedImports().empty()) << host->UnresolvedImports().front();
  EXPECT_TRUE(TPSImport_DateUtils::Refused().empty()) << TPSImport_DateUtils::Refused().front();
  // Each name is called once with arguments of its declared types; a function that is missing
  // or declared otherwise fails the compile.
  const std::vector<std::string> lines =
      Run("var b: Boolean; i: Integer; s: string; d: TDateTime; t: TTimeValue; x: Extended;\n"
          "  pc: IPlaybackControl; cw: ICartwallControl; db: IDatabase; cp: IComPort; e: IEngine;\n"
          "  f: IFactory; c: IConfiguration; inst: IInstanceData; l: IStrings;\n"
          "procedure Never;\n"
          "begin\n"
          "  RunScript('x'); ExecuteCommand('x'); ShellExecute('x', 'y'); ShellExecuteHidden('x', 'y');\n"
          "  SetApplicationTitle('x'); i := PlaylistCount; b := SelectPlaylist(0); pc := Playlist(0);\n"
          "  pc := CurrentPlaylist; pc := PlaybackControl(0); pc := CurrentPlaybackControl; cw := Cartwall;\n"
          "  db := Database(0); db := CurrentDatabase; cp := ComPort('x'); e := Engine;\n"
          "end;\n"
          "begin\n"
          "  SystemLog('log'); i := Random(3); i := DatabaseCount; b := SelectDatabase(0);\n"
          "  f := Factory; c := Config; d := FakeNow; inst := Instance; Sleep(0);\n"
          "  s := IntToHex(1, 1); l := FindFiles('nothing/*', False); s := GetRuntimeData('k');\n"
          "  SetRuntimeData('k', 'v'); s := URLEncode('x'); i := ISOWeek(d); b := FileExists('x');\n"
          "  t := SecondsToTimeValue(1); x := TimeValueToSeconds(t); x := Exp(1); x := Ln(1);\n"
          "  if (f <> nil) and (inst <> nil) and (l.GetCount = 0) then SystemLog('bound');\n"
          "end.\n");
  // The procedure Never is compiled but not called: its functions would start programs or need an
  // engine, so only their declarations are tested. The calls in the main block really run, and
  // "bound" also shows that a search in a folder that doesn't exist gives an empty list.
  EXPECT_EQ(lines, (std::vector<std::string>{"log", "bound"}));
  // The core plug-in is expected to be the host's first; the cast to a reference throws if another
  // one stands there.
  EXPECT_EQ(dynamic_cast<TCoreScriptPlugin&>(*host_->ScriptPlugins()[0]).SelectedDatabaseIndex(), 0);
}

// A two-level tree with a hidden file and a link from the deepest folder back to the root.
TEST_F(CoreScriptTest, FindFilesWalksBreadthFirstAndALinkBackToTheRootEndsTheWalk) {
  const fs::path root = folder_.Path() / "music";
  Write("music/a.mp3", "1");
  Write("music/.hidden.mp3", "2");
  Write("music/notes.txt", "3");
  Write("music/sub/b.MP3", "4");
  Write("music/sub/deeper/c.mp3", "5");
  Write("music/other/d.mp3", "6");
  fs::create_directory_symlink(root, root / "sub" / "deeper" / "loop");
  fs::create_directories(root / "folder.mp3");  // a folder matching the mask is no file

  // Sorts only the half-open range from `from` to `to`. The file system lists a folder in no fixed
  // order, so files of one level are sorted among themselves while the order of the levels stays
  // under test.
  const auto sorted = [](std::vector<std::string> v, std::size_t from, std::size_t to) {
    std::sort(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
    return v;
  };
  const auto names = [](const Ref<IStrings>& list) {
    std::vector<std::string> v;
    for (int i = 0; i < list->GetCount(); ++i)
      v.push_back(list->GetItem(i));
    return v;
  };
  const std::string pattern = (root / "*.mp3").string();
  const std::string base = root.string() + "/";
  const ScriptFileResolver plain;
  // Without subfolders only the root's own files count. The hidden file is found like any other,
  // while notes.txt fails the mask.
  EXPECT_EQ(sorted(names(FindScriptFiles(pattern, false, plain)), 0, 2),
            (std::vector<std::string>{base + ".hidden.mp3", base + "a.mp3"}));
  // Level by level: the root's files, then those of its two folders (in the order the file system
  // lists them), then the deeper one; the link to the root is not followed again.
  std::vector<std::string> all = names(FindScriptFiles(pattern, true, plain));
  // The count has to hold before sorting, since the ranges below reach up to position 4. Positions
  // 0 and 1 are the root's files, 2 and 3 those of "sub" and "other", and 4 is the deepest file.
  // That b.MP3 is among them shows that the mask ignores case.
  ASSERT_EQ(all.size(), 5u);
  all = sorted(sorted(all, 0, 2), 2, 4);
  EXPECT_EQ(all, (std::vector<std::string>{base + ".hidden.mp3", base + "a.mp3", base + "other/d.mp3",
                                           base + "sub/b.MP3", base + "sub/deeper/c.mp3"}));
  // A missing folder gives an empty list, not an error.
  EXPECT_EQ(FindScriptFiles((folder_.Path() / "missing" / "*.*").string(), true, plain)->GetCount(), 0);

  // From a script: "\" separates folders and the names keep the pattern's folder. From "sub" the
  // link leads to the root, which is entered once; its own "sub" is not entered again.
  const std::vector<std::string> found =
      Run("var l: IStrings; i: Integer;\n"
          "begin\n"
          "  l := FindFiles('" +
          base +
          "sub\\*.*', True);\n"
          "  for i := 0 to l.GetCount - 1 do SystemLog(l.GetItem(i));\n"
          "end.\n");
  // Six names: one in "sub", one in "deeper", the root's three files reached through the link, and
  // one in "other". Entering "sub" again through the link would list b.MP3 twice.
  ASSERT_EQ(found.size(), 6u) << found.back();
  EXPECT_EQ(found[0], base + "sub/b.MP3");
  EXPECT_EQ(found[1], base + "sub/deeper/c.mp3");
  // Positions 2 to 4 hold the root's files in listing order; once sorted they are .hidden.mp3,
  // a.mp3 and notes.txt, so the last is known.
  EXPECT_EQ(sorted(found, 2, 5)[4], base + "sub/deeper/loop/notes.txt");
  EXPECT_EQ(found[5], base + "sub/deeper/loop/other/d.mp3");
}

TEST_F(CoreScriptTest, RuntimeDataSetByOneHostIsReadByAnotherAndByThePlaceholder) {
  EXPECT_TRUE(Run("begin SetRuntimeData('Show', 'Morning mix'); end.").empty());
  // This Run uses a new host, so the value has outlived the one that set it. The key is found in
  // another case, and an unknown key reads as empty text.
  EXPECT_EQ(Run("begin SystemLog('[' + GetRuntimeData('show') + '][' + GetRuntimeData('none') + ']'); end."),
            (std::vector<std::string>{"[Morning mix][]"}));
  EXPECT_EQ(ExpandPlaceholders("On air: %R{Show}", Ref<IInstanceData>(instance_.get()), nullptr, 0,
                               TDateTime(), ""),
            "On air: Morning mix");
}

TEST_F(CoreScriptTest, TheDatabasesAreTheInstancesListAndAnIndexOutsideRaises) {
  Ref<TDatabaseList> databases = Make<TDatabaseList>(Ref<IInstanceData>(instance_.get()));
  Ref<FakeDatabase> first = Make<FakeDatabase>(Ref<IInstanceData>(instance_.get()), "First");
  Ref<FakeDatabase> second = Make<FakeDatabase>(Ref<IInstanceData>(instance_.get()), "Second");
  databases->Add(Ref<IInterface>(static_cast<IDatabase*>(first.get())));
  databases->Add(Ref<IInterface>(static_cast<IDatabase*>(second.get())));
  instance_->SetDatabases(databases);
  const std::vector<std::string> lines = Run(
      "begin\n"
      "  SystemLog(IntToStr(DatabaseCount) + ' ' + CurrentDatabase.GetUniqueID);\n"
      "  if not SelectDatabase(DatabaseCount) and not SelectDatabase(-1) then SystemLog('refused');\n"
      "  SystemLog(CurrentDatabase.GetUniqueID);\n"
      "  if SelectDatabase(1) then SystemLog(CurrentDatabase.GetUniqueID + ' ' + Database(0).GetUniqueID);\n"
      "  try Database(-1); except SystemLog(ExceptionParam); end;\n"
      "  Database(2);\n"
      "end.\n");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2 First", "refused", "First", "Second First", "List index out of bounds (-1)",
                       "Runtime error: (7,3) Exception: List index out of bounds (2)"}));
  // Reading Database(0) and the failed calls after it did not move the selection from 1.
  EXPECT_EQ(dynamic_cast<TCoreScriptPlugin&>(*host_->ScriptPlugins()[0]).SelectedDatabaseIndex(), 1);
  instance_->SetDatabases(nullptr);
}

TEST_F(CoreScriptTest, ShellExecuteHandsTheProgramItsParametersSplitByTheQuotingRules) {
  const fs::path out = folder_.Path() / "args.txt";
  // The program writes its arguments to a side file and renames it at the end, so the awaited file
  // is complete as soon as it exists.
  const fs::path program = Write("echo-args.sh",
                                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                                 "mv \"$0.tmp\" '" +
                                     out.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  EXPECT_TRUE(Run("begin ShellExecute('" + program.string() +
                  "', 'one \"two words\" three\\\"quoted\\\" \"\"'); end.")
                  .empty());
  // The script can end before the program has written anything, so the file has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out); }));
  // Plain quotes group words and vanish, a backslash keeps a quote as text, and an empty pair of
  // quotes still counts as a parameter: four in all.
  EXPECT_EQ(Lines(ReadFile(out)), (std::vector<std::string>{"one", "two words", "three\"quoted\"", ""}));

  // The shell's own result is not checked: a program that cannot start goes unreported.
  EXPECT_TRUE(Run("begin ShellExecuteHidden('/nonexistent/program', ''); end.").empty());
}

TEST_F(CoreScriptTest, ScriptFilesUseTheHostsWorkingFolderAndSaveAtomically) {
  // A different folder from the one main.kxs lies in, so a relative name resolved against the
  // script's own folder would miss these files.
  const fs::path work = folder_.Path() / "work";
  fs::create_directories(work / "sub");
  Write("main.kxs",
        "var l: TStringList; f: TFileStream; s: string;\n"
        "begin\n"
        "  l := TStringList.Create;\n"
        "  l.Add('line one'); l.Add('line two');\n"
        "  l.SaveToFile('sub\\list.txt');\n"
        "  if FileExists('sub\\list.txt') and not FileExists('sub') then SystemLog('saved');\n"
        "  l.Clear; l.LoadFromFile('sub/list.txt');\n"
        "  SystemLog(l.CommaText);\n"
        "  f := TFileStream.Create('sub\\list.txt', fmOpenRead);\n"
        "  f.ReadBuffer(s, 4); SystemLog(s + ' ' + IntToStr(f.Size)); f.Free;\n"
        "  f := TFileStream.Create('made.bin', fmCreate);\n"
        "  f.WriteBuffer('abc', 3); f.Free;\n"
        "  if FileExists('S:\\Station\\sub\\list.txt') and not FileExists('T:\\sub\\list.txt') then\n"
        "    SystemLog('mapped');\n"
        "  f := TFileStream.Create('missing.txt', fmOpenRead);\n"
        "end.\n");
  // Maps the drive path to the working folder, so S:\Station\sub\list.txt is the list just saved.
  // T: has no mapping, and its file must not be found.
  instance_->Config().WriteString(ccMain, "PathMapping", "S:\\Station", work.string());
  host_ = HostFor("main.kxs");
  host_->SetWorkingFolder(work.string());
  const std::string error = ScriptErrorOf([&] {
    host_->CompileScript();
    host_->ExecuteScript();
  });
  // The stream's size of 20 is two lines of 8 characters, each with a two-byte line end; "line" is
  // the first 4 bytes read.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"saved", "\"line one\",\"line two\"", "line 20", "mapped"}));
  EXPECT_EQ(ReadFile(work / "sub" / "list.txt"), "line one\r\nline two\r\n");
  EXPECT_EQ(ReadFile(work / "made.bin"), "abc");
  EXPECT_NE(error.find("Cannot open file \"" + (work / "missing.txt").string() + "\""), std::string::npos)
      << error;
  std::size_t leftovers = 0;
  for (const auto& e : fs::directory_iterator(work / "sub"))
    leftovers += e.path().filename() != "list.txt" ? 1 : 0;
  EXPECT_EQ(leftovers, 0u) << "no temporary file stays";
}

TEST_F(CoreScriptTest, TheApplicationTitleIsPostedToTheGuiThreadWithoutWaiting) {
  std::vector<std::string> titles;
  SetApplicationTitleHandler([&](const std::string& title) { titles.push_back(title); });
  // With no GUI loop set the call passes quietly and the handler isn't run, as the single title
  // expected at the end confirms.
  EXPECT_TRUE(Run("begin SetApplicationTitle('no GUI'); end.").empty());
  {
    FakeGuiLoop loop;
    SetGuiEventLoop(&loop);
    EXPECT_TRUE(Run("begin SetApplicationTitle('Studio 2'); SystemLog('went on'); end.") ==
                std::vector<std::string>{"went on"});
    EXPECT_TRUE(titles.empty()) << "the script did not wait for the GUI";
    // Only here does the posted call run, on the test's thread, and reach the handler.
    loop.RunPending();
    // The loop is a local of this block, so the global pointer to it must be cleared before the
    // block ends.
    SetGuiEventLoop(nullptr);
  }
  // The handler holds a reference to the local list of titles and must not outlive it.
  SetApplicationTitleHandler(nullptr);
  EXPECT_EQ(titles, (std::vector<std::string>{"Studio 2"}));
}

TEST_F(CoreScriptTest, SleepEndsEarlyWhenTheHostIsAskedToStop) {
  Write("main.kxs", "begin SystemLog('before'); Sleep(60000); SystemLog('after'); end.");
  host_ = HostFor("main.kxs");
  host_->CompileScript();
  // Waits for the first logged line, so the stop request comes once the script is running, at or
  // just before its Sleep.
  std::thread stopper([&] {
    WaitUntil([&] { return !Logged().empty(); });
    host_->RequestStop();
  });
  const auto start = std::chrono::steady_clock::now();
  const std::string error = ScriptErrorOf([&] { host_->ExecuteScript(); });
  // Joined before any check, because the thread uses the fixture's host and log.
  stopper.join();
  // Half of the 60 seconds the script asks for: ample for a slow machine, yet out of reach if
  // Sleep ran its full time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(error.find("Script stopped"), std::string::npos) << error;
  EXPECT_EQ(Logged(), (std::vector<std::string>{"before"}));
}

}  // namespace
}  // namespace kes::test
