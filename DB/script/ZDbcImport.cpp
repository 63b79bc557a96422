/*
 * Tells the script engine which SQL connectivity classes, enumerations and interfaces exist, and
 * ties their Pascal declarations to the C++ methods that carry them out. Declaration runs in two
 * steps: the types first, then the interfaces whose signatures name them. The same two steps fill
 * either the engine's context or a throwaway one, and the second run yields the lists that
 * Interfaces() and Refused() keep for the life of the program. A separate import adds
 * GetConnection to ISQLDatabase, through which a script reaches the connection a database already
 * has.
 */
#include "DB/script/ZDbcImport.h"

#include "DB/script/ZDbc.h"
#include "core/interfaces/ISQLDatabase.h"
#include "core/model/IModel.h"

namespace kes {
namespace {

using Declaration = ScriptDeclaration;

// The exception object a script makes with EZSQLThrowable's constructors.
class TZSQLThrowable final : public kpascal::ScriptObject {
 public:
  // The four script constructors end here; those that take no code pass 0, and those that take no
  // status pass an empty string.
  TZSQLThrowable(std::int32_t errorCode, std::string statusCode, std::string message)
      : errorCode_(errorCode), statusCode_(std::move(statusCode)), message_(std::move(message)) {}
  // 0 unless CreateWithCode gave a value or a clone copied one.
  std::int32_t errorCode_;
  // Empty unless CreateWithStatus gave a value or a clone copied one.
  std::string statusCode_;
  // The Msg argument of the script constructor, or the text of the cloned object.
  std::string message_;
};

// Checks an argument before it is used as an EZSQLThrowable. The tag is tested first because `obj`
// is read only for object values; dynamic_cast then gives null both for a nil reference and for an
// object of another class, so these cases end in the same exception. The returned reference owns
// nothing and is valid only while the script's object lives.
TZSQLThrowable& ThrowableOf(const kpascal::Val& v) {
  auto* t = v.tag == kpascal::Tag::Obj ? dynamic_cast<TZSQLThrowable*>(v.obj) : nullptr;
  if (t == nullptr) throw EZSQLException("Null Pointer Exception");
  return *t;
}

// Declares the throwable class with handlers that capture nothing: a constructor makes a fresh
// TZSQLThrowable and passes it on through SetObject, while a property getter reads the object from
// Self. The getters cast without a check, which relies on the constructors here producing no other
// C++ class. For example, CreateWithStatus('23505', 'duplicate') yields ErrorCode 0 and StatusCode
// '23505'.
void DeclareThrowable(kpascal::ImportContext& context) {
  using kpascal::CallFrame;
  // The engine has no Exception class yet; TObject is the root its classes share.
  context.AddClass("EZSQLThrowable", "TObject")
      .Method("Constructor Create( const Msg : string)",
              [](CallFrame& f) { f.SetObject(new TZSQLThrowable(0, {}, std::string(f.Str(0)))); })
      .Method(
          "Constructor CreateWithCode( const ErrorCode : Integer; const Msg : string)",
          [](CallFrame& f) {
            // Arguments count from 0 in the order of the declaration text, without the object
            // itself: 0 is ErrorCode and 1 is Msg. A parameter inserted in the text therefore
            // shifts the indexes used here.
            f.SetObject(new TZSQLThrowable(static_cast<std::int32_t>(f.Int(0)), {}, std::string(f.Str(1))));
          })
      .Method("Constructor CreateWithStatus( const StatusCode : String; const Msg : string)",
              [](CallFrame& f) {
                // Both arguments are strings, so swapping the indexes would still compile and
                // exchange status and message. The code stays 0 because the two ways of
                // identifying an error have separate constructors.
                f.SetObject(new TZSQLThrowable(0, std::string(f.Str(0)), std::string(f.Str(1))));
              })
      .Method("Constructor CreateClone( const E : EZSQLThrowable)",
              [](CallFrame& f) {
                // Goes through the checked lookup, unlike the getters below, because E is an
                // ordinary argument and may be nil.
                const TZSQLThrowable& e = ThrowableOf(f.Arg(0));
                // Copies the three values into a new object, so the clone does not depend on the
                // original staying alive.
                f.SetObject(new TZSQLThrowable(e.errorCode_, e.statusCode_, e.message_));
              })
      .Property("property ErrorCode : Integer read",
                [](CallFrame& f) { f.SetInt(static_cast<TZSQLThrowable*>(f.Self())->errorCode_); })
      .Property("property StatusCode : string read",
                [](CallFrame& f) { f.SetStr(static_cast<TZSQLThrowable*>(f.Self())->statusCode_); });
  // This class and EZSQLWarning are declared by name with TObject as their parent, so neither
  // inherits ErrorCode or StatusCode from EZSQLThrowable.
  context.AddClass("EZSQLException", "TObject");
  context.AddClass("EZSQLWarning", "TObject");
}

// Declares the constants, the exception classes and the enumerations. It has to run before
// DeclareInterfaces, whose signatures use some of these names: SetNull, for instance, takes a
// TZSQLType.
void DeclareTypes(kpascal::ImportContext& context) {
  // One Value serves both constants; its integer member is the one set, to match the LongInt type
  // they are declared with.
  kpascal::Value v;
  v.i = 3;
  context.AddConstant("TypeSearchable", "LongInt", v);
  v.i = 2;
  context.AddConstant("ProcedureReturnsResult", "LongInt", v);
  DeclareThrowable(context);
  // Pairs of a type name and its Pascal member list. The position in a list is the ordinal,
  // counted from 0, so stString is 9 here and in the C++ enum. TZSQLType, TZTransactIsolationLevel
  // and TZColumnNullableType have C++ counterparts used by the bound methods, and their order must
  // stay equal to those; the interfaces declared below do not use the other types.
  const std::pair<const char*, const char*> enums[] = {
      {"TZSQLType",
       "( stUnknown, stBoolean, stByte, stShort, stInteger, stLong, stFloat, stDouble, stBigDecimal, "
       "stString, "
       "stUnicodeString, stBytes, stDate, stTime, stTimestamp, stAsciiStream, stUnicodeStream, "
       "stBinaryStream )"},
      {"TZTransactIsolationLevel",
       "( tiNone, tiReadUncommitted, tiReadCommitted, tiRepeatableRead, tiSerializable )"},
      {"TZFetchDirection", "( fdForward, fdReverse, fdUnknown )"},
      {"TZResultSetType", "( rtForwardOnly, rtScrollInsensitive, rtScrollSensitive )"},
      {"TZResultSetConcurrency", "( rcReadOnly, rcUpdatable )"},
      {"TZColumnNullableType", "( ntNoNulls, ntNullable, ntNullableUnknown )"},
      {"TZProcedureResultType", "( prtUnknown, prtNoResult, prtReturnsResult )"},
      {"TZProcedureColumnType", "( pctUnknown, pctIn, pctInOut, pctOut, pctReturn, pctResultSet )"},
      {"TZBestRowIdentifier", "( brUnknown, brNotPseudo, brPseudo )"},
      {"TZScopeBestRowIdentifier", "( sbrTemporary, sbrTransaction, sbrSession )"},
      {"TZVersionColumn", "( vcUnknown, vcNotPseudo, vcPseudo )"},
      {"TZImportedKey",
       "( ikCascade, ikRestrict, ikSetNull, ikNoAction, ikSetDefault, ikInitiallyDeferred, "
       "ikInitiallyImmediate, "
       "ikNotDeferrable )"},
      {"TZTableIndex", "( tiStatistic, tiClustered, tiHashed, tiOther )"},
      {"TZPostUpdatesMode", "( poColumnsAll, poColumnsChanged )"},
      {"TZLocateUpdatesMode", "( loWhereAll, loWhereChanged, loWhereKeyOnly )"},
  };
  for (const auto& [name, text] : enums)
    context.AddType(name, text);
}

// Pins the ordinal of the last member of the three shared enumerations. A member inserted into
// TZSQLType before stBinaryStream would make that 18 and stop the build. The check compares
// numbers, not names, and cannot read the script texts, so a change of order has to be made by
// hand in both places.
static_assert(static_cast<int>(TZSQLType::stBinaryStream) == 17 &&
                  static_cast<int>(TZTransactIsolationLevel::tiSerializable) == 4 &&
                  static_cast<int>(TZColumnNullableType::ntNullableUnknown) == 2,
              "the enumerations' script texts list the C++ members in order");

// Records the interfaces in `context` and returns their descriptions as well. Declare uses the
// first effect and drops the result; Interfaces() does the opposite. Keeping one list for both
// means that what is checked is what scripts are given.
std::vector<ScriptInterfaceInfo> DeclareInterfaces(kpascal::ImportContext* context) {
  // The 11 equals the number of Add calls below, so an interface added or removed changes both.
  ScriptDeclarations all(context, 11);
  // An Add call names the interface, its script parent and a function that lists its methods. In
  // that list each M call pairs a C++ method with its Pascal signature, and the two must agree in
  // parameter order, types and result. Signatures may mention interfaces added further down, as
  // IZConnection is here.
  all.Add<IZDriverManager>("IZDriverManager", "IZInterface", [](Declaration& d) {
    using I = IZDriverManager;
    d.M(bindNative<&I::GetConnection>(), "Function GetConnection( const Url : string) : IZConnection");
    // The three ways to connect have names of their own because `&I::Name` as a template argument
    // must identify a single method; an overloaded name could not be bound like this.
    d.M(bindNative<&I::GetConnectionWithParams>(),
        "Function GetConnectionWithParams( const Url : string; Info : IStrings) : IZConnection");
    d.M(bindNative<&I::GetConnectionWithLogin>(),
        "Function GetConnectionWithLogin( const Url : string; const User : string; const Password : string) "
        ": "
        "IZConnection");
    d.M(bindNative<&I::GetDriver>(), "Function GetDriver( const Url : string) : IZDriver");
    d.M(bindNative<&I::GetClientVersion>(), "Function GetClientVersion( const Url : string) : Integer");
    d.M(bindNative<&I::RegisterDriver>(), "Procedure RegisterDriver( Driver : IZDriver)");
    d.M(bindNative<&I::DeregisterDriver>(), "Procedure DeregisterDriver( Driver : IZDriver)");
    // The result is typed as plain IInterface, so the declaration itself offers a script no
    // methods for going through the drivers.
    d.M(bindNative<&I::GetDrivers>(), "Function GetDrivers : IInterface");
    d.M(bindNative<&I::GetLoginTimeout>(), "Function GetLoginTimeout : Integer");
    d.M(bindNative<&I::SetLoginTimeout>(), "Procedure SetLoginTimeout( Seconds : Integer)");
    d.M(bindNative<&I::AddLoggingListener>(), "Procedure AddLoggingListener( Listener : IInterface)");
    d.M(bindNative<&I::RemoveLoggingListener>(), "Procedure RemoveLoggingListener( Listener : IInterface)");
    d.M(bindNative<&I::LogMessage>(),
        "Procedure LogMessage( Category : Integer; const Protocol : string; const Msg : string)");
    d.M(bindNative<&I::LogError>(),
        "Procedure LogError( Category : Integer; const Protocol : string; const Msg : string; ErrorCode : "
        "Integer; const Error : string)");
  });
  all.Add<IZDriver>("IZDriver", "IZInterface", [](Declaration& d) {
    using I = IZDriver;
    d.M(bindNative<&I::GetSupportedProtocols>(), "Function GetSupportedProtocols : IStrings");
    d.M(bindNative<&I::Connect>(), "Function Connect( const Url : string; Info : IStrings) : IZConnection");
    d.M(bindNative<&I::GetClientVersion>(), "Function GetClientVersion( const Url : string) : Integer");
    d.M(bindNative<&I::AcceptsURL>(), "Function AcceptsURL( const Url : string) : Boolean");
    d.M(bindNative<&I::GetPropertyInfo>(),
        "Function GetPropertyInfo( const Url : string; Info : IStrings) : IStrings");
    d.M(bindNative<&I::GetMajorVersion>(), "Function GetMajorVersion : Integer");
    d.M(bindNative<&I::GetMinorVersion>(), "Function GetMinorVersion : Integer");
    d.M(bindNative<&I::GetSubVersion>(), "Function GetSubVersion : Integer");
    d.M(bindNative<&I::GetTokenizer>(), "Function GetTokenizer : IInterface");
    d.M(bindNative<&I::GetStatementAnalyser>(), "Function GetStatementAnalyser : IInterface");
  });
  // The hub of the set: statements, prepared statements, notifications, sequences and metadata are
  // obtained from a connection, and each of those interfaces has a GetConnection that leads back
  // to it.
  all.Add<IZConnection>("IZConnection", "IZInterface", [](Declaration& d) {
    using I = IZConnection;
    d.M(bindNative<&I::CreateStatement>(), "Function CreateStatement : IZStatement");
    d.M(bindNative<&I::PrepareStatement>(),
        "Function PrepareStatement( const SQL : string) : IZPreparedStatement");
    d.M(bindNative<&I::CreateNotification>(),
        "Function CreateNotification( const Event : string) : IZNotification");
    d.M(bindNative<&I::CreateSequence>(),
        "Function CreateSequence( const Sequence : string; BlockSize : Integer) : IZSequence");
    d.M(bindNative<&I::SetAutoCommit>(), "Procedure SetAutoCommit( Value : Boolean)");
    d.M(bindNative<&I::GetAutoCommit>(), "Function GetAutoCommit : Boolean");
    d.M(bindNative<&I::Commit>(), "Procedure Commit");
    d.M(bindNative<&I::Rollback>(), "Procedure Rollback");
    d.M(bindNative<&I::Close>(), "Procedure Close");
    d.M(bindNative<&I::IsClosed>(), "Function IsClosed : Boolean");
    d.M(bindNative<&I::GetMetadata>(), "Function GetMetadata : IZDatabaseMetadata");
    d.M(bindNative<&I::SetReadOnly>(), "Procedure SetReadOnly( Value : Boolean)");
    d.M(bindNative<&I::IsReadOnly>(), "Function IsReadOnly : Boolean");
    // The level travels as an enumeration ordinal. With auto-commit off the first statement opens
    // the transaction at the chosen level, so a script should set the level before running that
    // statement.
    d.M(bindNative<&I::SetTransactionIsolation>(),
        "Procedure SetTransactionIsolation( Value : TZTransactIsolationLevel)");
    d.M(bindNative<&I::GetTransactionIsolation>(),
        "Function GetTransactionIsolation : TZTransactIsolationLevel");
    d.M(bindNative<&I::ClearWarnings>(), "Procedure ClearWarnings");
  });
  all.Add<IZDatabaseMetadata>("IZDatabaseMetadata", "IZInterface", [](Declaration& d) {
    using I = IZDatabaseMetadata;
    d.M(bindNative<&I::GetDatabaseProductName>(), "Function GetDatabaseProductName : string");
    d.M(bindNative<&I::GetURL>(), "Function GetURL : string");
    d.M(bindNative<&I::GetConnection>(), "Function GetConnection : IZConnection");
  });
  all.Add<IZStatement>("IZStatement", "IZInterface", [](Declaration& d) {
    using I = IZStatement;
    d.M(bindNative<&I::ExecuteQuery>(), "Function ExecuteQuery( const SQL : string) : IZResultSet");
    d.M(bindNative<&I::ExecuteUpdate>(), "Function ExecuteUpdate( const SQL : string) : Integer");
    d.M(bindNative<&I::Close>(), "Procedure Close");
    // For SQL whose kind is not known beforehand. By the interface's contract, a query leaves its
    // rows in GetResultSet and -1 in GetUpdateCount, while an update of three rows leaves nil and
    // 3.
    d.M(bindNative<&I::Execute>(), "Function Execute( const SQL : string) : Boolean");
    d.M(bindNative<&I::GetResultSet>(), "Function GetResultSet : IZResultSet");
    d.M(bindNative<&I::GetUpdateCount>(), "Function GetUpdateCount : Integer");
    d.M(bindNative<&I::GetConnection>(), "Function GetConnection : IZConnection");
  });
  // The parent is IZStatement, not IZInterface, so Close, GetResultSet, GetUpdateCount and
  // GetConnection are inherited and not listed again. The Prepared suffix keeps the parameterless
  // calls apart from the inherited ones that take SQL text.
  all.Add<IZPreparedStatement>("IZPreparedStatement", "IZStatement", [](Declaration& d) {
    using I = IZPreparedStatement;
    d.M(bindNative<&I::ExecuteQueryPrepared>(), "Function ExecuteQueryPrepared : IZResultSet");
    d.M(bindNative<&I::ExecuteUpdatePrepared>(), "Function ExecuteUpdatePrepared : Integer");
    d.M(bindNative<&I::ExecutePrepared>(), "Function ExecutePrepared : Boolean");
    // A NULL carries no type of its own, so the caller names one, passed as a TZSQLType ordinal.
    d.M(bindNative<&I::SetNull>(), "Procedure SetNull( ParameterIndex : Integer; SQLType : TZSQLType)");
    d.M(bindNative<&I::SetBoolean>(), "Procedure SetBoolean( ParameterIndex : Integer; Value : Boolean)");
    // The script types of the integer setters follow the C++ widths: Byte holds 0 to 255, SmallInt
    // -32768 to 32767, then Integer and Int64.
    d.M(bindNative<&I::SetByte>(), "Procedure SetByte( ParameterIndex : Integer; Value : Byte)");
    d.M(bindNative<&I::SetShort>(), "Procedure SetShort( ParameterIndex : Integer; Value : SmallInt)");
    d.M(bindNative<&I::SetInt>(), "Procedure SetInt( ParameterIndex : Integer; Value : Integer)");
    d.M(bindNative<&I::SetLong>(), "Procedure SetLong( ParameterIndex : Integer; Value : Int64)");
    d.M(bindNative<&I::SetFloat>(), "Procedure SetFloat( ParameterIndex : Integer; Value : Single)");
    d.M(bindNative<&I::SetDouble>(), "Procedure SetDouble( ParameterIndex : Integer; Value : Double)");
    // The C++ method takes a double, which keeps about 15 significant digits whatever the script's
    // Extended holds: 9007199254740993 arrives as 9007199254740992. Longer exact decimals are
    // better set as strings.
    d.M(bindNative<&I::SetBigDecimal>(),
        "Procedure SetBigDecimal( ParameterIndex : Integer; Value : Extended)");
    d.M(bindNative<&I::SetPChar>(), "Procedure SetPChar( ParameterIndex : Integer; const Value : string)");
    d.M(bindNative<&I::SetString>(), "Procedure SetString( ParameterIndex : Integer; const Value : string)");
    // The C++ side takes the same std::string as SetString; only the script type differs.
    d.M(bindNative<&I::SetUnicodeString>(),
        "Procedure SetUnicodeString( ParameterIndex : Integer; const Value : WideString)");
    // Dates, times and timestamps share TDateTime, so the method called, not the value, tells
    // which one is meant.
    d.M(bindNative<&I::SetDate>(), "Procedure SetDate( ParameterIndex : Integer; Value : TDateTime)");
    d.M(bindNative<&I::SetTime>(), "Procedure SetTime( ParameterIndex : Integer; Value : TDateTime)");
    d.M(bindNative<&I::SetTimestamp>(),
        "Procedure SetTimestamp( ParameterIndex : Integer; Value : TDateTime)");
    d.M(bindNative<&I::ClearParameters>(), "Procedure ClearParameters");
  });
  // Most readers come in pairs, one by column index and one by name with the suffix ByName. A new
  // reader needs both lines here and both methods in the C++ interface.
  all.Add<IZResultSet>("IZResultSet", "IZInterface", [](Declaration& d) {
    using I = IZResultSet;
    d.M(bindNative<&I::Next>(), "Function Next : Boolean");
    d.M(bindNative<&I::Close>(), "Procedure Close");
    // The typed readers have no value of their own for NULL, so this is asked right after a read:
    // GetInt(2), then WasNull. Another read in between changes what the answer refers to.
    d.M(bindNative<&I::WasNull>(), "Function WasNull : Boolean");
    d.M(bindNative<&I::IsNull>(), "Function IsNull( ColumnIndex : Integer) : Boolean");
    d.M(bindNative<&I::GetPChar>(), "Function GetPChar( ColumnIndex : Integer) : string");
    d.M(bindNative<&I::GetString>(), "Function GetString( ColumnIndex : Integer) : string");
    d.M(bindNative<&I::GetUnicodeString>(), "Function GetUnicodeString( ColumnIndex : Integer) : WideString");
    d.M(bindNative<&I::GetBoolean>(), "Function GetBoolean( ColumnIndex : Integer) : Boolean");
    // Returns Integer although SetByte takes Byte, because the C++ reader returns a 32-bit value;
    // GetShort does the same.
    d.M(bindNative<&I::GetByte>(), "Function GetByte( ColumnIndex : Integer) : Integer");
    d.M(bindNative<&I::GetShort>(), "Function GetShort( ColumnIndex : Integer) : Integer");
    d.M(bindNative<&I::GetInt>(), "Function GetInt( ColumnIndex : Integer) : Integer");
    d.M(bindNative<&I::GetLong>(), "Function GetLong( ColumnIndex : Integer) : Int64");
    d.M(bindNative<&I::GetFloat>(), "Function GetFloat( ColumnIndex : Integer) : Single");
    d.M(bindNative<&I::GetDouble>(), "Function GetDouble( ColumnIndex : Integer) : Double");
    // Extended in the script but a double in C++, so the limit on digits described at
    // SetBigDecimal holds for reading too.
    d.M(bindNative<&I::GetBigDecimal>(), "Function GetBigDecimal( ColumnIndex : Integer) : Extended");
    d.M(bindNative<&I::GetDate>(), "Function GetDate( ColumnIndex : Integer) : TDateTime");
    d.M(bindNative<&I::GetTime>(), "Function GetTime( ColumnIndex : Integer) : TDateTime");
    d.M(bindNative<&I::GetTimestamp>(), "Function GetTimestamp( ColumnIndex : Integer) : TDateTime");
    d.M(bindNative<&I::GetBlob>(), "Function GetBlob( ColumnIndex : Integer) : IZBlob");
    d.M(bindNative<&I::IsNullByName>(), "Function IsNullByName( const ColumnName : string) : Boolean");
    d.M(bindNative<&I::GetPCharByName>(), "Function GetPCharByName( const ColumnName : string) : string");
    d.M(bindNative<&I::GetStringByName>(), "Function GetStringByName( const ColumnName : string) : string");
    d.M(bindNative<&I::GetUnicodeStringByName>(),
        "Function GetUnicodeStringByName( const ColumnName : string) : WideString");
    d.M(bindNative<&I::GetBooleanByName>(),
        "Function GetBooleanByName( const ColumnName : string) : Boolean");
    d.M(bindNative<&I::GetByteByName>(), "Function GetByteByName( const ColumnName : string) : Integer");
    d.M(bindNative<&I::GetShortByName>(), "Function GetShortByName( const ColumnName : string) : Integer");
    d.M(bindNative<&I::GetIntByName>(), "Function GetIntByName( const ColumnName : string) : Integer");
    d.M(bindNative<&I::GetLongByName>(), "Function GetLongByName( const ColumnName : string) : Int64");
    d.M(bindNative<&I::GetFloatByName>(), "Function GetFloatByName( const ColumnName : string) : Single");
    d.M(bindNative<&I::GetDoubleByName>(), "Function GetDoubleByName( const ColumnName : string) : Double");
    d.M(bindNative<&I::GetBigDecimalByName>(),
        "Function GetBigDecimalByName( const ColumnName : string) : Extended");
    d.M(bindNative<&I::GetDateByName>(), "Function GetDateByName( const ColumnName : string) : TDateTime");
    d.M(bindNative<&I::GetTimeByName>(), "Function GetTimeByName( const ColumnName : string) : TDateTime");
    d.M(bindNative<&I::GetTimestampByName>(),
        "Function GetTimestampByName( const ColumnName : string) : TDateTime");
    d.M(bindNative<&I::GetBlobByName>(), "Function GetBlobByName( const ColumnName : string) : IZBlob");
    d.M(bindNative<&I::GetMetadata>(), "Function GetMetadata : IZResultSetMetadata");
    d.M(bindNative<&I::FindColumn>(), "Function FindColumn( const ColumnName : string) : Integer");
    d.M(bindNative<&I::IsBeforeFirst>(), "Function IsBeforeFirst : Boolean");
    d.M(bindNative<&I::IsAfterLast>(), "Function IsAfterLast : Boolean");
    d.M(bindNative<&I::BeforeFirst>(), "Procedure BeforeFirst");
    d.M(bindNative<&I::AfterLast>(), "Procedure AfterLast");
    d.M(bindNative<&I::First>(), "Function First : Boolean");
    d.M(bindNative<&I::Last>(), "Function Last : Boolean");
    d.M(bindNative<&I::GetRow>(), "Function GetRow : Integer");
    d.M(bindNative<&I::IsClosed>(), "Function IsClosed : Boolean");
  });
  all.Add<IZResultSetMetadata>("IZResultSetMetadata", "IZInterface", [](Declaration& d) {
    using I = IZResultSetMetadata;
    d.M(bindNative<&I::GetColumnCount>(), "Function GetColumnCount : Integer");
    // The answer crosses as an ordinal of TZColumnNullableType, one of the three types pinned by
    // the static_assert above.
    d.M(bindNative<&I::IsNullable>(), "Function IsNullable( Column : Integer) : TZColumnNullableType");
    d.M(bindNative<&I::GetColumnLabel>(), "Function GetColumnLabel( Column : Integer) : string");
    d.M(bindNative<&I::GetColumnName>(), "Function GetColumnName( Column : Integer) : string");
    d.M(bindNative<&I::GetColumnType>(), "Function GetColumnType( Column : Integer) : TZSQLType");
  });
  all.Add<IZBlob>("IZBlob", "IZInterface", [](Declaration& d) {
    using I = IZBlob;
    d.M(bindNative<&I::IsEmpty>(), "Function IsEmpty : Boolean");
    d.M(bindNative<&I::Length>(), "Function Length : Integer");
    d.M(bindNative<&I::GetString>(), "Function GetString : string");
    d.M(bindNative<&I::SetString>(), "Procedure SetString( const Value : string)");
    d.M(bindNative<&I::Clone>(), "Function Clone : IZBlob");
  });
  all.Add<IZNotification>("IZNotification", "IZInterface", [](Declaration& d) {
    using I = IZNotification;
    d.M(bindNative<&I::GetEvent>(), "Function GetEvent : string");
    d.M(bindNative<&I::Listen>(), "Procedure Listen");
    d.M(bindNative<&I::Unlisten>(), "Procedure Unlisten");
    d.M(bindNative<&I::DoNotify>(), "Procedure DoNotify");
    d.M(bindNative<&I::CheckEvents>(), "Function CheckEvents : string");
    d.M(bindNative<&I::GetConnection>(), "Function GetConnection : IZConnection");
  });
  all.Add<IZSequence>("IZSequence", "IZInterface", [](Declaration& d) {
    using I = IZSequence;
    d.M(bindNative<&I::GetName>(), "Function GetName : string");
    d.M(bindNative<&I::GetBlockSize>(), "Function GetBlockSize : Integer");
    d.M(bindNative<&I::SetName>(), "Procedure SetName( const Value : string)");
    d.M(bindNative<&I::SetBlockSize>(), "Procedure SetBlockSize( const Value : Integer)");
    // The values are 64-bit on both sides; declaring Integer here would cut off sequences that
    // pass 2147483647.
    d.M(bindNative<&I::GetCurrentValue>(), "Function GetCurrentValue : Int64");
    d.M(bindNative<&I::GetNextValue>(), "Function GetNextValue : Int64");
    d.M(bindNative<&I::GetCurrentValueSQL>(), "Function GetCurrentValueSQL : string");
    d.M(bindNative<&I::GetNextValueSQL>(), "Function GetNextValueSQL : string");
    d.M(bindNative<&I::GetConnection>(), "Function GetConnection : IZConnection");
  });
  // Hands the collected descriptions to the caller; `all` has no further use after this.
  return all.Take();
}

// The database's connection as the script's: each of its calls inside the database's read
// section, so that none overlaps the connect cycle that replaces the connection.
Ref<IZConnection> DatabaseConnection(const Ref<ISQLDatabase>& database) {
  // The database is passed in two roles: as the source of the connection, and as the object whose
  // read section guards the calls. It is dereferenced at once, so it must not be nil.
  return ScriptDatabaseConnection(database->GetConnection(), Ref<IUpdateObject>(database));
}

}  // namespace

// Declares the parent interface that ten of the eleven interfaces above name. It has no methods,
// so the name, the parent and the IID are enough; the IID comes from the C++ type, which keeps the
// two sides equal.
void TPSImport_fakeIZInterface::Declare(kpascal::ImportContext& context) const {
  context.AddInterface("IZInterface", "IUnknown", IZInterface::IID.ToString());
}

// The order matters: the interface signatures refer to the enumerations. The returned descriptions
// are dropped because the context has already received the declarations.
void TPSImport_ZDbcIntfs::Declare(kpascal::ImportContext& context) const {
  DeclareTypes(context);
  DeclareInterfaces(&context);
}

// A function-local static is initialised once, on the first call, even if several threads arrive
// together; if the initialiser throws, the next call tries again. The reference stays valid until
// the program shuts down.
const std::vector<TPSImport_ZDbcIntfs::InterfaceInfo>& TPSImport_ZDbcIntfs::Interfaces() {
  // Declared once into a scratch record, so that the check's answers are kept.
  static const std::vector<InterfaceInfo> all = [] {
    // Lives only until the lambda returns; the vector is what remains.
    kpascal::ImportContext scratch;
    // Needed here as well, since the signatures checked next use the enumeration names.
    DeclareTypes(scratch);
    return DeclareInterfaces(&scratch);
  }();
  return all;
}

// Derived from Interfaces() once, so a first call here also builds the interface descriptions if
// nothing has asked for them yet.
const std::vector<std::string>& TPSImport_ZDbcIntfs::Refused() {
  static const std::vector<std::string> refused = RefusedOf(Interfaces());
  return refused;
}

// Gives scripts GetConnection on ISQLDatabase. It is declared directly instead of through
// DeclareInterfaces, so it does not appear in Interfaces(). Its result type, IZConnection, is
// declared by TPSImport_ZDbcIntfs.
void TPSImport_SQLInterface::Declare(kpascal::ImportContext& context) const {
  // Binds the free function above in place of the interface's own GetConnection, which yields the
  // SQL layer's connection and not a script interface. The object the script calls the method on
  // becomes the `database` parameter, so the signature below lists none.
  const ScriptNative native = bindAdapted<&DatabaseConnection>();
  kpascal::ImportType& type = context.AddInterface("ISQLDatabase", "IDatabase", ISQLDatabase::IID.ToString());
  DeclareMethod(type, "Function GetConnection : IZConnection", native);
}

}  // namespace kes
