#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/tools/FileTools.h"
#include "core/tools/XmlTools.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/playout/file/FileTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes::test {
namespace {

namespace fs = std::filesystem;

class FileKMDTest : public ::testing::Test, protected FileTestBase {
 protected:
  /// An audio file name inside the temporary folder (the audio file itself need not exist).
  std::string Audio(const std::string& relative) {
    const fs::path path = temp_ / relative;
    fs::create_directories(path.parent_path());
    return path.string();
  }
  std::string Central() const { return temp_.File("meta"); }
  void UseCentralFolder() { instance_->SetKMDFolder(Central()); }

  Ref<TFilePlaylistItem> Saved(const std::string& name, const std::string& title) {
    Ref<TFilePlaylistItem> item = NewFile(name);
    item->SetTitle(title);
    item->SaveKMD();
    return item;
  }
  /// The title a new item of `name` gets from its metadata file; "<none>" when none loads.
  std::string LoadedTitle(const std::string& name) {
    Ref<TFilePlaylistItem> item = NewFile(name);
    return item->LoadKMD() ? item->GetTitle() : "<none>";
  }
  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    WriteFileAtomic(path, text);
  }
  static std::string KMD(const std::string& title) {
    return "<?xml version=\"1.0\"?><PlaylistItem Class=\"File\"><Title>" + title + "</Title></PlaylistItem>";
  }
  /// Every file under `folder`, relative to it.
  static std::vector<std::string> FilesUnder(const fs::path& folder) {
    std::vector<std::string> names;
    ForEachFile(folder, true, [&](const fs::path& file) {
      names.push_back(file.lexically_relative(folder).string());
      return true;
    });
    return names;
  }

  TempFolder temp_{"kestrova-kmd"};
};

TEST_F(FileKMDTest, CentralPathsMirrorTheNormalPathInsideTheFolder) {
  EXPECT_EQ(TFilePlaylistItem::CentralKMDPath("/meta", "/music/a/./b/../song.mp3").string(),
            "/meta/music/a/song.mp3.kmd");
  EXPECT_EQ(TFilePlaylistItem::CentralKMDPath("/meta/", "/../../etc/song.mp3").string(),
            "/meta/etc/song.mp3.kmd");
  EXPECT_EQ(TFilePlaylistItem::CentralKMDPath("/meta", "song.mp3").string(),
            (fs::path("/meta") / fs::current_path().relative_path() / "song.mp3.kmd").string());
  EXPECT_EQ(TFilePlaylistItem::LegacyCentralKMDPath("/meta", "/music/song.mp3").string(),
            "/meta/song.mp3.kmd");
  EXPECT_EQ(TFilePlaylistItem::SideKMDPath("/music/song.mp3").string(), "/music/song.mp3.kmd");
}

TEST_F(FileKMDTest, WithoutACentralFolderTheFileLiesBesideTheAudioFile) {
  const std::string song = Audio("music/song.mp3");
  Saved(song, "Beside");
  EXPECT_EQ(FilesUnder(temp_.Path()), (std::vector<std::string>{"music/song.mp3.kmd"}));
  EXPECT_EQ(LoadedTitle(song), "Beside");
}

TEST_F(FileKMDTest, WithACentralFolderTheFileIsAlwaysWrittenThere) {
  UseCentralFolder();
  const std::string song = Audio("music/song.mp3");
  Write(song + ".kmd", KMD("Beside"));
  Saved(song, "Central");
  const std::string central = TFilePlaylistItem::CentralKMDPath(Central(), song).string();
  EXPECT_TRUE(FileExists(central));
  EXPECT_EQ(LoadXMLDocument(song + ".kmd")->DocumentElement().ChildByName("Title").Text(), "Beside");
  EXPECT_EQ(LoadedTitle(song), "Central");
}

TEST_F(FileKMDTest, LoadingPrefersTheFullPathThenTheBareNameThenTheSideFile) {
  UseCentralFolder();
  const std::string song = Audio("music/song.mp3");
  const fs::path central = TFilePlaylistItem::CentralKMDPath(Central(), song);
  const fs::path legacy = TFilePlaylistItem::LegacyCentralKMDPath(Central(), song);
  EXPECT_EQ(LoadedTitle(song), "<none>");
  Write(song + ".kmd", KMD("Side"));
  EXPECT_EQ(LoadedTitle(song), "Side");
  Write(legacy, KMD("Legacy"));
  EXPECT_EQ(LoadedTitle(song), "Legacy");
  Write(central, KMD("Central"));
  EXPECT_EQ(LoadedTitle(song), "Central");
}

TEST_F(FileKMDTest, SameNamedFilesInDifferentFoldersKeepSeparateCentralFiles) {
  UseCentralFolder();
  const std::string a = Audio("rock/song.mp3");
  const std::string b = Audio("pop/song.mp3");
  Saved(a, "Rock song");
  Saved(b, "Pop song");
  EXPECT_NE(TFilePlaylistItem::CentralKMDPath(Central(), a).string(),
            TFilePlaylistItem::CentralKMDPath(Central(), b).string());
  EXPECT_EQ(FilesUnder(Central()).size(), 2u);
  EXPECT_EQ(LoadedTitle(a), "Rock song");
  EXPECT_EQ(LoadedTitle(b), "Pop song");
}

TEST_F(FileKMDTest, TheFileHoldsTheItemButNeverItsNameOrDatabaseLink) {
  const std::string song = Audio("music/song.mp3");
  Ref<TFilePlaylistItem> item = NewFile(song);
  item->SetTitle("Song");
  item->GetArtists()->Add("Artist");
  item->SetDuration(1'800'000'000);
  item->SetCuePosition(ptFadeOut, 1'700'000'000);
  item->SetDatabase("music-db");
  item->SetDatabaseID("1234");
  item->SaveKMD();

  const XMLNode root = LoadXMLDocument(song + ".kmd")->DocumentElement();
  EXPECT_EQ(root.NodeName(), "PlaylistItem");
  EXPECT_EQ(root.GetAttribute("Class"), "File");
  for (const char* absent : {"Filename", "Database", "DatabaseID"})
    EXPECT_FALSE(root.ChildByName(absent)) << absent;
  for (const char* present : {"Title", "Artist", "Duration", "CueData"})
    EXPECT_TRUE(root.ChildByName(present)) << present;

  Ref<TFilePlaylistItem> loaded = NewFile(song);
  ASSERT_TRUE(loaded->LoadKMD());
  EXPECT_EQ(loaded->GetArtistsString(), "Artist");
  EXPECT_EQ(loaded->GetDuration(), 1'800'000'000);
  EXPECT_EQ(loaded->GetCuePosition(ptFadeOut), 1'700'000'000);
}

TEST_F(FileKMDTest, LoadingKeepsTheItemsNameAndDatabaseLink) {
  const std::string song = Audio("music/song.mp3");
  Write(song + ".kmd",
        "<PlaylistItem Class=\"File\"><Title>From file</Title><Filename>/elsewhere/other.mp3</Filename>"
        "<Database>other-db</Database><DatabaseID>99</DatabaseID></PlaylistItem>");
  Ref<TFilePlaylistItem> item = NewFile(song);
  item->SetDatabase("music-db");
  item->SetDatabaseID("1234");
  ASSERT_TRUE(item->LoadKMD());
  EXPECT_EQ(item->GetTitle(), "From file");
  EXPECT_EQ(item->GetFilename(), song);
  EXPECT_EQ(item->GetLocationType(), fltLocal);
  EXPECT_EQ(item->GetDatabase(), "music-db");
  EXPECT_EQ(item->GetDatabaseID(), "1234");
}

TEST_F(FileKMDTest, ABrokenFileGivesOneWarningAndLeavesTheItemAsItWas) {
  const std::string song = Audio("music/song.mp3");
  const std::string broken[] = {
      "<PlaylistItem Class=\"File\"><Title>cut off",
      // Well-formed, but its start actions name a class nobody registered.
      "<PlaylistItem Class=\"File\"><Title>Other</Title><Comment>New</Comment>"
      "<StartActions><Action Class=\"NoSuchAction\"/></StartActions></PlaylistItem>",
  };
  for (const std::string& text : broken) {
    Write(song + ".kmd", text);
    instance_->Logger().Clear();
    Ref<TFilePlaylistItem> item = NewFile(song);
    item->SetTitle("Kept");
    EXPECT_FALSE(item->LoadKMD()) << text;
    EXPECT_EQ(item->GetTitle(), "Kept") << text;
    EXPECT_EQ(item->GetComment(), "") << text;
    EXPECT_EQ(item->GetFilename(), song);
    const auto entries = instance_->Logger().Entries();
    ASSERT_EQ(entries.size(), 1u) << text;
    EXPECT_EQ(entries[0].category, lcWarning);
    EXPECT_EQ(entries[0].text.rfind("Error loading KMD file " + song + ".kmd: ", 0), 0u) << entries[0].text;
  }
}

TEST_F(FileKMDTest, OnlyLocalFilesHaveMetadataFiles) {
  UseCentralFolder();
  for (const char* name : {"http://host/song.mp3", "dbserver://music/5"}) {
    Ref<TFilePlaylistItem> item = NewFile(name);
    item->SaveKMD();
    EXPECT_FALSE(item->LoadKMD()) << name;
  }
  EXPECT_FALSE(fs::exists(Central()));
  EXPECT_FALSE(NewFile()->LoadKMD());
}

TEST_F(FileKMDTest, SaveErrorsReachTheCaller) {
  Ref<TFilePlaylistItem> missingFolder = NewFile(temp_.File("no/such/folder/song.mp3"));
  EXPECT_THROW(missingFolder->SaveKMD(), EFCreateError);

  Write(temp_.File("blocker"), "a file where the central folder should be");
  instance_->SetKMDFolder(temp_.File("blocker"));
  EXPECT_THROW(NewFile(Audio("music/song.mp3"))->SaveKMD(), EFCreateError);
  EXPECT_ANY_THROW(NewFile()->SaveKMD());
}

TEST_F(FileKMDTest, SavingAgainReplacesTheFileWithoutLeavingTemporaryFiles) {
  const std::string song = Audio("music/song.mp3");
  Saved(song, "First");
  Saved(song, "Second");
  EXPECT_EQ(FilesUnder(temp_.Path()), (std::vector<std::string>{"music/song.mp3.kmd"}));
  EXPECT_EQ(LoadedTitle(song), "Second");
}

}  // namespace
}  // namespace kes::test
