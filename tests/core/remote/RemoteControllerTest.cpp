/*
 * Checks how a controller turns command texts, given directly or sent by an attached remote, into
 * "EXECUTE" messages for its observers. A listener with its own message queue records each message
 * as type, colon and first parameter, and the tests compare those strings. The fixture adds the
 * listener as an observer before each test and removes it afterwards, while its queue still
 * exists. Most tests read the entries right after the call, which relies on the direct queue; the
 * relay test waits for them. The last test has the controller create its remotes from an INI file
 * through a factory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/configobject/ConfigObject.h"
#include "core/factory/Factory.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageDispatcher.h"
#include "core/remote/RemoteController.h"
#include "tests/core/configobject/IniTestInstance.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

/// A remote whose input the test supplies: it announces "REMOTE_COMMAND" like every remote.
class TFakeRemote final : public TConfigObject, public virtual IRemote {
  KES_CLASS(TFakeRemote, TConfigObject)
 public:
  using TConfigObject::TConfigObject;
  // The text goes out whole as the single parameter; splitting it is left to the controller.
  void Input(const std::string& text) { SendMessageWithData(kRemoteCommandMessage, {Variant(text)}); }
};
KES_DEFINE_CLASS(TFakeRemote)

/// Records the messages a queue receives (type and first parameter as text); any thread.
class Listener {
 public:
  // The callback keeps `this`, so the destructor deletes the queue first, while the mutex and the
  // entries still exist.
  explicit Listener(test::TestInstance& instance, bool direct) : instance_(instance) {
    handle_ = instance_.Dispatcher().CreateQueue(
        [this](const Ref<IBaseMessage>& m) {
          std::lock_guard lock(mutex_);
          // A message without parameters leaves nothing after the colon, as in "PFL_ON:".
          entries_.push_back(m->GetMessageType() + ":" +
                             (m->GetDataCount() > 0 ? m->GetData(0).AsString() : ""));
          cv_.notify_all();
        },
        direct);
  }
  ~Listener() { instance_.Dispatcher().DeleteQueue(handle_); }
  TMessageHandle Handle() const { return handle_; }
  // Returns a copy made under the lock, so a test can walk it while other threads still deliver.
  std::vector<std::string> Entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  /// Waits for an event, not for time: the bound only stops a broken test from hanging.
  bool WaitFor(std::size_t n) {
    // The result is the state of the condition at the end: false means that fewer than n entries
    // came within the bound. Entries that are already there count, so a message that arrives
    // before the call is not missed.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entries_.size() >= n; });
  }

 private:
  test::TestInstance& instance_;
  TMessageHandle handle_{};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
};

class RemoteController : public ::testing::Test {
 protected:
  void SetUp() override { controller_->AddObserver(listener_.Handle()); }
  void TearDown() override { controller_->RemoveObserver(listener_.Handle()); }

  // The order matters: members are destroyed in reverse, so the listener can still delete its
  // queue through the instance.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<TRemoteController> controller_ = Make<TRemoteController>(Ref<IInstanceData>(instance_.get()));
  Listener listener_{*instance_, true};
};

TEST_F(RemoteController, SplitsCommandTextsIntoTrimmedParts) {
  struct Case {
    std::string text;
    std::vector<std::string> announced;
  };
  const std::vector<Case> cases = {
      {"ON AIR ; OFF AIR", {"EXECUTE:ON AIR", "EXECUTE:OFF AIR"}},
      {"  PLAYER 1-1 START  ", {"EXECUTE:PLAYER 1-1 START"}},
      {";A;;B;", {"EXECUTE:A", "EXECUTE:B"}},
      {"A; ;\tB\r\n", {"EXECUTE:A", "EXECUTE:B"}},
      {"   ", {}},
      {"", {}},
      {";;", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The listener is not cleared between cases; only what was added after this position belongs
    // to the current text.
    const std::size_t before = listener_.Entries().size();
    controller_->ExecuteCommand(c.text);
    const auto entries = listener_.Entries();
    EXPECT_EQ(std::vector<std::string>(entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end()),
              c.announced);
  }
}

TEST_F(RemoteController, AnnouncesWithItsOwnObjectID) {
  // Written by the callback and read without a lock, so the queue has to be direct. The queue is
  // deleted before this variable goes out of scope.
  TObjectID sender = 0;
  const TMessageHandle h =
      instance_->Dispatcher().CreateQueue([&](const Ref<IBaseMessage>& m) { sender = m->GetSender(); }, true);
  controller_->AddObserver(h);
  controller_->ExecuteCommand("ON AIR");
  controller_->RemoveObserver(h);
  instance_->Dispatcher().DeleteQueue(h);
  EXPECT_EQ(sender, controller_->GetObjectID());
}

TEST_F(RemoteController, PflCountAnnouncesTheFirstAndTheLast) {
  // Only the steps from 0 to 1 and from 1 to 0 are announced. The count runs 1, 2, 1, 0 here,
  // which gives one message for the first call and one for the fourth.
  controller_->BeginPFL();
  controller_->BeginPFL();
  EXPECT_EQ(controller_->GetPFLCount(), 2);
  controller_->EndPFL();
  controller_->EndPFL();
  EXPECT_EQ(listener_.Entries(), (std::vector<std::string>{"PFL_ON:", "PFL_OFF:"}));
  controller_->EndPFL();  // not clamped, and no second "PFL_OFF"
  EXPECT_EQ(controller_->GetPFLCount(), -1);
  EXPECT_EQ(listener_.Entries().size(), 2u);
}

TEST_F(RemoteController, RelaysARemotesCommandsButNotItsChanges) {
  auto remote = Make<TFakeRemote>(Ref<IInstanceData>(instance_.get()));
  controller_->Add(Ref<IInterface>(static_cast<IRemote*>(remote.get())));
  listener_.Clear();  // the controller's own "LIST_CHANGE"
  remote->Input("AUTOMATION 1 ON ;CARTWALL 2 START");
  ASSERT_TRUE(listener_.WaitFor(2));
  // Placed between two commands so that the later one acts as a marker: a relayed change would
  // appear as an extra entry in the exact comparison below.
  remote->SetEnabled(false);  // a change message of the remote
  remote->Input("OFF AIR");
  ASSERT_TRUE(listener_.WaitFor(3));
  EXPECT_EQ(listener_.Entries(), (std::vector<std::string>{"EXECUTE:AUTOMATION 1 ON",
                                                           "EXECUTE:CARTWALL 2 START", "EXECUTE:OFF AIR"}));
  // An object with several bases can have a different address for each, so the comparison uses the
  // same IRemote pointer that was added.
  EXPECT_EQ(controller_->GetItem(0).get(), static_cast<IRemote*>(remote.get()));
  EXPECT_THROW(controller_->GetItem(1), EListError);
  // The controller belongs to the fixture and outlives the local `remote`, so it lets go of it
  // here.
  controller_->Clear();
}

TEST_F(RemoteController, CommandsFromManyThreadsKeepTheirPartsInOrder) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::string n = std::to_string(t);
      for (int round = 0; round < kRounds; ++round)
        controller_->ExecuteCommand("T" + n + " A ; T" + n + " B");
    });
  }
  for (auto& thread : threads)
    thread.join();
  const auto entries = listener_.Entries();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kRounds * 2));
  for (int t = 0; t < kThreads; ++t) {
    const std::string n = std::to_string(t);
    // Parts of different threads may mix freely; only the order within one thread is fixed. The
    // blank that ends the prefix keeps one thread number from matching a longer one that starts
    // with the same digits.
    std::vector<std::string> own;
    for (const auto& e : entries)
      if (e.starts_with("EXECUTE:T" + n + " ")) own.push_back(e);
    ASSERT_EQ(own.size(), static_cast<std::size_t>(kRounds * 2));
    // Even positions must hold A and odd ones B: a command's second part never comes before its
    // first, nor after the first part of that thread's next command.
    for (std::size_t i = 0; i < own.size(); ++i)
      EXPECT_EQ(own[i], "EXECUTE:T" + n + (i % 2 == 0 ? " A" : " B"));
  }
}

TEST(RemoteControllerConfig, IniWithRemote0AndRemote2LoadsOneRemote) {
  test::TempFolder temp;
  std::filesystem::create_directories(temp.Path() / "config");
  {
    std::ofstream out(temp.Path() / "config" / "remote.ini");
    // Number 1 is missing. Loading counts up from 0 and ends at the first gap, so Remote2 is never
    // reached, and the gap is not logged as an error.
    out << "[Remote0]\nType=TFakeRemote\nEnabled=on\n\n[Remote2]\nType=TFakeRemote\nEnabled=on\n";
  }
  auto instance = Make<test::IniTestInstance>((temp.Path() / "config").string());
  {
    TFactory factory{Ref<IInstanceData>(instance.get())};
    factory.RegisterClass(IRemote::IID, TFakeRemote::ClassRef(), 0);
    // The instance gets a plain pointer to a factory that lives only in this block. The controller
    // is released and the pointer cleared before the block ends.
    instance->Base().SetFactory(&factory);
    auto controller = Make<TRemoteController>(Ref<IInstanceData>(instance.get()));
    controller->LoadConfig(std::string(ccRemote), "Remote%d");
    EXPECT_EQ(controller->GetCount(), 1);
    EXPECT_EQ(controller->GetItem(0)->GetObjectClassID(), "TFakeRemote");
    EXPECT_EQ(controller->GetItem(0)->GetCaption(), "TFakeRemote");  // the class description
    EXPECT_EQ(instance->Base().Logger().Count(TLogCategory::lcError), 0u);
    controller.Reset();
    instance->Base().SetFactory(nullptr);
  }
}

}  // namespace
}  // namespace kes
