/*
 * Expands "%" placeholders in a pattern to dates, playlist item data, runtime data and extra text.
 * Scan finds the placeholders and calls back for each one, and both public expanders answer
 * through ExpandPlaceholder, which handles the letters that work without an item and passes the
 * others to ItemLetter and, for file items, to FileLetter. The file name variant also cleans the
 * values that IsOutsideValue picks out before Scan inserts them. No state is kept between calls.
 */
#include "core/tools/Placeholders.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IStrings.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/FormatSettings.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"

namespace kes {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

bool IsBlank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Bytes of the UTF-8 character starting at `pos`; 1 for a byte that starts no valid sequence
// (such text is read byte by byte).
std::size_t CharLength(std::string_view text, std::size_t pos) noexcept {
  const auto c = static_cast<unsigned char>(text[pos]);
  std::size_t len = 1;
  // C0 and C1 could only begin overlong forms and bytes from F5 up would pass the last Unicode
  // code point, so they count as single bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
  } else {
    return 1;
  }
  // A sequence cut off by the end of the text counts as one byte, so callers can take a substring
  // of this length without passing the end.
  if (pos + len > text.size()) return 1;
  for (std::size_t i = 1; i < len; ++i)
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
  return len;
}

// The calendar fields of `time` after rounding to the nearest millisecond, so that 12:59:59.9996
// counts as 13:00:00 (also across midnight).
struct Fields {
  int year, month, day, hour, minute, second;
};

// Rounding the whole value once, before it is split, lets a carry reach every field; rounding the
// seconds alone could give 60.
Fields RoundedFields(TDateTime time) {
  const auto total = static_cast<std::int64_t>(std::llround(time.Value * static_cast<double>(kMsPerDay)));
  const std::int64_t days = total / kMsPerDay;
  // The remainder of a negative date is negative, while the time of day counts forward: -1.25
  // gives day -1 and 21,600,000 ms, which is 06:00.
  const std::int64_t ms = std::llabs(total % kMsPerDay);
  const TDateParts date = DecodeDate(TDateTime(static_cast<double>(days)));
  return {date.Year,
          date.Month,
          date.Day,
          static_cast<int>(ms / 3'600'000),
          static_cast<int>(ms / 60'000 % 60),
          static_cast<int>(ms / 1000 % 60)};
}

// The stored file name without its folder; old playlists may hold Windows paths, so both
// separators end the folder part.
std::string_view NameWithoutFolder(std::string_view fileName) {
  const std::size_t slash = fileName.find_last_of("/\\");
  return slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
}

// Only the last dot counts: "a.tar.gz" gives "a.tar", and a name whose only dot comes first gives
// an empty text.
std::string_view NameWithoutExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Compares the argument with the stored name of each cue position type and gives the position as a
// plain integer. An unknown name and a non-cueable item both give an empty text.
std::string CuePositionText(IPlaylistItem& item, std::string_view name) {
  if (!item.IsCueable()) return {};
  for (std::size_t i = 0; i < EnumCount<TCuePositionType>(); ++i) {
    const auto type = static_cast<TCuePositionType>(i);
    if (StoredName(type) == name) return FormatInt64(item.GetCuePosition(type));
  }
  return {};
}

std::string FileLetter(IFilePlaylistItem& item, char letter, std::string_view argument) {
  // The tag letter is answered first because it needs the argument and not the file name.
  if (letter == 'i') return item.GetFileTagData(std::string(argument));
  const std::string fileName = item.GetFilename();
  switch (letter) {
    case '1':
      // absolute() resolves a relative name against the current folder of the process, and
      // lexically_normal() removes "." and ".." by text alone, without following symbolic links.
      return fileName.empty() ? std::string()
                              : std::filesystem::absolute(fileName).lexically_normal().string();
    case '2':
      return std::string(NameWithoutFolder(fileName));
    case '3':
      return std::string(NameWithoutExtension(NameWithoutFolder(fileName)));
    case '4': {
      const std::string_view name = NameWithoutFolder(fileName);
      // Takes the first whole UTF-8 character, so a name starting with "Ä" gives both of its
      // bytes. The test for an empty name must come first, because CharLength reads the byte at
      // position 0.
      return name.empty() ? std::string() : std::string(name.substr(0, CharLength(name, 0)));
    }
    default:
      return {};
  }
}

// Gives null for a null item, and ItemLetter takes a null result to mean that the item has no file
// data.
Ref<IFilePlaylistItem> FileItemOf(const Ref<IPlaylistItem>& item) {
  IPlaylistItem* raw = item.get();
  if (raw == nullptr) return nullptr;
  return Query<IFilePlaylistItem>(Ref<IInterface>(static_cast<IInterface*>(raw)));
}

// The item must not be null, since most letters dereference it at once; ExpandPlaceholder checks
// this before the call.
std::string ItemLetter(const Ref<IPlaylistItem>& item, char letter, std::string_view argument,
                       TTimeValue duration) {
  switch (letter) {
    case 'a':
      return item->GetArtistsString();
    case 'b':
      return item->GetTitle();
    case 'd':
      // Dividing and multiplying back drops the part of a second but keeps the time value unit,
      // whereas "e" converts to seconds and keeps the fraction.
      return FormatInt64(duration / kTimeValuePerSecond * kTimeValuePerSecond);
    case 'e':
      return FloatToStrGeneral(TimeValueToSeconds(duration), 15, *FormatSettings());
    case 'c':
      return CuePositionText(*item, argument);
    case 'E':
      return item->GetEndType();
    case 'I':
      return GetItemTypeName(item->GetItemType());
    case 'J':
      return GetItemTypeDisplayName(item->GetItemType());
    case 'u': {
      Ref<IStrings> attributes = item->GetAttributes();
      return attributes ? attributes->GetValue(std::string(argument)) : std::string();
    }
    case 'i':
    case '1':
    case '2':
    case '3':
    case '4': {
      Ref<IFilePlaylistItem> file = FileItemOf(item);
      return file ? FileLetter(*file, letter, argument) : std::string();
    }
    default:
      return {};
  }
}

// True for the letters whose values come from outside the pattern (item, runtime data, extra).
bool IsOutsideValue(std::string_view letter) {
  // A letter of several bytes has no expansion, so there is no value to clean.
  if (letter.size() != 1) return false;
  switch (letter[0]) {
    case 'Y':
    case 'y':
    case 'M':
    case 'D':
    case 'h':
    case 'm':
    case 's':
    case 'w':
    case 'W':
    case 'T':
    case 't':
      return false;
    // Letters not listed count as outside values, so a new letter is cleaned for file names unless
    // it is added above.
    default:
      return true;
  }
}

// Copies the plain text and replaces each placeholder by what `emit` returns for its letter and
// argument. For "a%h{x}b" it copies "a", calls emit("h", "x"), appends the answer and then copies
// "b". Both views point into the pattern and are valid only as long as it is.
template <class Emit>
std::string Scan(std::string_view pattern, Emit&& emit) {
  std::string result;
  result.reserve(pattern.size());
  std::size_t pos = 0;
  const std::size_t n = pattern.size();
  while (pos < n) {
    std::size_t p = pattern.find('%', pos);
    // A "%" at the end or before a blank is plain text. The search moves past it while `pos`
    // stays, so it is copied with the text in front of the next placeholder: in "100% of %Y" only
    // "%Y" is expanded.
    while (p != std::string_view::npos && (p + 1 >= n || IsBlank(pattern[p + 1])))
      p = pattern.find('%', p + 1);
    if (p == std::string_view::npos) break;
    result.append(pattern.substr(pos, p - pos));
    // The letter is a whole UTF-8 character, so an unknown one such as "%ä" is dropped completely
    // and leaves no stray byte in the result.
    const std::size_t letterLength = CharLength(pattern, p + 1);
    const std::string_view letter = pattern.substr(p + 1, letterLength);
    std::size_t next = p + 1 + letterLength;
    std::string_view argument;
    if (next < n && pattern[next] == '{') {
      const std::size_t close = pattern.find('}', next + 1);
      // Without a closing brace the argument stays empty and the "{" is copied as plain text. The
      // first "}" ends the argument, so braces do not nest.
      if (close != std::string_view::npos) {
        argument = pattern.substr(next + 1, close - next - 1);
        next = close + 1;
      }
    }
    result += emit(letter, argument);
    pos = next;
  }
  if (pos < n) result.append(pattern.substr(pos));
  return result;
}

}  // namespace

std::string ExpandPlaceholder(const Ref<IPlaylistItem>& item, const Ref<IInstanceData>& instance,
                              std::string_view letter, std::string_view argument, TTimeValue duration,
                              TDateTime time, std::string_view extraText) {
  if (letter.size() != 1) return {};
  const char c = letter[0];
  switch (c) {
    case 'Y':
      return IntToStrZeroPad(4, RoundedFields(time).year);
    case 'y':
      // Keeps the last two digits, so the year 2007 gives "07".
      return IntToStrZeroPad(2, RoundedFields(time).year % 100);
    case 'M':
      return IntToStrZeroPad(2, RoundedFields(time).month);
    case 'D':
      return IntToStrZeroPad(2, RoundedFields(time).day);
    case 'h':
      return IntToStrZeroPad(2, RoundedFields(time).hour);
    case 'm':
      return IntToStrZeroPad(2, RoundedFields(time).minute);
    case 's':
      return IntToStrZeroPad(2, RoundedFields(time).second);
    case 'w':
      return FormatInt64(ISOWeek(time));
    case 'W':
      // The last days of December can belong to week 1 of the next year, so a week number from "w"
      // needs this year beside it and not that of "Y". Both week letters and "T" take the time
      // unrounded, unlike the single date fields.
      return FormatInt64(ISOWeekYear(time));
    case 'T':
      return FormatDateTime(argument, time);
    case 't':
      return "\t";
    case 'g':
      return std::string(extraText);
    case 'C':
      return item ? item->GetComment() : std::string();
    case 'U':
      return item ? item->GetDatabaseID() : std::string();
    case 'V':
      return item ? item->GetExternalID() : std::string();
    case 'R': {
      Ref<IStrings> runtimeData = instance ? instance->GetRuntimeData() : nullptr;
      return runtimeData ? runtimeData->GetValue(std::string(argument)) : std::string();
    }
    default:
      return item ? ItemLetter(item, c, argument, duration) : std::string();
  }
}

std::string ExpandPlaceholders(std::string_view pattern, const Ref<IInstanceData>& instance,
                               const Ref<IPlaylistItem>& item, TTimeValue duration, TDateTime time,
                               std::string_view extraText) {
  return Scan(pattern, [&](std::string_view letter, std::string_view argument) {
    return ExpandPlaceholder(item, instance, letter, argument, duration, time, extraText);
  });
}

std::string ExpandPlaceholdersForFileName(std::string_view pattern, const Ref<IInstanceData>& instance,
                                          const Ref<IPlaylistItem>& item, TTimeValue duration, TDateTime time,
                                          std::string_view extraText) {
  return Scan(pattern, [&](std::string_view letter, std::string_view argument) {
    std::string value = ExpandPlaceholder(item, instance, letter, argument, duration, time, extraText);
    // Cleaning each value before it is joined to the pattern leaves the pattern's own separators
    // intact, so a pattern can still name folders.
    return IsOutsideValue(letter) ? FileNameSafeText(value) : value;
  });
}

// Works in two passes: the first replaces separators and control characters, the second handles
// dots. "../a" becomes ".._a" and then "___a", while "a.mp3" stays as it is.
std::string FileNameSafeText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
      // In UTF-8 these characters are two bytes, C2 followed by 80 to 9F; both give a single "_",
      // and the second byte is skipped. Other bytes from 80 up are copied, which keeps accented
      // text.
      out += '_';
    } else if (c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
      out += '_';  // C1 control characters
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  // Without separators a value can only leave its folder as a whole ".." (or form one with a
  // neighbouring dot of the pattern): no run of dots survives.
  for (std::size_t i = 0; i < out.size();) {
    if (out[i] != '.') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < out.size() && out[end] == '.')
      ++end;
    // The run is replaced by as many "_" as it had dots, so the length is unchanged and `end` is
    // still the right place to go on.
    if (end - i >= 2 || out.size() == 1) out.replace(i, end - i, end - i, '_');
    i = end;
  }
  return out;
}

}  // namespace kes
