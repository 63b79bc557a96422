#pragma once

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/interfaces/IActionList.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IKestrovaDB.h"
#include "core/messaging/MessageQueue.h"
#include "gui/base/GUITypes.h"

namespace kes::gui {

class TCartWallForm;
class TOrdinaryPlayer;
class TPlaybackForm;
class TPlaybackTreeView;
class TProgressPanel;
class TSystemLogViewerForm;

/// Sets the process's nice value; false when the system refused it. Tests inject their own.
using PrioritySetter = std::function<bool(int nice)>;

/// The on-air main window: it makes the engine on the instance, one playlist window per
/// playlist with its deck panels, the cart wall, the progress strip, the browser host and the
/// screen objects, offers the toolbar and menus, opens the start desktop at first show, asks
/// before closing, and takes everything down in order in Teardown. Where the panels go is left
/// to the subclass (the six Place operations). GUI thread only; it owns the engine and, through
/// Qt, every panel and window it made.
class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  /// The window class by which another start finds this window (the application name).
  static constexpr const char* kWindowClass = "Kestrova";
  /// The property of a screen object's window that holds its section ("ScreenObject%d").
  static constexpr const char* kScreenObjectSection = "screenObjectSection";

  explicit TMainForm(const Ref<IInstanceData>& instance, QWidget* parent = nullptr);
  ~TMainForm() override;

  /// Makes the engine and every part in order (the placements are called on the subclass, so
  /// this runs after construction). Call once.
  void Build();
  /// Takes everything down in order: queues and observers first, the "Before Shutdown" list,
  /// the instance's Shutdown, the positions, the windows and panels, then the engine's Finalize.
  /// Runs once; the destructor calls it when nobody did.
  void Teardown();
  /// The first-show work (the first showEvent calls it); a subclass places its parts around it.
  virtual void FirstShow();

  // The operations of the menus and the toolbar.
  void OpenDesktop(const std::string& fileName);
  /// Saves the desktop; a failure shows its text and answers false.
  bool SaveDesktop();
  bool SaveDesktopAs();
  void SaveDesktopDefault();
  void NewDesktop();
  void OpenDesktopWithDialog();
  void OpenPlaylist(std::int32_t index);
  void SavePlaylist(std::int32_t index);
  bool QuerySaveDesktop();
  /// The close question: playing decks and cart slots, the desktop, the Shutdown password (a
  /// subclass may add its own question after these agreed).
  virtual bool CloseQuery();
  void UpdateCaption();
  /// The view of the first playlist window whose view has the focus, else null.
  TPlaybackTreeView* GetFocusedPlaylistView() const;
  void UpdateInsertActions();
  /// Visibility and check marks of the actions; runs on focus changes, before each menu opens,
  /// on every queue message and from a 250 ms timer.
  void updateActions();
  /// Asks for audio files to insert (the "InsertFiles" folder); none when the user cancels.
  std::vector<std::string> AskForFilesToInsert();
  void InsertFiles();
  void InsertPlaylist();
  void InsertContainer();
  void EditAndInsertItem(const Ref<IPlaylistItem>& item);
  void LoadPlaylistFromBrowser(const Ref<IPlaylist>& playlist, int mode);
  void ShowControlPanel(const Guid& pageCategory);
  void RunScript();
  void UpdateDatabaseMenu();
  QWidget* FindDatabaseWindow(const Ref<IDatabase>& database) const;
  void ToggleDatabaseWindow(std::size_t index);
  void ToggleCartwall();
  void ToggleSystemLog();
  /// Runs the "Menu" action at `index`; an error shows "Error executing action: %s".
  void ExecuteMenuAction(std::int32_t index);
  /// Brings back the program's other windows minimised with this one (runs when this window
  /// leaves the minimised state).
  void RestoreApplication();
  /// After a display change: takes the screen the window is on now and keeps the window on it
  /// (a maximised window fills that screen's new area, another is kept inside the screens).
  void RefreshMonitor();
  /// The screen the window was on at the last display change (null before the first).
  QScreen* Monitor() const noexcept { return monitor_; }

  /// Replaces the process priority setter (tests); null restores setpriority.
  static void SetPrioritySetter(PrioritySetter setter);

  // What the subclasses and tests reach.
  const Ref<IEngine>& Engine() const noexcept { return engine_; }
  const Ref<IInstanceData>& Instance() const noexcept { return instance_; }
  std::int32_t PlaylistCount() const noexcept { return static_cast<std::int32_t>(playlistForms_.size()); }
  TPlaybackForm* PlaylistWindow(std::int32_t index) const { return playlistForms_.at(index); }
  TOrdinaryPlayer* Player(std::int32_t playlist, std::int32_t deck) const {
    return players_.at(playlist).at(deck);
  }
  std::int32_t DeckCount() const noexcept { return deckCount_; }
  TCartWallForm* Cartwall() const noexcept { return cartwall_; }
  bool CartwallOwnWindow() const noexcept { return cartOwnWindow_; }
  TProgressPanel* ProgressPanel() const noexcept { return progress_; }
  QWidget* BrowserHost() const noexcept { return browserHost_; }
  const std::vector<QWidget*>& ScreenObjects() const noexcept { return screenObjects_; }
  const std::vector<Ref<IKestrovaDB>>& MenuDatabases() const noexcept { return menuDatabases_; }
  TSystemLogViewerForm* SystemLogWindow() const noexcept { return logWindow_; }
  QSystemTrayIcon* TrayIcon() const noexcept { return tray_; }
  TMainFormOptions Options() const noexcept { return options_; }
  bool ControlPanelLocked() const noexcept { return panelLocked_; }
  QWidget* LeftPane() const noexcept { return left_; }
  QWidget* RightPane() const noexcept { return right_; }
  QToolBar* MainToolbar() const noexcept { return toolbar_; }
  QLabel* StatusPanel(int index) const noexcept { return index == 0 ? status0_ : status1_; }
  QMenu* OpenMenu() const noexcept { return mnuOpen_; }
  QMenu* SaveMenu() const noexcept { return mnuSave_; }
  QMenu* InsertMenu() const noexcept { return mnuInsert_; }
  QMenu* ActionsMenu() const noexcept { return mnuActions_; }
  QMenu* AboutMenu() const noexcept { return mnuAbout_; }
  QMenu* DatabaseMenu() const noexcept { return mnuDatabases_; }
  QMenu* EventsMenu() const noexcept { return mnuEvents_; }
  QToolButton* DatabaseButton() const noexcept { return tbDatabase_; }
  QToolButton* EventsButton() const noexcept { return tbEvents_; }
  QToolButton* InsertButton() const noexcept { return tbInsert_; }
  QToolButton* CartwallButton() const noexcept { return tbCartwall_; }
  QToolButton* ActionsButton() const noexcept { return tbActions_; }

  QAction *acSaveDesktop = nullptr, *acSaveAs = nullptr, *acSaveDesktopDefault = nullptr,
          *acOpenDesktop = nullptr, *acDeleteItem = nullptr, *acProperties = nullptr,
          *acInsertFiles = nullptr, *acInsertPlaylist = nullptr, *acInsertContainer = nullptr,
          *acEvents = nullptr, *acCartWall = nullptr, *acDatabase = nullptr, *acRunScript = nullptr,
          *acControlPanel = nullptr, *acLockControlPanel = nullptr, *acAbout = nullptr, *acNew = nullptr;

 signals:
  /// The window closed after the close question agreed (the run's loop ends on it).
  void closedForGood();

 protected:
  // Where the parts go (the automatic and layout windows decide).
  virtual void PlacePlaylistWindow(std::int32_t playlist) = 0;
  virtual void PlacePlayer(std::int32_t playlist, std::int32_t deck) = 0;
  virtual void PlaceCartwall() = 0;
  virtual void PlaceProgressPanel() = 0;
  virtual void PlaceBrowserHost() = 0;
  virtual void PlaceScreenObject(QWidget* toolWindow) = 0;

  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateActions();
  void CreateToolbar();
  void CreateStatusBar();
  void ApplyPriority();
  void FillActionMenu();
  void CreatePlaylists();
  void CreateCartwall();
  void CreateProgressPanel();
  void CreateBrowserHost();
  void FillInsertMenu();
  void CreateScreenObjects();
  void ApplyVisibility();
  void ApplySkinToolbar();
  void AddPlaylistMenuEntries();
  void ApplyToolbarSettings();
  void PlaceOnMonitor(QWidget& window, const std::string& name, bool maximizedByDefault,
                      const std::function<void()>& beforeStored);
  void ObserveServices();
  void HandleGUIMessage(const Ref<IBaseMessage>& message);
  void FocusChanged();
  void WatchDisplays();
  void ExecuteStandardList(TStandardActionList kind);
  void LogError(const std::string& text);
  QIcon ToolbarIcon(int index) const;
  /// States of every deck of every playlist and every cart slot.
  std::vector<TPlayerState> PlayerStates() const;

  Ref<IInstanceData> instance_;
  Ref<IEngine> engine_;
  std::unique_ptr<GuiMessageQueue> queue_;
  std::vector<Ref<IObservable>> observed_;
  Ref<IObservable> observedDatabases_, observedRemote_;
  std::vector<TPlaybackForm*> playlistForms_;
  std::vector<std::vector<TOrdinaryPlayer*>> players_;
  std::int32_t deckCount_ = 0;
  TCartWallForm* cartwall_ = nullptr;
  bool cartOwnWindow_ = false;
  bool cartAlwaysShowButton_ = false;
  TCartwallWindowOptions cartWindowOptions_{cwwoOpenAtStartup, cwwoRememberPosition};
  TCartwallEmbeddedOptions cartEmbeddedOptions_{cweoVisibleAtStartup};
  TProgressPanel* progress_ = nullptr;
  QWidget* browserHost_ = nullptr;
  Ref<IEngineDesktopPlugin> browserPlugin_;
  std::vector<QWidget*> screenObjects_;
  std::vector<Ref<IKestrovaDB>> menuDatabases_;
  struct DatabaseWindow {
    Ref<IDatabase> database;
    QPointer<QWidget> window;
  };
  std::vector<DatabaseWindow> databaseWindows_;
  Ref<IActionList> menuActions_;
  std::vector<Ref<IFactoryClass>> addableClasses_;
  QSystemTrayIcon* tray_ = nullptr;
  TSystemLogViewerForm* logWindow_ = nullptr;
  std::string configPassword_;
  bool panelLocked_ = false;
  TMainFormOptions options_{mfoRememberPosition, mfoStatusBar, mfoSaveConfirmation};
  TLogCategories statusCategories_;
  bool toolbarList_ = false, toolbarCaptions_ = true, toolbarAutoSize_ = false;
  bool firstShow_ = true;
  bool built_ = false;
  bool tornDown_ = false;
  bool closing_ = false;
  QSplitter* splitter_ = nullptr;
  QWidget* left_ = nullptr;
  QWidget* right_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QToolButton *tbNew_ = nullptr, *tbOpen_ = nullptr, *tbSave_ = nullptr, *tbInsert_ = nullptr,
              *tbProperties_ = nullptr, *tbDelete_ = nullptr, *tbEvents_ = nullptr, *tbActions_ = nullptr,
              *tbCartwall_ = nullptr, *tbDatabase_ = nullptr, *tbAbout_ = nullptr;
  QAction *sep0_ = nullptr, *sep1_ = nullptr, *sep2_ = nullptr;
  std::vector<std::pair<QToolButton*, QAction*>> toolActions_;
  QMenu *mnuOpen_ = nullptr, *mnuSave_ = nullptr, *mnuInsert_ = nullptr, *mnuActions_ = nullptr,
        *mnuAbout_ = nullptr, *mnuDatabases_ = nullptr, *mnuEvents_ = nullptr;
  QLabel *status0_ = nullptr, *status1_ = nullptr;
  QTimer clock_;
  QTimer actionTimer_;
  QMetaObject::Connection focusConnection_;
  QPointer<QScreen> monitor_;
};

/// The run of an on-air mode: builds the form, shows it, runs the event loop until the form has
/// closed after its close question, then tears it down (before anything else goes). GUI thread.
int RunMainForm(TMainForm& form);

}  // namespace kes::gui
