/*
 * Keeps which audio device serves each combination of player type, parent index, index, region and
 * PFL flag, and stores these choices in the configuration. The assignments sit in a vector sorted
 * by key, so lookups are binary searches and an insertion must keep the order. A second set
 * remembers keys whose device was taken away, so that saving can delete their stored values.
 * LoadConfig rebuilds the table from section names, and BuildDevice adds a fallback for keys
 * without an assignment.
 */
#include "core/devices/AudioDeviceConfig.h"

#include <algorithm>
#include <charconv>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IStrings.h"
#include "core/tools/RegExpr.h"

namespace kes {

namespace {

constexpr TPlayerType kPlayerTypes[] = {ptOrdinaryPlayer, ptCartPlayer, ptPFLPlayer, ptErrorCheck};

// Any negative index becomes "x", which IndexValue reads back as -1.
std::string IndexText(std::int32_t value) {
  return value < 0 ? "x" : std::to_string(value);
}

/// The number of a section-name part; -1 when it is none ("x").
std::int32_t IndexValue(const std::string& text) {
  // The whole part must be a number that fits: "12" gives 12, while "12a", "x" and a value beyond
  // 32 bits give -1.
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

}  // namespace

Ref<IAudioDevice> TAudioDeviceList::GetItem(std::int32_t index) {
  return As<IAudioDevice>(GetListItem(index));
}

// With parent index 2, index -1 and region 0, the type name is followed by "_2_x_0". The PFL flag
// is not part of the name; it selects the key inside the section.
std::string TAudioDeviceConfig::SectionName(TPlayerType playerType, std::int32_t parentIndex,
                                            std::int32_t index, std::int32_t region) {
  return GetPlayerTypeName(playerType) + "_" + IndexText(parentIndex) + "_" + IndexText(index) + "_" +
         IndexText(region);
}

Ref<IAudioDevice> TAudioDeviceConfig::GetDevice(TPlayerType playerType, std::int32_t parentIndex,
                                                std::int32_t index, std::int32_t region, bool pfl) {
  ReadGuard guard(*Mutex());
  const Key key{playerType, parentIndex, index, region, pfl};
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const TDeviceConfigEntry& e, const Key& k) { return e.key < k; });
  // The search yields the first key not less than the wanted one, so equality must still be
  // checked.
  return it != entries_.end() && it->key == key ? it->device : nullptr;
}

// The caller holds the write lock. A null device removes the entry and notes the key in removed_;
// a key without an entry is not noted, so clearing it leaves its stored value alone. Setting a
// device takes the key out of removed_ again.
void TAudioDeviceConfig::SetDeviceNoLock(const Key& key, const Ref<IAudioDevice>& device) {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const TDeviceConfigEntry& e, const Key& k) { return e.key < k; });
  const bool found = it != entries_.end() && it->key == key;
  if (device) {
    removed_.erase(key);
    if (found)
      it->device = device;
    else
      entries_.insert(it, TDeviceConfigEntry{key, device});
  } else if (found) {
    entries_.erase(it);
    removed_.insert(key);
  }
}

void TAudioDeviceConfig::SetDevice(TPlayerType playerType, std::int32_t parentIndex, std::int32_t index,
                                   std::int32_t region, bool pfl, const Ref<IAudioDevice>& device) {
  WriteGuard guard(*Mutex());
  SetDeviceNoLock(Key{playerType, parentIndex, index, region, pfl}, device);
}

// Tries the assigned device, then the first one in the instance's list, and raises when there is
// neither. The fallback is not entered in entries_, so SaveConfig does not store it as a choice.
Ref<IAudioDevice> TAudioDeviceConfig::BuildDevice(TPlayerType playerType, std::int32_t parentIndex,
                                                  std::int32_t index, std::int32_t region, bool pfl) {
  if (Ref<IAudioDevice> device = GetDevice(playerType, parentIndex, index, region, pfl)) return device;
  Ref<IAudioDeviceList> devices = Instance()->GetAudioDevices();
  if (devices) {
    devices->BeginRead();
    Ref<IAudioDevice> first = devices->GetCount() > 0 ? devices->GetItem(0) : nullptr;
    devices->EndRead();
    if (first) return first;
  }
  throw EMessage(Tr("No audio devices found."));
}

// Devices are added in region order, one for each region, so item 2 belongs to region 2. Without
// regions the list stays empty.
Ref<IAudioDeviceList> TAudioDeviceConfig::BuildRegionDevices(TPlayerType playerType, std::int32_t parentIndex,
                                                             std::int32_t index, bool pfl) {
  auto list = Make<TAudioDeviceList>(Instance());
  Ref<IStrings> regions = Instance()->GetRegions();
  const int count = regions ? regions->GetCount() : 0;
  for (int region = 0; region < count; ++region)
    list->Add(BuildDevice(playerType, parentIndex, index, region, pfl));
  return list;
}

void TAudioDeviceConfig::LoadConfig() {
  IConfiguration& config = *Instance()->GetConfig();
  Ref<IAudioDeviceList> devices = Instance()->GetAudioDevices();
  const auto findDevice = [&](const std::string& id) -> Ref<IAudioDevice> {
    if (id.empty() || !devices) return nullptr;
    devices->BeginRead();
    Ref<IAudioDevice> found;
    for (std::int32_t i = 0; i < devices->GetCount() && !found; ++i)
      if (Ref<IAudioDevice> device = devices->GetItem(i); device->GetID() == id) found = device;
    devices->EndRead();
    return found;
  };
  // Held over the whole rebuild, so readers do not see a half-filled table. Note the lock order:
  // findDevice takes the device list's read lock inside this one.
  WriteGuard guard(*Mutex());
  entries_.clear();
  removed_.clear();
  // The first group is greedy and leaves just three parts to the others, so a type name may itself
  // contain underscores.
  TRegExpr pattern("(\\S+)_(\\S+)_(\\S+)_(\\S+)");
  Ref<IStrings> sections = config.GetSections(ccDevices);
  for (int s = 0; s < sections->GetCount(); ++s) {
    const std::string section = sections->GetItem(s);
    if (!pattern.Exec(section)) continue;
    const auto type = std::find_if(std::begin(kPlayerTypes), std::end(kPlayerTypes),
                                   [&](TPlayerType t) { return GetPlayerTypeName(t) == pattern.Match(1); });
    if (type == std::end(kPlayerTypes)) continue;
    const std::int32_t parentIndex = IndexValue(pattern.Match(2));
    const std::int32_t index = IndexValue(pattern.Match(3));
    const std::int32_t region = IndexValue(pattern.Match(4));
    SetDeviceNoLock(Key{*type, parentIndex, index, region, false},
                    findDevice(config.ReadString(ccDevices, section, "Playback", "")));
    SetDeviceNoLock(Key{*type, parentIndex, index, region, true},
                    findDevice(config.ReadString(ccDevices, section, "PFL", "")));
  }
  // Ids that resolved to nothing are not removals: they stay stored for a start with the device.
  removed_.clear();
}

// Deleted and written keys do not overlap, since a key leaves one collection when it enters the
// other. removed_ is not cleared here, so a later save deletes the same values again.
void TAudioDeviceConfig::SaveConfig() {
  IConfiguration& config = *Instance()->GetConfig();
  ReadGuard guard(*Mutex());
  for (const Key& key : removed_)
    config.DeleteKey(ccDevices,
                     SectionName(std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key)),
                     std::get<4>(key) ? "PFL" : "Playback");
  for (const TDeviceConfigEntry& entry : entries_) {
    const auto& [type, parentIndex, index, region, pfl] = entry.key;
    config.WriteString(ccDevices, SectionName(type, parentIndex, index, region), pfl ? "PFL" : "Playback",
                       entry.device->GetID());
  }
}

}  // namespace kes
