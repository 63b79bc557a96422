#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config/IniFileConfiguration.h"
#include "core/database/DatabaseList.h"
#include "core/types/DateTime.h"
#include "core/types/DateTimeFormat.h"
#include "playout/actions/ActionList.h"
#include "playout/actions/DatabaseActions.h"
#include "playout/cart/CartPlayerControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "playout/export/PlaylistExportModule.h"
#include "tests/playout/engine/EngineTestSupport.h"
#include "tests/support/FakeDatabase.h"

namespace kes {
namespace {

using test::Seconds;
using test::WaitUntil;

/// The whole road of a desktop: an engine set up from an INI file, a hand-written desktop
/// opened, played by automation on the manual clock, saved as desktop and as template and
/// opened again in a fresh engine. Later steps (databases, other playlist formats) build on
/// EngineFromIni and OpenFixture.
class EngineEndToEndTest : public test::EngineTestBase {
 protected:
  ~EngineEndToEndTest() override {
    for (const Ref<TPlaybackEngine>& engine : engines_)
      engine->Finalize();
    engines_.clear();
    instance_->SetConfig(nullptr);
  }

  /// The INI fixture becomes the configuration of the instance (written back only to the test's
  /// own folder); every later engine is built from it.
  void UseIni(const std::string& fixture) {
    std::filesystem::copy_file(std::filesystem::path(KES_ENGINE_FIXTURES) / fixture,
                               root_ / "config" / "Kestrova.ini",
                               std::filesystem::copy_options::overwrite_existing);
    instance_->SetConfig(Make<TIniFileConfiguration>((root_ / "config").string()));
  }
  /// An initialised engine from the INI fixture.
  Ref<TPlaybackEngine> EngineFromIni(const std::string& fixture = "Kestrova.ini") {
    UseIni(fixture);
    return NewEngine();
  }
  /// Opens a desktop fixture; its file items play from fake sources of their lengths.
  void OpenFixture(const Ref<TPlaybackEngine>& engine, const std::string& fixture) {
    for (const auto& [name, seconds] :
         std::vector<std::pair<std::string, std::int64_t>>{{"/fake/opener.wav", 10},
                                                           {"/fake/second.wav", 10},
                                                           {"/fake/third.wav", 10},
                                                           {"/fake/news.wav", 30},
                                                           {"/fake/late.wav", 10},
                                                           {"/fake/jingle.wav", 5}}) {
      test::FakeSourceScript script;
      script.duration = Seconds(seconds);
      device_->SetScript(name, script);
    }
    engine->LoadDesktop((std::filesystem::path(KES_ENGINE_FIXTURES) / fixture).string());
  }
  static bool Playing(const Ref<TPlaybackEngine>& engine, std::int32_t playlist, const std::string& title) {
    TPlaybackControl& control = Control(engine, playlist);
    for (std::int32_t deck = 0; deck < control.GetPlayerCount(); ++deck) {
      TBaseOrdinaryPlayerControl& player = control.Player(deck);
      const Ref<IPlaylistItem> item = player.GetItem();
      if (item && item->GetTitle() == title && player.GetState() == psPlaying) return true;
    }
    return false;
  }
  static std::vector<std::string> ActiveTitles(const Ref<TPlaybackEngine>& engine) {
    std::vector<std::string> titles;
    for (const Ref<IPlayerControl>& deck : engine->GetActivePlayers())
      titles.push_back(deck->GetItem() ? deck->GetItem()->GetTitle() : "");
    return titles;
  }
};

TEST_F(EngineEndToEndTest, ADesktopPlaysIsSavedAndOpensAgainAsItWas) {
  const Ref<TPlaybackEngine> engine = EngineFromIni();
  ASSERT_EQ(engine->GetPlaybackControlCount(), 2);
  ASSERT_NE(engine->GetCartwallControl(), nullptr);
  EXPECT_EQ(engine->GetCartPlayerCount(), 4);

  OpenFixture(engine, "two-playlists.kxd");
  EXPECT_EQ(engine->GetDesktopFilename(), std::string(KES_ENGINE_FIXTURES) + "/two-playlists.kxd");
  EXPECT_EQ(Titles(engine, 0), (std::vector<std::string>{"Opener", "Second song", "Third song"}));
  EXPECT_EQ(Titles(engine, 1), (std::vector<std::string>{"Evening news", "Late song"}));
  EXPECT_EQ(engine->GetCartwallControl()->GetPlayer(0)->GetStack()->GetItem(0)->GetTitle(), "Station jingle");

  // Automation plays the first playlist: each item starts at the start-next point of the one
  // before it, and the engine lists the sounding decks, the latest first.
  TPlaybackControl& morning = Control(engine, 0);
  morning.SetAutomation(true);
  morning.AutomationPlay();
  Advance(0);
  ASSERT_TRUE(WaitUntil([&] { return Playing(engine, 0, "Opener"); }));
  ASSERT_TRUE(WaitUntil([&] { return ActiveTitles(engine) == std::vector<std::string>{"Opener"}; }));
  Advance(7900);
  EXPECT_FALSE(Playing(engine, 0, "Second song")) << "not before the start-next point";
  Advance(100);
  ASSERT_TRUE(WaitUntil([&] { return Playing(engine, 0, "Second song"); }));
  EXPECT_TRUE(WaitUntil([&] {
    return ActiveTitles(engine) == std::vector<std::string>{"Second song", "Opener"};
  }));
  Advance(0);
  Advance(2000);
  EXPECT_TRUE(WaitUntil([&] { return ActiveTitles(engine) == std::vector<std::string>{"Second song"}; }))
      << "the ended deck leaves the list";
  // A cart joins the sounding decks while it plays.
  auto& jingle = dynamic_cast<TCartPlayerControl&>(*engine->GetCartwallControl()->GetPlayer(0));
  ASSERT_TRUE(WaitUntil([&] { return jingle.GetState() == psLoaded; }));
  jingle.Start();
  Advance(0);
  EXPECT_TRUE(WaitUntil([&] {
    return ActiveTitles(engine) == std::vector<std::string>{"Station jingle", "Second song"};
  }));
  Advance(5000);
  EXPECT_TRUE(WaitUntil([&] { return ActiveTitles(engine) == std::vector<std::string>{"Second song"}; }))
      << "the cart ended";
  ASSERT_TRUE(WaitUntil([&] { return engine->GetModified(); })) << "playing changes the desktop";

  // Saved as desktop (with the wall, as the INI says) and as template (without it).
  const std::vector<std::string> morningTitles = Titles(engine, 0);
  const std::vector<std::string> eveningTitles = Titles(engine, 1);
  const std::string desktop = root_.File("saved.kxd");
  const std::string templ = root_.File("saved.kxt");
  engine->SaveDesktopAs(desktop);
  EXPECT_EQ(engine->GetDesktopFilename(), desktop);
  engine->SaveDesktopAs(templ);
  EXPECT_EQ(engine->GetDesktopFilename(), templ);
  EXPECT_EQ(ChildNames(desktop),
            (std::vector<std::string>{"PlaybackControl", "PlaybackControl", "CartWall"}));
  EXPECT_EQ(ChildNames(templ), (std::vector<std::string>{"PlaybackControl", "PlaybackControl"}));
  morning.AutomationStop();
  EXPECT_EQ(morningTitles.back(), "Third song");

  // A fresh engine from the same settings opens both and holds what the first one saved.
  struct Case {
    std::string file;
    bool asTemplate;
  };
  for (const Case& c : {Case{desktop, false}, Case{templ, true}}) {
    SCOPED_TRACE(c.file);
    const Ref<TPlaybackEngine> fresh = EngineFromIni();
    fresh->LoadDesktop(c.file);
    EXPECT_EQ(fresh->GetDesktopFilename(), c.asTemplate ? "" : c.file);
    EXPECT_EQ(DesktopText(fresh, c.asTemplate), ReadFile(c.file));
    EXPECT_EQ(Titles(fresh, 0), morningTitles);
    EXPECT_EQ(Titles(fresh, 1), eveningTitles);
    const Ref<IPlaylist> stack = fresh->GetCartwallControl()->GetPlayer(0)->GetStack();
    EXPECT_EQ(stack->GetCount(), c.asTemplate ? 0 : 1) << "the template holds no cart wall";
    fresh->Finalize();
  }
}

TEST_F(EngineEndToEndTest, TheNextHourComesFromTheDatabaseAndThePlaylistTravelsWithItsFiles) {
  clock_.SetNow(EncodeDateTime(2026, 12, 21, 13, 55));
  const Ref<TPlaybackEngine> engine = EngineFromIni();
  OpenFixture(engine, "two-playlists.kxd");
  instance_->SetEngine(engine);

  // The database's 14:00 hour: two songs on disk, each linked to the database.
  const Ref<test::FakeDatabase> database = Make<test::FakeDatabase>(data_);
  const Ref<TDatabaseList> databases = Make<TDatabaseList>(data_);
  databases->SetActive(true);  // as at run time; an inactive list would disconnect its items
  databases->Add(Ref<IInterface>(static_cast<IDatabase*>(database.get())));
  instance_->SetDatabases(databases);
  std::filesystem::create_directories(root_ / "music");
  const Ref<IPlaylist> hour = factory_.CreatePlaylist();
  std::vector<std::string> hourFiles;
  for (const std::string name : {"top.wav", "after.wav"}) {
    const std::string file = root_.File("music/" + name);
    std::ofstream(file) << name;
    hourFiles.push_back(file);
    Ref<TFilePlaylistItem> item = FileItem(file, 10, 8);
    item->SetDatabase(database->GetUniqueID());
    item->SetDatabaseID(name);
    Updating(*hour, [&] { hour->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get()))); });
  }
  database->SetHourPlaylist(EncodeDateTime(2026, 12, 21, 14, 0), hour);

  // Five minutes before the hour an action list puts the next hour in, pinned to 14:00.
  const Ref<TDatabaseInsertPlaylistAction> insert = Make<TDatabaseInsertPlaylistAction>(data_);
  insert->SetDatabaseID(database->GetUniqueID());
  insert->SetPlaylistOptions({paoNextPlaylist, paoFixedTime});
  const Ref<IActionList> actions = factory_.CreateActionList();
  actions->Add(Ref<IInterface>(static_cast<IAction*>(insert.get())));
  actions->Execute(0, 0);
  ASSERT_EQ(database->Requests().size(), 1U);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", database->Requests()[0]), "2026-12-21 14:00:00");
  TPlaybackControl& morning = Control(engine, 0);
  const std::vector<std::string> titles = Titles(engine, 0);
  ASSERT_EQ(titles.size(), 5U);
  EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + 2), hourFiles)
      << "inserted at the next position, the top of an idle playlist";
  EXPECT_EQ(FormatDateTime("hh:nn:ss", morning.GetItem(0)->GetStartTime(sttFixed)), "14:00:00");

  // Exported with its files: what can be copied is, the list is written, and the fixture's items,
  // whose files do not exist, are named in the error.
  Make<TPlaylistExportModule>(data_)->Initialize();
  std::filesystem::create_directories(root_ / "export");
  const std::string exported = root_.File("export/morning.kxpe");
  std::string error;
  try {
    morning.SaveToFile(exported);
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("/fake/opener.wav"), std::string::npos) << error;
  EXPECT_EQ(error.find("top.wav"), std::string::npos) << error;
  for (const std::string name : {"top.wav", "after.wav"})
    EXPECT_EQ(ReadFile(root_ / "export" / name), name);

  // Opened again, the list points at the copies and no longer at the database.
  const Ref<IPlaylist> reopened = factory_.CreatePlaylistFromFile(exported);
  ASSERT_EQ(reopened->GetCount(), 5);
  for (std::int32_t i = 0; i < 2; ++i) {
    const Ref<IFilePlaylistItem> item = As<IFilePlaylistItem>(reopened->GetItem(i));
    EXPECT_EQ(item->GetFilename(),
              root_.File("export/" + std::filesystem::path(hourFiles[i]).filename().string()));
    EXPECT_EQ(item->GetDatabase(), "");
    EXPECT_EQ(item->GetDatabaseID(), "");
  }
  // The exported playlist itself is unchanged.
  EXPECT_EQ(As<IFilePlaylistItem>(morning.GetItem(0))->GetFilename(), hourFiles[0]);
  EXPECT_EQ(morning.GetItem(0)->GetDatabase(), database->GetUniqueID());

  instance_->SetEngine(nullptr);
  instance_->SetDatabases(nullptr);
}

}  // namespace
}  // namespace kes
