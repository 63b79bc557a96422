/*
 * Adds copy, cut, paste and drag and drop to a list view. Items travel as XML under a MIME type
 * made from the list's node name, except between views of this process, where the target asks the
 * source view for the list itself. DoSetList sets the persistent face of the list and the format
 * together, and an empty format turns the clipboard actions off. Each operation ends in a deletion
 * from or insertion into the list, and the rows follow through the base view's messages. Failures
 * while reading, writing or inserting data are shown to the user by ShowingErrors.
 */
#include "gui/lists/PersistentListTreeView.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QItemSelectionModel>

#include "core/i18n/Translation.h"
#include "core/object/Exceptions.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/Prompter.h"
#include "gui/tools/GuardedAction.h"

namespace kes::gui {

namespace {

/// The in-process source of the drag under way: Qt answers QDropEvent::source() only while its
/// own drag loop runs, and views started from scripted events (tests, remote drags) name theirs
/// here.
QObject* gDragSource = nullptr;

bool CtrlHeld(const QDropEvent& event) {
  return event.modifiers().testFlag(Qt::ControlModifier);
}

}  // namespace

// Qt's own answer goes first and the named source is the fallback. Null means that neither knows a
// source, and Accepts then goes by the MIME format alone.
QObject* InProcessDragSource(const QDropEvent& event) {
  if (QObject* source = event.source()) return source;
  return gDragSource;
}

// Remembers the source named before, so scopes can nest. They have to end in reverse order for the
// right one to come back.
ScopedDragSource::ScopedDragSource(QObject* source) : previous_(gDragSource) {
  gDragSource = source;
}

ScopedDragSource::~ScopedDragSource() {
  gDragSource = previous_;
}

// The lambda holds its own reference to the list, which therefore lives as long as the MIME data.
// QDrag owns that data. The call to exec returns when the drag is over, so the source stays named
// throughout, and its result is not used because the drop target does all the work.
void ExecListDrag(QWidget* source, const QString& mimeType, const Ref<IPersistentList>& list) {
  auto* mime =
      new TListMimeData(mimeType, Query<IPlaylist>(list) != nullptr, [list] { return SerialiseList(list); });
  auto* drag = new QDrag(source);
  drag->setMimeData(mime);
  ScopedDragSource named(source);
  drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

TPersistentListTreeView::TPersistentListTreeView(QWidget* parent, Ref<IInstanceData> instance)
    : TObservableListTreeView(parent, std::move(instance)) {
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);

  const auto make = [this](const char* text, const QKeySequence& key,
                           void (TPersistentListTreeView::*run)()) {
    return AddGuardedAction(this, QString::fromStdString(Tr(text)), key, Qt::WidgetShortcut,
                            [this, run] { (this->*run)(); });
  };
  copyAction_ = make("Copy", QKeySequence::Copy, &TPersistentListTreeView::Copy);
  cutAction_ = make("Cut", QKeySequence::Cut, &TPersistentListTreeView::Cut);
  pasteAction_ = make("Paste", QKeySequence::Paste, &TPersistentListTreeView::Paste);
  // Called only once all three actions exist, because PopupMenuPopup tests the copy action alone
  // and then uses the other two as well.
  UpdateActionStates();
}

void TPersistentListTreeView::DoSetList(const Ref<IBaseList>& list) {
  TObservableListTreeView::DoSetList(list);
  persistent_ = Query<IPersistentList>(list);
  // A list without a persistent face gets an empty format, which the actions and drop checks treat
  // as nothing to exchange. The actions are refreshed after this, since their state depends on it.
  format_ = persistent_ ? GuiRuntime::ListMimeType(persistent_->GetXMLNodeName()) : QString();
  UpdateActionStates();
}

void TPersistentListTreeView::CreatePopupMenuItems(QMenu& menu) {
  // Only when the menu opens: asking the clipboard may take a round trip to its owner.
  if (pasteAction_->isEnabled()) pasteAction_->setEnabled(CanPaste());
  menu.addAction(copyAction_);
  menu.addAction(cutAction_);
  menu.addAction(pasteAction_);
  menu.addSeparator();
  TObservableListTreeView::CreatePopupMenuItems(menu);
}

void TPersistentListTreeView::PopupMenuPopup() {
  TObservableListTreeView::PopupMenuPopup();
  if (!copyAction_) return;  // during construction
  const bool selected = selectionModel() && selectionModel()->hasSelection();
  copyAction_->setEnabled(selected && !format_.isEmpty());
  cutAction_->setVisible(!ReadOnly());
  cutAction_->setEnabled(!ReadOnly() && selected && !format_.isEmpty());
  pasteAction_->setVisible(!ReadOnly());
  // Enabled without asking the clipboard, so the shortcut stays active whatever the clipboard
  // holds. With unsuitable contents PasteFromClipboard answers an empty list and Paste stops
  // there.
  pasteAction_->setEnabled(!ReadOnly() && List() && !format_.isEmpty());
}

bool TPersistentListTreeView::CanPaste() {
  return ClipboardHasFormat(format_);
}

// Answers true only when the step ran to its end. After false the user has already seen the
// message, so callers just stop.
bool TPersistentListTreeView::ShowingErrors(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    ShowMessage(e.what(), TMsgDlgType::mtError);
  } catch (...) {
    ShowMessage(Tr("Unknown error"), TMsgDlgType::mtError);
  }
  return false;
}

ListClipData TPersistentListTreeView::SerialiseForClipboard(const Ref<IPersistentList>& list) {
  return SerialiseList(list);
}

void TPersistentListTreeView::Copy() {
  if (!List() || format_.isEmpty()) return;
  Ref<IBaseList> selection = GetSelection();
  if (selection->GetCount() == 0) return;
  ListClipData clip;
  // The data is complete before the clipboard is touched, so a failure here leaves the earlier
  // clipboard contents in place.
  if (!ShowingErrors([&] { clip = SerialiseForClipboard(As<IPersistentList>(selection)); })) return;
  QApplication::clipboard()->setMimeData(MakeListMimeData(clip));
}

void TPersistentListTreeView::Cut() {
  if (!List() || format_.isEmpty() || ReadOnly()) return;
  Ref<IBaseList> selection = GetSelection();
  if (selection->GetCount() == 0) return;
  ListClipData clip;
  // Serialised before anything is deleted, so that a failure here leaves the list as it was.
  if (!ShowingErrors([&] { clip = SerialiseForClipboard(As<IPersistentList>(selection)); })) return;
  Ref<IBaseList> gone = DeleteSelection();
  if (gone->GetCount() == 0) return;
  // Items the list kept (a playing item, say) must not reach the clipboard as if they went.
  if (gone->GetCount() != selection->GetCount() &&
      !ShowingErrors([&] { clip = SerialiseForClipboard(As<IPersistentList>(gone)); }))
    return;
  QApplication::clipboard()->setMimeData(MakeListMimeData(clip));
}

// Needs a persistent list, which Paste checks first. A clipboard without the view's format gives
// an empty list and no error.
Ref<IPersistentList> TPersistentListTreeView::PasteFromClipboard() {
  Ref<IPersistentList> pasted = As<IPersistentList>(persistent_->CreateEmpty());
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (mime && !format_.isEmpty() && mime->hasFormat(format_))
    pasted->LoadFromXML(ReadXMLFromMime(*mime, format_)->DocumentElement());
  return pasted;
}

void TPersistentListTreeView::Paste() {
  if (!persistent_ || ReadOnly()) return;
  Ref<IPersistentList> pasted;
  if (!ShowingErrors([&] { pasted = PasteFromClipboard(); })) return;
  if (!pasted || pasted->GetCount() == 0) return;
  const std::int32_t index = GetInsertIndex();
  // The pasted list was made just now from XML and nobody else uses its items, so it goes in
  // without the cloning that InsertItems does.
  ShowingErrors([&] { List()->InsertList(index, Ref<IBaseList>(pasted.get())); });
}

bool TPersistentListTreeView::SupportsList(const Guid& listGuid) {
  return List() && List()->QueryInterface(listGuid) != nullptr;
}

// Called by the view that receives a drop, with the GUID of its own list. The answer holds the
// source's own items and not copies, which is why InsertItems clones them.
Ref<IPersistentList> TPersistentListTreeView::GetDragList(const Guid& listGuid) {
  if (!SupportsList(listGuid) || !persistent_) throw Exception("Invalid drag data requested");
  return As<IPersistentList>(GetSelection());
}

// The index comes from the list and not from the row, as the two differ in a sorted or filtered
// view. For an item at list index 4, the upper half of its row gives 4 and the lower half 5. Empty
// space below the rows gives the count and no target.
std::int32_t TPersistentListTreeView::DropIndex(const QPoint& pos, Ref<IInterface>* target, bool* below) {
  if (target) target->Reset();
  if (below) *below = false;
  if (!List()) return 0;
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return List()->GetCount();
  const Ref<IInterface> item = Model().Item(Proxy().mapToSource(index).row());
  const QRect rect = visualRect(index);
  // For a row from y 40 to 59 the centre is 49, so 49 still counts as above and 50 as below.
  const bool isBelow = pos.y() > rect.center().y();
  if (target) *target = item;
  if (below) *below = isBelow;
  const std::int32_t at = List()->IndexOf(item);
  if (at < 0) return List()->GetCount();
  return std::min(at + (isBelow ? 1 : 0), List()->GetCount());
}

void TPersistentListTreeView::InsertItems(std::int32_t index, const Ref<IPersistentList>& list, bool) {
  // A clone is inserted so that the two lists do not share items. The index is limited again
  // because it was taken earlier and the list may have become shorter since.
  Ref<IPersistentList> clone = list->Clone();
  List()->InsertList(std::min(index, List()->GetCount()), Ref<IBaseList>(clone.get()));
}

void TPersistentListTreeView::startDrag(Qt::DropActions) {
  if (!persistent_) return;
  Ref<IBaseList> selection;
  try {
    selection = GetSelection();
  } catch (...) {
    // Without a list or with a failing selection no drag starts, and nothing is thrown into Qt.
    return;
  }
  if (selection->GetCount() == 0) return;
  ExecListDrag(this, format_, As<IPersistentList>(selection));
}

bool TPersistentListTreeView::AcceptsForeignDrag(const QDropEvent& event) {
  return !format_.isEmpty() && event.mimeData() && event.mimeData()->hasFormat(format_);
}

// The view's own drag needs no format check. Another view of this process is asked whether its
// list supports this list's GUID, and any other source is judged by its MIME format.
bool TPersistentListTreeView::Accepts(const QDropEvent& event) {
  if (ReadOnly() || !List()) return false;
  QObject* source = InProcessDragSource(event);
  if (source == this) return true;
  if (auto* view = dynamic_cast<IPersistentListTreeView*>(source))
    return persistent_ && view->SupportsList(persistent_->GetGUID());
  return AcceptsForeignDrag(event);
}

void TPersistentListTreeView::dragEnterEvent(QDragEnterEvent* event) {
  if (!Accepts(*event)) {
    event->ignore();
    return;
  }
  event->setDropAction(InProcessDragSource(*event) == this ? Qt::MoveAction : Qt::CopyAction);
  event->accept();
}

void TPersistentListTreeView::dragMoveEvent(QDragMoveEvent* event) {
  if (!Accepts(*event)) {
    event->ignore();
    return;
  }
  // The base class sets its own accept state and drop action, so it runs first and the lines after
  // it have the last word.
  QTreeView::dragMoveEvent(event);  // the drop indicator and auto-scroll
  event->setDropAction(InProcessDragSource(*event) == this ? Qt::MoveAction : Qt::CopyAction);
  event->accept();
}

// The target is located after the deletion, because removing items shifts it. Moving A below C in
// A B C D leaves B C D with C at 1, so A goes in at 2 and the result is B C A D. A missing target
// means the end of the list. The outer update joins the deletion and the insertion into one.
void TPersistentListTreeView::MoveSelection(const Ref<IInterface>& target, bool below) {
  Ref<IBaseList> list = List();
  list->BeginUpdate();
  try {
    Ref<IBaseList> moved = DeleteSelection();
    std::int32_t index = target ? list->IndexOf(target) : -1;
    if (index < 0) {
      index = list->GetCount();
    } else if (below) {
      index = std::min(index + 1, list->GetCount());
    }
    list->InsertList(index, moved);
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

bool TPersistentListTreeView::DropForeign(QDropEvent& event, std::int32_t index) {
  if (format_.isEmpty() || !event.mimeData() || !event.mimeData()->hasFormat(format_)) return false;
  Ref<IPersistentList> dropped = As<IPersistentList>(persistent_->CreateEmpty());
  if (!ShowingErrors(
          [&] { dropped->LoadFromXML(ReadXMLFromMime(*event.mimeData(), format_)->DocumentElement()); }))
    return true;
  if (dropped->GetCount() == 0) return false;
  ShowingErrors([&] { InsertItems(index, dropped, CtrlHeld(event)); });
  return true;
}

void TPersistentListTreeView::dropEvent(QDropEvent* event) {
  if (!Accepts(*event) || !persistent_) {
    event->ignore();
    return;
  }
  Ref<IInterface> target;
  bool below = false;
  // The index is valid for the list as it stands now, so only drops from elsewhere use it. A move
  // within the view deletes first and works from the target and its side instead.
  const std::int32_t index = DropIndex(event->position().toPoint(), &target, &below);
  QObject* source = InProcessDragSource(*event);
  bool handled = true;
  if (source == this) {
    // Dropping the selection onto one of its own rows leaves the list as it is.
    const QModelIndex at = indexAt(event->position().toPoint());
    // The index under the pointer and the selection both belong to the proxy, so they compare
    // without mapping. A drop on empty space moves the selection to the end.
    if (!at.isValid() || !selectionModel()->isRowSelected(at.row(), at.parent()))
      ShowingErrors([&] { MoveSelection(target, below); });
  } else if (auto* view = dynamic_cast<IPersistentListTreeView*>(source)) {
    ShowingErrors([&] {
      Ref<IPersistentList> dragged = view->GetDragList(persistent_->GetGUID());
      if (dragged->GetCount() > 0) InsertItems(index, dragged, CtrlHeld(*event));
    });
  } else {
    handled = DropForeign(*event, index);
  }
  if (!handled) {
    event->ignore();
    return;
  }
  // The source removes nothing itself: a move within this view was done here.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

}  // namespace kes::gui
