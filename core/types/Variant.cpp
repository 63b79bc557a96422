/*
 * Implements a tagged value and its conversions, where the tag is the index of the alternative
 * held in the storage. AsInt64 and AsDouble do the numeric work and hand over to each other:
 * AsInt64 sends the real types to AsDouble, which sends the ordinals and Empty to AsInt64. The
 * narrower numeric, boolean and date reads build on these two. Text is trimmed and parsed with the
 * regional decimal separator when a number is wanted. A conversion that has no result ends in
 * CannotConvert, which throws.
 */
#include "core/types/Variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/types/FormatSettings.h"
#include "core/types/Numbers.h"
#include "core/types/Trim.h"

namespace kes {

namespace {

// Folds only A to Z, so the result does not depend on the locale; bytes outside ASCII must match
// exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Decimal with optional sign, or hexadecimal after "$" or "0x".
bool ParseInt64(std::string_view text, std::int64_t& out) {
  return TryStrToInt64(TrimBlanks(text), out);
}

// std::from_chars knows only "." as the separator, so the first regional one is replaced before
// parsing. With ",", "1,5" is read as 1.5, while "1,2,3" becomes "1.2,3" and fails because
// characters are left over. Empty text and values out of range fail as well.
bool ParseDouble(std::string_view text, double& out) {
  std::string s(TrimBlanks(text));
  const auto fs = FormatSettings();
  if (fs->DecimalSeparator != ".") {
    if (auto p = s.find(fs->DecimalSeparator); p != std::string::npos)
      s.replace(p, fs->DecimalSeparator.size(), ".");
  }
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

const char* Variant::TypeName(Type t) noexcept {
  // Indexed by the numeric value of Type, so the names must keep the order of the enumeration, as
  // must the alternatives of Storage. Cardinal prints as "LongWord" and Interface as "Unknown".
  static constexpr const char* kNames[] = {"Empty",    "Null",     "ShortInt", "Byte",   "SmallInt", "Word",
                                           "Integer",  "LongWord", "Int64",    "UInt64", "Single",   "Double",
                                           "Currency", "Date",     "Boolean",  "String", "Unknown",  "Array"};
  return kNames[static_cast<std::size_t>(t)];
}

// Declared [[noreturn]], so the cases that end in this call need no return value and do not run on
// into the next case.
void Variant::CannotConvert(Type to) const {
  throw EVariantError(std::string("Could not convert variant of type (") + TypeName(VarType()) +
                      ") into type (" + TypeName(to) + ")");
}

bool Variant::IsOrdinal() const noexcept {
  switch (VarType()) {
    case Type::ShortInt:
    case Type::Byte:
    case Type::SmallInt:
    case Type::Word:
    case Type::Integer:
    case Type::Cardinal:
    case Type::Int64:
    case Type::UInt64:
    case Type::Boolean:
      return true;
    default:
      return false;
  }
}

std::int64_t Variant::AsInt64() const {
  switch (VarType()) {
    case Type::Empty:
      return 0;
    case Type::ShortInt:
      return std::get<std::int8_t>(v_);
    case Type::Byte:
      return std::get<std::uint8_t>(v_);
    case Type::SmallInt:
      return std::get<std::int16_t>(v_);
    case Type::Word:
      return std::get<std::uint16_t>(v_);
    case Type::Integer:
      return std::get<std::int32_t>(v_);
    case Type::Cardinal:
      return std::get<std::uint32_t>(v_);
    case Type::Int64:
      return std::get<std::int64_t>(v_);
    case Type::UInt64:
      // Values above the signed maximum wrap: 18446744073709551615 becomes -1.
      return static_cast<std::int64_t>(std::get<std::uint64_t>(v_));
    case Type::Boolean:
      return std::get<bool>(v_) ? -1 : 0;  // the platform's True is all bits set
    case Type::Single:
    case Type::Double:
    case Type::Currency:
    case Type::Date: {
      const double d = AsDouble();
      // Written as a negated range so that NaN, which fails every comparison, is rejected too. The
      // upper bound is excluded because 2^63 itself does not fit.
      if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) CannotConvert(Type::Int64);
      // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
      return static_cast<std::int64_t>(std::nearbyint(d));
    }
    case Type::String: {
      std::int64_t out = 0;
      // The integer form is tried first because a double cannot hold all 64-bit integers:
      // 9007199254740993 would lose its last digit. Only other text, such as "2.5", is parsed as a
      // float and rounded.
      if (ParseInt64(std::get<std::string>(v_), out)) return out;
      double d = 0;
      if (ParseDouble(std::get<std::string>(v_), d) && std::fabs(d) < 9.2e18)
        return static_cast<std::int64_t>(std::nearbyint(d));
      CannotConvert(Type::Int64);
    }
    default:
      CannotConvert(Type::Int64);
  }
}

std::int32_t Variant::AsInteger() const {
  const std::int64_t v = AsInt64();
  // The other tags are range-checked instead: an Int64 of 4294967297 gives 1, but a Double of the
  // same value throws.
  if (VarType() == Type::Cardinal || VarType() == Type::UInt64 || VarType() == Type::Int64) {
    return static_cast<std::int32_t>(v);  // the platform truncates wide ordinals
  }
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    CannotConvert(Type::Integer);
  return static_cast<std::int32_t>(v);
}

double Variant::AsDouble() const {
  switch (VarType()) {
    case Type::Single:
      return static_cast<double>(std::get<float>(v_));
    case Type::Double:
      return std::get<double>(v_);
    case Type::Currency:
      return static_cast<double>(std::get<Currency>(v_).Scaled) / 10000.0;
    case Type::Date:
      return std::get<TDateTime>(v_).Value;
    case Type::String: {
      double d = 0;
      if (ParseDouble(std::get<std::string>(v_), d)) return d;
      CannotConvert(Type::Double);
    }
    // Listed so that the message names Double as the target; by way of the default branch AsInt64
    // would report Int64.
    case Type::Null:
    case Type::Interface:
    case Type::Array:
      CannotConvert(Type::Double);
    default:
      // Cannot recurse without end, since AsInt64 calls back only for the real types handled
      // above. A Boolean that is true arrives here as -1.
      return static_cast<double>(AsInt64());
  }
}

bool Variant::AsBoolean() const {
  switch (VarType()) {
    case Type::Boolean:
      return std::get<bool>(v_);
    case Type::String: {
      std::string_view s = TrimBlanks(std::get<std::string>(v_));
      if (EqualsNoCase(s, "true")) return true;
      if (EqualsNoCase(s, "false")) return false;
      double d = 0;
      if (ParseDouble(s, d)) return d != 0.0;
      CannotConvert(Type::Boolean);
    }
    case Type::Single:
    case Type::Double:
    case Type::Currency:
    case Type::Date:
      // Compared as a double because AsInt64 would round 0.4 to 0 and turn it into false.
      return AsDouble() != 0.0;
    case Type::Null:
    case Type::Interface:
    case Type::Array:
      CannotConvert(Type::Boolean);
    default:
      return AsInt64() != 0;
  }
}

std::string Variant::AsString() const {
  switch (VarType()) {
    case Type::Empty:
      return {};
    case Type::String:
      return std::get<std::string>(v_);
    case Type::Boolean:
      return std::get<bool>(v_) ? "True" : "False";
    case Type::Single:
    case Type::Double:
      return FloatToStrGeneral(AsDouble(), VarType() == Type::Single ? 7 : 15, *FormatSettings());
    case Type::Currency:
      return FloatToStrGeneral(AsDouble(), 19, *FormatSettings());
    case Type::Date: {
      const auto d = DecodeDate(std::get<TDateTime>(v_));
      const auto t = DecodeTime(std::get<TDateTime>(v_));
      const auto fs = FormatSettings();
      auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
      // The order is day, month, year whatever the region; only the separators come from the
      // settings. Day and month are padded to two digits, the year is not.
      std::string text =
          two(d.Day) + fs->DateSeparator + two(d.Month) + fs->DateSeparator + std::to_string(d.Year);
      // Midnight prints the date alone. Milliseconds count in this test but are not printed, so a
      // quarter of a second past midnight adds "00:00:00".
      if (t.Hour || t.Minute || t.Second || t.Millisecond)
        text += " " + two(t.Hour) + fs->TimeSeparator + two(t.Minute) + fs->TimeSeparator + two(t.Second);
      return text;
    }
    // Printed from its own alternative, since AsInt64 would make large values negative.
    case Type::UInt64:
      return std::to_string(std::get<std::uint64_t>(v_));
    case Type::Null:
    case Type::Interface:
    case Type::Array:
      CannotConvert(Type::String);
    default:
      return std::to_string(AsInt64());
  }
}

TDateTime Variant::AsDateTime() const {
  if (VarType() == Type::Date) return std::get<TDateTime>(v_);
  // Text must hold a number of days here; date or clock text throws.
  return TDateTime(AsDouble());
}

Ref<IInterface> Variant::AsInterface() const {
  if (VarType() == Type::Interface) return std::get<Ref<IInterface>>(v_);
  // Empty gives a null reference, whereas the Null tag throws.
  if (VarType() == Type::Empty) return nullptr;
  CannotConvert(Type::Interface);
}

const std::vector<Variant>& Variant::AsArray() const {
  if (VarType() != Type::Array) CannotConvert(Type::Array);
  // The reference points into the shared vector and is valid only while some Variant still holds
  // that vector.
  return *std::get<std::shared_ptr<const std::vector<Variant>>>(v_);
}

bool operator==(const Variant& a, const Variant& b) {
  // There is no numeric matching across tags: an Integer 1 and an Int64 1 differ.
  if (a.VarType() != b.VarType()) return false;
  if (a.VarType() == Variant::Type::Interface)
    return std::get<Ref<IInterface>>(a.v_).Identity() == std::get<Ref<IInterface>>(b.v_).Identity();
  // Comparing the storage directly would compare the shared pointers, so equal arrays built
  // separately would differ.
  if (a.VarType() == Variant::Type::Array) return a.AsArray() == b.AsArray();
  if (a.VarType() == Variant::Type::Null) return true;
  return a.v_ == b.v_;
}

}  // namespace kes
