/*
 * Drives one preview from three threads at once, and checks that a blocked build of a second
 * preview does not stop the first from reaching its end. The first test races transport calls,
 * seeks and queries, and clock ticks; it judges the result only after the threads are joined and
 * one last stop is given. The second parks a device item inside its build on a condition variable,
 * so the order matters: see the build begun, advance the clock, open the item, join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/playout/preview/PreviewTestSupport.h"

namespace kes::test {
namespace {

TEST_F(PreviewTest, TransportFromSeveralThreadsWhileTheSourceRuns) {
  item_->SetCuePosition(ptCueIn, Seconds(2));
  item_->SetCuePosition(ptFadeOut, Seconds(150));
  MakePreview();
  preview_->SetOptions(TSourceControlOptions{scoAutoFadeOut});
  constexpr int kRounds = 300;
  std::atomic<bool> failed{false};
  // An exception that leaves a thread function ends the whole process through std::terminate, so
  // each body is wrapped and a throw only sets the flag, read after the joins.
  const auto guarded = [&](auto body) {
    return [&, body] {
      try {
        body();
      } catch (...) {
        failed = true;
      }
    };
  };
  std::vector<std::thread> threads;
  threads.emplace_back(guarded([&] {
    for (int i = 0; i < kRounds; ++i) {
      preview_->Play();
      preview_->Pause();
      preview_->Play();
      if (i % 7 == 0) preview_->FadeOut();
      if (i % 11 == 0) preview_->Stop();
    }
  }));
  threads.emplace_back(guarded([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The positions run from 140 to 179 seconds, on both sides of the fade-out cue at 150: i = 9
      // gives 149, i = 10 gives 150.
      preview_->SetPosition(Seconds(140 + i % 40));
      if (i % 5 == 0) preview_->EndMon(Seconds(3));
      static_cast<void>(preview_->GetPosition());
      static_cast<void>(preview_->GetState());
      static_cast<void>(preview_->IsPlaying());
    }
  }));
  threads.emplace_back(guarded([&] {
    for (int i = 0; i < kRounds; ++i) {
      clock_.Advance(250);
      source_->Tick();
    }
  }));
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_FALSE(failed.load());

  // Which racing command came last is unknown, so this stop fixes the state to check. The position
  // must then be the cue-in of 2 seconds, not zero.
  preview_->Stop();
  Flush();
  EXPECT_EQ(preview_->GetState(), scsStopped);
  EXPECT_FALSE(source_->GetIsPlaying());
  EXPECT_EQ(preview_->GetPosition(), Seconds(2));
}

/// A device item whose build waits until the test opens it. Any thread.
class TSlowItem final : public TFilePlaylistItem {
  KES_CLASS(TSlowItem, TFilePlaylistItem)
 public:
  using TFilePlaylistItem::TFilePlaylistItem;
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regions) override {
    {
      std::unique_lock lock(mutex_);
      building_ = true;
      changed_.notify_all();
      // The wait releases the mutex, which lets Open() in. The predicate also covers an Open()
      // that came before the build.
      changed_.wait(lock, [&] { return open_; });
    }
    return TFilePlaylistItem::BuildSource(device, regions);
  }
  void WaitUntilBuilding() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return building_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool building_ = false;
  bool open_ = false;
};
KES_DEFINE_CLASS(TSlowItem)

TEST_F(PreviewTest, ASlowBuildHoldsUpNoOtherPreview) {
  MakePreview();
  preview_->SetPosition(Seconds(kLength - 1));
  preview_->Play();

  const Ref<TSlowItem> slow = Make<TSlowItem>(Ref<IInstanceData>(instance_.get()));
  slow->SetFilename(kSongName);
  Ref<ISourceControl> second;
  std::thread builder([&] {
    second = Make<TPFLSourceControl>(Ref<IInstanceData>(instance_.get()),
                                     Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(slow.get())),
                                     Ref<IAudioDevice>(device_.get()), nullptr);
  });
  // Without this wait the clock could advance before the second build had begun, and the test
  // would show nothing.
  slow->WaitUntilBuilding();
  // The dispatch thread still serves the first preview while the second one opens its file.
  Advance(1'000);
  EXPECT_EQ(preview_->GetState(), scsEOF);
  // Must come before the join, which would otherwise wait forever for the parked build.
  slow->Open();
  builder.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetState(), scsStopped);
  EXPECT_NE(second->GetSource().get(), preview_->GetSource().get());
}

}  // namespace
}  // namespace kes::test
