#pragma once

// The import interface: how a program hands its own functions, types, constants, interfaces
// and classes to scripts (components of declaration texts with native C++ functions), and
// how it calls the scripts' routines back.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/pascal/Host.h"
#include "platform/pascal/Runtime.h"

namespace kpascal {

/// The C++ side of a host routine, method, constructor or property accessor. Called on the
/// thread running the script; a C++ exception it throws becomes the script's exception at the
/// calling statement.
using Native = HostFunction;

/// The C++ value kinds `BindNative` adapts, matched against a declaration's parameter types.
enum class NativeKind : std::uint8_t { Void, Int32, UInt32, Int64, UInt64, Bool, Real, String };

/// A native adapted from a plain C++ function, with the kinds of its parameters and result.
struct TypedNative {
  Native fn;
  std::vector<NativeKind> params;
  NativeKind result = NativeKind::Void;
};

namespace detail {

template <class T>
constexpr NativeKind KindOf() {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (std::is_void_v<U>)
    return NativeKind::Void;
  else if constexpr (std::is_same_v<U, bool>)
    return NativeKind::Bool;
  else if constexpr (std::is_floating_point_v<U>)
    return NativeKind::Real;
  else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>)
    return NativeKind::String;
  else if constexpr (std::is_integral_v<U> && sizeof(U) <= 4 && std::is_signed_v<U>)
    return NativeKind::Int32;
  else if constexpr (std::is_integral_v<U> && sizeof(U) <= 4)
    return NativeKind::UInt32;
  else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>)
    return NativeKind::Int64;
  else {
    static_assert(std::is_integral_v<U>, "a native takes integers, reals, bool and strings");
    return NativeKind::UInt64;
  }
}

template <class T>
T ArgAs(const CallFrame& f, std::size_t i) {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (std::is_same_v<U, bool>)
    return f.Bool(i);
  else if constexpr (std::is_floating_point_v<U>)
    return static_cast<U>(f.Real(i));
  else if constexpr (std::is_same_v<U, std::string>)
    return std::string(f.Str(i));
  else if constexpr (std::is_same_v<U, std::string_view>)
    return f.Str(i);
  else
    return static_cast<U>(f.Int(i));
}

template <class R>
void SetResult(CallFrame& f, R&& r) {
  using U = std::remove_cv_t<std::remove_reference_t<R>>;
  if constexpr (std::is_same_v<U, bool>)
    f.SetBool(r);
  else if constexpr (std::is_floating_point_v<U>)
    f.SetReal(static_cast<double>(r));
  else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>)
    f.SetStr(r);
  else
    f.SetInt(static_cast<std::int64_t>(r));
}

template <class R, class... A, std::size_t... I>
void Invoke(R (*fn)(A...), CallFrame& f, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>)
    fn(ArgAs<A>(f, I)...);
  else
    SetResult(f, fn(ArgAs<A>(f, I)...));
}

}  // namespace detail

/// Whether values of the declared type `t` reach a native of kind `k` (`intoNative`, for
/// parameters) or the native's values fit `t` (results): the check BindNative is held to.
bool NativeKindFits(NativeKind k, const Type* t, bool intoNative);
/// Whether every value from `min` to `max` fits the integer type `t` (false for other types):
/// the check of a native's result narrower than its kind (a C++ byte into Byte).
bool IntegerRangeFits(std::int64_t min, std::uint64_t max, const Type* t);

/// Adapts a plain C++ function (integers, reals, bool, std::string or std::string_view by
/// value) to a native; `ImportContext::AddFunction` refuses it when its signature does not
/// match the declaration's.
template <class R, class... A>
TypedNative BindNative(R (*fn)(A...)) {
  TypedNative t;
  t.fn = [fn](CallFrame& f) { detail::Invoke(fn, f, std::index_sequence_for<A...>{}); };
  t.params = {detail::KindOf<A>()...};
  t.result = detail::KindOf<R>();
  return t;
}

/// An object the host hands to scripts: counted by the values that hold it, answering the
/// class or interface it was made as and their ancestors. Objects a script constructs are
/// owned by its program: `Free` ends their native state (OnFree) once, a second `Free` or any
/// later call is "Null Pointer Exception", and those left over are freed with the program.
/// Used on the thread running the script.
class ScriptObject : public HostObject {
 public:
  void AddRef() override { ++refs_; }
  void Release() override {
    if (--refs_ == 0) delete this;
  }
  HostObject* Query(const Type* target) override;
  /// Whether this object is `target` or inherits it (by name, so registries of the same
  /// components agree).
  virtual bool Is(const Type* target) const;
  bool Freed() const { return freed_; }
  /// The class or interface it was made as (set by the constructor's call when null).
  const Type* ClassType() const { return type_; }
  void SetClassType(const Type* t) { type_ = t; }
  /// Ends the native state; false when it was freed already.
  bool Free();
  /// Whether the object belongs to a native owner that scripts only borrow it from: a script's
  /// `Free` then raises "Null Pointer Exception" and the object stays as it is.
  virtual bool OwnedByNative() const { return false; }

 protected:
  explicit ScriptObject(const Type* type = nullptr) : type_(type) {}
  virtual ~ScriptObject() = default;
  /// Drops the native state; the object itself lives until its last reference goes.
  virtual void OnFree() {}

 private:
  std::uint32_t refs_ = 0;
  bool freed_ = false;
  const Type* type_;
};

/// An interface or a class of a component being declared: methods (constructors too) in slot
/// order with their natives, and properties with a getter and a setter (events are
/// properties of a procedural type). Filled by `ImportComponent::Declare`.
class ImportType {
 public:
  /// "constructor Create(...)", "procedure ...", "function ...". A null native: a
  /// constructor makes a plain object of the class; `Free` frees.
  ImportType& Method(std::string_view declaration, Native fn = {});
  /// "property Name[i: Integer]: T read write; default"; a null getter or setter is refused
  /// by the script's checker through the accessor words.
  ImportType& Property(std::string_view declaration, Native get, Native set = {});

 private:
  friend class ImportContext;
  friend class ImportHost;
  bool isInterface = false;
  std::string name, parent, guid;
  std::vector<std::string> members;                                  // texts in order
  std::vector<Native> methods;                                       // by slot
  std::unordered_map<std::string, std::pair<Native, Native>> props;  // lower-case name
};

/// What a component declares, parsed and recorded once per component class and replayed into every
/// host's registry. Used by one thread (the component's Declare).
class ImportContext {
 public:
  /// "Name" = type text ("set of byte", "int64", "(ofNone, ofFlat)", "record ... end",
  /// "array of IAudioSource", "procedure(iMessage: IBaseMessage)"). False when it does not parse.
  bool AddType(std::string_view name, std::string_view text);
  /// A constant of type LongInt, LongWord, String, Char, an enumeration or a set type
  /// (`value.set` for sets; strings are copied). The type is a name or a type text ("set of
  /// TPlayerCommand"); false when the text does not parse.
  bool AddConstant(std::string_view name, std::string_view typeName, Value value);
  /// A function or procedure by its heading, with its native.
  bool AddFunction(std::string_view declaration, Native fn);
  /// A plain C++ function; false (nothing added) when its signature does not match.
  bool AddFunction(std::string_view declaration, const TypedNative& fn);
  /// An interface: its parent (empty: none) and GUID; members follow on the answer.
  ImportType& AddInterface(std::string_view name, std::string_view parent, std::string_view guid);
  /// A class and its parent (empty: TObject); members follow on the answer.
  ImportType& AddClass(std::string_view name, std::string_view parent = "TObject");

 private:
  friend class ImportHost;
  struct Item {
    enum Kind : std::uint8_t { Type, Const, Function, Object } kind;
    std::string name, text;
    Value value;
    std::string str;                     // a constant's string
    std::vector<std::uint64_t> setBits;  // a constant's set
    Native fn;
    std::unique_ptr<ImportType> object;
    const TypeNode* type = nullptr;        // the parsed type, in `parser_`
    const RoutineDecl* routine = nullptr;  // the parsed heading, in `parser_`
  };
  std::vector<Item> items_;
  DeclarationParser parser_;
};

/// A bundle of declarations a host or module offers scripts. `Declare` is the compile-time
/// hook, run once per component class (its record is cached, immutable, for every host);
/// `Attach` the run-time hook, run for every program made against a host holding it.
class ImportComponent {
 public:
  virtual ~ImportComponent() = default;
  virtual std::string_view Name() const = 0;
  virtual void Declare(ImportContext& context) const = 0;
  virtual void Attach(Executable&) {}
};

/// A host's components in one registry, and the dispatcher of their natives for the
/// programs compiled against it. Used by one thread at a time for adding and compiling;
/// programs attached to it call it on their own threads (it is immutable once filled).
class ImportHost final : public HostDispatch {
 public:
  explicit ImportHost(HostRegistry& registry) : registry_(registry) {}
  ImportHost(const ImportHost&) = delete;
  ImportHost& operator=(const ImportHost&) = delete;

  /// Adds a component's declarations to the registry. Answers the names that do not resolve
  /// (a type of a module that is not loaded); they stay uncallable, the rest is usable.
  std::vector<std::string> Add(std::shared_ptr<ImportComponent> component);
  /// Binds the natives to a program compiled against the registry, and runs the components'
  /// run-time hooks. The host must outlive the program.
  void Attach(Executable& program);

  void Invoke(HostObject* self, const Symbol* method, std::uint32_t slot, HostCall& call) override;
  void GetProperty(HostObject* self, const PropertyInfo* prop, HostCall& call) override;
  void SetProperty(HostObject* self, const PropertyInfo* prop, HostCall& call) override;

  /// Where the registry numbers of imported routines start (below: the host's own numbers).
  static constexpr std::uint32_t kFirstId = Executable::kDenseIds;

 private:
  const std::pair<Native, Native>* FindProperty(HostObject* self, const PropertyInfo* prop);
  /// The import type of a resolved interface or class: by identity, else by name.
  const ImportType* TypeOf(const Type* type) const;
  /// Maps the component's resolved interfaces and classes to their import types.
  void MapResolvedTypes(const ImportContext& record);
  HostRegistry& registry_;
  std::vector<std::shared_ptr<ImportComponent>> components_;
  std::vector<std::shared_ptr<const ImportContext>> records_;
  std::vector<Native> routines_;                              // by id - kFirstId
  std::unordered_map<std::string, const ImportType*> types_;  // lower-case name; first wins
  // The same, by the registry's resolved type: a call finds its natives without a name key.
  std::unordered_map<const Type*, const ImportType*> byType_;
};

/// A script routine found by name, called from C++ with C++ values converted to its
/// parameters' types. Calling it after its program ended, or from another thread while the
/// program runs, answers an error instead of running. Used on the thread that runs the program.
class ScriptProc {
 public:
  ScriptProc() = default;
  ScriptProc(Executable& program, std::string_view name);
  explicit operator bool() const { return routine_ != nullptr; }

  /// Whether the routine takes exactly these C++ types: the same count, value or const
  /// parameters only, integers into a type that holds every value of theirs, reals into
  /// reals, bool into Boolean, strings into strings.
  template <class... A>
  bool Accepts() const {
    if (routine_ == nullptr || sizeof...(A) != Params().size()) return false;
    std::size_t k = 0;
    return (TakesKind(k++, Describe<A>()) && ...);
  }

  struct Result {
    bool ok = false;
    Val value;  // strings in it count against the program's budget: drop it before the program
    RunError error;
  };
  template <class... A>
  Result Call(const A&... args) {
    std::vector<Val> values;
    Result r;
    if (!Ready(r.error)) return r;
    if (sizeof...(A) != Params().size()) {
      r.error.message = "Invalid number of parameters";
      return r;
    }
    bool fits = true;
    std::size_t k = 0;
    (values.push_back(Convert(k++, args, fits)), ...);
    if (!fits) {
      r.error.message = "Type mismatch";
      return r;
    }
    r.ok = program_->CallRoutine(routine_, std::move(values), &r.value, &r.error);
    return r;
  }
  /// Calls with values already made for the parameters' types (objects, sets, variants), as
  /// hosts with adapters of their own make them.
  Result CallValues(std::vector<Val> values);
  /// The routine's parameters (empty when unbound).
  Span<ParamInfo> Params() const;
  /// The program the routine belongs to (null when unbound).
  Executable* Program() const { return routine_ != nullptr ? program_ : nullptr; }

 private:
  struct CKind {
    NativeKind kind;
    std::int64_t min;
    std::uint64_t max;
  };
  template <class A>
  static CKind Describe() {
    using U = std::remove_cv_t<std::remove_reference_t<A>>;
    if constexpr (std::is_integral_v<U> && !std::is_same_v<U, bool>)
      return CKind{NativeKind::Int64, static_cast<std::int64_t>(std::numeric_limits<U>::min()),
                   static_cast<std::uint64_t>(std::numeric_limits<U>::max())};
    else if constexpr (std::is_convertible_v<U, std::string_view>)
      return CKind{NativeKind::String, 0, 0};
    else
      return CKind{detail::KindOf<U>(), 0, 0};
  }
  template <class A>
  Val Convert(std::size_t k, const A& a, bool& fits) {
    using U = std::remove_cv_t<std::remove_reference_t<A>>;
    if constexpr (std::is_same_v<U, bool>)
      return FromInt(k, a ? 1 : 0, NativeKind::Bool, fits);
    else if constexpr (std::is_integral_v<U>)
      return FromInt(k, static_cast<std::int64_t>(a), NativeKind::Int64, fits);
    else if constexpr (std::is_floating_point_v<U>)
      return FromReal(k, static_cast<double>(a), fits);
    else
      return FromString(k, std::string_view(a), fits);
  }
  bool Ready(RunError& error) const;
  bool TakesKind(std::size_t k, const CKind& c) const;
  Val FromInt(std::size_t k, std::int64_t v, NativeKind kind, bool& fits) const;
  Val FromReal(std::size_t k, double v, bool& fits) const;
  Val FromString(std::size_t k, std::string_view v, bool& fits) const;

  Executable* program_ = nullptr;
  const RRoutine* routine_ = nullptr;
  std::weak_ptr<const void> alive_;
};

}  // namespace kpascal
