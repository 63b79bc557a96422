// Runtime values: counted strings, aggregates and sets against the program's memory budget.

#include "platform/pascal/Value.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/pascal/Types.h"

namespace kpascal {

// Leaves by a C++ exception, so callers that hold heap objects must already have them in a Val or
// otherwise owned.
void Raise(const char* text) {
  ScriptError e;
  e.message = text;
  throw e;
}

void* MemoryBudget::Allocate(std::size_t bytes) {
  // The first test keeps `limit - bytes` from wrapping below zero. With limit 100 and used 60, a
  // request for 40 passes and one for 41 raises.
  if (bytes > limit || used > limit - bytes) Raise(rt::kOutOfMemory);
  void* p = std::malloc(bytes);
  if (p == nullptr) Raise(rt::kOutOfMemory);
  // Charged only after malloc has succeeded, so a failed request leaves the count as it was.
  used += bytes;
  return p;
}

// `bytes` must equal the size given to Allocate, or the budget drifts; heap objects carry it in
// their header for this.
void MemoryBudget::Free(void* p, std::size_t bytes) {
  used -= bytes;
  std::free(p);
}

namespace {

// The new object starts with one reference, which belongs to the caller. The memory is raw and no
// constructor runs, so the caller must fill in the fields beyond the header.
template <class T>
T* NewHeap(MemoryBudget& budget, std::size_t bytes) {
  auto* h = static_cast<T*>(budget.Allocate(bytes));
  h->refs = 1;
  h->pins = 0;
  h->budget = &budget;
  h->bytes = bytes;
  return h;
}

}  // namespace

// Gives up whatever the value holds and leaves it empty.
void Val::DropSlow() {
  switch (tag) {
    case Tag::Str:
    case Tag::WStr:
    case Tag::Set:
    case Tag::Agg:
    case Tag::Dyn:
      // An object goes away only when both counts are zero. If a Ref still pins it, the memory
      // stays, and the drop of the last pin below frees it.
      if (h != nullptr && --h->refs == 0 && h->pins == 0) {
        if (tag == Tag::Agg || tag == Tag::Dyn) {
          auto* a = static_cast<AggObj*>(h);
          // The items live in malloc memory, so their destructors must be run by hand before the
          // block is freed; nested values are released this way.
          for (std::size_t k = 0; k < a->count; ++k)
            a->Items()[k].~Val();
        }
        h->budget->Free(h, h->bytes);
      }
      break;
    case Tag::Obj:
      if (obj != nullptr) obj->Release();
      break;
    case Tag::Proc:
      if (procObj != nullptr) procObj->Release();
      break;
    case Tag::Ref:
      // The mirror case: the pin goes last, after the owners have already let go.
      if (holder != nullptr && --holder->pins == 0 && holder->refs == 0) FreeHeap(holder);
      break;
    default:
      break;
  }
  // Clearing the tag and pointers keeps a second drop from releasing the same thing again.
  tag = Tag::Empty;
  i = 0;
  routine = nullptr;
  procObj = nullptr;
}

void FreeHeap(HeapObj* h) {
  // Only aggregates are pinned (a var parameter into a record or array element).
  auto* a = static_cast<AggObj*>(h);
  for (std::size_t k = 0; k < a->count; ++k)
    a->Items()[k].~Val();
  h->budget->Free(h, h->bytes);
}

// Makes room for `cap` bytes and a terminating zero. Apart from that zero the text is
// uninitialised, and the caller must write it.
StrObj* NewStr(MemoryBudget& budget, std::size_t len, std::size_t cap) {
  if (cap < len) cap = len;
  // Bounding the capacity first keeps the size sum below from wrapping.
  if (cap > (std::size_t{1} << 40)) Raise(rt::kOutOfMemory);
  auto* s = NewHeap<StrObj>(budget, sizeof(StrObj) + cap + 1);
  s->len = len;
  s->cap = cap;
  s->Data()[len] = 0;
  return s;
}

// Empty text is stored as a null pointer and costs no budget, so readers must accept null. For
// wide strings `text` holds the raw UTF-16 bytes.
Val MakeStr(MemoryBudget& budget, std::string_view text, Tag tag) {
  Val v;
  v.tag = tag;
  v.vt = tag == Tag::Str ? VarType::String : VarType::WideString;
  v.h = nullptr;
  if (!text.empty()) {
    StrObj* s = NewStr(budget, text.size(), text.size());
    std::memcpy(s->Data(), text.data(), text.size());
    v.h = s;
  }
  return v;
}

// The view borrows the string's buffer and must not outlive it. Its length is in bytes for wide
// strings too.
std::string_view StrView(const Val& v) {
  if ((v.tag != Tag::Str && v.tag != Tag::WStr) || v.h == nullptr) return {};
  auto* s = static_cast<StrObj*>(v.h);
  return {s->Data(), s->len};
}

void AppendStr(MemoryBudget& budget, Val& target, std::string_view tail) {
  if (tail.empty()) return;
  auto* s = static_cast<StrObj*>(target.h);
  // Writing in place is allowed only for a sole, unpinned owner with enough room; otherwise other
  // holders would see their text change.
  if (s != nullptr && s->refs == 1 && s->pins == 0 && s->len + tail.size() <= s->cap) {
    std::memcpy(s->Data() + s->len, tail.data(), tail.size());
    s->len += tail.size();
    s->Data()[s->len] = 0;
    return;
  }
  const std::size_t had = s != nullptr ? s->len : 0;
  // A first text gets an exact fit. Going from 10 bytes to 20 reserves 20 + 10 + 16 = 46, so later
  // short tails take the branch above.
  const std::size_t len = had + tail.size();
  // Room to grow: appends in a loop cost amortised constant time.
  StrObj* n = NewStr(budget, len, had == 0 ? len : len + len / 2 + 16);
  if (had != 0) std::memcpy(n->Data(), s->Data(), had);
  std::memcpy(n->Data() + had, tail.data(), tail.size());
  const Tag tag = target.tag == Tag::WStr ? Tag::WStr : Tag::Str;
  Val v;
  v.tag = tag;
  v.vt = tag == Tag::Str ? VarType::String : VarType::WideString;
  v.h = n;
  // The old buffer is kept until both copies are done, so on this path `tail` may point into the
  // target itself.
  target = std::move(v);
}

// Gives `v` a buffer of its own before a write. Null is the answer for a string without a buffer.
char* UniqueStr(MemoryBudget& budget, Val& v) {
  auto* s = static_cast<StrObj*>(v.h);
  if (s == nullptr) return nullptr;
  if (s->refs != 1) {
    Val copy = MakeStr(budget, std::string_view(s->Data(), s->len), v.tag);
    v = std::move(copy);
    s = static_cast<StrObj*>(v.h);
  }
  return s->Data();
}

AggObj* NewAgg(MemoryBudget& budget, std::size_t count) {
  // Keeps the multiplication in the size below from overflowing.
  if (count > (std::size_t{1} << 32)) Raise(rt::kOutOfMemory);
  auto* a = NewHeap<AggObj>(budget, sizeof(AggObj) + count * sizeof(Val));
  a->count = count;
  // Each slot must be constructed before it is assigned, because assignment would otherwise work
  // on garbage as the old value.
  for (std::size_t k = 0; k < count; ++k)
    new (&a->Items()[k]) Val();
  return a;
}

// Copy on write for records and arrays. The copy is one level deep: nested aggregates remain
// shared until they are made unique in turn.
AggObj* UniqueAgg(MemoryBudget& budget, Val& v) {
  auto* a = static_cast<AggObj*>(v.h);
  if (a == nullptr || a->refs == 1) return a;
  AggObj* n = NewAgg(budget, a->count);
  for (std::size_t k = 0; k < a->count; ++k)
    n->Items()[k] = a->Items()[k];
  Val copy;
  copy.tag = v.tag;
  copy.vt = v.vt;
  copy.h = n;
  v = std::move(copy);
  return n;
}

SetObj* NewSet(MemoryBudget& budget) {
  auto* s = NewHeap<SetObj>(budget, sizeof(SetObj));
  std::memset(s->bits, 0, sizeof s->bits);
  return s;
}

// Null stands for the empty set, so callers must test for it before reading the words.
const std::uint64_t* SetBits(const Val& v) {
  if (v.tag != Tag::Set || v.h == nullptr) return nullptr;
  return static_cast<SetObj*>(v.h)->bits;
}

// `bits` is four words, 256 bits, the largest base SetBaseSize allows. A set without members gets
// no heap object.
Val MakeSet(MemoryBudget& budget, const std::uint64_t* bits) {
  Val v;
  v.tag = Tag::Set;
  v.h = nullptr;
  if (bits != nullptr && (bits[0] | bits[1] | bits[2] | bits[3]) != 0) {
    SetObj* s = NewSet(budget);
    std::memcpy(s->bits, bits, sizeof s->bits);
    v.h = s;
  }
  return v;
}

Val InitialValue(MemoryBudget& budget, const Type* t) {
  Val v;
  if (t == nullptr) return v;
  switch (t->kind) {
    case TypeKind::Byte:
    case TypeKind::ShortInt:
    case TypeKind::Word:
    case TypeKind::SmallInt:
    case TypeKind::Cardinal:
    case TypeKind::Integer:
    case TypeKind::Int64:
    case TypeKind::UInt64:
    case TypeKind::Boolean:
    case TypeKind::Char:
    case TypeKind::WideChar:
    case TypeKind::Enum:
      v.tag = Tag::Int;
      break;
    case TypeKind::Single:
    case TypeKind::Double:
    case TypeKind::Extended:
    case TypeKind::Currency:
      v.tag = Tag::Real;
      v.r = 0;
      break;
    case TypeKind::String:
      v.tag = Tag::Str;
      v.h = nullptr;
      break;
    case TypeKind::WideString:
      v.tag = Tag::WStr;
      v.h = nullptr;
      break;
    case TypeKind::Set:
      v.tag = Tag::Set;
      v.h = nullptr;
      break;
    case TypeKind::Record: {
      AggObj* a = NewAgg(budget, t->fields.size());
      v.tag = Tag::Agg;
      // `v` owns the aggregate before the fields are filled, so it is released if a nested value
      // runs out of memory.
      v.h = a;
      for (std::size_t k = 0; k < t->fields.size(); ++k)
        a->Items()[k] = InitialValue(budget, t->fields[k].type);
      break;
    }
    case TypeKind::StaticArray: {
      // Both bounds are included: -5..5 gives 11, and 0..-1 gives an empty array.
      const std::int64_t n = t->high - t->low + 1;
      if (n < 0 || n > (std::int64_t{1} << 28)) Raise(rt::kOutOfMemory);
      AggObj* a = NewAgg(budget, static_cast<std::size_t>(n));
      v.tag = Tag::Agg;
      v.h = a;
      // The element is built once and copied into every slot, so an array of 1000 flat records
      // allocates one record at first.
      const Val first = InitialValue(budget, t->element);
      for (std::int64_t k = 0; k < n; ++k)
        a->Items()[k] = first;  // records inside share until written
      break;
    }
    case TypeKind::DynArray:
    case TypeKind::OpenArray:
    case TypeKind::ArrayOfConst:
      v.tag = Tag::Dyn;
      v.h = nullptr;
      break;
    case TypeKind::Interface:
    case TypeKind::Class:
      v.tag = Tag::Obj;
      v.obj = nullptr;
      break;
    case TypeKind::Proc:
      v.tag = Tag::Proc;
      break;
    default:
      break;
  }
  return v;
}

std::u16string WideOf(const Val& v) {
  if (v.tag == Tag::WStr) {
    const std::string_view b = StrView(v);
    // The view counts bytes and the result counts 16-bit units, so 6 bytes become 3 units.
    return std::u16string(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2);
  }
  return ToUtf16(StrView(v));
}

std::string Utf8Of(const Val& v) {
  if (v.tag == Tag::WStr) {
    const std::string_view b = StrView(v);
    return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2));
  }
  return std::string(StrView(v));
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t k = 0; k < s.size(); ++k) {
    std::uint32_t c = s[k];
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. A lone surrogate is not joined and takes the three-byte form below.
    if (c >= 0xD800 && c < 0xDC00 && k + 1 < s.size() && s[k + 1] >= 0xDC00 && s[k + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[k + 1] - 0xDC00);
      ++k;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t k = 0; k < s.size();) {
    const auto c = static_cast<unsigned char>(s[k]);
    std::uint32_t cp = c;
    std::size_t n = 0;
    if (c >= 0xF0 && c < 0xF8) {
      cp = c & 0x07;
      n = 3;
    } else if (c >= 0xE0) {
      // The lead byte gives the top bits and the number of bytes to follow. For E2 82 AC, cp
      // starts at 2, becomes 0x82 and ends as 0x20AC.
      cp = c & 0x0F;
      n = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      n = 1;
    }
    if (c >= 0x80 && n == 0) n = 0;  // a stray continuation byte stands for itself
    std::size_t k2 = k + 1;
    // Stops at the end of the text, so a sequence cut short is not read past the buffer.
    for (std::size_t m = 0; m < n && k2 < s.size(); ++m, ++k2)
      cp = (cp << 6) | (static_cast<unsigned char>(s[k2]) & 0x3F);
    k = k2;
    // Code points beyond 16 bits are split into two units: 0x1F600 leaves 0xF600, which gives D83D
    // and DE00, the reverse of ToUtf8.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace kpascal
