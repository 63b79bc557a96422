/*
 * Builds the script-side tables of types and constants once and replays them into an import
 * context. MakeTypes fills a TypeTable with declaration texts, taking the enumerations' names and
 * members from core's EnumInfo tables, while MakeConstants packs core's values into ScriptConstant
 * records. Both results sit in function-local statics, built on first use and then only read, so
 * the accessors hand out references to shared data. Declare walks them with the types ahead of the
 * constants, because a constant names its type by its script name.
 */
#include "scripting/api/KestrovaTypesImport.h"

#include <string_view>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IConfigObject.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/ISourceControl.h"
#include "core/types/InterfaceEnums.h"

namespace kes {
namespace {

// Collects declarations in the order they are made. An enumeration lands in both vectors, whereas
// plain aliases and sets land in `types` alone, so the two vectors do not share indices.
struct TypeTable {
  std::vector<std::pair<std::string, std::string>> types;
  // Borrowed pointers: the table does not own what they point to, so the EnumTypeInfo objects must
  // outlive it.
  std::vector<const EnumTypeInfo*> enums;

  // Appends without looking for an earlier entry of the same name; a name given twice would also
  // be declared twice.
  void Alias(std::string name, std::string text) { types.emplace_back(std::move(name), std::move(text)); }
  template <class E>
  void Enum() {
    // Bound by reference because its address is kept below; a local copy would leave a dangling
    // pointer in `enums`.
    const EnumTypeInfo& info = EnumInfo<E>();
    // The script name comes from core's table and not from the caller, so a rename there carries
    // through to this entry and to the set texts built by SetOf.
    Alias(std::string(info.typeName), EnumTypeText(info));
    enums.push_back(&info);
  }
  // The element type is written by name only, and nothing here checks that it has been declared.
  // Call Enum<E> before SetOf<E>, as MakeTypes does throughout.
  template <class E>
  void SetOf(std::string name) {
    Alias(std::move(name), "set of " + std::string(EnumInfo<E>().typeName));
  }
};

// The order of calls is the order of registration, so an entry whose text mentions another type
// belongs after that type. A new enumeration therefore goes in ahead of its set.
TypeTable MakeTypes() {
  TypeTable t;
  t.Alias("TSetOfByte", "set of byte");
  t.Alias("TTimeValue", "int64");
  t.Alias("TObjectID", "int64");
  t.Alias("TMessageHandle", "cardinal");
  t.Alias("TIntegerArray", "array of integer");
  t.Enum<TPlayerState>();
  t.SetOf<TPlayerState>("TPlayerStates");
  t.Enum<TPlaybackState>();
  t.Enum<TStartTimeType>();
  t.Enum<TBacktimingType>();
  t.Enum<TPlaylistItemType>();
  t.SetOf<TPlaylistItemType>("TPlaylistItemTypes");
  t.Enum<TCuePositionType>();
  t.SetOf<TCuePositionType>("TCuePositionTypes");
  t.Enum<TCuePositionCategory>();
  t.Enum<TPlaylistItemCapability>();
  t.SetOf<TPlaylistItemCapability>("TPlaylistItemCapabilities");
  t.Enum<TPlaylistItemOption>();
  t.SetOf<TPlaylistItemOption>("TPlaylistItemOptions");
  t.Enum<TPlaylistItemFlag>();
  t.SetOf<TPlaylistItemFlag>("TPlaylistItemFlags");
  t.Enum<TPlaylistItemStatusFlag>();
  t.SetOf<TPlaylistItemStatusFlag>("TPlaylistItemStatusFlags");
  t.Enum<TPlaylistItemData>();
  // The filter is the set of the parts an item's XML leaves out (core's TPlaylistItemDataFilter).
  t.SetOf<TPlaylistItemData>("TPlaylistItemDataFilter");
  t.Enum<TDatabaseCapability>();
  t.SetOf<TDatabaseCapability>("TDatabaseCapabilities");
  t.Enum<TDatabaseState>();
  t.Enum<TEngineOption>();
  t.SetOf<TEngineOption>("TEngineOptions");
  // No named set type follows this one; the constants OrdinaryPlayerCommands and
  // CartPlayerCommands spell out "set of TPlayerCommand" as their type instead.
  t.Enum<TPlayerCommand>();
  t.Enum<TPlayerControlOption>();
  t.SetOf<TPlayerControlOption>("TPlayerControlOptions");
  t.Enum<TPlaybackControlOption>();
  t.SetOf<TPlaybackControlOption>("TPlaybackControlOptions");
  t.Enum<TCartwallControlOption>();
  t.SetOf<TCartwallControlOption>("TCartwallControlOptions");
  t.Enum<TLogCategory>();
  t.SetOf<TLogCategory>("TLogCategories");
  t.Enum<TKestrovaFeature>();
  t.SetOf<TKestrovaFeature>("TKestrovaFeatures");
  t.Enum<TFileImportOption>();
  t.SetOf<TFileImportOption>("TFileImportOptions");
  t.Enum<TFileImportTask>();
  t.SetOf<TFileImportTask>("TFileImportTasks");
  t.Enum<TFileLocationType>();
  t.Enum<TGlobalOption>();
  t.SetOf<TGlobalOption>("TGlobalOptions");
  t.Enum<TRepositoryItem>();
  t.Enum<TCuePositionChangedDetail>();
  t.SetOf<TCuePositionChangedDetail>("TCuePositionChangedDetails");
  t.Enum<TPlaylistItemCategory>();
  t.Enum<TStandardActionList>();
  // Node kinds are numbers, so that databases can add their own from ntCustom upward.
  t.Alias("TDatabaseTreeNodeType", "byte");
  // Refers to the byte alias declared just before, so these two lines must keep their order.
  t.Alias("TDatabaseTreeNodeTypes", "set of TDatabaseTreeNodeType");
  t.Enum<TPlayerType>();
  t.Enum<TFileManagementOption>();
  t.SetOf<TFileManagementOption>("TFileManagementOptions");
  t.Enum<TAudioSourceOption>();
  t.SetOf<TAudioSourceOption>("TAudioSourceOptions");
  t.Enum<TFileTypeHandlerCapability>();
  t.SetOf<TFileTypeHandlerCapability>("TFileTypeHandlerCapabilities");
  t.Enum<TSourceControlState>();
  t.Enum<TSourceControlOption>();
  t.SetOf<TSourceControlOption>("TSourceControlOptions");
  t.Enum<TRunMode>();
  return t;
}

// Initialization of a local static is thread-safe in C++, so concurrent first callers get one
// fully built table. Nothing changes it afterwards, which keeps references to its vectors valid.
const TypeTable& Table() {
  static const TypeTable table = MakeTypes();
  return table;
}

// The 64-bit value serves both LongInt and LongWord: an unsigned 32-bit value such as 4294967295
// stays positive instead of turning into -1. Whether the value fits `typeName` is not checked
// here.
ScriptConstant Number(std::string name, std::string typeName, std::int64_t value) {
  ScriptConstant c;
  c.name = std::move(name);
  c.typeName = std::move(typeName);
  c.number = value;
  return c;
}
// The spelling "String" matters: Declare compares it exactly, case included, to pick the text.
// With another spelling it would pass `number`, which is 0 here.
ScriptConstant Text(std::string_view name, std::string_view value) {
  ScriptConstant c;
  c.name = std::string(name);
  c.typeName = "String";
  c.text = std::string(value);
  return c;
}
// E is deduced from the value and is not compared with `typeName`, so a wrong type name still
// compiles. The members travel as one 64-bit word, and `isSet` marks that word as the valid field,
// even for an empty set.
template <class E>
ScriptConstant Set(std::string name, std::string typeName, EnumSet<E> value) {
  ScriptConstant c;
  c.name = std::move(name);
  c.typeName = std::move(typeName);
  c.bits = value.Bits();
  c.isSet = true;
  return c;
}

// A `typeName` must be built in, declared by MakeTypes or spelled out as a set. Entries that name
// a core constant follow its value, and the AllMembers sets grow with their enumeration; entries
// written as literals, such as MIN_DB with -999, change only when edited here.
std::vector<ScriptConstant> MakeConstants() {
  // DefaultCartPlayerControlOptions and ConfigTimePlaybackControlOptions are not declared: core
  // holds no such sets (a cart deck keeps the deck defaults until its wall derives its options).
  std::vector<ScriptConstant> c = {
      Set("DefaultFileImportOptions", "TFileImportOptions", kDefaultFileImportOptions),
      Set("DefaultGlobalOptions", "TGlobalOptions", kDefaultGlobalOptions),
      Set("DefaultEngineOptions", "TEngineOptions", kDefaultEngineOptions),
      Set("DefaultFeatures", "TKestrovaFeatures", kDefaultFeatures),
      Set("DefaultPlaybackControlOptions", "TPlaybackControlOptions", kDefaultPlaybackControlOptions),
      Set("DefaultPlayerControlOptions", "TPlayerControlOptions", kDefaultPlayerControlOptions),
      Set("DefaultCartwallControlOptions", "TCartwallControlOptions", kDefaultCartwallControlOptions),
      Set("RuntimeOrdinaryPlayerControlOptions", "TPlayerControlOptions",
          kRuntimeOrdinaryPlayerControlOptions),
      Set("RuntimeCartPlayerControlOptions", "TPlayerControlOptions", kRuntimeCartPlayerControlOptions),
      Set("OrdinaryPlayerCommands", "set of TPlayerCommand", kOrdinaryPlayerCommands),
      Set("CartPlayerCommands", "set of TPlayerCommand", kCartPlayerCommands),
      Set("AllFileImportTasks", "TFileImportTasks", kAllFileImportTasks),
      Set("AllLogCategories", "TLogCategories", AllMembers<TLogCategory>()),
      Set("DefaultFileManagementOptions", "TFileManagementOptions", kDefaultFileManagementOptions),
      Set("AutoCuePositions", "TCuePositionTypes", kAutoCuePositions),
      Number("MIN_DB", "LongInt", -999),
      Number("ntRoot", "LongInt", ntRoot),
      Number("ntItem", "LongInt", ntItem),
      Number("ntPlaylistRoot", "LongInt", ntPlaylistRoot),
      Number("ntPlaylist", "LongInt", ntPlaylist),
      Number("ntText", "LongInt", ntText),
      Number("ntFolderRoot", "LongInt", ntFolderRoot),
      Number("ntArtistRoot", "LongInt", ntArtistRoot),
      Number("ntFolder", "LongInt", ntFolder),
      Number("ntAttributeRoot", "LongInt", ntAttributeRoot),
      Number("ntAttribute", "LongInt", ntAttribute),
      Number("ntAttributeValue", "LongInt", ntAttributeValue),
      Number("ntTypeRoot", "LongInt", ntTypeRoot),
      Number("ntType", "LongInt", ntType),
      Number("ntCustom", "LongInt", ntCustom),
      Text("ccMain", ccMain),
      Text("ccGUI", ccGUI),
      Text("ccDatabase", ccDatabase),
      Text("ccDevices", ccDevices),
      Text("ccRemote", ccRemote),
      Text("ccLogging", ccLogging),
      Text("ccLayout", ccLayout),
      Text("ccSkin", ccSkin),
      Text("ccPosition", ccPosition),
      Text("ccScreenObjects", ccScreenObjects),
      Text("ccDefaultDirectories", ccDefaultDirectories),
      Text("ccMixdown", ccMixdown),
      Text("ccEncoder", ccEncoder),
      Text("ccBASS", ccBASS),
      Text("ccCustom", ccCustom),
      Text("ccSerial", ccSerial),
      Text("ccPasswords", ccPasswords),
      Text("ccPreferences", ccPreferences),
      Number("cdPIDuration", "LongInt", cdPIDuration),
      Number("cdPIPositionValue", "LongInt", cdPIPositionValue),
      Number("cdPIPositionAlternatives", "LongInt", cdPIPositionAlternatives),
      Number("cdPIItemData", "LongInt", cdPIItemData),
      Number("cdPIStartTimes", "LongInt", cdPIStartTimes),
      Number("cdPIUnknown", "LongInt", cdPIUnknown),
      Number("cdPIBacktimingStatus", "LongInt", cdPIBacktimingStatus),
      Number("cdPITempo", "LongInt", cdPITempo),
      Number("cdPIPitch", "LongInt", cdPIPitch),
      Number("cdPILinked", "LongInt", cdPILinked),
      Number("cdPIComment", "LongInt", cdPIComment),
      Number("cdPIHistoryFlag", "LongInt", cdPIHistoryFlag),
      Number("cdPIColor", "LongInt", cdPIColor),
      Number("cdPIContent", "LongInt", cdPIContent),
      Number("cdPICueData", "LongInt", cdPICueData),
      Number("cdPIMetadata", "LongInt", cdPIMetadata),
      Number("cdPIIcon", "LongInt", cdPIIcon),
      Number("AllPlaylistItemChangedDetails", "LongWord", AllPlaylistItemChangedDetails),
      // The change flags of lists, playlists and players are read by scripts only; the classes
      // that send them test their own bits.
      Number("cdBLContent", "LongInt", 1),
      Number("cdPCAutomation", "LongInt", cdPCAutomation),
      Number("cdPCAutomationPlaying", "LongInt", cdPCAutomationPlaying),
      Number("cdPCAllowAutomation", "LongInt", cdPCAllowAutomation),
      Number("cdPCBacktiming", "LongInt", cdPCBacktiming),
      Number("cdPCPlayerAssignment", "LongInt", cdPCPlayerAssignment),
      Number("cdPCPlayerCount", "LongInt", cdPCPlayerCount),
      Number("cdPCOptions", "LongInt", cdPCOptions),
      Number("cdPLBacktiming", "LongInt", 2),
      Number("cdPOther", "LongInt", 1),
      Number("cdPVolume", "LongInt", 2),
      Number("cdCOGeneral", "LongInt", cdCOGeneral),
      Number("cdCOStatus", "LongInt", cdCOStatus),
      Number("cdCORestartCritical", "LongInt", cdCORestartCritical),
      Number("cdDBConnectionDetails", "LongWord", cdDBConnectionDetails),
      Number("cdDBState", "LongWord", cdDBState),
      Number("cdDBOther", "LongWord", cdDBOther),
      Number("cdMDGeneral", "LongWord", 1),
      Number("cdMDBacktiming", "LongWord", 2),
      Number("NoObjectID", "LongInt", 0),
      Set("AllPlaylistItemTypes", "TPlaylistItemTypes", AllMembers<TPlaylistItemType>()),
  };
  return c;
}

}  // namespace

// A member's place in the list becomes its ordinal in scripts, counted from zero, so
// `info.members` has to stay in the order of the C++ values.
std::string EnumTypeText(const EnumTypeInfo& info) {
  std::string text = "(";
  for (std::string_view member : info.members) {
    // The opening bracket makes the length 1, so the first member gets no separator. For members a
    // and b the text grows from "(" to "(a", then "(a, b", and closes as "(a, b)".
    if (text.size() > 1) text += ", ";
    text += member;
  }
  return text + ")";
}

const std::vector<std::pair<std::string, std::string>>& TPSImport_KestrovaTypes::Types() {
  return Table().types;
}

// Positions differ from those in Types(): TPlayerState is entry 0 here but entry 5 there, after
// the five aliases.
const std::vector<const EnumTypeInfo*>& TPSImport_KestrovaTypes::Enumerations() {
  return Table().enums;
}

// Held apart from the type table, so asking for the constants does not build the types.
const std::vector<ScriptConstant>& TPSImport_KestrovaTypes::Constants() {
  static const std::vector<ScriptConstant> constants = MakeConstants();
  return constants;
}

// Reads the shared tables and writes only to `context`, so it can run once for each context and
// gives the same declarations every time.
void TPSImport_KestrovaTypes::Declare(kpascal::ImportContext& context) const {
  context.AddClass("EMessage", "TObject");
  for (const auto& [name, text] : Types())
    context.AddType(name, text);
  for (const ScriptConstant& c : Constants()) {
    // Created afresh for each constant, so no field set for the previous one carries over.
    kpascal::Value value;
    // Four words give room for 256 elements, the usual limit of a Pascal set; ScriptConstant holds
    // 64 bits, so the upper three stay zero. The array is declared outside the branch so that it
    // still exists when AddConstant runs.
    const std::uint64_t bits[4] = {c.bits, 0, 0, 0};
    // Just one field is filled for each constant. Sets are recognised by their flag because their
    // type names vary; of the rest, "String" takes the text and other types take the number, so
    // MIN_DB arrives as -999 in `value.i`.
    if (c.isSet)
      value.set = bits;
    else if (c.typeName == "String")
      value.s = c.text;
    else
      value.i = c.number;
    context.AddConstant(c.name, c.typeName, value);
  }
}

}  // namespace kes
