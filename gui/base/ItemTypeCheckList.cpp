/*
 * Shows a set of playlist item types as checkable rows and reads the set back. In both directions
 * the row number is the type's ordinal, so the rows must not be sorted or moved in between.
 */
#include "gui/base/ItemTypeCheckList.h"

#include "core/i18n/Translation.h"

namespace kes::gui {

void FillItemTypeCheckList(QListWidget& box, TPlaylistItemTypes types) {
  box.clear();
  for (std::size_t i = 0; i < EnumCount<TPlaylistItemType>(); ++i) {
    const auto type = static_cast<TPlaylistItemType>(i);
    const std::string text = type == pitUnknown ? Tr("Unknown/not set") : GetItemTypeDisplayName(type);
    // Passing the box as parent appends the row and makes the box its owner.
    auto* item = new QListWidgetItem(QString::fromStdString(text), &box);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(types.Contains(type) ? Qt::Checked : Qt::Unchecked);
  }
}

TPlaylistItemTypes GetItemTypeCheckList(const QListWidget& box) {
  TPlaylistItemTypes types;
  // A box with fewer rows yields only the types it has rows for.
  const int count = std::min(box.count(), static_cast<int>(EnumCount<TPlaylistItemType>()));
  for (int i = 0; i < count; ++i)
    if (box.item(i)->checkState() == Qt::Checked) types.Include(static_cast<TPlaylistItemType>(i));
  return types;
}

}  // namespace kes::gui
