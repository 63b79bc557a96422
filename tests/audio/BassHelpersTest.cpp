/*
 * Checks how audio error codes, device options and time values become text, flags and frames, and
 * then how a device is held and how a stream is read through callbacks. The conversion tests are
 * tables and need no engine. The locker tests run an offline engine: a counting manager goes into
 * a client list, the list goes into the test instance, and a locker built from the instance data
 * finds the manager there. Whether a device is held is then read from the engine and not from the
 * manager's count. The last test calls the stream callbacks directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/BassHelpers.h"
#include "core/file/Streams.h"
#include "core/remote/ClientList.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

struct ErrorCase {
  std::int32_t code;
  const char* text;
};

// Codes in the table give their text followed by the number. Codes without an entry, here 10, -1
// and 0, give the number alone, so 0 has no "no error" wording of its own.
TEST(BassErrorTextTest, TableAndFallback) {
  const std::vector<ErrorCase> cases{
      {1, "memory error (BASS error 1)"},
      {5, "invalid handle (BASS error 5)"},
      {14, "already initialized/paused/whatever (BASS error 14)"},
      {38, "the channel is a \"decoding channel\" (BASS error 38)"},
      {43, "invalid BASS version (used by add-ons) (BASS error 43)"},
      {45, "the channel/file has ended (BASS error 45)"},
      {2000, "ACM codec selection cancelled (BASS error 2000)"},
      {2100, "access denied (invalid password) (BASS error 2100)"},
      {4001, "BPM/Beat detection is in use (BASS error 4001)"},
      {10, "BASS error 10"},
      {-1, "BASS error -1"},
      {0, "BASS error 0"},
  };
  for (const ErrorCase& c : cases)
    EXPECT_EQ(BassErrorText(c.code), c.text) << c.code;
  EXPECT_EQ(BassErrorText(kaudio::Err::FileForm), "unsupported file format (BASS error 41)");
}

TEST(BassErrorTextTest, RaisesEBassAudioWithTheTextOfTheLastKaudioError) {
  // Sets the stored error by hand, so the raise below has a known code to read.
  kaudio::setLastError(kaudio::Err::Handle);
  try {
    RaiseLastBassError();
    FAIL() << "no exception";
  } catch (const EBassAudio& error) {
    EXPECT_EQ(error.Message(), "invalid handle (BASS error 5)");
    EXPECT_EQ(error.ClassName(), "EBassAudio");
  }
}

TEST(BassDeviceOptionTest, NamesCaptionsAndFlags) {
  EXPECT_EQ(BassDeviceOptionName(bdoForceMultichannel), "ForceMultichannel");
  EXPECT_EQ(BassDeviceOptionName(bdoKeepOpen), "KeepOpen");
  EXPECT_EQ(BassASIODeviceOptionName(badoStreamPrescan), "StreamPrescan");
  EXPECT_EQ(BassDeviceOptionCaption(bdoSampleFloat), "Use floating point data (BASS_SAMPLE_FLOAT)");
  EXPECT_EQ(BassASIODeviceOptionCaption(badoPitching), "Pitch and tempo adjustment using BASS_FX.DLL");

  EXPECT_EQ(BassDeviceOptionsToFlags({}), 0u);
  // With every option set only three flags come out; the remaining options add no bits. The next
  // check shows this for bdoKeepOpen on its own.
  EXPECT_EQ(BassDeviceOptionsToFlags(AllMembers<TBassDeviceOption>()),
            std::uint32_t{kaudio::Software | kaudio::Float | kaudio::Prescan});
  EXPECT_EQ(BassDeviceOptionsToFlags({bdoSampleFloat, bdoKeepOpen}), std::uint32_t{kaudio::Float});
  EXPECT_EQ(BassASIODeviceOptionsToFlags(AllMembers<TBassASIODeviceOption>()),
            std::uint32_t{kaudio::Prescan});
}

struct ConversionCase {
  TTimeValue value;
  std::int32_t rate;
  kaudio::Frames frames;
  TTimeValue back;
};

// One frame at 44100 Hz lasts between 226 and 227 time units. So 226 gives frame 0, 227 gives
// frame 1, and frame 1 converts back to 226: a round trip can lose a unit. The negative row tells
// truncation from rounding down, which would give -44102. The ten-hour row needs frame counts
// wider than 32 bits.
TEST(BassConversionTest, TimeValuesAndFramesTruncateTowardZero) {
  const std::vector<ConversionCase> cases{
      {kTimeValuePerSecond, 44100, 44100, kTimeValuePerSecond},
      {kTimeValuePerSecond / 2, 48000, 24000, kTimeValuePerSecond / 2},
      {226, 44100, 0, 0},
      {227, 44100, 1, 226},
      {-kTimeValuePerSecond - 227, 44100, -44101, -kTimeValuePerSecond - 226},
      {36'000 * kTimeValuePerSecond, 192000, 6'912'000'000, 36'000 * kTimeValuePerSecond},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(TimeValueToFrames(c.value, c.rate), c.frames) << c.value;
    EXPECT_EQ(FramesToTimeValue(c.frames, c.rate), c.back) << c.frames;
  }
}

/// An audio device manager over a kaudio engine with the module's counting rule: a device is
/// initialised for its first holder and freed when the last one goes. Test thread only.
class CountingManager final : public TInterfacedObject, public virtual IBassManager {
 public:
  explicit CountingManager(kaudio::Engine& engine) : engine_(engine) {}

  Ref<IStrings> GetDeviceList() override { return nullptr; }
  TBassDeviceOptions GetDeviceOptions(std::int32_t) override { return {}; }
  std::int32_t GetDeviceSamplerate(std::int32_t) override { return 44100; }
  std::int32_t GetDeviceBufferSize(std::int32_t) override { return 500; }
  // Only the first holder's flags reach the engine. The count goes up last, so when initDevice
  // fails and the error is raised again, it stays at 0 and the next caller tries afresh.
  void AcquireDevice(std::int32_t device, std::uint32_t extraFlags) override {
    if (count_[device] == 0) {
      try {
        devices_[device] = engine_.initDevice(device, 44100, extraFlags);
      } catch (const kaudio::Error& error) {
        RaiseBassError(error.code());
      }
    }
    ++count_[device];
  }
  // Counts every release, also one that leaves the device held, so tests can compare releases with
  // acquisitions. Erasing the entry drops the manager's reference to the device.
  void ReleaseDevice(std::int32_t device) override {
    ++releases_;
    if (--count_[device] == 0) devices_.erase(device);
  }
  void AcquireRecordDevice(std::int32_t) override {}
  void ReleaseRecordDevice(std::int32_t) override {}
  std::shared_ptr<kaudio::Mixer> AcquireMixer(std::int32_t, std::int32_t) override { return nullptr; }
  void ReleaseMixer(std::int32_t, std::int32_t) override {}

  int Releases() const { return releases_; }

 private:
  kaudio::Engine& engine_;
  std::map<std::int32_t, int> count_;
  std::map<std::int32_t, std::shared_ptr<kaudio::Device>> devices_;
  int releases_ = 0;
};

class DeviceLockerTest : public ::testing::Test {
 protected:
  DeviceLockerTest() {
    clients_->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager_.get())));
    instance_->SetClients(Ref<IClientList>(clients_.get()));
  }
  // Detaches the client list while the list and the manager still exist; the members are destroyed
  // only after this body.
  ~DeviceLockerTest() override { instance_->SetClients(nullptr); }

  bool Live(int device) const { return engine_.device(device) != nullptr; }

  // The two cards answer to the numbers 1 and 2. The engine is declared before the manager because
  // the manager keeps a reference to it and must be destroyed first.
  kaudio::Engine engine_{std::make_unique<kaudio::OfflineBackend>(
      std::vector<kaudio::OfflineDeviceConfig>{{"Card A", 2, 44100, 0}, {"Card B", 2, 44100, 0}})};
  Ref<CountingManager> manager_ = Make<CountingManager>(engine_);
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
};

TEST_F(DeviceLockerTest, KeepsTheDeviceInitialisedExactlyWhileALockerHoldsIt) {
  EXPECT_FALSE(Live(1));
  Ref<TBassDeviceLocker> first = Make<TBassDeviceLocker>(data_, 1);
  EXPECT_TRUE(Live(1));
  std::shared_ptr<kaudio::Device> seen = engine_.device(1);
  Ref<TBassDeviceLocker> second = Make<TBassDeviceLocker>(data_, 1);
  // The same object means that the second locker only raised the count and did not initialise the
  // device again.
  EXPECT_EQ(engine_.device(1), seen);
  // Gives up the test's own reference, which could otherwise keep the device alive past its last
  // locker.
  seen.reset();
  first.Reset();
  EXPECT_TRUE(Live(1));
  EXPECT_FALSE(Live(2));
  second.Reset();
  EXPECT_FALSE(Live(1));
  EXPECT_EQ(manager_->Releases(), 2);
  // The Ref returned by Make ends with this statement, so `other` is the sole holder and its reset
  // must free the device through the plain interface.
  Ref<IInterface> other(static_cast<IDeviceLocker*>(Make<TBassDeviceLocker>(data_, 2).get()));
  EXPECT_TRUE(Query<IDeviceLocker>(other));
  EXPECT_TRUE(Live(2));
  other.Reset();
  EXPECT_FALSE(Live(2));
}

// No device has the number 9. The constructor throws before it holds anything, so no release may
// follow; one would take the count to -1.
TEST_F(DeviceLockerTest, AFailedAcquisitionHoldsNothing) {
  try {
    Make<TBassDeviceLocker>(data_, 9);
    FAIL() << "no exception";
  } catch (const EBassAudio& error) {
    EXPECT_EQ(error.Message(), "illegal device number (BASS error 23)");
  }
  EXPECT_EQ(manager_->Releases(), 0);
}

TEST_F(DeviceLockerTest, WithoutAManagerThereIsNoLocker) {
  instance_->SetClients(Make<TClientList>());
  // The unary plus turns both lambdas into the same function pointer type, which the braced list
  // needs to have one element type.
  for (auto attempt : {+[](const Ref<IInstanceData>& d) { GetBassManager(d); },
                       +[](const Ref<IInstanceData>& d) { Make<TBassDeviceLocker>(d, 1); }}) {
    try {
      attempt(data_);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), "BassManager module not found");
    }
  }
  // The second way to have no manager: no client list at all, instead of an empty one.
  instance_->SetClients(nullptr);
  EXPECT_THROW(GetBassManager(data_), Exception);
  EXPECT_FALSE(Live(1));
}

/// A stream that stops at its end instead of seeking past it.
class ClampingStream final : public TInterfacedObject, public virtual IKestrovaStream {
 public:
  explicit ClampingStream(std::string data) : data_(std::move(data)) {}
  void Lock() override {}
  void Unlock() override {}
  std::int64_t Seek(std::int64_t offset, TSeekOrigin) override {
    position_ = std::min<std::int64_t>(offset, static_cast<std::int64_t>(data_.size()));
    return position_;
  }
  // Seek caps position_ at the size, so at the end n is 0 and nothing is copied.
  std::int32_t Read(void* buffer, std::int32_t count) override {
    const auto n = std::min<std::int64_t>(count, static_cast<std::int64_t>(data_.size()) - position_);
    std::copy_n(data_.data() + position_, n, static_cast<char*>(buffer));
    position_ += n;
    return static_cast<std::int32_t>(n);
  }
  // An empty stream stands for a failing one; this is how the test below gets an exception inside
  // a callback.
  std::int64_t GetSize() override {
    if (data_.empty()) throw Exception("gone");
    return static_cast<std::int64_t>(data_.size());
  }

 private:
  std::string data_;
  std::int64_t position_ = 0;
};

TEST(StreamFileIoTest, ReadsSeeksAndReportsFailuresWithoutThrowing) {
  kaudio::FileIo io = KestrovaStreamFileIo(Make<ClampingStream>("abcdefgh"));
  EXPECT_EQ(io.length(), 8);
  EXPECT_TRUE(io.seek(5));
  char buffer[8] = {};
  EXPECT_EQ(io.read(buffer, 8), 3);
  EXPECT_EQ(std::string(buffer, 3), "fgh");
  // The stream stops at 8 when asked for 12. The callback reports failure because the position
  // reached differs from the one requested, and the next read finds the end.
  EXPECT_FALSE(io.seek(12));
  EXPECT_EQ(io.read(buffer, 8), 0);
  io.close();

  static const char data[] = "xyz";
  kaudio::FileIo memory =
      KestrovaStreamFileIo(Make<TKestrovaStreamAdapter>(std::make_unique<TMemoryReadStream>(data, 3)));
  EXPECT_FALSE(memory.seek(-1));
  // The exception from GetSize must come back as -1 and not pass through the callback.
  EXPECT_EQ(KestrovaStreamFileIo(Make<ClampingStream>("")).length(), -1);
}

}  // namespace
}  // namespace kes::test
