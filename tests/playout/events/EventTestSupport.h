#pragma once

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/messaging/MessageQueue.h"
#include "core/tools/TextTools.h"
#include "core/types/DateTimeFormat.h"
#include "tests/playout/actions/ActionTestSupport.h"

namespace kes::test {

/// Whole milliseconds of a date-time: the unit every scheduling decision is made in.
inline std::int64_t Ms(TDateTime value) {
  return std::llround(value.Value * 86'400'000.0);
}

/// "yyyy-mm-dd hh:nn:ss.zzz", or "never" for the absence of a time (readable failures).
inline std::string Show(TDateTime value) {
  if (value.Value <= -1.0) return "never";
  return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value);
}

/// One announcement of an event list as an observer saw it.
struct Announcement {
  TObjectID event = 0;
  bool forced = true;
};

/// Observes an event list synchronously (in the announcing thread) and keeps its
/// "EVENTLIST_EVENT" messages. Any thread.
class AnnouncementRecorder {
 public:
  AnnouncementRecorder(const Ref<IInstanceData>& instance, const Ref<IEventList>& list)
      : list_(list), queue_(instance, "AnnouncementRecorder") {
    queue_.SetHandler([this](const Ref<IBaseMessage>& message) {
      if (message->GetMessageType() != "EVENTLIST_EVENT") return;
      std::lock_guard lock(mutex_);
      seen_.push_back({message->GetData(0).AsInt64(), message->GetData(1).AsBoolean()});
    });
    queue_.Observe(list_);
  }
  ~AnnouncementRecorder() { queue_.Unobserve(list_); }
  std::vector<Announcement> Take() {
    std::lock_guard lock(mutex_);
    std::vector<Announcement> taken;
    taken.swap(seen_);
    return taken;
  }

 private:
  Ref<IEventList> list_;
  TSyncMessageQueue queue_;
  std::mutex mutex_;
  std::vector<Announcement> seen_;
};

/// A queueing test instance with the event classes, and events and lists made for it. Event lists
/// made here have no scheduler thread: the test calls SchedulerTick. Test thread only.
class EventTestBase : public ActionTestBase {
 protected:
  explicit EventTestBase(bool manualClock = true) : ActionTestBase(manualClock) {}
  Ref<TEventList> ManualList() { return Make<TEventList>(data_, false); }
  Ref<TEventListItem> NewEvent() { return Make<TEventListItem>(data_); }
  /// An event whose sets are given as texts ("0,30", "1-5"), set inside one update.
  Ref<TEventListItem> Event(const std::string& description, const std::string& hour,
                            const std::string& minute, const std::string& second = "0") {
    Ref<TEventListItem> event = NewEvent();
    Updating(*event, [&] {
      event->SetDescription(description);
      event->SetHour(StrToByteSet(hour));
      event->SetMinute(StrToByteSet(minute));
      event->SetSecond(StrToByteSet(second));
    });
    return event;
  }
};

}  // namespace kes::test
