// The playback view's commands, context menu, keys, mouse, drag and drop and clipboard. Every
// change goes to the view's playback control; changes of several items run in one update of
// it, and no Qt call happens inside such an update.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/object/Exceptions.h"
#include "core/tools/ContainerTools.h"
#include "core/tools/DefaultDirectories.h"
#include "core/tools/ModelTools.h"
#include "gui/GuiServices.h"
#include "gui/base/FileFilters.h"
#include "gui/mixdown/MixdownPlaylist.h"
#include "gui/playlist/PlaybackTreeView.h"
#include "gui/runtime/Prompter.h"
#include "gui/tools/Clipboard.h"
#include "gui/tools/GuardedAction.h"
#include "gui/tools/PlaylistDialogs.h"

namespace kes::gui {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

/// A menu caption with its key shown beside it (the key itself is an action of the view).
QString WithKey(const std::string& caption, const char* key) {
  // Qt's menu draws the text after the tab in its shortcut column, so the key is only displayed.
  // The entry gets no shortcut of its own; the matching action made in AddShortcuts is what reacts
  // to the key.
  return Q(caption) + QLatin1Char('\t') +
         QKeySequence(QString::fromLatin1(key)).toString(QKeySequence::NativeText);
}

/// Runs `step`; an error is shown in a message box and answered false.
bool ShowingErrors(const std::function<void()>& step) {
  // EAbort is caught ahead of the general handlers so that a cancel stays silent. Callers that
  // need to stop after a failure test the result; the others ignore it because the user has
  // already been told.
  try {
    step();
    return true;
  } catch (const EAbort&) {  // the user cancelled: nothing to say
  } catch (const std::exception& e) {
    ShowMessage(e.what(), TMsgDlgType::mtError);
  } catch (...) {
    ShowMessage(Tr("Unknown error"), TMsgDlgType::mtError);
  }
  return false;
}

// A missing instance and an instance without a factory end in the same exception, so callers use
// the result without a null check. Callers outside a guarding wrapper must expect the throw.
Ref<IFactory> FactoryOf(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw Exception("No factory attached to instance.");
  return factory;
}

// First and last control option offered in the Options submenu. Building and refreshing the
// submenu both map entry i to the option kFirstMenuOption + i, so the options between the two must
// stay contiguous.
constexpr TPlaybackControlOption kFirstMenuOption = plcoAutomationSinglePlayer;
constexpr TPlaybackControlOption kLastMenuOption = plcoLiveBacktiming;

}  // namespace

// ---- selection ----------------------------------------------------------------------------

Ref<IPlaylist> TPlaybackTreeView::GetSelectedItems() {
  // Throws when the instance has no factory, even if nothing is selected. With an empty selection
  // the result is an empty list, not null.
  Ref<IPlaylist> result = FactoryOf(instance_)->CreateTemporaryPlaylist();
  QModelIndexList rows = selectionModel()->selectedRows();
  // The selection model does not promise row order, yet callers depend on it: SkipToHere takes the
  // first item as the topmost one, and a moved or copied block keeps the order seen on screen.
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  // The very items of the rows are added, not clones, so callers can look them up in the control
  // with IndexOf.
  for (const QModelIndex& index : rows)
    result->Add(Ref<IInterface>(static_cast<IInterface*>(model_->At(index.row()).item.get())));
  return result;
}

// Answers null without a current row, and also when the current index lies beyond the model's
// rows.
Ref<IPlaylistItem> TPlaybackTreeView::GetFocusedItem() {
  const QModelIndex current = currentIndex();
  if (!current.isValid() || current.row() >= model_->Count()) return nullptr;
  return model_->At(current.row()).item;
}

std::int32_t TPlaybackTreeView::GetInsertIndex() {
  const Ref<IPlaylistItem> focused = GetFocusedItem();
  // One read section covers both the lookup and the count, so the fallback belongs to the same
  // state of the control. An item that is still shown as a row but has already left the control
  // gives -1 and so also yields the count.
  ReadGuard<IPlaybackControl> read(*control_);
  const std::int32_t index =
      focused ? control_->IndexOf(Ref<IInterface>(static_cast<IInterface*>(focused.get()))) : -1;
  return index >= 0 ? index : control_->GetCount();
}

// The result can be shorter than the selection, because Delete may refuse an item. Cut relies on
// this difference to learn what really went.
Ref<IPlaylist> TPlaybackTreeView::DeleteSelectedItems() {
  const Ref<IPlaylist> selected = GetSelectedItems();
  Ref<IPlaylist> deleted = FactoryOf(instance_)->CreateTemporaryPlaylist();
  const std::int32_t count = selected->GetCount();
  // An empty selection returns before an update is opened, so the control is not touched at all.
  if (count == 0) return deleted;
  Updating(*control_, [&] {
    for (std::int32_t i = 0; i < count; ++i) {
      const Ref<IInterface> item(static_cast<IInterface*>(selected->GetItem(i).get()));
      // The index is looked up anew for each item because every deletion shifts the ones behind
      // it. With items at 2 and 4 selected, deleting the first moves the second to 3; an index
      // stored beforehand would hit the wrong item.
      const std::int32_t at = control_->IndexOf(item);
      if (at >= 0 && control_->Delete(at)) deleted->Add(item);
    }
  });
  return deleted;
}

// True only while the item's deck is in the playing state; an item in a deck with another state
// counts as not playing. The read section ends on return, so callers open their editor windows
// outside it.
bool TPlaybackTreeView::ItemIsPlaying(const Ref<IPlaylistItem>& item) {
  if (!item) return false;
  ReadGuard<IPlaybackControl> read(*control_);
  const std::int32_t player = control_->GetPlayerOfItem(item);
  return player >= 0 && control_->GetPlayer(player)->GetState() == psPlaying;
}

void TPlaybackTreeView::FocusRow(int row) {
  // The cursor methods lean on this check: with an empty list CursorUp asks for row -1 and
  // CursorDown for row 0, and both are dropped here.
  if (row < 0 || row >= model_->Count()) return;
  const QModelIndex index = model_->index(row, 0);
  // Selects the whole row and drops any earlier selection, so a later command on the selection
  // affects just this row.
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

void TPlaybackTreeView::CursorUp() {
  const QModelIndex current = currentIndex();
  // Without a current row, moving up starts at the last row, while CursorDown starts at the first.
  if (!current.isValid()) return FocusRow(model_->Count() - 1);
  // Rows are flat: without a previous sibling the parent is the root, so the focus stays.
  if (current.row() > 0) FocusRow(current.row() - 1);
}

void TPlaybackTreeView::CursorDown() {
  setFocus(Qt::OtherFocusReason);
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return FocusRow(0);
  if (current.row() + 1 < model_->Count()) FocusRow(current.row() + 1);
}

// ---- remote commands ----------------------------------------------------------------------

void TPlaybackTreeView::ExecuteCommand(const std::string& text) {
  // The control's index is handed to the parser, which answers None for a text this view must not
  // act on. The checks that follow keep ApplyCommand from running row or pre-listen commands that
  // have nothing to work on.
  const ParsedViewCommand command = ParseViewCommand(text, control_->GetIndex());
  if (command.command == ViewCommand::None) return;
  if (NeedsFocusedRow(command.command) && !GetFocusedItem()) return;
  if (NeedsExtraPfl(command.command) && !instance_->GetFeatures().Contains(mfExtraPFL)) return;
  ApplyCommand(command);
}

void TPlaybackTreeView::ApplyCommand(const ParsedViewCommand& command) {
  // Taken once for the whole command, so each branch works with the same item. It is null when no
  // row has the focus, which only commands that need no row can meet.
  const Ref<IPlaylistItem> focused = GetFocusedItem();
  const Ref<IInterface> focusedRef(static_cast<IInterface*>(focused.get()));
  switch (command.command) {
    case ViewCommand::MoveDown:
    case ViewCommand::MoveUp:
      // Position and bounds are read inside the update that moves the item. In a list of 5, moving
      // down from index 4 gives 5 and is ignored. An item no longer in the control gives -1, and
      // moving down would turn that into the valid target 0, which is why the source index is
      // tested too.
      Updating(*control_, [&] {
        const std::int32_t at = control_->IndexOf(focusedRef);
        const std::int32_t to = command.command == ViewCommand::MoveDown ? at + 1 : at - 1;
        if (at >= 0 && to >= 0 && to < control_->GetCount()) control_->Move(at, to);
      });
      break;
    case ViewCommand::CursorUp:
      CursorUp();
      break;
    case ViewCommand::CursorDown:
      CursorDown();
      break;
    case ViewCommand::Edit:
      OpenProperties();
      break;
    case ViewCommand::Events:
      ShowEventListEditor(this, control_->GetIndex(), control_->GetEventList(), instance_);
      break;
    case ViewCommand::Delete:
      DeleteSelectedItems();
      break;
    case ViewCommand::MarkAsPlayed:
      MarkAsPlayed();
      break;
    case ViewCommand::Recycle:
      Recycle();
      break;
    case ViewCommand::RecycleAll: {
      // Walks the whole control, not the selection, and rereads the count on each turn, all within
      // one update.
      Updating(*control_, [&] {
        for (std::int32_t i = 0; i < control_->GetCount(); ++i)
          control_->RecycleFromHistory(control_->GetItem(i));
      });
      break;
    }
    case ViewCommand::SkipToHere:
      SkipToHere();
      break;
    case ViewCommand::ExtraPflOn:
      ShowItemEditorPFL(this, instance_, focused, ItemIsPlaying(focused));
      break;
    case ViewCommand::ExtraPflOff:
      CloseItemEditor(instance_, focused);
      break;
    case ViewCommand::ExtraPflToggle:
      ToggleItemEditorPFL(this, instance_, focused, ItemIsPlaying(focused));
      break;
    case ViewCommand::GuiOption:
      // The option set is only changed in memory here; ApplyGUIOptions is what makes the header,
      // heights and cells follow it. Each place that edits the settings therefore calls it
      // straight afterwards.
      settings_.options = SwitchOption(settings_.options, command.guiOption, command.mode);
      ApplyGUIOptions();
      break;
    case ViewCommand::ProgressBarOption:
      settings_.progressBar = SwitchOption(settings_.progressBar, command.barOption, command.mode);
      ApplyGUIOptions();
      break;
    case ViewCommand::LoadPlayer: {
      // The deck is fetched under the read section but opened after it has ended, so loading does
      // not run while the control is held for reading. The strong reference keeps the deck alive
      // in between, and a deck number at or above the player count leaves it null.
      Ref<IPlayerControl> player;
      {
        ReadGuard<IPlaybackControl> read(*control_);
        if (command.player < control_->GetPlayerCount()) player = control_->GetPlayer(command.player);
      }
      if (player) player->Open(focused);
      break;
    }
    case ViewCommand::None:
      break;
  }
}

// ---- menu actions -------------------------------------------------------------------------

void TPlaybackTreeView::OpenProperties() {
  // The feature is checked here because the remote command, the menu entry and the double click
  // all arrive through this method.
  if (!instance_->GetFeatures().Contains(mfProperties)) return;
  if (const Ref<IPlaylistItem> item = GetFocusedItem()) ShowItemEditor(this, instance_, item, false);
}

void TPlaybackTreeView::MarkAsPlayed() {
  // The selection comes from Qt's selection model, so it is collected before the update starts.
  // The update then handles plain items and makes no Qt call.
  const Ref<IPlaylist> selected = GetSelectedItems();
  Updating(*control_, [&] {
    for (std::int32_t i = 0; i < selected->GetCount(); ++i)
      control_->MoveToHistory(selected->GetItem(i));
  });
}

void TPlaybackTreeView::Recycle() {
  // Collected ahead of the update for the same reason as in MarkAsPlayed.
  const Ref<IPlaylist> selected = GetSelectedItems();
  Updating(*control_, [&] {
    for (std::int32_t i = 0; i < selected->GetCount(); ++i)
      control_->RecycleFromHistory(selected->GetItem(i));
  });
}

void TPlaybackTreeView::SkipToHere() {
  const Ref<IPlaylist> selected = GetSelectedItems();
  // With several rows selected the topmost one counts, since the selection is in row order. An
  // empty selection does nothing.
  if (selected->GetCount() > 0) control_->SkipTo(selected->GetItem(0));
}

// Wraps the selection in a new container and inserts that where the topmost selected item stands.
// This method itself deletes none of the selected items.
void TPlaybackTreeView::CreateContainer(bool hook) {
  const Ref<IPlaylist> selected = GetSelectedItems();
  if (selected->GetCount() == 0) return;
  // The container is built before the update so that only the lookup and the insertion run inside
  // it. If building it throws, the control has not been changed.
  const Ref<IPlaylistItem> container =
      hook ? CreateHookContainer(instance_, selected) : CreateContainerItem(instance_, selected, true);
  Updating(*control_, [&] {
    // Finds the smallest index among the selected items the control still has, with -1 meaning
    // none yet. Items at 3, 5 and 7 put the container at 3, pushing those items down by one; if
    // none is left in the control, the container goes to the end.
    std::int32_t lowest = -1;
    for (std::int32_t i = 0; i < selected->GetCount(); ++i) {
      const std::int32_t at =
          control_->IndexOf(Ref<IInterface>(static_cast<IInterface*>(selected->GetItem(i).get())));
      if (at >= 0 && (lowest < 0 || at < lowest)) lowest = at;
    }
    control_->Insert(lowest >= 0 ? lowest : control_->GetCount(),
                     Ref<IInterface>(static_cast<IInterface*>(container.get())));
  });
}

// Builds a throwaway container for pre-listening to several items. It is never inserted into the
// control, and its outer and inner fades both take the control's default duration.
Ref<IPlaylistItem> TPlaybackTreeView::PflContainer(const Ref<IPlaylist>& items, const std::string& title) {
  const Ref<IPlaylistItem> container = FactoryOf(instance_)->CreateContainerPlaylistItem();
  const TTimeValue fade = control_->GetDefaultFadeDuration();
  container->SetTitle(title);
  container->SetFadeDuration(fade);
  const Ref<IContainerPlaylistItem> inner = As<IContainerPlaylistItem>(container);
  inner->SetInnerFadeDuration(fade);
  // The items are cloned because the container's playlist takes the list's items as its own.
  // Appending the originals would tie the on-air items to the pre-listen container.
  const Ref<IPersistentList> copy = items->Clone();
  inner->GetPlaylist()->Append(Ref<IBaseList>(copy.get()));
  return container;
}

void TPlaybackTreeView::SelectionPFL() {
  // Tested here as well because the shortcut calls this method directly, without passing the
  // menu's visibility rules.
  if (!instance_->GetFeatures().Contains(mfExtraPFL)) return;
  const Ref<IPlaylist> selected = GetSelectedItems();
  if (selected->GetCount() == 1) {
    const Ref<IPlaylistItem> item = selected->GetItem(0);
    ShowItemEditorPFL(this, instance_, item, ItemIsPlaying(item));
  } else if (selected->GetCount() > 1) {
    // A freshly built container cannot be in a deck, so the playing flag is a plain false, whereas
    // the single item above has to be looked up.
    ShowItemEditorPFL(this, instance_, PflContainer(selected, Tr("Selection PFL")), false);
  }
}

void TPlaybackTreeView::PlaylistPFL() {
  if (!instance_->GetFeatures().Contains(mfExtraPFL)) return;
  // The control itself serves as the source playlist; PflContainer clones it, so the editor works
  // on copies of all its items.
  ShowItemEditorPFL(this, instance_, PflContainer(Ref<IPlaylist>(control_.get()), Tr("Playlist PFL")), false);
}

void TPlaybackTreeView::Mixdown(const Ref<IPlaylist>& playlist) {
  ShowingErrors([&] { MixdownPlaylist(this, instance_, playlist, control_->GetDefaultFadeDuration()); });
}

void TPlaybackTreeView::LoadPlaylist() {
  LoadPlaylistWithProgressForm(instance_, Ref<IPlaylist>(control_.get()), Tr("Load Playlist"), nullptr, true);
}

// Asks for files and adds each one as a list, at the insert position or at the end. A cancelled
// dialog changes nothing.
void TPlaybackTreeView::InsertPlaylistFiles(bool append) {
  FileRequest request;
  request.title = Tr(append ? "Append playlist" : "Insert playlist");
  request.folder = GetDefaultDirectory(instance_->GetConfig(), "OpenPlaylist", "");
  request.filters = ParseFilterText(GetPlaylistImportFilter(instance_));
  request.multiple = true;
  request.defaultExtension = "kxp";
  const std::optional<FileAnswer> answer = Prompter().OpenFiles(request);
  if (!answer) return;
  // Read after the dialog has closed, because the focus or the list may have changed while it was
  // open.
  std::int32_t index = GetInsertIndex();
  const Ref<IFactory> factory = FactoryOf(instance_);
  // Each file is loaded outside the update and added in an update of its own, so slow reading does
  // not hold the control. A file that yields no list is skipped, and the remaining ones still
  // follow.
  for (const std::string& file : answer->files) {
    const Ref<IPlaylist> list = factory->CreatePlaylistFromFile(file);
    if (!list) continue;
    Updating(*control_, [&] {
      if (append) {
        control_->Append(Ref<IBaseList>(list.get()));
      } else {
        // The position is limited again for each file since the control may have become shorter
        // during loading.
        control_->InsertList(std::min(index, control_->GetCount()), Ref<IBaseList>(list.get()));
      }
    });
    // Moves the position past what was just added so that the files keep their order. Starting at
    // 4, a first list reporting 3 items puts the second file at 7.
    index += list->GetCount();
  }
}

void TPlaybackTreeView::SavePlaylist() {
  std::string name;
  SavePlaylistWithDialog(instance_, Ref<IPlaylist>(control_.get()), Tr("Save playlist"), nullptr, name);
}

void TPlaybackTreeView::CheckErrors() {
  const bool fine = control_->ErrorCheck();
  ShowMessage(Tr(fine ? "No errors found." : "Some items caused errors."));
}

// ---- clipboard ----------------------------------------------------------------------------

void TPlaybackTreeView::Copy() {
  const Ref<IPlaylist> selected = GetSelectedItems();
  // With nothing selected, or when serialising fails, the clipboard keeps its former content.
  if (selected->GetCount() == 0) return;
  ListClipData clip;
  if (!ShowingErrors([&] { clip = SerialiseList(Ref<IPersistentList>(selected.get())); })) return;
  QApplication::clipboard()->setMimeData(MakeListMimeData(clip));
}

// Works in the order serialise, delete, publish: the clipboard is written last, once it is known
// which items really left.
void TPlaybackTreeView::Cut() {
  const Ref<IPlaylist> selected = GetSelectedItems();
  if (selected->GetCount() == 0) return;
  // Serialised before anything is deleted: a failed copy loses nothing.
  ListClipData clip;
  if (!ShowingErrors([&] { clip = SerialiseList(Ref<IPersistentList>(selected.get())); })) return;
  // If 3 items are selected and the control keeps one, 2 come back here and the clip is made again
  // from those 2. With equal counts the first clip is already right and is used unchanged.
  const Ref<IPlaylist> gone = DeleteSelectedItems();
  if (gone->GetCount() == 0) return;
  // Items the control kept (a playing one) must not reach the clipboard as if they went.
  if (gone->GetCount() != selected->GetCount() &&
      !ShowingErrors([&] { clip = SerialiseList(Ref<IPersistentList>(gone.get())); }))
    return;
  QApplication::clipboard()->setMimeData(MakeListMimeData(clip));
}

void TPlaybackTreeView::InsertPlaylist(std::int32_t index, const Ref<IPlaylist>& playlist) {
  // A null or empty list is dropped here, so callers may pass on the result of a file or clipboard
  // import unchecked.
  if (!playlist || playlist->GetCount() == 0) return;
  // The index was computed before the update began and may be out of date, so it is limited to the
  // current count. An index of 10 with 7 items left becomes 7, which appends.
  Updating(*control_, [&] {
    control_->InsertList(std::clamp(index, 0, control_->GetCount()), Ref<IBaseList>(playlist.get()));
  });
}

void TPlaybackTreeView::Paste() {
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (!mime) return;
  const std::int32_t index = GetInsertIndex();
  ShowingErrors([&] {
    // The playlist format wins over file names when the clipboard offers both, as it carries the
    // items themselves. An error while reading or importing is shown, and since the insertion
    // comes last, the control is then unchanged.
    if (mime->hasFormat(PlaylistMimeType())) {
      const Ref<IXMLDocument> document = ReadXMLFromMime(*mime, PlaylistMimeType());
      const Ref<IPlaylist> pasted = FactoryOf(instance_)->CreateTemporaryPlaylist();
      pasted->LoadFromXML(document->DocumentElement());
      InsertPlaylist(index, pasted);
    } else if (const std::vector<std::string> files = MimeFiles(*mime); !files.empty()) {
      InsertPlaylist(index, CreatePlaylistFromFiles(instance_, files));
    }
  });
}

// ---- drag and drop ------------------------------------------------------------------------

bool TPlaybackTreeView::SupportsList(const Guid& listGuid) {
  return listGuid == IPlaylist::IID;
}

Ref<IPersistentList> TPlaybackTreeView::GetDragList(const Guid& listGuid) {
  // Only playlists can be dragged out of this view; asking for another list type throws, so
  // callers test SupportsList first or guard the call.
  if (!SupportsList(listGuid)) throw Exception("Invalid data type");
  const Ref<IPlaylist> selected = GetSelectedItems();
  return Ref<IPersistentList>(selected.get());
}

std::int32_t TPlaybackTreeView::DropIndex(const QPoint& pos, Ref<IPlaylistItem>* target, bool* below) {
  // Both outputs are cleared first, so the early return for empty space leaves a null target and
  // false rather than values from an earlier call.
  if (target) target->Reset();
  if (below) *below = false;
  const QModelIndex index = indexAt(pos);
  std::int32_t count = 0;
  {
    // The read section is closed again before the row's geometry is asked for, and a second one is
    // opened for the lookup. This keeps the Qt calls in between outside the control's read
    // section.
    ReadGuard<IPlaybackControl> read(*control_);
    count = control_->GetCount();
  }
  if (!index.isValid() || index.row() >= model_->Count()) return count;
  const Ref<IPlaylistItem> item = model_->At(index.row()).item;
  const bool isBelow = pos.y() > visualRect(index).center().y();
  if (target) *target = item;
  if (below) *below = isBelow;
  ReadGuard<IPlaybackControl> read(*control_);
  // The position comes from the control and not from the row number, because the rows may lag
  // behind it. An item at index 3 gives 3 for its upper half and 4 for its lower half; one that
  // has gone gives the end.
  const std::int32_t at = control_->IndexOf(Ref<IInterface>(static_cast<IInterface*>(item.get())));
  if (at < 0) return control_->GetCount();
  return std::min(at + (isBelow ? 1 : 0), control_->GetCount());
}

// Moves by deleting and reinserting the same items in one update. Items the control refuses to
// delete stay where they are and are left out of the inserted block.
void TPlaybackTreeView::MoveSelectionTo(const Ref<IPlaylistItem>& target, bool below) {
  const Ref<IPlaylist> selected = GetSelectedItems();
  const Ref<IPlaylist> moved = FactoryOf(instance_)->CreateTemporaryPlaylist();
  Updating(*control_, [&] {
    for (std::int32_t i = 0; i < selected->GetCount(); ++i) {
      const Ref<IInterface> item(static_cast<IInterface*>(selected->GetItem(i).get()));
      const std::int32_t at = control_->IndexOf(item);
      if (at >= 0 && control_->Delete(at)) moved->Add(item);
    }
    // The target is looked up after the deletions, when its index has settled. With A B C D,
    // dropping A below C first leaves B C D, finds C at 1, inserts at 2 and gives B C A D; the
    // index from before the deletions would land behind D.
    std::int32_t index =
        target ? control_->IndexOf(Ref<IInterface>(static_cast<IInterface*>(target.get()))) : -1;
    if (index < 0) {
      index = control_->GetCount();
    } else if (below) {
      index = std::min(index + 1, control_->GetCount());
    }
    control_->InsertList(index, Ref<IBaseList>(moved.get()));
  });
}

void TPlaybackTreeView::InsertDropped(std::int32_t index, const Ref<IPlaylist>& items, bool asContainer) {
  if (!items || items->GetCount() == 0) return;
  // Clones: an item belongs to one list, and the other view keeps its own.
  const Ref<IPlaylist> copy = As<IPlaylist>(items->Clone());
  if (!asContainer) return InsertPlaylist(index, copy);
  // The container is made from the clones before the update starts, so a failure here leaves the
  // control unchanged.
  const Ref<IPlaylistItem> container = CreateContainerItem(instance_, copy, false);
  Updating(*control_, [&] {
    control_->Insert(std::clamp(index, 0, control_->GetCount()),
                     Ref<IInterface>(static_cast<IInterface*>(container.get())));
  });
}

// Replaces Qt's own drag, which would remove the source rows from the model after a move. Rows
// here change only by following the control.
void TPlaybackTreeView::startDrag(Qt::DropActions) {
  Ref<IPlaylist> selected;
  try {
    // An error while collecting the selection simply means that no drag starts; no exception may
    // leave a Qt event handler.
    selected = GetSelectedItems();
  } catch (...) {
    return;
  }
  if (selected->GetCount() == 0) return;
  ExecListDrag(this, PlaylistMimeType(), Ref<IPersistentList>(selected.get()));
}

bool TPlaybackTreeView::AcceptsDrag(const QDropEvent& event) {
  QObject* source = InProcessDragSource(event);
  // A drag from this view needs a row under the pointer, another list view must be able to supply
  // a playlist, and everything else passes for now. Drags from outside have no source object, and
  // dropEvent decides on them by looking for files.
  if (source == static_cast<QObject*>(this)) return indexAt(event.position().toPoint()).isValid();
  if (auto* view = dynamic_cast<IPersistentListTreeView*>(source)) return view->SupportsList(IPlaylist::IID);
  return true;
}

void TPlaybackTreeView::dragEnterEvent(QDragEnterEvent* event) {
  // Entering over empty space is fine: the move checks its target row while it passes.
  const bool self = InProcessDragSource(*event) == static_cast<QObject*>(this);
  if (!self && !AcceptsDrag(*event)) return event->ignore();
  event->setDropAction(self ? Qt::MoveAction : Qt::CopyAction);
  event->accept();
}

void TPlaybackTreeView::dragMoveEvent(QDragMoveEvent* event) {
  if (!AcceptsDrag(*event)) return event->ignore();
  // Qt's handler comes first because it sets the event's acceptance by its own rules. The action
  // and the acceptance set afterwards are the ones that count.
  QTreeView::dragMoveEvent(event);  // the drop indicator and auto-scroll
  event->setDropAction(InProcessDragSource(*event) == static_cast<QObject*>(this) ? Qt::MoveAction
                                                                                  : Qt::CopyAction);
  event->accept();
}

void TPlaybackTreeView::dropEvent(QDropEvent* event) {
  if (!AcceptsDrag(*event)) return event->ignore();
  const QPoint pos = event->position().toPoint();
  Ref<IPlaylistItem> target;
  bool below = false;
  // The index serves drops from other sources. A move within this view uses the target and the
  // half instead, because removing the dragged rows would make the index stale.
  const std::int32_t index = DropIndex(pos, &target, &below);
  QObject* source = InProcessDragSource(*event);
  if (source == static_cast<QObject*>(this)) {
    // Dropping the selection onto one of its own rows leaves the list as it is.
    const QModelIndex at = indexAt(pos);
    if (!at.isValid() || !selectionModel()->isRowSelected(at.row(), at.parent()))
      ShowingErrors([&] { MoveSelectionTo(target, below); });
  } else if (auto* view = dynamic_cast<IPersistentListTreeView*>(source)) {
    // Holding Shift while dropping from another list view puts the dragged items into one
    // container instead of inserting them singly.
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    ShowingErrors([&] {
      const Ref<IPlaylist> dragged = Query<IPlaylist>(view->GetDragList(IPlaylist::IID));
      InsertDropped(index, dragged, shift);
    });
  } else {
    const std::vector<std::string> files =
        event->mimeData() ? MimeFiles(*event->mimeData()) : std::vector<std::string>{};
    // This is where foreign drags that AcceptsDrag let through are turned away if they carry no
    // files.
    if (files.empty()) return event->ignore();
    ShowingErrors([&] { InsertPlaylist(index, CreatePlaylistFromFiles(instance_, files)); });
  }
  // The source removes nothing itself: a move within this view was done here.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// ---- keys and mouse -----------------------------------------------------------------------

void TPlaybackTreeView::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is masked out so that plus and minus on the number pad match the same tests as
  // the main keys.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const TPlaylistGUIOptions o = settings_.options;
  // The key is accepted without reaching the base class, which would otherwise also use the space
  // bar for selecting.
  if (event->key() == Qt::Key_Space && mods == Qt::NoModifier && o.Contains(plgoSpacebarAutomationNext)) {
    RunGuarded([this] { control_->AutomationNext(); });
    return event->accept();
  }
  if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier &&
      (o.Contains(plgoEscapeAutomationStop) || o.Contains(plgoEscapeAutomationBreak))) {
    RunGuarded([this, o] {
      // Stop takes precedence when both escape options are set; break is used only when it is the
      // only one.
      if (o.Contains(plgoEscapeAutomationStop)) {
        control_->AutomationStop();
      } else {
        control_->AutomationBreak();
      }
    });
    return event->accept();
  }
  // The comment button by keyboard: Right or "+" opens the focused row's comment, Left or "-"
  // closes it, as a tree opens and closes a branch.
  const bool open = event->key() == Qt::Key_Right || event->key() == Qt::Key_Plus;
  const bool close = event->key() == Qt::Key_Left || event->key() == Qt::Key_Minus;
  // Shift is allowed because many keyboard layouts need it to type a plus.
  if ((open || close) && (mods == Qt::NoModifier || mods == Qt::ShiftModifier) &&
      o.Contains(plgoCommentButtons) && currentIndex().isValid()) {
    const int row = currentIndex().row();
    // A row without a comment falls through to the base class, so the arrows keep their normal
    // effect there. For a row with one the key is always consumed, even if the comment already has
    // the wanted state and nothing is toggled.
    if (Snapshot(row).hasComment) {
      if (model_->At(row).commentExpanded != open) ToggleComment(row);
      return event->accept();
    }
  }
  if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
    OpenPopupMenuAtFocus();
    return event->accept();
  }
  QTreeView::keyPressEvent(event);
}

void TPlaybackTreeView::OpenPopupMenuAtFocus() {
  const QModelIndex current = currentIndex();
  // Fallback near the viewport's top left corner, used when no row is current.
  QPoint at(4, 4);
  if (current.isValid()) {
    const QRect rect = visualRect(current);
    at = QPoint(rect.left() + 8, rect.center().y());
  }
  menu_->popup(viewport()->mapToGlobal(at));
}

void TPlaybackTreeView::contextMenuEvent(QContextMenuEvent* event) {
  // A keyboard request carries no useful pointer position, so the menu opens at the focused row
  // instead.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    OpenPopupMenuAtFocus();
  } else {
    menu_->popup(event->globalPos());
  }
  event->accept();
}

void TPlaybackTreeView::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  if (event->button() == Qt::LeftButton && index.isValid() && index.row() < model_->Count()) {
    // Held strongly because the actions below may change the list, and with it the model's rows,
    // while the item is still in use.
    const Ref<IPlaylistItem> item = model_->At(index.row()).item;
    const TPlaylistGUIOptions o = settings_.options;
    const PlaybackRowCache& cache = model_->At(index.row()).cache;
    // A row that was never painted has no icon rectangle to hit, hence the test for the paint
    // data. Only a click on the icon itself counts, not one elsewhere in the first column.
    if (instance_->GetFeatures().Contains(mfExtraPFL) && o.Contains(plgoIcons) &&
        o.Contains(plgoIconClickPFL) && index.column() == 0 && cache.paint &&
        !cache.paint->iconRect.isEmpty()) {
      // The stored rectangle is relative to its cell. An icon at (2, 3) in a cell whose top left
      // corner is (0, 40) is tested at (2, 43), so the stored value stays right when the view
      // scrolls.
      const QRect icon =
          cache.paint->iconRect.translated(visualRect(model_->index(index.row(), 0)).topLeft());
      if (icon.contains(pos)) {
        RunGuarded([&] { ToggleItemEditorPFL(this, instance_, item, ItemIsPlaying(item)); });
        // Returning here skips the base class, so starting or stopping the pre-listen leaves
        // selection and focus as they were.
        return event->accept();
      }
    }
    // The last column flips the item's link flag. Unlike the icon click, the press then continues
    // to the base class, so the row is selected as usual.
    if (columnAt(pos.x()) == kPlaylistColumnCount - 1) {
      RunGuarded([&] {
        TPlaylistItemOptions options = item->GetOptions();
        item->SetOptions(options.Contains(pioLinked) ? options.Exclude(pioLinked)
                                                     : options.Include(pioLinked));
      });
    }
  }
  QTreeView::mousePressEvent(event);
}

void TPlaybackTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeView::mouseDoubleClickEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  // The index under the pointer only decides whether to open the editor. The item shown is the
  // focused one, which the first press of the double click has just set.
  if (index.isValid() && index.column() != treePosition()) RunGuarded([this] { OpenProperties(); });
}

// ---- the menu -----------------------------------------------------------------------------

void TPlaybackTreeView::AddShortcuts() {
  // Actions of this view only: with several playlist views, window-wide keys would be
  // ambiguous and none would fire.
  const auto key = [this](const char* text, const char* sequence, std::function<void()> run) {
    AddGuardedAction(this, Q(Tr(text)), QKeySequence(QString::fromLatin1(sequence)), Qt::WidgetShortcut,
                     std::move(run));
  };
  key("PFL", "Ctrl+P", [this] { SelectionPFL(); });
  key("Copy", "Ctrl+C", [this] { Copy(); });
  key("Cut", "Ctrl+X", [this] { Cut(); });
  key("Paste", "Ctrl+V", [this] { Paste(); });
  key("Delete", "Del", [this] { DeleteSelectedItems(); });
  // Captured by value in the actions below, since they outlive this method and a reference to the
  // local would dangle.
  const auto toggle = [this](TPlaylistGUIOption option) {
    settings_.options = SwitchOption(settings_.options, option, OptionSwitch::Toggle);
    ApplyGUIOptions();
  };
  key("Extended", "Ctrl+Alt+E", [toggle] { toggle(plgoExtended); });
  key("Backtiming", "Ctrl+Alt+B", [toggle] { toggle(plgoBacktiming); });
  key("Expand comments", "Ctrl+Alt+C", [toggle] { toggle(plgoExpandComments); });
  // The progress bar switch lives in a separate option set, so it cannot use the toggle above.
  key("Progress bar", "Ctrl+Alt+P", [this] {
    settings_.progressBar = SwitchOption(settings_.progressBar, pboEnabled, OptionSwitch::Toggle);
    ApplyGUIOptions();
  });
}

// Builds the menu once with all its entries; UpdatePopupMenu later only shows, hides and checks
// them. The actions are kept in actions_ for that purpose, and Qt's parent ownership deletes them
// with the menu.
void TPlaybackTreeView::CreatePopupMenu() {
  menu_ = new QMenu(this);
  // Refreshing on this signal covers both the mouse and the keyboard way of opening, so neither
  // caller has to update the menu itself.
  connect(menu_, &QMenu::aboutToShow, this, [this] { RunGuarded([this] { UpdatePopupMenu(); }); });
  // Some platforms leave no window active once the popup has gone: the focus comes back here
  // unless an entry has opened a window of its own meanwhile.
  connect(menu_, &QMenu::aboutToHide, this, [this] {
    // The signal arrives before the chosen entry has run. Waiting for the next turn of the event
    // loop lets a window opened by that entry appear first, and the view as context cancels the
    // call if it is destroyed meanwhile.
    QTimer::singleShot(0, this, [this] {
      if (!isVisible() || QApplication::focusWidget() || QApplication::activeModalWidget()) return;
      activateWindow();
      setFocus(Qt::PopupFocusReason);
    });
  });
  // Each entry runs through RunGuarded, so an exception cannot escape into Qt's signal delivery.
  const auto add = [this](QMenu* menu, const QString& text, std::function<void()> run) {
    QAction* action = menu->addAction(text);
    connect(action, &QAction::triggered, this, [run = std::move(run)] { RunGuarded(run); });
    return action;
  };
  const auto check = [this](QMenu* menu, const std::string& text, int tag, std::function<void(bool)> run) {
    QAction* action = menu->addAction(Q(text));
    action->setCheckable(true);
    action->setData(tag);
    // Qt flips the check mark before it sends this signal, so the value passed on is the new
    // state. Only user activation sends it; setting the mark from code does not.
    connect(action, &QAction::triggered, this,
            [run = std::move(run)](bool on) { RunGuarded([&] { run(on); }); });
    return action;
  };
  PlaybackMenuActions& a = actions_;
  a.pfl = add(menu_, WithKey(Tr("PFL"), "Ctrl+P"), [this] { SelectionPFL(); });
  a.mixdownSelection = add(menu_, Q(Tr("Mixdown selection")), [this] { Mixdown(GetSelectedItems()); });
  menu_->addSeparator();
  a.createContainer = add(menu_, Q(Tr("Create Container")), [this] { CreateContainer(false); });
  a.createHookContainer = add(menu_, Q(Tr("Create Hook Container")), [this] { CreateContainer(true); });
  menu_->addSeparator();
  QMenu* playlist = menu_->addMenu(Q(Tr("This Playlist...")));
  a.thisPlaylist = playlist->menuAction();
  a.load = add(playlist, Q(Tr("Load...")), [this] { LoadPlaylist(); });
  a.insert = add(playlist, Q(Tr("Insert...")), [this] { InsertPlaylistFiles(false); });
  a.append = add(playlist, Q(Tr("Append...")), [this] { InsertPlaylistFiles(true); });
  a.save = add(playlist, Q(Tr("Save...")), [this] { SavePlaylist(); });
  playlist->addSeparator();
  a.playlistPfl = add(playlist, Q(Tr("PFL")), [this] { PlaylistPFL(); });
  a.playlistMixdown = add(playlist, Q(Tr("Mixdown...")), [this] { Mixdown(Ref<IPlaylist>(control_.get())); });
  a.checkErrors = add(playlist, Q(Tr("Check for errors")), [this] { CheckErrors(); });
  menu_->addSeparator();

  QMenu* options = menu_->addMenu(Q(Tr("Options")));
  a.options = options->menuAction();
  for (int i = static_cast<int>(kFirstMenuOption); i <= static_cast<int>(kLastMenuOption); ++i) {
    const auto option = static_cast<TPlaybackControlOption>(i);
    a.optionEntries.push_back(check(options, GetPlaybackControlOptionDisplayName(option),
                                    i - static_cast<int>(kFirstMenuOption) + 1, [this, option](bool on) {
                                      // The current set is read when the entry is used, changed by
                                      // one option and written back, so options changed elsewhere
                                      // since the menu was built are kept.
                                      TPlaybackControlOptions set = control_->GetOptions();
                                      control_->SetOptions(on ? set.Include(option) : set.Exclude(option));
                                      ApplyGUIOptions();
                                    }));
  }
  QMenu* gui = menu_->addMenu(Q(Tr("GUI Options")));
  a.guiOptions = gui->menuAction();
  // Entries are added in enumeration order, so an entry's place in the vector equals its option's
  // value. UpdatePopupMenu depends on this when it sets the check marks, as it does for the bar
  // and item options below.
  for (std::size_t i = 0; i < EnumCount<TPlaylistGUIOption>(); ++i) {
    const auto option = static_cast<TPlaylistGUIOption>(i);
    QAction* entry =
        check(gui, GetPlaylistGUIOptionCaption(option), static_cast<int>(i), [this, option](bool on) {
          settings_.options =
              SwitchOption(settings_.options, option, on ? OptionSwitch::On : OptionSwitch::Off);
          ApplyGUIOptions();
        });
    // These captions must name the same keys as AddShortcuts; changing a key there means changing
    // it here as well.
    const char* key = option == plgoExtended         ? "Ctrl+Alt+E"
                      : option == plgoBacktiming     ? "Ctrl+Alt+B"
                      : option == plgoExpandComments ? "Ctrl+Alt+C"
                                                     : nullptr;
    if (key) entry->setText(WithKey(GetPlaylistGUIOptionCaption(option), key));
    a.guiOptionEntries.push_back(entry);
  }
  QMenu* bar = menu_->addMenu(Q(Tr("Progress Bar")));
  a.progressBar = bar->menuAction();
  for (std::size_t i = 0; i < EnumCount<TProgressBarOption>(); ++i) {
    const auto option = static_cast<TProgressBarOption>(i);
    QAction* entry =
        check(bar, GetProgressBarOptionCaption(option), static_cast<int>(i), [this, option](bool on) {
          settings_.progressBar =
              SwitchOption(settings_.progressBar, option, on ? OptionSwitch::On : OptionSwitch::Off);
          ApplyGUIOptions();
        });
    if (option == pboEnabled) entry->setText(WithKey(GetProgressBarOptionCaption(option), "Ctrl+Alt+P"));
    a.barOptionEntries.push_back(entry);
  }
  menu_->addSeparator();
  a.automation = menu_->addAction(Q(Tr("Automation")));
  a.automation->setCheckable(true);
  connect(a.automation, &QAction::triggered, this,
          [this](bool on) { RunGuarded([this, on] { control_->SetAutomation(on); }); });
  menu_->addSeparator();
  a.copy = add(menu_, WithKey(Tr("Copy"), "Ctrl+C"), [this] { Copy(); });
  a.cut = add(menu_, WithKey(Tr("Cut"), "Ctrl+X"), [this] { Cut(); });
  a.paste = add(menu_, WithKey(Tr("Paste"), "Ctrl+V"), [this] { Paste(); });
  menu_->addSeparator();
  a.remove = add(menu_, WithKey(Tr("Delete"), "Del"), [this] { DeleteSelectedItems(); });
  a.markAsPlayed = add(menu_, Q(Tr("Mark as Played")), [this] { MarkAsPlayed(); });
  a.skipToHere = add(menu_, Q(Tr("Skip to here")), [this] { SkipToHere(); });
  a.recycle = add(menu_, Q(Tr("Recycle")), [this] { Recycle(); });
  menu_->addSeparator();
  QMenu* item = menu_->addMenu(Q(Tr("Item Options")));
  a.itemOptions = item->menuAction();
  for (std::size_t i = 0; i < EnumCount<TPlaylistItemOption>(); ++i) {
    const auto option = static_cast<TPlaylistItemOption>(i);
    a.itemOptionEntries.push_back(
        check(item, GetItemOptionDisplayName(option), static_cast<int>(i), [this, option](bool on) {
          const Ref<IPlaylist> selected = GetSelectedItems();
          // Applies to the first selected item in row order, the same one whose options the check
          // marks show. An empty selection is ignored.
          if (selected->GetCount() == 0) return;
          const Ref<IPlaylistItem> first = selected->GetItem(0);
          TPlaylistItemOptions set = first->GetOptions();
          first->SetOptions(on ? set.Include(option) : set.Exclude(option));
        }));
  }
  menu_->addSeparator();
  a.massEdit = add(menu_, Q(Tr("Mass Edit")), [this] { ShowMassEdit(this, GetSelectedItems(), instance_); });
  a.properties = add(menu_, Q(Tr("Properties")), [this] { OpenProperties(); });
  // Qt only highlights the default entry; the double click that opens the properties is handled in
  // mouseDoubleClickEvent.
  menu_->setDefaultAction(a.properties);
}

// Works in three steps: gather facts, let ComputePopupState decide, then apply the result to the
// entries. The rules for what is visible belong in that function, not here.
void TPlaybackTreeView::UpdatePopupMenu() {
  PopupFacts facts;
  facts.features = instance_->GetFeatures();
  // Selection, focus and clipboard are asked for before the read section, so the control is not
  // held during Qt calls or a clipboard round trip.
  const Ref<IPlaylist> selected = GetSelectedItems();
  facts.selected = selected->GetCount();
  const Ref<IPlaylistItem> focused = GetFocusedItem();
  facts.focused = focused != nullptr;
  facts.hasItemEditor = HasItemEditor();
  facts.hasPflEditor = HasItemEditorPFL();
  facts.hasMassEdit = HasMassEdit();
  // Asking the clipboard may take a round trip to its owner: only here, when the menu opens.
  facts.canPaste = ClipboardHasFormat(PlaylistMimeType()) || ClipboardHasFiles();
  TPlaybackControlOptions controlOptions;
  TPlaylistItemOptions firstOptions;
  {
    // All facts about the control and its items come from one read section and so describe the
    // same moment.
    ReadGuard<IPlaybackControl> read(*control_);
    facts.focusedPlayable = focused && focused->IsPlayable();
    // The two flags are independent: with three items selected and one of them in the history,
    // both become true.
    for (std::int32_t i = 0; i < facts.selected; ++i) {
      const bool history = selected->GetItem(i)->GetHistoryFlag();
      facts.anySelectedHistory |= history;
      facts.anySelectedNotHistory |= !history;
    }
    if (facts.selected > 0) firstOptions = selected->GetItem(0)->GetOptions();
    facts.controlEmpty = control_->GetCount() == 0;
    controlOptions = control_->GetOptions();
    facts.allowAutomation = controlOptions.Contains(plcoAllowAutomation);
    facts.automation = control_->GetAutomation();
  }
  const PopupState s = ComputePopupState(facts);
  PlaybackMenuActions& a = actions_;
  // Setting visibility and check marks from code does not trigger the entries, so this refresh
  // cannot switch automation or change options.
  a.automation->setVisible(s.automationVisible);
  a.automation->setChecked(s.automationChecked);
  a.remove->setVisible(s.deleteVisible);
  a.copy->setEnabled(s.copyEnabled);
  a.cut->setEnabled(s.cutEnabled);
  a.paste->setEnabled(s.pasteEnabled);
  a.markAsPlayed->setVisible(s.markAsPlayedVisible);
  a.recycle->setVisible(s.recycleVisible);
  a.playlistMixdown->setVisible(s.playlistMixdownVisible);
  a.mixdownSelection->setVisible(s.mixdownSelectionVisible);
  a.properties->setVisible(s.propertiesVisible);
  a.massEdit->setVisible(s.massEditVisible);
  a.itemOptions->setVisible(s.itemOptionsVisible);
  a.skipToHere->setVisible(s.skipToHereVisible);
  // Without a selection the set is still as it was constructed, since it is filled only when at
  // least one item is selected.
  for (std::size_t i = 0; i < a.itemOptionEntries.size(); ++i)
    a.itemOptionEntries[i]->setChecked(firstOptions.Contains(static_cast<TPlaylistItemOption>(i)));
  a.pfl->setVisible(s.pflVisible);
  // The caption depends on the state, and setting it replaces the whole text, so the key has to be
  // joined on again.
  a.pfl->setText(WithKey(Tr(s.pflCaption.c_str()), "Ctrl+P"));
  a.playlistPfl->setVisible(s.playlistPflVisible);
  a.createContainer->setVisible(s.containersVisible);
  a.createHookContainer->setVisible(s.containersVisible);
  // Undoes the offset used when the submenu was built: entry 0 stands for kFirstMenuOption, entry
  // 1 for the option after it.
  for (std::size_t i = 0; i < a.optionEntries.size(); ++i)
    a.optionEntries[i]->setChecked(controlOptions.Contains(
        static_cast<TPlaybackControlOption>(static_cast<int>(kFirstMenuOption) + static_cast<int>(i))));
  for (std::size_t i = 0; i < a.guiOptionEntries.size(); ++i)
    a.guiOptionEntries[i]->setChecked(settings_.options.Contains(static_cast<TPlaylistGUIOption>(i)));
  for (std::size_t i = 0; i < a.barOptionEntries.size(); ++i)
    a.barOptionEntries[i]->setChecked(settings_.progressBar.Contains(static_cast<TProgressBarOption>(i)));
  // These are the actions that stand for the submenus in the main menu; hiding one hides its whole
  // submenu.
  a.options->setVisible(s.optionMenusVisible);
  a.guiOptions->setVisible(s.optionMenusVisible);
  a.progressBar->setVisible(s.optionMenusVisible);
}

}  // namespace kes::gui
