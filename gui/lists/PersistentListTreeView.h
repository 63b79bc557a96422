#pragma once

#include <QDropEvent>
#include <QMimeData>

#include "core/persistence/PersistentList.h"
#include "gui/lists/ListTreeView.h"
#include "gui/tools/Clipboard.h"

namespace kes::gui {

/// What a view offers another view of the program for drag and drop between them: whether it
/// holds a list of a given kind and its selection as such a list. Found on a drag's source
/// widget by a cast. GUI thread only.
class IPersistentListTreeView {
 public:
  static constexpr Guid IID = Guid::Parse("{28A1028A-A7CE-4E9A-8E4C-0879B38E5952}");
  /// True when the view's list implements the interface `listGuid`.
  virtual bool SupportsList(const Guid& listGuid) = 0;
  /// The view's selection as a list; "Invalid drag data requested" when its list does not
  /// implement `listGuid`.
  virtual Ref<IPersistentList> GetDragList(const Guid& listGuid) = 0;

 protected:
  ~IPersistentListTreeView() = default;
};

/// Names the in-process source of a drag while it lasts (Qt answers QDropEvent::source() only
/// inside its own drag loop): the views' drags, and scripted drops, set it. GUI thread only.
class ScopedDragSource {
 public:
  explicit ScopedDragSource(QObject* source);
  ~ScopedDragSource();
  ScopedDragSource(const ScopedDragSource&) = delete;
  ScopedDragSource& operator=(const ScopedDragSource&) = delete;

 private:
  QObject* previous_;
};

/// The in-process widget a drop comes from: QDropEvent::source(), else the one a
/// ScopedDragSource names; null for drags from other programs.
QObject* InProcessDragSource(const QDropEvent& event);

/// Drags `list` out of `source` under the MIME name `mimeType` (with its files when it is a
/// playlist): the data is made when a target asks for it, and the program's own targets find
/// `source` (an IPersistentListTreeView) for the duration of the drag. Returns when the drag
/// ends. GUI thread.
void ExecListDrag(QWidget* source, const QString& mimeType, const Ref<IPersistentList>& list);

/// A view of a persistent list that copies, cuts and pastes its items as the list's XML and
/// drags them between views (within one view a drag moves them). Cut serialises before it
/// deletes, so a failed copy loses nothing. GUI thread only; Qt parent ownership.
class TPersistentListTreeView : public TObservableListTreeView, public IPersistentListTreeView {
  Q_OBJECT
 public:
  TPersistentListTreeView(QWidget* parent, Ref<IInstanceData> instance);

  const Ref<IPersistentList>& PersistentList() const noexcept { return persistent_; }
  /// The MIME name of the bound list's items; empty without a persistent list.
  const QString& ClipboardFormat() const noexcept { return format_; }
  QAction* CopyAction() const noexcept { return copyAction_; }
  QAction* CutAction() const noexcept { return cutAction_; }
  QAction* PasteAction() const noexcept { return pasteAction_; }

  /// The selection onto the clipboard (nothing for an empty selection).
  void Copy();
  /// The selection serialised, deleted (what the list lets go), and what went onto the
  /// clipboard; on a serialisation error nothing is deleted and the error is shown.
  void Cut();
  /// The clipboard's items inserted at GetInsertIndex; XML that does not parse or names an
  /// unknown class inserts nothing and shows the error with its place.
  void Paste();

  bool SupportsList(const Guid& listGuid) override;
  Ref<IPersistentList> GetDragList(const Guid& listGuid) override;

  /// The list index a drop at `pos` (viewport coordinates) inserts at: the target row's item
  /// index, one more below it, the count without a target row. `target` gets the row's item.
  std::int32_t DropIndex(const QPoint& pos, Ref<IInterface>* target = nullptr, bool* below = nullptr);

 protected:
  void DoSetList(const Ref<IBaseList>& list) override;
  void CreatePopupMenuItems(QMenu& menu) override;
  void PopupMenuPopup() override;

  /// The clipboard data of `list` (its XML; a playlist's files too).
  virtual ListClipData SerialiseForClipboard(const Ref<IPersistentList>& list);
  /// A new list of the bound list's kind with the clipboard's items; empty when the clipboard
  /// holds none. Raises EXMLError and the list's reading errors.
  virtual Ref<IPersistentList> PasteFromClipboard();
  /// Inserts the dropped `list` at `index`: a clone of it in the base. `copy` is set when the
  /// operator held Ctrl.
  virtual void InsertItems(std::int32_t index, const Ref<IPersistentList>& list, bool copy);
  /// Whether a drag from outside this view (another widget or program) may drop here.
  virtual bool AcceptsForeignDrag(const QDropEvent& event);
  /// Handles a drop from outside the program's persistent views; false to ignore it.
  virtual bool DropForeign(QDropEvent& event, std::int32_t index);
  /// The clipboard may paste (the menu asks on popup).
  virtual bool CanPaste();

  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

  /// Runs `step`; an error is shown in a message box and answered false.
  bool ShowingErrors(const std::function<void()>& step);

 private:
  bool Accepts(const QDropEvent& event);
  void MoveSelection(const Ref<IInterface>& target, bool below);

  Ref<IPersistentList> persistent_;
  QString format_;
  QAction* copyAction_ = nullptr;
  QAction* cutAction_ = nullptr;
  QAction* pasteAction_ = nullptr;
};

}  // namespace kes::gui
