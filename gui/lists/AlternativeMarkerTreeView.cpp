/*
 * Fills a one-column list with marker times and keeps it in time order. The base view calls the
 * overrides for text, order and visibility; the position type held here decides which markers
 * pass, and changing it makes the base refresh the visible rows.
 */
#include "gui/lists/AlternativeMarkerTreeView.h"

#include <QHeaderView>

#include "core/i18n/Translation.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/TimeValue.h"

namespace kes::gui {

// The cut drops the last digit of an 11-character text: "1:02:03.456" becomes "1:02:03.45".
std::string MarkerTimeText(TTimeValue position) {
  return FormatDateTime("h:nn:ss.zzz", TimeValueToDateTime(position)).substr(0, 10);
}

TAlternativeMarkerTreeView::TAlternativeMarkerTreeView(QWidget* parent, Ref<IInstanceData> instance)
    : TPersistentListTreeView(parent, std::move(instance)) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  Model().SetColumns({QString::fromStdString(Tr("Time"))});
  header()->resizeSection(0, 80);
  header()->setStretchLastSection(true);
  header()->setVisible(false);
  header()->setSortIndicator(0, Qt::AscendingOrder);
  // The header is hidden and offers nothing to click, so the order is set here.
  Proxy().sort(0, Qt::AscendingOrder);
}

void TAlternativeMarkerTreeView::SetCuePositionType(TCuePositionType value) {
  if (value == type_) return;
  type_ = value;
  RefreshVisibility();
}

QString TAlternativeMarkerTreeView::CellText(const Ref<IInterface>& item, int column) {
  Ref<ICueDataItem> marker = Query<ICueDataItem>(item);
  if (!marker || column != 0) return {};
  return QString::fromStdString(MarkerTimeText(marker->GetPosition()));
}

// Compares the positions themselves, since markers that differ only in the cut digits show the
// same text.
int TAlternativeMarkerTreeView::CompareItems(const Ref<IInterface>& left, const Ref<IInterface>& right, int) {
  Ref<ICueDataItem> a = Query<ICueDataItem>(left), b = Query<ICueDataItem>(right);
  if (!a || !b) return 0;
  const TTimeValue pa = a->GetPosition(), pb = b->GetPosition();
  return pa < pb ? -1 : (pb < pa ? 1 : 0);
}

bool TAlternativeMarkerTreeView::IsItemVisible(const Ref<IInterface>& item) {
  Ref<IAlternativeMarkerCueDataItem> marker = Query<IAlternativeMarkerCueDataItem>(item);
  // Items without the alternative marker interface are hidden.
  return marker && marker->GetPositionType() == type_;
}

}  // namespace kes::gui
