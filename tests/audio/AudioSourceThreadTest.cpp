#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "audio/AudioSourceFactory.h"
#include "audio/SilenceAudioSource.h"
#include "core/devices/AudioSourceFactory.h"
#include "core/factory/Factory.h"
#include "core/messaging/Message.h"
#include "core/types/TimeValue.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class AudioSourceThreadTest : public ::testing::Test {
 protected:
  AudioSourceThreadTest() {
    instance_->SetFactory(&factory_);
    factory_.RegisterClass(IAudioSourceFactory::IID, TAudioSourceFactory::ClassRef().GetFactoryClass(), 0);
  }
  ~AudioSourceThreadTest() override { instance_->SetFactory(nullptr); }

  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TFakePlaylistItem> item_ = Make<TFakePlaylistItem>(data_);
  MessageRecorder recorder_{data_};
};

TEST_F(AudioSourceThreadTest, TimingThreadEndsTheSilenceOnTheSystemClock) {
  Ref<IAudioSourceFactory> factory = RequireAudioSourceFactory(data_);
  Ref<ICueableAudioSource> source =
      factory->Silence(SecondsToTimeValue(0.2), Ref<IPlaylistItem>(item_.get()));
  const auto started = steady_clock::now();
  source->Start();
  // The end comes from the timing thread on the real clock: never early; how late depends on
  // the machine's load, so only a generous bound is waited for.
  ASSERT_TRUE(recorder_.WaitFor("AUDIOSOURCE_EOF", source->GetObjectID(), 1, std::chrono::seconds(10)));
  const auto elapsed = steady_clock::now() - started;

  // Not early: the source's clock counts whole milliseconds of the wall clock, so the end may
  // come up to a millisecond before 200 ms of the steady clock.
  EXPECT_GE(elapsed, milliseconds(199));
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_EQ(source->GetPosition(), SecondsToTimeValue(0.2));
}

TEST_F(AudioSourceThreadTest, LastReferenceDroppedByAnObserverOnTheTimingThread) {
  Ref<IAudioSourceFactory> factory = RequireAudioSourceFactory(data_);
  std::mutex mutex;
  Ref<IAudioSource> holder = factory->Slave({factory->Silence(SecondsToTimeValue(10), nullptr)},
                                            SecondsToTimeValue(0.05), Ref<IPlaylistItem>(item_.get()));
  const TObjectID id = holder->GetObjectID();
  // A synchronous observer runs in the posting thread: here the source's own timing thread.
  const TMessageHandle queue = instance_->Dispatcher().CreateQueue(
      [&](const Ref<IBaseMessage>& message) {
        if (message->GetMessageType() != "AUDIOSOURCE_EOF") return;
        std::lock_guard lock(mutex);
        holder.Reset();
      },
      true);
  holder->AddObserver(queue);
  holder->Start();
  ASSERT_TRUE(recorder_.WaitFor("AUDIOSOURCE_EOF", id));
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mutex);
      if (!holder) break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  std::lock_guard lock(mutex);
  EXPECT_FALSE(holder);
  instance_->Dispatcher().DeleteQueue(queue);
}

TEST_F(AudioSourceThreadTest, ReleasingAPlayingSourceStopsItsThread) {
  Ref<IAudioSourceFactory> factory = RequireAudioSourceFactory(data_);
  const std::int64_t before = TInstanceObject::LiveCount();
  for (int i = 0; i < 20; ++i) {
    Ref<IAudioSource> source = factory->SlaveSingle(factory->Silence(SecondsToTimeValue(5), nullptr),
                                                    SecondsToTimeValue(5), Ref<IPlaylistItem>(item_.get()));
    source->Start();
    std::this_thread::sleep_for(milliseconds(1));
  }
  // A timing thread in the middle of a tick holds its source until the tick ends, so the last
  // objects may go a moment after the last reference was dropped; they must go, though. Objects
  // of an earlier test may go meanwhile too, so the count may end below where it started.
  for (int i = 0; i < 400 && TInstanceObject::LiveCount() > before; ++i)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_LE(TInstanceObject::LiveCount(), before);
  EXPECT_THROW(factory->Container(0, nullptr, nullptr, nullptr, nullptr), Exception);
  try {
    factory->Container(0, nullptr, nullptr, nullptr, nullptr);
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Container is empty");
  }
}

}  // namespace
}  // namespace kes::test
