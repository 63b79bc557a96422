#pragma once

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QTabBar>
#include <QToolBar>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/interfaces/ICartWall.h"
#include "core/interfaces/IInstanceData.h"
#include "core/messaging/MessageQueue.h"
#include "gui/base/GUITypes.h"
#include "gui/player/PlayerPanel.h"

namespace kes::gui {

/// One cart set offered as a favourite: its full path and the name shown (the file name
/// without extension).
struct CartFavorite {
  std::string path;
  std::string name;
};
/// The favourites of "Favorite0", "Favorite1", ... up to the first empty value: a folder adds its
/// "*.kxc" files (no subfolders) sorted by name, any other value its path. Qt-free.
std::vector<CartFavorite> ReadCartFavorites(IConfiguration& config);
/// The favourite index "CARTWALL NEXT SET" (`forward`) or "... PREVIOUS SET" selects from
/// `current` (-1: none) among `count` favourites, wrapping; -1 without favourites. Qt-free.
int StepFavorite(int current, int count, bool forward);

/// The cart wall window: a grid of cart slot panels, the toolbar (load, save, close all, PFL
/// mode) and the favourite cart sets as drop-down, tabs and buttons kept on one index. Its own
/// window is a top-level widget; embedded it is a child without frame. GUI thread only; the
/// wall outlives the form, which owns its panels through Qt.
class TCartWallForm : public QWidget {
  Q_OBJECT

 public:
  TCartWallForm(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<ICartWallControl>& wall,
                bool ownWindow);
  ~TCartWallForm() override;

  /// Loads a cart set: the first child "CartWall" or "Cartwall" of the root goes to the wall; a
  /// file without one changes nothing and writes a warning. Raises the loader's errors (the
  /// parser's text with line and position) with the wall as it was.
  virtual void LoadFromFile(const std::string& fileName);
  /// Writes the set (root "KestrovaCartwall", Version "2") atomically. Raises on failure.
  void SaveToFile(const std::string& fileName);
  /// Carries out the "CARTWALL ..." commands of the remote controller; false for other texts.
  bool ExecuteCommand(const std::string& command);
  /// Client size from the grid, the first panel's preferred height and the spacing.
  void SetDefaultSize();

  void ShowLoadDialog();
  void ShowSaveDialog();
  void CloseAll();
  /// Selects favourite `index` (-1: none) in the three controls; with `load`, loads its file
  /// (a failure shows its message).
  void SelectFavorite(int index, bool load);
  int CurrentFavorite() const noexcept { return current_; }
  const std::vector<CartFavorite>& Favorites() const noexcept { return favorites_; }
  TCartwallOptions Options() const noexcept { return options_; }
  int Spacing() const noexcept { return spacing_; }
  const std::vector<TCartPlayer*>& Panels() const noexcept { return panels_; }
  QComboBox& FavoritesDropDown() { return *combo_; }
  QTabBar& FavoritesTabs() { return *tabs_; }
  QWidget& FavoritesButtons() { return *buttonBox_; }
  QWidget& Toolbar() { return *top_; }
  QAction& PFLAction() { return *pfl_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void HandleMessage(const Ref<IBaseMessage>& message);
  void Broadcast(const char* name);
  void LogError(const std::string& text);
  /// Loads a favourite or a toolbar choice, showing a failure.
  void LoadShowingErrors(const std::string& fileName);

  Ref<IInstanceData> instance_;
  Ref<ICartWallControl> wall_;
  bool ownWindow_;
  TCartwallOptions options_{cwoToolbar, cwoFavoritesTabs};
  int spacing_ = 2;
  std::vector<CartFavorite> favorites_;
  int current_ = -1;
  std::vector<TCartPlayer*> panels_;
  std::unique_ptr<GuiMessageQueue> queue_;
  Ref<IObservable> observedWall_, observedRemote_;
  QWidget* top_ = nullptr;
  QComboBox* combo_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QAction* load_ = nullptr;
  QAction* save_ = nullptr;
  QAction* clear_ = nullptr;
  QAction* pfl_ = nullptr;
  QWidget* grid_ = nullptr;
  QWidget* buttonBox_ = nullptr;
  QButtonGroup* buttons_ = nullptr;
  QTabBar* tabs_ = nullptr;
  bool selecting_ = false;
};

}  // namespace kes::gui
