/*
 * Translates between the audio library's terms and the program's: error codes become exception
 * texts, option sets become creation flags, time values become frame counts and back, and a stream
 * object becomes a set of file callbacks. It also finds the device manager among the instance's
 * clients, on which the two helper classes at the end build to keep a device initialised for as
 * long as an object lives. The option functions use a member's ordinal as the index into constant
 * tables, so captions, flags and stored names must stay in the same order as the enum.
 */
#include "audio/BassHelpers.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"

namespace kes {

namespace {

struct ErrorText {
  std::int32_t code;
  const char* text;
};

// The array size has to match the number of rows. With a row too few, the last entry would have
// code 0 and a null text, and BassErrorText(0) would build a string from that null pointer.
constexpr std::array<ErrorText, 37> kErrorTexts{{
    {1, "memory error"},
    {2, "can't open the file"},
    {3, "can't find a free sound driver"},
    {4, "the sample buffer was lost"},
    {5, "invalid handle"},
    {6, "unsupported sample format"},
    {7, "invalid position"},
    {8, "BASS_Init has not been successfully called"},
    {9, "BASS_Start has not been successfully called"},
    {14, "already initialized/paused/whatever"},
    {18, "can't get a free channel"},
    {19, "an illegal type was specified"},
    {20, "an illegal parameter was specified"},
    {21, "no 3D support"},
    {22, "no EAX support"},
    {23, "illegal device number"},
    {24, "not playing"},
    {25, "illegal sample rate"},
    {27, "the stream is not a file stream"},
    {29, "no hardware voices available"},
    {31, "the MOD music has no sequence data"},
    {32, "no internet connection could be opened"},
    {33, "couldn't create the file"},
    {34, "effects are not enabled"},
    {37, "requested data is not available"},
    {38, "the channel is a \"decoding channel\""},
    {39, "a sufficient DirectX version is not installed"},
    {40, "connection timedout"},
    {41, "unsupported file format"},
    {42, "unavailable speaker"},
    {43, "invalid BASS version (used by add-ons)"},
    {44, "codec is not available/supported"},
    {45, "the channel/file has ended"},
    {2000, "ACM codec selection cancelled"},
    {2100, "access denied (invalid password)"},
    {4000, "Not a decoding channel"},
    {4001, "BPM/Beat detection is in use"},
}};

// One row per enum member, found by its ordinal. Flags of 0 mean that the option adds nothing to a
// stream's creation flags.
struct OptionEntry {
  const char* caption;
  std::uint32_t flags;
};

// Captions are user texts (translated when shown); flags are kaudio creation flags.
constexpr std::array<OptionEntry, 9> kDeviceOptions{{
    {TrNoop("Force multichannel output (requires restart)"), 0},
    {TrNoop("Ignore speaker assignment (requires restart)"), 0},
    {TrNoop("Disable hardware mixing (BASS_SAMPLE_SOFTWARE)"), kaudio::Software},
    {TrNoop("Use application-level software mixing"), 0},
    {TrNoop("Use single multichannel link for software mixing"), 0},
    {TrNoop("Use floating point data (BASS_SAMPLE_FLOAT)"), kaudio::Float},
    {TrNoop("High precision cueing for VBR files (BASS_STREAM_PRESCAN)"), kaudio::Prescan},
    {TrNoop("Pitch and tempo adjustment using BASS_FX.DLL"), 0},
    {TrNoop("Keep device open"), 0},
}};

// This set has its own numbering: prescan is row 0 here but row 6 in kDeviceOptions, so bits of
// one set must not be used with the other table.
constexpr std::array<OptionEntry, 2> kASIODeviceOptions{{
    {TrNoop("High precision cueing for VBR files (BASS_STREAM_PRESCAN)"), kaudio::Prescan},
    {TrNoop("Pitch and tempo adjustment using BASS_FX.DLL"), 0},
}};

// Stored names in the row order of kDeviceOptions. A name moved or inserted in only one of the two
// tables would pair an option with another option's caption and flags.
constexpr std::array<std::string_view, 9> kDeviceOptionNames{"bdoForceMultichannel",
                                                             "bdoIgnoreSpeakers",
                                                             "bdoSampleSoftware",
                                                             "bdoSoftwareMixing",
                                                             "bdoMultichannelSoftwareMixing",
                                                             "bdoSampleFloat",
                                                             "bdoStreamPrescan",
                                                             "bdoPitching",
                                                             "bdoKeepOpen"};
constexpr std::array<std::string_view, 2> kASIODeviceOptionNames{"badoStreamPrescan", "badoPitching"};

// Bit i of the set selects row i. A set of bdoSampleFloat and bdoStreamPrescan has bits 5 and 6
// (0x60) and gives Float | Prescan; an empty set gives 0.
template <std::size_t N, class Set>
std::uint32_t OptionFlags(const std::array<OptionEntry, N>& table, Set options) {
  std::uint32_t flags = 0;
  for (std::size_t i = 0; i < N; ++i)
    if ((options.Bits() >> i) & 1U) flags |= table[i].flags;
  return flags;
}

constexpr std::int64_t kUnitsPerSecond = kTimeValuePerSecond;

}  // namespace

template <>
const EnumTypeInfo& EnumInfo<TBassDeviceOption>() {
  // The 3 is the length of the prefix "bdo", so the stored name of bdoPitching is "Pitching".
  static const EnumTypeInfo info{"TBassDeviceOption", 3, kDeviceOptionNames};
  return info;
}

template <>
const EnumTypeInfo& EnumInfo<TBassASIODeviceOption>() {
  // Here the prefix is "bado", hence 4.
  static const EnumTypeInfo info{"TBassASIODeviceOption", 4, kASIODeviceOptionNames};
  return info;
}

std::string BassErrorText(std::int32_t code) {
  const auto* entry = std::find_if(kErrorTexts.begin(), kErrorTexts.end(),
                                   [code](const ErrorText& e) { return e.code == code; });
  // A code without a row still gives a usable message: 46 becomes "BASS error 46", while 2 becomes
  // "can't open the file (BASS error 2)".
  if (entry == kErrorTexts.end()) return "BASS error " + std::to_string(code);
  return std::string(entry->text) + " (BASS error " + std::to_string(code) + ")";
}

std::string BassErrorText(kaudio::Err code) {
  return BassErrorText(static_cast<std::int32_t>(code));
}

void RaiseBassError(kaudio::Err code) {
  throw EBassAudio(BassErrorText(code));
}

void RaiseLastBassError() {
  RaiseBassError(kaudio::lastError());
}

std::string BassDeviceOptionName(TBassDeviceOption option) {
  return StoredName(option);
}

std::string BassDeviceOptionCaption(TBassDeviceOption option) {
  // at() throws std::out_of_range for a value beyond the table instead of reading past its end.
  return Tr(kDeviceOptions.at(static_cast<std::size_t>(option)).caption);
}

std::uint32_t BassDeviceOptionsToFlags(TBassDeviceOptions options) {
  return OptionFlags(kDeviceOptions, options);
}

std::string BassASIODeviceOptionName(TBassASIODeviceOption option) {
  return StoredName(option);
}

std::string BassASIODeviceOptionCaption(TBassASIODeviceOption option) {
  return Tr(kASIODeviceOptions.at(static_cast<std::size_t>(option)).caption);
}

std::uint32_t BassASIODeviceOptionsToFlags(TBassASIODeviceOptions options) {
  return OptionFlags(kASIODeviceOptions, options);
}

kaudio::Frames TimeValueToFrames(TTimeValue value, std::int32_t rate) {
  // Whole seconds and the remainder apart, so that neither product can overflow.
  const std::int64_t seconds = value / kUnitsPerSecond;
  // The remainder is less than one second and keeps the sign of the value, so negative times also
  // truncate toward zero. At a rate of 44100, 2.5 seconds give 2 * 44100 + 22050 = 110250 frames.
  const std::int64_t rest = value % kUnitsPerSecond;
  return seconds * rate + rest * rate / kUnitsPerSecond;
}

TTimeValue FramesToTimeValue(kaudio::Frames frames, std::int32_t rate) {
  // A rate that is not known yet gives time 0 instead of a division by zero.
  if (rate <= 0) return 0;
  // The reverse split: 110250 frames at 44100 are 2 whole seconds and 22050 frames, which is half
  // a second.
  const std::int64_t seconds = frames / rate;
  const std::int64_t rest = frames % rate;
  return seconds * kUnitsPerSecond + rest * kUnitsPerSecond / rate;
}

Ref<IBassManager> GetBassManager(const Ref<IInstanceData>& instance) {
  // A null instance and a missing client list end in the same exception as a list without a
  // manager.
  Ref<IClientList> clients = instance ? instance->GetClients() : nullptr;
  if (clients) {
    for (const Ref<IInterface>& client : clients->CloneStrong())
      if (Ref<IBassManager> manager = Query<IBassManager>(client)) return manager;
  }
  throw Exception("BassManager module not found");
}

kaudio::FileIo KestrovaStreamFileIo(const Ref<IKestrovaStream>& stream) {
  kaudio::FileIo io;
  io.read = [stream](void* buffer, std::int64_t count) -> std::int64_t {
    try {
      // Read takes a 32-bit count. A larger request is cut to INT32_MAX, which makes it a short
      // read, where a plain cast would change the value.
      const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
      return stream->Read(buffer, chunk);
    } catch (...) {
      return -1;
    }
  };
  io.seek = [stream](std::int64_t offset) {
    try {
      // A seek that lands anywhere but on the requested offset counts as failed, so decoding never
      // goes on from a wrong place unnoticed.
      return stream->Seek(offset, soBeginning) == offset;
    } catch (...) {
      return false;
    }
  };
  io.length = [stream]() -> std::int64_t {
    try {
      return stream->GetSize();
    } catch (...) {
      return -1;
    }
  };
  io.close = [] {};
  return io;
}

TBassModuleHelper::TBassModuleHelper(Ref<IInstanceData> instance)
    : TInstanceObject(std::move(instance)), bassManager_(GetBassManager(Instance())) {}

TBassDeviceLocker::TBassDeviceLocker(Ref<IInstanceData> instance, std::int32_t device,
                                     std::uint32_t extraFlags)
    : TBassModuleHelper(std::move(instance)), device_(device) {
  // held_ is set only after AcquireDevice has returned, so a release always answers a successful
  // acquire.
  BassManager()->AcquireDevice(device_, extraFlags);
  held_ = true;
}

TBassDeviceLocker::~TBassDeviceLocker() {
  if (!held_) return;
  // An exception leaving a destructor would end the process, so a failed release is only logged.
  try {
    BassManager()->ReleaseDevice(device_);
  } catch (const std::exception& error) {
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, "Releasing audio device " + std::to_string(device_) + ": " + error.what());
  }
}

}  // namespace kes
