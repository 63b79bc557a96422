#pragma once

#include <string>

#include "core/interfaces/IConfigObject.h"
#include "core/model/BaseList.h"

namespace kes {

/// The section name of item `index` under a pattern with one "%d" ("Remote%d" -> "Remote2");
/// EConvertError when the pattern has no "%d".
std::string FormatSectionName(const std::string& pattern, std::int32_t index);

/// A list of configuration objects of one factory category that loads and saves them as
/// numbered sections and passes its Active state to every item it holds or gains. Any thread;
/// changes run inside the list's update. Holds its items strongly.
class TConfigObjectList : public TFactoryObjectList, public virtual IConfigObjectList {
  KES_CLASS(TConfigObjectList, TFactoryObjectList)
 public:
  TConfigObjectList(Ref<IInstanceData> instance, const Guid& itemGuid);

  bool GetActive() override;
  void SetActive(bool value) override;
  /// Appends one item per numbered section, from 0 up to the first missing one; a section that
  /// cannot be loaded is logged and skipped.
  void LoadConfig(const std::string& category, const std::string& sectionPattern) override;
  /// Writes one section per item and erases the stale numbered sections behind the last one,
  /// so that removed items (and their secrets) do not stay in the file.
  void SaveConfig(const std::string& category, const std::string& sectionPattern) override;

 protected:
  void AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) override;

 private:
  bool active_ = false;
};
KES_DEFINE_CLASS(TConfigObjectList)

}  // namespace kes
