// The own database's items on every backend: each item kind saves and loads back equal with its
// side tables, the edge cases of saving, loading, looking up and deleting, failed saves that
// leave nothing behind, and timestamps to the millisecond. The backend comes from a maker
// (tests/DB/support), so the server backend runs the same suite.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DB/base/SqlVariant.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/tools/TextTools.h"
#include "core/types/KestrovaEnums.h"
#include "platform/sql/Sql.h"
#include "playout/engine/CoreModule.h"
#include "playout/items/FilePlaylistItem.h"
#include "playout/model/CueDataItem.h"
#include "tests/DB/support/OwnDatabaseMaker.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

using MakerFactory = std::unique_ptr<test::OwnDatabaseMaker> (*)();

using test::ErrorOf;

/// Every part of an item's XML except its inline data (pidExternalID is the last part).
TPlaylistItemDataFilter EveryPartButInlineData() {
  const std::uint64_t all = (std::uint64_t{1} << (static_cast<int>(pidExternalID) + 1)) - 1;
  return TPlaylistItemDataFilter::FromBits(all).Exclude(pidInlineData);
}

/// Every field of an item that the database keeps, one line each; the contained items of a
/// container with their database links. Times are given in multiples of `timeUnits` 100-ns
/// units, rounded (a backend's stored resolution).
std::string Describe(const Ref<IPlaylistItem>& item, std::int64_t timeUnits = 1) {
  const auto time = [timeUnits](std::int64_t value) {
    return (value >= 0 ? value + timeUnits / 2 : value - timeUnits / 2) / timeUnits;
  };
  std::ostringstream out;
  out << "class=" << item->GetXMLNodeName() << "\ntitle=" << item->GetTitle() << "\nartists=";
  Ref<IStrings> artists = item->GetArtists();
  for (int i = 0; i < artists->GetCount(); ++i)
    out << "[" << artists->GetItem(i) << "]";
  out << "\ncomment=" << item->GetComment() << "\ntype="
      << StoredName(item->GetItemType())
      // A container's duration follows its content (announced later through its playlist).
      << "\nduration=" << (Query<IContainerPlaylistItem>(item) ? 0 : time(item->GetDuration()))
      << "\nendtype=" << item->GetEndType() << "\ncolored=" << item->GetColored()
      << " color=" << item->GetColor() << "\nicon=" << item->GetIconFilename()
      << " data=" << item->GetIconData()->GetBase64String() << "\nexternal=" << item->GetExternalID()
      << "\nflags=" << item->GetFlags().Bits();
  if (item->IsPlayable()) out << "\nfade=" << time(item->GetFadeDuration());
  if (Ref<IAmplifyable> amplifyable = Query<IAmplifyable>(item))
    out << "\namp=" << amplifyable->GetAmplification();
  if (item->IsCueable()) {
    out << "\npitch=" << item->GetPitch() << " tempo=" << item->GetTempo();
    for (std::size_t i = 0; i < EnumCount<TCuePositionType>(); ++i) {
      const auto type = static_cast<TCuePositionType>(i);
      out << "\ncue " << StoredName(type) << "=" << time(item->GetCuePosition(type));
    }
    Ref<ICueData> cueData = item->GetCueData();
    for (std::int32_t i = 0; i < cueData->GetCount(); ++i) {
      Ref<ICueDataItem> point = cueData->GetItem(i);
      if (!Query<IMarkerCueDataitem>(point)) out << "\ncuedata " << point->GetXMLUTF8(ofNone);
    }
  }
  std::vector<std::string> attributes;
  Ref<IStrings> list = item->GetAttributes();
  for (int i = 0; i < list->GetCount(); ++i)
    attributes.push_back(list->GetItem(i));
  std::sort(attributes.begin(), attributes.end());
  for (const std::string& a : attributes)
    out << "\nattribute " << a;
  if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) out << "\nfile=" << file->GetFilename();
  if (Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(item)) {
    out << "\ninnerfade=" << container->GetInnerFadeDuration();
    Ref<IPlaylist> content = container->GetPlaylist();
    for (std::int32_t i = 0; i < content->GetCount(); ++i) {
      Ref<IPlaylistItem> sub = content->GetItem(i);
      out << "\n{ db=" << sub->GetDatabase() << "#" << sub->GetDatabaseID() << "\n"
          << Describe(sub, timeUnits) << "\n}";
    }
  } else {
    // What the kind keeps beyond the columns (options, actions, envelope, its own settings).
    out << "\nxml=" << item->GetFilteredXML(EveryPartButInlineData());
  }
  return out.str();
}

class OwnDatabaseItemTest : public ::testing::TestWithParam<MakerFactory> {
 public:
  void SetUp() override {
    instance_->SetFactory(&factory_);
    Make<TCoreModule>(data_)->Initialize();
    maker_ = GetParam()();
    if (maker_->NeedsPostgres()) KES_REQUIRE_POSTGRES();
    music_ = folder_.File("music") + "/";
    archive_ = folder_.File("archive") + "/";
    instance_->Config().WriteString(ccMain, "PathMapping", "M:\\Archive", folder_.File("archive"));
    db_ = maker_->Make(data_);
    fixture_ = maker_->Connect();
    Exec("INSERT INTO storages (idx, name, description, defaultLocation, importfolder) VALUES (?,?,?,?,?)",
         {1, "Music", "", folder_.File("music"), std::monostate{}});
    Exec("INSERT INTO storages (idx, name, description, defaultLocation, importfolder) VALUES (?,?,?,?,?)",
         {2, "Old archive", "", "M:\\Archive\\", std::monostate{}});
    Exec("INSERT INTO storages (idx, name, description, defaultLocation, importfolder) VALUES (?,?,?,?,?)",
         {3, "Served", "", "dbserver://studio:secret@files.example:9300/files", std::monostate{}});
    Exec("INSERT INTO stations (idx, name) VALUES (2, 'Second')", {});
    Exec("INSERT INTO folders (idx, station, parent, name) VALUES (1, 1, NULL, 'Pop')", {});
    db_->UpdateStorages();
  }
  void TearDown() override {
    fixture_.reset();
    db_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  void Exec(const std::string& text, std::initializer_list<sql::Value> values) {
    test::Prepared(*fixture_, text, values)->ExecuteUpdatePrepared();
  }
  /// The first column of the first row as text ("(none)" without rows).
  std::string Cell(const std::string& text, std::initializer_list<sql::Value> values = {}) {
    sql::ResultSet rows = test::Prepared(*fixture_, text, values)->ExecuteQueryPrepared();
    if (!rows.Next()) return "(none)";
    return rows.IsNull(1) ? "NULL" : rows.GetString(1);
  }
  int Count(const std::string& table, const std::string& where = "1=1") {
    return std::stoi(Cell("SELECT COUNT(*) FROM " + table + " WHERE " + where));
  }
  /// Rows that refer to item `id` in any table.
  int Rows(const std::string& id) {
    int total = Count("items", "idx=" + id);
    for (const char* table : {"item_artists", "item_folders", "item_filenames", "item_attributes",
                              "item_cuemarkers", "item_cuedata", "playlist", "playlistlog"})
      total += Count(table, "item=" + id);
    return total + Count("item_containercontent", "item=" + id + " OR subitem=" + id);
  }

  Ref<TFilePlaylistItem> File(const std::string& name, const std::string& title) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetFilename(name);
    item->SetTitle(title);
    item->SetDuration(1'801'234'567);
    return item;
  }
  /// Saves a new item into folder 1 and answers its ID.
  std::string Add(const Ref<IPlaylistItem>& item) {
    db_->SavePlaylistItemEx(item, {soAddItem}, 1);
    return item->GetDatabaseID();
  }
  Ref<IPlaylistItem> Load(const std::string& id) { return db_->CreatePlaylistItem(id); }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  test::TempFolder folder_{"kestrova-items"};
  std::string music_;
  std::string archive_;
  std::unique_ptr<test::OwnDatabaseMaker> maker_;
  Ref<TKestrovaDB> db_;
  std::shared_ptr<sql::Connection> fixture_;
};

/// One kind of item: how to make it (new, or already of the database when `existing`), and what
/// its `item_filenames` row must hold afterwards ("storage|filename", "(none)" for no row).
struct Kind {
  std::string name;
  bool existing;
  std::function<Ref<IPlaylistItem>(OwnDatabaseItemTest&)> make;
  std::function<std::string(OwnDatabaseItemTest&, const std::string& id)> fileRow;
};

TEST_P(OwnDatabaseItemTest, EveryItemKindSavesAndLoadsBackEqual) {
  const std::vector<Kind> kinds = {
      {"file item with everything", false,
       [](OwnDatabaseItemTest& t) {
         Ref<TFilePlaylistItem> item = t.File(t.music_ + "Pop/Song.mp3", "Song");
         Updating(*item, [&] {
           item->GetArtists()->Add("First");
           item->GetArtists()->Add("Second");
           item->SetComment("a comment");
           item->SetItemType(pitMusic);
           item->SetEndType("fade");
           item->SetColored(true);
           item->SetColor(0x336699);
           item->SetIconFilename("icon.png");
           item->GetIconData()->SetBase64String(Base64Encode("not really a PNG", false));
           item->SetExternalID("EXT-7");
           item->SetFadeDuration(25'000'000);
           item->SetAmplification(-3.5f);
           item->SetPitch(1.5f);
           item->SetTempo(-2.25f);
           // 100-ns values that a truncating read of REAL seconds would lose.
           for (std::size_t i = 0; i < EnumCount<TCuePositionType>(); ++i)
             item->SetCuePosition(static_cast<TCuePositionType>(i),
                                  static_cast<TTimeValue>(i + 1) * 10'000'000 + 1'234'567);
           Ref<TTrackCueDataItem> track = Make<TTrackCueDataItem>(t.data_);
           track->SetTitle("Part two");
           track->SetPosition(123'456'789);
           item->GetCueData()->Add(Ref<IInterface>(static_cast<ICueDataItem*>(track.get())));
           Ref<TAlternativeMarkerCueDataItem> alternative = Make<TAlternativeMarkerCueDataItem>(t.data_);
           alternative->SetPositionType(ptCueIn);
           alternative->SetPosition(7'654'321);
           item->GetCueData()->Add(Ref<IInterface>(static_cast<ICueDataItem*>(alternative.get())));
           item->GetAttributes()->Add("Genre=Pop");
           item->GetAttributes()->Add("Mood=Happy");
         });
         return Ref<IPlaylistItem>(item.get());
       },
       [](OwnDatabaseItemTest& t, const std::string& id) {
         return t.Cell("SELECT storage FROM item_filenames WHERE item=" + id) + "|" +
                t.Cell("SELECT filename FROM item_filenames WHERE item=" + id);
       }},
      {"URL item", false,
       [](OwnDatabaseItemTest& t) {
         return Ref<IPlaylistItem>(t.File("http://radio.example:8000/live.mp3", "Live").get());
       },
       [](OwnDatabaseItemTest& t, const std::string& id) {
         return t.Cell("SELECT storage FROM item_filenames WHERE item=" + id) + "|" +
                t.Cell("SELECT filename FROM item_filenames WHERE item=" + id);
       }},
      {"item of a file server", true,
       [](OwnDatabaseItemTest& t) {
         const std::string id = t.Add(t.File(t.music_ + "served.mp3", "Served"));
         t.Exec("UPDATE item_filenames SET storage=3, filename='ignored' WHERE item=?", {std::stoi(id)});
         Ref<IPlaylistItem> item = t.Load(id);
         const std::string name = As<IFilePlaylistItem>(item)->GetFilename();
         EXPECT_EQ(name.rfind("dbserver://", 0), 0u) << name;
         EXPECT_EQ(name.find("secret"), std::string::npos) << "the password stays out of the name";
         EXPECT_NE(name.find("/files/" + id), std::string::npos) << name;
         return item;
       },
       [](OwnDatabaseItemTest& t, const std::string& id) {
         return t.Cell("SELECT storage FROM item_filenames WHERE item=" + id) + "|" +
                t.Cell("SELECT filename FROM item_filenames WHERE item=" + id);
       }},
      {"container", false,
       [](OwnDatabaseItemTest& t) {
         Ref<IPlaylistItem> stored = t.Load(t.Add(t.File(t.music_ + "inner.mp3", "Inner")));
         Ref<IPlaylistItem> customized = t.Load(t.Add(t.File(t.music_ + "custom.mp3", "Original")));
         Updating(*customized, [&] {
           customized->SetTitle("Customized");
           customized->SetFlags(customized->GetFlags().Include(pifCustomized));
         });
         Ref<IPlaylistItem> container = t.factory_.CreateContainerPlaylistItem();
         container->SetTitle("Container");
         Ref<IPlaylist> content = As<IContainerPlaylistItem>(container)->GetPlaylist();
         content->Add(stored);
         content->Add(customized);
         content->Add(Ref<IPlaylistItem>(t.File(t.music_ + "loose.mp3", "Loose").get()));
         return container;
       },
       [](OwnDatabaseItemTest& t, const std::string& id) {
         std::string rows;
         auto result = t.fixture_->CreateStatement()->ExecuteQuery(
             "SELECT pos, subitem, CASE WHEN xmldata IS NULL THEN 1 ELSE 0 END FROM item_containercontent "
             "WHERE "
             "item=" +
             id + " ORDER BY pos");
         while (result.Next())
           rows += result.GetString(1) + ":" + (result.IsNull(2) ? "NULL" : "db") + ":" +
                   result.GetString(3) + " ";
         return rows;
       }},
      {"dummy", false,
       [](OwnDatabaseItemTest& t) {
         Ref<IPlaylistItem> item = t.factory_.CreateDummyPlaylistItem();
         item->SetTitle("Placeholder");
         item->GetArtists()->Add("Nobody");
         return item;
       },
       [](OwnDatabaseItemTest& t, const std::string& id) {
         return t.Cell("SELECT filename FROM item_filenames WHERE item=" + id);
       }},
  };
  const std::vector<std::string> fileRows = {"1|Pop/Song.mp3", "NULL|http://radio.example:8000/live.mp3",
                                             "3|ignored", "0:db:1 1:db:0 2:NULL:0 ", "(none)"};
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const Kind& kind = kinds[k];
    SCOPED_TRACE(kind.name);
    Ref<IPlaylistItem> item = kind.make(*this);
    const std::int64_t units = maker_->StoredTimeUnits();
    const std::string before = Describe(item, units);
    if (kind.existing) {
      db_->SavePlaylistItem(item);
    } else {
      db_->SavePlaylistItemEx(item, {soAddItem}, 1);
    }
    const std::string id = item->GetDatabaseID();
    ASSERT_FALSE(id.empty());
    Ref<IPlaylistItem> loaded = Load(id);
    EXPECT_EQ(Describe(loaded, units), before);
    EXPECT_EQ(loaded->GetDatabase(), db_->GetUniqueID());
    EXPECT_EQ(loaded->GetDatabaseID(), id);
    EXPECT_EQ(loaded->GetPersistentDatabaseID(), id);
    EXPECT_EQ(kind.fileRow(*this, id), fileRows[k]);
    // Saved again unchanged, it loads the same once more.
    db_->SavePlaylistItem(loaded);
    EXPECT_EQ(Describe(Load(id), units), before);
    EXPECT_EQ(kind.fileRow(*this, id), fileRows[k]);
  }
}

TEST_P(OwnDatabaseItemTest, EdgeCasesOfSavingLoadingAndDeleting) {
  struct Case {
    std::string name;
    std::function<void(OwnDatabaseItemTest&)> run;
  };
  const std::vector<Case> cases = {
      {"one artist with a slash is not split",
       [](OwnDatabaseItemTest& t) {
         Ref<TFilePlaylistItem> item = t.File(t.music_ + "acdc.mp3", "Thunder");
         item->GetArtists()->Add("AC/DC");
         const std::string id = t.Add(Ref<IPlaylistItem>(item.get()));
         EXPECT_EQ(t.Cell("SELECT artists FROM items WHERE idx=" + id), "AC/DC");
         Ref<IStrings> artists = t.Load(id)->GetArtists();
         ASSERT_EQ(artists->GetCount(), 1);
         EXPECT_EQ(artists->GetItem(0), "AC/DC");
       }},
      {"no artists",
       [](OwnDatabaseItemTest& t) {
         const std::string id = t.Add(Ref<IPlaylistItem>(t.File(t.music_ + "none.mp3", "Nobody").get()));
         EXPECT_EQ(t.Count("item_artists", "item=" + id), 0);
         EXPECT_EQ(t.Load(id)->GetArtists()->GetCount(), 0);
       }},
      {"attributes of two stations",
       [](OwnDatabaseItemTest& t) {
         Ref<TFilePlaylistItem> item = t.File(t.music_ + "attr.mp3", "Attributes");
         item->GetAttributes()->Add("Genre=Pop");
         const std::string id = t.Add(Ref<IPlaylistItem>(item.get()));
         t.Exec("INSERT INTO item_attributes (item, station, name, value) VALUES (?, 2, 'Mood', 'Sad')",
                {std::stoi(id)});
         Ref<IPlaylistItem> loaded = t.Load(id);
         EXPECT_EQ(loaded->GetAttributes()->GetText(), "Genre=Pop\r\nMood=Sad\r\n");
         t.db_->SavePlaylistItem(loaded);
         EXPECT_EQ(t.Count("item_attributes", "item=" + id + " AND station=1"), 2);
         EXPECT_EQ(t.Cell("SELECT name || '=' || value FROM item_attributes WHERE station=2 AND item=" + id),
                   "Mood=Sad");
       }},
      {"saving again keeps folders, creation time and other stations' attributes",
       [](OwnDatabaseItemTest& t) {
         const std::string id = t.Add(Ref<IPlaylistItem>(t.File(t.music_ + "keep.mp3", "Keep").get()));
         t.Exec("INSERT INTO item_attributes (item, station, name, value) VALUES (?, 2, 'Rotation', 'A')",
                {std::stoi(id)});
         const std::string created = t.Cell("SELECT created FROM items WHERE idx=" + id);
         EXPECT_NE(created, "NULL");
         Ref<IPlaylistItem> loaded = t.Load(id);
         loaded->SetTitle("Kept");
         t.db_->SavePlaylistItemEx(loaded, {soAddItem}, 1);
         EXPECT_EQ(loaded->GetDatabaseID(), id);
         EXPECT_EQ(t.Cell("SELECT title FROM items WHERE idx=" + id), "Kept");
         EXPECT_EQ(t.Cell("SELECT created FROM items WHERE idx=" + id), created);
         EXPECT_EQ(t.Count("item_folders", "item=" + id + " AND folder=1 AND station=1"), 1);
         EXPECT_EQ(t.Count("item_attributes", "item=" + id + " AND station=2"), 1);
       }},
      {"a file outside every storage",
       [](OwnDatabaseItemTest& t) {
         const int items = t.Count("items");
         const std::string sequence = t.Cell("SELECT value FROM sequences WHERE name='items_idx_seq'");
         for (const std::string& name : {std::string("/elsewhere/a.mp3"), std::string()}) {
           Ref<TFilePlaylistItem> item = t.File(name, "Outside");
           try {
             t.db_->SavePlaylistItemEx(Ref<IPlaylistItem>(item.get()), {soAddItem}, 1);
             ADD_FAILURE() << "saved " << name;
           } catch (const EStorageNotFound& e) {
             EXPECT_EQ(std::string(e.what()), name);
           }
           EXPECT_EQ(item->GetDatabaseID(), "");
         }
         EXPECT_EQ(t.Count("items"), items);
         EXPECT_EQ(t.Cell("SELECT value FROM sequences WHERE name='items_idx_seq'"), sequence);
       }},
      {"customized and foreign items are refused",
       [](OwnDatabaseItemTest& t) {
         Ref<IPlaylistItem> loaded = t.Load(t.Add(Ref<IPlaylistItem>(t.File(t.music_ + "c.mp3", "C").get())));
         loaded->SetFlags(loaded->GetFlags().Include(pifCustomized));
         EXPECT_EQ(ErrorOf([&] { t.db_->SavePlaylistItem(loaded); }),
                   "Cannot update playlist items with customized properties.");
         EXPECT_EQ(ErrorOf([&] { t.db_->DeleteItem(loaded); }), "Cannot delete customized item.");
         Ref<IPlaylistItem> foreign = t.File(t.music_ + "f.mp3", "F");
         EXPECT_THROW(t.db_->SavePlaylistItem(foreign), EInvalidItem);
         EXPECT_EQ(ErrorOf([&] { t.db_->SavePlaylistItem(foreign); }), "Invalid item.");
         EXPECT_EQ(ErrorOf([&] { t.db_->DeleteItem(foreign); }), "DeleteItem: Invalid database");
         Ref<IPlaylistItem> served = t.File("dbserver://files.example:9300/files/12", "S");
         EXPECT_EQ(ErrorOf([&] { t.db_->SavePlaylistItemEx(served, {soAddItem}, 0); }),
                   "Invalid filename: dbserver://files.example:9300/files/12");
         EXPECT_EQ(ErrorOf([&] { t.Load("999999"); }), "Invalid item ID: 999999");
         EXPECT_THROW(t.Load("999999"), EInvalidItem);
       }},
      {"reverse lookup inside and outside storages",
       [](OwnDatabaseItemTest& t) {
         const std::string id = t.Add(Ref<IPlaylistItem>(t.File(t.music_ + "Rock/found.mp3", "Found").get()));
         Ref<IPlaylistItem> found = t.db_->ReverseLookup(t.music_ + "Rock/found.mp3");
         ASSERT_TRUE(found);
         EXPECT_EQ(found->GetDatabaseID(), id);
         EXPECT_FALSE(t.db_->ReverseLookup(t.music_ + "Rock/unknown.mp3"));
         EXPECT_FALSE(t.db_->ReverseLookup("/elsewhere/found.mp3"));
       }},
      {"Windows storages and relative names",
       [](OwnDatabaseItemTest& t) {
         // A storage written on Windows maps to this system; names keep the Windows separator.
         const std::string id = t.Add(Ref<IPlaylistItem>(t.File(t.archive_ + "Jazz/blue.mp3", "Blue").get()));
         EXPECT_EQ(t.Cell("SELECT storage FROM item_filenames WHERE item=" + id), "2");
         EXPECT_EQ(t.Cell("SELECT filename FROM item_filenames WHERE item=" + id), "Jazz\\blue.mp3");
         EXPECT_EQ(As<IFilePlaylistItem>(t.Load(id))->GetFilename(), t.archive_ + "Jazz/blue.mp3");
         Ref<IPlaylistItem> found = t.db_->ReverseLookup(t.archive_ + "Jazz/blue.mp3");
         ASSERT_TRUE(found);
         EXPECT_EQ(found->GetDatabaseID(), id);
         // A relative name written with "/" by another workstation reads the same way.
         t.Exec("UPDATE item_filenames SET filename='Jazz/Old\\green.mp3' WHERE item=?", {std::stoi(id)});
         EXPECT_EQ(As<IFilePlaylistItem>(t.Load(id))->GetFilename(), t.archive_ + "Jazz/Old/green.mp3");
         EXPECT_EQ(t.db_->GetStorageLocation(2), t.archive_);
       }},
      {"deleting a container's subitem and an empty set",
       [](OwnDatabaseItemTest& t) {
         const std::string sub = t.Add(Ref<IPlaylistItem>(t.File(t.music_ + "sub.mp3", "Sub").get()));
         Ref<IPlaylistItem> container = t.factory_.CreateContainerPlaylistItem();
         As<IContainerPlaylistItem>(container)->GetPlaylist()->Add(t.Load(sub));
         const std::string id = t.Add(container);
         Ref<IStrings> files;
         t.db_->DeleteItemsByID({std::stoi(sub)}, files);
         ASSERT_TRUE(files);
         EXPECT_EQ(files->GetText(), t.music_ + "sub.mp3\r\n");
         EXPECT_EQ(t.Rows(sub), 0);
         EXPECT_EQ(As<IContainerPlaylistItem>(t.Load(id))->GetPlaylist()->GetCount(), 0);
         t.db_->DeleteItemsByID({}, files);
         ASSERT_TRUE(files);
         EXPECT_EQ(files->GetCount(), 0);
         EXPECT_EQ(t.Count("items", "idx=" + id), 1);
       }},
      {"stored values that do not parse",
       [](OwnDatabaseItemTest& t) {
         Ref<TFilePlaylistItem> item = t.File(t.music_ + "bad.mp3", "Bad");
         item->SetCuePosition(ptCueOut, 20'000'000);
         const std::string id = t.Add(Ref<IPlaylistItem>(item.get()));
         const std::int32_t key = std::stoi(id);
         t.Exec("UPDATE items SET type='Bogus', color='#zz00zz' WHERE idx=?", {key});
         t.Exec("INSERT INTO item_cuemarkers (item, type, value) VALUES (?, 'Nowhere', 1.0)", {key});
         t.Exec("INSERT INTO item_cuedata (item, class, xmldata) VALUES (?, 'NoSuchCue', '<CueDataItem/>')",
                {key});
         t.instance_->Logger().Clear();
         Ref<IPlaylistItem> loaded = t.Load(id);
         EXPECT_EQ(loaded->GetItemType(), pitUnknown);
         EXPECT_TRUE(loaded->GetColored());
         EXPECT_EQ(loaded->GetColor(), t.File("x.mp3", "x")->GetColor());
         EXPECT_EQ(loaded->GetCuePosition(ptCueOut), 20'000'000);
         EXPECT_EQ(loaded->GetCueData()->GetCount(), 1);
         const auto warnings = t.instance_->Logger().Entries();
         ASSERT_EQ(warnings.size(), 4u);
         for (const auto& w : warnings) {
           EXPECT_EQ(w.category, TLogCategory::lcWarning);
           EXPECT_NE(w.text.find("Item " + id), std::string::npos) << w.text;
         }
         t.Exec("UPDATE items SET xmltype='NoSuchClass', xmldata=NULL WHERE idx=?", {key});
         try {
           t.Load(id);
           ADD_FAILURE() << "loaded";
         } catch (const EInvalidItem& e) {
           EXPECT_NE(std::string(e.what()).find(id), std::string::npos) << e.what();
           EXPECT_NE(std::string(e.what()).find("NoSuchClass"), std::string::npos) << e.what();
         }
       }},
      {"deleting one item removes every row of it",
       [](OwnDatabaseItemTest& t) {
         Ref<TFilePlaylistItem> item = t.File(t.music_ + "gone.mp3", "Gone");
         item->GetArtists()->Add("A");
         item->GetAttributes()->Add("X=1");
         item->SetCuePosition(ptCueIn, 10'000'000);
         const std::string id = t.Add(Ref<IPlaylistItem>(item.get()));
         Ref<IPlaylistItem> container = t.factory_.CreateContainerPlaylistItem();
         As<IContainerPlaylistItem>(container)->GetPlaylist()->Add(t.Load(id));
         const std::string holder = t.Add(container);
         EXPECT_GT(t.Rows(id), 5);
         t.db_->DeleteItem(t.Load(id));
         EXPECT_EQ(t.Rows(id), 0);
         EXPECT_EQ(As<IContainerPlaylistItem>(t.Load(holder))->GetPlaylist()->GetCount(), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(*this);
  }
}

TEST_P(OwnDatabaseItemTest, AFailedSaveWritesNothingAndKeepsTheItemsID) {
  Ref<TFilePlaylistItem> item = File(music_ + "fail.mp3", "Fail");
  item->SetCuePosition(ptCueIn, 10'000'000);
  item->GetArtists()->Add("Artist");
  const int items = Count("items");
  const std::string sequence = Cell("SELECT value FROM sequences WHERE name='items_idx_seq'");
  // The database's own connection fails at the cue points, after the row and its artists.
  std::shared_ptr<sql::Connection> connection = db_->GetConnection();
  const int listener = connection->AddStatementListener([](const sql::StatementEvent& event) {
    if (event.sql.find("INSERT INTO item_cuemarkers") != std::string_view::npos)
      throw sql::SqlError("disk I/O error");
  });
  EXPECT_THROW(db_->SavePlaylistItemEx(Ref<IPlaylistItem>(item.get()), {soAddItem}, 1), sql::SqlError);
  EXPECT_EQ(item->GetDatabaseID(), "");
  EXPECT_EQ(Count("items"), items);
  EXPECT_EQ(Count("item_artists"), 0);
  EXPECT_EQ(Count("item_folders"), 0);
  EXPECT_EQ(Cell("SELECT value FROM sequences WHERE name='items_idx_seq'"), sequence);

  // An existing item keeps its row as it was.
  connection->RemoveStatementListener(listener);
  const std::string id = Add(Ref<IPlaylistItem>(item.get()));
  Ref<IPlaylistItem> loaded = Load(id);
  loaded->SetTitle("Changed");
  connection->AddStatementListener([](const sql::StatementEvent& event) {
    if (event.sql.find("INSERT INTO item_cuemarkers") != std::string_view::npos)
      throw sql::SqlError("disk I/O error");
  });
  EXPECT_THROW(db_->SavePlaylistItem(loaded), sql::SqlError);
  EXPECT_EQ(loaded->GetDatabaseID(), id);
  EXPECT_EQ(Cell("SELECT title FROM items WHERE idx=" + id), "Fail");
  EXPECT_EQ(Count("item_cuemarkers", "item=" + id), 1);
  EXPECT_EQ(Count("item_artists", "item=" + id), 1);
}

TEST_P(OwnDatabaseItemTest, TimesRoundTripToTheMillisecond) {
  const TDateTime base = EncodeDateTime(2026, 12, 27, 13, 5, 7, 123);
  const double ms = 1.0 / 86'400'000.0;
  struct Row {
    TDateTime written;
    TDateTime expected;
  };
  const std::vector<Row> rows = {
      {base, base},
      {base + 0.4 * ms, base},
      {base + 0.6 * ms, EncodeDateTime(2026, 12, 27, 13, 5, 7, 124)},
      {EncodeDateTime(2026, 12, 31, 23, 59, 59, 999) + 0.7 * ms, EncodeDateTime(2027, 1, 1)},
      {EncodeDateTime(2026, 3, 1, 10), EncodeDateTime(2026, 3, 1, 10)},
  };
  fixture_->CreateStatement()->Execute("CREATE TABLE times (pos INT, t TIMESTAMP)");
  auto insert = fixture_->PrepareStatement("INSERT INTO times (pos, t) VALUES (?, ?)");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    insert->SetInt(1, static_cast<std::int32_t>(i));
    insert->SetTimestamp(2, ToSqlTimestamp(rows[i].written));
    insert->ExecuteUpdatePrepared();
  }
  sql::ResultSet read = fixture_->CreateStatement()->ExecuteQuery("SELECT t FROM times ORDER BY pos");
  for (const Row& row : rows) {
    ASSERT_TRUE(read.Next());
    const TDateTime back = FromSqlTimestamp(read.GetTimestamp(1));
    EXPECT_EQ(back, row.expected) << FormatTimestamp(read.GetTimestamp(1));
    // Slots are compared by equality: the value read back is a fixed point.
    EXPECT_EQ(FromSqlTimestamp(ToSqlTimestamp(back)), back);
  }
}

std::string MakerName(const ::testing::TestParamInfo<MakerFactory>& info) {
  return info.param()->Name();
}

INSTANTIATE_TEST_SUITE_P(Backends, OwnDatabaseItemTest,
                         ::testing::Values(&test::MakeSqliteDatabaseMaker, &test::MakePostgresDatabaseMaker),
                         MakerName);

}  // namespace
}  // namespace kes
