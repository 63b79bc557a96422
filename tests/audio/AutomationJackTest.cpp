#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/BassAudioModule.h"
#include "core/config/IniFileConfiguration.h"
#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/remote/ClientList.h"
#include "core/remote/RemoteController.h"
#include "core/types/TimeValue.h"
#include "playout/control/PlaybackControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "playout/engine/CoreModule.h"
#include "playout/engine/PlaybackEngine.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/audio/AutomationTestSupport.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/support/JackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace kes::test {
namespace {

constexpr int kRate = 44100;
constexpr std::int64_t kItemMs = 1000;
constexpr std::int64_t kStartNextMs = 600;
constexpr std::int64_t kFadeOutMs = 700;
constexpr std::int64_t kFadeMs = 100;

/// A JACK client of the test that records the right channel of another client's output ports.
/// The process callback (JACK's thread) writes into a buffer allocated up front; the test thread
/// reads what the atomic count covers.
class JackRecorder {
 public:
  explicit JackRecorder(const std::string& server) : samples_(static_cast<std::size_t>(kRate) * 30) {
    jack_status_t status{};
    client_ = jack_client_open("kes-e2e-recorder", jack_options_t(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (!client_) return;
    left_ = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    right_ = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackRecorder::Process, this);
    jack_activate(client_);
  }
  ~JackRecorder() {
    if (client_) jack_client_close(client_);
  }
  bool Open() const { return client_ != nullptr; }
  /// Connects the first two output ports of every client other than the server's and ours.
  bool ConnectPlayers() {
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    std::vector<std::string> outputs;
    for (int i = 0; ports && ports[i]; ++i) {
      const std::string name = ports[i];
      if (name.rfind("system:", 0) != 0 && name.rfind("kes-e2e-recorder:", 0) != 0) outputs.push_back(name);
    }
    if (ports) jack_free(ports);
    if (outputs.size() < 2) return false;
    return jack_connect(client_, outputs[0].c_str(), jack_port_name(left_)) == 0 &&
           jack_connect(client_, outputs[1].c_str(), jack_port_name(right_)) == 0;
  }
  std::vector<float> Right() const {
    const std::size_t count = count_.load(std::memory_order_acquire);
    return std::vector<float>(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(count));
  }

 private:
  static int Process(jack_nframes_t frames, void* self) {
    auto* recorder = static_cast<JackRecorder*>(self);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(recorder->right_, frames));
    std::size_t count = recorder->count_.load(std::memory_order_relaxed);
    const std::size_t n = std::min<std::size_t>(frames, recorder->samples_.size() - count);
#if defined(__SANITIZE_THREAD__)
    // The port buffer was written by the playing client earlier in this JACK cycle; the server
    // orders the two through semaphores in its shared memory, which the race detector cannot see.
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
    std::memcpy(recorder->samples_.data() + count, in, n * sizeof(float));
#if defined(__SANITIZE_THREAD__)
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
    recorder->count_.store(count + n, std::memory_order_release);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* left_ = nullptr;
  jack_port_t* right_ = nullptr;
  std::vector<float> samples_;
  std::atomic<std::size_t> count_{0};
};

/// The automation scenario on a private JACK dummy server through PortAudio, in real time: the
/// engine from the INI fixture, the audio module on the PortAudio backend.
class AutomationJackTest : public AutomationAudioBase, public ::testing::Test {
 protected:
  AutomationJackTest() : AutomationAudioBase("kes-automation-jack") {}
  void SetUp() override {
    if (!kes::test::JackServer::available()) GTEST_SKIP() << "jackd is not installed";
    std::string error;
    ASSERT_TRUE(server_.start(kRate, 256, error)) << error;
    PrepareInstance("[General]\nBackend=portaudio\n");
    StartModule();
    // Only the JACK output stays in the instance's list, so that every deck plays there.
    Ref<IAudioDevice> jack;
    for (std::int32_t i = 0; i < devices_->GetCount() && !jack; ++i)
      if (devices_->GetItem(i)->GetDisplayName().rfind("JACK", 0) == 0) jack = devices_->GetItem(i);
    ASSERT_TRUE(jack) << "PortAudio lists no JACK device on server " << server_.name();
    devices_->Clear();
    devices_->Add(Ref<IInterface>(jack));
  }
  void TearDown() override { ReleaseAll(0); }

  Ref<IPlaylistItem> Item(const std::string& title, float level) {
    return LevelItem(title, kItemMs * kRate / 1000, level, kStartNextMs, kFadeOutMs, kFadeMs);
  }

  kes::test::JackServer server_;
};

/// The index of the first sample from `from` on whose level is within 0.01 of `level`.
std::size_t FirstAt(const std::vector<float>& samples, std::size_t from, float level) {
  for (std::size_t i = from; i < samples.size(); ++i)
    if (std::fabs(samples[i] - level) < 0.01f) return i;
  return samples.size();
}

TEST_F(AutomationJackTest, ThreeFilesSoundInOrderInRealTime) {
  JackRecorder recorder(server_.name());
  ASSERT_TRUE(recorder.Open());
  engine_ = Make<TPlaybackEngine>(data_);
  engine_->Initialize();
  ASSERT_EQ(engine_->GetPlaybackControlCount(), 1);
  control_ = Ref<TPlaybackControl>(&dynamic_cast<TPlaybackControl&>(*engine_->GetPlaybackControl(0)));
  TPlaybackControlOptions options = control_->GetOptions();
  control_->SetOptions(options.Exclude(plcoCleanUpHistory));
  const Ref<IPlaylistItem> a = Item("A", 0.125f), b = Item("B", 0.25f), c = Item("C", 0.5f);
  control_->SetAutomation(true);
  Updating(*control_, [&] {
    for (const Ref<IPlaylistItem>& item : {a, b, c})
      control_->Add(Ref<IInterface>(item));
  });
  ASSERT_TRUE(WaitUntil([&] { return control_->Player(0).GetItem() == a; }));
  ASSERT_TRUE(recorder.ConnectPlayers());
  const auto begin = std::chrono::steady_clock::now();
  control_->AutomationPlay();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto log = logger_->Items();
        return log.size() >= 6;
      },
      std::chrono::seconds(20)));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // C ends with its own fade: 0.6 + 0.6 + 0.7 + 0.1 s of programme.
  EXPECT_GE(seconds, (2 * kStartNextMs + kFadeOutMs + kFadeMs) / 1000.0 - 0.05)
      << "the programme runs in real time";

  // A alone, A with B, B alone after A's fade, B with C, C alone, in this order.
  const std::vector<float> right = recorder.Right();
  const std::size_t startA = FirstAt(right, 0, 0.125f);
  const std::size_t startB = FirstAt(right, startA, 0.375f);
  const std::size_t aloneB = FirstAt(right, startB, 0.25f);
  const std::size_t startC = FirstAt(right, aloneB, 0.75f);
  const std::size_t aloneC = FirstAt(right, startC, 0.5f);
  ASSERT_LT(aloneC, right.size()) << "the recording does not hold the programme in order";
  // Real time adds the thread hops of the decks to the command latency: within 50 ms here.
  const double nextA = static_cast<double>(startB - startA) / kRate * 1000.0;
  const double nextB = static_cast<double>(startC - startB) / kRate * 1000.0;
  EXPECT_NEAR(nextA, kStartNextMs, 50.0);
  EXPECT_NEAR(nextB, kStartNextMs, 50.0);
  const double fadeA = static_cast<double>(aloneB - startA) / kRate * 1000.0;
  EXPECT_NEAR(fadeA, kFadeOutMs + kFadeMs, 50.0)
      << "A is silent once its fade from its fade-out point is over";

  std::vector<std::string> log;
  for (const ItemLogEntry& entry : logger_->Items())
    log.push_back((entry.start ? "start " : "stop ") + entry.item->GetTitle());
  EXPECT_EQ(log, (std::vector<std::string>{"start A", "start B", "stop A", "start C", "stop B", "stop C"}));
}

}  // namespace
}  // namespace kes::test
