/*
 * Keeps the names a host offers to scripts and turns their declarations into symbols on demand.
 * Registration parses declaration texts at once and appends to `entries_`, but looks up no types
 * yet, so an entry may name a type registered later. Find and ResolveAll drive Resolve, which
 * builds an entry's symbol and stores it there. Built-in routines and constants sit apart in
 * `system_`, which Find consults after the entries. Methods whose types are still unknown wait in
 * a pending list, which Find retries once a new component has begun.
 */
#include "platform/pascal/Host.h"

#include "platform/pascal/Messages.h"
#include "platform/pascal/Token.h"

namespace kpascal {

// Only ASCII letters are folded, so the key is as long as the name: "IntToStr" gives "inttostr".
// ParseMembers relies on this when it uses an offset found in the lowercase text to cut the
// original.
std::string NameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

namespace {

// The system unit's ordinary routines; a name declared twice is an overload.
const char* const kSystemRoutines[] = {
    "function IntToStr(i: Int64): string",
    "function StrToInt(s: string): Integer",
    "function StrToIntDef(s: string; def: Integer): Integer",
    "function StrToInt64(s: string): Int64",
    "function FloatToStr(e: Extended): string",
    "function StrToFloat(s: string): Extended",
    "function Pos(sub, s: string): Integer",
    "function UpperCase(s: string): string",
    "function LowerCase(s: string): string",
    "function AnsiUpperCase(s: string): string",
    "function AnsiLowerCase(s: string): string",
    "function Trim(s: string): string",
    "function TrimLeft(s: string): string",
    "function TrimRight(s: string): string",
    "function StringOfChar(c: Char; count: Integer): string",
    "function Format(fmt: string; const args: array of const): string",
    "function Round(e: Extended): Int64",
    "function Trunc(e: Extended): Int64",
    "function Int(e: Extended): Extended",
    "function Frac(e: Extended): Extended",
    "function Abs(i: Int64): Int64",
    "function Abs(e: Extended): Extended",
    "function Sqrt(e: Extended): Extended",
    "function Sin(e: Extended): Extended",
    "function Cos(e: Extended): Extended",
    "function Pi: Extended",
    "procedure RaiseException(code: Integer; msg: string)",
    "function ExceptionMessage: string",
    "function WStrGet(var s: WideString; index: Integer): WideChar",
    "function StrToInt64Def(s: string; def: Int64): Int64",
    "function StrToUInt64(s: string): UInt64",
    "function StrToUInt64Def(s: string; def: UInt64): UInt64",
    "function Int64ToStr(i: Int64): string",
    "function UInt64ToStr(i: UInt64): string",
    "function StrGet(var s: string; index: Integer): Char",
    "procedure StrSet(c: Char; index: Integer; var s: string)",
    "procedure WStrSet(c: WideChar; index: Integer; var s: WideString)",
    "function PadL(s: string; len: Integer): string",
    "function PadR(s: string; len: Integer): string",
    "function PadZ(s: string; len: Integer): string",
    "function Replicate(c: Char; count: Integer): string",
    "function GetArrayLength(var arr): Integer",
    "procedure SetArrayLength(var arr; count: Integer)",
    "function Unassigned: Variant",
    "function Null: Variant",
    "function VarIsEmpty(v: Variant): Boolean",
    "function VarIsClear(v: Variant): Boolean",
    "function VarIsNull(v: Variant): Boolean",
    "function VarType(v: Variant): Word",
    "function VarArrayGet(var s: Variant; index: Integer): Variant",
    "procedure VarArraySet(c: Variant; index: Integer; var s: Variant)",
    "procedure RaiseLastException",
    "function ExceptionType: TIFException",
    "function ExceptionParam: string",
    "function ExceptionProc: Cardinal",
    "function ExceptionPos: Cardinal",
    "function ExceptionToString(er: TIFException; param: string): string",
    "procedure RaiseException(code: TIFException; msg: string)",
};

// The exception kinds, in the order of their ordinals.
const char* const kExceptionKinds =
    "(erNoError, erCannotImport, erInvalidType, erInternalError, erInvalidHeader, erInvalidOpcode, "
    "erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, erOutOfProcRange, erOutOfRange, "
    "erOutOfStackRange, erTypeMismatch, erUnexpectedEof, erVersionError, erDivideByZero, erMathError, "
    "erCouldNotCallProc, erOutofRecordRange, erOutOfMemory, erException, erNullPointerException, "
    "erNullVariantError, erInterfaceNotSupported, erCustomError)";

// Variant type codes as the platform numbers them.
const std::pair<const char*, std::int64_t> kVarConstants[] = {
    {"varEmpty", 0},        {"varNull", 1},       {"varSmallInt", 2},   {"varInteger", 3},
    {"varSingle", 4},       {"varDouble", 5},     {"varCurrency", 6},   {"varDate", 7},
    {"varOleStr", 8},       {"varDispatch", 9},   {"varError", 10},     {"varBoolean", 11},
    {"varVariant", 12},     {"varUnknown", 13},   {"varShortInt", 16},  {"varByte", 17},
    {"varWord", 18},        {"varLongWord", 19},  {"varInt64", 20},     {"varUInt64", 21},
    {"varStrArg", 0x48},    {"varString", 0x100}, {"varAny", 0x101},    {"varUString", 0x102},
    {"varTypeMask", 0xFFF}, {"varArray", 0x2000}, {"varByRef", 0x4000},
};

}  // namespace

// The system entries are made while `component_` is still 0, so host entries added before the
// first BeginComponent carry 1.
HostRegistry::HostRegistry() {
  AddSystemUnit();
  component_ = 1;
}

// An intrinsic gets no signature and takes the slot of its name outright; AddToSystem later
// refuses to chain an overload onto it.
void HostRegistry::AddIntrinsic(const char* name, Intrinsic which) {
  auto* s = arena_.Make<Symbol>();
  s->kind = SymbolKind::Routine;
  s->name = name;
  s->origin = RoutineOrigin::Intrinsic;
  s->intrinsic = which;
  system_[NameKey(name)] = s;
}

// The order matters. Intrinsics go in first so that AddToSystem can see them, and TIFException
// must be registered before the routine loop, because AddToSystem builds signatures at once and
// some routines name that type.
void HostRegistry::AddSystemUnit() {
  const std::pair<const char*, Intrinsic> intrinsics[] = {
      {"Length", Intrinsic::Length},     {"SetLength", Intrinsic::SetLength},
      {"High", Intrinsic::High},         {"Low", Intrinsic::Low},
      {"Inc", Intrinsic::Inc},           {"Dec", Intrinsic::Dec},
      {"Ord", Intrinsic::Ord},           {"Chr", Intrinsic::Chr},
      {"Succ", Intrinsic::Succ},         {"Pred", Intrinsic::Pred},
      {"Assigned", Intrinsic::Assigned}, {"Copy", Intrinsic::Copy},
      {"Delete", Intrinsic::Delete},     {"Insert", Intrinsic::Insert},
      {"SizeOf", Intrinsic::SizeOf},     {"Include", Intrinsic::Include},
      {"Exclude", Intrinsic::Exclude},
  };
  for (const auto& [name, which] : intrinsics)
    AddIntrinsic(name, which);
  for (const char* name : {"False", "True"}) {
    auto* s = arena_.Make<Symbol>();
    s->kind = SymbolKind::Const;
    s->name = name;
    s->type = BuiltinTypes::Get().booleanT;
    s->value.i = name[0] == 'T';
    system_[NameKey(name)] = s;
  }
  for (const auto& [name, value] : kVarConstants) {
    auto* s = arena_.Make<Symbol>();
    s->kind = SymbolKind::Const;
    s->name = name;
    s->type = BuiltinTypes::Get().wordT;
    s->value.i = value;
    system_[NameKey(name)] = s;
  }
  // The system unit's own types and objects live as the first entries (component 0), so a
  // host's declaration of the same name keeps its place but does not win.
  AddType("TIFException", kExceptionKinds);
  AddInterface("IUnknown", "", "{00000000-0000-0000-C000-000000000046}", {});
  AddInterface("IInterface", "IUnknown", "{00000000-0000-0000-C000-000000000046}", {});
  AddInterface("IDispatch", "IUnknown", "{00020400-0000-0000-C000-000000000046}", {});
  AddClass("TObject", "", {"constructor Create", "procedure Free"});
  // The id is the position in kSystemRoutines: IntToStr gets 0, StrToInt 1, StrToIntDef 2.
  // Inserting or moving a line there renumbers the routines after it, so code that dispatches on
  // these ids has to change with the table.
  std::uint32_t id = 0;
  for (const char* text : kSystemRoutines)
    AddToSystem(parser_.ParseRoutine(text), id++, true);
}

// Unlike an entry, a system routine has its signature built immediately, so the types it names
// must already be registered; otherwise nothing is added and the result is false.
bool HostRegistry::AddToSystem(const RoutineDecl* decl, std::uint32_t hostId, bool engine) {
  bool failed = false;
  const RoutineSig* sig = Signature(decl, failed);
  if (sig == nullptr) return false;
  auto* s = arena_.Make<Symbol>();
  s->kind = SymbolKind::Routine;
  s->name = decl->name.name;
  s->origin = RoutineOrigin::Intrinsic;
  s->sig = sig;
  s->hostId = hostId;
  s->engine = engine;
  const Symbol*& head = system_[NameKey(s->name)];
  if (head == nullptr) {
    head = s;
  } else {
    if (head->intrinsic != Intrinsic::None) return false;  // checked by the engine itself
    // A later declaration goes to the end of the chain, which keeps the order of declaration: for
    // Abs the Int64 form is the head and the Extended form follows.
    auto* last = const_cast<Symbol*>(head);
    while (last->nextOverload != nullptr)
      last = const_cast<Symbol*>(last->nextOverload);
    last->nextOverload = s;
  }
  return true;
}

bool HostRegistry::AddSystemOverload(std::string_view declaration, std::uint32_t hostId, std::string* error) {
  const RoutineDecl* decl = parser_.ParseRoutine(declaration, error);
  if (decl == nullptr) return false;
  // AddToSystem gives no reason for a refusal, so a signature that cannot be built and a name held
  // by an intrinsic are both reported with the same text.
  if (!AddToSystem(decl, hostId)) {
    if (error != nullptr) *error = text::kTypeMismatch;
    return false;
  }
  return true;
}

// Raising the number marks the entries that follow and also lets the next Find give the pending
// methods another try.
void HostRegistry::BeginComponent(std::string_view) {
  ++component_;
}

// Returns an index rather than a pointer, since `entries_` may reallocate as it grows. A duplicate
// name is still stored under its own index, but lookups by name go to the first one.
std::size_t HostRegistry::AddEntry(Entry entry) {
  entry.component = component_;
  const std::size_t index = entries_.size();
  first_.emplace(NameKey(entry.name), index);  // an earlier entry of the name keeps its place
  entries_.push_back(std::move(entry));
  return index;
}

bool HostRegistry::AddType(std::string_view name, std::string_view typeText, std::string* error) {
  const TypeNode* node = parser_.ParseType(typeText, error);
  if (node == nullptr) return false;
  AddType(name, node);
  return true;
}

// Keeps the node by pointer, so the tree must live until the entry is resolved. Each enum member
// becomes an entry of its own and points back to the type by index: "(erNoError, erCannotImport,
// erInvalidType)" gives the members ordinals 0, 1 and 2.
void HostRegistry::AddType(std::string_view name, const TypeNode* node) {
  Entry e;
  e.kind = EntryKind::Type;
  e.name = std::string(name);
  e.typeNode = node;
  const std::size_t owner = AddEntry(std::move(e));
  if (const auto* en = As<EnumType>(node)) {
    std::int64_t ordinal = 0;
    for (const Ident& m : en->members) {
      Entry me;
      me.kind = EntryKind::EnumMember;
      me.name = std::string(m.name);
      me.enumOwner = owner;
      me.ordinal = ordinal++;
      AddEntry(std::move(me));
    }
  }
}

bool HostRegistry::AddRoutine(std::string_view declaration, std::uint32_t hostId, std::string* error) {
  const RoutineDecl* decl = parser_.ParseRoutine(declaration, error);
  if (decl == nullptr) return false;
  AddRoutine(decl, hostId);
  return true;
}

// Only the pointer to the declaration is kept, and its signature is built when the entry is
// resolved, so a caller that passes its own tree must keep it alive until then.
void HostRegistry::AddRoutine(const RoutineDecl* decl, std::uint32_t hostId) {
  Entry e;
  e.kind = EntryKind::Routine;
  e.name = std::string(decl->name.name);
  e.routine = decl;
  e.hostId = hostId;
  AddEntry(std::move(e));
}

// The type name is stored unchecked, so true means only that the entry was added; an unknown type
// shows up when the entry is resolved.
bool HostRegistry::AddConstant(std::string_view name, std::string_view typeName, Value value) {
  Entry e;
  e.kind = EntryKind::Const;
  e.name = std::string(name);
  e.typeName = std::string(typeName);
  // The text is copied into the arena, so the entry does not depend on the caller's buffer.
  value.s = arena_.CopyString(value.s);
  e.value = value;
  AddEntry(std::move(e));
  return true;
}

void HostRegistry::AddConstant(std::string_view name, const TypeNode* type, Value value) {
  Entry e;
  e.kind = EntryKind::Const;
  e.name = std::string(name);
  e.typeNode = type;
  value.s = arena_.CopyString(value.s);
  e.value = value;
  AddEntry(std::move(e));
}

bool HostRegistry::AddVariable(std::string_view name, std::string_view typeName, std::uint32_t hostId) {
  Entry e;
  e.kind = EntryKind::Var;
  e.name = std::string(name);
  e.typeName = std::string(typeName);
  e.hostId = hostId;
  AddEntry(std::move(e));
  return true;
}

bool HostRegistry::AddInterface(std::string_view name, std::string_view parent, std::string_view guid,
                                const std::vector<std::string>& methods, std::string* error) {
  Entry e;
  e.kind = EntryKind::Interface;
  e.name = std::string(name);
  e.parent = std::string(parent);
  e.guid = std::string(guid);
  // The entry is added only after all members have parsed, so a bad declaration leaves the
  // interface out altogether instead of shortening its method list.
  if (!ParseMembers(e, methods, error)) return false;
  AddEntry(std::move(e));
  return true;
}

bool HostRegistry::AddClass(std::string_view name, std::string_view parent,
                            const std::vector<std::string>& members, std::string* error) {
  Entry e;
  e.kind = EntryKind::Class;
  e.name = std::string(name);
  e.parent = std::string(parent);
  if (!ParseMembers(e, members, error)) return false;
  AddEntry(std::move(e));
  return true;
}

// Sorts members into methods and properties, each list in declaration order. Method order counts,
// as Resolve derives a method's `hostId` from its position. The first failure stops the loop and
// leaves the earlier members in `e`, which the callers then drop.
bool HostRegistry::ParseMembers(Entry& e, const std::vector<std::string>& members, std::string* error) {
  for (const auto& m : members) {
    std::string_view text = m;
    while (!text.empty() && text.front() == ' ')
      text.remove_prefix(1);
    if (text.size() > 9 && SameName(text.substr(0, 9), "property ")) {
      // "property Name[params]: T read write; default" becomes the heading
      // "function Name(params): T" plus the accessor words.
      std::string rest(text.substr(9));
      PropText p{};
      auto lower = NameKey(rest);
      // The last colon precedes the property's type; earlier ones belong to index parameters.
      // "Items[i: Integer]: string read write; default" splits into "Items[i: Integer]" and "
      // string read write; default".
      const auto colon = rest.rfind(':');
      if (colon == std::string::npos) {
        if (error != nullptr) *error = text::kColonExpected;
        return false;
      }
      std::string tail = lower.substr(colon + 1);
      std::string head = rest.substr(0, colon);
      std::string typeText = rest.substr(colon + 1);
      // Each word cuts what the previous ones left, so the text ends before the earliest of them:
      // " string read write; default" becomes " string". The accessor words are then searched in
      // `tail`, which stays uncut.
      for (const char* word : {" read", " write", ";", " default"}) {
        const auto at = NameKey(typeText).find(word);
        if (at != std::string::npos) typeText = typeText.substr(0, at);
      }
      p.read = tail.find(" read") != std::string::npos;
      p.write = tail.find(" write") != std::string::npos;
      p.isDefault = tail.find("default") != std::string::npos;
      for (char& c : head)
        if (c == '[')
          c = '(';
        else if (c == ']')
          c = ')';
      // An indexed property Items thus parses as "function Items(i: Integer): string", which
      // delivers the property's type as the result and its indexes as parameters.
      p.accessor = parser_.ParseRoutine("function " + head + ":" + typeText, error);
      if (p.accessor == nullptr) return false;
      p.name = std::string(p.accessor->name.name);
      e.props.push_back(std::move(p));
      continue;
    }
    const RoutineDecl* decl = parser_.ParseRoutine(text, error);
    if (decl == nullptr) return false;
    e.methods.push_back(decl);
  }
  return true;
}

// Predefined types come before registered ones. `failed` is set on failure but not cleared on
// success, so one flag can collect failures over a whole signature.
const Type* HostRegistry::FindType(std::string_view name, bool& failed) {
  if (const Type* t = BuiltinTypes::Get().byName(name)) return t;
  const auto it = first_.find(NameKey(name));
  // The order of the tests matters, as `symbol` may be read only once Resolve has returned true. A
  // name registered as a routine, constant or variable counts as a failure.
  if (it == first_.end() || !Resolve(it->second) || entries_[it->second].symbol->kind != SymbolKind::Type) {
    failed = true;
    return nullptr;
  }
  return entries_[it->second].symbol->type;
}

// Declarations of imports name only registered types and literal bounds; anything else fails them.
TypeBuilder::Hooks HostRegistry::TypeHooks(bool& failed) {
  // The hooks hold a reference to the caller's `failed` and must not be used after that variable
  // is gone.
  TypeBuilder::Hooks hooks;
  hooks.findType = [this, &failed](const Ident& n) { return FindType(n.name, failed); };
  hooks.ordinal = [&failed](const Expr* x, std::int64_t& v, const Type*& t) {
    if (const auto* lit = As<IntLit>(x)) {
      v = static_cast<std::int64_t>(lit->value);
      t = BuiltinTypes::Get().integerT;
      return true;
    }
    failed = true;
    return false;
  };
  // The message is dropped here, so the flag is the only trace of what went wrong.
  hooks.error = [&failed](Pos, const char*, std::string) { failed = true; };
  return hooks;
}

const Type* HostRegistry::BuildType(const TypeNode* node, std::string_view name, bool& failed) {
  TypeBuilder builder(arena_, TypeHooks(failed));
  return builder.Build(node, name);
}

// Both the builder's return value and the flag are checked, so no signature is handed out after a
// hook reported a failure. Procedures and constructors pass no result type; Resolve adds the
// constructor's own.
const RoutineSig* HostRegistry::Signature(const RoutineDecl* decl, bool& failed) {
  TypeBuilder builder(arena_, TypeHooks(failed));
  const RoutineSig* sig =
      builder.Signature(decl->params, decl->routine == RoutineKind::Function ? decl->result : nullptr);
  if (sig == nullptr) failed = true;
  return failed ? nullptr : sig;
}

// Builds the symbol of an entry, with Resolving marking one that is still on the call stack. If
// plain types A and B name each other, resolving A reaches B, B finds A in Resolving and fails,
// and then A fails too.
bool HostRegistry::Resolve(std::size_t index) {
  Entry& e = entries_[index];
  if (e.state == State::Done) return true;
  if (e.state == State::Failed || e.state == State::Resolving) return false;  // a cycle fails
  e.state = State::Resolving;
  auto* s = arena_.Make<Symbol>();
  s->name = arena_.CopyString(e.name);
  s->global = true;
  s->hostId = e.hostId;
  bool failed = false;
  switch (e.kind) {
    case EntryKind::Type: {
      const Type* t = BuildType(e.typeNode, s->name, failed);
      if (t == nullptr || failed) break;
      // The type is copied before it is named, because other declarations may share it. An alias
      // of a named type such as Integer keeps that type, while an enum gets its own copy even if
      // it has a name.
      if (t->name.empty() || t->kind == TypeKind::Enum) {
        // Anonymous structures take the registered name.
        auto* named = arena_.Make<Type>(*t);
        named->name = s->name;
        t = named;
      }
      s->kind = SymbolKind::Type;
      s->type = t;
      break;
    }
    case EntryKind::EnumMember: {
      // A member takes its type from the owner's symbol, so the owner must resolve first, and a
      // failed enum fails its members.
      if (!Resolve(e.enumOwner)) {
        failed = true;
        break;
      }
      s->kind = SymbolKind::Const;
      s->type = entries_[e.enumOwner].symbol->type;
      s->value.i = e.ordinal;
      break;
    }
    case EntryKind::Routine: {
      s->kind = SymbolKind::Routine;
      s->origin = RoutineOrigin::Host;
      s->sig = Signature(e.routine, failed);
      break;
    }
    case EntryKind::Const:
    case EntryKind::Var: {
      s->kind = e.kind == EntryKind::Const ? SymbolKind::Const : SymbolKind::Var;
      s->type = e.typeNode != nullptr ? BuildType(e.typeNode, {}, failed) : FindType(e.typeName, failed);
      if (s->type == nullptr) failed = true;
      s->value = e.value;
      if (e.kind == EntryKind::Var) s->origin = RoutineOrigin::Host;  // stored by the host, not in a frame
      break;
    }
    case EntryKind::Interface:
    case EntryKind::Class: {
      // The type exists before its members resolve, so methods may name it.
      auto* t = arena_.Make<Type>();
      auto* info = arena_.Make<ClassInfo>();
      t->kind = e.kind == EntryKind::Interface ? TypeKind::Interface : TypeKind::Class;
      t->name = s->name;
      t->cls = info;
      info->isInterface = e.kind == EntryKind::Interface;
      info->guid = arena_.CopyString(e.guid);
      s->kind = SymbolKind::Type;
      s->type = t;
      // `symbol` must be set before the state becomes Done, since a nested FindType reads it as
      // soon as Resolve returns true. From here on the entry itself cannot fail; members that do
      // not resolve are handled one by one.
      e.symbol = s;
      e.state = State::Done;
      if (!e.parent.empty()) {
        bool parentFailed = false;
        const Type* p = FindType(e.parent, parentFailed);
        // A parent that is unknown or of the other kind is not linked, and the entry still
        // resolves.
        if (p != nullptr && p->kind == t->kind) info->parent = p;
      }
      std::vector<const Symbol*> methods;
      for (const RoutineDecl* m : e.methods) {
        auto* ms = arena_.Make<Symbol>();
        ms->kind = SymbolKind::Routine;
        ms->origin = RoutineOrigin::Host;
        ms->name = m->name.name;
        ms->owner = t;
        ms->isConstructor = m->routine == RoutineKind::Constructor;
        // The id is the position in this type's own list, without inherited methods: the third
        // declared method gets 2.
        ms->hostId = static_cast<std::uint32_t>(methods.size());
        bool methodFailed = false;
        ms->sig = Signature(m, methodFailed);  // null: keeps its slot, not callable until it resolves
        if (ms->isConstructor && ms->sig != nullptr) {
          // The built signature is const and has no result, so a copy receives the class as the
          // result type of the constructor.
          auto* withResult = arena_.Make<RoutineSig>(*ms->sig);
          withResult->result = t;
          ms->sig = withResult;
        }
        // The pending record points to the same symbol that goes into `info->methods`, so filling
        // in its signature later completes the method without rebuilding the type.
        if (ms->sig == nullptr) pendingMethods_.push_back(PendingMethod{ms, m, t});
        methods.push_back(ms);
      }
      info->methods = arena_.Copy(methods);
      std::vector<PropertyInfo> props;
      for (const PropText& p : e.props) {
        bool propFailed = false;
        const RoutineSig* sig = Signature(p.accessor, propFailed);
        // A property whose types do not resolve is left out, so the list can be shorter than
        // `e.props`.
        if (sig == nullptr) continue;
        props.push_back(
            PropertyInfo{p.accessor->name.name, sig->result, sig->params, p.read, p.write, p.isDefault});
      }
      info->properties = arena_.Copy(props);
      return true;
    }
  }
  if (failed) {
    e.state = State::Failed;
    return false;
  }
  e.symbol = s;
  e.state = State::Done;
  return true;
}

// Tries each waiting method once and puts those that still fail back on the list. Noting the
// component keeps Find from repeating the pass on every lookup until another component begins.
void HostRegistry::RetryPendingMethods() {
  retrying_ = true;
  pendingTriedAt_ = component_;
  // Resolving a signature may resolve another interface, which adds its own pending methods.
  std::vector<PendingMethod> trying;
  trying.swap(pendingMethods_);
  for (const PendingMethod& p : trying) {
    bool failed = false;
    const RoutineSig* sig = Signature(p.decl, failed);
    if (sig == nullptr) {
      pendingMethods_.push_back(p);
      continue;
    }
    // Resolve could not add the constructor's result while the signature was null, so it is added
    // here.
    if (p.method->isConstructor) {
      auto* withResult = arena_.Make<RoutineSig>(*sig);
      withResult->result = p.owner;
      sig = withResult;
    }
    p.method->sig = sig;
  }
  retrying_ = false;
}

// Registered entries win over `system_`, which wins over the predefined types, so a host routine
// named Trim hides the built-in one.
HostRegistry::Found HostRegistry::Find(std::string_view name) {
  if (!retrying_ && !pendingMethods_.empty() && pendingTriedAt_ != component_) RetryPendingMethods();
  const std::string key = NameKey(name);
  const auto it = first_.find(key);
  if (it != first_.end()) {
    Found f;
    // An entry that fails to resolve ends the search with `unresolved` set instead of falling back
    // to `system_`, so the caller can tell a declaration that failed from an unknown name.
    if (Resolve(it->second))
      f.symbol = entries_[it->second].symbol;
    else
      f.unresolved = true;
    return f;
  }
  const auto sys = system_.find(key);
  if (sys != system_.end()) return Found{sys->second, false};
  if (const Type* t = BuiltinTypes::Get().byName(name)) {
    // The predefined types as names (casts such as Integer(x)), made once per name.
    auto* s = arena_.Make<Symbol>();
    s->kind = SymbolKind::Type;
    s->name = t->name;
    s->type = t;
    system_[key] = s;
    return Found{s, false};
  }
  return {};
}

// Covers entries hidden behind an earlier one of the same name too, so a name can be listed twice.
// Interfaces and classes are not listed for methods that still lack a signature, because Resolve
// succeeds for them regardless.
std::vector<std::string> HostRegistry::ResolveAll() {
  std::vector<std::string> failed;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!Resolve(i)) failed.push_back(entries_[i].name);
  return failed;
}

}  // namespace kpascal
