/*
 * Makes the digital console remote and its actions usable from scripts. One function pairs each
 * native method with its Pascal heading, and it serves two callers: the import component, which
 * declares into a script's context, and Interfaces, which keeps the resulting list. The plug-in
 * adds the imports to a host and offers a function that looks a remote up by index.
 */
#include "remote/script/DHDScriptPlugin.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/dhd/DHDActions.h"

namespace kes {

namespace {

using Declaration = ScriptDeclaration;

// Fills `context` and returns the record of what was declared. The 7 matches the number of Add
// calls below, so it changes with them. A parent from this group is added before the interfaces
// that name it: IRM4200DAction comes before IRM4200DChannelValueAction, which comes before
// IRM4200DSetPFLAction.
std::vector<ScriptInterfaceInfo> DeclareInterfaces(kpascal::ImportContext* context) {
  ScriptDeclarations all(context, 7);
  all.Add<IRM4200DRemote>("IRM4200DRemote", "IRemote", [](Declaration& d) {
    using I = IRM4200DRemote;
    // Each M call ties a C++ method to the heading scripts compile against. Parameter and result
    // types in the text must agree with the C++ signature, and the order of the calls is the slot
    // order, so a new method must not be slipped in at a convenient place.
    d.M(bindNative<&I::GetCommunicationMode>(), "Function GetCommunicationMode : TCommunicationMode");
    d.M(bindNative<&I::SetCommunicationMode>(),
        "Procedure SetCommunicationMode( iValue : TCommunicationMode)");
    d.M(bindNative<&I::GetSerialPort>(), "Function GetSerialPort : string");
    d.M(bindNative<&I::SetSerialPort>(), "Procedure SetSerialPort( iValue : string)");
    d.M(bindNative<&I::GetHostname>(), "Function GetHostname : string");
    d.M(bindNative<&I::SetHostname>(), "Procedure SetHostname( iValue : string)");
    d.M(bindNative<&I::GetTCPPort>(), "Function GetTCPPort : word");
    d.M(bindNative<&I::SetTCPPort>(), "Procedure SetTCPPort( iValue : word)");
    d.M(bindNative<&I::GetLogicOnCommand>(), "Function GetLogicOnCommand( iIndex : integer) : string");
    d.M(bindNative<&I::SetLogicOnCommand>(),
        "Procedure SetLogicOnCommand( iIndex : integer; iValue : string)");
    d.M(bindNative<&I::GetLogicOffCommand>(), "Function GetLogicOffCommand( iIndex : integer) : string");
    d.M(bindNative<&I::SetLogicOffCommand>(),
        "Procedure SetLogicOffCommand( iIndex : integer; iValue : string)");
    d.M(bindNative<&I::SendPacket>(), "Procedure SendPacket( iID : cardinal; iData : AnsiString)");
    d.M(bindNative<&I::SetMonitorChannel>(),
        "Procedure SetMonitorChannel( iNumber : byte; iLeft, iRight : word)");
    d.M(bindNative<&I::SetPFL>(), "Procedure SetPFL( iChannel : word; iValue, iAutoMute : boolean)");
    d.M(bindNative<&I::SetAllPFLOff>(), "Procedure SetAllPFLOff");
    d.M(bindNative<&I::SetFaderOn>(), "Procedure SetFaderOn( iChannel : word; iValue : boolean)");
    d.M(bindNative<&I::SetLogic>(), "Procedure SetLogic( iAddress : word; iValue : boolean)");
  });
  // No methods of its own: the empty body still gives scripts the type name and its place below
  // IRemoteAction.
  all.Add<IRM4200DAction>("IRM4200DAction", "IRemoteAction", [](Declaration&) {});
  all.Add<IRM4200DSetAllPFLOffAction>("IRM4200DSetAllPFLOffAction", "IRM4200DAction", [](Declaration&) {});
  all.Add<IRM4200DChannelValueAction>("IRM4200DChannelValueAction", "IRM4200DAction", [](Declaration& d) {
    using I = IRM4200DChannelValueAction;
    d.M(bindNative<&I::GetChannel>(), "Function GetChannel : word");
    d.M(bindNative<&I::SetChannel>(), "Procedure SetChannel( iValue : word)");
    d.M(bindNative<&I::GetValue>(), "Function GetValue : boolean");
    d.M(bindNative<&I::SetValue>(), "Procedure SetValue( iValue : boolean)");
  });
  // Channel and value come from the parent, so only the auto-mute pair is declared here.
  all.Add<IRM4200DSetPFLAction>("IRM4200DSetPFLAction", "IRM4200DChannelValueAction", [](Declaration& d) {
    d.M(bindNative<&IRM4200DSetPFLAction::GetAutoMute>(), "Function GetAutoMute : boolean");
    d.M(bindNative<&IRM4200DSetPFLAction::SetAutoMute>(), "Procedure SetAutoMute( iValue : boolean)");
  });
  all.Add<IRM4200DSetFaderOnAction>("IRM4200DSetFaderOnAction", "IRM4200DChannelValueAction",
                                    [](Declaration&) {});
  // Has an address in place of a channel, so it derives from IRM4200DAction and declares its own
  // value pair.
  all.Add<IRM4200DSetLogicAction>("IRM4200DSetLogicAction", "IRM4200DAction", [](Declaration& d) {
    using I = IRM4200DSetLogicAction;
    d.M(bindNative<&I::GetAddress>(), "Function GetAddress : word");
    d.M(bindNative<&I::SetAddress>(), "Procedure SetAddress( iValue : word)");
    d.M(bindNative<&I::GetValue>(), "Function GetValue : boolean");
    d.M(bindNative<&I::SetValue>(), "Procedure SetValue( iValue : boolean)");
  });
  return all.Take();
}

// Script enum members are numbered by their position in the text "( cmSerial, cmTCP )", so cmTCP
// is 1 there. If the C++ order changed, scripts would silently select the other mode.
static_assert(static_cast<int>(TCommunicationMode::cmTCP) == 1,
              "the mode type's script text lists the C++ members in order");

}  // namespace

void TPSImport_DHDInterfaces::Declare(kpascal::ImportContext& context) const {
  // The returned record is dropped; what counts here is the effect on the context.
  DeclareInterfaces(&context);
}

const std::vector<ScriptInterfaceInfo>& TPSImport_DHDInterfaces::Interfaces() {
  // Built on the first call and kept for the life of the program. The scratch context exists only
  // for that one run; just the interface records outlive it.
  static const std::vector<ScriptInterfaceInfo> all = [] {
    kpascal::ImportContext scratch;
    return DeclareInterfaces(&scratch);
  }();
  return all;
}

void TPSImport_DHDTypes::Declare(kpascal::ImportContext& context) const {
  context.AddType("TCommunicationMode", "( cmSerial, cmTCP )");
  kpascal::Value v;
  // Taken from the C++ constant, so scripts and the remote work with the same limit.
  v.i = rm4200d::kMaxAddress;
  context.AddConstant("MAX_RM4200D_ADDRESS", "LongInt", v);
}

void TDHDScriptPlugin::RegisterImports(IScriptHost& host) {
  host.AddPlugin(std::make_shared<TPSImport_DHDInterfaces>());
  host.AddPlugin(std::make_shared<TPSImport_DHDTypes>());
}

void TDHDScriptPlugin::RegisterFunctions(IScriptHost& host) {
  host.AddMethod("function RM4200DRemote(iIndex: integer): IRM4200DRemote;",
                 bindNative<&TDHDScriptPlugin::RM4200DRemote>(Ref<TDHDScriptPlugin>(this)));
}

// Every failure of the lookup leaves as one kind of message with the cause at its end. The missing
// controller is raised inside the try for that reason: untranslated, the script sees "Unable to
// locate remote: No such item".
Ref<IRM4200DRemote> TDHDScriptPlugin::RM4200DRemote(std::int32_t iIndex) {
  try {
    const Ref<IRemoteController> controller = Instance()->GetRemoteController();
    if (!controller) throw EMessage(Tr("No such item"));
    return As<IRM4200DRemote>(controller->FindItemByGUID(IRM4200DRemote::IID, iIndex));
  } catch (const std::exception& e) {
    throw EMessage(TrFormat("Unable to locate remote: %s", {e.what()}));
  }
}

}  // namespace kes
