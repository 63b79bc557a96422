// Reads a time text with every parser of time values and dates: durations and positions of
// playlists, settings and item XML, dates in the sortable and the regional forms (English and
// German settings), colours of item XML, and a date format pattern (settings, placeholders).
#include <cstdlib>

#include "core/types/DateTimeFormat.h"
#include "core/types/FormatSettings.h"
#include "core/types/TimeValue.h"
#include "fuzz/FuzzSupport.h"
#include "playout/items/PlaylistItemXML.h"
#include "tests/core/types/RegionalSettings.h"

namespace {

using namespace kes;

void ReadWith(const std::string& text, const TFormatSettings& fs) {
  TDateTime value;
  TryStrToDateTime(text, fs, value);
  fuzz::Expecting([&] { StrToDateTime(text, fs); });
  TryReadItemXMLDateTime(text, fs, value);
  TDateTime time{-1.0};
  // A time of day read from item XML lies in [0, 1).
  if (TryReadItemXMLTime(text, fs, time) && !(time.Value >= 0.0 && time.Value < 1.0)) std::abort();
  fuzz::Expecting([&] { FormatDateTime(text, EncodeDateTime(2026, 3, 29, 2, 30, 15, 250), fs); });
  fuzz::Expecting([&] { FormatDateTimeEx(text, EncodeDateTime(2026, 3, 29, 2, 30, 15, 250), fs); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TFormatSettings english;
  static const TFormatSettings german = test::GermanSettings();
  const std::string text = fuzz::Bytes(data, size);
  fuzz::Expecting([&] { StrToTimeValue(text); });
  fuzz::Expecting([&] { DurationStrToTimeValue(text); });
  fuzz::Expecting([&] { SortableStrToDateTime(text); });
  TTimeValue value = 0;
  TryReadItemXMLTimeValue(text, value);
  TColor color = 0;
  TryReadItemXMLColor(text, color);
  ReadWith(text, english);
  ReadWith(text, german);
  return 0;
}
