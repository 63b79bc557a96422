/*
 * Publishes the streaming encoder, its connection list and its connections to scripts, along with
 * the enumerations they use and a function that fetches the encoder. Calls on the encoder and its
 * connections run through a wrapper that, when one fails, collects the casting passwords reachable
 * from the called object and blots them out of the exception text. The enumerations are written as
 * name lists whose positions must match the C++ numbers, which compile-time checks guard. As a
 * host is set up, the types import goes in before the interfaces import, since the headings depend
 * on it. The Encoder function looks its module up anew on each call.
 */
#include "audio/script/BassStreamingScriptPlugin.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "audio/dsp/IBassDSPPlugin.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/tools/ModelTools.h"
#include "platform/kaudio/Caster.h"
#include "scripting/api/ScriptDeclaration.h"

namespace kes {
namespace {

using Declaration = ScriptDeclaration;

// Stored numbers of the enumerations, which the script's ordinals must equal.
static_assert(static_cast<int>(sfOggVorbis) == 1 && static_cast<int>(smJointStereo) == 2);
// Each check takes the last name of its list in Enumerations(): esDisconnected is second there, so
// 1, and ecsError fourth, so 3. A member inserted earlier in the C++ enumeration shifts the number
// and stops the build until the list is brought into line.
static_assert(static_cast<int>(esDisconnected) == 1 && static_cast<int>(ecsError) == 3);
static_assert(static_cast<int>(eoSampleFloat) == 1 && static_cast<int>(afWAV32) == 3);

// Used in two ways: in place of each password found in a text, and as the whole text when the
// passwords could not be read.
constexpr std::string_view kMasked = "***";

// Puts the mask in place of each occurrence of `what`.
std::string ReplaceAll(std::string text, std::string_view what) {
  // An empty string is found at every position, so without this test the loop would insert masks
  // without end. Connections with no password set lead here.
  if (what.empty()) return text;
  // The search goes on behind the inserted mask. With the password "*", "a*b" becomes "a***b" and
  // the search resumes at index 4; resuming at index 1 would find the mask's own stars forever.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + kMasked.size()))
    text.replace(at, what.size(), kMasked);
  return text;
}

// The casting passwords an object called by a script knows: its own as a server connection,
// else those of the connections of the list or of the encoder.
std::vector<std::string> PasswordsOf(const Ref<IInterface>& object) {
  // The result may hold empty strings and duplicates; ReplaceAll copes with both. An exception
  // from any of the calls below goes to Masked, which then withholds the whole text.
  std::vector<std::string> passwords;
  const auto add = [&](const Ref<IInterface>& item) {
    // Items that are not server connections, such as recordings to a file, have no password and
    // are passed over.
    if (Ref<IBaseShoutcastEncoderConnection> c = Query<IBaseShoutcastEncoderConnection>(item))
      passwords.push_back(c->GetPassword());
  };
  add(object);
  Ref<IEncoderConnectionList> list = Query<IEncoderConnectionList>(object);
  // Only an object that is not a list itself is asked for one as an encoder; a plain connection
  // ends up with no list and keeps just what the first add found.
  if (!list)
    if (Ref<IBassStreamingEncoder> encoder = Query<IBassStreamingEncoder>(object))
      list = encoder->GetConnections();
  if (list)
    for (std::int32_t i = 0, count = list->GetCount(); i < count; ++i)
      add(list->GetListItem(i));
  return passwords;
}

// `native` whose exception texts hold no password of the object it is called on (as written
// and as sent in a URL); with `secretArgument`, the call's first argument is one too.
ScriptNative Masked(ScriptNative native, bool secretArgument = false) {
  // Only the function is replaced. The rest of the ScriptNative stays as the binding described it,
  // so the native still presents its own signature and not that of this wrapper.
  native.fn = [inner = std::move(native.fn), secretArgument](kpascal::CallFrame& f) {
    try {
      // Passwords are gathered only after a failure, so a call that succeeds pays nothing for the
      // masking.
      inner(f);
    } catch (const std::exception& e) {
      std::vector<std::string> passwords;
      try {
        // If the called object is not a wrapped interface, the cast gives null and no passwords
        // come from it.
        if (auto* wrapped = dynamic_cast<TScriptInterface*>(f.Self()))
          passwords = PasswordsOf(wrapped->Object());
        // When a password setter fails, the object may still hold the old password while the
        // message quotes the new one, so the new one is taken from the call itself.
        if (secretArgument && f.Count() > 0) passwords.emplace_back(kpascal::Utf8Of(f.Arg(0)));
      } catch (const std::exception&) {
        // Without the passwords nothing of the text can be known to be safe.
        throw Exception(std::string(kMasked));
      }
      std::string text = e.what();
      // Both spellings are needed: a password "p&q" looks different once it is encoded into a URL
      // query, and an error text may quote either form.
      for (const std::string& password : passwords)
        text = ReplaceAll(ReplaceAll(std::move(text), password), kaudio::urlQueryEncode(password));
      // An unchanged text means nothing had to be hidden, so the original exception goes on with
      // its own type. A masked one is thrown as a plain Exception and loses that type, since the
      // original object still carries the old text.
      if (text == e.what()) throw;
      throw Exception(text);
    }
  };
  return native;
}

// The encoder's level in dB through the script's two variables.
void GetLevel(kpascal::CallFrame& f) {
  // The levels go into locals first and reach the script's variables only after the call has
  // returned, so an exception leaves both variables as they were.
  float left = 0, right = 0;
  SelfAs<IBassStreamingEncoder>(f)->GetLevel(left, right);
  f.SetArg(0, kpascal::Val::Real(static_cast<double>(left)));
  f.SetArg(1, kpascal::Val::Real(static_cast<double>(right)));
}

// A getter and setter pair of a server connection's setting.
template <auto Get, auto Set>
void Pair(Declaration& d, const std::string& name, const std::string& type) {
  // Takes two method slots, getter first, so the order of the Pair calls below is slot order too.
  // Pair with "Port" and "integer" declares "Function GetPort : integer" and "Procedure SetPort(
  // iValue : integer)".
  d.M(Masked(bindNative<Get>()), "Function Get" + name + " : " + type);
  // The name is compared with exactly "Password" to mark the argument as secret. A setter for
  // another secret would need this condition extended.
  d.M(Masked(bindNative<Set>(), name == "Password"), "Procedure Set" + name + "( iValue : " + type + ")");
}

// Fills the context and returns the records, parents before children and methods in slot order. A
// new method that can fail with a connection's data in its message should be wrapped in Masked
// like its neighbours.
std::vector<ScriptInterfaceInfo> DeclareAll(kpascal::ImportContext* context) {
  ScriptDeclarations all(context);
  all.Add<IEncoderConnection>("IEncoderConnection", "IConfigObject", [](Declaration& d) {
    // This interface shows no password, but the object behind it may be a server connection, whose
    // errors can quote one. That is why even harmless getters are wrapped here.
    d.M(Masked(bindNative<&IEncoderConnection::GetStream>()), "Function GetStream : HSTREAM");
    d.M(Masked(bindNative<&IEncoderConnection::SetStream>()), "Procedure SetStream( iStream : HSTREAM)");
    d.M(Masked(bindNative<&IEncoderConnection::GetCustomCaption>()), "Function GetCustomCaption : string");
    d.M(Masked(bindNative<&IEncoderConnection::SetCustomCaption>()),
        "Procedure SetCustomCaption( iCaption : string)");
    d.M(Masked(bindNative<&IEncoderConnection::GetState>()), "Function GetState : TEncoderConnectionState");
    d.M(Masked(bindNative<&IEncoderConnection::GetListeners>()), "Function GetListeners : integer");
    d.M(Masked(bindNative<&IEncoderConnection::SetStreamTitle>()),
        "Procedure SetStreamTitle( iTitle : string; iImmediately : boolean)");
    d.M(Masked(bindNative<&IEncoderConnection::ItemStarted>()),
        "Procedure ItemStarted( iItem : IPlaylistItem)");
  });
  all.Add<IEncoderConnectionList>("IEncoderConnectionList", "IConfigObjectList", [](Declaration& d) {
    // An error in a list call can stem from any of its connections, so PasswordsOf walks the whole
    // list.
    d.M(Masked(bindNative<&IEncoderConnectionList::GetItem>()),
        "Function GetItem( iIndex : integer) : IEncoderConnection");
    d.M(Masked(bindNative<&IEncoderConnectionList::GetStream>()), "Function GetStream : HSTREAM");
    d.M(Masked(bindNative<&IEncoderConnectionList::SetStream>()), "Procedure SetStream( iStream : HSTREAM)");
    d.M(Masked(bindNative<&IEncoderConnectionList::SetStreamTitle>()),
        "Procedure SetStreamTitle( iTitle : string; iImmediately : boolean)");
    d.M(Masked(bindNative<&IEncoderConnectionList::ItemStarted>()),
        "Procedure ItemStarted( iItem : IPlaylistItem)");
  });
  using S = IBaseShoutcastEncoderConnection;
  all.Add<S>("IBaseShoutcastEncoderConnection", "IEncoderConnection", [](Declaration& d) {
    Pair<&S::GetHostname, &S::SetHostname>(d, "Hostname", "string");
    Pair<&S::GetPort, &S::SetPort>(d, "Port", "integer");
    // Scripts may move a password to other settings; what they are told of errors never holds it.
    Pair<&S::GetPassword, &S::SetPassword>(d, "Password", "string");
    Pair<&S::GetTitle, &S::SetTitle>(d, "Title", "string");
    Pair<&S::GetURL, &S::SetURL>(d, "URL", "string");
    Pair<&S::GetGenre, &S::SetGenre>(d, "Genre", "string");
    Pair<&S::GetIRC, &S::SetIRC>(d, "IRC", "string");
    Pair<&S::GetICQ, &S::SetICQ>(d, "ICQ", "string");
    Pair<&S::GetAIM, &S::SetAIM>(d, "AIM", "string");
    Pair<&S::GetDescription, &S::SetDescription>(d, "Description", "string");
    Pair<&S::GetLogFormat, &S::SetLogFormat>(d, "LogFormat", "string");
    Pair<&S::GetTitleUpdateDelay, &S::SetTitleUpdateDelay>(d, "TitleUpdateDelay", "integer");
    // TPlaylistItemTypes, like IPlaylistItem above, is not declared by the streaming types import;
    // the host needs it from another import.
    Pair<&S::GetIncludeItemTypes, &S::SetIncludeItemTypes>(d, "IncludeItemTypes", "TPlaylistItemTypes");
    Pair<&S::GetBitrate, &S::SetBitrate>(d, "Bitrate", "integer");
    Pair<&S::GetMode, &S::SetMode>(d, "Mode", "TBassStreamingMode");
    Pair<&S::GetEncoderOptions, &S::SetEncoderOptions>(d, "EncoderOptions", "string");
    Pair<&S::GetPublic, &S::SetPublic>(d, "Public", "boolean");
    Pair<&S::GetCountListeners, &S::SetCountListeners>(d, "CountListeners", "boolean");
    Pair<&S::GetNoStreaming, &S::SetNoStreaming>(d, "NoStreaming", "boolean");
    Pair<&S::GetConnectDelay, &S::SetConnectDelay>(d, "ConnectDelay", "integer");
    Pair<&S::GetReconnectDelay, &S::SetReconnectDelay>(d, "ReconnectDelay", "integer");
  });
  all.Add<IShoutcastEncoderConnection>("IShoutcastEncoderConnection", "IBaseShoutcastEncoderConnection",
                                       [](Declaration&) {});
  using C = IIcecastEncoderConnection;
  all.Add<C>("IIcecastEncoderConnection", "IBaseShoutcastEncoderConnection", [](Declaration& d) {
    Pair<&C::GetMount, &C::SetMount>(d, "Mount", "string");
    Pair<&C::GetAudioFormat, &C::SetAudioFormat>(d, "AudioFormat", "TBassStreamingFormat");
  });
  using A = IAircheckEncoderConnection;
  all.Add<A>("IAircheckEncoderConnection", "IEncoderConnection", [](Declaration& d) {
    Pair<&A::GetDirectory, &A::SetDirectory>(d, "Directory", "string");
    Pair<&A::GetFilenameFormat, &A::SetFilenameFormat>(d, "FilenameFormat", "string");
    // Not the same type as the server's AudioFormat: both have Ogg Vorbis at ordinal 1, but only
    // this enumeration goes on to the two WAV formats.
    Pair<&A::GetAudioFormat, &A::SetAudioFormat>(d, "AudioFormat", "TAircheckFormat");
    Pair<&A::GetBitrate, &A::SetBitrate>(d, "Bitrate", "integer");
    Pair<&A::GetMode, &A::SetMode>(d, "Mode", "TBassStreamingMode");
    Pair<&A::GetSplitDuration, &A::SetSplitDuration>(d, "SplitDuration", "integer");
  });
  using E = IBassStreamingEncoder;
  all.Add<E>("IBassStreamingEncoder", "IAudioDevice", [](Declaration& d) {
    Pair<&E::GetSamplerate, &E::SetSamplerate>(d, "Samplerate", "integer");
    Pair<&E::GetBufferSize, &E::SetBufferSize>(d, "BufferSize", "integer");
    Pair<&E::GetRecordDevice, &E::SetRecordDevice>(d, "RecordDevice", "integer");
    Pair<&E::GetLiveFeedEnabled, &E::SetLiveFeedEnabled>(d, "LiveFeedEnabled", "boolean");
    Pair<&E::GetLocalOutputEnabled, &E::SetLocalOutputEnabled>(d, "LocalOutputEnabled", "boolean");
    Pair<&E::GetPlaybackDevice, &E::SetPlaybackDevice>(d, "PlaybackDevice", "integer");
    Pair<&E::GetPlaybackSpeakers, &E::SetPlaybackSpeakers>(d, "PlaybackSpeakers", "integer");
    Pair<&E::GetOptions, &E::SetOptions>(d, "Options", "TEncoderOptions");
    d.M(Masked(bindNative<&E::GetState>()), "Function GetState : TEncoderState");
    d.M(Masked(bindNative<&E::Connect>()), "Procedure Connect( iAsync : boolean)");
    d.M(Masked(bindNative<&E::Disconnect>()), "Procedure Disconnect");
    // The native works on the raw call frame, so no C++ signature is compared with the heading.
    // The argument order, left at 0 and right at 1, has to be kept in step with GetLevel by hand.
    d.M(Masked(UncheckedNative(&GetLevel)), "Procedure GetLevel( var oLeft, oRight : single)");
    d.M(Masked(bindNative<&E::GetConnections>()), "Function GetConnections : IEncoderConnectionList");
    // A type of the audio module's import: without it this slot stays, but cannot be called.
    d.M(Masked(bindNative<&E::GetDSPPlugins>()), "Function GetDSPPlugins : IBassDSPPluginList");
  });
  all.Add<IBassStreamingModule>("IBassStreamingModule", "IModule", [](Declaration& d) {
    d.M(bindNative<&IBassStreamingModule::GetEncoder>(), "Function GetEncoder : IBassStreamingEncoder");
  });
  // The configuration page lives in the GUI layer; scripts can only name it.
  all.Add("IBassStreamingConfigPage", "IInterface", "{86889DEB-D38E-4618-B53C-199C8B5EE25C}",
          [](Declaration&) {});
  return all.Take();
}

}  // namespace

// A member's position here is its ordinal in scripts, so names must stand in the order of the C++
// enumerations; the assertions near the top check the last of each.
const std::vector<std::pair<std::string, std::vector<std::string>>>&
TPSImport_BassStreamingTypes::Enumerations() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> all = {
      {"TBassStreamingFormat", {"sfMP3", "sfOggVorbis"}},
      {"TBassStreamingMode", {"smMono", "smStereo", "smJointStereo"}},
      {"TEncoderState", {"esConnected", "esDisconnected"}},
      {"TEncoderConnectionState", {"ecsConnected", "ecsConnecting", "ecsDisconnected", "ecsError"}},
      {"TEncoderOption", {"eoLinkOnAir", "eoSampleFloat"}},
      {"TAircheckFormat", {"afMP3", "afOggVorbis", "afWAV16", "afWAV32"}},
  };
  return all;
}

void TPSImport_BassStreamingTypes::Declare(kpascal::ImportContext& context) const {
  context.AddType("HSTREAM", "cardinal");
  for (const auto& [name, members] : Enumerations()) {
    // The text starts as "(" with length 1, so the first member gets a space and later ones a
    // comma: the first entry becomes "( sfMP3, sfOggVorbis )".
    std::string text = "(";
    for (const std::string& member : members)
      text += (text.size() > 1 ? ", " : " ") + member;
    context.AddType(name, text + " )");
    // The set is declared right after its element type, which it names. The other enumerations
    // have no set.
    if (name == "TEncoderOption") context.AddType("TEncoderOptions", "set of TEncoderOption");
  }
  kpascal::Value none;
  // The number is taken from an empty C++ set, not typed in, and is exported as a plain integer.
  none.i = static_cast<std::int64_t>(TEncoderOptions{}.Bits());
  context.AddConstant("DefaultEncoderOptions", "LongInt", none);
}

void TPSImport_BassStreamingInterfaces::Declare(kpascal::ImportContext& context) const {
  DeclareAll(&context);
}

// Shared by all callers and built once, on first use, through the same DeclareAll as a host's
// import.
const std::vector<ScriptInterfaceInfo>& TPSImport_BassStreamingInterfaces::Interfaces() {
  static const std::vector<ScriptInterfaceInfo> all = [] {
    kpascal::ImportContext scratch;
    return DeclareAll(&scratch);
  }();
  return all;
}

void TBassStreamingScriptPlugin::RegisterImports(IScriptHost& host) {
  host.AddPlugin(std::make_shared<TPSImport_BassStreamingTypes>());
  host.AddPlugin(std::make_shared<TPSImport_BassStreamingInterfaces>());
}

// The binding is given a counted Ref to this plug-in, not a bare pointer, because scripts call the
// function long after this method has returned.
void TBassStreamingScriptPlugin::RegisterFunctions(IScriptHost& host) {
  host.AddMethod("function Encoder: IBassStreamingEncoder;",
                 bindNative<&TBassStreamingScriptPlugin::Encoder>(Ref<TBassStreamingScriptPlugin>(this)));
}

Ref<IBassStreamingEncoder> TBassStreamingScriptPlugin::Encoder() {
  // Nothing is cached, so each call sees the module and encoder as they are at that moment. The
  // `true` asks for a failure when no such module is found; a module without an encoder gives
  // null.
  return As<IBassStreamingModule>(FindModule(Instance(), IBassStreamingModule::IID, true))->GetEncoder();
}

}  // namespace kes
