/*
 * Checks the tree view of a config object list while worker threads change that list. The fixture
 * fills a list with four probe objects and shows it in a view; a test then changes the list on a
 * thread, joins it and processes events until the rows have caught up. From there it compares
 * captions, focus, selection and tick boxes with the list and its objects. Errors that reach the
 * event loop's sink are collected in errors_, so that a test can require that none came.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <thread>

#include "core/configobject/ConfigObjectList.h"
#include "core/factory/Factory.h"
#include "gui/lists/ListTreeView.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/core/configobject/ConfigTestObjects.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestInstance.h"

namespace kes::gui {
namespace {

using test::ProcessUntil;
using test::TProbeObject;

constexpr Guid kProbeCategory = Guid::Parse("{8A4D2C61-3B7E-4F90-9C12-5E6F7A8B9C0D}");

// The members are declared in the order in which they depend on each other: the event loop first,
// then the instance, the factory made with it, the list and its objects, and the view last.
class ConfigListView : public ::testing::Test {
 protected:
  ConfigListView() {
    loop_.SetUnhandledSink([this](const std::string& text) { errors_.push_back(text); });
    instance_->SetFactory(&factory_);
    factory_.RegisterClass(kProbeCategory, TProbeObject::ClassRef(), 0);
    list_ = Make<TConfigObjectList>(Ref<IInstanceData>(instance_.get()), kProbeCategory);
    for (int i = 0; i < 4; ++i) {
      Ref<TProbeObject> probe = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
      probe->SetSetting(i);  // captions "Probe 0" ... "Probe 3"
      probes_.push_back(probe);
      list_->Add(Ref<IInterface>(static_cast<IConfigObject*>(probe.get())));
    }
    view_ = std::make_unique<TConfigObjectListTreeView>(nullptr, false, Ref<IInstanceData>(instance_.get()));
    view_->SetList(Ref<IBaseList>(list_.get()));
    view_->resize(300, 200);
    view_->show();
  }
  // The view goes before the list it shows, and the list before the fixture's own references to
  // the objects. The instance must let go of the factory here, because factory_ is declared after
  // instance_ and so is destroyed before it.
  ~ConfigListView() override {
    view_.reset();
    list_.Reset();
    probes_.clear();
    instance_->SetFactory(nullptr);
  }

  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (int r = 0; r < view_->model()->rowCount(); ++r)
      rows.push_back(view_->model()->index(r, 0).data().toString().toStdString());
    return rows;
  }
  std::vector<std::string> ListCaptions() {
    std::vector<std::string> captions;
    for (std::int32_t i = 0; i < list_->GetCount(); ++i)
      captions.push_back(As<IConfigObject>(list_->GetListItem(i))->GetCaption());
    return captions;
  }
  // Compares in list order, so it suits an unsorted view; a sorted one has to be awaited by its
  // row count.
  bool InStep() {
    return ProcessUntil([&] { return Rows() == ListCaptions(); });
  }
  QModelIndex RowIndex(int row) { return view_->model()->index(row, 0); }
  // With no current row the index is invalid and the result is an empty string.
  std::string Focused() { return view_->currentIndex().data().toString().toStdString(); }

  QtGuiEventLoop loop_;
  std::vector<std::string> errors_;
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  TFactory factory_{Ref<IInstanceData>(instance_.get())};
  Ref<TConfigObjectList> list_;
  std::vector<Ref<TProbeObject>> probes_;
  std::unique_ptr<TConfigObjectListTreeView> view_;
};

TEST_F(ConfigListView, WorkerChangesReachTheRowsByRemovalsAndInsertionsOnly) {
  ASSERT_EQ(Rows(), (std::vector<std::string>{"Probe 0", "Probe 1", "Probe 2", "Probe 3"}));
  // The spies start after the first fill has been checked, so they count the changes made below
  // and not the building of the rows.
  QSignalSpy removed(&view_->Model(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(&view_->Model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(&view_->Model(), &QAbstractItemModel::modelReset);

  // A B C D -> B C D A from a worker thread: one removal and one insertion.
  std::thread([&] { list_->Move(0, 3); }).join();
  ASSERT_TRUE(InStep());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Probe 1", "Probe 2", "Probe 3", "Probe 0"}));
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(inserted.count(), 1);

  // Inserts and deletes inside one update of the list.
  std::thread([&] {
    list_->BeginUpdate();
    Ref<TProbeObject> extra = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
    extra->SetSetting(9);
    list_->Insert(1, Ref<IInterface>(static_cast<IConfigObject*>(extra.get())));
    // Index 3 counts after the insertion: 1, 2, 3, 0 has become 1, 9, 2, 3, 0, so "Probe 3" goes
    // and 1, 9, 2, 0 remain.
    list_->Delete(3);
    list_->EndUpdate();
  }).join();
  ASSERT_TRUE(InStep());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Probe 1", "Probe 9", "Probe 2", "Probe 0"}));
  // A model reset would make the selection model drop its current row and selection, so changes
  // have to arrive as row removals and insertions.
  EXPECT_EQ(reset.count(), 0);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ConfigListView, ADeletedFocusedRowHandsFocusAndSelectionToItsNeighbour) {
  view_->setFocus();
  view_->selectionModel()->setCurrentIndex(RowIndex(1),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_EQ(Focused(), "Probe 1");
  std::thread([&] { list_->Delete(1); }).join();
  ASSERT_TRUE(InStep());
  EXPECT_EQ(Focused(), "Probe 2");
  const auto selected = view_->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0].data().toString(), QStringLiteral("Probe 2"));

  // The last row: focus goes to the previous one.
  view_->selectionModel()->setCurrentIndex(RowIndex(2),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The first deletion left "Probe 0", "Probe 2" and "Probe 3", so row 2 is now "Probe 3" and has
  // no next sibling.
  ASSERT_EQ(Focused(), "Probe 3");
  std::thread([&] { list_->Delete(2); }).join();
  ASSERT_TRUE(InStep());
  EXPECT_EQ(Focused(), "Probe 2");
}

TEST_F(ConfigListView, AMovedFocusedRowKeepsFocusAndSelection) {
  view_->selectionModel()->setCurrentIndex(RowIndex(0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  std::thread([&] { list_->Move(0, 2); }).join();
  ASSERT_TRUE(InStep());
  EXPECT_EQ(Focused(), "Probe 0");
  // Moving index 0 to 2 gives 1, 2, 0, 3: the focus has followed the object to row 2 and has not
  // stayed at row 0.
  EXPECT_EQ(view_->currentIndex().row(), 2);
  EXPECT_TRUE(view_->selectionModel()->isRowSelected(2, {}));
  EXPECT_EQ(view_->selectionModel()->selectedRows().size(), 1);
}

TEST_F(ConfigListView, ATickCallsSetEnabled) {
  for (auto& p : probes_)
    p->SetEnabled(false);
  ASSERT_TRUE(ProcessUntil([&] { return RowIndex(2).data(Qt::CheckStateRole).toInt() == Qt::Unchecked; }));
  // What the item delegate does on a click on the box.
  ASSERT_TRUE(view_->model()->setData(RowIndex(2), Qt::Checked, Qt::CheckStateRole));
  // No events are processed in between: the object has its new state by the time setData returns,
  // and the neighbouring object is untouched.
  EXPECT_TRUE(probes_[2]->GetEnabled());
  EXPECT_FALSE(probes_[1]->GetEnabled());
  view_->model()->setData(RowIndex(2), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_FALSE(probes_[2]->GetEnabled());
}

TEST_F(ConfigListView, SortedViewOrdersNaturallyAndStaysInStep) {
  std::thread([&] {
    Ref<TProbeObject> extra = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
    // Ten tells natural order from plain text order, which would put "Probe 10" before "Probe 2".
    extra->SetSetting(10);
    list_->Insert(0, Ref<IInterface>(static_cast<IConfigObject*>(extra.get())));
  }).join();
  ASSERT_TRUE(ProcessUntil([&] { return Rows().size() == 5; }));
  view_->header()->setVisible(true);
  // The click goes to the header's viewport, five pixels inside the first section and at half
  // height, so it lands on the column to sort by.
  QTest::mouseClick(view_->header()->viewport(), Qt::LeftButton, {},
                    QPoint(view_->header()->sectionViewportPosition(0) + 5, view_->header()->height() / 2));
  ASSERT_TRUE(view_->IsSorted());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Probe 0", "Probe 1", "Probe 2", "Probe 3", "Probe 10"}));
  // The index counts in the list, which sorting the view did not reorder: it holds 10, 0, 1, 2, 3,
  // so index 2 is "Probe 1", while row 2 of the sorted view shows "Probe 2".
  std::thread([&] { list_->Delete(2); }).join();  // "Probe 1"
  ASSERT_TRUE(ProcessUntil([&] { return Rows().size() == 4; }));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Probe 0", "Probe 2", "Probe 3", "Probe 10"}));
}

TEST_F(ConfigListView, SelectionAndDeletionWorkOnTheList) {
  view_->selectionModel()->select(RowIndex(1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view_->selectionModel()->select(RowIndex(3), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Ref<IBaseList> selection = view_->GetSelection();
  // The size is asserted because the next line reads an item. The selection comes as a list of its
  // own, with "Probe 1" from row 1 first.
  ASSERT_EQ(selection->GetCount(), 2);
  EXPECT_EQ(As<IConfigObject>(selection->GetListItem(0))->GetCaption(), "Probe 1");
  view_->DeleteAction()->trigger();
  ASSERT_TRUE(InStep());
  EXPECT_EQ(ListCaptions(), (std::vector<std::string>{"Probe 0", "Probe 2"}));
  EXPECT_TRUE(errors_.empty()) << errors_.front();

  // By keyboard alone: Delete on the focused view deletes the selection.
  view_->activateWindow();
  view_->setFocus();
  view_->selectionModel()->setCurrentIndex(RowIndex(0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QTest::keyClick(view_.get(), Qt::Key_Delete);
  ASSERT_TRUE(InStep());
  EXPECT_EQ(ListCaptions(), (std::vector<std::string>{"Probe 2"}));
  view_->SetReadOnly(true);
  view_->selectionModel()->setCurrentIndex(RowIndex(0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QTest::keyClick(view_.get(), Qt::Key_Delete);
  // There is no change to wait for here, so pending events get one turn in which a wrong deletion
  // could still arrive.
  QCoreApplication::processEvents();
  EXPECT_EQ(list_->GetCount(), 1);  // read-only views delete nothing

  // A second view that was given no list: asking it for a selection throws instead of returning an
  // empty list.
  TConfigObjectListTreeView empty(nullptr, false, Ref<IInstanceData>(instance_.get()));
  try {
    empty.GetSelection();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "GetSelection: List is nil");
  }
}

}  // namespace
}  // namespace kes::gui
