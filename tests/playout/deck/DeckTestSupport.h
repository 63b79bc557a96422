#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "playout/deck/PlayerControl.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes {

// Readable states in failure messages.
inline void PrintTo(TPlayerState state, std::ostream* os) {
  *os << "ps" << StoredName(state);
}

}  // namespace kes

namespace kes::test {

/// A deck for tests: plays on one fake device and pre-listens on another, answers to `commandID`
/// and reports playlist index 0 (or what the test sets). Used like every deck; the test owns it.
class TTestPlayerControl final : public TPlayerControl {
  KES_CLASS(TTestPlayerControl, TPlayerControl)
 public:
  TTestPlayerControl(Ref<IInstanceData> instance, std::int32_t index, Ref<FakeAudioDevice> device,
                     Ref<FakeAudioDevice> pflDevice, std::string commandID = "PLAYER 1-1")
      : TPlayerControl(std::move(instance), index),
        device_(std::move(device)),
        pflDevice_(std::move(pflDevice)) {
    commandID_ = std::move(commandID);
    playbackControlIndex_ = 0;
    runtimeOptions_ = AllOptions();
  }

  std::int32_t GetPlaybackControlIndex() override { return playbackControlIndex_; }
  void SetPlaybackControlIndex(std::int32_t value) { playbackControlIndex_ = value; }
  /// How often each device was asked for.
  int DeviceRequests(bool pfl) const { return pfl ? pflRequests_ : requests_; }

 protected:
  Ref<IAudioDevice> GetDevice(bool pfl) override {
    ++(pfl ? pflRequests_ : requests_);
    return Ref<IAudioDevice>(pfl ? pflDevice_.get() : device_.get());
  }
  Ref<IAudioDeviceList> GetRegionDevices(bool) override { return nullptr; }

 private:
  Ref<FakeAudioDevice> device_;
  Ref<FakeAudioDevice> pflDevice_;
  std::atomic<int> requests_{0};
  std::atomic<int> pflRequests_{0};
};

struct TTestPlayerControl::Class : ClassOf<TTestPlayerControl, TPlayerControl::Class> {};
KES_CLASS_FUNCS(TTestPlayerControl)

inline TPlayerControlOptions Union(TPlayerControlOptions a, TPlayerControlOptions b) {
  return TPlayerControlOptions::FromBits(a.Bits() | b.Bits());
}

inline const std::string kChange = "CHANGE";
inline const std::string kDeckChange(kPlayerControlChangeMessage);
inline const std::string kStateChange(kPlayerControlStateChangeMessage);
inline const std::string kStart(kPlayerControlStartMessage);
inline const std::string kStop(kPlayerControlStopMessage);

/// Fixture of the deck tests: a test instance on a manual clock, the fake devices "Playback" and
/// "PFL", a synchronous recorder of every broadcast and the deck, which the fixture makes with
/// MakeDeck once its own services (a remote controller) are in place. Test thread only.
class DeckTestBase : public ::testing::Test {
 protected:
  explicit DeckTestBase(std::int32_t deckIndex) : deckIndex_(deckIndex) {}
  // The dispatcher reads the manual clock and hands messages to the deck, so the deck goes
  // first and the dispatcher stops before the clock does.
  ~DeckTestBase() override {
    deck_.reset();
    instance_->Dispatcher().Stop();
  }

  /// A deck at the fixture's index on both fake devices.
  Owned<TTestPlayerControl> MakeDeck(std::string commandID = "PLAYER 1-1") {
    return MakeOwned<TTestPlayerControl>(data_, deckIndex_, device_, pflDevice_, std::move(commandID));
  }
  Ref<FakeSource> Source() { return AsFakeSource(deck_->GetSource()); }
  TObjectID DeckID() { return deck_->GetObjectID(); }
  std::vector<std::string> DeckNames() { return recorder_.Names(DeckID()); }
  std::vector<RecordedMessage> DeckMessages(const std::string& name) {
    std::vector<RecordedMessage> found;
    for (const RecordedMessage& message : recorder_.Messages())
      if (message.sender == DeckID() && message.name == name) found.push_back(message);
    return found;
  }
  /// (old, new) of every state change the deck announced.
  std::vector<std::pair<TPlayerState, TPlayerState>> StateChanges() {
    std::vector<std::pair<TPlayerState, TPlayerState>> changes;
    for (const RecordedMessage& message : DeckMessages(kStateChange))
      changes.emplace_back(static_cast<TPlayerState>(message.params.at(3).AsInteger()),
                           static_cast<TPlayerState>(message.params.at(4).AsInteger()));
    return changes;
  }
  /// Played durations of the STOP messages, in order.
  std::vector<TTimeValue> StopDurations() {
    std::vector<TTimeValue> durations;
    for (const RecordedMessage& message : DeckMessages(kStop))
      durations.push_back(message.params.at(3).AsInt64());
    return durations;
  }
  bool StateBecomes(TPlayerState state) {
    return WaitUntil([&] { return deck_->GetState() == state; });
  }
  /// The id of the dispatch thread; every message posted before this one has been handled when
  /// it answers (a default id after a failed wait).
  std::thread::id DispatchBarrier() {
    std::promise<std::thread::id> answered;
    std::future<std::thread::id> result = answered.get_future();
    // Declared after the promise, the queue goes first and waits for a delivery in progress.
    TDefaultMessageQueue probe(data_, "DeckTestProbe");
    probe.SetHandler([&](const Ref<IBaseMessage>&) { answered.set_value(std::this_thread::get_id()); });
    instance_->Dispatcher().PostMessage(probe.GetHandle(), MakeMessage("DECKTEST_PROBE", 0));
    if (result.wait_for(test::kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "the dispatch thread did not answer within 5 s";
      return {};
    }
    return result.get();
  }
  /// The deck's messages are `expected`, followed at most by change announcements: a change of
  /// the loaded item (its real start time, set by DoStart) is announced by the deck again from
  /// the dispatch thread.
  ::testing::AssertionResult NamesAre(const std::vector<std::string>& expected) {
    DispatchBarrier();
    const std::vector<std::string> names = DeckNames();
    bool same =
        names.size() >= expected.size() && std::equal(expected.begin(), expected.end(), names.begin());
    for (std::size_t i = expected.size(); same && i < names.size(); i += 2)
      same = i + 1 < names.size() && names[i] == kChange && names[i + 1] == kDeckChange;
    if (same) return ::testing::AssertionSuccess();
    std::ostringstream text;
    text << "expected:";
    for (const std::string& name : expected)
      text << " " << name;
    text << "; sent:";
    for (const std::string& name : names)
      text << " " << name;
    return ::testing::AssertionFailure() << text.str();
  }
  /// Moves the clock and lets the sources follow it.
  void Advance(std::int64_t ms) {
    clock_.Advance(ms);
    device_->TickSources();
  }

  ManualClock clock_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  Ref<FakeAudioDevice> device_ = Make<FakeAudioDevice>(instance_.get(), "Playback");
  Ref<FakeAudioDevice> pflDevice_ = Make<FakeAudioDevice>(instance_.get(), "PFL");
  MessageRecorder recorder_{data_};
  Owned<TTestPlayerControl> deck_;

 private:
  const std::int32_t deckIndex_;
};

/// A deck fixture that brings its deck into any state by the deck's own operations; the fixture
/// says how it loads. Test thread only.
class DeckStateTestBase : public DeckTestBase {
 protected:
  using DeckTestBase::DeckTestBase;

  /// Loads a playable item at once; the deck is psLoaded after it.
  virtual void LoadPlayable() = 0;
  /// Starts a background load whose build waits until the fixture ends (psLoading).
  virtual void LoadHeld() = 0;
  /// Loads an item whose source cannot be built (psError).
  virtual void LoadFailing() = 0;

  /// Loads and starts the playable item; its source has reported its first position.
  void Play() {
    ASSERT_NO_FATAL_FAILURE(LoadPlayable());
    deck_->DoStart();
    ASSERT_EQ(deck_->GetState(), psPlaying);
    Source()->Tick();
    DispatchBarrier();
  }
  /// Brings the deck into `state` by its own operations.
  void Bring(TPlayerState state) {
    switch (state) {
      case psEmpty:
        break;
      case psLoading:
        LoadHeld();
        break;
      case psError:
        LoadFailing();
        break;
      case psLoaded:
        LoadPlayable();
        break;
      default:
        Play();
        if (state == psFading) deck_->DoFadeOut(true);
        if (state == psPaused) deck_->DoPause();
        if (state == psStopped) deck_->DoStop();
        if (state == psEOF) {
          Source()->EmitEOF();
          ASSERT_TRUE(StateBecomes(psEOF));
        }
        break;
    }
    ASSERT_EQ(deck_->GetState(), state);
    DispatchBarrier();
  }
};

}  // namespace kes::test
