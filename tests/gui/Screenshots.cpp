// Renders windows of the GUI to PNG files with grab() on the offscreen platform, for the
// documentation and for a look by eye (scripts/screenshots runs it). Not a test.
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <filesystem>

#include "DB/DatabaseLogInterface.h"
#include "DB/GUI/DatabaseConfigForms.h"
#include "DB/GUI/OtherDatabaseConfigForms.h"
#include "DB/client/DBClientDatabase.h"
#include "DB/own/KestrovaDBLite.h"
#include "core/configobject/ConfigObjectList.h"
#include "core/factory/Factory.h"
#include "core/log/FileLogInterface.h"
#include "core/log/Logger.h"
#include "core/remote/ClientList.h"
#include "core/remote/RemoteController.h"
#include "core/types/TimeValue.h"
#include "gui/base/ConfigForm.h"
#include "gui/base/GUIOptions.h"
#include "gui/cartwall/CartWallForm.h"
#include "gui/config/ListConfigPage.h"
#include "gui/images/PNGStore.h"
#include "gui/lists/ListTreeView.h"
#include "gui/lists/TextPlaylistTreeView.h"
#include "gui/log/LogInterfaceConfigForms.h"
#include "gui/log/SystemLogViewer.h"
#include "gui/main/AutoMainForm.h"
#include "gui/main/LayoutDesignerForm.h"
#include "gui/main/LayoutMainForm.h"
#include "gui/main/SmallWindows.h"
#include "gui/mixdown/MixdownForms.h"
#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"
#include "gui/playlist/PlaybackTreeView.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "gui/tools/MessageDialog.h"
#include "gui/tools/ProgressBar.h"
#include "gui/tools/ProgressForm.h"
#include "playout/cart/CartWallControl.h"
#include "playout/control/PlaybackControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "playout/engine/CoreModule.h"
#include "tests/core/configobject/ConfigTestObjects.h"
#include "tests/gui/MainFormTestSupport.h"
#include "tests/playout/PlayoutTestSupport.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace {

// Shows the widget and runs the pending events once, so that layout and polish are done before
// grab() renders it. The folder must exist, since saving a pixmap creates none. The result is
// false when the file can't be written. The widget stays shown and still belongs to the caller.
bool Save(QWidget& w, const QString& folder, const QString& name) {
  w.show();
  QCoreApplication::processEvents();
  return w.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

/// A list page over probes with classes in two categories.
class TProbePage final : public kes::gui::TBaseListConfigPageForm {
 public:
  TProbePage(const kes::Ref<kes::IInstanceData>& instance, const kes::Ref<kes::IBaseList>& list,
             std::vector<kes::Ref<kes::IFactoryClass>> classes)
      : TBaseListConfigPageForm(nullptr, instance, false) {
    // The page is the parent of the view and deletes it, hence the plain new.
    auto* view = new kes::gui::TConfigObjectListTreeView(this, false, instance);
    view->SetList(list);
    SetTreeView(view);
    Classes() = std::move(classes);
    // Comes last, when the tree view with its list and the classes are in place for it to work on.
    FormCreate();
  }
};

/// The setup dialogs of the database connections, each page of the local one.
bool SaveDatabaseDialogs(const kes::Ref<kes::test::TestInstance>& instance, const QString& folder) {
  // The results are gathered with &= instead of returning early, so one picture that fails to save
  // doesn't keep the others from being made.
  bool ok = true;
  const kes::Ref<kes::IInstanceData> data(instance.get());
  auto lite = kes::Make<kes::TKestrovaDBLite>(data);
  lite->SetFilename("/home/studio/kestrova/database.db");
  lite->SetDatabaseID("6F1C0A9E42D87B3155E0C9A1B2D3E4F5");
  lite->SetOptions(kes::TDBOptions{kes::TDBOption::dboDatabaseButtonInPlayoutWindow});
  lite->SetSynchronousMode("NORMAL");
  lite->SetCustomCaption("Music Library");
  // The form takes a plain IInterface; the cast names the interface through which the object is
  // handed over. The same pattern is used for the other setup dialogs.
  kes::gui::TDBLiteConfigForm form(nullptr, data,
                                   kes::Ref<kes::IInterface>(static_cast<kes::IKestrovaDBLite*>(lite.get())));
  form.Initialize();
  // In the order of the dialog's pages: the loop uses i both as page index and as index of the
  // file name. A new page needs a name here and a higher loop bound.
  const char* pages[] = {"db-lite-connection", "db-lite-upgrade", "db-lite-advanced"};
  for (int i = 0; i < 3; ++i) {
    form.Pages()->setCurrentIndex(i);
    ok &= Save(form, folder, QString::fromLatin1(pages[i]));
  }
  auto client = kes::Make<kes::TDBClientDatabase>(data);
  client->SetHost("studio-2.local");
  client->SetPort(9300);
  client->SetUser("editor");
  client->SetPassword("secret");
  kes::gui::TDBClientDatabaseConfigForm clientForm(
      nullptr, data, kes::Ref<kes::IInterface>(static_cast<kes::IDatabase*>(client.get())));
  clientForm.Initialize();
  ok &= Save(clientForm, folder, QStringLiteral("db-client"));
  return ok;
}

// Makes the system log viewer and the setup dialogs of the file and SQL logs. The objects behind
// the dialogs are filled first and the form is initialised afterwards, so that its fields show the
// sample values.
bool SaveLogWindows(const kes::Ref<kes::test::TestInstance>& instance, const QString& folder) {
  bool ok = true;
  const kes::Ref<kes::IInstanceData> data(instance.get());
  auto logger = kes::Make<kes::TLogger>(data);
  // The viewer further down gets nothing but the instance data, so the logger has to be installed
  // there before the form is built. The lines logged next cover several levels, to show how each
  // looks.
  instance->SetLogger(kes::Ref<kes::ILogger>(static_cast<kes::ILoggerEx*>(logger.get())));
  logger->SystemLog(kes::lcInfo, "Kestrova Version 0.1 is starting...");
  logger->SystemLog(kes::lcInfo, "Loading module Core...");
  logger->SystemLog(kes::lcStatus, "Connecting to Music Library");
  logger->SystemLog(kes::lcWarning, "Sound device 2 not found; using the silent device");
  logger->SystemLog(kes::lcPlaylist, "Start: Morning Jingle");
  logger->SystemLog(kes::lcError, "Logging error (Log file (/var/log/play.log)): Permission denied");
  {
    // The block ends the form before the logger is taken out of the instance.
    kes::gui::TSystemLogViewerForm form(nullptr, data);
    // Selects the second row, since rows count from zero, and the Rows flag extends the selection
    // over all columns.
    form.View()->selectionModel()->select(form.View()->model()->index(1, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ok &= Save(form, folder, QStringLiteral("system-log"));
  }
  // The instance is shared with the functions that run after this one, so the logger doesn't stay
  // behind in it.
  instance->SetLogger(nullptr);

  auto file = kes::Make<kes::TFileLogInterface>(data);
  file->SetFilename("/var/log/kestrova/%Y-%M-%D.log");
  file->SetStartFormat("%h:%n:%s %a - %b");
  {
    kes::gui::TFileLogInterfaceConfigForm form(
        nullptr, data, kes::Ref<kes::IInterface>(static_cast<kes::ILogInterface*>(file.get())));
    form.Initialize();
    ok &= Save(form, folder, QStringLiteral("log-file-dialog"));
    // The second page of the same dialog; the form isn't rebuilt, so both pictures show one and
    // the same log object.
    form.Pages()->setCurrentIndex(1);
    ok &= Save(form, folder, QStringLiteral("log-item-types"));
  }
  auto sql = kes::Make<kes::TDatabaseLogInterface>(data);
  sql->SetURL("postgresql://studio/playlog");
  sql->SetUser("kestrova");
  sql->SetPassword("secret");
  sql->SetStartStatement("INSERT INTO plays (title, artist) VALUES (%b, %a)");
  {
    kes::gui::TDatabaseLogInterfaceConfigForm form(
        nullptr, data, kes::Ref<kes::IInterface>(static_cast<kes::ILogInterface*>(sql.get())));
    form.Initialize();
    ok &= Save(form, folder, QStringLiteral("log-sql-dialog"));
  }
  return ok;
}

// Makes the text playlist, a list page and the sheet of progress bars. The factory must be the one
// installed in the instance, because the playlist and its items come from it while the views get
// only the instance data.
bool SavePlaylistWindows(const kes::Ref<kes::test::TestInstance>& instance, kes::TFactory& factory,
                         const QString& folder) {
  bool ok = true;
  const kes::Ref<kes::IInstanceData> data(instance.get());
  // Runs before the factory is asked for its first playlist. The module is a temporary reference,
  // dropped at the end of this line, so the code below relies only on what initialising it leaves
  // behind.
  kes::Make<kes::TCoreModule>(data)->Initialize();
  kes::Ref<kes::IPlaylist> playlist = factory.CreatePlaylist();
  struct Row {
    const char* title;
    const char* artist;
    double seconds;
  };
  for (const Row& r : {Row{"Track 10", "The Examples", 215.4}, Row{"Morning Jingle", "", 8.2},
                       Row{"Track 9", "Sample Band", 187.0}, Row{"News Intro", "", 12.5}}) {
    kes::Ref<kes::IPlaylistItem> item(
        factory.CreateFilePlaylistItem(std::string("/music/") + r.title + ".mp3", {}).get());
    item->SetTitle(r.title);
    // An empty artist adds no entry, instead of a list holding one empty name.
    if (*r.artist) item->GetArtists()->Add(r.artist);
    item->SetDuration(kes::SecondsToTimeValue(r.seconds));
    // Picks out the 8.2 seconds of "Morning Jingle" alone; "News Intro" with 12.5 seconds stays
    // plain, so coloured and uncoloured rows appear side by side.
    if (r.seconds < 10) {
      item->SetColored(true);
      item->SetColor(0x80E0FF);
    }
    playlist->Add(kes::Ref<kes::IInterface>(item.get()));
  }
  {
    kes::gui::TTextPlaylistTreeView view(nullptr, data, playlist);
    view.SetOnGetItemTime([](const kes::Ref<kes::IPlaylistItem>& item, kes::TDateTime& time) {
      // A time is a fraction of a day: 0.25 is 06:00 and 1/1440 is one minute. The length of the
      // title serves as the minutes, so "Track 10" with its eight characters gets 06:08 and "News
      // Intro" with ten gets 06:10.
      time = kes::TDateTime{0.25 + item->GetTitle().size() / 1440.0};
    });
    view.resize(480, 140);
    view.setCurrentIndex(view.model()->index(2, 0));
    ok &= Save(view, folder, QStringLiteral("text-playlist"));
  }
  {
    // The list is made for the interface ID of the log interfaces. One entry is left as created
    // and the other is disabled, so the page shows both looks.
    auto list = kes::Make<kes::TConfigObjectList>(data, kes::ILogInterface::IID);
    auto file = kes::Make<kes::TFileLogInterface>(data);
    file->SetFilename("/var/log/kestrova/plays.log");
    list->Add(kes::Ref<kes::IInterface>(static_cast<kes::ILogInterface*>(file.get())));
    auto sql = kes::Make<kes::TDatabaseLogInterface>(data);
    sql->SetEnabled(false);
    list->Add(kes::Ref<kes::IInterface>(static_cast<kes::ILogInterface*>(sql.get())));
    // The two class references are the ones of the objects just added, so the page knows the class
    // of each row.
    TProbePage page(data, kes::Ref<kes::IBaseList>(list.get()),
                    {kes::TFileLogInterface::ClassRef().GetFactoryClass(),
                     kes::TDatabaseLogInterface::ClassRef().GetFactoryClass()});
    page.resize(360, 180);
    page.TreeView()->setCurrentIndex(page.TreeView()->model()->index(0, 0));
    ok &= Save(page, folder, QStringLiteral("list-page"));
  }
  {
    // Progress bars: plain with an outro, a split ramp, the nearest ramp, and the idle bar.
    kes::gui::ProgressBarColors colors;
    colors.colors = {0xC0C0C0, 0x404040, 0x30A030, 0xF0F0F0, 0x3080F0,
                     0x2090F0, 0x20C0F0, 0x20F0F0, 0x606060};
    QWidget sheet;
    sheet.resize(320, 110);
    sheet.show();
    QPixmap pixmap(320, 110);
    pixmap.fill(Qt::white);
    {
      // The inner block ends the painter before the pixmap is saved; a pixmap should not be read
      // while a painter is still active on it.
      QPainter painter(&pixmap);
      // The input is taken by value, so a call can't change the one outside. That outer input is
      // reused from bar to bar: whatever isn't set again carries over, such as the outro at 800.
      // The right edge is 10 + 300 = 310 and the height 18, the same rectangle in both forms.
      const auto bar = [&](int y, kes::gui::ProgressBarInput in) {
        const kes::gui::BarRect r{10, y, 310, y + 18};
        kes::gui::PaintProgressBar(kes::gui::ProgressBarGeometry(in, r), colors, QRect(10, y, 300, 18), true,
                                   painter);
      };
      kes::gui::ProgressBarInput in;
      in.cueable = true;
      // Position and cues share one scale: 400 of 1000 is four tenths of the way, with the outro
      // still ahead at 800.
      in.position = 400;
      in.duration = in.effectiveDisplayEnd = 1000;
      in.cue[static_cast<std::size_t>(kes::ptOutro)] = 800;
      bar(6, in);
      // Position 100 lies before both ramps, at 200 and 350, so the split bar has two ramps to
      // show.
      in.position = 100;
      in.cue[static_cast<std::size_t>(kes::ptRamp1)] = 200;
      in.cue[static_cast<std::size_t>(kes::ptRamp2)] = 350;
      in.options = {kes::gui::pboRamp, kes::gui::pboSplit};
      bar(32, in);
      // Now the position is past the ramp at 200, which leaves the one at 350 as the nearest still
      // ahead.
      in.position = 250;
      in.options = {kes::gui::pboRamp, kes::gui::pboNearestRamp};
      bar(58, in);
      // Clearing this one flag gives the idle bar; position, duration and cues keep their values
      // from the bar before.
      in.cueable = false;
      bar(84, in);
    }
    ok &= pixmap.save(folder + QStringLiteral("/progress-bars.png"));
  }
  return ok;
}

/// The on-air playlist view of a live playback control of two decks: a history row, the playing
/// row with its progress bar and ramp, the next deck, backtimed rows, an expanded comment and
/// the EOF-warning countdown overlay.
class PlaybackViewShot : public kes::test::PlayoutTestBase {
 public:
  // Writes the configuration, builds the playback control from it, plays up to the chosen moment
  // and then grabs the view and its context menu. The configuration has to come first because the
  // control and the view are made afterwards and are given no other settings than the ones set on
  // them explicitly.
  bool Save(const QString& folder, kes::gui::TPNGStore& images) {
    using namespace kes;
    // Takes the automatic loading, unloading and stopping out of the options of both decks, so
    // that they hold the items this method loads by hand. The section name is built from playlist
    // 0 and deck p.
    for (std::int32_t p = 0; p < 2; ++p) {
      TPlayerControlOptions options = TPlayerControl::DefaultOptions();
      for (TPlayerControlOption o : {poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF})
        options.Exclude(o);
      WritePlayerControlOptions(instance_->Config(), ccMain, TOrdinaryPlayerControl::SectionName(0, p),
                                options);
    }
    TPlaybackControlOptions controlOptions =
        TPlaybackControlOptions::FromBits(TPlaybackControl::kDefaultOptionBits);
    // Without this option the row flagged as history further down is meant to stay in the list for
    // the picture.
    controlOptions.Exclude(plcoCleanUpHistory);
    WritePlaybackControlOptions(instance_->Config(), ccMain, "Playlist0", controlOptions);
    instance_->Config().WriteString("skin", "Playlist", "HistoryRowColor", "#E8E8E8");
    instance_->Config().WriteString("skin", "Playlist", "AlternateRowColor", "#F4F8FF");
    instance_->Config().WriteString("skin", "Playlist", "PlayingRowColor", "#D8F8D8");
    instance_->Config().WriteString("skin", "Playlist", "OverlayFontSize", "72");
    instance_->Config().WriteString("skin", "Playlist", "OverlayPosition", "SE");
    instance_->Config().WriteString("skin", "Playlist", "OverlayPaddingX", "16");
    control_ = Make<TPlaybackControl>(data_, 0);
    struct Row {
      const char* title;
      const char* artist;
      std::int64_t seconds;
    };
    const Row rows[] = {{"Morning Theme", "Studio Band", 45},
                        {"Track 10", "The Examples", 60},
                        {"Station ID", "", 8},
                        {"Track 9", "Sample Band", 187},
                        {"Weather", "", 75},
                        {"Track 12", "Other Artists", 204},
                        {"News Intro", "", 12},
                        {"Track 3", "The Examples", 231},
                        {"Track 7", "Sample Band", 199},
                        {"Evening Promo", "", 30}};
    // Keeps the items by their row number, so the steps below can address them: 0 is the history
    // row, 1 plays, 2 is next, 4 has the comment and 6 is the jingle.
    std::vector<Ref<IPlaylistItem>> items;
    for (const Row& r : rows) {
      Ref<TFilePlaylistItem> item = FileItem(std::string(r.title) + ".mp3", r.seconds);
      item->SetTitle(r.title);
      if (*r.artist) item->GetArtists()->Add(r.artist);
      items.emplace_back(item.get());
    }
    // A ramp at 12 seconds into a track of 60, to be marked in the progress bar of the playing
    // row.
    items[1]->SetCuePosition(ptRamp1, SecondsToTimeValue(12));
    items[4]->SetComment("Read the weather for the region; the forecast comes in at a quarter past.");
    items[6]->SetItemType(pitJingle);
    // Adding the rows, marking the history and starting the deck are grouped in one Updating call
    // on the control.
    Updating(*control_, [&] {
      for (const auto& item : items)
        control_->Add(Ref<IInterface>(item));
      items[0]->SetHistoryFlag(true);
      // 05:59:15 plus the item's 45 seconds ends at 06:00:00 sharp.
      items[0]->SetStartTime(sttReal, EncodeDateTime(2026, 3, 1, 5, 59, 15));
      // The warning is set before the item is loaded and started, so it applies to this playback
      // from its beginning.
      control_->Player(0).SetEOFWarning(SecondsToTimeValue(10));
      control_->Player(0).LoadItem(items[1], false);
      control_->Player(0).DoStart();
      control_->Player(1).LoadItem(items[2], false);
      control_->Player(1).SetIsNext(true);
    });
    // The clock is in milliseconds: after 52 of the track's 60 seconds 8 are left, which is inside
    // the warning of 10 seconds and brings up the countdown.
    Advance(52000);
    bool ok = false;
    {
      // The view lives in its own block, so it is gone before the decks are closed and the control
      // is let go.
      gui::TPlaybackTreeView view(nullptr, Ref<IPlaybackControl>(control_.get()), data_, &images);
      view.resize(900, 640);
      view.show();
      // The model has to hold all ten rows before rows 3 and 4 are addressed by index below.
      test::WaitUntil([&] { return view.Model().Count() == 10; });
      // Settings are changed on a copy and set as a whole; the overlay option is added to whatever
      // the view already had.
      gui::PlaylistViewSettings settings = view.Settings();
      settings.options.Include(gui::plgoEOFWarningOverlay);
      view.SetSettings(settings);
      // Row 4 is "Weather", the item with the comment. The current row is set to 3, so the focus
      // frame doesn't cover the expanded text.
      view.ToggleComment(4);
      view.setCurrentIndex(view.Model().index(3, 0));
      // Brings the countdown up to date directly, rather than waiting for some timer of the view
      // to do it.
      view.UpdateOverlay();
      QCoreApplication::processEvents();
      ok = view.grab().save(folder + QStringLiteral("/playback-view.png"));
      // The context menu as the keyboard opens it on the focused row, every feature on.
      instance_->SetFeatures({mfExtraPFL, mfProperties, mfMixdown, mfRuntimePlaylistOptions});
      // The menu is opened for the focused row, which is still row 3 from above.
      view.setFocus();
      view.OpenPopupMenuAtFocus();
      QCoreApplication::processEvents();
      ok &= view.PopupMenu()->grab().save(folder + QStringLiteral("/playback-menu.png"));
      // Closed while the view still exists; the menu is reached through the view and goes no
      // further than this block.
      view.PopupMenu()->close();
    }
    // The playing deck is stopped before it is closed; the second one was only loaded and needs no
    // stop.
    Updating(*control_, [&] {
      control_->Player(0).DoStop();
      control_->Player(0).Close();
      control_->Player(1).Close();
    });
    // As a member the control would otherwise live until the fixture is destroyed. It is dropped
    // here so that the check for its threads on the next line runs after this reference is gone.
    control_ = nullptr;
    test::PlaybackControlThreadsGone();
    return ok;
  }

 private:
  kes::Ref<kes::TPlaybackControl> control_;
};

/// How many cart players the engine has, as the cart slots ask it.
class CartCountEngineInfo final : public kes::TInterfacedObject, public virtual kes::IEngineInfo {
 public:
  std::int32_t GetPlaybackControlCount() override { return 1; }
  // The argument is ignored, so whichever playlist is asked for reports two decks.
  std::int32_t GetPlayerCount(std::int32_t) override { return 2; }
  std::int32_t GetCartPlayerCount() override { return 6; }
};

/// A row of two deck panels (one on air inside its EOF warning, one next), a cart slot at the
/// second item of its stack with a trigger, and a playlist window with its control bar.
class PlayerPanelsShot : public kes::test::PlayoutTestBase {
 public:
  bool Save(const QString& folder) {
    using namespace kes;
    // Set before any control or panel is made, since the cart slots ask the instance for the
    // number of cart players.
    instance_->SetEngineInfo(Make<CartCountEngineInfo>());
    for (std::int32_t p = 0; p < 2; ++p) {
      TPlayerControlOptions options = TPlayerControl::DefaultOptions();
      for (TPlayerControlOption o : {poAutoLoad, poAutoUnloadSTOP, poAutoUnloadEOF, poAutoStopOnEOF})
        options.Exclude(o);
      WritePlayerControlOptions(instance_->Config(), ccMain, TOrdinaryPlayerControl::SectionName(0, p),
                                options);
    }
    instance_->Config().WriteString("skin", "Player", "FlashEOFColor", "#FF4040");
    control_ = Make<TPlaybackControl>(data_, 0);
    std::vector<Ref<IPlaylistItem>> items;
    for (const char* title : {"Track 10", "Station ID", "Track 9", "Weather"}) {
      // The first letter decides the length: the two titles with T run 200 seconds and get an
      // artist, "Station ID" and "Weather" run 30 and get none.
      Ref<TFilePlaylistItem> item = FileItem(std::string(title) + ".mp3", title[0] == 'T' ? 200 : 30);
      item->SetTitle(title);
      if (title[0] == 'T') item->GetArtists()->Add("The Examples");
      items.emplace_back(item.get());
    }
    Updating(*control_, [&] {
      for (const auto& item : items)
        control_->Add(Ref<IInterface>(item));
      control_->Player(0).SetEOFWarning(SecondsToTimeValue(20));
      control_->Player(0).LoadItem(items[0], false);
      control_->Player(0).DoStart();
      control_->Player(1).LoadItem(items[1], false);
      control_->Player(1).SetIsNext(true);
    });
    // The clock is moved only once the deck reports that it plays, so the whole step counts as
    // playing time.
    test::WaitUntil([&] { return control_->Player(0).GetState() == psPlaying; });
    // 185 of 200 seconds leave 15, inside the EOF warning of 20 seconds set above.
    Advance(185000);
    bool ok = true;
    {
      // A second counted reference, which is why it stays within this block: it has to be gone
      // before control_ is cleared at the end.
      const Ref<IPlaybackControl> control(control_.get());
      QWidget row;
      auto* layout = new QHBoxLayout(&row);
      layout->setContentsMargins(4, 4, 4, 4);
      auto* first = new gui::TOrdinaryPlayer(&row, data_, control->GetPlayer(0), control);
      auto* second = new gui::TOrdinaryPlayer(&row, data_, control->GetPlayer(1), control);
      // A braced list in a range-based for needs one element type, so both panels are cast to
      // their common base. The fixed size makes the two equal however the layout would stretch
      // them.
      for (gui::TPlayer* panel : {static_cast<gui::TPlayer*>(first), static_cast<gui::TPlayer*>(second)}) {
        panel->setFixedSize(480, 160);
        layout->addWidget(panel);
      }
      row.show();
      QCoreApplication::processEvents();
      // Called by hand on the deck that is on air, so that its times match the clock as it stands
      // now. The other deck is only loaded.
      first->RefreshTimer();
      ok &= ::Save(row, folder, QStringLiteral("deck-panels"));
    }
    {
      gui::TPlaybackForm form(nullptr, Ref<IPlaybackControl>(control_.get()), data_);
      form.resize(900, 320);
      form.show();
      // Waits for the four items to arrive in the model; otherwise the picture could show an empty
      // or half-filled list.
      test::WaitUntil([&] { return form.View().Model().Count() == 4; });
      ok &= ::Save(form, folder, QStringLiteral("playlist-window"));
    }
    {
      // The wall, its slots and stacks are local to this block, so their references are released
      // before the playback control is taken down.
      auto wall = Make<TCartWallControl>(data_);
      const Ref<ICartPlayerControl> slot = wall->GetPlayer(0);
      const Ref<IPlaylist> stack = slot->GetStack();
      Updating(*stack, [&] {
        for (const char* title : {"Applause", "Drum Roll", "Laugh"}) {
          Ref<TFilePlaylistItem> item = FileItem(std::string(title) + ".mp3", 8);
          item->SetTitle(title);
          stack->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
        }
      });
      // The first item must have finished loading before the stack is moved on to another one.
      test::WaitUntil([&] { return slot->GetState() == psLoaded; });
      slot->SetStackIndex(1);
      // Checking the state alone would not do: the slot was already loaded with the first item
      // before the change. Index 1 is "Drum Roll", the second of three.
      test::WaitUntil([&] { return slot->GetState() == psLoaded && slot->GetStackIndex() == 1; });
      slot->SetStartTrigger(2, true);
      {
        gui::TCartPlayer panel(nullptr, data_, slot);
        // Only the width is chosen here; the height is the one the panel itself asks for.
        panel.resize(280, panel.GetPreferredHeight());
        panel.show();
        QCoreApplication::processEvents();
        panel.RefreshState();
        ok &= ::Save(panel, folder, QStringLiteral("cart-slot"));
      }
      {
        // The whole wall with two favourites as tabs; slot 4 holds one more cart.
        const Ref<IPlaylist> other = wall->GetPlayer(4)->GetStack();
        Updating(*other, [&] {
          Ref<TFilePlaylistItem> item = FileItem("Jingle.mp3", 5);
          item->SetTitle("Jingle");
          other->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
        });
        // Filling the stack is enough to load the slot, as with slot 0; the wait makes sure the
        // item shows in the picture.
        test::WaitUntil([&] { return wall->GetPlayer(4)->GetState() == psLoaded; });
        // Written before the form is built, so that it finds both favourites for its tabs when it
        // is created.
        instance_->Config().WriteString("gui", "Cartwall", "Favorite0", "/sets/Morning.kxc");
        instance_->Config().WriteString("gui", "Cartwall", "Favorite1", "/sets/Evening.kxc");
        gui::TCartWallForm form(nullptr, data_, Ref<ICartWallControl>(wall.get()), true);
        form.SetDefaultSize();
        form.show();
        QCoreApplication::processEvents();
        form.SelectFavorite(0, false);
        // Refreshes each slot directly, so the picture doesn't depend on when the form would next
        // do it.
        for (gui::TCartPlayer* panel : form.Panels())
          panel->RefreshState();
        ok &= ::Save(form, folder, QStringLiteral("cart-wall"));
      }
      // Closes the loaded slots while the wall still exists, before the references to it run out.
      wall->CloseAll();
    }
    Updating(*control_, [&] {
      control_->Player(0).DoStop();
      control_->Player(0).Close();
      control_->Player(1).Close();
    });
    control_ = nullptr;
    test::PlaybackControlThreadsGone();
    return ok;
  }

 private:
  kes::Ref<kes::TPlaybackControl> control_;
};

/// The mixdown's profile window and the mixdown window rendering a container of three items
/// through the fake engine, a third of the way through.
class MixdownShot : public kes::test::PlayoutTestBase {
 public:
  // Takes two pictures: the choice of a profile, and a mixdown that is stopped in the middle. The
  // profiles are written to the configuration first because the first window gets only the
  // instance data.
  bool Save(const QString& folder) {
    using namespace kes;
    instance_->Config().WriteString(ccMixdown, "Profile0", "Name", "MP3 192 kbit/s");
    instance_->Config().WriteString(ccMixdown, "Profile0", "Extension", "mp3");
    instance_->Config().WriteString(ccMixdown, "Profile0", "Commandline", "lame -b 192 - $FILENAME");
    instance_->Config().WriteString(ccMixdown, "Profile1", "Name", "Ogg Vorbis q5");
    instance_->Config().WriteString(ccMixdown, "Profile1", "Extension", "ogg");
    instance_->Config().WriteString(ccMixdown, "Profile1", "Commandline", "oggenc -q 5 -o $FILENAME -");
    bool ok = true;
    {
      gui::TMixdownSelectProfileForm select(nullptr, data_);
      // Index 1 is the second entry of the list; the box for the cue sheet is ticked to show it in
      // use.
      select.ProfileList()->setCurrentItem(select.ProfileList()->topLevelItem(1));
      select.CueSheetBox()->setChecked(true);
      ok &= ::Save(select, folder, QStringLiteral("mixdown-profile"));
    }
    // Both fakes are registered before the form is started, so the factory hands out these classes
    // when the mixdown asks for its sources and its engine.
    test::RegisterFakeAudioSourceFactory(factory_, audio_);
    factory_.RegisterClass(IMixdownEngine::IID, test::FakeMixdownEngine::ClassRef(), 0);
    // The factory creates the engine, so the device can't be passed to a constructor and is handed
    // over through a static member before Start.
    test::FakeMixdownEngine::device = device_.get();
    Ref<IPlaylistItem> container = factory_.CreateContainerPlaylistItem();
    container->SetTitle("Morning Show, first hour");
    // The three lengths add up to 45 + 200 + 75 = 320 seconds, the total that the progress below
    // is measured against.
    for (const auto& [title, seconds] : std::vector<std::pair<const char*, std::int64_t>>{
             {"Morning Theme", 45}, {"Track 10", 200}, {"Weather", 75}})
      As<IContainerPlaylistItem>(container)->GetPlaylist()->Add(
          Ref<IInterface>(static_cast<IInterface*>(FileItem(title, seconds).get())));
    {
      // The command line is the one of the first profile with $FILENAME already replaced; the
      // quotes are needed because the file name contains a space.
      gui::TMixdownForm form(nullptr, data_, container, "/home/studio/Morning Show.mp3",
                             "lame -b 192 - \"/home/studio/Morning Show.mp3\"", true, {pitMusic});
      form.Start();
      // 107 of 320 seconds is about 33 percent. The order matters: the clock moves first, then the
      // sources catch up with it, and only then does the form read the progress.
      clock_.Advance(107000);
      audio_->TickSources();
      form.UpdateProgress();
      ok &= ::Save(form, folder, QStringLiteral("mixdown-progress"));
    }
    return ok;
  }

 private:
  // Initialised from instance_, which works because the base class is fully constructed before the
  // members of this class.
  kes::Ref<kes::test::FakeAudioSourceFactory> audio_ =
      kes::Make<kes::test::FakeAudioSourceFactory>(instance_.get());
};

/// The on-air main window on a real engine: two playlists of two decks (the first deck of
/// playlist 1 on air), the embedded cart wall of 4 x 2 slots and the progress strip; placed by the
/// plain grid of the tests ("main-window") or by the automatic window ("auto-main-window").
template <class Form>
class MainWindowShot : public kes::test::PlayoutTestBase {
 public:
  // The name becomes the file name of the picture; width and height go into the saved window
  // placement. Form must be constructible from the instance data and offer Build, Engine and
  // Teardown, besides being a widget that Save can grab.
  MainWindowShot(QString name, int width, int height)
      : name_(std::move(name)), width_(width), height_(height) {}
  bool Save(const QString& folder) {
    using namespace kes;
    test::PrepareMainWindowInstance(*instance_, root_.File(""), 2, 4, 2);
    IConfiguration& config = instance_->Config();
    // Saved before the form is built, so that the window finds its size in the configuration like
    // on an ordinary start.
    gui::SaveWindowPlacement(config, "MainWindow",
                             gui::WindowPlacement{gui::PixelRect{0, 0, width_, height_}, false});
    bool ok = true;
    {
      Form form(data_);
      // Build comes before the first use of Engine below, which supplies the playback controls and
      // the cart wall.
      form.Build();
      // The cast to a reference throws std::bad_cast when the engine has another kind of control.
      // The result holds no count of its own, so it is used only up to Teardown.
      auto& control = dynamic_cast<TPlaybackControl&>(*form.Engine()->GetPlaybackControl(0));
      std::vector<Ref<IPlaylistItem>> items;
      for (const char* title : {"Morning Theme", "Traffic", "Track 12", "Weather"}) {
        // "Traffic" and "Track 12" run 200 seconds, "Morning Theme" and "Weather" 40.
        Ref<TFilePlaylistItem> item = FileItem(std::string(title) + ".mp3", title[0] == 'T' ? 200 : 40);
        item->SetTitle(title);
        items.emplace_back(item.get());
      }
      Updating(control, [&] {
        for (const auto& item : items)
          control.Add(Ref<IInterface>(item));
        control.Player(0).LoadItem(items[0], false);
        control.Player(0).DoStart();
        control.Player(1).LoadItem(items[1], false);
      });
      test::WaitUntil([&] { return control.Player(0).GetState() == psPlaying; });
      // The item on air is "Morning Theme", so 25 of its 40 seconds are played and 15 are left.
      Advance(25000);
      {
        // Nothing may hold a deck or a slot when the engine finalises.
        const Ref<ICartPlayerControl> jingleSlot = form.Engine()->GetCartwallControl()->GetPlayer(0);
        const Ref<IPlaylist> stack = jingleSlot->GetStack();
        Updating(*stack, [&] {
          Ref<TFilePlaylistItem> jingle = FileItem("Station ID.mp3", 8);
          jingle->SetTitle("Station ID");
          stack->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(jingle.get())));
        });
        test::WaitUntil([&] { return jingleSlot->GetState() == psLoaded; });
      }
      form.show();
      // Twenty rounds with a pause of 10 ms give at least 200 ms, in which timers can fire and
      // work queued by other threads can reach the window. A single round would handle only what
      // is pending at that moment.
      for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
      }
      ok &= ::Save(form, folder, name_);
      Updating(control, [&] {
        control.Player(0).DoStop();
        control.Player(0).Close();
      });
      // The vector holds counted references to the items; they are released before Teardown, in
      // the same spirit as the slot and stack above.
      items.clear();
      form.Teardown();
    }
    // The instance outlives the form, so the client list and the remote controller are taken out
    // of it once the form is gone.
    instance_->SetClients(nullptr);
    instance_->SetRemoteController(nullptr);
    return ok;
  }

 private:
  kes::test::TempFolder root_{"kes-shot"};
  QString name_;
  int width_, height_;
};

/// The layout window in design mode over a layout the shot writes: two playlists of two decks,
/// the progress strip and the embedded cart wall on a background picture, the second deck of
/// playlist 1 selected in the designer (its handles red).
class LayoutWindowShot : public kes::test::PlayoutTestBase {
 public:
  bool Save(const QString& folder) {
    using namespace kes;
    test::PrepareMainWindowInstance(*instance_, root_.File(""), 2, 4, 2);
    IConfiguration& config = instance_->Config();
    gui::SaveWindowPlacement(config, "MainWindow",
                             gui::WindowPlacement{gui::PixelRect{0, 0, 1200, 760}, false});
    // Each rectangle is left, top, width and height in window pixels. The gaps are 8: the first
    // deck ends at 8 + 290 = 298 and the next starts at 306. On the right, 902 + 290 = 1192 leaves
    // the same 8 up to the width of 1200. The names are the sections under which the window looks
    // for its parts.
    const std::vector<std::pair<const char*, QRect>> layout{
        {"Toolbar", {0, 0, 1200, 44}},       {"Playlist0", {8, 52, 588, 290}},
        {"Playlist1", {604, 52, 588, 290}},  {"Player0_0", {8, 350, 290, 118}},
        {"Player0_1", {306, 350, 290, 118}}, {"Player1_0", {604, 350, 290, 118}},
        {"Player1_1", {902, 350, 290, 118}}, {"ProgressBar", {8, 476, 1184, 32}},
        {"Cartwall", {8, 516, 1184, 196}},
    };
    for (const auto& [section, r] : layout) {
      config.WriteInteger("layout", section, "Left", r.x());
      config.WriteInteger("layout", section, "Top", r.y());
      config.WriteInteger("layout", section, "Width", r.width());
      config.WriteInteger("layout", section, "Height", r.height());
    }
    QImage back(1200, 760, QImage::Format_RGB32);
    QPainter painter(&back);
    QLinearGradient gradient(0, 0, 0, 760);
    gradient.setColorAt(0, QColor(40, 60, 90));
    gradient.setColorAt(1, QColor(10, 20, 35));
    painter.fillRect(back.rect(), gradient);
    // Ends painting before the image is saved and read as a file.
    painter.end();
    // The picture goes into the same folder that was given to the instance as its root above, so
    // the bare file name in the configuration can be found.
    back.save(QString::fromStdString(root_.File("studio.png")));
    config.WriteString("skin", "MainWindow", "Background", "studio.png");
    bool ok = true;
    // Set before the form is built, so it comes up in design mode. The flag belongs to the one
    // runtime that main created, which is why it is reset after the block.
    gui::GuiRuntime::Current()->SetDesigner(true);
    {
      gui::TLayoutMainForm form(data_);
      form.Build();
      auto& control = dynamic_cast<TPlaybackControl&>(*form.Engine()->GetPlaybackControl(0));
      std::vector<Ref<IPlaylistItem>> items;
      for (const char* title : {"Morning Theme", "Traffic", "Track 12", "Weather"}) {
        Ref<TFilePlaylistItem> item = FileItem(std::string(title) + ".mp3", title[0] == 'T' ? 200 : 40);
        item->SetTitle(title);
        items.emplace_back(item.get());
      }
      Updating(control, [&] {
        for (const auto& item : items)
          control.Add(Ref<IInterface>(item));
        // Both decks are loaded but not started, so at the end it is enough to close them without
        // a stop.
        control.Player(0).LoadItem(items[0], false);
        control.Player(1).LoadItem(items[1], false);
      });
      form.show();
      for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
      }
      // The offscreen screen is narrower than the layout; the window is shown whole.
      form.resize(1200, 760);
      QCoreApplication::processEvents();
      // Without a designer window this picture is skipped and doesn't count as a failure; the
      // layout window is saved in either case.
      if (gui::TLayoutDesignerForm* designer = form.Designer()) {
        // Looks the object up by its text rather than by a fixed row, so the order of the list
        // doesn't matter. The events processed afterwards let the selection reach the layout
        // window before both are grabbed.
        for (int row = 0; row < designer->lbObjects->count(); ++row)
          if (designer->lbObjects->item(row)->text() == QStringLiteral("Player0_1"))
            designer->lbObjects->setCurrentRow(row);
        QCoreApplication::processEvents();
        ok &= ::Save(*designer, folder, QStringLiteral("layout-designer"));
      }
      ok &= ::Save(form, folder, QStringLiteral("layout-window"));
      Updating(control, [&] {
        control.Player(0).Close();
        control.Player(1).Close();
      });
      items.clear();
      form.Teardown();
    }
    gui::GuiRuntime::Current()->SetDesigner(false);
    instance_->SetClients(nullptr);
    instance_->SetRemoteController(nullptr);
    return ok;
  }

 private:
  kes::test::TempFolder root_{"kes-shot"};
};

}  // namespace

// Makes the pictures one after another into the folder named by the first argument, or the current
// one. The plain dialogs come first, then the windows around one shared test instance, then the
// fixtures that bring their own.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt loads its platform plugin in this constructor, so the variable has to be set by now. The
  // last argument of setenv replaces a value from the caller, so no window opens on a real
  // display.
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Kestrova"));
  // One fixed font and size keep text widths from depending on the desktop settings.
  QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(folder);
  // Must live as long as windows are made: the layout shot reaches it through GuiRuntime::Current
  // and the playback shot borrows its images. Declared after the application, it is destroyed
  // before it.
  kes::gui::GuiRuntime runtime(QCoreApplication::applicationDirPath().toStdString(), {});
  bool ok = true;

  kes::gui::MessageRequest request;
  request.message = "Save changes to Morning Show.kxp?";
  request.type = kes::gui::TMsgDlgType::mtConfirmation;
  request.caption = "Confirmation";
  request.buttons = {"&Yes", "&No", "Cancel"};
  // Index into the buttons above, counted from zero, so 2 is "Cancel".
  request.cancelIndex = 2;
  kes::gui::TMessageForm box(request);
  ok &= Save(box, folder, QStringLiteral("message-box"));

  kes::gui::TProgressForm progress;
  progress.SetTitle("Loading playlists");
  progress.SetMax(10);
  progress.SetCurrentItem("/music/Evening Mix.kxp");
  // Steps through the values one by one and stops at 5 of 10, half of the maximum.
  for (int i = 0; i < 6; ++i)
    progress.Bar()->setValue(i);
  ok &= Save(progress, folder, QStringLiteral("progress"));

  kes::Ref<kes::test::TestInstance> instance = kes::test::MakeTestInstance();
  kes::TFactory factory{kes::Ref<kes::IInstanceData>(instance.get())};
  // The instance gets the address of a local object. The factory is declared later than the
  // instance and so destroyed earlier, which is why the pointer is cleared again below, after its
  // last user.
  instance->SetFactory(&factory);
  constexpr kes::Guid kCategory = kes::Guid::Parse("{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}");
  factory.RegisterClass(kCategory, kes::test::TProbeObject::ClassRef(), 0);
  {
    auto list = kes::Make<kes::TConfigObjectList>(kes::Ref<kes::IInstanceData>(instance.get()), kCategory);
    // The values are out of numerical order on purpose of the picture: row 2 is the probe with 10,
    // the one selected below, and the probe with 2 is the disabled one.
    for (int i : {1, 2, 10, 3}) {
      auto probe = kes::Make<kes::test::TProbeObject>(kes::Ref<kes::IInstanceData>(instance.get()));
      probe->SetSetting(i);
      probe->SetEnabled(i != 2);
      list->Add(kes::Ref<kes::IInterface>(static_cast<kes::IConfigObject*>(probe.get())));
    }
    kes::gui::TConfigObjectListTreeView view(nullptr, false, kes::Ref<kes::IInstanceData>(instance.get()));
    view.SetList(kes::Ref<kes::IBaseList>(list.get()));
    view.resize(260, 140);
    view.setCurrentIndex(view.model()->index(2, 0));
    ok &= Save(view, folder, QStringLiteral("config-list"));
  }
  {
    // The splash with a status line of the start-up, and the about box.
    const kes::Ref<kes::IInstanceData> data(instance.get());
    kes::gui::TSplashForm* splash = kes::gui::ShowSplash(data);
    splash->SetStatus("Loading module: Streaming");
    // Grabbed before CloseTimer; the pointer is not used again after that call.
    ok &= Save(*splash, folder, QStringLiteral("splash"));
    splash->CloseTimer();
    kes::gui::TAboutForm about(nullptr, data);
    ok &= Save(about, folder, QStringLiteral("about"));
  }
  ok &= SaveLogWindows(instance, folder);
  ok &= SaveDatabaseDialogs(instance, folder);
  ok &= SavePlaylistWindows(instance, factory, folder);
  instance->SetFactory(nullptr);

  {
    // Each shot has its own block, so its fixture with its instance and clock is destroyed before
    // the next one is set up.
    PlaybackViewShot shot;
    ok &= shot.Save(folder, runtime.Images());
  }
  {
    PlayerPanelsShot shot;
    ok &= shot.Save(folder);
  }
  {
    MixdownShot shot;
    ok &= shot.Save(folder);
  }
  {
    MainWindowShot<kes::test::GridMainForm> shot(QStringLiteral("main-window"), 1200, 760);
    ok &= shot.Save(folder);
  }
  {
    // At the narrow width where a crowded deck row used to overlap its buttons.
    MainWindowShot<kes::gui::TAutoMainForm> shot(QStringLiteral("auto-main-window"), 976, 700);
    ok &= shot.Save(folder);
  }
  {
    LayoutWindowShot shot;
    ok &= shot.Save(folder);
  }

  // Every built-in picture on one sheet, each at 24 pixels with its name.
  kes::gui::TPNGStore store(QCoreApplication::applicationDirPath().toStdString(), {});
  // The sheet takes its names from the store itself, so a newly added picture appears without a
  // change here.
  std::vector<std::string> names = store.Aliases().Names();
  QWidget sheet;
  auto* grid = new QGridLayout(&sheet);
  int cell = 0;
  for (const std::string& name : names) {
    auto* icon = new QLabel(&sheet);
    icon->setPixmap(QPixmap::fromImage(store.GetScaledImage(name, 24)));
    auto* text = new QLabel(QString::fromStdString(name), &sheet);
    // Four pairs of picture and name fit in a row, which makes eight columns. Cell 5, for example,
    // goes to row 1 with the picture in column 2 and the name in column 3.
    grid->addWidget(icon, cell / 4, (cell % 4) * 2);
    grid->addWidget(text, cell / 4, (cell % 4) * 2 + 1);
    ++cell;
  }
  sheet.setStyleSheet(QStringLiteral("background: white"));
  ok &= Save(sheet, folder, QStringLiteral("icons"));
  // The exit code is 0 only when every picture was saved, so the calling script can tell a failed
  // run.
  return ok ? 0 : 1;
}
