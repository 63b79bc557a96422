// Exported playlists (.kxpe): the audio files copied beside the playlist file, the names the
// items get, failed copies, the progress shown, and the import in another folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/interfaces/IPlaylistItem.h"
#include "tests/playout/storage/StoragesTestSupport.h"

namespace kes::test {
namespace {

namespace fs = std::filesystem;

// Adds the means to look at an export as it lies on disk: the names written into the playlist file
// and the expected folder listings.
class ExportedPlaylistTest : public StoragesTest {
 protected:
  /// The file names as stored in a written playlist file.
  std::vector<std::string> StoredNames(const fs::path& file) {
    // The kxp importer hands back the stored names unchanged. The kxpe importer would put the
    // folder in front of them, and the bare names could not be checked.
    return FileNames(Importer("kxp")->LoadPlaylist(file.string(), nullptr, nullptr));
  }
  // Resolves "." and ".." in the text alone, without looking at the disk, so it also works for
  // files that do not exist.
  std::string Full(const std::string& name) { return (folder_ / name).lexically_normal().string(); }
  std::vector<std::string> Sorted(std::vector<std::string> names) {
    // Plain string order puts capitals before small letters, so "NAME (2).mp3" comes before
    // "list.kxpe".
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ExportedPlaylistTest, AFileAlreadyInTheExportFolderIsNotCopiedAgain) {
  const std::string here = WriteFile(folder_ / "export/here.mp3", "here");
  // Same name but other content than the file in the export folder, so reading a file back tells
  // which source it came from.
  WriteFile(folder_ / "src/here.mp3", "elsewhere");
  WriteFile(folder_ / "src/other.mp3", "other");
  const fs::path target = folder_ / "export/list.kxpe";
  Ref<IPlaylist> playlist =
      PlaylistOf({here, Full("export/../export/./here.mp3"), Full("src/here.mp3"), Full("src/other.mp3")});
  Ref<RecordingProgress> progress = Make<RecordingProgress>();

  Exporter("kxpe")->SavePlaylist(playlist, target.string(), progress);

  // Both entries that lie in the export folder keep "here.mp3". The one from src finds that name
  // taken and becomes "here (2).mp3", while "other.mp3" is free and stays as it is.
  EXPECT_EQ(StoredNames(target),
            (std::vector<std::string>{"here.mp3", "here.mp3", "here (2).mp3", "other.mp3"}));
  EXPECT_EQ(ReadFile(here), "here");
  EXPECT_EQ(ReadFile(folder_ / "export/here (2).mp3"), "elsewhere");
  EXPECT_EQ(FolderContents(folder_ / "export"),
            Sorted({"here.mp3", "here (2).mp3", "list.kxpe", "other.mp3"}));
  // Only real copies count: four entries, but a maximum of 2, with one item and one step for each
  // copied file.
  EXPECT_EQ(progress->calls,
            (std::vector<std::string>{"max 2", "title Copy files...", "start", "item " + Full("src/here.mp3"),
                                      "step", "item " + Full("src/other.mp3"), "step", "stop"}));
}

TEST_F(ExportedPlaylistTest, SameNamedFilesFromDifferentFoldersGetCopiesOfTheirOwn) {
  WriteFile(folder_ / "src1/name.mp3", "one");
  WriteFile(folder_ / "src2/NAME.mp3", "two");
  WriteFile(folder_ / "src3/name.mp3", "three");
  Ref<IPlaylist> playlist = PlaylistOf(
      {Full("src2/NAME.mp3"), Full("src1/name.mp3"), Full("src3/name.mp3"), Full("src1/name.mp3")});
  const fs::path target = folder_ / "export/list.kxpe";
  fs::create_directories(target.parent_path());
  // Four entries but three sources, so three copies. "NAME.mp3" and "name.mp3" count as the same
  // name, which keeps the export usable where file names ignore case.
  const std::vector<std::string> files = Sorted({"list.kxpe", "name.mp3", "NAME (2).mp3", "name (3).mp3"});

  // A second export into the same folder gives the same names and no further copies.
  for (int round = 0; round < 2; ++round) {
    Ref<RecordingProgress> progress = Make<RecordingProgress>();
    Exporter("kxpe")->SavePlaylist(playlist, target.string(), progress);
    // The numbers follow the order of the source paths, not of the playlist: src1 gets the plain
    // name although src2 comes first in the list, src2 gets (2) and src3 gets (3). Both entries
    // for src1 share one copy.
    EXPECT_EQ(StoredNames(target),
              (std::vector<std::string>{"NAME (2).mp3", "name.mp3", "name (3).mp3", "name.mp3"}));
    EXPECT_EQ(ReadFile(folder_ / "export/name.mp3"), "one");
    EXPECT_EQ(ReadFile(folder_ / "export/NAME (2).mp3"), "two");
    EXPECT_EQ(ReadFile(folder_ / "export/name (3).mp3"), "three");
    EXPECT_EQ(FolderContents(folder_ / "export"), files) << "round " << round;
    // Holds for the second round too: each source is stepped through again, although no new file
    // appears.
    EXPECT_EQ(std::count(progress->calls.begin(), progress->calls.end(), "step"), 3);
  }
}

TEST_F(ExportedPlaylistTest, AFailedCopyIsReportedAfterEverythingElseIsWritten) {
  WriteFile(folder_ / "src/a.mp3", "a");
  WriteFile(folder_ / "src/b.mp3", "b");
  // The missing file stands between two good ones, so an export that gave up at the first error
  // would leave out b.mp3.
  Ref<IPlaylist> playlist = PlaylistOf({Full("src/a.mp3"), Full("src/gone.mp3"), Full("src/b.mp3")});
  const fs::path target = folder_ / "export/list.kxpe";
  fs::create_directories(target.parent_path());
  Ref<RecordingProgress> progress = Make<RecordingProgress>();

  try {
    Exporter("kxpe")->SavePlaylist(playlist, target.string(), progress);
    ADD_FAILURE() << "a missing file went unreported";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Some files could not be copied: " + Full("src/gone.mp3"));
  }
  // The playlist file is written in spite of the error and still names the missing file as if it
  // had been copied.
  EXPECT_EQ(StoredNames(target), (std::vector<std::string>{"a.mp3", "gone.mp3", "b.mp3"}));
  EXPECT_EQ(ReadFile(folder_ / "export/a.mp3"), "a");
  EXPECT_EQ(ReadFile(folder_ / "export/b.mp3"), "b");
  EXPECT_EQ(FolderContents(folder_ / "export"), Sorted({"a.mp3", "b.mp3", "list.kxpe"}));
  // The failed copy also gets its step, so the count reaches the maximum of 3, and "stop" still
  // closes the progress. The files come in path order, which puts gone.mp3 last.
  EXPECT_EQ(progress->calls,
            (std::vector<std::string>{"max 3", "title Copy files...", "start", "item " + Full("src/a.mp3"),
                                      "step", "item " + Full("src/b.mp3"), "step",
                                      "item " + Full("src/gone.mp3"), "step", "stop"}));

  // Saved through the playlist, the same report reaches the user.
  fs::create_directories(folder_ / "again");
  try {
    // SaveToFile() chooses the exporter by the extension and puts its own prefix before the
    // exporter's message.
    playlist->SaveToFile(folder_ / "again/list.kxpe");
    ADD_FAILURE() << "a missing file went unreported";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error saving playlist: Some files could not be copied: " + Full("src/gone.mp3"));
  }
  EXPECT_EQ(FolderContents(folder_ / "again"), Sorted({"a.mp3", "b.mp3", "list.kxpe"}));
}

TEST_F(ExportedPlaylistTest, ImportedInAnotherFolderTheLocalItemsPointThere) {
  WriteFile(folder_ / "src/a.mp3", "a");
  WriteFile(folder_ / "src/c.ogg", "c");
  Ref<IPlaylist> playlist = PlaylistOf({Full("src/a.mp3"), "http://media.example.org/b.mp3"});
  Ref<IPlaylistItem> breakItem = factory_.CreateBreakPlaylistItem();
  // An entry without a file gets database fields too, because the import has to show them empty
  // for every entry, not just for copied files.
  breakItem->SetDatabase("Music");
  breakItem->SetDatabaseID("12");
  breakItem->SetPersistentDatabaseID("12");
  playlist->Add(Entry(breakItem));
  Ref<IPlaylistItem> container = factory_.CreateContainerPlaylistItem();
  As<IContainerPlaylistItem>(container)->GetPlaylist()->Add(Entry(FileItem("/srv/music/inner.mp3")));
  playlist->Add(Entry(container));
  playlist->Add(Entry(FileItem(Full("src/c.ogg"))));
  const std::string before = playlist->GetXMLUTF8(ofIndent);
  // Makes sure there is a database ID to lose; otherwise the checks for empty IDs after the import
  // could pass without proving anything.
  ASSERT_NE(before.find("<DatabaseID>4711</DatabaseID>"), std::string::npos) << before;

  fs::create_directories(folder_ / "export");
  playlist->SaveToFile(folder_ / "export/show.kxpe");
  // The export changes names and IDs only in what it writes. The playlist in memory must stay
  // exactly as it was.
  EXPECT_EQ(playlist->GetXMLUTF8(ofIndent), before);
  fs::copy(folder_ / "export", folder_ / "elsewhere", fs::copy_options::recursive);
  // With the first folder gone, the import cannot succeed by reaching back to the old files.
  fs::remove_all(folder_ / "export");
  Ref<IPlaylist> imported = factory_.CreatePlaylistFromFile(Full("elsewhere/show.kxpe"));

  ASSERT_EQ(imported->GetCount(), 5);
  const std::string elsewhere = (folder_ / "elsewhere").string() + "/";
  // Local names get the new folder in front, the web address stays untouched, and the break and
  // the container have no name.
  EXPECT_EQ(FileNames(imported),
            (std::vector<std::string>{elsewhere + "a.mp3", "http://media.example.org/b.mp3", "", "",
                                      elsewhere + "c.ogg"}));
  EXPECT_EQ(ReadFile(elsewhere + "a.mp3"), "a");
  EXPECT_EQ(ReadFile(elsewhere + "c.ogg"), "c");
  EXPECT_EQ(imported->GetTitle(), "Exported");
  for (std::int32_t i = 0; i < imported->GetCount(); ++i) {
    EXPECT_EQ(imported->GetItem(i)->GetDatabase(), "") << i;
    EXPECT_EQ(imported->GetItem(i)->GetDatabaseID(), "") << i;
    EXPECT_EQ(imported->GetItem(i)->GetPersistentDatabaseID(), "") << i;
  }
  // Items inside a container are left as they were.
  Ref<IPlaylist> inner = As<IContainerPlaylistItem>(imported->GetItem(3))->GetPlaylist();
  // Only the top level is exported: the inner item keeps its full path and its database ID.
  EXPECT_EQ(FileNames(inner), std::vector<std::string>{"/srv/music/inner.mp3"});
  EXPECT_EQ(inner->GetItem(0)->GetDatabaseID(), "4711");
}

TEST_F(ExportedPlaylistTest, StoredNamesAreAppendedToTheImportFolder) {
  const std::string folder = (folder_ / "in").string() + "/";
  // The folder and the stored name are joined as plain text. "../c.mp3" gives a path that ends in
  // "in/../c.mp3", with the ".." still in it.
  for (const std::string stored : {"a.mp3", "sub/b.mp3", "../c.mp3"}) {
    const std::string file =
        WriteFile(folder_ / "in/list.kxpe", "<Playlist><PlaylistItem Class=\"File\"><Filename>" + stored +
                                                "</Filename></PlaylistItem></Playlist>");
    Ref<IPlaylist> playlist = Importer("kxpe")->LoadPlaylist(file, nullptr, nullptr);
    EXPECT_EQ(FileNames(playlist), std::vector<std::string>{folder + stored}) << stored;
  }
}

}  // namespace
}  // namespace kes::test
