/*
 * Exercises a playlist end to end: which messages it sends on changes, its timing totals, XML
 * reading and writing, file storage, copying, bulk insertion of files and folders, and a
 * size-limited bin. The tests share one fixture, which supplies helpers and a scratch folder.
 * Message tests start watching after the setup steps whose messages they don't want, then compare
 * the recorder's snapshot. Changes made on an item itself come through a dispatch thread, so those
 * tests wait for messages or drain the thread before they judge the result.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/tools/FileTools.h"
#include "core/types/FormatSettings.h"
#include "tests/playout/playlist/PlaylistTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

using test::Ms;
using test::TimeOfDay;

// Creates the parent folders first, because an ofstream opens no file in a missing folder. The
// stream is a temporary, so the text is flushed and the file closed before the function returns.
// Empty text still creates an empty file.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Returns the prefix itself on a match and the whole text otherwise, so that an EXPECT_EQ against
// the prefix prints the real message when it fails. Searching with rfind from position 0 tests the
// start of the text only.
std::string HasPrefix(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0 ? prefix : text;
}

/// Records what a long insertion reports and cancels after `cancelAfter` steps.
class TRecordingProgress : public TDummyProgressIndicator {
 public:
  // A count of 0 means the insertion is never canceled.
  explicit TRecordingProgress(int cancelAfter) : cancelAfter_(cancelAfter) {}
  void StartProgress() override { ++starts; }
  void StopProgress() override { ++stops; }
  void SetMax(std::int32_t value) override { max = value; }
  void StepIt() override { ++steps; }
  void SetCurrentItem(const std::string& value) override { items.push_back(value); }
  // With cancelAfter 2 this answers false after one step and true from the second step on; steps
  // only grows, so the answer never goes back to false.
  bool WasCanceled() override { return cancelAfter_ > 0 && steps >= cancelAfter_; }

  // max starts at -1 so that a SetMax that was never called differs from a reported total of 0.
  int starts = 0, stops = 0, steps = 0, max = -1;
  std::vector<std::string> items;

 private:
  int cancelAfter_;
};

class PlaylistTest : public ::testing::Test, protected test::PlaylistTestBase {
 protected:
  // The attributes are pasted directly behind the element name, so a non-empty string must bring
  // its own leading blank. Neither argument is escaped; both must already be valid XML.
  std::string PlaylistXML(const std::string& attributes, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Playlist" + attributes + ">" + body +
           "</Playlist>\n";
  }
  Ref<IStrings> Names(std::initializer_list<std::string> names) {
    Ref<TStringsAdapter> list = TStringsAdapter::Create();
    for (const auto& n : names)
      list->Add(n);
    return list;
  }
  // Joins the file names in list order, cutting off the scratch folder so that expectations don't
  // depend on where it lies. A name outside the folder, such as "k1", stays as it is. The items
  // have to be file items, since each one is cast to that interface.
  std::string Filenames(const Ref<TPlaylist>& p, const test::TempFolder& folder) {
    std::string out;
    const std::string root = folder.Path().string() + "/";
    for (std::int32_t i = 0; i < p->GetCount(); ++i) {
      std::string name = As<IFilePlaylistItem>(p->GetItem(i))->GetFilename();
      if (name.rfind(root, 0) == 0) name = name.substr(root.size());
      out += (i ? "," : "") + name;
    }
    return out;
  }

  // Google Test builds a new fixture object for each test, so files written by one test are not
  // seen by the next.
  test::TempFolder folder_{"kestrova-playlist"};
};

TEST_F(PlaylistTest, TitleAndBaseTimeAnnounceAllBitsOnlyWhenTheyChange) {
  auto p = NewPlaylist();
  Watch(p);
  // These are the values a new playlist already has, so neither call may send a message.
  p->SetTitle("");
  p->SetBaseTime(TDateTime(0.0));
  EXPECT_TRUE(rec_.Snapshot().empty());
  p->SetTitle("Morning");
  p->SetTitle("Morning");
  p->SetBaseTime(TimeOfDay(6, 0));
  const auto all = rec_.Snapshot();
  // Three setter calls give two messages: the first "Morning" and the base time. The repeated
  // title adds none.
  ASSERT_EQ(all.size(), 2u);
  for (const auto& m : all) {
    EXPECT_EQ(m.type, "PLAYLIST_CHANGE");
    EXPECT_EQ(m.p0, -1);  // every bit
    EXPECT_EQ(m.sender, p->GetObjectID());
  }
  EXPECT_EQ(p->GetTitle(), "Morning");
}

TEST_F(PlaylistTest, StatusFlagsAnnounceAnItemChangeWithTheMetadataFlag) {
  auto p = NewPlaylist();
  auto a = Item("a", 60);
  p->Add(AsEntry(a));
  // Watching starts after Add, so the message for the insertion stays out of the snapshot.
  Watch(p);
  Updating(*p, [&] { p->PlaylistMetadata(0).SetStatusFlags({pisfInLinkChain}); });
  Updating(*p, [&] { p->PlaylistMetadata(0).SetStatusFlags({pisfInLinkChain}); });  // unchanged
  const auto all = rec_.Snapshot();
  ASSERT_EQ(all.size(), 1u);
  // The message carries the item's object ID as well as the playlist's, so a receiver can tell
  // which entry changed. The second, identical call must not add another.
  EXPECT_EQ(all[0], (test::Received{1, "PLAYLIST_ITEMCHANGE", a->GetObjectID(), 0x8000, p->GetObjectID()}));
  EXPECT_TRUE(p->GetStatusFlags(0).Contains(pisfInLinkChain));
  // With one item the only valid index is 0; index 1 is already out of range.
  EXPECT_THROW(p->GetStatusFlags(1), EListError);
}

TEST_F(PlaylistTest, ItemChangesAreRelayedAfterTheListChangeWithTheStartTimes) {
  auto p = NewPlaylist();
  auto a = Item("a", 60);
  p->Add(AsEntry(a));
  p->Add(AsEntry(Item("b", 60)));
  Watch(p);
  a->SetDuration(SecondsToTimeValue(90));  // relayed by the dispatch thread
  // The relay runs on another thread, so a snapshot taken without waiting could still be empty or
  // hold just the first message.
  ASSERT_TRUE(rec_.WaitFor(2));
  const auto all = rec_.Snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].type, "PLAYLIST_CHANGE");
  EXPECT_EQ(all[0].p0, 8);  // b starts later now
  EXPECT_EQ(all[1], (test::Received{1, "PLAYLIST_ITEMCHANGE", a->GetObjectID(),
                                    static_cast<std::int64_t>(cdPIDuration), p->GetObjectID()}));
  // The total is 90 + 60 = 150 seconds, and b now starts when a ends, at 90,000 ms.
  EXPECT_EQ(p->GetDuration(), SecondsToTimeValue(150));
  EXPECT_EQ(Ms(p->GetBacktiming(1, btEstimated)), 90'000);
}

TEST_F(PlaylistTest, ASilentPlaylistAnnouncesNothingButKeepsItsTotals) {
  // The cast gives null if the factory returns some other class; the assertion below then ends the
  // test before p is used.
  Ref<TPlaylist> p(dynamic_cast<TPlaylist*>(factory_.CreateTemporaryPlaylist().get()));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetObjectClassID(), "TSilentPlaylist");
  auto a = Item("a", 60);
  Watch(p);
  p->Add(AsEntry(a));
  p->SetTitle("quiet");
  Updating(*p, [&] { p->PlaylistMetadata(0).SetStatusFlags({pisfInLinkChain}); });
  a->SetDuration(SecondsToTimeValue(120));
  // The new duration is relayed on the dispatch thread, so silence proves nothing until that
  // thread has been drained. The second round covers messages that were queued during the first.
  test::DrainDispatchThread(*instance_);
  test::DrainDispatchThread(*instance_);
  EXPECT_TRUE(rec_.Snapshot().empty());
  EXPECT_EQ(p->GetDuration(), SecondsToTimeValue(120));
}

// For the flags true, true, false, true the leading count stops at the first false and gives 2,
// while the item count also includes the last one and gives 3.
TEST_F(PlaylistTest, HistoryCountsLeadingItemsAndHistoryItemCountAllOfThem) {
  auto p = NewPlaylist();
  for (bool history : {true, true, false, true}) {
    auto item = Item("x", 10);
    item->SetHistoryFlag(history);
    p->Add(AsEntry(item));
  }
  EXPECT_EQ(p->GetHistoryCount(), 2);
  EXPECT_EQ(p->GetHistoryItemCount(), 3);
}

TEST_F(PlaylistTest, GetNextAnswersTheFollowingItemOrNone) {
  auto p = NewPlaylist();
  auto a = Item("a", 1);
  auto b = Item("b", 1);
  p->Add(AsEntry(a));
  p->Add(AsEntry(b));
  // Both sides are compared as IPlaylistItem pointers, because one object can have different
  // addresses for its different base classes.
  EXPECT_EQ(p->GetNext(Ref<IPlaylistItem>(a.get())).get(), static_cast<IPlaylistItem*>(b.get()));
  EXPECT_EQ(p->GetNext(Ref<IPlaylistItem>(b.get())), nullptr);
  // An item that isn't in the list gets the same null answer as the last item, and so does a null
  // argument.
  EXPECT_EQ(p->GetNext(Ref<IPlaylistItem>(Item("stranger", 1).get())), nullptr);
  EXPECT_EQ(p->GetNext(nullptr), nullptr);
}

TEST_F(PlaylistTest, ErrorCheckChecksEveryItem) {
  auto p = NewPlaylist();
  std::vector<Ref<test::TCheckedItem>> items;
  for (bool ok : {true, false, true}) {
    auto item = Make<test::TCheckedItem>(data_);
    item->checkResult = ok;
    p->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
    items.push_back(item);
  }
  EXPECT_FALSE(p->ErrorCheck());
  // The second item fails, yet the third has been checked once too: the check doesn't stop at the
  // first failure.
  for (const auto& item : items)
    EXPECT_EQ(item->checks, 1);
  items[1]->checkResult = true;
  EXPECT_TRUE(p->ErrorCheck());
}

TEST_F(PlaylistTest, OnlyPlaylistItemsEnter) {
  auto p = NewPlaylist();
  auto stranger = Make<test::TFakeItemList>(data_);
  // The cast to a playlist item fails before the list is touched, so the count stays 0.
  EXPECT_THROW(p->Add(Ref<IInterface>(static_cast<IBaseList*>(stranger.get()))), EIntfCastError);
  EXPECT_EQ(p->GetCount(), 0);
}

TEST_F(PlaylistTest, XMLWritesTitleAndBaseTimeOnlyWhenSet) {
  auto p = NewPlaylist();
  p->SetTitle("Evening");
  std::string xml = p->GetXMLUTF8(ofFlat);
  EXPECT_NE(xml.find("<Playlist Title=\"Evening\""), std::string::npos) << xml;
  // The base time is still zero here, and a zero base time is written as no attribute at all.
  EXPECT_EQ(xml.find("BaseTime"), std::string::npos) << xml;

  p->SetBaseTime(EncodeDateTime(2026, 12, 21, 18, 30, 15));
  p->Add(AsEntry(Item("a", 60)));
  xml = p->GetXMLUTF8(ofFlat);
  EXPECT_NE(xml.find("BaseTime=\"2026-12-21 18:30:15\""), std::string::npos) << xml;

  // Loading into a fresh playlist shows that the written form can be read back, item included.
  auto back = NewPlaylist();
  back->LoadFromXML(LoadXMLDocumentFromString(xml)->DocumentElement());
  EXPECT_EQ(back->GetTitle(), "Evening");
  EXPECT_EQ(Ms(back->GetBaseTime()), Ms(EncodeDateTime(2026, 12, 21, 18, 30, 15)));
  EXPECT_EQ(Titles(back), "a");
}

struct BaseTimeCase {
  const char* attribute;
  TDateTime expected;
  // Tells a missing attribute from an unreadable one: both give zero, but only the unreadable one
  // is logged.
  bool warns;
};

class BaseTimeReadTest : public PlaylistTest, public ::testing::WithParamInterface<BaseTimeCase> {};

TEST_P(BaseTimeReadTest, ReadsTheFixedOrTheRegionalFormElseZero) {
  const BaseTimeCase& c = GetParam();
  // A copy by value, because the format settings are global and are replaced just below.
  TFormatSettings saved = *FormatSettings();
  TFormatSettings german = saved;
  german.ShortDateFormat = "dd.mm.yyyy";
  german.DateSeparator = ".";
  SetFormatSettings(german);
  auto p = NewPlaylist();
  // Starts from a base time other than zero, so that a load that merely left the old value alone
  // would fail the cases expecting zero.
  p->SetBaseTime(TimeOfDay(1, 0));
  p->LoadFromXML(LoadXMLDocumentFromString(PlaylistXML(c.attribute, ""))->DocumentElement());
  // Restored before the checks, so a failed expectation can't leave the German format active for
  // later tests.
  SetFormatSettings(saved);
  EXPECT_EQ(Ms(p->GetBaseTime()), Ms(c.expected)) << c.attribute;
  EXPECT_EQ(instance_->Logger().Count(lcWarning), c.warns ? 1u : 0u) << c.attribute;
}

// The first case is the fixed form and the second the regional one, which matches dd.mm.yyyy with
// dots. The third has no attribute and the fourth is readable in neither form.
INSTANTIATE_TEST_SUITE_P(Cases, BaseTimeReadTest,
                         ::testing::Values(BaseTimeCase{" BaseTime=\"2026-12-21 18:30:15\"",
                                                        EncodeDateTime(2026, 12, 21, 18, 30, 15), false},
                                           BaseTimeCase{" BaseTime=\"21.12.2026 18:30:00\"",
                                                        EncodeDateTime(2026, 12, 21, 18, 30, 0), false},
                                           BaseTimeCase{"", TDateTime(0.0), false},
                                           BaseTimeCase{" BaseTime=\"soon\"", TDateTime(0.0), true}));

// The older name may appear as the element or as its Class attribute, and both forms become plain
// file items in document order. The fourth element shows that a known other class keeps its own
// type.
TEST_F(PlaylistTest, OlderElementNamesAndClassIDsReadAsFileItems) {
  auto p = NewPlaylist();
  p->LoadFromXML(LoadXMLDocumentFromString(
                     PlaylistXML("",
                                 "<MP3File><Title>one</Title></MP3File>"
                                 "<PlaylistItem Class=\"OggFile\"><Title>two</Title></PlaylistItem>"
                                 "<FLACFile><Title>three</Title></FLACFile>"
                                 "<PlaylistItem Class=\"Break\"><Title>four</Title></PlaylistItem>"))
                     ->DocumentElement());
  ASSERT_EQ(p->GetCount(), 4);
  EXPECT_EQ(Titles(p), "one,two,three,four");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(p->GetItem(i)->GetObjectClassID(), "File");
  EXPECT_TRUE(Query<IBreakPlaylistItem>(p->GetItem(3)));
}

TEST_F(PlaylistTest, SaveAndLoadThroughTheStorageOfTheExtension) {
  auto p = NewPlaylist();
  Updating(*p, [&] {
    p->SetTitle("Show");
    p->SetBaseTime(EncodeDateTime(2026, 12, 21, 9, 0, 0));
    p->Add(AsEntry(Item("a", 60)));
    p->Add(AsEntry(Item("b", 30)));
  });
  // The upper-case extension shows that the storage lookup ignores case; other tests use ".kxp".
  const std::string file = folder_.File("show.KXP");
  p->SaveToFile(file);
  auto back = NewPlaylist();
  back->LoadFromFile(file);
  EXPECT_EQ(Titles(back), "a,b");
  EXPECT_EQ(back->GetTitle(), "Show");
  EXPECT_EQ(Ms(back->GetBaseTime()), Ms(EncodeDateTime(2026, 12, 21, 9, 0, 0)));
  EXPECT_EQ(back->GetDuration(), SecondsToTimeValue(90));
  // p still holds its items, so a different address means that loading created a new object.
  EXPECT_NE(back->GetItem(0).get(), p->GetItem(0).get());
}

TEST_F(PlaylistTest, AFailedLoadKeepsTheOldContentsAndTheFile) {
  struct Case {
    const char* file;
    std::string content;
    std::string message;
  };
  // The first case has a valid item before the unknown class, so it shows that items already read
  // don't slip into the list when a later one fails. The last has no content and is never written
  // to disk; its message is compared only up to the common start.
  const std::vector<Case> cases{
      {"unknown.kxp", PlaylistXML("", "<PlaylistItem Class=\"File\"/><PlaylistItem Class=\"Nope\"/>"),
       "Error loading playlist: Unknown class: Nope"},
      {"damaged.kxp", "<Playlist><PlaylistItem Class=\"File\">", "Error loading playlist: XML Error"},
      {"list.xyz", PlaylistXML("", ""), "Error loading playlist: Unknown file extension: .xyz"},
      {"missing.kxp", "", "Error loading playlist: "},
  };
  for (const Case& c : cases) {
    auto p = NewPlaylist();
    Updating(*p, [&] {
      p->SetTitle("kept");
      p->Add(AsEntry(Item("old", 60)));
    });
    const std::string file = folder_.File(c.file);
    if (!c.content.empty()) WriteFile(file, c.content);
    try {
      p->LoadFromFile(file);
      ADD_FAILURE() << c.file << " loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(HasPrefix(e.Message(), c.message), c.message) << c.file;
    }
    EXPECT_EQ(Titles(p), "old") << c.file;
    EXPECT_EQ(p->GetTitle(), "kept") << c.file;
    if (!c.content.empty()) {
      // A failed load must not rewrite the file it was reading.
      EXPECT_EQ(ReadWholeFile(file), c.content) << c.file;
    }
  }
}

TEST_F(PlaylistTest, AFailedSaveLeavesTheExistingFile) {
  auto p = NewPlaylist();
  p->Add(AsEntry(Item("a", 60)));
  // Saving with this extension fails with "disk full", which stands for a write that breaks down.
  // The old text must survive it.
  const std::string bad = folder_.File("list.bad");
  WriteFile(bad, "previous");
  try {
    p->SaveToFile(bad);
    ADD_FAILURE() << "saved";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error saving playlist: disk full");
  }
  EXPECT_EQ(ReadWholeFile(bad), "previous");
  try {
    p->SaveToFile(folder_.File("list.xyz"));
    ADD_FAILURE() << "saved";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error saving playlist: Unknown file extension.");
  }
  // An unknown extension is refused without leaving an empty file behind.
  EXPECT_FALSE(FileExists(folder_.File("list.xyz")));
}

TEST_F(PlaylistTest, CopyClonesAndAssignSharesTheItemsBothWithTitleAndBaseTime) {
  auto source = NewPlaylist();
  Updating(*source, [&] {
    source->SetTitle("Source");
    source->SetBaseTime(TimeOfDay(7, 0));
    source->Add(AsEntry(Item("a", 60)));
  });
  auto copy = NewPlaylist();
  copy->Copy(source);
  auto assigned = NewPlaylist();
  assigned->Assign(source);
  auto clone = As<IPlaylist>(source->Clone());
  // The three results are brought to one interface type so that the same checks run over all of
  // them.
  for (const Ref<IPlaylist>& p : {Ref<IPlaylist>(copy), Ref<IPlaylist>(assigned), clone}) {
    EXPECT_EQ(p->GetTitle(), "Source");
    EXPECT_EQ(Ms(p->GetBaseTime()), Ms(TimeOfDay(7, 0)));
    ASSERT_EQ(p->GetCount(), 1);
    EXPECT_EQ(p->GetItem(0)->GetTitle(), "a");
  }
  // Copy and Clone make items of their own, so later edits don't reach the source. Assign puts the
  // very same objects into both lists.
  EXPECT_NE(copy->GetItem(0).get(), source->GetItem(0).get());
  EXPECT_NE(clone->GetItem(0).get(), source->GetItem(0).get());
  EXPECT_EQ(assigned->GetItem(0).get(), source->GetItem(0).get());
}

TEST_F(PlaylistTest, InsertFilesWalksFoldersSortedAndRecursivelyThenPlaylistFiles) {
  for (const char* name : {"music/Zed.mp3", "music/alpha.mp3", "music/Beta/one.mp3", "music/beta.mp3",
                           "music/aa.mp3", "music/AA.mp3"})
    WriteFile(folder_ / name, "");
  WriteFile(folder_ / "list.kxp",
            PlaylistXML("",
                        "<PlaylistItem Class=\"File\"><Filename>k1</Filename></PlaylistItem>"
                        "<PlaylistItem Class=\"File\"><Filename>k2</Filename></PlaylistItem>"));
  auto p = NewPlaylist();
  auto old = Item("old", 60);
  old->SetFilename("old");
  p->Add(AsEntry(old));
  // Watching starts once "old" is in the list, so the single message expected below belongs to
  // InsertFiles.
  Watch(p);
  const std::int32_t inserted = p->InsertFiles(0, Names({folder_.File("music"), folder_.File("list.kxp")}));
  EXPECT_EQ(inserted, 8);
  // Names sort without regard to case, and where they differ only in case the upper-case one comes
  // first: AA, aa, alpha. Folders are sorted in among the files, so Beta/one.mp3 stands before
  // beta.mp3. Six music files and two playlist entries make the 8 returned, and "old" moves behind
  // them.
  EXPECT_EQ(
      Filenames(p, folder_),
      "music/AA.mp3,music/aa.mp3,music/alpha.mp3,music/Beta/one.mp3,music/beta.mp3,music/Zed.mp3,k1,k2,old");
  EXPECT_EQ(p->GetItem(0)->GetTitle(), "AA");
  const auto all = rec_.Snapshot();
  ASSERT_EQ(all.size(), 1u);  // one update for the whole insertion
  EXPECT_EQ(all[0].type, "PLAYLIST_CHANGE");
}

TEST_F(PlaylistTest, AFolderReachedTwiceThroughLinksIsWalkedOnce) {
  WriteFile(folder_ / "music/a.mp3", "");
  WriteFile(folder_ / "shared/s.mp3", "");
  // This link points back to its own parent folder; a walk that didn't remember visited folders
  // would descend into it again and again.
  std::filesystem::create_directory_symlink(folder_ / "music", folder_ / "music/loop");
  std::filesystem::create_directory_symlink(folder_ / "shared", folder_ / "music/x");
  // A relative link target is resolved from the folder holding the link, so y leads to the same
  // folder as x. x sorts first, so s.mp3 is listed under x and y adds nothing.
  std::filesystem::create_directory_symlink("../shared", folder_ / "music/y");
  auto p = NewPlaylist();
  EXPECT_EQ(p->InsertDirectory(0, folder_.File("music")), 2);
  EXPECT_EQ(Filenames(p, folder_), "music/a.mp3,music/x/s.mp3");
}

TEST_F(PlaylistTest, InsertFilesExReportsProgressAndStopsWhenCanceled) {
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
    WriteFile(folder_ / name, "");
  auto p = NewPlaylist();
  auto progress = Make<TRecordingProgress>(2);
  const auto files = Names({folder_.File("a.mp3"), folder_.File("b.mp3"), folder_.File("c.mp3")});
  // After a.mp3 and b.mp3 two steps are counted and the indicator reports cancellation, so c.mp3
  // is neither announced nor inserted. What was inserted before stays, and the result counts just
  // that.
  EXPECT_EQ(p->InsertFilesEx(0, files, progress), 2);
  EXPECT_EQ(Filenames(p, folder_), "a.mp3,b.mp3");
  EXPECT_EQ(progress->max, 3);
  EXPECT_EQ(progress->starts, 1);
  // The indicator is stopped after a cancellation too, so starts and stops stay paired.
  EXPECT_EQ(progress->stops, 1);
  EXPECT_EQ(progress->items, (std::vector<std::string>{folder_.File("a.mp3"), folder_.File("b.mp3")}));
}

TEST_F(PlaylistTest, AnErrorInTheMiddleKeepsWhatWasInsertedBefore) {
  WriteFile(folder_ / "a.mp3", "");
  WriteFile(folder_ / "broken.kxp", "<Playlist>");
  WriteFile(folder_ / "c.mp3", "");
  auto p = NewPlaylist();
  auto progress = Make<TRecordingProgress>(0);
  EXPECT_THROW(
      p->InsertFilesEx(0, Names({folder_.File("a.mp3"), folder_.File("broken.kxp"), folder_.File("c.mp3")}),
                       progress),
      Exception);
  // a.mp3 was inserted before the broken playlist file threw, and c.mp3 was never reached.
  EXPECT_EQ(Filenames(p, folder_), "a.mp3");
  // StopProgress must also run when the exception leaves the insertion, or a progress display
  // would stay open.
  EXPECT_EQ(progress->stops, 1);
  EXPECT_THROW(p->InsertDirectory(0, folder_.File("no such folder")), EFOpenError);
  // With one item in the list the valid insert positions are 0 and 1, so both 2 and -1 are
  // refused.
  EXPECT_THROW(p->InsertFiles(2, Names({folder_.File("c.mp3")})), EListError);  // checked before any work
  EXPECT_THROW(p->InsertFiles(-1, Names({folder_.File("c.mp3")})), EListError);
  EXPECT_EQ(p->GetCount(), 1);
}

TEST_F(PlaylistTest, InsertFileOfAPlaylistFileInsertsItsItemsAtTheIndex) {
  WriteFile(folder_ / "two.kxp", PlaylistXML("",
                                             "<PlaylistItem Class=\"File\"><Title>x</Title></PlaylistItem>"
                                             "<PlaylistItem Class=\"File\"><Title>y</Title></PlaylistItem>"));
  auto p = NewPlaylist();
  p->Add(AsEntry(Item("a", 1)));
  p->Add(AsEntry(Item("b", 1)));
  EXPECT_EQ(p->InsertFile(1, folder_.File("two.kxp")), 2);
  EXPECT_EQ(Titles(p), "a,x,y,b");
  // Index 4 equals the count, which appends. song.mp3 was never written to disk: inserting a
  // single file doesn't require it to exist, and its title comes from the name without the
  // extension.
  EXPECT_EQ(p->InsertFile(4, folder_.File("song.mp3")), 1);
  EXPECT_EQ(Titles(p), "a,x,y,b,song");
}

struct RecycleCase {
  const char* configured;  // nullptr: not configured
  int inserted;
  int kept;
};

class RecycleBinTest : public PlaylistTest, public ::testing::WithParamInterface<RecycleCase> {};

TEST_P(RecycleBinTest, KeepsTheNewestUpToItsCapacity) {
  const RecycleCase& c = GetParam();
  // Written before the bin is created, so the setting is already there whenever the bin reads it.
  if (c.configured) instance_->Config().WriteString(ccMain, "Options", "RecycleBinSize", c.configured);
  Ref<TPlaylist> bin(dynamic_cast<TPlaylist*>(
      CreateObjectByClassName(data_, factory_.GetClasses(IPlaylist::IID), "TRecycleBinPlaylist").get()));
  ASSERT_TRUE(bin);
  // Inserting at index 0 keeps the newest item in front, so the oldest ones sit at the end and are
  // dropped there.
  for (int i = 0; i < c.inserted; ++i)
    bin->Insert(0, AsEntry(Item("item" + std::to_string(i), 10)));
  ASSERT_EQ(bin->GetCount(), c.kept);
  EXPECT_EQ(bin->GetItem(0)->GetTitle(), "item" + std::to_string(c.inserted - 1));
  // With 4 inserted and 3 kept, index 0 holds item3 and index 2 holds item1; item0 is gone. The
  // duration check below gives 30 seconds, so dropped items also leave the total.
  EXPECT_EQ(bin->GetItem(c.kept - 1)->GetTitle(), "item" + std::to_string(c.inserted - c.kept));
  EXPECT_EQ(bin->GetDuration(), SecondsToTimeValue(10.0 * c.kept));
}

// Covers one item over the limit, exactly at the limit, the default of 100 when nothing is
// configured, and 0, which means no limit: all 120 stay.
INSTANTIATE_TEST_SUITE_P(Cases, RecycleBinTest,
                         ::testing::Values(RecycleCase{"3", 4, 3}, RecycleCase{"3", 3, 3},
                                           RecycleCase{nullptr, 101, 100}, RecycleCase{"0", 120, 120}));

TEST_F(PlaylistTest, AReleasedPlaylistLeavesItsItemsUsable) {
  auto a = Item("a", 60);
  {
    auto p = NewPlaylist();
    p->Add(AsEntry(a));
    Watch(p);
  }
  // The playlist is gone by now. If the item still held a link to it, this change would be relayed
  // to a destroyed object, at the latest while the dispatch thread is drained.
  a->SetTitle("still here");
  test::DrainDispatchThread(*instance_);
  EXPECT_EQ(a->GetTitle(), "still here");
  // Only the local reference is left, so the playlist gave back its own when it was released.
  EXPECT_EQ(a->RefCount(), 1);
}

}  // namespace
}  // namespace kes
