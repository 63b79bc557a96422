// Playlist files through the classes the core module registers: the .kxp file with every item
// kind, the choice of a storage by extension, damaged files, and the instance's recycle bin.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/config/IniFileConfiguration.h"
#include "core/factory/Factory.h"
#include "core/instance/InstanceData.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/object/Exceptions.h"
#include "playout/engine/CoreModule.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

namespace fs = std::filesystem;

// The tests only read from this folder. Whatever they write or might damage goes into the
// temporary folder of the test.
std::string Fixture(const std::string& name) {
  return std::string(KES_STORAGE_FIXTURES) + "/" + name;
}

// Binary mode keeps line ends as they are, which the byte-for-byte comparisons depend on. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A test instance whose factory holds what the core module registers.
class PlaylistFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory has to be attached before Initialize(), because that is when the module
    // registers its classes.
    instance_->SetFactory(&factory_);
    module_ = Make<TCoreModule>(Ref<IInstanceData>(instance_.get()));
    module_->Initialize();
  }
  void TearDown() override {
    // Undoes SetUp() in reverse: the module finalizes while the factory is still attached, and the
    // factory is detached before the members are destroyed, as factory_ goes before instance_.
    module_->Finalize();
    module_ = nullptr;
    instance_->SetFactory(nullptr);
  }
  std::vector<std::string> ClassIDs(const Ref<IPlaylist>& playlist) {
    std::vector<std::string> ids;
    for (std::int32_t i = 0; i < playlist->GetCount(); ++i)
      ids.push_back(playlist->GetItem(i)->GetXMLNodeName());
    return ids;
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  TFactory factory_{Ref<IInstanceData>(instance_.get())};
  Ref<TCoreModule> module_;
  test::TempFolder folder_;
};

TEST_F(PlaylistFileTest, EveryItemKindLoadsSavesAndLoadsAgainEqual) {
  Ref<IPlaylist> first = factory_.CreatePlaylistFromFile(Fixture("every-kind.kxp"));
  const std::vector<std::string> kinds{"File",  "File",    "File", "Break", "Command",
                                       "Dummy", "Silence", "File", "File"};
  // Stops the test if an entry is missing, because the lines below reach up to index 8.
  ASSERT_EQ(ClassIDs(first), kinds);
  EXPECT_EQ(first->GetTitle(), "Morning drive");
  EXPECT_EQ(first->GetBaseTime().Value, EncodeDateTime(2026, 12, 21, 6, 0, 0).Value);
  EXPECT_EQ(As<ICommandPlaylistItem>(first->GetItem(4))->GetCommand(), "AUTOMATION 1 ON");
  EXPECT_EQ(first->GetItem(0)->GetCuePosition(ptStartNext), 1950000000);
  EXPECT_EQ(first->GetItem(0)->GetArtistsString(), "Anna Berg");
  EXPECT_EQ(As<IFilePlaylistItem>(first->GetItem(7))->GetFilename(), "/srv/music/old.mp3");
  EXPECT_EQ(first->GetItem(8)->GetTitle(), "Old class name");

  const std::string saved = folder_.File("saved.kxp");
  first->SaveToFile(saved);
  const std::string text = ReadFile(saved);
  EXPECT_NE(text.find("<Filename>dbserver://studio@db.example.org:8080/kestrova/4711</Filename>"),
            std::string::npos)
      << text;
  // The stored address above keeps the user name, so this search makes sure that the password was
  // dropped from it and appears nowhere else in the file either.
  EXPECT_EQ(text.find("secret"), std::string::npos) << "a database password reached the file";

  Ref<IPlaylist> second = factory_.CreatePlaylistFromFile(saved);
  EXPECT_EQ(ClassIDs(second), kinds);
  // The fixture itself is not compared with the saved text, since it also holds older forms such
  // as an old class name. Equality is asked between the first load and the load of what it saved.
  EXPECT_EQ(second->GetXMLUTF8(ofIndent), first->GetXMLUTF8(ofIndent));
  EXPECT_EQ(second->GetDuration(), first->GetDuration());
  // Saving what was loaded from the saved file gives the same bytes.
  second->SaveToFile(folder_.File("again.kxp"));
  EXPECT_EQ(ReadFile(folder_.File("again.kxp")), text);
}

// golden.kxp holds every item kind with every element it writes (texts with characters to
// escape, a container with its own playlist, options, flags, envelope, actions, cue data): a
// load and a save (deep copy, then the writer) must give the file back byte for byte, so any
// change to the reader or the writer that alters a stored file shows here.
TEST_F(PlaylistFileTest, TheGoldenFileSavesBackByteForByte) {
  const std::string golden = ReadFile(Fixture("golden.kxp"));
  Ref<IPlaylist> loaded = factory_.CreatePlaylistFromFile(Fixture("golden.kxp"));
  ASSERT_EQ(ClassIDs(loaded),
            (std::vector<std::string>{"File", "File", "NetworkFile", "Stream", "InfiniteStream", "Break",
                                      "Command", "Dummy", "Silence", "Container", "File"}));
  const std::string saved = folder_.File("golden-saved.kxp");
  loaded->SaveToFile(saved);
  EXPECT_EQ(ReadFile(saved), golden);
  // The indented text from memory must equal the file as well, so SaveToFile() may add nothing of
  // its own, and saving may not have altered the playlist.
  EXPECT_EQ(loaded->GetXMLUTF8(ofIndent), golden);
}

TEST_F(PlaylistFileTest, ADamagedFileLeavesThePlaylistAndTheFileAsTheyWere) {
  Ref<IPlaylist> playlist = factory_.CreatePlaylistFromFile(Fixture("every-kind.kxp"));
  const std::string before = playlist->GetXMLUTF8(ofIndent);
  const fs::path damaged = folder_ / "damaged.kxp";
  // The load gets a copy, so that a load that wrote to its file would change the copy and not the
  // fixture.
  fs::copy_file(Fixture("damaged.kxp"), damaged);
  const std::string bytes = ReadFile(damaged);

  try {
    playlist->LoadFromFile(damaged);
    FAIL() << "a damaged file loaded";
  } catch (const Exception& e) {
    // rfind() with position 0 matches only at the start, which makes this a prefix test. The
    // parser's own details after "XML Error" are left open.
    EXPECT_EQ(std::string(e.what()).rfind("Error loading playlist: XML Error", 0), 0U) << e.what();
  }
  // The nine entries from before are still there: the new content may replace the old only once
  // the whole file has been read.
  EXPECT_EQ(playlist->GetCount(), 9);
  EXPECT_EQ(playlist->GetXMLUTF8(ofIndent), before);
  EXPECT_EQ(ReadFile(damaged), bytes);
}

TEST_F(PlaylistFileTest, CharactersXMLDoesNotAllowAreLeftOutWithAWarningAndTheRestOfTheTextIsSaved) {
  // "&#x0;" used to cut the title off at reading, so that the saved file had no title at all.
  instance_->Logger().Clear();
  Ref<IPlaylist> playlist = factory_.CreatePlaylistFromFile(Fixture("disallowed-chars.kxp"));
  ASSERT_EQ(playlist->GetCount(), 3);
  EXPECT_EQ(playlist->GetTitle(), "Night shift");
  EXPECT_EQ(playlist->GetItem(0)->GetTitle(), "Remote");
  EXPECT_EQ(playlist->GetItem(1)->GetTitle(), "Middle");
  // Tab and line feed are control characters that XML does allow, so they must stay.
  EXPECT_EQ(playlist->GetItem(1)->GetArtistsString(), "Tab\tand line\nstay");
  // Character references are not resolved inside CDATA. The text stays literal, and the list of
  // warnings below has no entry for it.
  EXPECT_EQ(playlist->GetItem(2)->GetTitle(), "Literal &#x0; in CDATA");
  std::vector<std::string> warnings;
  for (const auto& entry : instance_->Logger().Entries())
    if (entry.category == lcWarning) warnings.push_back(entry.text);
  const std::string file = "XML file \"" + Fixture("disallowed-chars.kxp") + "\"";
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                file + ", line 2, position 23: the character &#x1; is not allowed in XML and is left out",
                file + ", line 4, position 12: the character &#x0; is not allowed in XML and is left out",
                file + ", line 9, position 15: the character &#1; is not allowed in XML and is left out",
                file + ", line 9, position 22: the character &#xFFFE; is not allowed in XML and is left out",
            }));

  const std::string saved = folder_.File("saved.kxp");
  playlist->SaveToFile(saved);
  const std::string text = ReadFile(saved);
  EXPECT_NE(text.find("<Title>Remote</Title>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Title>Middle</Title>"), std::string::npos) << text;
  EXPECT_NE(text.find("Title=\"Night shift\""), std::string::npos) << text;

  // The writer's side: a control character in a text leaves only itself out, never the text.
  playlist->GetItem(0)->SetTitle(std::string("Re\x01mo\0te", 8));
  playlist->SaveToFile(saved);
  EXPECT_NE(ReadFile(saved).find("<Title>Remote</Title>"), std::string::npos) << ReadFile(saved);
  // Drops the earlier warnings, so that the count below belongs to this one read.
  instance_->Logger().Clear();
  EXPECT_EQ(factory_.CreatePlaylistFromFile(saved)->GetItem(0)->GetTitle(), "Remote");
  EXPECT_EQ(instance_->Logger().Count(lcWarning), 0U);  // what was written reads without a warning
}

TEST_F(PlaylistFileTest, StoragesAreChosenByExtensionWithoutRegardToCase) {
  struct Case {
    std::string extension;
    bool kxp;
  };
  // "kxpe" starts with "kxp" and must still be refused, so comparing only the beginning of the
  // extension would fail here.
  const std::vector<Case> cases{{"kxp", true}, {"KXP", true}, {"Kxp", true}, {"kxpe", false}, {"xml", false}};
  for (const Guid& category : {IPlaylistImporter::IID, IPlaylistExporter::IID}) {
    const std::vector<Ref<IFactoryClass>> classes = factory_.GetClasses(category);
    ASSERT_FALSE(classes.empty());
    Ref<IFileStorageClass> storage = As<IFileStorageClass>(classes.front());
    for (const Case& c : cases)
      EXPECT_EQ(storage->SupportsExtension(c.extension), c.kxp) << c.extension;
    Ref<IStrings> filters = storage->GetFileFilter();
    ASSERT_EQ(filters->GetCount(), 1);
    EXPECT_EQ(filters->GetItem(0), "Kestrova single playlist (*.kxp)=*.kxp");
  }
  EXPECT_EQ(factory_.GetClasses(IPlaylistImporter::IID).front()->GetClassID(), "KXPImport");
  EXPECT_EQ(factory_.GetClasses(IPlaylistExporter::IID).front()->GetClassID(), "KXPExport");

  Ref<IPlaylist> playlist = factory_.CreatePlaylist();
  // The calls are stored and run in the loop below, each paired with its full message. Loading
  // names the unknown extension, saving does not.
  const std::vector<std::pair<std::function<void()>, std::string>> refusals{
      {[&] { playlist->LoadFromFile(folder_ / "list.xyz"); },
       "Error loading playlist: Unknown file extension: .xyz"},
      {[&] { playlist->SaveToFile(folder_ / "list.xyz"); },
       "Error saving playlist: Unknown file extension."}};
  for (const auto& [call, text] : refusals) {
    try {
      call();
      ADD_FAILURE() << "accepted: " << text;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  // The refusal has to come before the file is opened for writing, or an empty list.xyz would be
  // left behind.
  EXPECT_FALSE(fs::exists(folder_ / "list.xyz"));
}

/// The application instance over the INI files of a test folder.
class TRootedInstance final : public TInstanceData {
 public:
  explicit TRootedInstance(std::string root) : TInstanceData(std::move(root)) {}
  std::string GetProductName() override { return "Kestrova"; }

 protected:
  std::string ClassName() const override { return "TRootedInstance"; }
  Ref<IConfiguration> CreateConfig() override {
    // No separator is added here, so the root folder must end with one.
    return Make<TIniFileConfiguration>(GetRootFolder() + "config");
  }
};

TEST(InstanceRecycleBinTest, TheInstanceKeepsABinOfTheConfiguredSize) {
  test::TempFolder folder;
  fs::create_directories(folder / "config");
  // The stream is a temporary that closes at the end of this statement, so the settings are on
  // disk before the instance reads them.
  std::ofstream(folder / "config/Kestrova.ini") << "[Options]\nRecycleBinSize=3\n";
  Ref<TRootedInstance> instance = Make<TRootedInstance>(folder.File(""));
  const Ref<IInstanceData> data(instance.get());
  // The module is added before Initialize(), so that its classes are available when the instance
  // starts up.
  instance->AddModule(Make<TCoreModule>(data));
  instance->Initialize();

  Ref<IPlaylist> bin = instance->GetRecycleBin();
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->GetXMLNodeName(), "Playlist");
  std::vector<Ref<IPlaylistItem>> items;
  // One item more than the bin holds. Each goes in at the front, so after the fourth the order is
  // 3, 2, 1 and "deleted 0", the oldest, has dropped off the end.
  for (int i = 0; i < 4; ++i) {
    items.push_back(instance->GetFactory()->CreateDummyPlaylistItem());
    items.back()->SetTitle("deleted " + std::to_string(i));
    bin->Insert(0, Ref<IInterface>(static_cast<IPersistentListItem*>(items.back().get())));
  }
  ASSERT_EQ(bin->GetCount(), 3);
  EXPECT_EQ(bin->GetItem(0)->GetTitle(), "deleted 3");
  EXPECT_EQ(bin->GetItem(2)->GetTitle(), "deleted 1");
  // Released first, so that this reference does not keep the bin alive through Finalize().
  bin = nullptr;
  instance->Finalize();
}

}  // namespace
}  // namespace kes
