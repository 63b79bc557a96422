/*
 * Registers the date and time functions that scripts call, each as a Pascal heading paired with a
 * native working on a TDateTime held as a plain Double. DeclareInto does the registering for both
 * Declare, which fills the caller's context, and Refused, which runs the same list on a scratch
 * context to collect headings that did not match. Natives with plain parameters and results go
 * through the local fn helper and are checked against their heading. Those with var parameters or
 * records read and write the CallFrame by position, so their indices must follow the heading. The
 * small helpers at the top split and join date and time so that days before 1899-12-30 come out
 * right.
 */
#include "scripting/api/DateUtilsImport.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "core/object/Exceptions.h"
#include "core/types/Clock.h"
#include "core/types/DateTime.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/FormatSettings.h"

namespace kes {

namespace {

using kpascal::BindNative;
using kpascal::CallFrame;

// 24 * 60 * 60 * 1000, kept as a double so that the divisions by it below are real divisions.
constexpr double kMSecPerDay = 86400000.0;
// Subtracted from the start of the following period to get the last millisecond of the current
// one, as the EndOf functions do.
constexpr double kOneMSec = 1.0 / kMSecPerDay;
// A time stamp counts days from 0001-01-01 as day 1; 1899-12-30 is this day.
constexpr std::int64_t kDateDelta = 693594;
// Noon on that day is 25569.5, for which DateTimeToUnix gives 43200.
constexpr std::int64_t kUnixDateDelta = 25569;  // 1970-01-01

// Scripts hold dates as Double; this wraps one for the calls into core that take a TDateTime.
TDateTime D(double value) {
  return TDateTime(value);
}

// The date part, whole days toward zero, as the date routines read a negative date.
double DateOfValue(double v) {
  // -1.25 is 06:00 on 1899-12-29 and gives -1, that same day; std::floor would give -2, the day
  // before.
  return std::trunc(v);
}

// The time parts passed to core are zero, so the result is a whole day number. An impossible date
// such as 30 February raises EConvertError instead of rolling over into March.
double EncodeDate(int year, int month, int day) {
  TDateTime out;
  if (!TryEncodeDateTime(year, month, day, 0, 0, 0, 0, out))
    throw EConvertError("Invalid argument to date encode");
  return out.Value;
}

// Adds up milliseconds from the largest unit down and divides by a day: 06:00:00.000 is 21600000 /
// 86400000 = 0.25. It checks no ranges, so callers ask ValidTime first.
double TimeValue(int hour, int minute, int second, int msec) {
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecPerDay;
}

// The upper bounds are exclusive: 23:59:59.999 passes, while 24:00 and a second of 60 are refused.
bool ValidTime(int hour, int minute, int second, int msec) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && msec >= 0 &&
         msec < 1000;
}

double EncodeTime(int hour, int minute, int second, int msec) {
  if (!ValidTime(hour, minute, second, msec)) throw EConvertError("Invalid argument to time encode");
  return TimeValue(hour, minute, second, msec);
}

// Core receives date and time together, so it judges their ranges and joins them. The error text
// is the same whether the date or the time part was wrong.
double EncodeDateTimeChecked(int year, int month, int day, int hour, int minute, int second, int msec) {
  TDateTime out;
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, msec, out))
    throw EConvertError("Invalid argument to date encode");
  return out.Value;
}

// A date and a time of day joined: the time counts away from zero on dates before 1899-12-30.
double Join(double date, double time) {
  // Join(2, 0.25) is 2.25 and Join(-1, 0.25) is -1.25. `time` must be a positive fraction, as
  // TimePart returns it.
  return date < 0 ? date - time : date + time;
}
// The counterpart of Join: 2.25 and -1.25 both give 0.25, because fabs removes the sign that a
// negative date puts on its fraction.
double TimePart(double v) {
  return std::fabs(v - std::trunc(v));
}

int Year(double v) {
  return DecodeDate(D(v)).Year;
}
int Month(double v) {
  return DecodeDate(D(v)).Month;
}
int Day(double v) {
  return DecodeDate(D(v)).Day;
}

// Adds months on a running month count, then rebuilds the date with the time of day kept. For
// 2023-01-31 plus 1 the total is 2023 * 12 + 0 + 1 = 24277, which splits into year 2023 and month
// 2, and the day is cut from 31 to 28.
double IncMonth(double v, int months) {
  TDateParts p = DecodeDate(D(v));
  // Counted in 64 bits, so a large `months` from a script cannot overflow the sum.
  std::int64_t total = static_cast<std::int64_t>(p.Year) * 12 + (p.Month - 1) + months;
  // C++ division rounds toward zero, so a negative remainder needs one year less: a total of -1 is
  // month 12 of year -1, not of year 0.
  const int year = static_cast<int>(total / 12 - (total % 12 < 0 ? 1 : 0));
  const int month = static_cast<int>(((total % 12) + 12) % 12) + 1;
  // Keeps the day inside the target month; without it EncodeDate would raise for 31 January plus
  // one month.
  const int day = std::min(p.Day, DaysInMonth(year, month));
  return Join(EncodeDate(year, month, day), TimePart(v));
}

// The milliseconds between two dates (never negative).
std::int64_t MSecSpan(double a, double b) {
  // Rounding to whole milliseconds first keeps the Between functions exact: an hour stored as a
  // shade under 1/24 day still becomes 3600000 and counts as one hour.
  return std::llround(std::fabs(a - b) * kMSecPerDay);
}

// ISO weekdays run from Monday 1 to Sunday 7, so a Monday goes back 0 days and a Sunday 6. The
// time of day is dropped.
double StartOfTheWeek(double v) {
  return DateOfValue(v) - (DayOfTheWeekISO(D(v)) - 1);
}

// The regional formats are asked for at each call instead of being kept here, so the text follows
// whatever FormatSettings returns at that moment.
std::string Format(const std::string& pattern, double v) {
  return FormatDateTime(pattern, D(v), *FormatSettings());
}

double StrToDateTimeValue(std::string text) {
  return StrToDateTime(text, *FormatSettings()).Value;
}

// Text that cannot be read yields `def` instead of an error; StrToDateTimeValue leaves that case
// to core.
double StrToDateTimeDef(std::string text, double def) {
  TDateTime out;
  return TryStrToDateTime(text, *FormatSettings(), out) ? out.Value : def;
}

// "function TryStrTo...(const S: string; var Value: TDateTime): Boolean"
void TryStrToDateTimeNative(CallFrame& f) {
  // The script's variable is written only on success; after a failure it keeps the value it had.
  TDateTime out;
  const bool ok = TryStrToDateTime(f.Str(0), *FormatSettings(), out);
  if (ok) f.SetArg(1, kpascal::Val::Real(out.Value));
  f.SetBool(ok);
}

}  // namespace

void TPSImport_DateUtils::Declare(kpascal::ImportContext& context) const {
  DeclareInto(context, nullptr);
}

// Runs the complete declaration once, at the first call, and hands out the same list afterwards.
// The scratch context is dropped; only the headings remain.
const std::vector<std::string>& TPSImport_DateUtils::Refused() {
  static const std::vector<std::string> refused = [] {
    std::vector<std::string> r;
    kpascal::ImportContext scratch;
    DeclareInto(scratch, &r);
    return r;
  }();
  return refused;
}

// `refused` may be null, in which case a heading that does not match is left out without a record.
// The two types come first because the headings after them name them.
void TPSImport_DateUtils::DeclareInto(kpascal::ImportContext& c, std::vector<std::string>* refused) {
  c.AddType("TDateTime", "Double");
  // The time stamp natives address the fields by position, Time as item 0 and Date as item 1, so
  // this order must not change without them.
  c.AddType("TTimeStamp", "record Time: Integer; Date: Integer; end");

  // Checked natives are matched against the engine's own type names: TDateTime is its alias
  // Double, written so in those headings.
  const auto fn = [&](std::string_view heading, const kpascal::TypedNative& native) {
    // Works on a copy, so that `refused` reports the heading as it is written below.
    std::string text(heading);
    // The search is case-sensitive, which keeps the function name FormatDateTime whole although it
    // contains "tDateTime". The loop ends because "Double" never brings the searched word back.
    for (std::size_t at; (at = text.find("TDateTime")) != std::string::npos;)
      text.replace(at, 9, "Double");
    if (!c.AddFunction(text, native) && refused != nullptr) refused->emplace_back(heading);
  };

  // The unary plus turns the lambda into a plain function pointer, from which BindNative can read
  // the parameter types.
  fn("function EncodeDate(Year, Month, Day: Word): TDateTime",
     BindNative(+[](int y, int m, int d) { return EncodeDate(y, m, d); }));
  fn("function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime",
     BindNative(+[](int h, int n, int s, int z) { return EncodeTime(h, n, s, z); }));
  fn("function EncodeDateTime(Year, Month, Day, Hour, Minute, Second, MilliSecond: Word): TDateTime",
     BindNative(+[](int y, int m, int d, int h, int n, int s, int z) {
       return EncodeDateTimeChecked(y, m, d, h, n, s, z);
     }));
  // The arguments count from 0, so Year, Month and Day are 0 to 2 and the var parameter Date is 3.
  // It is written only when the date is valid.
  c.AddFunction("function TryEncodeDate(Year, Month, Day: Word; var Date: TDateTime): Boolean",
                [](CallFrame& f) {
                  TDateTime out;
                  const bool ok = TryEncodeDateTime(static_cast<int>(f.Int(0)), static_cast<int>(f.Int(1)),
                                                    static_cast<int>(f.Int(2)), 0, 0, 0, 0, out);
                  if (ok) f.SetArg(3, kpascal::Val::Real(out.Value));
                  f.SetBool(ok);
                });
  // Checks with ValidTime before computing, as TimeValue would turn hour 25 into a fraction above
  // 1.
  c.AddFunction("function TryEncodeTime(Hour, Min, Sec, MSec: Word; var Time: TDateTime): Boolean",
                [](CallFrame& f) {
                  const int h = static_cast<int>(f.Int(0)), n = static_cast<int>(f.Int(1)),
                            s = static_cast<int>(f.Int(2)), z = static_cast<int>(f.Int(3));
                  const bool ok = ValidTime(h, n, s, z);
                  if (ok) f.SetArg(4, kpascal::Val::Real(TimeValue(h, n, s, z)));
                  f.SetBool(ok);
                });
  c.AddFunction("procedure DecodeDate(const DateTime: TDateTime; var Year, Month, Day: Word)",
                [](CallFrame& f) {
                  const TDateParts p = DecodeDate(D(f.Real(0)));
                  f.SetArg(1, kpascal::Val::Int(p.Year));
                  f.SetArg(2, kpascal::Val::Int(p.Month));
                  f.SetArg(3, kpascal::Val::Int(p.Day));
                });
  c.AddFunction("procedure DecodeTime(const DateTime: TDateTime; var Hour, Min, Sec, MSec: Word)",
                [](CallFrame& f) {
                  const TTimeParts p = DecodeTime(D(f.Real(0)));
                  f.SetArg(1, kpascal::Val::Int(p.Hour));
                  f.SetArg(2, kpascal::Val::Int(p.Minute));
                  f.SetArg(3, kpascal::Val::Int(p.Second));
                  f.SetArg(4, kpascal::Val::Int(p.Millisecond));
                });
  // `parts` follows the order of the var parameters, and i + 1 steps over the input date at
  // argument 0.
  c.AddFunction(
      "procedure DecodeDateTime(const AValue: TDateTime; var AYear, AMonth, ADay, AHour, AMinute, ASecond, "
      "AMilliSecond: Word)",
      [](CallFrame& f) {
        const TDateParts d = DecodeDate(D(f.Real(0)));
        const TTimeParts t = DecodeTime(D(f.Real(0)));
        const int parts[] = {d.Year, d.Month, d.Day, t.Hour, t.Minute, t.Second, t.Millisecond};
        for (std::size_t i = 0; i < 7; ++i)
          f.SetArg(i + 1, kpascal::Val::Int(parts[i]));
      });
  // Splits the value into milliseconds since midnight and a day count: 2.25 becomes Time 21600000
  // and Date 693596. The record is allocated against the running program's budget.
  c.AddFunction("function DateTimeToTimeStamp(DateTime: TDateTime): TTimeStamp", [](CallFrame& f) {
    const double v = f.Real(0);
    kpascal::AggObj* record = kpascal::NewAgg(f.Owner().Budget(), 2);
    record->Items()[0] = kpascal::Val::Int(std::llround(TimePart(v) * kMSecPerDay));
    record->Items()[1] = kpascal::Val::Int(static_cast<std::int64_t>(DateOfValue(v)) + kDateDelta);
    kpascal::Val r;
    r.tag = kpascal::Tag::Agg;
    r.h = record;
    f.result = std::move(r);
  });
  // Anything but a record with at least two fields raises before a field is read. Time 21600000
  // with Date 693593 gives day -1 and, through Join, -1.25.
  c.AddFunction("function TimeStampToDateTime(const TimeStamp: TTimeStamp): TDateTime", [](CallFrame& f) {
    const kpascal::Val& v = f.Arg(0);
    auto* record = v.tag == kpascal::Tag::Agg ? static_cast<kpascal::AggObj*>(v.h) : nullptr;
    if (record == nullptr || record->count < 2)
      throw EConvertError("Invalid argument to time stamp conversion");
    const double date = static_cast<double>(record->Items()[1].i - kDateDelta);
    f.SetReal(Join(date, static_cast<double>(record->Items()[0].i) / kMSecPerDay));
  });

  fn("function DayOfWeek(const DateTime: TDateTime): Integer",
     BindNative(+[](double v) { return DayOfWeek(D(v)); }));
  // Date, Time, Now, Today, Yesterday and Tomorrow each read the clock anew, so two calls around
  // midnight can fall on different days.
  fn("function Date: TDateTime", BindNative(+[] { return DateOfValue(Now().Value); }));
  fn("function Time: TDateTime", BindNative(+[] { return TimePart(Now().Value); }));
  fn("function Now: TDateTime", BindNative(+[] { return Now().Value; }));
  fn("function Today: TDateTime", BindNative(+[] { return DateOfValue(Now().Value); }));
  fn("function Yesterday: TDateTime", BindNative(+[] { return DateOfValue(Now().Value) - 1; }));
  fn("function Tomorrow: TDateTime", BindNative(+[] { return DateOfValue(Now().Value) + 1; }));
  fn("function IncMonth(const DateTime: TDateTime; NumberOfMonths: Integer): TDateTime",
     BindNative(&IncMonth));
  fn("function IsLeapYear(Year: Word): Boolean", BindNative(+[](int y) { return IsLeapYear(y); }));

  // DateToStr, TimeToStr and DateTimeToStr differ only in the pattern they hand to Format.
  fn("function DateToStr(const DateTime: TDateTime): string",
     BindNative(+[](double v) { return Format("ddddd", v); }));
  fn("function TimeToStr(const DateTime: TDateTime): string",
     BindNative(+[](double v) { return Format("tt", v); }));
  fn("function DateTimeToStr(const DateTime: TDateTime): string",
     BindNative(+[](double v) { return Format("c", v); }));
  fn("function FormatDateTime(const Format: string; DateTime: TDateTime): string",
     BindNative(+[](std::string pattern, double v) { return Format(pattern, v); }));
  // Each name yields a plain, a Def and a Try function. The three names share their natives, so
  // StrToDate, StrToTime and StrToDateTime read a text in the same way.
  for (const char* name : {"StrToDate", "StrToTime", "StrToDateTime"}) {
    fn(std::string("function ") + name + "(const S: string): TDateTime", BindNative(&StrToDateTimeValue));
    fn(std::string("function ") + name + "Def(const S: string; const Default: TDateTime): TDateTime",
       BindNative(&StrToDateTimeDef));
    c.AddFunction(std::string("function Try") + name + "(const S: string; var Value: TDateTime): Boolean",
                  &TryStrToDateTimeNative);
  }

  fn("function DateOf(const AValue: TDateTime): TDateTime", BindNative(&DateOfValue));
  fn("function TimeOf(const AValue: TDateTime): TDateTime", BindNative(&TimePart));
  fn("function IsInLeapYear(const AValue: TDateTime): Boolean",
     BindNative(+[](double v) { return IsLeapYear(Year(v)); }));
  fn("function IsPM(const AValue: TDateTime): Boolean",
     BindNative(+[](double v) { return DecodeTime(D(v)).Hour >= 12; }));
  fn("function IsValidDate(const AYear, AMonth, ADay: Word): Boolean", BindNative(+[](int y, int m, int d) {
       TDateTime out;
       return TryEncodeDateTime(y, m, d, 0, 0, 0, 0, out);
     }));
  fn("function IsValidTime(const AHour, AMinute, ASecond, AMilliSecond: Word): Boolean",
     BindNative(+[](int h, int n, int s, int z) { return ValidTime(h, n, s, z); }));
  fn("function DaysInAMonth(const AYear, AMonth: Word): Integer",
     BindNative(+[](int y, int m) { return DaysInMonth(y, m); }));
  fn("function DaysInMonth(const AValue: TDateTime): Integer",
     BindNative(+[](double v) { return DaysInMonth(Year(v), Month(v)); }));
  fn("function DaysInAYear(const AYear: Word): Integer",
     BindNative(+[](int y) { return IsLeapYear(y) ? 366 : 365; }));
  fn("function DaysInYear(const AValue: TDateTime): Integer",
     BindNative(+[](double v) { return IsLeapYear(Year(v)) ? 366 : 365; }));
  fn("function IsToday(const AValue: TDateTime): Boolean",
     BindNative(+[](double v) { return DateOfValue(v) == DateOfValue(Now().Value); }));
  fn("function IsSameDay(const AValue, ABasis: TDateTime): Boolean",
     BindNative(+[](double a, double b) { return DateOfValue(a) == DateOfValue(b); }));

  fn("function YearOf(const AValue: TDateTime): Integer", BindNative(&Year));
  fn("function MonthOf(const AValue: TDateTime): Integer", BindNative(&Month));
  fn("function DayOf(const AValue: TDateTime): Integer", BindNative(&Day));
  // ISO weeks belong to the year that holds their Thursday, so 1 January 2021, a Friday, is in
  // week 53. WeekOfTheYear below gives the same number.
  fn("function WeekOf(const AValue: TDateTime): Integer",
     BindNative(+[](double v) { return ISOWeek(D(v)); }));
  fn("function HourOf(const AValue: TDateTime): Integer",
     BindNative(+[](double v) { return DecodeTime(D(v)).Hour; }));
  fn("function MinuteOf(const AValue: TDateTime): Integer",
     BindNative(+[](double v) { return DecodeTime(D(v)).Minute; }));
  fn("function SecondOf(const AValue: TDateTime): Integer",
     BindNative(+[](double v) { return DecodeTime(D(v)).Second; }));
  fn("function MilliSecondOf(const AValue: TDateTime): Integer",
     BindNative(+[](double v) { return DecodeTime(D(v)).Millisecond; }));
  fn("function DayOfTheYear(const AValue: TDateTime): Integer",
     BindNative(+[](double v) { return DayOfTheYear(D(v)); }));
  fn("function DayOfTheWeek(const AValue: TDateTime): Integer",
     BindNative(+[](double v) { return DayOfTheWeekISO(D(v)); }));
  fn("function WeekOfTheYear(const AValue: TDateTime): Integer",
     BindNative(+[](double v) { return ISOWeek(D(v)); }));

  fn("function StartOfTheYear(const AValue: TDateTime): TDateTime",
     BindNative(+[](double v) { return EncodeDate(Year(v), 1, 1); }));
  // Goes to the start of the next day and back one millisecond: 23:59:59.999 on 31 December.
  fn("function EndOfTheYear(const AValue: TDateTime): TDateTime",
     BindNative(+[](double v) { return EncodeDate(Year(v), 12, 31) + 1 - kOneMSec; }));
  fn("function StartOfAYear(const AYear: Word): TDateTime",
     BindNative(+[](int y) { return EncodeDate(y, 1, 1); }));
  fn("function EndOfAYear(const AYear: Word): TDateTime",
     BindNative(+[](int y) { return EncodeDate(y, 12, 31) + 1 - kOneMSec; }));
  fn("function StartOfTheMonth(const AValue: TDateTime): TDateTime",
     BindNative(+[](double v) { return EncodeDate(Year(v), Month(v), 1); }));
  fn("function EndOfTheMonth(const AValue: TDateTime): TDateTime", BindNative(+[](double v) {
       return EncodeDate(Year(v), Month(v), DaysInMonth(Year(v), Month(v))) + 1 - kOneMSec;
     }));
  fn("function StartOfAMonth(const AYear, AMonth: Word): TDateTime",
     BindNative(+[](int y, int m) { return EncodeDate(y, m, 1); }));
  fn("function EndOfAMonth(const AYear, AMonth: Word): TDateTime",
     BindNative(+[](int y, int m) { return EncodeDate(y, m, DaysInMonth(y, m)) + 1 - kOneMSec; }));
  fn("function StartOfTheWeek(const AValue: TDateTime): TDateTime", BindNative(&StartOfTheWeek));
  // From Monday 00:00 seven days on and one millisecond back, which is Sunday 23:59:59.999.
  fn("function EndOfTheWeek(const AValue: TDateTime): TDateTime",
     BindNative(+[](double v) { return StartOfTheWeek(v) + 7 - kOneMSec; }));
  fn("function StartOfTheDay(const AValue: TDateTime): TDateTime", BindNative(&DateOfValue));
  fn("function EndOfTheDay(const AValue: TDateTime): TDateTime",
     BindNative(+[](double v) { return DateOfValue(v) + 1 - kOneMSec; }));

  // Spans are fractional and never negative; the Between forms count whole units.
  fn("function YearSpan(const ANow, AThen: TDateTime): Double",
     BindNative(+[](double a, double b) { return std::fabs(a - b) / 365.25; }));
  // 30.4375 is 365.25 / 12, the average month when every fourth year is a leap year.
  fn("function MonthSpan(const ANow, AThen: TDateTime): Double",
     BindNative(+[](double a, double b) { return std::fabs(a - b) / 30.4375; }));
  fn("function WeekSpan(const ANow, AThen: TDateTime): Double",
     BindNative(+[](double a, double b) { return std::fabs(a - b) / 7; }));
  fn("function DaySpan(const ANow, AThen: TDateTime): Double",
     BindNative(+[](double a, double b) { return std::fabs(a - b); }));
  fn("function HourSpan(const ANow, AThen: TDateTime): Double",
     BindNative(+[](double a, double b) { return std::fabs(a - b) * 24; }));
  fn("function MinuteSpan(const ANow, AThen: TDateTime): Double",
     BindNative(+[](double a, double b) { return std::fabs(a - b) * 1440; }));
  fn("function SecondSpan(const ANow, AThen: TDateTime): Double",
     BindNative(+[](double a, double b) { return std::fabs(a - b) * 86400; }));
  fn("function MilliSecondSpan(const ANow, AThen: TDateTime): Double",
     BindNative(+[](double a, double b) { return std::fabs(a - b) * kMSecPerDay; }));
  // Counts average years and cuts the fraction: 2023-01-01 to 2024-01-01 is 365 / 365.25 = 0.999,
  // so the result is 0.
  fn("function YearsBetween(const ANow, AThen: TDateTime): Integer", BindNative(+[](double a, double b) {
       return static_cast<int>(static_cast<double>(MSecSpan(a, b)) / kMSecPerDay / 365.25);
     }));
  // Uses the average month too: 31 days give 1.018 and count as 1, while 30 days give 0.986 and
  // count as 0.
  fn("function MonthsBetween(const ANow, AThen: TDateTime): Integer", BindNative(+[](double a, double b) {
       return static_cast<int>(static_cast<double>(MSecSpan(a, b)) / kMSecPerDay / 30.4375);
     }));
  fn("function WeeksBetween(const ANow, AThen: TDateTime): Integer",
     BindNative(+[](double a, double b) { return static_cast<int>(MSecSpan(a, b) / (7 * 86400000LL)); }));
  fn("function DaysBetween(const ANow, AThen: TDateTime): Integer",
     BindNative(+[](double a, double b) { return static_cast<int>(MSecSpan(a, b) / 86400000LL); }));
  fn("function HoursBetween(const ANow, AThen: TDateTime): Int64",
     BindNative(+[](double a, double b) { return MSecSpan(a, b) / 3600000LL; }));
  fn("function MinutesBetween(const ANow, AThen: TDateTime): Int64",
     BindNative(+[](double a, double b) { return MSecSpan(a, b) / 60000LL; }));
  fn("function SecondsBetween(const ANow, AThen: TDateTime): Int64",
     BindNative(+[](double a, double b) { return MSecSpan(a, b) / 1000LL; }));
  fn("function MilliSecondsBetween(const ANow, AThen: TDateTime): Int64", BindNative(&MSecSpan));

  // Goes through IncMonth, so 29 February plus one year becomes 28 February.
  fn("function IncYear(const AValue: TDateTime; const ANumberOfYears: Integer): TDateTime",
     BindNative(+[](double v, int n) { return IncMonth(v, n * 12); }));
  fn("function IncWeek(const AValue: TDateTime; const ANumberOfWeeks: Integer): TDateTime",
     BindNative(+[](double v, int n) { return v + n * 7.0; }));
  fn("function IncDay(const AValue: TDateTime; const ANumberOfDays: Integer): TDateTime",
     BindNative(+[](double v, int n) { return v + n; }));
  // `n` is made a double before the division; as integers, anything below 24 hours would become 0.
  fn("function IncHour(const AValue: TDateTime; const ANumberOfHours: Int64): TDateTime",
     BindNative(+[](double v, std::int64_t n) { return v + static_cast<double>(n) / 24; }));
  fn("function IncMinute(const AValue: TDateTime; const ANumberOfMinutes: Int64): TDateTime",
     BindNative(+[](double v, std::int64_t n) { return v + static_cast<double>(n) / 1440; }));
  fn("function IncSecond(const AValue: TDateTime; const ANumberOfSeconds: Int64): TDateTime",
     BindNative(+[](double v, std::int64_t n) { return v + static_cast<double>(n) / 86400; }));
  fn("function IncMilliSecond(const AValue: TDateTime; const ANumberOfMilliSeconds: Int64): TDateTime",
     BindNative(+[](double v, std::int64_t n) { return v + static_cast<double>(n) / kMSecPerDay; }));

  // Differences are rounded to milliseconds first, so two values less than half a millisecond
  // apart compare as equal.
  fn("function CompareDateTime(const A, B: TDateTime): Integer", BindNative(+[](double a, double b) {
       const std::int64_t d = std::llround((a - b) * kMSecPerDay);
       return d == 0 ? 0 : (d < 0 ? -1 : 1);
     }));
  fn("function SameDateTime(const A, B: TDateTime): Boolean",
     BindNative(+[](double a, double b) { return std::llround((a - b) * kMSecPerDay) == 0; }));
  fn("function SameDate(const A, B: TDateTime): Boolean",
     BindNative(+[](double a, double b) { return DateOfValue(a) == DateOfValue(b); }));
  // Compares the times of day and ignores the dates, so 2.25 and 7.25 are the same time.
  fn("function SameTime(const A, B: TDateTime): Boolean", BindNative(+[](double a, double b) {
       return std::llround((TimePart(a) - TimePart(b)) * kMSecPerDay) == 0;
     }));

  // Rounds to the nearest second and shifts no time zone: 25570.5 gives 1.5 * 86400 = 129600.
  fn("function DateTimeToUnix(const AValue: TDateTime): Int64", BindNative(+[](double v) {
       return static_cast<std::int64_t>(std::llround((v - static_cast<double>(kUnixDateDelta)) * 86400.0));
     }));
  fn("function UnixToDateTime(const AValue: Int64): TDateTime", BindNative(+[](std::int64_t u) {
       return static_cast<double>(u) / 86400.0 + static_cast<double>(kUnixDateDelta);
     }));
}

}  // namespace kes
