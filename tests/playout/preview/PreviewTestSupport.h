#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "playout/items/FilePlaylistItem.h"
#include "playout/preview/SourceControl.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {

inline const std::string kSongName = "/music/preview.mp3";
inline constexpr std::int64_t kLength = 180;

/// A preview on a fake pre-listen device under the manual clock, with a synchronous message
/// recorder, a barrier that tells when the dispatch thread has handled everything posted
/// before it, and a gate that holds the dispatch thread. The song is 180 s long; the test sets its cue points
/// before MakePreview.
class PreviewTest : public ::testing::Test {
 protected:
  PreviewTest() {
    barrier_->SetHandler([this](const Ref<IBaseMessage>&) { ++flushed_; });
    gate_->SetHandler([this](const Ref<IBaseMessage>&) {
      std::unique_lock lock(gateMutex_);
      gateHeld_ = true;
      gateChanged_.notify_all();
      gateChanged_.wait(lock, [&] { return !gateClosed_; });
      gateHeld_ = false;
    });
    FakeSourceScript script;
    script.duration = Seconds(kLength);
    script.capabilities = FakeCapabilities{fcAmplifyable, fcPitchable, fcVolumeEnvelope};
    device_->SetScript(kSongName, script);
    item_->SetFilename(kSongName);
    item_->SetDuration(Seconds(kLength));
  }
  ~PreviewTest() override {
    ReleaseDispatch();
    preview_ = nullptr;
    source_ = nullptr;
    // A message still being handled holds its preview, and so the instance: the last reference
    // must go here, before the clock that the dispatcher's threads read.
    const int target = ++posted_;
    instance_->GetMessageDispatcher()->PostMessage(barrier_->GetHandle(), MakeMessage("TEST_BARRIER", 0));
    EXPECT_TRUE(WaitUntil([&] { return flushed_.load() >= target; }));
  }

  Ref<IPlaylistItem> Item() { return Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(item_.get())); }
  void MakePreview() {
    preview_ = Make<TPFLSourceControl>(Ref<IInstanceData>(instance_.get()), Item(),
                                       Ref<IAudioDevice>(device_.get()), nullptr);
    source_ = AsFakeSource(preview_->GetSource());
    ASSERT_TRUE(source_);
  }
  /// Waits until the dispatch thread has handled every message posted so far.
  void Flush() {
    const int target = ++posted_;
    instance_->GetMessageDispatcher()->PostMessage(barrier_->GetHandle(), MakeMessage("TEST_BARRIER", 0));
    ASSERT_TRUE(WaitUntil([&] { return flushed_.load() >= target; }));
  }
  /// Keeps the dispatch thread waiting (after what was posted before) until ReleaseDispatch.
  void HoldDispatch() {
    std::unique_lock lock(gateMutex_);
    gateClosed_ = true;
    instance_->GetMessageDispatcher()->PostMessage(gate_->GetHandle(), MakeMessage("TEST_GATE", 0));
    gateChanged_.wait(lock, [&] { return gateHeld_; });
  }
  void ReleaseDispatch() {
    std::lock_guard lock(gateMutex_);
    gateClosed_ = false;
    gateChanged_.notify_all();
  }
  /// Moves the clock and lets the source follow it, then lets the preview handle what it sent.
  void Advance(std::int64_t ms) {
    clock_.Advance(ms);
    source_->Tick();
    Flush();
  }
  std::size_t ChangeMessages() {
    return recorder_.Count(std::string(kSourceControlChangeMessage), preview_->GetObjectID());
  }

  ManualClock clock_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  MessageRecorder recorder_{Ref<IInstanceData>(instance_.get())};
  std::unique_ptr<TDefaultMessageQueue> barrier_ =
      std::make_unique<TDefaultMessageQueue>(Ref<IInstanceData>(instance_.get()), "PreviewTest");
  std::atomic<int> posted_{0};
  std::atomic<int> flushed_{0};
  std::unique_ptr<TDefaultMessageQueue> gate_ =
      std::make_unique<TDefaultMessageQueue>(Ref<IInstanceData>(instance_.get()), "PreviewGate");
  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  bool gateClosed_ = false;
  bool gateHeld_ = false;
  Ref<FakeAudioDevice> device_ = Make<FakeAudioDevice>(instance_.get(), "PFL");
  Ref<TFilePlaylistItem> item_ = Make<TFilePlaylistItem>(Ref<IInstanceData>(instance_.get()));
  Ref<TPFLSourceControl> preview_;
  Ref<FakeSource> source_;
};

}  // namespace kes::test
