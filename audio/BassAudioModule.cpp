/*
 * Owns the audio engine and shares its output devices, mixers and record devices among users by
 * counting holds: the first hold opens, the last one closes. Initialize creates the engine from
 * configuration and environment, sizes the slot tables, registers the classes, offers an output
 * device per speaker pair, loads add-ons and takes a hold on device 0 that Finalize returns. A
 * mixer hold includes a device hold, so a device cannot close under its mixer. The slots are
 * guarded by lock_, and since AcquireMixer and ReleaseMixer call the device methods while holding
 * it, that mutex must let the same thread enter again.
 */
#include "audio/BassAudioModule.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "audio/AudioSourceFactory.h"
#include "audio/BassAudioDevice.h"
#include "audio/BassFileTypeHandler.h"
#include "audio/BassHelpers.h"
#include "audio/MetaCueDataItem.h"
#include "audio/script/BassScriptPlugin.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "core/model/IModel.h"
#include "core/tools/FileTools.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

constexpr std::string_view kCategory = "bass";
constexpr std::string_view kGeneral = "General";

/// The extensions the built-in decoders read, in the order they are offered. FLAC and AIFF are
/// built in here (elsewhere an add-on's), so they join the list after the classic ones.
const char* const kBuiltInExtensions[] = {".mp3", ".mp2", ".mus", ".00",  ".01",   ".02",  ".03",
                                          ".mpa", ".ogg", ".wav", ".aif", ".flac", ".fla", ".aiff"};

// Pads with blanks, not zeros: 0x204 at width 4 gives " 204". A 32-bit value has at most eight
// digits, so the buffer suffices for the widths used here.
std::string Hex(std::uint32_t value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%*x", width, value);
  return text;
}

std::string Num(std::int64_t value) {
  return std::to_string(value);
}

std::string PairName(std::int32_t pair) {
  switch (pair) {
    case 0:
      return Tr("default");
    case 1:
      return Tr("front (1/2)");
    case 2:
      return Tr("rear (3/4)");
    case 3:
      return Tr("sub/center (5/6)");
    default:
      // Pair n covers outputs 2n-1 and 2n, so pair 4 reads "7/8".
      return Num(2 * pair - 1) + "/" + Num(2 * pair);
  }
}

/// "offline", "offline:N" or "offline:NxC": N offline devices of C channels.
std::unique_ptr<kaudio::Backend> OfflineBackendFrom(const std::string& text) {
  int count = 1, outputs = 2;
  // The prefix "offline:" is eight characters long, so "offline" and a bare "offline:" both keep
  // one device with two channels. For "offline:3x4" the shape is "3x4", which gives three devices
  // of four channels, named "Offline 1" to "Offline 3".
  if (text.size() > 8) {
    const std::string shape = text.substr(8);
    const std::size_t x = shape.find('x');
    if (!TryStrToInt(shape.substr(0, x), count) ||
        (x != std::string::npos && !TryStrToInt(shape.substr(x + 1), outputs)) || count < 1 || outputs < 1)
      throw Exception("Invalid audio backend: " + text);
  }
  std::vector<kaudio::OfflineDeviceConfig> devices;
  for (int i = 0; i < count; ++i)
    devices.push_back({count == 1 ? "Offline" : "Offline " + Num(i + 1), outputs, 44100, 0});
  return std::make_unique<kaudio::OfflineBackend>(std::move(devices));
}

/// The backend the setting names: "portaudio", "null[:NxC]", "wav:<folder>", "offline[:NxC]";
/// empty or "auto" takes PortAudio when it lists an output and the null backend otherwise, so
/// the program also starts on a machine without a sound card.
std::unique_ptr<kaudio::Backend> BackendFrom(const std::string& setting, bool& usePortAudioInputs) {
  // Cleared first, so that only the branches that really choose PortAudio report its inputs as
  // usable.
  usePortAudioInputs = false;
  if (setting.empty() || setting == "auto") {
    auto portAudio = std::make_unique<kaudio::PortAudioBackend>();
    if (!portAudio->devices().empty()) {
      usePortAudioInputs = true;
      return portAudio;
    }
    return std::make_unique<kaudio::NullBackend>();
  }
  // Named outright, PortAudio is taken even when it lists no output; only the automatic choice
  // looks at the list.
  if (setting == "portaudio") {
    usePortAudioInputs = true;
    return std::make_unique<kaudio::PortAudioBackend>();
  }
  // Only the prefix is tested here. The parser judges the rest, and its error is turned into the
  // same message as for an unknown backend.
  if (setting.rfind("null", 0) == 0) {
    try {
      return kaudio::NullBackend::parse(setting);
    } catch (const kaudio::Error&) {
      throw Exception("Invalid audio backend: " + setting);
    }
  }
  // A "wav:" without a folder matches nothing here and ends in the exception below, as does a text
  // such as "offline2" that lacks the colon.
  if (setting.rfind("wav:", 0) == 0 && setting.size() > 4)
    return std::make_unique<kaudio::WavFileBackend>(setting.substr(4));
  if (setting == "offline" || setting.rfind("offline:", 0) == 0) return OfflineBackendFrom(setting);
  throw Exception("Invalid audio backend: " + setting);
}

}  // namespace

TBassAudioModule::TBassAudioModule(Ref<IInstanceData> instance)
    : TBaseModule(std::move(instance)), lock_(Make<TMutex>()) {
  addOnFolder_ = (std::filesystem::path(GetApplicationDir()) / "plugins" / "bass").string();
}

TBassAudioModule::~TBassAudioModule() {
  // The log handler keeps a bare pointer to the instance, so it must not outlive this module.
  // Finalize removes it too, but a module whose Initialize failed may come here without that call.
  kaudio::setLogHandler(nullptr);
  // Every hold goes before the engine that made it.
  devices_.clear();
  records_.clear();
}

std::string TBassAudioModule::GetDescription() {
  return Tr("WDM Audio");
}

void TBassAudioModule::SetAddOnFolder(std::string folder) {
  // Takes effect only before Initialize, which reads the folder once when it loads the add-ons.
  addOnFolder_ = std::move(folder);
}

// The reference is good for as long as the module lives, since Finalize leaves the engine in
// place.
kaudio::Engine& TBassAudioModule::GetAudioEngine() {
  if (!engine_) throw Exception("The audio engine is not initialised");
  return *engine_;
}

// Runs before anything that needs the engine. Settings that must be known at creation go into the
// options; the network settings are changed afterwards on the finished engine.
void TBassAudioModule::CreateEngine() {
  Ref<IConfiguration> config = Instance()->GetConfig();
  auto setting = [&config](std::string_view key) {
    return config ? config->ReadString(kCategory, kGeneral, key, "") : std::string();
  };
  // Only a text that is an integer changes a value; anything else keeps the library's default.
  auto apply = [&setting](std::string_view key, int& target) {
    std::int32_t value = 0;
    if (TryStrToInt(setting(key), value)) target = value;
  };
  kaudio::EngineOptions options;
  // What a decoder finds wrong with a file (damage decoded past, a header that promises more
  // audio than there is) goes to the system log with the file's name.
  options.onWarning = [this](const std::string& text) {
    // Capturing this is sound because the engine that keeps the callback belongs to this module.
    if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(lcWarning, text);
  };
  apply("UpdatePeriod", options.updatePeriodMs);
  apply("UpdateThreads", options.updateThreads);
  // The environment names the backend where the configuration does not (test runs, scripts).
  std::string backend = setting("Backend");
  if (const char* variable = std::getenv("KESTROVA_AUDIO_BACKEND"); backend.empty() && variable)
    backend = variable;
  // The audio library's own lines and those of ALSA and JACK below it go to the system log (at
  // debug level for the libraries' chatter while devices are looked for), not to the terminal.
  kaudio::setLogHandler([instance = Instance().get()](kaudio::LogLevel level, const std::string& text) {
    Ref<ILogger> logger = instance->GetLogger();
    if (!logger) return;
    const TLogCategory category = level == kaudio::LogLevel::Error     ? lcError
                                  : level == kaudio::LogLevel::Warning ? lcWarning
                                  : level == kaudio::LogLevel::Info    ? lcInfo
                                                                       : lcDebug;
    logger->SystemLog(category, text);
  });
  bool portAudioInputs = false;
  // BackendFrom fills portAudioInputs during this statement, so the flag means something only from
  // the next line on. The other backends get no record backend added here.
  engine_ = std::make_unique<kaudio::Engine>(BackendFrom(backend, portAudioInputs), options);
  if (portAudioInputs) engine_->addRecordBackend(std::make_unique<kaudio::RecordPortAudio>());

  // Starting from the engine's current values lets a missing or unreadable key leave its option
  // alone.
  kaudio::NetOptions net = engine_->netOptions();
  apply("NetworkBuffer", net.bufferMs);
  apply("NetworkPreBuffer", net.prebufferPercent);
  apply("NetworkConnectionTimeout", net.connectTimeoutMs);
  apply("NetworkReadTimeout", net.readTimeoutMs);
  net.followPlaylists = true;
  net.userAgent = "Kestrova/" + GetVersion();
  engine_->setNetOptions(net);
}

// Needs devices_ at its final size and the caller holding lock_. It sets the counts to zero, so it
// may run only while nobody holds a device.
void TBassAudioModule::ReadSettings() {
  Ref<IConfiguration> config = Instance()->GetConfig();
  for (std::size_t d = 0; d < devices_.size(); ++d) {
    DeviceSlot& slot = devices_[d];
    slot.references = 0;
    if (!config) continue;
    const std::string section = "Device " + Num(static_cast<std::int64_t>(d));
    slot.sampleRate = config->ReadInteger(kCategory, section, "Samplerate", 44100);
    // The default covers a missing key; this line also replaces a stored 0. The buffer size below
    // is treated the same way.
    if (slot.sampleRate == 0) slot.sampleRate = 44100;
    slot.bufferSize = config->ReadInteger(kCategory, section, "BufferSize", 500);
    if (slot.bufferSize == 0) slot.bufferSize = 500;
    TBassDeviceOptions options;
    // The loop relies on bdoKeepOpen being the last option: one placed after it would not be read.
    // Only bdoSampleFloat is on when the configuration does not mention it.
    for (std::uint8_t o = 0; o <= static_cast<std::uint8_t>(bdoKeepOpen); ++o) {
      const auto option = static_cast<TBassDeviceOption>(o);
      if (config->ReadOnOff(kCategory, section, BassDeviceOptionName(option), option == bdoSampleFloat))
        options.Include(option);
    }
    slot.options = options;
  }
}

void TBassAudioModule::Initialize() {
  TBaseModule::Initialize();
  deviceList_ = TStringsAdapter::Create();
  plugins_ = TStringsAdapter::Create();

  const std::uint32_t version = kaudio::Engine::version();
  // Only the upper 16 bits must match: 0x02040300 passes whatever its lower half, while 0x02050000
  // is refused before an engine exists.
  if ((version >> 16) != 0x0204)
    throw Exception("Invalid BASS version: expected " + Hex(0x204, 4) + ", got " + Hex(version, 8));

  CreateEngine();
  const std::vector<kaudio::DeviceInfo> outputs = engine_->outputDevices();
  {
    WriteGuard lock(*lock_);
    devices_.assign(outputs.size(), DeviceSlot{});
    // One mixer place, for pair 0, is enough until CreateOutputDevices has asked the cards for
    // their channels.
    for (DeviceSlot& slot : devices_)
      slot.mixers.assign(1, {});
    ReadSettings();
  }

  Ref<IFactory> factory = RequireFactory();
  factory->RegisterClass(IFileTypeHandler::IID, TBassFileTypeHandler::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IAudioSourceFactory::IID, TAudioSourceFactory::ClassRef().GetFactoryClass(), 0);
  factory->RegisterClass(IScriptPlugin::IID, TBassScriptPlugin::ClassRef().GetFactoryClass(), 0);
  // The container's points inside its inner sources come back from them as "AUDIOSOURCE_CUEDATA"
  // with the item's XML, which the container reads through the factory.
  factory->RegisterClass(ICueDataItem::IID, TMetaCueDataItem::ClassRef().GetFactoryClass(), 0);

  if (Ref<IClientList> clients = Instance()->GetClients())
    clients->Add(Ref<IInterface>(static_cast<IBassManager*>(this)));

  CreateOutputDevices();
  // The built-in extensions go in before the add-ons', so they keep their places and an add-on
  // naming one of them again adds nothing.
  AddExtensions({std::begin(kBuiltInExtensions), std::end(kBuiltInExtensions)});
  LoadAddOns();
  {
    WriteGuard lock(*lock_);
    // The number of record devices is fixed here; later calls check their index against this
    // table.
    records_.assign(engine_->recordDevices().size(), RecordSlot{});
  }
  AcquireDevice(0, 0);
  // Set only after the hold has succeeded, so Finalize does not release one that was never taken.
  holdsNoSound_ = true;
}

// Opens each card for a moment to learn its channel count, then offers one device for the default
// and one for each pair. A card with six channels gets pairs 0 to 3, a mono card only pair 0.
void TBassAudioModule::CreateOutputDevices() {
  const std::vector<kaudio::DeviceInfo> outputs = engine_->outputDevices();
  Ref<IAudioDeviceList> audioDevices = Instance()->GetAudioDevices();
  Ref<IBassManager> self(static_cast<IBassManager*>(this));
  auto offer = [&](std::int32_t device, std::int32_t pair, const std::string& name) {
    auto audioDevice = Make<TBassAudioDevice>(Instance(), device, pair, name, self);
    if (audioDevices) audioDevices->Add(Ref<IInterface>(static_cast<IAudioDevice*>(audioDevice.get())));
    // Packs both numbers into one value, the pair in the lower 16 bits and the device above:
    // device 2 with pair 3 becomes 131075.
    deviceList_->AddObject(name, static_cast<std::uint32_t>(pair + device * 65536));
  };
  // Starts at 1, so device 0 is not offered for output; Initialize takes its own hold on it.
  for (std::int32_t d = 1; d < static_cast<std::int32_t>(outputs.size()); ++d) {
    const std::string& cardName = outputs[static_cast<std::size_t>(d)].name;
    std::int32_t speakers = 2;
    try {
      AcquireDevice(d, 0);
      try {
        // The local reference ends with this block, before the release below, so it does not keep
        // the card open afterwards.
        std::shared_ptr<kaudio::Device> live = engine_->device(d);
        speakers = live ? live->channels() : 2;
      } catch (...) {
        // The hold must be returned on the error path too, otherwise the card would stay counted
        // as in use after a failed look.
        ReleaseDevice(d);
        throw;
      }
      ReleaseDevice(d);
      {
        WriteGuard lock(*lock_);
        devices_[static_cast<std::size_t>(d)].speakers = speakers;
        // Six channels give four places: index 0 for the whole card and 1 to 3 for the pairs. This
        // comes before the offers, so that a source built for an offered pair passes CheckSpeakers
        // and finds its place.
        devices_[static_cast<std::size_t>(d)].mixers.assign(static_cast<std::size_t>(speakers) / 2 + 1, {});
      }
      for (std::int32_t p = 0; p <= speakers / 2; ++p)
        offer(d, p, cardName + " - " + PairName(p));
    } catch (const std::exception& error) {
      {
        WriteGuard lock(*lock_);
        // A card that cannot be opened is still offered once, with the reason in its name, and is
        // treated as stereo. The loop then goes on with the next card.
        devices_[static_cast<std::size_t>(d)].speakers = 2;
        devices_[static_cast<std::size_t>(d)].mixers.assign(2, {});
      }
      offer(d, 0, cardName + " - " + error.what());
    }
    // The technician's list of what the backend found, numbered as the "Device N" settings are.
    if (Ref<ILogger> logger = Instance()->GetLogger()) {
      WriteGuard lock(*lock_);
      logger->SystemLog(lcInfo,
                        TrFormat("Audio device %s: %s (%s channels)",
                                 {Num(d), cardName, Num(devices_[static_cast<std::size_t>(d)].speakers)}));
    }
  }
}

void TBassAudioModule::AddExtensions(const std::vector<std::string>& extensions) {
  Ref<IStrings> supported = Instance()->GetSupportedFileExtensions();
  if (!supported) return;
  for (const std::string& extension : extensions)
    if (!extension.empty() && supported->IndexOf(extension) < 0) supported->Add(extension);
}

void TBassAudioModule::LoadAddOns() {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  // With the error code a missing folder does not raise; the loop just has nothing to visit, and
  // no add-on is loaded.
  for (const auto& entry : std::filesystem::directory_iterator(addOnFolder_, error))
    if (entry.path().extension() == ".so") files.push_back(entry.path());
  // A directory is listed in no fixed order, so sorting keeps the loading order, and with it the
  // order of the extensions, the same from run to run.
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    try {
      const kaudio::AddOnInfo info = engine_->loadAddOn(file.string());
      // Listed only after loading has succeeded. A kaudio error skips to the handler below, which
      // logs it and lets the next file have its turn.
      plugins_->Add(file.filename().string());
      std::vector<std::string> extensions;
      for (const auto& [name, patterns] : info.formats) {
        std::size_t start = 0;
        // For "*.ape;*.mac" the pieces are "*.ape" and "*.mac", which lose their first character
        // and become ".ape" and ".mac". At the last piece end is the text's length, so start
        // passes it and the loop stops.
        while (start <= patterns.size()) {
          const std::size_t end = std::min(patterns.find(';', start), patterns.size());
          const std::string piece = patterns.substr(start, end - start);
          // Drops empty pieces, such as the one after a closing semicolon, and a lone "*", which
          // would leave no extension.
          if (piece.size() > 1) extensions.push_back(piece.substr(1));
          start = end + 1;
        }
      }
      AddExtensions(extensions);
    } catch (const kaudio::Error& failure) {
      if (Ref<ILogger> logger = Instance()->GetLogger())
        logger->SystemLog(lcError, TrFormat("Error loading BASS plugin %s: %s",
                                            {file.filename().string(), BassErrorText(failure.code())}));
    }
  }
}

// Withdraws the manager from the clients before giving up the hold on device 0. The engine and the
// slots stay until the destructor, so sources that are still alive can return their holds.
void TBassAudioModule::Finalize() {
  if (Ref<IClientList> clients = Instance()->GetClients())
    clients->Remove(Ref<IInterface>(static_cast<IBassManager*>(this)));
  if (holdsNoSound_) {
    // Cleared before the release, so that a second Finalize does not return the hold twice.
    holdsNoSound_ = false;
    ReleaseDevice(0);
  }
  if (plugins_) plugins_->Clear();
  kaudio::setLogHandler(nullptr);
  TBaseModule::Finalize();
}

// The caller must hold lock_ for as long as it uses the reference, which points into devices_.
TBassAudioModule::DeviceSlot& TBassAudioModule::Slot(std::int32_t device) {
  if (device < 0 || device >= static_cast<std::int32_t>(devices_.size()))
    throw Exception("Invalid BASS device: " + Num(device));
  return devices_[static_cast<std::size_t>(device)];
}

void TBassAudioModule::CheckSpeakers(const DeviceSlot& slot, std::int32_t speakers) {
  // Pair 0 is valid for each card; with six channels 3 is the highest. The check also guards the
  // index into the slot's mixers.
  if (speakers < 0 || speakers > slot.speakers / 2)
    throw Exception("Invalid speaker index: " + Num(speakers));
}

Ref<IStrings> TBassAudioModule::GetDeviceList() {
  return deviceList_;
}

std::int32_t TBassAudioModule::GetMaxDevice() {
  WriteGuard lock(*lock_);
  // This is the highest device number, not a count: three devices give 2, and an empty table gives
  // -1.
  return static_cast<std::int32_t>(devices_.size()) - 1;
}

std::int32_t TBassAudioModule::GetDeviceSamplerate(std::int32_t device) {
  WriteGuard lock(*lock_);
  return Slot(device).sampleRate;
}

void TBassAudioModule::SetDeviceSamplerate(std::int32_t device, std::int32_t value) {
  WriteGuard lock(*lock_);
  // Only stored: an open device or mixer keeps its rate, and the value is used when the next one
  // is opened.
  Slot(device).sampleRate = value;
}

std::int32_t TBassAudioModule::GetDeviceBufferSize(std::int32_t device) {
  WriteGuard lock(*lock_);
  return Slot(device).bufferSize;
}

void TBassAudioModule::SetDeviceBufferSize(std::int32_t device, std::int32_t value) {
  WriteGuard lock(*lock_);
  // Read when a direct source is built or a mixer is created; existing ones keep their buffer.
  Slot(device).bufferSize = value;
}

TBassDeviceOptions TBassAudioModule::GetDeviceOptions(std::int32_t device) {
  WriteGuard lock(*lock_);
  return Slot(device).options;
}

void TBassAudioModule::SetDeviceOptions(std::int32_t device, TBassDeviceOptions value) {
  WriteGuard lock(*lock_);
  // Switching bdoKeepOpen off does not close a device already idle; it closes when its next hold
  // is returned.
  Slot(device).options = value;
}

Ref<IStrings> TBassAudioModule::GetPlugins() {
  return plugins_;
}

std::int32_t TBassAudioModule::GetDeviceSpeakers(std::int32_t device) {
  WriteGuard lock(*lock_);
  return Slot(device).speakers;
}

std::int32_t TBassAudioModule::GetDeviceReferences(std::int32_t device) {
  WriteGuard lock(*lock_);
  return Slot(device).references;
}

std::int32_t TBassAudioModule::GetRecordDeviceReferences(std::int32_t device) {
  WriteGuard lock(*lock_);
  // A negative number raises here, whereas AcquireRecordDevice and ReleaseRecordDevice quietly
  // ignore it.
  if (device < 0 || device >= static_cast<std::int32_t>(records_.size()))
    throw Exception("Invalid BASS record device: " + Num(device));
  return records_[static_cast<std::size_t>(device)].references;
}

std::int32_t TBassAudioModule::GetMixerReferences(std::int32_t device, std::int32_t speakers) {
  WriteGuard lock(*lock_);
  DeviceSlot& slot = Slot(device);
  CheckSpeakers(slot, speakers);
  return slot.mixers[static_cast<std::size_t>(speakers)].references;
}

// The extra flags count only for the call that really opens the device; later holders share it as
// it is.
void TBassAudioModule::AcquireDevice(std::int32_t device, std::uint32_t extraFlags) {
  WriteGuard lock(*lock_);
  DeviceSlot& slot = Slot(device);
  // With bdoKeepOpen a device can be open while its count is zero, so both are tested and the open
  // one is used again.
  if (slot.references == 0 && !slot.device) {
    std::uint32_t flags = extraFlags;
    if (slot.options.Contains(bdoForceMultichannel)) flags |= kaudio::ForceSpeakers;
    if (slot.options.Contains(bdoIgnoreSpeakers)) flags |= kaudio::NoSpeakerAssign;
    try {
      slot.device = engine_->initDevice(device, slot.sampleRate, flags);
    } catch (const kaudio::Error& error) {
      // A device the engine already has open is not a failure: it is taken over as it stands.
      if (error.code() != kaudio::Err::Already)
        throw EBassAudio("BASS_Init(" + Num(device) + "," + Num(slot.sampleRate) +
                         "): " + BassErrorText(error.code()));
      slot.device = engine_->device(device);
    }
  }
  // Counted only after success, so a failed opening leaves the slot as it was and the next call
  // tries again.
  ++slot.references;
}

void TBassAudioModule::ReleaseDevice(std::int32_t device) {
  WriteGuard lock(*lock_);
  DeviceSlot& slot = Slot(device);
  // A release without a hold is ignored: the count never goes below zero.
  if (slot.references == 0) return;
  if (--slot.references == 0 && !slot.options.Contains(bdoKeepOpen)) slot.device.reset();
}

void TBassAudioModule::AcquireRecordDevice(std::int32_t device) {
  WriteGuard lock(*lock_);
  if (device >= static_cast<std::int32_t>(records_.size()))
    throw Exception("Invalid BASS record device: " + Num(device));
  // A negative number means no record device: nothing is held, and the matching release ignores it
  // too.
  if (device < 0) return;
  RecordSlot& slot = records_[static_cast<std::size_t>(device)];
  if (slot.references == 0) {
    try {
      slot.device = engine_->initRecordDevice(device);
    } catch (const kaudio::Error& error) {
      if (error.code() != kaudio::Err::Already) RaiseBassError(error.code());
      slot.device = engine_->recordDevice(device);
    }
  }
  ++slot.references;
}

void TBassAudioModule::ReleaseRecordDevice(std::int32_t device) {
  WriteGuard lock(*lock_);
  if (device >= static_cast<std::int32_t>(records_.size()))
    throw Exception("Invalid BASS record device: " + Num(device));
  if (device < 0) return;
  RecordSlot& slot = records_[static_cast<std::size_t>(device)];
  if (slot.references == 0) return;
  // Record devices have no option to stay open, so the last release closes the device.
  if (--slot.references == 0) slot.device.reset();
}

std::shared_ptr<kaudio::Mixer> TBassAudioModule::AcquireMixer(std::int32_t device, std::int32_t speakers) {
  WriteGuard lock(*lock_);
  DeviceSlot& slot = Slot(device);
  CheckSpeakers(slot, speakers);
  MixerSlot& mixer = slot.mixers[static_cast<std::size_t>(speakers)];
  if (mixer.references == 0) {
    // The mixer's own hold on the device comes first, because the mixer is created on the open
    // device and the channel count is read from it. It lasts until the last ReleaseMixer, however
    // many users share the mixer.
    AcquireDevice(device, 0);
    try {
      std::uint32_t flags = kaudio::speakerPair(speakers) | kaudio::MixerNonStop;
      if (slot.options.Contains(bdoSampleFloat)) flags |= kaudio::Float;
      if (slot.options.Contains(bdoSampleSoftware)) flags |= kaudio::Software;
      // Pair 0 serves the whole card (the multichannel mode routes sources by their pair).
      const int channels = speakers == 0 && slot.device ? slot.device->channels() : 2;
      mixer.mixer = engine_->createMixer(kaudio::Format{slot.sampleRate, channels, true}, flags, device,
                                         slot.bufferSize);
      // A mixer cannot rewind; a new one starts at its beginning anyway.
      mixer.mixer->play(false);
    } catch (const kaudio::Error& error) {
      // The failure may come from starting the mixer after it was created, so it is dropped before
      // the device hold is returned. The count is still zero, and the next call starts afresh.
      mixer.mixer.reset();
      ReleaseDevice(device);
      throw Exception("Error creating BASS mixer channel " + Num(device) + "/" + Num(speakers) + ": " +
                      BassErrorText(error.code()));
    }
  }
  ++mixer.references;
  return mixer.mixer;
}

void TBassAudioModule::ReleaseMixer(std::int32_t device, std::int32_t speakers) {
  WriteGuard lock(*lock_);
  DeviceSlot& slot = Slot(device);
  CheckSpeakers(slot, speakers);
  MixerSlot& mixer = slot.mixers[static_cast<std::size_t>(speakers)];
  if (mixer.references == 0) return;
  if (--mixer.references == 0) {
    // Stopped explicitly, because another holder of the shared pointer could keep the mixer alive
    // past the reset. The device hold goes last, since the mixer plays on that device.
    mixer.mixer->stop();
    mixer.mixer.reset();
    ReleaseDevice(device);
  }
}

}  // namespace kes
