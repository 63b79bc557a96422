#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <string>

#include "gui/main/LayoutDesignerForm.h"
#include "gui/main/MainForm.h"

namespace kes::gui {

/// The central widget of the layout window: the parts sit on it at their stored bounds, over
/// the skin's background picture, which it paints at its top-left corner. GUI thread only.
class TLayoutCanvas final : public QWidget {
 public:
  explicit TLayoutCanvas(QWidget* parent) : QWidget(parent) {}
  void SetBackground(QImage image);
  const QImage& Background() const noexcept { return background_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage background_;
};

/// The on-air main window of the "layout" and "designer" modes: every part at the bounds of its
/// section in the layout file (category "layout"), cascading 20 pixels apart at 200 x 100 where
/// a section is missing, over the skin's background picture. In design mode (GuiRuntime's
/// designer flag at construction) the layout designer works on the parts and asks its own
/// question when the window closes. GUI thread only; Qt owns the canvas and the designer.
class TLayoutMainForm : public TMainForm {
  Q_OBJECT

 public:
  explicit TLayoutMainForm(const Ref<IInstanceData>& instance, QWidget* parent = nullptr);
  ~TLayoutMainForm() override;

  bool DesignerMode() const noexcept { return designerMode_; }
  /// The designer in design mode, else null.
  TLayoutDesignerForm* Designer() const noexcept { return designer_; }
  TLayoutCanvas* Canvas() const noexcept { return canvas_; }
  /// The number of parts placed so far (the next missing section cascades by it).
  int PlacedCount() const noexcept { return placed_; }

  /// Places `control` at the bounds of `section` (the cascade where keys are missing), counts
  /// it, and in design mode with `designed` hands it to the designer under that name.
  void ApplyLayout(const std::string& section, QWidget* control, bool designed);

  void FirstShow() override;
  bool CloseQuery() override;

 protected:
  void PlacePlaylistWindow(std::int32_t playlist) override;
  void PlacePlayer(std::int32_t playlist, std::int32_t deck) override;
  void PlaceCartwall() override;
  void PlaceProgressPanel() override;
  void PlaceBrowserHost() override;
  void PlaceScreenObject(QWidget* toolWindow) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  /// Puts a part onto the canvas as a plain child.
  void Adopt(QWidget* control);
  void LoadBackground();

  bool designerMode_ = false;
  TLayoutCanvas* canvas_ = nullptr;
  QPointer<TLayoutDesignerForm> designer_;
  int placed_ = 0;
};

}  // namespace kes::gui
