/*
 * Runs the multichannel cards of a JACK server for the audio module's engine and shares them among
 * sources by counted holds. Initialize adds the JACK backend, fills one slot per card from the
 * configuration, and offers an output device for each group of pairs. The first AcquireMixer on a
 * card opens it and starts the mixers of all its groups; the last ReleaseMixer undoes this through
 * StopDevice. The slots are the shared state, guarded by one mutex that must be re-entrant, since
 * AcquireMixer and StopDevice call the locking device methods while it is held. Loss of a card
 * arrives as an event and is turned into end messages for its sources.
 */
#include "audio/asio/BassASIOModule.h"

#include <algorithm>
#include <utility>

#include "audio/BaseBassSource.h"
#include "audio/BassAudioModule.h"
#include "audio/BassHelpers.h"
#include "audio/asio/BassASIOAudioDevice.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Exceptions.h"

namespace kes {

namespace {

constexpr std::string_view kCategory = "bass";

std::string Num(std::int64_t value) {
  return std::to_string(value);
}

// The configuration section of a card, numbered from 0 like the slots: card 1 is read from "ASIO
// Device 1".
std::string Section(std::int32_t device) {
  return "ASIO Device " + Num(device);
}

/// Undoes a step of a start that fails later, unless the start got through.
template <class F>
class UndoGuard {
 public:
  explicit UndoGuard(F undo) : undo_(std::move(undo)) {}
  // A destructor must not let an exception out, so an undo step that throws would end the program.
  ~UndoGuard() {
    if (armed_) undo_();
  }
  // A copy would run the same undo a second time, so copying is ruled out.
  UndoGuard(const UndoGuard&) = delete;
  UndoGuard& operator=(const UndoGuard&) = delete;
  void Release() noexcept { armed_ = false; }

 private:
  F undo_;
  bool armed_ = true;
};

}  // namespace

TBassASIOModule::TBassASIOModule(Ref<IInstanceData> instance)
    : TBaseModule(std::move(instance)), lock_(Make<TMutex>()) {}

TBassASIOModule::~TBassASIOModule() {
  // Every kaudio object goes before the engine of the audio module that made it.
  devices_.clear();
}

std::string TBassASIOModule::GetDescription() {
  return Tr("ASIO Audio");
}

void TBassASIOModule::Log(TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(category, text);
}

void TBassASIOModule::Initialize() {
  TBaseModule::Initialize();
  if (Ref<IModuleList> modules = Instance()->GetModules()) {
    // The search stops at the first module that answers IBassAudioModule. Holding it in
    // bassModule_ also keeps the owner of the raw engine_ pointer alive.
    for (std::int32_t i = 0; i < modules->GetCount() && !bassModule_; ++i)
      bassModule_ = Query<IBassAudioModule>(modules->GetItem(i));
  }
  if (!bassModule_) throw Exception("BassAudio module not found");
  Ref<IBassEngine> engineHolder = Query<IBassEngine>(bassModule_);
  if (!engineHolder) throw Exception("BassAudio module not found");
  engine_ = &engineHolder->GetAudioEngine();

  // The cards are the JACK server's; without one (or on the test engine's manual clock) there
  // are none, and the program goes on with its other devices.
  auto backend = std::make_unique<kaudio::JackOutput>("Kestrova");
  std::int32_t first = 0;
  std::vector<kaudio::DeviceInfo> infos;
  if (!backend->connected()) {
    Log(lcInfo, Tr("ASIO Audio: no JACK server is running, no multichannel devices"));
  } else if (engine_->manual()) {
    Log(lcInfo, Tr("ASIO Audio: the audio engine runs on a manual clock, no multichannel devices"));
  } else {
    infos = backend->devices();
    // The raw pointer is taken before the move empties backend, but jack_ is set only after the
    // engine has accepted the backend. If the engine refuses it, jack_ stays null and the cleared
    // list leaves no slots.
    kaudio::JackOutput* jack = backend.get();
    try {
      first = engine_->addOutputBackend(std::move(backend));
      jack_ = jack;
      // The handlers capture this, so Finalize has to remove them before the module goes. A loss
      // reported before the slots exist is harmless: DeviceLost finds its index out of range and
      // returns.
      jack_->setEvents({[this](int index, const std::string& reason) { DeviceLost(index, reason); },
                        [this](int frames) { PeriodChanged(frames); }});
    } catch (const kaudio::Error& error) {
      Log(lcWarning, "ASIO Audio: " + std::string(error.what()));
      infos.clear();
    }
  }

  {
    WriteGuard lock(*lock_);
    devices_.assign(infos.size(), DeviceSlot{});
    for (std::size_t d = 0; d < infos.size(); ++d) {
      DeviceSlot& slot = devices_[d];
      slot.name = infos[d].name;
      // Three numberings meet here: slots count from 0, the backend's ports() from 1, and the
      // engine continues from first. With first = 3, slot 1 is backend card 2 and engine device 4.
      slot.engineIndex = first + static_cast<std::int32_t>(d);
      slot.ports = jack_ ? jack_->ports(static_cast<int>(d) + 1) : std::vector<std::string>{};
      ReadSettings(static_cast<std::int32_t>(d), slot);
    }
  }
  CreateOutputDevices();
}

void TBassASIOModule::ReadSettings(std::int32_t device, DeviceSlot& slot) {
  slot.references = 0;
  Ref<IConfiguration> config = Instance()->GetConfig();
  // Without a configuration the slot keeps its defaults: 44100, buffer size 0 and no options.
  if (!config) return;
  const std::string section = Section(device);
  slot.sampleRate = config->ReadInteger(kCategory, section, "Samplerate", 44100);
  // ReadInteger gives 44100 both for a missing key and for a written 44100, so the key is read
  // again as text. Without this, a server at 48000 would cause a warning about a rate nobody had
  // set.
  const bool rateSet = !config->ReadString(kCategory, section, "Samplerate", "").empty();
  slot.bufferSize = config->ReadInteger(kCategory, section, "BufferSize", 0);
  TBassASIODeviceOptions options;
  // The loop takes badoPitching as the last option; one added after it in the enumeration would
  // not be read until this bound is moved.
  for (std::uint8_t o = 0; o <= static_cast<std::uint8_t>(badoPitching); ++o) {
    const auto option = static_cast<TBassASIODeviceOption>(o);
    if (config->ReadOnOff(kCategory, section, BassASIODeviceOptionName(option), false))
      options.Include(option);
  }
  slot.options = options;
  // JACK fixes the rate: the group mixers run at the server's, the setting stays in the file.
  const std::int32_t serverRate = jack_ ? jack_->rate() : 0;
  if (rateSet && serverRate > 0 && slot.sampleRate != serverRate && slot.sampleRate != 0)
    Log(lcWarning, TrFormat("ASIO Device %s: the JACK server runs at %s Hz; \"Samplerate\" %s is not used",
                            {Num(device), Num(serverRate), Num(slot.sampleRate)}));
}

// Splits the card's ports into stereo pairs and the pairs into groups. groupSizes holds a group's
// size at its first pair and 0 at the others. With 8 ports there are 4 pairs; if
// "MultiChannelPair0" is 2 and nothing else is set, the sizes become 2, 0, 1, 1. The key for pair
// 1 is never read, because the walk jumps from 0 to 2.
void TBassASIOModule::ReadGroups(std::int32_t device, DeviceSlot& slot) {
  Ref<IConfiguration> config = Instance()->GetConfig();
  // The division drops an odd last port: 5 ports give 2 pairs.
  slot.pairs = static_cast<std::int32_t>(slot.ports.size()) / 2;
  slot.mixers.assign(static_cast<std::size_t>(slot.pairs), nullptr);
  slot.groupSizes.assign(static_cast<std::size_t>(slot.pairs), 0);
  const std::string section = Section(device);
  // Every pair belongs to exactly one group: a size below 1 counts as 1 and a group that would
  // run past the last pair is cut there, so a hand-edited file can neither hang nor overrun.
  for (std::int32_t p = 0; p < slot.pairs;) {
    const std::string key = "MultiChannelPair" + Num(p);
    std::int32_t size = config ? config->ReadInteger(kCategory, section, key, 1) : 1;
    if (size < 1) {
      Log(lcWarning, TrFormat("%s: \"%s\" is %s, taken as 1", {section, key, Num(size)}));
      size = 1;
    } else if (p + size > slot.pairs) {
      // For example, size 3 at pair 2 of 4 would reach past pair 3, so it is cut to 2.
      Log(lcWarning, TrFormat("%s: \"%s\" is %s, cut to %s", {section, key, Num(size), Num(slot.pairs - p)}));
      size = slot.pairs - p;
    }
    slot.groupSizes[static_cast<std::size_t>(p)] = size;
    p += size;
  }
}

// Reads each card's groups under the lock but builds the output devices only after releasing it.
// An exception from one card is caught inside the loop, so the remaining cards are still offered.
void TBassASIOModule::CreateOutputDevices() {
  Ref<IAudioDeviceList> audioDevices = Instance()->GetAudioDevices();
  Ref<IBassASIOModule> self(static_cast<IBassASIOModule*>(this));
  Ref<IConfiguration> config = Instance()->GetConfig();
  auto offer = [&](std::int32_t device, std::int32_t pair, const std::string& name) {
    auto audioDevice = Make<TBassASIOAudioDevice>(Instance(), name, pair, device, self);
    if (audioDevices) audioDevices->Add(Ref<IInterface>(static_cast<IAudioDevice*>(audioDevice.get())));
  };
  const auto count = static_cast<std::int32_t>(devices_.size());
  for (std::int32_t d = 0; d < count; ++d) {
    // An ignored card keeps its slot, so the numbers of the other cards do not shift. Its groups
    // are never read, so pairs stays 0 and AcquireMixer rejects every pair on it.
    if (config && config->ReadOnOff("devices", "IgnoreDevice", "BASSASIO:" + Num(d), false)) continue;
    std::vector<std::pair<std::int32_t, std::string>> offers;
    std::string cardName;
    try {
      WriteGuard lock(*lock_);
      DeviceSlot& slot = devices_[static_cast<std::size_t>(d)];
      cardName = slot.name;
      ReadGroups(d, slot);
      for (std::int32_t p = 0; p < slot.pairs; p += slot.groupSizes[static_cast<std::size_t>(p)]) {
        const std::int32_t size = slot.groupSizes[static_cast<std::size_t>(p)];
        std::string name;
        // Pair p owns ports 2p and 2p + 1. A group of size 2 at pair 1 covers ports 2 to 5, and
        // its name joins those four port names with " + ".
        for (std::int32_t c = 2 * p; c < 2 * (p + size); ++c)
          name += (name.empty() ? "" : " + ") + slot.ports[static_cast<std::size_t>(c)];
        offers.emplace_back(p, name);
      }
    } catch (const std::exception& error) {
      WriteGuard lock(*lock_);
      DeviceSlot& slot = devices_[static_cast<std::size_t>(d)];
      // The failing card stays visible, with its error in its name.
      slot.pairs = 2;
      slot.mixers.assign(1, nullptr);
      slot.groupSizes.assign(1, 1);
      offers.assign(1, {0, cardName + " - " + error.what()});
    }
    for (const auto& [pair, name] : offers)
      offer(d, pair, name);
    Log(lcInfo, TrFormat("ASIO device %s: %s (%s outputs, %s devices)",
                         {Num(d), cardName,
                          Num(static_cast<std::int64_t>(devices_[static_cast<std::size_t>(d)].ports.size())),
                          Num(static_cast<std::int64_t>(offers.size()))}));
  }
}

void TBassASIOModule::Finalize() {
  // No news handler runs any more once this returns (and none may wait for the module's mutex).
  if (jack_) jack_->setEvents({});
  {
    WriteGuard lock(*lock_);
    for (std::size_t d = 0; d < devices_.size(); ++d) {
      DeviceSlot& slot = devices_[d];
      // StopDevice gives back only the one device hold that the mixers share; the lines below also
      // drop holds taken directly through AcquireDevice.
      if (slot.mixerReferences > 0) StopDevice(static_cast<std::int32_t>(d), slot);
      // With the count at 0, holders that outlive this call can still release: ReleaseMixer sees
      // zero and returns without stopping anything twice.
      slot.mixerReferences = 0;
      slot.references = 0;
      slot.device.reset();
    }
  }
  TBaseModule::Finalize();
}

// Range check for the settings accessors. The reference points into devices_, so the caller must
// hold the lock for as long as it uses it.
TBassASIOModule::DeviceSlot& TBassASIOModule::Setting(std::int32_t device) {
  if (device < 0 || device >= static_cast<std::int32_t>(devices_.size()))
    throw ERangeError("Range check error.");
  return devices_[static_cast<std::size_t>(device)];
}

// Like Setting, but for the hold operations: the message is the caller's text followed by the
// number, such as "Invalid BASSASIO device: 7".
TBassASIOModule::DeviceSlot& TBassASIOModule::Checked(std::int32_t device, const char* text) {
  if (device < 0 || device >= static_cast<std::int32_t>(devices_.size())) throw Exception(text + Num(device));
  return devices_[static_cast<std::size_t>(device)];
}

std::int32_t TBassASIOModule::GetMaxDevice() {
  WriteGuard lock(*lock_);
  return static_cast<std::int32_t>(devices_.size()) - 1;
}

std::int32_t TBassASIOModule::GetDeviceSamplerate(std::int32_t device) {
  WriteGuard lock(*lock_);
  return Setting(device).sampleRate;
}

void TBassASIOModule::SetDeviceSamplerate(std::int32_t device, std::int32_t value) {
  WriteGuard lock(*lock_);
  // Only the slot in memory changes. The value is next used when AcquireDevice opens the card with
  // no holders, so a running card keeps its rate.
  Setting(device).sampleRate = value;
}

std::int32_t TBassASIOModule::GetDeviceBufferSize(std::int32_t device) {
  WriteGuard lock(*lock_);
  return Setting(device).bufferSize;
}

void TBassASIOModule::SetDeviceBufferSize(std::int32_t device, std::int32_t value) {
  WriteGuard lock(*lock_);
  // Takes effect when the first mixer holder next starts the card, as ReadAheadMs is evaluated
  // only then; mixers already running are not rebuilt.
  Setting(device).bufferSize = value;
}

TBassASIODeviceOptions TBassASIOModule::GetDeviceOptions(std::int32_t device) {
  WriteGuard lock(*lock_);
  return Setting(device).options;
}

void TBassASIOModule::SetDeviceOptions(std::int32_t device, TBassASIODeviceOptions value) {
  WriteGuard lock(*lock_);
  Setting(device).options = value;
}

std::int32_t TBassASIOModule::GetDevicePairs(std::int32_t device) {
  WriteGuard lock(*lock_);
  return Setting(device).pairs;
}

std::int32_t TBassASIOModule::GetGroupSize(std::int32_t device, std::int32_t pair) {
  WriteGuard lock(*lock_);
  DeviceSlot& slot = Setting(device);
  if (pair < 0 || pair >= slot.pairs) throw ERangeError("Range check error.");
  return slot.groupSizes[static_cast<std::size_t>(pair)];
}

std::int32_t TBassASIOModule::GetDeviceReferences(std::int32_t device) {
  WriteGuard lock(*lock_);
  return Setting(device).references;
}

std::int32_t TBassASIOModule::GetMixerReferences(std::int32_t device) {
  WriteGuard lock(*lock_);
  return Setting(device).mixerReferences;
}

// Opens the card for the first holder and only counts later ones. The count rises after the open
// has succeeded, so a failed open leaves it at 0 and the next call tries again.
void TBassASIOModule::AcquireDevice(std::int32_t device) {
  WriteGuard lock(*lock_);
  DeviceSlot& slot = Checked(device, "Invalid BASSASIO device: ");
  if (slot.references == 0) {
    try {
      slot.device = engine_->initDevice(slot.engineIndex, slot.sampleRate);
    } catch (const kaudio::Error& error) {
      // A channel of the last run still going (on the reaper) keeps the device alive: use it.
      if (error.code() == kaudio::Err::Already) slot.device = engine_->device(slot.engineIndex);
      // Reached with no device either when the error was something other than Already or when the
      // engine had no device to hand back; both report the original error code.
      if (!slot.device)
        throw EBassAudio("BASS_ASIO_Init(" + Num(device) + "): Error " + Num(static_cast<int>(error.code())));
    }
  }
  ++slot.references;
}

void TBassASIOModule::ReleaseDevice(std::int32_t device) {
  WriteGuard lock(*lock_);
  DeviceSlot& slot = Checked(device, "Invalid BASSASIO device: ");
  // A release without a hold is ignored: the count never goes below zero.
  if (slot.references == 0) return;
  if (--slot.references == 0) slot.device.reset();
}

std::int32_t TBassASIOModule::ReadAheadMs(const DeviceSlot& slot) const {
  // An open device's own rate comes first, then the server's; 48000 serves only when neither
  // exists.
  const int rate = slot.device ? slot.device->rate() : (jack_ ? jack_->rate() : 48000);
  const int period = jack_ ? jack_->period() : 0;
  const std::int64_t samples = slot.bufferSize > 0 ? slot.bufferSize : 2 * period;
  // Rounds up, so the read-ahead never falls short of the samples asked for. With a period of 1024
  // at 48000 Hz, 2048 samples are 42.67 ms and become 43. The product is formed in 64 bits,
  // because a large "BufferSize" times 1000 could overflow 32.
  const auto ms = static_cast<std::int32_t>((samples * 1000 + rate - 1) / std::max(1, rate));
  return std::max(ms, 2 * engine_->options().updatePeriodMs);
}

// Holds are counted per card, not per group: two sources on pair 0 and one on pair 2 make three
// holds on one running card. A pair inside a group passes the range check, counts a hold and gets
// null, so its caller must still call ReleaseMixer.
std::shared_ptr<kaudio::Mixer> TBassASIOModule::AcquireMixer(std::int32_t device, std::int32_t pair) {
  WriteGuard lock(*lock_);
  DeviceSlot& slot = Checked(device, "Invalid BASSASIO device: ");
  if (pair < 0 || pair >= slot.pairs) throw Exception("Invalid speaker index: " + Num(pair));
  // A lost card takes no new sources until its last holder has gone and StopDevice has cleared the
  // flag; the next acquire then attempts a fresh start.
  if (slot.lost && slot.mixerReferences > 0)
    throw EBassAudio("ASIO device " + Num(device) + ": the JACK server is gone");
  if (slot.mixerReferences == 0) {
    // Every step taken is undone when a later one fails, so the next start begins clean.
    bassModule_->AcquireDevice(0, 0);
    UndoGuard noSound([this] { bassModule_->ReleaseDevice(0); });
    AcquireDevice(device);
    UndoGuard card([this, device] { ReleaseDevice(device); });
    // Guards run in reverse order of declaration, so on failure the mixers stop first, then the
    // card is released, then device 0 of the audio module.
    UndoGuard mixers([&slot] {
      for (auto& mixer : slot.mixers) {
        if (mixer) mixer->stop();
        mixer.reset();
      }
    });
    const std::int32_t readAhead = ReadAheadMs(slot);
    // Read from the opened device rather than from slot.sampleRate, which may differ from the rate
    // the card really runs at.
    const int rate = slot.device->rate();
    for (std::int32_t p = 0; p < slot.pairs; p += slot.groupSizes[static_cast<std::size_t>(p)]) {
      const std::int32_t size = slot.groupSizes[static_cast<std::size_t>(p)];
      try {
        // A group of size 2 gets a mixer with 4 channels; starting at pair 2, its first output is
        // channel 4.
        auto mixer = engine_->createMixer(kaudio::Format{rate, 2 * size, true},
                                          kaudio::Float | kaudio::MixerNonStop, slot.engineIndex, readAhead);
        mixer->setFirstOutput(2 * p);
        mixer->play(false);
        // Stored only at the group's first pair. The entries of its other pairs stay null, which
        // is how AcquireMixer answers null for them.
        slot.mixers[static_cast<std::size_t>(p)] = std::move(mixer);
      } catch (const kaudio::Error& error) {
        throw Exception("Error creating BASS mixer channel " + Num(device) + "/" + Num(p) + ": BASS error " +
                        Num(static_cast<int>(error.code())));
      }
    }
    // The guards are disarmed together, once every group's mixer is running; from here on
    // StopDevice does the undoing.
    mixers.Release();
    card.Release();
    noSound.Release();
  }
  ++slot.mixerReferences;
  return slot.mixers[static_cast<std::size_t>(pair)];
}

// Reverses the start made in AcquireMixer, in the opposite order: mixers, card, then device 0 of
// the audio module. The caller must hold the lock and have found mixerReferences above zero, and
// it adjusts that count itself.
void TBassASIOModule::StopDevice(std::int32_t device, DeviceSlot& slot) {
  // The group mixers go with the run that made them: a station that starts and stops a card all
  // day keeps no mixers behind.
  for (auto& mixer : slot.mixers) {
    if (mixer) mixer->stop();
    mixer.reset();
  }
  try {
    ReleaseDevice(device);
  } catch (...) {  // the device is out of range only if the slot is, which cannot be here
  }
  bassModule_->ReleaseDevice(0);
  // Targets of the finished run are dropped, so a loss in a later run cannot post an end to them.
  slot.endTargets.clear();
  slot.lost = false;
}

void TBassASIOModule::AddEndTarget(std::int32_t device, std::weak_ptr<TBassCallbackInfo> info) {
  WriteGuard lock(*lock_);
  DeviceSlot& slot = Checked(device, "Invalid BASSASIO device: ");
  // Sources that have gone are removed at each addition, which keeps the list from growing while a
  // card runs for a long time. The weak pointers do not keep a finished source alive.
  std::erase_if(slot.endTargets, [](const auto& target) { return target.expired(); });
  slot.endTargets.push_back(std::move(info));
}

void TBassASIOModule::DeviceLost(int index, const std::string& reason) {
  std::vector<std::weak_ptr<TBassCallbackInfo>> targets;
  std::string name;
  {
    WriteGuard lock(*lock_);
    // The backend counts its cards from 1, so index 1 is slot 0.
    const std::int32_t device = index - 1;
    if (device < 0 || device >= static_cast<std::int32_t>(devices_.size())) return;
    DeviceSlot& slot = devices_[static_cast<std::size_t>(device)];
    // An idle card has no sources to end and must not be marked lost: only StopDevice clears the
    // flag, so the next run's first holder would get in and its second would be refused.
    if (slot.mixerReferences == 0) return;
    slot.lost = true;
    // The list is taken out whole, so logging and posting happen without the mutex, and a second
    // report of the same loss does not find these targets again.
    targets.swap(slot.endTargets);
    name = slot.name;
  }
  Log(lcError,
      TrFormat("ASIO device %s (%s) is lost: %s; its sources are ended", {Num(index - 1), name, reason}));
  // Each source ends as it would at the end of its file (stale generations are ignored there),
  // so the decks go on with their next items on the devices that still play.
  for (const auto& target : targets)
    if (std::shared_ptr<TBassCallbackInfo> info = target.lock())
      info->Post("BASS_EOF", {Variant(info->Generation())});
}

void TBassASIOModule::PeriodChanged(int frames) {
  std::int32_t readAhead = 0;
  {
    WriteGuard lock(*lock_);
    // An empty slot has no device and buffer size 0, so the logged figure is twice the JACK period
    // at the server's rate, with the usual minimum. A card with its own "BufferSize" computes its
    // read-ahead from that instead.
    DeviceSlot probe;
    readAhead = ReadAheadMs(probe);
  }
  Log(lcInfo, TrFormat("ASIO Audio: the JACK period is now %s frames; the group mixers of the next starts "
                       "read %s ms ahead",
                       {Num(frames), Num(readAhead)}));
}

void TBassASIOModule::ReleaseMixer(std::int32_t device, std::int32_t pair) {
  WriteGuard lock(*lock_);
  DeviceSlot& slot = Checked(device, "Invalid BASS device: ");
  if (pair < 0 || pair >= slot.pairs) throw Exception("Invalid speaker index: " + Num(pair));
  // A release with no hold left, such as one arriving after Finalize, is ignored, so the count
  // cannot go negative.
  if (slot.mixerReferences == 0) return;
  // The last holder stops the card while the count is still 1; the line below then brings it to 0,
  // and the next AcquireMixer starts the card anew.
  if (slot.mixerReferences == 1) StopDevice(device, slot);
  --slot.mixerReferences;
}

}  // namespace kes
