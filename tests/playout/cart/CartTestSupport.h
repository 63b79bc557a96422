#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/interfaces/IEngine.h"
#include "core/remote/RemoteController.h"
#include "playout/cart/CartWallControl.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/playout/PlayoutTestSupport.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {

/// The engine's counts as the cart slots read them. Any thread (the counts are fixed).
class FakeEngineInfo final : public TInterfacedObject, public virtual IEngineInfo {
 public:
  explicit FakeEngineInfo(std::int32_t cartPlayers) : cartPlayers_(cartPlayers) {}
  std::int32_t GetPlaybackControlCount() override { return 0; }
  std::int32_t GetPlayerCount(std::int32_t) override { return 0; }
  std::int32_t GetCartPlayerCount() override { return cartPlayers_; }

 private:
  const std::int32_t cartPlayers_;
};

/// Fixture of the cart tests: a test instance on the manual clock with the core module's
/// classes, one fake device behind the real device assignment (playback and pre-listen alike),
/// the real remote controller, a fake engine reporting the wall's slot count and a synchronous
/// recorder. The test thread drives clock and sources; slots answer in the dispatch thread.
class CartTestBase : public PlayoutTestBase, public ::testing::Test {
 protected:
  CartTestBase() {
    instance_->SetRemoteController(Make<TRemoteController>(data_));
    instance_->SetEngineInfo(Make<FakeEngineInfo>(6));
  }
  // The wall and its slots go first; the base then stops the dispatcher.
  ~CartTestBase() override {
    wall_ = nullptr;
    instance_->Dispatcher().Stop();
    instance_->SetRemoteController(nullptr);
  }

  Ref<TCartWallControl> MakeWall() {
    wall_ = Make<TCartWallControl>(data_);
    return wall_;
  }
  /// Slot `index` of the wall as its class.
  TCartPlayerControl& Slot(std::int32_t index) {
    return dynamic_cast<TCartPlayerControl&>(*wall_->GetPlayer(index));
  }
  /// A file item "<name>" of `seconds` (60 when not given) whose fake source lasts as long.
  Ref<TFilePlaylistItem> FileItem(const std::string& name, std::int64_t seconds = 60) {
    return PlayoutTestBase::FileItem(name, seconds);
  }
  /// Waits until slot `index` holds `item` in `state`.
  bool Holds(std::int32_t index, const Ref<IPlaylistItem>& item, TPlayerState state) {
    return WaitUntil([&] { return Slot(index).GetItem() == item && Slot(index).GetState() == state; });
  }
  bool StateBecomes(std::int32_t index, TPlayerState state) {
    return WaitUntil([&] { return Slot(index).GetState() == state; });
  }
  /// Fills slot `index` with `items` and waits until the first is loaded.
  void Fill(std::int32_t index, const std::vector<Ref<TFilePlaylistItem>>& items) {
    const Ref<IPlaylist> stack = Slot(index).GetStack();
    Updating(*stack, [&] {
      for (const auto& item : items)
        stack->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
    });
    ASSERT_TRUE(Holds(index, Ref<IPlaylistItem>(items.front().get()), psLoaded));
  }
  Ref<FakeSource> Source(std::int32_t index) { return AsFakeSource(Slot(index).GetSource()); }
  void Command(const std::string& text) { instance_->GetRemoteController()->ExecuteCommand(text); }
  std::size_t Count(const std::string& name, std::int32_t slot) {
    return recorder_.Count(name, Slot(slot).GetObjectID());
  }

  MessageRecorder recorder_{data_};
  Ref<TCartWallControl> wall_;
};

inline Ref<IPlaylistItem> AsItem(const Ref<TFilePlaylistItem>& item) {
  return Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get()));
}

}  // namespace kes::test
