#pragma once

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <filesystem>
#include <string>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/remote/ClientList.h"
#include "core/remote/RemoteController.h"

#include "gui/cartwall/CartWallForm.h"
#include "gui/main/MainForm.h"
#include "gui/main/ProgressPanel.h"
#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

/// Readies `instance` for a main window: `root` as its root folder (with a config folder), a
/// remote controller and a client list (the caller clears both again), `playlists` playlists of
/// two decks that load nothing by themselves, and a cart wall of `columns` x `rows` slots.
inline void PrepareMainWindowInstance(TestInstance& instance, const std::string& root, std::int32_t playlists,
                                      std::int32_t columns, std::int32_t rows) {
  const Ref<IInstanceData> data(&instance);
  instance.SetRootFolder(root);
  std::filesystem::create_directories(std::filesystem::path(root) / "config");
  instance.SetRemoteController(Make<TRemoteController>(data));
  instance.SetClients(Make<TClientList>());
  IConfiguration& config = instance.Config();
  config.WriteString(ccMain, "General", "PlaylistCount", std::to_string(playlists));
  config.WriteInteger(ccMain, "Cartwall", "PlayerCountX", columns);
  config.WriteInteger(ccMain, "Cartwall", "PlayerCountY", rows);
  for (std::int32_t c = 0; c < playlists; ++c)
    for (std::int32_t p = 0; p < 2; ++p)
      config.WriteOnOff(ccMain, TOrdinaryPlayerControl::SectionName(c, p), "AutoLoad", false);
}

/// The main window with its parts in a plain grid, as a layout window would place them: one
/// column per playlist (its window over its decks), the cart wall and the progress strip below,
/// the browser host and screen objects in the right pane. It records the order of the placements.
/// GUI thread; Qt owns the layouts.
class GridMainForm final : public gui::TMainForm {
 public:
  explicit GridMainForm(const Ref<IInstanceData>& instance) : TMainForm(instance) {
    grid_ = new QGridLayout(LeftPane());
    grid_->setContentsMargins(4, 4, 4, 4);
    new QVBoxLayout(RightPane());
  }
  std::vector<std::string> placed;

 protected:
  void PlacePlaylistWindow(std::int32_t playlist) override {
    grid_->addWidget(PlaylistWindow(playlist), 0, playlist);
    grid_->setRowStretch(0, 2);
    decks_.push_back(new QHBoxLayout());
    grid_->addLayout(decks_.back(), 1, playlist);
    placed.push_back("playlist " + std::to_string(playlist));
  }
  void PlacePlayer(std::int32_t playlist, std::int32_t deck) override {
    Player(playlist, deck)->setMinimumHeight(Player(playlist, deck)->GetPreferredHeight());
    decks_.at(playlist)->addWidget(Player(playlist, deck));
    placed.push_back("player " + std::to_string(playlist) + "-" + std::to_string(deck));
  }
  void PlaceCartwall() override {
    grid_->addWidget(Cartwall(), 2, 0, 1, std::max(1, PlaylistCount()));
    grid_->setRowStretch(2, 1);
    placed.push_back("cartwall");
  }
  void PlaceProgressPanel() override {
    ProgressPanel()->setMinimumHeight(24);
    grid_->addWidget(ProgressPanel(), 3, 0, 1, std::max(1, PlaylistCount()));
    placed.push_back("progress");
  }
  void PlaceBrowserHost() override {
    RightPane()->layout()->addWidget(BrowserHost());
    placed.push_back("browser");
  }
  void PlaceScreenObject(QWidget* window) override {
    RightPane()->layout()->addWidget(window);
    placed.push_back("screen object " + window->objectName().toStdString());
  }

 private:
  QGridLayout* grid_ = nullptr;
  std::vector<QHBoxLayout*> decks_;
};

}  // namespace kes::test
