/*
 * Runs the progress window with work that executes on the GUI thread while the window is shown,
 * and checks how it ends, cancels and is freed. The work blocks the event loop, so clicks and
 * close requests reach the window only when the work calls StepIt. Cancelling merely sets a state
 * that the work has to ask for. The last test covers a reference-counted wrapper whose window must
 * die on the GUI thread whichever thread lets go last.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <thread>

#include "gui/runtime/QtGuiEventLoop.h"
#include "gui/tools/ProgressForm.h"
#include "tests/gui/GuiTestSupport.h"

namespace kes::gui {
namespace {

TEST(ProgressForm, WithoutWorkItClosesWithOkRightAfterShowing) {
  TProgressForm form;
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_FALSE(form.WasCanceled());
}

TEST(ProgressForm, CancelDuringTheWorkIsSeenWhenTheWorkAsks) {
  TProgressForm form;
  int steps = 0;
  form.SetMax(1000);
  form.SetOnWork([&](TProgressForm& f) {
    for (int i = 0; i < 1000 && !f.WasCanceled(); ++i) {
      // Queues the click instead of making it here, so it arrives as a user's would, during a
      // later step.
      if (i == 5) QTimer::singleShot(0, f.CancelButton(), &QPushButton::click);
      f.SetCurrentItem("item " + std::to_string(i));
      f.StepIt();
      ++steps;
    }
  });
  EXPECT_EQ(form.exec(), QDialog::Rejected);
  EXPECT_TRUE(form.WasCanceled());
  // Only bounds are checked, as the exact step at which the click gets through is not part of the
  // contract.
  EXPECT_GT(steps, 5);
  EXPECT_LT(steps, 1000);
}

TEST(ProgressForm, ClosingWhileTheWorkRunsCountsAsCancelAndWaitsForTheWork) {
  struct Case {
    const char* name;
    std::function<void(TProgressForm&)> close;
  };
  const std::vector<Case> cases = {
      {"close box", [](TProgressForm& f) { f.close(); }},
      {"Escape", [](TProgressForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
  };
  for (const auto& c : cases) {
    TProgressForm form;
    bool visibleAfterClose = false, finished = false;
    form.SetOnWork([&](TProgressForm& f) {
      QTimer::singleShot(0, &f, [&] { c.close(f); });
      for (int i = 0; i < 3; ++i)
        f.StepIt();  // the close request is handled here
      // The close request has been handled by now, yet the window must still be there: the work
      // holds a reference to it and is not finished.
      visibleAfterClose = f.isVisible();
      // The work finishes what it does even though the user asked to close.
      f.StepIt();
      finished = true;
    });
    EXPECT_EQ(form.exec(), QDialog::Rejected) << c.name;
    EXPECT_TRUE(form.WasCanceled()) << c.name;
    EXPECT_TRUE(visibleAfterClose) << c.name;
    EXPECT_TRUE(finished) << c.name;
  }
}

TEST(ProgressForm, ASecondShowingDoesNotRunTheWorkAgain) {
  TProgressForm form;
  int runs = 0;
  form.SetOnWork([&](TProgressForm&) { ++runs; });
  form.exec();
  form.show();
  QElapsedTimer t;
  t.start();
  // Gives the loop 100 ms in which a wrongly repeated start of the work would show up in the
  // count.
  test::ProcessUntil([&] { return t.elapsed() > 100; });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(form.isVisible());
  form.hide();
}

TEST(ProgressForm, IndicatorFaceAndSubIndicators) {
  TProgressForm form;
  IProgressIndicator& indicator = form;
  indicator.SetTitle("Loading");
  indicator.SetMax(4);
  // Unlike exec, this shows the window and returns, so the caller does its work itself and reports
  // each step.
  indicator.StartProgress();
  EXPECT_TRUE(form.isVisible());
  indicator.SetCurrentItem("a.mp3");
  indicator.StepIt();
  indicator.StepIt();
  EXPECT_EQ(form.Bar()->value(), 2);
  EXPECT_EQ(form.ItemLabel()->text(), QStringLiteral("a.mp3"));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Loading"));
  Ref<IProgressIndicator> sub = indicator.CreateSubIndicator();
  sub->StartProgress();
  int visibleProgress = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<TProgressForm*>(w) && w->isVisible()) ++visibleProgress;
  // The sub-indicator brings a window of its own instead of sharing the first one's bar.
  EXPECT_EQ(visibleProgress, 2);
  indicator.StopProgress();
  EXPECT_FALSE(form.isVisible());
}

TEST(ProgressFormWrapper, TheLastReferenceFreesTheWindowInTheGuiThread) {
  QtGuiEventLoop loop;
  QPointer<TProgressForm> window;
  std::thread::id destroyedOn;
  {
    Ref<TProgressFormWrapper> wrapper = Make<TProgressFormWrapper>();
    window = &wrapper->Form();
    // Connected without a receiver object, so the lambda runs directly in the thread that destroys
    // the window, and that is the thread recorded.
    QObject::connect(window.data(), &QObject::destroyed, [&] { destroyedOn = std::this_thread::get_id(); });
    wrapper->StartProgress();
    Ref<IProgressIndicator> indicator(wrapper.get());
    // Leaves the moved reference as the last one, so the thread below is the one that releases the
    // wrapper.
    wrapper.Reset();
    std::thread([held = std::move(indicator)]() mutable { held.Reset(); }).join();
  }
  // The other thread has already ended, but the window may go only once this thread's loop has
  // run.
  EXPECT_TRUE(test::ProcessUntil([&] { return window.isNull(); }));
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());

  {
    Ref<TProgressFormWrapper> wrapper = Make<TProgressFormWrapper>();
    window = &wrapper->Form();
  }
  EXPECT_TRUE(window.isNull());  // released on the GUI thread: freed at once
}

}  // namespace
}  // namespace kes::gui
