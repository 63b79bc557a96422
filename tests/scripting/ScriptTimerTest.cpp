// The script timer: ticks posted to the script's queue, stale ticks ignored, the next tick posted
// after ONTIMER returns. Delivered by hand from a recording dispatcher, and once through the real
// dispatcher with its delay thread.

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/messaging/Message.h"
#include "scripting/NotificationScriptPlugin.h"
#include "tests/scripting/ScriptTestSupport.h"

namespace kes::test {
namespace {

// A dispatcher that keeps what is posted for the test to deliver. Thread-safe.
class RecordingDispatcher final : public TSemiInterfacedObject, public virtual IMessageDispatcher {
 public:
  struct Post {
    TMessageHandle handle;
    std::int32_t delayMs;
    Ref<IBaseMessage> message;
  };
  TMessageHandle CreateQueue(TMessageProc, bool) override { return 0; }
  void DeleteQueue(TMessageHandle) override {}
  void PostMessage(TMessageHandle handle, const Ref<IBaseMessage>& message) override {
    PostMessageDelayed(handle, 0, message);
  }
  void PostMessageDelayed(TMessageHandle handle, std::int32_t delayMs,
                          const Ref<IBaseMessage>& message) override {
    std::lock_guard lock(mutex_);
    posts_.push_back(Post{handle, delayMs, message});
  }
  void BroadcastMessage(const Ref<IBaseMessage>&) override {}
  void SetCatchAll(TMessageHandle, bool) override {}
  std::vector<Post> Posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  std::mutex mutex_;
  std::vector<Post> posts_;
};

// A host whose script has the timer functions, as the core notification plug-in declares them.
class TTimerHost final : public TKestrovaScript {
 public:
  TTimerHost(Ref<IInstanceData> instance, Ref<IMessageDispatcher> dispatcher, TMessageHandle queue)
      : TKestrovaScript(std::move(instance)), timer(std::move(dispatcher), queue) {}
  TScriptTimer timer;
  kpascal::ScriptProc onTimer;
  void Compile() {
    CompileScript();
    onTimer = GetProcMethod("ONTIMER");
  }

 protected:
  void DoOnCompile() override {
    TKestrovaScript::DoOnCompile();
    AddMethod("procedure EnableTimer(iInterval: integer);", bindNative<&TScriptTimer::EnableTimer>(&timer));
    AddMethod("procedure DisableTimer;", bindNative<&TScriptTimer::DisableTimer>(&timer));
  }
};

const char* const kThreeTicks =
    "var ticks: Integer;\n"
    "procedure OnTimer;\n"
    "begin\n"
    "  ticks := ticks + 1;\n"
    "  SystemLog('tick ' + IntToStr(ticks));\n"
    "  if ticks = 3 then DisableTimer;\n"
    "end;\n"
    "begin\n"
    "  EnableTimer(50);\n"
    "  EnableTimer(50);\n"
    "end.\n";

class ScriptTimerTest : public ScriptFixture {
 protected:
  std::unique_ptr<TTimerHost> HostWith(const std::string& script) {
    Write("timer.kxs", script);
    auto host = TKestrovaScript::Create<TTimerHost>(Ref<IInstanceData>(instance_.get()),
                                                    Ref<IMessageDispatcher>(&dispatcher_), TMessageHandle{7});
    host->LoadScriptFile(folder_.Path() / "timer.kxs");
    host->Compile();
    return host;
  }
  // Delivers the index-th post to the host's timer.
  void Deliver(TTimerHost& host, std::size_t index) {
    auto posts = dispatcher_.Posts();
    ASSERT_LT(index, posts.size());
    EXPECT_TRUE(host.timer.HandleTimer(*posts[index].message, host.onTimer));
  }
  static std::int32_t CounterOf(const RecordingDispatcher::Post& p) {
    return p.message->GetData(0).AsInteger();
  }

  RecordingDispatcher dispatcher_;
};

TEST_F(ScriptTimerTest, TwoEnablesMakeOneChainAndDisableInsideOnTimerEndsIt) {
  auto host = HostWith(kThreeTicks);
  host->ExecuteScript();
  auto posts = dispatcher_.Posts();
  ASSERT_EQ(posts.size(), 2u);
  for (const auto& p : posts) {
    EXPECT_EQ(p.handle, 7u);
    EXPECT_EQ(p.delayMs, 50);
    EXPECT_EQ(p.message->GetMessageType(), "TIMER");
    EXPECT_EQ(p.message->GetSender(), 0);
  }
  Deliver(*host, 0);  // the first chain's tick is stale
  EXPECT_TRUE(Logged().empty());
  Deliver(*host, 1);
  Deliver(*host, 2);
  Deliver(*host, 3);
  EXPECT_EQ(Logged(), (std::vector<std::string>{"tick 1", "tick 2", "tick 3"}));
  posts = dispatcher_.Posts();
  ASSERT_EQ(posts.size(), 4u) << "no tick after DisableTimer";
  EXPECT_EQ(CounterOf(posts[3]), 4);
  EXPECT_FALSE(host->timer.Enabled());
  Deliver(*host, 3);  // late copies of old ticks do nothing
  EXPECT_EQ(Logged().size(), 3u);
}

TEST_F(ScriptTimerTest, WithoutOnTimerTheChainEndsAfterOneTick) {
  auto host = HostWith("begin\n  EnableTimer(50);\nend.\n");
  host->ExecuteScript();
  ASSERT_EQ(dispatcher_.Posts().size(), 1u);
  Deliver(*host, 0);
  EXPECT_EQ(dispatcher_.Posts().size(), 1u);
}

TEST_F(ScriptTimerTest, EnableInsideOnTimerContinuesWithTheNewInterval) {
  auto host = HostWith(
      "procedure OnTimer;\nbegin\n  SystemLog('tick');\n  EnableTimer(20);\nend;\nbegin\n  "
      "EnableTimer(50);\nend.\n");
  host->ExecuteScript();
  Deliver(*host, 0);
  // EnableTimer posted one tick, and the end of ONTIMER the next: only the last is current.
  auto posts = dispatcher_.Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[2].delayMs, 20);
  EXPECT_EQ(CounterOf(posts[2]), host->timer.Counter());
  Deliver(*host, 1);
  EXPECT_EQ(Logged().size(), 1u) << "the tick EnableTimer posted inside ONTIMER is stale";
  Deliver(*host, 2);
  EXPECT_EQ(Logged().size(), 2u);
}

TEST_F(ScriptTimerTest, TicksThroughTheRealDispatcher) {
  TMessageDispatcher& dispatcher = instance_->Dispatcher();
  std::unique_ptr<TTimerHost> host;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> ticks;
  std::vector<std::string> errors;
  // Every call of the script runs in the dispatch thread, as in a notification script's queue.
  const TMessageHandle queue = dispatcher.CreateQueue(
      [&](const Ref<IBaseMessage>& message) {
        try {
          if (message->GetMessageType() == "LOAD") {
            host->ExecuteScript();
          } else if (host->timer.HandleTimer(*message, host->onTimer)) {
            std::lock_guard lock(mutex);
            ticks.push_back(std::chrono::steady_clock::now());
          }
        } catch (const std::exception& e) {
          std::lock_guard lock(mutex);
          errors.push_back(e.what());
        }
      },
      false);
  Write("timer.kxs", kThreeTicks);
  host = TKestrovaScript::Create<TTimerHost>(Ref<IInstanceData>(instance_.get()),
                                             Ref<IMessageDispatcher>(&dispatcher), queue);
  host->LoadScriptFile(folder_.Path() / "timer.kxs");
  host->Compile();
  dispatcher.PostMessage(queue, MakeMessage("LOAD", 0));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (Logged().size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  dispatcher.DeleteQueue(queue);
  EXPECT_EQ(Logged(), (std::vector<std::string>{"tick 1", "tick 2", "tick 3"}));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(errors.empty()) << errors.front();
  // Four ticks reached the queue (the stale one among them); one chain spaces the three that
  // called ONTIMER by at least the interval each, in the whole milliseconds of the dispatcher's
  // clock: each re-arm counts from the current millisecond, so may come up to 1 ms early in
  // finer time.
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_GE(ticks[3] - ticks[1], std::chrono::milliseconds(100 - 2));
}

}  // namespace
}  // namespace kes::test
