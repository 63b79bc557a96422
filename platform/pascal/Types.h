#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pascal/Arena.h"
#include "platform/pascal/Ast.h"

namespace kpascal {

enum class TypeKind : std::uint8_t {
  Void,   // no value: a procedure's result
  Error,  // a type that failed to resolve; compatible with everything so one fault is told once
  // integers, in widening order of the signed and unsigned ranks
  Byte,
  ShortInt,
  Word,
  SmallInt,
  Cardinal,
  Integer,
  Int64,
  UInt64,
  // reals
  Single,
  Double,
  Extended,
  Currency,
  Boolean,
  Char,      // one byte
  WideChar,  // one UTF-16 unit
  String,    // byte string (UTF-8); also PChar
  WideString,
  Variant,
  Enum,
  Set,
  Record,
  StaticArray,
  DynArray,
  OpenArray,     // `array of T` as a parameter
  ArrayOfConst,  // `array of const` as a parameter
  Proc,          // procedural type or method pointer
  Interface,
  Class,
  Nil,  // the type of `nil`
};

struct Type;
struct RoutineSig;
struct ClassInfo;

/// One field of a record type, with its index in the record's value.
struct Field {
  std::string_view name;
  const Type* type;
};

/// A type of the language. Built types are immutable and owned by the arena of the unit that
/// declared them (the engine's system unit, a host registry or a compilation); any thread may
/// read them once built. Identity counts for records, enums, static arrays and classes.
struct Type {
  TypeKind kind = TypeKind::Void;
  std::string_view name;            // as declared; empty for anonymous types
  const Type* element = nullptr;    // set, array element; the base of an open/dynamic array
  const Type* index = nullptr;      // static array: its index type (an enum or an integer type)
  std::int64_t low = 0, high = -1;  // static arrays: bounds; enums: 0..count-1
  Span<Field> fields;               // records
  Span<std::string_view> members;   // enums: member names in ordinal order
  const RoutineSig* sig = nullptr;  // procedural types
  bool ofObject = false;            // procedural types: a method pointer
  const ClassInfo* cls = nullptr;   // interfaces and classes
};

// Inline: the interpreter asks these on every operation.
inline bool IsInteger(const Type* t) {
  return t->kind >= TypeKind::Byte && t->kind <= TypeKind::UInt64;
}
// Single, Double, Extended, Currency
inline bool IsReal(const Type* t) {
  return t->kind >= TypeKind::Single && t->kind <= TypeKind::Currency;
}
inline bool IsNumeric(const Type* t) {
  return IsInteger(t) || IsReal(t);
}
// integers, Boolean, Char, WideChar, Enum
inline bool IsOrdinal(const Type* t) {
  return IsInteger(t) || t->kind == TypeKind::Boolean || t->kind == TypeKind::Char ||
         t->kind == TypeKind::WideChar || t->kind == TypeKind::Enum;
}
// String, WideString, Char, WideChar
inline bool IsStringLike(const Type* t) {
  return t->kind == TypeKind::String || t->kind == TypeKind::WideString || t->kind == TypeKind::Char ||
         t->kind == TypeKind::WideChar;
}
// Interface, Class
inline bool IsObjectRef(const Type* t) {
  return t->kind == TypeKind::Interface || t->kind == TypeKind::Class;
}
/// Number of values of an ordinal type when it is small enough to be a set base (<= 256);
/// 0 otherwise.
std::int64_t SetBaseSize(const Type* t);
/// The name a message or a dump shows for the type.
std::string TypeName(const Type* t);

/// One formal parameter of a routine or procedural type. `type` is null for an untyped
/// var/const parameter.
struct ParamInfo {
  std::string_view name;
  ParamMode mode;
  const Type* type;
};

/// The signature of a routine, method or procedural type.
struct RoutineSig {
  Span<ParamInfo> params;
  const Type* result = nullptr;  // null for procedures
};

/// Two signatures with the same parameter modes and types and the same result.
bool SameSignature(const RoutineSig* a, const RoutineSig* b);

struct Symbol;

/// A property of an imported class or interface: its type, index parameters and accessors.
struct PropertyInfo {
  std::string_view name;
  const Type* type;
  Span<ParamInfo> indexParams;  // empty for a plain property
  bool canRead;
  bool canWrite;
  bool isDefault;  // the default array property: obj[i] means obj.Prop[i]
};

/// The members of an imported interface or class, in declared order (interfaces call their
/// methods by this order). Methods are routine symbols.
struct ClassInfo {
  const Type* parent = nullptr;
  std::string_view guid;
  Span<const Symbol*> methods;  // includes constructors for classes
  Span<PropertyInfo> properties;
  bool isInterface = false;
};

/// The predefined types of the system unit (statically built, shared by every compilation).
struct BuiltinTypes {
  const Type* byName(std::string_view name) const;  // case-insensitive; null if none
  static const BuiltinTypes& Get();

  const Type* voidT;
  const Type* errorT;
  const Type* byteT;
  const Type* shortIntT;
  const Type* wordT;
  const Type* smallIntT;
  const Type* cardinalT;
  const Type* integerT;
  const Type* int64T;
  const Type* uint64T;
  const Type* singleT;
  const Type* doubleT;
  const Type* extendedT;
  const Type* currencyT;
  const Type* booleanT;
  const Type* charT;
  const Type* wideCharT;
  const Type* stringT;
  const Type* wideStringT;
  const Type* variantT;
  const Type* nilT;
  const Type* arrayOfConstT;
};

}  // namespace kpascal

#include <functional>
#include <string>

namespace kpascal {

/// Turns type trees into types, for script declarations and host registrations alike. The
/// hooks find named types, fold constant bounds and take the errors. Used by one thread.
class TypeBuilder {
 public:
  struct Hooks {
    /// The type a name stands for; reports and answers null when there is none.
    std::function<const Type*(const Ident& name)> findType;
    /// Folds a constant bound; reports and answers false when it is not an ordinal constant.
    std::function<bool(const Expr* e, std::int64_t& value, const Type*& type)> ordinal;
    std::function<void(Pos pos, const char* text, std::string arg)> error;
  };
  TypeBuilder(Arena& arena, Hooks hooks) : arena_(arena), hooks_(std::move(hooks)) {}

  /// The type of `node` named `name` (empty for anonymous), or null after an error. Enum
  /// members are handed to `onEnumMember` with their ordinal so the caller declares them.
  const Type* Build(const TypeNode* node, std::string_view name,
                    const std::function<void(const Ident&, const Type*, std::int64_t)>& onEnumMember = {});
  /// A routine signature from parameter groups and a result type tree (null: procedure).
  const RoutineSig* Signature(Span<ParamGroup> params, const TypeNode* result);

 private:
  Arena& arena_;
  Hooks hooks_;
};

}  // namespace kpascal
