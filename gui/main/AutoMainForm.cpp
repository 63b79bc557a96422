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
  playerGrid_->setVerticalSpacing(kPlayerRowPadding);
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
  decks_.push_back({panel, playlist});
  panel->SetChangeNotification([this] { AdjustPlayerRow(); });
  ArrangeDecks(true);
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

void TAutoMainForm::ArrangeDecks(bool force) {
  // Squeezed below its contents a panel draws its state over its time and its buttons over each
  // other: when the window is too narrow for every deck in one row, each playlist's decks take
  // a row of their own.
  int oneRow = 0;
  std::vector<int> perPlaylist;
  for (const PlacedDeck& d : decks_) {
    const int need = d.panel->GetMinimumWidth() + kPlayerRowPadding;
    oneRow += need;
    if (perPlaylist.size() <= static_cast<std::size_t>(d.playlist)) perPlaylist.resize(d.playlist + 1, 0);
    perPlaylist[d.playlist] += need;
  }
  const int room = width() - kPlayerRowPadding;
  const bool wrap = perPlaylist.size() > 1 && oneRow > room;
  if (!force && wrap == wrapped_) return;
  wrapped_ = wrap;
  for (const PlacedDeck& d : decks_)
    playerGrid_->removeWidget(d.panel);
  for (int c = 0; c < playerGrid_->columnCount(); ++c)
    playerGrid_->setColumnStretch(c, 0);
  int column = 0, row = 0, last = decks_.empty() ? 0 : decks_.front().playlist;
  int columns = 0;
  for (const PlacedDeck& d : decks_) {
    if (wrap && d.playlist != last) {
      ++row;
      column = 0;
      last = d.playlist;
    }
    playerGrid_->addWidget(d.panel, row, column++);
    columns = std::max(columns, column);
  }
  rows_ = row + 1;
  // Every deck of a row an equal share of it.
  for (int c = 0; c < columns; ++c)
    playerGrid_->setColumnStretch(c, 1);
  AdjustPlayerRow();
}

void TAutoMainForm::AdjustPlayerRow() {
  int tallest = 0;
  for (const PlacedDeck& d : decks_)
    tallest = std::max(tallest, d.panel->GetPreferredHeight());
  const int rows = decks_.empty() ? 0 : rows_;
  playerRow_->setFixedHeight(rows * tallest + (rows + 1) * kPlayerRowPadding);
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
  ArrangeDecks(false);
  AdjustPlayerRow();
}

bool TAutoMainForm::eventFilter(QObject* watched, QEvent* event) {
  // The splitter's own height changes too when the cart wall shows or hides.
  if (watched == playlists_ && event->type() == QEvent::Resize) EqualizePlaylists();
  return TMainForm::eventFilter(watched, event);
}

}  // namespace kes::gui
