/*
 * Checks that playlists survive copying, cutting, pasting and dropping through Qt's MIME data, and
 * that bad or refused data adds nothing. Two helper classes supply a list that vetoes deletions
 * and a database that counts lookups. The fixture shows one tree view; a test binds a playlist to
 * it, selects rows, then calls Paste or Cut or sends synthetic enter and drop events to the
 * viewport, and compares titles or XML. Other tests send such events to a plain panel watched by a
 * drop target; its file imports end after the drop, so those tests wait on the event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <atomic>
#include <fstream>

#include "core/database/BaseDatabase.h"
#include "core/database/DatabaseList.h"
#include "core/tools/XmlTools.h"
#include "gui/lists/TextPlaylistTreeView.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/tools/PlaylistDropTarget.h"
#include "playout/playlist/Playlist.h"
#include "tests/gui/GuiPlayoutSupport.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace test {

/// A playlist that refuses to let go of items titled "keep" (as a playback control keeps the
/// playing item). Any thread.
class TGuardedPlaylist : public TPlaylist {
  KES_CLASS(TGuardedPlaylist, TPlaylist)
 public:
  using TPlaylist::TPlaylist;

 protected:
  void CanDeleteItem(std::int32_t index, bool clearing, bool& ioAllow) override {
    // The base decides first and this override can only turn the answer to false, so a refusal by
    // the base stands. `clearing` plays no part in the title check: a "keep" item is refused
    // during a clear as well.
    TPlaylist::CanDeleteItem(index, clearing, ioAllow);
    if (GetItem(index)->GetTitle() == "keep") ioAllow = false;
  }
};
KES_DEFINE_CLASS(TGuardedPlaylist)

/// A connected database that knows no file but counts the reverse lookups asked of it and
/// notes the threads they ran on. Any thread.
class TLookupDatabase final : public TBaseDatabase {
  KES_CLASS(TLookupDatabase, TBaseDatabase)
 public:
  using TBaseDatabase::TBaseDatabase;
  TDatabaseCapabilities GetCapabilities() override { return {TDatabaseCapability::dcReverseLookup}; }
  std::string GetUniqueID() override { return "Lookup"; }
  // Both are atomic because a lookup may run on a worker thread while the test reads them on the
  // GUI thread.
  std::atomic<int> lookups{0};
  std::atomic<bool> onGuiThread{false};

 protected:
  void DoConnect() override {}
  void DoDisconnect() override {}
  Ref<IPlaylistItem> DoReverseLookup(const std::string&) override {
    ++lookups;
    // The flag is never set back, so a single lookup on the GUI thread is enough to show. Without
    // a GUI loop there is no thread to compare with and nothing is noted.
    if (IGuiEventLoop* loop = GuiEventLoop(); loop && loop->IsGuiThread()) onGuiThread = true;
    return nullptr;
  }
};
KES_DEFINE_CLASS(TLookupDatabase)

}  // namespace test

namespace gui {
namespace {

using test::ProcessUntil;

// data_, factory_, errors_ and instance_ come from the PlayoutGuiFixture base, which is therefore
// set up before the view is made and torn down after it.
class Clipboard : public ::testing::Test, protected test::PlayoutGuiFixture {
 protected:
  Clipboard() {
    // The clipboard belongs to the whole application, so what an earlier test left there has to go
    // first.
    QApplication::clipboard()->clear();
    view_ = std::make_unique<TTextPlaylistTreeView>(nullptr, data_);
    view_->resize(400, 300);
    view_->show();
  }
  ~Clipboard() override { view_.reset(); }

  /// A 300-character file name with letters beyond ASCII.
  static std::string LongName() {
    // Lengths here are UTF-8 bytes. The prefix takes 31, the loop adds two at a time up to 295,
    // and resize fills the last byte with one 'x', so no letter is cut in half. With ".mp3" that
    // makes 300.
    std::string name = "/tmp/Mötley Ünïcødé ß é/";
    while (name.size() + 2 <= 296)
      name += "Å";  // two bytes in UTF-8
    name.resize(296, 'x');
    return name + ".mp3";
  }
  // The break in the middle has no file, so a copy of this list carries three items but two URLs.
  Ref<IPlaylist> Three() {
    Ref<IPlaylist> playlist = NewPlaylist();
    playlist->Add(Entry(FileItem(LongName(), "long")));
    playlist->Add(Entry(factory_.CreateBreakPlaylistItem()));
    playlist->Add(Entry(FileItem("/music/b.mp3", "b")));
    return playlist;
  }
  void Bind(const Ref<IPlaylist>& playlist) {
    view_->SetList(Ref<IBaseList>(playlist.get()));
    // The model catches up with the list through the event loop, so rows may not exist until this
    // wait ends. The result is not checked here: after a timeout the test simply goes on.
    ProcessUntil([&] { return view_->model()->rowCount() == playlist->GetCount(); });
  }
  void Select(std::initializer_list<int> rows) {
    // The rows must already be in the model, so call Bind first. `rows` must not be empty, because
    // its first entry becomes the current row.
    view_->selectionModel()->clear();
    for (int row : rows)
      view_->selectionModel()->select(view_->model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without touching the selection built above.
    view_->selectionModel()->setCurrentIndex(view_->model()->index(*rows.begin(), 0),
                                             QItemSelectionModel::NoUpdate);
  }
  /// A point in the upper (or lower) half of `row`, in viewport coordinates.
  QPoint RowPoint(int row, bool lower = false) {
    // One pixel inside an edge is enough to pick the half. The upper half means insert before
    // `row`, the lower half after it, so RowPoint(2, true) on three rows stands for index 3.
    const QRect rect = view_->visualRect(view_->model()->index(row, 0));
    return QPoint(rect.center().x(), lower ? rect.bottom() - 1 : rect.top() + 1);
  }
  /// Sends a drop of `data` at `pos` with `modifiers`, from the in-process `source` (or none).
  bool Drop(QMimeData* data, QPoint pos, Qt::KeyboardModifiers modifiers, QObject* source = nullptr) {
    // The source is named for as long as this object lives, so it has to span both events. The
    // caller keeps ownership of `data`.
    ScopedDragSource named(source);
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, modifiers);
    QApplication::sendEvent(view_->viewport(), &enter);
    // As in a real drag, a refused enter is not followed by a drop, so false can mean a refusal at
    // either stage.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, modifiers);
    QApplication::sendEvent(view_->viewport(), &drop);
    return drop.isAccepted();
  }

  std::unique_ptr<TTextPlaylistTreeView> view_;
};

TEST_F(Clipboard, APlaylistRoundTripsWithItsXMLTextAndFullUTF8Urls) {
  Ref<IPlaylist> source = Three();
  CopyPlaylistToClipboard(source);
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  const std::string xml = source->GetXMLUTF8(ofIndent);
  // The format name is spelled out instead of calling PlaylistMimeType(), so a change of the name
  // that other programs see fails here.
  EXPECT_EQ(data->data(QStringLiteral("application/x-kestrova-playlist+xml")).toStdString(), xml);
  EXPECT_EQ(data->text().toStdString(), xml);
  std::vector<std::string> files;
  for (const QUrl& url : data->urls())
    files.push_back(url.toLocalFile().toStdString());
  EXPECT_EQ(files, (std::vector<std::string>{LongName(), "/music/b.mp3"}));
  EXPECT_EQ(LongName().size(), 300u);

  Ref<IPlaylist> target = NewPlaylist();
  Bind(target);
  view_->Paste();
  // The target began empty, so equal XML means that the order, the file names and the break came
  // through unchanged.
  EXPECT_EQ(target->GetXMLUTF8(ofIndent), xml);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Clipboard, BadXMLPastesNothingAndShowsTheParserMessageOnce) {
  struct Case {
    const char* xml;
    const char* shown;
  };
  // The first text breaks off after a valid Break item; the second is well formed but names an
  // unknown class. Neither may add anything, so a paste has to read the whole text before it
  // touches the list.
  for (const Case& c : {Case{"<Playlist><PlaylistItem Class=\"Break\"/><oops", "Line 1"},
                        Case{"<Playlist><PlaylistItem Class=\"NoSuchKind\"/></Playlist>", "NoSuchKind"}}) {
    SCOPED_TRACE(c.xml);
    Ref<IPlaylist> target = NewPlaylist();
    target->Add(Entry(FileItem("/music/a.mp3", "a")));
    Bind(target);
    auto* data = new QMimeData;
    data->setData(PlaylistMimeType(), QByteArray(c.xml));
    // The clipboard takes ownership of `data`, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data);
    // Made anew for each case, so `asked` counts the messages of this paste alone.
    test::ScriptedPrompter prompter;
    view_->Paste();
    EXPECT_EQ(Titles(target), (std::vector<std::string>{"a"}));
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_NE(prompter.asked[0].message.find(c.shown), std::string::npos) << prompter.asked[0].message;
  }
}

TEST_F(Clipboard, CutCopiesOnlyWhatTheListLetGo) {
  Ref<IPlaylist> guarded(Make<test::TGuardedPlaylist>(data_).get());
  for (const char* title : {"a", "keep", "b", "c"})
    guarded->Add(Entry(FileItem(std::string("/music/") + title + ".mp3", title)));
  Bind(guarded);
  Select({0, 1, 2});
  // Deletion is tried on a, keep and b, and the veto saves keep. The clipboard must then hold a
  // and b, not the three selected rows.
  view_->Cut();
  EXPECT_EQ(Titles(guarded), (std::vector<std::string>{"keep", "c"}));
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(data && data->hasFormat(PlaylistMimeType()));
  Ref<IPlaylist> pasted = NewPlaylist();
  pasted->LoadFromXML(ReadXMLFromMime(*data, PlaylistMimeType())->DocumentElement());
  EXPECT_EQ(Titles(pasted), (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> files;
  for (const QUrl& url : data->urls())
    files.push_back(url.toLocalFile().toStdString());
  EXPECT_EQ(files, (std::vector<std::string>{"/music/a.mp3", "/music/b.mp3"}));
}

TEST_F(Clipboard, DropsReachTheirInsertionPoint) {
  test::TempFolder folder;
  for (const char* name : {"note1.txt", "note2.txt"})
    std::ofstream(folder.Path() / name) << "text\n";
  const auto playlistOf = [&] {
    Ref<IPlaylist> p = NewPlaylist();
    for (const char* title : {"a", "b", "c"})
      p->Add(Entry(FileItem(std::string("/music/") + title + ".mp3", title)));
    return p;
  };
  Ref<IPlaylist> other = NewPlaylist();
  other->Add(Entry(FileItem("/music/x.mp3", "x")));
  other->Add(Entry(FileItem("/music/y.mp3", "y")));
  TTextPlaylistTreeView otherView(nullptr, data_, other);
  // This view serves as a drag source. The drops that name it pass an empty QMimeData, so their
  // items can come from nowhere but this selection.
  otherView.selectAll();

  {
    SCOPED_TRACE("file list from another program, upper half of row 1");
    Ref<IPlaylist> target = playlistOf();
    Bind(target);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString((folder.Path() / "note1.txt").string())),
                   QUrl::fromLocalFile(QString::fromStdString((folder.Path() / "note2.txt").string()))});
    // The upper half of row 1 gives insertion index 1, so both files land between a and b in the
    // order of their URLs. The titles are read without a wait, so the view must have added the
    // items before the drop event returns.
    EXPECT_TRUE(Drop(data, RowPoint(1), Qt::NoModifier));
    // Qt's drag events do not own their MIME data, so the test frees it.
    delete data;
    EXPECT_EQ(Titles(target), (std::vector<std::string>{"a", "note1", "note2", "b", "c"}));
  }
  {
    SCOPED_TRACE("an empty file list is refused");
    Ref<IPlaylist> target = playlistOf();
    Bind(target);
    QMimeData data;
    // One URL is present but it is not a local file, which leaves nothing to insert.
    data.setUrls({QUrl(QStringLiteral("https://example.org/stream"))});
    EXPECT_FALSE(Drop(&data, RowPoint(1), Qt::NoModifier));
    EXPECT_EQ(Titles(target).size(), 3u);
  }
  {
    SCOPED_TRACE("playlist data from another program, lower half of the last row");
    Ref<IPlaylist> target = playlistOf();
    Bind(target);
    QMimeData data;
    data.setData(PlaylistMimeType(), QByteArray::fromStdString(other->GetXMLUTF8(ofIndent)));
    EXPECT_TRUE(Drop(&data, RowPoint(2, true), Qt::NoModifier));
    EXPECT_EQ(Titles(target), (std::vector<std::string>{"a", "b", "c", "x", "y"}));
  }
  {
    SCOPED_TRACE("another view with Shift: copies of its selection");
    Ref<IPlaylist> target = playlistOf();
    Bind(target);
    QMimeData data;
    EXPECT_TRUE(Drop(&data, RowPoint(0, true), Qt::ShiftModifier, &otherView));
    EXPECT_EQ(Titles(target), (std::vector<std::string>{"a", "x", "y", "b", "c"}));
    // A different object at index 1 and an unchanged count in `other` show that the items were
    // copied, neither shared nor moved.
    EXPECT_NE(target->GetItem(1).get(), other->GetItem(0).get());
    EXPECT_EQ(other->GetCount(), 2);
  }
  {
    SCOPED_TRACE("another view with Ctrl: one container of copies");
    Ref<IPlaylist> target = playlistOf();
    Bind(target);
    QMimeData data;
    EXPECT_TRUE(Drop(&data, RowPoint(0), Qt::ControlModifier, &otherView));
    // Three items plus one container make 4: x and y sit inside the container, not beside it.
    ASSERT_EQ(target->GetCount(), 4);
    Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(target->GetItem(0));
    ASSERT_TRUE(container);
    EXPECT_EQ(Titles(container->GetPlaylist()), (std::vector<std::string>{"x", "y"}));
  }
}

TEST_F(Clipboard, DraggingTheSelectionWithinTheViewMovesItUnlessDroppedOnItself) {
  Ref<IPlaylist> target = NewPlaylist();
  for (const char* title : {"a", "b", "c", "d"})
    target->Add(Entry(FileItem(std::string("/music/") + title + ".mp3", title)));
  Bind(target);
  Select({0, 1});
  QMimeData data;
  // Row 1 belongs to the selection, so the order must stay. Whether the drop is accepted is left
  // open.
  Drop(&data, RowPoint(1), Qt::NoModifier, view_.get());
  EXPECT_EQ(Titles(target), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The insertion index is 4, counted while a and b are still in rows 0 and 1. Taking them out
  // shifts it to 2, behind c and d.
  EXPECT_TRUE(Drop(&data, RowPoint(3, true), Qt::NoModifier, view_.get()));
  EXPECT_EQ(Titles(target), (std::vector<std::string>{"c", "d", "a", "b"}));
}

TEST_F(Clipboard, AnotherListKindIsNotHandedOut) {
  Bind(Three());
  view_->selectAll();
  EXPECT_TRUE(view_->SupportsList(IPlaylist::IID));
  EXPECT_EQ(view_->GetDragList(IPlaylist::IID)->GetCount(), 3);
  try {
    view_->GetDragList(ICueData::IID);
    // FAIL() returns from the test rather than throwing, so the handler below sees errors from
    // GetDragList alone.
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid drag data requested");
  }
}

TEST_F(Clipboard, APassingFileIsNotLookedUpTheDropLooksItUpOffTheGuiThread) {
  Ref<TDatabaseList> databases = Make<TDatabaseList>(data_);
  Ref<test::TLookupDatabase> database = Make<test::TLookupDatabase>(data_);
  databases->Add(Ref<IInterface>(static_cast<IDatabase*>(database.get())));
  // Enabled and activated before the drag begins, so that a count of 0 means nobody asked, not
  // that the database was inactive.
  database->SetEnabled(true);
  database->SetActiveSync();
  instance_->SetDatabases(Ref<IDatabaseList>(databases.get()));
  QWidget panel;
  panel.show();
  // Declared after `panel`, so it is destroyed first, while the widget it watches still exists.
  TPlaylistDropTarget target(data_, &panel);
  target.SetOnAcceptItem(
      [](TPlaylistDropTarget&, const Ref<IPlaylistItem>&, bool& accept) { accept = true; });
  int dropped = 0;
  target.SetOnDropItem([&](TPlaylistDropTarget&, const Ref<IPlaylistItem>&) { ++dropped; });
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/music/passing.mp3")});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&panel, &enter);
  QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&panel, &move);
  EXPECT_TRUE(move.isAccepted());
  ASSERT_TRUE(target.HeldItem());
  // The title is the file name without folder and extension, so it can be shown before any lookup.
  EXPECT_EQ(target.HeldItem()->GetTitle(), "passing");
  EXPECT_EQ(database->lookups, 0);
  QDropEvent drop(QPointF(6, 6), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&panel, &drop);
  // The item reaches the callback through the event loop, so the lookup counters are read after
  // this wait.
  ASSERT_TRUE(ProcessUntil([&] { return dropped == 1; }));
  EXPECT_EQ(database->lookups, 1);
  EXPECT_FALSE(database->onGuiThread);
  // The databases are locals of this test while the instance belongs to the fixture, so the link
  // is cut at the end.
  instance_->SetDatabases(nullptr);
}

TEST_F(Clipboard, DragDataIsMadeWhenTheTargetAsksForIt) {
  int made = 0;
  // `true` announces URLs in advance, which lets hasUrls() answer without running the callback.
  TListMimeData data(PlaylistMimeType(), true, [&] {
    ++made;
    return SerialiseList(Ref<IPersistentList>(Three().get()));
  });
  EXPECT_TRUE(data.hasFormat(PlaylistMimeType()));
  EXPECT_TRUE(data.hasUrls());
  EXPECT_EQ(made, 0);
  EXPECT_EQ(data.urls().size(), 2);
  EXPECT_NE(data.text().indexOf(QStringLiteral("PlaylistItem")), -1);
  // One call served both urls() and text(), so the result is kept after the first request.
  EXPECT_EQ(made, 1);
  // An exception from the callback must not escape from data(); the reader gets empty bytes
  // instead.
  TListMimeData failing(PlaylistMimeType(), false, []() -> ListClipData { throw Exception("broken item"); });
  EXPECT_TRUE(failing.data(PlaylistMimeType()).isEmpty());
}

TEST_F(Clipboard, TheDropTargetOffersTheFirstItemAndImportsFilesAfterTheDrop) {
  QWidget panel;
  panel.resize(100, 50);
  panel.show();
  TPlaylistDropTarget target(data_, &panel);
  std::vector<std::string> accepted;
  std::vector<Ref<IPlaylistItem>> dropped;
  target.SetOnAcceptItem([&](TPlaylistDropTarget&, const Ref<IPlaylistItem>& item, bool& accept) {
    // Noted before the decision, so refused titles appear in `accepted` too.
    accepted.push_back(item->GetTitle());
    accept = item->GetTitle() != "refused";
  });
  target.SetOnDropItem(
      [&](TPlaylistDropTarget&, const Ref<IPlaylistItem>& item) { dropped.push_back(item); });
  const auto drop = [&](QMimeData& data, QObject* source = nullptr) {
    ScopedDragSource named(source);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &event);
    return event.isAccepted();
  };

  {
    SCOPED_TRACE("several files: the first only, fully imported after the drop");
    QMimeData data;
    data.setUrls(
        {QUrl::fromLocalFile(QString::fromStdString(LongName())), QUrl::fromLocalFile("/music/b.mp3")});
    EXPECT_TRUE(drop(data));
    // Waits until the import has ended and its item has arrived, since dropped[0] is read next.
    ASSERT_TRUE(ProcessUntil([&] { return target.PendingImports() == 0 && dropped.size() == 1; }));
    EXPECT_EQ(As<IFilePlaylistItem>(dropped[0])->GetFilename(), LongName());
    EXPECT_EQ(target.HeldItem(), nullptr);
  }
  {
    SCOPED_TRACE("a playlist of no items is refused");
    QMimeData data;
    data.setData(PlaylistMimeType(), QByteArray::fromStdString(NewPlaylist()->GetXMLUTF8(ofIndent)));
    // The format is right, but there is no first item to offer.
    EXPECT_FALSE(drop(data));
  }
  {
    SCOPED_TRACE("the owner refuses the item");
    Ref<IPlaylist> one = NewPlaylist();
    one->Add(Entry(FileItem("/music/r.mp3", "refused")));
    QMimeData data;
    data.setData(PlaylistMimeType(), QByteArray::fromStdString(one->GetXMLUTF8(ofIndent)));
    EXPECT_FALSE(drop(data));
    EXPECT_EQ(accepted.back(), "refused");
  }
  {
    SCOPED_TRACE("playlist data that does not read: one message on drop, nothing handed over");
    QMimeData data;
    data.setData(PlaylistMimeType(), QByteArray("<Playlist><PlaylistItem Class=\"Unheard\"/></Playlist>"));
    test::ScriptedPrompter prompter;
    // True requires an accepted enter as well, so unreadable XML does not turn the drag away. The
    // whole pass may show a single message.
    EXPECT_TRUE(drop(data));
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_NE(prompter.asked[0].message.find("Unheard"), std::string::npos);
  }
  {
    SCOPED_TRACE("a view of the program: a copy of its first selected item");
    Ref<IPlaylist> source = Three();
    Bind(source);
    Select({2});
    QMimeData data;
    EXPECT_TRUE(drop(data, view_.get()));
    // One item came from the file drop and one from this view. A third would mean that a refused
    // or unreadable drop had been handed over.
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[1]->GetTitle(), "b");
    EXPECT_NE(dropped[1].get(), source->GetItem(2).get());
  }
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace gui
}  // namespace kes
