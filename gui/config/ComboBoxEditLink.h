#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>

#include "core/interfaces/IStrings.h"

namespace kes::gui {

/// The in-place cell editor with a drop-down list of texts: an editable combo box showing 20
/// lines, its list 300 pixels wide, starting with the cell's text. Enter stores the typed or
/// chosen text (also one not in the list), Escape leaves the cell as it was. GUI thread only;
/// holds the pick list strongly; the editors belong to the view.
class TComboBoxEditLink : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kVisibleLines = 20;
  static constexpr int kDropDownWidth = 300;

  explicit TComboBoxEditLink(Ref<IStrings> pickList, QObject* parent = nullptr);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  Ref<IStrings> pickList_;
};

/// The combo box of the editor: its list drops down at least kDropDownWidth pixels wide.
class TEditLinkComboBox final : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
};

}  // namespace kes::gui
