/*
 * Offers four kinds of device remote or port, and the sound mixer, to scripts. For each declared
 * interface a Declare function lists the native methods with their Pascal headings; the import
 * components run it on a script's context, and DeviceScriptInterfaces runs all four on a scratch
 * one to keep the records. The plug-ins add those imports to a host and register the global
 * functions through which a script gets its first object. The mixer plug-in registers functions
 * only.
 */
#include "remote/script/DeviceScriptPlugins.h"

#include <exception>

#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "core/object/Exceptions.h"
#include "core/tools/StringsAdapter.h"
#include "platform/os/AlsaMixer.h"
#include "platform/os/PortIO.h"
#include "remote/mixer/MixerControl.h"
#include "remote/portio/IOPort.h"
#include "remote/script/ScriptTexts.h"
#include "scripting/api/ClassesImport.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {

namespace {

// A list the remote owns, as a TStringList the script borrows (the remote stays alive with it).
kpascal::Val BorrowedList(const Ref<IStrings>& strings, const Ref<IInterface>& owner,
                          const kpascal::Type* type) {
  // A null list gives a null adapter and is passed on as such. Only a list that exists but is not
  // a TStringsAdapter raises, since a script can't borrow it as a TStringList.
  Ref<TStringsAdapter> adapter(dynamic_cast<TStringsAdapter*>(strings.get()));
  if (strings && !adapter) throw EIntfCastError("Interface not supported");
  return SharedStringListVal(std::move(adapter), owner, type);
}

// The binding's check takes a native's 8-bit result for a 32-bit one, which no byte result
// holds, so the two methods answering a byte have natives of their own.

template <class I, Ref<IStrings> (I::*List)()>
ScriptNative ListNative() {
  // The getter is a template argument, so the lambda captures nothing and each getter has its own
  // native. The remote itself is handed over as the list's owner, and the result type is the one
  // in the heading.
  return UncheckedNative([](kpascal::CallFrame& f) {
    const Ref<I> remote = SelfAs<I>(f);
    f.result = BorrowedList(((*remote).*List)(), remote, f.ResultType());
  });
}

// The index-th remote of the list that supports I, in list order, remotes of other kinds not
// counted, enabled or not: the controller's own lookup, with the text scripts know.
template <class I>
Ref<I> NthRemote(IInstanceData& instance, std::int32_t index) {
  // Three cases end in the one message at the bottom: no controller, a lookup that raises
  // Exception, and an item that does not support I. `found` stays empty in the first two. Index 3
  // then gives "No such remote (3)." before translation. Exceptions of other types pass through to
  // the caller.
  Ref<IRemoteController> controller = instance.GetRemoteController();
  Ref<IInterface> found;
  try {
    if (controller) found = controller->FindItemByGUID(I::IID, index);
  } catch (const Exception&) {  // "No such item"
  }
  if (Ref<I> remote = Query<I>(found)) return remote;
  throw EMessage(TrNumbers("No such remote (%d).", {index}));
}

}  // namespace

// Kept apart from the import component because DeviceScriptInterfaces needs the same declarations.
// A method added here therefore reaches both.
static void DeclareIOWarrior(ScriptDeclarations& all) {
  all.Add<IIOWarriorRemote>("IIOWarriorRemote", "IRemote", [](ScriptDeclaration& d) {
    using I = IIOWarriorRemote;
    d.M(bindNative<&I::GetPort>(), "Function GetPort( iPort : integer) : boolean");
    d.M(bindNative<&I::SetPort>(), "Procedure SetPort( iPort : integer; iValue : boolean)");
    d.M(bindNative<&I::GetSerial>(), "Function GetSerial : string");
    d.M(bindNative<&I::SetSerial>(), "Procedure SetSerial( iValue : string)");
    // The two list getters return the remote's own lists, not copies, so what a script changes in
    // them changes the remote's commands.
    d.M(ListNative<I, &I::GetPortOn>(), "Function GetPortOn : TStringList");
    d.M(ListNative<I, &I::GetPortOff>(), "Function GetPortOff : TStringList");
  });
}

// The parent named for scripts is IUnknown, where IIOWarriorRemote has IRemote.
static void DeclareWMClient(ScriptDeclarations& all) {
  all.Add<IWMClientRemote>("IWMClientRemote", "IUnknown", [](ScriptDeclaration& d) {
    using I = IWMClientRemote;
    d.M(bindNative<&I::SetOutput>(), "Procedure SetOutput( iNumber : integer; iValue : integer)");
    d.M(bindNative<&I::GetWindowName>(), "Function GetWindowName : string");
    d.M(bindNative<&I::SetWindowName>(), "Procedure SetWindowName( iValue : string)");
    d.M(bindNative<&I::GetRegisterMessage>(), "Function GetRegisterMessage : string");
    d.M(bindNative<&I::SetRegisterMessage>(), "Procedure SetRegisterMessage( iValue : string)");
    d.M(bindNative<&I::GetUnregisterMessage>(), "Function GetUnregisterMessage : string");
    d.M(bindNative<&I::SetUnregisterMessage>(), "Procedure SetUnregisterMessage( iValue : string)");
    d.M(bindNative<&I::GetSetOutputMessage>(), "Function GetSetOutputMessage : string");
    d.M(bindNative<&I::SetSetOutputMessage>(), "Procedure SetSetOutputMessage( iValue : string)");
    d.M(ListNative<I, &I::GetMessages>(), "Function GetMessages : TStringList");
  });
}

// The GetCommand and SetCommand headings name TDMAXKey, so the context must already hold the types
// of TPSImport_DMAXTypes.
static void DeclareDMAX(ScriptDeclarations& all) {
  all.Add<IDMAXRemote>("IDMAXRemote", "IBaseComPortRemote", [](ScriptDeclaration& d) {
    using I = IDMAXRemote;
    d.M(bindNative<&I::GetCommand>(),
        "Function GetCommand( iKey : TDMAXKey; iChannel : byte; iStatus : boolean) : string");
    d.M(bindNative<&I::SetCommand>(),
        "Procedure SetCommand( iKey : TDMAXKey; iChannel : byte; iStatus : boolean; iValue : string)");
    // A native of its own because the result is a byte: SetInt stores it as a full integer. The
    // argument is cut to 8 bits on the way in, so 300 would arrive as 44.
    d.M(UncheckedNative([](kpascal::CallFrame& f) {
          f.SetInt(SelfAs<I>(f)->GetChannelOfFader(static_cast<std::uint8_t>(f.Int(0))));
        }),
        "Function GetChannelOfFader( iFader : byte) : byte");
    d.M(bindNative<&I::SetGoStatus>(), "Procedure SetGoStatus( iFader : byte; iStatus : boolean)");
  });
}

// Gives scripts the names for the input range 1 to 32 and for the keys. The constants only inform
// a script; nothing here checks a channel against them.
void TPSImport_DMAXTypes::Declare(kpascal::ImportContext& context) const {
  kpascal::Value v;
  v.i = 1;
  context.AddConstant("DMAX_INPUT_MIN", "LongInt", v);
  v.i = 32;
  context.AddConstant("DMAX_INPUT_MAX", "LongInt", v);
  context.AddType("TDMAXKey", "( dkFader, dkPFL, dkNext )");
}
// The script text numbers the keys 0, 1 and 2 by position, and GetCommand and SetCommand receive
// those numbers. A reordered C++ enum would make scripts address the wrong key, so it stops the
// build instead.
static_assert(dkFader == 0 && dkPFL == 1 && dkNext == 2,
              "TDMAXKey's script text lists the C++ members in order");

static void DeclareInpOut32(ScriptDeclarations& all) {
  all.Add<IIOPort>("IIOPort", "IUnknown", [](ScriptDeclaration& d) {
    using I = IIOPort;
    // Read answers a byte and so bypasses the checked binding, like GetChannelOfFader. The four
    // writers return nothing and can use bindNative.
    d.M(UncheckedNative([](kpascal::CallFrame& f) { f.SetInt(SelfAs<I>(f)->Read()); }),
        "Function Read : byte");
    d.M(bindNative<&I::Write>(), "Procedure Write( iValue : byte)");
    d.M(bindNative<&I::WriteAND>(), "Procedure WriteAND( iValue : byte)");
    d.M(bindNative<&I::WriteOR>(), "Procedure WriteOR( iValue : byte)");
    d.M(bindNative<&I::WriteXOR>(), "Procedure WriteXOR( iValue : byte)");
  });
}

void TPSImport_IOWarriorInterface::Declare(kpascal::ImportContext& context) const {
  // The count matches the single interface declared next. The record is dropped at the end of the
  // function; the declarations stay in the context.
  ScriptDeclarations all(&context, 1);
  DeclareIOWarrior(all);
}

void TPSImport_WMClientInterface::Declare(kpascal::ImportContext& context) const {
  ScriptDeclarations all(&context, 1);
  DeclareWMClient(all);
}

void TPSImport_DMAXInterfaces::Declare(kpascal::ImportContext& context) const {
  ScriptDeclarations all(&context, 1);
  DeclareDMAX(all);
}

void TPSImport_InpOut32Interface::Declare(kpascal::ImportContext& context) const {
  ScriptDeclarations all(&context, 1);
  DeclareInpOut32(all);
}

const std::vector<ScriptInterfaceInfo>& DeviceScriptInterfaces() {
  // Declared once into a scratch record, so that the check's answers are kept.
  static const std::vector<ScriptInterfaceInfo> all = [] {
    kpascal::ImportContext scratch;
    // Must come before DeclareDMAX, whose headings use TDMAXKey.
    TPSImport_DMAXTypes().Declare(scratch);
    // Four interfaces, one from each Declare call below; a fifth device would raise the number.
    ScriptDeclarations declared(&scratch, 4);
    DeclareIOWarrior(declared);
    DeclareWMClient(declared);
    DeclareDMAX(declared);
    DeclareInpOut32(declared);
    return declared.Take();
  }();
  return all;
}

void TIOWarriorScriptPlugin::RegisterImports(IScriptHost& host) {
  host.AddPlugin(std::make_shared<TPSImport_IOWarriorInterface>());
}

void TIOWarriorScriptPlugin::RegisterFunctions(IScriptHost& host) {
  host.AddMethod("function IOWarriorRemote(iIndex: integer): IIOWarriorRemote;",
                 bindNative<&TIOWarriorScriptPlugin::IOWarriorRemote>(Ref<TIOWarriorScriptPlugin>(this)));
}

Ref<IIOWarriorRemote> TIOWarriorScriptPlugin::IOWarriorRemote(std::int32_t iIndex) {
  // Raises when there is no such remote, so a script never gets an empty reference from here.
  return NthRemote<IIOWarriorRemote>(*Instance(), iIndex);
}

void TWMClientScriptPlugin::RegisterImports(IScriptHost& host) {
  host.AddPlugin(std::make_shared<TPSImport_WMClientInterface>());
}

void TWMClientScriptPlugin::RegisterFunctions(IScriptHost& host) {
  // Both functions are bound to the same counted reference to this plug-in.
  const Ref<TWMClientScriptPlugin> self(this);
  host.AddMethod("function WMClientRemote(iIndex: integer): IWMClientRemote;",
                 bindNative<&TWMClientScriptPlugin::WMClientRemote>(self));
  host.AddMethod("procedure SetWMClientOutput(iIndex, iNumber, iValue: integer);",
                 bindNative<&TWMClientScriptPlugin::SetWMClientOutput>(self));
}

Ref<IWMClientRemote> TWMClientScriptPlugin::WMClientRemote(std::int32_t iIndex) {
  return NthRemote<IWMClientRemote>(*Instance(), iIndex);
}

void TWMClientScriptPlugin::SetWMClientOutput(std::int32_t iIndex, std::int32_t iNumber,
                                              std::int32_t iValue) {
  // The lookup runs on each call, so a wrong iIndex raises "No such remote" before any output is
  // touched. iNumber and iValue go to the remote unchecked.
  WMClientRemote(iIndex)->SetOutput(iNumber, iValue);
}

void TDMAXScriptPlugin::RegisterImports(IScriptHost& host) {
  // The types first: this engine resolves a component's names when it is added.
  host.AddPlugin(std::make_shared<TPSImport_DMAXTypes>());
  host.AddPlugin(std::make_shared<TPSImport_DMAXInterfaces>());
}

void TDMAXScriptPlugin::RegisterFunctions(IScriptHost& host) {
  host.AddMethod("function DMAXRemote(iIndex: integer): IDMAXRemote;",
                 bindNative<&TDMAXScriptPlugin::DMAXRemote>(Ref<TDMAXScriptPlugin>(this)));
}

// Does not use NthRemote: here the cause is kept in the text. Without a controller, a script sees
// "Unable to locate remote: The remote controller is not running", again before translation. The
// inner throw is meant to be caught by the handler below.
Ref<IDMAXRemote> TDMAXScriptPlugin::DMAXRemote(std::int32_t iIndex) {
  try {
    Ref<IRemoteController> controller = Instance()->GetRemoteController();
    if (!controller) throw EMessage(Tr("The remote controller is not running"));
    return As<IDMAXRemote>(controller->FindItemByGUID(IDMAXRemote::IID, iIndex));
  } catch (const std::exception& e) {
    throw EMessage(TrFormat("Unable to locate remote: %s", {e.what()}));
  }
}

void TMixerScriptPlugin::RegisterFunctions(IScriptHost& host) {
  // Bound with bindFunction, as both are plain functions that need no plug-in object.
  host.AddMethod("function MixerCount: integer;", bindFunction<&TMixerScriptPlugin::MixerCount>());
  host.AddMethod("function Mixer(iIndex: integer): IMixer;", bindFunction<&TMixerScriptPlugin::Mixer>());
}

std::int32_t TMixerScriptPlugin::MixerCount() {
  try {
    return os::MixerBackendNow()->DeviceCount();
  } catch (const os::MixerError& e) {
    // Turns the platform layer's error into the program's own message type and keeps its text.
    throw EMessage(e.what());
  }
}

Ref<IMixer> TMixerScriptPlugin::Mixer(std::int32_t iIndex) {
  // Each call makes a new control, so two calls with the same index give two objects. The index is
  // not checked at this point.
  return Make<TMixerControl>(iIndex);
}

void TInpOut32ScriptPlugin::RegisterImports(IScriptHost& host) {
  host.AddPlugin(std::make_shared<TPSImport_InpOut32Interface>());
}

void TInpOut32ScriptPlugin::RegisterFunctions(IScriptHost& host) {
  host.AddMethod("function IOPort(iPort: word): IIOPort;",
                 bindNative<&TInpOut32ScriptPlugin::IOPort>(Ref<TInpOut32ScriptPlugin>(this)));
}

// Port access is opened before the object is made, so a failure shows up here and not at the first
// Read or Write. The log gets the actual cause as a warning, if there is a logger, while the
// script gets one fixed text whatever went wrong.
Ref<IIOPort> TInpOut32ScriptPlugin::IOPort(std::uint16_t iPort) {
  try {
    os::OpenPortIO();
  } catch (const os::PortIOError& e) {
    if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(lcWarning, e.what());
    throw EMessage(Tr("Error loading inpout32.dll."));
  }
  return Make<TIOPort>(iPort);
}

}  // namespace kes
