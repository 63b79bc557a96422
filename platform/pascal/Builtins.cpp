// The engine's built-in routines: the intrinsics and the system unit's string, number and
// exception routines.

#include <unicode/ustring.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "platform/pascal/Interpreter.h"
#include "platform/pascal/Types.h"

namespace kpascal {

namespace {

// The system unit's routines, in the order the registry numbers them.
enum class Sys : std::uint32_t {
  // Machine::System gets one of these by casting a routine's hostId, so the position in the list
  // is the number. A name inserted or moved shifts every one after it; a new routine belongs at
  // the end.
  IntToStr,
  StrToInt,
  StrToIntDef,
  StrToInt64,
  FloatToStr,
  StrToFloat,
  Pos,
  UpperCase,
  LowerCase,
  AnsiUpperCase,
  AnsiLowerCase,
  Trim,
  TrimLeft,
  TrimRight,
  StringOfChar,
  Format,
  Round,
  Trunc,
  Int,
  Frac,
  AbsInt,
  AbsReal,
  Sqrt,
  Sin,
  Cos,
  Pi,
  RaiseException,
  ExceptionMessage,
  WStrGet,
  StrToInt64Def,
  StrToUInt64,
  StrToUInt64Def,
  Int64ToStr,
  UInt64ToStr,
  StrGet,
  StrSet,
  WStrSet,
  PadL,
  PadR,
  PadZ,
  Replicate,
  GetArrayLength,
  SetArrayLength,
  Unassigned,
  Null,
  VarIsEmpty,
  VarIsClear,
  VarIsNull,
  VarTypeOf,
  VarArrayGet,
  VarArraySet,
  RaiseLastException,
  ExceptionType,
  ExceptionParam,
  ExceptionProc,
  ExceptionPos,
  ExceptionToString,
  RaiseExceptionKind,
};

// The prefix added here is what KindOf looks for to report kErException, what ParamOf strips and
// what KindText puts back. Changing its wording means changing all of them together.
[[noreturn]] void Fail(std::string text) {
  ScriptError e;
  e.message = "Exception: " + std::move(text);
  throw e;
}

// Reads a decimal or hexadecimal integer with optional surrounding spaces and sign. On failure it
// returns false and leaves `out` untouched, so a caller's preset value survives.
bool ParseInteger(std::string_view s, std::int64_t& out) {
  std::size_t k = 0;
  while (k < s.size() && s[k] == ' ')
    ++k;
  std::size_t end = s.size();
  while (end > k && s[end - 1] == ' ')
    --end;
  s = s.substr(k, end - k);
  if (s.empty()) return false;
  bool neg = false;
  std::size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or a base prefix with no digit behind it ends here: "-", "$" and "0x" are all refused.
  if (i >= s.size()) return false;
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    // The limit is tested before multiplying, because unsigned overflow would wrap unnoticed. In
    // base 10 with v = 1844674407370955161, the digit 5 still fits and gives UINT64_MAX, while the
    // digit 6 lowers the quotient to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  // Decimal text must fit a signed 64-bit value, with one more allowed on the negative side.
  // Hexadecimal may use all 64 bits, so "$FFFFFFFFFFFFFFFF" passes and becomes -1.
  if (base == 10 && v > (neg ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1)) return false;
  // Negating in unsigned arithmetic lets a magnitude of 2^63 turn into INT64_MIN; negating that as
  // a signed number would overflow.
  out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

// Gives at most 15 significant digits and then tidies the exponent that printf wrote: the plus
// sign and the leading zeros go. 1e20 changes from "1E+20" to "1E20", and 1e-7 from "1E-07" to
// "1E-7".
std::string FloatText(double d) {
  if (std::isnan(d)) return "NAN";
  if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", d);
  std::string s = buf;
  const auto e = s.find('E');
  if (e != std::string::npos) {
    std::string exp = s.substr(e + 1);
    const bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
    // The size test keeps one digit, so an exponent made up of zeros would not vanish altogether.
    while (exp.size() > 1 && exp[0] == '0')
      exp.erase(0, 1);
    s = s.substr(0, e) + "E" + (neg ? "-" : "") + exp;
  }
  return s;
}

// Changes the 26 Latin letters only. The bytes of a multi-byte UTF-8 character lie outside both
// ranges and pass through unchanged, so the text stays valid and keeps its length.
std::string Ascii(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Unicode case mapping of UTF-8 text (full mapping: "ß" becomes "SS").
std::string UnicodeCase(std::string_view s, bool upper) {
  const std::u16string w = ToUtf16(s);
  // ICU takes and returns lengths as 32-bit integers. Capping the input at a quarter of that range
  // leaves room for the spare units and for text that grows when its case changes.
  if (w.size() > INT32_MAX / 4) Raise(rt::kOutOfMemory);
  std::u16string out(w.size() + 16, u'\0');
  // Two passes are enough: when the buffer is too small, ICU still returns the length it needs,
  // and the second pass has exactly that size. The missing room for a terminator is then only a
  // warning, which U_FAILURE does not count.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const auto cap = static_cast<std::int32_t>(out.size());
    const auto len = static_cast<std::int32_t>(w.size());
    const std::int32_t n = upper ? u_strToUpper(out.data(), cap, w.data(), len, "", &err)
                                 : u_strToLower(out.data(), cap, w.data(), len, "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    // Another ICU error is not raised to the script; the text comes back as it was.
    if (U_FAILURE(err)) return std::string(s);
    out.resize(static_cast<std::size_t>(n));
    return ToUtf8(out);
  }
  return std::string(s);
}

// The unsigned counterpart of ParseInteger: decimal text may run up to 18446744073709551615, and a
// minus sign is refused, even after a plus. `out` is written only on success.
bool ParseUnsigned(std::string_view s, std::uint64_t& out) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '-') return false;
  std::int64_t v = 0;
  if (s.front() == '$' || (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))) {
    // ParseInteger lets hexadecimal fill all 64 bits, so casting its signed result back restores
    // the unsigned value without loss.
    if (!ParseInteger(s, v)) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  std::uint64_t r = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // The same test before multiplying as in ParseInteger, with the base fixed at 10.
    if (r > (UINT64_MAX - d) / 10) return false;
    r = r * 10 + d;
  }
  out = r;
  return true;
}

// The ordinals of TIFException the runtime's errors report.
enum ErrorKind : int {
  // Scripts see these numbers through ExceptionType and hand them back to ExceptionToString and
  // RaiseExceptionKind, so a value must not change once scripts use it.
  kErNoError = 0,
  kErOutOfRange = 10,
  kErOutOfStackRange = 11,
  kErTypeMismatch = 12,
  kErDivideByZero = 15,
  kErOutOfMemory = 19,
  kErException = 20,
  kErNullPointer = 21,
  kErInterfaceNotSupported = 23,
  kErCustomError = 24,
};

// An explicit code wins, as set by RaiseExceptionKind. Otherwise the kind is worked out by
// comparing the message with the runtime's own texts, so an error raised with a reworded text
// would be reported as kErCustomError.
int KindOf(const ScriptError& e) {
  if (e.code >= 0) return e.code;
  const std::string& m = e.message;
  if (m == rt::kDivByZero) return kErDivideByZero;
  // An index outside a string and one outside an array have separate messages but share one kind,
  // so turning the kind back into text through KindText gives the general range message.
  if (m == rt::kStringRange || m == rt::kOutOfRange) return kErOutOfRange;
  if (m == rt::kNilInterface || m == rt::kNullPointer) return kErNullPointer;
  if (m == rt::kNotSupported) return kErInterfaceNotSupported;
  if (m == rt::kTypeMismatch || m == rt::kVariantCast) return kErTypeMismatch;
  if (m == rt::kStackRange) return kErOutOfStackRange;
  if (m == rt::kOutOfMemory) return kErOutOfMemory;
  if (m.rfind("Exception: ", 0) == 0) return kErException;
  return kErCustomError;
}

// What ExceptionParam answers: a host exception's own text, otherwise the message.
std::string ParamOf(const ScriptError& e) {
  // 11 is the length of the prefix "Exception: ". The text is tested as well as the kind, because
  // an explicit code says nothing about how the message begins.
  if (KindOf(e) == kErException && e.message.rfind("Exception: ", 0) == 0) return e.message.substr(11);
  return e.message;
}

// Goes the opposite way to KindOf, from a kind to its message. Kinds with a fixed runtime text
// ignore `param`; custom and unknown kinds return it unchanged.
std::string KindText(std::int64_t kind, const std::string& param) {
  switch (kind) {
    case kErNoError:
      return {};
    case kErCustomError:
      return param;
    case kErException:
      return "Exception: " + param;
    case kErDivideByZero:
      return rt::kDivByZero;
    case kErOutOfRange:
      return rt::kOutOfRange;
    case kErOutOfStackRange:
      return rt::kStackRange;
    case kErTypeMismatch:
      return rt::kTypeMismatch;
    case kErOutOfMemory:
      return rt::kOutOfMemory;
    case kErNullPointer:
      return rt::kNullPointer;
    case kErInterfaceNotSupported:
      return rt::kNotSupported;
    default:
      return param;
  }
}

// A dynamic array in `v` resized to `n` items: a new block, the kept items moved over.
void ResizeDyn(MemoryBudget& budget, Val& v, const Type* element, std::int64_t n) {
  if (n < 0) n = 0;
  if (static_cast<std::uint64_t>(n) * sizeof(Val) > budget.limit) Raise(rt::kOutOfMemory);
  auto* old = static_cast<AggObj*>(v.h);
  const std::size_t had = old != nullptr ? old->count : 0;
  AggObj* fresh = NewAgg(budget, static_cast<std::size_t>(n));
  Val nv;
  nv.tag = Tag::Dyn;
  nv.vt = VarType::Array;
  nv.h = fresh;
  // Items are copied rather than taken, so another value sharing the old block keeps its own.
  // Slots beyond the old length get the element type's initial value. `v` is replaced only after
  // the loop, because `old` is reached through it.
  for (std::size_t k = 0; k < fresh->count; ++k)
    fresh->Items()[k] = k < had ? old->Items()[k] : InitialValue(budget, element);
  v = std::move(nv);
}

// Fills up to `len` bytes, in front when `left` is set and behind otherwise. Text that is already
// long enough is returned whole, never cut, and a negative `len` takes the same path.
std::string Padded(std::string_view s, std::int64_t len, char fill, bool left) {
  if (len <= static_cast<std::int64_t>(s.size())) return std::string(s);
  // The padding is built in an ordinary std::string, outside the memory budget, so this fixed
  // ceiling is what stops a script from asking for a huge one.
  if (len > (std::int64_t{1} << 30)) Raise(rt::kOutOfMemory);
  const std::string pad(static_cast<std::size_t>(len) - s.size(), fill);
  return left ? pad + std::string(s) : std::string(s) + pad;
}

// Supplies the text for Format's %s. Values that are neither numbers nor strings, such as Null or
// an object, yield an empty text instead of an error.
std::string VariantString(const Val& v) {
  switch (v.tag) {
    case Tag::Int:
      if (v.vt == VarType::Boolean) return v.i ? "True" : "False";
      // Unsigned values sit in the signed field, so the cast is needed to print them: stored as
      // -1, the highest one shows as 18446744073709551615.
      if (v.vt == VarType::UInt64) return std::to_string(static_cast<std::uint64_t>(v.i));
      return std::to_string(v.i);
    case Tag::Real:
      return FloatText(v.r);
    case Tag::Str:
      return std::string(StrView(v));
    case Tag::WStr: {
      const std::string_view b = StrView(v);
      // A wide string is stored as raw bytes, two for each UTF-16 unit, hence the halved size.
      return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2));
    }
    default:
      return {};
  }
}

// Format's directives: %[-][width][.precision](d|u|x|s|f|g|e|n|m); "%%" is a percent sign.
std::string FormatText(std::string_view fmt, AggObj* args) {
  std::string out;
  std::size_t next = 0;
  // A nil array arrives as a null pointer and counts as no arguments. A format without directives
  // still works then, while the first directive fails.
  const std::size_t count = args != nullptr ? args->count : 0;
  for (std::size_t k = 0; k < fmt.size(); ++k) {
    if (fmt[k] != '%') {
      out += fmt[k];
      continue;
    }
    if (k + 1 < fmt.size() && fmt[k + 1] == '%') {
      out += '%';
      ++k;
      continue;
    }
    std::size_t j = k + 1;
    bool left = false;
    if (j < fmt.size() && fmt[j] == '-') {
      left = true;
      ++j;
    }
    int width = 0, precision = -1;
    // The bound stops reading once the number reaches 1000, which keeps it from overflowing. A
    // digit left over is then taken as the directive's letter and refused: "%12345d" reads 1234
    // and fails on the 5.
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && width < 1000)
      width = width * 10 + (fmt[j++] - '0');
    if (j < fmt.size() && fmt[j] == '.') {
      precision = 0;
      ++j;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && precision < 100)
        precision = precision * 10 + (fmt[j++] - '0');
    }
    // The text ended inside a directive, as in "%-5", so there is no letter to read.
    if (j >= fmt.size()) Fail("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
    const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[j])));
    if (next >= count) Fail("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
    // Arguments are used strictly from left to right, one for each directive except "%%". Surplus
    // arguments are ignored.
    const Val& a = args->Items()[next++];
    std::string piece;
    char buf[512];
    switch (type) {
      case 'd':
      case 'u':
        if (a.tag != Tag::Int)
          Fail("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
        piece = std::to_string(a.i);
        // Precision is a minimum length filled with zeros, so "%.5d" turns 42 into 00042. The
        // zeros go in behind a minus sign rather than before it.
        if (precision > 0 && static_cast<int>(piece.size()) < precision)
          piece.insert(piece[0] == '-' ? 1 : 0, static_cast<std::size_t>(precision) - piece.size(), '0');
        break;
      case 'x':
        if (a.tag != Tag::Int)
          Fail("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(a.i));
        piece = buf;
        // Hexadecimal digits are filled up the same way: "%.4x" of 255 gives 00FF.
        if (precision > 0 && static_cast<int>(piece.size()) < precision)
          piece.insert(0, static_cast<std::size_t>(precision) - piece.size(), '0');
        break;
      case 's':
        piece = VariantString(a);
        // For text the precision is a maximum: "%.3s" of "abcdef" gives "abc". It stays at -1 when
        // the directive names none, and the text is then kept whole.
        if (precision >= 0 && piece.size() > static_cast<std::size_t>(precision)) piece.resize(precision);
        break;
      case 'f':
      case 'n':
      case 'm':
      case 'e':
      case 'g': {
        // Whole numbers are accepted here and widened to a double, so "%f" works with an Integer
        // argument; anything else fails.
        double d = 0;
        if (a.tag == Tag::Real)
          d = a.r;
        else if (a.tag == Tag::Int)
          d = static_cast<double>(a.i);
        else
          Fail("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
        if (type == 'g') {
          piece = FloatText(d);
        } else {
          // Two decimals are used when no precision was given, so "%f" of 2.5 gives 2.50.
          if (type == 'e')
            std::snprintf(buf, sizeof buf, "%.*E", precision < 0 ? 2 : precision, d);
          else
            std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 2 : precision, d);
          piece = buf;
        }
        break;
      }
      default:
        Fail("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
    }
    // Width is only a minimum, so longer text is not cut. "%6d" of 42 puts four spaces in front,
    // and "%-6d" puts them behind.
    if (static_cast<int>(piece.size()) < width) {
      const std::string pad(static_cast<std::size_t>(width) - piece.size(), ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
    // `k` is left on the directive's letter, and the loop's own increment then steps past it.
    k = j;
  }
  return out;
}

std::int64_t HighOf(const Type* t) {
  switch (t->kind) {
    case TypeKind::Byte:
      return 255;
    case TypeKind::ShortInt:
      return 127;
    case TypeKind::Word:
      return 65535;
    case TypeKind::SmallInt:
      return 32767;
    case TypeKind::Cardinal:
      return 4294967295LL;
    case TypeKind::Integer:
      return 2147483647;
    case TypeKind::Int64:
      return INT64_MAX;
    case TypeKind::UInt64:
      // The highest unsigned value has all 64 bits set, which the signed result type holds as -1.
      return -1;
    case TypeKind::Char:
      return 255;
    case TypeKind::WideChar:
      return 65535;
    case TypeKind::Boolean:
      return 1;
    default:
      return t->high;
  }
}

// The counterpart of HighOf. Types that start at zero, such as Byte, Char and Boolean, all share
// the default; enumerations and static arrays carry their own lower bound.
std::int64_t LowOf(const Type* t) {
  switch (t->kind) {
    case TypeKind::ShortInt:
      return -128;
    case TypeKind::SmallInt:
      return -32768;
    case TypeKind::Integer:
      return -2147483647LL - 1;
    case TypeKind::Int64:
      return INT64_MIN;
    case TypeKind::Enum:
    case TypeKind::StaticArray:
      return t->low;
    default:
      return 0;
  }
}

// Cuts a result down to the width of its type, so arithmetic wraps as it would in a variable of
// that size: 256 as a Byte becomes 0, and 128 as a ShortInt becomes -128. Kinds not listed pass
// through unchanged.
std::int64_t WrapTo(std::int64_t v, const Type* t) {
  switch (t->kind) {
    case TypeKind::Byte:
    case TypeKind::Char:
      return static_cast<std::uint8_t>(v);
    case TypeKind::ShortInt:
      return static_cast<std::int8_t>(v);
    case TypeKind::Word:
    case TypeKind::WideChar:
      return static_cast<std::uint16_t>(v);
    case TypeKind::SmallInt:
      return static_cast<std::int16_t>(v);
    case TypeKind::Cardinal:
      return static_cast<std::uint32_t>(v);
    case TypeKind::Integer:
      return static_cast<std::int32_t>(v);
    case TypeKind::Boolean:
      // Keeping the lowest bit makes the successor of True, computed as 2, wrap to False.
      return v & 1;
    default:
      return v;
  }
}

// Answers the size a script sees through SizeOf, which is unrelated to the space a Val takes in
// the engine.
std::size_t SizeOfType(const Type* t) {
  switch (t->kind) {
    case TypeKind::Byte:
    case TypeKind::ShortInt:
    case TypeKind::Boolean:
    case TypeKind::Char:
      return 1;
    case TypeKind::Word:
    case TypeKind::SmallInt:
    case TypeKind::WideChar:
      return 2;
    case TypeKind::Cardinal:
    case TypeKind::Integer:
    case TypeKind::Single:
    case TypeKind::Enum:
      return 4;
    // 32 bytes are 256 bits, one for each possible member, matching the four 64-bit words that
    // Include and Exclude work on.
    case TypeKind::Set:
      return 32;
    case TypeKind::Variant:
      return 16;
    case TypeKind::Record: {
      // Fields are added up without alignment gaps, so a record of a Byte and an Integer counts 5
      // bytes, not 8.
      std::size_t n = 0;
      for (const Field& f : t->fields)
        n += SizeOfType(f.type);
      return n;
    }
    case TypeKind::StaticArray:
      return static_cast<std::size_t>(t->high - t->low + 1) * SizeOfType(t->element);
    default:
      return 8;
  }
}

// Wraps UTF-8 text in the string kind that the routine is declared to return. MakeStr counts
// bytes, so the number of UTF-16 units is doubled.
Val StrResult(MemoryBudget& budget, std::string_view s, const Type* t) {
  if (t->kind == TypeKind::WideString) {
    const std::u16string w = ToUtf16(s);
    return MakeStr(budget, std::string_view(reinterpret_cast<const char*>(w.data()), w.size() * 2),
                   Tag::WStr);
  }
  return MakeStr(budget, s);
}

}  // namespace

// Arguments arrive as unevaluated expressions, and each case decides how to use them: Eval or
// EvalInt for a value, Peek for reading in place, LRef for a variable to be changed. Several cases
// answer from the argument's type alone and never evaluate it.
Val Machine::Intrinsic(const RExpr* e) {
  const Span<const RExpr*>& a = e->args;
  switch (e->symbol->intrinsic) {
    case Intrinsic::Length: {
      const Type* t = a[0]->type;
      if (t->kind == TypeKind::Char || t->kind == TypeKind::WideChar) return Val::Int(1);
      // Both bounds are inclusive, so an array declared 5..9 has 9 - 5 + 1 = 5 items.
      if (t->kind == TypeKind::StaticArray) return Val::Int(t->high - t->low + 1);
      // Peek is given `temp` as a place for a computed value, so `temp` has to live as long as the
      // pointer it returns.
      Val temp;
      const Val* v = Peek(a[0], temp);
      // Length counts storage units: bytes for a String and UTF-16 units for a wide one. A
      // character outside ASCII therefore counts more than once in a String.
      if (v->tag == Tag::Str) return Val::Int(static_cast<std::int64_t>(StrView(*v).size()));
      if (v->tag == Tag::WStr) return Val::Int(static_cast<std::int64_t>(StrView(*v).size() / 2));
      if (v->tag == Tag::Dyn || v->tag == Tag::Agg)
        return Val::Int(v->h != nullptr ? static_cast<std::int64_t>(static_cast<AggObj*>(v->h)->count) : 0);
      // Strings and arrays inside a variant were answered above. What is left, such as a number,
      // is measured by its text.
      if (t->kind == TypeKind::Variant) {
        if (v->tag == Tag::Empty) return Val::Int(0);
        return Val::Int(static_cast<std::int64_t>(Utf8Of(*v).size()));
      }
      return Val::Int(0);
    }
    case Intrinsic::SetLength: {
      // The new length is evaluated before LRef takes the address, so a function called in that
      // argument cannot change the variable's storage behind the pointer.
      std::int64_t n = EvalInt(a[1]);
      if (n < 0) n = 0;
      Val* v = LRef(a[0]);
      const Type* t = a[0]->type;
      if (t->kind == TypeKind::String || t->kind == TypeKind::WideString) {
        const std::size_t unit = t->kind == TypeKind::WideString ? 2 : 1;
        const std::string_view old = StrView(*v);
        const auto bytes = static_cast<std::size_t>(n) * unit;
        if (bytes > budget_.limit) Raise(rt::kOutOfMemory);
        Val s;
        s.tag = t->kind == TypeKind::WideString ? Tag::WStr : Tag::Str;
        s.h = nullptr;
        // Length zero is represented by a null handle, so no block is allocated for it.
        if (bytes > 0) {
          StrObj* o = NewStr(budget_, bytes, bytes);
          // Clearing the whole buffer first makes the added part of a lengthened string zero
          // characters instead of leftover memory.
          std::memset(o->Data(), 0, bytes);
          // An empty string has no buffer at all: memcpy may not be handed its null pointer.
          if (!old.empty()) std::memcpy(o->Data(), old.data(), std::min(old.size(), bytes));
          // `old` still looks into the variable's present buffer, which is why the variable is
          // overwritten only after the copy.
          s.h = o;
        }
        *v = std::move(s);
        return {};
      }
      // A dynamic array: a new block, the kept items moved over (a shared one is copied).
      ResizeDyn(budget_, *v, t->element, n);
      return {};
    }
    case Intrinsic::High:
    case Intrinsic::Low: {
      const bool high = e->symbol->intrinsic == Intrinsic::High;
      // Without an argument expression the call named a type, and that type is found on the call
      // itself.
      if (a.empty()) return Val::Int(high ? HighOf(e->type) : LowOf(e->type));
      const Type* t = a[0]->type;
      if (t->kind == TypeKind::StaticArray) return Val::Int(high ? t->high : t->low);
      if (IsOrdinal(t) && !IsStringLike(t)) return Val::Int(high ? HighOf(t) : LowOf(t));
      Val temp;
      const Val* v = Peek(a[0], temp);
      // Strings are indexed from 1, so High is the length and Low is 1. For an empty string High
      // is 0, and a loop from Low to High does not run.
      if (v->tag == Tag::Str || v->tag == Tag::WStr)
        return Val::Int(high ? static_cast<std::int64_t>(StrView(*v).size() / (v->tag == Tag::WStr ? 2 : 1))
                             : 1);
      // Dynamic arrays start at 0. An empty or nil one gives a High of -1, which again makes the
      // usual loop run zero times.
      const std::int64_t n =
          v->h != nullptr ? static_cast<std::int64_t>(static_cast<AggObj*>(v->h)->count) : 0;
      return Val::Int(high ? n - 1 : 0);
    }
    case Intrinsic::Inc:
    case Intrinsic::Dec: {
      const std::int64_t by = a.size() > 1 ? EvalInt(a[1]) : 1;
      Val* v = LRef(a[0]);
      // The sum is formed in unsigned arithmetic, where overflow is defined, and WrapTo then fits
      // it to the variable's type: Inc on a Byte holding 255 gives 256, stored as 0.
      const auto ux = static_cast<std::uint64_t>(v->i);
      const auto uy = static_cast<std::uint64_t>(by);
      v->i = WrapTo(static_cast<std::int64_t>(e->symbol->intrinsic == Intrinsic::Inc ? ux + uy : ux - uy),
                    a[0]->type);
      return {};
    }
    case Intrinsic::Ord:
      return Val::Int(EvalInt(a[0]));
    case Intrinsic::Chr:
      // Only the low byte counts, so Chr(321) is the same as Chr(65).
      return Val::Int(EvalInt(a[0]) & 0xFF);
    case Intrinsic::Succ:
    case Intrinsic::Pred: {
      const std::int64_t v = EvalInt(a[0]);
      return Val::Int(WrapTo(e->symbol->intrinsic == Intrinsic::Succ ? v + 1 : v - 1, a[0]->type));
    }
    case Intrinsic::Assigned: {
      // The question only makes sense for references: objects, routines and dynamic arrays are
      // tested for null, and an empty or Null variant is unassigned. Plain values such as numbers
      // count as assigned.
      const Val v = Eval(a[0]);
      switch (v.tag) {
        case Tag::Obj:
          return Val::Int(v.obj != nullptr, VarType::Boolean);
        case Tag::Proc:
          return Val::Int(v.routine != nullptr, VarType::Boolean);
        case Tag::Dyn:
          return Val::Int(v.h != nullptr, VarType::Boolean);
        case Tag::Empty:
        case Tag::Null:
          return Val::Int(0, VarType::Boolean);
        default:
          return Val::Int(1, VarType::Boolean);
      }
    }
    case Intrinsic::Copy: {
      const Type* t = a[0]->type;
      std::int64_t index = EvalInt(a[1]);
      std::int64_t count = EvalInt(a[2]);
      Val temp;
      const Val* v = Peek(a[0], temp);
      if (t->kind == TypeKind::DynArray) {
        auto* src = static_cast<AggObj*>(v->h);
        const std::int64_t n = src != nullptr ? static_cast<std::int64_t>(src->count) : 0;
        // Array positions start at 0, and out-of-range requests are trimmed rather than refused.
        // For 5 items, a start of 3 with a count of 10 yields the last 2; a negative start becomes
        // 0 without shortening the count.
        if (index < 0) index = 0;
        if (index > n) index = n;
        if (count < 0) count = 0;
        // Comparing with `n - index` instead of adding `index + count` avoids overflow when a
        // script passes a huge count to mean "the rest".
        if (count > n - index) count = n - index;
        Val r;
        r.tag = Tag::Dyn;
        r.vt = VarType::Array;
        r.h = nullptr;
        if (count > 0) {
          AggObj* out = NewAgg(budget_, static_cast<std::size_t>(count));
          r.h = out;
          for (std::int64_t k = 0; k < count; ++k)
            out->Items()[k] = src->Items()[index + k];
        }
        return r;
      }
      // Strings: a start before 1 counts from 1; past the end or a count below 1 is empty.
      Val str =
          t->kind == TypeKind::Char || t->kind == TypeKind::WideChar
              ? Convert(*v, t, e->type, false)
              : (t->kind == TypeKind::Variant ? Convert(*v, t, BuiltinTypes::Get().stringT, false) : *v);
      // From here on the tag of the converted value, not the declared type of the argument,
      // decides how wide a unit is and which kind of string is returned.
      const bool wide = str.tag == Tag::WStr;
      const std::size_t unit = wide ? 2 : 1;
      const std::string_view s = StrView(str);
      const auto n = static_cast<std::int64_t>(s.size() / unit);
      if (index < 1) index = 1;
      if (index > n || count <= 0) return MakeStr(budget_, {}, wide ? Tag::WStr : Tag::Str);
      // Trimmed to what is left from `index` on: in "abcdef" a start of 5 leaves 6 - 5 + 1 = 2
      // units, "ef".
      if (count > n - index + 1) count = n - index + 1;
      return MakeStr(
          budget_,
          s.substr(static_cast<std::size_t>(index - 1) * unit, static_cast<std::size_t>(count) * unit),
          wide ? Tag::WStr : Tag::Str);
    }
    case Intrinsic::Delete: {
      const std::int64_t index = EvalInt(a[1]);
      std::int64_t count = EvalInt(a[2]);
      Val* v = LRef(a[0]);
      if (a[0]->type->kind == TypeKind::DynArray) {
        auto* src = static_cast<AggObj*>(v->h);
        const std::int64_t n = src != nullptr ? static_cast<std::int64_t>(src->count) : 0;
        // Unlike Copy, Delete does not move a bad start into range: the array is left as it is.
        // Only an excessive count is trimmed.
        if (index < 0 || index >= n || count <= 0) return {};
        if (count > n - index) count = n - index;
        // The remaining items go to a new block, so a value sharing the old one is not affected.
        // Removing 2 items at position 1 from 5 keeps those at 0, 3 and 4.
        AggObj* out = NewAgg(budget_, static_cast<std::size_t>(n - count));
        for (std::int64_t k = 0, j = 0; k < n; ++k)
          if (k < index || k >= index + count) out->Items()[j++] = src->Items()[k];
        Val r;
        r.tag = Tag::Dyn;
        r.vt = VarType::Array;
        r.h = out;
        *v = std::move(r);
        return {};
      }
      const bool wide = v->tag == Tag::WStr;
      const std::size_t unit = wide ? 2 : 1;
      const std::string s(StrView(*v));
      const auto n = static_cast<std::int64_t>(s.size() / unit);
      if (index < 1 || index > n || count <= 0) return {};
      if (count > n - index + 1) count = n - index + 1;
      // Joins the part before the cut to the part after it. For "abcdef" with index 2 and count 3
      // these are "a" and "ef", giving "aef".
      std::string out = s.substr(0, static_cast<std::size_t>(index - 1) * unit) +
                        s.substr(static_cast<std::size_t>(index - 1 + count) * unit);
      *v = MakeStr(budget_, out, wide ? Tag::WStr : Tag::Str);
      return {};
    }
    case Intrinsic::Insert: {
      const Val src = Eval(a[0]);
      std::int64_t index = EvalInt(a[2]);
      Val* v = LRef(a[1]);
      const bool wide = v->tag == Tag::WStr;
      const std::size_t unit = wide ? 2 : 1;
      const std::string s(StrView(*v));
      const auto n = static_cast<std::int64_t>(s.size() / unit);
      // A position outside the string is moved to the nearest end. `n + 1` is allowed and means
      // appending.
      if (index < 1) index = 1;
      if (index > n + 1) index = n + 1;
      // Position 3 in a plain string gives offset 2, so inserting "cd" into "abef" there makes
      // "abcdef".
      const std::size_t at = static_cast<std::size_t>(index - 1) * unit;
      std::string out = s.substr(0, at) + std::string(StrView(src)) + s.substr(at);
      *v = MakeStr(budget_, out, wide ? Tag::WStr : Tag::Str);
      return {};
    }
    case Intrinsic::SizeOf:
      return Val::Int(a.empty() ? 4 : static_cast<std::int64_t>(SizeOfType(a[0]->type)));
    case Intrinsic::Include:
    case Intrinsic::Exclude: {
      const std::int64_t m = EvalInt(a[1]);
      // The set has room for members 0 to 255. The test must come before the shifts below, which
      // use the member to pick a word of `bits`.
      if (m < 0 || m > 255) Raise(rt::kOutOfRange);
      Val* v = LRef(a[0]);
      // The change is made in a local copy and stored as a new set. When SetBits gives no bits,
      // the copy stays at zero, which is the empty set.
      std::uint64_t bits[4] = {0, 0, 0, 0};
      if (const std::uint64_t* old = SetBits(*v)) std::memcpy(bits, old, sizeof bits);
      // The upper bits of the member choose the word and the lower six the bit: member 70 is bit 6
      // of word 1.
      const std::uint64_t bit = std::uint64_t{1} << (m & 63);
      if (e->symbol->intrinsic == Intrinsic::Include)
        bits[m >> 6] |= bit;
      else
        bits[m >> 6] &= ~bit;
      *v = MakeSet(budget_, bits);
      return {};
    }
    case Intrinsic::None:
      break;
  }
  // Reached when the symbol carries no intrinsic; each of the cases above returns or raises by
  // itself.
  Raise(rt::kTypeMismatch);
}

// Runs the routine that `hostId` selects. As with the intrinsics, arguments are evaluated case by
// case. Failures leave as exceptions, through Raise for the runtime's fixed errors and Fail for
// messages built here.
Val Machine::System(const Symbol* routine, Span<const RExpr*> args) {
  const auto which = static_cast<Sys>(routine->hostId);
  const Type* result = routine->sig->result;
  // StrView only looks into a value, so the result of this helper has to be kept in a local for as
  // long as its text is used.
  const auto str = [&](std::size_t k) { return Eval(args[k]); };
  switch (which) {
    case Sys::IntToStr:
      return MakeStr(budget_, std::to_string(EvalInt(args[0])));
    case Sys::StrToInt: {
      // Scripts test for -1: a text that is not an Integer answers it instead of raising.
      const Val s = str(0);
      std::int64_t v = 0;
      // The cast tests the 32-bit range: 2147483648 turns into -2147483648, no longer equals `v`,
      // and is treated like unreadable text.
      if (!ParseInteger(StrView(s), v) || v != static_cast<std::int32_t>(v)) v = -1;
      return Val::Int(v);
    }
    case Sys::StrToInt64: {
      const Val s = str(0);
      std::int64_t v = 0;
      if (!ParseInteger(StrView(s), v))
        Fail("'" + std::string(StrView(s)) + "' is not a valid integer value");
      return Val::Int(v);
    }
    case Sys::StrToInt64Def: {
      const Val s = str(0);
      // The default is evaluated even when the text turns out to be valid, so a function call
      // given as the default always runs. StrToUInt64Def evaluates its own only after parsing
      // fails.
      const std::int64_t def = EvalInt(args[1]);
      std::int64_t v = 0;
      return Val::Int(ParseInteger(StrView(s), v) ? v : def, VarType::Int64);
    }
    case Sys::StrToUInt64:
    case Sys::StrToUInt64Def: {
      const Val s = str(0);
      std::uint64_t v = 0;
      if (!ParseUnsigned(StrView(s), v)) {
        if (which == Sys::StrToUInt64) Fail("'" + std::string(StrView(s)) + "' is not a valid integer value");
        v = static_cast<std::uint64_t>(EvalInt(args[1]));
      }
      // The 64 bits are kept in the signed field, and the UInt64 mark is what makes later code
      // such as VariantString read them as unsigned.
      return Val::Int(static_cast<std::int64_t>(v), VarType::UInt64);
    }
    case Sys::Int64ToStr:
      return MakeStr(budget_, std::to_string(EvalInt(args[0])));
    case Sys::UInt64ToStr:
      return MakeStr(budget_, std::to_string(static_cast<std::uint64_t>(EvalInt(args[0]))));
    case Sys::StrGet: {
      Val temp;
      const Val* sv = Peek(args[0], temp);
      const std::int64_t index = EvalInt(args[1]);
      const std::string_view b = StrView(*sv);
      if (index < 1 || static_cast<std::uint64_t>(index) > b.size()) Raise(rt::kStringRange);
      // Going through unsigned char keeps bytes above 127 in the range 128 to 255 instead of
      // making them negative.
      return Val::Int(static_cast<unsigned char>(b[static_cast<std::size_t>(index - 1)]));
    }
    case Sys::StrSet:
    case Sys::WStrSet: {
      const std::int64_t c = EvalInt(args[0]);
      const std::int64_t index = EvalInt(args[1]);
      Val* target = LRef(args[2]);
      const std::size_t unit = which == Sys::WStrSet ? 2 : 1;
      const std::size_t len = StrView(*target).size() / unit;
      if (index < 1 || static_cast<std::uint64_t>(index) > len) Raise(rt::kStringRange);
      // StrView gives read-only access, so the write goes through the buffer that UniqueStr
      // returns. It is asked for only after the index has passed, so a bad index leaves the string
      // untouched.
      char* data = UniqueStr(budget_, *target);
      if (unit == 1) {
        data[index - 1] = static_cast<char>(c);
      } else {
        const auto unitValue = static_cast<char16_t>(c);
        std::memcpy(data + (index - 1) * 2, &unitValue, 2);
      }
      return {};
    }
    case Sys::PadL:
    case Sys::PadR:
    case Sys::PadZ: {
      const Val s = str(0);
      const std::int64_t len = EvalInt(args[1]);
      // PadR alone fills behind the text. PadZ fills in front with zeros, so "7" padded to 3
      // becomes "007".
      return MakeStr(budget_, Padded(StrView(s), len, which == Sys::PadZ ? '0' : ' ', which != Sys::PadR));
    }
    case Sys::GetArrayLength: {
      const Type* t = args[0]->type;
      if (t->kind == TypeKind::StaticArray) return Val::Int(t->high - t->low + 1);
      Val temp;
      const Val* v = Peek(args[0], temp);
      if (v->tag != Tag::Dyn && v->tag != Tag::Agg) {
        // A variant that was never assigned counts as an array without items; one holding anything
        // else that is not an array is a type error.
        if (t->kind == TypeKind::Variant && v->tag == Tag::Empty) return Val::Int(0);
        Raise(rt::kTypeMismatch);
      }
      return Val::Int(v->h != nullptr ? static_cast<std::int64_t>(static_cast<AggObj*>(v->h)->count) : 0);
    }
    case Sys::SetArrayLength: {
      const std::int64_t n = EvalInt(args[1]);
      const Type* t = args[0]->type;
      Val* v = LRef(args[0]);
      // Besides declared dynamic arrays, a variant can be resized if it holds an array or nothing
      // yet. An empty one thereby becomes an array of variants, which VarArrayGet and VarArraySet
      // can then use.
      if (t->kind == TypeKind::DynArray)
        ResizeDyn(budget_, *v, t->element, n);
      else if (t->kind == TypeKind::Variant && (v->tag == Tag::Dyn || v->tag == Tag::Empty))
        ResizeDyn(budget_, *v, BuiltinTypes::Get().variantT, n);
      else
        Raise(rt::kTypeMismatch);
      return {};
    }
    case Sys::Unassigned:
      return Val();
    case Sys::Null: {
      // Both marks are needed: VarIsNull tests the tag, while VarTypeOf reports the variant type.
      Val v;
      v.tag = Tag::Null;
      v.vt = VarType::Null;
      return v;
    }
    case Sys::VarIsEmpty:
    case Sys::VarIsClear:
    case Sys::VarIsNull: {
      const Val v = Eval(args[0]);
      // The three tests differ in small ways: Null is not empty, and only VarIsClear also accepts
      // a nil object.
      bool answer = false;
      if (which == Sys::VarIsNull)
        answer = v.tag == Tag::Null;
      else if (which == Sys::VarIsEmpty)
        answer = v.tag == Tag::Empty;
      else
        answer = v.tag == Tag::Empty || (v.tag == Tag::Obj && v.obj == nullptr);
      return Val::Int(answer, VarType::Boolean);
    }
    case Sys::VarTypeOf: {
      const Val v = Eval(args[0]);
      return Val::Int(v.tag == Tag::Empty ? 0 : static_cast<std::int64_t>(v.vt), VarType::Word);
    }
    case Sys::VarArrayGet: {
      Val temp;
      const Val* v = Peek(args[0], temp);
      const std::int64_t index = EvalInt(args[1]);
      if (v->tag != Tag::Dyn) Raise(rt::kVariantCast);
      auto* a = static_cast<AggObj*>(v->h);
      // Positions start at 0. An array without a block has no valid position, so it fails here
      // before its items are reached.
      if (a == nullptr || index < 0 || static_cast<std::uint64_t>(index) >= a->count) Raise(rt::kOutOfRange);
      return a->Items()[index];
    }
    case Sys::VarArraySet: {
      // The item and the index are evaluated before LRef, so that nothing evaluated later can
      // disturb the pointer to the array.
      Val item = Eval(args[0]);
      const std::int64_t index = EvalInt(args[1]);
      Val* v = LRef(args[2]);
      if (v->tag != Tag::Dyn) Raise(rt::kVariantCast);
      auto* a = static_cast<AggObj*>(v->h);
      if (a == nullptr || index < 0 || static_cast<std::uint64_t>(index) >= a->count) Raise(rt::kOutOfRange);
      a->Items()[index] = std::move(item);
      return {};
    }
    case Sys::RaiseLastException:
      // The last entry of `handling_` is the error being handled most recently. A copy is thrown,
      // so its message, code and row travel on unchanged. Outside a handler the call does nothing.
      if (!handling_.empty()) throw ScriptError(handling_.back());
      return {};
    case Sys::ExceptionType:
      return Val::Int(handling_.empty() ? kErNoError : KindOf(handling_.back()));
    case Sys::ExceptionParam:
      return MakeStr(budget_, handling_.empty() ? std::string() : ParamOf(handling_.back()));
    case Sys::ExceptionProc:
      return Val::Int(0, VarType::LongWord);
    case Sys::ExceptionPos:
      return Val::Int(handling_.empty() ? 0 : handling_.back().row, VarType::LongWord);
    case Sys::ExceptionToString: {
      const std::int64_t kind = EvalInt(args[0]);
      const Val param = str(1);
      return MakeStr(budget_, KindText(kind, std::string(StrView(param))));
    }
    case Sys::RaiseExceptionKind: {
      const std::int64_t kind = EvalInt(args[0]);
      const Val msg = str(1);
      ScriptError err;
      // With the code set, KindOf can answer ExceptionType directly without studying the message.
      // For kinds that have a fixed text, KindText ignores the script's own message.
      err.code = static_cast<int>(kind);
      err.message = KindText(kind, std::string(StrView(msg)));
      throw err;
    }
    case Sys::StrToIntDef: {
      const Val s = str(0);
      const std::int64_t def = EvalInt(args[1]);
      std::int64_t v = 0;
      // The same 32-bit test as in StrToInt, but a failure answers the caller's default, which is
      // not itself checked against that range.
      if (!ParseInteger(StrView(s), v) || v != static_cast<std::int32_t>(v)) v = def;
      return Val::Int(v);
    }
    case Sys::FloatToStr: {
      std::string text = FloatText(Num(args[0]));
      const char sep = program_.DecimalSeparator();
      // FloatText writes at most one dot, the decimal mark, so replacing every dot is enough.
      if (sep != '.')
        for (char& c : text)
          if (c == '.') c = sep;
      return MakeStr(budget_, text);
    }
    case Sys::StrToFloat: {
      const Val s = str(0);
      // The untouched text is kept for the error message, because the working copy has its
      // separator replaced.
      const std::string shown(StrView(s));
      std::string text = shown;
      const char sep = program_.DecimalSeparator();
      bool valid = !text.empty() && static_cast<unsigned char>(text.front()) > ' ';
      if (sep != '.') {
        // When another separator is in force, a dot is not accepted beside it: with a comma, "1,5"
        // is read as 1.5 and "1.5" is an error.
        if (text.find('.') != std::string::npos) valid = false;
        for (char& c : text)
          if (c == sep) c = '.';
      }
      // strtod by itself would also take leading blanks, hexadecimal numbers and words such as
      // "inf" or "nan"; this filter keeps them out.
      for (const char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
          valid = false;
      char* end = nullptr;
      const double d = valid ? std::strtod(text.c_str(), &end) : 0;
      // The whole text must be consumed. For "1.2.3" strtod stops at the second dot, so `end` is
      // not at the terminator and the text is refused.
      if (!valid || end == nullptr || *end != 0) Fail("'" + shown + "' is not a valid floating point value");
      return Val::Real(d);
    }
    case Sys::Pos: {
      const Val sub = str(0);
      const Val s = str(1);
      // An empty search text would be found at the very start and answer 1, so it is handled first
      // and answers 0.
      if (StrView(sub).empty()) return Val::Int(0);
      const auto at = StrView(s).find(StrView(sub));
      // Moves from offsets starting at 0 to string positions starting at 1, which leaves 0 free
      // for "not found": "cd" in "abcd" is at offset 2 and answers 3.
      return Val::Int(at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1);
    }
    case Sys::UpperCase:
    case Sys::LowerCase:
      return StrResult(budget_, Ascii(StrView(str(0)), which == Sys::UpperCase), result);
    case Sys::AnsiUpperCase:
    case Sys::AnsiLowerCase:
      return StrResult(budget_, UnicodeCase(StrView(str(0)), which == Sys::AnsiUpperCase), result);
    case Sys::Trim:
    case Sys::TrimLeft:
    case Sys::TrimRight: {
      const Val v = str(0);
      std::string_view s = StrView(v);
      // Trim matches neither exclusion and so runs both loops. Control characters go along with
      // spaces. The unsigned cast matters where char is signed: UTF-8 bytes above 127 would be
      // negative there and get trimmed.
      if (which != Sys::TrimRight)
        while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
          s.remove_prefix(1);
      if (which != Sys::TrimLeft)
        while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
          s.remove_suffix(1);
      return MakeStr(budget_, s);
    }
    case Sys::StringOfChar:
    case Sys::Replicate: {
      const std::int64_t c = EvalInt(args[0]);
      const std::int64_t n = EvalInt(args[1]);
      if (n <= 0) return MakeStr(budget_, {});
      // Checked before the block is requested, so an oversized count fails without allocating.
      if (static_cast<std::uint64_t>(n) > budget_.limit) Raise(rt::kOutOfMemory);
      StrObj* s = NewStr(budget_, static_cast<std::size_t>(n), static_cast<std::size_t>(n));
      std::memset(s->Data(), static_cast<int>(c & 0xFF), static_cast<std::size_t>(n));
      Val v;
      v.tag = Tag::Str;
      v.vt = VarType::String;
      v.h = s;
      return v;
    }
    case Sys::Format: {
      const Val fmt = str(0);
      // FormatText gets a bare pointer to the array, so this local must hold the list until the
      // text is finished.
      const Val list = Eval(args[1]);
      return MakeStr(budget_, FormatText(StrView(fmt), static_cast<AggObj*>(list.h)));
    }
    case Sys::Round:
    case Sys::Trunc: {
      const double d = Num(args[0]);
      // nearbyint follows the current rounding mode, by default to the nearest even number on a
      // tie: 2.5 gives 2 and 3.5 gives 4. Trunc simply drops the fraction.
      const double r = which == Sys::Round ? std::nearbyint(d) : std::trunc(d);
      // The limit lies just under 2^63, about 9.223e18. Converting a larger, infinite or NaN value
      // to a 64-bit integer would be undefined, so it is refused first.
      if (!std::isfinite(r) || std::fabs(r) >= 9.2e18) Fail("Invalid floating point operation");
      return Val::Int(static_cast<std::int64_t>(r));
    }
    case Sys::Int:
      return Val::Real(std::trunc(Num(args[0])));
    case Sys::Frac: {
      const double d = Num(args[0]);
      // The fraction keeps the sign of the number: -2.5 gives -0.5.
      return Val::Real(d - std::trunc(d));
    }
    case Sys::AbsInt: {
      const std::int64_t v = EvalInt(args[0]);
      // Negated in unsigned arithmetic to avoid signed overflow; the lowest 64-bit value has no
      // positive counterpart and comes back as itself.
      return Val::Int(v < 0 ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)) : v);
    }
    case Sys::AbsReal:
      return Val::Real(std::fabs(Num(args[0])));
    case Sys::Sqrt: {
      const double d = Num(args[0]);
      if (d < 0) Fail("Invalid floating point operation");
      return Val::Real(std::sqrt(d));
    }
    case Sys::Sin:
      return Val::Real(std::sin(Num(args[0])));
    case Sys::Cos:
      return Val::Real(std::cos(Num(args[0])));
    case Sys::Pi:
      return Val::Real(M_PI);
    case Sys::RaiseException: {
      (void)EvalInt(args[0]);
      const Val msg = str(1);
      // The kind argument was evaluated for its side effects only; RaiseExceptionKind is the
      // routine that keeps it. The message goes out without the prefix that Fail adds.
      ScriptError err;
      err.message = std::string(StrView(msg));
      throw err;
    }
    case Sys::ExceptionMessage:
      // Gives the complete message, including any "Exception: " prefix that ExceptionParam would
      // remove.
      return MakeStr(budget_, handling_.empty() ? std::string() : handling_.back().message);
    case Sys::WStrGet: {
      Val temp;
      const Val* s = Peek(args[0], temp);
      const std::int64_t index = EvalInt(args[1]);
      const std::string_view b = StrView(*s);
      if (index < 1 || static_cast<std::size_t>(index) > b.size() / 2) Raise(rt::kStringRange);
      char16_t unit = 0;
      // The text is a plain byte buffer, so the unit is copied out instead of being read through a
      // cast pointer, which could break alignment and aliasing rules.
      std::memcpy(&unit, b.data() + (index - 1) * 2, 2);
      return Val::Int(unit);
    }
  }
  // The switch has no default, which lets a compiler warn when a new Sys value lacks a case. A
  // `hostId` that matches none of the values ends up here.
  Fail(std::string(routine->name) + " is not available");
}

}  // namespace kpascal
