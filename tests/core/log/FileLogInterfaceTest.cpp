/*
 * Checks the log interface that writes a text line to a file when a playlist item starts or stops.
 * The fixture supplies a test instance on a manual clock, a temporary folder, and builders for a
 * configured, active log and for a fake item. The first five tests call StartLog and StopLog
 * directly and compare the file's bytes or the folder's contents. The last three take other ways
 * in: settings loaded from and saved to the configuration, a list that carries on after one log
 * fails, and the module that registers the class with a factory.
 */
#include "core/log/FileLogInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IModule.h"
#include "core/log/CoreLoggingModule.h"
#include "core/log/LogInterfaceList.h"
#include "core/tools/FileTools.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

// Walks subfolders too and returns directories as well as files, as paths relative to the folder.
// The iteration order of a directory is unspecified, so the names are sorted to allow comparison
// with a fixed list.
std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    names.push_back(std::filesystem::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

class FileLogInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { instance_ = test::MakeTestInstance(); }

  Ref<IInstanceData> Instance() { return Ref<IInstanceData>(instance_.get()); }

  // Returns a log that is ready to write: the settings go in first and activation comes last. A
  // test that needs a silent log has to switch it off again afterwards.
  Ref<TFileLogInterface> MakeFileLog(const std::string& fileName, const std::string& start,
                                     const std::string& stop, bool overwrite = false) {
    Ref<TFileLogInterface> log = Make<TFileLogInterface>(Instance());
    log->SetFilename(fileName);
    log->SetStartFormat(start);
    log->SetStopFormat(stop);
    log->SetOverwrite(overwrite);
    log->SetActive(true);
    return log;
  }

  Ref<test::TFakePlaylistItem> MakeItem(const std::string& artist, const std::string& title,
                                        TPlaylistItemType type = pitMusic) {
    Ref<test::TFakePlaylistItem> item = Make<test::TFakePlaylistItem>(Instance());
    // An empty artist leaves the artist list without an entry instead of adding an empty string to
    // it.
    if (!artist.empty()) item->GetArtists()->Add(artist);
    item->SetTitle(title);
    item->SetItemType(type);
    item->SetFilename("/music/" + title + ".mp3");
    return item;
  }

  // Declared first, so that it outlives the instance whose dispatcher reads it.
  test::ManualClock clock_{EncodeDateTime(2026, 3, 5, 7, 8, 9)};
  Ref<test::TestInstance> instance_;
  test::TempFolder folder_;
};

// A log writes only when it is enabled, active and its set holds the item's type. The table breaks
// one of these conditions at a time and leaves the others fulfilled.
TEST_F(FileLogInterfaceTest, ItemTypeFilterAndWorkingState) {
  struct Case {
    const char* name;
    TPlaylistItemTypes include;
    TPlaylistItemType type;
    bool enabled;
    bool active;
    bool written;
  };
  TPlaylistItemTypes noJingles = AllMembers<TPlaylistItemType>();
  noJingles.Exclude(pitJingle);
  // A value outside the named types. The last case pairs it with a set built from 64 one bits, and
  // the item must still not be written, so an ordinal above 31 never counts as included.
  const auto beyondTheSet = static_cast<TPlaylistItemType>(40);
  const Case cases[] = {
      {"all types, music", AllMembers<TPlaylistItemType>(), pitMusic, true, true, true},
      {"all types, the last type", AllMembers<TPlaylistItemType>(), pitCustom4, true, true, true},
      {"without jingles, jingle", noJingles, pitJingle, true, true, false},
      {"without jingles, music", noJingles, pitMusic, true, true, true},
      {"only unknown, unknown", TPlaylistItemTypes{pitUnknown}, pitUnknown, true, true, true},
      {"empty set", TPlaylistItemTypes{}, pitMusic, true, true, false},
      {"disabled", AllMembers<TPlaylistItemType>(), pitMusic, false, true, false},
      {"not activated", AllMembers<TPlaylistItemType>(), pitMusic, true, false, false},
      {"ordinal above 31", TPlaylistItemTypes::FromBits(~std::uint64_t{0}), beyondTheSet, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Named after the case, so that a file left by an earlier case cannot be mistaken for output
    // of this one.
    const std::string file = folder_.File(std::string(c.name) + ".log");
    Ref<TFileLogInterface> log = MakeFileLog(file, "start %b", "stop %b");
    log->SetIncludeItemTypes(c.include);
    log->SetEnabled(c.enabled);
    // Overrides the activation done by MakeFileLog and has to precede StartLog, since the working
    // state matters when an event arrives.
    log->SetActive(c.active);
    // The new reference is taken while the temporary returned by MakeItem still lives, so the item
    // is not freed between the two.
    const Ref<IPlaylistItem> item(MakeItem("", "song", c.type).get());
    log->StartLog(item, "id");
    log->StopLog(item, "id", 10'000'000);
    if (c.written) {
      EXPECT_EQ(ReadWholeFile(file), "start song\r\nstop song\r\n");
    } else {
      // A filtered event must not even create an empty file.
      EXPECT_FALSE(FileExists(file));
    }
    // A silent interface keeps its settings (it is still shown and saved).
    EXPECT_EQ(log->GetIncludeItemTypes(), c.include);
    EXPECT_EQ(log->GetEnabled(), c.enabled);
  }
}

TEST_F(FileLogInterfaceTest, StartAndStopFormatsWithTheCorrectedClock) {
  instance_->SetTimeCorrection(TDateTime(1.0));  // the entries show the instance's clock
  // The file name is a pattern as well. Its date comes from the corrected clock: 5 March plus a
  // correction of one day gives play-20260306.log.
  const std::string file = folder_.File("play-%Y%M%D.log");
  // The trailing %d shows that a start has no duration yet and prints 0. In the stop format, the
  // percent sign before " sure" starts no known field and has to come out unchanged.
  Ref<TFileLogInterface> log = MakeFileLog(file, "%Y-%M-%D %h:%m:%s%tSTART%t%a - %b [%g] %d",
                                           "%h:%m:%s%tSTOP%t%b [%g] %d %e 100% sure");
  const Ref<IPlaylistItem> item(MakeItem("Artist", "Title").get());
  log->StartLog(item, "play-1");
  // 183,500 ms are 3 minutes 3.5 seconds, so the stop line shows 07:08:09 moved on to 07:11:12,
  // with the half second cut off.
  clock_.Advance(183'500);
  // The duration counts ten million units to the second, so this is 183.5 seconds. %e prints
  // exactly that, while %d drops the fraction first and prints 183 whole seconds in the same
  // units, 1830000000.
  log->StopLog(item, "play-1", 1'835'000'000);
  // Past midnight of the corrected clock, the dated name gives the next day's file.
  clock_.Advance(17 * 3'600'000);
  log->StartLog(item, "play-2");

  EXPECT_EQ(FileNames(folder_.Path()), (std::vector<std::string>{"play-20260306.log", "play-20260307.log"}));
  EXPECT_EQ(ReadWholeFile(folder_.File("play-20260306.log")),
            "2026-03-06 07:08:09\tSTART\tArtist - Title [play-1] 0\r\n"
            "07:11:12\tSTOP\tTitle [play-1] 1830000000 183.5 100% sure\r\n");
  EXPECT_EQ(ReadWholeFile(folder_.File("play-20260307.log")),
            "2026-03-07 00:11:12\tSTART\tArtist - Title [play-2] 0\r\n");
}

// An empty format switches off its own event only. With both formats empty the file is never
// created.
TEST_F(FileLogInterfaceTest, EmptyFormatsWriteNothingForTheirEvent) {
  const std::string onlyStarts = folder_.File("starts.log");
  const std::string nothing = folder_.File("nothing.log");
  Ref<TFileLogInterface> starts = MakeFileLog(onlyStarts, "%b", "");
  Ref<TFileLogInterface> none = MakeFileLog(nothing, "", "");
  for (const char* title : {"one", "two"}) {
    const Ref<IPlaylistItem> item(MakeItem("", title).get());
    // The braces copy the references and not the logs, so both rounds write through the same two
    // objects.
    for (auto& log : {starts, none}) {
      log->StartLog(item, title);
      log->StopLog(item, title, 5);
    }
  }
  EXPECT_EQ(ReadWholeFile(onlyStarts), "one\r\ntwo\r\n");
  EXPECT_FALSE(FileExists(nothing));
}

TEST_F(FileLogInterfaceTest, OverwriteKeepsOnlyTheLastEntry) {
  const std::string nowPlaying = folder_.File("nowplaying.txt");
  const std::string history = folder_.File("history.txt");
  // Both files exist beforehand, which separates the modes: appending must keep this line, while
  // overwriting must drop the old text along with the entry for "First".
  WriteFileAtomic(history, "earlier\r\n");
  WriteFileAtomic(nowPlaying, "stale text from before\r\n");
  Ref<TFileLogInterface> overwrite = MakeFileLog(nowPlaying, "%a - %b", "", true);
  Ref<TFileLogInterface> append = MakeFileLog(history, "%a - %b", "", false);
  for (const char* title : {"First", "Second"}) {
    const Ref<IPlaylistItem> item(MakeItem("Band", title).get());
    overwrite->StartLog(item, title);
    append->StartLog(item, title);
  }
  EXPECT_EQ(ReadWholeFile(nowPlaying), "Band - Second\r\n");
  EXPECT_EQ(ReadWholeFile(history), "earlier\r\nBand - First\r\nBand - Second\r\n");
  // Also shows that replacing the file leaves no helper file behind in the folder.
  EXPECT_EQ(FileNames(folder_.Path()), (std::vector<std::string>{"history.txt", "nowplaying.txt"}));
}

// A title may become part of the file name through %b. Path characters in it must not select
// another folder, whether they climb up, name a subfolder or start at the root.
TEST_F(FileLogInterfaceTest, ItemDataCannotLeaveTheLogFolder) {
  const std::filesystem::path logs = folder_.Path() / "a" / "b";
  std::filesystem::create_directories(logs);
  Ref<TFileLogInterface> log = MakeFileLog((logs / "%b.txt").string(), "%b", "");
  for (const char* title : {"../../x", "..", "sub/../../y", "/etc/z"}) {
    SCOPED_TRACE(title);
    log->StartLog(Ref<IPlaylistItem>(MakeItem("", title).get()), "id");
  }
  // Every entry landed in a file directly inside the log folder, and nothing anywhere else.
  std::vector<std::string> names = FileNames(folder_.Path());
  // Two directories plus one file for each of the four titles. The check is an ASSERT because the
  // lines below index into the vector.
  ASSERT_EQ(names.size(), 6U) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "a");
  EXPECT_EQ(names[1], "a/b");
  // Sorting puts "a" and "a/b" ahead of the longer paths that begin with them, so the files start
  // at index 2.
  for (std::size_t i = 2; i < names.size(); ++i)
    EXPECT_EQ(std::filesystem::path(names[i]).parent_path(), "a/b") << names[i];
  // The six characters of "../../" turn into six underscores in the name, while the text inside
  // the file keeps the title as it is.
  EXPECT_EQ(ReadWholeFile(logs / "______x.txt"), "../../x\r\n");
}

TEST_F(FileLogInterfaceTest, SettingsRoundTripAndCaption) {
  auto& config = instance_->Config();
  config.WriteString(ccLogging, "LogInterface3", "Filename", "/var/log/%Y.log");
  config.WriteOnOff(ccLogging, "LogInterface3", "Overwrite", true);
  config.WriteString(ccLogging, "LogInterface3", "StartFormat", "S %b");
  config.WriteString(ccLogging, "LogInterface3", "StopFormat", "E %b");
  config.WriteString(ccLogging, "LogInterface3", "IncludeItemTypes", "Music,Jingle");
  Ref<TFileLogInterface> log = Make<TFileLogInterface>(Instance());
  // Before any settings are loaded, a new log accepts all item types.
  EXPECT_EQ(log->GetIncludeItemTypes(), AllMembers<TPlaylistItemType>());
  log->LoadConfig(std::string(ccLogging), "LogInterface3");
  EXPECT_EQ(log->GetFilename(), "/var/log/%Y.log");
  EXPECT_TRUE(log->GetOverwrite());
  EXPECT_EQ(log->GetStartFormat(), "S %b");
  EXPECT_EQ(log->GetStopFormat(), "E %b");
  EXPECT_EQ(log->GetIncludeItemTypes(), (TPlaylistItemTypes{pitMusic, pitJingle}));
  // The caption shows the pattern as configured, with %Y not expanded.
  EXPECT_EQ(log->GetCaption(), "Log file (/var/log/%Y.log)");

  log->SetStopFormat("");
  // Saved under a different section name, so the copy below can only get its values from what
  // SaveConfig wrote. The stop format is emptied first to show that an empty value survives the
  // round trip.
  log->SaveConfig(std::string(ccLogging), "LogInterface4");
  Ref<TFileLogInterface> copy = Make<TFileLogInterface>(Instance());
  copy->LoadConfig(std::string(ccLogging), "LogInterface4");
  EXPECT_EQ(copy->GetFilename(), log->GetFilename());
  EXPECT_EQ(copy->GetOverwrite(), true);
  EXPECT_EQ(copy->GetStartFormat(), "S %b");
  EXPECT_EQ(copy->GetStopFormat(), "");
  EXPECT_EQ(copy->GetIncludeItemTypes(), (TPlaylistItemTypes{pitMusic, pitJingle}));
  EXPECT_EQ(config.ReadString(ccLogging, "LogInterface4", "Overwrite", ""), "on");
}

// The folder "missing" does not exist and the log does not create it, so both events of the first
// interface fail. The list has to report them and still reach the second interface.
TEST_F(FileLogInterfaceTest, AnUnwritableFileIsReportedAndTheNextInterfaceWrites) {
  Ref<TLogInterfaceList> list = Make<TLogInterfaceList>(Instance());
  const std::string missing = folder_.File("missing/%b.log");
  Ref<TFileLogInterface> broken = MakeFileLog(missing, "%b", "%b");
  Ref<TFileLogInterface> fine = MakeFileLog(folder_.File("fine.log"), "%b", "%b");
  list->Add(Ref<IInterface>(static_cast<ILogInterface*>(broken.get())));
  list->Add(Ref<IInterface>(static_cast<ILogInterface*>(fine.get())));
  list->SetActive(true);
  const Ref<IPlaylistItem> item(MakeItem("", "song").get());
  list->StartLog(item, "a");
  list->StopLog(item, "a", 1);
  EXPECT_EQ(ReadWholeFile(folder_.File("fine.log")), "song\r\nsong\r\n");
  const auto errors = instance_->Logger().Entries();
  // One error for the start and one for the stop.
  ASSERT_EQ(errors.size(), 2U);
  for (const auto& e : errors) {
    EXPECT_EQ(e.category, lcError);
    // rfind with position 0 tests for a prefix. The reason after the colon is left open, and the
    // caption holds the unexpanded %b.
    EXPECT_EQ(e.text.rfind("Logging error (Log file (" + missing + ")): ", 0), 0U) << e.text;
  }
  list->Clear();
}

TEST_F(FileLogInterfaceTest, TheModuleRegistersTheFileInterface) {
  TFactory factory(Instance());
  // The module is given only the instance, so the factory has to be reachable through it before
  // Initialize runs.
  instance_->SetFactory(&factory);
  Ref<IModule> module = Make<TCoreLoggingModule>(Instance());
  module->Initialize();
  const auto classes = factory.GetClasses(ILogInterface::IID);
  ASSERT_EQ(classes.size(), 1U);
  EXPECT_EQ(classes[0]->GetClassID(), "File");
  EXPECT_EQ(classes[0]->GetClassDescription(), "Log file");
  EXPECT_TRUE(Query<IFileLogInterface>(classes[0]->CreateInstance(Instance())));
  module = nullptr;
  // The instance was given the address of a local object, so it has to let go before the factory
  // leaves scope.
  instance_->SetFactory(nullptr);
}

}  // namespace
}  // namespace kes
