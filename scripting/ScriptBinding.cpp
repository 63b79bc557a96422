/*
 * Converts values between the script engine and C++, and decides whether a script heading may be
 * bound to a C++ native. DeclareMethod parses the heading and DeclarationMatches compares it with
 * the native's recorded kinds and shapes, going through TypeNodeFits to ScriptArgKindFits for each
 * type. The check matters at run time, since the header's converters for integers, booleans and
 * enumerations read the integer field without looking at the value's tag. Core objects cross as
 * TScriptInterface wrappers, made by InterfaceToVal and opened by ValToInterface.
 */
#include "scripting/ScriptBinding.h"

#include <cmath>

#include "core/object/Exceptions.h"
#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Token.h"

namespace kes {

namespace {

using kpascal::NativeKind;
using kpascal::Tag;
using kpascal::TypeKind;
using kpascal::Val;
using kpascal::VarType;

// Host type names that are aliases of predefined types in every component that declares them.
const kpascal::Type* AliasType(std::string_view name) {
  // The fit checks see only the aliased type, so TObjectID is judged exactly as Int64 is. A null
  // answer tells TypeNodeFits that the name is not predefined, and it then decides by kind alone.
  const auto& builtin = kpascal::BuiltinTypes::Get();
  if (kpascal::SameName(name, "TDateTime")) return builtin.byName("Double");
  if (kpascal::SameName(name, "TTimeValue")) return builtin.byName("Int64");
  if (kpascal::SameName(name, "TMessageHandle")) return builtin.byName("Cardinal");
  // A channel id of the audio layer's imports.
  if (kpascal::SameName(name, "HSTREAM")) return builtin.byName("Cardinal");
  if (kpascal::SameName(name, "TObjectID")) return builtin.byName("Int64");
  if (kpascal::SameName(name, "TDatabaseTreeNodeType")) return builtin.byName("Byte");
  if (kpascal::SameName(name, "TGUID")) return builtin.byName("String");
  if (kpascal::SameName(name, "TNodeType")) return builtin.byName("Integer");
  if (kpascal::SameName(name, "XmlString")) return builtin.byName("WideString");
  return builtin.byName(name);
}

// Picks out the numeric kinds, whose fit the engine itself judges. DateTime goes with Real because
// both are carried as a floating-point value. When the answer is false, `out` is left as it was.
bool NativeKindOf(ScriptArgKind kind, NativeKind& out) {
  switch (kind) {
    case ScriptArgKind::Int32:
      out = NativeKind::Int32;
      return true;
    case ScriptArgKind::UInt32:
      out = NativeKind::UInt32;
      return true;
    case ScriptArgKind::Int64:
      out = NativeKind::Int64;
      return true;
    case ScriptArgKind::UInt64:
      out = NativeKind::UInt64;
      return true;
    case ScriptArgKind::Bool:
      out = NativeKind::Bool;
      return true;
    case ScriptArgKind::Real:
    case ScriptArgKind::DateTime:
      out = NativeKind::Real;
      return true;
    default:
      return false;
  }
}

// A type that the checker knows only by name: a module's enumeration, set or interface.
bool FitsByName(ScriptArgKind kind) {
  // For these kinds any name that is not predefined is accepted, so a misspelt enumeration name
  // passes as well. An Int32 parameter with an unknown type name is refused.
  return kind == ScriptArgKind::Enum || kind == ScriptArgKind::Set || kind == ScriptArgKind::Interface ||
         kind == ScriptArgKind::Record;
}

bool TypeNodeFits(ScriptArgKind kind, const kpascal::TypeNode* node, bool intoNative) {
  const auto* named = kpascal::As<kpascal::NamedType>(node);
  if (named == nullptr) return false;
  const kpascal::Type* t = AliasType(named->name);
  if (t == nullptr) return FitsByName(kind);
  return ScriptArgKindFits(kind, t, intoNative);
}

// An open or dynamic array ("array of T") whose element takes `kind`.
bool ArrayNodeFits(ScriptArgKind kind, const kpascal::TypeNode* node, bool intoNative) {
  const auto* a = kpascal::As<kpascal::ArrayType>(node);
  // Having neither a lower bound nor an index type marks `array of T`; an array with fixed bounds
  // is refused. The element must be a named type, so `array of array of Integer` does not fit
  // either.
  return a != nullptr && a->low == nullptr && a->indexType == nullptr && a->element != nullptr &&
         TypeNodeFits(kind, a->element, intoNative);
}

}  // namespace

ScriptNative UncheckedNative(kpascal::Native fn) {
  // `checked` stays false, so DeclarationMatches accepts any heading for this native, and the
  // function must cope with the arguments it finds in its call frame.
  ScriptNative n;
  n.fn = std::move(fn);
  return n;
}

kpascal::HostObject* TScriptInterface::Query(const kpascal::Type* target) {
  if (!Is(target)) return nullptr;
  kpascal::HostObject* answer = this;
  // The new wrapper shares the same core object and differs only in the script type it is made as.
  // For its own type, or a target that is no interface, the object answers with itself.
  if (target->kind == TypeKind::Interface && target != ClassType())
    answer = new TScriptInterface(object_, target);
  // The caller receives one reference of its own on either path, whether the answer is this object
  // or a fresh wrapper.
  answer->AddRef();
  return answer;
}

bool TScriptInterface::Is(const kpascal::Type* target) const {
  if (target == nullptr) return false;
  // For an interface with a readable GUID the core registry's answer is final, even when it is no.
  // The script's own type relation is asked only when there is no core object, no GUID or one that
  // does not parse.
  if (object_ && target->kind == TypeKind::Interface && target->cls != nullptr &&
      !target->cls->guid.empty()) {
    Guid iid;
    if (Guid::TryParse(target->cls->guid, iid))
      return InterfaceRegistry::Cast(object_.Identity(), iid) != nullptr;
  }
  return ScriptObject::Is(target);
}

bool ScriptArgKindFits(ScriptArgKind kind, const kpascal::Type* t, bool intoNative) {
  if (t == nullptr) return false;
  NativeKind native{};
  // The direction counts only for numeric kinds; the kinds in the switch below fit the same way in
  // both directions.
  if (NativeKindOf(kind, native)) return kpascal::NativeKindFits(native, t, intoNative);
  switch (kind) {
    case ScriptArgKind::String:
      // Both string types fit because the converters recode: ToVal makes UTF-16 when the declared
      // type is WideString, and Utf8Of reads either one.
      return t->kind == TypeKind::String || t->kind == TypeKind::WideString;
    case ScriptArgKind::Enum:
      return t->kind == TypeKind::Enum;
    case ScriptArgKind::Set:
      return t->kind == TypeKind::Set;
    case ScriptArgKind::Variant:
      return t->kind == TypeKind::Variant;
    case ScriptArgKind::Interface:
      return kpascal::IsObjectRef(t);
    case ScriptArgKind::Char:
      return t->kind == TypeKind::Char;
    case ScriptArgKind::Record:
      return t->kind == TypeKind::Record;
    default:
      return false;
  }
}

bool DeclarationMatches(const kpascal::RoutineDecl& d, const ScriptNative& native) {
  if (!native.checked) return true;
  const bool isFunction = d.routine == kpascal::RoutineKind::Function;
  // A procedure must have a void C++ result and a function a non-void one, so a C++ return value
  // cannot be dropped by declaring a procedure.
  if (isFunction != (native.result != ScriptArgKind::Void)) return false;
  // A std::uint8_t result has kind UInt32 but the range 0 to 255, so the range is compared with
  // the declared type in place of the kind.
  if (isFunction && native.narrowResult) {
    const auto* named = kpascal::As<kpascal::NamedType>(d.result);
    if (named == nullptr ||
        !kpascal::IntegerRangeFits(native.resultMin, native.resultMax, AliasType(named->name)))
      return false;
  } else if (isFunction && !(native.resultArray ? ArrayNodeFits(native.result, d.result, false)
                                                : TypeNodeFits(native.result, d.result, false))) {
    return false;
  }
  // `k` runs on across the groups, since one group may name several parameters: `a, b: Integer; c:
  // string` is two groups but takes k from 0 to 3.
  std::size_t k = 0;
  for (const kpascal::ParamGroup& g : d.params) {
    const bool byRef = g.mode == kpascal::ParamMode::Var || g.mode == kpascal::ParamMode::Out;
    for (std::size_t n = 0; n < g.names.size(); ++n, ++k) {
      if (k >= native.params.size()) return false;
      const ScriptArgKind kind = native.params[k];
      const ScriptArgShape shape = k < native.shapes.size() ? native.shapes[k] : ScriptArgShape::Value;
      // Vectors and spans have the shape Array even when C++ takes them by reference, so a `var`
      // array parameter is refused here.
      if (byRef != (shape == ScriptArgShape::Var)) return false;
      if (shape == ScriptArgShape::Array) {
        if (!ArrayNodeFits(kind, g.type, true)) return false;
      } else if (!TypeNodeFits(kind, g.type, true) || (byRef && !TypeNodeFits(kind, g.type, false))) {
        // A var parameter carries values both ways: the script's into C++ and C++'s back.
        return false;
      }
    }
  }
  // The loop stops a heading with too many parameters; this catches one with too few.
  return k == native.params.size();
}

bool DeclareMethod(kpascal::ImportType& type, std::string_view declaration, const ScriptNative& native) {
  kpascal::DeclarationParser parser;
  const kpascal::RoutineDecl* decl = parser.ParseRoutine(declaration);
  // A heading that does not parse is treated like a mismatch: its text is still passed on, with an
  // empty native.
  const bool fits = decl != nullptr && DeclarationMatches(*decl, native);
  type.Method(declaration, fits ? native.fn : kpascal::Native());
  return fits;
}

namespace script_detail {

// With a null hint, ToVal makes a plain UTF-8 string or an untyped object. A WideString variable
// therefore needs its hint to get UTF-16 text back after the call.
const kpascal::Type* VarHint(const Val& current) {
  if (current.tag == Tag::WStr) return kpascal::BuiltinTypes::Get().byName("WideString");
  if (current.tag == Tag::Obj)
    if (const auto* object = dynamic_cast<const kpascal::ScriptObject*>(current.obj))
      return object->ClassType();
  return nullptr;
}

}  // namespace script_detail

Val InterfaceToVal(const Ref<IInterface>& object, const kpascal::Type* type) {
  Val v;
  v.tag = Tag::Obj;
  v.vt = VarType::Unknown;
  // Nil keeps the object tag with a null pointer, so readers must test both, as ValToInterface
  // does.
  v.obj = nullptr;
  if (object) {
    v.obj = new TScriptInterface(object, type);
    v.obj->AddRef();
  }
  return v;
}

Ref<IInterface> ValToInterface(const Val& value) {
  if (value.tag != Tag::Obj || value.obj == nullptr) return nullptr;
  if (auto* wrapped = dynamic_cast<TScriptInterface*>(value.obj)) return wrapped->Object();
  return nullptr;
}

Variant ValToVariant(const Val& v) {
  switch (v.tag) {
    case Tag::Empty:
      return Variant();
    case Tag::Null:
      return Variant::Null();
    case Tag::Str:
    case Tag::WStr:
      return Variant(kpascal::Utf8Of(v));
    case Tag::Obj:
      return Variant(ValToInterface(v));
    case Tag::Real:
      switch (v.vt) {
        case VarType::Single:
          return Variant(static_cast<float>(v.r));
        case VarType::Date:
          return Variant(TDateTime(v.r));
        case VarType::Currency:
          // Currency counts ten-thousandths: 12.3456 becomes 123456. Rounding is needed because
          // the product can land just below the whole number, and a plain cast would then lose one
          // unit.
          return Variant(Currency{static_cast<std::int64_t>(std::llround(v.r * 10000.0))});
        default:
          return Variant(v.r);
      }
    case Tag::Int:
      // The tag says only that the value is an integer; `vt` holds the width the script gave it.
      // Types not listed become 32-bit integers.
      switch (v.vt) {
        case VarType::Boolean:
          return Variant(v.i != 0);
        case VarType::ShortInt:
          return Variant(static_cast<std::int8_t>(v.i));
        case VarType::Byte:
          return Variant(static_cast<std::uint8_t>(v.i));
        case VarType::SmallInt:
          return Variant(static_cast<std::int16_t>(v.i));
        case VarType::Word:
          return Variant(static_cast<std::uint16_t>(v.i));
        case VarType::LongWord:
          return Variant(static_cast<std::uint32_t>(v.i));
        case VarType::Int64:
          return Variant(static_cast<std::int64_t>(v.i));
        case VarType::UInt64:
          return Variant(static_cast<std::uint64_t>(v.i));
        default:
          return Variant(static_cast<std::int32_t>(v.i));
      }
    default:
      // Script arrays, records and other tags without a case above end here.
      throw EVariantError("Invalid variant type cast");
  }
}

// Each case sets the matching `vt`, which lets ValToVariant restore the same core type on the way
// back.
Val VariantToVal(kpascal::MemoryBudget& budget, const Variant& value) {
  using T = Variant::Type;
  switch (value.VarType()) {
    case T::Empty:
      return Val();
    case T::Null: {
      Val v;
      v.tag = Tag::Null;
      v.vt = VarType::Null;
      return v;
    }
    case T::ShortInt:
      return Val::Int(value.AsInt64(), VarType::ShortInt);
    case T::Byte:
      return Val::Int(value.AsInt64(), VarType::Byte);
    case T::SmallInt:
      return Val::Int(value.AsInt64(), VarType::SmallInt);
    case T::Word:
      return Val::Int(value.AsInt64(), VarType::Word);
    case T::Integer:
      return Val::Int(value.AsInt64(), VarType::Integer);
    case T::Cardinal:
      return Val::Int(value.AsInt64(), VarType::LongWord);
    case T::Int64:
      return Val::Int(value.AsInt64(), VarType::Int64);
    case T::UInt64:
      // Going through text covers the whole unsigned range. 18446744073709551615 is stored as -1,
      // and the cast in ValToVariant turns it back.
      return Val::Int(static_cast<std::int64_t>(std::stoull(value.AsString())), VarType::UInt64);
    case T::Single:
      return Val::Real(value.AsDouble(), VarType::Single);
    case T::Double:
      return Val::Real(value.AsDouble(), VarType::Double);
    case T::Currency:
      return Val::Real(value.AsDouble(), VarType::Currency);
    case T::Date:
      return Val::Real(value.AsDateTime().Value, VarType::Date);
    case T::Boolean:
      return Val::Int(value.AsBoolean() ? 1 : 0, VarType::Boolean);
    case T::String:
      return kpascal::MakeStr(budget, value.AsString());
    case T::Interface:
      // A core Variant names no script type, so the wrapper is made without one; it can still
      // answer queries by GUID.
      return InterfaceToVal(value.AsInterface(), nullptr);
    case T::Array:
      break;
  }
  // A core array has no script form here, so it leaves the switch and raises.
  throw EVariantError("Invalid variant type cast");
}

}  // namespace kes
