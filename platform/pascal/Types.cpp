/*
 * Turns parsed type trees into types, holds the table of predefined types, and answers questions
 * about types: their size as a set base, their display name and whether two signatures match.
 * Build works from the inside out, asking the hooks for named types and constant bounds. For
 * procedural types it calls Signature, which calls Build again for parameters and results. A null
 * from an inner step means that step failed, and it is passed up to the outermost caller. The
 * predefined table is made on first use and left unchanged, so its pointers can serve as type
 * identity.
 */
#include "platform/pascal/Types.h"

#include <vector>

#include "platform/pascal/Messages.h"
#include "platform/pascal/Token.h"

namespace kpascal {

// Build relies on the 0 answer to refuse a set's element type, so a kind added here becomes usable
// as a set base.
std::int64_t SetBaseSize(const Type* t) {
  switch (t->kind) {
    case TypeKind::Byte:
    case TypeKind::Char:
      return 256;
    case TypeKind::ShortInt:
      return 256;
    case TypeKind::Boolean:
      return 2;
    case TypeKind::Enum:
      // For an enum `high` is the last ordinal, so high + 1 is the member count: 256 members still
      // fit, 257 give 0.
      return t->high + 1 <= 256 ? t->high + 1 : 0;
    default:
      return 0;
  }
}

// A declared name wins; only anonymous types are spelled out, recursing through their elements.
// Bounds 1 and 10 over Integer give "array [1..10] of Integer". Kinds without a case, such as the
// nameless Void and Error, come out as "type".
std::string TypeName(const Type* t) {
  if (t == nullptr) return "untyped";
  if (!t->name.empty()) return std::string(t->name);
  switch (t->kind) {
    case TypeKind::Set:
      return "set of " + TypeName(t->element);
    case TypeKind::StaticArray:
      return "array [" + std::to_string(t->low) + ".." + std::to_string(t->high) + "] of " +
             TypeName(t->element);
    case TypeKind::DynArray:
    case TypeKind::OpenArray:
      return "array of " + TypeName(t->element);
    case TypeKind::ArrayOfConst:
      return "array of const";
    case TypeKind::Enum:
      return "enumeration";
    case TypeKind::Record:
      return "record";
    case TypeKind::Proc:
      return t->sig->result != nullptr ? "function" : "procedure";
    default:
      return "type";
  }
}

// Parameter names play no part. Results must be the same type object, or both be absent.
bool SameSignature(const RoutineSig* a, const RoutineSig* b) {
  if (a->params.size() != b->params.size()) return false;
  if ((a->result == nullptr) != (b->result == nullptr)) return false;
  if (a->result != nullptr && a->result != b->result) return false;
  for (std::size_t i = 0; i < a->params.size(); ++i) {
    const ParamInfo& p = a->params[i];
    const ParamInfo& q = b->params[i];
    const bool byRefP = p.mode == ParamMode::Var || p.mode == ParamMode::Out;
    const bool byRefQ = q.mode == ParamMode::Var || q.mode == ParamMode::Out;
    // Var and Out count as one way of passing, while Const matches only Const.
    if (byRefP != byRefQ || (p.mode == ParamMode::Const) != (q.mode == ParamMode::Const)) return false;
    // The same pointer settles it, and this also covers two untyped parameters, where both are
    // null.
    if (p.type == q.type) continue;
    if (p.type == nullptr || q.type == nullptr || p.type->kind != q.type->kind) return false;
    // Signature makes a new open array type for each parameter group, so two `array of Integer`
    // parameters have different pointers. They are matched by their element pointer instead, one
    // level deep.
    if ((p.type->kind == TypeKind::OpenArray || p.type->kind == TypeKind::DynArray) &&
        p.type->element == q.type->element)
      continue;
    return false;
  }
  return true;
}

namespace {

// The parser reads `array of const` with the element named "const".
bool IsConstElement(const TypeNode* element) {
  // An absent element counts as const too, so callers must ask this before they build the element.
  const auto* n = As<NamedType>(element);
  return element == nullptr || (n != nullptr && SameName(n->name, "const"));
}

// The predefined types together with what keeps them alive: `table` and `names` hold pointers into
// `storage`.
struct Builtins {
  BuiltinTypes table;
  std::vector<Type> storage;
  struct Named {
    const char* name;
    const Type* type;
  };
  // Lookup list for byName. Several names may lead to one type.
  std::vector<Named> names;
};

// Builds the table on the first call; initialisation of a function-local static is thread-safe.
// The object is never deleted, so the pointers stay valid until the process ends.
const Builtins& Make() {
  static const Builtins* instance = [] {
    auto* b = new Builtins;
    // `add` hands out addresses of vector elements, so the vector must not reallocate. The 22
    // types below fit in 32; raise the number before adding types beyond it.
    b->storage.reserve(32);
    auto add = [b](TypeKind kind, const char* name) {
      Type t;
      t.kind = kind;
      t.name = name;
      b->storage.push_back(t);
      return &b->storage.back();
    };
    BuiltinTypes& t = b->table;
    t.voidT = add(TypeKind::Void, "");
    t.errorT = add(TypeKind::Error, "");
    t.byteT = add(TypeKind::Byte, "Byte");
    t.shortIntT = add(TypeKind::ShortInt, "ShortInt");
    t.wordT = add(TypeKind::Word, "Word");
    t.smallIntT = add(TypeKind::SmallInt, "SmallInt");
    t.cardinalT = add(TypeKind::Cardinal, "Cardinal");
    t.integerT = add(TypeKind::Integer, "Integer");
    t.int64T = add(TypeKind::Int64, "Int64");
    t.uint64T = add(TypeKind::UInt64, "UInt64");
    t.singleT = add(TypeKind::Single, "Single");
    t.doubleT = add(TypeKind::Double, "Double");
    t.extendedT = add(TypeKind::Extended, "Extended");
    t.currencyT = add(TypeKind::Currency, "Currency");
    t.booleanT = add(TypeKind::Boolean, "Boolean");
    t.charT = add(TypeKind::Char, "Char");
    t.wideCharT = add(TypeKind::WideChar, "WideChar");
    t.stringT = add(TypeKind::String, "String");
    t.wideStringT = add(TypeKind::WideString, "WideString");
    t.variantT = add(TypeKind::Variant, "Variant");
    t.nilT = add(TypeKind::Nil, "nil");
    t.arrayOfConstT = add(TypeKind::ArrayOfConst, "");
    // Aliases share the pointer of their main type, so LongInt and Integer are identical to every
    // pointer comparison, and messages say "Integer" for both. Void, Error, Nil and ArrayOfConst
    // are left out and cannot be found by name.
    b->names = {{"Byte", t.byteT},
                {"ShortInt", t.shortIntT},
                {"Word", t.wordT},
                {"SmallInt", t.smallIntT},
                {"Cardinal", t.cardinalT},
                {"LongWord", t.cardinalT},
                {"Integer", t.integerT},
                {"LongInt", t.integerT},
                {"Int64", t.int64T},
                {"UInt64", t.uint64T},
                {"Single", t.singleT},
                {"Double", t.doubleT},
                {"Extended", t.extendedT},
                {"Currency", t.currencyT},
                {"Boolean", t.booleanT},
                {"Char", t.charT},
                {"AnsiChar", t.charT},
                {"WideChar", t.wideCharT},
                {"String", t.stringT},
                {"AnsiString", t.stringT},
                {"PChar", t.stringT},
                {"WideString", t.wideStringT},
                {"UnicodeString", t.wideStringT},
                {"Variant", t.variantT}};
    return b;
  }();
  return *instance;
}

}  // namespace

const BuiltinTypes& BuiltinTypes::Get() {
  return Make().table;
}

const Type* BuiltinTypes::byName(std::string_view name) const {
  for (const auto& n : Make().names)
    if (SameName(n.name, name)) return n.type;
  return nullptr;
}

// Parameters are gathered in a temporary vector and copied to the arena at the end, so the
// signature does not depend on this call's memory. Any type that fails to build makes the whole
// signature null.
const RoutineSig* TypeBuilder::Signature(Span<ParamGroup> params, const TypeNode* result) {
  std::vector<ParamInfo> list;
  for (const ParamGroup& g : params) {
    // Stays null for a group without a type, which is how an untyped parameter is recorded.
    const Type* t = nullptr;
    if (g.type != nullptr) {
      // Only an array with neither bounds nor an index type is treated as open; `array [1..3] of
      // T` goes through Build as a static array.
      if (const auto* arr = As<ArrayType>(g.type);
          arr != nullptr && arr->low == nullptr && arr->indexType == nullptr) {
        // `array of T` as a parameter is an open array; `array of const` takes anything.
        Type* open = arena_.Make<Type>();
        if (IsConstElement(arr->element)) {
          open->kind = TypeKind::ArrayOfConst;
        } else {
          open->kind = TypeKind::OpenArray;
          open->element = Build(arr->element, {});
          if (open->element == nullptr) return nullptr;
        }
        t = open;
      } else {
        t = Build(g.type, {});
        if (t == nullptr) return nullptr;
      }
    }
    // Names declared together share one type object: `a, b: array of Integer` yields two entries
    // with the same pointer.
    for (const Ident& n : g.names)
      list.push_back(ParamInfo{n.name, g.mode, t});
  }
  auto* sig = arena_.Make<RoutineSig>();
  sig->params = arena_.Copy(list);
  if (result != nullptr) {
    sig->result = Build(result, {});
    if (sig->result == nullptr) return nullptr;
  }
  return sig;
}

// `name` goes to the outermost type only; the parts inside are built as anonymous. The new type is
// normally allocated after its parts have succeeded.
const Type* TypeBuilder::Build(
    const TypeNode* node, std::string_view name,
    const std::function<void(const Ident&, const Type*, std::int64_t)>& onEnumMember) {
  const BuiltinTypes& bt = BuiltinTypes::Get();
  switch (node->kind) {
    case NodeKind::NamedType: {
      const auto* n = static_cast<const NamedType*>(node);
      // A named type yields the existing type object, and `name` is not used, so an alias keeps
      // the identity and display name of its target.
      return hooks_.findType(Ident{n->name, n->pos});
    }
    case NodeKind::EnumType: {
      const auto* n = static_cast<const EnumType*>(node);
      Type* t = arena_.Make<Type>();
      t->kind = TypeKind::Enum;
      t->name = name;
      t->low = 0;
      // Three members give low 0 and high 2.
      t->high = static_cast<std::int64_t>(n->members.size()) - 1;
      std::vector<std::string_view> names;
      for (const Ident& m : n->members)
        names.push_back(m.name);
      t->members = arena_.Copy(names);
      std::int64_t ordinal = 0;
      for (const Ident& m : n->members) {
        // The type is complete by now, members included, so the callback may use it at once.
        if (onEnumMember) onEnumMember(m, t, ordinal);
        ++ordinal;
      }
      return t;
    }
    case NodeKind::SetType: {
      const auto* n = static_cast<const SetType*>(node);
      const Type* element = Build(n->element, {});
      if (element == nullptr) return nullptr;
      // Bases with more than 256 values are refused: `set of Byte` passes, `set of Integer` gets 0
      // and is reported at the element.
      if (SetBaseSize(element) == 0) {
        hooks_.error(n->element->pos, text::kTypeMismatch, {});
        return nullptr;
      }
      Type* t = arena_.Make<Type>();
      t->kind = TypeKind::Set;
      t->name = name;
      t->element = element;
      return t;
    }
    case NodeKind::RecordType: {
      const auto* n = static_cast<const RecordType*>(node);
      std::vector<Field> fields;
      for (const FieldGroup& g : n->fields) {
        const Type* ft = Build(g.type, {});
        if (ft == nullptr) return nullptr;
        for (const Ident& f : g.names) {
          // Compares with the fields of all earlier groups as well as this one. Letter case is
          // ignored, so `X` and `x` clash.
          for (const Field& other : fields)
            if (SameName(other.name, f.name)) {
              hooks_.error(f.pos, text::kDuplicateIdentifier, std::string(f.name));
              return nullptr;
            }
          fields.push_back(Field{f.name, ft});
        }
      }
      Type* t = arena_.Make<Type>();
      t->kind = TypeKind::Record;
      t->name = name;
      t->fields = arena_.Copy(fields);
      return t;
    }
    case NodeKind::ArrayType: {
      const auto* n = static_cast<const ArrayType*>(node);
      if (IsConstElement(n->element)) {  // array of const outside a parameter list
        hooks_.error(n->pos, text::kTypeMismatch, {});
        return nullptr;
      }
      const Type* element = Build(n->element, {});
      if (element == nullptr) return nullptr;
      Type* t = arena_.Make<Type>();
      t->name = name;
      t->element = element;
      // Three forms are told apart here: explicit bounds, an index type, and neither, which makes
      // a dynamic array.
      if (n->low != nullptr) {
        const Type* lt = nullptr;
        const Type* ht = nullptr;
        std::int64_t lo = 0, hi = 0;
        if (!hooks_.ordinal(n->low, lo, lt) || !hooks_.ordinal(n->high, hi, ht)) return nullptr;
        // The order is checked first, so the unsigned difference is the true distance even where a
        // signed subtraction would overflow. For -5..5 it is 10, one less than the element count.
        if (hi < lo ||
            static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) > (std::uint64_t{1} << 28)) {
          hooks_.error(n->high->pos, text::kTypeMismatch, {});
          return nullptr;
        }
        t->kind = TypeKind::StaticArray;
        t->low = lo;
        t->high = hi;
        // Integer bounds of whatever width are indexed as Integer; other ordinals, such as enum
        // members, keep their own type.
        t->index = IsInteger(lt) ? bt.integerT : lt;
      } else if (n->indexType != nullptr) {
        const Type* it = Build(n->indexType, {});
        if (it == nullptr) return nullptr;
        if (it->kind != TypeKind::Enum && it->kind != TypeKind::Boolean && it->kind != TypeKind::Char &&
            it->kind != TypeKind::Byte) {
          hooks_.error(n->indexType->pos, text::kTypeMismatch, {});
          return nullptr;
        }
        t->kind = TypeKind::StaticArray;
        t->index = it;
        t->low = 0;
        // The last ordinal of the index type: an enum of three members gives 2, Boolean 1, and
        // Char or Byte 255.
        t->high = it->kind == TypeKind::Enum ? it->high : it->kind == TypeKind::Boolean ? 1 : 255;
      } else {
        t->kind = TypeKind::DynArray;
      }
      return t;
    }
    case NodeKind::ProcType: {
      const auto* n = static_cast<const ProcType*>(node);
      // A procedure passes null as its result tree, which Signature takes as "no result" and not
      // as a failure.
      const RoutineSig* sig = Signature(n->params, n->isFunction ? n->result : nullptr);
      if (sig == nullptr) return nullptr;
      Type* t = arena_.Make<Type>();
      t->kind = TypeKind::Proc;
      t->name = name;
      t->sig = sig;
      t->ofObject = n->ofObject;
      return t;
    }
    case NodeKind::SubrangeType:
      // Subrange types are not part of the language.
      hooks_.error(node->pos, text::kSyntaxError, {});
      return nullptr;
    default:
      hooks_.error(node->pos, text::kSyntaxError, {});
      return nullptr;
  }
}

}  // namespace kpascal
