/*
 * Filters log entries before a derived log interface writes them. StartLog and StopLog open an
 * update, ask Accepts, and only then reach the DoStartLog and DoStopLog hooks. The item-type set
 * behind that decision is also what the property accessors and the configuration load and save
 * work on.
 */
#include "core/log/BaseLogInterface.h"

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IPlaylistItem.h"

namespace kes {

namespace {

// The stored set holds 32 bits; a type beyond them is never logged.
constexpr unsigned kItemTypeSetBits = 32;

}  // namespace

TBaseLogInterface::TBaseLogInterface(Ref<IInstanceData> instance)
    : TConfigObject(std::move(instance)), includeItemTypes_(AllMembers<TPlaylistItemType>()) {}

TPlaylistItemTypes TBaseLogInterface::GetIncludeItemTypes() {
  return GetValue(includeItemTypes_);
}

void TBaseLogInterface::SetIncludeItemTypes(TPlaylistItemTypes value) {
  SetValue(includeItemTypes_, value, cdCOGeneral);
}

bool TBaseLogInterface::Accepts(const Ref<IPlaylistItem>& item) {
  // A null item is refused here, before its type is read below.
  if (!Working() || !item) return false;
  const TPlaylistItemType type = item->GetItemType();
  // The range test must come first: type 31 goes on to the set lookup, while 32 fails and never
  // reaches Contains.
  return static_cast<unsigned>(type) < kItemTypeSetBits && includeItemTypes_.Contains(type);
}

void TBaseLogInterface::StartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) {
  Updating(*this, [&] {
    // Tested inside the update, so the filter cannot change between the decision and the write.
    if (Accepts(item)) DoStartLog(item, uniqueID);
  });
}

void TBaseLogInterface::StopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID,
                                TTimeValue duration) {
  Updating(*this, [&] {
    if (Accepts(item)) DoStopLog(item, uniqueID, duration);
  });
}

// Empty defaults let a derived interface override only the event it records.
void TBaseLogInterface::DoStartLog(const Ref<IPlaylistItem>&, const std::string&) {}

void TBaseLogInterface::DoStopLog(const Ref<IPlaylistItem>&, const std::string&, TTimeValue) {}

void TBaseLogInterface::DoLoadConfig(const std::string& category, const std::string& section) {
  TConfigObject::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetValue(includeItemTypes_,
           ReadItemTypeSet(*config, category, section, "IncludeItemTypes", includeItemTypes_), cdCOGeneral);
}

void TBaseLogInterface::DoSaveConfig(const std::string& category, const std::string& section) {
  TConfigObject::DoSaveConfig(category, section);
  WriteItemTypeSet(*Instance()->GetConfig(), category, section, "IncludeItemTypes", includeItemTypes_);
}

}  // namespace kes
