#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/pascal/Arena.h"
#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Semantic.h"
#include "platform/pascal/Types.h"

namespace kpascal {

/// What a host offers scripts: the engine's system unit, then the components (import
/// bundles) in the order the host added them, each with types, routines, constants,
/// variables, interfaces and classes given as declaration texts. Texts are parsed when they
/// are added and resolved lazily at their first use, so a component may name types a later
/// component declares (also in the methods of an interface or class). When two components
/// declare one name the earlier wins. Used by one
/// thread at a time (resolving caches into the registry); it must outlive the compilations
/// checked against it.
class HostRegistry {
 public:
  HostRegistry();
  HostRegistry(const HostRegistry&) = delete;
  HostRegistry& operator=(const HostRegistry&) = delete;

  /// Starts a component; what follows belongs to it.
  void BeginComponent(std::string_view name);

  /// "Name" = type text ("set of byte", "(a, b)", "record ... end", "procedure(x: T)", an alias).
  bool AddType(std::string_view name, std::string_view typeText, std::string* error = nullptr);
  /// A routine by its declaration text; `hostId` is handed back in the symbol for binding.
  bool AddRoutine(std::string_view declaration, std::uint32_t hostId = 0, std::string* error = nullptr);
  /// A type and a routine already parsed elsewhere (a component's cached record): the tree is
  /// only read, by any number of registries, and must outlive this one.
  void AddType(std::string_view name, const TypeNode* node);
  void AddRoutine(const RoutineDecl* decl, std::uint32_t hostId);
  /// One more overload of a system-unit routine ("function IntToStr(e: Extended): string");
  /// a call takes the first overload, in the order added, whose parameters take the
  /// arguments. Its types must be the predefined ones. False when the text does not parse.
  bool AddSystemOverload(std::string_view declaration, std::uint32_t hostId = 0,
                         std::string* error = nullptr);
  /// A constant of a named type (an integer, real, Boolean, string or enum type).
  bool AddConstant(std::string_view name, std::string_view typeName, Value value);
  /// A constant of a type given by its parsed text ("set of TPlayerCommand"), read like
  /// `AddType`'s node.
  void AddConstant(std::string_view name, const TypeNode* type, Value value);
  /// A variable of a named type, stored by the host.
  bool AddVariable(std::string_view name, std::string_view typeName, std::uint32_t hostId = 0);
  /// An interface: parent name (empty: none), GUID text and members as for a class (methods in
  /// slot order, properties).
  bool AddInterface(std::string_view name, std::string_view parent, std::string_view guid,
                    const std::vector<std::string>& methods, std::string* error = nullptr);
  /// A class: parent name (empty: none) and members: "constructor ...", "procedure ...",
  /// "function ...", "property Name: T read write", "property Items[i: Integer]: T read; default".
  bool AddClass(std::string_view name, std::string_view parent, const std::vector<std::string>& members,
                std::string* error = nullptr);

  /// What a name stands for. `symbol` is null when nothing of that name is registered;
  /// `unresolved` is set when it is registered but its declaration cannot be resolved (a type
  /// from a module that is not loaded): it keeps its place but cannot be used.
  struct Found {
    const Symbol* symbol = nullptr;
    bool unresolved = false;
  };
  Found Find(std::string_view name);

  /// Resolves every declaration; the names that do not resolve, in registration order.
  std::vector<std::string> ResolveAll();

 private:
  enum class EntryKind : std::uint8_t { Type, EnumMember, Routine, Const, Var, Interface, Class };
  enum class State : std::uint8_t { Pending, Resolving, Done, Failed };
  struct PropText {
    std::string name;
    const RoutineDecl* accessor;  // the property as a function heading: index params and type
    bool read, write, isDefault;
  };
  struct Entry {
    EntryKind kind;
    std::string name;
    std::size_t component = 0;
    const TypeNode* typeNode = nullptr;
    const RoutineDecl* routine = nullptr;
    std::string typeName;  // constants, variables
    Value value;
    std::size_t enumOwner = 0;  // enum members: the entry of their type
    std::int64_t ordinal = 0;
    std::string parent, guid;
    std::vector<const RoutineDecl*> methods;
    std::vector<PropText> props;
    std::uint32_t hostId = 0;
    State state = State::Pending;
    const Symbol* symbol = nullptr;
  };

  std::size_t AddEntry(Entry entry);
  bool ParseMembers(Entry& e, const std::vector<std::string>& members, std::string* error);
  bool Resolve(std::size_t index);
  const Type* FindType(std::string_view name, bool& failed);
  const Type* BuildType(const TypeNode* node, std::string_view name, bool& failed);
  const RoutineSig* Signature(const RoutineDecl* decl, bool& failed);
  /// The type builder's hooks for import declarations; `failed` is set on any unknown name.
  TypeBuilder::Hooks TypeHooks(bool& failed);
  void AddSystemUnit();
  void AddIntrinsic(const char* name, Intrinsic which);
  bool AddToSystem(const RoutineDecl* decl, std::uint32_t hostId, bool engine = false);

  Arena arena_;
  DeclarationParser parser_;
  std::deque<Entry> entries_;
  std::unordered_map<std::string, std::size_t> first_;     // lower-case name -> first entry
  std::unordered_map<std::string, const Symbol*> system_;  // system routines (overload chains)
  std::size_t component_ = 0;
  /// Methods of interfaces and classes whose headings named a type no component had declared
  /// yet: tried again at the first Find after another component began, so an interface may be
  /// registered before the types its methods name.
  struct PendingMethod {
    Symbol* method;
    const RoutineDecl* decl;
    const Type* owner;
  };
  void RetryPendingMethods();
  std::vector<PendingMethod> pendingMethods_;
  std::size_t pendingTriedAt_ = 0;  // component_ at the last try
  bool retrying_ = false;
};

/// Lower-case ASCII copy of a name, the key of the name tables.
std::string NameKey(std::string_view name);

}  // namespace kpascal
