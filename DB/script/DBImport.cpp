/*
 * Makes the own database's enumerations, sets, constants and interfaces known to the Pascal script
 * engine. One import adds the types and constants; the other runs a shared builder that pairs C++
 * members with Pascal signature texts. The same builder also fills a throwaway context once, and
 * the list it returns is kept to answer what was declared and what is refused. The signatures name
 * types of the first import, such as TDBOptions, so a script's context needs both.
 */
#include "DB/script/DBImport.h"

#include "DB/own/DBActions.h"
#include "DB/own/KestrovaDB.h"
#include "DB/own/PlaylistGenerator.h"
#include "core/interfaces/IDBStorage.h"
#include "core/interfaces/IDBTemplate.h"
#include "core/interfaces/IKestrovaDB.h"

namespace kes {
namespace {

using Declaration = ScriptDeclaration;

// Script enumerations are plain text, so their ordinals come from the order of the names. Pinning
// the last name of each list catches a member inserted before it: ulAdmin is the sixth name, hence
// 5. When an enumeration changes, change its text in TPSImport_DBTypes::Declare and the number
// here together.
static_assert(static_cast<int>(TDBOption::dboUseExternalIDs) == 1 &&
                  static_cast<int>(TDBSchedulerOption::dbsoNoErrorsIfOptional) == 1 &&
                  static_cast<int>(TDBUserLevel::ulAdmin) == 5 &&
                  static_cast<int>(TDBSaveOption::soAddItem) == 0,
              "the enumerations' script texts list the C++ members in order");

// The set constants' values are their members' bits.
constexpr std::int64_t kDefaultDBOptions = 0;
// A member with ordinal n is bit n: dbsoNoErrorsIfOptional, at 1, would give 1 << 1 = 2. The shift
// is done in 64 bits to match the constant's type.
constexpr std::int64_t kDefaultDBSchedulerOptions =
    std::int64_t{1} << static_cast<int>(TDBSchedulerOption::dbsoErrorWhenMissing);

// Serves two callers: Declare passes the context a script will use, Interfaces() a scratch one.
// Each Add names an interface, its parent and a lambda with its methods. The signature texts are
// strings the C++ compiler cannot check, so a changed member needs its text changed by hand, with
// the same parameter order and types.
std::vector<ScriptInterfaceInfo> DeclareInterfaces(kpascal::ImportContext* context) {
  // 11 is the number of Add calls below; adjust it when an interface is added or removed.
  ScriptDeclarations all(context, 11);
  // For interfaces that list no methods of their own here and matter as a type name or as a
  // parent.
  const auto none = [](Declaration&) {};
  // The parent is given by name only. IPersistentListItem, like IPersistentList, ISQLDatabase and
  // IDatabaseAction further down, is not declared in this function and has to come from another
  // import.
  all.Add<IDBTemplateItem>("IDBTemplateItem", "IPersistentListItem", [](Declaration& d) {
    using I = IDBTemplateItem;
    d.M(bindNative<&I::GetFolder>(), "Function GetFolder : integer");
    d.M(bindNative<&I::SetFolder>(), "Procedure SetFolder( value : integer)");
    d.M(bindNative<&I::GetItemType>(), "Function GetItemType : TPlaylistItemType");
    d.M(bindNative<&I::SetItemType>(), "Procedure SetItemType( value : TPlaylistItemType)");
    d.M(bindNative<&I::GetAttributes>(), "Function GetAttributes : IStrings");
    d.M(bindNative<&I::GetFixed>(), "Function GetFixed : boolean");
    d.M(bindNative<&I::SetFixed>(), "Procedure SetFixed( value : boolean)");
    d.M(bindNative<&I::GetOptional>(), "Function GetOptional : boolean");
    d.M(bindNative<&I::SetOptional>(), "Procedure SetOptional( value : boolean)");
  });
  // Placed after IDBTemplateItem, which the GetItem signature names as its result.
  all.Add<IDBTemplate>("IDBTemplate", "IPersistentList", [](Declaration& d) {
    using I = IDBTemplate;
    d.M(bindNative<&I::GetID>(), "Function GetID : integer");
    d.M(bindNative<&I::SetID>(), "Procedure SetID( value : integer)");
    d.M(bindNative<&I::GetName>(), "Function GetName : string");
    d.M(bindNative<&I::SetName>(), "Procedure SetName( const value : string)");
    d.M(bindNative<&I::GetDescription>(), "Function GetDescription : string");
    d.M(bindNative<&I::SetDescription>(), "Procedure SetDescription( const value : string)");
    d.M(bindNative<&I::GetItem>(), "Function GetItem( index : integer) : IDBTemplateItem");
  });
  // Declared ahead of its two descendants, IKestrovaDBPro and IKestrovaDBLite. What both editions
  // share belongs here, so that a script holding an IKestrovaDB need not know which one it has.
  all.Add<IKestrovaDB>("IKestrovaDB", "ISQLDatabase", [](Declaration& d) {
    using I = IKestrovaDB;
    d.M(bindNative<&I::GetDatabaseID>(), "Function GetDatabaseID : string");
    d.M(bindNative<&I::SetDatabaseID>(), "Procedure SetDatabaseID( const value : string)");
    // Cardinal is Pascal's unsigned 32-bit type, whereas CreateFolder below takes its station as a
    // signed integer.
    d.M(bindNative<&I::GetStation>(), "Function GetStation : cardinal");
    d.M(bindNative<&I::SetStation>(), "Procedure SetStation( value : cardinal)");
    d.M(bindNative<&I::GetOptions>(), "Function GetOptions : TDBOptions");
    d.M(bindNative<&I::SetOptions>(), "Procedure SetOptions( value : TDBOptions)");
    // There is no setter beside it, so a script can read the user level through this interface but
    // not assign it.
    d.M(bindNative<&I::GetUserLevel>(), "Function GetUserLevel : TDBUserLevel");
    d.M(bindNative<&I::GetStorages>(), "Function GetStorages : IStrings");
    d.M(bindNative<&I::GetStorageLocation>(), "Function GetStorageLocation( index : integer) : string");
    d.M(bindNative<&I::GetFolders>(), "Function GetFolders : IStrings");
    d.M(bindNative<&I::CreateFolder>(),
        "Function CreateFolder( station : integer; parent : integer; const name : string) : integer");
    d.M(bindNative<&I::NextVal>(), "Function NextVal( const sequence : string) : integer");
    d.M(bindNative<&I::BeginTransaction>(), "Procedure BeginTransaction");
    d.M(bindNative<&I::CommitTransaction>(), "Procedure CommitTransaction");
    d.M(bindNative<&I::RollbackTransaction>(), "Procedure RollbackTransaction");
    d.M(bindNative<&I::CreatePlaylistItemEx>(),
        "Function CreatePlaylistItemEx( const id : string; external : boolean) : IPlaylistItem");
    d.M(bindNative<&I::SavePlaylistItemEx>(),
        "Procedure SavePlaylistItemEx( iItem : IPlaylistItem; iOptions : TDBSaveOptions; iDefaultFolder : "
        "integer)");
    d.M(bindNative<&I::DeleteItem>(), "Procedure DeleteItem( const item : IPlaylistItem)");
    d.M(bindNative<&I::DeleteItemByID>(), "Procedure DeleteItemByID( id : integer)");
    // An integer array in and a list written back: no adapter takes either.
    d.U(&I::DeleteItemsByID, "Procedure DeleteItemsByID( iIDs : TIntegerArray; var oFilenames : IStrings)");
    // TDateTime counts days from 1899-12-30 with the time of day as the fraction: 2.5 is noon on 1
    // January 1900, and one hour is 1/24.
    d.M(bindNative<&I::SavePlaylist>(), "Procedure SavePlaylist( iSlot : TDateTime; iPlaylist : IPlaylist)");
    d.M(bindNative<&I::UpdateStorages>(), "Procedure UpdateStorages");
    d.M(bindNative<&I::CreateTemplate>(), "Function CreateTemplate : IDBTemplate");
    d.M(bindNative<&I::LoadTemplate>(), "Function LoadTemplate( id : integer) : IDBTemplate");
    d.M(bindNative<&I::SaveTemplate>(),
        "Function SaveTemplate( id : integer; value : IDBTemplate) : integer");
    // The script gives only the template's ID; unlike TDBPlaylistGenerator::Generate, this
    // signature has neither a slot nor a list of warnings.
    d.M(bindNative<&I::GeneratePlaylist>(), "Function GeneratePlaylist( id : integer) : IPlaylist");
    d.M(bindNative<&I::GetConfigValue>(),
        "Function GetConfigValue( iName : string; iDefault : string) : string");
    d.M(bindNative<&I::SetConfigValue>(),
        "Procedure SetConfigValue( const name : string; const value : string)");
  });
  all.Add<IKestrovaDBPro>("IKestrovaDBPro", "IKestrovaDB", [](Declaration& d) {
    using I = IKestrovaDBPro;
    d.M(bindNative<&I::GetProtocol>(), "Function GetProtocol : string");
    d.M(bindNative<&I::SetProtocol>(), "Procedure SetProtocol( const value : string)");
    d.M(bindNative<&I::GetHost>(), "Function GetHost : string");
    d.M(bindNative<&I::SetHost>(), "Procedure SetHost( const value : string)");
    d.M(bindNative<&I::GetDatabase>(), "Function GetDatabase : string");
    d.M(bindNative<&I::SetDatabase>(), "Procedure SetDatabase( const value : string)");
    d.M(bindNative<&I::GetUser>(), "Function GetUser : string");
    d.M(bindNative<&I::SetUser>(), "Procedure SetUser( const value : string)");
    d.M(bindNative<&I::GetPassword>(), "Function GetPassword : string");
    d.M(bindNative<&I::SetPassword>(), "Procedure SetPassword( const value : string)");
    d.M(bindNative<&I::GetManagementLogin>(), "Function GetManagementLogin : boolean");
    d.M(bindNative<&I::SetManagementLogin>(), "Procedure SetManagementLogin( value : boolean)");
    d.M(bindNative<&I::GetPlaylistCacheHours>(), "Function GetPlaylistCacheHours : integer");
    d.M(bindNative<&I::SetPlaylistCacheHours>(), "Procedure SetPlaylistCacheHours( value : integer)");
    d.M(bindNative<&I::GetPlaylistCacheInterval>(), "Function GetPlaylistCacheInterval : integer");
    d.M(bindNative<&I::SetPlaylistCacheInterval>(), "Procedure SetPlaylistCacheInterval( value : integer)");
    // One Pascal parameter group declares both names as string, so the C++ member takes two
    // arguments.
    d.M(bindNative<&I::ConnectWithLogin>(), "Procedure ConnectWithLogin( iUser, iPassword : string)");
    d.M(bindNative<&I::GetOverrideLocation>(), "Function GetOverrideLocation( index : integer) : string");
    d.M(bindNative<&I::SetOverrideLocation>(),
        "Procedure SetOverrideLocation( index : integer; const value : string)");
    d.M(bindNative<&I::FlushOverrideLocations>(), "Procedure FlushOverrideLocations");
  });
  all.Add<IKestrovaDBLite>("IKestrovaDBLite", "IKestrovaDB", [](Declaration& d) {
    using I = IKestrovaDBLite;
    d.M(bindNative<&I::GetFilename>(), "Function GetFilename : string");
    d.M(bindNative<&I::SetFilename>(), "Procedure SetFilename( const value : string)");
    d.M(bindNative<&I::GetSynchronousMode>(), "Function GetSynchronousMode : string");
    d.M(bindNative<&I::SetSynchronousMode>(), "Procedure SetSynchronousMode( const value : string)");
  });
  all.Add<IDBStorage>("IDBStorage", "IUnknown", none);
  all.Add<IDBImporter>("IDBImporter", "IDBStorage", [](Declaration& d) {
    // Adjacent literals are joined into one signature, so the blank at the end of a piece matters:
    // without it "const " and "progressIndicator" would run together into one word.
    d.M(bindNative<&IDBImporter::ImportFile>(),
        "Procedure ImportFile( const database : IKestrovaDB; const fileName : string; const "
        "progressIndicator : "
        "IProgressIndicator)");
  });
  all.Add<IDBExporter>("IDBExporter", "IDBStorage", [](Declaration& d) {
    d.M(bindNative<&IDBExporter::ExportAll>(),
        "Procedure ExportAll( const database : IKestrovaDB; const fileName : string; const progressIndicator "
        ": "
        "IProgressIndicator)");
    // The ids parameter is a TIntegerArray, which no adapter takes, so the bare member pointer is
    // passed here, as for DeleteItemsByID.
    d.U(&IDBExporter::ExportIDs,
        "Procedure ExportIDs( const database : IKestrovaDB; const ids : TIntegerArray; const fileName : "
        "string; "
        "const progressIndicator : IProgressIndicator)");
  });
  all.Add<IDBAddablePlaylistItem>("IDBAddablePlaylistItem", "IPlaylistItem", none);
  all.Add<IDBAction>("IDBAction", "IDatabaseAction", none);
  // Follows IDBAction, its parent, which adds no methods between this interface and
  // IDatabaseAction.
  all.Add<IDBGeneratePlaylistsAction>("IDBGeneratePlaylistsAction", "IDBAction", [](Declaration& d) {
    using I = IDBGeneratePlaylistsAction;
    d.M(bindNative<&I::GetHours>(), "Function GetHours : integer");
    d.M(bindNative<&I::SetHours>(), "Procedure SetHours( value : integer)");
    d.M(bindNative<&I::GetIncludeCurrent>(), "Function GetIncludeCurrent : boolean");
    d.M(bindNative<&I::SetIncludeCurrent>(), "Procedure SetIncludeCurrent( value : boolean)");
    d.M(bindNative<&I::GetOverwrite>(), "Function GetOverwrite : boolean");
    d.M(bindNative<&I::SetOverwrite>(), "Procedure SetOverwrite( value : boolean)");
  });
  return all.Take();
}

}  // namespace

// Adds each enumeration before the set built on it. Sets use the ordinals as bit numbers, so a
// TDBOptions holding only dboUseExternalIDs is 1 << 1 = 2. The static_assert above does not cover
// TDBTemplateItemType and TDBPlaylistImporterCapability; keep the order of their names in mind
// when editing them.
void TPSImport_DBTypes::Declare(kpascal::ImportContext& context) const {
  context.AddType("TDBSaveOption", "( soAddItem )");
  context.AddType("TDBSaveOptions", "set of TDBSaveOption");
  context.AddType("TDBTemplateItemType", "( titRandom, titFolder )");
  context.AddType("TDBPlaylistImporterCapability", "( picMultiFile )");
  context.AddType("TDBPlaylistImporterCapabilities", "set of TDBPlaylistImporterCapability");
  context.AddType("TDBUserLevel", "( ulReadOnly, ulStudio, ulDJ, ulFolderManager, ulManager, ulAdmin )");
  context.AddType("TDBOption", "( dboDatabaseButtonInPlayoutWindow, dboUseExternalIDs )");
  context.AddType("TDBOptions", "set of TDBOption");
  context.AddType("TDBSchedulerOption", "( dbsoErrorWhenMissing, dbsoNoErrorsIfOptional )");
  context.AddType("TDBSchedulerOptions", "set of TDBSchedulerOption");
  // Takes 64 bits so that the 32-bit separation defaults and the 64-bit option masks share one
  // helper. The script type LongInt is a signed 32-bit number, so a value added here must fit that
  // range; the largest now is 3.
  const auto number = [&](std::string_view name, std::int64_t value) {
    kpascal::Value v;
    v.i = value;
    context.AddConstant(name, "LongInt", v);
  };
  // The own database's change flags in its DATABASE_CHANGE messages.
  number("cdDBStation", 1);
  // The two flags are separate bits and can be combined: 1 | 2 = 3 stands for both changes.
  number("cdDBStorages", 2);
  // A string constant cannot go through the helper above, so its value is built here. It is taken
  // from the C++ constant, which keeps the script's text equal to the program's.
  kpascal::Value category;
  category.s = ccDB;
  context.AddConstant("ccDB", "String", category);
  // These come from the generator's own header, so scripts and generator cannot drift apart. They
  // are the defaults, not a station's current settings, which the generator reads for itself.
  number("DefaultArtistSeparation", kDefaultArtistSeparation);
  number("DefaultArtistSeparationPenalty", kDefaultArtistSeparationPenalty);
  number("DefaultTitleSeparation", kDefaultTitleSeparation);
  number("DefaultTitleSeparationPenalty", kDefaultTitleSeparationPenalty);
  number("DefaultTrackSeparation", kDefaultTrackSeparation);
  number("DefaultTrackSeparationPenalty", kDefaultTrackSeparationPenalty);
  // Both option defaults reach the script as LongInt masks, not as values of the set types; 0 is
  // the empty set.
  number("DefaultDBOptions", kDefaultDBOptions);
  number("DefaultDBSchedulerOptions", kDefaultDBSchedulerOptions);
}

// Only the effect on the context is wanted here, so the returned list is dropped. This runs anew
// for every context, unlike the cached list of Interfaces().
void TPSImport_DBInterfaces::Declare(kpascal::ImportContext& context) const {
  DeclareInterfaces(&context);
}

// The local static is filled on the first call, which C++ guards against concurrent callers, and
// the reference stays valid until the program ends.
const std::vector<TPSImport_DBInterfaces::InterfaceInfo>& TPSImport_DBInterfaces::Interfaces() {
  // Declared once into a scratch record, so that the check's answers are kept.
  static const std::vector<InterfaceInfo> all = [] {
    // The scratch context is destroyed when the lambda returns, so the entries kept in the list
    // must not point into it.
    kpascal::ImportContext scratch;
    return DeclareInterfaces(&scratch);
  }();
  return all;
}

// Worked out once from the cached list; a first call here also triggers the scratch declaration in
// Interfaces().
const std::vector<std::string>& TPSImport_DBInterfaces::Refused() {
  static const std::vector<std::string> refused = RefusedOf(Interfaces());
  return refused;
}

}  // namespace kes
