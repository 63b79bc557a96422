#pragma once

#include <string>
#include <string_view>

#include "core/types/DateTime.h"
#include "core/types/FormatSettings.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

// Value forms of the "PlaylistItem" element. Dates and times are written in one fixed form, so
// that a file moves between machines with different regional settings, and read in that form or
// in the reading machine's regional form. Pure functions; any thread.

/// The time of day of `value` as "hh:nn:ss" (hours 00-23, the date part dropped).
std::string ItemXMLTimeToStr(TDateTime value);
/// "yyyy-mm-dd hh:nn:ss".
std::string ItemXMLDateTimeToStr(TDateTime value);
/// Reads "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]" (also with "T" before the time), else the regional
/// short date and time of `fs`. False when the text is neither; `out` then stays.
bool TryReadItemXMLDateTime(std::string_view text, const TFormatSettings& fs, TDateTime& out);
/// Reads "h:nn[:ss[.zzz]]", a date and time of TryReadItemXMLDateTime (its time of day), or a
/// regional time of `fs`; the result is a time of day (0 <= value < 1). False leaves `out`.
bool TryReadItemXMLTime(std::string_view text, const TFormatSettings& fs, TDateTime& out);

/// "#RRGGBB" with upper-case digits from a colour whose red byte is the lowest.
std::string ItemXMLColorToStr(TColor color);
/// The colour of a seven-character "#RRGGBB" text; false for any other text.
bool TryReadItemXMLColor(std::string_view text, TColor& out);

/// A duration or position: a decimal count of 100-ns units, or the older "[h:]m:ss[.zzz]" form
/// (the fraction after "." or ","). False for text that is neither; `out` then stays.
bool TryReadItemXMLTimeValue(std::string_view text, TTimeValue& out);

}  // namespace kes
