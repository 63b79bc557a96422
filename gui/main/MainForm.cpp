/*
 * Builds and runs the playout main window: toolbar, menus, playlist and player panels, cart wall,
 * browser, database windows and status bar around one playback engine. RunMainForm calls Build,
 * shows the window, runs the event loop and then calls Teardown. Build creates the parts in a
 * fixed order, because later steps read what earlier ones made, and the first show finishes the
 * start-up through a queued call. Service messages arrive through a queue and, with a timer,
 * refresh the state of the actions. Teardown unwinds in its own order: messages first, then
 * windows, and the engine last.
 */
#include "gui/main/MainForm.h"

#include <sys/resource.h>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/i18n/Translation.h"
#include "core/instance/StandardActionList.h"
#include "core/interfaces/IActions.h"
#include "core/interfaces/ICartWall.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IModule.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/interfaces/IPlayerControl.h"
#include "core/interfaces/IRemoteController.h"
#include "core/interfaces/IScripting.h"
#include "core/messaging/Message.h"
#include "core/object/Exceptions.h"
#include "core/object/Mutex.h"
#include "core/tools/CmdLine.h"
#include "core/tools/DefaultDirectories.h"
#include "core/tools/ModelTools.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/DateTimeFormat.h"
#include "gui/GuiServices.h"
#include "gui/base/FileFilters.h"
#include "gui/base/GUIOptions.h"
#include "gui/base/QtConvert.h"
#include "gui/cartwall/CartWallForm.h"
#include "gui/images/PNGStore.h"
#include "gui/log/SystemLogViewer.h"
#include "gui/main/MainFormLogic.h"
#include "gui/main/PasswordCheck.h"
#include "gui/main/ProgressPanel.h"
#include "gui/main/SmallWindows.h"
#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"
#include "gui/playlist/PlaybackTreeView.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/Prompter.h"
#include "gui/tools/PlaylistDialogs.h"
#include "platform/os/CrashReporter.h"
#include "playout/engine/PlaybackEngine.h"

namespace kes::gui {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Copies the values in order into a new adapter and hands it out through its IStrings interface,
// the form in which the playlist calls take file names.
Ref<IStrings> MakeStrings(const std::vector<std::string>& values) {
  Ref<TStringsAdapter> strings = TStringsAdapter::Create();
  for (const std::string& value : values)
    strings->Add(value);
  return Ref<IStrings>(strings.get());
}

/// Gives the focus back to the widget that had it when a modal window opened from it closes
/// (without a window manager nobody else would activate the main window again).
class FocusKeeper {
 public:
  // Remembers the focused widget at construction, so an instance has to be made before the dialog
  // opens. As the first local it is also destroyed last: in the About handler the dialog is gone
  // before the focus goes back.
  FocusKeeper() : focus_(QApplication::focusWidget()) {}
  ~FocusKeeper() {
    // Null when nothing had the focus at the start, or when that widget was deleted while the
    // dialog was open; QPointer clears itself in that case.
    if (!focus_) return;
    // The window is activated before the widget gets the focus, because a widget in an inactive
    // window receives keyboard input only once its window is active.
    focus_->window()->activateWindow();
    focus_->setFocus(Qt::OtherFocusReason);
  }
  // Not copyable, because a copy's destructor would move the focus a second time.
  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;

 private:
  QPointer<QWidget> focus_;
};

/// The factory category of the tool windows that screen objects name.
constexpr Guid kToolWindowCategory = Guid::Parse("{044C6005-9F54-4E4A-9B4C-9D1E35CD09AB}");
/// The control panel's page category.
constexpr Guid kControlPanelCategory = Guid::Parse("{811215E8-8853-4434-A686-08AF62DA605E}");

// Holds the replaceable priority function in a function-local static, so it exists on first use
// whatever the initialisation order of other globals. An empty function means the system call is
// used.
PrioritySetter& PrioritySetterSlot() {
  static PrioritySetter setter;
  return setter;
}

// Returns true on success. A setter installed through SetPrioritySetter takes the place of the
// system call entirely.
bool SetNice(int nice) {
  if (PrioritySetterSlot()) return PrioritySetterSlot()(nice);
  // Cleared first so that an error number found after a failure belongs to this call;
  // ApplyPriority turns it into the warning text.
  errno = 0;
  return ::setpriority(PRIO_PROCESS, 0, nice) == 0;
}

}  // namespace

// Has to be called before Build to have an effect there, since Build applies the priority once
// through ApplyPriority. Passing an empty function brings back the system call.
void TMainForm::SetPrioritySetter(PrioritySetter setter) {
  PrioritySetterSlot() = std::move(setter);
}

// Makes just the splitter with its two empty panes. Engine, actions and panels come in Build, so a
// form that was constructed but not built holds no engine and Teardown has nothing to undo.
TMainForm::TMainForm(const Ref<IInstanceData>& instance, QWidget* parent)
    : QMainWindow(parent), instance_(instance) {
  setObjectName(QStringLiteral("MainForm"));
  // Another start finds the running instance by the window class of this window (the X11
  // WM_CLASS, taken from the application name when the first window is made; the Wayland
  // application ID from the desktop file name).
  QGuiApplication::setApplicationName(QString::fromLatin1(kWindowClass));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kWindowClass).toLower());
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("spLeftRight"));
  left_ = new QWidget(splitter_);
  left_->setObjectName(QStringLiteral("LeftPane"));
  right_ = new QWidget(splitter_);
  right_->setObjectName(QStringLiteral("RightPane"));
  splitter_->addWidget(left_);
  splitter_->addWidget(right_);
  // The stretch factors share out extra width 3 to 1: when the window grows by 400 pixels, the
  // left pane is meant to take about 300 and the right one about 100.
  splitter_->setStretchFactor(0, 3);
  splitter_->setStretchFactor(1, 1);
  setCentralWidget(splitter_);
}

// Covers a form destroyed without an explicit Teardown. After RunMainForm the work is already done
// and the call returns at once.
TMainForm::~TMainForm() {
  Teardown();
}

// Returns an empty icon when there is no GUI runtime or the image is missing, so the button still
// works with its caption. The size follows mfoSmallIcons, 16 or 22 pixels, which is why the
// options have to be loaded before the actions and toolbar are made.
QIcon TMainForm::ToolbarIcon(int index) const {
  GuiRuntime* runtime = GuiRuntime::Current();
  if (!runtime) return {};
  const bool small = options_.Contains(mfoSmallIcons);
  const int size = small ? 16 : 22;
  const QImage& image = runtime->Images().GetScaledImage(ToolbarImageName(index, small), size);
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// For failures the operator need not answer at once: the text goes to the system log without a
// dialog, and is dropped if there is no logger.
void TMainForm::LogError(const std::string& text) {
  if (const Ref<ILogger> logger = instance_->GetLogger()) logger->SystemLog(lcError, text);
}

// Creates everything the window needs, once; a second call returns immediately. The order matters:
// options before icons, the toolbar before the menus are filled, the panels before visibility is
// worked out, and the status bar before messages and the clock can write to it.
void TMainForm::Build() {
  if (built_) return;
  // Set before the work starts, so if a later step throws, Teardown still runs its full path
  // instead of treating the form as unbuilt.
  built_ = true;
  IConfiguration& config = *instance_->GetConfig();
  // 2: the engine.
  auto engine = Make<TPlaybackEngine>(instance_);
  engine_ = Ref<IEngine>(static_cast<IEngine*>(engine.get()));
  engine_->Initialize();
  // 3 to 5: queue, options, priority, passwords, title, status categories.
  queue_ = std::make_unique<GuiMessageQueue>(instance_, "TMainForm");
  // The handler captures this form, so the queue must be gone before the form's parts are;
  // Teardown resets it ahead of the windows.
  queue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleGUIMessage(message); });
  // The present value of options_ is passed as the default, so settings missing from the
  // configuration keep it.
  options_ = LoadMainFormOptions(config, "gui", "MainWindow", options_);
  ApplyPriority();
  configPassword_ = ReadStoredPassword(config, "Config");
  // The control panel starts locked exactly when a password is stored. With an empty password
  // there is nothing to unlock, and updateActions keeps the lock command hidden.
  panelLocked_ = !configPassword_.empty();
  QApplication::setApplicationDisplayName(
      Q(config.ReadString("gui", "Options", "ApplicationTitle", "Kestrova")));
  statusCategories_ =
      ReadLogCategorySet(config, "gui", "LogStatusbar", TLogCategories{lcInfo, lcError, lcWarning});
  // 6: the window colour.
  const TColor color = config.ReadColor("skin", "MainWindow", "Color", 0x8000000F);
  // The default value doubles as the mark for "no colour configured": when it comes back, the
  // palette is left alone and the window keeps the look of the desktop theme.
  if (color != static_cast<TColor>(0x8000000F)) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    setPalette(palette);
  }
  CreateActions();
  CreateToolbar();
  // 7 to 14.
  FillActionMenu();
  CreatePlaylists();
  CreateCartwall();
  CreateProgressPanel();
  CreateBrowserHost();
  FillInsertMenu();
  CreateScreenObjects();
  // 15 to 17.
  ApplyVisibility();
  ApplySkinToolbar();
  // 18: status bar and tray.
  CreateStatusBar();
  statusBar()->setVisible(options_.Contains(mfoStatusBar));
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    // Created but not shown here. The icon appears when the window is minimised to the tray and is
    // hidden again in RestoreApplication.
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setToolTip(QStringLiteral("Kestrova"));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason != QSystemTrayIcon::DoubleClick) return;
      showNormal();
      activateWindow();
    });
  }
  // 19, 20.
  AddPlaylistMenuEntries();
  logWindow_ = new TSystemLogViewerForm(this, instance_);
  logWindow_->hide();
  // 21.
  ObserveServices();
  UpdateDatabaseMenu();
  updateActions();
  // The clock shows the instance's FakeNow, not the system time, so a time adjustment is visible
  // in it. It ticks every 100 ms although it shows whole seconds, which keeps the display at most
  // about a tenth of a second behind.
  connect(&clock_, &QTimer::timeout, this,
          [this] { status1_->setText(Q(FormatDateTime("hh:nn:ss", instance_->FakeNow()))); });
  clock_.start(100);
  // Polls the state four times a second, because windows can be shown or hidden by ways that send
  // this form no message, such as their own close button.
  connect(&actionTimer_, &QTimer::timeout, this, &TMainForm::updateActions);
  actionTimer_.start(250);
  WatchDisplays();
}

void TMainForm::ApplyPriority() {
  const std::int32_t stored = instance_->GetConfig()->ReadInteger(ccMain, "Options", "PriorityClass", 3);
  const std::optional<int> nice = NiceForPriorityClass(stored);
  // A stored class for which NiceForPriorityClass gives no value leaves the process priority as it
  // is, without a warning.
  if (!nice) return;
  if (!SetNice(*nice))
    if (const Ref<ILogger> logger = instance_->GetLogger())
      logger->SystemLog(lcWarning, TrFormat("The process priority could not be set to %s: %s",
                                            {std::to_string(*nice), std::strerror(errno ? errno : EPERM)}));
}

// Creates the actions that toolbar and menus share, so enabling, hiding or checking one acts on
// all places that show it. Handlers look up the focused playlist when triggered, not here, since
// the playlists do not exist yet.
void TMainForm::CreateActions() {
  auto make = [this](const char* text, const char* name) {
    auto* action = new QAction(Q(Tr(text)), this);
    action->setObjectName(QString::fromLatin1(name));
    // Adding the action to the window itself makes its shortcut work even when no visible menu or
    // button carries it.
    addAction(action);
    return action;
  };
  acNew = make("New", "acNew");
  acNew->setIcon(ToolbarIcon(0));
  connect(acNew, &QAction::triggered, this, &TMainForm::NewDesktop);
  acSaveDesktop = make("Save desktop", "acSaveDesktop");
  acSaveDesktop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  acSaveDesktop->setIcon(ToolbarIcon(2));
  connect(acSaveDesktop, &QAction::triggered, this, [this] { SaveDesktop(); });
  acSaveAs = make("Save desktop as...", "acSaveAs");
  acSaveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  connect(acSaveAs, &QAction::triggered, this, [this] { SaveDesktopAs(); });
  acSaveDesktopDefault = make("Save desktop as default template", "acSaveDesktopDefault");
  connect(acSaveDesktopDefault, &QAction::triggered, this, &TMainForm::SaveDesktopDefault);
  acOpenDesktop = make("Open desktop", "acOpenDesktop");
  acOpenDesktop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  acOpenDesktop->setIcon(ToolbarIcon(1));
  connect(acOpenDesktop, &QAction::triggered, this, &TMainForm::OpenDesktopWithDialog);
  acDeleteItem = make("Delete", "acDeleteItem");
  acDeleteItem->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
  acDeleteItem->setIcon(ToolbarIcon(3));
  connect(acDeleteItem, &QAction::triggered, this, [this] {
    // The focused view is looked up at the moment of the click; without one nothing is deleted.
    if (TPlaybackTreeView* view = GetFocusedPlaylistView()) view->DeleteSelectedItems();
  });
  acProperties = make("Edit", "acProperties");
  acProperties->setIcon(ToolbarIcon(5));
  connect(acProperties, &QAction::triggered, this, [this] {
    TPlaybackTreeView* view = GetFocusedPlaylistView();
    if (!view) return;
    if (const Ref<IPlaylistItem> item = view->GetFocusedItem()) ShowItemEditor(this, instance_, item, false);
  });
  acInsertFiles = make("File(s)...", "acInsertFiles");
  acInsertFiles->setIcon(ToolbarIcon(4));
  connect(acInsertFiles, &QAction::triggered, this, &TMainForm::InsertFiles);
  acInsertPlaylist = make("Playlist...", "acInsertPlaylist");
  connect(acInsertPlaylist, &QAction::triggered, this, &TMainForm::InsertPlaylist);
  acInsertContainer = make("Files as Container...", "acInsertContainer");
  connect(acInsertContainer, &QAction::triggered, this, &TMainForm::InsertContainer);
  acEvents = make("Events", "acEvents");
  acEvents->setIcon(ToolbarIcon(6));
  connect(acEvents, &QAction::triggered, this, [this] {
    // Handles the single-playlist case. With several playlists the events button gets a drop-down
    // menu in CreatePlaylists, with one entry for each playlist.
    if (PlaylistCount() != 1) return;
    FocusKeeper keep;
    const Ref<IPlaybackControl> control = engine_->GetPlaybackControl(0);
    ShowEventListEditor(this, 0, control->GetEventList(), instance_);
  });
  acCartWall = make("Cartwall", "acCartWall");
  acCartWall->setCheckable(true);
  acCartWall->setIcon(ToolbarIcon(7));
  connect(acCartWall, &QAction::triggered, this, &TMainForm::ToggleCartwall);
  acDatabase = make("Database", "acDatabase");
  acDatabase->setIcon(ToolbarIcon(10));
  connect(acDatabase, &QAction::triggered, this, [this] {
    // With exactly one listed database the button toggles its window directly; with more,
    // UpdateDatabaseMenu attaches a menu to the button instead.
    if (menuDatabases_.size() == 1) ToggleDatabaseWindow(0);
  });
  acRunScript = make("Run script", "acRunScript");
  connect(acRunScript, &QAction::triggered, this, &TMainForm::RunScript);
  acControlPanel = make("Control Panel", "acControlPanel");
  acControlPanel->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_X));
  connect(acControlPanel, &QAction::triggered, this, [this] { ShowControlPanel(kControlPanelCategory); });
  acLockControlPanel = make("Lock Control Panel", "acLockControlPanel");
  connect(acLockControlPanel, &QAction::triggered, this, [this] {
    // Takes effect on the next ShowControlPanel, which then asks for the password again. A panel
    // opened with the right password otherwise leaves it unlocked.
    panelLocked_ = true;
    updateActions();
  });
  acAbout = make("About Kestrova...", "acAbout");
  acAbout->setIcon(ToolbarIcon(9));
  connect(acAbout, &QAction::triggered, this, [this] {
    FocusKeeper keep;
    TAboutForm about(this, instance_);
    about.exec();
  });
  // The window's own shortcuts work wherever the focus is inside the window; the playlist
  // views keep theirs as widget shortcuts, so no key becomes ambiguous.
  for (QAction* action : {acSaveDesktop, acSaveAs, acOpenDesktop, acDeleteItem, acControlPanel})
    action->setShortcutContext(Qt::WindowShortcut);
}

// Builds the toolbar and its drop-down menus from the actions of CreateActions. Some menus stay
// partly empty here; FillActionMenu, FillInsertMenu, AddPlaylistMenuEntries and UpdateDatabaseMenu
// add their entries later.
void TMainForm::CreateToolbar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QStringLiteral("tbMain"));
  toolbar_->setMovable(false);
  toolbar_->setIconSize(options_.Contains(mfoSmallIcons) ? QSize(16, 16) : QSize(22, 22));
  addToolBar(Qt::TopToolBarArea, toolbar_);
  auto menu = [this](const char* name) {
    auto* m = new QMenu(this);
    m->setObjectName(QString::fromLatin1(name));
    // Refreshes the actions just before a menu opens, so its entries do not show a state up to 250
    // ms old.
    connect(m, &QMenu::aboutToShow, this, &TMainForm::updateActions);
    return m;
  };
  mnuOpen_ = menu("mnuOpen");
  mnuOpen_->addAction(acOpenDesktop);
  mnuOpen_->addSeparator();
  // Two separators in a row mark the slot for the playlist entries: AddPlaylistMenuEntries inserts
  // them before the second one, which is action number 2. Changing the entries above it means
  // changing that index too.
  mnuOpen_->addSeparator();
  mnuOpen_->addAction(acRunScript);
  mnuSave_ = menu("mnuSave");
  mnuSave_->addAction(acSaveDesktop);
  mnuSave_->addAction(acSaveAs);
  mnuSave_->addAction(acSaveDesktopDefault);
  mnuSave_->addSeparator();
  mnuInsert_ = menu("mnuInsert");
  mnuInsert_->addAction(acInsertFiles);
  mnuInsert_->addAction(acInsertPlaylist);
  mnuInsert_->addAction(acInsertContainer);
  mnuInsert_->addSeparator();
  mnuActions_ = menu("mnuActions");
  mnuAbout_ = menu("mnuAbout");
  mnuAbout_->addAction(acControlPanel);
  mnuAbout_->addAction(acLockControlPanel);
  mnuAbout_->addSeparator();
  mnuAbout_->addAction(acAbout);
  mnuDatabases_ = menu("mnuDatabases");
  connect(mnuDatabases_, &QMenu::aboutToShow, this, [this] {
    const QList<QAction*> entries = mnuDatabases_->actions();
    // Entry i belongs to menuDatabases_[i], because UpdateDatabaseMenu fills both in the same
    // order. The second bound guards against a menu longer than the list.
    for (int i = 0; i < entries.size() && i < static_cast<int>(menuDatabases_.size()); ++i) {
      QWidget* window = FindDatabaseWindow(Ref<IDatabase>(menuDatabases_[i].get()));
      entries[i]->setChecked(window && window->isVisible());
    }
  });

  auto button = [this](QAction* action, const char* name, QMenu* popup,
                       QToolButton::ToolButtonPopupMode mode) {
    auto* b = new QToolButton(toolbar_);
    b->setObjectName(QString::fromLatin1(name));
    b->setDefaultAction(action);
    if (popup) {
      b->setMenu(popup);
      b->setPopupMode(mode);
    }
    // Keeps each button together with the action that addWidget returns. A widget in a QToolBar
    // has to be shown or hidden through that action; calling setVisible on the button itself does
    // not work reliably.
    toolActions_.emplace_back(b, toolbar_->addWidget(b));
    return b;
  };
  auto* openAction = new QAction(ToolbarIcon(1), Q(Tr("Open")), this);
  connect(openAction, &QAction::triggered, this, [this] {
    // With mfoOpenSavePlaylist set and at least one playlist, the button face opens a playlist
    // into the first deck list instead of a desktop. The drop-down still offers both.
    if (options_.Contains(mfoOpenSavePlaylist) && PlaylistCount() > 0)
      OpenPlaylist(0);
    else
      acOpenDesktop->trigger();
  });
  auto* saveAction = new QAction(ToolbarIcon(2), Q(Tr("Save")), this);
  connect(saveAction, &QAction::triggered, this, [this] {
    // Mirrors the open button: the same option sends the click to the first playlist, otherwise to
    // the desktop.
    if (options_.Contains(mfoOpenSavePlaylist) && PlaylistCount() > 0)
      SavePlaylist(0);
    else
      acSaveDesktop->trigger();
  });
  auto* insertAction = new QAction(ToolbarIcon(4), Q(Tr("Insert")), this);
  connect(insertAction, &QAction::triggered, acInsertFiles, &QAction::trigger);
  // Has no handler of its own, because its button uses InstantPopup and a click just opens the
  // menu.
  auto* actionsAction = new QAction(ToolbarIcon(8), Q(Tr("Actions")), this);
  auto* aboutAction = new QAction(ToolbarIcon(9), Q(Tr("Kestrova")), this);
  connect(aboutAction, &QAction::triggered, acAbout, &QAction::trigger);

  tbNew_ = button(acNew, "tbNew", nullptr, QToolButton::DelayedPopup);
  tbOpen_ = button(openAction, "tbOpen", mnuOpen_, QToolButton::MenuButtonPopup);
  tbSave_ = button(saveAction, "tbSave", mnuSave_, QToolButton::MenuButtonPopup);
  sep0_ = toolbar_->addSeparator();
  tbInsert_ = button(insertAction, "tbInsert", mnuInsert_, QToolButton::MenuButtonPopup);
  tbProperties_ = button(acProperties, "tbProperties", nullptr, QToolButton::DelayedPopup);
  tbDelete_ = button(acDeleteItem, "tbDelete", nullptr, QToolButton::DelayedPopup);
  sep1_ = toolbar_->addSeparator();
  tbEvents_ = button(acEvents, "tbEvents", nullptr, QToolButton::DelayedPopup);
  tbActions_ = button(actionsAction, "tbActions", mnuActions_, QToolButton::InstantPopup);
  tbCartwall_ = button(acCartWall, "tbCartwall", nullptr, QToolButton::DelayedPopup);
  tbDatabase_ = button(acDatabase, "tbDatabase", nullptr, QToolButton::DelayedPopup);
  sep2_ = toolbar_->addSeparator();
  tbAbout_ = button(aboutAction, "tbAbout", mnuAbout_, QToolButton::MenuButtonPopup);
}

void TMainForm::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("sbStatus"));
  status0_ = new QLabel(bar);
  status0_->setObjectName(QStringLiteral("StatusLog"));
  status1_ = new QLabel(bar);
  status1_->setObjectName(QStringLiteral("StatusClock"));
  status1_->setAlignment(Qt::AlignCenter);
  status1_->setFixedWidth(80);
  bar->addWidget(status0_, 1);
  bar->addPermanentWidget(status1_);
  // Double-clicks on the labels and on the free area of the bar are handled in eventFilter, so all
  // three need the filter.
  status0_->installEventFilter(this);
  status1_->installEventFilter(this);
  bar->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == status0_ || watched == status1_ || watched == statusBar())) {
    // A double-click on the log text toggles the log window; one on the clock or elsewhere on the
    // bar opens the time adjustment, or logs a warning if that service is not registered.
    if (watched == status0_) {
      ToggleSystemLog();
    } else if (Services().showAdjustTime) {
      FocusKeeper keep;
      Services().showAdjustTime(this, instance_);
    } else {
      if (const Ref<ILogger> logger = instance_->GetLogger())
        logger->SystemLog(lcWarning, TrFormat("%s is not available.", {Tr("The time adjustment")}));
    }
    // Consumes the double-click. Passed on, it could travel from a label to the status bar, which
    // has the same filter, and be handled twice.
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// Adds one entry per configured action and a separator for each dummy action. If the list cannot
// be loaded, the error is logged and the menu stays empty, which later makes ApplyVisibility hide
// its button.
void TMainForm::FillActionMenu() {
  try {
    menuActions_ = LoadStandardActionList(instance_, salMenu);
  } catch (const std::exception& e) {
    LogError(e.what());
    return;
  }
  if (!menuActions_) return;
  for (std::int32_t i = 0; i < menuActions_->GetCount(); ++i) {
    const Ref<IAction> action = menuActions_->GetItem(i);
    if (Query<IDummyAction>(action)) {
      mnuActions_->addSeparator();
      continue;
    }
    std::string caption = action->GetTitle();
    // The title wins and the caption is the fallback, so an action without a title still gets a
    // readable entry.
    if (caption.empty()) caption = action->GetCaption();
    QAction* entry = mnuActions_->addAction(Q(caption));
    // Captures the position in the action list, not in a list of clickable entries. For action,
    // dummy, action the entries call ExecuteMenuAction with 0 and 2.
    connect(entry, &QAction::triggered, this, [this, i] { ExecuteMenuAction(i); });
  }
}

void TMainForm::ExecuteMenuAction(std::int32_t index) {
  try {
    // The range is checked again on each click, since the index was captured when the menu was
    // filled.
    if (!menuActions_ || index < 0 || index >= menuActions_->GetCount()) return;
    menuActions_->GetItem(index)->Execute(-1, 0);
  } catch (const std::exception& e) {
    // A failing action is reported to the operator and stops there; an exception must not escape
    // through Qt's event loop.
    ShowMessage(TrFormat("Error executing action: %s", {e.what()}), TMsgDlgType::mtError);
  }
}

// Creates one playlist window per playback control and one panel per player. playlistForms_[i] and
// players_[i] both belong to control i, and placement, saving and Teardown rely on these equal
// indexes.
void TMainForm::CreatePlaylists() {
  const std::int32_t count = engine_->GetPlaybackControlCount();
  // The players of all controls are counted before the first window is placed. Two playlists with
  // two players each give deckCount_ 4 and panels named Player0_0, Player0_1, Player1_0 and
  // Player1_1.
  deckCount_ = 0;
  for (std::int32_t i = 0; i < count; ++i)
    deckCount_ += engine_->GetPlaybackControl(i)->GetPlayerCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const Ref<IPlaybackControl> control = engine_->GetPlaybackControl(i);
    auto* form = new TPlaybackForm(left_, control, instance_);
    form->setObjectName(QStringLiteral("Playlist%1").arg(i));
    playlistForms_.push_back(form);
    // The empty row is added before the player loop, which fills it through players_.back().
    players_.emplace_back();
    PlacePlaylistWindow(i);
    form->show();
    for (std::int32_t p = 0; p < control->GetPlayerCount(); ++p) {
      auto* panel = new TOrdinaryPlayer(left_, instance_, control->GetPlayer(p), control);
      panel->setObjectName(QStringLiteral("Player%1_%2").arg(i).arg(p));
      players_.back().push_back(panel);
      PlacePlayer(i, p);
    }
  }
  // 9: with several playlists the events button drops down one entry per playlist.
  if (count > 1) {
    mnuEvents_ = new QMenu(this);
    mnuEvents_->setObjectName(QStringLiteral("mnuEvents"));
    for (std::int32_t i = 0; i < count; ++i) {
      QAction* entry = mnuEvents_->addAction(Q(TrFormat("Playlist %s", {std::to_string(i + 1)})));
      connect(entry, &QAction::triggered, this, [this, i] {
        FocusKeeper keep;
        ShowEventListEditor(this, i, engine_->GetPlaybackControl(i)->GetEventList(), instance_);
      });
    }
    tbEvents_->setMenu(mnuEvents_);
    // The whole button opens the menu now, since a plain click could not tell which playlist is
    // meant.
    tbEvents_->setPopupMode(QToolButton::InstantPopup);
  }
}

void TMainForm::CreateCartwall() {
  const Ref<ICartWallControl> wall = engine_->GetCartwallControl();
  if (!wall) {
    // Without a cart wall in the engine cartwall_ stays null, and the other methods test it before
    // use.
    cartOwnWindow_ = false;
    return;
  }
  IConfiguration& config = *instance_->GetConfig();
  cartOwnWindow_ = config.ReadOnOff("gui", "Cartwall", "OwnWindow", false);
  cartAlwaysShowButton_ = config.ReadOnOff("gui", "Cartwall", "AlwaysShowButton", false);
  cartWindowOptions_ = LoadCartwallWindowOptions(config, "gui", "Cartwall", cartWindowOptions_);
  cartEmbeddedOptions_ = LoadCartwallEmbeddedOptions(config, "gui", "Cartwall", cartEmbeddedOptions_);
  // In its own window the cart wall is a top-level window of its own (a parentless widget that
  // the form deletes in Teardown); embedded it is a child of the form.
  cartwall_ = new TCartWallForm(cartOwnWindow_ ? nullptr : this, instance_, wall, cartOwnWindow_);
  cartwall_->setObjectName(QStringLiteral("Cartwall"));
  // Clears the pointer however the window is destroyed, so later tests of cartwall_ do not meet a
  // dangling pointer.
  connect(cartwall_, &QObject::destroyed, this, [this] { cartwall_ = nullptr; });
  if (cartOwnWindow_) {
    if (cartWindowOptions_.Contains(cwwoAlwaysOnTop))
      cartwall_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  } else {
    cartwall_->setWindowFlag(Qt::FramelessWindowHint, true);
    // An embedded wall gets its place right here. One in its own window is placed in FirstShow,
    // and shown there if cwwoOpenAtStartup is set.
    PlaceCartwall();
  }
}

// The panel is enabled unless the configuration says otherwise, since pboEnabled is among the
// defaults. When disabled, progress_ stays null.
void TMainForm::CreateProgressPanel() {
  const TProgressBarOptions options = LoadProgressBarOptions(
      *instance_->GetConfig(), "gui", "ProgressBar", "", TProgressBarOptions{pboEnabled, pboRamp, pboSplit});
  if (!options.Contains(pboEnabled)) return;
  progress_ = new TProgressPanel(this, instance_, engine_);
  progress_->setObjectName(QStringLiteral("ProgressPanel"));
  PlaceProgressPanel();
}

void TMainForm::CreateBrowserHost() {
  if (!Services().createMainBrowserHost) return;  // the right pane stays empty
  auto [host, plugin] = Services().createMainBrowserHost(
      right_, instance_,
      [this](const Ref<IPlaylist>& playlist, int mode) { LoadPlaylistFromBrowser(playlist, mode); });
  if (!host) return;
  browserHost_ = host;
  browserPlugin_ = plugin;
  browserHost_->setWindowFlag(Qt::FramelessWindowHint, true);
  PlaceBrowserHost();
  browserHost_->show();
  // Registers the browser's plugin with the engine before any desktop is loaded in FirstShow.
  // Teardown removes it again before the host window is deleted.
  if (browserPlugin_) engine_->AddDesktopPlugin(browserPlugin_);
}

void TMainForm::FillInsertMenu() {
  const Ref<IFactory> factory = instance_->GetFactory();
  if (!factory) return;
  // The menu entries capture indexes into this list, so it must keep its order and length for as
  // long as the menu exists.
  addableClasses_ = factory->GetClasses(IAddablePlaylistItem::IID);
  for (std::size_t i = 0; i < addableClasses_.size(); ++i) {
    QAction* entry = mnuInsert_->addAction(Q(addableClasses_[i]->GetClassDescription()));
    connect(entry, &QAction::triggered, this, [this, i] {
      // Each click makes a new item. A class whose instance does not offer IPlaylistItem inserts
      // nothing.
      const Ref<IPlaylistItem> item = Query<IPlaylistItem>(addableClasses_[i]->CreateInstance(instance_));
      if (item) EditAndInsertItem(item);
    });
  }
}

// Creates the configured tool windows. An entry of an unknown class is reported and skipped, so
// one wrong entry does not keep the others from opening.
void TMainForm::CreateScreenObjects() {
  const std::vector<ScreenObjectEntry> entries = ReadScreenObjects(*instance_->GetConfig());
  const Ref<IFactory> factory = instance_->GetFactory();
  const std::vector<Ref<IFactoryClass>> classes =
      factory ? factory->GetClasses(kToolWindowCategory) : std::vector<Ref<IFactoryClass>>{};
  // Runs from the last entry to the first, so for entries A, B, C the windows are made and shown
  // as C, B, A, and A comes last.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const bool known = std::any_of(classes.begin(), classes.end(), [&](const Ref<IFactoryClass>& cls) {
      return cls->GetClassID() == entry->type;
    });
    if (!known) {
      ShowMessage(TrFormat("Invalid Screen Object class: %s", {entry->type}), TMsgDlgType::mtError);
      continue;
    }
    if (!Services().createToolWindow) continue;  // the tool windows' library is not loaded
    QWidget* window =
        Services().createToolWindow(this, instance_, entry->type, entry->section, entry->number,
                                    [this](const Guid& category) { ShowControlPanel(category); });
    if (!window) continue;
    // Stores the configuration section on the window itself, so code that gets just the widget can
    // tell which entry it belongs to.
    window->setProperty(kScreenObjectSection, QString::fromStdString(entry->section));
    PlaceScreenObject(window);
    window->show();
    screenObjects_.push_back(window);
  }
}

// Decides which commands exist in this installation from features, modules and panels. It must run
// after the panels and the actions menu are made and before ApplySkinToolbar, which reads the
// resulting visibility.
void TMainForm::ApplyVisibility() {
  const TKestrovaFeatures features = instance_->GetFeatures();
  // An embedded cart wall gets a button only with AlwaysShowButton; one in its own window has it
  // regardless. Without a cart wall there is no button, whatever the settings say.
  const bool cartButton = cartwall_ && (cartOwnWindow_ || cartAlwaysShowButton_);
  acCartWall->setEnabled(cartButton);
  acCartWall->setVisible(cartButton);
  acSaveDesktopDefault->setVisible(features.Contains(mfSaveDefaultDesktop));
  acEvents->setEnabled(PlaylistCount() > 0);
  acEvents->setVisible(PlaylistCount() > 0 && HasEventListEditor());
  const bool actions = !mnuActions_->actions().isEmpty();
  tbActions_->defaultAction()->setEnabled(actions);
  tbActions_->defaultAction()->setVisible(actions);
  acProperties->setVisible(features.Contains(mfProperties) && HasItemEditor());
  bool scripting = false;
  if (const Ref<IModuleList> modules = instance_->GetModules())
    for (std::int32_t i = 0; i < modules->GetCount() && !scripting; ++i)
      scripting = static_cast<bool>(Query<IScriptingModule>(modules->GetItem(i)));
  acRunScript->setVisible(scripting);
}

// Applies the skin's toolbar switches on top of ApplyVisibility. The skin can hide a button but
// cannot bring back one whose action is hidden: with ShowEvents on and no playlist, the events
// button stays hidden. The database button is left to UpdateDatabaseMenu.
void TMainForm::ApplySkinToolbar() {
  IConfiguration& config = *instance_->GetConfig();
  auto keep = [&](QToolButton* button, const char* key) {
    for (auto& [b, action] : toolActions_)
      if (b == button)
        action->setVisible(button->defaultAction()->isVisible() &&
                           config.ReadOnOff("skin", "Toolbar", key, true));
  };
  keep(tbNew_, "ShowNew");
  keep(tbOpen_, "ShowOpen");
  keep(tbSave_, "ShowSave");
  keep(tbInsert_, "ShowInsert");
  keep(tbProperties_, "ShowProperties");
  keep(tbDelete_, "ShowDelete");
  keep(tbActions_, "ShowActions");
  keep(tbEvents_, "ShowEvents");
  keep(tbCartwall_, "ShowCartwall");
  for (auto& [b, action] : toolActions_)
    if (b == tbAbout_) action->setVisible(config.ReadOnOff("skin", "Toolbar", "ShowAbout", true));
  sep0_->setVisible(config.ReadOnOff("skin", "Toolbar", "ShowSeparator0", true));
  sep1_->setVisible(config.ReadOnOff("skin", "Toolbar", "ShowSeparator1", true));
  // The last separator is shown only if at least one of the buttons for actions, cart wall and
  // events can appear before it; otherwise it would stand next to the previous separator.
  const bool anyOf =
      tbActions_->defaultAction()->isVisible() || acCartWall->isVisible() || acEvents->isVisible();
  sep2_->setVisible(anyOf && config.ReadOnOff("skin", "Toolbar", "ShowSeparator2", true));
  toolbar_->setVisible(config.ReadOnOff("skin", "Toolbar", "Visible", true));
  // These three values are just stored here; ApplyToolbarSettings uses them at the first show,
  // when sizes are measured.
  toolbarList_ = config.ReadOnOff("skin", "Toolbar", "List", false);
  toolbarCaptions_ = config.ReadOnOff("skin", "Toolbar", "Captions", true);
  toolbarAutoSize_ = config.ReadOnOff("skin", "Toolbar", "AutoSize", false);
}

void TMainForm::AddPlaylistMenuEntries() {
  const std::vector<std::string> open = OpenPlaylistCaptions(PlaylistCount());
  QAction* before = mnuOpen_->actions().at(2);  // after "Open desktop" and its separator
  for (std::size_t i = 0; i < open.size(); ++i) {
    auto* entry = new QAction(Q(open[i]), mnuOpen_);
    connect(entry, &QAction::triggered, this, [this, i] { OpenPlaylist(static_cast<std::int32_t>(i)); });
    // Each entry goes before the same fixed separator, so the entries keep the order of the
    // captions.
    mnuOpen_->insertAction(before, entry);
  }
  for (const auto& [caption, index] : SavePlaylistEntries(PlaylistCount())) {
    QAction* entry = mnuSave_->addAction(Q(caption));
    // The index comes from the entry, not from the loop position, because the caption list decides
    // which playlist an entry stands for.
    connect(entry, &QAction::triggered, this, [this, index = index] { SavePlaylist(index); });
  }
}

// Subscribes the queue to engine, remote controller, logger and database list. A service that is
// absent or not observable is skipped.
void TMainForm::ObserveServices() {
  auto observe = [this](const Ref<IObservable>& observable) {
    if (!observable) return;
    queue_->Observe(observable);
    // Teardown unsubscribes exactly what is listed here, so each new subscription should go
    // through this helper.
    observed_.push_back(observable);
  };
  observe(Query<IObservable>(engine_));
  observedRemote_ = Query<IObservable>(instance_->GetRemoteController());
  observe(observedRemote_);
  observe(Query<IObservable>(instance_->GetLogger()));
  observedDatabases_ = Query<IObservable>(instance_->GetDatabases());
  observe(observedDatabases_);
}

// Receives the service messages from the queue. The branches exclude one another, and the actions
// are refreshed after any message, even one that no branch knows.
void TMainForm::HandleGUIMessage(const Ref<IBaseMessage>& message) {
  const std::string type = message->GetMessageType();
  if (type == kEngineChangeMessage) {
    UpdateCaption();
  } else if (type == "LOGGER_SYSTEMLOG" && message->GetDataCount() >= 2) {
    // Data 0 is the log category and data 1 the text; the size test in the condition protects both
    // reads. Messages of categories not in statusCategories_ do not reach the status bar.
    const auto category = static_cast<TLogCategory>(message->GetData(0).AsInteger());
    if (statusCategories_.Contains(category))
      status0_->setText(
          Q(FormatDateTime("tt", instance_->FakeNow()) + ": " + message->GetData(1).AsString()));
  } else if (observedDatabases_ && message->GetSender() == observedDatabases_->GetObjectID()) {
    // Chosen by the sender, not by the type, so any message from the database list rebuilds the
    // menu.
    UpdateDatabaseMenu();
  } else if (type == kExecuteMessage && observedRemote_ &&
             message->GetSender() == observedRemote_->GetObjectID() && message->GetDataCount() > 0 &&
             message->GetData(0).AsString() == "BUGREPORT") {
    // The report goes to the crash report file; nothing opens on the on-air screen.
    os::WriteReport("Bug report requested");
    const std::string file = os::CrashReportFile();
    if (const Ref<ILogger> logger = instance_->GetLogger())
      logger->SystemLog(lcInfo, file.empty() ? Tr("Bug report requested, but no report file is set up.")
                                             : TrFormat("Bug report written to %s", {file}));
  }
  updateActions();
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window is also shown again after being hidden to the tray; the flag keeps the start-up work
  // from running a second time.
  if (firstShow_) {
    firstShow_ = false;
    // The rest of the first show runs once the window is on screen, outside the show event.
    QMetaObject::invokeMethod(this, &TMainForm::FirstShow, Qt::QueuedConnection);
  }
}

// Sets button style and sizes from the skin values. Without captions the List setting has no
// effect, since the icon-only style is chosen first.
void TMainForm::ApplyToolbarSettings() {
  const Qt::ToolButtonStyle style = !toolbarCaptions_ ? Qt::ToolButtonIconOnly
                                    : toolbarList_    ? Qt::ToolButtonTextBesideIcon
                                                      : Qt::ToolButtonTextUnderIcon;
  toolbar_->setToolButtonStyle(style);
  // Measured once from the New button, so in icon-only mode all buttons get one common height.
  const int height = tbNew_->sizeHint().height();
  for (auto& [button, action] : toolActions_) {
    button->setToolButtonStyle(style);
    if (toolbarAutoSize_)
      button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    else
      button->setMinimumWidth(tbNew_->sizeHint().width());
    if (!toolbarCaptions_) button->setFixedHeight(height);
  }
}

// Places a window from its configured monitor number. Result 0 from ChooseMonitor means the stored
// position; a higher one fills that screen, counted from 1, so 2 selects screens[1].
void TMainForm::PlaceOnMonitor(QWidget& window, const std::string& name, bool maximizedByDefault,
                               const std::function<void()>& beforeStored) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  const int monitor = ChooseMonitor(instance_->GetConfig()->ReadInteger("gui", name, "Monitor", 0),
                                    static_cast<int>(screens.size()));
  if (monitor == 0) {
    // Sets up a default size before the stored position is loaded, so a window with nothing stored
    // still has a sensible one.
    if (beforeStored) beforeStored();
    LoadWindowPosition(*instance_->GetConfig(), name, window, maximizedByDefault);
    return;
  }
  const QRect area = screens[monitor - 1]->availableGeometry();
  window.move(area.topLeft());
  // A window not yet shown may have no native handle; the move before this line then carries the
  // choice of screen.
  if (window.windowHandle()) window.windowHandle()->setScreen(screens[monitor - 1]);
  window.showMaximized();
}

// Finishes the start once the window is visible: cart set, desktop, positions, then the instance's
// start-up and its actions. The start-up action list runs after the desktop is loaded, so its
// actions can work with the loaded playlists.
void TMainForm::FirstShow() {
  // The call was queued by showEvent, so the form may have been torn down before it arrives.
  if (tornDown_) return;
  ApplyToolbarSettings();
  if (instance_->GetOptions().Contains(goStartOnAir)) instance_->SetOnAir(true);
  if (cartwall_) {
    const std::string set = instance_->GetConfig()->ReadString(ccMain, "Cartwall", "DefaultSet", "");
    if (!set.empty()) {
      try {
        cartwall_->LoadFromFile(set);
      } catch (const std::exception& e) {
        // A cart set that cannot be loaded is logged and the start goes on, so a missing file does
        // not keep the program off air.
        LogError(e.what());
      }
    }
  }
  std::vector<std::string> arguments;
  // Parameter numbers start at 1, so the loop includes CmdLineParamCount() itself.
  for (int i = 1; i <= CmdLineParamCount(); ++i)
    arguments.push_back(CmdLineParamStr(i));
  const std::string desktop =
      StartDesktop(arguments, instance_->GetRootFolder(), [](const std::string& file) {
        std::error_code error;
        // The error_code form does not throw: an unreadable or malformed path counts as "not a
        // file" instead of ending the start-up.
        return std::filesystem::is_regular_file(file, error);
      });
  if (!desktop.empty()) {
    OpenDesktop(desktop);
  } else if (browserHost_ && Services().showRecycleBin) {
    // Without a desktop nothing brings the recycle bin back, so the host opens one when asked to.
    TBrowserOptions defaults = AllMembers<TBrowserOption>();
    // These two are excluded from the defaults, so they are off unless configured; the remaining
    // options default to on.
    defaults.Exclude(boOldStyle);
    defaults.Exclude(boResizablePanes);
    if (LoadBrowserOptions(*instance_->GetConfig(), "gui", "Browser", defaults)
            .Contains(boAlwaysShowRecycleBin))
      Services().showRecycleBin(browserHost_);
  }
  PlaceOnMonitor(*this, "MainWindow", true, nullptr);
  if (cartwall_ && cartOwnWindow_) {
    PlaceOnMonitor(*cartwall_, "Cartwall", false, [this] { cartwall_->SetDefaultSize(); });
    if (cartWindowOptions_.Contains(cwwoOpenAtStartup)) cartwall_->show();
  }
  // Connected after desktop and windows are in place. The connection is kept because qApp outlives
  // the form and Teardown has to cut it early. The direct call that follows sets the state for the
  // focus as it is now.
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this, &TMainForm::FocusChanged);
  UpdateInsertActions();
  UpdateCaption();
  instance_->Startup(TRunMode::rmPlayout);
  ExecuteStandardList(salStartup);
  if (const Ref<IMessageDispatcher> dispatcher = instance_->GetMessageDispatcher()) {
    // The message carries the instance's object ID as sender, or 0 if the instance is not
    // observable.
    const Ref<IObservable> sender = Query<IObservable>(instance_);
    dispatcher->BroadcastMessage(MakeMessage("INSTANCE_STARTUP", sender ? sender->GetObjectID() : 0));
  }
  ShowStartupErrors(this, instance_);
}

// Runs a standard list at start-up or shutdown. Errors are logged, not shown, so a failing action
// neither blocks the start nor stops Teardown halfway.
void TMainForm::ExecuteStandardList(TStandardActionList kind) {
  try {
    if (const Ref<IActionList> list = LoadStandardActionList(instance_, kind)) list->Execute(-1, 0);
  } catch (const std::exception& e) {
    LogError(e.what());
  }
}

void TMainForm::FocusChanged() {
  UpdateInsertActions();
  updateActions();
}

// Returns the playlist view that has the focus, or null. A focused child counts as well, for
// instance an edit field open inside the view.
TPlaybackTreeView* TMainForm::GetFocusedPlaylistView() const {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return nullptr;
  for (TPlaybackForm* form : playlistForms_)
    if (&form->View() == focus || form->View().isAncestorOf(focus)) return &form->View();
  return nullptr;
}

// Enables the item commands only while a playlist view has the focus, since they act on that view.
// The loop over the insert menu also covers the entries FillInsertMenu added, and leaves
// separators alone.
void TMainForm::UpdateInsertActions() {
  if (tornDown_) return;
  const bool focused = GetFocusedPlaylistView() != nullptr;
  for (QAction* action : {acDeleteItem, acProperties, acInsertFiles, acInsertPlaylist, acInsertContainer})
    action->setEnabled(focused);
  tbInsert_->defaultAction()->setEnabled(focused);
  for (QAction* entry : mnuInsert_->actions())
    if (!entry->isSeparator()) entry->setEnabled(focused);
}

// Brings check marks and visibility in line with the real windows. It is called by timer, menus,
// messages and focus changes, so it must stay cheap and free of side effects.
void TMainForm::updateActions() {
  if (tornDown_ || !built_) return;
  acLockControlPanel->setVisible(!configPassword_.empty() && !panelLocked_);
  // A click already flips the check mark of a checkable action; setting it from the real
  // visibility corrects it when the window did not follow.
  acCartWall->setChecked(cartwall_ && cartwall_->isVisible());
  bool dbChecked = false;
  if (menuDatabases_.size() == 1) {
    QWidget* window = FindDatabaseWindow(Ref<IDatabase>(menuDatabases_[0].get()));
    dbChecked = window && window->isVisible();
  }
  acDatabase->setChecked(dbChecked);
  UpdateInsertActions();
}

// The caption is taken from the engine's current desktop file name, so methods that may change
// that name call this afterwards.
void TMainForm::UpdateCaption() {
  if (!engine_) return;
  setWindowTitle(Q(MainWindowCaption(instance_->GetProductName(), engine_->GetDesktopFilename())));
}

// A failed load is shown to the operator and not passed on. The caption is refreshed either way,
// so it matches whatever name the engine holds then.
void TMainForm::OpenDesktop(const std::string& fileName) {
  try {
    engine_->LoadDesktop(fileName);
  } catch (const std::exception& e) {
    ShowMessage(e.what(), TMsgDlgType::mtError);
  }
  UpdateCaption();
}

// Returns true only if the desktop was written. QuerySaveDesktop relies on this: false stops the
// closing or replacing of the desktop. A desktop without a name goes to the dialog of
// SaveDesktopAs.
bool TMainForm::SaveDesktop() {
  if (engine_->GetDesktopFilename().empty()) return SaveDesktopAs();
  try {
    engine_->SaveDesktop();
    return true;
  } catch (const std::exception& e) {
    // A failed save must never pass silently: the operator would close and lose the desktop.
    ShowMessage(e.what(), TMsgDlgType::mtError);
    return false;
  }
}

// Returns false both when the dialog is cancelled and when writing fails, because in either case
// the desktop is still unsaved.
bool TMainForm::SaveDesktopAs() {
  FocusKeeper keep;
  FileRequest request;
  request.title = Tr("Save Desktop");
  request.folder = GetDefaultDirectory(instance_->GetConfig(), "SaveDesktop", "");
  request.fileName = engine_->GetDesktopFilename();
  request.filters = ParseFilterText(GetDesktopSaveFilter());
  request.defaultExtension = "kxd";
  const std::optional<FileAnswer> answer = Prompter().SaveFile(request);
  if (!answer || answer->files.empty()) return false;
  try {
    engine_->SaveDesktopAs(answer->files.front());
  } catch (const std::exception& e) {
    ShowMessage(e.what(), TMsgDlgType::mtError);
    return false;
  }
  UpdateCaption();
  return true;
}

void TMainForm::SaveDesktopDefault() {
  // The False passed to the confirmations makes "no" the result to expect from a hasty key press
  // only if the prompt treats it as the default answer; the method itself goes on only after a
  // clear yes.
  if (!ShowConfirmation(Tr("Do you want to save the current desktop as the default template?"), false))
    return;
  const std::string target = instance_->GetRootFolder() + "standard.kxt";
  std::error_code error;
  if (std::filesystem::exists(target, error) &&
      !ShowConfirmation(TrFormat("The file %s exists. Overwrite it?", {target}), false))
    return;
  try {
    engine_->SaveDesktopAs(target);
  } catch (const std::exception& e) {
    ShowMessage(e.what(), TMsgDlgType::mtError);
  }
  UpdateCaption();
}

// Does nothing if the operator cancels the save question. Cart slots are closed along with the
// desktop unless the wall has cwcoKeepOpen.
void TMainForm::NewDesktop() {
  if (!QuerySaveDesktop()) return;
  engine_->NewDesktop();
  if (const Ref<ICartWallControl> wall = engine_->GetCartwallControl())
    if (cartwall_ && !wall->GetOptions().Contains(cwcoKeepOpen)) wall->CloseAll();
  UpdateCaption();
}

void TMainForm::OpenDesktopWithDialog() {
  FocusKeeper keep;
  // The save question comes before the file dialog, so unsaved changes are settled before another
  // file is picked.
  if (!QuerySaveDesktop()) return;
  FileRequest request;
  request.title = Tr("Open Desktop");
  request.folder = GetDefaultDirectory(instance_->GetConfig(), "OpenDesktop", "");
  request.filters = ParseFilterText(GetDesktopOpenFilter());
  request.defaultExtension = "kxd";
  const std::optional<FileAnswer> answer = Prompter().OpenFiles(request);
  if (answer && !answer->files.empty()) OpenDesktop(answer->files.front());
}

void TMainForm::OpenPlaylist(std::int32_t index) {
  if (index < 0 || index >= PlaylistCount()) return;
  const Ref<IPlaybackControl> control = engine_->GetPlaybackControl(index);
  // The playback control itself is passed as the playlist, so the file is loaded straight into the
  // running deck list, unlike InsertPlaylist, which goes through a temporary list.
  LoadPlaylistWithProgressForm(instance_, Ref<IPlaylist>(control.get()), Tr("Open Playlist"), nullptr, false);
}

void TMainForm::SavePlaylist(std::int32_t index) {
  if (index < 0 || index >= PlaylistCount()) return;
  const Ref<IPlaybackControl> control = engine_->GetPlaybackControl(index);
  std::string fileName;
  try {
    SavePlaylistWithDialog(instance_, Ref<IPlaylist>(control.get()), Tr("Save playlist"), nullptr, fileName);
  } catch (const std::exception& e) {
    ShowMessage(e.what(), TMsgDlgType::mtError);
  }
}

// Returns true when the caller may discard the current desktop. An unmodified desktop, or one with
// mfoSaveConfirmation off, passes without a question. "No" gives true, "Cancel" false, and "Yes"
// gives the result of the save, so a failed or cancelled save also stops the caller.
bool TMainForm::QuerySaveDesktop() {
  if (!engine_->GetModified() || !options_.Contains(mfoSaveConfirmation)) return true;
  const std::string file = engine_->GetDesktopFilename();
  const TYesNoCancel answer = AskYesNoCancel(SaveDesktopQuestion(file));
  if (answer == TYesNoCancel::No) return true;
  if (answer == TYesNoCancel::Cancel) return false;
  return file.empty() ? SaveDesktopAs() : SaveDesktop();
}

// Collects the state of each deck player, then of each cart player, for CloseQuery. Without an
// engine the list is empty, which counts as nothing playing.
std::vector<TPlayerState> TMainForm::PlayerStates() const {
  std::vector<TPlayerState> states;
  if (!engine_) return states;
  for (std::int32_t i = 0; i < engine_->GetPlaybackControlCount(); ++i) {
    const Ref<IPlaybackControl> control = engine_->GetPlaybackControl(i);
    for (std::int32_t p = 0; p < control->GetPlayerCount(); ++p)
      states.push_back(control->GetPlayer(p)->GetState());
  }
  // A sounding cart slot is on air as much as a deck: it is asked about too.
  if (const Ref<ICartWallControl> wall = engine_->GetCartwallControl())
    for (std::int32_t p = 0; p < wall->GetPlayerCount(); ++p)
      states.push_back(wall->GetPlayer(p)->GetState());
  return states;
}

// Asks up to three questions, and the first refusal ends the closing: sounding players, unsaved
// desktop, shutdown password. The password comes last, so a save made before it stays valid even
// if the password is refused.
bool TMainForm::CloseQuery() {
  if (AnyPlayerSounding(PlayerStates()) &&
      !ShowConfirmation(Tr("At least one player is playing. Exit anyway?"), false))
    return false;
  if (!QuerySaveDesktop()) return false;
  // Read afresh on each attempt, so a password changed while the program runs applies at once; the
  // control panel's password is read in Build.
  return CheckPassword(ReadStoredPassword(*instance_->GetConfig(), "Shutdown"));
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Once closing was agreed, further close events pass without asking again.
  if (tornDown_ || closing_) {
    event->accept();
    return;
  }
  if (!CloseQuery()) {
    event->ignore();
    return;
  }
  closing_ = true;
  event->accept();
  // The cart wall in its own window has no parent, so it would stay on screen after the main
  // window closes.
  if (cartwall_ && cartOwnWindow_) cartwall_->hide();
  emit closedForGood();
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (!isMinimized()) {
    // Restoring is recognised by the old state: it was minimised and the new one is not. Other
    // changes, such as maximising, end here without effect.
    if (static_cast<QWindowStateChangeEvent*>(event)->oldState().testFlag(Qt::WindowMinimized))
      RestoreApplication();
    return;
  }
  // Without a tray host to bring it back, the on-air window minimises normally.
  if (options_.Contains(mfoMinimizeToTray) && tray_ && QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_->show();
    // Queued, so the window is hidden after the state change has been handled, not in the middle
    // of it.
    QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
  }
}

void TMainForm::RestoreApplication() {
  // A restore of the main window (from the task bar, the tray or a second start) brings back
  // every other window of the program that was minimised with it.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window != this && window->isVisible() && window->isMinimized())
      window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  // The tray icon is there only while the window is away, so it goes when the window returns.
  if (tray_ && tray_->isVisible()) tray_->hide();
}

// Follows changes of the screen layout. Existing screens are watched at once and later ones
// through screenAdded, so a screen plugged in during the run also reports its size changes.
void TMainForm::WatchDisplays() {
  // Queued: a removed screen has left Qt's list only once its signal has returned.
  auto refresh = [this] {
    QMetaObject::invokeMethod(this, &TMainForm::RefreshMonitor, Qt::QueuedConnection);
  };
  auto watch = [this, refresh](QScreen* screen) {
    connect(screen, &QScreen::availableGeometryChanged, this, refresh);
  };
  for (QScreen* screen : QGuiApplication::screens())
    watch(screen);
  connect(qApp, &QGuiApplication::screenAdded, this, [watch, refresh](QScreen* screen) {
    watch(screen);
    refresh();
  });
  connect(qApp, &QGuiApplication::screenRemoved, this, refresh);
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, refresh);
}

// Keeps the window reachable after a screen was added, removed or resized. It first finds the
// screen the window belongs to, then fills that screen if maximised, or else moves the window back
// into the visible area.
void TMainForm::RefreshMonitor() {
  if (tornDown_) return;
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return;
  QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
  // The window's own screen is not trusted if it has left the list or no longer overlaps the
  // window. Then the screen under the window's centre is used, and if there is none, the primary
  // screen.
  if (!screen || !screens.contains(screen) || !screen->geometry().intersects(frameGeometry()))
    screen = QGuiApplication::screenAt(geometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  monitor_ = screen;
  if (isMaximized() || isFullScreen()) {
    // Fill the screen the window is on now, at that screen's new size.
    if (windowHandle()) windowHandle()->setScreen(screen);
    setGeometry(screen->availableGeometry());
    return;
  }
  const QRect g = geometry();
  const PixelRect r = ClampToScreens({g.x(), g.y(), g.width(), g.height()}, ScreenRects());
  // The geometry is set only when clamping changed it, so a window already in view is not
  // disturbed by each display event.
  if (QRect(r.left, r.top, r.width, r.height) != g) setGeometry(r.left, r.top, r.width, r.height);
}

// An empty result means the dialog was cancelled; the callers then insert nothing.
std::vector<std::string> TMainForm::AskForFilesToInsert() {
  FileRequest request;
  request.title = Tr("Insert Files");
  request.folder = GetDefaultDirectory(instance_->GetConfig(), "InsertFiles", "");
  request.filters = ParseFilterText(GetAudioFileFilter(instance_));
  request.multiple = true;
  const std::optional<FileAnswer> answer = Prompter().OpenFiles(request);
  return answer ? answer->files : std::vector<std::string>{};
}

void TMainForm::InsertFiles() {
  // Looked up before the dialog opens, because the dialog takes the focus and the view could not
  // be found by focus afterwards.
  TPlaybackTreeView* view = GetFocusedPlaylistView();
  if (!view) return;
  FocusKeeper keep;
  const std::vector<std::string> files = AskForFilesToInsert();
  if (files.empty()) return;
  // The insert position is asked for after the dialog has closed, so it fits the list as it is
  // then; a playlist on air can move on while files are being picked.
  view->Control()->InsertFiles(view->GetInsertIndex(), MakeStrings(files));
}

void TMainForm::InsertPlaylist() {
  TPlaybackTreeView* view = GetFocusedPlaylistView();
  if (!view) return;
  FocusKeeper keep;
  const Ref<IPlaylist> temporary = instance_->GetFactory()->CreateTemporaryPlaylist();
  // The list is loaded into a temporary playlist first, so a cancelled or failed load leaves the
  // deck's playlist untouched.
  if (!LoadPlaylistWithProgressForm(instance_, temporary, Tr("Insert Playlist"), nullptr, false)) return;
  view->Control()->InsertList(view->GetInsertIndex(), Ref<IBaseList>(temporary.get()));
}

void TMainForm::InsertContainer() {
  TPlaybackTreeView* view = GetFocusedPlaylistView();
  if (!view) return;
  FocusKeeper keep;
  const std::vector<std::string> files = AskForFilesToInsert();
  if (files.empty()) return;
  const Ref<IPlaylistItem> container = instance_->GetFactory()->CreateContainerPlaylistItem();
  container->SetTitle(Tr("Container"));
  if (const Ref<IContainerPlaylistItem> inner = Query<IContainerPlaylistItem>(container))
    inner->GetPlaylist()->InsertFiles(0, MakeStrings(files));
  EditAndInsertItem(container);
}

// Opens the item editor and inserts the item into the focused playlist. If the editor reports
// false, the item is dropped.
void TMainForm::EditAndInsertItem(const Ref<IPlaylistItem>& item) {
  TPlaybackTreeView* view = GetFocusedPlaylistView();
  if (!view || !item) return;
  // Without the editor's library the item goes in as it was made.
  if (Services().editItemModal && !Services().editItemModal(this, instance_, item)) return;
  view->setFocus();
  const Ref<IPlaybackControl> control = view->Control();
  control->Insert(view->GetInsertIndex(), Ref<IInterface>(static_cast<IInterface*>(item.get())));
}

// Takes a playlist from the browser into the first playlist. Mode 1 inserts at the next index to
// play, mode 2 at the view's insert position, and any other value except 0 appends.
void TMainForm::LoadPlaylistFromBrowser(const Ref<IPlaylist>& playlist, int mode) {
  if (PlaylistCount() == 0 || !playlist) return;
  const Ref<IPlaybackControl> control = engine_->GetPlaybackControl(0);
  TPlaybackTreeView& view = playlistForms_[0]->View();
  if (mode == 0) {
    const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
    // Mode 0 leaves the choice to the keyboard: with Shift held it becomes 1, otherwise 2. The
    // keys are queried at this moment, not taken from the last event.
    mode = keys.testFlag(Qt::ShiftModifier) ? 1 : 2;
  }
  const Ref<IBaseList> list(playlist.get());
  if (mode == 1)
    control->InsertList(control->GetNextIndex(), list);
  else if (mode == 2)
    control->InsertList(view.GetInsertIndex(), list);
  else
    control->Append(Ref<IBaseList>(playlist->Clone().get()));
}

void TMainForm::ShowControlPanel(const Guid& pageCategory) {
  FocusKeeper keep;
  if (panelLocked_) {
    // A wrong or cancelled password leaves the panel locked and closed. After a correct one it
    // stays unlocked until the lock command is used.
    if (!CheckPassword(configPassword_)) return;
    panelLocked_ = false;
  }
  if (Services().showControlPanel) {
    Services().showControlPanel(this, pageCategory, instance_);
  } else if (const Ref<ILogger> logger = instance_->GetLogger()) {
    logger->SystemLog(lcWarning, TrFormat("%s is not available.", {Tr("The control panel")}));
  }
  updateActions();
}

void TMainForm::RunScript() {
  FocusKeeper keep;
  Ref<IScriptingModule> scripting;
  if (const Ref<IModuleList> modules = instance_->GetModules())
    for (std::int32_t i = 0; i < modules->GetCount() && !scripting; ++i)
      scripting = Query<IScriptingModule>(modules->GetItem(i));
  // The first module that offers scripting runs the script. ApplyVisibility hides the command when
  // there is none, and this test covers the same case.
  if (!scripting) return;
  FileRequest request;
  request.title = Tr("Run Script");
  request.folder = GetDefaultDirectory(instance_->GetConfig(), "RunScript", "");
  request.filters = ParseFilterText(GetScriptFileFilter());
  const std::optional<FileAnswer> answer = Prompter().OpenFiles(request);
  if (!answer || answer->files.empty()) return;
  try {
    scripting->RunScript(answer->files.front());
  } catch (const std::exception& e) {
    ShowMessage(TrFormat("Error running script: %s", {e.what()}), TMsgDlgType::mtError);
  }
}

// Matches by object identity, not by caption. The result is null if no window was made for the
// database or if the window has been destroyed since.
QWidget* TMainForm::FindDatabaseWindow(const Ref<IDatabase>& database) const {
  for (const DatabaseWindow& entry : databaseWindows_)
    if (entry.database.get() == database.get()) return entry.window.data();
  return nullptr;
}

// Rebuilds the database menu, the button and the list of open windows from the current databases.
// It runs in Build and again on each message from the database list.
void TMainForm::UpdateDatabaseMenu() {
  if (tornDown_) return;
  menuDatabases_.clear();
  if (const Ref<IDatabaseList> list = instance_->GetDatabases()) {
    // The list is read in one read section, so a database removed meanwhile cannot shift it.
    std::vector<Ref<IDatabase>> databases;
    list->BeginRead();
    try {
      for (std::int32_t i = 0; i < list->GetCount(); ++i)
        databases.push_back(list->GetDatabase(i));
    } catch (...) {
      // The read section must be closed on an exception too, or the list would stay locked for
      // writers.
      list->EndRead();
      throw;
    }
    list->EndRead();
    // The checks run on the copied references after the read section has ended, so it is held no
    // longer than the copying takes.
    for (const Ref<IDatabase>& database : databases) {
      const Ref<IKestrovaDB> db = Query<IKestrovaDB>(database);
      if (db && db->GetEnabled() && db->GetOptions().Contains(TDBOption::dboDatabaseButtonInPlayoutWindow))
        menuDatabases_.push_back(db);
    }
  }
  // Windows of databases no longer listed go.
  for (auto it = databaseWindows_.begin(); it != databaseWindows_.end();) {
    const bool listed = std::any_of(
        menuDatabases_.begin(), menuDatabases_.end(),
        [&](const Ref<IKestrovaDB>& db) { return static_cast<IDatabase*>(db.get()) == it->database.get(); });
    if (listed && it->window) {
      ++it;
      continue;
    }
    // Reached for a database that is gone, disabled or without the button option, and for an entry
    // whose window no longer exists; deleting a null pointer does nothing.
    delete it->window.data();
    it = databaseWindows_.erase(it);
  }
  // Clearing removes the old entries with their captured indexes, which would no longer fit the
  // new list.
  mnuDatabases_->clear();
  const bool any = !menuDatabases_.empty() && Services().createDatabaseWindow;
  acDatabase->setVisible(any);
  for (auto& [b, action] : toolActions_)
    if (b == tbDatabase_) action->setVisible(any);
  if (!any) return;
  for (std::size_t i = 0; i < menuDatabases_.size(); ++i) {
    QAction* entry = mnuDatabases_->addAction(Q(menuDatabases_[i]->GetCaption()));
    entry->setCheckable(true);
    connect(entry, &QAction::triggered, this, [this, i] { ToggleDatabaseWindow(i); });
  }
  if (menuDatabases_.size() == 1) {
    // One database: the button toggles its window directly and shows a check mark. Two or more:
    // the click opens the menu, and the check marks move to its entries.
    tbDatabase_->setMenu(nullptr);
    acDatabase->setCheckable(true);
  } else {
    tbDatabase_->setMenu(mnuDatabases_);
    tbDatabase_->setPopupMode(QToolButton::InstantPopup);
    acDatabase->setCheckable(false);
    acDatabase->setChecked(false);
  }
}

// Creates the window on first use and afterwards only shows or hides it, so it keeps its state
// between uses.
void TMainForm::ToggleDatabaseWindow(std::size_t index) {
  if (index >= menuDatabases_.size() || !Services().createDatabaseWindow) return;
  const Ref<IDatabase> database(menuDatabases_[index].get());
  QWidget* window = FindDatabaseWindow(database);
  if (!window) {
    window = Services().createDatabaseWindow(this, database, instance_);
    if (!window) return;
    if (GuiRuntime* runtime = GuiRuntime::Current()) window->setWindowIcon(runtime->Icon("mainicon_02"));
    databaseWindows_.push_back({database, window});
  }
  window->setVisible(!window->isVisible());
  updateActions();
}

void TMainForm::ToggleCartwall() {
  if (!cartwall_) return;
  cartwall_->setVisible(!cartwall_->isVisible());
  updateActions();
}

void TMainForm::ToggleSystemLog() {
  if (!logWindow_) return;
  logWindow_->setVisible(!logWindow_->isVisible());
}

// Takes everything apart in an order in which no part is used after its deletion. It may be called
// repeatedly: RunMainForm calls it after the event loop, and the destructor calls it again without
// effect.
void TMainForm::Teardown() {
  if (tornDown_ || !built_) {
    tornDown_ = true;
    return;
  }
  // Set before anything is taken down, so queued calls and focus or display events arriving
  // meanwhile return early.
  tornDown_ = true;
  clock_.stop();
  actionTimer_.stop();
  // 1: no message reaches the form any more.
  if (focusConnection_) disconnect(focusConnection_);
  for (const Ref<IObservable>& observable : observed_)
    queue_->Unobserve(observable);
  observed_.clear();
  observedDatabases_ = nullptr;
  observedRemote_ = nullptr;
  queue_.reset();
  // Database windows go before the instance shuts down, while the databases they show are still
  // held.
  for (DatabaseWindow& entry : databaseWindows_)
    delete entry.window.data();
  databaseWindows_.clear();
  menuDatabases_.clear();
  // 2, 3.
  ExecuteStandardList(salShutdown);
  instance_->Shutdown();
  // 4: positions.
  IConfiguration& config = *instance_->GetConfig();
  // Positions are saved while the windows still exist, so this has to come before the deletions.
  if (options_.Contains(mfoRememberPosition)) SaveWindowPosition(config, "MainWindow", *this);
  if (cartwall_ && cartOwnWindow_ && cartWindowOptions_.Contains(cwwoRememberPosition))
    SaveWindowPosition(config, "Cartwall", *cartwall_);
  // 5: windows.
  delete logWindow_;
  logWindow_ = nullptr;
  // The engine lets go of the plugin before the browser host is deleted.
  if (browserPlugin_) engine_->RemoveDesktopPlugin(browserPlugin_);
  browserPlugin_ = nullptr;
  delete browserHost_;
  browserHost_ = nullptr;
  for (QWidget* window : screenObjects_)
    delete window;
  screenObjects_.clear();
  delete progress_;
  progress_ = nullptr;
  delete cartwall_;
  cartwall_ = nullptr;
  // 6: panels and playlist windows, so no panel observes a deck when the engine finalises.
  for (std::size_t i = 0; i < playlistForms_.size(); ++i) {
    // The panels of a playlist go before its window, matched by index as CreatePlaylists stored
    // them.
    for (TOrdinaryPlayer* panel : players_[i])
      delete panel;
    players_[i].clear();
    delete playlistForms_[i];
  }
  playlistForms_.clear();
  players_.clear();
  deckCount_ = 0;
  delete tray_;
  tray_ = nullptr;
  // 7.
  engine_->Finalize();
  // PlayerStates and UpdateCaption test for a null engine, so a late call finds nothing to do.
  engine_ = nullptr;
}

// Runs the main window from start to end and returns the exit code of the event loop. The caller
// owns the form, which is already torn down on return.
int RunMainForm(TMainForm& form) {
  form.Build();
  // Queued, so the close event finishes before the event loop is told to quit.
  QObject::connect(&form, &TMainForm::closedForGood, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  form.show();
  const int code = QApplication::exec();
  // Torn down while the QApplication still exists, because widgets must not outlive it.
  form.Teardown();
  return code;
}

}  // namespace kes::gui
