/*
 * Works out when calendar events fall due and announces them. An item holds sets of allowed
 * months, days, weekdays, hours, minutes and seconds, and derives its next execution from them
 * each time an update of it is counted. The list then picks the earliest item overall, for assist
 * and for automation. A thread started after construction ticks over the list, sends a message for
 * the item that is due and stamps its last execution, which moves that item and then the list on
 * to the next time.
 */
#include "playout/events/EventList.h"

#include <cmath>

#include "core/interfaces/ILogger.h"
#include "core/object/Exceptions.h"
#include "core/tools/TextTools.h"
#include "core/types/Clock.h"
#include "core/types/FormatSettings.h"
#include "core/types/Numbers.h"
#include "core/types/Trim.h"
#include "playout/items/PlaylistItemXML.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
constexpr std::int64_t kMsPerDay = 86'400'000;
// About a hundred years of days. It bounds the day search for sets that match no date, such as day
// 31 with month 2.
constexpr std::int64_t kSearchDays = 36525;
// Schedules have whole-second resolution, so about ten ticks fall into each second.
constexpr int kTickMs = 100;

// Times are compared as whole milliseconds, because a day fraction in a double may differ in its
// last bits. Half a day, 0.5, becomes 43,200,000.
std::int64_t ToMs(TDateTime value) {
  return std::llround(value.Value * static_cast<double>(kMsPerDay));
}

TDateTime FromMs(std::int64_t ms) {
  return TDateTime(static_cast<double>(ms) / static_cast<double>(kMsPerDay));
}

// Rounds towards minus infinity where plain division rounds towards zero: one millisecond before
// day 0 gives day -1, not 0, which keeps the second of the day from going negative.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool HasTime(TDateTime value) {
  return value.Value > kNoDateTime.Value;
}

// Both ends are included. The sets built from it serve as defaults and as the masks that keep
// out-of-range values out of an item.
TSetOfByte Range(int low, int high) {
  TSetOfByte set;
  for (int v = low; v <= high; ++v)
    set.set(static_cast<std::size_t>(v));
  return set;
}

const TSetOfByte& MonthRange() {
  static const TSetOfByte set = Range(1, 12);
  return set;
}
const TSetOfByte& DayRange() {
  static const TSetOfByte set = Range(1, 31);
  return set;
}
// Numbered to fit DayOfTheWeekISO, which the day test in NextEventExecution compares with: 1 is
// Monday, 7 is Sunday.
const TSetOfByte& WeekdayRange() {
  static const TSetOfByte set = Range(1, 7);
  return set;
}
const TSetOfByte& HourRange() {
  static const TSetOfByte set = Range(0, 23);
  return set;
}
/// Minutes and seconds.
const TSetOfByte& SixtyRange() {
  static const TSetOfByte set = Range(0, 59);
  return set;
}

TSetOfByte Only(int value) {
  TSetOfByte set;
  set.set(static_cast<std::size_t>(value));
  return set;
}

// Gives -1 for an empty set, so a test for "larger than the current value" then fails by itself.
int Largest(const TSetOfByte& set) {
  for (int v = 255; v >= 0; --v)
    if (set.test(static_cast<std::size_t>(v))) return v;
  return -1;
}

int Smallest(const TSetOfByte& set) {
  for (int v = 0; v < 256; ++v)
    if (set.test(static_cast<std::size_t>(v))) return v;
  return -1;
}

/// The smallest member greater than `value`; call only when the largest member is greater.
int NextAfter(const TSetOfByte& set, int value) {
  for (int v = value + 1; v < 256; ++v)
    if (set.test(static_cast<std::size_t>(v))) return v;
  return -1;
}

// The range is checked first because testing a bit beyond the set's size would throw.
bool Has(const TSetOfByte& set, int value) {
  return value >= 0 && value < 256 && set.test(static_cast<std::size_t>(value));
}

// Leaves the reaction to bad text to the caller: ReadFromXML drops an unreadable expiration but
// rejects an unreadable last execution.
TDateTime ReadEventDateTime(std::string_view text, bool& ok) {
  TDateTime value;
  ok = TryReadItemXMLDateTime(TrimBlanks(text), *FormatSettings(), value);
  return value;
}

}  // namespace

// Finds the first match after the current second by keeping as much of the present time as
// possible: same minute with a later second, same hour with a later minute, today with a later
// hour, then a later day. Fields below the one that moves restart at their smallest member. With
// hour 8, minutes 0 and 30 and second 0, 08:10:20 gives 08:30:00, and 08:30:00 gives 08:00:00 on
// the next matching day.
TDateTime NextEventExecution(const TEventSchedule& s, TDateTime now) {
  const std::int64_t nowMs = ToMs(now);
  if (s.expires && nowMs >= ToMs(s.expiration)) return kNoDateTime;
  // An empty set can match nothing. Leaving here also guarantees that Smallest finds a member for
  // each field below.
  if (s.month.none() || s.day.none() || s.weekday.none() || s.hour.none() || s.minute.none() ||
      s.second.none())
    return kNoDateTime;
  // Milliseconds are ignored: the moment is split into its date and whole seconds.
  const std::int64_t today = FloorDiv(nowMs, kMsPerDay);
  const std::int64_t secondOfDay = (nowMs - today * kMsPerDay) / 1000;
  const int hour = static_cast<int>(secondOfDay / 3600);
  const int minute = static_cast<int>(secondOfDay / 60 % 60);
  const int second = static_cast<int>(secondOfDay % 60);
  // Month, day and weekday must all fit: day 13 with weekday 5 means Friday the 13th, not either
  // of them. A year of 0 or less fits every year.
  const auto matches = [&s](std::int64_t day) {
    const TDateParts date = CivilFromDays(day);
    const int weekday = DayOfTheWeekISO(TDateTime(static_cast<double>(day)));
    return Has(s.month, date.Month) && Has(s.day, date.Day) && Has(s.weekday, weekday) &&
           (s.year <= 0 || date.Year == s.year);
  };

  std::int64_t day = today;
  int h = Smallest(s.hour);
  int m = Smallest(s.minute);
  int sec = Smallest(s.second);
  const bool todayMatches = matches(today);
  // Strictly greater, so the second now running is not returned again. That lets an event just
  // announced move on.
  if (todayMatches && Has(s.hour, hour) && Has(s.minute, minute) && Largest(s.second) > second) {
    h = hour;
    m = minute;
    sec = NextAfter(s.second, second);
  } else if (todayMatches && Has(s.hour, hour) && Largest(s.minute) > minute) {
    h = hour;
    m = NextAfter(s.minute, minute);
  } else if (todayMatches && Largest(s.hour) > hour) {
    h = NextAfter(s.hour, hour);
  } else {
    // Marks "no day found" until a candidate matches. Today is not tried again, since no allowed
    // time is left on it or its date does not match.
    day = -1;
    for (std::int64_t candidate = today + 1; candidate <= today + kSearchDays; ++candidate) {
      if (s.year > 0 && CivilFromDays(candidate).Year > s.year) break;  // only later years follow
      if (matches(candidate)) {
        day = candidate;
        break;
      }
    }
    if (day < 0) return kNoDateTime;
  }
  // 08:30:00 adds 30,600,000 ms to the day's midnight. The long long factor keeps the sum out of
  // int range trouble.
  const std::int64_t resultMs = day * kMsPerDay + ((h * 60LL + m) * 60 + sec) * 1000;
  // The expiration itself is excluded: an event due exactly at that moment no longer runs.
  if (s.expires && resultMs >= ToMs(s.expiration)) return kNoDateTime;
  return FromMs(resultMs);
}

// The defaults describe an event due every day at midnight.
TEventListItem::TEventListItem(Ref<IInstanceData> instance)
    : TPersistentListItem(std::move(instance)),
      month_(MonthRange()),
      day_(DayRange()),
      weekday_(WeekdayRange()),
      hour_(Only(0)),
      minute_(Only(0)),
      second_(Only(0)) {
  const TDateTime now = Instance() ? Instance()->FakeNow() : Now();
  // The coming midnight: a present time of 45000.6 gives 45001.
  expiration_ = TDateTime(static_cast<double>(FloorDiv(ToMs(now), kMsPerDay) + 1));
}

// Throws without an instance or a factory, so the methods that run later use Instance() and
// actionList_ without checking them.
void TEventListItem::AfterConstruction() {
  TPersistentListItem::AfterConstruction();
  Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
  if (!factory) throw EMessage("No factory attached to instance.");
  actionList_ = factory->CreateActionList();
}

// Not masked like the sets: 0 or a negative value stands for every year.
void TEventListItem::SetYear(std::int32_t value) {
  SetValue(year_, value, kAllChangeFlags);
}
// This and the following set setters drop values outside the field's range: months 0, 5 and 13
// leave 5. If nothing is left, the event has no next execution.
void TEventListItem::SetMonth(const TSetOfByte& value) {
  SetValue(month_, value & MonthRange(), kAllChangeFlags);
}
void TEventListItem::SetDay(const TSetOfByte& value) {
  SetValue(day_, value & DayRange(), kAllChangeFlags);
}
void TEventListItem::SetWeekday(const TSetOfByte& value) {
  SetValue(weekday_, value & WeekdayRange(), kAllChangeFlags);
}
void TEventListItem::SetHour(const TSetOfByte& value) {
  SetValue(hour_, value & HourRange(), kAllChangeFlags);
}
void TEventListItem::SetMinute(const TSetOfByte& value) {
  SetValue(minute_, value & SixtyRange(), kAllChangeFlags);
}
void TEventListItem::SetSecond(const TSetOfByte& value) {
  SetValue(second_, value & SixtyRange(), kAllChangeFlags);
}
void TEventListItem::SetExpires(bool value) {
  SetValue(expires_, value, kAllChangeFlags);
}
void TEventListItem::SetExpiration(TDateTime value) {
  SetValue(expiration_, value, kAllChangeFlags);
}
// The value does not enter the schedule. Its effect on timing is that the change makes the item
// compute its next execution again from the current time.
void TEventListItem::SetLastExecution(TDateTime value) {
  SetValue(lastExecution_, value, kAllChangeFlags);
}
void TEventListItem::SetDescription(const std::string& value) {
  SetValue(description_, value, kAllChangeFlags);
}
void TEventListItem::SetRunInAutomation(bool value) {
  SetValue(runInAutomation_, value, kAllChangeFlags);
}
void TEventListItem::SetRunInAssist(bool value) {
  SetValue(runInAssist_, value, kAllChangeFlags);
}

// The values are listed in the field order of TEventSchedule; a field added or moved there must be
// matched here.
TEventSchedule TEventListItem::Schedule() const {
  return TEventSchedule{year_, month_, day_, weekday_, hour_, minute_, second_, expires_, expiration_};
}

// The result is a snapshot that does not advance as time passes. A due time therefore stays in the
// past until the item is updated, which is how SchedulerTick recognises it.
void TEventListItem::IncUpdateState() {
  TPersistentListItem::IncUpdateState();
  nextExecution_ = NextEventExecution(Schedule(), Instance()->FakeNow());
}

void TEventListItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPersistentListItem::AssignFrom(item);
  Ref<IEventListItem> other = Query<IEventListItem>(item);
  // An item of another kind, or this item itself, gets no further than the base class's
  // assignment.
  if (!other || other.get() == static_cast<IEventListItem*>(this)) return;
  year_ = other->GetYear();
  month_ = other->GetMonth();
  day_ = other->GetDay();
  weekday_ = other->GetWeekday();
  hour_ = other->GetHour();
  minute_ = other->GetMinute();
  second_ = other->GetSecond();
  description_ = other->GetDescription();
  // The item keeps its own action list object and takes over the other's content. The last
  // execution is not taken over.
  actionList_->Copy(other->GetActionList());
  runInAutomation_ = other->GetRunInAutomation();
  runInAssist_ = other->GetRunInAssist();
  expires_ = other->GetExpires();
  expiration_ = other->GetExpiration();
}

// Elements with unknown names are skipped, and the set fields are masked as in the setters.
void TEventListItem::ReadFromXML(const XMLNode& xml) {
  // An element describes the whole event: what it does not mention takes its default.
  description_.clear();
  year_ = 0;
  month_ = MonthRange();
  day_ = DayRange();
  weekday_ = WeekdayRange();
  hour_ = minute_ = second_ = Only(0);
  expires_ = false;
  lastExecution_ = TDateTime();
  runInAutomation_ = false;
  runInAssist_ = false;
  actionList_->Clear();
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "Description") {
      description_ = child.Text();
    } else if (name == "Year") {
      year_ = StrToInt(TrimBlanks(child.Text()));
    } else if (name == "Month") {
      month_ = StrToByteSet(child.Text()) & MonthRange();
    } else if (name == "Day") {
      day_ = StrToByteSet(child.Text()) & DayRange();
    } else if (name == "Weekday") {
      weekday_ = StrToByteSet(child.Text()) & WeekdayRange();
    } else if (name == "Hour") {
      hour_ = StrToByteSet(child.Text()) & HourRange();
    } else if (name == "Minute") {
      minute_ = StrToByteSet(child.Text()) & SixtyRange();
    } else if (name == "Second") {
      second_ = StrToByteSet(child.Text()) & SixtyRange();
    } else if (name == "ActionList") {
      actionList_->LoadFromXML(child);
    } else if (name == "Expiration") {
      bool ok = false;
      const TDateTime value = ReadEventDateTime(child.Text(), ok);
      // Unreadable text leaves the event without an expiration instead of failing the load.
      expires_ = ok;
      if (ok) expiration_ = value;
    } else if (name == "LastExecution") {
      bool ok = false;
      lastExecution_ = ReadEventDateTime(child.Text(), ok);
      if (!ok) throw EConvertError("'" + child.Text() + "' is not a valid date and time");
    } else if (name == "RunInAutomation") {
      // The element's presence is what counts; its text is not read, so even the text "false"
      // switches the flag on.
      runInAutomation_ = true;
    } else if (name == "RunInAssist") {
      runInAssist_ = true;
    }
  }
}

// Takes no lock itself; SaveAsXML holds the read guard around it. Year, flags, expiration, last
// execution and actions are left out when unset, which ReadFromXML turns back into the defaults.
// The next execution is not written, as it is derived.
XMLNode TEventListItem::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = document->CreateElement("Event");
  AddXMLTextElement(element, "Description", description_);
  if (year_ > 0) AddXMLTextElement(element, "Year", std::to_string(year_));
  AddXMLTextElement(element, "Month", ByteSetToStr(month_));
  AddXMLTextElement(element, "Day", ByteSetToStr(day_));
  AddXMLTextElement(element, "Weekday", ByteSetToStr(weekday_));
  AddXMLTextElement(element, "Hour", ByteSetToStr(hour_));
  AddXMLTextElement(element, "Minute", ByteSetToStr(minute_));
  AddXMLTextElement(element, "Second", ByteSetToStr(second_));
  if (runInAutomation_) element.AppendChild(document->CreateElement("RunInAutomation"));
  if (runInAssist_) element.AppendChild(document->CreateElement("RunInAssist"));
  if (expires_) AddXMLTextElement(element, "Expiration", ItemXMLDateTimeToStr(expiration_));
  if (lastExecution_.Value > 0)
    AddXMLTextElement(element, "LastExecution", ItemXMLDateTimeToStr(lastExecution_));
  if (actionList_->GetCount() > 0) element.AppendChild(actionList_->SaveAsXML(document));
  return element;
}

XMLNode TEventListItem::SaveAsXML(const Ref<IXMLDocument>& document) {
  ReadGuard<TEventListItem> read(*this);
  return WriteToXML(document);
}

TEventList::TEventList(Ref<IInstanceData> instance) : TEventList(std::move(instance), true) {}

// Without the scheduler no thread is made, and the list announces nothing by itself.
TEventList::TEventList(Ref<IInstanceData> instance, bool runScheduler)
    : TPersistentList(std::move(instance), IEventListItem::IID), runScheduler_(runScheduler) {}

void TEventList::AfterConstruction() {
  TPersistentList::AfterConstruction();
  // A factory that is already set is kept; the instance's one fills in when there is none.
  if (!Factory() && Instance())
    if (Ref<IFactory> factory = Instance()->GetFactory()) SetFactory(factory.get());
  if (!runScheduler_) return;
  // The body reaches the list through `this` only: BeforeDestruction stops it first.
  thread_ = std::make_unique<TSimpleThread>(true, [this](TThreadContext& context) {
    while (!context.Terminated()) {
      // Caught inside the loop, so a failing tick is logged and the next one still runs.
      try {
        SchedulerTick();
      } catch (const std::exception& e) {
        if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(lcError, e.what());
      }
      context.WaitForSignal(kTickMs);
    }
  });
  thread_->SetName("EventList ExecuteThread");
  thread_->Start();
}

void TEventList::BeforeDestruction() noexcept {
  // Must come before the base class's teardown, because the thread's body works on this list
  // through a plain pointer.
  thread_.reset();
  TPersistentList::BeforeDestruction();
}

Ref<IEventListItem> TEventList::GetItem(std::int32_t index) {
  ReadGuard<TEventList> read(*this);
  return As<IEventListItem>(GetListItem(index));
}

TDateTime TEventList::GetNextExecution() {
  return GetValue(nextExecution_);
}

Ref<IEventListItem> TEventList::GetNextItem() {
  return GetValue(nextItem_);
}

Ref<IEventListItem> TEventList::GetNextItemAssist() {
  return GetValue(nextItemAssist_);
}

Ref<IEventListItem> TEventList::GetNextItemAutomation() {
  return GetValue(nextItemAutomation_);
}

void TEventList::SetEnabled(bool value) {
  SetValue(enabled_, value, kAllChangeFlags);
}

// Accepts a file whose root is the event list itself or one that holds it as a direct child. If
// neither is found, the list stays as it was.
void TEventList::LoadFromFile(const std::filesystem::path& fileName) {
  Ref<IXMLDocument> document = LoadXMLDocument(fileName, SystemLogXMLWarnings(Instance()));
  const XMLNode root = document->DocumentElement();
  if (root.NodeName() == ClassXMLNodeName()) {
    LoadFromXML(root);
    return;
  }
  // Each "EventList" child would replace the one before: reading the last one gives the same
  // list, and a broken one in between cannot leave a half-read mixture behind.
  const XMLNode last = root.LastChildByName(ClassXMLNodeName());
  if (last) LoadFromXML(last);
}

// The requested classes and name are ignored: this list makes one kind of item.
Ref<IPersistentListItem> TEventList::CreateItem(const std::vector<Ref<IFactoryClass>>&, const std::string&) {
  return Make<TEventListItem>(Instance());
}

// One pass finds three minima; an item may hold several of them. On equal times the item earlier
// in the list wins, since a later one must be strictly smaller.
void TEventList::IncUpdateState() {
  TPersistentList::IncUpdateState();
  nextExecution_ = kNoDateTime;
  nextItem_ = nullptr;
  nextItemAssist_ = nullptr;
  nextItemAutomation_ = nullptr;
  std::int64_t nextMs = 0;
  std::int64_t assistMs = 0;
  std::int64_t automationMs = 0;
  const std::int32_t count = GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    Ref<IEventListItem> item = Query<IEventListItem>(GetListItem(i));
    if (!item) continue;
    const TDateTime next = item->GetNextExecution();
    // Items that have expired or can match no date take no part.
    if (!HasTime(next)) continue;
    const std::int64_t ms = ToMs(next);
    // The empty reference marks "no minimum yet", so the starting 0 is not mistaken for a time.
    if (!nextItem_ || ms < nextMs) {
      nextItem_ = item;
      nextMs = ms;
      nextExecution_ = next;
    }
    if (item->GetRunInAssist() && (!nextItemAssist_ || ms < assistMs)) {
      nextItemAssist_ = item;
      assistMs = ms;
    }
    if (item->GetRunInAutomation() && (!nextItemAutomation_ || ms < automationMs)) {
      nextItemAutomation_ = item;
      automationMs = ms;
    }
  }
}

// Announces at most one event per tick. Of two events due at 08:00:00 the second keeps its past
// time, becomes the earliest and follows at a later tick. After a stall, an event due every second
// is announced once, not once for each second missed.
void TEventList::SchedulerTick() {
  Updating(*this, [this] {
    if (!nextItem_) return;
    const TDateTime now = Instance()->FakeNow();
    const std::int64_t nowMs = ToMs(now);
    // Leaves before Changed, so a tick with nothing due flags no change.
    if (nowMs < ToMs(nextExecution_)) return;
    // Holds a reference of its own, as nextItem_ may be replaced while the item is still in use
    // below.
    const Ref<IEventListItem> item = nextItem_;
    // Flagged first: the next event is chosen anew at the end of the update even when the
    // announcement or the new LastExecution fails.
    Changed();
    SendMessageWithData("EVENTLIST_EVENT",
                        {Variant(static_cast<std::int64_t>(item->GetObjectID())), Variant(false)});
    item->SetLastExecution(now);
    // A LastExecution that already held this value is no change and moves nothing: the event is
    // moved on all the same, or it would be announced again at every tick.
    const TDateTime next = item->GetNextExecution();
    // A freshly computed time lies at least in the next whole second, so a time not after now
    // shows that the item was not recomputed. An item with no further execution needs no push.
    if (HasTime(next) && ToMs(next) <= nowMs) item->ForceUpdate();
  });
}

}  // namespace kes
