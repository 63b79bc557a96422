/*
 * Publishes the console remotes to scripts and turns the remotes' messages into script events.
 * DeclareInterfaces builds the interface table for a compiling script's context and, with a
 * throwaway context, for the list that Interfaces keeps. TSASScriptPlugin adds both imports to the
 * host and a function whose result type, ISASRemote, comes from the first of them.
 * TSASNotificationScriptPlugin works the other way: its constructor registers a filler per message
 * type, which checks the parameters, looks up the sending remote and fills the event's arguments.
 */
#include "remote/script/SASScriptPlugins.h"

#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "remote/sas/SASFrames.h"

namespace kes {

namespace {

using Declaration = ScriptDeclaration;

// The 15 is the number of Add calls below, so a new interface changes both. A parent that is
// declared here is added before its children, as with ISASAction, ISASSourceAction and
// ISASSourceLevelAction; keep that order when inserting one. The result describes the declared
// interfaces, while the declarations themselves go into the context.
std::vector<ScriptInterfaceInfo> DeclareInterfaces(kpascal::ImportContext* context) {
  ScriptDeclarations all(context, 15);
  // Each entry pairs a native method with the heading scripts compile against. The two must agree
  // in parameter order and types, and the entries stay in slot order, so a method is not to be
  // moved for the sake of tidiness.
  all.Add<ISASRemote>("ISASRemote", "IUNKNOWN", [](Declaration& d) {
    using I = ISASRemote;
    d.M(bindNative<&I::GetPlayerSourceName>(),
        "Function GetPlayerSourceName( iPlaylist, iPlayer : integer) : string");
    d.M(bindNative<&I::SetPlayerSourceName>(),
        "Procedure SetPlayerSourceName( iPlaylist, iPlayer : integer; iValue : string)");
    d.M(bindNative<&I::GetPlayerGPI>(), "Function GetPlayerGPI( iPlaylist, iPlayer : integer) : byte");
    d.M(bindNative<&I::SetPlayerGPI>(),
        "Procedure SetPlayerGPI( iPlaylist, iPlayer : integer; iValue : byte)");
    // The heading names TSASPlayerOptions only as text. The type itself is declared by
    // TPSImport_SASTypes, so the two imports belong together.
    d.M(bindNative<&I::GetPlayerOptions>(),
        "Function GetPlayerOptions( iPlaylist, iPlayer : integer) : TSASPlayerOptions");
    d.M(bindNative<&I::SetPlayerOptions>(),
        "Procedure SetPlayerOptions( iPlaylist, iPlayer : integer; iValue : TSASPlayerOptions)");
    d.M(bindNative<&I::GetGPIOnCommand>(), "Function GetGPIOnCommand( iIndex : integer) : string");
    d.M(bindNative<&I::SetGPIOnCommand>(), "Procedure SetGPIOnCommand( iIndex : integer; iValue : string)");
    d.M(bindNative<&I::GetGPIOffCommand>(), "Function GetGPIOffCommand( iIndex : integer) : string");
    d.M(bindNative<&I::SetGPIOffCommand>(), "Procedure SetGPIOffCommand( iIndex : integer; iValue : string)");
    d.M(bindNative<&I::GetOtherSources>(), "Function GetOtherSources : IStrings");
    d.M(bindNative<&I::SetOtherSources>(), "Procedure SetOtherSources( iValue : IStrings)");
    d.M(bindNative<&I::SendCommand>(), "Procedure SendCommand( iCommand : byte; iData : AnsiString)");
    d.M(bindNative<&I::GetFader>(), "Function GetFader( iSourceName : string) : byte");
    d.M(bindNative<&I::GetAllSources>(), "Function GetAllSources : IStrings");
    d.M(bindNative<&I::SetFaderInputGain>(),
        "Procedure SetFaderInputGain( iSourceName : string; iLevel : ShortInt)");
    d.M(bindNative<&I::SetFaderLevel>(),
        "Procedure SetFaderLevel( iSourceName : string; iLevel : ShortInt; iFadeTime : word)");
    d.M(bindNative<&I::SetPrelisten1On>(), "Procedure SetPrelisten1On( iSourceName : string)");
    d.M(bindNative<&I::SetPrelisten1Off>(), "Procedure SetPrelisten1Off( iSourceName : string)");
    d.M(bindNative<&I::SetGPI>(), "Procedure SetGPI( iNumber, iValue : byte)");
    d.M(bindNative<&I::SetFaderStart>(), "Procedure SetFaderStart( iSourceName : string; iStatus : byte)");
    d.M(bindNative<&I::FetchFaderStatus>(), "Procedure FetchFaderStatus( iSourceName : string)");
    d.M(bindNative<&I::GetFaderStatus>(), "Function GetFaderStatus( iSourceName : string) : byte");
    d.M(bindNative<&I::FetchFaderLevel>(), "Procedure FetchFaderLevel( iSourceName : string)");
    d.M(bindNative<&I::GetFaderLevel>(), "Function GetFaderLevel( iSourceName : string) : ShortInt");
  });
  // The transports add only their connection settings to what ISASRemote offers. The port is text
  // here but an integer for the IP remote below, so a script cannot treat the two alike.
  all.Add<ISerialSASRemote>("ISerialSASRemote", "ISASRemote", [](Declaration& d) {
    d.M(bindNative<&ISerialSASRemote::GetPort>(), "Function GetPort : string");
    d.M(bindNative<&ISerialSASRemote::SetPort>(), "Procedure SetPort( iValue : string)");
  });
  all.Add<IIPSASRemote>("IIPSASRemote", "ISASRemote", [](Declaration& d) {
    d.M(bindNative<&IIPSASRemote::GetHost>(), "Function GetHost : string");
    d.M(bindNative<&IIPSASRemote::SetHost>(), "Procedure SetHost( iValue : string)");
    d.M(bindNative<&IIPSASRemote::GetPort>(), "Function GetPort : integer");
    d.M(bindNative<&IIPSASRemote::SetPort>(), "Procedure SetPort( iValue : integer)");
  });
  // An empty declaration still has a use: it gives scripts the type's name and gives the
  // interfaces below a parent to derive from.
  all.Add<ISASAction>("ISASAction", "IRemoteAction", [](Declaration&) {});
  all.Add<ISASSourceAction>("ISASSourceAction", "ISASAction", [](Declaration& d) {
    d.M(bindNative<&ISASSourceAction::GetSourceName>(), "Function GetSourceName : string");
    d.M(bindNative<&ISASSourceAction::SetSourceName>(), "Procedure SetSourceName( iValue : string)");
  });
  all.Add<ISASSourceLevelAction>("ISASSourceLevelAction", "ISASSourceAction", [](Declaration& d) {
    d.M(bindNative<&ISASSourceLevelAction::GetLevel>(), "Function GetLevel : ShortInt");
    d.M(bindNative<&ISASSourceLevelAction::SetLevel>(), "Procedure SetLevel( iValue : ShortInt)");
  });
  // A fader level action is put together along the chain: the source name comes from
  // ISASSourceAction, the level from ISASSourceLevelAction, and only the fade time is added here.
  all.Add<ISASSetFaderLevelAction>("ISASSetFaderLevelAction", "ISASSourceLevelAction", [](Declaration& d) {
    d.M(bindNative<&ISASSetFaderLevelAction::GetFadeTime>(), "Function GetFadeTime : word");
    d.M(bindNative<&ISASSetFaderLevelAction::SetFadeTime>(), "Procedure SetFadeTime( iValue : word)");
  });
  all.Add<ISASSetFaderInputGainAction>("ISASSetFaderInputGainAction", "ISASSourceLevelAction",
                                       [](Declaration&) {});
  all.Add<ISASSetPFLOnAction>("ISASSetPFLOnAction", "ISASSourceAction", [](Declaration&) {});
  all.Add<ISASSetPFLOffAction>("ISASSetPFLOffAction", "ISASSourceAction", [](Declaration&) {});
  all.Add<ISASSetFaderStartOnAction>("ISASSetFaderStartOnAction", "ISASSourceAction", [](Declaration&) {});
  all.Add<ISASSetFaderStartOffAction>("ISASSetFaderStartOffAction", "ISASSourceAction", [](Declaration&) {});
  // The number sits in this common parent, so the on and off actions below share it and differ by
  // type alone.
  all.Add<ISASSetGPIAction>("ISASSetGPIAction", "ISASAction", [](Declaration& d) {
    d.M(bindNative<&ISASSetGPIAction::GetNumber>(), "Function GetNumber : byte");
    d.M(bindNative<&ISASSetGPIAction::SetNumber>(), "Procedure SetNumber( iValue : byte)");
  });
  all.Add<ISASSetGPIOnAction>("ISASSetGPIOnAction", "ISASSetGPIAction", [](Declaration&) {});
  all.Add<ISASSetGPIOffAction>("ISASSetGPIOffAction", "ISASSetGPIAction", [](Declaration&) {});
  return all.Take();
}

// One script constant. The name is a bare pointer, which suits the string literals that the macro
// below produces, as they live as long as the program.
struct CommandConstant {
  const char* name;
  std::uint8_t number;
};

// Builds the script's name and the value from one token, so the two cannot drift apart: SAS_RESET
// becomes the pair "SAS_RESET" and sas::SAS_RESET. A misspelt command does not compile.
#define KES_SAS_COMMAND(name) \
  CommandConstant {           \
#name, sas::name          \
  }
// In the order scripts have always seen them: the commands the system itself uses first.
constexpr CommandConstant kCommands[] = {
    KES_SAS_COMMAND(SAS_GET_DEVSTATUS),
    KES_SAS_COMMAND(SAS_DEVSTATUS),
    KES_SAS_COMMAND(SAS_GET_FADERSTATUS),
    KES_SAS_COMMAND(SAS_FADERSTATUS),
    KES_SAS_COMMAND(SAS_SELECT_SOURCE),
    KES_SAS_COMMAND(SAS_SOURCE_SELECTED),
    KES_SAS_COMMAND(SAS_DESELECT_SOURCE),
    KES_SAS_COMMAND(SAS_SOURCE_DESELECTED),
    KES_SAS_COMMAND(SAS_SET_FADER_INPUT_GAIN),
    KES_SAS_COMMAND(SAS_SET_FADER_LEVEL),
    KES_SAS_COMMAND(SAS_SET_PRELISTEN1_ON),
    KES_SAS_COMMAND(SAS_SET_PRELISTEN1_OFF),
    KES_SAS_COMMAND(SAS_GET_FADER_LEVEL),
    KES_SAS_COMMAND(SAS_FADER_LEVEL),
    KES_SAS_COMMAND(SAS_SET_GPI),
    KES_SAS_COMMAND(SAS_GPI_EVENT),
    KES_SAS_COMMAND(SAS_SET_PROTOCOL),
    KES_SAS_COMMAND(SAS_SOURCE_STATUS),
    KES_SAS_COMMAND(SAS_DESKSTATUS),
    KES_SAS_COMMAND(SAS_GET_FADER_INPUT_GAIN),
    KES_SAS_COMMAND(SAS_FADER_INPUT_GAIN),
    KES_SAS_COMMAND(SAS_SET_FADER_START),
    KES_SAS_COMMAND(SAS_RESET),
    KES_SAS_COMMAND(SAS_GET_SAS_INPUTROUTING),
    KES_SAS_COMMAND(SAS_INPUTROUTING),
    KES_SAS_COMMAND(SAS_BUTTON_PUSHED),
    KES_SAS_COMMAND(SAS_BUTTON_RELEASED),
    KES_SAS_COMMAND(SAS_SET_SAS_INPUTROUTING),
    KES_SAS_COMMAND(SAS_SET_DISPLAY),
    KES_SAS_COMMAND(SAS_SET_FADER_DISPLAY_1),
    KES_SAS_COMMAND(SAS_SET_FADER_DISPLAY_2),
    KES_SAS_COMMAND(SAS_SET_BUTTONTEXT),
    KES_SAS_COMMAND(SAS_SET_BUTTONLIGHT),
    KES_SAS_COMMAND(SAS_SET_FADER_READY),
    KES_SAS_COMMAND(SAS_CHANNEL_BUTTON_PUSHED),
    KES_SAS_COMMAND(SAS_SET_CHANNEL_BUTTONLIGHT),
    KES_SAS_COMMAND(SAS_SET_CHANNEL_BUTTONTEXT),
    KES_SAS_COMMAND(SAS_STOP_PLAYTIME),
    KES_SAS_COMMAND(SAS_START_PLAYTIME),
    KES_SAS_COMMAND(SAS_RESET_FADER_READY),
    KES_SAS_COMMAND(SAS_NEXT_SOURCE),
    KES_SAS_COMMAND(SAS_SET_NEXT_BUTTONLIGHT),
    KES_SAS_COMMAND(SAS_ACCESS_FADER),
    KES_SAS_COMMAND(SAS_SET_FADER_AUX_MODE),
    KES_SAS_COMMAND(SAS_SET_ZI),
    KES_SAS_COMMAND(SAS_SET_NEXT_TEXT),
    KES_SAS_COMMAND(SAS_SET_PRELISTEN2_ON),
    KES_SAS_COMMAND(SAS_SET_PRELISTEN2_OFF),
    KES_SAS_COMMAND(SAS_INIT_DOWNLOAD),
    KES_SAS_COMMAND(SAS_NEED_DOWNLOAD),
    KES_SAS_COMMAND(SAS_START_DOWNLOAD),
    KES_SAS_COMMAND(SAS_ERROR_DOWNLOAD),
    KES_SAS_COMMAND(SAS_PROGRAM_STARTED),
    KES_SAS_COMMAND(SAS_SEND_SES_STATUS),
    KES_SAS_COMMAND(SAS_REQUEST_SES_STATUS),
    KES_SAS_COMMAND(SAS_SET_OUTPUT_KS),
    KES_SAS_COMMAND(SAS_OUTPUT_KS),
};
#undef KES_SAS_COMMAND
// Stops the build when an entry is added or dropped without this count being changed too.
static_assert(std::size(kCommands) == 57, "the vocabulary has 57 numbers (24 is not assigned)");

// Pascal numbers the members of an enumeration from 0, so the text "( spoPFL, spoUsePause )" gives
// spoUsePause the value 1. If the C++ order changed alone, scripts would set one option and the
// remote would read the other; this check turns that into a build error.
static_assert(static_cast<int>(TSASPlayerOption::spoUsePause) == 1,
              "the option type's script text lists the C++ members in order");

}  // namespace

// Only the effect on the context matters here; the returned list is dropped.
void TPSImport_SASInterface::Declare(kpascal::ImportContext& context) const {
  DeclareInterfaces(&context);
}

// The list is built on the first call and then shared by reference for the rest of the run. The
// language makes the initialisation of a local static safe against simultaneous first calls. The
// scratch context ends with the lambda, so nothing kept in the list may point into it.
const std::vector<ScriptInterfaceInfo>& TPSImport_SASInterface::Interfaces() {
  static const std::vector<ScriptInterfaceInfo> all = [] {
    kpascal::ImportContext scratch;
    return DeclareInterfaces(&scratch);
  }();
  return all;
}

// One value object serves all the constants: its integer is set anew before each AddConstant call,
// and a new constant must do the same or it repeats the number before it.
void TPSImport_SASTypes::Declare(kpascal::ImportContext& context) const {
  kpascal::Value v;
  v.i = SAS_MAX_GPI;
  context.AddConstant("SAS_MAX_GPI", "LongInt", v);
  for (const auto& [name, ch] :
       {std::pair{"SAS_STX", SAS_STX}, std::pair{"SAS_ACK", SAS_ACK}, std::pair{"SAS_NAK", SAS_NAK}}) {
    // Plain char may be signed, and a byte above 127 would then turn negative. Going through
    // unsigned char keeps the range 0 to 255: the byte 0x81 gives 129, not -127.
    v.i = static_cast<unsigned char>(ch);
    context.AddConstant(name, "Char", v);
  }
  for (const CommandConstant& c : kCommands) {
    v.i = c.number;
    context.AddConstant(c.name, "LongWord", v);
  }
  // The enumeration comes first because the set type on the next line refers to it by name.
  context.AddType("TSASPlayerOption", "( spoPFL, spoUsePause )");
  context.AddType("TSASPlayerOptions", "set of TSASPlayerOption");
  // Only the automatic PFL switch, as scripts have always had it; an unconfigured deck of the
  // remote itself has both options.
  v.i = 1;
  // A Pascal set keeps the member with ordinal n as bit n, so 1 holds spoPFL alone (bit 0), and
  // both options together would be 1 + 2 = 3. The constant is declared as a number, not as a
  // TSASPlayerOptions set.
  context.AddConstant("DefaultSASPlayerOptions", "LongInt", v);
}

// Both components are created anew for each host. They have no fields of their own, so hosts share
// nothing through them.
void TSASScriptPlugin::RegisterImports(IScriptHost& host) {
  host.AddPlugin(std::make_shared<TPSImport_SASInterface>());
  host.AddPlugin(std::make_shared<TPSImport_SASTypes>());
}

void TSASScriptPlugin::RegisterFunctions(IScriptHost& host) {
  // The method is bound to a Ref to this plug-in instead of a bare pointer, as the host calls it
  // later, while scripts run.
  host.AddMethod("function SASRemote(iIndex: integer): ISASRemote;",
                 bindNative<&TSASScriptPlugin::SASRemote>(Ref<TSASScriptPlugin>(this)));
}

// Three cases end in the same error: there is no remote controller, the lookup raises an
// Exception, or the item found does not yield an ISASRemote. With two console remotes, indexes 0
// and 1 succeed and 2 raises "No such remote (2)." A script therefore never receives nil from this
// function. Only Exception and its descendants are swallowed; anything else passes through.
Ref<ISASRemote> TSASScriptPlugin::SASRemote(std::int32_t iIndex) {
  const Ref<IRemoteController> controller = Instance()->GetRemoteController();
  Ref<ISASRemote> remote;
  if (controller) {
    try {
      remote = Query<ISASRemote>(controller->FindItemByGUID(ISASRemote::IID, iIndex));
    } catch (const Exception&) {  // "No such item": the script's own text follows
    }
  }
  if (!remote) throw EMessage(TrFormat("No such remote (%s).", {std::to_string(iIndex)}));
  return remote;
}

// The template arguments of AddEvent are the event's parameter types in order, and the filler must
// assign args to match. A filler that returns false suppresses the event, so the parameter check
// stands before any read of the message's data.
TSASNotificationScriptPlugin::TSASNotificationScriptPlugin(Ref<IInstanceData> instance)
    : TBaseNotificationScriptPlugin(std::move(instance)) {
  // The event has three arguments but the message needs only two parameters: the remote is found
  // through the message's sender, not its data. Parameter 0 is read as an integer and parameter 1
  // as text.
  AddEvent<Ref<ISASRemote>, std::int32_t, std::string>(
      std::string(kSASCommandMessage), "ONSASCOMMAND", [this](IBaseMessage& m, auto& args) {
        if (!HasParameters(m, 2)) return false;
        args = {SenderOf(m), MessageInteger(m, 0), MessageString(m, 1)};
        return true;
      });
  // The two message types differ only in the event's name, which is chosen while registering. The
  // filler does not capture the loop variable, so it does not depend on it once the loop has
  // ended.
  for (const std::string_view type : {kSASPrelisten1OnMessage, kSASPrelisten1OffMessage}) {
    AddEvent<Ref<ISASRemote>, std::string>(std::string(type),
                                           type == kSASPrelisten1OnMessage ? "ONSASPFLON" : "ONSASPFLOFF",
                                           [this](IBaseMessage& m, auto& args) {
                                             if (!HasParameters(m, 1)) return false;
                                             args = {SenderOf(m), MessageString(m, 0)};
                                             return true;
                                           });
  }
  // The same pattern as above, except that the single parameter is read as an integer instead of a
  // source's text.
  for (const std::string_view type : {kSASGPIOnMessage, kSASGPIOffMessage}) {
    AddEvent<Ref<ISASRemote>, std::int32_t>(std::string(type),
                                            type == kSASGPIOnMessage ? "ONSASGPION" : "ONSASGPIOFF",
                                            [this](IBaseMessage& m, auto& args) {
                                              if (!HasParameters(m, 1)) return false;
                                              args = {SenderOf(m), MessageInteger(m, 0)};
                                              return true;
                                            });
  }
}

// A null result does not stop the event: the fillers pass it on, so script handlers must be ready
// for a nil remote.
Ref<ISASRemote> TSASNotificationScriptPlugin::SenderOf(IBaseMessage& message) {
  const Ref<IRemoteController> controller = Instance()->GetRemoteController();
  return controller ? Query<ISASRemote>(controller->FindByID(message.GetSender())) : nullptr;
}

// Surplus parameters are accepted and ignored: with a count of 2, a message with three passes and
// one with a single value fails. Without a logger the skip leaves no trace, but the result is the
// same.
bool TSASNotificationScriptPlugin::HasParameters(IBaseMessage& message, std::int32_t count) {
  if (message.GetDataCount() >= count) return true;
  if (Ref<ILogger> logger = Instance()->GetLogger())
    logger->SystemLog(TLogCategory::lcDebug,
                      TrFormat("%s without its parameters: no event", {message.GetMessageType()}));
  return false;
}

}  // namespace kes
