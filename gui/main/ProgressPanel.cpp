/*
 * Shows the progress of one active player in a strip that a timer keeps up to date. Each tick,
 * Refresh picks the player through ChooseProgressPlayer, stores it in player_ and requests a
 * repaint; paintEvent then reads that player and draws its bar or the idle one. Options, colours
 * and the interval are read once, in the constructor.
 */
#include "gui/main/ProgressPanel.h"

#include <QPainter>
#include <algorithm>

#include "core/interfaces/ICartWall.h"
#include "core/object/Mutex.h"
#include "gui/base/QtConvert.h"
#include "gui/tools/ProgressBar.h"

namespace kes::gui {

namespace {
constexpr TColor kBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor kGray = 0x808080;
}  // namespace

int ChooseProgressPlayer(const std::vector<bool>& isCart, TProgressBarOptions options) {
  const bool skipCarts = options.Contains(pboIgnoreCartwall);
  // For {true, false} the result is 1 with pboIgnoreCartwall and 0 without it.
  for (std::size_t i = 0; i < isCart.size(); ++i)
    if (!skipCarts || !isCart[i]) return static_cast<int>(i);
  return -1;
}

TProgressPanel::TProgressPanel(QWidget* parent, const Ref<IInstanceData>& instance,
                               const Ref<IEngine>& engine)
    : QWidget(parent), instance_(instance), engine_(engine) {
  // Qt does not clear the background for this widget, so paintEvent has to cover the whole
  // rectangle itself, as the idle branch does with fillRect.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Defaults, set before the configured colours are loaded. The order matters: the idle bar takes
  // entry 0 as its fill and entry 1 as its frame.
  colors_.colors = {kBtnFace, 0, kGray, 0x00FF00, 0x008000, 0x0000FF, 0x0066FF, 0x00FFFF, kGray};
  int interval = 100;
  if (instance_) {
    IConfiguration& c = *instance_->GetConfig();
    // At least 1 ms, because a QTimer with interval 0 would fire on every pass of the event loop.
    interval = std::max(c.ReadInteger("gui", "ProgressBar", "UpdateInterval", 100), 1);
    options_ = LoadProgressBarOptions(c, "gui", "ProgressBar", "",
                                      {pboEnabled, pboRamp, pboSplit, pboIgnoreCartwall});
    LoadProgressBarColors(c, IConfiguration::Sections({"ProgressBar"}), colors_);
  }
  setFixedHeight(32);
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, [this] { Refresh(); });
  timer_.start();
}

void TProgressPanel::Refresh() {
  const std::vector<Ref<IPlayerControl>> players =
      engine_ ? engine_->GetActivePlayers() : std::vector<Ref<IPlayerControl>>{};
  // The timer keeps running while the strip is hidden, so the strip comes back on the first tick
  // that finds an active player.
  setVisible(!options_.Contains(pboAutoHide) || !players.empty());
  std::vector<bool> isCart;
  isCart.reserve(players.size());
  for (const Ref<IPlayerControl>& p : players)
    isCart.push_back(Query<ICartPlayerControl>(p) != nullptr);
  const int chosen = ChooseProgressPlayer(isCart, options_);
  player_ = chosen >= 0 ? players[static_cast<std::size_t>(chosen)] : nullptr;
  update();
}

void TProgressPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  Ref<IPlaylistItem> item;
  Ref<IAudioSource> source;
  bool hook = false;
  if (player_) {
    // Item, source and hook mode are read under one guard so that they belong together. The guard
    // ends before the drawing, so painting does not hold the player's lock.
    ReadGuard<IPlayerControl> read(*player_);
    item = player_->GetItem();
    source = player_->GetSource();
    hook = player_->GetHookMode();
  }
  if (item && source) {
    DrawProgressBar(item, instance_, source, true, hook, options_, colors_, rect(), p);
    return;
  }
  // The idle bar.
  p.fillRect(rect(), ToQColor(colors_.colors[0], pal));
  p.setPen(ToQColor(colors_.colors[1], pal));
  p.setBrush(Qt::NoBrush);
  // A one-pixel pen draws one pixel past the rectangle's width and height; at 32 pixels high, the
  // height of 31 puts the lower line on the last row.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace kes::gui
