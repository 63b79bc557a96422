/*
 * Ties each kind of standard action list to one file below the instance's root folder; loading and
 * saving build the path through the same function, so a load finds what the last save of that kind
 * wrote.
 */
#include "core/instance/StandardActionList.h"

#include <system_error>

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Exceptions.h"

namespace kes {

std::filesystem::path StandardActionListFile(IInstanceData& instance, TStandardActionList kind) {
  return std::filesystem::path(instance.GetRootFolder()) / "config" /
         (GetStandardActionListName(kind) + "Actions.kxa");
}

Ref<IActionList> LoadStandardActionList(const Ref<IInstanceData>& instance, TStandardActionList kind) {
  Ref<IFactory> factory = instance->GetFactory();
  // A finalised instance answers null here.
  if (!factory) throw EMessage("No factory attached to instance.");
  Ref<IActionList> list = factory->CreateActionList();
  const std::filesystem::path file = StandardActionListFile(*instance, kind);
  std::error_code ec;
  // With `ec` the check does not throw: a path that cannot be examined counts as missing, without
  // a warning.
  if (!std::filesystem::exists(file, ec)) return list;
  try {
    list->LoadFromFile(file);
  } catch (const std::exception& e) {
    // Without a logger the load error is dropped and the list still returned.
    if (Ref<ILogger> logger = instance->GetLogger())
      logger->SystemLog(lcWarning, TrFormat("Error loading %s: %s", {file.string(), e.what()}));
  }
  return list;
}

void SaveStandardActionList(const Ref<IInstanceData>& instance, TStandardActionList kind,
                            const Ref<IActionList>& list) {
  list->SaveToFile(StandardActionListFile(*instance, kind));
}

}  // namespace kes
