/*
 * Runs one LV2 effect on a channel and preserves its control values while no effect exists. With
 * effect_ set, the effect owns the values; without it, kept_ does. RemoveEffect can copy them out
 * and SetOnChannel puts them into the next effect, which is how they survive detaching and
 * rebuilding. A new file name or priority arrives through IncUpdateState, which rebuilds the
 * effect by way of Reload. current_ is the channel the effect belongs on and may be set while
 * effect_ is empty, namely when the plug-in could not be created.
 */
#include "audio/dsp/BassVSTPlugin.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

#include "audio/BaseBassSource.h"
#include "audio/BassHelpers.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Mutex.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

std::string ParamKey(std::size_t index) {
  return "Param" + std::to_string(index);
}

/// The shortest text that reads back as the same float, always with ".": a configuration must
/// not change its meaning with the regional settings.
std::string ParamText(float value) {
  // Ample for the shortest form of any float, which is why the result's error code is not
  // examined.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

/// "," or "." as the separator; 0 for a text that is no number.
float ParamValue(const std::string& text) {
  double value = 0.0;
  try {
    value = StrToFloatAnySep(text);
  } catch (const std::exception&) {
    // A value is returned even for unreadable text, so the parameters after it keep their indexes.
    return 0.0f;
  }
  if (!std::isfinite(value)) return 0.0f;
  // Limited before narrowing, so that 1e300 becomes 3.4e38 and not a value outside the float
  // range.
  return static_cast<float>(std::clamp(value, -3.4e38, 3.4e38));
}

}  // namespace

std::string TBassVSTPlugin::Class::GetClassDescription() const {
  return Tr("Effect plug-in (LV2)");
}

TBassVSTPlugin::TBassVSTPlugin(Ref<IInstanceData> instance) : TBaseBassDSPPlugin(std::move(instance)) {}

TBassVSTPlugin::~TBassVSTPlugin() {
  // An exception leaving a destructor would terminate the program, so it is logged here.
  try {
    RemoveEffect(true);
  } catch (const std::exception& error) {
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, std::string("Removing effect plug-in ") + filename_ + ": " + error.what());
  }
}

kaudio::Engine& TBassVSTPlugin::Engine() {
  // Looked up on first use: a plug-in that is just loaded, edited and saved while detached needs
  // no audio engine.
  if (!engine_) {
    Ref<IBassManager> manager = GetBassManager(Instance());
    engine_ = &GetBassEngine(Instance());
    manager_ = manager;
  }
  return *engine_;
}

std::string TBassVSTPlugin::GetCaption() {
  ReadGuard<TBassVSTPlugin> read(*this);
  return effect_ ? productName_ : filename_;
}

std::string TBassVSTPlugin::GetFilename() {
  return GetValue(filename_);
}

void TBassVSTPlugin::SetFilename(const std::string& value) {
  SetValue(filename_, value, kFilenameChanged);
}

std::uint32_t TBassVSTPlugin::GetVSTHandle() {
  return GetValue(fx_);
}

std::int32_t TBassVSTPlugin::GetParamCount() {
  ReadGuard<TBassVSTPlugin> read(*this);
  return effect_ ? effect_->controlCount() : static_cast<std::int32_t>(kept_.size());
}

float TBassVSTPlugin::GetParam(std::int32_t index) {
  ReadGuard<TBassVSTPlugin> read(*this);
  if (effect_) return effect_->value(index);
  return index >= 0 && static_cast<std::size_t>(index) < kept_.size() ? kept_[static_cast<std::size_t>(index)]
                                                                      : 0.0f;
}

void TBassVSTPlugin::SetParam(std::int32_t index, float value) {
  Updating(*this, [&] {
    // Without an effect, values can be replaced but not added: an index beyond kept_ or a value
    // that is not finite is dropped.
    if (effect_) {
      effect_->setValue(index, value);
    } else if (index >= 0 && static_cast<std::size_t>(index) < kept_.size() && std::isfinite(value)) {
      kept_[static_cast<std::size_t>(index)] = value;
    }
  });
}

void TBassVSTPlugin::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseBassDSPPlugin::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  filename_ = config->ReadString(category, section, "Filename", "");
  kept_.clear();
  for (std::size_t p = 0;; ++p) {
    const std::string text = config->ReadString(category, section, ParamKey(p), "");
    // The first missing or empty parameter ends the list, so the stored numbers must be
    // contiguous.
    if (text.empty()) break;
    kept_.push_back(ParamValue(text));
  }
  Changed();
  // An attached plug-in starts again with the file and values just read.
  if (current_ != 0) {
    // Called without keeping values, since the old effect's controls would otherwise overwrite the
    // ones just read. The removal inside SetOnChannel then finds no effect and leaves kept_ alone.
    RemoveEffect(false);
    Reload();
  }
}

void TBassVSTPlugin::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseBassDSPPlugin::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "Filename", filename_);
  std::vector<float> values = kept_;
  // A running effect is asked for its current values; otherwise kept_ is written, so the settings
  // of a plug-in that could not be created survive a save.
  if (effect_) {
    values.resize(static_cast<std::size_t>(effect_->controlCount()));
    for (std::size_t p = 0; p < values.size(); ++p)
      values[p] = effect_->value(static_cast<int>(p));
  }
  for (std::size_t p = 0; p < values.size(); ++p)
    config->WriteString(category, section, ParamKey(p), ParamText(values[p]));
}

void TBassVSTPlugin::DoAttach() {
  SetOnChannel(Channel());
}

void TBassVSTPlugin::DoDetach() {
  SetOnChannel(0);
}

void TBassVSTPlugin::IncUpdateState() {
  TBaseBassDSPPlugin::IncUpdateState();
  const std::uint32_t flags = changeFlags_;
  if (flags & kFilenameChanged) {
    // Values of another plug-in mean nothing to the new one.
    RemoveEffect(false);
    kept_.clear();
  }
  // After a priority change alone the values are not cleared: SetOnChannel saves them, and the
  // effect is added again at its new place in the chain.
  if (flags & (kFilenameChanged | kPriorityChanged)) Reload();
}

void TBassVSTPlugin::RemoveEffect(bool keep) {
  if (!effect_) return;
  if (keep) {
    kept_.resize(static_cast<std::size_t>(effect_->controlCount()));
    for (std::size_t p = 0; p < kept_.size(); ++p)
      kept_[p] = effect_->value(static_cast<int>(p));
  }
  // A channel that is gone took its chain, and the effect's place in it, along.
  if (std::shared_ptr<kaudio::Channel> channel = Engine().channel(current_)) channel->removeFx(fx_);
  effect_.reset();
  fx_ = 0;
  productName_.clear();
}

void TBassVSTPlugin::SetOnChannel(std::uint32_t channel) {
  // Must come before current_ changes, because RemoveEffect finds the old channel through it.
  RemoveEffect(true);
  if (channel == 0) {
    current_ = 0;
    return;
  }
  std::shared_ptr<kaudio::Channel> target = Engine().channel(channel);
  // A missing channel is an error for the caller, while a plug-in that cannot be created is merely
  // a warning below.
  if (!target) RaiseBassError(kaudio::Err::Handle);
  current_ = channel;
  std::shared_ptr<kaudio::Lv2Effect> effect;
  try {
    effect = kaudio::Lv2Effect::create(Engine(), filename_, target->format().rate, target->format().channels);
  } catch (const kaudio::Error& error) {
    // The channel goes on unprocessed; a station must learn that its limiter is missing.
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcWarning,
                        TrFormat("Effect plug-in %s cannot be used: %s", {filename_, error.what()}));
    // current_ stays set and the attach counts as successful, so a later change of file name or
    // priority tries again on the same channel.
    return;
  }
  // The stored list may not match the plug-in: of 5 values for 3 controls the first 3 are used,
  // and with too few the remaining controls are left as created.
  const std::size_t count = std::min(kept_.size(), static_cast<std::size_t>(effect->controlCount()));
  // Applied before the effect joins the chain, so the channel is not processed with the initial
  // values first.
  for (std::size_t p = 0; p < count; ++p)
    effect->setValue(static_cast<int>(p), kept_[p]);
  // The returned handle is what RemoveEffect passes to removeFx.
  fx_ = target->addDsp(effect, Priority());
  effect_ = std::move(effect);
  productName_ = effect_->name();
}

void TBassVSTPlugin::Reload() {
  try {
    SetOnChannel(current_);
  } catch (const std::exception& error) {
    // The channel could not take the effect, so it is forgotten, and later changes do not try it
    // again until the next attach. The exception ends here, so a settings change or a load goes
    // through.
    current_ = 0;
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcWarning,
                        TrFormat("Effect plug-in %s cannot be used: %s", {filename_, error.what()}));
  }
}

}  // namespace kes
