// The import interface: components recorded once per class, replayed into registries, and
// the dispatch of their natives for the programs compiled against them.

#include "platform/pascal/Import.h"

#include <mutex>
#include <typeindex>
#include <unordered_set>

#include "platform/pascal/Semantic.h"
#include "platform/pascal/Token.h"

namespace kpascal {

namespace {

// The values an integer type holds.
struct Range {
  // The lower bound is signed and the upper unsigned so that one pair can describe both Int64 and
  // UInt64; no single 64-bit type holds INT64_MIN and UINT64_MAX.
  std::int64_t min;
  std::uint64_t max;
};

// Returns false and leaves `r` alone for a type that is not an integer. `t` is dereferenced
// unchecked, so callers test it for null first.
bool IntegerRange(const Type* t, Range& r) {
  switch (t->kind) {
    case TypeKind::Byte:
      r = {0, 255};
      return true;
    case TypeKind::ShortInt:
      r = {-128, 127};
      return true;
    case TypeKind::Word:
      r = {0, 65535};
      return true;
    case TypeKind::SmallInt:
      r = {-32768, 32767};
      return true;
    case TypeKind::Cardinal:
      r = {0, 4294967295u};
      return true;
    case TypeKind::Integer:
      r = {-2147483647 - 1, 2147483647};
      return true;
    case TypeKind::Int64:
      r = {INT64_MIN, static_cast<std::uint64_t>(INT64_MAX)};
      return true;
    case TypeKind::UInt64:
      r = {0, UINT64_MAX};
      return true;
    default:
      return false;
  }
}

// False for the kinds without an integer range, which sends KindFits on to its comparison by type
// kind.
bool NativeRange(NativeKind k, Range& r) {
  switch (k) {
    case NativeKind::Int32:
      r = {-2147483647 - 1, 2147483647};
      return true;
    case NativeKind::UInt32:
      r = {0, 4294967295u};
      return true;
    case NativeKind::Int64:
      r = {INT64_MIN, static_cast<std::uint64_t>(INT64_MAX)};
      return true;
    case NativeKind::UInt64:
      r = {0, UINT64_MAX};
      return true;
    default:
      return false;
  }
}

// Compares signed with signed and unsigned with unsigned, so no bound is converted to the other
// signedness on the way.
bool Within(const Range& inner, const Range& outer) {
  return inner.min >= outer.min && inner.max <= outer.max;
}

// Whether values of the declared type reach the native's kind (`intoNative`) or the
// native's values fit the declared type (results).
bool KindFits(NativeKind k, const Type* t, bool intoNative) {
  // NamedBuiltin gives null for a type that is not written as a name, so such a declaration never
  // matches a typed native.
  if (t == nullptr) return false;
  Range native{}, declared{};
  if (NativeRange(k, native)) {
    if (!IntegerRange(t, declared)) return false;
    // The source range must lie inside the target range. A Byte parameter (0..255) reaches an
    // Int32 native, but a Cardinal one does not, since 4294967295 exceeds 2147483647. For results
    // the roles swap: an Int32 result does not fit a declared Byte.
    return intoNative ? Within(declared, native) : Within(native, declared);
  }
  switch (k) {
    case NativeKind::Bool:
      return t->kind == TypeKind::Boolean;
    case NativeKind::Real:
      return t->kind == TypeKind::Single || t->kind == TypeKind::Double || t->kind == TypeKind::Extended;
    case NativeKind::String:
      return t->kind == TypeKind::String;
    default:
      return false;
  }
}

const Type* NamedBuiltin(const TypeNode* node) {
  const auto* named = As<NamedType>(node);
  return named != nullptr ? BuiltinTypes::Get().byName(named->name) : nullptr;
}

// Accepts a declaration only if it is a function exactly when the native returns something, and if
// each parameter, counted across the groups, fits the native's kind at the same position.
bool Matches(const RoutineDecl* d, const TypedNative& fn) {
  const bool isFunction = d->routine == RoutineKind::Function;
  if (isFunction != (fn.result != NativeKind::Void)) return false;
  if (isFunction && !KindFits(fn.result, NamedBuiltin(d->result), false)) return false;
  std::size_t k = 0;
  for (const ParamGroup& g : d->params) {
    // A typed native is matched on values going in, so a group with any other passing mode refuses
    // the whole declaration.
    if (g.mode != ParamMode::Value && g.mode != ParamMode::Const) return false;
    const Type* t = NamedBuiltin(g.type);
    // `k` runs on over the groups while `n` restarts: in "(a, b: Integer; c: string)" the names a,
    // b and c are checked against native parameters 0, 1 and 2.
    for (std::size_t n = 0; n < g.names.size(); ++n, ++k)
      if (k >= fn.params.size() || !KindFits(fn.params[k], t, true)) return false;
  }
  // The loop catches a native with too few parameters; this catches one with too many.
  return k == fn.params.size();
}

// A property's name from its declaration text ("property Items[i: Integer]: T read").
std::string PropertyKey(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  // The keyword and its space are nine characters; the size test makes sure that something is left
  // after them.
  if (text.size() > 9 && SameName(text.substr(0, 9), "property ")) text.remove_prefix(9);
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  std::size_t n = 0;
  // The name ends at an index list, a type or a space, so "property Items[i: Integer]: T read"
  // gives the key "items", the form FindProperty looks up.
  while (n < text.size() && text[n] != '[' && text[n] != ':' && text[n] != ' ')
    ++n;
  return NameKey(text.substr(0, n));
}

// An object a constructor without a native makes: a plain instance of its class.
class PlainObject final : public ScriptObject {
 public:
  explicit PlainObject(const Type* t) : ScriptObject(t) {}
};

// The objects a program's scripts constructed, each with one reference of the pool's own.
struct ObjectPool {
  // A pointer stands here once however often its object is returned, which keeps the pool at one
  // reference per object. Invoke adds that reference, and either a script's Free or the pool's
  // destructor gives it back.
  std::unordered_set<ScriptObject*> owned;
  ObjectPool() = default;
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;
  ~ObjectPool() {
    // The loop walks a local set, so a change to `owned` while an object's OnFree runs cannot
    // invalidate its iterators.
    const auto left = std::move(owned);
    for (ScriptObject* o : left) {
      // Free comes first because Release may drop the last reference. For an object that was freed
      // before, Free does nothing and only the reference is returned.
      o->Free();
      o->Release();
    }
  }
};

// Only the address matters: it is the key of the program's attachment slot.
const char kPoolKey = 0;

// Makes the pool at first use. `slot` is a reference, so the assignment stores the pool in the
// program, and the shared_ptr<void> still runs ObjectPool's destructor when the last owner lets
// go.
ObjectPool& PoolOf(Executable& program) {
  std::shared_ptr<void>& slot = program.Attachment(&kPoolKey);
  if (slot == nullptr) slot = std::make_shared<ObjectPool>();
  return *static_cast<ObjectPool*>(slot.get());
}

[[noreturn]] void NotAvailable(std::string_view what) {
  ScriptError e;
  e.message = "Exception: " + std::string(what) + " is not available";
  throw e;
}

// The declarations of each component class, made once and shared by every host.
struct Cache {
  // Each class has its own flag, so a slow Declare holds up only those adding the same class and
  // not users of the map's mutex.
  std::once_flag once;
  std::shared_ptr<const ImportContext> record;
};

// The key is the component's class, not the object, so two instances share one record. What
// Declare records must therefore not depend on the state of an instance.
std::shared_ptr<Cache> CacheOf(const ImportComponent& c) {
  static std::mutex mutex;
  static std::unordered_map<std::type_index, std::shared_ptr<Cache>> caches;
  std::lock_guard lock(mutex);
  auto& slot = caches[std::type_index(typeid(c))];
  if (slot == nullptr) slot = std::make_shared<Cache>();
  return slot;
}

}  // namespace

// ---- objects

bool NativeKindFits(NativeKind k, const Type* t, bool intoNative) {
  return KindFits(k, t, intoNative);
}

// Tests a whole range against a declared type: 0..255 fits Byte and Integer but not ShortInt,
// which ends at 127. A null or non-integer type gives false.
bool IntegerRangeFits(std::int64_t min, std::uint64_t max, const Type* t) {
  Range declared{};
  return t != nullptr && IntegerRange(t, declared) && Within(Range{min, max}, declared);
}

// Compares types by name, not by pointer, along the parent chain of the object's class. An object
// without a class type still answers to the two root interface names.
bool ScriptObject::Is(const Type* target) const {
  if (target == nullptr) return false;
  if (SameName(target->name, "IUnknown") || SameName(target->name, "IInterface")) return true;
  for (const Type* t = type_; t != nullptr; t = t->cls != nullptr ? t->cls->parent : nullptr)
    if (SameName(t->name, target->name)) return true;
  return false;
}

// On success the caller receives a reference of its own and has to release it; on null no count
// has changed.
HostObject* ScriptObject::Query(const Type* target) {
  if (!Is(target)) return nullptr;
  AddRef();
  return this;
}

// Ends the object's use by scripts without deleting it; its memory stays as long as references do.
// The flag is set before OnFree, so a nested call returns false and OnFree runs once.
bool ScriptObject::Free() {
  if (freed_) return false;
  freed_ = true;
  OnFree();
  return true;
}

// ---- declaring

ImportType& ImportType::Method(std::string_view declaration, Native fn) {
  // Only methods go into `methods`, while `members` also takes properties. The position in
  // `methods` is the slot Invoke receives, so the order of these calls matters, and a method with
  // an empty native still takes its slot.
  members.emplace_back(declaration);
  methods.push_back(std::move(fn));
  return *this;
}

ImportType& ImportType::Property(std::string_view declaration, Native get, Native set) {
  members.emplace_back(declaration);
  // With two properties of one name, emplace keeps the natives of the first.
  props.emplace(PropertyKey(declaration), std::make_pair(std::move(get), std::move(set)));
  return *this;
}

bool ImportContext::AddType(std::string_view name, std::string_view text) {
  // The tree belongs to this context's parser, and registries only point to it, so the context has
  // to outlive them.
  const TypeNode* node = parser_.ParseType(text);
  if (node == nullptr) return false;
  Item item{Item::Type, std::string(name), std::string(text), {}, {}, {}, {}, {}};
  item.type = node;
  items_.push_back(std::move(item));
  return true;
}

bool ImportContext::AddConstant(std::string_view name, std::string_view typeName, Value value) {
  // The text and set bits behind `value` are copied into the item, because the value itself only
  // refers to them. Add points its copy of the value at this storage.
  Item item{Item::Const, std::string(name), std::string(typeName), value, std::string(value.s), {}, {}, {}};
  if (value.set != nullptr) item.setBits.assign(value.set, value.set + 4);
  // A type text rather than a name ("set of TPlayerCommand") is parsed like a type's.
  if (typeName.find(' ') != std::string_view::npos) {
    item.type = parser_.ParseType(typeName);
    if (item.type == nullptr) return false;
  }
  items_.push_back(std::move(item));
  return true;
}

bool ImportContext::AddFunction(std::string_view declaration, Native fn) {
  const RoutineDecl* d = parser_.ParseRoutine(declaration);
  if (d == nullptr) return false;
  Item item{
      Item::Function, std::string(d->name.name), std::string(declaration), {}, {}, {}, std::move(fn), {}};
  item.routine = d;
  items_.push_back(std::move(item));
  return true;
}

bool ImportContext::AddFunction(std::string_view declaration, const TypedNative& fn) {
  const RoutineDecl* d = parser_.ParseRoutine(declaration);
  // A declaration that does not parse or does not match the native's kinds is refused here, and
  // nothing is recorded.
  if (d == nullptr || !Matches(d, fn)) return false;
  Item item{Item::Function, std::string(d->name.name), std::string(declaration), {}, {}, {}, fn.fn, {}};
  item.routine = d;
  items_.push_back(std::move(item));
  return true;
}

ImportType& ImportContext::AddInterface(std::string_view name, std::string_view parent,
                                        std::string_view guid) {
  auto t = std::make_unique<ImportType>();
  t->isInterface = true;
  t->name = std::string(name);
  t->parent = std::string(parent);
  t->guid = std::string(guid);
  // The reference is to the heap object, so it stays valid when the pointer moves into `items_`
  // and when that list grows.
  ImportType& ref = *t;
  items_.push_back(Item{Item::Object, std::string(name), {}, {}, {}, {}, {}, std::move(t)});
  return ref;
}

ImportType& ImportContext::AddClass(std::string_view name, std::string_view parent) {
  auto t = std::make_unique<ImportType>();
  t->name = std::string(name);
  t->parent = std::string(parent);
  ImportType& ref = *t;
  items_.push_back(Item{Item::Object, std::string(name), {}, {}, {}, {}, {}, std::move(t)});
  return ref;
}

// ---- the host

std::vector<std::string> ImportHost::Add(std::shared_ptr<ImportComponent> component) {
  const std::shared_ptr<Cache> cache = CacheOf(*component);
  // Declare runs for the first instance only, and other threads adding the same class wait for it.
  // If it throws, the flag stays unset and the next Add tries again.
  std::call_once(cache->once, [&] {
    auto record = std::make_shared<ImportContext>();
    component->Declare(*record);
    cache->record = std::move(record);
  });
  const ImportContext& record = *cache->record;
  registry_.BeginComponent(component->Name());
  std::vector<std::string> failed;
  for (const ImportContext::Item& item : record.items_) {
    bool ok = true;
    switch (item.kind) {
      case ImportContext::Item::Type:
        registry_.AddType(item.name, item.type);
        break;
      case ImportContext::Item::Const: {
        Value v = item.value;
        // These point into the cached record, which `records_` keeps alive for this host.
        v.s = item.str;
        v.set = item.setBits.empty() ? nullptr : item.setBits.data();
        if (item.type != nullptr)
          registry_.AddConstant(item.name, item.type, v);
        else
          ok = registry_.AddConstant(item.name, item.text, v);
        break;
      }
      case ImportContext::Item::Function: {
        // The id encodes the index in `routines_`, which runs on over all components: the third
        // routine gets kFirstId + 2. Attach computes the same ids, so entries must not be removed
        // or reordered.
        const auto id = kFirstId + static_cast<std::uint32_t>(routines_.size());
        routines_.push_back(item.fn);
        registry_.AddRoutine(item.routine, id);
        break;
      }
      case ImportContext::Item::Object: {
        const ImportType& t = *item.object;
        ok = t.isInterface ? registry_.AddInterface(t.name, t.parent, t.guid, t.members)
                           : registry_.AddClass(t.name, t.parent, t.members);
        // emplace keeps the earlier type of a name, matching the registry's rule that the earlier
        // component wins.
        types_.emplace(NameKey(t.name), &t);
        break;
      }
    }
    if (!ok) failed.push_back(item.name);
  }
  // Resolved once the whole component is in, so its declarations may name each other.
  for (const ImportContext::Item& item : record.items_)
    if (registry_.Find(item.name).unresolved) failed.push_back(item.name);
  // The registry's trees and the pointers in `types_` and `byType_` lead into this record, so it
  // is held as long as the host.
  records_.push_back(cache->record);
  components_.push_back(std::move(component));
  MapResolvedTypes(record);
  return failed;
}

void ImportHost::MapResolvedTypes(const ImportContext& record) {
  // The registry resolved the component's declarations above. Only a type that is its name's
  // own (not an alias of another) is mapped; the rest is found by its name at the call.
  for (const ImportContext::Item& item : record.items_) {
    if (item.kind != ImportContext::Item::Object) continue;
    const HostRegistry::Found found = registry_.Find(item.name);
    if (found.symbol == nullptr || found.unresolved || found.symbol->kind != SymbolKind::Type) continue;
    const Type* type = found.symbol->type;
    // If the name resolves to a type with another name, it is an alias, and mapping it would tie
    // the other type's pointer to this item's natives.
    if (type == nullptr || !IsObjectRef(type) || !SameName(type->name, item.name)) continue;
    const auto named = types_.find(NameKey(item.name));
    if (named != types_.end()) byType_.emplace(type, named->second);
  }
}

// Tries the resolved pointer first and falls back to the lower-case name. Null means that no
// component of this host supplied natives for the type.
const ImportType* ImportHost::TypeOf(const Type* type) const {
  if (type == nullptr) return nullptr;
  const auto resolved = byType_.find(type);
  if (resolved != byType_.end()) return resolved->second;
  const auto named = types_.find(NameKey(type->name));
  return named != types_.end() ? named->second : nullptr;
}

// Routines with an empty native are left unbound. The program keeps a plain pointer to this host
// for dispatch, so the host must outlive its calls; components attach last, when the bindings are
// in place.
void ImportHost::Attach(Executable& program) {
  for (std::size_t k = 0; k < routines_.size(); ++k)
    if (routines_[k]) program.Bind(kFirstId + static_cast<std::uint32_t>(k), routines_[k]);
  program.SetDispatch(this);
  for (const auto& c : components_)
    c->Attach(program);
}

void ImportHost::Invoke(HostObject* self, const Symbol* method, std::uint32_t slot, HostCall& call) {
  const Type* owner = method->owner;
  const ImportType* type = TypeOf(owner);
  // Null when the type is unknown, the slot lies past the recorded methods or the native is empty.
  // Constructors and Free then have a default; other methods raise an error.
  const Native* fn =
      type != nullptr && slot < type->methods.size() && type->methods[slot] ? &type->methods[slot] : nullptr;
  if (method->isConstructor) {
    if (fn != nullptr)
      (*fn)(call);
    else
      call.SetObject(new PlainObject(owner));
    if (call.result.tag == Tag::Obj && call.result.obj != nullptr) {
      if (auto* made = dynamic_cast<ScriptObject*>(call.result.obj)) {
        // A native constructor may leave the class unset. It is filled in from the constructor's
        // owner, since Is and FindProperty start from it.
        if (made->ClassType() == nullptr) made->SetClassType(owner);
        // The reference is added only when the insertion is new, so a constructor that returns the
        // same object twice does not leave a surplus count.
        if (PoolOf(call.Owner()).owned.insert(made).second) made->AddRef();
      }
    }
    return;
  }
  auto* object = dynamic_cast<ScriptObject*>(self);
  // Checked before any native runs, so a freed object's methods are not entered, including a
  // second Free.
  if (object != nullptr && object->Freed()) Raise(rt::kNullPointer);
  if (fn == nullptr) {
    if (object != nullptr && SameName(method->name, "Free")) {
      // An object owned by native code is not the script's to end, so Free raises an error
      // instead.
      if (object->OwnedByNative()) Raise(rt::kNullPointer);
      object->Free();
      ObjectPool& pool = PoolOf(call.Owner());
      // The pointer leaves the pool before the release, which may delete the object. Other
      // references can keep it alive, but it remains marked as freed.
      if (pool.owned.erase(object) != 0) object->Release();
      return;
    }
    NotAvailable(method->name);
  }
  (*fn)(call);
}

const std::pair<Native, Native>* ImportHost::FindProperty(HostObject* self, const PropertyInfo* prop) {
  auto* object = dynamic_cast<ScriptObject*>(self);
  if (object == nullptr) NotAvailable(prop->name);
  if (object->Freed()) Raise(rt::kNullPointer);
  const std::string key = NameKey(prop->name);
  // Starts at the object's actual class and climbs, so an inherited property is found and a
  // class's own natives come before its parent's. Classes without recorded natives are skipped.
  for (const Type* t = object->ClassType(); t != nullptr; t = t->cls != nullptr ? t->cls->parent : nullptr) {
    const ImportType* type = TypeOf(t);
    if (type == nullptr) continue;
    const auto p = type->props.find(key);
    if (p != type->props.end()) return &p->second;
  }
  NotAvailable(prop->name);
}

void ImportHost::GetProperty(HostObject* self, const PropertyInfo* prop, HostCall& call) {
  const auto* p = FindProperty(self, prop);
  // The property was found, but an empty getter means that it cannot be read.
  if (!p->first) NotAvailable(prop->name);
  p->first(call);
}

void ImportHost::SetProperty(HostObject* self, const PropertyInfo* prop, HostCall& call) {
  const auto* p = FindProperty(self, prop);
  if (!p->second) NotAvailable(prop->name);
  p->second(call);
}

// ---- calling scripts

ScriptProc::ScriptProc(Executable& program, std::string_view name)
    : program_(&program), routine_(program.FindRoutine(name)), alive_(program.Liveness()) {}

bool ScriptProc::Ready(RunError& error) const {
  if (routine_ == nullptr) {
    error.message = "Unknown identifier";
    return false;
  }
  // Must come before any use of `program_`, which is a plain pointer and dangles once the program
  // is gone.
  if (alive_.expired()) {
    error.message = "Exception: the script's program has ended";
    return false;
  }
  // Refused before the arguments are made: the program's values belong to its thread.
  if (program_->RunningElsewhere()) {
    error.message = "Exception: the script runs on another thread";
    return false;
  }
  return true;
}

Span<ParamInfo> ScriptProc::Params() const {
  return routine_ != nullptr ? routine_->symbol->sig->params : Span<ParamInfo>{};
}

ScriptProc::Result ScriptProc::CallValues(std::vector<Val> values) {
  Result r;
  if (!Ready(r.error)) return r;
  if (values.size() != Params().size()) {
    r.error.message = "Invalid number of parameters";
    return r;
  }
  r.ok = program_->CallRoutine(routine_, std::move(values), &r.value, &r.error);
  return r;
}

// Decides from the C++ type alone, before a value is known. `k` must be below the parameter count;
// parameters that are neither value nor const are refused.
bool ScriptProc::TakesKind(std::size_t k, const CKind& c) const {
  const ParamInfo& p = Params()[k];
  if (p.type == nullptr || (p.mode != ParamMode::Value && p.mode != ParamMode::Const)) return false;
  switch (c.kind) {
    case NativeKind::Int64: {
      Range r{};
      // The whole range of the C++ type has to fit: one spanning 0..4294967295 is refused for an
      // Integer parameter, even if the value at hand would be small.
      return IntegerRange(p.type, r) && Within(Range{c.min, c.max}, r);
    }
    case NativeKind::Bool:
      return p.type->kind == TypeKind::Boolean;
    case NativeKind::Real:
      return IsReal(p.type);
    case NativeKind::String:
      return p.type->kind == TypeKind::String || p.type->kind == TypeKind::WideString;
    default:
      return false;
  }
}

// Clears `fits` on a mismatch and never sets it, so one flag that starts true can serve a whole
// argument list. The returned value counts only while the flag is still true.
Val ScriptProc::FromInt(std::size_t k, std::int64_t v, NativeKind kind, bool& fits) const {
  const Type* t = Params()[k].type;
  if (t == nullptr) {
    fits = false;
    return {};
  }
  if (kind == NativeKind::Bool) {
    if (t->kind != TypeKind::Boolean) fits = false;
    return Val::Int(v, VarType::Boolean);
  }
  Range r{};
  if (IntegerRange(t, r)) {
    // The test for v > 0 keeps a negative number from turning into a huge unsigned one. For a
    // ShortInt, -1 passes; for a Byte, 300 exceeds 255 and clears the flag.
    if (v < r.min || (v > 0 && static_cast<std::uint64_t>(v) > r.max)) fits = false;
    return Val::Int(v);
  }
  // An integer is accepted for a real parameter; beyond 2^53 the conversion to double may round
  // it.
  if (IsReal(t)) return Val::Real(static_cast<double>(v));
  fits = false;
  return {};
}

Val ScriptProc::FromReal(std::size_t k, double v, bool& fits) const {
  const Type* t = Params()[k].type;
  if (t == nullptr || !IsReal(t)) fits = false;
  return Val::Real(v);
}

Val ScriptProc::FromString(std::size_t k, std::string_view v, bool& fits) const {
  const Type* t = Params()[k].type;
  if (t != nullptr && t->kind == TypeKind::String) return MakeStr(program_->Budget(), v);
  if (t != nullptr && t->kind == TypeKind::WideString) {
    // The string is stored as raw UTF-16 bytes, so the length is doubled: two code units make four
    // bytes. The tag tells it from a byte string.
    const std::u16string w = ToUtf16(v);
    return MakeStr(program_->Budget(),
                   std::string_view(reinterpret_cast<const char*>(w.data()), w.size() * 2), Tag::WStr);
  }
  fits = false;
  return {};
}

}  // namespace kpascal
