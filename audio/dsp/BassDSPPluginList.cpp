/*
 * Keeps a channel's effect plug-ins together and stores them as consecutively numbered
 * configuration sections. Loading creates each plug-in from its stored type, and attaching or
 * detaching is passed on to the items in list order. The channel id is remembered so that a
 * plug-in inserted later can join the running chain; LoadConfig relies on the same path when the
 * list is already attached.
 */
#include "audio/dsp/BassDSPPluginList.h"

#include <exception>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Mutex.h"

namespace kes {

namespace {

// Numbers start at 0 and must have no gap, because loading counts up until a section is missing.
std::string SectionName(std::int32_t index) {
  return "DSPPlugin" + std::to_string(index);
}

/// "Error creating DSP plugin %d: %s" with the section number and the reason. The translation
/// is filled by hand, never used as a format.
std::string CreateErrorText(std::int32_t index, const std::string& reason) {
  std::string text = Tr("Error creating DSP plugin %d: %s");
  // The number goes in before the reason, so a "%d" inside the reason text is left alone. A
  // translation that lacks a placeholder simply omits that part.
  if (const auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(index));
  if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, reason);
  return text;
}

}  // namespace

TBassDSPPluginList::TBassDSPPluginList(Ref<IInstanceData> instance) : TBaseList(std::move(instance)) {}

Ref<IBassDSPPlugin> TBassDSPPluginList::GetItem(std::int32_t index) {
  ReadGuard<TBassDSPPluginList> read(*this);
  return Query<IBassDSPPlugin>(GetListItem(index));
}

std::uint32_t TBassDSPPluginList::GetChannel() {
  return GetValue(channel_);
}

void TBassDSPPluginList::LoadConfig(const std::string& category) {
  Updating(*this, [&] {
    Ref<IConfiguration> config = Instance()->GetConfig();
    Ref<IFactory> factory = Instance()->GetFactory();
    if (!config || !factory) throw EInvalidPointer("No configuration or factory");
    // Types are looked up among the classes registered for this interface, so the modules that
    // provide effects have to register them before a list is loaded.
    const std::vector<Ref<IFactoryClass>> classes = factory->GetClasses(IBassDSPPlugin::IID);
    for (std::int32_t d = 0;; ++d) {
      const std::string section = SectionName(d);
      // The list ends at the first missing section. One that is there without a type is a
      // damaged entry: reported, and the effects after it still load.
      if (!config->SectionExists(category, section)) break;
      const std::string type = config->ReadString(category, section, "Type", "");
      // One try block per section, so a failure to create, configure or insert an effect costs
      // that effect alone.
      try {
        if (type.empty()) throw Exception(Tr("Type is not specified."));
        Ref<IInterface> created = CreateObjectByClassName(Instance(), classes, type);
        // Configured before Add, because adding to an attached list attaches the plug-in at once
        // through AfterInsertItem, and it needs its settings by then.
        As<IBassDSPPlugin>(created)->LoadConfig(category, section);
        Add(created);
      } catch (const std::exception& error) {
        if (Ref<ILogger> logger = Instance()->GetLogger())
          logger->SystemLog(lcError, CreateErrorText(d, error.what()));
      }
    }
  });
}

void TBassDSPPluginList::SaveConfig(const std::string& category) {
  ReadGuard<TBassDSPPluginList> read(*this);
  Ref<IConfiguration> config = Instance()->GetConfig();
  if (!config) throw EInvalidPointer("No configuration");
  // Sections follow the present index: once the first of three plug-ins is removed, the others are
  // saved as 0 and 1, and section 2 is erased.
  const std::int32_t count = GetCount();
  for (std::int32_t i = 0; i < count; ++i)
    As<IBassDSPPlugin>(GetListItem(i))->SaveConfig(category, SectionName(i));
  // Loading stops at the first missing section, so erasing the next one ends the list.
  config->EraseSection(category, SectionName(count));
}

void TBassDSPPluginList::Attach(std::uint32_t channel) {
  Updating(*this, [&] {
    if (channel_ != 0) throw Exception("VST plugins are already attached");
    channel_ = channel;
    const std::int32_t count = GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      try {
        As<IBassDSPPlugin>(GetListItem(i))->Attach(channel);
      } catch (...) {
        // Undoes the items before the failing one: if index 2 throws, 0 and 1 are detached. The
        // failing item is left out, as TBaseBassDSPPlugin resets its own id when its hook throws.
        channel_ = 0;
        for (std::int32_t j = 0; j < i; ++j)
          As<IBassDSPPlugin>(GetListItem(j))->Detach();
        throw;
      }
    }
  });
}

void TBassDSPPluginList::Detach() {
  Updating(*this, [&] {
    // Needs no check for an attached list, since TBaseBassDSPPlugin ignores a Detach while
    // detached.
    channel_ = 0;
    const std::int32_t count = GetCount();
    for (std::int32_t i = 0; i < count; ++i)
      As<IBassDSPPlugin>(GetListItem(i))->Detach();
  });
}

void TBassDSPPluginList::AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) {
  TBaseList::AfterInsertItem(item, index);
  // In a detached list the new item waits for the list's Attach. Otherwise an error from the
  // plug-in's Attach passes to whoever inserted it; LoadConfig logs it.
  if (channel_ == 0) return;
  if (Ref<IBassDSPPlugin> plugin = Query<IBassDSPPlugin>(item)) plugin->Attach(channel_);
}

}  // namespace kes
