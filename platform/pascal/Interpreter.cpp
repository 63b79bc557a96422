// The interpreter over the checked tree: statements, expressions, calls and errors.

#include "platform/pascal/Interpreter.h"

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "platform/pascal/Host.h"
#include "platform/pascal/Types.h"

namespace kpascal {

namespace {

// Slot count of the chunks PushFrame adds after the first. A routine that needs more gets a chunk
// of exactly its own size, so a frame lies whole in one chunk and its slots can be indexed from a
// single pointer.
constexpr std::size_t kChunkSlots = 16384;
// The first chunk is small: a machine is made for every call from C++ (a notification script's
// event), and most calls need a few frames; deep recursion goes on in full-size chunks.
constexpr std::size_t kFirstChunkSlots = 256;

// Drops the temporaries a statement made, also when it raised.
struct TempMark {
  std::vector<std::unique_ptr<Val>>& temps;
  // Length of the list when the statement began. Statements nest through calls: a routine called
  // midway takes a higher mark and drops what it added itself, so the caller's temporaries live
  // until the caller's own mark goes.
  std::size_t mark;
  explicit TempMark(std::vector<std::unique_ptr<Val>>& t) : temps(t), mark(t.size()) {}
  ~TempMark() {
    if (temps.size() != mark) temps.resize(mark);
  }
};

// Integer values wrap to their type as scripts expect (2147483647 + 1 is -2147483648).
inline std::int64_t Wrap(std::int64_t v, const Type* t) {
  // The casts keep the low bits and read them with the type's sign: 300 as Byte is 44, 200 as
  // ShortInt is -56, 3000000000 as Integer is -1294967296. Boolean turns a nonzero value into 1.
  // Kinds without a case, such as Int64 and UInt64, keep all 64 bits.
  switch (t->kind) {
    case TypeKind::Byte:
      return static_cast<std::uint8_t>(v);
    case TypeKind::ShortInt:
      return static_cast<std::int8_t>(v);
    case TypeKind::Word:
      return static_cast<std::uint16_t>(v);
    case TypeKind::SmallInt:
      return static_cast<std::int16_t>(v);
    case TypeKind::Cardinal:
      return static_cast<std::uint32_t>(v);
    case TypeKind::Integer:
      return static_cast<std::int32_t>(v);
    case TypeKind::Char:
      return static_cast<std::uint8_t>(v);
    case TypeKind::WideChar:
      return static_cast<std::uint16_t>(v);
    case TypeKind::Boolean:
      return v != 0;
    default:
      return v;
  }
}

// Chooses the type tag that goes with a value of this static type. Char and WideChar map to the
// string tags because MakeVariant turns a character into one-character text, and Extended is
// tagged as Double. A kind without a case is tagged Integer, so a new kind whose tag matters needs
// a case here.
VarType VarTypeOf(const Type* t) {
  switch (t->kind) {
    case TypeKind::Byte:
      return VarType::Byte;
    case TypeKind::ShortInt:
      return VarType::ShortInt;
    case TypeKind::Word:
      return VarType::Word;
    case TypeKind::SmallInt:
      return VarType::SmallInt;
    case TypeKind::Cardinal:
      return VarType::LongWord;
    case TypeKind::Int64:
      return VarType::Int64;
    case TypeKind::UInt64:
      return VarType::UInt64;
    case TypeKind::Single:
      return VarType::Single;
    case TypeKind::Currency:
      return VarType::Currency;
    case TypeKind::Double:
    case TypeKind::Extended:
      return VarType::Double;
    case TypeKind::Boolean:
      return VarType::Boolean;
    case TypeKind::String:
    case TypeKind::Char:
      return VarType::String;
    case TypeKind::WideString:
    case TypeKind::WideChar:
      return VarType::WideString;
    case TypeKind::Interface:
    case TypeKind::Class:
      return VarType::Unknown;
    case TypeKind::DynArray:
    case TypeKind::StaticArray:
      return VarType::Array;
    default:
      return VarType::Integer;
  }
}

bool IsStr(const Type* t) {
  return t->kind == TypeKind::String;
}

// Wide text is stored as raw bytes, two per UTF-16 unit, so 'abc' takes 6 bytes. Code that takes a
// length from StrView of such a value has to halve it, as Index and Assign do.
Val MakeWide(MemoryBudget& budget, std::u16string_view s) {
  return MakeStr(budget, std::string_view(reinterpret_cast<const char*>(s.data()), s.size() * 2), Tag::WStr);
}

std::string CharUtf8(std::int64_t unit) {
  const char16_t c = static_cast<char16_t>(unit);
  return ToUtf8(std::u16string_view(&c, 1));
}

// Takes leading blanks, one sign, then decimal digits or hexadecimal ones after $ or 0x: '-$1F'
// gives -31. Everything after the prefix must be a digit, so a trailing blank or a missing digit
// answers false. `out` is written on success only.
bool ParseInt(std::string_view s, std::int64_t& out) {
  std::size_t k = 0;
  while (k < s.size() && (s[k] == ' ' || s[k] == '\t'))
    ++k;
  bool neg = false;
  if (k < s.size() && (s[k] == '-' || s[k] == '+')) neg = s[k++] == '-';
  bool hex = false;
  if (k < s.size() && s[k] == '$') {
    hex = true;
    ++k;
  } else if (k + 1 < s.size() && s[k] == '0' && (s[k + 1] == 'x' || s[k + 1] == 'X')) {
    hex = true;
    k += 2;
  }
  if (k >= s.size()) return false;
  std::uint64_t v = 0;
  for (; k < s.size(); ++k) {
    const char c = s[k];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    // The magnitude grows in unsigned arithmetic, where wrapping is defined. For decimal text,
    // dividing back reveals a lost high part and the number is refused; hexadecimal text is exempt
    // and keeps its low 64 bits, so '$FFFFFFFFFFFFFFFF' reads as -1.
    const std::uint64_t next = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (next / (hex ? 16 : 10) != v && !hex) return false;
    v = next;
  }
  // Negating in unsigned form handles '-9223372036854775808', whose magnitude has no positive
  // counterpart in int64.
  out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

bool ParseReal(std::string_view s, double& out) {
  // strtod needs zero-terminated text, which a string_view does not promise, hence the copy. It
  // also gives something to trim.
  std::string text(s);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so the text counts as a number only when
  // the stop is at the terminator and something was read: '1.5 ' passes once trimmed, '1.5x' does
  // not.
  return end != nullptr && *end == 0 && end != text.c_str();
}

// Variant contents as numbers and text; anything else is "Invalid variant type cast".
std::int64_t VariantInt(const Val& v) {
  switch (v.tag) {
    case Tag::Empty:
      return 0;
    case Tag::Int:
      return v.i;
    case Tag::Real:
      // Casting a real outside the int64 range is undefined in C++, so the bound sits just under
      // 2^63, about 9.223e18. nearbyint follows the current rounding mode, by default ties to
      // even: 2.5 gives 2 and 3.5 gives 4.
      if (!std::isfinite(v.r) || std::fabs(v.r) > 9.2e18) Raise(rt::kVariantCast);
      return static_cast<std::int64_t>(std::nearbyint(v.r));
    case Tag::Str:
    case Tag::WStr: {
      std::int64_t out = 0;
      const std::string s = Utf8Of(v);
      // Whole numbers are read exactly first, so long ones do not lose digits in a double. What
      // ParseInt refuses is tried as a real and rounded: '12.6' gives 13, and '12 ' with its
      // trailing blank arrives at 12 this way.
      if (ParseInt(s, out)) return out;
      double d = 0;
      if (ParseReal(s, d) && std::isfinite(d) && std::fabs(d) < 9.2e18)
        return static_cast<std::int64_t>(std::nearbyint(d));
      break;
    }
    default:
      break;
  }
  Raise(rt::kVariantCast);
}

double VariantReal(const Val& v) {
  switch (v.tag) {
    case Tag::Empty:
      return 0;
    case Tag::Int:
      // Unsigned values sit in the same signed field, so the tag decides how the bits are read: a
      // payload of -1 tagged UInt64 is about 1.8e19.
      return v.vt == VarType::UInt64 ? static_cast<double>(static_cast<std::uint64_t>(v.i))
                                     : static_cast<double>(v.i);
    case Tag::Real:
      return v.r;
    case Tag::Str:
    case Tag::WStr: {
      double d = 0;
      if (ParseReal(Utf8Of(v), d)) return d;
      break;
    }
    default:
      break;
  }
  Raise(rt::kVariantCast);
}

std::string RealText(double d) {
  if (std::isnan(d)) return "NAN";
  if (std::isinf(d)) return d > 0 ? "INF" : "-INF";
  char buf[64];
  // Fifteen significant digits hide the binary rounding of a double: 0.1 + 0.2 prints as 0.3. The
  // G format changes to an exponent from 1E15 upwards and below 0.0001, which is when the code
  // after it has something to tidy.
  std::snprintf(buf, sizeof buf, "%.15G", d);
  std::string s = buf;
  // The platform writes "1E20" and "1.5E-7" without a plus sign or leading exponent zeros.
  const auto e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    const bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0')
      exp.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  return s;
}

std::string VariantText(const Val& v) {
  switch (v.tag) {
    case Tag::Empty:
      return {};
    case Tag::Int:
      // Booleans and unsigned integers share the Int tag with signed ones, so vt has to be asked
      // before the plain signed text is made: a payload of 1 is "True" or "1" depending on it.
      if (v.vt == VarType::Boolean) return v.i != 0 ? "True" : "False";
      if (v.vt == VarType::UInt64) return std::to_string(static_cast<std::uint64_t>(v.i));
      return std::to_string(v.i);
    case Tag::Real:
      return RealText(v.r);
    case Tag::Str:
    case Tag::WStr:
      return Utf8Of(v);
    default:
      break;
  }
  Raise(rt::kVariantCast);
}

bool VariantIsString(const Val& v) {
  return v.tag == Tag::Str || v.tag == Tag::WStr;
}

}  // namespace

// ---- frames

Machine::Machine(Executable& program)
    : program_(program), budget_(program.budget_), globals_(program.globals_.data()) {
  // The limit describes the stack of the thread that constructs the machine, so the machine must
  // run on that same thread. Stacks grow towards low addresses, which is why the limit is the low
  // end plus a reserve. If the bounds cannot be read, stackLimit_ is left as it was.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0) {
      // A small stack keeps at least half of itself for the host's own calls.
      const std::size_t reserve = std::min(Executable::kStackReserve, size / 2);
      stackLimit_ = reinterpret_cast<std::uintptr_t>(low) + reserve;
    }
    pthread_attr_destroy(&attr);
  }
}

// Frames are taken in stack order from chunks. The chunk table may reallocate, but the slot arrays
// behind it stay where they are, and frame_ as well as references to variables passed to routines
// depend on that.
Val* Machine::PushFrame(std::size_t slots) {
  if (chunks_.empty()) {
    chunks_.emplace_back();
    chunks_.back().size = std::max(kFirstChunkSlots, slots);
    chunks_.back().data = std::make_unique<Val[]>(chunks_.back().size);
    chunk_ = 0;
  }
  Chunk* c = &chunks_[chunk_];
  // A frame is not split. With 200 of 256 slots used, a frame of 100 leaves the last 56 idle and
  // starts in the next chunk.
  if (c->used + slots > c->size) {
    ++chunk_;
    if (chunk_ == chunks_.size()) {
      chunks_.emplace_back();
      chunks_.back().size = std::max(kChunkSlots, slots);
      chunks_.back().data = std::make_unique<Val[]>(chunks_.back().size);
    } else if (chunks_[chunk_].size < slots) {
      // This chunk was left over from deeper calls and holds no live frame, so its storage can be
      // replaced by a larger array without invalidating a pointer to a slot.
      chunks_[chunk_].size = slots;
      chunks_[chunk_].data = std::make_unique<Val[]>(slots);
    }
    c = &chunks_[chunk_];
  }
  Val* f = c->data.get() + c->used;
  c->used += slots;
  return f;
}

void Machine::PopFrame(Val* frame, std::size_t slots) {
  // Resetting the slots lets go of strings, aggregates and objects now, not when some later call
  // happens to reuse the memory.
  for (std::size_t k = 0; k < slots; ++k)
    frame[k] = Val();
  Chunk* c = &chunks_[chunk_];
  c->used -= slots;
  // Frames must be popped in the reverse order of pushing. When the first frame of a later chunk
  // goes, the previous chunk becomes current again; the emptied one is kept, so a loop calling
  // across the boundary does not allocate on each round.
  if (c->used == 0 && chunk_ > 0 && frame == c->data.get()) --chunk_;
}

void Machine::EnterRoutine() {
  CheckStop();
  // Two limits work together: depth_ caps the number of script frames, and the address of this
  // native frame tells how near the recursive evaluator is to the end of the thread's stack. A
  // stackLimit_ of zero turns the second off. Callers come here before PushFrame, so a raise
  // leaves no frame behind.
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (depth_ >= Executable::kMaxFrames || (stackLimit_ != 0 && here < stackLimit_)) Raise(rt::kStackRange);
}

Machine::RoutineInfo& Machine::Info(const Symbol* routine) {
  // Entries are held by pointer, so the reference returned stays valid while nested calls add
  // other routines to the map. CallScript relies on this: it keeps its reference while arguments
  // are evaluated.
  auto& slot = infos_[routine];
  if (slot == nullptr) {
    slot = std::make_unique<RoutineInfo>();
    const auto found = program_.bodies_.find(routine);
    if (found == program_.bodies_.end()) Raise(rt::kNullPointer);
    slot->routine = found->second;
    // The starting frame is built once per routine and then copied into the slots of each call.
    // The result and the locals get the initial value of their type; other slots, those of the
    // parameters among them, stay default values.
    slot->initial.resize(found->second->frameSlots);
    if (found->second->result != nullptr)
      slot->initial[found->second->result->slot] = InitialValue(budget_, found->second->result->type);
    for (const Symbol* l : found->second->locals)
      slot->initial[l->slot] = InitialValue(budget_, l->type);
  }
  return *slot;
}

void Machine::RaiseStop() {
  ScriptError e;
  e.message = rt::kStopped;
  // The flag separates a stop request from an ordinary error: ExecTryExcept passes it on without
  // running its handler, while ExecTryFinally still runs its block.
  e.stop = true;
  throw e;
}

void Machine::Place(ScriptError& e) const {
  // The first catcher on the way out fixes the position and later ones leave it alone. Otherwise
  // an error would take the position of whatever statement current_ names later, for example one
  // in a finally block.
  if (e.placed || current_ == nullptr) return;
  e.placed = true;
  e.file = current_->pos.file;
  e.row = current_->pos.row;
  e.col = current_->pos.col;
}

ScriptError Machine::OutOfMemory() const {
  ScriptError e;
  e.message = rt::kOutOfMemory;
  // A failed allocation arrives as a C++ exception without a position, so it is placed here by the
  // same rule as script errors.
  Place(e);
  return e;
}

void Machine::RunMain() {
  const RProgram* tree = program_.tree_;
  try {
    if (tree->main != nullptr) Exec(tree->main);
  } catch (ScriptError& e) {
    Place(e);
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory();
  }
}

Val Machine::CallRoutine(const RRoutine* routine, std::vector<Val>& args) {
  RoutineInfo& info = Info(routine->symbol);
  EnterRoutine();
  const std::size_t slots = routine->frameSlots;
  Val* frame = PushFrame(slots);
  // The whole frame is filled before the arguments are moved in, so when fewer arguments than
  // parameters are given the rest keep their starting values. Surplus arguments are ignored.
  for (std::size_t k = 0; k < slots; ++k)
    frame[k] = info.initial[k];
  const auto& params = routine->symbol->sig->params;
  for (std::size_t k = 0; k < params.size() && k < args.size(); ++k)
    frame[k] = std::move(args[k]);
  Val* saved = frame_;
  frame_ = frame;
  ++depth_;
  struct Leave {
    Machine& m;
    Val* saved;
    Val* frame;
    std::size_t slots;
    ~Leave() {
      // This runs on return and on a raise alike. The caller's frame is made current again before
      // the callee's slots are cleared.
      --m.depth_;
      m.frame_ = saved;
      m.PopFrame(frame, slots);
    }
  } leave{*this, saved, frame, slots};
  try {
    Exec(routine->body);
  } catch (ScriptError& e) {
    Place(e);
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory();
  }
  // The result is moved into the return value before the destructor of Leave clears the frame. A
  // procedure answers an empty value.
  return routine->result != nullptr ? std::move(frame[routine->result->slot]) : Val();
}

// ---- statements

Machine::Flow Machine::ExecList(Span<const RStmt*> list) {
  for (std::size_t k = 0; k < list.size(); ++k) {
    Flow f = Exec(list[k]);
    if (f == Flow::Normal) continue;
    // Break, Continue and Exit travel upwards unchanged until a loop or the routine call takes
    // them. A Goto is first looked up among the labels of this list.
    if (f != Flow::Goto) return f;
    // A jump to a label of this list (or of an enclosing one, found further out).
    std::size_t target = list.size();
    for (std::size_t j = 0; j < list.size(); ++j)
      if (list[j]->kind == SKind::Labeled && list[j]->label == gotoLabel_) target = j;
    if (target == list.size()) return f;
    gotoLabel_ = nullptr;
    // The loop's own increment then lands on the label. For a label at position 0 the subtraction
    // wraps to the largest size_t and the increment brings it back to 0, which unsigned arithmetic
    // defines.
    k = target - 1;
  }
  return Flow::Normal;
}

Machine::Flow Machine::Exec(const RStmt* s) {
  if (s == nullptr) return Flow::Normal;
  // An error is placed at the statement running when it was raised (see Place).
  current_ = s;
  {
    // Nested blocks recurse natively without passing EnterRoutine, so statements need a stack
    // check of their own.
    CheckStack();
    switch (s->kind) {
      case SKind::Block:
        return ExecList(s->body);
      case SKind::Assign: {
        // Pointers from LRef may refer to temporaries until the statement is done, so they are
        // dropped at the end of the case and not sooner.
        const TempMark mark(temps_);
        Assign(s);
        return Flow::Normal;
      }
      case SKind::PropSet: {
        const TempMark mark(temps_);
        PropSet(s);
        return Flow::Normal;
      }
      case SKind::Call: {
        const TempMark mark(temps_);
        Call(s->a);
        return Flow::Normal;
      }
      case SKind::If:
        if (EvalInt(s->a) != 0) return Exec(s->body[0]);
        return s->body.size() > 1 ? Exec(s->body[1]) : Flow::Normal;
      case SKind::Case:
        return ExecCase(s);
      case SKind::For:
        return ExecFor(s);
      case SKind::While:
        while (EvalInt(s->a) != 0) {
          const Flow f = Exec(s->body[0]);
          // The body has moved current_ to its own statements. Setting it back places an error in
          // the next test of the condition at the loop. Continue needs no branch: it falls through
          // to the stop check and the next test.
          current_ = s;
          if (f == Flow::Break) break;
          if (f == Flow::Exit || f == Flow::Goto) return f;
          // Without a check on each round, a loop whose body calls no routine would run on after a
          // stop request.
          CheckStop();
        }
        return Flow::Normal;
      case SKind::Repeat:
        for (;;) {
          const Flow f = ExecList(s->body);
          current_ = s;
          if (f == Flow::Break) break;
          if (f == Flow::Exit || f == Flow::Goto) return f;
          // The condition is tested after the body, which therefore runs at least once, and a true
          // value ends the loop. A Continue in the body still comes through this test.
          if (EvalInt(s->a) != 0) break;
          CheckStop();
        }
        return Flow::Normal;
      case SKind::Break:
        return Flow::Break;
      case SKind::Continue:
        return Flow::Continue;
      case SKind::Exit:
        return Flow::Exit;
      case SKind::With:
        return ExecWith(s);
      case SKind::TryExcept:
        return ExecTryExcept(s);
      case SKind::TryFinally:
        return ExecTryFinally(s);
      case SKind::Goto:
        CheckStop();  // a jump backwards is a loop
        // The flow value alone cannot say where to go, so the label travels in this member until
        // an ExecList that contains it clears it.
        gotoLabel_ = s->label;
        return Flow::Goto;
      case SKind::Labeled:
        return s->body.empty() ? Flow::Normal : Exec(s->body[0]);
      case SKind::Empty:
        return Flow::Normal;
    }
    return Flow::Normal;
  }
  return Flow::Normal;
}

Machine::Flow Machine::ExecFor(const RStmt* s) {
  // Both bounds are evaluated once, before the variable is written, so `for i := i to i + 3` uses
  // the old i for both, and changing a variable used in the upper bound inside the body does not
  // alter the number of rounds.
  const std::int64_t from = EvalInt(s->a);
  const std::int64_t to = EvalInt(s->b);
  const Type* t = s->var->type;
  Val& v = Slot(s->var);
  // An empty range returns before the variable is touched, so it keeps its former value.
  if (s->down ? from < to : from > to) return Flow::Normal;
  v.i = from;
  const RStmt* body = s->body[0];
  for (;;) {
    Flow f = Flow::Normal;
    if (body->kind == SKind::Assign) {
      // The commonest loop body, without the dispatch of Exec.
      current_ = body;
      const TempMark mark(temps_);
      Assign(body);
    } else {
      f = Exec(body);
    }
    current_ = s;
    if (f == Flow::Break) break;
    if (f == Flow::Exit || f == Flow::Goto) return f;
    CheckStop();
    // The end is tested before the step. Stepping first would wrap a Byte loop running to 255 back
    // to 0 and it would not finish. It also means the variable holds the last value used after a
    // full run: after `for i := 1 to 3` it is 3. A body that moves the variable past the bound
    // ends the loop too.
    if (s->down ? v.i <= to : v.i >= to) break;
    v.i = Wrap(s->down ? v.i - 1 : v.i + 1, t);
  }
  return Flow::Normal;
}

Machine::Flow Machine::ExecCase(const RStmt* s) {
  const Type* sel = s->a->type;
  const RStmt* chosen = nullptr;
  if (sel->kind == TypeKind::String || sel->kind == TypeKind::WideString ||
      (sel->kind == TypeKind::Variant && false)) {
    const Val v = Eval(s->a);
    const std::string text = Utf8Of(v);
    // Branches are tried in order and the first with a matching label wins. Text must match byte
    // for byte in UTF-8, so 'A' does not select a branch for 'a'.
    for (const RCaseBranch& b : s->branches) {
      for (const RCaseLabel& l : b.labels)
        if (l.low.s == text) chosen = b.body;
      if (chosen != nullptr) break;
    }
  } else {
    std::int64_t v = 0;
    if (sel->kind == TypeKind::Variant)
      v = VariantInt(Eval(s->a));
    else
      v = EvalInt(s->a);
    for (const RCaseBranch& b : s->branches) {
      // Ranges include both ends: 1..5 takes 1 and 5. A Variant selector was converted before, so
      // the text '3' selects the label 3.
      for (const RCaseLabel& l : b.labels)
        if (l.range ? (v >= l.low.i && v <= l.high.i) : v == l.low.i) chosen = b.body;
      if (chosen != nullptr) break;
    }
  }
  if (chosen != nullptr) return Exec(chosen);
  if (s->hasElse) return ExecList(s->handler);
  return Flow::Normal;
}

Machine::Flow Machine::ExecTryExcept(const RStmt* s) {
  std::optional<ScriptError> caught;
  Flow f = Flow::Normal;
  const std::size_t withDepth = with_.size();
  const Val* savedFrame = frame_;
  const std::size_t depth = depth_;
  try {
    f = ExecList(s->body);
  } catch (ScriptError& e) {
    Place(e);
    if (e.stop) throw;  // a stop request ends the script; no handler keeps it running
    // Moving the error out lets the handler run after the C++ catch block has ended, so an error
    // raised by the handler is an ordinary new exception for the blocks further out.
    caught = std::move(e);
  } catch (const std::bad_alloc&) {
    caught = OutOfMemory();
  }
  if (!caught) return f;
  // An ExecWith that raised while still collecting its objects has no guard in place yet, so
  // entries it had pushed are cut off here. frame_ and depth_ need no such step: the guards of the
  // calls restored them while unwinding.
  with_.resize(withDepth);
  (void)savedFrame;
  (void)depth;
  // Errors being handled form a stack. A handler nested in this one pushes its own on top, and the
  // guard uncovers the outer one again even when the handler raises.
  handling_.push_back(std::move(*caught));
  struct Pop {
    std::vector<ScriptError>& h;
    ~Pop() { h.pop_back(); }
  } pop{handling_};
  return ExecList(s->handler);
}

Machine::Flow Machine::ExecTryFinally(const RStmt* s) {
  Flow f = Flow::Normal;
  std::optional<ScriptError> caught;
  try {
    f = ExecList(s->body);
  } catch (ScriptError& e) {
    Place(e);
    // Stop requests are held here like other errors, so the finally block runs for them as well
    // and the error goes on afterwards with its flag intact.
    caught = std::move(e);
  } catch (const std::bad_alloc&) {
    caught = OutOfMemory();
  }
  if (caught) {
    // The finally block runs on the way out; a fault in it replaces the first.
    ExecList(s->handler);
    throw std::move(*caught);
  }
  const Flow g = ExecList(s->handler);
  // A jump out of the finally block replaces that of the body: Break in the body and Exit in the
  // block leave the routine. With an error pending the block's flow is dropped instead and the
  // error continues.
  return g != Flow::Normal ? g : f;
}

Machine::Flow Machine::ExecWith(const RStmt* s) {
  const std::size_t depth = with_.size();
  // Entries are keyed by the expression node of the object. When Eval meets the same node inside
  // the body it answers the stored value, so the call is not repeated. Objects are taken from left
  // to right, so a later one can already use an earlier one.
  for (const RExpr* o : s->args) {
    // Records are reached through their variable; objects and values of calls are taken once.
    if (o->kind == RKind::Call || o->kind == RKind::PropGet) with_.push_back(WithEntry{o, Eval(o)});
  }
  struct Pop {
    std::vector<WithEntry>& w;
    std::size_t d;
    ~Pop() { w.resize(d); }
  } pop{with_, depth};
  return Exec(s->body[0]);
}

Val Machine::WithValue(const RExpr* e, bool& found) {
  // The search goes from the innermost with statement outwards and compares node addresses, not
  // the objects the nodes evaluate to.
  for (auto it = with_.rbegin(); it != with_.rend(); ++it)
    if (it->object == e) {
      found = true;
      return it->value;
    }
  found = false;
  return {};
}

void Machine::Assign(const RStmt* s) {
  const RExpr* target = s->a;
  const RExpr* value = s->b;
  const Type* t = target->type;
  if (target->kind == RKind::Var) {
    if (IsOrdinal(t)) {
      if (value->kind == RKind::Binary && (value->op == Op::Add || value->op == Op::Sub) &&
          IsInteger(value->type) && IsInteger(value->left->type) && IsInteger(value->right->type)) {
        // `a := b + c` of integers, the commonest statement of loops, without further calls.
        const auto x = static_cast<std::uint64_t>(Operand(value->left));
        const auto y = static_cast<std::uint64_t>(Operand(value->right));
        Slot(target->symbol).i =
            Wrap(static_cast<std::int64_t>(value->op == Op::Add ? x + y : x - y), value->type);
        return;
      }
      const std::int64_t v = EvalInt(value);
      // Only the payload is written; the slot keeps the tags it got from its initial value. That
      // is enough for ordinals and avoids building a whole Val.
      Slot(target->symbol).i = v;
      return;
    }
    if (IsReal(t)) {
      const double v = EvalReal(value);
      Slot(target->symbol).r = v;
      return;
    }
    if (IsStr(t) && AppendInPlace(Slot(target->symbol), target->symbol, value)) return;
    // The old content is replaced after the new value is complete, so `s := f(s)` reads the old
    // text and an error in the call leaves the variable as it was.
    Val v = Eval(value);
    Slot(target->symbol) = std::move(v);
    return;
  }
  if (target->kind == RKind::Index &&
      (target->left->type->kind == TypeKind::String || target->left->type->kind == TypeKind::WideString)) {
    // The value and the index are evaluated before the string is located, because a call in either
    // may assign to the variable and make a pointer taken earlier stale.
    const std::int64_t ch = EvalInt(value);
    const std::int64_t index = EvalInt(target->right);
    Val* str = LRef(target->left);
    const bool wide = target->left->type->kind == TypeKind::WideString;
    const std::size_t len = StrView(*str).size() / (wide ? 2 : 1);
    if (index < 1 || static_cast<std::size_t>(index) > len) Raise(rt::kStringRange);
    // UniqueStr is asked for storage of this value's own, so that other values sharing the text do
    // not change with it. It comes after the range check, so a bad index does not copy the text.
    char* data = UniqueStr(budget_, *str);
    if (wide) {
      const auto unit = static_cast<char16_t>(ch);
      std::memcpy(data + (index - 1) * 2, &unit, 2);
    } else {
      data[index - 1] = static_cast<char>(ch);
    }
    return;
  }
  Val v = Eval(value);
  // The pointer is used at once. Held across the evaluation of the value, it could point into an
  // aggregate that a call has replaced in the meantime.
  Val* p = LRef(target);
  *p = std::move(v);
}

// ---- expressions

Val Machine::ConstValue(const RExpr* e) {
  const Type* t = e->type;
  if (IsOrdinal(t)) return Val::Int(e->value.i, VarTypeOf(t));
  if (IsReal(t)) return Val::Real(e->value.r, VarTypeOf(t));
  // A folded conversion into another kind (a character into a string, a number into a
  // Variant) converts the constant itself: the folded value keeps only the source's fields.
  if ((e->kind == RKind::Convert || e->kind == RKind::Cast) && e->left != nullptr &&
      e->left->type->kind != t->kind)
    return Convert(Eval(e->left), e->left->type, t, e->kind == RKind::Cast);
  switch (t->kind) {
    case TypeKind::String:
      return MakeStr(budget_, e->value.s);
    case TypeKind::WideString:
      return MakeWide(budget_, ToUtf16(e->value.s));
    case TypeKind::Set:
      return MakeSet(budget_, e->value.set);
    case TypeKind::Variant:
      if (!e->value.s.empty()) return MakeStr(budget_, e->value.s);
      return Val::Int(e->value.i);
    case TypeKind::Nil: {
      Val v;
      v.tag = Tag::Obj;
      v.obj = nullptr;
      return v;
    }
    case TypeKind::Interface:
    case TypeKind::Class: {
      Val v;
      v.tag = Tag::Obj;
      v.obj = nullptr;
      return v;
    }
    default:
      return InitialValue(budget_, t);
  }
}

double Machine::Num(const RExpr* e) {
  // Integer operands are computed as integers and widened afterwards, so a real division of 7 by 2
  // becomes 7.0 / 2.0 and gives 3.5. Unsigned 64-bit values are widened from their unsigned
  // reading, or large ones would turn negative.
  if (IsInteger(e->type)) {
    const std::int64_t v = EvalInt(e);
    return e->type->kind == TypeKind::UInt64 ? static_cast<double>(static_cast<std::uint64_t>(v))
                                             : static_cast<double>(v);
  }
  return EvalReal(e);
}

double Machine::EvalReal(const RExpr* e) {
  if (e->isConst) return IsInteger(e->type) ? static_cast<double>(e->value.i) : e->value.r;
  CheckStack();
  switch (e->kind) {
    case RKind::Var:
      return Slot(e->symbol).r;
    case RKind::Binary: {
      const double x = Num(e->left);
      const double y = Num(e->right);
      switch (e->op) {
        case Op::Add:
          return x + y;
        case Op::Sub:
          return x - y;
        case Op::Mul:
          return x * y;
        case Op::Divide:
          // Scripts get an error here where plain C++ would carry on with an infinity or a NaN.
          if (y == 0) Raise(rt::kDivByZero);
          return x / y;
        default:
          break;
      }
      break;
    }
    case RKind::Unary:
      if (e->op == Op::Neg) return -Num(e->left);
      return Num(e->left);
    case RKind::Convert:
    case RKind::Cast:
      if (IsNumeric(e->left->type)) {
        const double v = Num(e->left);
        // Passing through float gives a Single its real precision even though slots hold doubles:
        // 0.1 becomes 0.10000000149011612.
        return e->type->kind == TypeKind::Single ? static_cast<double>(static_cast<float>(v)) : v;
      }
      break;
    default:
      break;
  }
  // Calls, fields, elements and properties take the general path, whose answer may still carry an
  // integer payload, so the tag is checked before the field is read.
  const Val v = Eval(e);
  return v.tag == Tag::Int ? static_cast<double>(v.i) : v.r;
}

std::int64_t Machine::EvalInt(const RExpr* e) {
  if (e->isConst) return e->value.i;
  CheckStack();
  switch (e->kind) {
    case RKind::Var:
      return Slot(e->symbol).i;
    case RKind::Binary:
      return BinaryInt(e);
    case RKind::Unary: {
      const std::int64_t v = EvalInt(e->left);
      // For Boolean `not` is logical, for integers bitwise and narrowed to the type: `not 5` is -6
      // as Integer and 250 as Byte.
      if (e->op == Op::Not) return e->type->kind == TypeKind::Boolean ? (v == 0) : Wrap(~v, e->type);
      // Subtracting from zero in unsigned form makes the negation of the smallest value wrap to
      // itself, where a signed negation would be undefined.
      if (e->op == Op::Neg)
        return Wrap(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)), e->type);
      return v;
    }
    case RKind::Convert:
    case RKind::Cast:
      if (IsOrdinal(e->left->type)) return Wrap(EvalInt(e->left), e->type);
      break;
    default:
      break;
  }
  // Eval in turn sends ordinal unary and binary operators back to EvalInt, so the two share the
  // work by node kind. A result that is not an integer, as from a Variant, is converted by the
  // rules of VariantInt.
  const Val v = Eval(e);
  if (v.tag == Tag::Int) return v.i;
  return VariantInt(v);
}

std::int64_t Machine::BinaryInt(const RExpr* e) {
  const Type* t = e->type;
  if (t->kind == TypeKind::Boolean) {
    switch (e->op) {
      case Op::And:
      case Op::Or:
      case Op::Xor:
        if (e->left->type->kind == TypeKind::Boolean && e->right->type->kind == TypeKind::Boolean) {
          // Both operands are evaluated, as scripts rely on.
          const bool x = EvalInt(e->left) != 0;
          const bool y = EvalInt(e->right) != 0;
          return e->op == Op::And ? (x && y) : e->op == Op::Or ? (x || y) : (x != y);
        }
        break;
      default:
        return Compare(e);
    }
    // Logic with an operand that is not Boolean, such as a Variant, is worked out on variants and
    // the outcome reduced to 0 or 1.
    const Val v = BinaryVariant(e);
    return VariantInt(v) != 0;
  }
  if (!IsInteger(e->left->type) || !IsInteger(e->right->type)) {
    const Val v = EvalGeneral(e);
    return v.tag == Tag::Int ? v.i : VariantInt(v);
  }
  const std::int64_t x = Operand(e->left);
  const std::int64_t y = Operand(e->right);
  const auto ux = static_cast<std::uint64_t>(x);
  const auto uy = static_cast<std::uint64_t>(y);
  const bool unsignedOp = t->kind == TypeKind::UInt64;
  switch (e->op) {
    case Op::Add:
      return Wrap(static_cast<std::int64_t>(ux + uy), t);
    case Op::Sub:
      return Wrap(static_cast<std::int64_t>(ux - uy), t);
    case Op::Mul:
      return Wrap(static_cast<std::int64_t>(ux * uy), t);
    case Op::Divide:
    case Op::IntDiv:
      if (y == 0) Raise(rt::kDivByZero);
      if (unsignedOp) return static_cast<std::int64_t>(ux / uy);
      // The quotient would be 2^63, which int64 cannot hold, and the processor may trap on it. The
      // wrapped answer is the dividend itself. Mod has the same trouble, hence its own test for -1
      // with the remainder 0.
      if (x == INT64_MIN && y == -1) return Wrap(INT64_MIN, t);
      // C++ division cuts towards zero: -7 div 2 is -3, and the matching -7 mod 2 is -1.
      return Wrap(x / y, t);
    case Op::Mod:
      if (y == 0) Raise(rt::kDivByZero);
      if (unsignedOp) return static_cast<std::int64_t>(ux % uy);
      if (y == -1) return 0;
      return Wrap(x % y, t);
    case Op::And:
      return Wrap(x & y, t);
    case Op::Or:
      return Wrap(x | y, t);
    case Op::Xor:
      return Wrap(x ^ y, t);
    case Op::Shl:
      // The count is masked because shifting by the full width or more is undefined in C++. A
      // count of 64 therefore leaves the value unchanged and 65 acts as 1.
      return Wrap(static_cast<std::int64_t>(ux << (y & 63)), t);
    case Op::Shr:
      // 32-bit types are shifted as 32 bits, filling with zeros: -1 shr 28 is 15. Shifting the
      // sign-extended 64-bit form would bring ones down into the low half and give -1 again. Here
      // the count is masked to 0..31.
      if (t->kind == TypeKind::Integer || t->kind == TypeKind::Cardinal)
        return Wrap(static_cast<std::int64_t>(static_cast<std::uint32_t>(ux) >> (y & 31)), t);
      return Wrap(static_cast<std::int64_t>(ux >> (y & 63)), t);
    default:
      break;
  }
  return 0;
}

bool Machine::Compare(const RExpr* e) {
  const Type* ta = e->left->type;
  const Type* tb = e->right->type;
  int order = 0;
  if (e->op == Op::In) {
    const std::int64_t v = EvalInt(e->left);
    Val set = Eval(e->right);
    const std::uint64_t* bits = SetBits(set);
    // A set is four words of 64 bits. The value 70 is looked up in word 70 >> 6 = 1 at bit 70 & 63
    // = 6. Values outside 0..255 are not members, and asking for them is not an error.
    return bits != nullptr && v >= 0 && v < 256 && ((bits[v >> 6] >> (v & 63)) & 1);
  }
  if (e->op == Op::Is) {
    Val v = Eval(e->left);
    if (v.tag != Tag::Obj || v.obj == nullptr) return false;
    HostObject* q = v.obj->Query(e->right->type);
    if (q == nullptr) return false;
    // Query hands over a counted reference. The test needs only the answer, so the reference is
    // given back at once.
    q->Release();
    return true;
  }
  if (ta->kind == TypeKind::Variant || tb->kind == TypeKind::Variant) {
    const Val v = BinaryVariant(e);
    return v.i != 0;
  }
  // Two ordinals compare by number, except a Char with a WideChar: their codes belong to different
  // encodings, so that pair goes on to the branch that compares both as UTF-16 text.
  if (IsOrdinal(ta) && IsOrdinal(tb) && !(IsStringLike(ta) && IsStringLike(tb) && ta->kind != tb->kind)) {
    const std::int64_t x = EvalInt(e->left);
    const std::int64_t y = EvalInt(e->right);
    if (ta->kind == TypeKind::UInt64 && tb->kind == TypeKind::UInt64)
      order = static_cast<std::uint64_t>(x) < static_cast<std::uint64_t>(y)   ? -1
              : static_cast<std::uint64_t>(x) > static_cast<std::uint64_t>(y) ? 1
                                                                              : 0;
    else
      order = x < y ? -1 : x > y ? 1 : 0;
  } else if (IsNumeric(ta) && IsNumeric(tb)) {
    const double x = Num(e->left);
    const double y = Num(e->right);
    order = x < y ? -1 : x > y ? 1 : 0;
  } else if (ta->kind == TypeKind::String && tb->kind == TypeKind::String) {
    // Constants are compared where they lie; values are held while both sides are evaluated.
    Val ha, hb;
    if (!e->left->isConst) ha = Eval(e->left);
    if (!e->right->isConst) hb = Eval(e->right);
    const std::string_view x = e->left->isConst ? e->left->value.s : StrView(ha);
    const std::string_view y = e->right->isConst ? e->right->value.s : StrView(hb);
    const int r = x.compare(y);
    order = r < 0 ? -1 : r > 0 ? 1 : 0;
  } else if (IsStringLike(ta) && IsStringLike(tb)) {
    const Val a = Eval(e->left);
    const Val b = Eval(e->right);
    auto text = [](const Val& v, const Type* t) -> std::u16string {
      if (t->kind == TypeKind::Char || t->kind == TypeKind::WideChar)
        return t->kind == TypeKind::Char ? ToUtf16(std::string(1, static_cast<char>(v.i)))
                                         : std::u16string(1, static_cast<char16_t>(v.i));
      return WideOf(v);
    };
    if (ta->kind == TypeKind::String && tb->kind == TypeKind::String) {
      const int r = StrView(a).compare(StrView(b));
      order = r < 0 ? -1 : r > 0 ? 1 : 0;
    } else {
      const std::u16string x = text(a, ta), y = text(b, tb);
      order = x < y ? -1 : x > y ? 1 : 0;
    }
  } else if (ta->kind == TypeKind::Set || tb->kind == TypeKind::Set) {
    const Val a = Eval(e->left);
    const Val b = Eval(e->right);
    // A set value without storage stands for the empty set, so it is replaced by zero words and
    // needs no branches of its own below. <= asks for a subset and >= for a superset: [1, 2] <=
    // [1, 2, 3] is true.
    static const std::uint64_t kNone[4] = {0, 0, 0, 0};
    const std::uint64_t* x = SetBits(a) != nullptr ? SetBits(a) : kNone;
    const std::uint64_t* y = SetBits(b) != nullptr ? SetBits(b) : kNone;
    bool eq = true, sub = true, sup = true;
    for (int k = 0; k < 4; ++k) {
      eq = eq && x[k] == y[k];
      sub = sub && (x[k] & ~y[k]) == 0;
      sup = sup && (y[k] & ~x[k]) == 0;
    }
    switch (e->op) {
      case Op::Eq:
        return eq;
      case Op::Ne:
        return !eq;
      case Op::Le:
        return sub;
      case Op::Ge:
        return sup;
      default:
        return false;
    }
  } else {
    // Objects, nil and routine values: identity.
    const Val a = Eval(e->left);
    const Val b = Eval(e->right);
    // Two routine values are the same when routine and object both agree, so one method taken from
    // two objects compares unequal. A nil object and an unassigned routine value count as equal to
    // each other.
    const bool same = a.i == b.i && (a.tag != Tag::Proc || b.tag != Tag::Proc ||
                                     (a.routine == b.routine && a.procObj == b.procObj));
    const bool aNil = (a.tag == Tag::Obj && a.obj == nullptr) || (a.tag == Tag::Proc && a.routine == nullptr);
    const bool bNil = (b.tag == Tag::Obj && b.obj == nullptr) || (b.tag == Tag::Proc && b.routine == nullptr);
    const bool eq = (aNil && bNil) || (!aNil && !bNil && same);
    return e->op == Op::Eq ? eq : !eq;
  }
  switch (e->op) {
    case Op::Eq:
      return order == 0;
    case Op::Ne:
      return order != 0;
    case Op::Lt:
      return order < 0;
    case Op::Gt:
      return order > 0;
    case Op::Le:
      return order <= 0;
    case Op::Ge:
      return order >= 0;
    default:
      return false;
  }
}

Val Machine::BinarySet(const RExpr* e) {
  const Val a = Eval(e->left);
  const Val b = Eval(e->right);
  static const std::uint64_t kNone[4] = {0, 0, 0, 0};
  const std::uint64_t* x = SetBits(a) != nullptr ? SetBits(a) : kNone;
  const std::uint64_t* y = SetBits(b) != nullptr ? SetBits(b) : kNone;
  std::uint64_t out[4];
  // Add is the union, Sub the difference and the remaining operator the intersection, word by
  // word: [1, 2, 3] - [2] is [1, 3].
  for (int k = 0; k < 4; ++k)
    out[k] = e->op == Op::Add ? (x[k] | y[k]) : e->op == Op::Sub ? (x[k] & ~y[k]) : (x[k] & y[k]);
  return MakeSet(budget_, out);
}

Val Machine::BinaryVariant(const RExpr* e) {
  Val a = MakeVariant(Eval(e->left), e->left->type);
  Val b = MakeVariant(Eval(e->right), e->right->type);
  // The range test needs the relational operators to stand together in Op, from Eq to Ge. An
  // operator inserted between them would be treated as a comparison.
  const bool relational = e->op >= Op::Eq && e->op <= Op::Ge;
  if (a.tag == Tag::Null || b.tag == Tag::Null) {
    if (relational) {
      // Null equals Null and nothing else, and the ordering operators answer False for it. In
      // arithmetic a Null operand makes the result Null, whatever the other side is.
      const bool eq = a.tag == b.tag;
      return Val::Int(e->op == Op::Eq ? eq : e->op == Op::Ne ? !eq : false, VarType::Boolean);
    }
    Val n;
    n.tag = Tag::Null;
    n.vt = VarType::Null;
    return n;
  }
  if (e->op == Op::Add && VariantIsString(a) && VariantIsString(b)) {
    // One wide operand makes the joined text wide, so its characters are not squeezed into the
    // narrower form.
    if (a.tag == Tag::WStr || b.tag == Tag::WStr) return MakeWide(budget_, WideOf(a) + WideOf(b));
    return MakeStr(budget_, Utf8Of(a) + Utf8Of(b));
  }
  if (relational) {
    int order = 0;
    if (VariantIsString(a) && VariantIsString(b)) {
      const std::string x = Utf8Of(a), y = Utf8Of(b);
      order = x < y ? -1 : x > y ? 1 : 0;
    } else if (a.tag == Tag::Real || b.tag == Tag::Real || VariantIsString(a) || VariantIsString(b)) {
      // Text against a number is compared as numbers, and text that is not numeric raises a cast
      // error. So '10' is greater than 9, while the two texts '10' and '9' compare by characters
      // and give the opposite order.
      const double x = VariantReal(a), y = VariantReal(b);
      order = x < y ? -1 : x > y ? 1 : 0;
    } else {
      const std::int64_t x = VariantInt(a), y = VariantInt(b);
      order = x < y ? -1 : x > y ? 1 : 0;
    }
    bool r = false;
    switch (e->op) {
      case Op::Eq:
        r = order == 0;
        break;
      case Op::Ne:
        r = order != 0;
        break;
      case Op::Lt:
        r = order < 0;
        break;
      case Op::Gt:
        r = order > 0;
        break;
      case Op::Le:
        r = order <= 0;
        break;
      default:
        r = order >= 0;
        break;
    }
    return Val::Int(r, VarType::Boolean);
  }
  const bool boolean = a.vt == VarType::Boolean && b.vt == VarType::Boolean;
  const bool real = a.tag == Tag::Real || b.tag == Tag::Real ||
                    (e->op == Op::Divide && (VariantIsString(a) || VariantIsString(b)));
  // Operators that are defined on integers skip this part even for real operands and round them
  // through VariantInt: 7.6 div 2 is 8 div 2, which gives 4.
  if (real && e->op != Op::IntDiv && e->op != Op::Mod && e->op != Op::And && e->op != Op::Or &&
      e->op != Op::Xor && e->op != Op::Shl && e->op != Op::Shr) {
    const double x = VariantReal(a), y = VariantReal(b);
    switch (e->op) {
      case Op::Add:
        return Val::Real(x + y);
      case Op::Sub:
        return Val::Real(x - y);
      case Op::Mul:
        return Val::Real(x * y);
      default:
        if (y == 0) Raise(rt::kDivByZero);
        return Val::Real(x / y);
    }
  }
  const std::int64_t x = VariantInt(a), y = VariantInt(b);
  const auto ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
  std::int64_t r = 0;
  switch (e->op) {
    case Op::Add:
      r = static_cast<std::int64_t>(ux + uy);
      break;
    case Op::Sub:
      r = static_cast<std::int64_t>(ux - uy);
      break;
    case Op::Mul:
      r = static_cast<std::int64_t>(ux * uy);
      break;
    case Op::Divide:
    case Op::IntDiv:
    case Op::Mod:
      if (y == 0) Raise(rt::kDivByZero);
      // Dividing by -1 is done as an unsigned negation, because the smallest int64 has no positive
      // counterpart and a signed division would overflow.
      if (y == -1)
        r = e->op == Op::Mod ? 0 : static_cast<std::int64_t>(0 - ux);
      else
        r = e->op == Op::Mod ? x % y : x / y;
      break;
    case Op::And:
      r = boolean ? ((x != 0) && (y != 0)) : (x & y);
      break;
    case Op::Or:
      r = boolean ? ((x != 0) || (y != 0)) : (x | y);
      break;
    case Op::Xor:
      r = boolean ? ((x != 0) != (y != 0)) : (x ^ y);
      break;
    case Op::Shl:
      r = static_cast<std::int64_t>(ux << (y & 63));
      break;
    case Op::Shr:
      r = static_cast<std::int64_t>(ux >> (y & 63));
      break;
    default:
      break;
  }
  // Integer results are not wrapped to 32 bits but tagged by size: 2000000000 + 2000000000 gives
  // 4000000000 as Int64. An Int64 operand keeps the result Int64 even when it is small.
  const bool wide = a.vt == VarType::Int64 || b.vt == VarType::Int64 || r != static_cast<std::int32_t>(r);
  return Val::Int(r, boolean ? VarType::Boolean : wide ? VarType::Int64 : VarType::Integer);
}

Val Machine::MakeVariant(Val v, const Type* from) {
  if (from->kind == TypeKind::Variant || from->kind == TypeKind::Error) return v;
  // A Variant holds no character kind, so characters become text of length one. A nil becomes the
  // empty Variant, and other values keep their payload and only change their tag.
  if (from->kind == TypeKind::Char) return MakeStr(budget_, std::string(1, static_cast<char>(v.i)));
  if (from->kind == TypeKind::WideChar) {
    const char16_t c = static_cast<char16_t>(v.i);
    return MakeWide(budget_, std::u16string_view(&c, 1));
  }
  if (from->kind == TypeKind::Nil) return Val();
  v.vt = VarTypeOf(from);
  return v;
}

Val Machine::Convert(Val v, const Type* from, const Type* to, bool cast) {
  if (from == to) return v;
  const TypeKind tk = to->kind;
  if (tk == TypeKind::Variant) return MakeVariant(std::move(v), from);
  if (tk == TypeKind::Error) return v;
  const bool fromVariant = from->kind == TypeKind::Variant;
  if (IsInteger(to) || tk == TypeKind::Enum) {
    // A Variant is first turned into an integer, rounding or parsing as needed, then wrapped to
    // the target: the text '300' assigned to a Byte gives 44.
    if (fromVariant) return Val::Int(Wrap(VariantInt(v), to), VarTypeOf(to));
    if (IsOrdinal(from)) return Val::Int(Wrap(v.i, to), VarTypeOf(to));
    if (cast && IsStringLike(from)) Raise(rt::kTypeMismatch);
  }
  if (tk == TypeKind::Boolean) {
    if (fromVariant) {
      // The two words are recognised by name; other text has to be numeric and is true when
      // nonzero, so '2' gives True and 'yes' raises a cast error.
      if (VariantIsString(v)) {
        const std::string s = Utf8Of(v);
        if (SameName(s, "true")) return Val::Int(1, VarType::Boolean);
        if (SameName(s, "false")) return Val::Int(0, VarType::Boolean);
      }
      return Val::Int(VariantInt(v) != 0, VarType::Boolean);
    }
    if (IsOrdinal(from)) return Val::Int(v.i != 0, VarType::Boolean);
  }
  if (IsReal(to)) {
    double d = 0;
    if (fromVariant)
      d = VariantReal(v);
    else if (IsInteger(from))
      d = from->kind == TypeKind::UInt64 ? static_cast<double>(static_cast<std::uint64_t>(v.i))
                                         : static_cast<double>(v.i);
    else if (IsReal(from))
      d = v.r;
    else
      Raise(rt::kTypeMismatch);
    if (tk == TypeKind::Single) d = static_cast<double>(static_cast<float>(d));
    return Val::Real(d, VarTypeOf(to));
  }
  if (tk == TypeKind::String) {
    if (from->kind == TypeKind::Char) return MakeStr(budget_, std::string(1, static_cast<char>(v.i)));
    if (from->kind == TypeKind::WideChar) return MakeStr(budget_, CharUtf8(v.i));
    if (from->kind == TypeKind::WideString) return MakeStr(budget_, Utf8Of(v));
    if (fromVariant) return MakeStr(budget_, VariantText(v));
    if (from->kind == TypeKind::String) return v;
  }
  if (tk == TypeKind::WideString) {
    if (from->kind == TypeKind::Char)
      return MakeWide(budget_, ToUtf16(std::string(1, static_cast<char>(v.i))));
    if (from->kind == TypeKind::WideChar) {
      const char16_t c = static_cast<char16_t>(v.i);
      return MakeWide(budget_, std::u16string_view(&c, 1));
    }
    if (from->kind == TypeKind::String) return MakeWide(budget_, ToUtf16(StrView(v)));
    if (fromVariant) return MakeWide(budget_, ToUtf16(VariantText(v)));
  }
  if (tk == TypeKind::Char || tk == TypeKind::WideChar) {
    if (IsOrdinal(from)) return Val::Int(Wrap(v.i, to));
    if (fromVariant) {
      if (VariantIsString(v)) {
        const std::u16string w = WideOf(v);
        // Text converts to a character when it is exactly one UTF-16 unit long. For Char the unit
        // must also fit one byte, as narrowing it would silently yield a different character.
        if (w.size() != 1 || (tk == TypeKind::Char && w[0] > 0xFF)) Raise(rt::kVariantCast);
        return Val::Int(w[0]);
      }
      return Val::Int(Wrap(VariantInt(v), to));
    }
    if (IsStringLike(from)) {
      const std::u16string w = WideOf(v);
      if (w.size() != 1) Raise(rt::kTypeMismatch);
      return Val::Int(w[0]);
    }
  }
  if (tk == TypeKind::Interface || tk == TypeKind::Class) {
    if (from->kind == TypeKind::Nil || (fromVariant && v.tag == Tag::Empty)) {
      Val n;
      n.tag = Tag::Obj;
      n.obj = nullptr;
      return n;
    }
    if (v.tag != Tag::Obj) Raise(fromVariant ? rt::kVariantCast : rt::kTypeMismatch);
    if (v.obj == nullptr) return v;
    if (!cast && !fromVariant) return v;  // a descendant: the same object
    // An explicit cast or a Variant says nothing certain about the object's type, so the object
    // itself is asked. Its refusal is an error here, unlike with the `is` operator.
    HostObject* q = v.obj->Query(to);
    if (q == nullptr) Raise(fromVariant ? rt::kVariantCast : rt::kTypeMismatch);
    Val r;
    r.tag = Tag::Obj;
    r.obj = q;  // counted by Query
    return r;
  }
  if (tk == TypeKind::Proc) {
    if (from->kind == TypeKind::Nil) {
      Val n;
      n.tag = Tag::Proc;
      return n;
    }
    return v;
  }
  if (tk == TypeKind::DynArray && from->kind == TypeKind::Nil) {
    Val n;
    n.tag = Tag::Dyn;
    n.h = nullptr;
    return n;
  }
  if (fromVariant) Raise(rt::kVariantCast);
  // A cast that no rule above handled passes only when the value is stored the same way as the
  // target type, judged by the tag of the target's initial value.
  if (cast && v.tag != InitialValue(budget_, to).tag) Raise(rt::kTypeMismatch);
  return v;
}

// Answers a pointer for reading without copying. Variables, and fields reached through them, are
// read where they lie; everything else is evaluated into `temp`, which the caller has to keep as
// long as it uses the pointer.
const Val* Machine::Peek(const RExpr* e, Val& temp) {
  if (e->kind == RKind::Var) return &Slot(e->symbol);
  if (e->kind == RKind::Field) {
    const Val* base = Peek(e->left, temp);
    if (base->tag != Tag::Agg || base->h == nullptr) Raise(rt::kNullPointer);
    const Val* item = &static_cast<AggObj*>(base->h)->Items()[e->index];
    if (base == &temp) {
      // The item lies inside the aggregate that `temp` keeps alive. Assigning it to `temp`
      // directly could free that aggregate while it is being read, so it is copied out first.
      Val copy = *item;
      temp = std::move(copy);
      return &temp;
    }
    return item;
  }
  temp = Eval(e);
  return &temp;
}

Val Machine::Index(const RExpr* e) {
  const Type* t = e->left->type;
  // The index comes first because evaluating it may run a call that changes the array or string.
  // No script code runs between finding the base and reading from it.
  const std::int64_t index = EvalInt(e->right);
  Val temp;
  const Val* base = Peek(e->left, temp);
  if (t->kind == TypeKind::String || t->kind == TypeKind::WideString) {
    const std::string_view s = StrView(*base);
    const bool wide = t->kind == TypeKind::WideString;
    const std::size_t len = s.size() / (wide ? 2 : 1);
    if (index < 1 || static_cast<std::size_t>(index) > len) Raise(rt::kStringRange);
    // String positions start at 1, so 'abc'[1] reads byte 0. Going through unsigned char gives
    // codes 128 to 255 for high bytes instead of negative numbers.
    if (!wide) return Val::Int(static_cast<unsigned char>(s[static_cast<std::size_t>(index - 1)]));
    char16_t unit = 0;
    std::memcpy(&unit, s.data() + (index - 1) * 2, 2);
    return Val::Int(unit);
  }
  if (t->kind == TypeKind::Variant) Raise(rt::kVariantCast);
  const std::int64_t low = t->kind == TypeKind::StaticArray ? t->low : 0;
  auto* a = static_cast<AggObj*>(base->h);
  const std::size_t count = a != nullptr ? a->count : 0;
  // With bounds starting at -2, index 0 is item 2. The test against the lower bound comes first,
  // since the unsigned comparison after it would turn a negative offset into a huge one. An array
  // without storage has count 0, so every index raises.
  if (index < low || static_cast<std::uint64_t>(index - low) >= count) Raise(rt::kOutOfRange);
  return a->Items()[index - low];
}

Val* Machine::LRef(const RExpr* e) {
  switch (e->kind) {
    case RKind::Var: {
      Val& raw = RawSlot(e->symbol);
      // The slot of a parameter passed by reference holds a Ref to the caller's variable. It is
      // followed here, and its holder is taken along so that passing the parameter on pins the
      // same aggregate.
      if (raw.tag == Tag::Ref) {
        holder_ = raw.holder;
        return raw.ref;
      }
      holder_ = nullptr;
      return &raw;
    }
    case RKind::Field: {
      Val* base = LRef(e->left);
      if (base->tag != Tag::Agg || base->h == nullptr) Raise(rt::kNullPointer);
      // Records are values, so the path down to the field is made this variable's own before a
      // pointer for writing leaves the method; otherwise a copy that shares the storage would
      // change too.
      AggObj* a = UniqueAgg(budget_, *base);
      holder_ = a;
      return &a->Items()[e->index];
    }
    case RKind::Index: {
      const Type* t = e->left->type;
      // Evaluated before the base is located: a call in the index may reallocate the array, and it
      // may also run LRef, which overwrites holder_.
      const std::int64_t index = EvalInt(e->right);
      Val* base = LRef(e->left);
      if (t->kind == TypeKind::String || t->kind == TypeKind::WideString) Raise(rt::kTypeMismatch);
      // Dynamic arrays are shared: a write reaches every copy. Static and open arrays copy.
      AggObj* a = t->kind == TypeKind::DynArray ? static_cast<AggObj*>(base->h) : UniqueAgg(budget_, *base);
      const std::int64_t low = t->kind == TypeKind::StaticArray ? t->low : 0;
      const std::size_t count = a != nullptr ? a->count : 0;
      if (index < low || static_cast<std::uint64_t>(index - low) >= count) Raise(rt::kOutOfRange);
      holder_ = a;
      return &a->Items()[index - low];
    }
    default:
      break;
  }
  // An expression that is no variable gets a temporary to point at. It is allocated on its own, so
  // its address holds when the list grows, and it lives until the TempMark around it goes.
  temps_.push_back(std::make_unique<Val>(Eval(e)));
  holder_ = nullptr;
  return temps_.back().get();
}

namespace {

bool IsConcat(const RExpr* e) {
  return e->kind == RKind::Binary && e->op == Op::Add && e->type->kind == TypeKind::String && !e->isConst;
}

// A small list kept on the stack up to `N` items.
template <class T, std::size_t N>
struct SmallList {
  T inline_[N];
  std::vector<T> more;
  std::size_t count = 0;
  T& Push() {
    // Inline places are reused as the count falls and rises. Items beyond N live in a vector whose
    // growth moves them, so pointers into the list are reliable for the first N only.
    if (count < N) return inline_[count++];
    ++count;
    return more.emplace_back();
  }
  T& operator[](std::size_t k) { return k < N ? inline_[k] : more[k - N]; }
};

}  // namespace

namespace {

// The leaves of `a + b + c` from the left, at most 16; false when there are more.
bool Leaves(const RExpr* e, const RExpr** out, std::size_t& n) {
  // Descending to the left before the right yields the leaves in source order. On false the array
  // is only partly filled and must not be used for building the result.
  if (IsConcat(e)) return Leaves(e->left, out, n) && Leaves(e->right, out, n);
  if (n == 16) return false;
  out[n++] = e;
  return true;
}

}  // namespace

Val Machine::Concat(const RExpr* e) {
  // The common case: a few constants, string variables and characters of variables. Nothing
  // among them has a side effect, so their bytes are read where they lie.
  const RExpr* leaf[16];
  std::size_t n = 0;
  bool simple = Leaves(e, leaf, n);
  for (std::size_t k = 0; k < n && simple; ++k) {
    const RExpr* x = leaf[k];
    simple =
        (x->isConst && x->type->kind == TypeKind::String) ||
        (x->kind == RKind::Var && (x->type->kind == TypeKind::String || x->type->kind == TypeKind::Char));
  }
  if (simple) {
    std::string_view piece[16];
    char chars[16];
    std::size_t total = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const RExpr* x = leaf[k];
      if (x->isConst) {
        piece[k] = x->value.s;
      } else if (x->type->kind == TypeKind::Char) {
        // The slot keeps the character as a 64-bit number, while the piece has to be a view of one
        // byte with a fixed address, so the byte is stored in a local array.
        chars[k] = static_cast<char>(Slot(x->symbol).i);
        piece[k] = std::string_view(&chars[k], 1);
      } else {
        piece[k] = StrView(Slot(x->symbol));
      }
      total += piece[k].size();
    }
    Val out;
    out.tag = Tag::Str;
    out.vt = VarType::String;
    out.h = nullptr;
    // Empty text is represented by a null handle, so nothing is allocated for it.
    if (total == 0) return out;
    // The total is known before anything is copied, so the whole chain takes one allocation.
    // Joining pair by pair would build and drop an intermediate string for each further operator.
    StrObj* str = NewStr(budget_, total, total);
    out.h = str;
    char* p = str->Data();
    for (std::size_t k = 0; k < n; ++k) {
      if (!piece[k].empty()) std::memcpy(p, piece[k].data(), piece[k].size());
      p += piece[k].size();
    }
    return out;
  }
  // The leaves of `a + b + c` from the left, each kept alive while the result is built.
  SmallList<const RExpr*, 16> stack;
  SmallList<const RExpr*, 16> leaves;
  stack.Push() = e;
  while (stack.count > 0) {
    const RExpr* x = stack[--stack.count];
    // Items past the sixteenth are in the vector and have to be removed there too, or the next
    // Push would append behind a stale one. With 17 items the count falls to 16, more[0] is read
    // and then dropped.
    if (stack.count >= 16) stack.more.pop_back();
    if (IsConcat(x)) {
      // The right side goes on the stack first so that the left one is popped first and the leaves
      // come out, and are evaluated, in source order.
      stack.Push() = x->right;
      stack.Push() = x->left;
    } else {
      leaves.Push() = x;
    }
  }
  SmallList<Val, 8> hold;
  SmallList<std::string_view, 16> pieces;
  SmallList<char, 16> chars;
  std::size_t total = 0;
  for (std::size_t k = 0; k < leaves.count; ++k) {
    const RExpr* x = leaves[k];
    std::string_view piece;
    if (x->isConst && x->type->kind == TypeKind::String) {
      piece = x->value.s;
    } else if (x->type->kind == TypeKind::Char && chars.count < 16) {
      // The piece points into this list itself, so just the 16 inline places are used. Further
      // characters are converted to strings and held like other values.
      char& c = chars.Push();
      c = static_cast<char>(EvalInt(x));
      piece = std::string_view(&c, 1);
    } else {
      // The held value keeps the text alive until the copy at the end, even when a later leaf is a
      // call that assigns to the variable it came from.
      Val& h = hold.Push();
      h = x->type->kind == TypeKind::String ? Eval(x)
                                            : Convert(Eval(x), x->type, BuiltinTypes::Get().stringT, false);
      piece = StrView(h);
    }
    pieces.Push() = piece;
    total += piece.size();
  }
  Val out;
  out.tag = Tag::Str;
  out.vt = VarType::String;
  out.h = nullptr;
  if (total == 0) return out;
  StrObj* str = NewStr(budget_, total, total);
  out.h = str;
  char* p = str->Data();
  for (std::size_t k = 0; k < pieces.count; ++k) {
    const std::string_view piece = pieces[k];
    if (!piece.empty()) std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  }
  return out;
}

bool Machine::AppendInPlace(Val& target, const Symbol* var, const RExpr* value) {
  // `s := s + x + y`: the first piece is the variable itself, the others have no side effects
  // on it (constants, variables, characters), so they are appended to it where it lies.
  if (!IsConcat(value)) return false;
  const RExpr* x = value;
  while (IsConcat(x))
    x = x->left;
  if (x->kind != RKind::Var || x->symbol != var) return false;
  SmallList<const RExpr*, 8> rest;
  // Walking down from the top meets the pieces from the right: for `s + x + y` the list is y, x.
  // The appending loop therefore runs backwards.
  for (x = value; IsConcat(x); x = x->left)
    rest.Push() = x->right;
  // Every piece is checked before the first one is appended, so an answer of false means the
  // target is untouched and Assign can evaluate the expression the ordinary way.
  for (std::size_t k = 0; k < rest.count; ++k)
    if (const RExpr* r = rest[k];
        !(r->isConst || r->kind == RKind::Var ||
          (r->kind == RKind::Convert && (r->left->kind == RKind::Var || r->left->isConst))))
      return false;
  for (std::size_t k = rest.count; k-- > 0;) {
    const RExpr* r = rest[k];
    if (r->isConst && r->type->kind == TypeKind::String) {
      AppendStr(budget_, target, r->value.s);
    } else if (r->type->kind == TypeKind::Char) {
      const char c = static_cast<char>(EvalInt(r));
      AppendStr(budget_, target, std::string_view(&c, 1));
    } else {
      const Val piece = Convert(Eval(r), r->type, BuiltinTypes::Get().stringT, false);
      AppendStr(budget_, target, StrView(piece));
    }
  }
  return true;
}

Val Machine::EvalGeneral(const RExpr* e) {
  const Type* t = e->type;
  // The result type decides who does the work, not the operator. Variant has to be asked first,
  // since its operands may be of quite different types, which BinaryVariant converts itself.
  if (t->kind == TypeKind::Variant) return BinaryVariant(e);
  if (t->kind == TypeKind::Set) return BinarySet(e);
  if (IsStr(t)) return Concat(e);
  if (t->kind == TypeKind::WideString) {
    const Val a = Convert(Eval(e->left), e->left->type, t, false);
    const Val b = Convert(Eval(e->right), e->right->type, t, false);
    return MakeWide(budget_, WideOf(a) + WideOf(b));
  }
  if (IsReal(t)) return Val::Real(EvalReal(e), VarTypeOf(t));
  if (IsOrdinal(t)) return Val::Int(EvalInt(e), VarTypeOf(t));
  if (e->op == Op::As) {
    Val v = Eval(e->left);
    // `as` raises where `is` answers false: once for nil and once, with another message, for an
    // object that does not support the type. The reference from Query is already counted and
    // passes to the result.
    if (v.tag != Tag::Obj || v.obj == nullptr) Raise(rt::kNilInterface);
    HostObject* q = v.obj->Query(e->right->type);
    if (q == nullptr) Raise(rt::kNotSupported);
    Val r;
    r.tag = Tag::Obj;
    r.obj = q;
    return r;
  }
  Raise(rt::kTypeMismatch);
}

Val Machine::Eval(const RExpr* e) {
  if (e->isConst) return ConstValue(e);
  CheckStack();
  const Type* t = e->type;
  switch (e->kind) {
    case RKind::Var:
      return Slot(e->symbol);
    case RKind::Field: {
      Val temp;
      const Val* base = Peek(e->left, temp);
      if (base->tag != Tag::Agg || base->h == nullptr) Raise(rt::kNullPointer);
      return static_cast<AggObj*>(base->h)->Items()[e->index];
    }
    case RKind::Index:
      return Index(e);
    case RKind::Call: {
      bool found = false;
      // Inside a with statement this node may be its object, evaluated on entry. The test for an
      // empty list spares other calls the search.
      if (!with_.empty()) {
        Val w = WithValue(e, found);
        if (found) return w;
      }
      return Call(e);
    }
    case RKind::PropGet: {
      bool found = false;
      if (!with_.empty()) {
        Val w = WithValue(e, found);
        if (found) return w;
      }
      return PropGet(e);
    }
    case RKind::Convert:
      return Convert(Eval(e->left), e->left->type, t, false);
    case RKind::Cast:
      return Convert(Eval(e->left), e->left->type, t, true);
    case RKind::Unary:
      if (IsOrdinal(t)) return Val::Int(EvalInt(e), VarTypeOf(t));
      if (IsReal(t)) return Val::Real(EvalReal(e), VarTypeOf(t));
      if (t->kind == TypeKind::Variant) {
        Val v = Eval(e->left);
        if (e->op == Op::Not) {
          if (v.vt == VarType::Boolean) return Val::Int(v.i == 0, VarType::Boolean);
          return Val::Int(~VariantInt(v), VarType::Int64);
        }
        if (e->op == Op::Neg) {
          if (v.tag == Tag::Real) return Val::Real(-v.r);
          if (v.tag == Tag::Int)
            return Val::Int(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v.i)), v.vt);
          return Val::Real(-VariantReal(v));
        }
        return v;
      }
      Raise(rt::kTypeMismatch);
    case RKind::Binary:
      if (IsOrdinal(t)) return Val::Int(EvalInt(e), VarTypeOf(t));
      if (IsReal(t)) return Val::Real(EvalReal(e), VarTypeOf(t));
      return EvalGeneral(e);
    case RKind::SetCtor: {
      std::uint64_t bits[4] = {0, 0, 0, 0};
      for (const RExpr* x : e->args) {
        std::int64_t lo = 0, hi = 0;
        if (x->kind == RKind::Range) {
          lo = EvalInt(x->left);
          hi = EvalInt(x->right);
        } else {
          lo = hi = EvalInt(x);
        }
        // A reversed range is empty and contributes nothing, even when its ends lie outside
        // 0..255, so it is skipped before the error is raised. [250..260] raises, while [-1..-5]
        // adds no member.
        if (lo < 0 || hi > 255) {
          if (lo > hi) continue;
          Raise(rt::kOutOfRange);
        }
        for (std::int64_t k = lo; k <= hi; ++k)
          bits[k >> 6] |= std::uint64_t{1} << (k & 63);
      }
      return MakeSet(budget_, bits);
    }
    case RKind::OpenArray: {
      AggObj* a = NewAgg(budget_, e->args.size());
      Val v;
      v.tag = Tag::Dyn;
      v.vt = VarType::Array;
      v.h = a;
      // For an array of const each item becomes a Variant, so the receiver can tell from the tag
      // what it was given. Other open arrays keep their items as evaluated.
      const bool ofConst = t->kind == TypeKind::ArrayOfConst;
      for (std::size_t k = 0; k < e->args.size(); ++k) {
        Val item = Eval(e->args[k]);
        a->Items()[k] = ofConst ? MakeVariant(std::move(item), e->args[k]->type) : std::move(item);
      }
      return v;
    }
    case RKind::RoutineRef: {
      Val v;
      v.tag = Tag::Proc;
      v.routine = e->symbol;
      if (e->left != nullptr) {
        Val self = Eval(e->left);
        if (self.tag == Tag::Obj && self.obj != nullptr) {
          // A method reference carries its object and counts it, so the object stays while the
          // routine value is held. A plain routine leaves procObj null.
          v.procObj = self.obj;
          v.procObj->AddRef();
        }
      }
      return v;
    }
    case RKind::Nil:
    case RKind::Const:
      return ConstValue(e);
    case RKind::Range:
      break;
  }
  Raise(rt::kTypeMismatch);
}

// ---- calls

Val Machine::RefArg(const RExpr* arg) {
  Val* target = LRef(arg);
  Val r;
  r.tag = Tag::Ref;
  r.ref = target;
  // LRef reports the owner of the slot in holder_, which the next LRef overwrites, so it is copied
  // into the reference straight away. The pin marks the aggregate as having a pointer into it.
  r.holder = holder_;
  if (holder_ != nullptr) ++holder_->pins;
  return r;
}

Val Machine::CallScript(const Symbol* routine, Span<const RExpr*> args, const Type*) {
  RoutineInfo& info = Info(routine);
  EnterRoutine();
  const RRoutine* r = info.routine;
  const std::size_t slots = r->frameSlots;
  Val* frame = PushFrame(slots);
  // While arguments are evaluated the new frame exists but is not yet current, so this guard
  // clears it if one of them raises. Calls inside arguments push their frames above it and pop
  // them again before the next argument.
  struct Pop {
    Machine& m;
    Val* frame;
    std::size_t slots;
    bool armed = true;
    ~Pop() {
      if (armed) m.PopFrame(frame, slots);
    }
  } pop{*this, frame, slots};
  const auto& params = routine->sig->params;
  // Arguments are evaluated in the caller's frame, into the callee's slots.
  for (std::size_t k = 0; k < params.size(); ++k) {
    // A parameter without a type is passed by reference like var and out, so the callee reaches
    // the caller's variable itself.
    const ParamInfo& p = params[k];
    if (p.mode == ParamMode::Var || p.mode == ParamMode::Out || p.type == nullptr)
      frame[k] = RefArg(args[k]);
    else
      frame[k] = Eval(args[k]);
  }
  // Parameter slots are filled already, so only the result and the locals take their starting
  // values.
  for (std::size_t k = params.size(); k < slots; ++k)
    frame[k] = info.initial[k];
  Val* saved = frame_;
  // The switch waits until all arguments are evaluated, because their variables are looked up
  // through frame_. On leaving, this guard goes first and the frame is cleared afterwards.
  frame_ = frame;
  ++depth_;
  struct Leave {
    Machine& m;
    Val* saved;
    ~Leave() {
      --m.depth_;
      m.frame_ = saved;
    }
  } leave{*this, saved};
  const RStmt* caller = current_;
  Exec(r->body);
  // Only on the way back: a raised error keeps the statement of the routine that raised it.
  current_ = caller;
  return r->result != nullptr ? std::move(frame[r->result->slot]) : Val();
}

Val Machine::CallHost(const Symbol* routine, const RExpr* object, HostObject* self, Span<const RExpr*> args) {
  // No stop check here: a finally block still reaches the host to clean up after a stop.
  Val holder;
  if (object != nullptr && self == nullptr) {
    // The local keeps the object alive for the whole call, even if the host code drops the
    // script's last other reference to it.
    holder = Eval(object);
    if (holder.tag != Tag::Obj || holder.obj == nullptr)
      Raise(object->type->kind == TypeKind::Interface ? rt::kNilInterface : rt::kNullPointer);
    self = holder.obj;
  }
  const auto& params = routine->sig->params;
  // The arguments of the common short lists live on the stack.
  constexpr std::size_t kInline = 4;
  Val inlineValues[kInline];
  Val* inlinePointers[kInline];
  std::vector<Val> heapValues;
  std::vector<Val*> heapPointers;
  Val* values = inlineValues;
  Val** pointers = inlinePointers;
  if (params.size() > kInline) {
    // Both lists get their full size before pointers are taken; growing them later would move the
    // values the pointers refer to.
    heapValues.resize(params.size());
    heapPointers.resize(params.size());
    values = heapValues.data();
    pointers = heapPointers.data();
  }
  for (std::size_t k = 0; k < params.size(); ++k) {
    const ParamInfo& p = params[k];
    if (p.mode == ParamMode::Var || p.mode == ParamMode::Out) {
      values[k] = RefArg(args[k]);
      // The host receives one pointer per parameter. For var and out it leads to the script's own
      // variable, so a write by the host is seen there; for the rest it leads to a copy made for
      // this call.
      pointers[k] = values[k].ref;
    } else {
      values[k] = Eval(args[k]);
      pointers[k] = &values[k];
    }
  }
  HostCall call(program_, pointers, params.size(), self);
  call.SetResultType(routine->sig->result);
  try {
    if (self != nullptr || routine->owner != nullptr) {
      // A method without an object is allowed for constructors only, since they are what makes the
      // object. The dispatcher then tells the two cases apart by the null self.
      if (program_.dispatch_ == nullptr || (self == nullptr && !routine->isConstructor))
        Raise(rt::kNullPointer);
      program_.dispatch_->Invoke(self, routine, routine->hostId, call);
    } else {
      const HostFunction* fn = program_.Binding(routine->hostId);
      if (fn == nullptr) {
        ScriptError e;
        e.message = "Exception: " + std::string(routine->name) + " is not available";
        throw e;
      }
      (*fn)(call);
    }
  } catch (ScriptError&) {
    throw;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is also a std::exception, so it has to be caught before the general case to
    // keep its own message.
    Raise(rt::kOutOfMemory);
  } catch (const std::exception& ex) {
    ScriptError e;
    // Errors of native code are turned into script errors, so a script can handle them with try
    // and except and they get a position on the way out.
    e.message = std::string("Exception: ") + ex.what();
    throw e;
  } catch (...) {
    ScriptError e;
    e.message = "Exception: unknown";
    throw e;
  }
  // A host that sets no result must not leave an empty value where the script expects a string or
  // a number, so the type's initial value stands in. For a Variant, empty is a proper value and is
  // kept.
  if (routine->sig->result != nullptr && call.result.tag == Tag::Empty &&
      routine->sig->result->kind != TypeKind::Variant)
    return InitialValue(budget_, routine->sig->result);
  return std::move(call.result);
}

Val Machine::PropGet(const RExpr* e) {
  Val self = Eval(e->left);
  if (self.tag != Tag::Obj || self.obj == nullptr)
    Raise(e->left->type->kind == TypeKind::Interface ? rt::kNilInterface : rt::kNullPointer);
  std::vector<Val> values;
  std::vector<Val*> pointers;
  // The reservation is needed for correctness: the pointers refer to elements of this vector, and
  // growing it would move them.
  values.reserve(e->args.size());
  for (const RExpr* a : e->args) {
    values.push_back(Eval(a));
    pointers.push_back(&values.back());
  }
  HostCall call(program_, pointers.data(), pointers.size(), self.obj);
  call.SetResultType(e->type);
  if (program_.dispatch_ == nullptr) Raise(rt::kNullPointer);
  try {
    program_.dispatch_->GetProperty(self.obj, e->prop, call);
  } catch (ScriptError&) {
    throw;
  } catch (const std::bad_alloc&) {
    Raise(rt::kOutOfMemory);
  } catch (const std::exception& ex) {
    ScriptError err;
    err.message = std::string("Exception: ") + ex.what();
    throw err;
  }
  if (call.result.tag == Tag::Empty && e->type->kind != TypeKind::Variant)
    return InitialValue(budget_, e->type);
  return std::move(call.result);
}

void Machine::PropSet(const RStmt* s) {
  // The new value is evaluated before the object and the index arguments, so a call on the
  // right-hand side takes effect before the object is read.
  Val value = Eval(s->b);
  Val self = Eval(s->a);
  if (self.tag != Tag::Obj || self.obj == nullptr)
    Raise(s->a->type->kind == TypeKind::Interface ? rt::kNilInterface : rt::kNullPointer);
  std::vector<Val> values;
  values.reserve(s->args.size() + 1);
  std::vector<Val*> pointers;
  for (const RExpr* a : s->args) {
    values.push_back(Eval(a));
    pointers.push_back(&values.back());
  }
  // The value follows the index arguments: `o.Items[2] := x` reaches the accessor as 2, x. The
  // extra place reserved above is for it.
  values.push_back(std::move(value));
  pointers.push_back(&values.back());
  HostCall call(program_, pointers.data(), pointers.size(), self.obj);
  if (program_.dispatch_ == nullptr) Raise(rt::kNullPointer);
  try {
    program_.dispatch_->SetProperty(self.obj, s->prop, call);
  } catch (ScriptError&) {
    throw;
  } catch (const std::bad_alloc&) {
    Raise(rt::kOutOfMemory);
  } catch (const std::exception& ex) {
    ScriptError err;
    err.message = std::string("Exception: ") + ex.what();
    throw err;
  }
}

Val Machine::Call(const RExpr* e) {
  const Symbol* s = e->symbol;
  if (s == nullptr) {
    // A call through a routine value.
    const Val pv = Eval(e->left);
    // A routine value can be unassigned, which is an error only when it is called. The local keeps
    // a bound object alive during the call and supplies it as self for host methods.
    if (pv.tag != Tag::Proc || pv.routine == nullptr) Raise(rt::kNullPointer);
    if (pv.routine->origin == RoutineOrigin::Script) return CallScript(pv.routine, e->args, e->left->type);
    return CallHost(pv.routine, nullptr, pv.procObj, e->args);
  }
  if (s->intrinsic != Intrinsic::None) return Intrinsic(e);
  switch (s->origin) {
    case RoutineOrigin::Script:
      return CallScript(s, e->args, nullptr);
    case RoutineOrigin::Intrinsic:
      // Built-in routines marked as engine ones are carried out by the machine; the others are
      // looked up among the host's bindings like plain host routines.
      if (s->engine) return System(s, e->args);
      return CallHost(s, nullptr, nullptr, e->args);
    case RoutineOrigin::Host:
      // A constructor has no object yet, so the expression to its left is not evaluated. For other
      // host routines it is handed on and CallHost evaluates it.
      if (s->isConstructor) return CallHost(s, nullptr, nullptr, e->args);
      return CallHost(s, e->left, nullptr, e->args);
    case RoutineOrigin::External:
      break;
  }
  ScriptError err;
  err.message = "Exception: external routine " + std::string(s->name) + " is not available";
  throw err;
}

}  // namespace kpascal
