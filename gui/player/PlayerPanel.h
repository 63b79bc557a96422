#pragma once

#include <QFont>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/interfaces/ICartWall.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/interfaces/IPlayerControl.h"
#include "core/messaging/MessageQueue.h"
#include "gui/base/GUIOptions.h"
#include "gui/player/PlayerPresenter.h"

namespace kes::gui {

/// The skinned panel of one player deck: name, state word, time, title and artist, progress bar
/// and button row. GUI thread only; it reads the deck under its read section and makes no Qt
/// call inside it. The deck outlives the panel; the panel holds no lock between events.
class TPlayer : public QWidget {
  Q_OBJECT

 public:
  /// `options` and `buttons` are the defaults of the panel's kind before its section is read.
  TPlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<IPlayerControl>& deck,
          std::string section, TPlayerOptions options = {}, TPlayerButtons buttons = {});
  ~TPlayer() override;

  /// Reads the skin from category "skin", later sections overriding earlier ones.
  void LoadSkin(const std::vector<std::string>& sections);
  int GetPreferredHeight() const;
  TPlayerOptions GetPlayerOptions() const noexcept { return options_; }
  void SetPlayerOptions(TPlayerOptions options);
  TProgressBarOptions GetProgressBarOptions() const noexcept { return progressOptions_; }
  void SetProgressBarOptions(TProgressBarOptions options);
  TPlayerButtons GetButtons() const noexcept { return buttons_; }
  void SetButtons(TPlayerButtons buttons);
  TPlayerDisplayMode GetDisplayMode() const noexcept { return timeSettings_.mode; }
  void SetDisplayMode(TPlayerDisplayMode mode);
  /// Called after GUI or progress-bar options changed from the menu or a remote command.
  void SetChangeNotification(std::function<void()> notify) { changed_ = std::move(notify); }

  const Ref<IPlayerControl>& Deck() const noexcept { return deck_; }
  QString StateText() const { return stateText_; }
  QString TimeText() const { return timeText_; }
  QColor ShownColor() const;
  /// The time display's rectangle of the last paint; an empty rectangle when no time is shown.
  QRect TimeRect() const noexcept { return timeRect_; }
  /// The button's rectangle of the last paint; empty when it is not drawn.
  QRect ButtonRect(TPlayerButton button) const;
  /// One pass of the 100 ms refresh (the timer calls it; tests call it directly).
  void RefreshTimer();
  /// Re-reads the deck and repaints (on every deck change).
  void RefreshState();

 protected:
  /// The deck's facts; the caller holds the deck's read section.
  virtual DeckFacts ReadFacts();
  virtual std::string GetStateText(const DeckFacts& deck);
  virtual TColor GetStateColor(const DeckFacts& deck);
  virtual TPlayerButtons GetVisibleButtons(const DeckFacts& deck);
  virtual void HandleMessage(const Ref<IBaseMessage>& message);
  /// Runs a button's action, outside every lock.
  void RunButton(TPlayerButton button);
  void NotifyChanged();
  /// Adds an observed object to the panel's queue (its messages reach HandleMessage).
  void Observe(const Ref<IObservable>& observable);
  /// The press point of the time display (-1, -1 when the last press hit a button).
  QPoint pressPoint_{-1, -1};
  bool BeginPress(QMouseEvent* event);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

  Ref<IInstanceData> instance_;
  Ref<IPlayerControl> deck_;
  std::string section_;
  TPlayerOptions options_;
  TPlayerButtons buttons_;
  TProgressBarOptions progressOptions_{pboEnabled, pboRamp, pboSplit};
  TimeTextSettings timeSettings_;
  std::string formatRamp_ = "ss";
  std::string rampSeparator_ = "/";
  std::array<std::array<FontDescription, 5>, kPlayerStateCount> fontSpecs_{};
  PanelColors colors_;
  std::array<TColor, kPlayerButtonCount> buttonColors_{};
  std::array<TColor, kPlayerButtonCount> buttonActiveColors_{};
  TColor borderColor_ = 0;
  bool hasBackground_ = false;
  TColor backgroundColor_ = 0;
  ProgressBarColors progressColors_;
  int borderRadius_ = 4, buttonSize_ = 36, progressHeight_ = 24, progressMargin_ = 8;

  void RebuildFonts();

 private:
  void RefreshTime();
  void CycleTimeDisplay(bool backtime);
  static bool EmptyOrErrorState(TPlayerState state);

  std::unique_ptr<GuiMessageQueue> queue_;
  std::vector<Ref<IObservable>> observed_;
  QTimer timer_;
  std::function<void()> changed_;
  std::array<std::array<QFont, 5>, kPlayerStateCount> fonts_{};
  // What the last refresh read.
  DeckFacts facts_;
  bool hasItem_ = false;
  bool showProgress_ = false;
  QString stateText_, timeText_, dynamicTitle_;
  TColor targetColor_ = 0, shownColor_ = 0;
  QRect timeRect_;
  std::array<BarRect, kPlayerButtonCount> buttonRects_{};
  bool suppressRelease_ = false;
  bool focused_ = false;
};

/// A deck panel the operator works with: a click command, dragging and the remote controller's
/// commands. GUI thread only.
class TInteractivePlayer : public TPlayer {
  Q_OBJECT

 public:
  TInteractivePlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<IPlayerControl>& deck,
                     std::string section, TPlayerOptions options, TPlayerButtons buttons);
  ~TInteractivePlayer() override;
  TPlayerCommand GetClickCommand() const noexcept { return clickCommand_; }
  void SetClickCommand(TPlayerCommand command) { clickCommand_ = command; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  /// A plain left press that hit no button: the click command; false when none ran.
  virtual bool RunClickCommand(QMouseEvent* event);
  Ref<IObservable> remote_;
  TPlayerCommand clickCommand_ = pcNone;
};

/// The panel of a deck of a playlist (section "Player<playlist>_<deck>"). GUI thread only.
class TOrdinaryPlayer : public TInteractivePlayer {
  Q_OBJECT

 public:
  TOrdinaryPlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<IPlayerControl>& deck,
                  const Ref<IPlaybackControl>& control);
  /// Carries out "<deck ID> GUIOPTION name ON|OFF|ON/OFF" and "... PROGRESSBAR ..."; false for
  /// other texts and for names that match no option.
  bool ExecuteCommand(const std::string& command);

 protected:
  TPlayerButtons GetVisibleButtons(const DeckFacts& deck) override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  DeckFacts ReadFacts() override;

 private:
  Ref<IPlaybackControl> control_;
  bool automation_ = false;
};

/// The panel of one cart wall slot (section "Cartwall"), with the stack counter and triggers in
/// its state word. GUI thread only.
class TCartPlayer : public TInteractivePlayer {
  Q_OBJECT

 public:
  TCartPlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<ICartPlayerControl>& deck);
  /// Builds a file item for `fileName` with every import step first; only when that succeeded is
  /// the slot closed and the item opened, so a file that cannot be read leaves the slot as it
  /// was. A failure shows "Error loading player: %s"; false then.
  bool OpenFile(const std::string& fileName);
  /// The "Load player" dialog (an existing audio file) through the prompter, then OpenFile.
  void ShowOpenDialog();

 protected:
  DeckFacts ReadFacts() override;
  std::string GetStateText(const DeckFacts& deck) override;
  TColor GetStateColor(const DeckFacts& deck) override;
  TPlayerButtons GetVisibleButtons(const DeckFacts& deck) override;
  bool RunClickCommand(QMouseEvent* event) override;

 private:
  Ref<ICartPlayerControl> cart_;
};

/// The panel of the extra PFL player (section "ExtraPFL"): no buttons. GUI thread only.
class TPFLPlayer : public TPlayer {
  Q_OBJECT

 public:
  TPFLPlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<IPlayerControl>& deck);
};

}  // namespace kes::gui
