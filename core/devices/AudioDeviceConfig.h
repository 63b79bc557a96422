#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/interfaces/IAudio.h"
#include "core/model/BaseList.h"

namespace kes {

/// An ordered list of output devices: the instance's (filled by the audio modules) and short-lived
/// lists built from it. Callable from any thread, as TBaseList.
class TAudioDeviceList final : public TBaseList, public virtual IAudioDeviceList {
  KES_CLASS(TAudioDeviceList, TBaseList)
 public:
  explicit TAudioDeviceList(Ref<IInstanceData> instance) : TBaseList(std::move(instance)) {}
  Ref<IAudioDevice> GetItem(std::int32_t index) override;
};
KES_DEFINE_CLASS(TAudioDeviceList)

/// Which device every player, region and purpose (playback or pre-listen) sounds on, stored in the
/// category "devices". Player controls ask it from their own threads; the entries are guarded by
/// the assignment's own lock, and no other lock is taken inside it except the configuration's
/// and the device list's read section.
class TAudioDeviceConfig final : public TMutexInstanceObject, public virtual IAudioDeviceConfig {
  KES_CLASS(TAudioDeviceConfig, TMutexInstanceObject)
 public:
  explicit TAudioDeviceConfig(Ref<IInstanceData> instance) : TMutexInstanceObject(std::move(instance)) {}

  Ref<IAudioDevice> GetDevice(TPlayerType playerType, std::int32_t parentIndex, std::int32_t index,
                              std::int32_t region, bool pfl) override;
  void SetDevice(TPlayerType playerType, std::int32_t parentIndex, std::int32_t index, std::int32_t region,
                 bool pfl, const Ref<IAudioDevice>& device) override;
  Ref<IAudioDevice> BuildDevice(TPlayerType playerType, std::int32_t parentIndex, std::int32_t index,
                                std::int32_t region, bool pfl) override;
  Ref<IAudioDeviceList> BuildRegionDevices(TPlayerType playerType, std::int32_t parentIndex,
                                           std::int32_t index, bool pfl) override;
  /// Replaces the entries by the stored ones; ids of devices that are absent now are skipped (and
  /// stay stored for the next start).
  void LoadConfig() override;
  /// Writes every entry; keys of assignments removed since loading are deleted, so a removal
  /// survives a restart.
  void SaveConfig() override;

  /// The section name of an assignment: "Player_0_1_x" (negative numbers as "x").
  static std::string SectionName(TPlayerType playerType, std::int32_t parentIndex, std::int32_t index,
                                 std::int32_t region);

 private:
  using Key = std::tuple<TPlayerType, std::int32_t, std::int32_t, std::int32_t, bool>;
  struct TDeviceConfigEntry {
    Key key;
    Ref<IAudioDevice> device;
  };
  void SetDeviceNoLock(const Key& key, const Ref<IAudioDevice>& device);

  std::vector<TDeviceConfigEntry> entries_;  // sorted by key
  std::set<Key> removed_;                    // removed since loading, not assigned again
};
KES_DEFINE_CLASS(TAudioDeviceConfig)

}  // namespace kes
