#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/types/TimeValue.h"
#include "playout/actions/ActionList.h"
#include "playout/items/ContainerPlaylistItem.h"
#include "playout/items/FilePlaylistItem.h"
#include "playout/items/SimpleItems.h"
#include "playout/model/CueDataItem.h"
#include "playout/playlist/Playlist.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/TestInstance.h"

namespace kes::test {

constexpr TTimeValue Seconds(double s) {
  return static_cast<TTimeValue>(s * static_cast<double>(kTimeValuePerSecond));
}

/// A test instance whose repository hands out a fresh copy of the configured item on every
/// request (as the real one reads it from its file each time) and counts the requests. Test
/// thread only.
class RepositoryInstance : public TestInstance {
 public:
  Ref<IPlaylistItem> GetRepositoryItem(TRepositoryItem which) override {
    std::lock_guard lock(mutex_);
    ++requests_[which];
    auto found = templates_.find(which);
    if (found == templates_.end()) return nullptr;
    return As<IPlaylistItem>(found->second->Clone());
  }
  void SetRepositoryItem(TRepositoryItem which, Ref<IPlaylistItem> item) {
    std::lock_guard lock(mutex_);
    templates_[which] = std::move(item);
  }
  /// The templates hold the instance: they go before it does.
  void ClearRepository() {
    std::lock_guard lock(mutex_);
    templates_.clear();
  }
  int Requests(TRepositoryItem which) {
    std::lock_guard lock(mutex_);
    return requests_[which];
  }

 private:
  std::mutex mutex_;
  std::map<TRepositoryItem, Ref<IPlaylistItem>> templates_;
  std::map<TRepositoryItem, int> requests_;
};

/// A factory with the playlist, both container kinds, silence, break and file items, the cue
/// markers, action lists and the fake audio source factory, plugged into a test instance.
class ContainerTest : public ::testing::Test {
 protected:
  ContainerTest() {
    instance_->SetFactory(&factory_);
    factory_.RegisterClass(IPlaylist::IID, TPlaylist::ClassRef(), 0);
    for (const InstanceClass* cls :
         {static_cast<const InstanceClass*>(&TContainerPlaylistItem::ClassRef()),
          static_cast<const InstanceClass*>(&TRegionContainerPlaylistItem::ClassRef()),
          static_cast<const InstanceClass*>(&TSilencePlaylistItem::ClassRef()),
          static_cast<const InstanceClass*>(&TBreakPlaylistItem::ClassRef()),
          static_cast<const InstanceClass*>(&TFilePlaylistItem::ClassRef())})
      factory_.RegisterClass(IPlaylistItem::IID, *cls, 0);
    factory_.RegisterClass(ICueDataItem::IID, TMarkerCueDataItem::ClassRef(), 0);
    factory_.RegisterClass(IActionList::IID, TActionList::ClassRef(), 0);
    RegisterFakeAudioSourceFactory(factory_, audio_);
  }
  // Messages still in flight may reach the items; the dispatcher stops before the factory goes.
  ~ContainerTest() override {
    instance_->Dispatcher().Stop();
    instance_->ClearRepository();
    instance_->SetFactory(nullptr);
  }

  Ref<IContainerPlaylistItem> NewContainer() {
    return As<IContainerPlaylistItem>(factory_.CreateContainerPlaylistItem());
  }
  Ref<IPlaylistItem> Silence(const std::string& title, double seconds) {
    Ref<IPlaylistItem> item = factory_.CreateSilencePlaylistItem();
    item->SetTitle(title);
    item->SetDuration(Seconds(seconds));
    return item;
  }
  static Ref<IInterface> Entry(const Ref<IPlaylistItem>& item) {
    return Ref<IInterface>(static_cast<IInterface*>(item.get()));
  }
  /// Recomputes the duration now instead of waiting for the container's queue.
  static void Settle(const Ref<IPlaylistItem>& item) { item->ForceUpdate(); }

  Ref<RepositoryInstance> instance_ = Make<RepositoryInstance>();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<FakeAudioSourceFactory> audio_ = Make<FakeAudioSourceFactory>(instance_.get());
};

}  // namespace kes::test
