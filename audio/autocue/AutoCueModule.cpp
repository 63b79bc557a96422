/*
 * Holds the auto cue settings and fills them from the configuration. Initialisation reads the
 * whole category first and registers the engine class afterwards, so an engine created through
 * that registration copies a buffer size and seek mode that are already loaded. The per-type
 * arrays span the enumeration up to ptAnchor, yet defaults and configuration reach just the three
 * searched types. Text settings pass through two parse helpers that tell "no number" from "too
 * large a number", because the first falls back to the default and the second is held at a bound.
 */
#include "audio/autocue/AutoCueModule.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "audio/autocue/BassAutoCueEngine.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Mutex.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"

namespace kes {

namespace {

constexpr char kCategory[] = "autocue";
// Paired by position with kDefaultThresholds (ptFadeOut at 1 goes with -30), so the two arrays
// have to change together.
constexpr TCuePositionType kSearched[] = {ptCueIn, ptFadeOut, ptCueOut};
constexpr std::int32_t kDefaultThresholds[] = {-200, -30, -200};

// A negative value becomes a huge index in the cast, so the accessors need a single comparison
// with kTypes.
std::size_t Index(TCuePositionType type) {
  return static_cast<std::size_t>(type);
}

/// The threshold text as dB: a number with either decimal separator, truncated; nothing for
/// text that is no finite number. Far-out values are held inside the integer range.
std::optional<std::int32_t> ThresholdFromText(const std::string& text) {
  // NaN stands for unreadable text, and the finite check then rejects it together with infinities.
  const double value = StrToFloatOrDefault(text, std::nan(""));
  if (!std::isfinite(value)) return std::nullopt;
  // Held in range before the cast, which is undefined for a double beyond the integer range. The
  // cast cuts toward zero: -30.7 becomes -30.
  return static_cast<std::int32_t>(std::clamp(value, -1e9, 1e9));
}

/// The buffer size setting: an integer of any size (so that a huge one is held at the bound
/// rather than taken for no number); the default for anything else.
std::int64_t BufferSizeFromText(const std::string& text) {
  std::string_view digits(text);
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front())))
    digits.remove_prefix(1);
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back())))
    digits.remove_suffix(1);
  // from_chars accepts a minus sign but no plus sign.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Empty text needs its own test, since its start is also its end. An overlong number is still
  // consumed to its last digit, so it passes here and meets the range check, while "12abc" stops
  // early and gives the default.
  if (digits.empty() || end != digits.data() + digits.size()) return TAutoCueModule::kDefaultBufferSize;
  if (error == std::errc::result_out_of_range) return digits.front() == '-' ? INT64_MIN : INT64_MAX;
  return value;
}

}  // namespace

TAutoCueModule::TAutoCueModule(Ref<IInstanceData> instance) : TBaseModule(std::move(instance)) {
  // Types outside kSearched keep the zeroed state of the arrays: disabled, threshold 0.
  for (std::size_t i = 0; i < std::size(kSearched); ++i) {
    enabled_[Index(kSearched[i])] = true;
    thresholds_[Index(kSearched[i])] = kDefaultThresholds[i];
  }
}

std::string TAutoCueModule::GetDescription() {
  return Tr("Auto Cue");
}

void TAutoCueModule::Initialize() {
  TBaseModule::Initialize();
  ReadConfig();
  RequireFactory()->RegisterClass(IAutoCueEngine::IID, TBassAutoCueEngine::ClassRef().GetFactoryClass(), 0);
}

void TAutoCueModule::ReadConfig() {
  Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
  // Without a configuration the constructor's values stay in force.
  if (!config) return;
  Ref<ILogger> logger = Instance()->GetLogger();
  Updating(*this, [&] {
    for (std::size_t i = 0; i < std::size(kSearched); ++i) {
      const TCuePositionType type = kSearched[i];
      const std::string key = StoredName(type);
      enabled_[Index(type)] = config->ReadOnOff(kCategory, "Enabled", key, true);
      // Stored before the text is looked at, so missing and unreadable text both leave the
      // default; the unreadable one is also logged.
      thresholds_[Index(type)] = kDefaultThresholds[i];
      const std::string text = config->ReadString(kCategory, "Threshold", key, "");
      if (text.empty()) continue;
      if (const std::optional<std::int32_t> value = ThresholdFromText(text)) {
        thresholds_[Index(type)] = *value;
      } else if (logger) {
        logger->SystemLog(lcWarning,
                          TrFormat("Auto cue: the threshold \"%s\" of %s is no number; %s dB is used",
                                   {text, key, std::to_string(kDefaultThresholds[i])}));
      }
    }
    const std::int32_t seconds = config->ReadInteger(kCategory, "Options", "MaxFadeLength", 0);
    // Zero and negative seconds both mean no limit.
    maxFadeLength_ = seconds > 0 ? SecondsToTimeValue(seconds) : 0;
    // Read as text so that a number beyond 32 bits still reaches the clamp: 99999999999 becomes
    // 16777216 and 100 becomes 4096, each with a warning, whereas "abc" gives 262144 without one.
    const std::int64_t size =
        BufferSizeFromText(config->ReadString(kCategory, "Options", "AutoCueBufferSize", ""));
    bufferSize_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(size, kMinBufferSize, kMaxBufferSize));
    if (bufferSize_ != size && logger) {
      logger->SystemLog(lcWarning,
                        TrFormat("Auto cue: the buffer size %s is outside %s to %s samples; %s is used",
                                 {std::to_string(size), std::to_string(kMinBufferSize),
                                  std::to_string(kMaxBufferSize), std::to_string(bufferSize_)}));
    }
    setPos_ = config->ReadOnOff(kCategory, "Options", "SetPos", true);
  });
}

bool TAutoCueModule::GetEnabled(TCuePositionType type) {
  ReadGuard<TAutoCueModule> read(*this);
  return Index(type) < kTypes && enabled_[Index(type)];
}

void TAutoCueModule::SetEnabled(TCuePositionType type, bool value) {
  // A type outside the arrays is ignored, matching the getters, which answer false or 0 for it.
  if (Index(type) >= kTypes) return;
  SetValue(enabled_[Index(type)], value, 1);
}

std::int32_t TAutoCueModule::GetThreshold(TCuePositionType type) {
  ReadGuard<TAutoCueModule> read(*this);
  return Index(type) < kTypes ? thresholds_[Index(type)] : 0;
}

void TAutoCueModule::SetThreshold(TCuePositionType type, std::int32_t value) {
  if (Index(type) >= kTypes) return;
  SetValue(thresholds_[Index(type)], value, 1);
}

TTimeValue TAutoCueModule::GetMaxFadeLength() {
  return GetValue(maxFadeLength_);
}

void TAutoCueModule::SetMaxFadeLength(TTimeValue value) {
  SetValue(maxFadeLength_, value, 1);
}

std::int32_t TAutoCueModule::GetBufferSize() {
  return GetValue(bufferSize_);
}

bool TAutoCueModule::GetSetPos() {
  return GetValue(setPos_);
}

}  // namespace kes
