#include "gui/main/AutoMainForm.h"

#include <QEvent>
#include <QResizeEvent>
#include <QStatusBar>
#include <algorithm>

#include "core/interfaces/IInstanceData.h"
#include "gui/base/GUIOptions.h"
#include "gui/cartwall/CartWallForm.h"
#include "gui/main/ProgressPanel.h"
#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"

namespace kes::gui {

TAutoMainForm::TAutoMainForm(const Ref<IInstanceData>& instance, QWidget* parent)
    : TMainForm(instance, parent) {
  // The base made the left and right panes in a splitter; the deck row goes under both, so the
  // decks take the whole width of the window.
  QWidget* panes = takeCentralWidget();
  main_ = new QWidget(this);
  main_->setObjectName(QStringLiteral("pnlMain"));
  auto* mainLayout = new QVBoxLayout(main_);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  mainLayout->addWidget(panes, 1);
  playerRow_ = new QWidget(main_);
  playerRow_->setObjectName(QStringLiteral("gpPlayers"));
  playerGrid_ = new QGridLayout(playerRow_);
  playerGrid_->setContentsMargins(kPlayerRowPadding, kPlayerRowPadding, kPlayerRowPadding, kPlayerRowPadding);
  playerGrid_->setHorizontalSpacing(kPlayerRowPadding);
  playerGrid_->setVerticalSpacing(0);
  playerRow_->setFixedHeight(2 * kPlayerRowPadding);
  mainLayout->addWidget(playerRow_, 0);
  setCentralWidget(main_);

  leftLayout_ = new QVBoxLayout(LeftPane());
  leftLayout_->setContentsMargins(0, 0, 0, 0);
  leftLayout_->setSpacing(kMargin);
  playlists_ = new QSplitter(Qt::Vertical, LeftPane());
  playlists_->setObjectName(QStringLiteral("pnlPlaylists"));
  playlists_->setHandleWidth(kSplitterHandle);
  playlists_->setChildrenCollapsible(false);
  playlists_->installEventFilter(this);
  leftLayout_->addWidget(playlists_, 1);

  rightLayout_ = new QVBoxLayout(RightPane());
  rightLayout_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  rightLayout_->setSpacing(kMargin);
}

void TAutoMainForm::PlacePlaylistWindow(std::int32_t playlist) {
  TPlaybackForm* window = PlaylistWindow(playlist);
  window->setContentsMargins(kMargin, kMargin, kMargin, 0);
  playlists_->addWidget(window);
  playlists_->setStretchFactor(playlists_->indexOf(window), 1);
}

void TAutoMainForm::PlacePlayer(std::int32_t playlist, std::int32_t deck) {
  TOrdinaryPlayer* panel = Player(playlist, deck);
  const int column = playerColumns_++;
  playerGrid_->addWidget(panel, 0, column);
  // Every deck an equal share of the row.
  playerGrid_->setColumnStretch(column, 1);
  panel->SetChangeNotification([this] { AdjustPlayerRow(); });
  AdjustPlayerRow();
}

void TAutoMainForm::PlaceCartwall() {
  TCartWallForm* wall = Cartwall();
  const TCartwallEmbeddedOptions options = LoadCartwallEmbeddedOptions(
      *Instance()->GetConfig(), "gui", "Cartwall", TCartwallEmbeddedOptions{cweoVisibleAtStartup});
  wall->setContentsMargins(kMargin, 0, kMargin, 0);
  if (PlaylistCount() == 0) {
    // Without playlists the playlist area and the deck row have nothing to show.
    playlists_->hide();
    playerRow_->hide();
    leftLayout_->addWidget(wall, options.Contains(cweoStandaloneStretch) ? 1 : 0);
    if (!options.Contains(cweoStandaloneStretch)) leftLayout_->addStretch(1);
  } else {
    leftLayout_->addWidget(wall, 0);
  }
  // The wall's own size from its grid, so the slot captions are never cut.
  wall->SetDefaultSize();
  if (PlaylistCount() > 0 || !options.Contains(cweoStandaloneStretch))
    wall->setFixedHeight(std::max(wall->height(), wall->minimumSizeHint().height()));
  wall->setVisible(options.Contains(cweoVisibleAtStartup));
}

void TAutoMainForm::PlaceProgressPanel() {
  TProgressPanel* panel = ProgressPanel();
  panel->setContentsMargins(kMargin, 0, kMargin, 0);
  panel->setMinimumHeight(std::max(panel->minimumHeight(), panel->sizeHint().height()));
  leftLayout_->addWidget(panel, 0);
}

void TAutoMainForm::PlaceBrowserHost() {
  rightLayout_->insertWidget(0, BrowserHost(), 1);
}

void TAutoMainForm::PlaceScreenObject(QWidget* toolWindow) {
  // The screen objects come in reverse order; each goes on top of those placed before it, under
  // the browser host, at its own height.
  const int at = BrowserHost() ? 1 : 0;
  toolWindow->setFixedHeight(std::max(toolWindow->sizeHint().height(), toolWindow->minimumHeight()));
  rightLayout_->insertWidget(at, toolWindow, 0);
  if (!BrowserHost() && rightLayout_->count() == 1) rightLayout_->addStretch(1);
}

void TAutoMainForm::AdjustPlayerRow() {
  int tallest = 0;
  for (int i = 0; i < playerGrid_->count(); ++i)
    if (auto* panel = qobject_cast<TPlayer*>(playerGrid_->itemAt(i)->widget()))
      tallest = std::max(tallest, panel->GetPreferredHeight());
  playerRow_->setFixedHeight(tallest + 2 * kPlayerRowPadding);
}

void TAutoMainForm::EqualizePlaylists() {
  const int count = playlists_->count();
  if (count < 2) return;
  const int room = std::max(0, playlists_->height() - (count - 1) * playlists_->handleWidth());
  QList<int> sizes;
  for (int i = 0; i < count; ++i)
    sizes.append(i + 1 < count ? room / count : room - (count - 1) * (room / count));
  playlists_->setSizes(sizes);
}

void TAutoMainForm::resizeEvent(QResizeEvent* event) {
  TMainForm::resizeEvent(event);
  EqualizePlaylists();
  AdjustPlayerRow();
}

bool TAutoMainForm::eventFilter(QObject* watched, QEvent* event) {
  // The splitter's own height changes too when the cart wall shows or hides.
  if (watched == playlists_ && event->type() == QEvent::Resize) EqualizePlaylists();
  return TMainForm::eventFilter(watched, event);
}

}  // namespace kes::gui
