#pragma once

#include <string>
#include <string_view>

#include "core/types/DateTime.h"
#include "core/types/FormatSettings.h"

namespace kes {

/// Formats a date-time by a pattern of the platform's letters (d, m, y, h, n, s, z, t, c, am/pm,
/// a/p, ampm, ":" and "/" for the regional separators, quoted text) and the ISO letters e
/// (weekday), f (day of the year), i (week year) and w (week number). Letters are read in either
/// case; an empty pattern means "c". Pure; any thread.
std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& fs);
std::string FormatDateTime(std::string_view pattern, TDateTime value);

/// FormatDateTime with "u" (tenths of a second) and "v" (hundredths) replaced first; the
/// replacement is case-sensitive and also reaches quoted text.
std::string FormatDateTimeEx(std::string_view pattern, TDateTime value, const TFormatSettings& fs);
std::string FormatDateTimeEx(std::string_view pattern, TDateTime value);

/// "yyyy-mm-dd hh:nn:ss" (the colons are the regional time separator).
std::string DateTimeToSortableStr(TDateTime value);
/// The sortable form when it is a valid date and time; otherwise the regional form read by
/// StrToDateTime, which raises EConvertError "'<text>' is not a valid date and time".
TDateTime SortableStrToDateTime(std::string_view text);

/// Reads a date, a time, or a date and a time in the regional short formats (the order of day,
/// month and year from ShortDateFormat; hours, minutes, optional seconds and milliseconds; an
/// optional AM/PM text). EConvertError when the text is none.
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs);
bool TryStrToDateTime(std::string_view text, const TFormatSettings& fs, TDateTime& out);

}  // namespace kes
