#pragma once

#include <QCheckBox>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "gui/main/ControlPosition.h"

namespace kes::gui {

/// The layout designer: a small window on top of the layout main window that moves and resizes
/// its placed objects by handles or typed values, and saves, discards, exports or imports their
/// bounds, or deletes the layout file. GUI thread only. It owns its TControlPosition objects;
/// the objects and the main window belong to the main window.
class TLayoutDesignerForm : public QWidget {
  Q_OBJECT

 public:
  /// `owner` is the window it stays with; the handles go onto the central widget of
  /// `mainWindow` (a QMainWindow), or onto `mainWindow` itself for any other widget.
  TLayoutDesignerForm(QWidget* owner, QWidget* mainWindow, const Ref<IInstanceData>& instance);
  ~TLayoutDesignerForm() override;

  /// Hands `control` to the designer under its layout section `name`; the list stays sorted.
  void AddControl(const std::string& name, QWidget* control);
  /// The question when the main window closes: true when closing may go on.
  bool QueryClose();

  bool Modified() const noexcept { return modified_; }
  std::size_t Count() const noexcept { return positions_.size(); }
  TControlPosition& Position(std::size_t index) const { return *positions_.at(index); }
  /// The position of the object named `name`, null when none has that name.
  TControlPosition* Find(const std::string& name) const;
  QWidget* Surface() const noexcept { return surface_; }

  // The buttons' work, also reached directly.
  void SaveLayout();
  void DiscardLayout();
  void AutoLayout();
  void ExportLayout();
  void ImportLayout();
  /// Writes every object's bounds into `file` (kept otherwise, written atomically).
  void ExportTo(const std::string& file);
  /// Takes the bounds of `file`; what it could not take is told in one message.
  void ImportFrom(const std::string& file);

  QListWidget* lbObjects = nullptr;
  QSpinBox *edLeft = nullptr, *edTop = nullptr, *edWidth = nullptr, *edHeight = nullptr;
  QCheckBox* cbResizing = nullptr;
  QPushButton *btnSave = nullptr, *btnDiscard = nullptr, *btnAutoLayout = nullptr, *btnExport = nullptr,
              *btnImport = nullptr;

 protected:
  /// The window goes with the main window only.
  void closeEvent(QCloseEvent* event) override;

 private:
  void SelectIndex(int row);
  void ShowBounds();
  void ApplyValue(std::size_t key, int value);
  void PositionChanged(TControlPosition* position);
  void ShowHandles(bool visible);
  /// Writes every object's bounds into the layout category; false when the file could not be
  /// written.
  bool WriteLayout();
  std::array<QSpinBox*, 4> Edits() const { return {edLeft, edTop, edWidth, edHeight}; }

  Ref<IInstanceData> instance_;
  QPointer<QWidget> mainWindow_;
  QPointer<QWidget> surface_;
  std::vector<std::unique_ptr<TControlPosition>> positions_;  ///< sorted by name, as lbObjects
  bool modified_ = false;
};

}  // namespace kes::gui
