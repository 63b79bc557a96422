#include "gui/main/LayoutMainForm.h"

#include <QCloseEvent>
#include <QImageReader>
#include <QPainter>
#include <QToolBar>
#include <filesystem>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "gui/base/GUIOptions.h"
#include "gui/cartwall/CartWallForm.h"
#include "gui/main/LayoutDesignerForm.h"
#include "gui/main/LayoutGeometry.h"
#include "gui/main/ProgressPanel.h"
#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"
#include "gui/playlist/PlaylistRowPresenter.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/Prompter.h"
#include "playout/deck/OrdinaryPlayerControl.h"

namespace kes::gui {

void TLayoutCanvas::SetBackground(QImage image) {
  background_ = std::move(image);
  update();
}

void TLayoutCanvas::paintEvent(QPaintEvent*) {
  if (background_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), background_);
}

TLayoutMainForm::TLayoutMainForm(const Ref<IInstanceData>& instance, QWidget* parent)
    : TMainForm(instance, parent) {
  setObjectName(QStringLiteral("LayoutMainForm"));
  const GuiRuntime* runtime = GuiRuntime::Current();
  designerMode_ = runtime && runtime->Designer();
  // The parts sit on a canvas of their own instead of the panes of the main window; the panes
  // stay, hidden, as the parents the parts are made in until they are placed.
  QWidget* panes = takeCentralWidget();
  canvas_ = new TLayoutCanvas(this);
  canvas_->setObjectName(QStringLiteral("LayoutCanvas"));
  setCentralWidget(canvas_);
  panes->setParent(canvas_);
  panes->hide();
  if (designerMode_) designer_ = new TLayoutDesignerForm(this, this, instance);
  LoadBackground();
}

TLayoutMainForm::~TLayoutMainForm() {
  delete designer_.data();
}

void TLayoutMainForm::LoadBackground() {
  const std::string file = Instance()->GetConfig()->ReadString("skin", "MainWindow", "Background", "");
  if (file.empty()) return;
  // A relative name is taken in the root folder, like the other files of the installation.
  std::filesystem::path path(file);
  if (path.is_relative()) path = std::filesystem::path(Instance()->GetRootFolder()) / path;
  QImageReader reader(QString::fromStdString(path.string()));
  QImage image = reader.read();
  if (image.isNull()) {
    ShowMessage(
        TrFormat("Error loading skin: %s", {path.string() + ": " + reader.errorString().toStdString()}),
        TMsgDlgType::mtError);
    return;
  }
  canvas_->SetBackground(std::move(image));
}

void TLayoutMainForm::Adopt(QWidget* control) {
  if (control->parentWidget() != canvas_) control->setParent(canvas_);
  // The layout decides the size: no part keeps a size limit of its own (the progress strip's
  // fixed height, for one), so what is stored, typed or dragged is what is shown.
  control->setMinimumSize(0, 0);
  control->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void TLayoutMainForm::ApplyLayout(const std::string& section, QWidget* control, bool designed) {
  if (!control) return;
  const LayoutBounds bounds = ReadLayoutBounds(*Instance()->GetConfig(), section, CascadedBounds(placed_));
  control->setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
  ++placed_;
  if (designer_ && designed) designer_->AddControl(section, control);
}

void TLayoutMainForm::PlacePlaylistWindow(std::int32_t playlist) {
  Adopt(PlaylistWindow(playlist));  // placed at the first show
}

void TLayoutMainForm::PlacePlayer(std::int32_t playlist, std::int32_t deck) {
  TOrdinaryPlayer* panel = Player(playlist, deck);
  Adopt(panel);
  ApplyLayout(TOrdinaryPlayerControl::SectionName(playlist, deck), panel, true);
  panel->show();
}

void TLayoutMainForm::PlaceCartwall() {
  Adopt(Cartwall());  // embedded; placed at the first show
  Cartwall()->hide();
}

void TLayoutMainForm::PlaceProgressPanel() {
  Adopt(ProgressPanel());
  ApplyLayout("ProgressBar", ProgressPanel(), true);
  ProgressPanel()->show();
}

void TLayoutMainForm::PlaceBrowserHost() {
  Adopt(BrowserHost());  // placed at the first show
}

void TLayoutMainForm::PlaceScreenObject(QWidget* toolWindow) {
  Adopt(toolWindow);  // placed at the first show
}

void TLayoutMainForm::FirstShow() {
  if (!Engine()) return;  // torn down before the queued first show ran
  IConfiguration& config = *Instance()->GetConfig();
  if (QWidget* host = BrowserHost()) {
    host->show();
    ApplyLayout("Browser", host, true);
  }
  if (QToolBar* toolbar = MainToolbar(); toolbar && toolbar->parentWidget() != canvas_) {
    // Off the window's tool bar area: the tool bar is one more part on the canvas.
    const bool visible = !toolbar->isHidden();
    removeToolBar(toolbar);
    Adopt(toolbar);
    toolbar->setVisible(visible);
    ApplyLayout("Toolbar", toolbar, true);
  }
  for (QWidget* window : ScreenObjects())
    ApplyLayout(window->property(kScreenObjectSection).toString().toStdString(), window, true);
  for (std::int32_t i = 0; i < PlaylistCount(); ++i)
    ApplyLayout(PlaylistSection(i), PlaylistWindow(i), true);
  if (Cartwall() && !CartwallOwnWindow()) {
    const TCartwallEmbeddedOptions options = LoadCartwallEmbeddedOptions(
        config, "gui", "Cartwall", TCartwallEmbeddedOptions{cweoVisibleAtStartup});
    Cartwall()->setVisible(options.Contains(cweoVisibleAtStartup));
    ApplyLayout("Cartwall", Cartwall(), true);
  }
  if (designer_) {
    designer_->show();
    designer_->raise();
  }
  TMainForm::FirstShow();
  // After the stored window position was applied, so that the layout wins over it; its own
  // window is no part of the canvas the designer works on.
  if (Cartwall() && CartwallOwnWindow()) ApplyLayout("Cartwall", Cartwall(), false);
}

bool TLayoutMainForm::CloseQuery() {
  if (!TMainForm::CloseQuery()) return false;
  return !designer_ || designer_->QueryClose();
}

void TLayoutMainForm::closeEvent(QCloseEvent* event) {
  TMainForm::closeEvent(event);
  if (event->isAccepted() && designer_) designer_->hide();
}

}  // namespace kes::gui
