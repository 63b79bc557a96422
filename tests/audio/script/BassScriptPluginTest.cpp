// The audio and streaming script imports: their declarations against the C++ headers, and
// scripts driving the offline backend's devices and the encoder against a local icecast2.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/script/BassScriptPlugin.h"
#include "audio/script/BassStreamingScriptPlugin.h"
#include "audio/streaming/BassStreamingEncoder.h"
#include "audio/streaming/BassStreamingModule.h"
#include "audio/streaming/ShoutcastEncoderConnection.h"
#include "core/module/ModuleList.h"
#include "platform/pascal/Host.h"
#include "scripting/KestrovaScript.h"
#include "scripting/api/ClassesImport.h"
#include "scripting/api/KestrovaInterfacesImport.h"
#include "scripting/api/KestrovaTypesImport.h"
#include "scripting/api/XMLInterfaceImport.h"
#include "tests/audio/AutomationTestSupport.h"
#include "tests/scripting/ScriptImportChecks.h"
#include "tests/support/IcecastServer.h"

namespace kes::test {
namespace {

using namespace std::chrono_literals;

// The core's imports, then the audio layer's and (with `streaming`) the encoder's, as the hosts
// add them.
struct AudioRegistry {
  explicit AudioRegistry(bool audio, bool streaming) {
    // The class library first, whose TStream the XML functions name.
    std::vector<std::shared_ptr<kpascal::ImportComponent>> components = {
        std::make_shared<TPSImport_Classes>(), std::make_shared<TPSImport_XMLInterface>(),
        std::make_shared<TPSImport_KestrovaTypes>(), std::make_shared<TPSImport_KestrovaInterfaces>()};
    // Types go in ahead of the interfaces whose headings name them. The same order holds for the
    // streaming pair below.
    if (audio) {
      components.push_back(std::make_shared<TPSImport_BassTypes>());
      components.push_back(std::make_shared<TPSImport_BassInterfaces>());
    }
    if (streaming) {
      components.push_back(std::make_shared<TPSImport_BassStreamingTypes>());
      components.push_back(std::make_shared<TPSImport_BassStreamingInterfaces>());
    }
    // Add reports the names it could not resolve at that moment. They are collected apart from
    // those still open after ResolveAll, so a test can tell a wrong order of imports from a name
    // that is missing altogether.
    for (const auto& component : components)
      for (std::string& name : host.Add(component))
        unresolvedAtAdd.push_back(std::move(name));
    unresolved = registry.ResolveAll();
  }
  // Declared before the host, which keeps a reference to it, so the registry is built first and
  // destroyed last.
  kpascal::HostRegistry registry;
  kpascal::ImportHost host{registry};
  std::vector<std::string> unresolvedAtAdd, unresolved;
};

// One list of both imports, audio first, shared by the tests so that an interface added to either
// is covered without further changes.
std::vector<ScriptInterfaceInfo> AllInterfaces() {
  std::vector<ScriptInterfaceInfo> all = TPSImport_BassInterfaces::Interfaces();
  for (const ScriptInterfaceInfo& info : TPSImport_BassStreamingInterfaces::Interfaces())
    all.push_back(info);
  return all;
}

TEST(AudioScriptImports, EveryDeclarationResolvesOnceAndNoNameOfTheCoreIsDeclaredAgain) {
  AudioRegistry api(true, true);
  // All open names are joined so that a failure shows the full list at once.
  std::string unresolved;
  for (const std::string& name : api.unresolved)
    unresolved += name + " ";
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // vector.
  EXPECT_TRUE(api.unresolvedAtAdd.empty()) << api.unresolvedAtAdd.front();
  EXPECT_TRUE(api.unresolved.empty()) << unresolved;

  // A second registry with nothing but the core's imports. It answers whether a name was already
  // taken before the audio layer came.
  AudioRegistry core(false, false);
  std::set<std::string> seen;
  // Constants and types that no list supplies are named by hand; enumerations and interfaces are
  // added from the imports' own tables. A new plain constant has to be entered here to be checked.
  std::vector<std::string> names = {"BASS_FILE_CLOSE", "BASS_FILE_READ",           "BASS_FILE_LEN",
                                    "BASS_FILE_SEEK",  "TBassDeviceOption",        "TBassDeviceOptions",
                                    "EBassAudio",      "DefaultBassDeviceOptions", "HSTREAM",
                                    "TEncoderOptions", "DefaultEncoderOptions"};
  for (const auto& [type, members] : TPSImport_BassStreamingTypes::Enumerations()) {
    names.push_back(type);
    names.insert(names.end(), members.begin(), members.end());
  }
  for (const ScriptInterfaceInfo& info : AllInterfaces())
    names.push_back(info.name);
  for (const std::string& name : names) {
    // The key is what the registry compares names by, so two spellings that it treats as one count
    // as a duplicate.
    EXPECT_TRUE(seen.insert(kpascal::NameKey(name)).second) << name << " is declared twice";
    EXPECT_EQ(core.registry.Find(name).symbol, nullptr) << name << " is the core's already";
    // A name can be present and still be marked unresolved, which is why both are checked.
    const auto found = api.registry.Find(name);
    EXPECT_NE(found.symbol, nullptr) << name;
    EXPECT_FALSE(found.unresolved) << name;
  }
  // The one name both imports declare, alike, so that either alone has it.
  AudioRegistry streamingOnly(false, true);
  // The same result is wanted with both imports together and with streaming alone: HSTREAM is the
  // built-in Cardinal type in each.
  for (AudioRegistry* r : {&api, &streamingOnly}) {
    const auto found = r->registry.Find("HSTREAM");
    ASSERT_NE(found.symbol, nullptr);
    EXPECT_EQ(found.symbol->type, kpascal::BuiltinTypes::Get().byName("Cardinal"));
  }
}

// Each interface keeps its parent, its GUID (the one core's registry answers queries with) and
// one resolved slot per method; no heading is refused by its C++ member.
TEST(AudioScriptImports, EveryInterfaceAndMethodResolvesWithItsGuid) {
  AudioRegistry api(true, true);
  ExpectInterfacesDeclared(api.registry, AllInterfaces());
}

TEST(AudioScriptImports, MethodsFollowTheHeadersInOrder) {
  const auto headers = HeaderInterfaces({KES_SOURCE_DIR "/audio", KES_SOURCE_DIR "/core/interfaces"});
  // Stops early if the scan of the headers found nothing useful, for instance with a wrong source
  // path. Otherwise each interface would be reported as having no header.
  ASSERT_GT(headers.count("IBassManager"), 0U);
  for (const ScriptInterfaceInfo& info : AllInterfaces()) {
    const auto header = headers.find(info.name);
    if (header == headers.end()) {
      // Only a name for scripts until its header lands: then its methods are registered.
      EXPECT_TRUE(info.methods.empty()) << info.name;
      EXPECT_EQ(info.name, "IBassStreamingConfigPage") << info.name << " has no header";
      continue;
    }
    // Compares whole lists, so a missing, extra or swapped method fails. Order counts because the
    // methods are matched to slots by position.
    EXPECT_EQ(MethodNames(info.methods), header->second) << info.name;
  }
}

// The script's ordinals are the stored numbers of the C++ enumerations.
TEST(AudioScriptImports, EnumerationMembersHaveTheCppValues) {
  AudioRegistry api(true, true);
  // Samples from each enumeration rather than all members. A member inserted ahead of one of these
  // in the script's declaration shifts its ordinal and fails the comparison.
  const std::vector<std::pair<std::string, int>> members = {
      {"bdoForceMultichannel", static_cast<int>(bdoForceMultichannel)},
      {"bdoKeepOpen", static_cast<int>(bdoKeepOpen)},
      {"sfOggVorbis", static_cast<int>(sfOggVorbis)},
      {"smJointStereo", static_cast<int>(smJointStereo)},
      {"esDisconnected", static_cast<int>(esDisconnected)},
      {"ecsConnecting", static_cast<int>(ecsConnecting)},
      {"ecsError", static_cast<int>(ecsError)},
      {"eoSampleFloat", static_cast<int>(eoSampleFloat)},
      {"afWAV16", static_cast<int>(afWAV16)},
      {"afWAV32", static_cast<int>(afWAV32)},
  };
  for (const auto& [name, value] : members) {
    const auto found = api.registry.Find(name);
    ASSERT_NE(found.symbol, nullptr) << name;
    EXPECT_EQ(found.symbol->value.i, value) << name;
  }
  // The count catches a member added at the end on one side only, which would leave the ordinals
  // above unchanged.
  EXPECT_EQ(api.registry.Find("TBassDeviceOption").symbol->type->members.size(),
            EnumInfo<TBassDeviceOption>().members.size());
}

/// The object whose casting password leaks into its error texts, as a library's might.
class TLeakyConnection final : public TBaseShoutcastEncoderConnection {
 public:
  using TBaseShoutcastEncoderConnection::TBaseShoutcastEncoderConnection;
  // Puts the password into the message twice, plain and URL-encoded. The two differ for a password
  // with a character such as "/", so masking only the plain form would not be enough.
  void SetGenre(const std::string& value) override {
    throw Exception("Server refused genre " + value + " for source:" + GetPassword() + "@127.0.0.1 (" +
                    kaudio::urlQueryEncode(GetPassword()) + ")");
  }

 protected:
  // Does nothing, so the object never asks a server and can be used without one.
  void UpdateListeners() override {}
};

/// What the scripts of these tests call beside the imports: the instance, a pause, the
/// identity of two objects, the module's device holds, the server's title and a leaky
/// connection. Used by the script's thread.
class TAudioTestPlugin final : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TAudioTestPlugin, TInstanceObject)
 public:
  explicit TAudioTestPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost&) override {}
  // Each heading is bound to a member function of this object, so the script types and the C++
  // signature must agree, as integer does with std::int32_t. Change both together.
  void RegisterFunctions(IScriptHost& host) override {
    Ref<TAudioTestPlugin> self(this);
    host.AddMethod("function Instance: IInstanceData;", bindNative<&TAudioTestPlugin::GetInstance>(self));
    host.AddMethod("procedure Pause(iMilliseconds: integer);", bindNative<&TAudioTestPlugin::Pause>(self));
    host.AddMethod("function SameObject(a, b: IInterface): boolean;",
                   bindNative<&TAudioTestPlugin::SameObject>(self));
    host.AddMethod("function DeviceReferences(iDevice: integer): integer;",
                   bindNative<&TAudioTestPlugin::DeviceReferences>(self));
    host.AddMethod("function ServerTitle: string;", bindNative<&TAudioTestPlugin::ServerTitle>(self));
    host.AddMethod("function Leaky: IBaseShoutcastEncoderConnection;",
                   bindNative<&TAudioTestPlugin::Leaky>(self));
  }
  void FinalizePlugin() override {}

  Ref<IInstanceData> GetInstance() { return Instance(); }
  void Pause(std::int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Compares addresses and returns false for two nil values, so a script cannot take two failed
  // lookups for the same object.
  bool SameObject(const Ref<IInterface>& a, const Ref<IInterface>& b) { return a && a.get() == b.get(); }
  std::int32_t DeviceReferences(std::int32_t device) {
    // Without a module the answer is -1, which no real count can be and which shows up in the
    // script's output.
    return module ? module->GetDeviceReferences(device) : -1;
  }
  // The server reports the title with character references, which are decoded here so that a
  // script can compare it with the text it sent.
  std::string ServerTitle() { return server ? DecodeCharRefs(server->SongTitle(mount)) : std::string(); }
  Ref<IBaseShoutcastEncoderConnection> Leaky() { return leaky; }

  // Set by the test before the script runs.
  static inline TBassAudioModule* module = nullptr;
  // These are static because the script host creates the plug-in through the registered class and
  // a test never gets hold of the object. They outlast a single test, so the fixture's destructor
  // clears the module, the server and the connection.
  static inline IcecastServer* server = nullptr;
  static inline std::string mount;
  static inline Ref<IBaseShoutcastEncoderConnection> leaky;
};
KES_DEFINE_CLASS(TAudioTestPlugin)

/// The audio module on the offline backend with two devices (device 1 at 48000 Hz), the modules
/// list, and with `StartStreaming` the streaming module with one connection; scripts run on a
/// host of the instance. Test thread.
class AudioScriptTest : public AutomationAudioBase, public ::testing::Test {
 protected:
  AudioScriptTest() : AutomationAudioBase("kes-audio-script") {}
  ~AudioScriptTest() override {
    // First cut what the scripts' plug-in refers to, then finish streaming, then release the audio
    // side. The encoder works on top of the audio module, so it has to be gone before that is
    // released.
    TAudioTestPlugin::module = nullptr;
    TAudioTestPlugin::server = nullptr;
    TAudioTestPlugin::leaky = nullptr;
    // The streaming module exists only in tests that passed an encoder.ini, hence the check.
    if (streaming_) streaming_->Finalize();
    streaming_ = nullptr;
    ReleaseAll(0);
    instance_->SetModules(nullptr);
  }
  /// Starts the audio module; with `encoderIni`, encoder.ini and the streaming module too.
  void Start(const std::string& encoderIni = {}) {
    PrepareInstance("[General]\nBackend=offline:2\n[Device 1]\nSamplerate=48000\n");
    // Registered before any host is made, so that each script host created later finds the plug-in
    // among the IScriptPlugin classes.
    factory_.RegisterClass(IScriptPlugin::IID, TAudioTestPlugin::ClassRef().GetFactoryClass(), 0);
    instance_->SetModules(modules_);
    StartModule();
    // The audio module is always added first, so scripts may count on it at index 0. The cast
    // chooses which interface's reference goes into the list.
    modules_->Add(Ref<IModule>(static_cast<IBassAudioModule*>(module_.get())));
    TAudioTestPlugin::module = module_.get();
    if (encoderIni.empty()) return;
    // The temporary stream closes at the end of this line. The file must be complete before
    // Initialize, which needs the connection described in it.
    std::ofstream(folder_.File("config/encoder.ini")) << encoderIni;
    streaming_ = Make<TBassStreamingModule>(data_);
    modules_->Add(Ref<IModule>(static_cast<IBassStreamingModule*>(streaming_.get())));
    streaming_->Initialize();
  }
  /// Compiles and runs `text`; the lines it logged that begin "script: ", without that prefix.
  std::vector<std::string> Run(const std::string& text) {
    const std::filesystem::path file = folder_.File("test.kxs");
    // Each call overwrites the script file and builds a new host, so no variables or compiled code
    // pass from one script to the next.
    std::ofstream(file, std::ios::binary) << text;
    auto host = TKestrovaScript::Create(data_);
    host->LoadScriptFile(file);
    host->CompileScript();
    host->ExecuteScript();
    std::vector<std::string> lines;
    // Takes all matching lines of the log and does not separate runs. A test that calls this twice
    // has to allow for the earlier script's lines. The 8 below is the length of the prefix
    // "script: ".
    for (const std::string& line : logger_->SystemLines(lcInfo))
      if (line.rfind("script: ", 0) == 0) lines.push_back(line.substr(8));
    return lines;
  }
  /// The error text of compiling (or, with `run`, running) `text`; "no error" without one.
  std::string ErrorOf(const std::string& text, bool run) {
    // Only script errors become text. Another exception passes through and fails the test, so it
    // cannot be mistaken for an expected message.
    try {
      const std::filesystem::path file = folder_.File("error.kxs");
      std::ofstream(file, std::ios::binary) << text;
      auto host = TKestrovaScript::Create(data_);
      host->LoadScriptFile(file);
      host->CompileScript();
      // With run false the host stops after compiling, which proves that an error was found before
      // anything was executed.
      if (run) host->ExecuteScript();
    } catch (const EScriptError& e) {
      return e.what();
    }
    return "no error";
  }
  // The lines are grouped by category and not in order of time, so this serves for searching and
  // for failure messages, not for checking a sequence.
  std::string AllLog() {
    std::string all;
    for (TLogCategory c : {lcInfo, lcError, lcWarning, lcStatus, lcDebug})
      for (const std::string& line : logger_->SystemLines(c))
        all += line + "\n";
    return all;
  }

  Ref<TModuleList> modules_ = Make<TModuleList>();
  Ref<TBassStreamingModule> streaming_;
};

TEST_F(AudioScriptTest, AScriptFindsTheModuleAndDrivesTheOfflineDevices) {
  Start();
  const std::vector<std::string> lines =
      Run("var m: IBassAudioModule; d: IBaseBassAudioDevice; i: integer;\n"
          "begin\n"
          "  for i := 0 to Instance.GetModules.GetCount - 1 do\n"
          "    if Instance.GetModules.GetItem(i).GetID = 'BassAudio' then\n"
          "      m := Instance.GetModules.GetItem(i) as IBassAudioModule;\n"
          "  SystemLog('script: devices ' + IntToStr(m.GetMaxDevice));\n"
          "  SystemLog('script: rate ' + IntToStr(m.GetDeviceSamplerate(1)));\n"
          "  m.AcquireDevice(1, 0);\n"
          "  SystemLog('script: held ' + IntToStr(DeviceReferences(1)));\n"
          "  m.ReleaseDevice(1);\n"
          "  SystemLog('script: held ' + IntToStr(DeviceReferences(1)));\n"
          "  if bdoSampleFloat in m.GetDeviceOptions(1) then SystemLog('script: float');\n"
          "  m.SetDeviceOptions(1, [bdoForceMultichannel, bdoSampleSoftware]);\n"
          "  if DefaultBassDeviceOptions = 5 then SystemLog('script: five');\n"
          "  if (BASS_FILE_LEN = 3) and (BASS_FILE_SEEK = 4) then SystemLog('script: file constants');\n"
          "  SystemLog('script: mixer ' + IntToStr((Instance.GetClients.GetItem(0) as "
          "IBassManager).AcquireMixer(1, 0)));\n"
          // An update object for scripts: its inherited methods reach the device too.
          "  d := Instance.GetAudioDevices.GetItem(1) as IBassAudioDevice;\n"
          "  d.BeginUpdate; d.SetSpeakers(2); d.EndUpdate;\n"
          "  SystemLog('script: device ' + IntToStr(d.GetDevice) + ' ' + IntToStr(d.GetSpeakers));\n"
          "end.\n");
  // The test takes the same mixer once more. Its id has to match the one the script logged, which
  // shows that both got one shared object.
  const std::shared_ptr<kaudio::Mixer> mixer = module_->AcquireMixer(1, 0);
  // Index 1 of the device list is the same entry the script worked on, so the speakers it set must
  // be visible from here.
  const Ref<IBaseBassAudioDevice> device = Query<IBaseBassAudioDevice>(devices_->GetItem(1));
  ASSERT_TRUE(device);
  // "held 1" followed by "held 0" shows that acquire and release reached the module, and the rate
  // of 48000 comes from the ini text in Start. Lines that depend on a condition, such as "float"
  // or "five", are missing when the condition is false.
  EXPECT_EQ(lines, (std::vector<std::string>{"devices 2", "rate 48000", "held 1", "held 0", "float", "five",
                                             "file constants", "mixer " + std::to_string(mixer->id()),
                                             "device " + std::to_string(device->GetDevice()) + " 2"}));
  EXPECT_EQ(device->GetSpeakers(), 2);
  EXPECT_EQ(module_->GetDeviceOptions(1), (TBassDeviceOptions{bdoForceMultichannel, bdoSampleSoftware}));
  // Two holders: the script, which never released its mixer, and the test. Both are given back
  // below, or the count would stay above zero when the module shuts down.
  EXPECT_EQ(module_->GetMixerReferences(1, 0), 2);
  module_->ReleaseMixer(1, 0);
  module_->ReleaseMixer(1, 0);
}

TEST_F(AudioScriptTest, BadCallsAndTypesFailWithTheirTexts) {
  Start();
  // Without an encoder.ini the audio module is the only one in the list, so index 0 is enough
  // here.
  const std::string prefix =
      "var m: IBassAudioModule; begin m := Instance.GetModules.GetItem(0) as IBassAudioModule;\n";
  // Just two devices were configured, so 7 is out of range. The module's own text has to come
  // through the script error.
  const std::string missing = ErrorOf(prefix + "m.AcquireDevice(7, 0); end.\n", true);
  EXPECT_NE(missing.find("Invalid BASS device: 7"), std::string::npos) << missing;
  // The failed call must not leave a hold on a device that does exist.
  EXPECT_EQ(module_->GetDeviceReferences(1), 0);
  // The default options are a number, not a set.
  const std::string mismatch = ErrorOf(
      "begin if DefaultBassDeviceOptions = [bdoForceMultichannel] then SystemLog('x'); end.\n", false);
  EXPECT_NE(mismatch.find("Type mismatch"), std::string::npos) << mismatch;
  // The encoder function comes with the streaming module.
  const std::string noModule = ErrorOf("begin SystemLog(IntToStr(Encoder.GetSamplerate)); end.\n", true);
  EXPECT_NE(noModule.find("Unknown identifier"), std::string::npos) << noModule;
}

// The plug-ins come with their modules: a host without them does not know their names.
TEST_F(AudioScriptTest, WithoutThePluginsTheirNamesAreUnknown) {
  // Start is not called, so no audio module runs and its script plug-in is never registered. The
  // instance is prepared and given an empty module list.
  PrepareInstance("[General]\nBackend=offline:2\n");
  factory_.RegisterClass(IScriptPlugin::IID, TAudioTestPlugin::ClassRef().GetFactoryClass(), 0);
  instance_->SetModules(modules_);
  // Compiling is enough: the type name itself is unknown, so the cast never gets to run.
  const std::string manager = ErrorOf(
      "begin if (Instance.GetClients.GetItem(0) as IBassManager) <> nil then SystemLog('x'); end.\n", false);
  EXPECT_NE(manager.find("Unknown identifier"), std::string::npos) << manager;

  // The streaming plug-in alone: the encoder's own methods compile, but not the one whose type
  // the audio import brings; at run time there is no streaming module.
  factory_.RegisterClass(IScriptPlugin::IID, TBassStreamingScriptPlugin::ClassRef().GetFactoryClass(), 0);
  // The registration above counts for hosts made from here on. GetDSPPlugins needs a type that
  // comes with the audio import, so its heading is left out while the rest of the encoder's
  // methods remain.
  const std::string dsp = ErrorOf("begin if Encoder.GetDSPPlugins <> nil then SystemLog('x'); end.\n", false);
  EXPECT_NE(dsp.find("Unknown identifier"), std::string::npos) << dsp;
  // This one is run, because the error wanted here arises when the encoder is looked up, not when
  // the script is compiled.
  const std::string rest = ErrorOf(
      "var l, r: single; begin\n"
      "  if (Encoder.GetState = esConnected) or (Encoder.GetConnections.GetCount > 0) then SystemLog('x');\n"
      "  Encoder.GetLevel(l, r); Encoder.SetOptions([eoLinkOnAir]); Encoder.Connect(False);\n"
      "end.\n",
      true);
  EXPECT_NE(rest.find("Module not found"), std::string::npos) << rest;
  // The absence of this mark shows that the text is not a list of compiler messages, so all the
  // calls in the script were accepted.
  EXPECT_EQ(rest.find("[Error]"), std::string::npos) << rest;
}

TEST_F(AudioScriptTest, AScriptConnectsTheEncoderAndTheServerSeesTheSourceAndTheTitle) {
  KES_REQUIRE_ICECAST();
  IcecastServer server;
  // The server has to be up before Start, since its port and password go into encoder.ini.
  server.Start();
  Start("[Connection0]\nType=Icecast\nHostname=127.0.0.1\nPort=" + std::to_string(server.Port()) +
        "\nPassword=" + server.SourcePassword() +
        "\nMount=live\nFormat=mp3\nTitle=Kestrova Test\nLogFormat=%b\nConnectDelay=1\nReconnectDelay=1\n");
  TAudioTestPlugin::server = &server;
  // The server's name for the mount has a leading slash, while the ini text and GetMount use
  // "live" without it.
  TAudioTestPlugin::mount = "/live";
  // Both assertions stand before the thread is started. Leaving the test early with a thread that
  // has not been joined would end the whole process.
  ASSERT_TRUE(streaming_->GetEncoder());
  ASSERT_EQ(streaming_->GetEncoder()->GetConnections()->GetCount(), 1);
  // Written by the watcher and read here after the join, so no lock is needed. The value stays
  // negative until the server lists the mount.
  int listed = -1;
  std::thread watcher([&] {
    // The server lists the mount while the source is on.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (listed < 0 && std::chrono::steady_clock::now() < end) {
      listed = server.Listeners("/live");
      std::this_thread::sleep_for(50ms);
    }
  });
  // Run returns only after the script has disconnected again, when the mount is gone. That is why
  // the listing is watched from another thread meanwhile.
  const std::vector<std::string> lines = Run(
      "var e: IBassStreamingEncoder; c: IIcecastEncoderConnection; i: integer; l, r: single;\n"
      "begin\n"
      "  e := Encoder;\n"
      "  if SameObject(e, Encoder) then SystemLog('script: one encoder');\n"
      "  c := e.GetConnections.GetItem(0) as IIcecastEncoderConnection;\n"
      "  SystemLog('script: ' + c.GetMount + ' ' + IntToStr(Ord(c.GetAudioFormat)));\n"
      "  e.Connect(False);\n"
      "  if e.GetState = esConnected then SystemLog('script: connected');\n"
      "  i := 0;\n"
      "  while (c.GetState <> ecsConnected) and (i < 300) do begin Pause(100); i := i + 1; end;\n"
      "  if c.GetState = ecsConnected then SystemLog('script: on the server');\n"
      "  SystemLog('script: listeners ' + IntToStr(c.GetListeners));\n"
      "  e.GetLevel(l, r);\n"
      "  if (l < 1) and (r < 1) then SystemLog('script: levels');\n"
      "  e.GetConnections.SetStreamTitle('Title from a script', True);\n"
      "  i := 0;\n"
      "  while (ServerTitle <> 'Title from a script') and (i < 100) do begin Pause(100); i := i + 1; end;\n"
      "  SystemLog('script: title ' + ServerTitle);\n"
      "  e.Disconnect;\n"
      "  if (e.GetState = esDisconnected) and (c.GetState = ecsDisconnected) then SystemLog('script: off');\n"
      "end.\n");
  // Joined before the result is read and before the server, which the thread uses, goes out of
  // scope.
  watcher.join();
  // "live 0" is the mount and the ordinal of the MP3 format. A wait that ran out does not stop the
  // script; it shows as a missing "on the server" line or a different title, and the log is
  // printed with it.
  EXPECT_EQ(lines, (std::vector<std::string>{"one encoder", "live 0", "connected", "on the server",
                                             "listeners 0", "levels", "title Title from a script", "off"}))
      << AllLog() << server.LogTail();
  EXPECT_GE(listed, 0) << "the server listed the source";
  // The server's own record of title changes, which confirms the title apart from what the script
  // read.
  const std::vector<std::string> titles = server.MetadataChanges("/live");
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Title from a script"), titles.end());
  // All categories are searched, so the password may not slip out in a debug or error line either.
  EXPECT_EQ(AllLog().find(server.SourcePassword()), std::string::npos) << "no password in the log";
}

TEST_F(AudioScriptTest, ConnectionsAreReachedByIndexAndTheirPasswordsStayOutOfErrors) {
  // Nothing connects in this test, so no server has to listen. The slash in the password makes it
  // a useful value for the encoded form below.
  Start("[Connection0]\nType=Icecast\nHostname=127.0.0.1\nPort=9\nPassword=s3cr/et\nMount=live\n");
  TAudioTestPlugin::leaky = Make<TLeakyConnection>(data_);
  // The same password as in the ini text, so that one search covers both objects.
  TAudioTestPlugin::leaky->SetPassword("s3cr/et");
  // A script may read the password to move it elsewhere.
  EXPECT_EQ(
      Run("begin\n"
          "  SystemLog('script: ' + (Encoder.GetConnections.GetItem(0) as IBaseShoutcastEncoderConnection)"
          ".GetPassword);\n"
          "end.\n"),
      (std::vector<std::string>{"s3cr/et"}));
  // There is one connection, at index 0, so 1 is the first index past the end.
  const std::string range = ErrorOf("begin Encoder.GetConnections.GetItem(1); end.\n", true);
  EXPECT_NE(range.find("List index out of bounds (1)"), std::string::npos) << range;

  const std::string leaked = ErrorOf("begin Leaky.SetGenre('Jazz'); end.\n", true);
  // Both forms of the password are replaced, while the genre and the address stay readable.
  EXPECT_NE(leaked.find("Server refused genre Jazz for source:***@127.0.0.1 (***)"), std::string::npos)
      << leaked;
  // Searches for the part before the slash, which also catches a replacement that covered only a
  // piece of the password.
  EXPECT_EQ(leaked.find("s3cr"), std::string::npos) << leaked;
  // Here the script handles the exception itself and logs its text. The run therefore ends without
  // an error, and the masked text must already be what ExceptionParam gives to the script.
  const std::string caught = ErrorOf(
      "begin try Leaky.SetGenre('Jazz'); except SystemLog('script: ' + ExceptionParam); end; end.\n", true);
  EXPECT_EQ(caught, "no error");
  EXPECT_NE(AllLog().find("source:***@"), std::string::npos) << AllLog();
}

}  // namespace
}  // namespace kes::test
