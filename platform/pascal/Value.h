#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kpascal {

struct Type;
struct Symbol;

/// What a runtime value holds. Integers of every width, Boolean, Char, WideChar and
/// enumerations are `Int`; records and static arrays are `Agg` (copied on write), dynamic
/// and open arrays `Dyn` (shared).
enum class Tag : std::uint8_t { Empty, Null, Int, Real, Str, WStr, Set, Agg, Dyn, Obj, Proc, Ref };

/// The type tags a Variant reports, as the platform's variants number them.
enum class VarType : std::uint16_t {
  Empty = 0,
  Null = 1,
  SmallInt = 2,
  Integer = 3,
  Single = 4,
  Double = 5,
  Currency = 6,
  Date = 7,
  WideString = 8,
  Boolean = 11,
  Unknown = 13,  // an interface
  ShortInt = 16,
  Byte = 17,
  Word = 18,
  LongWord = 19,
  Int64 = 20,
  UInt64 = 21,
  String = 0x100,
  Array = 0x2000,
};

/// Counts the bytes of one program's strings, arrays, records and sets against its budget.
/// Used by the thread running the program; raises "Out of memory" past the limit.
struct MemoryBudget {
  std::size_t used = 0;
  std::size_t limit = std::size_t{256} << 20;
  void* Allocate(std::size_t bytes);
  void Free(void* p, std::size_t bytes);
};

/// The header of a heap value (string, aggregate, set). Not thread-safe: a program's values
/// stay on the thread that runs it. `pins` keep it alive for a `var` parameter without
/// counting as a share, so writes through the variable still happen in place.
struct HeapObj {
  std::uint32_t refs;
  std::uint32_t pins;
  MemoryBudget* budget;
  std::size_t bytes;  // the allocation, header included
};

/// A byte string (UTF-8) or a UTF-16 string (`len` in bytes either way); 1-based for scripts.
struct StrObj : HeapObj {
  std::size_t len;
  std::size_t cap;
  char* Data() { return reinterpret_cast<char*>(this + 1); }
};

struct Val;

/// A record, a static array or a dynamic array: `count` values after the header.
struct AggObj : HeapObj {
  std::size_t count;
  Val* Items() { return reinterpret_cast<Val*>(this + 1); }
};

/// A set of at most 256 members as a bit mask.
struct SetObj : HeapObj {
  std::uint64_t bits[4];
};

/// An object of the host seen by scripts (an interface or an imported class instance):
/// intrusively counted, asked for other interfaces by type. The host implements it; the
/// calls come from the thread running the script.
class HostObject {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  /// This object as `target` (an interface or class type), counted, or null when it is not one.
  virtual HostObject* Query(const Type* target) = 0;

 protected:
  ~HostObject() = default;
};

/// A tagged runtime value of 32 bytes: copying shares heap values by their count.
struct Val {
  Tag tag = Tag::Empty;
  VarType vt = VarType::Empty;  // what a Variant holds (kept for every value)
  union {
    std::int64_t i = 0;
    double r;
    HeapObj* h;
    HostObject* obj;
    Val* ref;
  };
  union {
    const Symbol* routine = nullptr;  // Proc: the routine
    HeapObj* holder;                  // Ref: the heap value pinned for it (may be null)
  };
  HostObject* procObj = nullptr;  // Proc: the object of a method pointer

  Val() = default;
  Val(const Val& o) : tag(o.tag), vt(o.vt), i(o.i), routine(o.routine), procObj(o.procObj) { Retain(); }
  Val(Val&& o) noexcept : tag(o.tag), vt(o.vt), i(o.i), routine(o.routine), procObj(o.procObj) {
    o.tag = Tag::Empty;
    o.i = 0;
    o.routine = nullptr;
    o.procObj = nullptr;
  }
  Val& operator=(const Val& o) {
    if (this != &o) {
      Val copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  Val& operator=(Val&& o) noexcept {
    if (this != &o) {
      Drop();
      tag = o.tag;
      vt = o.vt;
      i = o.i;
      routine = o.routine;
      procObj = o.procObj;
      o.tag = Tag::Empty;
      o.i = 0;
      o.routine = nullptr;
      o.procObj = nullptr;
    }
    return *this;
  }
  ~Val() { Drop(); }

  static Val Int(std::int64_t v, VarType t = VarType::Integer) {
    Val x;
    x.tag = Tag::Int;
    x.vt = t;
    x.i = v;
    return x;
  }
  static Val Real(double v, VarType t = VarType::Double) {
    Val x;
    x.tag = Tag::Real;
    x.vt = t;
    x.r = v;
    return x;
  }
  bool IsHeap() const { return tag >= Tag::Str && tag <= Tag::Dyn; }

 private:
  void Retain() const {
    if (IsHeap()) {
      if (h != nullptr) ++h->refs;
    } else if (tag == Tag::Obj) {
      if (obj != nullptr) obj->AddRef();
    } else if (tag == Tag::Proc) {
      if (procObj != nullptr) procObj->AddRef();
    } else if (tag == Tag::Ref && holder != nullptr) {
      ++holder->pins;
    }
  }
  void Drop() {
    if (tag <= Tag::Real) return;
    DropSlow();
  }
  void DropSlow();
};

static_assert(sizeof(Val) <= 32, "a value stays within 32 bytes");

// Heap values and strings (Value.cpp). Every function that allocates may raise "Out of memory".

/// Frees a heap value whose counts reached zero (its items first).
void FreeHeap(HeapObj* h);
/// A new string of `len` bytes (contents undefined) with room for `cap`.
StrObj* NewStr(MemoryBudget& budget, std::size_t len, std::size_t cap);
Val MakeStr(MemoryBudget& budget, std::string_view s, Tag tag = Tag::Str);
std::string_view StrView(const Val& v);  // bytes of a Str or WStr (empty for null)
/// Appends to the string in `target` in place when it is not shared (growing by doubling).
void AppendStr(MemoryBudget& budget, Val& target, std::string_view tail);
/// Makes the string in `v` unshared, so that a write changes no other copy.
char* UniqueStr(MemoryBudget& budget, Val& v);
AggObj* NewAgg(MemoryBudget& budget, std::size_t count);
/// Makes the aggregate in `v` unshared (copy on write).
AggObj* UniqueAgg(MemoryBudget& budget, Val& v);
SetObj* NewSet(MemoryBudget& budget);
/// The set's bits (null: empty).
const std::uint64_t* SetBits(const Val& v);
Val MakeSet(MemoryBudget& budget, const std::uint64_t* bits);

/// The initial value of a variable of type `t` (zero, empty string, records and static arrays
/// filled with their fields' initial values).
Val InitialValue(MemoryBudget& budget, const Type* t);

// UTF-8 and UTF-16 conversions of string values.
std::string ToUtf8(std::u16string_view s);
std::u16string ToUtf16(std::string_view s);
/// The text of a Str or WStr value as UTF-16 and as UTF-8.
std::u16string WideOf(const Val& v);
std::string Utf8Of(const Val& v);

/// A runtime error or a script exception: the text and where it was raised.
struct ScriptError {
  std::string message;
  bool placed = false;  // pos and file were set by the statement that raised it
  std::uint32_t file = 0, row = 0, col = 0;
  bool stop = false;  // "Script stopped": no handler catches it
  int code = -1;      // RaiseException's TIFException code; -1: taken from the message
};

/// Raises a runtime error with a fixed text.
[[noreturn]] void Raise(const char* text);

namespace rt {
inline constexpr const char* kDivByZero = "divide by Zero";
inline constexpr const char* kStringRange = "Out of string range";
inline constexpr const char* kOutOfRange = "Out Of Range";
inline constexpr const char* kNilInterface = "Nil interface";
inline constexpr const char* kNotSupported = "Interface not supported";
inline constexpr const char* kNullPointer = "Null Pointer Exception";
inline constexpr const char* kVariantCast = "Invalid variant type cast";
inline constexpr const char* kTypeMismatch = "Type Mismatch";
inline constexpr const char* kStopped = "Script stopped";
inline constexpr const char* kStackRange = "Out Of Stack Range";
inline constexpr const char* kOutOfMemory = "Out of memory";
}  // namespace rt

}  // namespace kpascal
