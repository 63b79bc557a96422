#pragma once

#include <QGridLayout>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

#include "gui/main/MainForm.h"

namespace kes::gui {

/// The automatic on-air main window (mode "playout"): the playlist windows stacked at equal
/// heights in a vertical splitter, the embedded cart wall and the progress strip under them,
/// the browser host and screen objects on the right, and every deck panel in one row across the
/// bottom at the height of the tallest (a row per playlist when the window is too narrow for
/// the panels' contents). GUI thread only; Qt owns the panes and layouts.
class TAutoMainForm final : public TMainForm {
  Q_OBJECT
 public:
  explicit TAutoMainForm(const Ref<IInstanceData>& instance, QWidget* parent = nullptr);

  /// Whether the decks stand in one row per playlist (the window is too narrow for one row).
  bool DecksWrapped() const noexcept { return wrapped_; }
  /// Gives the deck row the largest preferred height of the deck panels (their skins and
  /// progress bars decide), keeping the status bar just below it.
  void AdjustPlayerRow();
  /// Sets the playlist windows to equal heights (the last one takes what the division leaves).
  void EqualizePlaylists();

  QSplitter* PlaylistSplitter() const noexcept { return playlists_; }
  QWidget* PlayerRow() const noexcept { return playerRow_; }

  /// The splitter handle width between playlist windows, in pixels.
  static constexpr int kSplitterHandle = 2;
  /// The padding of the deck row on every side, in pixels.
  static constexpr int kPlayerRowPadding = 2;
  /// The margins around the parts of the left and right panes, in pixels.
  static constexpr int kMargin = 2;

 protected:
  void PlacePlaylistWindow(std::int32_t playlist) override;
  void PlacePlayer(std::int32_t playlist, std::int32_t deck) override;
  void PlaceCartwall() override;
  void PlaceProgressPanel() override;
  void PlaceBrowserHost() override;
  void PlaceScreenObject(QWidget* toolWindow) override;

  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct PlacedDeck {
    TOrdinaryPlayer* panel;
    std::int32_t playlist;
  };
  /// Puts the decks in one row, or one row per playlist when one row does not fit the window's
  /// width; `force` lays them out again even when the arrangement stays.
  void ArrangeDecks(bool force);

  QWidget* main_ = nullptr;
  QVBoxLayout* leftLayout_ = nullptr;
  QVBoxLayout* rightLayout_ = nullptr;
  QSplitter* playlists_ = nullptr;
  QWidget* playerRow_ = nullptr;
  QGridLayout* playerGrid_ = nullptr;
  std::vector<PlacedDeck> decks_;
  bool wrapped_ = false;
  int rows_ = 1;
};

}  // namespace kes::gui
