#pragma once

#include <functional>

#include "core/interfaces/IPlaylist.h"
#include "core/types/DateTime.h"
#include "gui/lists/PersistentListTreeView.h"

namespace kes::gui {

/// A plain playlist as rows of "#", "Time", "Title", "Artist" and "Duration" (cart stacks, the
/// database application's playlists): drags between views, takes file lists from outside and
/// sorts by any column (titles and artists in natural order). GUI thread only; Qt parent
/// ownership; holds its playlist strongly.
class TTextPlaylistTreeView : public TPersistentListTreeView {
  Q_OBJECT
 public:
  /// Option bits.
  static constexpr std::uint8_t kDragRows = 1;
  static constexpr std::uint8_t kAcceptDrops = 2;
  static constexpr std::uint8_t kSortGlyphs = 4;
  static constexpr std::uint8_t kProperties = 8;
  enum Column { colIndex, colTime, colTitle, colArtist, colDuration };
  /// The item's time for the "Time" column (-1 shows nothing).
  using GetItemTimeFn = std::function<void(const Ref<IPlaylistItem>& item, TDateTime& time)>;
  /// Shows the item properties dialog of `item` (read-only when asked).
  using PropertiesFn = std::function<void(const Ref<IPlaylistItem>& item, bool readOnly)>;

  TTextPlaylistTreeView(QWidget* parent, Ref<IInstanceData> instance);
  TTextPlaylistTreeView(QWidget* parent, Ref<IInstanceData> instance, const Ref<IPlaylist>& list);

  const Ref<IPlaylist>& Playlist() const noexcept { return playlist_; }
  std::uint8_t Options() const noexcept { return options_; }
  virtual void SetOptions(std::uint8_t bits);
  /// Column i is visible exactly when bit i is set.
  void SetVisibleColumns(std::uint8_t bits);
  void SetOnGetItemTime(GetItemTimeFn fn) { onGetItemTime_ = std::move(fn); }
  QAction* PropertiesAction() const noexcept { return propertiesAction_; }

  /// The dialog that "Properties" opens; subsystem 8 installs the item editor here.
  static void SetPropertiesDialog(PropertiesFn fn);
  /// With a focused row, the properties dialog of its item (read-only when the view is).
  virtual void ShowProperties();
  /// The "Time" column's value of `item`: -1 unless OnGetItemTime gives one.
  virtual void GetItemTime(const Ref<IPlaylistItem>& item, TDateTime& time);
  /// The list index inserts go to: the focused item's index, else the count.
  std::int32_t GetInsertIndex() override;
  /// Incremental search by title, whichever column is current.
  void keyboardSearch(const QString& search) override;

 protected:
  void DoSetList(const Ref<IBaseList>& list) override;
  QString CellText(const Ref<IInterface>& item, int column) override;
  int CompareItems(const Ref<IInterface>& left, const Ref<IInterface>& right, int column) override;
  bool SortsByText(int column) override { return column == colTitle || column == colArtist; }
  bool SortsByListOrder(int column) override { return column == colIndex; }

  void CreatePopupMenuItems(QMenu& menu) override;
  void PopupMenuPopup() override;
  ListClipData SerialiseForClipboard(const Ref<IPersistentList>& list) override;
  Ref<IPersistentList> PasteFromClipboard() override;
  void InsertItems(std::int32_t index, const Ref<IPersistentList>& list, bool copy) override;
  bool AcceptsForeignDrag(const QDropEvent& event) override;
  bool DropForeign(QDropEvent& event, std::int32_t index) override;
  bool CanPaste() override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void Setup();

  Ref<IPlaylist> playlist_;
  std::uint8_t options_ = kDragRows | kAcceptDrops | kSortGlyphs;
  GetItemTimeFn onGetItemTime_;
  QAction* propertiesAction_ = nullptr;
};

}  // namespace kes::gui
