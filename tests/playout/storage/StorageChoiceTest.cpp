// Which storage the factory hands out for a file extension, what the storages show in file
// dialogs, and the playlist taken out of a desktop or desktop template.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/playout/storage/StoragesTestSupport.h"

namespace kes::test {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) {
  return std::string(KES_STORAGE_FIXTURES) + "/" + name;
}

std::vector<std::string> Lines(const Ref<IStrings>& strings) {
  std::vector<std::string> lines;
  for (std::int32_t i = 0; i < strings->GetCount(); ++i)
    lines.push_back(strings->GetItem(i));
  return lines;
}

TEST_F(StoragesTest, StoragesAreRegisteredInOrderWithTheirCaptionsAndFilters) {
  struct Expected {
    std::string id, caption;
    std::vector<std::string> filters;
  };
  const std::vector<std::string> kxp{"Kestrova single playlist (*.kxp)=*.kxp"};
  const std::vector<std::string> kxpe{"Kestrova exported playlist (*.kxpe)=*.kxpe"};
  const std::vector<std::string> m3u{"M3U playlist (*.m3u)=*.m3u"};
  const std::vector<std::pair<Guid, std::vector<Expected>>> categories{
      {IPlaylistImporter::IID,
       {{"KXPImport", "KXP Import", kxp},
        {"KXDImport",
         "KXD Import",
         {"Kestrova desktop (*.kxd)=*.kxd", "Kestrova desktop template (*.kxt)=*.kxt"}},
        {"M3UImport", "M3U Import", m3u},
        {"KPXEImport", "KXPE Import", kxpe}}},
      {IPlaylistExporter::IID,
       {{"KXPExport", "KXP Export", kxp},
        {"M3UExport", "M3U Export", m3u},
        {"HTMLExport", "HTML Export", {"Printable HTML File (*.html)=*.html"}},
        {"CustomText", "Custom Text File Export", {"Custom Text File (*.txt)=*.txt"}},
        {"KXPEExport", "KXPE Export", kxpe}}}};
  for (const auto& [category, expected] : categories) {
    const std::vector<Ref<IFactoryClass>> classes = factory_.GetClasses(category);
    ASSERT_EQ(classes.size(), expected.size());
    for (std::size_t i = 0; i < classes.size(); ++i) {
      EXPECT_EQ(classes[i]->GetClassID(), expected[i].id);
      EXPECT_EQ(classes[i]->GetClassDescription(), expected[i].caption);
      EXPECT_EQ(Lines(As<IFileStorageClass>(classes[i])->GetFileFilter()), expected[i].filters)
          << expected[i].id;
    }
  }
  EXPECT_EQ(export_->GetID(), "PlaylistExport");
  EXPECT_EQ(export_->GetDescription(), "KXPE Playlist Export");
}

TEST_F(StoragesTest, EachExtensionReachesTheFirstStorageThatTakesIt) {
  struct Case {
    std::string extension, importer, exporter;  // class IDs, empty for none
  };
  const std::vector<Case> cases{{"kxp", "KXPImport", "KXPExport"},
                                {"KXP", "KXPImport", "KXPExport"},
                                {"Kxp", "KXPImport", "KXPExport"},
                                {"kxpe", "KPXEImport", "KXPEExport"},
                                {"KXPE", "KPXEImport", "KXPEExport"},
                                {"kxd", "KXDImport", ""},
                                {"M3u", "M3UImport", "M3UExport"},
                                {"html", "", "HTMLExport"},
                                {"TXT", "", "CustomText"},
                                {"KXT", "KXDImport", ""},
                                {"kxdt", "", ""},
                                {"kx", "", ""},
                                {"", "", ""}};
  const auto id = [this](const Guid& category, const std::string& extension) {
    Ref<IFactoryClass> cls = StorageFor(category, extension);
    return cls ? cls->GetClassID() : std::string();
  };
  for (const Case& c : cases) {
    EXPECT_EQ(id(IPlaylistImporter::IID, c.extension), c.importer) << c.extension;
    EXPECT_EQ(id(IPlaylistExporter::IID, c.extension), c.exporter) << c.extension;
  }
}

TEST_F(StoragesTest, ADesktopOrTemplateGivesThePlaylistOfItsFirstPlaybackControl) {
  const std::string desktop = (folder_ / "Desktop.KXD").string();
  fs::copy_file(Fixture("two-controls.kxt"), desktop);
  for (const std::string& fileName : {Fixture("two-controls.kxt"), desktop}) {
    Ref<IPlaylist> playlist = factory_.CreatePlaylistFromFile(fileName);
    EXPECT_EQ(playlist->GetTitle(), "Studio A") << fileName;
    ASSERT_EQ(playlist->GetCount(), 2) << fileName;
    EXPECT_EQ(playlist->GetItem(0)->GetTitle(), "Morning news");
    EXPECT_EQ(FileNames(playlist)[1], "/srv/music/opener.mp3");
  }
}

TEST_F(StoragesTest, ADesktopWithoutPlaybackControlPlaylistIsRefused) {
  const std::string playlistFile = WriteFile(
      folder_ / "plain.kxd",
      "<Playlist Title=\"Plain\"><PlaylistItem Class=\"Break\"><Title>B</Title></PlaylistItem></Playlist>");
  for (const std::string& fileName : {Fixture("no-playlist.kxd"), playlistFile}) {
    try {
      Importer("kxd")->LoadPlaylist(fileName, nullptr, nullptr);
      ADD_FAILURE() << "loaded " << fileName;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot find playlist in desktop file.") << fileName;
    }
    Ref<IPlaylist> playlist = factory_.CreatePlaylist();
    playlist->Add(Entry(FileItem("/srv/music/kept.mp3")));
    try {
      playlist->LoadFromFile(fileName);
      ADD_FAILURE() << "loaded " << fileName;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Error loading playlist: Cannot find playlist in desktop file.");
    }
    EXPECT_EQ(FileNames(playlist), std::vector<std::string>{"/srv/music/kept.mp3"});
  }
}

}  // namespace
}  // namespace kes::test
