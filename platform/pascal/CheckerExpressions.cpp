// The checker's expressions: names, calls, operators, conversions and constant folding.

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "platform/pascal/Checker.h"
#include "platform/pascal/Token.h"
#include "platform/pascal/Value.h"

namespace kpascal {

namespace {

// Turns parsed Pascal expressions into typed RExpr nodes, checking types and folding constants on
// the way. Value is the entry point and dispatches on the node kind. Names and members first
// become a Ref (value, routine, property or type), and ValueOf, Call, Cast or Index then decides
// whether that means a read, a call or a conversion. Coerce inserts conversions that Fits allows,
// and both treat the error type as acceptable. Nodes and derived types come from arena_. Many
// paths have no return after Error, so they rely on it not coming back.
bool IsUnsigned(const Type* t) {
  return t->kind == TypeKind::Byte || t->kind == TypeKind::Word || t->kind == TypeKind::Cardinal ||
         t->kind == TypeKind::UInt64;
}

// Integer values wrap to their type as they do at run time.
std::int64_t Wrap(std::int64_t v, const Type* t) {
  // Keeps the low bits and reads them with the sign of the target: 300 as Byte is 44, and 200 as
  // ShortInt is -56. Int64, UInt64 and non-integer types pass through unchanged, so a UInt64
  // constant is held as the same bit pattern in a signed field.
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
    default:
      return v;
  }
}

bool IsErr(const Type* t) {
  return t->kind == TypeKind::Error;
}

// Lists what a Variant can take: numbers, strings, Boolean, enums, object references, nil and
// another Variant. Records, sets, arrays and procedural types are refused. Arguments for an array
// of const use the same test but let sets through as well.
bool IsSimpleForVariant(const Type* t) {
  return IsNumeric(t) || IsStringLike(t) || t->kind == TypeKind::Boolean || t->kind == TypeKind::Enum ||
         t->kind == TypeKind::Variant || IsObjectRef(t) || t->kind == TypeKind::Nil;
}

// A type counts as its own descendant. A type without class data ends the walk, so the answer for
// it is true only if it is the ancestor itself.
bool DescendsFrom(const Type* t, const Type* ancestor) {
  for (; t != nullptr; t = t->cls != nullptr ? t->cls->parent : nullptr)
    if (t == ancestor) return true;
  return false;
}

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. The two
// bytes C3 A9 count as one, which lets such a string constant fit a WideChar though its byte size
// is 2.
std::size_t Utf8Length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

RExpr* Checker::Node(RKind kind, Pos pos, const Type* type) {
  auto* e = arena_.Make<RExpr>();
  e->kind = kind;
  e->pos = pos;
  e->type = type;
  return e;
}

// The value is stored as it comes, so the caller must fill the member that matches the type: i for
// ordinals, r for reals, s for text, set for set bits. The folding code reads these members
// according to the type.
const RExpr* Checker::Constant(Pos pos, const Type* type, kpascal::Value value) {
  RExpr* e = Node(RKind::Const, pos, type);
  e->value = value;
  e->isConst = true;
  return e;
}

// Makes a new Type on each call, so two set types with the same element are different pointers.
// Fits therefore compares the elements of sets. A null element marks the type of an empty
// constructor, which fits any set.
const Type* Checker::SetTypeOf(const Type* element) {
  auto* t = arena_.Make<Type>();
  t->kind = TypeKind::Set;
  t->element = element;
  return t;
}

// ---- names

bool Checker::TryMember(const RExpr* object, const Ident& member, Ref& out) {
  const Type* t = object->type;
  // out is overwritten even when nothing is found, so a caller must go by the return value.
  out = Ref{};
  out.pos = member.pos;
  out.name = member.name;
  if (t->kind == TypeKind::Record) {
    for (std::size_t i = 0; i < t->fields.size(); ++i) {
      if (!SameName(t->fields[i].name, member.name)) continue;
      // A record field is addressed by its position in the record's field list, so the index must
      // stay in step with the order of t->fields.
      RExpr* f = Node(RKind::Field, member.pos, t->fields[i].type);
      f->left = object;
      f->index = static_cast<std::uint32_t>(i);
      out.value = f;
      return true;
    }
    return false;
  }
  // Failing quietly here matters to Lookup, which tries each with object in turn and goes on to
  // ordinary symbols when none has the name.
  if (!IsObjectRef(t)) return false;
  // The walk starts at the object's own class and moves to its parents, so the nearest declaration
  // hides inherited ones. Within one class the methods are searched before the properties.
  for (const Type* c = t; c != nullptr; c = c->cls->parent) {
    for (const Symbol* m : c->cls->methods) {
      if (!SameName(m->name, member.name)) continue;
      // A method whose types did not resolve keeps its slot but cannot be called.
      if (m->sig == nullptr) Error(member.pos, text::kUnknownIdentifier, std::string(member.name));
      out.kind = Ref::Routine;
      out.routine = m;
      out.value = object;
      return true;
    }
    for (const PropertyInfo& p : c->cls->properties) {
      if (!SameName(p.name, member.name)) continue;
      // The property is not read yet: the same reference may still get index arguments from Index
      // or Call. ValueOf builds the read for the plain case.
      out.kind = Ref::Property;
      out.prop = &p;
      out.value = object;
      return true;
    }
  }
  return false;
}

Checker::Ref Checker::MemberOf(const RExpr* object, const Ident& member) {
  // A member of something already in error becomes another error-typed node, so one mistake does
  // not set off a chain of messages.
  if (IsErr(object->type)) {
    Ref r;
    r.value = Node(RKind::Field, member.pos, bt_.errorT);
    return r;
  }
  if (object->type->kind != TypeKind::Record && !IsObjectRef(object->type))
    Error(member.pos, text::kTypeMismatch);
  Ref r;
  if (!TryMember(object, member, r)) Error(member.pos, text::kUnknownIdentifier, std::string(member.name));
  return r;
}

Checker::Ref Checker::Lookup(const Ident& name, bool forCall) {
  // The with objects are searched from the last one pushed to the first, so an inner with hides an
  // outer one, and both hide variables and routines of the same name.
  for (auto w = with_.rbegin(); w != with_.rend(); ++w) {
    Ref r;
    if (TryMember(w->object, name, r)) return r;
  }
  bool unresolved = false;
  const Symbol* s = FindSymbol(name.name, name.pos, unresolved);
  if (s == nullptr) Error(name.pos, text::kUnknownIdentifier, std::string(name.name));
  // A routine that refers to itself does not count as used, so recursion or setting its own result
  // leaves the flag alone. Once set, the flag stays set.
  s->used = s->used || routine_ == nullptr || s != routine_->symbol;
  Ref r;
  r.pos = name.pos;
  r.name = name.name;
  switch (s->kind) {
    case SymbolKind::Var: {
      RExpr* v = Node(RKind::Var, name.pos, s->type);
      v->symbol = s;
      r.value = v;
      return r;
    }
    case SymbolKind::Const: {
      // Dropping const is sound because Constant has just made this node and nothing else points
      // to it yet. The symbol is added so that the node still tells which named constant it came
      // from.
      RExpr* c = const_cast<RExpr*>(Constant(name.pos, s->type, s->value));
      c->symbol = s;
      r.value = c;
      return r;
    }
    case SymbolKind::Type:
      r.kind = Ref::TypeRef;
      r.type = s->type != nullptr ? s->type : FindType(name);  // a type of this section not yet resolved
      return r;
    case SymbolKind::Routine:
      // Inside a function its bare name is its result; with arguments it is a call.
      if (!forCall && routine_ != nullptr && s == routine_->symbol && routine_->result != nullptr) {
        RExpr* v = Node(RKind::Var, name.pos, routine_->result->type);
        v->symbol = routine_->result;
        r.value = v;
        return r;
      }
      r.kind = Ref::Routine;
      r.routine = s;
      return r;
    case SymbolKind::Label:
      break;
  }
  Error(name.pos, text::kUnknownIdentifier, std::string(name.name));
}

// Finds what an expression refers to without reading or calling it. forCall matters for a bare
// name only: when set, a function's own name inside its body means the routine and not its result
// variable.
Checker::Ref Checker::RefOf(const Expr* e, bool forCall) {
  if (const auto* n = As<NameExpr>(e)) return Lookup(Ident{n->name, n->pos}, forCall);
  if (const auto* m = As<MemberExpr>(e)) {
    // The base is resolved without forCall, so inside a function its own name before a dot means
    // the result variable, and the member is looked up in the result.
    const Ref base = RefOf(m->base);
    if (base.kind == Ref::TypeRef) {
      // TClass.Create(...): a constructor through the class type.
      if (base.type->kind == TypeKind::Class) {
        // Only constructors can be reached through a class type, and the nearest one up the parent
        // chain wins. The reference carries no object, which is how it differs from a method found
        // through an instance.
        for (const Type* c = base.type; c != nullptr; c = c->cls->parent)
          for (const Symbol* ms : c->cls->methods)
            if (ms->isConstructor && SameName(ms->name, m->member.name)) {
              if (ms->sig == nullptr)
                Error(m->member.pos, text::kUnknownIdentifier, std::string(m->member.name));
              Ref r;
              r.kind = Ref::Routine;
              r.routine = ms;
              r.pos = m->member.pos;
              r.name = m->member.name;
              return r;
            }
      }
      Error(m->member.pos, text::kUnknownIdentifier, std::string(m->member.name));
    }
    return MemberOf(ValueOf(base), m->member);
  }
  Ref r;
  r.value = Value(e);
  r.pos = e->pos;
  return r;
}

// Turns a reference into something that can be read. A routine name without parentheses is a call
// with no arguments, so a routine that has parameters fails on the count in Arguments. A type name
// has no value and is an error.
const RExpr* Checker::ValueOf(const Ref& ref) {
  switch (ref.kind) {
    case Ref::Value:
      return ref.value;
    case Ref::Routine:
      return CallRoutine(ref.routine, ref.value, {}, ref.pos);
    case Ref::Property: {
      if (!ref.prop->canRead) Error(ref.pos, text::kWriteOnlyProperty);
      // An indexed property cannot be read by its name alone. Its index arguments have to arrive
      // through Index or Call, which build the read themselves.
      if (!ref.prop->indexParams.empty()) Error(ref.pos, text::kInvalidParamCount);
      RExpr* g = Node(RKind::PropGet, ref.pos, ref.prop->type);
      g->left = ref.value;
      g->prop = ref.prop;
      return g;
    }
    case Ref::TypeRef:
      break;
  }
  Error(ref.pos, text::kTypeMismatch);
}

// ---- values

const RExpr* Checker::ConstValue(const Expr* e) {
  // Depends on folding having marked the node as constant, so an operation that Unary, Binary,
  // Cast or the intrinsics do not fold cannot be used where a constant is required.
  const RExpr* v = Value(e);
  if (!v->isConst) Error(e->pos, text::kConstantExpected);
  return v;
}

// expected is a hint and not a promise: it steers routine names and set constructors, while the
// other cases ignore it. The result may still have another type, so callers that need the exact
// type go on to Coerce.
const RExpr* Checker::Value(const Expr* e, const Type* expected) {
  switch (e->kind) {
    case NodeKind::IntLit: {
      const std::uint64_t v = static_cast<const IntLit*>(e)->value;
      kpascal::Value val;
      val.i = static_cast<std::int64_t>(v);
      // The literal gets the first type that holds it: 2147483647 is Integer, 2147483648 is Int64,
      // and from 9223372036854775808 on it is UInt64. In that last case val.i is negative and only
      // its bits count.
      const Type* t = v <= 0x7FFFFFFFu ? bt_.integerT : v <= 0x7FFFFFFFFFFFFFFFu ? bt_.int64T : bt_.uint64T;
      return Constant(e->pos, t, val);
    }
    case NodeKind::RealLit: {
      kpascal::Value val;
      val.r = static_cast<const RealLit*>(e)->value;
      return Constant(e->pos, bt_.extendedT, val);
    }
    case NodeKind::StrLit: {
      const auto* s = static_cast<const StrLit*>(e);
      kpascal::Value val;
      val.s = s->value;
      if (s->isChar && s->value.size() == 1) {
        // Both members are filled: for 'A' the ordinal i is 65 and s stays "A". Ord and set
        // members read i, while concatenation and string comparison read s.
        val.i = static_cast<unsigned char>(s->value[0]);
        return Constant(e->pos, bt_.charT, val);
      }
      // A code beyond ASCII is a WideChar holding its UTF-16 unit (the text stays UTF-8 for
      // string use); one beyond the BMP needs two units, so it is a string of one character.
      if (s->isChar) {
        const std::u16string wide = ToUtf16(s->value);
        if (wide.size() == 1) {
          val.i = wide[0];
          return Constant(e->pos, bt_.wideCharT, val);
        }
      }
      return Constant(e->pos, bt_.stringT, val);
    }
    case NodeKind::Nil:
      return Constant(e->pos, bt_.nilT, {});
    case NodeKind::Name:
    case NodeKind::Member: {
      const Ref r = RefOf(e);
      // Where a procedural type is wanted, a routine name is a reference and must be caught before
      // ValueOf, which would turn it into a call. left keeps the object when the routine is a
      // method.
      if (r.kind == Ref::Routine && expected != nullptr && expected->kind == TypeKind::Proc) {
        RExpr* p = Node(RKind::RoutineRef, e->pos, expected);
        p->symbol = r.routine;
        p->left = r.value;
        if (r.routine->sig == nullptr || !SameSignature(r.routine->sig, expected->sig))
          Error(e->pos, text::kTypeMismatch);
        return p;
      }
      return ValueOf(r);
    }
    case NodeKind::Unary:
      return Unary(static_cast<const UnaryExpr*>(e));
    case NodeKind::Binary:
      return Binary(static_cast<const BinaryExpr*>(e));
    case NodeKind::Call: {
      const auto* c = static_cast<const CallExpr*>(e);
      return Call(c->callee, c->args, c->pos);
    }
    case NodeKind::Index:
      return Index(static_cast<const IndexExpr*>(e));
    case NodeKind::SetCtor:
      return SetCtorValue(static_cast<const SetCtor*>(e), expected);
    default:
      Error(e->pos, text::kSyntaxError);
  }
}

// Tells whether a value may be used as the type without an explicit cast. It changes nothing and
// reports nothing, so CallRoutine can try it on one overload after another.
bool Checker::Fits(const RExpr* value, const Type* to) const {
  const Type* from = value->type;
  if (from == to || IsErr(from) || IsErr(to)) return true;
  switch (to->kind) {
    case TypeKind::Variant:
      return IsSimpleForVariant(from);
    case TypeKind::Boolean:
      return from->kind == TypeKind::Boolean || from->kind == TypeKind::Variant;
    case TypeKind::String:
    case TypeKind::WideString:
      return IsStringLike(from) || from->kind == TypeKind::Variant;
    // A string constant of one byte may stand for a Char, and one of a single code point for a
    // WideChar. A string variable never may, as its length is not known here.
    case TypeKind::Char:
      return from->kind == TypeKind::Char || from->kind == TypeKind::Variant ||
             (value->isConst && from->kind == TypeKind::String && value->value.s.size() == 1);
    case TypeKind::WideChar:
      return from->kind == TypeKind::Char || from->kind == TypeKind::WideChar ||
             from->kind == TypeKind::Variant ||
             (value->isConst && from->kind == TypeKind::String && Utf8Length(value->value.s) == 1);
    // An empty constructor has no element type and fits every set. Otherwise the elements must be
    // the same type or both integer types, so a set inferred with Byte elements also fits one
    // declared over another integer type.
    case TypeKind::Set:
      return from->kind == TypeKind::Set && (from->element == nullptr || from->element == to->element ||
                                             (IsInteger(from->element) && IsInteger(to->element)));
    case TypeKind::DynArray:
      return from->kind == TypeKind::DynArray && from->element == to->element;
    case TypeKind::Proc:
      return from->kind == TypeKind::Nil ||
             (from->kind == TypeKind::Proc && SameSignature(from->sig, to->sig));
    case TypeKind::Interface:
    case TypeKind::Class:
      // A class or interface value fits its own type and its ancestors only. Going down to a
      // descendant, or between a class and an interface, takes a cast or the As operator.
      return from->kind == TypeKind::Nil || from->kind == TypeKind::Variant ||
             (from->kind == to->kind && DescendsFrom(from, to));
    default:
      break;
  }
  // Integer types accept one another whatever their width, and Coerce then wraps constants: 300
  // given to a Byte becomes 44. The 64-bit constants have a limit: 4294967295 is accepted for an
  // Integer and wraps to -1, but 4294967296 is refused.
  if (IsInteger(to)) {
    // A constant that needs 64 bits is no value of a type of 32 bits or fewer: it would not
    // wrap like a narrower constant does, but reach the host cut (a packet ID, a time).
    if (value->isConst && (from->kind == TypeKind::Int64 || from->kind == TypeKind::UInt64) &&
        to->kind != TypeKind::Int64 && to->kind != TypeKind::UInt64 &&
        (value->value.i < std::numeric_limits<std::int32_t>::min() ||
         value->value.i > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())))
      return false;
    return IsInteger(from) || from->kind == TypeKind::Variant;
  }
  if (IsReal(to)) return IsNumeric(from) || from->kind == TypeKind::Variant;
  return false;  // enums, records and static arrays: the same type only
}

const RExpr* Checker::Coerce(const RExpr* value, const Type* to, Pos pos) {
  if (value->type == to || IsErr(to) || IsErr(value->type)) return value;
  if (!Fits(value, to)) Error(pos, text::kTypeMismatch);
  // The empty set needs no conversion, only a type. The node is copied and retyped instead of
  // changed in place, because the original may be held elsewhere and is const.
  if (value->type->kind == TypeKind::Set && value->type->element == nullptr) {
    RExpr* e = Node(value->kind, value->pos, to);
    *e = *value;
    e->type = to;
    return e;
  }
  RExpr* c = Node(RKind::Convert, value->pos, to);
  c->left = value;
  // The converted constant must hold its value in the member that its new type uses. An Integer 3
  // made real gets r = 3.0, and a one-byte string made Char gets the byte's ordinal in i, while s
  // is kept from the source.
  if (value->isConst) {
    c->isConst = true;
    c->value = value->value;
    if (IsReal(to) && IsInteger(value->type)) c->value.r = static_cast<double>(value->value.i);
    if (IsInteger(to)) c->value.i = Wrap(value->value.i, to);
    if (to->kind == TypeKind::Char && value->type->kind == TypeKind::String && !value->value.s.empty())
      c->value.i = static_cast<unsigned char>(value->value.s[0]);
    if (to->kind == TypeKind::WideChar && value->type->kind == TypeKind::String) {
      const std::u16string wide = ToUtf16(value->value.s);
      if (!wide.empty()) c->value.i = wide.front();
    }
  }
  return c;
}

// Decides what may be assigned to or passed by reference. The answer comes from the root of the
// access path: a const parameter is refused, and with it the fields of a record passed that way.
bool Checker::IsLValue(const RExpr* e) const {
  switch (e->kind) {
    case RKind::Var:
      return e->symbol->mode != ParamMode::Const || !e->symbol->isParam;
    case RKind::Field:
      return e->left->kind == RKind::PropGet || e->left->kind == RKind::Call || IsLValue(e->left);
    case RKind::Index:
      // Elements of a dynamic array may be changed even when the array expression itself is not
      // assignable, since the array is a reference to its elements. A character of a string or an
      // element of a static array needs an assignable container.
      return e->left->type->kind == TypeKind::DynArray || IsLValue(e->left);
    default:
      return false;
  }
}

const RExpr* Checker::LValue(const Expr* e) {
  const RExpr* v = nullptr;
  if (const auto* n = As<NameExpr>(e))
    v = ValueOf(Lookup(Ident{n->name, n->pos}));
  else
    v = Value(e);
  // A property read is a PropGet node, which IsLValue refuses. A property can therefore not be
  // given to Inc, SetLength or a var parameter.
  if (!IsLValue(v)) Error(e->pos, text::kVariableExpected);
  return v;
}

// ---- operators

const RExpr* Checker::Unary(const UnaryExpr* e) {
  if (e->op == Op::AddrOf) {
    // forCall is set so that @F inside the function F means the routine and not its result
    // variable.
    const Ref r = RefOf(e->operand, true);
    if (r.kind != Ref::Routine || r.routine->sig == nullptr) Error(e->operand->pos, text::kTypeMismatch);
    // Each use of @ makes its own procedural type, so such types have to be matched by signature,
    // as Fits does, and not by pointer. ofObject records that the reference came with an object.
    auto* t = arena_.Make<Type>();
    t->kind = TypeKind::Proc;
    t->sig = r.routine->sig;
    t->ofObject = r.value != nullptr;
    RExpr* p = Node(RKind::RoutineRef, e->pos, t);
    p->symbol = r.routine;
    p->left = r.value;
    return p;
  }
  const RExpr* a = Value(e->operand);
  const Type* t = a->type;
  RExpr* u = Node(RKind::Unary, e->pos, t);
  u->op = e->op;
  u->left = a;
  // With a Variant operand the type is settled at run time, so the node stays a Variant and is not
  // folded.
  if (t->kind == TypeKind::Variant || IsErr(t)) return u;
  if (e->op == Op::Not) {
    if (t->kind == TypeKind::Boolean) {
      // The value is computed whether or not the operand is constant. It has a meaning only when
      // isConst is set, so readers must test that first.
      u->isConst = a->isConst;
      u->value.i = a->value.i == 0;
      return u;
    }
    if (!IsInteger(t)) Error(e->pos, text::kTypeMismatch);
    u->isConst = a->isConst;
    // Wrapping to the operand's type keeps the result in range: not of a Byte 5 is -6 before the
    // wrap and 250 after it.
    u->value.i = Wrap(~a->value.i, t);
    return u;
  }
  if (!IsNumeric(t)) Error(e->pos, text::kTypeMismatch);
  u->isConst = a->isConst;
  u->value = a->value;
  if (e->op == Op::Neg) {
    if (IsInteger(t)) {
      // -x of an unsigned type is signed; the literal 2147483648 negated is an Integer.
      if (IsUnsigned(t))
        u->type = t->kind == TypeKind::UInt64 || t->kind == TypeKind::Cardinal ? bt_.int64T : bt_.integerT;
      if (a->isConst && t == bt_.int64T && a->value.i == 2147483648LL) u->type = bt_.integerT;
      // Subtracting as unsigned avoids signed overflow when the operand is the smallest Int64,
      // which stays itself. The wrap uses the new type, so a Byte constant 200 negated is an
      // Integer -200 and not a Byte 56.
      u->value.i = Wrap(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(a->value.i)), u->type);
    } else {
      u->value.r = -a->value.r;
    }
  }
  return u;
}

namespace {

// Picks the type for an operation on two integers. Two UInt64 stay UInt64, and any other mix with
// a 64-bit type is Int64. Cardinal with an unsigned type up to 32 bits is Cardinal, but with a
// signed one it is Int64, so that both ranges fit. The narrow types all go to Integer: Byte 200 +
// Byte 100 gives 300 and does not wrap.
const Type* IntResult(const BuiltinTypes& bt, const Type* a, const Type* b) {
  if (a->kind == TypeKind::UInt64 && b->kind == TypeKind::UInt64) return bt.uint64T;
  if (a->kind == TypeKind::Int64 || b->kind == TypeKind::Int64 || a->kind == TypeKind::UInt64 ||
      b->kind == TypeKind::UInt64)
    return bt.int64T;
  if (a->kind == TypeKind::Cardinal || b->kind == TypeKind::Cardinal)
    return IsUnsigned(a) && IsUnsigned(b) ? bt.cardinalT : bt.int64T;
  return bt.integerT;
}

}  // namespace

const RExpr* Checker::Binary(const BinaryExpr* e) {
  if (e->op == Op::Is || e->op == Op::As) {
    const RExpr* a = Value(e->left);
    const Ref r = RefOf(e->right);
    if (r.kind != Ref::TypeRef || !IsObjectRef(r.type) ||
        (!IsObjectRef(a->type) && !IsErr(a->type) && a->type->kind != TypeKind::Variant))
      Error(e->right->pos, text::kTypeMismatch);
    RExpr* b = Node(RKind::Binary, e->pos, e->op == Op::Is ? bt_.booleanT : r.type);
    b->op = e->op;
    b->left = a;
    // The right side is a type and has no value. This node is there to carry the type, and it is
    // not marked constant.
    RExpr* target = Node(RKind::Const, e->right->pos, r.type);
    b->right = target;
    return b;
  }
  const RExpr* a = Value(e->left);
  const RExpr* c = nullptr;
  if (e->op == Op::In) {
    // The left operand's type guides a constructor on the right, so its members are checked
    // against that type. When SetBaseSize gives 0 for it, there is no hint and the constructor
    // finds its own element type from its members.
    c = Value(e->right, IsOrdinal(a->type) && SetBaseSize(a->type) > 0 ? SetTypeOf(a->type) : nullptr);
  } else {
    c = Value(e->right, a->type->kind == TypeKind::Set ? a->type : nullptr);
    // An empty constructor on the left had no type when it was first evaluated. It is evaluated
    // again now that the right side's set type is known, so both operands agree.
    if (c->type->kind == TypeKind::Set && a->type->kind == TypeKind::Set && a->type->element == nullptr)
      a = Value(e->left, c->type);
  }
  const Type* ta = a->type;
  const Type* tc = c->type;
  RExpr* b = Node(RKind::Binary, e->pos, bt_.errorT);
  b->op = e->op;
  b->left = a;
  b->right = c;
  const bool folding = a->isConst && c->isConst;
  // The node was created with the error type, so returning it here passes the error upward without
  // another message.
  if (IsErr(ta) || IsErr(tc)) return b;
  if (ta->kind == TypeKind::Variant || tc->kind == TypeKind::Variant) {
    // Relies on Op declaring the relational operators in one run from Eq to In. An operator
    // inserted between them would give a Boolean for Variant operands.
    const bool relational = e->op >= Op::Eq && e->op <= Op::In;
    b->type = relational ? bt_.booleanT : bt_.variantT;
    return b;
  }
  const auto mismatch = [&]() { Error(e->pos, text::kTypeMismatch); };
  switch (e->op) {
    case Op::And:
    case Op::Or:
    case Op::Xor:
      if (ta->kind == TypeKind::Boolean && tc->kind == TypeKind::Boolean) {
        b->type = bt_.booleanT;
        // Both sides are always evaluated; a constant side that decides the result is worth a warning.
        if (e->op != Op::Xor) {
          // True decides an Or and False decides an And. The warning comes at most once even if
          // both sides decide, and the expression becomes constant only when both sides are.
          const bool decisive = e->op == Op::Or;
          for (const RExpr* side : {a, c})
            if (side->isConst && (side->value.i != 0) == decisive) {
              Report(MessageKind::Warning, e->pos, text::kAlwaysEvaluates, decisive ? "True" : "False");
              break;
            }
        }
        if (folding) {
          const bool x = a->value.i != 0, y = c->value.i != 0;
          b->isConst = true;
          b->value.i = e->op == Op::And ? (x && y) : e->op == Op::Or ? (x || y) : (x != y);
        }
        return b;
      }
      if (!IsInteger(ta) || !IsInteger(tc)) mismatch();
      b->type = IntResult(bt_, ta, tc);
      if (folding) {
        b->isConst = true;
        const std::int64_t x = a->value.i, y = c->value.i;
        b->value.i = Wrap(e->op == Op::And ? (x & y) : e->op == Op::Or ? (x | y) : (x ^ y), b->type);
      }
      return b;
    case Op::Shl:
    case Op::Shr:
    case Op::IntDiv:
    case Op::Mod:
      if (!IsInteger(ta) || !IsInteger(tc)) mismatch();
      b->type = IntResult(bt_, ta, tc);
      if (folding) {
        const auto x = static_cast<std::uint64_t>(a->value.i);
        const std::int64_t y = c->value.i;
        b->isConst = true;
        if ((e->op == Op::IntDiv || e->op == Op::Mod) && y == 0) Error(e->right->pos, text::kDivisionByZero);
        std::int64_t r = 0;
        // The count is masked to 0 to 63 because a larger shift is undefined in C++. For an
        // Integer result, Shr first cuts the value to 32 bits so that zeros come in from the top:
        // -1 shr 28 gives 15, where shifting the sign-extended 64 bits would wrap back to -1. The
        // smallest Int64 divided by -1 is handled apart, since the quotient does not fit.
        if (e->op == Op::Shl)
          r = static_cast<std::int64_t>(x << (y & 63));
        else if (e->op == Op::Shr)
          r = static_cast<std::int64_t>((b->type == bt_.integerT ? static_cast<std::uint32_t>(x) : x) >>
                                        (y & 63));
        else if (a->value.i == INT64_MIN && y == -1)
          r = e->op == Op::Mod ? 0 : INT64_MIN;
        else
          r = e->op == Op::IntDiv ? a->value.i / y : a->value.i % y;
        b->value.i = Wrap(r, b->type);
      }
      return b;
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::Divide: {
      if (e->op == Op::Add && IsStringLike(ta) && IsStringLike(tc)) {
        const bool wide = ta->kind == TypeKind::WideString || ta->kind == TypeKind::WideChar ||
                          tc->kind == TypeKind::WideString || tc->kind == TypeKind::WideChar;
        b->type = wide ? bt_.wideStringT : bt_.stringT;
        if (folding) {
          b->isConst = true;
          // The joined text is a temporary, so it is copied into the arena to live as long as the
          // node that points to it.
          b->value.s = arena_.CopyString(std::string(a->value.s) + std::string(c->value.s));
        }
        return b;
      }
      if (ta->kind == TypeKind::Set && tc->kind == TypeKind::Set && e->op != Op::Divide) {
        if (!Fits(c, ta) && !Fits(a, tc)) mismatch();
        // The operand that has an element type gives the result type, so adding to an empty set
        // keeps the type of the other side.
        b->type = ta->element != nullptr ? ta : tc;
        if (folding && a->value.set != nullptr && c->value.set != nullptr) {
          // A set constant is 256 bits in four words. Add is union, Sub is difference and Mul is
          // intersection: [1, 2] * [2, 3] is 0110 and 1100, which leaves 0100, the set [2]. The
          // result gets its own words, so the operands' bits stay untouched.
          auto* bits =
              static_cast<std::uint64_t*>(arena_.Allocate(4 * sizeof(std::uint64_t), alignof(std::uint64_t)));
          for (int i = 0; i < 4; ++i)
            bits[i] = e->op == Op::Add   ? (a->value.set[i] | c->value.set[i])
                      : e->op == Op::Sub ? (a->value.set[i] & ~c->value.set[i])
                                         : (a->value.set[i] & c->value.set[i]);
          b->isConst = true;
          b->value.set = bits;
        }
        return b;
      }
      if (!IsNumeric(ta) || !IsNumeric(tc)) mismatch();
      if (IsInteger(ta) && IsInteger(tc)) {
        // `/` between integers is integer division in this language.
        b->type = IntResult(bt_, ta, tc);
        if (folding) {
          // Sum, difference and product are done unsigned, where overflow is defined, and then
          // wrapped to the result type: 2147483647 + 1 as Integer folds to -2147483648.
          const auto x = static_cast<std::uint64_t>(a->value.i);
          const auto y = static_cast<std::uint64_t>(c->value.i);
          b->isConst = true;
          std::int64_t r = 0;
          if (e->op == Op::Add)
            r = static_cast<std::int64_t>(x + y);
          else if (e->op == Op::Sub)
            r = static_cast<std::int64_t>(x - y);
          else if (e->op == Op::Mul)
            r = static_cast<std::int64_t>(x * y);
          else if (c->value.i == 0)
            Error(e->right->pos, text::kDivisionByZero);
          else if (a->value.i == INT64_MIN && c->value.i == -1)
            r = INT64_MIN;
          else
            r = a->value.i / c->value.i;
          b->value.i = Wrap(r, b->type);
        }
        return b;
      }
      // Two integers have already returned above, so at least one side is Currency when this
      // holds. Currency with any other real type gives Extended.
      const bool currency = (ta->kind == TypeKind::Currency || IsInteger(ta)) &&
                            (tc->kind == TypeKind::Currency || IsInteger(tc));
      b->type = currency ? bt_.currencyT : bt_.extendedT;
      if (folding) {
        // An integer operand keeps its number in i and a real one in r, so each side has to be
        // read by its own type.
        const double x = IsInteger(ta) ? static_cast<double>(a->value.i) : a->value.r;
        const double y = IsInteger(tc) ? static_cast<double>(c->value.i) : c->value.r;
        b->isConst = true;
        b->value.r = e->op == Op::Add ? x + y : e->op == Op::Sub ? x - y : e->op == Op::Mul ? x * y : x / y;
      }
      return b;
    }
    case Op::In: {
      if (tc->kind != TypeKind::Set || !IsOrdinal(ta)) mismatch();
      if (tc->element != nullptr && tc->element != ta && !(IsInteger(ta) && IsInteger(tc->element)))
        mismatch();
      b->type = bt_.booleanT;
      if (folding && c->value.set != nullptr) {
        const std::int64_t v = a->value.i;
        b->isConst = true;
        // A value outside 0 to 255 is simply not in the set, and testing that first keeps the word
        // index within the four words. Ordinal 70 is bit 6 of word 1.
        b->value.i = v >= 0 && v < 256 && ((c->value.set[v >> 6] >> (v & 63)) & 1);
      }
      return b;
    }
    default:
      break;
  }
  // Comparisons.
  b->type = bt_.booleanT;
  const bool equality = e->op == Op::Eq || e->op == Op::Ne;
  // Each comparable pair is reduced to an order below, and the operator is applied to it once at
  // the end.
  int order = 0;  // the folded comparison: <0, 0, >0
  bool ordered = false;
  if (IsNumeric(ta) && IsNumeric(tc)) {
    if (folding) {
      ordered = true;
      if (IsInteger(ta) && IsInteger(tc)) {
        order = a->value.i < c->value.i ? -1 : a->value.i > c->value.i;
      } else {
        const double x = IsInteger(ta) ? static_cast<double>(a->value.i) : a->value.r;
        const double y = IsInteger(tc) ? static_cast<double>(c->value.i) : c->value.r;
        order = x < y ? -1 : x > y;
      }
    }
  } else if (IsStringLike(ta) && IsStringLike(tc)) {
    if (folding) {
      ordered = true;
      // The texts are compared byte by byte as stored, so the folded order does not depend on a
      // locale.
      const int r = a->value.s.compare(c->value.s);
      order = r < 0 ? -1 : r > 0;
    }
  } else if ((ta->kind == TypeKind::Boolean && tc->kind == TypeKind::Boolean) ||
             (ta->kind == TypeKind::Enum && ta == tc)) {
    if (folding) {
      ordered = true;
      order = a->value.i < c->value.i ? -1 : a->value.i > c->value.i;
    }
  } else if (ta->kind == TypeKind::Set && tc->kind == TypeKind::Set) {
    // Sets can be compared for equality and with <= and >=, but they have no < or >. They are not
    // folded even when both sides are constant.
    if ((!Fits(c, ta) && !Fits(a, tc)) || e->op == Op::Lt || e->op == Op::Gt) mismatch();
  } else if (equality && (IsObjectRef(ta) || ta->kind == TypeKind::Nil || ta->kind == TypeKind::Proc) &&
             (IsObjectRef(tc) || tc->kind == TypeKind::Nil || tc->kind == TypeKind::Proc)) {
  } else {
    mismatch();
  }
  // Sets, object references, nil and procedural values never set ordered, so their comparisons
  // stay unfolded.
  if (ordered) {
    b->isConst = true;
    switch (e->op) {
      case Op::Eq:
        b->value.i = order == 0;
        break;
      case Op::Ne:
        b->value.i = order != 0;
        break;
      case Op::Lt:
        b->value.i = order < 0;
        break;
      case Op::Gt:
        b->value.i = order > 0;
        break;
      case Op::Le:
        b->value.i = order <= 0;
        break;
      default:
        b->value.i = order >= 0;
        break;
    }
  }
  return b;
}

// ---- sets and open arrays

const RExpr* Checker::SetCtorValue(const SetCtor* e, const Type* expected) {
  // The same bracket syntax also writes an open array argument, and only the expected type tells
  // the two apart.
  if (expected != nullptr &&
      (expected->kind == TypeKind::OpenArray || expected->kind == TypeKind::ArrayOfConst))
    return OpenArrayArg(e, expected);
  const Type* element = expected != nullptr && expected->kind == TypeKind::Set ? expected->element : nullptr;
  std::vector<const RExpr*> items;
  auto* bits =
      static_cast<std::uint64_t*>(arena_.Allocate(4 * sizeof(std::uint64_t), alignof(std::uint64_t)));
  std::memset(bits, 0, 4 * sizeof(std::uint64_t));
  bool allConst = true;
  // Checks one member. Without an expected type the first member fixes the element type for the
  // rest, with any integer type taken as Byte, so [1, 'a'] fails at the second member. Later
  // integer members may be of any integer type.
  const auto member = [&](const Expr* x) {
    const RExpr* v = Value(x);
    if (IsErr(v->type)) return v;
    if (element == nullptr) {
      if (!IsOrdinal(v->type)) Error(x->pos, text::kTypeMismatch);
      element = IsInteger(v->type) ? bt_.byteT : v->type;
      if (SetBaseSize(element) == 0) Error(x->pos, text::kTypeMismatch);
    }
    if (IsInteger(element) ? !IsInteger(v->type) : v->type != element) Error(x->pos, text::kTypeMismatch);
    if (v->isConst) {
      // A set holds at most 256 members, ordinals 0 to 255.
      if (v->value.i < 0 || v->value.i > 255) Error(x->pos, text::kTypeMismatch);
    } else {
      allConst = false;
    }
    return v;
  };
  for (const Expr* x : e->elements) {
    if (const auto* r = As<RangeExpr>(x)) {
      RExpr* range = Node(RKind::Range, r->pos, bt_.errorT);
      range->left = member(r->low);
      range->right = member(r->high);
      range->type = range->left->type;
      // Constant bounds set their bits at once: 62..65 sets bits 62 and 63 of word 0 and bits 0
      // and 1 of word 1. A range with its low bound above the high one, such as 5..3, adds
      // nothing.
      if (range->left->isConst && range->right->isConst)
        for (std::int64_t i = std::max<std::int64_t>(range->left->value.i, 0);
             i <= std::min<std::int64_t>(range->right->value.i, 255); ++i)
          bits[i >> 6] |= std::uint64_t{1} << (i & 63);
      items.push_back(range);
    } else {
      const RExpr* v = member(x);
      if (v->isConst && v->value.i >= 0 && v->value.i <= 255)
        bits[v->value.i >> 6] |= std::uint64_t{1} << (v->value.i & 63);
      items.push_back(v);
    }
  }
  // Using the expected type itself, not an equal new one, makes the types identical, so Coerce
  // returns the node as it is. With no members and no hint the element stays null, which marks the
  // empty set.
  const Type* t = expected != nullptr && expected->kind == TypeKind::Set && expected->element == element
                      ? expected
                      : SetTypeOf(element);
  RExpr* s = Node(RKind::SetCtor, e->pos, t);
  s->args = arena_.Copy(items);
  // The bits are attached only when every member is constant. The members also stay in args, in
  // source order, so a set with variable members can be built from them.
  s->isConst = allConst;
  if (allConst) s->value.set = bits;
  return s;
}

const RExpr* Checker::OpenArrayArg(const Expr* e, const Type* param) {
  // A bracket list is built here element by element. Anything else has to be an array already and
  // is passed on unconverted.
  if (const auto* ctor = As<SetCtor>(e)) {
    std::vector<const RExpr*> items;
    for (const Expr* x : ctor->elements) {
      if (x->kind == NodeKind::Range) Error(x->pos, text::kTypeMismatch);
      const RExpr* v = Value(x, param->element);
      if (param->kind == TypeKind::ArrayOfConst) {
        // Elements for an array of const keep their own types, while those of a typed open array
        // are converted to its element type below.
        if (!IsSimpleForVariant(v->type) && v->type->kind != TypeKind::Set)
          Error(x->pos, text::kTypeMismatch);
        items.push_back(v);
      } else {
        items.push_back(Coerce(v, param->element, x->pos));
      }
    }
    RExpr* a = Node(RKind::OpenArray, e->pos, param);
    a->args = arena_.Copy(items);
    return a;
  }
  const RExpr* v = Value(e);
  const Type* t = v->type;
  if (IsErr(t)) return v;
  const bool arrays =
      t->kind == TypeKind::DynArray || t->kind == TypeKind::StaticArray || t->kind == TypeKind::OpenArray;
  if (param->kind == TypeKind::ArrayOfConst) {
    // An array of const accepts only another one or an array of Variant. A typed open array needs
    // the very same element type, since no conversion is made per element.
    if (!(arrays && t->element->kind == TypeKind::Variant) && t->kind != TypeKind::ArrayOfConst)
      Error(e->pos, text::kTypeMismatch);
  } else if (!arrays || t->element != param->element) {
    Error(e->pos, text::kTypeMismatch);
  }
  return v;
}

// ---- calls

std::vector<const RExpr*> Checker::Arguments(const RoutineSig* sig, Span<const Expr*> args, Pos pos) {
  // The count must match exactly, as there is no handling of default values here.
  if (args.size() != sig->params.size()) Error(pos, text::kInvalidParamCount);
  std::vector<const RExpr*> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ParamInfo& p = sig->params[i];
    const Expr* a = args[i];
    if (p.type != nullptr &&
        (p.type->kind == TypeKind::OpenArray || p.type->kind == TypeKind::ArrayOfConst)) {
      out.push_back(OpenArrayArg(a, p.type));
      continue;
    }
    if (p.mode == ParamMode::Var || p.mode == ParamMode::Out) {
      // By reference: a variable of the very type.
      const RExpr* v = LValue(a);
      // Types of the same kind may differ if Fits agrees, so a variable of a descendant class can
      // go to a parameter of its ancestor. A Byte variable for an Integer parameter is refused
      // because the kinds differ. Enums, records and static arrays must be the identical type.
      if (p.type != nullptr && v->type != p.type && !IsErr(v->type) &&
          !(v->type->kind == p.type->kind && v->type->kind != TypeKind::Enum &&
            v->type->kind != TypeKind::Record && v->type->kind != TypeKind::StaticArray && Fits(v, p.type)))
        Error(a->pos, text::kTypeMismatch);
      out.push_back(v);
      continue;
    }
    // A parameter without a type takes the value as it is, with no conversion.
    const RExpr* v = Value(a, p.type);
    out.push_back(p.type != nullptr ? Coerce(v, p.type, a->pos) : v);
  }
  return out;
}

const RExpr* Checker::CallRoutine(const Symbol* routine, const RExpr* object, Span<const Expr*> args,
                                  Pos pos) {
  if (routine->intrinsic != Intrinsic::None) return CallIntrinsic(routine, args, pos);
  if (routine->sig == nullptr) Error(pos, text::kUnknownIdentifier, std::string(routine->name));
  const Symbol* target = routine;
  if (routine->nextOverload != nullptr) {
    // System overloads: the first candidate that takes the arguments as they are.
    std::vector<const RExpr*> values;
    // The arguments are evaluated here without a hint, just to pick the overload. A bracket list
    // has no type of its own until the parameter is known, so it is left null and matches any
    // candidate. Arguments evaluates all of them again for the chosen one.
    for (const Expr* a : args)
      values.push_back(a->kind == NodeKind::SetCtor ? nullptr : Value(a));
    target = nullptr;
    bool countMatched = false;
    for (const Symbol* c = routine; c != nullptr && target == nullptr; c = c->nextOverload) {
      if (c->sig->params.size() != args.size()) continue;
      countMatched = true;
      bool fits = true;
      for (std::size_t i = 0; i < args.size() && fits; ++i)
        fits = values[i] == nullptr || c->sig->params[i].type == nullptr ||
               Fits(values[i], c->sig->params[i].type);
      if (fits) target = c;
    }
    // If some candidate had the right number of parameters the fault lies in the types, otherwise
    // in the count, and the message follows that.
    if (target == nullptr) Error(pos, countMatched ? text::kTypeMismatch : text::kInvalidParamCount);
  }
  const std::vector<const RExpr*> values = Arguments(target->sig, args, pos);
  RExpr* call = Node(RKind::Call, pos, target->sig->result != nullptr ? target->sig->result : bt_.voidT);
  call->symbol = target;
  call->left = object;
  call->args = arena_.Copy(values);
  return call;
}

const RExpr* Checker::Call(const Expr* callee, Span<const Expr*> args, Pos pos) {
  // With forCall set, a function that calls itself with arguments reaches the routine and not its
  // result variable.
  const Ref r = RefOf(callee, true);
  switch (r.kind) {
    case Ref::Routine:
      return CallRoutine(r.routine, r.value, args, r.pos);
    case Ref::TypeRef:
      return Cast(r.type, args, pos);
    case Ref::Property: {
      if (!r.prop->canRead) Error(r.pos, text::kWriteOnlyProperty);
      if (args.size() != r.prop->indexParams.size()) Error(r.pos, text::kInvalidParamCount);
      RExpr* g = Node(RKind::PropGet, r.pos, r.prop->type);
      g->left = r.value;
      g->prop = r.prop;
      std::vector<const RExpr*> values;
      for (std::size_t i = 0; i < args.size(); ++i)
        values.push_back(Coerce(Value(args[i]), r.prop->indexParams[i].type, args[i]->pos));
      g->args = arena_.Copy(values);
      return g;
    }
    case Ref::Value:
      break;
  }
  // What is left is a call through a value of procedural type. Here left is the called value and
  // symbol is not filled in, whereas CallRoutine puts the object in left and the routine in
  // symbol.
  const RExpr* v = r.value;
  if (IsErr(v->type)) return v;
  if (v->type->kind != TypeKind::Proc) Error(callee->pos, text::kTypeMismatch);
  const std::vector<const RExpr*> values = Arguments(v->type->sig, args, pos);
  RExpr* call = Node(RKind::Call, pos, v->type->sig->result != nullptr ? v->type->sig->result : bt_.voidT);
  call->left = v;
  call->args = arena_.Copy(values);
  return call;
}

const RExpr* Checker::Cast(const Type* to, Span<const Expr*> args, Pos pos) {
  if (args.size() != 1) Error(pos, text::kInvalidParamCount);
  // Passing the target type as the hint lets a routine name be cast to a procedural type without
  // being called.
  const RExpr* v = Value(args[0], to);
  const Type* from = v->type;
  // A cast allows more than Coerce does: any ordinal to any other, object references in both
  // directions, so also down to a descendant, and any string type to any other.
  bool ok = Fits(v, to) || IsErr(from);
  if (!ok && IsOrdinal(to) && IsOrdinal(from)) ok = true;
  if (!ok && IsObjectRef(to) && IsObjectRef(from)) ok = true;
  if (!ok && IsStringLike(to) && IsStringLike(from)) ok = true;
  if (!ok) Error(args[0]->pos, text::kTypeMismatch);
  RExpr* c = Node(RKind::Cast, pos, to);
  c->left = v;
  if (v->isConst && IsOrdinal(to) && IsOrdinal(from)) {
    c->isConst = true;
    // Only integer targets wrap, so Byte(300) is 44. For other ordinal targets the number is
    // carried over as it is.
    c->value.i = IsInteger(to) ? Wrap(v->value.i, to) : v->value.i;
  } else if (v->isConst && !IsObjectRef(to)) {
    c->isConst = true;
    c->value = v->value;
    if (IsReal(to) && IsInteger(from)) c->value.r = static_cast<double>(v->value.i);
  }
  return c;
}

const RExpr* Checker::Index(const IndexExpr* e) {
  const Ref base = RefOf(e->base);
  const PropertyInfo* prop = nullptr;
  const RExpr* object = nullptr;
  // A property named directly takes the indices as its own arguments, so it must not be read
  // first.
  if (base.kind == Ref::Property) {
    prop = base.prop;
    object = base.value;
  } else {
    object = ValueOf(base);
    // An object that is indexed uses its default property. The search goes up the parents and
    // stops at the first class that has one.
    if (IsObjectRef(object->type))
      for (const Type* t = object->type; t != nullptr && prop == nullptr; t = t->cls->parent)
        for (const PropertyInfo& p : t->cls->properties)
          if (p.isDefault) prop = &p;
  }
  if (prop != nullptr) {
    if (!prop->canRead) Error(e->pos, text::kWriteOnlyProperty);
    if (e->indices.size() != prop->indexParams.size()) Error(e->pos, text::kInvalidParamCount);
    RExpr* g = Node(RKind::PropGet, e->pos, prop->type);
    g->left = object;
    g->prop = prop;
    std::vector<const RExpr*> values;
    for (std::size_t i = 0; i < e->indices.size(); ++i)
      values.push_back(Coerce(Value(e->indices[i]), prop->indexParams[i].type, e->indices[i]->pos));
    g->args = arena_.Copy(values);
    return g;
  }
  const RExpr* cur = object;
  // Each index takes off one dimension, so a[i, j] becomes the element j of the element i, the
  // same tree as a[i][j].
  for (const Expr* ix : e->indices) {
    const Type* t = cur->type;
    if (IsErr(t)) return cur;
    const Type* element = nullptr;
    const Type* indexType = bt_.integerT;
    if (t->kind == TypeKind::String)
      element = bt_.charT;
    else if (t->kind == TypeKind::WideString)
      element = bt_.wideCharT;
    else if (t->kind == TypeKind::Variant)
      element = bt_.variantT;
    else if (t->kind == TypeKind::DynArray || t->kind == TypeKind::OpenArray)
      element = t->element;
    else if (t->kind == TypeKind::StaticArray) {
      element = t->element;
      indexType = t->index != nullptr ? t->index : bt_.integerT;
    } else
      Error(ix->pos, text::kTypeMismatch);
    const RExpr* i = Value(ix);
    // Where the index type is an integer, any integer type or a Variant will do, since the width
    // does not matter. An array indexed by an enum or another ordinal needs a value that fits that
    // very type.
    if (IsInteger(indexType) ? !IsInteger(i->type) && i->type->kind != TypeKind::Variant && !IsErr(i->type)
                             : !Fits(i, indexType))
      Error(ix->pos, text::kTypeMismatch);
    RExpr* n = Node(RKind::Index, ix->pos, element);
    n->left = cur;
    n->right = i;
    cur = n;
  }
  return cur;
}

// ---- intrinsics

const RExpr* Checker::CallIntrinsic(const Symbol* routine, Span<const Expr*> args, Pos pos) {
  const auto count = [&](std::size_t lo, std::size_t hi) {
    if (args.size() < lo || args.size() > hi) Error(pos, text::kInvalidParamCount);
  };
  // The type starts as void, and the intrinsics that return something replace it below. Those that
  // act as statements, such as SetLength or Inc, leave it.
  RExpr* call = Node(RKind::Call, pos, bt_.voidT);
  call->symbol = routine;
  std::vector<const RExpr*> values;
  // Appends to values, so it has to be called in the order in which the arguments are to appear in
  // the node.
  const auto integerArg = [&](std::size_t i) {
    values.push_back(Coerce(Value(args[i]), bt_.int64T, args[i]->pos));
  };
  const auto isArray = [](const Type* t) {
    return t->kind == TypeKind::DynArray || t->kind == TypeKind::StaticArray ||
           t->kind == TypeKind::OpenArray;
  };
  switch (routine->intrinsic) {
    case Intrinsic::Length: {
      count(1, 1);
      const RExpr* v = Value(args[0]);
      if (!IsStringLike(v->type) && !isArray(v->type) && !IsErr(v->type) &&
          v->type->kind != TypeKind::Variant)
        Error(args[0]->pos, text::kTypeMismatch);
      values.push_back(v);
      call->type = bt_.integerT;
      break;
    }
    case Intrinsic::SetLength: {
      count(2, 2);
      const RExpr* v = LValue(args[0]);
      if (v->type->kind != TypeKind::String && v->type->kind != TypeKind::WideString &&
          v->type->kind != TypeKind::DynArray && !IsErr(v->type))
        Error(args[0]->pos, text::kTypeMismatch);
      values.push_back(v);
      integerArg(1);
      break;
    }
    case Intrinsic::High:
    case Intrinsic::Low: {
      count(1, 1);
      const Ref r = RefOf(args[0]);
      // The argument may be a type name or a value, and both are judged by their type.
      const Type* t = r.kind == Ref::TypeRef ? r.type : ValueOf(r)->type;
      if (r.kind != Ref::TypeRef) values.push_back(ValueOf(r));
      const bool high = routine->intrinsic == Intrinsic::High;
      // An array indexed by an enum has bounds of that enum, so the result can be used directly as
      // an index. Arrays with integer indices, open and dynamic arrays and strings give an
      // Integer.
      if (t->kind == TypeKind::StaticArray && t->index != nullptr && !IsInteger(t->index)) {
        call->type = t->index;
      } else if (isArray(t) || IsStringLike(t)) {
        call->type = bt_.integerT;
      } else if (IsOrdinal(t)) {
        call->type = t;
      } else if (!IsErr(t)) {
        Error(args[0]->pos, text::kTypeMismatch);
      }
      // These bounds are part of the type, so they are constants even when the argument is a
      // variable. For the other types the node is not marked constant.
      if (t->kind == TypeKind::StaticArray || t->kind == TypeKind::Enum || t->kind == TypeKind::Boolean) {
        call->isConst = true;
        call->value.i = high                           ? t->kind == TypeKind::Boolean ? 1 : t->high
                        : t->kind == TypeKind::Boolean ? 0
                                                       : t->low;
      }
      break;
    }
    case Intrinsic::Inc:
    case Intrinsic::Dec: {
      count(1, 2);
      const RExpr* v = LValue(args[0]);
      if (!IsOrdinal(v->type) && !IsErr(v->type)) Error(args[0]->pos, text::kTypeMismatch);
      values.push_back(v);
      // The step is optional, and a node with a single argument means that none was written.
      if (args.size() == 2) integerArg(1);
      break;
    }
    case Intrinsic::Ord: {
      count(1, 1);
      const RExpr* v = Value(args[0]);
      if (!IsOrdinal(v->type) && !IsErr(v->type)) Error(args[0]->pos, text::kTypeMismatch);
      values.push_back(v);
      // Only the 64-bit types need an Int64 result. A constant keeps its number, so Ord('A') folds
      // to 65.
      call->type =
          v->type->kind == TypeKind::Int64 || v->type->kind == TypeKind::UInt64 ? bt_.int64T : bt_.integerT;
      call->isConst = v->isConst;
      call->value.i = v->value.i;
      break;
    }
    case Intrinsic::Chr: {
      count(1, 1);
      const RExpr* v = Value(args[0]);
      if (!IsInteger(v->type) && !IsErr(v->type)) Error(args[0]->pos, text::kTypeMismatch);
      values.push_back(v);
      call->type = bt_.charT;
      if (v->isConst) {
        call->isConst = true;
        // Only the low byte is kept, so Chr(321) is 'A', code 65. The text is stored beside the
        // ordinal because folded concatenation and comparison read s.
        call->value.i = v->value.i & 0xFF;
        call->value.s = arena_.CopyString(std::string(1, static_cast<char>(v->value.i & 0xFF)));
      }
      break;
    }
    case Intrinsic::Succ:
    case Intrinsic::Pred: {
      count(1, 1);
      const RExpr* v = Value(args[0]);
      if (!IsOrdinal(v->type) && !IsErr(v->type)) Error(args[0]->pos, text::kTypeMismatch);
      values.push_back(v);
      call->type = v->type;
      break;
    }
    case Intrinsic::Assigned: {
      count(1, 1);
      const RExpr* v = Value(args[0]);
      if (!IsObjectRef(v->type) && v->type->kind != TypeKind::Proc && v->type->kind != TypeKind::Nil &&
          v->type->kind != TypeKind::DynArray && v->type->kind != TypeKind::Variant && !IsErr(v->type))
        Error(args[0]->pos, text::kTypeMismatch);
      values.push_back(v);
      call->type = bt_.booleanT;
      break;
    }
    case Intrinsic::Copy: {
      count(3, 3);
      const RExpr* v = Value(args[0]);
      if (!IsStringLike(v->type) && v->type->kind != TypeKind::DynArray && !IsErr(v->type) &&
          v->type->kind != TypeKind::Variant)
        Error(args[0]->pos, text::kTypeMismatch);
      values.push_back(v);
      integerArg(1);
      integerArg(2);
      // A part of a single character may be empty, so the result widens to the matching string
      // type. Strings, dynamic arrays and Variants keep their own type.
      call->type = v->type->kind == TypeKind::Char       ? bt_.stringT
                   : v->type->kind == TypeKind::WideChar ? bt_.wideStringT
                                                         : v->type;
      break;
    }
    case Intrinsic::Delete: {
      count(3, 3);
      const RExpr* v = LValue(args[0]);
      if (v->type->kind != TypeKind::String && v->type->kind != TypeKind::WideString &&
          v->type->kind != TypeKind::DynArray && !IsErr(v->type))
        Error(args[0]->pos, text::kTypeMismatch);
      values.push_back(v);
      integerArg(1);
      integerArg(2);
      break;
    }
    case Intrinsic::Insert: {
      count(3, 3);
      const RExpr* src = Value(args[0]);
      const RExpr* v = LValue(args[1]);
      if (v->type->kind != TypeKind::String && v->type->kind != TypeKind::WideString && !IsErr(v->type))
        Error(args[1]->pos, text::kTypeMismatch);
      // The source is converted to the type of the target, which is why the target is resolved
      // first. The argument order in the node is still source, target, position.
      values.push_back(Coerce(src, v->type, args[0]->pos));
      values.push_back(v);
      integerArg(2);
      break;
    }
    case Intrinsic::SizeOf: {
      count(1, 1);
      const Ref r = RefOf(args[0]);
      if (r.kind == Ref::Value) values.push_back(r.value);
      call->type = bt_.integerT;
      break;
    }
    case Intrinsic::Include:
    case Intrinsic::Exclude: {
      count(2, 2);
      const RExpr* v = LValue(args[0]);
      if (v->type->kind != TypeKind::Set && !IsErr(v->type)) Error(args[0]->pos, text::kTypeMismatch);
      values.push_back(v);
      const RExpr* m = Value(args[1]);
      // The member follows the same rule as the In operator: the set's own element type, or any
      // integer type when the elements are integers.
      if (v->type->kind == TypeKind::Set && v->type->element != nullptr &&
          !(m->type == v->type->element || (IsInteger(m->type) && IsInteger(v->type->element)) ||
            IsErr(m->type)))
        Error(args[1]->pos, text::kTypeMismatch);
      values.push_back(m);
      break;
    }
    case Intrinsic::None:
      break;
  }
  call->args = arena_.Copy(values);
  return call;
}

}  // namespace kpascal
