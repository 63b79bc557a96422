/*
 * Filters a widget's drag and drop events so that one dragged playlist item, playlist XML or file
 * reaches the owner as a single item. Entering reads the drag once into held_ or, when playlist
 * data fails to parse, into error_; moves and the drop ask Accepted() about that state without
 * reading again. An item from a list or from XML goes to onDrop_ at once, while a file is imported
 * anew on a pool thread and comes back through ImportDone(). A new entry clears whatever an
 * earlier drag left.
 */
#include "gui/tools/PlaylistDropTarget.h"

#include <QMimeData>
#include <QThreadPool>
#include <QWidget>

#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylist.h"
#include "core/messaging/GuiEventLoop.h"
#include "gui/lists/PersistentListTreeView.h"
#include "gui/runtime/Prompter.h"
#include "gui/tools/Clipboard.h"

namespace kes::gui {

namespace {
/// What a file passing over the target costs: no auto cue, no database lookup.
const TFileImportTasks kPassingTasks{fitKMD, fitTags, fitNativeTags, fitDuration};
}  // namespace

TPlaylistDropTarget::TPlaylistDropTarget(Ref<IInstanceData> instance, QWidget* widget)
    : QObject(widget), instance_(std::move(instance)), widget_(widget) {
  widget->setAcceptDrops(true);
  widget->installEventFilter(this);
}

TPlaylistDropTarget::~TPlaylistDropTarget() {
  if (widget_) widget_->removeEventFilter(this);
}

void TPlaylistDropTarget::Release() {
  held_.Reset();
  heldFile_.clear();
  error_.clear();
}

// The sources are tried in a fixed order: a list view of this process, playlist data, then files.
// The first one that matches decides alone, so an empty dragged list leaves nothing held even if
// the drag also carries files.
void TPlaylistDropTarget::Enter(QDropEvent& event) {
  Release();
  Ref<IFactory> factory = instance_ ? instance_->GetFactory() : nullptr;
  if (!factory) return;
  if (auto* view = dynamic_cast<IPersistentListTreeView*>(InProcessDragSource(event));
      view && view->SupportsList(IPlaylist::IID)) {
    Ref<IPersistentList> dragged = view->GetDragList(IPlaylist::IID);
    // A clone is held, so the owner gets an item apart from the one in the list.
    if (dragged->GetCount() > 0) held_ = As<IPlaylistItem>(dragged->GetPersistentListItem(0)->Clone());
    return;
  }
  const QMimeData* data = event.mimeData();
  if (!data) return;
  if (data->hasFormat(PlaylistMimeType())) {
    try {
      Ref<IPlaylist> playlist = factory->CreatePlaylist();
      playlist->LoadFromXML(ReadXMLFromMime(*data, PlaylistMimeType())->DocumentElement());
      if (playlist->GetCount() > 0) held_ = playlist->GetItem(0);
    } catch (const std::exception& e) {
      error_ = e.what();
    }
    return;
  }
  const std::vector<std::string> files = MimeFiles(*data);
  if (files.empty()) return;
  try {
    held_ = factory->CreatePlaylistItemFromFile(files.front(), kPassingTasks);
    heldFile_ = files.front();
  } catch (...) {
    held_.Reset();  // a file that cannot be read is not offered
  }
}

bool TPlaylistDropTarget::Accepted() {
  if (!error_.empty()) return true;  // dropped, it shows why it cannot be used
  if (!held_) return false;
  bool accept = false;
  // accept starts as false, so a drag is refused without a callback or when the callback leaves it
  // untouched.
  if (onAccept_) onAccept_(*this, held_, accept);
  return accept;
}

void TPlaylistDropTarget::ImportInBackground(const std::string& file) {
  ++pending_;
  // The job may outlast the target, so it carries this guarded pointer and looks behind it only
  // after returning to the GUI thread.
  QPointer<TPlaylistDropTarget> self(this);
  Ref<IInstanceData> instance = instance_;
  // Qt's global pool: the application waits for its jobs when it ends, so no import outlives
  // the objects it uses.
  QThreadPool::globalInstance()->start([self, instance, file] {
    Ref<IPlaylistItem> item;
    std::string error;
    try {
      item = instance->GetFactory()->CreatePlaylistItemFromFile(file, kAllFileImportTasks);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "Unknown error";
    }
    IGuiEventLoop* loop = GuiEventLoop();
    if (!loop) return;
    loop->Post([self, item, error] {
      if (TPlaylistDropTarget* target = self.data()) target->ImportDone(item, error);
    });
  });
}

void TPlaylistDropTarget::ImportDone(const Ref<IPlaylistItem>& item, const std::string& error) {
  --pending_;
  if (!error.empty()) {
    ShowMessage(error, TMsgDlgType::mtError);
  } else if (item && onDrop_) {
    onDrop_(*this, item);
  }
}

void TPlaylistDropTarget::Drop(QDropEvent& event) {
  // Asked once more, since the owner's answer may have changed after the last move.
  if (!Accepted()) {
    event.ignore();
    Release();
    return;
  }
  event.setDropAction(Qt::CopyAction);
  event.accept();
  if (!error_.empty()) {
    const std::string error = error_;
    Release();
    ShowMessage(error, TMsgDlgType::mtError);
    return;
  }
  // Copies are taken before Release() clears the members, so the drag state is already empty when
  // the callback or the import starts.
  const Ref<IPlaylistItem> item = held_;
  const std::string file = heldFile_;
  Release();
  if (!file.empty()) {
    ImportInBackground(file);
  } else if (onDrop_) {
    onDrop_(*this, item);
  }
}

bool TPlaylistDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != widget_) return false;
  if (leaveListViews_) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) &&
        dynamic_cast<IPersistentListTreeView*>(InProcessDragSource(*static_cast<QDropEvent*>(event)))) {
      Release();
      // Returning false passes the event on to the widget's own handlers.
      return false;
    }
  }
  try {
    switch (event->type()) {
      case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        Enter(*e);
        if (Accepted()) {
          e->setDropAction(Qt::CopyAction);
          e->accept();
        } else {
          e->ignore();
        }
        return true;
      }
      case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (Accepted()) {
          e->setDropAction(Qt::CopyAction);
          e->accept();
        } else {
          e->ignore();
        }
        return true;
      }
      case QEvent::DragLeave:
        Release();
        return true;
      case QEvent::Drop:
        Drop(*static_cast<QDropEvent*>(event));
        return true;
      default:
        return false;
    }
  } catch (...) {
    Release();
    // Exceptions must not travel through Qt's event dispatch, so they are reported and the event
    // counts as handled.
    if (IGuiEventLoop* loop = GuiEventLoop()) loop->ReportUnhandled(std::current_exception());
    event->ignore();
    return true;
  }
}

}  // namespace kes::gui
