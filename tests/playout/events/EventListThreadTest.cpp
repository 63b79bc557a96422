#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/types/Clock.h"
#include "tests/playout/events/EventTestSupport.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

class EventListThreadTest : public ::testing::Test, protected test::EventTestBase {
 protected:
  EventListThreadTest() : EventTestBase(false) {}
};

TEST_F(EventListThreadTest, TheSchedulerThreadAnnouncesADueEventInRealTime) {
  Ref<IEventList> list = factory_.CreateEventList();
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<TObjectID, std::string>> seen;
  TSyncMessageQueue queue(data_, "Observer");
  queue.SetHandler([&](const Ref<IBaseMessage>& message) {
    if (message->GetMessageType() != "EVENTLIST_EVENT") return;
    {
      std::lock_guard lock(mutex);
      seen.emplace_back(message->GetData(0).AsInt64(), ThreadRegistry::Name(ThreadRegistry::CurrentTid()));
    }
    arrived.notify_all();
  });
  queue.Observe(list);

  // Due two seconds from now, whatever the minute: every hour and minute, one second.
  const int second = (DecodeTime(instance_->FakeNow()).Second + 2) % 60;
  Ref<TEventListItem> event = Event("soon", "0-23", "0-59", std::to_string(second));
  const TDateTime due = event->GetNextExecution();
  list->Add(Ref<IEventListItem>(event));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, test::kPatience, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front().first, event->GetObjectID());
    EXPECT_EQ(seen.front().second, "EventList ExecuteThread");
  }
  // The announcement is sent inside the scheduler's update; the event moves on before it ends.
  { ReadGuard<IEventList> done(*list); }
  EXPECT_GE(test::Ms(event->GetLastExecution()), test::Ms(due));
  EXPECT_GT(test::Ms(event->GetNextExecution()), test::Ms(due));
  queue.Unobserve(list);

  // Releasing the list stops its thread before the list goes. (The dispatcher is stopped first:
  // a delivery in progress could otherwise hold the list a little longer.)
  instance_->Dispatcher().Stop();
  list = nullptr;
  for (const auto& [tid, name] : ThreadRegistry::All())
    EXPECT_NE(name, "EventList ExecuteThread") << tid;
}

}  // namespace
}  // namespace kes
