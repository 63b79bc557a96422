/*
 * Stores a list of configuration objects as numbered sections, one per item, and hands the list's
 * active flag down to its items. Loading walks the numbers from 0, creates an object for each
 * section and adds it; saving writes the items under consecutive numbers and erases the sections
 * behind them. Both directions build names with FormatSectionName, so a list must be loaded with
 * the pattern it was saved with.
 */
#include "core/configobject/ConfigObjectList.h"

#include <exception>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"

namespace kes {

// Replaces the first "%d" only: "Item%d" with index 3 gives "Item3". A pattern without it is
// refused because every index would name the same section, and the loops that run until a section
// is missing would not end.
std::string FormatSectionName(const std::string& pattern, std::int32_t index) {
  const auto at = pattern.find("%d");
  if (at == std::string::npos) throw EConvertError("Section pattern without %d: " + pattern);
  std::string result = pattern;
  result.replace(at, 2, std::to_string(index));
  return result;
}

TConfigObjectList::TConfigObjectList(Ref<IInstanceData> instance, const Guid& itemGuid)
    : TFactoryObjectList(std::move(instance), itemGuid) {}

bool TConfigObjectList::GetActive() {
  return GetValue(active_);
}

void TConfigObjectList::SetActive(bool value) {
  Updating(*this, [&] {
    if (active_ == value) return;
    active_ = value;
    const std::int32_t count = GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      // Items that do not offer IConfigObject are passed over.
      if (auto item = Query<IConfigObject>(GetListItem(i))) item->SetActive(value);
    }
  });
}

void TConfigObjectList::AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) {
  TFactoryObjectList::AfterInsertItem(item, index);
  // A new item takes over the list's state, whichever it is: it is switched on in an active list
  // and off in an inactive one.
  if (auto object = Query<IConfigObject>(item)) object->SetActive(active_);
}

void TConfigObjectList::LoadConfig(const std::string& category, const std::string& sectionPattern) {
  Updating(*this, [&] {
    auto config = Instance()->GetConfig();
    auto factory = Instance()->GetFactory();
    if (!config || !factory) throw EInvalidPointer("No configuration or factory");
    const std::vector<Ref<IFactoryClass>> classes = factory->GetClasses(ClassItemGUID());
    for (std::int32_t i = 0;; ++i) {
      const std::string section = FormatSectionName(sectionPattern, i);
      // The first missing number ends the list: with sections 0, 1 and 3 present, only 0 and 1 are
      // loaded.
      if (!config->SectionExists(category, section)) break;
      const std::string type = config->ReadString(category, section, "Type", "");
      // The try block sits inside the loop, so a section that fails is logged and left out while
      // the following ones are still loaded.
      try {
        Ref<IInterface> created;
        if (!type.empty()) {
          created = CreateObjectByClassName(Instance(), classes, type);
        } else if (classes.size() == 1) {
          // A section without a type is accepted only when exactly one class is registered, as
          // there is then nothing to choose.
          created = classes.front()->CreateInstance(Instance());
        } else {
          throw Exception(Tr("Type is not specified."));
        }
        Ref<IConfigObject> object = As<IConfigObject>(created);
        // Settings are read before Add, so the object already has its own Enabled value when it
        // joins the list.
        object->LoadConfig(category, section);
        Add(created);
      } catch (const std::exception& e) {
        if (auto logger = Instance()->GetLogger())
          logger->SystemLog(TLogCategory::lcError,
                            TrFormat("Error creating object %s: %s", {section, e.what()}));
      }
    }
  });
}

void TConfigObjectList::SaveConfig(const std::string& category, const std::string& sectionPattern) {
  ReadGuard<TConfigObjectList> read(*this);
  auto config = Instance()->GetConfig();
  if (!config) throw EInvalidPointer("No configuration");
  const std::int32_t count = GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string section = FormatSectionName(sectionPattern, i);
    Ref<IConfigObject> item = As<IConfigObject>(GetListItem(i));
    // Erasing first removes keys the item no longer writes, including those of a different item
    // that held this number before.
    config->EraseSection(category, section);
    const std::string classID = item->GetObjectClassID();
    // This is the entry LoadConfig reads to choose the class, so it is written apart from the
    // item's own settings.
    if (!classID.empty()) config->WriteString(category, section, "Type", classID);
    item->SaveConfig(category, section);
  }
  // A list that shrank by several items leaves several sections behind; each would keep a removed
  // item's settings (passwords among them) on disk.
  for (std::int32_t i = count;; ++i) {
    // Numbering goes on from the last item until a section is missing. If five items were saved
    // before and two remain, sections 2, 3 and 4 are erased and the loop ends at 5.
    const std::string section = FormatSectionName(sectionPattern, i);
    if (!config->SectionExists(category, section)) break;
    config->EraseSection(category, section);
  }
}

}  // namespace kes
