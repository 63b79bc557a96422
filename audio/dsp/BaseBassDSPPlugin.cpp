/*
 * Manages the attach state, priority and configuration section of an effect, and leaves the effect
 * itself to virtual hooks that run inside the object's update. Attach sets the channel id before
 * its hook and Detach clears it after its hook, so both hooks can read it through Channel().
 */
#include "audio/dsp/BaseBassDSPPlugin.h"

#include "core/interfaces/IConfiguration.h"
#include "core/object/Exceptions.h"
#include "core/object/Mutex.h"

namespace kes {

TBaseBassDSPPlugin::TBaseBassDSPPlugin(Ref<IInstanceData> instance) : TUpdateObject(std::move(instance)) {}

std::string TBaseBassDSPPlugin::GetCaption() {
  return ClassType().GetClassDescription();
}

void TBaseBassDSPPlugin::LoadConfig(const std::string& category, const std::string& section) {
  Updating(*this, [&] { DoLoadConfig(category, section); });
}

void TBaseBassDSPPlugin::SaveConfig(const std::string& category, const std::string& section) {
  ReadGuard<TBaseBassDSPPlugin> read(*this);
  Ref<IConfiguration> config = Instance()->GetConfig();
  if (!config) throw EInvalidPointer("No configuration");
  // Erased first, so that keys of an earlier save, such as higher-numbered parameters, do not
  // survive beside the new ones.
  config->EraseSection(category, section);
  DoSaveConfig(category, section);
}

void TBaseBassDSPPlugin::DoLoadConfig(const std::string& category, const std::string& section) {
  Ref<IConfiguration> config = Instance()->GetConfig();
  if (!config) throw EInvalidPointer("No configuration");
  priority_ = config->ReadInteger(category, section, "Priority", 0);
}

void TBaseBassDSPPlugin::DoSaveConfig(const std::string& category, const std::string& section) {
  Ref<IConfiguration> config = Instance()->GetConfig();
  if (!config) throw EInvalidPointer("No configuration");
  config->WriteString(category, section, "Type", GetObjectClassID());
  config->WriteInteger(category, section, "Priority", priority_);
}

std::int32_t TBaseBassDSPPlugin::GetPriority() {
  return GetValue(priority_);
}

void TBaseBassDSPPlugin::SetPriority(std::int32_t value) {
  SetValue(priority_, value, kPriorityChanged);
}

std::uint32_t TBaseBassDSPPlugin::GetChannel() {
  return GetValue(channel_);
}

void TBaseBassDSPPlugin::Attach(std::uint32_t channel) {
  Updating(*this, [&] {
    if (channel_ != 0) throw Exception("Already attached");
    channel_ = channel;
    try {
      DoAttach();
    } catch (...) {
      // A plug-in that could not attach stays detached, so that a later Attach may succeed.
      channel_ = 0;
      throw;
    }
    // Recorded after the hook has succeeded, so a failed Attach leaves the earlier channel for
    // Reattach.
    lastChannel_ = channel_;
  });
}

void TBaseBassDSPPlugin::Reattach() {
  Updating(*this, [&] {
    // Being attached already is no error here, unlike in Attach; a plug-in that was never attached
    // has 0 as its last channel and stays detached.
    if (channel_ != 0) return;
    channel_ = lastChannel_;
    if (channel_ == 0) return;
    try {
      DoAttach();
    } catch (...) {
      channel_ = 0;
      throw;
    }
  });
}

void TBaseBassDSPPlugin::Detach() {
  Updating(*this, [&] {
    if (channel_ == 0) return;
    // If the hook throws, the id stays set and the plug-in still counts as attached.
    DoDetach();
    channel_ = 0;
  });
}

}  // namespace kes
