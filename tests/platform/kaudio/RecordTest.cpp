/*
 * Checks recording from WAV files, JACK and PortAudio through the record channel the engine
 * returns. Most file tests write a WAV with a known signal, step the offline clock, and compare
 * what the channel delivers with the signal computed again, so lost, repeated or shifted frames
 * show up. Other tests use real time, a private JACK server or no server at all. In each case a
 * backend is added to the engine first, recording starts on one of its numbered devices, and reads
 * then take what has been captured.
 */
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KaudioTestUtil.h"
#include "tests/support/JackServer.h"
#include "tests/support/TempFolder.h"

using namespace kaudio;
using namespace kaudio::test;
using kes::test::JackServer;
using namespace std::chrono_literals;

namespace {

const auto* const gAbortEnv = ::testing::AddGlobalTestEnvironment(new AbortOnRtViolation);

/// A WAV file written byte by byte: 16-bit PCM, or 32-bit float with `isFloat`. The samples are
/// interleaved and already in the file's sample type (16-bit values as their integers).
void writeWav(const std::string& path, int rate, int channels, bool isFloat,
              const std::vector<double>& samples) {
  std::vector<unsigned char> d;
  // Appends the value lowest byte first, as WAV requires, whatever the byte order of the machine.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      d.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto u16 = [&](unsigned v) {
    d.push_back(static_cast<unsigned char>(v));
    d.push_back(static_cast<unsigned char>(v >> 8));
  };
  const unsigned bytesPerSample = isFloat ? 4 : 2;
  const auto bytes = std::uint32_t(samples.size() * bytesPerSample);
  d.insert(d.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own eight bytes: 36 for the rest of the header plus the data.
  u32(36 + bytes);
  d.insert(d.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  // Format tag 3 means IEEE float and 1 means integer PCM; a reader needs it to interpret the
  // sample bytes.
  u16(isFloat ? 3 : 1);
  u16(unsigned(channels));
  u32(std::uint32_t(rate));
  u32(std::uint32_t(rate) * bytesPerSample * unsigned(channels));
  u16(bytesPerSample * unsigned(channels));
  u16(bytesPerSample * 8);
  d.insert(d.end(), {'d', 'a', 't', 'a'});
  u32(bytes);
  for (double s : samples) {
    if (isFloat) {
      std::uint32_t bits = 0;
      const float f = float(s);
      // Copying the bits with memcpy avoids reading a float through an integer pointer, which the
      // language does not allow.
      std::memcpy(&bits, &f, 4);
      u32(bits);
    } else {
      // The mask keeps the low 16 bits of the two's complement value, so -1 is written as FF FF.
      u16(unsigned(int(s)) & 0xFFFF);
    }
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

/// The sample (in the file's type) of a test file at frame f, channel c.
using Signal = std::function<double(long f, int c)>;

/// Distinct 16-bit values: every frame and channel gives another integer.
double pcmPattern(long f, int c) {
  // The remainder lies between 0 and 60000, so the result stays within -30000 and 30000 and fits
  // 16 bits. Channel 0 starts at -30000 and rises by 37 per frame until it wraps.
  return double((f * 37 + c * 9001) % 60001 - 30000);
}
/// Float values off the 16-bit grid.
double floatPattern(long f, int c) {
  // The sine keeps values within about 0.6, clear of clipping, and the tiny added term makes
  // neighbouring frames differ by less than a 16-bit step.
  return 0.6 * std::sin(0.0123 * double(f) + c) + 1e-6 * double(f % 7);
}

std::vector<double> render(long frames, int channels, const Signal& signal) {
  std::vector<double> out;
  for (long f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      out.push_back(signal(f, c));
  return out;
}

/// Reads what a decoding channel gives now, all of it (short reads end the call).
std::vector<float> drain(Channel& ch) {
  std::vector<float> all, buf(std::size_t(1000 * ch.format().channels));
  for (;;) {
    const auto n = ch.read(buf);
    if (n <= 0) break;
    all.insert(all.end(), buf.begin(), buf.begin() + n);
    // A short read means the input has nothing more at the moment. Ending here matters inside a
    // mixer-free poll: asking again would only find the channel empty.
    if (std::size_t(n) < buf.size()) break;
  }
  return all;
}

class kaudioRecord : public ::testing::Test {
 protected:
  std::string wav(const std::string& name, int rate, int channels, bool isFloat, long frames,
                  const Signal& s) {
    const std::string path = folder_.File(name);
    writeWav(path, rate, channels, isFloat, render(frames, channels, s));
    return path;
  }

  // Declared as a member so that the folder exists for the whole test body and the backends can
  // read their files from it.
  kes::test::TempFolder folder_{"kaudio-record"};
};

// The file-fed input on the manual clock, read in steps through the record channel: every
// frame of the file arrives in order, converted as the channel's flags say.
TEST_F(kaudioRecord, FileInputGivesTheFileFramesInOrder) {
  struct Case {
    const char* name;
    bool floatFile;
    int fileChannels;
    int channels;
    std::uint32_t flags;
  };
  // Covers both file types against both output types, plus one conversion each way between mono
  // and stereo, since each combination takes its own path to the sample value.
  const Case cases[] = {{"pcm16 as float", false, 2, 2, Float}, {"pcm16 as 16-bit", false, 2, 2, 0},
                        {"float as float", true, 2, 2, Float},  {"float as 16-bit", true, 2, 2, 0},
                        {"mono to stereo", false, 1, 2, Float}, {"stereo to mono", true, 2, 1, Float}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Signal signal = c.floatFile ? Signal(floatPattern) : Signal(pcmPattern);
    const long frames = 3000;
    Offline o;
    o.engine->addRecordBackend(std::make_unique<RecordFileInput>(
        std::vector<std::string>{
            wav(std::string(c.name) + ".wav", 44100, c.fileChannels, c.floatFile, frames, signal)},
        128));
    auto rec = o.engine->startRecording(0, 44100, c.channels, c.flags);
    EXPECT_TRUE(rec->isDecoding());
    EXPECT_EQ(rec->format().floatSamples, (c.flags & Float) != 0);
    EXPECT_FALSE(rec->length().has_value());
    std::vector<float> got;
    // Eight steps of 10 ms give 8 * 441 = 3528 frames from a file of 3000, so the last 528 test
    // what follows the end of the file.
    for (int step = 0; step < 8; ++step) {
      o.backend->advance(10ms);
      const auto part = drain(*rec);
      EXPECT_EQ(part.size(), 441u * std::size_t(c.channels)) << "10 ms at 44.1 kHz, step " << step;
      got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(got.size(), std::size_t(3528 * c.channels));
    EXPECT_EQ(rec->position(), 3528);
    for (long f = 0; f < 3528; ++f) {
      for (int ch = 0; ch < c.channels; ++ch) {
        const float value = got[std::size_t(f * c.channels + ch)];
        if (f >= frames) {
          ASSERT_EQ(value, 0.0f) << "a file input is silent after the file, frame " << f;
          continue;
        }
        // A mono file feeds its one channel to both outputs. For a mono recording of a stereo file
        // only index 0 occurs, so the left channel is expected and not an average.
        const double raw = signal(f, std::min(ch, c.fileChannels - 1));
        const float fileValue = c.floatFile ? float(raw) : float(raw / 32768.0);
        // Only a float file recorded as 16-bit loses precision. In the other cases the value must
        // match exactly, since 16-bit integers divided by 32768 are exact in float.
        if ((c.flags & Float) || !c.floatFile) {
          ASSERT_EQ(value, fileValue) << "frame " << f << " channel " << ch;
        } else {
          // Multiplying by 32768 must give a whole number, which shows that the sample really went
          // through the 16-bit grid even though it is read as float.
          ASSERT_EQ(value * 32768.0f, std::round(value * 32768.0f)) << "a 16-bit value, frame " << f;
          ASSERT_LE(std::fabs(value - fileValue), 0.5f / 32768.0f) << "the nearest one, frame " << f;
        }
      }
    }
    EXPECT_EQ(rec->droppedFrames(), 0);
    // A live input cannot be rewound, so seeking is refused.
    EXPECT_THROW(rec->setPosition(0), Error);
  }
}

TEST_F(kaudioRecord, ARecordChannelResamplesToTheAskedRate) {
  Offline o;
  // The file lasts two seconds and the test records one, so the silence after the end of a file
  // cannot disturb the levels. Opposite signs per channel would reveal swapped sides.
  o.engine->addRecordBackend(std::make_unique<RecordFileInput>(std::vector<std::string>{
      wav("dc48.wav", 48000, 2, true, 96000, [](long, int c) { return c ? -0.25 : 0.5; })}));
  auto rec = o.engine->startRecording(0, 44100, 2, Float);
  EXPECT_EQ(rec->inputRate(), 48000);
  EXPECT_EQ(rec->format().rate, 44100);
  std::vector<float> got;
  for (int step = 0; step < 100; ++step) {
    o.backend->advance(10ms);
    const auto part = drain(*rec);
    got.insert(got.end(), part.begin(), part.end());
  }
  // Captured frames are counted at the input's rate: 100 steps of 480 frames. What was read is
  // counted at 44100 Hz, so the two totals differ.
  EXPECT_EQ(rec->capturedFrames(), 48000);
  const long frames = long(got.size() / 2);
  EXPECT_LE(frames, 44100);
  EXPECT_GE(frames, 44100 - 1000) << "at most the resampler's delay is still inside it";
  // The first half is skipped because the resampling filter settles from silence there; after that
  // the level must be steady.
  for (long f = frames / 2; f < frames; ++f) {
    ASSERT_NEAR(got[std::size_t(2 * f)], 0.5f, 1e-3f) << f;
    ASSERT_NEAR(got[std::size_t(2 * f + 1)], -0.25f, 1e-3f) << f;
  }
}

// Record channel and a user stream in a decoding non-stop mixer: the mix is their exact sum;
// where the input has delivered nothing yet (underrun) the record channel adds silence, and the
// frames that arrive later follow on without a gap.
TEST_F(kaudioRecord, InAMixerTheRecordingAddsToTheOtherSourcesAndUnderrunsAreSilent) {
  Offline o;
  o.engine->addRecordBackend(std::make_unique<RecordFileInput>(
      std::vector<std::string>{wav("mix.wav", 44100, 2, false, 44100, pcmPattern)}));
  auto mixer = o.engine->createMixer({44100, 2, true}, Decode | MixerNonStop, 0, 0);
  auto rec = o.engine->startRecording(0, 44100, 2, Float);
  auto other = o.engine->createUser({44100, 2, true}, Decode, 0, 0, dcSource(2, 0.125f));
  mixer->add(rec);
  mixer->add(other);
  // Compares count mix frames, beginning at from, with file frames beginning at firstFileFrame,
  // each raised by the 0.125 of the other source. Both terms are multiples of 1/32768, so the sum
  // is exact in float.
  auto expectFile = [](const std::vector<float>& out, long from, long firstFileFrame, long count) {
    for (long k = 0; k < count; ++k)
      for (int c = 0; c < 2; ++c)
        ASSERT_EQ(out[std::size_t((from + k) * 2 + c)],
                  float(pcmPattern(firstFileFrame + k, c) / 32768.0) + 0.125f)
            << "mix frame " << from + k;
  };
  // 50 ms at 44100 Hz is 2205 frames, the size of the buffer, so this first read finds exactly
  // what it needs.
  o.backend->advance(50ms);
  std::vector<float> buf(2 * 2205);
  ASSERT_EQ(mixer->read(buf), 2 * 2205);
  expectFile(buf, 0, 0, 2205);

  // Only 441 new frames arrive while the next read asks for 882. The first half must continue the
  // file at frame 2205 and the second half has to be filled in.
  o.backend->advance(10ms);
  const auto underrunsBefore = rec->underruns();
  buf.assign(2 * 882, -1.0f);
  ASSERT_EQ(mixer->read(buf), 2 * 882) << "a non-stop mixer delivers every frame asked";
  expectFile(buf, 0, 2205, 441);
  for (std::size_t i = 2 * 441; i < buf.size(); ++i)
    ASSERT_EQ(buf[i], 0.125f) << "the recording adds silence where the input had nothing, sample " << i;
  EXPECT_GT(rec->underruns(), underrunsBefore);

  o.backend->advance(20ms);
  buf.assign(2 * 882, 0.0f);
  ASSERT_EQ(mixer->read(buf), 2 * 882);
  // The file continues at 2205 + 441 = 2646. The silence during the underrun took up mix time but
  // no file frames.
  expectFile(buf, 0, 2646, 882);
  EXPECT_EQ(rec->droppedFrames(), 0);
}

TEST_F(kaudioRecord, OverflowKeepsTheRingAndDropsAndCountsTheNewestFrames) {
  Offline o;
  o.engine->addRecordBackend(std::make_unique<RecordFileInput>(
      std::vector<std::string>{wav("long.wav", 44100, 2, false, 44100, pcmPattern)}));
  // The last argument sets the ring length in milliseconds: 100 ms at 44100 Hz is 4410 frames.
  auto rec = o.engine->startRecording(0, 44100, 2, Float, 100);
  ASSERT_EQ(rec->ringFrames(), 4410);
  // 150 ms deliver 6615 frames without a read in between, so 2205 of them find no room.
  o.backend->advance(150ms);
  const auto first = drain(*rec);
  ASSERT_EQ(first.size(), 2u * 4410) << "the full ring";
  for (long f = 0; f < 4410; ++f)
    ASSERT_EQ(first[std::size_t(2 * f)], float(pcmPattern(f, 0) / 32768.0))
        << "the oldest frames stay, " << f;
  EXPECT_EQ(rec->capturedFrames(), 6615);
  EXPECT_EQ(rec->droppedFrames(), 6615 - 4410);
  EXPECT_GE(rec->overflows(), 1u);
  o.backend->advance(10ms);
  const auto next = drain(*rec);
  ASSERT_EQ(next.size(), 2u * 441);
  for (long k = 0; k < 441; ++k)
    ASSERT_EQ(next[std::size_t(2 * k + 1)], float(pcmPattern(6615 + k, 1) / 32768.0))
        << "after the overflow the frames delivered since follow, " << k;
  EXPECT_EQ(rec->droppedFrames(), 6615 - 4410) << "nothing more lost once there is room";
}

TEST_F(kaudioRecord, LevelMeasuresTheRecordedPeak) {
  Offline o;
  o.engine->addRecordBackend(std::make_unique<RecordFileInput>(
      std::vector<std::string>{wav("level.wav", 44100, 2, false, 44100, [](long f, int c) {
        // The single peak at frame 300 lies within the 882 frames measured, and the right channel
        // is negative to show that the level uses the magnitude.
        return c ? -8192.0 : (f == 300 ? 16384.0 : 100.0);
      })}));
  auto rec = o.engine->startRecording(0, 44100, 2, 0);
  o.backend->advance(20ms);
  // The left peak sits in the low 16 bits and the right one in the high 16 bits, both on the
  // 16-bit scale.
  EXPECT_EQ(rec->level(), 16384u | (8192u << 16));
  // Measuring the level takes frames out of the recording, so code that also reads the channel
  // would miss the measured ones.
  EXPECT_EQ(rec->position(), 882) << "the level consumed 20 ms";
}

TEST_F(kaudioRecord, RecordDevicesAreNumberedAcrossBackendsAndCounted) {
  Offline o;
  EXPECT_TRUE(o.engine->recordDevices().empty());
  // The inner handler checks the error code and throws again, so that the outer macro still sees
  // the exception. With no backend added, even index 0 does not exist.
  EXPECT_THROW(
      {
        try {
          o.engine->startRecording(0, 44100, 2, Float);
        } catch (const Error& e) {
          EXPECT_EQ(e.code(), Err::Device);
          throw;
        }
      },
      Error);
  const auto a = wav("a.wav", 44100, 2, false, 100, pcmPattern);
  const auto b = wav("b.wav", 22050, 1, true, 100, floatPattern);
  // Numbers continue across backends in the order they are added: this one takes 0 and 1, the next
  // one 2. The same file may appear in both.
  o.engine->addRecordBackend(std::make_unique<RecordFileInput>(std::vector<std::string>{a, b}));
  o.engine->addRecordBackend(std::make_unique<RecordFileInput>(std::vector<std::string>{b}));
  const auto list = o.engine->recordDevices();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "File: a.wav");
  EXPECT_EQ(list[0].inputs, 2);
  EXPECT_EQ(list[0].defaultRate, 44100);
  EXPECT_EQ(list[1].name, "File: b.wav");
  EXPECT_EQ(list[1].inputs, 1);
  EXPECT_EQ(list[1].defaultRate, 22050);
  EXPECT_EQ(list[2].name, "File: b.wav");

  auto held = o.engine->initRecordDevice(2);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->index(), 2);
  try {
    o.engine->initRecordDevice(2);
    ADD_FAILURE() << "a live record device initialises once";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::Already);
  }
  // The lookup returns the same object that initialisation gave out, and nothing at all once the
  // last holder is gone, as checked further down.
  EXPECT_EQ(o.engine->recordDevice(2), held);
  auto rec = o.engine->startRecording(2, 0, 1, Float);
  EXPECT_EQ(rec->recordDevice(), held) << "a recording uses the initialised device";
  EXPECT_EQ(rec->format().rate, 22050) << "rate 0 takes the input's";
  // Two holders exist at this point, the test and the recording. Dropping them one at a time shows
  // that either alone keeps the device alive.
  held.reset();
  EXPECT_TRUE(o.engine->recordDevice(2)) << "the running recording holds the device";
  rec.reset();
  EXPECT_FALSE(o.engine->recordDevice(2)) << "freed with its last holder";
  // Once freed, the device can be initialised again. The result is not kept, so it is released at
  // the end of the statement.
  EXPECT_TRUE(o.engine->initRecordDevice(2));

  for (int bad : {-1, 3}) {
    try {
      o.engine->initRecordDevice(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), Err::Device) << bad;
    }
  }
  // A missing file is reported when the backend is constructed, before an engine is involved.
  EXPECT_THROW(RecordFileInput({folder_.File("missing.wav")}), Error);
}

TEST_F(kaudioRecord, RecordingNeedsTheDecodingDevice) {
  // A bare engine without an initialised device 0. A record channel is a decoding channel and
  // needs that device, even though its sound comes from elsewhere.
  Engine engine(std::make_unique<OfflineBackend>());
  engine.addRecordBackend(std::make_unique<RecordFileInput>(
      std::vector<std::string>{wav("a.wav", 44100, 2, false, 100, pcmPattern)}));
  try {
    engine.startRecording(0, 44100, 2, Float);
    ADD_FAILURE() << "device 0 is not initialised";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::Init);
  }
  // Starting opens the record device on the caller's behalf, so the failure must also let go of
  // it.
  EXPECT_FALSE(engine.recordDevice(0)) << "a failed start keeps no device reference";
}

// The file input on a wall-clock engine delivers from its own thread, block by block at real
// time; the reader gets the file's frames in order.
TEST_F(kaudioRecord, RealTimeFileInputDeliversAtItsRate) {
  const long frames = 22050;
  const auto path = wav("rt.wav", 44100, 2, true, frames, floatPattern);
  Engine engine(std::make_unique<NullBackend>(1, 2, 44100));
  auto none = engine.initDevice(0, 44100);
  engine.addRecordBackend(std::make_unique<RecordFileInput>(std::vector<std::string>{path}));
  const auto begin = std::chrono::steady_clock::now();
  auto rec = engine.startRecording(0, 44100, 2, Float);
  std::vector<float> got;
  // The time limit makes a stalled input fail at the size check below instead of looping for ever.
  while (got.size() < std::size_t(2 * frames) && std::chrono::steady_clock::now() - begin < 20s) {
    const auto part = drain(*rec);
    got.insert(got.end(), part.begin(), part.end());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The time is taken before the counter is read, so the input may gain a little in between. The
    // allowance is 10 ms plus 256 frames.
    ASSERT_LE(double(rec->capturedFrames()), (elapsed + 0.01) * 44100 + 256) << "never ahead of real time";
    std::this_thread::sleep_for(5ms);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  ASSERT_GE(got.size(), std::size_t(2 * frames));
  // The file holds 22050 frames, half a second; the lower bound leaves 50 ms for the first block
  // and for timer inaccuracy.
  EXPECT_GE(elapsed, 0.45) << "half a second of input cannot arrive sooner";
  for (long f = 0; f < frames; ++f)
    for (int c = 0; c < 2; ++c)
      ASSERT_EQ(got[std::size_t(2 * f + c)], float(floatPattern(f, c))) << f;
  EXPECT_EQ(rec->droppedFrames(), 0);
  // The recording and the device are released before the drain, while the engine still exists.
  rec.reset();
  none.reset();
  engine.drainReaper();
}

TEST_F(kaudioRecord, CapturePathsNeitherAllocateNorBlock) {
  const auto path = wav("rt2.wav", 44100, 2, false, 8000, pcmPattern);
  const auto allocs = rt::allocations();
  const auto locks = rt::blockingLocks();
  {
    Offline o;
    o.engine->addRecordBackend(std::make_unique<RecordFileInput>(std::vector<std::string>{path}, 64));
    // The mixer's rate differs from both the recording and the device, and the recording is
    // 16-bit, so resampling and conversion run on this path too.
    auto mixer = o.engine->createMixer({48000, 2, true}, MixerNonStop, 1, 100);
    auto rec = o.engine->startRecording(0, 44100, 2, 0, 50);
    mixer->add(rec);
    mixer->play();
    // 40 steps of 7 ms come to about 12348 frames, past the 8000 in the file, so playing on after
    // the file's end is covered. The recording is read only through the played mixer.
    for (int step = 0; step < 40; ++step)
      o.backend->advance(7ms);
  }
  {
    Engine engine(std::make_unique<NullBackend>(1, 2, 44100));
    auto none = engine.initDevice(0, 44100);
    engine.addRecordBackend(std::make_unique<RecordFileInput>(std::vector<std::string>{path}, 64));
    auto rec = engine.startRecording(0, 44100, 2, Float, 50);
    // Nothing reads for 200 ms while the ring holds 50 ms, so the input's own thread also goes
    // through the overflow path.
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(rec->capturedFrames(), 0);
    rec.reset();
    none.reset();
    engine.drainReaper();
  }
  EXPECT_EQ(rt::allocations(), allocs);
  EXPECT_EQ(rt::blockingLocks(), locks);
}

/// Points JACK clients at a server that does not run, for the test's lifetime.
class NoJackServer {
 public:
  NoJackServer() {
    const char* old = std::getenv("JACK_DEFAULT_SERVER");
    if (old) old_ = old;
    // Kept apart from the text because a variable set to an empty string and one not set at all
    // must be restored differently.
    had_ = old != nullptr;
    // The process id makes it unlikely that the name matches a server that happens to be running.
    setenv("JACK_DEFAULT_SERVER", ("kaudio-absent-" + std::to_string(getpid())).c_str(), 1);
    // Keeps the JACK library from launching a server by itself when it finds none.
    setenv("JACK_NO_START_SERVER", "1", 1);
  }
  ~NoJackServer() {
    if (had_)
      setenv("JACK_DEFAULT_SERVER", old_.c_str(), 1);
    else
      unsetenv("JACK_DEFAULT_SERVER");
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(kaudioRecordDevices, EnumerationWithoutAJackServerListsWhatThereIs) {
  // Must come before the JACK and PortAudio objects, since they look for a server when they are
  // created or list their devices.
  NoJackServer absent;
  JackCapture jack;
  EXPECT_FALSE(jack.connected());
  EXPECT_TRUE(jack.devices().empty());
  try {
    jack.open(0, 48000, 2, RecordTiming{});
    ADD_FAILURE() << "no server, no capture";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::Driver);
  }
  RecordPortAudio pa;
  // What this finds depends on the machine, and an empty list passes. The checks only concern
  // entries that do exist.
  for (const auto& d : pa.devices()) {
    EXPECT_GT(d.inputs, 0) << d.name;
    EXPECT_NE(d.name.find(": "), std::string::npos) << "host API and name, " << d.name;
    // A search limited to position 0 is a prefix test: it gives 0 when the name begins with JACK.
    EXPECT_NE(d.name.rfind("JACK", 0), 0u) << "no JACK input without a server, " << d.name;
  }
}

class kaudioJackRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests below can rely on a
    // started server.
    if (!JackServer::available()) GTEST_SKIP() << "jackd is not installed";
    std::string error;
    ASSERT_TRUE(server_.start(48000, 256, error)) << error;
  }

  /// Reads for about `seconds` of wall time; answers the frames read.
  static Frames recordFor(RecordStream& rec, double seconds) {
    Frames total = 0;
    std::vector<float> buf(std::size_t(4096 * rec.format().channels));
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      // Empties the recording before each pause. A single read per round could fall behind the
      // input and let the ring overflow.
      for (;;) {
        const auto n = rec.read(buf);
        if (n <= 0) break;
        // Reads count samples; the callers compare with captured frames, hence the division by the
        // channel count.
        total += n / rec.format().channels;
      }
      std::this_thread::sleep_for(10ms);
    }
    return total;
  }

  // As a fixture member it outlives the locals of a test body, so captures and engines close while
  // the server is still up.
  JackServer server_;
};

TEST_F(kaudioJackRecord, JackCaptureRecordsAtTheServerRateFromPortsConnectedByName) {
  const auto allocs = rt::allocations();
  const auto locks = rt::blockingLocks();
  {
    // The inner block tears down the engine and its JACK client before the counters are compared,
    // so closing is covered as well.
    Offline o;
    auto capture = std::make_unique<JackCapture>("kaudio-rec-test");
    ASSERT_TRUE(capture->connected()) << "server " << server_.name();
    EXPECT_EQ(capture->rate(), 48000);
    // Taken now because the backend is moved into the engine next, and the name is needed to find
    // its ports.
    const std::string client = capture->clientName();
    o.engine->addRecordBackend(std::move(capture));
    const auto list = o.engine->recordDevices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "JACK: system");
    EXPECT_EQ(list[0].inputs, 2);
    EXPECT_EQ(list[0].defaultRate, 48000);

    auto rec = o.engine->startRecording(0, 48000, 2, Float);
    EXPECT_EQ(rec->inputRate(), 48000);
    EXPECT_EQ(rec->inputChannels(), 2);

    jack_status_t status{};
    // A second client inspects the connections from outside. JackServerName makes the call read
    // the extra name argument, so the probe joins the test's server and not the default one.
    jack_client_t* probe =
        jack_client_open("kaudio-rec-probe", jack_options_t(JackNoStartServer | JackServerName), &status,
                         server_.name().c_str());
    ASSERT_TRUE(probe);
    for (int c = 1; c <= 2; ++c) {
      const std::string ours = client + ":rec1_in_" + std::to_string(c);
      jack_port_t* port = jack_port_by_name(probe, ours.c_str());
      ASSERT_TRUE(port) << ours;
      EXPECT_TRUE(jack_port_connected_to(port, ("system:capture_" + std::to_string(c)).c_str())) << ours;
    }
    jack_client_close(probe);

    const auto begin = std::chrono::steady_clock::now();
    // Capture began with startRecording, and frames have arrived during the probing; only those
    // after this point belong to the measured time.
    const Frames base = rec->capturedFrames();
    const Frames read = recordFor(*rec, 1.0);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const Frames captured = rec->capturedFrames() - base;
    // The wide margin of 12000 frames absorbs scheduling delays on a loaded machine.
    EXPECT_NEAR(double(captured), elapsed * 48000, 0.25 * 48000) << "the dummy driver runs at its rate";
    EXPECT_LE(read, rec->capturedFrames());
    // Capture goes on between these calls, so two blocks of 256 frames may arrive that neither
    // term on the left includes.
    EXPECT_GE(read + rec->bufferedFrames() + 512, rec->capturedFrames()) << "every captured frame is read";
    EXPECT_EQ(rec->droppedFrames(), 0);

    // Starts a second recording of the same input while the first is still running, at another
    // rate and in 16-bit.
    auto resampled = o.engine->startRecording(0, 44100, 2, 0);
    EXPECT_EQ(resampled->format().rate, 44100);
    EXPECT_EQ(resampled->inputRate(), 48000);
    const Frames got = recordFor(*resampled, 0.5);
    // Only frames that have left the ring can have been converted, so the buffered ones are
    // subtracted. For 24000 consumed input frames this gives 22050.
    const double expected =
        double(resampled->capturedFrames() - resampled->bufferedFrames()) * 44100.0 / 48000.0;
    EXPECT_LE(double(got), expected + 2);
    EXPECT_GE(double(got), expected - 2500) << "the converter holds back at most its delay and one block";
    resampled.reset();
    rec.reset();
  }
  EXPECT_EQ(rt::allocations(), allocs);
  EXPECT_EQ(rt::blockingLocks(), locks);
}

TEST_F(kaudioJackRecord, PortAudioListsAndRecordsTheJackInputs) {
  auto pa = std::make_unique<RecordPortAudio>(256);
  int index = -1;
  // Listed before the backend moves into the engine. It is the only backend there, so its own
  // index is also the engine's device number.
  const auto infos = pa->devices();
  for (std::size_t i = 0; i < infos.size(); ++i)
    if (infos[i].name.rfind("JACK", 0) == 0) index = int(i);
  ASSERT_GE(index, 0) << "PortAudio lists no JACK input on server " << server_.name();
  EXPECT_GE(infos[std::size_t(index)].inputs, 2);
  Offline o;
  o.engine->addRecordBackend(std::move(pa));
  auto rec = o.engine->startRecording(index, 44100, 2, Float);
  EXPECT_EQ(rec->inputRate(), 48000) << "the JACK server fixes the rate";
  const Frames read = recordFor(*rec, 0.5);
  // Half a second should bring about 24000 frames. The test asks for half of that here, and for
  // about a quarter of the converted amount below, so a slow start does not fail it.
  EXPECT_GT(rec->capturedFrames(), 48000 / 4);
  EXPECT_GT(read, 44100 / 8);
  rec.reset();
}

// When the server goes away the recording ends after what it buffered, instead of passing
// for a live input that delivers nothing.
TEST(kaudioJackRecordLoss, ARecordingEndsWhenTheJackServerGoes) {
  if (!JackServer::available()) GTEST_SKIP() << "jackd is not installed";
  // Held by pointer so that the test can stop the server in the middle of a recording.
  auto server = std::make_unique<JackServer>();
  std::string error;
  ASSERT_TRUE(server->start(48000, 256, error)) << error;
  Offline o;
  o.engine->addRecordBackend(std::make_unique<JackCapture>("kaudio-rec-loss"));
  auto rec = o.engine->startRecording(0, 48000, 2, Float);
  std::vector<float> buf(2 * 4096);
  // One deadline of ten seconds covers both loops, the wait for the first frames and the wait for
  // the end.
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The server may only go once frames have arrived; otherwise the test would show a failed start
  // and not the loss of a running input.
  while (rec->capturedFrames() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(rec->capturedFrames(), 0);
  server.reset();
  std::int64_t last = 0;
  while (std::chrono::steady_clock::now() < until) {
    last = rec->read(buf);
    // Zero is no end here: a live recording with nothing buffered gives zero as well. Only a
    // negative result says that nothing more will come.
    if (last < 0) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(last, -1) << "the recording ends";
  EXPECT_EQ(lastError(), Err::Ended);
  EXPECT_TRUE(rec->ended());
  rec.reset();
}

}  // namespace
