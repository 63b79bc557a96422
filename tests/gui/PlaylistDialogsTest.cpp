/*
 * Checks the filter text helpers on their own, then runs the open, load and save playlist dialogs
 * against a scripted prompter. A dialog call takes its answer from the prompter's queue and leaves
 * its request on record, so a test reads one request to learn the entry indices before it queues
 * the next answer. Two importers that differ only in their letter are registered with the factory,
 * and the titles they write show which one ran. The chosen filter index is followed into the
 * configuration and back into the next request.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/interfaces/IPlaylistStorage.h"
#include "core/tools/StringsAdapter.h"
#include "gui/base/FileFilters.h"
#include "gui/tools/PlaylistDialogs.h"
#include "tests/gui/GuiPlayoutSupport.h"
#include "tests/support/TempFolder.h"

namespace kes::gui {
namespace {

TEST(FileFilters, TextEntriesDialogTextsAndIndices) {
  EXPECT_EQ(ParseFilterText("Playlists|*.kxp;*.xml|All Files|*.*"),
            (std::vector<FilterEntry>{{"Playlists", "*.kxp;*.xml"}, {"All Files", "*.*"}}));
  // Text without a separator gives no caption and pattern pair, so the list stays empty instead of
  // holding an entry without a pattern.
  EXPECT_EQ(ParseFilterText("Name only"), std::vector<FilterEntry>{});
  EXPECT_EQ(DialogFilterText({"Playlists", "*.kxp;*.xml"}), "Playlists (*.kxp *.xml)");
  struct Clamp {
    int index, count, expected;
  };
  // Indices count from 1: 0 rises to 1, 9 of 3 falls to the last entry, and an empty list still
  // gives 1.
  for (const Clamp& c : {Clamp{0, 3, 1}, Clamp{2, 3, 2}, Clamp{9, 3, 3}, Clamp{5, 0, 1}})
    EXPECT_EQ(ClampFilterIndex(c.index, c.count), c.expected) << c.index << "/" << c.count;
  // The first pattern supplies the extension, without its dot; the catch-all pattern supplies
  // none.
  EXPECT_EQ(DefaultExtension({"Playlists", "*.kxp;*.xml"}), "kxp");
  EXPECT_EQ(DefaultExtension({"All", "*.*"}), "");

  // Each inner list belongs to one class. The combined entry in front joins the patterns of both,
  // so the classes' own entries start at index 2, and the two entries of the second class both
  // lead back to class 1.
  const StorageFilter open =
      BuildOpenFilter({{{"A lists", "*.a"}}, {{"B lists", "*.b;*.bb"}, {"B old", "*.b1"}}},
                      "All supported files", "All files");
  EXPECT_EQ(open.entries, (std::vector<FilterEntry>{{"All supported files", "*.a;*.b;*.bb;*.b1"},
                                                    {"A lists", "*.a"},
                                                    {"B lists", "*.b;*.bb"},
                                                    {"B old", "*.b1"},
                                                    {"All files", "*.*"}}));
  // 1-based indices as the settings store them: 1 and 5 name no format.
  EXPECT_EQ((std::vector<int>{open.ClassOf(1), open.ClassOf(2), open.ClassOf(3), open.ClassOf(4),
                              open.ClassOf(5), open.ClassOf(6)}),
            (std::vector<int>{-1, 0, 1, 1, -1, -1}));
  // Saving has neither the combined nor the catch-all entry, so the numbering starts with the
  // formats: index 2 is class 1 here but class 0 in the open filter above.
  const StorageFilter save = BuildSaveFilter({{{"A lists", "*.a"}}, {{"B lists", "*.b"}}});
  EXPECT_EQ(save.entries.size(), 2u);
  EXPECT_EQ(save.ClassOf(2), 1);
}

/// An importer that makes a playlist of one break item titled after the importer and the file;
/// "fail" in the name raises. Test thread.
class TLetterImporter : public TInstanceObject, public virtual IPlaylistImporter {
  KES_CLASS(TLetterImporter, TInstanceObject)
 public:
  using TInstanceObject::TInstanceObject;
  Ref<IPlaylist> LoadPlaylist(const std::string& fileName, const Ref<IDatabase>&,
                              const Ref<IProgressIndicator>&) override {
    // Raised before a playlist is created, so a failing file yields nothing at all. The word is
    // searched in the whole path, folder names included.
    if (fileName.find("fail") != std::string::npos) throw Exception("cannot read " + fileName);
    Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
    Ref<IPlaylistItem> item = Instance()->GetFactory()->CreateBreakPlaylistItem();
    // The title records who loaded what: importer A turns /lists/one.a into "A:/lists/one.a".
    item->SetTitle(Letter() + ":" + fileName);
    playlist->Add(Ref<IInterface>(item.get()));
    return playlist;
  }

 protected:
  virtual std::string Letter() = 0;
};
KES_DEFINE_CLASS(TLetterImporter)

class TAImporter final : public TLetterImporter {
  KES_CLASS(TAImporter, TLetterImporter)
 public:
  using TLetterImporter::TLetterImporter;

 protected:
  std::string Letter() override { return "A"; }
};
KES_DEFINE_CLASS(TAImporter)

class TBImporter final : public TLetterImporter {
  KES_CLASS(TBImporter, TLetterImporter)
 public:
  using TLetterImporter::TLetterImporter;

 protected:
  std::string Letter() override { return "B"; }
};
KES_DEFINE_CLASS(TBImporter)

/// The factory class of a letter importer with one filter line. Any thread.
class TLetterStorageClass final : public TFactoryClassAdapter, public virtual IFileStorageClass {
 public:
  TLetterStorageClass(const InstanceClass& cls, std::string line)
      : TFactoryClassAdapter(cls), line_(std::move(line)) {}
  // Claims no extension, so in these tests it is the chosen filter entry that leads to a letter
  // importer.
  bool SupportsExtension(const std::string&) override { return false; }
  // The line has the form caption=pattern; "B lists=*.b" shows up in the dialog as the entry
  // captioned "B lists". A new list is built on each call, so line_ is not exposed to callers.
  Ref<IStrings> GetFileFilter() override {
    Ref<TStringsAdapter> lines = TStringsAdapter::Create();
    lines->Add(line_);
    return Ref<IStrings>(lines.get());
  }

 private:
  std::string line_;
};

class PlaylistDialogs : public ::testing::Test, protected test::PlayoutGuiFixture {
 protected:
  // Registration happens in the constructor, so both importers are known before a test body opens
  // its first dialog.
  PlaylistDialogs() {
    factory_.RegisterClass(IPlaylistImporter::IID,
                           Make<TLetterStorageClass>(TAImporter::ClassRef(), "A lists=*.a"), 0);
    factory_.RegisterClass(IPlaylistImporter::IID,
                           Make<TLetterStorageClass>(TBImporter::ClassRef(), "B lists=*.b"), 0);
  }
  /// The index of the letter importers' entries in the open filter (after the core's).
  int EntryOf(const std::string& caption) {
    // Reads the latest request, so at least one dialog must have run before. The position is
    // raised by one to match the 1-based filter index.
    for (std::size_t i = 0; i < prompter_.fileAsked.back().filters.size(); ++i)
      if (prompter_.fileAsked.back().filters[i].first == caption) return static_cast<int>(i) + 1;
    return -1;
  }
  test::ScriptedPrompter prompter_;
};

TEST_F(PlaylistDialogs, TheChosenFilterNamesTheImporterAndIsRemembered) {
  // No answer is queued yet, which counts as a cancel; the request is recorded all the same.
  std::vector<Ref<IPlaylist>> loaded;
  EXPECT_FALSE(
      ExecuteOpenPlaylistDialog(data_, loaded, "Open", nullptr, nullptr, nullptr, true));  // cancelled
  ASSERT_EQ(prompter_.fileAsked.size(), 1u);
  const FileRequest& asked = prompter_.fileAsked[0];
  EXPECT_EQ(asked.filters.front().first, "All supported files");
  EXPECT_EQ(asked.filters.back(), (FilterEntry{"All files", "*.*"}));
  EXPECT_EQ(asked.filterIndex, 1);
  EXPECT_TRUE(asked.multiple);
  const int b = EntryOf("B lists");
  // Index 1 is the combined entry, so an importer's own entry must lie beyond it.
  ASSERT_GT(b, 1);

  // The .a files are paired with the B filter on purpose, so that going by extension and going by
  // filter would give different titles.
  prompter_.fileAnswers.push_back(FileAnswer{{"/lists/one.a", "/lists/two.a"}, b});
  std::vector<std::string> names;
  ASSERT_TRUE(ExecuteOpenPlaylistDialog(data_, loaded, "Open", &names, nullptr, nullptr, true));
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1]->GetItem(0)->GetTitle(), "B:/lists/two.a");  // the B importer, whatever the extension
  EXPECT_EQ(names, (std::vector<std::string>{"/lists/one.a", "/lists/two.a"}));
  // The fallback of 0 cannot equal b, so a setting that was not written fails here.
  EXPECT_EQ(instance_->Config().ReadInteger("preferences", "OpenPlaylist", "FilterIndex", 0), b);

  prompter_.fileAnswers.push_back(std::nullopt);
  ExecuteOpenPlaylistDialog(data_, loaded, "Open", nullptr, nullptr, nullptr, false);
  // Even a cancelled dialog shows the remembered index in its request, in place of the 1 of the
  // first run.
  EXPECT_EQ(prompter_.fileAsked.back().filterIndex, b);
}

TEST_F(PlaylistDialogs, AFailingFileLeavesTheTargetAsItWasAndShowsTheError) {
  Ref<IPlaylist> target = NewPlaylist();
  target->Add(Entry(FileItem("/music/keep.mp3", "keep")));
  std::vector<Ref<IPlaylist>> none;
  ExecuteOpenPlaylistDialog(data_, none, "Open", nullptr, nullptr, nullptr,
                            true);  // cancelled: learn the filter
  const int a = EntryOf("A lists");
  // The good file comes first, so a load that filled the target file by file would leave
  // "A:/lists/one.a" behind.
  prompter_.fileAnswers.push_back(FileAnswer{{"/lists/one.a", "/lists/fail.a"}, a});
  EXPECT_FALSE(LoadPlaylistWithDialog(data_, target, "Open", nullptr, nullptr, nullptr, true));
  EXPECT_EQ(Titles(target), (std::vector<std::string>{"keep"}));
  ASSERT_EQ(prompter_.asked.size(), 1u);
  EXPECT_NE(prompter_.asked[0].message.find("cannot read /lists/fail.a"), std::string::npos);

  prompter_.fileAnswers.push_back(FileAnswer{{"/lists/one.a", "/lists/two.a"}, a});
  EXPECT_TRUE(LoadPlaylistWithDialog(data_, target, "Open", nullptr, nullptr, nullptr, true));
  // A successful load replaces the content: "keep" is gone, and the files follow in the order they
  // were chosen.
  EXPECT_EQ(Titles(target), (std::vector<std::string>{"A:/lists/one.a", "A:/lists/two.a"}));
}

TEST_F(PlaylistDialogs, SavingTakesTheChosenExporterAndRemembersItsFilter) {
  test::TempFolder folder;
  Ref<IPlaylist> playlist = NewPlaylist();
  playlist->Add(Entry(FileItem("/music/a.mp3", "a")));
  // Goes in as the suggested file name and comes out as the chosen path once the save has
  // succeeded.
  std::string name = "Morning";
  EXPECT_FALSE(SavePlaylistWithDialog(data_, playlist, "Save", nullptr, name));  // cancelled
  const FileRequest asked = prompter_.fileAsked.back();
  EXPECT_EQ(asked.fileName, "Morning");
  EXPECT_EQ(asked.filterIndex, 1);
  ASSERT_FALSE(asked.filters.empty());
  EXPECT_NE(asked.filters.back().first, "All files");  // no catch-all entry when saving
  // The position of the m3u entry depends on the registered exporters, so it is looked up by
  // pattern and raised to a 1-based index.
  int m3u = -1;
  for (std::size_t i = 0; i < asked.filters.size(); ++i)
    if (asked.filters[i].second.find("m3u") != std::string::npos) m3u = static_cast<int>(i) + 1;
  ASSERT_GT(m3u, 0);
  EXPECT_EQ(asked.defaultExtension, DefaultExtension(asked.filters.front()));

  const std::string file = folder.File("morning.m3u");
  prompter_.fileAnswers.push_back(FileAnswer{{file}, m3u});
  EXPECT_TRUE(SavePlaylistWithDialog(data_, playlist, "Save", nullptr, name));
  EXPECT_EQ(name, file);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(instance_->Config().ReadInteger("preferences", "SavePlaylist", "FilterIndex", 0), m3u);
  // Reading the file back proves that the m3u exporter wrote usable content, not just that a file
  // exists.
  Ref<IPlaylist> back = NewPlaylist();
  back->LoadFromFileEx(file, nullptr, nullptr);
  ASSERT_EQ(back->GetCount(), 1);
  EXPECT_EQ(As<IFilePlaylistItem>(back->GetItem(0))->GetFilename(), "/music/a.mp3");
}

}  // namespace
}  // namespace kes::gui
