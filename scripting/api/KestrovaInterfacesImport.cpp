/*
 * Publishes the engine's C++ interfaces to Pascal scripts as one long table. Each entry gives an
 * interface its script name, its parent and a Pascal heading for each bound C++ member. DeclareAll
 * holds the table and writes it into the context it is given, together with the helper types the
 * headings use; Declare passes the host's context, and Interfaces passes a scratch one and keeps
 * the returned records. Two small natives at the top bridge between the script's stream objects
 * and the standard streams that inline data reads and writes. Interfaces known by name and parent
 * alone come from PendingInterfaces and are added after the table.
 */
#include "scripting/api/KestrovaInterfacesImport.h"

#include <sstream>

#include "core/factory/DummyObject.h"
#include "core/interfaces/IActionList.h"
#include "core/interfaces/IActions.h"
#include "core/interfaces/IAudimark.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/ICartWall.h"
#include "core/interfaces/IConfigObject.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ICueData.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IDatabaseAction.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IEnvelope.h"
#include "core/interfaces/IEventList.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IFileManager.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IKestrovaInstance.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IMixer.h"
#include "core/interfaces/IModule.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/interfaces/IPlayerControl.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/interfaces/IRemoteController.h"
#include "core/interfaces/ISerialPortManager.h"
#include "core/interfaces/ISourceControl.h"
#include "core/interfaces/IStrings.h"
#include "core/messaging/IMessaging.h"
#include "core/model/IModel.h"
#include "core/object/InstanceObject.h"
#include "core/object/Mutex.h"
#include "core/persistence/InlineData.h"
#include "core/persistence/PersistentList.h"
#include "core/persistence/ProgressIndicator.h"
#include "core/types/InterfaceEnums.h"
#include "scripting/ScriptBinding.h"
#include "scripting/api/ClassesImport.h"
#include "scripting/api/KestrovaTypesImport.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {

// A database tree node's data is the script record TDatabaseNodeData, field for field.
template <>
struct ScriptRecord<TDatabaseNodeData> {
  // Marks the struct as one that crosses between C++ and scripts as a record, field by field.
  static constexpr bool kIsRecord = true;
  // The tuple carries no names, so it has to follow the order of the record text that DeclareAll
  // registers as TDatabaseNodeData. Swapping Caption and Data here, for example, would still fit
  // by type, as both are strings, but scripts would see the two values exchanged.
  static constexpr auto Fields = std::make_tuple(
      &TDatabaseNodeData::Database, &TDatabaseNodeData::NodeType, &TDatabaseNodeData::Caption,
      &TDatabaseNodeData::Duration, &TDatabaseNodeData::ExpectChildren, &TDatabaseNodeData::Data);
};

namespace {

using Declaration = ScriptDeclaration;

// The stream a script hands an inline data method; nil raises.
TScriptStream& StreamArg(kpascal::CallFrame& f) {
  // Argument 0 is the first parameter of the heading; the object itself is fetched apart, through
  // SelfAs. A null result stands for nil as well as for an object that is not a stream, so both
  // end in the same error. A freed stream has already raised inside ScriptStreamOf.
  TScriptStream* stream = ScriptStreamOf(f.Arg(0));
  // The dereference below relies on Raise leaving this function; it must not return.
  if (stream == nullptr) kpascal::Raise(kpascal::rt::kNullPointer);
  return *stream;
}

// The whole data written to the script's stream at its position (the stream's own position
// moves past it, as the C++ member's does).
void InlineDataWriteToStream(kpascal::CallFrame& f) {
  // The Ref holds the C++ object for the length of the call.
  const Ref<IInlineData> self = SelfAs<IInlineData>(f);
  // The stream argument is resolved before any data is produced, so a nil stream raises while
  // nothing has been written.
  TScriptStream& stream = StreamArg(f);
  // Core writes to a std::ostream, which a script stream is not, so the data is gathered in memory
  // first. If WriteToStream throws, the script's stream has not been touched yet. The price is one
  // full copy of the data in memory.
  std::ostringstream bytes;
  self->WriteToStream(bytes);
  // view() looks into the buffer without copying it, which holds because `bytes` is not changed
  // until WriteAll is done. WriteAll raises EWriteError when the stream does not take all of the
  // bytes.
  stream.WriteAll(bytes.view());
}

// The data replaced by the whole of the script's stream, read from its beginning.
void InlineDataLoadFromStream(kpascal::CallFrame& f) {
  const Ref<IInlineData> self = SelfAs<IInlineData>(f);
  // Resolved ahead of the load, so a nil stream raises and the present data stays as it was.
  TScriptStream& stream = StreamArg(f);
  // Offset 0 from origin 0 is the beginning. ReadRest starts at the current position, so without
  // this step a stream that a script has just filled would be at its end and deliver nothing.
  stream.Seek(0, 0);
  // The whole rest of the stream is copied into memory, because LoadFromStream expects a
  // std::istream. The script's stream is left at its end.
  std::istringstream bytes(stream.ReadRest());
  self->LoadFromStream(bytes);
}

// Declares every interface into `context` (null: only records them).
std::vector<ScriptInterfaceInfo> DeclareAll(kpascal::ImportContext* context) {
  // Collects a record for each interface added below; Take hands the collection to the caller at
  // the end.
  ScriptDeclarations all(context, 128);
  // Helper types are registered through this lambda so that the null context, which asks for
  // records only, is dealt with in one place.
  const auto type = [&](std::string_view name, std::string_view text) {
    if (context != nullptr) context->AddType(name, text);
  };
  // The engine's system unit has no date type; the system's dates are days as a Double.
  type("TDateTime", "Double");
  // The shape of a script procedure that receives a message, used by CreateQueue of
  // IMessageDispatcher. It names IBaseMessage, which is added right after these types.
  type("TMessageProc", "Procedure ( iMessage : IBaseMessage)");
  // GUIDs in their braced text form, as core's Guid::ToString writes them.
  type("TGUID", "string");
  // Raw memory addresses: scripts cannot use them, the methods giving them keep their slots only.
  type("Pointer", "int64");
  // Stream positions, for IKestrovaStream.
  type("TSeekOrigin", EnumTypeText(EnumInfo<TSeekOrigin>()));

  // The payload of a message is a numbered list of Variants: a script asks GetDataCount and then
  // fetches each value with GetData. The sender is a TObjectID, the same type that GetObjectID of
  // IObservable returns, so a receiver can compare the two instead of holding the sending object.
  all.Add<IBaseMessage>("IBaseMessage", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IBaseMessage::GetSender>(), "Function GetSender : TObjectID");
    d.M(bindNative<&IBaseMessage::GetMessageType>(), "Function GetMessageType : string");
    d.M(bindNative<&IBaseMessage::GetDataCount>(), "Function GetDataCount : integer");
    d.M(bindNative<&IBaseMessage::GetData>(), "Function GetData( index : integer) : Variant");
    d.M(bindNative<&IBaseMessage::GetInfo>(), "Function GetInfo : string");
    d.M(bindNative<&IBaseMessage::GetCreated>(), "Function GetCreated : TDateTime");
  });
  // The common parent of the file type handler, file playlist item and file storage classes
  // further down. Category and ID are text, and the methods that build something take the instance
  // they build for as a parameter.
  all.Add<IFactoryClass>("IFactoryClass", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IFactoryClass::GetClassID>(), "Function GetClassID : string");
    d.M(bindNative<&IFactoryClass::GetClassDescription>(), "Function GetClassDescription : string");
    d.M(bindNative<&IFactoryClass::GetClassCategory>(), "Function GetClassCategory : string");
    d.M(bindNative<&IFactoryClass::InitializeClass>(),
        "Procedure InitializeClass( const instance : IInstanceData)");
    // The result is a bare IInterface, so a script has to query it for the interface it wants
    // before it can call anything specific.
    d.M(bindNative<&IFactoryClass::CreateInstance>(),
        "Function CreateInstance( const instance : IInstanceData) : IInterface");
    // The extra arguments travel as an open list of Variants; the heading cannot tell how many of
    // them or which types a class expects.
    d.M(bindNative<&IFactoryClass::CreateInstanceWithParameters>(),
        "Function CreateInstanceWithParameters( const instance : IInstanceData; parameters : array of "
        "Variant) : IInterface");
  });
  // The worker pushes its state through the setters and StepIt, and has to ask WasCanceled itself,
  // since there is no callback here. CreateSubIndicator returns the same interface, so a nested
  // task can be handed an indicator without knowing that it is a nested one.
  all.Add<IProgressIndicator>("IProgressIndicator", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IProgressIndicator::StartProgress>(), "Procedure StartProgress");
    d.M(bindNative<&IProgressIndicator::StopProgress>(), "Procedure StopProgress");
    d.M(bindNative<&IProgressIndicator::SetMax>(), "Procedure SetMax( value : integer)");
    d.M(bindNative<&IProgressIndicator::StepIt>(), "Procedure StepIt");
    d.M(bindNative<&IProgressIndicator::SetTitle>(), "Procedure SetTitle( const value : string)");
    d.M(bindNative<&IProgressIndicator::SetCurrentItem>(), "Procedure SetCurrentItem( const value : string)");
    d.M(bindNative<&IProgressIndicator::WasCanceled>(), "Function WasCanceled : boolean");
    d.M(bindNative<&IProgressIndicator::CreateSubIndicator>(),
        "Function CreateSubIndicator : IProgressIndicator");
  });
  // The saving side needs the document because an XML element is made within one. IConfiguration
  // uses this interface in WriteXMLStorage, and its ReadXML returns an element of the kind that
  // LoadFromXML takes.
  all.Add<IXMLStorage>("IXMLStorage", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IXMLStorage::SaveAsXML>(),
        "Function SaveAsXML( const document : IXMLDocument) : IXMLElement");
    d.M(bindNative<&IXMLStorage::LoadFromXML>(), "Procedure LoadFromXML( node : IXMLElement)");
  });
  // Observers are registered by message handle, not by object, so a script needs a handle from the
  // message dispatcher before it can watch anything. IUpdateObject, IDatabaseSearchHandler and
  // IComPort derive directly from this interface.
  all.Add<IObservable>("IObservable", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IObservable::AddObserver>(), "Procedure AddObserver( handle : TMessageHandle)");
    d.M(bindNative<&IObservable::RemoveObserver>(), "Procedure RemoveObserver( handle : TMessageHandle)");
    d.M(bindNative<&IObservable::GetObjectID>(), "Function GetObjectID : TObjectID");
  });
  // BeginWrite is a function with a boolean result while BeginRead returns nothing. SetSharedLock
  // of IUpdateObject takes an object of this type.
  all.Add<IMutex>("IMutex", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IMutex::BeginRead>(), "Procedure BeginRead");
    d.M(bindNative<&IMutex::EndRead>(), "Procedure EndRead");
    d.M(bindNative<&IMutex::BeginWrite>(), "Function BeginWrite : boolean");
    d.M(bindNative<&IMutex::EndWrite>(), "Procedure EndWrite");
    d.M(bindNative<&IMutex::HeldByCurrentThread>(), "Function HeldByCurrentThread : boolean");
  });
  // The base of the configurable objects, list items, lists, players and sources below. It offers
  // read locking under the same names as IMutex but does not derive from it, and its writing side
  // is called BeginUpdate and EndUpdate. A Begin without its End leaves the pair open, so a script
  // that may raise in between should use try and finally.
  all.Add<IUpdateObject>("IUpdateObject", "IObservable", [](Declaration& d) {
    d.M(bindNative<&IUpdateObject::BeginRead>(), "Procedure BeginRead");
    d.M(bindNative<&IUpdateObject::EndRead>(), "Procedure EndRead");
    d.M(bindNative<&IUpdateObject::BeginUpdate>(), "Procedure BeginUpdate");
    d.M(bindNative<&IUpdateObject::EndUpdate>(), "Procedure EndUpdate");
    d.M(bindNative<&IUpdateObject::ForceUpdate>(), "Procedure ForceUpdate");
    d.M(bindNative<&IUpdateObject::SetSharedLock>(), "Procedure SetSharedLock( const value : IMutex)");
    d.M(bindNative<&IUpdateObject::GetUpdateState>(), "Function GetUpdateState : integer");
    d.M(bindNative<&IUpdateObject::GetObjectClassID>(), "Function GetObjectClassID : string");
  });
  // Enabled and Active are two separate flags, each with its own getter and setter. LoadConfig and
  // SaveConfig address the settings by category and section, the same two levels that
  // IConfiguration uses. Databases, remotes and log interfaces derive from it.
  all.Add<IConfigObject>("IConfigObject", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&IConfigObject::GetEnabled>(), "Function GetEnabled : boolean");
    d.M(bindNative<&IConfigObject::SetEnabled>(), "Procedure SetEnabled( value : boolean)");
    d.M(bindNative<&IConfigObject::GetActive>(), "Function GetActive : boolean");
    d.M(bindNative<&IConfigObject::SetActive>(), "Procedure SetActive( value : boolean)");
    d.M(bindNative<&IConfigObject::LoadConfig>(),
        "Procedure LoadConfig( const category : string; const section : string)");
    d.M(bindNative<&IConfigObject::SaveConfig>(),
        "Procedure SaveConfig( const category : string; const section : string)");
    d.M(bindNative<&IConfigObject::GetCaption>(), "Function GetCaption : string");
  });
  // Cue data items, actions, playlist items and event list items derive from this interface, each
  // with a matching list derived from IPersistentList. The two XML methods look like those of
  // IXMLStorage, but that interface is not a parent here.
  all.Add<IPersistentListItem>("IPersistentListItem", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&IPersistentListItem::Assign>(), "Procedure Assign( const item : IPersistentListItem)");
    // Typed as the base interface, so a script that clones a playlist item must query the copy for
    // IPlaylistItem. IAction adds CloneAsAction, which saves that step.
    d.M(bindNative<&IPersistentListItem::Clone>(), "Function Clone : IPersistentListItem");
    d.M(bindNative<&IPersistentListItem::LoadFromXML>(), "Procedure LoadFromXML( xml : IXMLElement)");
    d.M(bindNative<&IPersistentListItem::SaveAsXML>(),
        "Function SaveAsXML( const document : IXMLDocument) : IXMLElement");
    // The two text forms differ in their result type as well: UTF-8 comes as a string, UTF-16 as a
    // WideString.
    d.M(bindNative<&IPersistentListItem::GetXMLUTF8>(),
        "Function GetXMLUTF8( format : TOutputFormat) : string");
    d.M(bindNative<&IPersistentListItem::GetXMLUTF16>(),
        "Function GetXMLUTF16( format : TOutputFormat) : WideString");
  });
  // Works on plain IInterface elements; the lists derived from it add getters that return their
  // own item type. Add returns an integer while Insert returns nothing, and Delete takes an index
  // and reports a boolean while Remove takes the item and reports nothing.
  all.Add<IBaseList>("IBaseList", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&IBaseList::CreateEmpty>(), "Function CreateEmpty : IBaseList");
    d.M(bindNative<&IBaseList::GetCount>(), "Function GetCount : integer");
    d.M(bindNative<&IBaseList::Add>(), "Function Add( const item : IInterface) : integer");
    d.M(bindNative<&IBaseList::Insert>(), "Procedure Insert( index : integer; const item : IInterface)");
    d.M(bindNative<&IBaseList::Move>(), "Procedure Move( oldIndex : integer; newIndex : integer)");
    d.M(bindNative<&IBaseList::Delete>(), "Function Delete( index : integer) : boolean");
    d.M(bindNative<&IBaseList::Remove>(), "Procedure Remove( const item : IInterface)");
    d.M(bindNative<&IBaseList::Clear>(), "Procedure Clear");
    d.M(bindNative<&IBaseList::Assign>(), "Procedure Assign( const value : IBaseList)");
    // Append, Assign, InsertList and Sync take another list as a whole, and the parameter is the
    // base list type, so any list derived from this one fits.
    d.M(bindNative<&IBaseList::Append>(), "Procedure Append( const value : IBaseList)");
    d.M(bindNative<&IBaseList::InsertList>(),
        "Procedure InsertList( index : integer; const value : IBaseList)");
    d.M(bindNative<&IBaseList::Sync>(), "Procedure Sync( const value : IBaseList)");
    d.M(bindNative<&IBaseList::IndexOf>(), "Function IndexOf( const item : IInterface) : integer");
    d.M(bindNative<&IBaseList::GetListItem>(), "Function GetListItem( index : integer) : IInterface");
    // The interface to look for is given as a TGUID, which for scripts is the braced text form.
    // `index` is a parameter of its own next to the GUID.
    d.M(bindNative<&IBaseList::FindItemByGUID>(),
        "Function FindItemByGUID( iid : TGUID; index : integer) : IInterface");
  });
  // The result is an IObservable, the interface that carries the ID, and has to be queried for
  // anything beyond it. Lists derived directly from IBaseList, such as IAudioDeviceList, do not
  // have this search.
  all.Add<IObservableList>("IObservableList", "IBaseList", [](Declaration& d) {
    d.M(bindNative<&IObservableList::FindByID>(), "Function FindByID( id : TObjectID) : IObservable");
  });
  // The point where the list family splits: lists of configurable objects and persistent lists
  // both derive from it and share GetItemGUID.
  all.Add<IFactoryObjectList>("IFactoryObjectList", "IObservableList", [](Declaration& d) {
    d.M(bindNative<&IFactoryObjectList::GetItemGUID>(), "Function GetItemGUID : TGUID");
  });
  // The list counterpart of IConfigObject. Its config methods take a sectionPattern where the
  // single object takes a section, and it has the Active flag but no Enabled flag.
  all.Add<IConfigObjectList>("IConfigObjectList", "IFactoryObjectList", [](Declaration& d) {
    d.M(bindNative<&IConfigObjectList::GetActive>(), "Function GetActive : boolean");
    d.M(bindNative<&IConfigObjectList::SetActive>(), "Procedure SetActive( value : boolean)");
    d.M(bindNative<&IConfigObjectList::LoadConfig>(),
        "Procedure LoadConfig( const category : string; const sectionPattern : string)");
    d.M(bindNative<&IConfigObjectList::SaveConfig>(),
        "Procedure SaveConfig( const category : string; const sectionPattern : string)");
  });
  // Playlists, cue data, action lists and event lists derive from this interface. Through its
  // chain of parents a script can also use the locking of IUpdateObject and the observers of
  // IObservable on such a list.
  all.Add<IPersistentList>("IPersistentList", "IFactoryObjectList", [](Declaration& d) {
    d.M(bindNative<&IPersistentList::GetPersistentListItem>(),
        "Function GetPersistentListItem( index : integer) : IPersistentListItem");
    // Takes a persistent list, whereas the inherited Assign accepts any IBaseList.
    d.M(bindNative<&IPersistentList::Copy>(), "Procedure Copy( const value : IPersistentList)");
    d.M(bindNative<&IPersistentList::Clone>(), "Function Clone : IPersistentList");
    d.M(bindNative<&IPersistentList::LoadFromXML>(), "Procedure LoadFromXML( xml : IXMLElement)");
    d.M(bindNative<&IPersistentList::SaveAsXML>(),
        "Function SaveAsXML( const document : IXMLDocument) : IXMLElement");
    // A method name of its own instead of a second SaveAsXML. That suits the binding, since a bare
    // &IPersistentList::SaveAsXML can only stand for one member when the name is not overloaded.
    d.M(bindNative<&IPersistentList::SaveAsXMLRenamed>(),
        "Function SaveAsXMLRenamed( const document : IXMLDocument; const nodeName : string) : IXMLElement");
    d.M(bindNative<&IPersistentList::LoadFromFile>(), "Procedure LoadFromFile( fileName : string)");
    d.M(bindNative<&IPersistentList::SaveToFile>(), "Procedure SaveToFile( fileName : string)");
    d.M(bindNative<&IPersistentList::GetXMLUTF8>(), "Function GetXMLUTF8( format : TOutputFormat) : string");
    d.M(bindNative<&IPersistentList::GetXMLUTF16>(),
        "Function GetXMLUTF16( format : TOutputFormat) : WideString");
    d.M(bindNative<&IPersistentList::GetXMLNodeName>(), "Function GetXMLNodeName : string");
    // Separate from GetItemGUID, which comes from the parent; both return the GUID as text.
    d.M(bindNative<&IPersistentList::GetGUID>(), "Function GetGUID : TGUID");
  });
  // The headings declare methods and no properties, so a script writes GetItem(i) and SetItem(i,
  // s) where a TStringList would allow an index in brackets. This is an interface of the engine,
  // not the class library's TStringList, and the two types are not interchangeable in a heading.
  all.Add<IStrings>("IStrings", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IStrings::GetCount>(), "Function GetCount : integer");
    d.M(bindNative<&IStrings::GetItem>(), "Function GetItem( iIndex : integer) : string");
    d.M(bindNative<&IStrings::SetItem>(), "Procedure SetItem( iIndex : integer; const iValue : string)");
    d.M(bindNative<&IStrings::Delete>(), "Procedure Delete( iIndex : integer)");
    d.M(bindNative<&IStrings::Clear>(), "Procedure Clear");
    d.M(bindNative<&IStrings::Assign>(), "Procedure Assign( const iValue : IStrings)");
    // A procedure, unlike Add of IBaseList, so the script does not learn the index of the new line
    // from it.
    d.M(bindNative<&IStrings::Add>(), "Procedure Add( const iValue : string)");
    // The attached data is a cardinal, not an object, in spite of the method's name. GetData reads
    // it back by index, and there is no heading here that changes it afterwards.
    d.M(bindNative<&IStrings::AddObject>(), "Procedure AddObject( const iValue : string; iData : cardinal)");
    d.M(bindNative<&IStrings::AddStrings>(), "Procedure AddStrings( const iValues : IStrings)");
    d.M(bindNative<&IStrings::Insert>(), "Procedure Insert( iIndex : integer; const iValue : string)");
    // Looks up by key, while GetValueFromIndex and GetName address a line by its number. SetValue
    // is the writing counterpart and also goes by key.
    d.M(bindNative<&IStrings::GetValue>(), "Function GetValue( const iKey : string) : string");
    d.M(bindNative<&IStrings::SetValue>(), "Procedure SetValue( const iKey : string; const iValue : string)");
    d.M(bindNative<&IStrings::GetValueFromIndex>(), "Function GetValueFromIndex( iIndex : integer) : string");
    d.M(bindNative<&IStrings::GetName>(), "Function GetName( iIndex : integer) : string");
    d.M(bindNative<&IStrings::IndexOf>(), "Function IndexOf( const iValue : string) : integer");
    d.M(bindNative<&IStrings::IndexOfName>(), "Function IndexOfName( const iValue : string) : integer");
    d.M(bindNative<&IStrings::GetSorted>(), "Function GetSorted : boolean");
    d.M(bindNative<&IStrings::SetSorted>(), "Procedure SetSorted( iValue : boolean)");
    d.M(bindNative<&IStrings::Clone>(), "Function Clone : IStrings");
    d.M(bindNative<&IStrings::GetText>(), "Function GetText : string");
    d.M(bindNative<&IStrings::SetText>(), "Procedure SetText( const iValue : string)");
    d.M(bindNative<&IStrings::GetCommaText>(), "Function GetCommaText : string");
    d.M(bindNative<&IStrings::SetCommaText>(), "Procedure SetCommaText( const iValue : string)");
    d.M(bindNative<&IStrings::GetData>(), "Function GetData( iIndex : integer) : cardinal");
    // The same four locking names as in IMutex, declared again because IStrings derives straight
    // from IInterface. A loop over GetCount and GetItem consists of separate calls, so a list that
    // others may change needs the read pair around it.
    d.M(bindNative<&IStrings::BeginRead>(), "Procedure BeginRead");
    d.M(bindNative<&IStrings::EndRead>(), "Procedure EndRead");
    d.M(bindNative<&IStrings::BeginWrite>(), "Function BeginWrite : boolean");
    d.M(bindNative<&IStrings::EndWrite>(), "Procedure EndWrite");
  });
  // The engine's own stream interface. It is not a TStream, so it cannot be passed to the stream
  // methods of IInlineData; BuildStreamSource of IAudioDevice is one of the methods that take it.
  all.Add<IKestrovaStream>("IKestrovaStream", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IKestrovaStream::Lock>(), "Procedure Lock");
    d.M(bindNative<&IKestrovaStream::Unlock>(), "Procedure Unlock");
    d.M(bindNative<&IKestrovaStream::Seek>(), "Function Seek( offset : int64; origin : TSeekOrigin) : int64");
    // Needs the address of a buffer, which scripts cannot use, so it does not go through
    // bindNative like its neighbours. Scripts can still position the stream and ask for its size.
    d.U(&IKestrovaStream::Read, "Function Read( buffer : Pointer; count : integer) : integer");
    d.M(bindNative<&IKestrovaStream::GetSize>(), "Function GetSize : int64");
  });
  // Binary data carried inside an item, for example the icon of a playlist item. Scripts reach the
  // content as Base64 text, from a file or through a TStream. The two stream methods use the
  // natives at the top of this code, because the C++ members work on standard streams.
  all.Add<IInlineData>("IInlineData", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&IInlineData::Assign>(), "Procedure Assign( const value : IInlineData)");
    d.M(bindNative<&IInlineData::Clear>(), "Procedure Clear");
    d.M(bindNative<&IInlineData::HasData>(), "Function HasData : boolean");
    d.M(bindNative<&IInlineData::GetBase64String>(), "Function GetBase64String : string");
    d.M(bindNative<&IInlineData::GetSize>(), "Function GetSize : int64");
    d.M(bindNative<&IInlineData::SetBase64String>(), "Procedure SetBase64String( const value : string)");
    // TStream is the class library's (TPSImport_Classes), which hosts add before this import.
    d.M(UncheckedNative(&InlineDataWriteToStream), "Procedure WriteToStream( stream : TStream)");
    d.M(bindNative<&IInlineData::LoadFromFile>(), "Procedure LoadFromFile( fileName : string)");
    // InlineDataLoadFromStream takes a bare CallFrame, which says nothing about parameter types,
    // so the heading cannot be compared with it. Whoever changes this heading must keep the stream
    // as the first parameter, since StreamArg reads argument 0.
    d.M(UncheckedNative(&InlineDataLoadFromStream), "Procedure LoadFromStream( stream : TStream)");
  });
  // Add and AddStrong have the same parameter but are bound to two different C++ members, so they
  // must not be merged. The two copies differ in kind: Clone returns another IClientList, while
  // CloneStrong returns a plain array of interfaces.
  all.Add<IClientList>("IClientList", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IClientList::GetCount>(), "Function GetCount : integer");
    d.M(bindNative<&IClientList::Add>(), "Procedure Add( const client : IInterface)");
    d.M(bindNative<&IClientList::AddStrong>(), "Procedure AddStrong( const client : IInterface)");
    d.M(bindNative<&IClientList::Insert>(), "Procedure Insert( index : integer; const client : IInterface)");
    d.M(bindNative<&IClientList::Remove>(), "Procedure Remove( const client : IInterface)");
    d.M(bindNative<&IClientList::GetItem>(), "Function GetItem( index : integer) : IInterface");
    d.M(bindNative<&IClientList::Clone>(), "Function Clone : IClientList");
    d.M(bindNative<&IClientList::CloneStrong>(), "Function CloneStrong : array of IInterface");
  });
  // The address is of no use to a script, which is why GetPointer is registered differently from
  // the rest. What remains is the size, the MD5 sum as text and a stream over the memory. Inline
  // playlist items hand out and accept their data in this form.
  all.Add<ISharedMemory>("ISharedMemory", "IInterface", [](Declaration& d) {
    d.U(&ISharedMemory::GetPointer, "Function GetPointer : Pointer");
    d.M(bindNative<&ISharedMemory::GetSize>(), "Function GetSize : int64");
    d.M(bindNative<&ISharedMemory::GetStream>(), "Function GetStream : IKestrovaStream");
    d.M(bindNative<&ISharedMemory::GetMD5>(), "Function GetMD5 : string");
  });
  // Declared directly under IInterface and not under ISharedMemory, so an object of this type does
  // not pass as shared memory by inheritance. It knows its file name but has no stream and no MD5
  // sum.
  all.Add<ISharedMemoryFile>("ISharedMemoryFile", "IInterface", [](Declaration& d) {
    d.U(&ISharedMemoryFile::GetPointer, "Function GetPointer : Pointer");
    d.M(bindNative<&ISharedMemoryFile::GetSize>(), "Function GetSize : int64");
    d.M(bindNative<&ISharedMemoryFile::GetFilename>(), "Function GetFilename : string");
  });
  // Adds no methods of its own. Its parent IAction follows further down in this table, so here the
  // parent is named before it has been added.
  all.Add<IDummyAction>("IDummyAction", "IAction", [](Declaration&) {});
  // The script side of the C++ struct, whose fields are listed in the ScriptRecord specialization
  // above. Both must have the same fields in the same order. The text also names IDatabase, which
  // is added a little later.
  type("TDatabaseNodeData",
       "record Database : IDatabase; NodeType : TDatabaseTreeNodeType; Caption : string; Duration : "
       "TTimeValue; "
       "ExpectChildren : boolean; Data : string; end");
  // Nodes are known by a cardinal number, and AddNode takes the number of the parent but returns
  // none for the new node.
  all.Add<IDatabaseTree>("IDatabaseTree", "IInterface", [](Declaration& d) {
    // The parameters follow a different order from the record: here expectChildren comes before
    // duration, in TDatabaseNodeData Duration comes before ExpectChildren. Code that copies from
    // one to the other must go by name.
    d.M(bindNative<&IDatabaseTree::AddNode>(),
        "Procedure AddNode( parent : cardinal; const database : IDatabase; nodeType : TDatabaseTreeNodeType; "
        "const caption : string; expectChildren : boolean; duration : TTimeValue; const data : string)");
    d.M(bindNative<&IDatabaseTree::GetDataOfNode>(),
        "Function GetDataOfNode( node : cardinal) : TDatabaseNodeData");
  });
  // Returned by SearchItems of IDatabase. A script can ask IsActive or, because the parent is
  // IObservable, register an observer and wait for messages.
  all.Add<IDatabaseSearchHandler>("IDatabaseSearchHandler", "IObservable", [](Declaration& d) {
    d.M(bindNative<&IDatabaseSearchHandler::IsActive>(), "Function IsActive : boolean");
  });
  // Inherits SetActive from IConfigObject; SetActiveSync is a further method that takes no value.
  // State and error text are read through separate getters, so a script that finds a failed state
  // has to ask for the message itself.
  all.Add<IDatabase>("IDatabase", "IConfigObject", [](Declaration& d) {
    d.M(bindNative<&IDatabase::SetActiveSync>(), "Procedure SetActiveSync");
    d.M(bindNative<&IDatabase::GetState>(), "Function GetState : TDatabaseState");
    d.M(bindNative<&IDatabase::GetErrorMessage>(), "Function GetErrorMessage : string");
    // Two identifiers, both strings: GetID here and GetUniqueID next to it. FindByUniqueID of the
    // database list searches by the second.
    d.M(bindNative<&IDatabase::GetID>(), "Function GetID : string");
    d.M(bindNative<&IDatabase::GetUniqueID>(), "Function GetUniqueID : string");
    // The matches go into the playlist that the caller passes in, and the result is a handler for
    // the running search, not the list of hits.
    d.M(bindNative<&IDatabase::SearchItems>(),
        "Function SearchItems( const searchString : string; const resultPlaylist : IPlaylist) : "
        "IDatabaseSearchHandler");
    d.M(bindNative<&IDatabase::CreatePlaylistItem>(),
        "Function CreatePlaylistItem( const id : string) : IPlaylistItem");
    d.M(bindNative<&IDatabase::SavePlaylistItem>(),
        "Procedure SavePlaylistItem( const item : IPlaylistItem)");
    // The slot is a TDateTime and therefore a Double for scripts, so a value built with the date
    // functions can be passed directly.
    d.M(bindNative<&IDatabase::GetPlaylist>(), "Function GetPlaylist( slot : TDateTime) : IPlaylist");
    d.M(bindNative<&IDatabase::GetCurrentPlaylist>(), "Function GetCurrentPlaylist : IPlaylist");
    d.M(bindNative<&IDatabase::GetNextPlaylist>(), "Function GetNextPlaylist : IPlaylist");
    d.M(bindNative<&IDatabase::GetPlaylistByID>(),
        "Function GetPlaylistByID( const id : string) : IPlaylist");
    d.M(bindNative<&IDatabase::ExecuteSQL>(), "Procedure ExecuteSQL( const sql : string)");
    d.M(bindNative<&IDatabase::GetCapabilities>(), "Function GetCapabilities : TDatabaseCapabilities");
    // The record travels into C++ here, while GetDataOfNode of the tree brings one out, so the
    // field order matters in both directions.
    d.M(bindNative<&IDatabase::FillDatabaseTree>(),
        "Procedure FillDatabaseTree( const tree : IDatabaseTree; parent : cardinal; parentData : "
        "TDatabaseNodeData)");
    d.M(bindNative<&IDatabase::GetCustomCaption>(), "Function GetCustomCaption : string");
    d.M(bindNative<&IDatabase::ReverseLookup>(),
        "Function ReverseLookup( const fileName : string) : IPlaylistItem");
    d.M(bindNative<&IDatabase::SetCustomCaption>(), "Procedure SetCustomCaption( const value : string)");
  });
  // GetDatabase spares the query that the inherited GetListItem needs, as that one returns a plain
  // IInterface. The configuration methods and the Active flag for the whole list come from
  // IConfigObjectList.
  all.Add<IDatabaseList>("IDatabaseList", "IConfigObjectList", [](Declaration& d) {
    d.M(bindNative<&IDatabaseList::GetDatabase>(), "Function GetDatabase( index : integer) : IDatabase");
    d.M(bindNative<&IDatabaseList::ConnectAllSync>(), "Procedure ConnectAllSync");
    d.M(bindNative<&IDatabaseList::FindByUniqueID>(),
        "Function FindByUniqueID( const uniqueID : string) : IDatabase");
  });
  // Has the position, which can be changed, and a description and parameters, which have getters
  // only. Track, marker, end warning and meta items build on it.
  all.Add<ICueDataItem>("ICueDataItem", "IPersistentListItem", [](Declaration& d) {
    d.M(bindNative<&ICueDataItem::GetDescription>(), "Function GetDescription : string");
    d.M(bindNative<&ICueDataItem::GetPosition>(), "Function GetPosition : TTimeValue");
    d.M(bindNative<&ICueDataItem::SetPosition>(), "Procedure SetPosition( value : TTimeValue)");
    d.M(bindNative<&ICueDataItem::GetParameters>(), "Function GetParameters : string");
  });
  // No methods, so all a script can learn from it is whether an object answers a query for it. It
  // derives from IInterface and not from ICueDataItem, so the cue methods need a query of their
  // own.
  all.Add<IAddableCueDataItem>("IAddableCueDataItem", "IInterface", [](Declaration&) {});
  // The title has a setter, the artists have not: they come as an IStrings object and as one
  // joined string. The same pair of getters exists on IPlaylistItem.
  all.Add<ITrackCueDataItem>("ITrackCueDataItem", "ICueDataItem", [](Declaration& d) {
    d.M(bindNative<&ITrackCueDataItem::GetArtists>(), "Function GetArtists : IStrings");
    d.M(bindNative<&ITrackCueDataItem::GetArtistsString>(), "Function GetArtistsString : string");
    d.M(bindNative<&ITrackCueDataItem::GetTitle>(), "Function GetTitle : string");
    d.M(bindNative<&ITrackCueDataItem::SetTitle>(), "Procedure SetTitle( const value : string)");
  });
  // Adds the kind of cue position to the plain cue item. The two marker interfaces that follow add
  // nothing to it and differ in name and identity alone.
  all.Add<IBaseMarkerCueDataItem>("IBaseMarkerCueDataItem", "ICueDataItem", [](Declaration& d) {
    d.M(bindNative<&IBaseMarkerCueDataItem::GetPositionType>(),
        "Function GetPositionType : TCuePositionType");
    d.M(bindNative<&IBaseMarkerCueDataItem::SetPositionType>(),
        "Procedure SetPositionType( value : TCuePositionType)");
  });
  // The last part is spelled with a small i, in C++ and in the script name alike. Pascal does not
  // distinguish case, but the C++ type name must be written exactly so.
  all.Add<IMarkerCueDataitem>("IMarkerCueDataitem", "IBaseMarkerCueDataItem", [](Declaration&) {});
  all.Add<IAlternativeMarkerCueDataItem>("IAlternativeMarkerCueDataItem", "IBaseMarkerCueDataItem",
                                         [](Declaration&) {});
  // Derives directly from ICueDataItem, so unlike the markers it has a position but no position
  // type.
  all.Add<IEOFWarningCueDataItem>("IEOFWarningCueDataItem", "ICueDataItem", [](Declaration&) {});
  // Wraps another cue item; the inner one is reached with GetItem, and the position and
  // description of the wrapper are its own methods.
  all.Add<IMetaCueDataItem>("IMetaCueDataItem", "ICueDataItem", [](Declaration& d) {
    d.M(bindNative<&IMetaCueDataItem::GetItem>(), "Function GetItem : ICueDataItem");
  });
  // A persistent list, so loading and saving as XML is inherited. GetItem is added to return the
  // items as ICueDataItem without a query.
  all.Add<ICueData>("ICueData", "IPersistentList", [](Declaration& d) {
    d.M(bindNative<&ICueData::GetItem>(), "Function GetItem( index : integer) : ICueDataItem");
    d.M(bindNative<&ICueData::LoadFromCueSheet>(), "Procedure LoadFromCueSheet( const fileName : string)");
  });
  // A curve of points, each a time position with a single as its value. Points are addressed by
  // index, whereas GetValueAtPosition asks for the curve at a moment and needs a duration as well
  // as the position.
  all.Add<IEnvelope>("IEnvelope", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IEnvelope::Add>(), "Function Add( position : TTimeValue; value : single) : integer");
    d.M(bindNative<&IEnvelope::Assign>(), "Procedure Assign( const value : IEnvelope)");
    d.M(bindNative<&IEnvelope::Clear>(), "Procedure Clear");
    d.M(bindNative<&IEnvelope::Delete>(), "Procedure Delete( index : integer)");
    d.M(bindNative<&IEnvelope::GetCount>(), "Function GetCount : integer");
    d.M(bindNative<&IEnvelope::GetPosition>(), "Function GetPosition( index : integer) : TTimeValue");
    d.M(bindNative<&IEnvelope::GetValue>(), "Function GetValue( index : integer) : single");
    d.M(bindNative<&IEnvelope::GetValueAtPosition>(),
        "Function GetValueAtPosition( position : TTimeValue; duration : TTimeValue) : single");
  });
  // The base of what a device builds for playback. Position and duration are missing here on
  // purpose of the type split: they belong to ICueableAudioSource, which a script has to query
  // for.
  all.Add<IAudioSource>("IAudioSource", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&IAudioSource::GetItem>(), "Function GetItem : IPlaylistItem");
    d.M(bindNative<&IAudioSource::GetOptions>(), "Function GetOptions : TAudioSourceOptions");
    d.M(bindNative<&IAudioSource::SetOptions>(), "Procedure SetOptions( value : TAudioSourceOptions)");
    d.M(bindNative<&IAudioSource::GetVolume>(), "Function GetVolume : single");
    d.M(bindNative<&IAudioSource::SetVolume>(), "Procedure SetVolume( value : single)");
    d.M(bindNative<&IAudioSource::GetIsPlaying>(), "Function GetIsPlaying : boolean");
    d.M(bindNative<&IAudioSource::Start>(), "Procedure Start");
    d.M(bindNative<&IAudioSource::Pause>(), "Procedure Pause");
    d.M(bindNative<&IAudioSource::Stop>(), "Procedure Stop");
    // The length of the fade is an argument here. FadeOut of ISourceControl and IPlayerControl
    // takes none; those two have a default fade duration that can be set instead.
    d.M(bindNative<&IAudioSource::FadeOut>(), "Procedure FadeOut( duration : TTimeValue)");
    // Lets a script ask before it calls ChangeDevice, which has no result to tell whether the
    // change was possible.
    d.M(bindNative<&IAudioSource::CanChangeDevice>(),
        "Function CanChangeDevice( const device : IAudioDevice) : boolean");
    d.M(bindNative<&IAudioSource::ChangeDevice>(), "Procedure ChangeDevice( const device : IAudioDevice)");
  });
  // Adds what a source needs to be moved within: a length, a position that can be set, and cue
  // data. The cue data can be set but not read back through this interface.
  all.Add<ICueableAudioSource>("ICueableAudioSource", "IAudioSource", [](Declaration& d) {
    d.M(bindNative<&ICueableAudioSource::GetDuration>(), "Function GetDuration : TTimeValue");
    d.M(bindNative<&ICueableAudioSource::GetPosition>(), "Function GetPosition : TTimeValue");
    d.M(bindNative<&ICueableAudioSource::SetPosition>(), "Procedure SetPosition( value : TTimeValue)");
    d.M(bindNative<&ICueableAudioSource::SetCueData>(), "Procedure SetCueData( const value : ICueData)");
  });
  // One of several small abilities declared apart from IAudioSource, together with amplification,
  // volume envelope, dynamic title and cue mode. They derive from IInterface, so a script holding
  // a source must query it for the ability and be ready for the query to fail.
  all.Add<IPitchableAudioSource>("IPitchableAudioSource", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IPitchableAudioSource::SetPitch>(), "Procedure SetPitch( value : single)");
    d.M(bindNative<&IPitchableAudioSource::SetTempo>(), "Procedure SetTempo( value : single)");
  });
  // Playlist items have a getter and a setter of the same names and type, so a value can be passed
  // on from the item to the source unchanged.
  all.Add<IAmplifyable>("IAmplifyable", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IAmplifyable::GetAmplification>(), "Function GetAmplification : single");
    d.M(bindNative<&IAmplifyable::SetAmplification>(), "Procedure SetAmplification( value : single)");
  });
  // Write only: the envelope can be handed over but not fetched. The item side, IPlaylistItem, has
  // both directions.
  all.Add<IVolumeEnvelope>("IVolumeEnvelope", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IVolumeEnvelope::SetVolumeEnvelope>(),
        "Procedure SetVolumeEnvelope( const value : IEnvelope)");
  });
  all.Add<IDynamicTitle>("IDynamicTitle", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IDynamicTitle::GetDynamicTitle>(), "Function GetDynamicTitle : string");
  });
  all.Add<ICueMode>("ICueMode", "IInterface",
                    [](Declaration& d) { d.M(bindNative<&ICueMode::CueModeOff>(), "Procedure CueModeOff"); });
  type("IAudioSourceArray", "array of IAudioSource");
  // The four Build methods take the playlist item first and return an IAudioSource; they differ in
  // where the audio comes from, which is a file name, a URL or an engine stream.
  // BuildNetworkFileSource and BuildURLSource have identical parameters, so choosing the wrong one
  // is not noticed by the script's type check.
  all.Add<IAudioDevice>("IAudioDevice", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IAudioDevice::GetID>(), "Function GetID : string");
    d.M(bindNative<&IAudioDevice::GetDisplayName>(), "Function GetDisplayName : string");
    d.M(bindNative<&IAudioDevice::BuildFileSource>(),
        "Function BuildFileSource( const item : IPlaylistItem; const fileName : string) : IAudioSource");
    d.M(bindNative<&IAudioDevice::BuildNetworkFileSource>(),
        "Function BuildNetworkFileSource( const item : IPlaylistItem; const url : string) : IAudioSource");
    d.M(bindNative<&IAudioDevice::BuildStreamSource>(),
        "Function BuildStreamSource( const item : IPlaylistItem; const stream : IKestrovaStream) : "
        "IAudioSource");
    d.M(bindNative<&IAudioDevice::BuildURLSource>(),
        "Function BuildURLSource( const item : IPlaylistItem; const url : string) : IAudioSource");
  });
  // Derives from IBaseList directly, which gives it the list methods but neither a search by
  // object ID nor XML storage. It also serves as the set of region devices that BuildSource of a
  // playlist item takes.
  all.Add<IAudioDeviceList>("IAudioDeviceList", "IBaseList", [](Declaration& d) {
    d.M(bindNative<&IAudioDeviceList::GetItem>(), "Function GetItem( index : integer) : IAudioDevice");
  });
  // A device is addressed by five values together: player type, parent index, index, region and
  // the pfl flag. GetDevice, SetDevice and BuildDevice use the same five in the same order.
  all.Add<IAudioDeviceConfig>("IAudioDeviceConfig", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IAudioDeviceConfig::GetDevice>(),
        "Function GetDevice( playerType : TPlayerType; parentIndex : integer; index : integer; region : "
        "integer; pfl : boolean) : IAudioDevice");
    d.M(bindNative<&IAudioDeviceConfig::SetDevice>(),
        "Procedure SetDevice( playerType : TPlayerType; parentIndex : integer; index : integer; region : "
        "integer; pfl : boolean; const device : IAudioDevice)");
    d.M(bindNative<&IAudioDeviceConfig::BuildDevice>(),
        "Function BuildDevice( playerType : TPlayerType; parentIndex : integer; index : integer; region : "
        "integer; pfl : boolean) : IAudioDevice");
    // The region is left out of the parameters because the result covers the regions as a list.
    d.M(bindNative<&IAudioDeviceConfig::BuildRegionDevices>(),
        "Function BuildRegionDevices( playerType : TPlayerType; parentIndex : integer; index : integer; pfl "
        ": boolean) : IAudioDeviceList");
    // Without parameters, unlike LoadConfig of IConfigObject, so the caller cannot choose where
    // the settings are kept.
    d.M(bindNative<&IAudioDeviceConfig::LoadConfig>(), "Procedure LoadConfig");
    d.M(bindNative<&IAudioDeviceConfig::SaveConfig>(), "Procedure SaveConfig");
  });
  // A pair around the work: PrepareMixdown gets the target file and the encoder, CompleteMixdown
  // finishes. Both are procedures, so a problem has to be looked up through GetLastError, which
  // returns text.
  all.Add<IMixdownEngine>("IMixdownEngine", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IMixdownEngine::PrepareMixdown>(),
        "Procedure PrepareMixdown( const fileName : string; const encoder : string)");
    d.M(bindNative<&IMixdownEngine::CompleteMixdown>(), "Procedure CompleteMixdown");
    d.M(bindNative<&IMixdownEngine::GetLastError>(), "Function GetLastError : string");
  });
  // Playlists are plain integers in this interface, as a property and as the argument of Execute,
  // not IPlaylist objects. Execute also takes a time offset although the action has one of its
  // own, so a caller has to supply both values at each call.
  all.Add<IAction>("IAction", "IPersistentListItem", [](Declaration& d) {
    d.M(bindNative<&IAction::GetCaption>(), "Function GetCaption : string");
    d.M(bindNative<&IAction::Execute>(), "Procedure Execute( playlist : integer; timeOffset : integer)");
    d.M(bindNative<&IAction::GetTitle>(), "Function GetTitle : string");
    d.M(bindNative<&IAction::SetTitle>(), "Procedure SetTitle( const value : string)");
    d.M(bindNative<&IAction::GetTimeOffset>(), "Function GetTimeOffset : integer");
    d.M(bindNative<&IAction::SetTimeOffset>(), "Procedure SetTimeOffset( value : integer)");
    d.M(bindNative<&IAction::GetUseVariables>(), "Function GetUseVariables : boolean");
    d.M(bindNative<&IAction::SetUseVariables>(), "Procedure SetUseVariables( value : boolean)");
    d.M(bindNative<&IAction::GetPlaylist>(), "Function GetPlaylist : integer");
    d.M(bindNative<&IAction::SetPlaylist>(), "Procedure SetPlaylist( value : integer)");
    // Gives the copy as IAction at once; the inherited Clone would return an IPersistentListItem
    // that needs a query.
    d.M(bindNative<&IAction::CloneAsAction>(), "Function CloneAsAction : IAction");
  });
  all.Add<IRemoteAction>("IRemoteAction", "IAction", [](Declaration& d) {
    d.M(bindNative<&IRemoteAction::GetRemoteID>(), "Function GetRemoteID : integer");
    d.M(bindNative<&IRemoteAction::SetRemoteID>(), "Procedure SetRemoteID( value : integer)");
  });
  // Execute has the same parameters as on a single action, so a script can treat a list and an
  // action alike. ExecuteAsync takes the same two integers, with the first one named as a default
  // playlist.
  all.Add<IActionList>("IActionList", "IPersistentList", [](Declaration& d) {
    d.M(bindNative<&IActionList::GetItem>(), "Function GetItem( index : integer) : IAction");
    d.M(bindNative<&IActionList::Execute>(), "Procedure Execute( playlist : integer; timeOffset : integer)");
    d.M(bindNative<&IActionList::ExecuteAsync>(),
        "Procedure ExecuteAsync( defaultPlaylist : integer; timeOffset : integer)");
  });
  all.Add<IEmergencyAction>("IEmergencyAction", "IAction", [](Declaration&) {});
  // The database is referred to by an ID string and not by an IDatabase, so a script has to find
  // the object itself if it needs one.
  all.Add<IDatabaseAction>("IDatabaseAction", "IAction", [](Declaration& d) {
    d.M(bindNative<&IDatabaseAction::GetDatabaseID>(), "Function GetDatabaseID : string");
    d.M(bindNative<&IDatabaseAction::SetDatabaseID>(), "Procedure SetDatabaseID( const value : string)");
  });
  // The central item of the playlists. It is persistent and can be cloned and stored through its
  // parents, while the methods here cover its description, timing, cue points and sound. File,
  // URL, container, command and the other kinds below derive from it and add what is special to
  // them.
  all.Add<IPlaylistItem>("IPlaylistItem", "IPersistentListItem", [](Declaration& d) {
    d.M(bindNative<&IPlaylistItem::GetArtists>(), "Function GetArtists : IStrings");
    d.M(bindNative<&IPlaylistItem::GetArtistsString>(), "Function GetArtistsString : string");
    d.M(bindNative<&IPlaylistItem::GetTitle>(), "Function GetTitle : string");
    d.M(bindNative<&IPlaylistItem::SetTitle>(), "Procedure SetTitle( const value : string)");
    d.M(bindNative<&IPlaylistItem::GetComment>(), "Function GetComment : string");
    d.M(bindNative<&IPlaylistItem::SetComment>(), "Procedure SetComment( const value : string)");
    d.M(bindNative<&IPlaylistItem::GetItemType>(), "Function GetItemType : TPlaylistItemType");
    d.M(bindNative<&IPlaylistItem::SetItemType>(), "Procedure SetItemType( value : TPlaylistItemType)");
    d.M(bindNative<&IPlaylistItem::GetDuration>(), "Function GetDuration : TTimeValue");
    d.M(bindNative<&IPlaylistItem::SetDuration>(), "Procedure SetDuration( value : TTimeValue)");
    // The effective values have getters and no setters; a script influences them through the
    // duration and the cue positions, for which setters exist. Playback and display are asked for
    // separately and need not agree.
    d.M(bindNative<&IPlaylistItem::GetEffectivePlaybackDuration>(),
        "Function GetEffectivePlaybackDuration : TTimeValue");
    d.M(bindNative<&IPlaylistItem::GetEffectivePlaybackEnd>(),
        "Function GetEffectivePlaybackEnd : TTimeValue");
    d.M(bindNative<&IPlaylistItem::GetEffectiveDisplayDuration>(),
        "Function GetEffectiveDisplayDuration : TTimeValue");
    d.M(bindNative<&IPlaylistItem::GetEffectiveDisplayEnd>(), "Function GetEffectiveDisplayEnd : TTimeValue");
    // The end type is a string here, while most other kinds and options of an item have types of
    // their own, so a misspelled value is not caught when the script is compiled.
    d.M(bindNative<&IPlaylistItem::GetEndType>(), "Function GetEndType : string");
    d.M(bindNative<&IPlaylistItem::SetEndType>(), "Procedure SetEndType( const value : string)");
    // The color comes with a separate Colored flag, each with its own setter, so a script that
    // sets one of the two has not touched the other through this interface.
    d.M(bindNative<&IPlaylistItem::GetColor>(), "Function GetColor : integer");
    d.M(bindNative<&IPlaylistItem::SetColor>(), "Procedure SetColor( value : integer)");
    d.M(bindNative<&IPlaylistItem::GetColored>(), "Function GetColored : boolean");
    d.M(bindNative<&IPlaylistItem::SetColored>(), "Procedure SetColored( value : boolean)");
    d.M(bindNative<&IPlaylistItem::GetDisabled>(), "Function GetDisabled : boolean");
    d.M(bindNative<&IPlaylistItem::SetDisabled>(), "Procedure SetDisabled( value : boolean)");
    // Here the database is a string. To work with the IDatabase object a script has to look it up
    // in the instance's database list.
    d.M(bindNative<&IPlaylistItem::GetDatabase>(), "Function GetDatabase : string");
    d.M(bindNative<&IPlaylistItem::SetDatabase>(), "Procedure SetDatabase( const value : string)");
    // Three identifiers sit side by side, DatabaseID, PersistentDatabaseID and ExternalID. Being
    // strings, they can be mixed up without an error, so check which one a consumer expects.
    d.M(bindNative<&IPlaylistItem::GetDatabaseID>(), "Function GetDatabaseID : string");
    d.M(bindNative<&IPlaylistItem::SetDatabaseID>(), "Procedure SetDatabaseID( const value : string)");
    d.M(bindNative<&IPlaylistItem::GetPersistentDatabaseID>(), "Function GetPersistentDatabaseID : string");
    d.M(bindNative<&IPlaylistItem::SetPersistentDatabaseID>(),
        "Procedure SetPersistentDatabaseID( const value : string)");
    d.M(bindNative<&IPlaylistItem::GetExternalID>(), "Function GetExternalID : string");
    d.M(bindNative<&IPlaylistItem::SetExternalID>(), "Procedure SetExternalID( const value : string)");
    // One getter and one setter serve the different kinds of start time, chosen by the first
    // argument. The value is a TDateTime, a point in time, in contrast to the TTimeValue
    // durations.
    d.M(bindNative<&IPlaylistItem::GetStartTime>(),
        "Function GetStartTime( iType : TStartTimeType) : TDateTime");
    d.M(bindNative<&IPlaylistItem::SetStartTime>(),
        "Procedure SetStartTime( iType : TStartTimeType; value : TDateTime)");
    // There is no setter: the attributes are reached through the returned IStrings object.
    d.M(bindNative<&IPlaylistItem::GetAttributes>(), "Function GetAttributes : IStrings");
    d.M(bindNative<&IPlaylistItem::GetCapabilities>(),
        "Function GetCapabilities : TPlaylistItemCapabilities");
    d.M(bindNative<&IPlaylistItem::GetOptions>(), "Function GetOptions : TPlaylistItemOptions");
    d.M(bindNative<&IPlaylistItem::SetOptions>(), "Procedure SetOptions( value : TPlaylistItemOptions)");
    d.M(bindNative<&IPlaylistItem::GetFlags>(), "Function GetFlags : TPlaylistItemFlags");
    d.M(bindNative<&IPlaylistItem::SetFlags>(), "Procedure SetFlags( value : TPlaylistItemFlags)");
    d.M(bindNative<&IPlaylistItem::GetXMLNodeName>(), "Function GetXMLNodeName : string");
    // Returns the XML as text, reduced by the given filter. SaveAsFilteredXML applies the same
    // filter type but returns an element within the caller's document.
    d.M(bindNative<&IPlaylistItem::GetFilteredXML>(),
        "Function GetFilteredXML( filter : TPlaylistItemDataFilter) : string");
    d.M(bindNative<&IPlaylistItem::SaveAsFilteredXML>(),
        "Function SaveAsFilteredXML( const document : IXMLDocument; filter : TPlaylistItemDataFilter) : "
        "IXMLElement");
    // Reports a boolean and no reason; a playlist has a check of the same name for itself.
    d.M(bindNative<&IPlaylistItem::ErrorCheck>(), "Function ErrorCheck : boolean");
    d.M(bindNative<&IPlaylistItem::GetHistoryFlag>(), "Function GetHistoryFlag : boolean");
    d.M(bindNative<&IPlaylistItem::SetHistoryFlag>(), "Procedure SetHistoryFlag( value : boolean)");
    d.M(bindNative<&IPlaylistItem::GetVolumeEnvelope>(), "Function GetVolumeEnvelope : IEnvelope");
    d.M(bindNative<&IPlaylistItem::GetIconFilename>(), "Function GetIconFilename : string");
    d.M(bindNative<&IPlaylistItem::SetIconFilename>(), "Procedure SetIconFilename( const value : string)");
    d.M(bindNative<&IPlaylistItem::GetIconData>(), "Function GetIconData : IInlineData");
    d.M(bindNative<&IPlaylistItem::GetSummary>(), "Function GetSummary : string");
    d.M(bindNative<&IPlaylistItem::IsPlayable>(), "Function IsPlayable : boolean");
    d.M(bindNative<&IPlaylistItem::IsCueable>(), "Function IsCueable : boolean");
    // Start and stop actions are two separate lists, each an IActionList that can be filled or
    // executed directly. Neither has a setter.
    d.M(bindNative<&IPlaylistItem::GetStartActions>(), "Function GetStartActions : IActionList");
    d.M(bindNative<&IPlaylistItem::GetStopActions>(), "Function GetStopActions : IActionList");
    d.M(bindNative<&IPlaylistItem::GetFadeDuration>(), "Function GetFadeDuration : TTimeValue");
    d.M(bindNative<&IPlaylistItem::SetFadeDuration>(), "Procedure SetFadeDuration( value : TTimeValue)");
    d.M(bindNative<&IPlaylistItem::GetAmplification>(), "Function GetAmplification : single");
    d.M(bindNative<&IPlaylistItem::SetAmplification>(), "Procedure SetAmplification( value : single)");
    // Takes the main device and a list of region devices, the type that BuildRegionDevices of the
    // device configuration returns.
    d.M(bindNative<&IPlaylistItem::BuildSource>(),
        "Function BuildSource( const device : IAudioDevice; const regionDevices : IAudioDeviceList) : "
        "IAudioSource");
    // As with the start times, one pair of methods covers the different cue points, and the type
    // argument selects the one that is meant. Values are TTimeValue.
    d.M(bindNative<&IPlaylistItem::GetCuePosition>(),
        "Function GetCuePosition( iType : TCuePositionType) : TTimeValue");
    d.M(bindNative<&IPlaylistItem::SetCuePosition>(),
        "Procedure SetCuePosition( iType : TCuePositionType; value : TTimeValue)");
    d.M(bindNative<&IPlaylistItem::GetCueData>(), "Function GetCueData : ICueData");
    d.M(bindNative<&IPlaylistItem::GetPitch>(), "Function GetPitch : single");
    d.M(bindNative<&IPlaylistItem::SetPitch>(), "Procedure SetPitch( value : single)");
    d.M(bindNative<&IPlaylistItem::GetTempo>(), "Function GetTempo : single");
    d.M(bindNative<&IPlaylistItem::SetTempo>(), "Procedure SetTempo( value : single)");
    d.M(bindNative<&IPlaylistItem::SetVolumeEnvelope>(),
        "Procedure SetVolumeEnvelope( const value : IEnvelope)");
    // Has no result. After the call a script reads the position with GetCuePosition for the same
    // type.
    d.M(bindNative<&IPlaylistItem::AutoSearchPosition>(),
        "Procedure AutoSearchPosition( iType : TCuePositionType)");
  });
  // Distinguishes the file name that was set from the effective one, which has no setter. A script
  // that opens the file itself should be clear about which of the two it needs.
  all.Add<IFilePlaylistItem>("IFilePlaylistItem", "IPlaylistItem", [](Declaration& d) {
    d.M(bindNative<&IFilePlaylistItem::GetFilename>(), "Function GetFilename : string");
    d.M(bindNative<&IFilePlaylistItem::SetFilename>(), "Procedure SetFilename( const value : string)");
    d.M(bindNative<&IFilePlaylistItem::GetLocationType>(), "Function GetLocationType : TFileLocationType");
    d.M(bindNative<&IFilePlaylistItem::GetEffectiveFilename>(), "Function GetEffectiveFilename : string");
    d.M(bindNative<&IFilePlaylistItem::GetFileTagData>(),
        "Function GetFileTagData( const tag : string) : string");
    // Loading reports a boolean, saving reports nothing.
    d.M(bindNative<&IFilePlaylistItem::LoadKMD>(), "Function LoadKMD : boolean");
    d.M(bindNative<&IFilePlaylistItem::SaveKMD>(), "Procedure SaveKMD");
    // The result is a TCuePositionTypes value, the plural type, so one call can name several cue
    // positions. The same type selects the positions for PerformAutoCueSelective.
    d.M(bindNative<&IFilePlaylistItem::UpdateTilde>(), "Function UpdateTilde : TCuePositionTypes");
    d.M(bindNative<&IFilePlaylistItem::GetFileTypeHandler>(),
        "Function GetFileTypeHandler : IFileTypeHandler");
  });
  // Works on one item at a time: SetItem has to come first, because reading the duration and
  // reading or writing the tags take no item as an argument. GetTagData fetches a single tag by
  // its name.
  all.Add<IFileTypeHandler>("IFileTypeHandler", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IFileTypeHandler::SetItem>(), "Procedure SetItem( const item : IFilePlaylistItem)");
    d.M(bindNative<&IFileTypeHandler::GetCapabilities>(),
        "Function GetCapabilities : TFileTypeHandlerCapabilities");
    d.M(bindNative<&IFileTypeHandler::ReadDuration>(), "Procedure ReadDuration");
    d.M(bindNative<&IFileTypeHandler::ReadTags>(), "Function ReadTags : boolean");
    d.M(bindNative<&IFileTypeHandler::WriteTags>(), "Procedure WriteTags");
    d.M(bindNative<&IFileTypeHandler::ReadNativeTags>(), "Procedure ReadNativeTags");
    d.M(bindNative<&IFileTypeHandler::GetTagData>(), "Function GetTagData( const tag : string) : string");
  });
  // SupportsItem answers with an integer, not with a boolean as SupportsExtension of the other two
  // class interfaces does, so a script must not treat the answer as a plain yes or no.
  all.Add<IFileTypeHandlerClass>("IFileTypeHandlerClass", "IFactoryClass", [](Declaration& d) {
    d.M(bindNative<&IFileTypeHandlerClass::SupportsItem>(),
        "Function SupportsItem( const item : IFilePlaylistItem) : integer");
  });
  // The parent of the stream and network file items, which both inherit the URL. The stream item
  // adds a timeout; the network file item adds nothing.
  all.Add<IURLPlaylistItem>("IURLPlaylistItem", "IPlaylistItem", [](Declaration& d) {
    d.M(bindNative<&IURLPlaylistItem::GetURL>(), "Function GetURL : string");
    d.M(bindNative<&IURLPlaylistItem::SetURL>(), "Procedure SetURL( const value : string)");
  });
  all.Add<IStreamPlaylistItem>("IStreamPlaylistItem", "IURLPlaylistItem", [](Declaration& d) {
    d.M(bindNative<&IStreamPlaylistItem::GetTimeout>(), "Function GetTimeout : integer");
    d.M(bindNative<&IStreamPlaylistItem::SetTimeout>(), "Procedure SetTimeout( value : integer)");
  });
  all.Add<INetworkFilePlaylistItem>("INetworkFilePlaylistItem", "IURLPlaylistItem", [](Declaration&) {});
  // Holds a complete playlist inside one item. The inner fade duration is separate from the fade
  // duration that the item itself inherits.
  all.Add<IContainerPlaylistItem>("IContainerPlaylistItem", "IPlaylistItem", [](Declaration& d) {
    d.M(bindNative<&IContainerPlaylistItem::GetPlaylist>(), "Function GetPlaylist : IPlaylist");
    d.M(bindNative<&IContainerPlaylistItem::GetInnerFadeDuration>(),
        "Function GetInnerFadeDuration : TTimeValue");
    d.M(bindNative<&IContainerPlaylistItem::SetInnerFadeDuration>(),
        "Procedure SetInnerFadeDuration( value : TTimeValue)");
  });
  // Also a container, but with one playlist for each region, so GetPlaylist needs a region number.
  // It does not derive from IContainerPlaylistItem, and code that handles containers has to query
  // for both.
  all.Add<IRegionContainerPlaylistItem>("IRegionContainerPlaylistItem", "IPlaylistItem", [](Declaration& d) {
    d.M(bindNative<&IRegionContainerPlaylistItem::GetPlaylist>(),
        "Function GetPlaylist( region : integer) : IPlaylist");
  });
  // Adds no methods. Like the break, silence and audimark items further down it is told apart from
  // other items by querying for the interface.
  all.Add<IDummyPlaylistItem>("IDummyPlaylistItem", "IPlaylistItem", [](Declaration&) {});
  all.Add<ICommandPlaylistItem>("ICommandPlaylistItem", "IPlaylistItem", [](Declaration& d) {
    d.M(bindNative<&ICommandPlaylistItem::GetCommand>(), "Function GetCommand : string");
    d.M(bindNative<&ICommandPlaylistItem::SetCommand>(), "Procedure SetCommand( const value : string)");
  });
  all.Add<IBreakPlaylistItem>("IBreakPlaylistItem", "IPlaylistItem", [](Declaration&) {});
  all.Add<ISilencePlaylistItem>("ISilencePlaylistItem", "IPlaylistItem", [](Declaration&) {});
  // The item carries its audio as shared memory instead of a file name or URL. The data can be
  // replaced as a whole with SetData.
  all.Add<IInlinePlaylistItem>("IInlinePlaylistItem", "IPlaylistItem", [](Declaration& d) {
    d.M(bindNative<&IInlinePlaylistItem::GetData>(), "Function GetData : ISharedMemory");
    d.M(bindNative<&IInlinePlaylistItem::SetData>(), "Procedure SetData( const value : ISharedMemory)");
  });
  all.Add<IAudimarkPlaylistItem>("IAudimarkPlaylistItem", "IPlaylistItem", [](Declaration&) {});
  // Unlike the item kinds around it, this one derives from IInterface, so an object found through
  // it must be queried for IPlaylistItem before its title or duration can be read.
  all.Add<IAddablePlaylistItem>("IAddablePlaylistItem", "IInterface", [](Declaration&) {});
  // A list of playlist items: GetItem returns them typed, and adding, moving, locking and XML
  // storage are inherited. IActivePlaylist and IPlaybackControl derive from it in turn, so a
  // script can pass a player's running list wherever an IPlaylist is expected.
  all.Add<IPlaylist>("IPlaylist", "IPersistentList", [](Declaration& d) {
    d.M(bindNative<&IPlaylist::GetItem>(), "Function GetItem( index : integer) : IPlaylistItem");
    d.M(bindNative<&IPlaylist::GetHistoryCount>(), "Function GetHistoryCount : integer");
    d.M(bindNative<&IPlaylist::GetDuration>(), "Function GetDuration : TTimeValue");
    d.M(bindNative<&IPlaylist::GetActiveDuration>(), "Function GetActiveDuration : TTimeValue");
    d.M(bindNative<&IPlaylist::InsertFile>(),
        "Function InsertFile( index : integer; const fileName : string) : integer");
    d.M(bindNative<&IPlaylist::InsertDirectory>(),
        "Function InsertDirectory( index : integer; const directory : string) : integer");
    d.M(bindNative<&IPlaylist::InsertFiles>(),
        "Function InsertFiles( index : integer; const files : IStrings) : integer");
    // The same as InsertFiles with a progress indicator added. The separate name keeps the two
    // bindings distinct.
    d.M(bindNative<&IPlaylist::InsertFilesEx>(),
        "Function InsertFilesEx( index : integer; const files : IStrings; const progressIndicator : "
        "IProgressIndicator) : integer");
    d.M(bindNative<&IPlaylist::ErrorCheck>(), "Function ErrorCheck : boolean");
    // Takes a TDateTime, a point in time, and not an offset into the list; offsets and lengths are
    // TTimeValue in these headings.
    d.M(bindNative<&IPlaylist::SkipToTime>(), "Procedure SkipToTime( time : TDateTime)");
    d.M(bindNative<&IPlaylist::GetNext>(), "Function GetNext( const item : IPlaylistItem) : IPlaylistItem");
    // Addressed by index, as are the status flags below, so the result belongs to whatever item
    // stands at that place at the moment of the call.
    d.M(bindNative<&IPlaylist::GetBacktiming>(),
        "Function GetBacktiming( index : integer; iType : TBacktimingType) : TDateTime");
    d.M(bindNative<&IPlaylist::GetStatusFlags>(),
        "Function GetStatusFlags( index : integer) : TPlaylistItemStatusFlags");
    d.M(bindNative<&IPlaylist::GetBaseTime>(), "Function GetBaseTime : TDateTime");
    d.M(bindNative<&IPlaylist::SetBaseTime>(), "Procedure SetBaseTime( value : TDateTime)");
    d.M(bindNative<&IPlaylist::GetTitle>(), "Function GetTitle : string");
    d.M(bindNative<&IPlaylist::SetTitle>(), "Procedure SetTitle( const value : string)");
    // Extends the inherited LoadFromFile by a reference database and a progress indicator.
    // LoadPlaylist of IPlaylistImporter takes the same three arguments.
    d.M(bindNative<&IPlaylist::LoadFromFileEx>(),
        "Procedure LoadFromFileEx( const fileName : string; const referenceDatabase : IDatabase; const "
        "progressIndicator : IProgressIndicator)");
  });
  // Controls one source for one item, both available through getters alone. The transport commands
  // are procedures, so the effect is read from GetState or IsPlaying.
  all.Add<ISourceControl>("ISourceControl", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&ISourceControl::GetItem>(), "Function GetItem : IPlaylistItem");
    d.M(bindNative<&ISourceControl::GetSource>(), "Function GetSource : IAudioSource");
    d.M(bindNative<&ISourceControl::GetDefaultFadeDuration>(),
        "Function GetDefaultFadeDuration : TTimeValue");
    d.M(bindNative<&ISourceControl::SetDefaultFadeDuration>(),
        "Procedure SetDefaultFadeDuration( value : TTimeValue)");
    d.M(bindNative<&ISourceControl::IsCueable>(), "Function IsCueable : boolean");
    d.M(bindNative<&ISourceControl::IsPlaying>(), "Function IsPlaying : boolean");
    d.M(bindNative<&ISourceControl::GetDuration>(), "Function GetDuration : TTimeValue");
    d.M(bindNative<&ISourceControl::GetPosition>(), "Function GetPosition : TTimeValue");
    d.M(bindNative<&ISourceControl::SetPosition>(), "Procedure SetPosition( value : TTimeValue)");
    d.M(bindNative<&ISourceControl::GetState>(), "Function GetState : TSourceControlState");
    d.M(bindNative<&ISourceControl::GetOptions>(), "Function GetOptions : TSourceControlOptions");
    d.M(bindNative<&ISourceControl::SetOptions>(), "Procedure SetOptions( value : TSourceControlOptions)");
    // The start is given twice: GetStartTime is a point in time, GetStartPosition a position
    // within the item. Their types differ, so they cannot be subtracted from one another directly.
    d.M(bindNative<&ISourceControl::GetStartTime>(), "Function GetStartTime : TDateTime");
    d.M(bindNative<&ISourceControl::GetStartPosition>(), "Function GetStartPosition : TTimeValue");
    d.M(bindNative<&ISourceControl::Play>(), "Procedure Play");
    d.M(bindNative<&ISourceControl::Pause>(), "Procedure Pause");
    d.M(bindNative<&ISourceControl::Stop>(), "Procedure Stop");
    d.M(bindNative<&ISourceControl::FadeOut>(), "Procedure FadeOut");
    d.M(bindNative<&ISourceControl::EndMon>(), "Procedure EndMon( duration : TTimeValue)");
  });
  // A player into which items are opened. Item and source are read here but are set by Open and
  // not by setters, and state is queried through GetState. Cart players derive from this
  // interface.
  all.Add<IPlayerControl>("IPlayerControl", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&IPlayerControl::GetState>(), "Function GetState : TPlayerState");
    d.M(bindNative<&IPlayerControl::GetItem>(), "Function GetItem : IPlaylistItem");
    d.M(bindNative<&IPlayerControl::GetCaption>(), "Function GetCaption : string");
    d.M(bindNative<&IPlayerControl::SetCaption>(), "Procedure SetCaption( const value : string)");
    d.M(bindNative<&IPlayerControl::GetColor>(), "Function GetColor : integer");
    d.M(bindNative<&IPlayerControl::SetColor>(), "Procedure SetColor( value : integer)");
    d.M(bindNative<&IPlayerControl::GetPFL>(), "Function GetPFL : boolean");
    d.M(bindNative<&IPlayerControl::SetPFL>(), "Procedure SetPFL( value : boolean)");
    d.M(bindNative<&IPlayerControl::GetPosition>(), "Function GetPosition : TTimeValue");
    d.M(bindNative<&IPlayerControl::GetIsNext>(), "Function GetIsNext : boolean");
    d.M(bindNative<&IPlayerControl::SetIsNext>(), "Procedure SetIsNext( value : boolean)");
    d.M(bindNative<&IPlayerControl::GetAutoFadeOut>(), "Function GetAutoFadeOut : boolean");
    d.M(bindNative<&IPlayerControl::SetAutoFadeOut>(), "Procedure SetAutoFadeOut( value : boolean)");
    d.M(bindNative<&IPlayerControl::GetHookMode>(), "Function GetHookMode : boolean");
    d.M(bindNative<&IPlayerControl::GetIndex>(), "Function GetIndex : integer");
    // The index of the playlist this player belongs to, next to GetIndex, which is the player's
    // own. Both numbers together are needed to find a player from the engine.
    d.M(bindNative<&IPlayerControl::GetPlaybackControlIndex>(), "Function GetPlaybackControlIndex : integer");
    d.M(bindNative<&IPlayerControl::GetCommandID>(), "Function GetCommandID : string");
    // Two sources may exist side by side, one for normal playback and one for PFL, each with its
    // own getter.
    d.M(bindNative<&IPlayerControl::GetSource>(), "Function GetSource : IAudioSource");
    d.M(bindNative<&IPlayerControl::GetPFLSource>(), "Function GetPFLSource : IAudioSource");
    d.M(bindNative<&IPlayerControl::GetEOFWarning>(), "Function GetEOFWarning : TTimeValue");
    d.M(bindNative<&IPlayerControl::SetEOFWarning>(), "Procedure SetEOFWarning( value : TTimeValue)");
    d.M(bindNative<&IPlayerControl::GetEndMonDuration>(), "Function GetEndMonDuration : TTimeValue");
    d.M(bindNative<&IPlayerControl::SetEndMonDuration>(), "Procedure SetEndMonDuration( value : TTimeValue)");
    d.M(bindNative<&IPlayerControl::GetDefaultFadeDuration>(),
        "Function GetDefaultFadeDuration : TTimeValue");
    d.M(bindNative<&IPlayerControl::SetDefaultFadeDuration>(),
        "Procedure SetDefaultFadeDuration( value : TTimeValue)");
    d.M(bindNative<&IPlayerControl::GetPlaybackStartTime>(), "Function GetPlaybackStartTime : TDateTime");
    d.M(bindNative<&IPlayerControl::GetPlaybackStartPos>(), "Function GetPlaybackStartPos : TTimeValue");
    d.M(bindNative<&IPlayerControl::GetPlaybackDuration>(), "Function GetPlaybackDuration : TTimeValue");
    d.M(bindNative<&IPlayerControl::GetVolume>(), "Function GetVolume : single");
    d.M(bindNative<&IPlayerControl::SetVolume>(), "Procedure SetVolume( value : single)");
    d.M(bindNative<&IPlayerControl::GetOptions>(), "Function GetOptions : TPlayerControlOptions");
    d.M(bindNative<&IPlayerControl::SetOptions>(), "Procedure SetOptions( value : TPlayerControlOptions)");
    d.M(bindNative<&IPlayerControl::IsAfterStartNext>(), "Function IsAfterStartNext : boolean");
    d.M(bindNative<&IPlayerControl::GetEOFWarningPosition>(), "Function GetEOFWarningPosition : TTimeValue");
    // Takes the item to load. Close and ReleaseItem are two different C++ members without
    // arguments and are not synonyms for a script to choose from freely.
    d.M(bindNative<&IPlayerControl::Open>(), "Procedure Open( const item : IPlaylistItem)");
    d.M(bindNative<&IPlayerControl::Close>(), "Procedure Close");
    d.M(bindNative<&IPlayerControl::ReleaseItem>(), "Procedure ReleaseItem");
    d.M(bindNative<&IPlayerControl::Start>(), "Procedure Start");
    d.M(bindNative<&IPlayerControl::Stop>(), "Procedure Stop");
    d.M(bindNative<&IPlayerControl::Pause>(), "Procedure Pause");
    d.M(bindNative<&IPlayerControl::Reset>(), "Procedure Reset");
    d.M(bindNative<&IPlayerControl::FadeOut>(), "Procedure FadeOut");
    // Declared as a procedure: the answer comes back in the var parameter `accept`, so the script
    // must pass a variable and read it after the call.
    d.M(bindNative<&IPlayerControl::CanOpen>(),
        "Procedure CanOpen( const item : IPlaylistItem; var accept : boolean)");
    d.M(bindNative<&IPlayerControl::GetErrorMessage>(), "Function GetErrorMessage : string");
    // Runs a command given as a value of TPlayerCommand, which lets a script choose the command at
    // run time instead of calling Start, Stop or another method by name.
    d.M(bindNative<&IPlayerControl::ExecutePlayerCommand>(),
        "Procedure ExecutePlayerCommand( command : TPlayerCommand)");
  });
  // A playlist with playback attached. Automation is a setting with a getter and setter, while
  // GetAutomationPlaying only reports, and playing is started and stopped with the Automation
  // procedures.
  all.Add<IActivePlaylist>("IActivePlaylist", "IPlaylist", [](Declaration& d) {
    // Has three results, so they come back through var parameters: the state, the player's index
    // and the position. Variables of exactly these types have to be passed.
    d.M(bindNative<&IActivePlaylist::GetItemPlaybackState>(),
        "Procedure GetItemPlaybackState( index : integer; var state : TPlaybackState; var playerIndex : "
        "integer; var position : TTimeValue)");
    d.M(bindNative<&IActivePlaylist::GetAutomation>(), "Function GetAutomation : boolean");
    d.M(bindNative<&IActivePlaylist::SetAutomation>(), "Procedure SetAutomation( value : boolean)");
    d.M(bindNative<&IActivePlaylist::GetAutomationPlaying>(), "Function GetAutomationPlaying : boolean");
    d.M(bindNative<&IActivePlaylist::AutomationPlay>(), "Procedure AutomationPlay");
    d.M(bindNative<&IActivePlaylist::AutomationStop>(), "Procedure AutomationStop");
    d.M(bindNative<&IActivePlaylist::AutomationNext>(), "Procedure AutomationNext");
  });
  // The running playlist together with its players. Through IActivePlaylist it is itself an
  // IPlaylist, so items are added and read directly on this object, while players are fetched by
  // index with GetPlayer.
  all.Add<IPlaybackControl>("IPlaybackControl", "IActivePlaylist", [](Declaration& d) {
    d.M(bindNative<&IPlaybackControl::GetIndex>(), "Function GetIndex : integer");
    d.M(bindNative<&IPlaybackControl::GetPlayerCount>(), "Function GetPlayerCount : integer");
    d.M(bindNative<&IPlaybackControl::SetPlayerCount>(), "Procedure SetPlayerCount( value : integer)");
    d.M(bindNative<&IPlaybackControl::GetPlayer>(), "Function GetPlayer( index : integer) : IPlayerControl");
    // Returns an integer and not an IPlayerControl; the number has to go through GetPlayer to
    // reach the player.
    d.M(bindNative<&IPlaybackControl::GetPlayerOfItem>(),
        "Function GetPlayerOfItem( const item : IPlaylistItem) : integer");
    d.M(bindNative<&IPlaybackControl::IsPlaying>(), "Function IsPlaying : boolean");
    // The `async` flag sits next to the boolean result, so a caller that loads in the background
    // should not read the answer as proof that the item is already there.
    d.M(bindNative<&IPlaybackControl::PlayerAutoLoad>(),
        "Function PlayerAutoLoad( player : integer; async : boolean) : boolean");
    d.M(bindNative<&IPlaybackControl::AssistNext>(), "Procedure AssistNext");
    // Jump and soft jump are separate methods with the same parameter, an item rather than an
    // index.
    d.M(bindNative<&IPlaybackControl::AutomationJump>(),
        "Procedure AutomationJump( const item : IPlaylistItem)");
    d.M(bindNative<&IPlaybackControl::AutomationJumpSoft>(),
        "Procedure AutomationJumpSoft( const item : IPlaylistItem)");
    d.M(bindNative<&IPlaybackControl::AutomationBreak>(), "Procedure AutomationBreak");
    d.M(bindNative<&IPlaybackControl::SwapPlayers>(),
        "Procedure SwapPlayers( player1 : integer; player2 : integer)");
    // Plays an item on a device that the caller names, so no player index is involved.
    d.M(bindNative<&IPlaybackControl::PlayItemDetached>(),
        "Procedure PlayItemDetached( const item : IPlaylistItem; const device : IAudioDevice)");
    d.M(bindNative<&IPlaybackControl::GetEventList>(), "Function GetEventList : IEventList");
    d.M(bindNative<&IPlaybackControl::GetMaxHistoryCount>(), "Function GetMaxHistoryCount : integer");
    d.M(bindNative<&IPlaybackControl::SetMaxHistoryCount>(),
        "Procedure SetMaxHistoryCount( value : integer)");
    d.M(bindNative<&IPlaybackControl::GetDefaultFadeDuration>(),
        "Function GetDefaultFadeDuration : TTimeValue");
    d.M(bindNative<&IPlaybackControl::SetDefaultFadeDuration>(),
        "Procedure SetDefaultFadeDuration( value : TTimeValue)");
    d.M(bindNative<&IPlaybackControl::GetRemainingDuration>(), "Function GetRemainingDuration : TTimeValue");
    d.M(bindNative<&IPlaybackControl::GetOptions>(), "Function GetOptions : TPlaybackControlOptions");
    d.M(bindNative<&IPlaybackControl::SetOptions>(),
        "Procedure SetOptions( value : TPlaybackControlOptions)");
    d.M(bindNative<&IPlaybackControl::GetNextIndex>(), "Function GetNextIndex : integer");
    // The counterpart of RecycleFromHistory; both take the item itself. How many entries the
    // history may keep is set through SetMaxHistoryCount.
    d.M(bindNative<&IPlaybackControl::MoveToHistory>(),
        "Procedure MoveToHistory( const item : IPlaylistItem)");
    d.M(bindNative<&IPlaybackControl::RecycleFromHistory>(),
        "Procedure RecycleFromHistory( const item : IPlaylistItem)");
    d.M(bindNative<&IPlaybackControl::SkipTo>(), "Procedure SkipTo( const item : IPlaylistItem)");
    // These two stand beside the inherited LoadFromXML and SaveAsXML under other names, so a
    // script has to use the matching pair for writing and reading.
    d.M(bindNative<&IPlaybackControl::LoadFromXMLEx>(), "Procedure LoadFromXMLEx( xml : IXMLElement)");
    d.M(bindNative<&IPlaybackControl::SaveAsXMLEx>(),
        "Function SaveAsXMLEx( const document : IXMLDocument) : IXMLElement");
  });
  // Everything a player offers, plus a stack of items and triggers. The inherited PFL flag and the
  // PFL mode declared here are two different settings with separate getters.
  all.Add<ICartPlayerControl>("ICartPlayerControl", "IPlayerControl", [](Declaration& d) {
    d.M(bindNative<&ICartPlayerControl::GetPFLMode>(), "Function GetPFLMode : boolean");
    d.M(bindNative<&ICartPlayerControl::SetPFLMode>(), "Procedure SetPFLMode( value : boolean)");
    // The trigger settings are addressed by an index. Start, stop and fade each have their own
    // pair of methods with the same shape.
    d.M(bindNative<&ICartPlayerControl::GetStartTrigger>(),
        "Function GetStartTrigger( index : integer) : boolean");
    d.M(bindNative<&ICartPlayerControl::SetStartTrigger>(),
        "Procedure SetStartTrigger( index : integer; value : boolean)");
    d.M(bindNative<&ICartPlayerControl::GetStopTrigger>(),
        "Function GetStopTrigger( index : integer) : boolean");
    d.M(bindNative<&ICartPlayerControl::SetStopTrigger>(),
        "Procedure SetStopTrigger( index : integer; value : boolean)");
    d.M(bindNative<&ICartPlayerControl::GetFadeTrigger>(),
        "Function GetFadeTrigger( index : integer) : boolean");
    d.M(bindNative<&ICartPlayerControl::SetFadeTrigger>(),
        "Procedure SetFadeTrigger( index : integer; value : boolean)");
    // The stack is a full playlist, so entries are added through its own methods. SetStackIndex
    // chooses a place in it by number.
    d.M(bindNative<&ICartPlayerControl::GetStack>(), "Function GetStack : IPlaylist");
    d.M(bindNative<&ICartPlayerControl::GetStackIndex>(), "Function GetStackIndex : integer");
    d.M(bindNative<&ICartPlayerControl::SetStackIndex>(), "Procedure SetStackIndex( value : integer)");
  });
  // The size is given as X and Y and also as a total, and GetPlayer takes one running index and
  // not a pair of coordinates. The players come back as ICartPlayerControl. The sizes have no
  // setters here.
  all.Add<ICartWallControl>("ICartWallControl", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&ICartWallControl::GetPlayerCountX>(), "Function GetPlayerCountX : integer");
    d.M(bindNative<&ICartWallControl::GetPlayerCountY>(), "Function GetPlayerCountY : integer");
    d.M(bindNative<&ICartWallControl::GetPlayerCount>(), "Function GetPlayerCount : integer");
    d.M(bindNative<&ICartWallControl::GetPlayer>(),
        "Function GetPlayer( index : integer) : ICartPlayerControl");
    d.M(bindNative<&ICartWallControl::GetPFLMode>(), "Function GetPFLMode : boolean");
    d.M(bindNative<&ICartWallControl::SetPFLMode>(), "Procedure SetPFLMode( value : boolean)");
    d.M(bindNative<&ICartWallControl::GetOptions>(), "Function GetOptions : TCartwallControlOptions");
    d.M(bindNative<&ICartWallControl::SetOptions>(),
        "Procedure SetOptions( value : TCartwallControlOptions)");
    d.M(bindNative<&ICartWallControl::CloseAll>(), "Procedure CloseAll");
  });
  // Describes when a list of actions is to run. Month, day, weekday, hour, minute and second use
  // TSetOfByte, while the year alone is an integer, so a script builds six of these seven values
  // with the set type.
  all.Add<IEventListItem>("IEventListItem", "IPersistentListItem", [](Declaration& d) {
    d.M(bindNative<&IEventListItem::GetYear>(), "Function GetYear : integer");
    d.M(bindNative<&IEventListItem::SetYear>(), "Procedure SetYear( value : integer)");
    d.M(bindNative<&IEventListItem::GetMonth>(), "Function GetMonth : TSetOfByte");
    d.M(bindNative<&IEventListItem::SetMonth>(), "Procedure SetMonth( value : TSetOfByte)");
    d.M(bindNative<&IEventListItem::GetDay>(), "Function GetDay : TSetOfByte");
    d.M(bindNative<&IEventListItem::SetDay>(), "Procedure SetDay( value : TSetOfByte)");
    d.M(bindNative<&IEventListItem::GetWeekday>(), "Function GetWeekday : TSetOfByte");
    d.M(bindNative<&IEventListItem::SetWeekday>(), "Procedure SetWeekday( value : TSetOfByte)");
    d.M(bindNative<&IEventListItem::GetHour>(), "Function GetHour : TSetOfByte");
    d.M(bindNative<&IEventListItem::SetHour>(), "Procedure SetHour( value : TSetOfByte)");
    d.M(bindNative<&IEventListItem::GetMinute>(), "Function GetMinute : TSetOfByte");
    d.M(bindNative<&IEventListItem::SetMinute>(), "Procedure SetMinute( value : TSetOfByte)");
    d.M(bindNative<&IEventListItem::GetSecond>(), "Function GetSecond : TSetOfByte");
    d.M(bindNative<&IEventListItem::SetSecond>(), "Procedure SetSecond( value : TSetOfByte)");
    // The switch is separate from the date: Expiration holds a TDateTime and Expires says whether
    // it applies, so both have to be set.
    d.M(bindNative<&IEventListItem::GetExpires>(), "Function GetExpires : boolean");
    d.M(bindNative<&IEventListItem::SetExpires>(), "Procedure SetExpires( value : boolean)");
    d.M(bindNative<&IEventListItem::GetExpiration>(), "Function GetExpiration : TDateTime");
    d.M(bindNative<&IEventListItem::SetExpiration>(), "Procedure SetExpiration( value : TDateTime)");
    // Can be written by a script, whereas GetNextExecution has no setter.
    d.M(bindNative<&IEventListItem::GetLastExecution>(), "Function GetLastExecution : TDateTime");
    d.M(bindNative<&IEventListItem::SetLastExecution>(), "Procedure SetLastExecution( value : TDateTime)");
    // Without a setter; actions are added to the list that is returned.
    d.M(bindNative<&IEventListItem::GetActionList>(), "Function GetActionList : IActionList");
    d.M(bindNative<&IEventListItem::GetDescription>(), "Function GetDescription : string");
    d.M(bindNative<&IEventListItem::SetDescription>(), "Procedure SetDescription( const value : string)");
    d.M(bindNative<&IEventListItem::GetNextExecution>(), "Function GetNextExecution : TDateTime");
    // Automation and assist operation have independent flags, and IEventList offers a next-item
    // getter for each of the two modes.
    d.M(bindNative<&IEventListItem::GetRunInAutomation>(), "Function GetRunInAutomation : boolean");
    d.M(bindNative<&IEventListItem::SetRunInAutomation>(), "Procedure SetRunInAutomation( value : boolean)");
    d.M(bindNative<&IEventListItem::GetRunInAssist>(), "Function GetRunInAssist : boolean");
    d.M(bindNative<&IEventListItem::SetRunInAssist>(), "Procedure SetRunInAssist( value : boolean)");
  });
  // Besides the typed GetItem it answers what comes next in three ways: overall, for assist and
  // for automation. GetEnabled and SetEnabled act on the list as a whole.
  all.Add<IEventList>("IEventList", "IPersistentList", [](Declaration& d) {
    d.M(bindNative<&IEventList::GetItem>(), "Function GetItem( index : integer) : IEventListItem");
    d.M(bindNative<&IEventList::GetNextExecution>(), "Function GetNextExecution : TDateTime");
    d.M(bindNative<&IEventList::GetNextItem>(), "Function GetNextItem : IEventListItem");
    d.M(bindNative<&IEventList::GetNextItemAssist>(), "Function GetNextItemAssist : IEventListItem");
    d.M(bindNative<&IEventList::GetNextItemAutomation>(), "Function GetNextItemAutomation : IEventListItem");
    d.M(bindNative<&IEventList::GetEnabled>(), "Function GetEnabled : boolean");
    d.M(bindNative<&IEventList::SetEnabled>(), "Procedure SetEnabled( value : boolean)");
  });
  all.Add<IRemote>("IRemote", "IConfigObject", [](Declaration&) {});
  // Derives from IInterface and not from IRemote, so a remote is queried for it to find out
  // whether it has a port to set. The port is a string here.
  all.Add<IBaseComPortRemote>("IBaseComPortRemote", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IBaseComPortRemote::GetPort>(), "Function GetPort : string");
    d.M(bindNative<&IBaseComPortRemote::SetPort>(), "Procedure SetPort( const value : string)");
  });
  // A list of remotes with the list-wide configuration of its parent. BeginPFL and EndPFL belong
  // together, and GetPFLCount shows that the state is a count and not a simple flag, so each Begin
  // needs its End.
  all.Add<IRemoteController>("IRemoteController", "IConfigObjectList", [](Declaration& d) {
    d.M(bindNative<&IRemoteController::GetItem>(), "Function GetItem( index : integer) : IRemote");
    d.M(bindNative<&IRemoteController::BeginPFL>(), "Procedure BeginPFL");
    d.M(bindNative<&IRemoteController::EndPFL>(), "Procedure EndPFL");
    d.M(bindNative<&IRemoteController::GetPFLCount>(), "Function GetPFLCount : integer");
    // The command is free text, so a mistake in it shows up when the script runs and not when it
    // is compiled.
    d.M(bindNative<&IRemoteController::ExecuteCommand>(),
        "Procedure ExecuteCommand( const command : string)");
  });
  // A configurable object that is told when items start and stop. The item types it covers are a
  // setting of their own, with getter and setter.
  all.Add<ILogInterface>("ILogInterface", "IConfigObject", [](Declaration& d) {
    d.M(bindNative<&ILogInterface::GetIncludeItemTypes>(),
        "Function GetIncludeItemTypes : TPlaylistItemTypes");
    d.M(bindNative<&ILogInterface::SetIncludeItemTypes>(),
        "Procedure SetIncludeItemTypes( value : TPlaylistItemTypes)");
    // StartLog and StopLog are linked by `uniqueID`: the caller must pass the same string to both,
    // since the same item may be played more than once. The duration is known at the end and is a
    // parameter of StopLog alone.
    d.M(bindNative<&ILogInterface::StartLog>(),
        "Procedure StartLog( const item : IPlaylistItem; const uniqueID : string)");
    d.M(bindNative<&ILogInterface::StopLog>(),
        "Procedure StopLog( const item : IPlaylistItem; const uniqueID : string; duration : TTimeValue)");
  });
  // Lets another part store its own data in the desktop file. It is registered with
  // AddDesktopPlugin of the engine and then asked to save, load or clear its contents.
  all.Add<IEngineDesktopPlugin>("IEngineDesktopPlugin", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IEngineDesktopPlugin::LoadDesktopContents>(),
        "Procedure LoadDesktopContents( xml : IXMLElement)");
    // `parent` is a var parameter, so the element the caller passes can be replaced during the
    // call.
    d.M(bindNative<&IEngineDesktopPlugin::SaveDesktopContents>(),
        "Procedure SaveDesktopContents( const document : IXMLDocument; var parent : IXMLElement; asTemplate "
        ": boolean)");
    d.M(bindNative<&IEngineDesktopPlugin::ClearDesktopContents>(), "Procedure ClearDesktopContents");
  });
  // The top of the playback objects: from here a script reaches each playback control by index,
  // its players and the cart wall. Desktop files are loaded and saved here as well.
  all.Add<IEngine>("IEngine", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&IEngine::GetPlaybackControlCount>(), "Function GetPlaybackControlCount : integer");
    d.M(bindNative<&IEngine::GetPlaybackControl>(),
        "Function GetPlaybackControl( index : integer) : IPlaybackControl");
    d.M(bindNative<&IEngine::GetCartwallControl>(), "Function GetCartwallControl : ICartWallControl");
    // Returns an array of the players and not a list object, so it is a snapshot without the
    // locking or observers that the engine's lists have.
    d.M(bindNative<&IEngine::GetActivePlayers>(), "Function GetActivePlayers : array of IPlayerControl");
    d.M(bindNative<&IEngine::GetDesktopFilename>(), "Function GetDesktopFilename : string");
    d.M(bindNative<&IEngine::GetModified>(), "Function GetModified : boolean");
    d.M(bindNative<&IEngine::SetModified>(), "Procedure SetModified( value : boolean)");
    d.M(bindNative<&IEngine::LoadDesktop>(), "Procedure LoadDesktop( const fileName : string)");
    d.M(bindNative<&IEngine::SaveDesktop>(), "Procedure SaveDesktop");
    d.M(bindNative<&IEngine::SaveDesktopAs>(), "Procedure SaveDesktopAs( const fileName : string)");
    d.M(bindNative<&IEngine::NewDesktop>(), "Procedure NewDesktop");
    // Has an extra asTemplate parameter compared with SaveAsXML of the persistent lists, so the
    // two are not interchangeable although the names match.
    d.M(bindNative<&IEngine::SaveAsXML>(),
        "Function SaveAsXML( const document : IXMLDocument; asTemplate : boolean) : IXMLElement");
    d.M(bindNative<&IEngine::LoadFromXML>(), "Procedure LoadFromXML( xml : IXMLElement)");
    d.M(bindNative<&IEngine::Initialize>(), "Procedure Initialize");
    d.M(bindNative<&IEngine::Finalize>(), "Procedure Finalize");
    // The plugin has to be removed again with RemoveDesktopPlugin, which takes the same object.
    d.M(bindNative<&IEngine::AddDesktopPlugin>(),
        "Procedure AddDesktopPlugin( const plugin : IEngineDesktopPlugin)");
    d.M(bindNative<&IEngine::RemoveDesktopPlugin>(),
        "Procedure RemoveDesktopPlugin( const plugin : IEngineDesktopPlugin)");
  });
  // Plain counts, without access to the players themselves. It does not derive from IEngine or the
  // other way round; the instance hands out both.
  all.Add<IEngineInfo>("IEngineInfo", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IEngineInfo::GetPlaybackControlCount>(), "Function GetPlaybackControlCount : integer");
    d.M(bindNative<&IEngineInfo::GetPlayerCount>(),
        "Function GetPlayerCount( playlistIndex : integer) : integer");
    d.M(bindNative<&IEngineInfo::GetCartPlayerCount>(), "Function GetCartPlayerCount : integer");
  });
  // Lines of the mixer are addressed by destination and connection, two integers. The levels are
  // integers too, left and right apart, and not the single values that players and sources use for
  // their volume.
  all.Add<IMixer>("IMixer", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IMixer::GetProductName>(), "Function GetProductName : string");
    d.M(bindNative<&IMixer::GetDestinationCount>(), "Function GetDestinationCount : integer");
    d.M(bindNative<&IMixer::Mute>(), "Procedure Mute( iDestination : integer; iConnection : integer)");
    d.M(bindNative<&IMixer::Unmute>(), "Procedure Unmute( iDestination : integer; iConnection : integer)");
    d.M(bindNative<&IMixer::IsMuted>(),
        "Function IsMuted( iDestination : integer; iConnection : integer) : boolean");
    // Two results, so they are returned through the var parameters oLeft and oRight.
    d.M(bindNative<&IMixer::GetVolume>(),
        "Procedure GetVolume( iDestination : integer; iConnection : integer; var oLeft : integer; var oRight "
        ": integer)");
    d.M(bindNative<&IMixer::SetVolume>(),
        "Procedure SetVolume( iDestination : integer; iConnection : integer; iLeft : integer; iRight : "
        "integer)");
  });
  // Ports are listed as strings and opened by name through GetPort, which returns the port object.
  all.Add<ISerialPortManager>("ISerialPortManager", "IInterface", [](Declaration& d) {
    d.M(bindNative<&ISerialPortManager::GetPortList>(), "Function GetPortList : IStrings");
    d.M(bindNative<&ISerialPortManager::GetPort>(), "Function GetPort( const name : string) : IComPort");
  });
  // Observable, so a script can receive what the port reports as messages; the methods here send
  // text but offer none to read it.
  all.Add<IComPort>("IComPort", "IObservable", [](Declaration& d) {
    // Stop bits are a single because serial lines also know 1.5 of them.
    d.M(bindNative<&IComPort::SetParameters>(),
        "Procedure SetParameters( baudRate : integer; byteSize : byte; parity : char; stopBits : single)");
    d.M(bindNative<&IComPort::SetRxBuffer>(), "Procedure SetRxBuffer( size : integer)");
    d.M(bindNative<&IComPort::SetTxBuffer>(), "Procedure SetTxBuffer( size : integer)");
    d.M(bindNative<&IComPort::Open>(), "Procedure Open");
    d.M(bindNative<&IComPort::Close>(), "Procedure Close");
    d.M(bindNative<&IComPort::SendStr>(), "Procedure SendStr( const tx : string)");
    // An integer here, whereas the port of a serial remote and the name given to the port manager
    // are strings.
    d.M(bindNative<&IComPort::GetPort>(), "Function GetPort : integer");
    d.M(bindNative<&IComPort::SetDTR>(), "Procedure SetDTR( value : boolean)");
  });
  all.Add<IFilePlaylistItemClass>("IFilePlaylistItemClass", "IFactoryClass", [](Declaration& d) {
    d.M(bindNative<&IFilePlaylistItemClass::SupportsExtension>(),
        "Function SupportsExtension( const extension : string) : boolean");
  });
  // Creates the engine's objects for scripts. Factory classes are registered under a category GUID
  // and a priority, and are found again by category.
  all.Add<IFactory>("IFactory", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IFactory::CreatePlaylist>(), "Function CreatePlaylist : IPlaylist");
    d.M(bindNative<&IFactory::CreateTemporaryPlaylist>(), "Function CreateTemporaryPlaylist : IPlaylist");
    d.M(bindNative<&IFactory::CreateActionList>(), "Function CreateActionList : IActionList");
    d.M(bindNative<&IFactory::CreateEventList>(), "Function CreateEventList : IEventList");
    // `tasks` is a TFileImportTasks value that selects the work to be done on import. This method
    // returns the file interface, while CreatePlaylistItemFromFile returns the general
    // IPlaylistItem.
    d.M(bindNative<&IFactory::CreateFilePlaylistItem>(),
        "Function CreateFilePlaylistItem( const fileName : string; tasks : TFileImportTasks) : "
        "IFilePlaylistItem");
    d.M(bindNative<&IFactory::CreatePlaylistItemFromFile>(),
        "Function CreatePlaylistItemFromFile( const fileName : string; tasks : TFileImportTasks) : "
        "IPlaylistItem");
    d.M(bindNative<&IFactory::CreatePlaylistItemFromXML>(),
        "Function CreatePlaylistItemFromXML( node : IXMLElement) : IPlaylistItem");
    d.M(bindNative<&IFactory::CreatePlaylistItemFromXMLString>(),
        "Function CreatePlaylistItemFromXMLString( const text : string) : IPlaylistItem");
    // This and the methods for the other kinds of item return IPlaylistItem, not the special
    // interface. To set the text of a new command item, for example, a script queries the result
    // for ICommandPlaylistItem first.
    d.M(bindNative<&IFactory::CreateBreakPlaylistItem>(), "Function CreateBreakPlaylistItem : IPlaylistItem");
    d.M(bindNative<&IFactory::CreateCommandPlaylistItem>(),
        "Function CreateCommandPlaylistItem : IPlaylistItem");
    d.M(bindNative<&IFactory::CreateContainerPlaylistItem>(),
        "Function CreateContainerPlaylistItem : IPlaylistItem");
    d.M(bindNative<&IFactory::CreateRegionContainerPlaylistItem>(),
        "Function CreateRegionContainerPlaylistItem : IPlaylistItem");
    d.M(bindNative<&IFactory::CreateDummyPlaylistItem>(), "Function CreateDummyPlaylistItem : IPlaylistItem");
    d.M(bindNative<&IFactory::CreateSilencePlaylistItem>(),
        "Function CreateSilencePlaylistItem : IPlaylistItem");
    d.M(bindNative<&IFactory::CreateStreamPlaylistItem>(),
        "Function CreateStreamPlaylistItem : IPlaylistItem");
    d.M(bindNative<&IFactory::CreatePlaylistFromFile>(),
        "Function CreatePlaylistFromFile( const fileName : string) : IPlaylist");
    d.M(bindNative<&IFactory::CreateEventListItem>(), "Function CreateEventListItem : IEventListItem");
    // The category is a GUID in text form. The position in the returned array and the `index` of
    // CreateObject are both integers within a category.
    d.M(bindNative<&IFactory::GetClasses>(),
        "Function GetClasses( category : TGUID) : array of IFactoryClass");
    // Returns a bare IInterface, since the category alone decides what kind of object it is.
    d.M(bindNative<&IFactory::CreateObject>(),
        "Function CreateObject( category : TGUID; index : integer) : IInterface");
    d.M(bindNative<&IFactory::CreateXMLDocument>(), "Function CreateXMLDocument : IXMLDocument");
    d.M(bindNative<&IFactory::CreateXMLDocumentFromString>(),
        "Function CreateXMLDocumentFromString( const text : string) : IXMLDocument");
    // The Windows headers define RegisterClass as a macro. Including them here ahead of the
    // interface headers, or in only some of the sources, would make the member's name differ
    // between declaration and use.
    d.M(bindNative<&IFactory::RegisterClass>(),
        "Procedure RegisterClass( category : TGUID; const cls : IFactoryClass; priority : integer)");
    d.M(bindNative<&IFactory::GetFileImportOptions>(), "Function GetFileImportOptions : TFileImportOptions");
    d.M(bindNative<&IFactory::SetFileImportOptions>(),
        "Procedure SetFileImportOptions( value : TFileImportOptions)");
    d.M(bindNative<&IFactory::GetDefaultItemType>(), "Function GetDefaultItemType : TPlaylistItemType");
    d.M(bindNative<&IFactory::SetDefaultItemType>(),
        "Procedure SetDefaultItemType( value : TPlaylistItemType)");
    d.M(bindNative<&IFactory::GetKMDFolder>(), "Function GetKMDFolder : string");
    d.M(bindNative<&IFactory::SetKMDFolder>(), "Procedure SetKMDFolder( const value : string)");
  });
  // Settings are addressed by category, section and key. Each Read method takes a default as its
  // last argument, so a missing entry need not be tested for beforehand; ConfigExists and
  // SectionExists are there for when the difference matters.
  all.Add<IConfiguration>("IConfiguration", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IConfiguration::ConfigExists>(), "Function ConfigExists( category : string) : boolean");
    d.M(bindNative<&IConfiguration::SectionExists>(),
        "Function SectionExists( category : string; section : string) : boolean");
    d.M(bindNative<&IConfiguration::ReadString>(),
        "Function ReadString( category : string; section : string; key : string; def : string) : string");
    d.M(bindNative<&IConfiguration::WriteString>(),
        "Procedure WriteString( category : string; section : string; key : string; value : string)");
    d.M(bindNative<&IConfiguration::ReadInteger>(),
        "Function ReadInteger( category : string; section : string; key : string; def : integer) : integer");
    d.M(bindNative<&IConfiguration::WriteInteger>(),
        "Procedure WriteInteger( category : string; section : string; key : string; value : integer)");
    // Booleans have a pair of their own, so that a flag is written and read by matching methods
    // and not through ReadString.
    d.M(bindNative<&IConfiguration::ReadOnOff>(),
        "Function ReadOnOff( category : string; section : string; key : string; def : boolean) : boolean");
    d.M(bindNative<&IConfiguration::WriteOnOff>(),
        "Procedure WriteOnOff( category : string; section : string; key : string; value : boolean)");
    d.M(bindNative<&IConfiguration::GetInfo>(), "Function GetInfo : string");
    // Takes several sections in place of one. The Ex forms for integers, booleans and colors
    // follow the same pattern, with the remaining parameters unchanged.
    d.M(bindNative<&IConfiguration::ReadStringEx>(),
        "Function ReadStringEx( category : string; sections : array of string; key : string; def : string) : "
        "string");
    d.M(bindNative<&IConfiguration::ReadStringSafe>(),
        "Function ReadStringSafe( category : string; section : string; key : string; def : string) : string");
    d.M(bindNative<&IConfiguration::ReadIntegerEx>(),
        "Function ReadIntegerEx( category : string; sections : array of string; key : string; def : integer) "
        ": integer");
    // Passwords have their own read and write methods, with the same parameters as the string
    // pair. A value written with WritePassword should be read with ReadPassword.
    d.M(bindNative<&IConfiguration::ReadPassword>(),
        "Function ReadPassword( category : string; section : string; key : string; def : string) : string");
    d.M(bindNative<&IConfiguration::WritePassword>(),
        "Procedure WritePassword( category : string; section : string; key : string; value : string)");
    // Turns clear text into the form that is stored, and RevealSecret takes the stored form back.
    // Neither takes a category or key, so the caller does the writing.
    d.M(bindNative<&IConfiguration::ProtectSecret>(), "Function ProtectSecret( clear : string) : string");
    d.M(bindNative<&IConfiguration::RevealSecret>(), "Function RevealSecret( stored : string) : string");
    d.M(bindNative<&IConfiguration::ReadOnOffEx>(),
        "Function ReadOnOffEx( category : string; sections : array of string; key : string; def : boolean) : "
        "boolean");
    d.M(bindNative<&IConfiguration::ReadColor>(),
        "Function ReadColor( category : string; section : string; key : string; def : integer) : integer");
    d.M(bindNative<&IConfiguration::ReadColorEx>(),
        "Function ReadColorEx( category : string; sections : array of string; key : string; def : integer) : "
        "integer");
    d.M(bindNative<&IConfiguration::WriteColor>(),
        "Procedure WriteColor( category : string; section : string; key : string; value : integer)");
    // The font methods exchange a TObject and do not go through bindNative as the rest do.
    d.U(&IConfiguration::ReadFont,
        "Procedure ReadFont( category : string; section : string; fontId : string; var font : TObject)");
    d.U(&IConfiguration::ReadFontEx,
        "Procedure ReadFontEx( category : string; sections : array of string; fontId : string; var font : "
        "TObject)");
    d.U(&IConfiguration::WriteFont,
        "Procedure WriteFont( category : string; section : string; fontId : string; font : TObject)");
    // Returns an element and not text, although the default is given as a string. WriteXMLStorage
    // is the writing side and takes an object that can save itself.
    d.M(bindNative<&IConfiguration::ReadXML>(),
        "Function ReadXML( category : string; section : string; key : string; def : string) : IXMLElement");
    d.M(bindNative<&IConfiguration::WriteXMLStorage>(),
        "Procedure WriteXMLStorage( category : string; section : string; key : string; const storage : "
        "IXMLStorage)");
    // Delivers a whole section as one IStrings object, in which GetValue finds an entry by its
    // key.
    d.M(bindNative<&IConfiguration::ReadSectionValues>(),
        "Function ReadSectionValues( category : string; section : string) : IStrings");
    d.M(bindNative<&IConfiguration::WriteSectionValues>(),
        "Procedure WriteSectionValues( category : string; section : string; const values : IStrings)");
    d.M(bindNative<&IConfiguration::ReadSectionValuesEx>(),
        "Function ReadSectionValuesEx( category : string; sections : array of string) : IStrings");
    d.M(bindNative<&IConfiguration::GetSections>(), "Function GetSections( category : string) : IStrings");
    d.M(bindNative<&IConfiguration::EraseSection>(),
        "Procedure EraseSection( category : string; section : string)");
    d.M(bindNative<&IConfiguration::EraseCategory>(), "Procedure EraseCategory( category : string)");
    d.M(bindNative<&IConfiguration::DeleteKey>(),
        "Procedure DeleteKey( category : string; section : string; key : string)");
    // Returns a boolean, unlike the Write procedures above, so this is where a script can learn
    // whether saving worked.
    d.M(bindNative<&IConfiguration::Flush>(), "Function Flush : boolean");
  });
  // Has no methods and serves as the common parent of importer and exporter, which a script tells
  // apart by a query.
  all.Add<IPlaylistStorage>("IPlaylistStorage", "IInterface", [](Declaration&) {});
  all.Add<IPlaylistImporter>("IPlaylistImporter", "IPlaylistStorage", [](Declaration& d) {
    d.M(bindNative<&IPlaylistImporter::LoadPlaylist>(),
        "Function LoadPlaylist( const fileName : string; const referenceDatabase : IDatabase; const "
        "progressIndicator : IProgressIndicator) : IPlaylist");
  });
  // The mirror image of the importer: the playlist is an argument here and not the result, and no
  // reference database is needed.
  all.Add<IPlaylistExporter>("IPlaylistExporter", "IPlaylistStorage", [](Declaration& d) {
    d.M(bindNative<&IPlaylistExporter::SavePlaylist>(),
        "Procedure SavePlaylist( const playlist : IPlaylist; const fileName : string; const "
        "progressIndicator : IProgressIndicator)");
  });
  // A factory class that can be asked whether it handles a file extension and which filter texts
  // belong to it.
  all.Add<IFileStorageClass>("IFileStorageClass", "IFactoryClass", [](Declaration& d) {
    d.M(bindNative<&IFileStorageClass::SupportsExtension>(),
        "Function SupportsExtension( const extension : string) : boolean");
    d.M(bindNative<&IFileStorageClass::GetFileFilter>(), "Function GetFileFilter : IStrings");
  });
  // Works on file items, not on playlist items in general. The selective form limits the work to
  // the cue types given. Neither returns anything; the results are read from the item.
  all.Add<IAutoCueEngine>("IAutoCueEngine", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IAutoCueEngine::PerformAutoCue>(),
        "Procedure PerformAutoCue( const item : IFilePlaylistItem)");
    d.M(bindNative<&IAutoCueEngine::PerformAutoCueSelective>(),
        "Procedure PerformAutoCueSelective( const item : IFilePlaylistItem; types : TCuePositionTypes)");
  });
  // Describes itself through four strings and is started and ended with Initialize and Finalize.
  // Modules are added through IInstanceData or IModuleList.
  all.Add<IModule>("IModule", "IUpdateObject", [](Declaration& d) {
    d.M(bindNative<&IModule::GetID>(), "Function GetID : string");
    d.M(bindNative<&IModule::GetDescription>(), "Function GetDescription : string");
    d.M(bindNative<&IModule::GetAuthor>(), "Function GetAuthor : string");
    d.M(bindNative<&IModule::GetVersion>(), "Function GetVersion : string");
    d.M(bindNative<&IModule::Initialize>(), "Procedure Initialize");
    d.M(bindNative<&IModule::Finalize>(), "Procedure Finalize");
  });
  // A small list of its own that does not derive from IBaseList: it can be extended and read, but
  // has no method to remove a module.
  all.Add<IModuleList>("IModuleList", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IModuleList::Add>(), "Procedure Add( const module : IModule)");
    d.M(bindNative<&IModuleList::GetCount>(), "Function GetCount : integer");
    d.M(bindNative<&IModuleList::GetItem>(), "Function GetItem( index : integer) : IModule");
  });
  // The stream it creates is an IKestrovaStream, which fits BuildStreamSource of an audio device
  // but not a TStream parameter.
  all.Add<IFileManager>("IFileManager", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IFileManager::GetOptions>(), "Function GetOptions : TFileManagementOptions");
    d.M(bindNative<&IFileManager::IsEnabled>(), "Function IsEnabled : boolean");
    d.M(bindNative<&IFileManager::CreateFileStream>(),
        "Function CreateFileStream( const fileName : string) : IKestrovaStream");
  });
  // Read only: the entry has getters for its number, time, category, sender and text and no
  // setters.
  all.Add<ILogEntry>("ILogEntry", "IInterface", [](Declaration& d) {
    d.M(bindNative<&ILogEntry::GetSerial>(), "Function GetSerial : cardinal");
    d.M(bindNative<&ILogEntry::GetTime>(), "Function GetTime : TDateTime");
    d.M(bindNative<&ILogEntry::GetCategory>(), "Function GetCategory : TLogCategory");
    d.M(bindNative<&ILogEntry::GetSender>(), "Function GetSender : string");
    // GetMessage is also a macro in the Windows headers, as PostMessage is for the dispatcher
    // below. If those headers come in here, the interface header must see the same definition, or
    // the names no longer match.
    d.M(bindNative<&ILogEntry::GetMessage>(), "Function GetMessage : string");
  });
  // Derives from IBaseList without persistence. GetEntryCount counts one category, while the
  // inherited GetCount covers the list.
  all.Add<ILogEntryList>("ILogEntryList", "IBaseList", [](Declaration& d) {
    d.M(bindNative<&ILogEntryList::GetItem>(), "Function GetItem( index : integer) : ILogEntry");
    d.M(bindNative<&ILogEntryList::GetEntryCount>(),
        "Function GetEntryCount( category : TLogCategory) : integer");
  });
  // StartLog and StopLog have the same parameters as on a single log interface, so a caller can
  // address the list in place of one member.
  all.Add<ILogInterfaceList>("ILogInterfaceList", "IConfigObjectList", [](Declaration& d) {
    d.M(bindNative<&ILogInterfaceList::GetItem>(), "Function GetItem( index : integer) : ILogInterface");
    d.M(bindNative<&ILogInterfaceList::StartLog>(),
        "Procedure StartLog( const item : IPlaylistItem; const uniqueID : string)");
    d.M(bindNative<&ILogInterfaceList::StopLog>(),
        "Procedure StopLog( const item : IPlaylistItem; const uniqueID : string; duration : TTimeValue)");
  });
  all.Add<ILogger>("ILogger", "IInterface", [](Declaration& d) {
    d.M(bindNative<&ILogger::SystemLog>(),
        "Procedure SystemLog( category : TLogCategory; const text : string)");
  });
  // The source of the message handles that observers are registered with. Messages go to one
  // handle with PostMessage or to everyone with BroadcastMessage.
  all.Add<IMessageDispatcher>("IMessageDispatcher", "IInterface", [](Declaration& d) {
    // Takes a script procedure as a callback and is not routed through bindNative, unlike the
    // other methods of the dispatcher.
    d.U(&IMessageDispatcher::CreateQueue,
        "Function CreateQueue( proc : TMessageProc; direct : boolean) : TMessageHandle");
    d.M(bindNative<&IMessageDispatcher::DeleteQueue>(), "Procedure DeleteQueue( handle : TMessageHandle)");
    d.M(bindNative<&IMessageDispatcher::PostMessage>(),
        "Procedure PostMessage( handle : TMessageHandle; const message : IBaseMessage)");
    // The delay stands between handle and message and is counted in milliseconds, as its name
    // says; it is an integer and not a TTimeValue.
    d.M(bindNative<&IMessageDispatcher::PostMessageDelayed>(),
        "Procedure PostMessageDelayed( handle : TMessageHandle; delayMs : integer; const message : "
        "IBaseMessage)");
    d.M(bindNative<&IMessageDispatcher::BroadcastMessage>(),
        "Procedure BroadcastMessage( const message : IBaseMessage)");
    d.M(bindNative<&IMessageDispatcher::SetCatchAll>(),
        "Procedure SetCatchAll( handle : TMessageHandle; value : boolean)");
  });
  // The entry point from which a script reaches the rest: configuration, factory, databases,
  // engine, audio devices, logger and dispatcher each have a getter here. These objects have no
  // setters, so a script uses them but cannot exchange them.
  all.Add<IInstanceData>("IInstanceData", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IInstanceData::GetProductName>(), "Function GetProductName : string");
    // Five results in var parameters: four integers and a string for the beta name.
    d.M(bindNative<&IInstanceData::GetProductVersion>(),
        "Procedure GetProductVersion( var major : integer; var minor : integer; var release : integer; var "
        "build : integer; var betaName : string)");
    d.M(bindNative<&IInstanceData::GetRootFolder>(), "Function GetRootFolder : string");
    d.M(bindNative<&IInstanceData::GetConfig>(), "Function GetConfig : IConfiguration");
    d.M(bindNative<&IInstanceData::GetFactory>(), "Function GetFactory : IFactory");
    // Only a getter here; the factory has the same getter together with the setter.
    d.M(bindNative<&IInstanceData::GetKMDFolder>(), "Function GetKMDFolder : string");
    d.M(bindNative<&IInstanceData::GetOptions>(), "Function GetOptions : TGlobalOptions");
    d.M(bindNative<&IInstanceData::GetRepositoryItem>(),
        "Function GetRepositoryItem( item : TRepositoryItem) : IPlaylistItem");
    d.M(bindNative<&IInstanceData::GetSupportedFileExtensions>(),
        "Function GetSupportedFileExtensions : IStrings");
    d.M(bindNative<&IInstanceData::GetSerialPortManager>(),
        "Function GetSerialPortManager : ISerialPortManager");
    d.M(bindNative<&IInstanceData::GetClients>(), "Function GetClients : IClientList");
    d.M(bindNative<&IInstanceData::GetModules>(), "Function GetModules : IModuleList");
    d.M(bindNative<&IInstanceData::GetRemoteController>(),
        "Function GetRemoteController : IRemoteController");
    d.M(bindNative<&IInstanceData::GetDatabases>(), "Function GetDatabases : IDatabaseList");
    d.M(bindNative<&IInstanceData::GetFileManager>(), "Function GetFileManager : IFileManager");
    d.M(bindNative<&IInstanceData::GetRegions>(), "Function GetRegions : IStrings");
    d.M(bindNative<&IInstanceData::GetFeatures>(), "Function GetFeatures : TKestrovaFeatures");
    d.M(bindNative<&IInstanceData::GetRecycleBin>(), "Function GetRecycleBin : IPlaylist");
    d.M(bindNative<&IInstanceData::GetRuntimeData>(), "Function GetRuntimeData : IStrings");
    d.M(bindNative<&IInstanceData::GetTimeCorrection>(), "Function GetTimeCorrection : TDateTime");
    d.M(bindNative<&IInstanceData::SetTimeCorrection>(), "Procedure SetTimeCorrection( value : TDateTime)");
    // The instance's own clock. Scripts that should follow the engine's time use this and not Now
    // of the date import, which reads the wall clock.
    d.M(bindNative<&IInstanceData::FakeNow>(), "Function FakeNow : TDateTime");
    d.M(bindNative<&IInstanceData::GetEngine>(), "Function GetEngine : IEngine");
    d.M(bindNative<&IInstanceData::GetEngineInfo>(), "Function GetEngineInfo : IEngineInfo");
    d.M(bindNative<&IInstanceData::GetCommandList>(), "Function GetCommandList : IStrings");
    d.M(bindNative<&IInstanceData::GetAudioDevices>(), "Function GetAudioDevices : IAudioDeviceList");
    d.M(bindNative<&IInstanceData::GetDeviceConfig>(), "Function GetDeviceConfig : IAudioDeviceConfig");
    d.M(bindNative<&IInstanceData::GetLogger>(), "Function GetLogger : ILogger");
    d.M(bindNative<&IInstanceData::GetMessageDispatcher>(),
        "Function GetMessageDispatcher : IMessageDispatcher");
    d.M(bindNative<&IInstanceData::GetOnAir>(), "Function GetOnAir : boolean");
    d.M(bindNative<&IInstanceData::SetOnAir>(), "Procedure SetOnAir( value : boolean)");
    d.M(bindNative<&IInstanceData::AddModule>(), "Procedure AddModule( const module : IModule)");
    d.M(bindNative<&IInstanceData::Initialize>(), "Procedure Initialize");
    d.M(bindNative<&IInstanceData::Finalize>(), "Procedure Finalize");
    // Needs a run mode, whereas Shutdown takes nothing. Initialize and Finalize are a second,
    // separate pair.
    d.M(bindNative<&IInstanceData::Startup>(), "Procedure Startup( runMode : TRunMode)");
    d.M(bindNative<&IInstanceData::Shutdown>(), "Procedure Shutdown");
    d.M(bindNative<&IInstanceData::GetPlayoutMode>(), "Function GetPlayoutMode : boolean");
    d.M(bindNative<&IInstanceData::SetPlayoutMode>(), "Procedure SetPlayoutMode( value : boolean)");
    // The work is passed as an object with a Run method, the IRunnable interface at the end of
    // this table, and not as a script procedure.
    d.M(bindNative<&IInstanceData::ExecuteAsync>(), "Procedure ExecuteAsync( const code : IRunnable)");
  });
  // Adds no methods to IInstanceData; it exists as a name and identity of its own for queries.
  all.Add<IKestrovaInstance>("IKestrovaInstance", "IInstanceData", [](Declaration&) {});
  // A single-method interface with the same heading as GetCommandList of the instance, for objects
  // that supply commands of their own.
  all.Add<IGetCommandList>("IGetCommandList", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IGetCommandList::GetCommandList>(), "Function GetCommandList : IStrings");
  });
  // Receives the started source and not the playlist item; the item is available through GetItem
  // of the source.
  all.Add<INotifyItemStarted>("INotifyItemStarted", "IInterface", [](Declaration& d) {
    d.M(bindNative<&INotifyItemStarted::ItemStarted>(),
        "Procedure ItemStarted( const source : IAudioSource)");
  });
  all.Add<IDummyObject>("IDummyObject", "IInterface", [](Declaration&) {});
  // Gives a text about an object for diagnosis. It stands apart from the other interfaces, so a
  // query is needed to find out whether an object offers it.
  all.Add<IDebugObject>("IDebugObject", "IInterface", [](Declaration& d) {
    d.M(bindNative<&IDebugObject::GetObjectInfo>(), "Function GetObjectInfo : string");
  });
  all.Add<IRunnable>("IRunnable", "IInterface",
                     [](Declaration& d) { d.M(bindNative<&IRunnable::Run>(), "Procedure Run"); });

  // Comes after the table because parents such as IMixdownEngine, IFilePlaylistItem and
  // IPlaylistItem must be known by then. These entries go straight to the context and not through
  // `all`, so they do not appear in the returned records. With a null context the loop does
  // nothing.
  for (const ScriptInterfaceInfo& pending : TPSImport_KestrovaInterfaces::PendingInterfaces())
    if (context != nullptr) context->AddInterface(pending.name, pending.parent, pending.guid);
  // Hands over the collected records; `all` is finished after this.
  return all.Take();
}

}  // namespace

// The list is built at the first call and shared by later ones; the language guarantees that two
// threads calling at once build it only one time. DeclareAll calls PendingInterfaces on the way,
// so that function must not call back into this one while the list is being made.
const std::vector<ScriptInterfaceInfo>& TPSImport_KestrovaInterfaces::Interfaces() {
  // Declared once into a scratch record, so that the check's answers are kept.
  static const std::vector<ScriptInterfaceInfo> all = [] {
    // Lives only inside the lambda, so nothing kept in the returned records may point into it.
    kpascal::ImportContext scratch;
    // A real context is passed, not null, so that types and headings are actually registered as
    // they would be for a host.
    return DeclareAll(&scratch);
  }();
  return all;
}

// An entry moves from here into the table of DeclareAll once its C++ interface exists. It has to
// be removed here at the same time, or the name would be added twice.
const std::vector<ScriptInterfaceInfo>& TPSImport_KestrovaInterfaces::PendingInterfaces() {
  // Name and parent only until their headers land (their GUIDs come with them): a script may
  // name them, but no object answers a query for them and they have no methods yet.
  static const std::vector<ScriptInterfaceInfo> kPendingInterfaces = {
      {"IDatabaseInlineLoader", "IInterface", "", {}, {}, {}},
      {"IMixdownEngine2", "IMixdownEngine", "", {}, {}, {}},
      {"IInlineFilePlaylistItem", "IFilePlaylistItem", "", {}, {}, {}},
      {"IPlaylistFilePlaylistItem", "IPlaylistItem", "", {}, {}, {}},
      {"IStubPlaylistItem", "IPlaylistItem", "", {}, {}, {}},
      {"INotifiedMessageReceiver", "IInterface", "", {}, {}, {}},
  };
  return kPendingInterfaces;
}

void TPSImport_KestrovaInterfaces::Declare(kpascal::ImportContext& context) const {
  // Runs the table again for each context and does not reuse the cached list, because the
  // declarations have to be written into the context given here. The returned records are not
  // needed and are dropped.
  DeclareAll(&context);
}

}  // namespace kes
