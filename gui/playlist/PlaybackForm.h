#pragma once

#include <QButtonGroup>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <memory>

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/messaging/MessageQueue.h"
#include "gui/player/PlayerPresenter.h"

namespace kes::gui {

class TPlaybackTreeView;

/// The self-painted strip above or below a playlist: ASSIST/AUTO, STOP/PLAY/NEXT, the remaining
/// duration, the item count and the next event. GUI thread only; reads the control in its own
/// getters and makes no Qt call while any of its locks is held.
class TKestrovaControlBar : public QWidget {
  Q_OBJECT

 public:
  TKestrovaControlBar(QWidget* parent, const Ref<IPlaybackControl>& control,
                      const Ref<IInstanceData>& instance);
  ~TKestrovaControlBar() override;

  TControlBarOptions Options() const noexcept { return options_; }
  /// The layout of the last paint (tests click on its rectangles).
  const ControlBarLayout& Layout() const noexcept { return layout_; }
  /// Runs what a click at `pos` does (the release of a press there).
  void ClickAt(const QPoint& pos);
  /// One pass of the 200 ms timer (the timer calls it; tests call it directly).
  void Tick();
  /// Whether the last paint lit the AUTO button in its active colour.
  bool AutoLit() const noexcept { return autoLit_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ControlBarFacts ReadFacts();
  ControlBarTextMetrics Metrics() const;
  void Run(BarAction action);
  void HandleMessage(const Ref<IBaseMessage>& message);

  Ref<IPlaybackControl> control_;
  Ref<IInstanceData> instance_;
  Ref<IEventList> events_;
  std::unique_ptr<GuiMessageQueue> queue_;
  QTimer timer_;
  TControlBarOptions options_ = kDefaultControlBarOptions;
  QFont font_;
  QColor fontColor_;
  std::array<TColor, kPlayerButtonCount> buttonColors_{}, buttonActiveColors_{};
  TColor assistColor_, autoColor_, assistActiveColor_ = 0x00FF00, autoActiveColor_ = 0x0000FF;
  ControlBarLayout layout_;
  ControlBarFacts facts_;
  TTimeValue lastRemaining_ = -1;
  QPoint pressPoint_{-1, -1};
  bool autoLit_ = true;
};

/// The window of one playlist: its view and control bar, and the ASSIST/AUTO/STOP/PLAY/NEXT tool
/// buttons of the top panel. GUI thread only; the control outlives the window.
class TPlaybackForm : public QWidget {
  Q_OBJECT

 public:
  TPlaybackForm(QWidget* parent, const Ref<IPlaybackControl>& control, const Ref<IInstanceData>& instance);
  ~TPlaybackForm() override;

  TPlaybackTreeView& View() const noexcept { return *view_; }
  TKestrovaControlBar& ControlBar() const noexcept { return *bar_; }
  QWidget& TopPanel() const noexcept { return *top_; }
  QToolButton& AssistButton() const noexcept { return *assist_; }
  QToolButton& AutoButton() const noexcept { return *auto_; }
  QToolButton& StopButton() const noexcept { return *stop_; }
  QToolButton& PlayButton() const noexcept { return *play_; }
  QToolButton& NextButton() const noexcept { return *next_; }
  QWidget& AutomationButtons() const noexcept { return *automationButtons_; }
  /// Sets the tool buttons from the control (on creation and on every change of the control).
  void UpdateButtons();

 private:
  void HandleMessage(const Ref<IBaseMessage>& message);

  Ref<IPlaybackControl> control_;
  Ref<IInstanceData> instance_;
  QWidget* top_ = nullptr;
  QWidget* automationButtons_ = nullptr;
  QToolButton *assist_ = nullptr, *auto_ = nullptr, *stop_ = nullptr, *play_ = nullptr, *next_ = nullptr;
  QButtonGroup modeGroup_, playGroup_;
  TKestrovaControlBar* bar_ = nullptr;
  TPlaybackTreeView* view_ = nullptr;
  std::unique_ptr<GuiMessageQueue> queue_;
};

}  // namespace kes::gui
