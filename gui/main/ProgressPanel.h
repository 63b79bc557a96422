#pragma once

#include <QTimer>
#include <QWidget>
#include <vector>

#include "core/interfaces/IEngine.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlayerControl.h"
#include "gui/base/GUIOptions.h"

namespace kes::gui {

/// The player whose bar the strip shows among the engine's active players, in list order: the
/// first one, skipping cart slots (`isCart`) with pboIgnoreCartwall; -1 when none qualifies.
/// Qt-free.
int ChooseProgressPlayer(const std::vector<bool>& isCart, TProgressBarOptions options);

/// The strip of the main window with the progress bar of the first active player. Its timer only
/// reads the engine and asks for a repaint; the drawing happens in paintEvent. GUI thread only;
/// it holds the engine, the owner holds the strip.
class TProgressPanel : public QWidget {
  Q_OBJECT

 public:
  TProgressPanel(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<IEngine>& engine);

  /// One timer tick (tests call it directly).
  void Refresh();
  int UpdateInterval() const { return timer_.interval(); }
  TProgressBarOptions Options() const noexcept { return options_; }
  /// The player whose bar was drawn last; null while the idle bar shows.
  const Ref<IPlayerControl>& ShownPlayer() const noexcept { return player_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Ref<IInstanceData> instance_;
  Ref<IEngine> engine_;
  QTimer timer_;
  ProgressBarColors colors_;
  TProgressBarOptions options_{pboEnabled, pboRamp, pboSplit};
  Ref<IPlayerControl> player_;
};

}  // namespace kes::gui
