/*
 * Follows the factory as it turns file names, XML and text notes into playlist items, and as it
 * creates its built-in lists. The fixture registers a "File" class that runs setup_ on each new
 * item before the factory fills it in, so a test calls Prepare first, then imports a file. Handler
 * and auto cue engine only record what they are asked, and the tests compare those records with
 * the fields of the item. The steps run in a fixed order: tags, duration, native tags, tilde rule,
 * auto cue; several tests rely on where that chain stops. A factory reads its settings when it is
 * constructed, so a changed setting needs a new one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/database/BaseDatabase.h"
#include "core/database/DatabaseList.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IActionList.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IEventList.h"
#include "core/interfaces/IPlaylist.h"
#include "core/object/Exceptions.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

using test::TFakeFileTypeHandler;
using test::TFakePlaylistItem;

/// A registered class whose objects come from a test's function (so the test can prepare the
/// fake item the factory is about to fill in).
class TMakerClass final : public TInterfacedObject, public virtual IFactoryClass {
 public:
  using Maker = std::function<Ref<IInterface>(const Ref<IInstanceData>&)>;
  TMakerClass(std::string id, Maker maker) : id_(std::move(id)), maker_(std::move(maker)) {}
  std::string GetClassID() override { return id_; }
  std::string GetClassDescription() override { return id_; }
  std::string GetClassCategory() override { return {}; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>& instance) override {
    // Counted for creation with and without parameters alike, since the other method ends up here.
    // Tests use the count to prove which class an item came from, or that no object was created at
    // all.
    ++created;
    return maker_(instance);
  }
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>& instance,
                                               const TVariantArray&) override {
    return CreateInstance(instance);
  }
  int created = 0;

 private:
  std::string id_;
  Maker maker_;
};

/// Records the items and position sets it is asked to cue.
class TFakeAutoCue final : public TInterfacedObject, public virtual IAutoCueEngine {
 public:
  // The vector belongs to the caller and must outlive the engine.
  explicit TFakeAutoCue(std::vector<TCuePositionTypes>* calls) : calls_(calls) {}
  void PerformAutoCue(const Ref<IFilePlaylistItem>& item) override {
    // Passes on the full set, so a request leaves one entry in the record whichever of the two
    // methods was called.
    PerformAutoCueSelective(item, {ptCueIn, ptFadeOut, ptCueOut});
  }
  void PerformAutoCueSelective(const Ref<IFilePlaylistItem>&, TCuePositionTypes types) override {
    calls_->push_back(types);
  }

 private:
  std::vector<TCuePositionTypes>* calls_;
};

/// A connected database that answers a fixed item for every file name and counts its lookups.
class TFakeDatabase : public TBaseDatabase {
  KES_CLASS(TFakeDatabase, TBaseDatabase)
 public:
  explicit TFakeDatabase(Ref<IInstanceData> instance) : TBaseDatabase(std::move(instance)) {}
  TDatabaseCapabilities GetCapabilities() override { return capabilities; }
  std::string GetUniqueID() override { return "fake"; }
  // Empty unless a test fills it, so by default the database does not claim to support lookups by
  // file name.
  TDatabaseCapabilities capabilities;
  Ref<IPlaylistItem> answer;
  int lookups = 0;

 protected:
  void DoConnect() override {}
  void DoDisconnect() override {}
  Ref<IPlaylistItem> DoReverseLookup(const std::string&) override {
    ++lookups;
    return answer;
  }
};
KES_DEFINE_CLASS(TFakeDatabase)

std::string Artists(const Ref<IPlaylistItem>& item) {
  return item->GetArtistsString();
}

class FactoryImportTest : public ::testing::Test {
 protected:
  // The order of these members matters: data_ and factory_ are built from instance_ and are
  // destroyed before it.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  std::function<void(TFakePlaylistItem&)> setup_;
  Ref<TMakerClass> fileClass_;
  std::vector<TCuePositionTypes> autoCues_;

  void SetUp() override {
    instance_->SetFactory(&factory_);
    // Reads setup_ when an item is created, not when the class is registered. A test can thus call
    // Prepare again between two imports, and an empty setup_ leaves the item as it was made.
    fileClass_ = Make<TMakerClass>("File", [this](const Ref<IInstanceData>& instance) {
      Ref<TFakePlaylistItem> item = Make<TFakePlaylistItem>(instance);
      if (setup_) setup_(*item);
      return Ref<IInterface>(static_cast<IFilePlaylistItem*>(item.get()));
    });
    factory_.RegisterClass(IPlaylistItem::IID, Ref<IFactoryClass>(fileClass_.get()), 0);
    // The second item class, which serves the Dummy elements and the text notes.
    factory_.RegisterClass(IPlaylistItem::IID, test::TFakeDummyItem::ClassRef(), 0);
  }
  // The instance keeps only the factory's address, and factory_ is destroyed before instance_.
  void TearDown() override { instance_->SetFactory(nullptr); }

  // Called only by the tests that need an engine. Each engine is a new object, so what it was
  // asked is kept in autoCues_, where the test can still read it after the engine is gone.
  void RegisterAutoCue() {
    factory_.RegisterClass(
        IAutoCueEngine::IID,
        Ref<IFactoryClass>(Make<TMakerClass>("AutoCue",
                                             [this](const auto&) {
                                               // The temporary reference from Make lives until the
                                               // end of the whole return expression, by which time
                                               // the returned reference already holds the engine.
                                               return Ref<IInterface>(static_cast<IAutoCueEngine*>(
                                                   Make<TFakeAutoCue>(&autoCues_).get()));
                                             })
                               .get()),
        0);
  }
  /// Gives every new file item `handler` and the other set-up of `more`.
  void Prepare(Ref<TFakeFileTypeHandler> handler, std::function<void(TFakePlaylistItem&)> more = nullptr) {
    // Both are captured by value, because the function is run after Prepare has returned. All
    // items made from one Prepare share the same handler, so its calls add up over several
    // imports.
    setup_ = [handler, more](TFakePlaylistItem& item) {
      item.SetFileTypeHandler(Ref<IFileTypeHandler>(handler.get()));
      // Runs after the handler is set and may be empty, which is the default.
      if (more) more(item);
    };
  }
};

TEST_F(FactoryImportTest, SettingsAreReadAtCreationAndSetOnlyInTheFactory) {
  Ref<IConfiguration> config = instance_->GetConfig();
  {
    // Built before anything is written to the settings, so it shows the built-in defaults.
    TFactory defaults(data_);
    EXPECT_EQ(defaults.GetFileImportOptions(), kDefaultFileImportOptions);
    EXPECT_EQ(defaults.GetDefaultItemType(), pitUnknown);
    EXPECT_EQ(defaults.GetKMDFolder(), "");
  }
  const TFileImportOptions stored{fioTildeAsOutro, fioImportTags};
  WriteFileImportOptions(*config, ccMain, "FileImport", stored);
  config->WriteString(ccMain, "FileImport", "DefaultItemType", "Jingle");
  config->WriteString(ccMain, "Options", "KMDFolder", "/srv/meta");
  // A new factory is needed here: the one in the fixture was constructed before these values were
  // written.
  TFactory configured(data_);
  EXPECT_EQ(configured.GetFileImportOptions(), stored);
  EXPECT_EQ(configured.GetDefaultItemType(), pitJingle);
  EXPECT_EQ(configured.GetKMDFolder(), "/srv/meta");

  configured.SetFileImportOptions({fioStripWhitespace});
  configured.SetDefaultItemType(pitNews);
  configured.SetKMDFolder("/other");
  EXPECT_EQ(configured.GetFileImportOptions(), TFileImportOptions{fioStripWhitespace});
  EXPECT_EQ(configured.GetDefaultItemType(), pitNews);
  EXPECT_EQ(configured.GetKMDFolder(), "/other");
  // The setters above changed only the factory's own values. The stored setting still reads
  // "Jingle", not the type for news.
  EXPECT_EQ(config->ReadString(ccMain, "FileImport", "DefaultItemType", ""), "Jingle");

  config->WriteString(ccMain, "FileImport", "DefaultItemType", "jingle");  // names are case-sensitive
  // A name that is not recognised gives the unknown type and raises no error.
  EXPECT_EQ(TFactory(data_).GetDefaultItemType(), pitUnknown);
}

TEST_F(FactoryImportTest, OldAndCurrentElementNamesCreateTheFileClass) {
  // Each of these older element names has to lead to the class registered as "File".
  for (const std::string element : {"MP3File", "MP2File", "OggFile", "WAVFile", "FLACFile"}) {
    SCOPED_TRACE(element);
    const std::string xml = "<" + element + "><Title>Old</Title></" + element + ">";
    Ref<IPlaylistItem> item = factory_.CreatePlaylistItemFromXMLString(xml);
    EXPECT_EQ(item->GetXMLNodeName(), "File");
    EXPECT_EQ(item->GetTitle(), "Old");
  }
  Ref<IPlaylistItem> item = factory_.CreatePlaylistItemFromXMLString(
      R"(<PlaylistItem Class="File"><Title>New</Title></PlaylistItem>)");
  EXPECT_EQ(item->GetTitle(), "New");
  Ref<IPlaylistItem> dummy = factory_.CreatePlaylistItemFromXMLString(R"(<Dummy><Title>D</Title></Dummy>)");
  EXPECT_EQ(dummy->GetXMLNodeName(), "Dummy");
  // Five old elements and one PlaylistItem element make six. The Dummy element went to its own
  // class and is not counted.
  EXPECT_EQ(fileClass_->created, 6);
}

// A failed creation has to tell which class was missing. The fixture registers only "File" and
// "Dummy", so each call in the table fails.
TEST_F(FactoryImportTest, UnknownClassesNameTheClass) {
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  // An element without a Class attribute is taken by its own name, and names are compared with
  // case: "file" does not find "File". The factory's XML method words the error as an invalid item
  // class, while the free function reports an unknown class. The other calls each need one fixed
  // class and name it in their text.
  const std::vector<Case> cases = {
      {[&] { factory_.CreatePlaylistItemFromXMLString(R"(<PlaylistItem Class="Nope"/>)"); },
       "Invalid PlaylistItem Class: Nope"},
      {[&] { factory_.CreatePlaylistItemFromXMLString("<file/>"); }, "Invalid PlaylistItem Class: file"},
      {[&] { CreateItemFromXMLString(data_, IPlaylistItem::IID, R"(<PlaylistItem Class="Nope"/>)"); },
       "Unknown class: Nope"},
      {[&] { factory_.CreatePlaylist(); }, "Cannot create playlist: no class \"TPlaylist\" is registered"},
      {[&] { factory_.CreateTemporaryPlaylist(); },
       "Cannot create playlist: no class \"TSilentPlaylist\" is registered"},
      {[&] { factory_.CreateActionList(); },
       "Cannot create action list: no class \"TActionList\" is registered"},
      {[&] { factory_.CreateEventList(); },
       "Cannot create event list: no class \"TEventList\" is registered"},
      {[&] { factory_.CreateEventListItem(); },
       "Cannot create event: no class \"TEventListItem\" is registered"},
      {[&] { factory_.CreateBreakPlaylistItem(); },
       "Cannot create playlist item: no class \"Break\" is registered"},
      {[&] { factory_.CreateStreamPlaylistItem(); },
       "Cannot create playlist item: no class \"Stream\" is registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

// In debug mode a failed creation asks for a bug report (this process has no crash reporter, so
// the report is declined with its error line) and the caller still gets the creation's error.
TEST_F(FactoryImportTest, AFailedItemCreationAsksForABugReportOnlyInDebugMode) {
  // Returns the text of the error, so that both runs can be compared as plain strings.
  const auto create = [&] {
    try {
      factory_.CreatePlaylistItemFromXMLString(R"(<PlaylistItem Class="Nope"/>)");
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(create(), "Invalid PlaylistItem Class: Nope");
  // Checked before debug mode is switched on, so the single entry expected below can only come
  // from the second call.
  EXPECT_TRUE(instance_->Logger().Entries().empty());
  instance_->SetOptions(TGlobalOptions{goDebugMode});
  EXPECT_EQ(create(), "Invalid PlaylistItem Class: Nope");
  const auto entries = instance_->Logger().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, lcError);
  EXPECT_EQ(entries[0].text, "Bug report not saved: the crash reporter is not installed");
}

TEST_F(FactoryImportTest, ItemFromXMLStringOfACategoryReadsItsElement) {
  // The Class attribute picks the class and the child elements fill the object. The result is a
  // general list item, so the test has to ask it for the playlist item interface.
  Ref<IPersistentListItem> item = CreateItemFromXMLString(
      data_, IPlaylistItem::IID, R"(<PlaylistItem Class="Dummy"><Title>T</Title></PlaylistItem>)");
  IInterface* object = item.get();
  Ref<IPlaylistItem> playlistItem = As<IPlaylistItem>(Ref<IInterface>(object));
  EXPECT_EQ(playlistItem->GetTitle(), "T");
  EXPECT_EQ(playlistItem->GetXMLNodeName(), "Dummy");
}

/// An action list that runs nothing: enough to see how the factory hands lists out.
class TQuietActionList : public test::TFakeItemList, public virtual IActionList {
  KES_CLASS(TQuietActionList, test::TFakeItemList)
 public:
  using test::TFakeItemList::TFakeItemList;
  // The list holds no actions, so every index gives null.
  Ref<IAction> GetItem(std::int32_t) override { return nullptr; }
  void Execute(std::int32_t, std::int32_t) override {}
  void ExecuteAsync(std::int32_t, std::int32_t) override {}
};
KES_DEFINE_CLASS(TQuietActionList)

TEST_F(FactoryImportTest, BuiltInListsComeFromTheirRegisteredClassWithThisFactory) {
  factory_.RegisterClass(
      IActionList::IID,
      Ref<IFactoryClass>(Make<TMakerClass>("TActionList",
                                           [](const auto& instance) {
                                             Ref<TQuietActionList> list = Make<TQuietActionList>(instance);
                                             return Ref<IInterface>(static_cast<IActionList*>(list.get()));
                                           })
                             .get()),
      0);
  Ref<IActionList> actions = factory_.CreateActionList();
  ASSERT_TRUE(actions);
  // The list must carry the very factory that created it. The cast is needed because Factory() is
  // reached through the list's base class, not through IActionList.
  EXPECT_EQ(dynamic_cast<TPersistentList*>(actions.get())->Factory(), &factory_);

  // A class that does not implement the list's interface is refused, not handed out.
  factory_.RegisterClass(
      IPlaylist::IID,
      Ref<IFactoryClass>(
          Make<TMakerClass>("TPlaylist",
                            [](const auto& instance) {
                              Ref<test::TFakeItemList> list = Make<test::TFakeItemList>(instance);
                              return Ref<IInterface>(static_cast<IPersistentList*>(list.get()));
                            })
              .get()),
      0);
  // The object behind "TPlaylist" is a plain item list without the playlist interface. The mistake
  // must show up here as a cast error, not later as a null or wrongly typed playlist.
  EXPECT_THROW(factory_.CreatePlaylist(), EIntfCastError);
}

struct SplitCase {
  std::string file;
  std::string artists;
  std::string title;
};

TEST_F(FactoryImportTest, ArtistAndTitleComeFromTheFileName) {
  // The last " - " splits the name: splitting "07 - Artist Name - Song Title" at the first one
  // would give the artist "07". A double hyphen also splits, and the text from "~" on is dropped.
  // With the artist in parentheses, a number before them and a number after them are both removed,
  // so "01 (Artist) 12 Title" gives "Artist" and "Title". A hyphen without spaces does not split:
  // "Artist-Title" stays one title.
  const std::vector<SplitCase> cases = {
      {"/music/07 - Artist Name - Song Title.mp3", "07 - Artist Name", "Song Title"},
      {"/music/Artist -- Title~fade.mp3", "Artist", "Title"},
      {"/music/Artist -- Title.mp3", "Artist", "Title"},
      {"/music/(Artist) Title.mp3", "Artist", "Title"},
      {"/music/01 (Artist) 5 Title.mp3", "Artist", "Title"},
      {"/music/01 (Artist) 12 Title.mp3", "Artist", "Title"},
      {"/music/Title.mp3", "", "Title"},
      {"/music/Artist-Title.mp3", "", "Artist-Title"},
  };
  factory_.SetFileImportOptions({fioArtistTitleFromFilename});
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.file);
    // The task set is empty, so the split depends on the import option alone.
    Ref<IFilePlaylistItem> item = factory_.CreateFilePlaylistItem(c.file, {});
    EXPECT_EQ(item->GetFilename(), c.file);
    EXPECT_EQ(Artists(item), c.artists);
    EXPECT_EQ(item->GetTitle(), c.title);
  }
  // Without the option the name is not split: the title is the whole file name without folder and
  // extension, and the artist stays empty.
  factory_.SetFileImportOptions({});
  Ref<IFilePlaylistItem> plain =
      factory_.CreateFilePlaylistItem("/music/07 - Artist Name - Song Title.mp3", {});
  EXPECT_EQ(Artists(plain), "");
  EXPECT_EQ(plain->GetTitle(), "07 - Artist Name - Song Title");
}

TEST_F(FactoryImportTest, LoadedMetadataFileSkipsTagsAndItemType) {
  factory_.SetDefaultItemType(pitMusic);
  auto handler = Make<TFakeFileTypeHandler>(TFileTypeHandlerCapabilities{fthcReadTags, fthcReadDuration});
  // Makes the item report that its metadata file was loaded.
  Prepare(handler, [](TFakePlaylistItem& item) { item.kmdResult = true; });
  Ref<IFilePlaylistItem> item =
      factory_.CreateFilePlaylistItem("/music/a.mp3", {fitKMD, fitTags, fitDuration});
  // Tags and duration were asked for and the handler can read both, yet neither is read once the
  // metadata file has been loaded.
  EXPECT_TRUE(handler->calls.empty());
  EXPECT_EQ(item->GetItemType(), pitJingle);  // as the metadata file set it

  // A new handler, so that its record starts empty.
  auto second = Make<TFakeFileTypeHandler>(TFileTypeHandlerCapabilities{fthcReadTags, fthcReadDuration});
  Prepare(second);  // no metadata file
  item = factory_.CreateFilePlaylistItem("/music/a.mp3", {fitKMD, fitTags, fitDuration});
  EXPECT_EQ(second->calls, (std::vector<std::string>{"ReadTags", "ReadDuration"}));
  // No metadata file set a type this time, so the default type of the factory applies.
  EXPECT_EQ(item->GetItemType(), pitMusic);
}

TEST_F(FactoryImportTest, TagHoldingTheItemsXMLEndsTheSteps) {
  factory_.SetDefaultItemType(pitMusic);
  RegisterAutoCue();
  auto handler = Make<TFakeFileTypeHandler>(
      TFileTypeHandlerCapabilities{fthcReadTags, fthcReadDuration, fthcReadNativeTags});
  // Makes the tags contain the complete item, after which there is nothing left for the later
  // steps to find out.
  handler->tagsHoldItem = true;
  // Five seconds that must not turn up in the item: a duration of 0 below proves that the step was
  // skipped.
  handler->duration = 5 * kTimeValuePerSecond;
  Prepare(handler);
  Ref<IFilePlaylistItem> item =
      factory_.CreateFilePlaylistItem("/music/a.mp3", {fitTags, fitDuration, fitNativeTags, fitAutoCue});
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"ReadTags"}));
  EXPECT_EQ(item->GetDuration(), 0);
  // The default type is left out as well, because it would overwrite what the item's own XML says.
  EXPECT_EQ(item->GetItemType(), pitUnknown);
  // An engine is registered and was asked for, so the empty record means that the import stopped
  // before that step.
  EXPECT_TRUE(autoCues_.empty());
}

// One step that fails, with the handler calls and the item type expected afterwards.
struct FailCase {
  std::string failIn;  // handler step that raises; "tilde" for UpdateTilde
  std::vector<std::string> calls;
  TPlaylistItemType type;
};

TEST_F(FactoryImportTest, AFailingStepEndsTheStepsAndKeepsWhatWasSet) {
  factory_.SetDefaultItemType(pitMusic);
  factory_.SetFileImportOptions({fioArtistTitleFromFilename});
  RegisterAutoCue();
  // The types show where the default type is set: after the native tags and before the tilde rule.
  // A failure in one of the three reading steps leaves it unknown, whereas a failing tilde rule
  // finds it already set.
  const std::vector<FailCase> cases = {
      {"ReadTags", {"ReadTags"}, pitUnknown},
      {"ReadDuration", {"ReadTags", "ReadDuration"}, pitUnknown},
      {"ReadNativeTags", {"ReadTags", "ReadDuration", "ReadNativeTags"}, pitUnknown},
      {"tilde", {"ReadTags", "ReadDuration", "ReadNativeTags"}, pitMusic},
  };
  const TFileImportTasks all{fitTags, fitDuration, fitNativeTags, fitTilde, fitAutoCue};
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.failIn);
    auto handler = Make<TFakeFileTypeHandler>(
        TFileTypeHandlerCapabilities{fthcReadTags, fthcReadDuration, fthcReadNativeTags});
    handler->failIn = c.failIn;
    handler->duration = 7 * kTimeValuePerSecond;
    // Refers to the current case, which is fine because the next round replaces the function
    // before creating another item.
    Prepare(handler, [&](TFakePlaylistItem& item) { item.tildeFails = c.failIn == "tilde"; });
    // The failure does not reach the caller: the item is returned with what it has so far. Artist
    // and title are there in every case, because they are taken from the file name before the
    // first step.
    Ref<IFilePlaylistItem> item = factory_.CreateFilePlaylistItem("/music/Band - Song.mp3", all);
    EXPECT_EQ(handler->calls, c.calls);
    EXPECT_EQ(Artists(item), "Band");
    EXPECT_EQ(item->GetTitle(), "Song");
    EXPECT_EQ(item->GetItemType(), c.type);
    // Seven seconds only if the duration was read before the failure, so it stays 0 when the tags
    // or the duration itself fail.
    EXPECT_EQ(item->GetDuration(),
              c.failIn == "ReadTags" || c.failIn == "ReadDuration" ? 0 : 7 * kTimeValuePerSecond);
    EXPECT_TRUE(autoCues_.empty());
  }
}

TEST_F(FactoryImportTest, AutoCueGetsThePositionsTheTildeRuleLeftOpen) {
  RegisterAutoCue();
  auto handler = Make<TFakeFileTypeHandler>(TFileTypeHandlerCapabilities{});
  // The tilde rule reports these two positions as set. Taking them from cue in, fade out and cue
  // out leaves cue in and cue out for the engine; the start of the next item was not among the
  // three anyway.
  Prepare(handler, [](TFakePlaylistItem& item) { item.tildeResult = {ptFadeOut, ptStartNext}; });
  factory_.CreateFilePlaylistItem("/music/a~3.mp3", {fitTilde, fitAutoCue});
  // Without the tilde task nothing counts as set, so the engine gets all three positions.
  factory_.CreateFilePlaylistItem("/music/a~3.mp3", {fitAutoCue});
  // With its capabilities cut down to these two, the item is not cued: three imports leave only
  // two entries.
  Prepare(handler, [](TFakePlaylistItem& item) { item.SetCapabilities({picPlayable, picCueable}); });
  factory_.CreateFilePlaylistItem("/music/a.mp3", {fitAutoCue});
  ASSERT_EQ(autoCues_.size(), 2u);
  EXPECT_EQ(autoCues_[0], (TCuePositionTypes{ptCueIn, ptCueOut}));
  EXPECT_EQ(autoCues_[1], (TCuePositionTypes{ptCueIn, ptFadeOut, ptCueOut}));
  EXPECT_TRUE(handler->calls.empty());  // no capabilities: nothing was read
}

TEST_F(FactoryImportTest, DatabaseLookupReturnsTheDatabasesItem) {
  auto list = Make<TDatabaseList>(data_);
  auto noLookup = Make<TFakeDatabase>(data_);
  auto lookup = Make<TFakeDatabase>(data_);
  lookup->capabilities = {TDatabaseCapability::dcReverseLookup};
  // The database without the capability is added first, so the factory has to pass over it to
  // reach the other one.
  for (const auto& db : {noLookup, lookup}) {
    list->Add(Ref<IInterface>(static_cast<IDatabase*>(db.get())));
    db->SetEnabled(true);
    db->SetActiveSync();
  }
  instance_->SetDatabases(Ref<IDatabaseList>(list.get()));
  Ref<TFakePlaylistItem> known = Make<TFakePlaylistItem>(data_);
  known->SetTitle("From the database");
  // Both databases would answer with the same item, so only their counters can show which one was
  // asked.
  noLookup->answer = Ref<IPlaylistItem>(known.get());
  lookup->answer = Ref<IPlaylistItem>(known.get());

  Ref<IFilePlaylistItem> item = factory_.CreateFilePlaylistItem("/music/a.mp3", {fitDatabaseLookup});
  // The caller gets the database's own object, not a copy, and no file item is created.
  EXPECT_EQ(item.get(), static_cast<IFilePlaylistItem*>(known.get()));
  EXPECT_EQ(noLookup->lookups, 0);
  EXPECT_EQ(lookup->lookups, 1);
  EXPECT_EQ(fileClass_->created, 0);

  // Without the lookup task the database is not asked, and the title comes from the file name.
  item = factory_.CreateFilePlaylistItem("/music/a.mp3", {});
  EXPECT_EQ(item->GetTitle(), "a");
  // A lookup that finds nothing must fall back to an ordinary file item. Together with the import
  // before it, that makes two created objects.
  lookup->answer = nullptr;
  item = factory_.CreateFilePlaylistItem("/music/b.mp3", {fitDatabaseLookup});
  EXPECT_EQ(item->GetTitle(), "b");
  EXPECT_EQ(fileClass_->created, 2);
  instance_->SetDatabases(nullptr);
}

TEST_F(FactoryImportTest, ShortcutIsReplacedByItsTarget) {
  test::TempFolder folder{"kestrova-factory"};
  const auto target = folder / "Song.mp3";
  // The temporary stream is closed at the end of this statement, so the target exists with its
  // content before the link is made.
  std::ofstream(target, std::ios::binary) << "x";
  // A symbolic link of the file system. It is followed to its target, and the item gets the
  // target's name.
  std::filesystem::create_symlink(target, folder / "Song.lnk");
  EXPECT_EQ(factory_.CreateFilePlaylistItem((folder / "Song.lnk").string(), {})->GetFilename(),
            target.string());
  // A Windows shortcut file is no link here: it keeps its own name.
  const auto windowsLink = folder / "Other.LNK";
  std::ofstream(windowsLink, std::ios::binary) << "L";
  EXPECT_EQ(factory_.CreateFilePlaylistItem(windowsLink.string(), {})->GetFilename(), windowsLink.string());
}

TEST_F(FactoryImportTest, TextNoteBecomesADummyItem) {
  const std::string note = std::string(KES_FACTORY_FIXTURES) + "/note.txt";
  // Goes by the extension: the note yields a Dummy item and the File class is not used, even
  // though tags were asked for.
  Ref<IPlaylistItem> item = factory_.CreatePlaylistItemFromFile(note, {fitTags});
  EXPECT_EQ(item->GetXMLNodeName(), "Dummy");
  EXPECT_EQ(item->GetTitle(), "News at ten");
  EXPECT_EQ(item->GetDuration(), 90 * kTimeValuePerSecond);
  EXPECT_EQ(Artists(item), "Anna");
  // The lower-case "#title" line is not taken as the title but stays in the comment as ordinary
  // text. The lines of the comment end in CR LF.
  EXPECT_EQ(item->GetComment(), "#title lower case\r\nRead slowly\r\n");
  EXPECT_EQ(fileClass_->created, 0);

  test::TempFolder folder{"kestrova-factory"};
  // The extension is recognised in capitals too. This note has no special lines, so the title is
  // the file name and the whole text becomes the comment, with a line end added.
  const auto plain = folder / "plain.TXT";
  std::ofstream(plain, std::ios::binary) << "Only words";
  item = factory_.CreatePlaylistItemFromFile(plain.string(), {});
  EXPECT_EQ(item->GetTitle(), "plain");
  EXPECT_EQ(item->GetComment(), "Only words\r\n");

  // A note has to be read to build its item, so a missing one raises an error instead of giving an
  // empty item.
  EXPECT_THROW(factory_.CreatePlaylistItemFromFile((folder / "missing.txt").string(), {}), EFOpenError);
  item = factory_.CreatePlaylistItemFromFile("/music/song.mp3", {});
  EXPECT_EQ(item->GetXMLNodeName(), "File");
}

}  // namespace
}  // namespace kes
