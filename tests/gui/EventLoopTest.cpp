/*
 * Drives the Qt-backed GUI event loop: calls posted from worker threads, exceptions that escape
 * them, wake targets, the message queue and the freeze watchdog. Delivery needs Qt events to be
 * pumped, so the tests hand over work first and then call ProcessUntil until a counter or flag
 * shows that it arrived. Fixture tests collect escaped errors as text, while the prompter test
 * sets no sink and so reaches the message box path. Ending a loop or a wake target drops whatever
 * it has not delivered yet.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "gui/runtime/Prompter.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TestInstance.h"

namespace kes::gui {
namespace {

using test::ProcessUntil;

class QtLoop : public ::testing::Test {
 protected:
  QtLoop() {
    loop_.SetUnhandledSink([this](const std::string& text) { errors_.push_back(text); });
  }
  QtGuiEventLoop loop_;
  std::vector<std::string> errors_;
};

TEST_F(QtLoop, InstallsItselfAndPostsFromAWorkerRunOnTheGuiThread) {
  ASSERT_EQ(GuiEventLoop(), &loop_);
  const auto gui = std::this_thread::get_id();
  std::atomic<int> ran{0};
  std::atomic<bool> onGui{true};
  std::thread worker([&] {
    EXPECT_FALSE(loop_.IsGuiThread());
    for (int i = 0; i < 100; ++i)
      loop_.Post([&] {
        if (std::this_thread::get_id() != gui) onGui = false;
        ++ran;
      });
  });
  // This thread blocks here without pumping, so all 100 calls are queued before ProcessUntil
  // starts to run them.
  worker.join();
  EXPECT_TRUE(ProcessUntil([&] { return ran == 100; }));
  EXPECT_TRUE(onGui);
  EXPECT_TRUE(loop_.IsGuiThread());
}

TEST_F(QtLoop, AnExceptionInAPostedCallGoesToTheErrorBoxNotIntoQt) {
  std::atomic<bool> after{false};
  loop_.Post([] { throw std::runtime_error("disk full"); });
  // An int carries no message text, so it is reported as "Unknown error". The third call shows
  // that the loop goes on after both throws.
  loop_.Post([] { throw 42; });
  loop_.Post([&] { after = true; });
  EXPECT_TRUE(ProcessUntil([&] { return after.load(); }));
  EXPECT_EQ(errors_, (std::vector<std::string>{"disk full", "Unknown error"}));
}

TEST(QtLoopErrors, WithoutASinkTheErrorBoxGoesThroughThePrompter) {
  struct Fake final : IPrompter {
    std::vector<MessageRequest> asked;
    int Message(const MessageRequest& r) override {
      asked.push_back(r);
      return 0;
    }
    std::optional<FileAnswer> OpenFiles(const FileRequest&) override { return std::nullopt; }
    std::optional<FileAnswer> SaveFile(const FileRequest&) override { return std::nullopt; }
    std::optional<std::string> Password(const std::string&, const std::string&) override {
      return std::nullopt;
    }
  } fake;
  SetPrompter(&fake);
  {
    QtGuiEventLoop loop;
    std::thread([&] {
      loop.ReportUnhandled(std::make_exception_ptr(std::runtime_error("device lost")));
    }).join();
    // The reporting thread has already ended, so the question must survive it and may appear only
    // while events are pumped.
    EXPECT_TRUE(ProcessUntil([&] { return !fake.asked.empty(); }));
  }
  // The fake lives on this stack frame and must be uninstalled before it goes.
  SetPrompter(nullptr);
  ASSERT_EQ(fake.asked.size(), 1u);
  EXPECT_EQ(fake.asked[0].message, "device lost");
  EXPECT_EQ(fake.asked[0].type, TMsgDlgType::mtError);
}

TEST_F(QtLoop, WakesCountWhilePendingAndADestroyedTargetDropsThem) {
  int posted = 0, timer = 0;
  auto target = loop_.CreateWakeTarget([&](TGuiWake kind) { (kind == TGuiWake::Posted ? posted : timer)++; });
  EXPECT_FALSE(target->WakePending());
  target->PostWake();
  target->PostWake();
  EXPECT_TRUE(target->WakePending());
  // Wakes are not merged: two PostWake calls give two callbacks, and only then does WakePending
  // turn false.
  EXPECT_TRUE(ProcessUntil([&] { return posted == 2; }));
  EXPECT_FALSE(target->WakePending());

  target->StartPolling(5);
  EXPECT_TRUE(ProcessUntil([&] { return timer >= 2; }));

  target->PostWake();
  target.reset();  // the undelivered wake must not reach a callback that has gone
  const int before = posted;
  // Both calls flush Qt's queue, so a wake that outlived its target would show up here as a higher
  // count.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(posted, before);
}

TEST(QtLoopLife, PostsAfterTheLoopHasGoneAreDroppedAndUninstalled) {
  std::atomic<int> ran{0};
  {
    QtGuiEventLoop loop;
    // The scope ends without pumping, so this call is still queued when the loop is destroyed.
    loop.Post([&] { ++ran; });
  }
  EXPECT_EQ(GuiEventLoop(), nullptr);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(ran, 0);
}

TEST_F(QtLoop, CoreGuiQueueDeliversWorkerMessagesOnTheGuiThread) {
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  const auto gui = std::this_thread::get_id();
  // Plain variables are enough, because the handler is expected to run on the same thread that
  // reads them.
  std::vector<std::int32_t> seen;
  bool onGui = true;
  {
    GuiMessageQueue queue(Ref<IInstanceData>(instance.get()), "EventLoopTest");
    queue.SetHandler([&](const Ref<IBaseMessage>& m) {
      if (std::this_thread::get_id() != gui) onGui = false;
      seen.push_back(m->GetData(0).AsInteger());
    });
    std::thread worker([&] {
      for (std::int32_t i = 0; i < 50; ++i)
        instance->GetMessageDispatcher()->PostMessage(queue.GetHandle(),
                                                      MakeMessage("TICK", 1, {Variant(i)}));
    });
    worker.join();
    EXPECT_TRUE(ProcessUntil([&] { return seen.size() == 50; }));
  }
  EXPECT_TRUE(onGui);
  // A single worker posted 0 to 49 in turn, so value i at index i proves that order is kept.
  for (std::int32_t i = 0; i < 50; ++i)
    EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST_F(QtLoop, HeartbeatFeedsTheFreezeWatchdog) {
  loop_.StartFreezeWatchdog(std::chrono::milliseconds(400));
  QElapsedTimer t;
  t.start();
  // Pumping for 1200 ms covers three times the 400 ms limit, so a missing heartbeat would be
  // counted as a freeze.
  ProcessUntil([&] { return t.elapsed() > 1200; }, 2000);
  EXPECT_EQ(loop_.FreezeCount(), 0);
  loop_.StartFreezeWatchdog(std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace kes::gui
