#pragma once

// Adapters between the system's C++ values and the script engine's: core interfaces, strings,
// dates, time values, enumerations, sets and variants, and natives made from member functions
// and plain functions whose C++ signature is checked against the declaration they are bound to.

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/object/Interface.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/Variant.h"
#include "platform/pascal/Ast.h"
#include "platform/pascal/Import.h"
#include "scripting/api/ScriptXML.h"

namespace kes {

/// The C++ value kinds the adapters take and give.
enum class ScriptArgKind : std::uint8_t {
  Void,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Bool,
  Real,
  DateTime,
  String,
  Enum,
  Set,
  Variant,
  Interface,
  Char,
  Record
};

/// How a C++ parameter takes its script value: by value, as a `var` parameter (its C++ value
/// starts as the script variable's and is written back after the call), or as the elements of
/// an open or dynamic array.
enum class ScriptArgShape : std::uint8_t { Value, Var, Array };

/// A native with, when `checked`, the kinds and shapes of its C++ parameters and result (an
/// array's kind is its element's), which the host compares with the declaration text before it
/// binds it.
struct ScriptNative {
  kpascal::Native fn;
  bool checked = false;
  std::vector<ScriptArgKind> params;
  std::vector<ScriptArgShape> shapes;
  ScriptArgKind result = ScriptArgKind::Void;
  bool resultArray = false;
  /// An integer result narrower than its kind (8 or 16 bits): its C++ type's range, so that a
  /// heading may declare it as Byte, ShortInt, Word or SmallInt.
  bool narrowResult = false;
  std::int64_t resultMin = 0;
  std::uint64_t resultMax = 0;
};

/// A plain C++ structure that scripts see as a record: `Fields` lists its members in the
/// record's field order. Specialise it beside the declaration of the record type.
template <class T>
struct ScriptRecord {
  static constexpr bool kIsRecord = false;
};

/// A native that reads its own arguments (var parameters, open arrays); not checked.
ScriptNative UncheckedNative(kpascal::Native fn);

/// A core object handed to scripts: it answers the script's interface queries by GUID through
/// core's interface registry. Used on the thread running the script; holds a strong reference.
class TScriptInterface final : public kpascal::ScriptObject {
 public:
  TScriptInterface(Ref<IInterface> object, const kpascal::Type* type)
      : ScriptObject(type), object_(std::move(object)) {}
  bool Is(const kpascal::Type* target) const override;
  /// An interface the object supports is answered by a value made as that interface, so that
  /// its properties are found.
  kpascal::HostObject* Query(const kpascal::Type* target) override;
  const Ref<IInterface>& Object() const { return object_; }

 private:
  Ref<IInterface> object_;
};

/// Whether a parameter or result of type `t` takes values of `kind` (`intoNative`: from the
/// script to C++). Types that are only names to the checker (interfaces, enumerations and sets
/// of modules) are matched by kind.
bool ScriptArgKindFits(ScriptArgKind kind, const kpascal::Type* t, bool intoNative);
/// Whether a parsed declaration matches a checked native: value or const parameters for C++
/// values, `var` or `out` ones for C++ references to non-const, open arrays (`array of T`) for
/// vectors and spans; each type named and taking its C++ kind, the result likewise.
bool DeclarationMatches(const kpascal::RoutineDecl& declaration, const ScriptNative& native);

/// The script value of a core object (nil for null), made as `type`.
kpascal::Val InterfaceToVal(const Ref<IInterface>& object, const kpascal::Type* type);
/// The core object behind a script value; null for nil and for objects that are not core's.
Ref<IInterface> ValToInterface(const kpascal::Val& value);
/// A script Variant as a core Variant, with its type tag; EVariantError for what has none.
Variant ValToVariant(const kpascal::Val& value);
/// A core Variant as a script Variant, with its type tag; strings count against `budget`.
kpascal::Val VariantToVal(kpascal::MemoryBudget& budget, const Variant& value);

namespace script_detail {

template <class T>
struct IsRef : std::false_type {};
template <class I>
struct IsRef<Ref<I>> : std::true_type {
  using Interface = I;
};
template <class T>
struct IsEnumSet : std::false_type {};
template <class E>
struct IsEnumSet<EnumSet<E>> : std::true_type {};

template <class T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

// Vectors and spans are script arrays of their element.
template <class T>
struct ArrayOf : std::false_type {};
template <class T, class A>
struct ArrayOf<std::vector<T, A>> : std::true_type {
  using Element = T;
};
template <class T, std::size_t N>
struct ArrayOf<std::span<T, N>> : std::true_type {
  using Element = std::remove_cv_t<T>;
};
template <class T>
constexpr bool IsArray = ArrayOf<Plain<T>>::value;
template <class T>
constexpr bool IsRecord = ScriptRecord<Plain<T>>::kIsRecord;
template <class T>
constexpr bool IsWide = std::is_same_v<Plain<T>, std::u16string>;
template <class T>
constexpr bool IsByteSet = std::is_same_v<Plain<T>, std::bitset<256>>;
template <class T>
constexpr bool IsPath = std::is_same_v<Plain<T>, std::filesystem::path>;
template <class T>
constexpr bool IsGuid = std::is_same_v<Plain<T>, Guid>;
// Core's documents and nodes reach scripts as the XML import's objects.
template <class T>
constexpr bool IsXMLNode = std::is_same_v<Plain<T>, XMLNode>;
template <class T>
constexpr bool IsXMLDocument = std::is_same_v<Plain<T>, Ref<IXMLDocument>>;

template <class T>
constexpr ScriptArgKind KindOf() {
  using U = Plain<T>;
  if constexpr (IsArray<U>)
    return KindOf<typename ArrayOf<U>::Element>();
  else if constexpr (IsRecord<U>)
    return ScriptArgKind::Record;
  else if constexpr (std::is_same_v<U, char>)
    return ScriptArgKind::Char;
  else if constexpr (std::is_void_v<U>)
    return ScriptArgKind::Void;
  else if constexpr (std::is_same_v<U, bool>)
    return ScriptArgKind::Bool;
  else if constexpr (std::is_floating_point_v<U>)
    return ScriptArgKind::Real;
  else if constexpr (std::is_same_v<U, TDateTime>)
    return ScriptArgKind::DateTime;
  else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view> || IsPath<U> ||
                     IsGuid<U> || IsWide<U>)
    return ScriptArgKind::String;
  else if constexpr (std::is_enum_v<U>)
    return ScriptArgKind::Enum;
  else if constexpr (IsEnumSet<U>::value || IsByteSet<U>)
    return ScriptArgKind::Set;
  else if constexpr (std::is_same_v<U, Variant>)
    return ScriptArgKind::Variant;
  else if constexpr (IsRef<U>::value || IsXMLNode<U>)
    return ScriptArgKind::Interface;
  else if constexpr (std::is_integral_v<U> && sizeof(U) <= 4 && std::is_signed_v<U>)
    return ScriptArgKind::Int32;
  else if constexpr (std::is_integral_v<U> && sizeof(U) <= 4)
    return ScriptArgKind::UInt32;
  else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>)
    return ScriptArgKind::Int64;
  else {
    static_assert(std::is_integral_v<U>, "no script adapter for this type");
    return ScriptArgKind::UInt64;
  }
}

template <class T>
constexpr ScriptArgShape ShapeOf() {
  if constexpr (IsArray<T>)
    return ScriptArgShape::Array;
  else if constexpr (std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>)
    return ScriptArgShape::Var;
  else
    return ScriptArgShape::Value;
}

template <class T>
struct HeldOf {
  using Type = std::conditional_t<std::is_same_v<Plain<T>, std::string_view>, std::string, Plain<T>>;
};
template <class T, std::size_t N>
struct HeldOf<std::span<T, N>> {
  using Type = std::vector<std::remove_cv_t<T>>;
};
/// What a native holds for a parameter of type T while the call runs: a string for a view, a
/// vector for a span.
template <class T>
using Held = typename HeldOf<Plain<T>>::Type;

template <class T>
Held<T> FromVal(const kpascal::Val& v);

/// The items of a script array (static, dynamic or open; none for nil).
inline kpascal::Span<kpascal::Val> ArrayItems(const kpascal::Val& v) {
  if ((v.tag != kpascal::Tag::Dyn && v.tag != kpascal::Tag::Agg) || v.h == nullptr) return {};
  auto* a = static_cast<kpascal::AggObj*>(v.h);
  return {a->Items(), a->count};
}

template <class T, std::size_t... I>
T RecordFromVal(const kpascal::Val& v, std::index_sequence<I...>) {
  T record{};
  const kpascal::Span<kpascal::Val> items = ArrayItems(v);
  if (items.size() < sizeof...(I)) return record;
  ((record.*std::get<I>(ScriptRecord<T>::Fields) =
        FromVal<std::remove_reference_t<decltype(record.*std::get<I>(ScriptRecord<T>::Fields))>>(items[I])),
   ...);
  return record;
}

/// The C++ value of a script value of a matching type.
template <class T>
Held<T> FromVal(const kpascal::Val& v) {
  using U = Plain<T>;
  if constexpr (IsArray<U>) {
    Held<T> items;
    for (const kpascal::Val& item : ArrayItems(v))
      items.push_back(FromVal<typename ArrayOf<U>::Element>(item));
    return items;
  } else if constexpr (IsRecord<U>)
    return RecordFromVal<U>(v,
                            std::make_index_sequence<std::tuple_size_v<decltype(ScriptRecord<U>::Fields)>>{});
  else if constexpr (IsWide<U>)
    return kpascal::WideOf(v);
  else if constexpr (std::is_same_v<U, bool>)
    return v.i != 0;
  else if constexpr (std::is_floating_point_v<U>)
    return static_cast<U>(v.tag == kpascal::Tag::Real ? v.r : static_cast<double>(v.i));
  else if constexpr (std::is_same_v<U, TDateTime>)
    return TDateTime(v.tag == kpascal::Tag::Real ? v.r : static_cast<double>(v.i));
  else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>)
    return kpascal::Utf8Of(v);
  else if constexpr (IsPath<U>)
    return std::filesystem::path(kpascal::Utf8Of(v));
  else if constexpr (IsGuid<U>) {
    Guid g;
    if (!Guid::TryParse(kpascal::Utf8Of(v), g))
      throw EConvertError("'" + kpascal::Utf8Of(v) + "' is not a valid GUID value");
    return g;
  } else if constexpr (std::is_enum_v<U>)
    return static_cast<U>(v.i);
  else if constexpr (IsByteSet<U>) {
    U set;
    if (const std::uint64_t* bits = kpascal::SetBits(v))
      for (std::size_t i = 0; i < 256; ++i)
        set[i] = ((bits[i / 64] >> (i % 64)) & 1U) != 0;
    return set;
  } else if constexpr (IsEnumSet<U>::value) {
    const std::uint64_t* bits = kpascal::SetBits(v);
    return U::FromBits(bits != nullptr ? bits[0] : 0);
  } else if constexpr (std::is_same_v<U, Variant>)
    return ValToVariant(v);
  else if constexpr (IsXMLDocument<U>)
    return CoreXMLDocument(ValToInterface(v));
  else if constexpr (IsXMLNode<U>) {
    const Ref<IScriptXMLNode> node = Query<IScriptXMLNode>(ValToInterface(v));
    return node ? node->Node() : XMLNode();
  } else if constexpr (IsRef<U>::value)
    return Query<typename IsRef<U>::Interface>(ValToInterface(v));
  else
    return static_cast<U>(v.i);
}

template <class T>
kpascal::Val ToVal(kpascal::Executable& program, const T& value, const kpascal::Type* type);

/// A record or an array of `count` items made by `item(k, type of item k)`.
template <class Item>
kpascal::Val AggregateVal(kpascal::Executable& program, std::size_t count, kpascal::Tag tag, Item&& item) {
  kpascal::AggObj* a = kpascal::NewAgg(program.Budget(), count);
  kpascal::Val v;
  v.tag = tag;
  v.vt = tag == kpascal::Tag::Dyn ? kpascal::VarType::Array : kpascal::VarType::Unknown;
  v.h = a;
  for (std::size_t k = 0; k < count; ++k)
    a->Items()[k] = item(k);
  return v;
}

/// The script value of a C++ value; `type` is the declared type (objects are made as it).
template <class T>
kpascal::Val ToVal(kpascal::Executable& program, const T& value, const kpascal::Type* type) {
  using U = Plain<T>;
  if constexpr (IsArray<U>) {
    const kpascal::Type* element = type != nullptr ? type->element : nullptr;
    return AggregateVal(program, value.size(), kpascal::Tag::Dyn,
                        [&](std::size_t k) { return ToVal(program, value[k], element); });
  } else if constexpr (IsRecord<U>) {
    constexpr auto& fields = ScriptRecord<U>::Fields;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    const bool typed =
        type != nullptr && type->kind == kpascal::TypeKind::Record && type->fields.size() == count;
    kpascal::Val items[count];
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((items[I] = ToVal(program, value.*std::get<I>(fields), typed ? type->fields[I].type : nullptr)), ...);
    }
    (std::make_index_sequence<count>{});
    return AggregateVal(program, count, kpascal::Tag::Agg,
                        [&](std::size_t k) { return std::move(items[k]); });
  } else if constexpr (IsWide<U>) {
    if (type != nullptr && type->kind == kpascal::TypeKind::String)
      return kpascal::MakeStr(program.Budget(), kpascal::ToUtf8(value));
    return kpascal::MakeStr(program.Budget(),
                            std::string_view(reinterpret_cast<const char*>(value.data()), value.size() * 2),
                            kpascal::Tag::WStr);
  } else if constexpr (std::is_same_v<U, bool>)
    return kpascal::Val::Int(value ? 1 : 0, kpascal::VarType::Boolean);
  else if constexpr (std::is_floating_point_v<U>)
    return kpascal::Val::Real(static_cast<double>(value));
  else if constexpr (std::is_same_v<U, TDateTime>)
    return kpascal::Val::Real(value.Value);
  else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    if (type != nullptr && type->kind == kpascal::TypeKind::WideString) {
      const std::u16string w = kpascal::ToUtf16(value);
      return kpascal::MakeStr(program.Budget(),
                              std::string_view(reinterpret_cast<const char*>(w.data()), w.size() * 2),
                              kpascal::Tag::WStr);
    }
    return kpascal::MakeStr(program.Budget(), value);
  } else if constexpr (IsPath<U>)
    return ToVal(program, value.string(), type);
  else if constexpr (IsGuid<U>)
    return ToVal(program, value.ToString(), type);
  else if constexpr (std::is_enum_v<U>)
    return kpascal::Val::Int(static_cast<std::int64_t>(value));
  else if constexpr (IsByteSet<U>) {
    std::uint64_t bits[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < 256; ++i)
      if (value[i]) bits[i / 64] |= std::uint64_t{1} << (i % 64);
    return kpascal::MakeSet(program.Budget(), bits);
  } else if constexpr (IsEnumSet<U>::value) {
    const std::uint64_t bits[4] = {value.Bits(), 0, 0, 0};
    return kpascal::MakeSet(program.Budget(), bits);
  } else if constexpr (std::is_same_v<U, Variant>)
    return VariantToVal(program.Budget(), value);
  else if constexpr (IsXMLDocument<U>)
    return InterfaceToVal(Ref<IInterface>(ScriptXMLDocument(value)), type);
  else if constexpr (IsXMLNode<U>)
    return InterfaceToVal(Ref<IInterface>(ScriptXMLNode(value)), type);
  else if constexpr (IsRef<U>::value)
    return InterfaceToVal(Ref<IInterface>(value), type);
  else if constexpr (std::is_unsigned_v<U> && sizeof(U) == 8)
    return kpascal::Val::Int(static_cast<std::int64_t>(value), kpascal::VarType::UInt64);
  else
    return kpascal::Val::Int(static_cast<std::int64_t>(value));
}

template <class R>
void SetResult(kpascal::CallFrame& f, R&& r) {
  f.result = ToVal(f.Owner(), r, f.ResultType());
}

/// The type a value written back into a `var` argument is made as: the argument's own kind of
/// string, or the class its current object was made as.
const kpascal::Type* VarHint(const kpascal::Val& current);

template <class A, class H>
void WriteBack(kpascal::CallFrame& f, std::size_t k, const H& value) {
  if constexpr (ShapeOf<A>() == ScriptArgShape::Var) f.SetArg(k, ToVal(f.Owner(), value, VarHint(f.Arg(k))));
}

/// Converts the arguments, calls `call` with them, sets the result and writes the `var`
/// arguments back.
template <class Args, class Call, std::size_t... I>
void CallWith(kpascal::CallFrame& f, Call&& call, std::index_sequence<I...>) {
  std::tuple<Held<std::tuple_element_t<I, Args>>...> held{
      FromVal<std::tuple_element_t<I, Args>>(f.Arg(I))...};
  using R = decltype(call(std::get<I>(held)...));
  if constexpr (std::is_void_v<R>)
    call(std::get<I>(held)...);
  else
    SetResult(f, call(std::get<I>(held)...));
  (WriteBack<std::tuple_element_t<I, Args>>(f, I, std::get<I>(held)), ...);
}

template <class Sig>
struct Callable;
template <class R, class C, class... A>
struct Callable<R (C::*)(A...)> {
  using Result = R;
  using Object = C;
  using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct Callable<R (C::*)(A...) const> : Callable<R (C::*)(A...)> {};
template <class R, class... A>
struct Callable<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};

template <class Args, std::size_t... I>
std::vector<ScriptArgKind> KindsOf(std::index_sequence<I...>) {
  return {KindOf<std::tuple_element_t<I, Args>>()...};
}
template <class Args, std::size_t... I>
std::vector<ScriptArgShape> ShapesOf(std::index_sequence<I...>) {
  return {ShapeOf<std::tuple_element_t<I, Args>>()...};
}

template <class Sig>
ScriptNative Describe(kpascal::Native fn) {
  using Args = typename Callable<Sig>::Args;
  ScriptNative n;
  n.fn = std::move(fn);
  n.checked = true;
  n.params = KindsOf<Args>(std::make_index_sequence<std::tuple_size_v<Args>>{});
  n.shapes = ShapesOf<Args>(std::make_index_sequence<std::tuple_size_v<Args>>{});
  using R = Plain<typename Callable<Sig>::Result>;
  n.result = KindOf<R>();
  n.resultArray = IsArray<R>;
  if constexpr (std::is_integral_v<R> && !std::is_same_v<R, bool> && !std::is_same_v<R, char>) {
    if constexpr (sizeof(R) < 4) {
      n.narrowResult = true;
      n.resultMin = std::numeric_limits<R>::min();
      n.resultMax = std::numeric_limits<R>::max();
    }
  }
  return n;
}

}  // namespace script_detail

/// A native calling `M` on `object` (a Ref, which the native keeps, or a plain pointer whose
/// object outlives the script's program), checked against its declaration at registration:
/// `host.AddMethod("procedure SystemLog(iMessage: string);", bindNative<&T::SystemLog>(this))`.
template <auto M, class Object>
ScriptNative bindNative(Object object) {
  using Traits = script_detail::Callable<decltype(M)>;
  using Args = typename Traits::Args;
  using R = typename Traits::Result;
  kpascal::Native fn = [object](kpascal::CallFrame& f) {
    auto& self = *object;
    script_detail::CallWith<Args>(
        f, [&](auto&... args) -> R { return (self.*M)(args...); },
        std::make_index_sequence<std::tuple_size_v<Args>>{});
  };
  return script_detail::Describe<decltype(M)>(std::move(fn));
}

/// A native calling the interface method `M` on the object the script calls it on (the method of
/// an import component's interface): `bindNative<&IPlaylist::GetCount>()`. The object is queried
/// for the method's interface; EIntfCastError "Interface not supported" when it lacks it.
/// The core object behind the script object a method is called on, as `I`; EIntfCastError
/// "Interface not supported" when it lacks it.
template <class I>
Ref<I> SelfAs(const kpascal::CallFrame& f) {
  auto* wrapped = dynamic_cast<TScriptInterface*>(f.Self());
  Ref<I> self = wrapped != nullptr ? Query<I>(wrapped->Object()) : nullptr;
  if (!self) throw EIntfCastError("Interface not supported");
  return self;
}

template <auto M>
ScriptNative bindNative() {
  using Traits = script_detail::Callable<decltype(M)>;
  using I = typename Traits::Object;
  using Args = typename Traits::Args;
  using R = typename Traits::Result;
  kpascal::Native fn = [](kpascal::CallFrame& f) {
    const Ref<I> self = SelfAs<I>(f);
    script_detail::CallWith<Args>(
        f, [&](auto&... args) -> R { return ((*self).*M)(args...); },
        std::make_index_sequence<std::tuple_size_v<Args>>{});
  };
  return script_detail::Describe<decltype(M)>(std::move(fn));
}

namespace script_detail {
// A plain function whose first parameter is the object a script method is called on (`I&` or
// `const Ref<I>&`), followed by the script's arguments.
template <class Self>
struct AdaptedSelf {
  using Interface = Self;
};
template <class I>
struct AdaptedSelf<Ref<I>> {
  using Interface = I;
};
template <class Sig>
struct Adapted;
template <class R, class S, class... A>
struct Adapted<R (*)(S, A...)> {
  using Self = Plain<S>;
  using Interface = typename AdaptedSelf<Self>::Interface;
  using Checked = R (*)(A...);
  using Args = std::tuple<A...>;
  using Result = R;
};
}  // namespace script_detail

/// A native for a method whose script values differ from its C++ member's (a mixer for its
/// channel id, a script stream for a C++ one): `F` is a plain function taking the object the
/// script calls the method on (`I&` or `const Ref<I>&`), then the script's arguments, which are
/// checked against the declaration like bindNative's. EIntfCastError "Interface not supported"
/// when the object lacks `I`.
template <auto F>
ScriptNative bindAdapted() {
  using Traits = script_detail::Adapted<decltype(F)>;
  using I = typename Traits::Interface;
  using Args = typename Traits::Args;
  using R = typename Traits::Result;
  kpascal::Native fn = [](kpascal::CallFrame& f) {
    const Ref<I> self = SelfAs<I>(f);
    script_detail::CallWith<Args>(
        f,
        [&](auto&... args) -> R {
          if constexpr (script_detail::IsRef<typename Traits::Self>::value)
            return F(self, args...);
          else
            return F(*self, args...);
        },
        std::make_index_sequence<std::tuple_size_v<Args>>{});
  };
  return script_detail::Describe<typename Traits::Checked>(std::move(fn));
}

/// Adds a method to an import component's interface or class, keeping its slot: with the native
/// when the declaration matches it, else without (a call then raises), answering false.
bool DeclareMethod(kpascal::ImportType& type, std::string_view declaration, const ScriptNative& native);

/// A native calling the plain function `F`, checked like bindNative.
template <auto F>
ScriptNative bindFunction() {
  using Traits = script_detail::Callable<decltype(F)>;
  using Args = typename Traits::Args;
  using R = typename Traits::Result;
  kpascal::Native fn = [](kpascal::CallFrame& f) {
    script_detail::CallWith<Args>(
        f, [&](auto&... args) -> R { return F(args...); },
        std::make_index_sequence<std::tuple_size_v<Args>>{});
  };
  return script_detail::Describe<decltype(F)>(std::move(fn));
}

}  // namespace kes
