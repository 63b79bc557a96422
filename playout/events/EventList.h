#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/interfaces/IEventList.h"
#include "core/messaging/SimpleThread.h"

namespace kes {

/// What the next-run rule of an event reads: the year (0 or less: every year), the six sets of
/// allowed values and the expiration. A plain value; any thread.
struct TEventSchedule {
  std::int32_t year = 0;
  TSetOfByte month;
  TSetOfByte day;
  TSetOfByte weekday;  // 1 = Monday .. 7 = Sunday
  TSetOfByte hour;
  TSetOfByte minute;
  TSetOfByte second;
  bool expires = false;
  TDateTime expiration;
};

/// The first moment strictly after the second of `now` that the schedule allows (whole seconds),
/// searched up to 36525 days ahead; kNoDateTime when there is none or it lies at or after an
/// expiration. Every decision runs on whole milliseconds of local wall-clock time. Pure.
TDateTime NextEventExecution(const TEventSchedule& schedule, TDateTime now);

/// A scheduled event: when it may run, in which scopes, and its own action list (owned). Any
/// thread: getters read under the read section, setters run inside the update, and every
/// effective change recomputes NextExecution (at the instance's corrected clock) at its end.
class TEventListItem : public TPersistentListItem, public virtual IEventListItem {
  KES_CLASS(TEventListItem, TPersistentListItem)
 public:
  explicit TEventListItem(Ref<IInstanceData> instance);

  /// Makes the action list through the instance's factory.
  void AfterConstruction() override;

  std::int32_t GetYear() override { return GetValue(year_); }
  void SetYear(std::int32_t value) override;
  TSetOfByte GetMonth() override { return GetValue(month_); }
  void SetMonth(const TSetOfByte& value) override;
  TSetOfByte GetDay() override { return GetValue(day_); }
  void SetDay(const TSetOfByte& value) override;
  TSetOfByte GetWeekday() override { return GetValue(weekday_); }
  void SetWeekday(const TSetOfByte& value) override;
  TSetOfByte GetHour() override { return GetValue(hour_); }
  void SetHour(const TSetOfByte& value) override;
  TSetOfByte GetMinute() override { return GetValue(minute_); }
  void SetMinute(const TSetOfByte& value) override;
  TSetOfByte GetSecond() override { return GetValue(second_); }
  void SetSecond(const TSetOfByte& value) override;
  bool GetExpires() override { return GetValue(expires_); }
  void SetExpires(bool value) override;
  TDateTime GetExpiration() override { return GetValue(expiration_); }
  void SetExpiration(TDateTime value) override;
  TDateTime GetLastExecution() override { return GetValue(lastExecution_); }
  void SetLastExecution(TDateTime value) override;
  Ref<IActionList> GetActionList() override { return GetValue(actionList_); }
  std::string GetDescription() override { return GetValue(description_); }
  void SetDescription(const std::string& value) override;
  TDateTime GetNextExecution() override { return GetValue(nextExecution_); }
  bool GetRunInAutomation() override { return GetValue(runInAutomation_); }
  void SetRunInAutomation(bool value) override;
  bool GetRunInAssist() override { return GetValue(runInAssist_); }
  void SetRunInAssist(bool value) override;

  /// The "Event" element without a Class attribute: an event list makes every child an event.
  XMLNode SaveAsXML(const Ref<IXMLDocument>& document) override;

 protected:
  /// The next-run rule, after every update that changed the event.
  void IncUpdateState() override;
  /// Copies everything but LastExecution; the actions as deep copies into the own list.
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// Resets the event (both scope flags off, no actions), then reads the children it knows.
  /// A bad set ("Invalid ByteSet Format"), Year or LastExecution raises; a bad Expiration only
  /// turns Expires off.
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  TEventSchedule Schedule() const;

  std::string description_;
  std::int32_t year_ = 0;
  TSetOfByte month_;
  TSetOfByte day_;
  TSetOfByte weekday_;
  TSetOfByte hour_;
  TSetOfByte minute_;
  TSetOfByte second_;
  bool expires_ = false;
  TDateTime expiration_;
  bool runInAutomation_ = true;
  bool runInAssist_ = false;
  TDateTime lastExecution_;
  TDateTime nextExecution_ = kNoDateTime;
  Ref<IActionList> actionList_;
};
KES_DEFINE_CLASS(TEventListItem)

/// The events of one playlist and their scheduler: the thread "EventList ExecuteThread" checks
/// every 100 ms whether the earliest event is due and announces it. Any thread; lock order: the
/// list, then an event. Owns its events and its thread, which holds no reference to the list.
class TEventList : public TPersistentList, public virtual IEventList {
  KES_CLASS(TEventList, TPersistentList)
 public:
  // Times are local wall-clock times (the instance's corrected clock), compared in whole
  // milliseconds. Daylight saving: in spring a moment inside the skipped hour (02:30 on the day
  // the clock goes from 02:00 to 03:00) is due as soon as the clock shows a later time and is
  // announced once, at 03:00; the next run is computed from then. In autumn an event of the
  // repeated hour runs in its first pass only: after running, its next moment lies after the
  // first pass, and the clock going back leaves that moment in place, so an event every quarter
  // hour runs at 02:45 (summer time) and next at 03:00 (winter time), an hour later.

  /// A list with its scheduler thread running.
  explicit TEventList(Ref<IInstanceData> instance);
  /// `runScheduler` false makes no thread: the owner calls SchedulerTick itself (manual clocks).
  TEventList(Ref<IInstanceData> instance, bool runScheduler);

  /// Takes the instance's factory unless one is set; starts the scheduler thread.
  void AfterConstruction() override;
  /// Stops the scheduler thread and waits for it before the list goes.
  void BeforeDestruction() noexcept override;

  Ref<IEventListItem> GetItem(std::int32_t index) override;
  TDateTime GetNextExecution() override;
  Ref<IEventListItem> GetNextItem() override;
  Ref<IEventListItem> GetNextItemAssist() override;
  Ref<IEventListItem> GetNextItemAutomation() override;
  bool GetEnabled() override { return GetValue(enabled_); }
  void SetEnabled(bool value) override;

  /// Reads the document element when it is an "EventList", else its last "EventList" child;
  /// without one the list stays as it was.
  void LoadFromFile(const std::filesystem::path& fileName) override;

  /// One step of the scheduler, inside the list's update: when the earliest event is due at the
  /// corrected clock, sends "EVENTLIST_EVENT" (its object id, false) and sets its LastExecution,
  /// which moves it to its next moment (strictly after this second); then the next event is
  /// chosen anew. So an event is announced once for each moment computed for it.
  void SchedulerTick();

 protected:
  std::string ClassXMLNodeName() const override { return "EventList"; }
  Guid ClassGUID() const override { return IEventList::IID; }
  std::string GetItemClassName(const XMLNode&) override { return "Event"; }
  /// Always a new event, whatever the element is named.
  Ref<IPersistentListItem> CreateItem(const std::vector<Ref<IFactoryClass>>& classes,
                                      const std::string& className) override;
  /// Chooses the next event: the earliest NextExecution (the first in list order among equal
  /// ones), and the earliest among the events that run in assist and in automation.
  void IncUpdateState() override;

 private:
  bool runScheduler_;
  bool enabled_ = true;
  TDateTime nextExecution_ = kNoDateTime;
  Ref<IEventListItem> nextItem_;
  Ref<IEventListItem> nextItemAssist_;
  Ref<IEventListItem> nextItemAutomation_;
  std::unique_ptr<TSimpleThread> thread_;
};
KES_DEFINE_CLASS(TEventList)

}  // namespace kes
