#pragma once

#include <string>
#include <string_view>

#include "core/interfaces/IInstanceData.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

// Conversions of time values (100-ns units). Truncation cuts toward zero; values outside the
// 64-bit range saturate and NaN gives 0. Pure; any thread.
TTimeValue SecondsToTimeValue(double seconds) noexcept;
double TimeValueToSeconds(TTimeValue value) noexcept;
TTimeValue MillisecondsToTimeValue(double milliseconds) noexcept;
TDateTime TimeValueToDateTime(TTimeValue value) noexcept;
TTimeValue DateTimeToTimeValue(TDateTime value) noexcept;

// Text forms. Clock texts count hours within one day (whole days drop out) and drop the sign.
/// "h:nn:ss".
std::string TimeValueToStr(TTimeValue value);
/// "h:nn:ss" from one hour (rounded to whole milliseconds) on, else "nn:ss".
std::string TimeValueToShortStr(TTimeValue value);
/// "h:nn:ss.zzz" cut to 10 characters.
std::string TimeValueToStrFrac(TTimeValue value);
/// The seconds with three decimals and "." whatever the region.
std::string TimeValueToSecondsStr(TTimeValue value);
/// FormatDateTimeEx of the value; with `stripLeadingZeros`, leading "0" (and, after a "!" in the
/// pattern, ":" and ".") are cut while more characters remain than follow the "!".
std::string FormatTimeValue(std::string_view pattern, bool stripLeadingZeros, TTimeValue value);

/// "[h:]m:ss[.zzz]" (minutes and seconds not limited to 59), else a 64-bit integer of units;
/// 0 for other text. EIntOverflow when the seconds overflow 32 bits, EConvertError for a number
/// group too long for 32 bits.
TTimeValue StrToTimeValue(std::string_view text);
/// "s", "m:s" or "h:m:s" in whole numbers; 0 for other text. Raises as StrToTimeValue.
TTimeValue DurationStrToTimeValue(std::string_view text);

/// Options/EndMonDuration of the main category (default 10): below 1000 seconds, from 1000 on
/// milliseconds of which the whole seconds count.
TTimeValue ReadEndMonDuration(const Ref<IInstanceData>& instance);

}  // namespace kes
