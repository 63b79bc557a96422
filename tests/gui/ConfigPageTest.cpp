/*
 * Checks the configuration pages that edit a list of objects, and the combo box editor used in
 * tree cells. Probe classes stamp a number on the objects they make, so reading the list's
 * settings tells which class ran and what was removed. A list page turns its classes into an Add
 * button or menu, and its actions run through dialogs and prompts that the tests answer. Other
 * tests find a page through its factory adapter and type into a cell editor to see which text
 * reaches the model.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "core/configobject/ConfigObjectList.h"
#include "core/factory/DummyObject.h"
#include "core/factory/Factory.h"
#include "core/tools/StringsAdapter.h"
#include "gui/base/ConfigForm.h"
#include "gui/config/ComboBoxEditLink.h"
#include "gui/config/ListConfigPage.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/core/configobject/ConfigTestObjects.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestInstance.h"

namespace kes::gui {
namespace {

using test::ProcessUntil;
using test::TProbeObject;

constexpr Guid kProbeCategory = Guid::Parse("{5E3B2A10-7C4D-4E8F-9A1B-2C3D4E5F6A7B}");

/// A class of the page's category: its description and category, and the probes it makes carry
/// `setting` so the test sees which class made them. Any thread.
class TProbeClass final : public TInterfacedObject, public virtual IFactoryClass {
 public:
  TProbeClass(std::string description, std::string category, int setting)
      : description_(std::move(description)), category_(std::move(category)), setting_(setting) {}
  std::string GetClassID() override { return "Probe" + std::to_string(setting_); }
  std::string GetClassDescription() override { return description_; }
  std::string GetClassCategory() override { return category_; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>& instance) override {
    Ref<TProbeObject> probe = Make<TProbeObject>(instance);
    // The number is the mark by which Settings() later recognises the class.
    probe->SetSetting(setting_);
    return Ref<IInterface>(static_cast<IConfigObject*>(probe.get()));
  }
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>& instance,
                                               const TVariantArray&) override {
    // The parameters are ignored, so both ways of creating give the same probe.
    return CreateInstance(instance);
  }

 private:
  std::string description_, category_;
  int setting_;
};

/// A page over a probe list with the classes it is given.
class TProbePage final : public TBaseListConfigPageForm {
 public:
  TProbePage(QWidget* owner, Ref<IInstanceData> instance, const Ref<IBaseList>& list,
             std::vector<Ref<IFactoryClass>> classes)
      : TBaseListConfigPageForm(owner, instance, false) {
    auto* view = new TConfigObjectListTreeView(this, false, instance);
    view->SetList(list);
    SetTreeView(view);
    Classes() = std::move(classes);
    // Comes last because the Add button and its menu are built from the classes, and the actions
    // work on the tree view; both have to be in place.
    FormCreate();
  }
};

/// A dialog for probes that the test answers with a rejection.
class TRejectingForm final : public TBaseConfigForm {
 public:
  using TBaseConfigForm::TBaseConfigForm;
  static std::int32_t SupportsObject(const Ref<IInterface>& object) {
    // Any score above 0 will do, as this is the one form registered in its test.
    return Query<IConfigObject>(object) ? 1 : 0;
  }
};

class ListConfigPage : public ::testing::Test {
 protected:
  ListConfigPage() {
    loop_.SetUnhandledSink([this](const std::string& text) { errors_.push_back(text); });
    instance_->SetFactory(&factory_);
    list_ = Make<TConfigObjectList>(data_, kProbeCategory);
  }
  ~ListConfigPage() override {
    // Releases the list while the factory is still installed; left to the member destructors, this
    // would happen after the factory is taken away.
    list_.Reset();
    // factory_ is declared after instance_ and destroyed before it, so the instance must not keep
    // the pointer.
    instance_->SetFactory(nullptr);
  }
  Ref<IFactoryClass> Class(const char* description, const char* category, int setting) {
    return Ref<IFactoryClass>(Make<TProbeClass>(description, category, setting).get());
  }
  std::vector<int> Settings() {
    std::vector<int> settings;
    for (std::int32_t i = 0; i < list_->GetCount(); ++i)
      settings.push_back(dynamic_cast<TProbeObject&>(*As<IConfigObject>(list_->GetListItem(i))).Setting());
    return settings;
  }
  static std::vector<std::string> Captions(QMenu& menu) {
    std::vector<std::string> captions;
    for (QAction* a : menu.actions())
      captions.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return captions;
  }

  QtGuiEventLoop loop_;
  std::vector<std::string> errors_;
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TConfigObjectList> list_;
};

TEST_F(ListConfigPage, OneClassAddsAtOnceAfterItsDialog) {
  TProbePage page(nullptr, data_, Ref<IBaseList>(list_.get()), {Class("Probe", "", 7)});
  // With a single class there is nothing to choose, so the button has no menu and the action adds
  // directly.
  EXPECT_EQ(page.AddButton()->menu(), nullptr);
  EXPECT_EQ(page.AddAction()->text(), QStringLiteral("Add..."));
  page.AddAction()->trigger();  // no dialog for probes: added as it is
  EXPECT_EQ(Settings(), (std::vector<int>{7}));

  factory_.RegisterClass(IConfigFormAdapter::IID, ConfigFormClassOf<TRejectingForm>::Get().GetFactoryClass(),
                         0);
  // Queued before the trigger, because trigger() does not return until the modal dialog has
  // closed.
  QTimer::singleShot(0, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) static_cast<QDialog*>(modal)->reject();
  });
  page.AddAction()->trigger();  // the dialog is cancelled: the new object is dropped
  // Still one entry: the object is made for the dialog but joins the list only once the dialog is
  // confirmed.
  EXPECT_EQ(Settings(), (std::vector<int>{7}));
}

TEST_F(ListConfigPage, SeveralClassesGoIntoCategorySubmenusInRegistrationOrder) {
  // A dummy class stands for a separator in the menu, not for something that can be added.
  Ref<IFactoryClass> separator = TDummyObject::ClassRef().GetFactoryClass();
  EXPECT_TRUE(IsDummyObjectClass(*separator));
  TProbePage page(nullptr, data_, Ref<IBaseList>(list_.get()),
                  {Class("Plain", "", 1), Class("Serial A", "Serial", 2), Class("MIDI A", "MIDI", 3),
                   separator, Class("Serial B", "Serial", 4)});
  QMenu* menu = page.AddButton()->menu();
  ASSERT_NE(menu, nullptr);
  // Submenus come first, in the order in which their categories first appear, then the classes
  // without a category. Serial B joins Serial although it is registered after MIDI A and the
  // separator.
  EXPECT_EQ(Captions(*menu), (std::vector<std::string>{"Serial", "MIDI", "Plain", "-"}));
  QMenu* serial = menu->actions()[0]->menu();
  ASSERT_NE(serial, nullptr);
  // The entry that opens a submenu carries -1, as it belongs to no class.
  EXPECT_EQ(menu->actions()[0]->data().toInt(), -1);
  EXPECT_EQ(Captions(*serial), (std::vector<std::string>{"Serial A", "Serial B"}));
  EXPECT_EQ(Captions(*menu->actions()[1]->menu()), (std::vector<std::string>{"MIDI A"}));
  // The second entry of Serial is Serial B, whose setting is 4, so a wrong mapping from entry to
  // class would show in the list.
  serial->actions()[1]->trigger();
  EXPECT_EQ(Settings(), (std::vector<int>{4}));
}

TEST_F(ListConfigPage, RemoveAsksAndDeletesEverySelectedRow) {
  for (int i = 0; i < 3; ++i) {
    Ref<TProbeObject> probe = Make<TProbeObject>(data_);
    probe->SetSetting(i);
    list_->Add(Ref<IInterface>(static_cast<IConfigObject*>(probe.get())));
  }
  TProbePage page(nullptr, data_, Ref<IBaseList>(list_.get()), {Class("Probe", "", 9)});
  page.show();
  TBaseListTreeView& view = *page.TreeView();
  // The view fills through the event loop, and index(0, 0) and index(2, 0) below need their rows.
  ASSERT_TRUE(ProcessUntil([&] { return view.model()->rowCount() == 3; }));
  // Nothing is selected yet, so there is nothing to remove.
  EXPECT_FALSE(page.RemoveAction()->isEnabled());
  view.selectionModel()->setCurrentIndex(view.model()->index(0, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Selects rows 0 and 2 with a gap between them. Removing row 0 moves the other to row 1, so a
  // deletion that used stale positions would not leave exactly the probe with setting 1.
  view.selectionModel()->select(view.model()->index(2, 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_TRUE(page.RemoveAction()->isEnabled());
  EXPECT_TRUE(page.ConfigureAction()->isEnabled());
  test::ScriptedPrompter prompter;
  prompter.answers = {1, 0};  // No, then Yes
  page.RemoveAction()->trigger();
  // After No the list is whole and the selection still stands, so the second trigger works on the
  // same two rows.
  EXPECT_EQ(Settings(), (std::vector<int>{0, 1, 2}));
  page.RemoveAction()->trigger();
  EXPECT_EQ(Settings(), (std::vector<int>{1}));
  ASSERT_EQ(prompter.asked.size(), 2u);
  EXPECT_EQ(prompter.asked[0].message, "Remove selected items?");
}

TEST_F(ListConfigPage, TheKeyboardAddsConfiguresAndRemoves) {
  TProbePage page(nullptr, data_, Ref<IBaseList>(list_.get()), {Class("Probe", "", 3)});
  page.show();
  QApplication::setActiveWindow(&page);
  // Key presses reach the page's shortcuts only in an active window, so this wait comes before the
  // first key.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  page.TreeView()->setFocus();
  QTest::keyClick(page.TreeView(), Qt::Key_Insert);
  EXPECT_EQ(Settings(), (std::vector<int>{3}));
  // The list has the new object at once, but the view gets its row through the event loop; without
  // the wait there may be no row to make current.
  ASSERT_TRUE(ProcessUntil([&] { return page.TreeView()->model()->rowCount() == 1; }));
  page.TreeView()->setCurrentIndex(page.TreeView()->model()->index(0, 0));
  test::ScriptedPrompter prompter;
  // Answer 0 is Yes, so Ctrl+Delete asks once and then removes the row.
  prompter.answers = {0};
  QTest::keyClick(page.TreeView(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(Settings(), std::vector<int>{});
  EXPECT_EQ(prompter.asked.size(), 1u);
}

/// A page that notes its set-up. GUI thread.
class TNotingPage final : public TBaseConfigPageForm {
 public:
  using TBaseConfigPageForm::TBaseConfigPageForm;
  // Static, so the adapter can report the path without building a page.
  static std::string GetPagePath() { return ModuleConfigPagePath("Audio"); }
  void FormCreate() override {
    // The base is set up first, so `created` means that the whole set-up has run.
    TBaseConfigPageForm::FormCreate();
    created = true;
  }
  bool created = false;
};

TEST_F(ListConfigPage, PagesAreFoundThroughTheirAdapterCategory) {
  EXPECT_EQ(ConfigPagePath("General", "Logging"), "General\\Logging");
  // An empty parent adds no leading backslash.
  EXPECT_EQ(ConfigPagePath("", "General"), "General");
  factory_.RegisterClass(IConfigPageAdapter::IID, ConfigPageClassOf<TNotingPage>::Get().GetFactoryClass(), 0);
  const std::vector<Ref<IFactoryClass>> pages = factory_.GetClasses(IConfigPageAdapter::IID);
  ASSERT_EQ(pages.size(), 1u);
  Ref<IConfigPageAdapter> adapter = Query<IConfigPageAdapter>(pages[0]);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->GetPagePath(), "Modules\\Audio");
  std::unique_ptr<TBaseConfigPageForm> page(adapter->CreatePage(nullptr, data_, true));
  // The page's constructor does not call FormCreate, so the adapter has to do it after
  // construction.
  EXPECT_TRUE(dynamic_cast<TNotingPage&>(*page).created);
  // The `true` given to CreatePage comes back as the page's mode.
  EXPECT_TRUE(page->Mode());
  // As with forms, the class serves to find the adapter; a page is made through CreatePage.
  EXPECT_THROW(pages[0]->CreateInstance(data_), Exception);
}

class ComboEditor : public ::testing::Test {
 protected:
  ComboEditor() {
    Ref<TStringsAdapter> picks = TStringsAdapter::Create();
    picks->Add("Music");
    picks->Add("Jingle");
    delegate_ = new TComboBoxEditLink(Ref<IStrings>(picks.get()), &view_);
    // The cell starts with the second pick, so an editor that always opened on the first one would
    // be noticed.
    model_.appendRow(new QStandardItem(QStringLiteral("Jingle")));
    view_.setModel(&model_);
    view_.setItemDelegate(delegate_);
    view_.show();
    view_.setFocus();
  }
  QComboBox* Edit() {
    // Qt deletes a closed editor later through a posted event. Without this flush, findChild below
    // could return the old combo box on a second call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a closed editor goes
    view_.edit(model_.index(0, 0));
    auto* combo = view_.findChild<QComboBox*>();
    // ASSERT_NE needs a void function, so this only records the failure, and callers check for
    // null before they go on.
    EXPECT_NE(combo, nullptr);
    return combo;
  }
  QString Cell() { return model_.index(0, 0).data().toString(); }

  // Declared before view_, so the model outlives the view that shows it; setModel does not take
  // ownership.
  QStandardItemModel model_;
  QTreeView view_;
  TComboBoxEditLink* delegate_ = nullptr;
};

TEST_F(ComboEditor, StartsWithTheCellListsTheTextsAndDropsDownWide) {
  QComboBox* combo = Edit();
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText(), QStringLiteral("Jingle"));
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->maxVisibleItems(), 20);
  combo->showPopup();
  // The list may be wider than the cell, so its minimum width is checked on the popup's view and
  // not on the combo box.
  EXPECT_GE(combo->view()->minimumWidth(), 300);
  combo->hidePopup();
}

TEST_F(ComboEditor, EscapeKeepsTheTextAndEnterStoresUnlistedText) {
  QComboBox* combo = Edit();
  ASSERT_NE(combo, nullptr);
  combo->setEditText(QStringLiteral("Other"));
  // Keys go to the line edit inside the combo box, where typing takes place. Escape closes the
  // editor and "Other" is lost.
  QTest::keyClick(combo->lineEdit(), Qt::Key_Escape);
  EXPECT_EQ(Cell(), QStringLiteral("Jingle"));

  combo = Edit();
  ASSERT_NE(combo, nullptr);
  // Selects the old text so that typing replaces "Jingle" instead of adding to it.
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo->lineEdit(), QStringLiteral("Not listed"));
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  // The text is not among the two picks, so the picks are suggestions and do not limit what a cell
  // can hold.
  EXPECT_EQ(Cell(), QStringLiteral("Not listed"));
}

}  // namespace
}  // namespace kes::gui
