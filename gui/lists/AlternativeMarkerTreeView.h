#pragma once

#include "core/interfaces/ICueData.h"
#include "gui/lists/PersistentListTreeView.h"

namespace kes::gui {

/// The alternative cue markers of one position type in an item's cue data, as one sorted
/// "Time" column (the cue editor's list of alternatives). GUI thread only; Qt parent ownership.
class TAlternativeMarkerTreeView : public TPersistentListTreeView {
  Q_OBJECT
 public:
  TAlternativeMarkerTreeView(QWidget* parent, Ref<IInstanceData> instance);

  TCuePositionType CuePositionType() const noexcept { return type_; }
  /// Shows the markers of `value` only.
  void SetCuePositionType(TCuePositionType value);

 protected:
  QString CellText(const Ref<IInterface>& item, int column) override;
  int CompareItems(const Ref<IInterface>& left, const Ref<IInterface>& right, int column) override;
  bool SortsByText(int) override { return false; }
  bool IsItemVisible(const Ref<IInterface>& item) override;

 private:
  TCuePositionType type_ = ptCueIn;
};

/// The marker's position as "h:nn:ss.zzz" cut to its first 10 characters.
std::string MarkerTimeText(TTimeValue position);

}  // namespace kes::gui
