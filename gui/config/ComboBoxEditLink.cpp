/*
 * Edits a cell through an editable combo box that the view asks this delegate to create, fill,
 * place and read back. Each new editor copies the pick list, so later changes to the list show
 * only in editors opened afterwards. The key filter ends the edit by signalling the view, which
 * then calls setModelData or drops the text.
 */
#include "gui/config/ComboBoxEditLink.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>

namespace kes::gui {

void TEditLinkComboBox::showPopup() {
  // Set before the base call, which sizes the popup from its view: a 180 pixel cell gets a 300
  // pixel list, a 420 pixel cell one of 420.
  view()->setMinimumWidth(std::max(width(), TComboBoxEditLink::kDropDownWidth));
  QComboBox::showPopup();
}

TComboBoxEditLink::TComboBoxEditLink(Ref<IStrings> pickList, QObject* parent)
    : QStyledItemDelegate(parent), pickList_(std::move(pickList)) {}

QWidget* TComboBoxEditLink::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                         const QModelIndex&) const {
  auto* combo = new TEditLinkComboBox(parent);
  combo->setEditable(true);
  // Typed text goes to the cell only; it never becomes a new entry of the drop-down.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMaxVisibleItems(kVisibleLines);
  combo->setFrame(false);
  if (pickList_) {
    pickList_->BeginRead();
    QStringList items;
    for (int i = 0; i < pickList_->GetCount(); ++i)
      items << QString::fromStdString(pickList_->GetItem(i));
    pickList_->EndRead();
    combo->addItems(items);
  }
  // The line edit gets the keys first; Enter and Escape must reach this delegate's filter.
  if (combo->lineEdit()) combo->lineEdit()->installEventFilter(const_cast<TComboBoxEditLink*>(this));
  return combo;
}

void TComboBoxEditLink::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = static_cast<QComboBox*>(editor);
  combo->setEditText(index.data(Qt::EditRole).toString());
}

void TComboBoxEditLink::setModelData(QWidget* editor, QAbstractItemModel* model,
                                     const QModelIndex& index) const {
  model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

void TComboBoxEditLink::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const {
  editor->setGeometry(option.rect);
}

bool TComboBoxEditLink::eventFilter(QObject* object, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The event may come from the combo box or from its line edit, whose parent is the combo box;
    // the signals below need the combo box itself.
    QWidget* editor = qobject_cast<QComboBox*>(object);
    if (!editor) {
      if (auto* edit = qobject_cast<QLineEdit*>(object))
        editor = qobject_cast<QComboBox*>(edit->parentWidget());
    }
    if (editor && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      // Commit must precede close, because the view reads the text from the editor while handling
      // this signal.
      emit commitData(editor);
      emit closeEditor(editor, QAbstractItemDelegate::NoHint);
      return true;
    }
    if (editor && key->key() == Qt::Key_Escape) {
      emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
      return true;
    }
  }
  return QStyledItemDelegate::eventFilter(object, event);
}

}  // namespace kes::gui
