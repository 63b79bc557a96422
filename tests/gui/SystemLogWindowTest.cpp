/*
 * Drives the system log viewer and the log configuration dialogs through their real widgets, with
 * nobody at the screen. The fixture wires a logger and a factory into a test instance; entries go
 * in through the logger, and the tests run the Qt event loop until the view's model has caught up.
 * Calls that open a modal dialog block, so those tests first queue a zero timer whose callback
 * inspects and closes the dialog from inside the dialog's own event loop. Message boxes are
 * answered by a scripted prompter that also records what was asked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <thread>

#include "core/factory/Factory.h"
#include "core/log/FileLogInterface.h"
#include "core/log/Logger.h"
#include "core/messaging/MessageQueue.h"
#include "gui/log/LogInterfaceConfigForms.h"
#include "gui/log/SystemLogViewer.h"
#include "gui/runtime/CoreGUIModule.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestInstance.h"

namespace kes::gui {
namespace {

using test::ProcessUntil;

class SystemLogWindow : public ::testing::Test {
 protected:
  SystemLogWindow() {
    // Texts the event loop reports as unhandled are collected here, so a test can end by requiring
    // errors_ to be empty.
    loop_.SetUnhandledSink([this](const std::string& text) { errors_.push_back(text); });
    instance_->SetFactory(&factory_);
    logger_ = Make<TLogger>(data_);
    instance_->SetLogger(Ref<ILogger>(static_cast<ILoggerEx*>(logger_.get())));
  }
  ~SystemLogWindow() override {
    // Undoes the wiring while all members still exist. factory_ is declared after instance_ and
    // data_, so it is destroyed before them, and the instance was given its plain address.
    instance_->SetLogger(nullptr);
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  /// The messages of the visible rows, top to bottom.
  static std::vector<std::string> Rows(TSystemLogTreeView& view) {
    std::vector<std::string> rows;
    // Reads view.model(), which is already filtered and sorted. view.Model(), with a capital,
    // counts all entries whatever the filter hides.
    for (int r = 0; r < view.model()->rowCount(); ++r)
      rows.push_back(view.model()->index(r, 1).data().toString().toStdString());
    return rows;
  }
  // Finds a filter action by the category number stored in its data(), so the tests do not depend
  // on menu captions or order. The callers use the result unchecked: a category without a menu
  // item would crash the test.
  QAction* FilterItem(TSystemLogViewerForm& form, TLogCategory category) {
    for (QAction* item : form.FilterMenu()->actions())
      if (item->data().toInt() == static_cast<int>(category)) return item;
    return nullptr;
  }

  QtGuiEventLoop loop_;
  std::vector<std::string> errors_;
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TLogger> logger_;
};

TEST_F(SystemLogWindow, WorkerEntriesShowNewestFirstFilteredCopiedAndCleared) {
  TSystemLogViewerForm form(nullptr, data_);
  form.show();
  TSystemLogTreeView& view = *form.View();
  EXPECT_NE(form.windowTitle().indexOf(QStringLiteral("Kestrova System Log - ")), -1);

  // The entries are logged off the GUI thread, so the view has to pick them up through the event
  // loop. The join fixes the order of the five before anything is compared.
  std::thread worker([this] {
    logger_->SystemLog(lcInfo, "one");
    logger_->SystemLog(lcPlaylist, "played");
    logger_->SystemLog(lcError, "two");
    logger_->SystemLog(lcDebug, "trace");
    logger_->SystemLog(lcWarning, "three");
  });
  worker.join();
  ASSERT_TRUE(ProcessUntil([&] { return view.Model().rowCount() == 5; }));
  // The filter starts without the playlist and debug categories, so "played" and "trace" are in
  // the model but not in the rows.
  EXPECT_EQ(Rows(view), (std::vector<std::string>{"three", "two", "one"}));

  // Each trigger toggles one category. These two switch the hidden ones on, and the trigger after
  // the next check switches debug off again.
  FilterItem(form, lcPlaylist)->trigger();
  FilterItem(form, lcDebug)->trigger();
  EXPECT_EQ(Rows(view), (std::vector<std::string>{"three", "trace", "two", "played", "one"}));
  FilterItem(form, lcDebug)->trigger();
  EXPECT_EQ(Rows(view), (std::vector<std::string>{"three", "two", "played", "one"}));
  EXPECT_FALSE(view.CategoryFilter().Contains(lcDebug));

  // Rows 0, 1 and 3 ("three", "two", "one"): the clipboard gets them oldest first.
  for (int row : {0, 1, 3})
    view.selectionModel()->select(view.model()->index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view.CopyAction()->trigger();
  // Every copied line ends in CR LF, so splitting leaves an empty last part, which is skipped.
  const QStringList lines =
      QApplication::clipboard()->text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" one")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" two")));
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" three")));
  // The category name is padded with blanks to 12 characters, which keeps the columns of the
  // copied text aligned.
  EXPECT_NE(lines[1].indexOf(QString::fromStdString(GetLogCategoryDisplayName(lcError)).leftJustified(12)),
            -1)
      << lines[1].toStdString();

  // Clicking the time header shows the oldest first.
  view.header()->sectionClicked(0);
  // Emitting the header's signal stands in for a mouse click. Newest first was the starting order,
  // so one click reverses it.
  EXPECT_EQ(Rows(view).front(), "one");

  {
    test::ScriptedPrompter prompter;
    // Answers are button indexes: 1 declines and must leave all five entries, 0 confirms and
    // empties the log.
    prompter.answers = {1};  // No
    form.ClearAction()->trigger();
    EXPECT_EQ(logger_->GetEntries()->GetCount(), 5);
    prompter.answers = {0};  // Yes
    form.ClearAction()->trigger();
    ASSERT_EQ(prompter.asked.size(), 2u);
    EXPECT_EQ(prompter.asked[1].message, "Are you sure you want to clear the system log?");
  }
  EXPECT_EQ(logger_->GetEntries()->GetCount(), 0);
  EXPECT_EQ(logger_->GetEntries()->GetEntryCount(lcError), 0);
  // The logger is empty at once, but the model follows through the event loop and is waited for.
  EXPECT_TRUE(ProcessUntil([&] { return view.Model().rowCount() == 0; }));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(SystemLogWindow, CtrlInsertCopiesAndTabReachesTheToolbar) {
  logger_->SystemLog(lcInfo, "first");
  logger_->SystemLog(lcWarning, "second");
  TSystemLogViewerForm form(nullptr, data_);
  form.show();
  // Keyboard focus needs an active window, so the window is activated and waited for before any
  // key is sent.
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  TSystemLogTreeView& view = *form.View();
  ASSERT_TRUE(ProcessUntil([&] { return view.model()->rowCount() == 2; }));
  EXPECT_EQ(QApplication::focusWidget(), &view);
  // Row 0 is the newest entry, hence "second" on the clipboard. The expected text shows that a
  // single copied line also ends in CR LF.
  view.setCurrentIndex(view.model()->index(0, 0));
  QTest::keyClick(&view, Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral(" second\r\n")))
      << QApplication::clipboard()->text().toStdString();
  std::vector<QString> reached;
  // Each Tab goes to whichever widget has the focus by then. The buttons may come in any order, as
  // long as both are met within three steps.
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    if (auto* button = qobject_cast<QToolButton*>(QApplication::focusWidget()))
      reached.push_back(button->text());
  }
  EXPECT_NE(std::find(reached.begin(), reached.end(), QStringLiteral("Clear")), reached.end());
  EXPECT_NE(std::find(reached.begin(), reached.end(), QStringLiteral("Filter")), reached.end());
}

TEST_F(SystemLogWindow, StartupErrorsAreToldAndTheWindowShownModally) {
  test::ScriptedPrompter prompter;
  ShowStartupErrors(nullptr, data_);  // no error: nothing shown
  EXPECT_TRUE(prompter.asked.empty());
  logger_->SystemLog(lcError, "Sound device 2 not found");
  logger_->SystemLog(lcError, "Database offline");
  bool shown = false;
  // Must be queued before ShowStartupErrors, which does not return until the modal window is
  // closed. The callback accepts the form to let it return.
  QTimer::singleShot(0, [&] {
    auto* form = dynamic_cast<TSystemLogViewerForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    // Noted now because the buttons are only visible while the form is shown modally; the result
    // is checked after the call has returned.
    shown = form->ModalButtons()->isVisible();
    form->accept();
  });
  ShowStartupErrors(nullptr, data_);
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].message, "2 error(s) occured during initialization.");
  EXPECT_TRUE(shown);
}

TEST_F(SystemLogWindow, TheCloseButtonShowsOnlyWhenModal) {
  QWidget owner;
  owner.show();
  TSystemLogViewerForm form(&owner, data_);
  EXPECT_EQ(form.parentWidget(), nullptr);  // a window of its own
  form.show();
  EXPECT_FALSE(form.ModalButtons()->isVisible());
  form.hide();
  bool seen = false;
  // Runs inside exec() below. The click on btnClose is what ends exec(), with Accepted as its
  // result.
  QTimer::singleShot(0, [&] {
    seen = form.ModalButtons()->isVisible();
    form.findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
  });
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_TRUE(seen);
}

TEST_F(SystemLogWindow, AFileLogInterfaceIsEditedByItsBestDialogAndSaved) {
  Make<TCoreGUIModule>(data_)->Initialize();
  // Registers a second form class for the lookup to choose from. The dialog that opens is
  // nevertheless the TFileLogInterfaceConfigForm cast to below.
  factory_.RegisterClass(IConfigFormAdapter::IID,
                         ConfigFormClassOf<TBaseFileLogInterfaceConfigForm>::Get().GetFactoryClass(), 0);
  Ref<TFileLogInterface> log = Make<TFileLogInterface>(data_);
  Ref<IInterface> object(static_cast<ILogInterface*>(log.get()));
  Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(data_, object);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->SupportsObject(object), 2);

  int changes = 0;
  TSyncMessageQueue queue(data_, "LogDialogTest");
  // Counts the change messages of the log object, to tell one combined update from one message per
  // field.
  queue.SetHandler([&](const Ref<IBaseMessage>&) { ++changes; });
  queue.Observe(Ref<IObservable>(static_cast<IConfigObject*>(log.get())));

  bool applied = false;
  QTimer::singleShot(0, [&] {
    auto* form = dynamic_cast<TFileLogInterfaceConfigForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Configure Logging"));
    EXPECT_EQ(form->Pages()->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(form->Pages()->tabText(1), QStringLiteral("Item Types"));
    ASSERT_EQ(form->ItemTypes()->count(), 28);
    EXPECT_EQ(form->ItemTypes()->item(0)->text(), QStringLiteral("Unknown/not set"));
    form->Filename()->setText(QStringLiteral("/var/log/kestrova/%Y-%M-%D.log"));
    form->Overwrite()->setChecked(true);
    form->StartFormat()->setText(QStringLiteral("%a - %b"));
    form->StopFormat()->setText(QStringLiteral("stop %b"));
    // The list row is the numeric value of the item type, so the enumerator serves as the index.
    form->ItemTypes()->item(static_cast<int>(pitJingle))->setCheckState(Qt::Unchecked);
    form->ApplyButton()->click();
    // Evaluated before OK is clicked, so the values can only come from Apply. Five fields were
    // edited, yet changes must be exactly 1.
    applied = changes == 1 && log->GetStopFormat() == "stop %b";
    form->OkButton()->click();
  });
  EXPECT_TRUE(adapter->ConfigureObject(data_, object, false));
  EXPECT_TRUE(applied) << "Apply wrote all fields in one update";
  queue.Unobserve(Ref<IObservable>(static_cast<IConfigObject*>(log.get())));

  // Saves into the instance's in-memory configuration. The defaults passed to the reads below
  // differ from the expected values, so a key that was not written fails the test.
  log->SaveConfig("logging", "LogInterface0");
  test::MemoryConfiguration& config = instance_->Config();
  EXPECT_EQ(config.ReadString("logging", "LogInterface0", "Filename", ""), "/var/log/kestrova/%Y-%M-%D.log");
  EXPECT_TRUE(config.ReadOnOff("logging", "LogInterface0", "Overwrite", false));
  EXPECT_EQ(config.ReadString("logging", "LogInterface0", "StartFormat", ""), "%a - %b");
  EXPECT_EQ(config.ReadString("logging", "LogInterface0", "StopFormat", ""), "stop %b");
  EXPECT_FALSE(log->GetIncludeItemTypes().Contains(pitJingle));
  EXPECT_TRUE(log->GetIncludeItemTypes().Contains(pitMusic));
  EXPECT_NE(config.ReadString("logging", "LogInterface0", "IncludeItemTypes", "").find("Music"),
            std::string::npos);
}

TEST_F(SystemLogWindow, TheSqlDialogListsTheDriversProtocols) {
  const std::string text = TDatabaseLogInterfaceConfigForm::ProtocolListText();
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind("Supported protocols:\n\n", 0), 0u) << text;
  // The leading line break makes sure that the name starts a line and is not found in the middle
  // of another one.
  EXPECT_NE(text.find("\nsqlite"), std::string::npos) << text;
  EXPECT_NE(text.find("\npostgresql"), std::string::npos) << text;
}

}  // namespace
}  // namespace kes::gui
