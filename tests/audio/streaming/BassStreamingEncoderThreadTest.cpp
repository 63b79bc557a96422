#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/streaming/BassStreamingEncoder.h"
#include "audio/streaming/BassStreamingModule.h"
#include "platform/kaudio/Encoder.h"
#include "platform/kaudio/Tap.h"
#include "tests/audio/AutomationTestSupport.h"

namespace kes::test {
namespace {

using kaudio::Frames;
using namespace std::chrono_literals;

/// The encoder in real time on the null backend: its pull thread, local-output rebuilds on
/// another thread (the null device's update thread then reads the mixer), taps and an encoder
/// program added and removed on a third, levels and mutes on a fourth.
class EncoderThreadTest : public AutomationAudioBase, public ::testing::Test {
 protected:
  EncoderThreadTest() : AutomationAudioBase("kes-encoder-threads") {
    PrepareInstance("[General]\nBackend=null:1\n");
    StartModule();
    streaming_ = Make<TBassStreamingModule>(data_);
    streaming_->Initialize();
    encoder_ = Ref<TBassStreamingEncoder>(&dynamic_cast<TBassStreamingEncoder&>(*streaming_->GetEncoder()));
  }
  ~EncoderThreadTest() override {
    encoder_ = nullptr;
    streaming_->Finalize();
    streaming_ = nullptr;
    ReleaseAll(0);
  }

  Ref<TBassStreamingModule> streaming_;
  Ref<TBassStreamingEncoder> encoder_;
};

TEST_F(EncoderThreadTest, PullThreadRebuildsAndTapsTogether) {
  const std::shared_ptr<kaudio::Mixer> mixer = encoder_->GetChannel();
  kaudio::Engine& engine = module_->GetAudioEngine();
  const Frames startFrames = mixer->position();
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  std::atomic<int> rebuilds{0};
  std::atomic<std::uint64_t> tapped{0};

  std::thread rebuilder([&] {
    while (!stop) {
      encoder_->SetPlaybackDevice(encoder_->GetPlaybackDevice() == 0 ? 1 : 0);
      ++rebuilds;
      std::this_thread::sleep_for(15ms);
    }
    encoder_->SetPlaybackDevice(0);
  });
  std::thread tapper([&] {
    int round = 0;
    while (!stop) {
      if (++round % 5 == 0) {
        kaudio::EncoderOptions options;
        options.argv = {"cat"};
        options.ringSeconds = 0.5;
        std::unique_ptr<kaudio::Encoder> program = kaudio::Encoder::start(engine, mixer, options);
        std::this_thread::sleep_for(30ms);
        program->stop();
        tapped += program->tap().offeredFrames();
      } else {
        auto tap = std::make_shared<kaudio::Tap>(mixer->format(), 0.5);
        mixer->addTap(tap);
        std::this_thread::sleep_for(10ms);
        mixer->removeTap(tap);
        tapped += tap->offeredFrames();
      }
    }
  });
  std::thread meter([&] {
    bool audible = true;
    while (!stop) {
      float left = 0, right = 0;
      encoder_->GetLevel(left, right);
      encoder_->SetLocalOutputEnabled(audible = !audible);
      std::this_thread::sleep_for(5ms);
    }
  });
  std::this_thread::sleep_for(2s);
  stop = true;
  rebuilder.join();
  tapper.join();
  meter.join();

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double delivered = static_cast<double>(mixer->position() - startFrames) / 44100.0;
  EXPECT_GT(rebuilds.load(), 10);
  EXPECT_GT(tapped.load(), 0u);
  EXPECT_FALSE(encoder_->LocalOutput());
  // Whoever read it, the mixer kept about the clock's time and never rushed ahead of it.
  EXPECT_GT(delivered, elapsed / 4) << elapsed;
  EXPECT_LT(delivered, elapsed + 1.5) << elapsed;
}

}  // namespace
}  // namespace kes::test
