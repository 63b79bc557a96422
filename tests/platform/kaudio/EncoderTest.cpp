/*
 * Runs the kaudio tap, the 16-bit sample conversion, the streaming WAV header and the encoder
 * against an offline engine. Most tests read a decoding channel by hand: each read offers its
 * frames to the encoder's tap, and a writer drains that ring on its own time into a program's
 * stdin or a PCM file. Because the two sides run at their own pace, the tests poll counters and
 * events rather than expect a result right after a read. The ramp source puts the frame number
 * into the sample, so a lost, repeated or shifted frame shows up as a wrong number.
 */
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>

#include "KaudioTestUtil.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace kaudio::test {
namespace {

using namespace std::chrono_literals;
using kes::test::TempFolder;
using kes::test::WaitUntil;

constexpr int kRate = 44100;

/// A stereo sine of `hz` at half scale, endless: left sin, right -sin.
UserSource sineSource(double hz) {
  // The position sits behind a shared pointer so that copies of the callback count on from one
  // place and the phase runs through from block to block.
  auto pos = std::make_shared<Frames>(0);
  UserSource s;
  s.read = [pos, hz](std::span<float> out) {
    const Frames n = Frames(out.size()) / 2;
    for (Frames i = 0; i < n; ++i) {
      // The phase comes from the absolute frame number in double, so no rounding error builds up
      // and a test can compute the same value for any frame.
      const auto v = float(0.5 * std::sin(2.0 * std::numbers::pi * hz * double(*pos + i) / kRate));
      out[std::size_t(2 * i)] = v;
      // The opposite sign on the right makes swapped or merged channels visible.
      out[std::size_t(2 * i + 1)] = -v;
    }
    *pos += n;
    return n;
  };
  return s;
}

/// Collects the events of encoders and lets a test wait for one.
struct Events {
  // Guards `list` only. `also` is read without it and therefore has to be set before an encoder is
  // started.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<EncoderEvent> list;
  std::function<void(const EncoderEvent&)> also;

  // The returned function keeps a bare pointer to this object, so an Events has to be declared
  // before the encoder that calls it and so outlive it.
  std::function<void(const EncoderEvent&)> proc() {
    return [this](const EncoderEvent& e) {
      // Runs before the event is recorded and outside the lock, so the hook may take its time or
      // call back into the encoder without blocking a test that is looking at the list.
      if (also) also(e);
      std::lock_guard lock(mutex);
      list.push_back(e);
      changed.notify_all();
    };
  }
  // Hands out a copy made under the lock, so the caller can inspect it while more events arrive.
  std::vector<EncoderEvent> of(EncoderEventKind kind) {
    std::lock_guard lock(mutex);
    std::vector<EncoderEvent> r;
    for (const auto& e : list)
      if (e.kind == kind) r.push_back(e);
    return r;
  }
};

/// Reads a decoding channel in blocks until `done` holds or `limit` frames were read.
void readUntil(Channel& channel, const std::function<bool()>& done, Frames limit) {
  std::vector<float> buf(4096 * std::size_t(channel.format().channels));
  Frames total = 0;
  // The limit is tested between blocks only, so the last block may pass it by up to 4095 frames.
  // With a limit of 60 seconds (2646000 frames) the loop gives up after 646 full blocks.
  while (!done() && total < limit) {
    const auto got = channel.read(buf);
    // A failure here leaves this helper only; the calling test goes on and fails at its own
    // checks.
    ASSERT_GT(got, 0);
    // read() counts samples over all channels, while the limit is in frames.
    total += got / channel.format().channels;
    // A block of 4096 frames is about 93 ms of sound at 44100, so even with this pause reading
    // runs far ahead of real time. Without it the writer would get hardly any time and the ring
    // could overflow.
    std::this_thread::sleep_for(1ms);
  }
}

/// Decodes a whole file to interleaved floats.
std::vector<float> decodeAll(Engine& engine, const std::string& path) {
  auto file = engine.openFile(path, Decode | Float, 0, 0);
  std::vector<float> all, buf(8192);
  for (;;) {
    const auto got = file->read(buf);
    // An error ends the loop just like the end of the file, so callers have to check the length of
    // what they get.
    if (got <= 0) break;
    all.insert(all.end(), buf.begin(), buf.begin() + got);
  }
  return all;
}

// A signal can be pending only while it is blocked; an unblocked SIGPIPE with its default action
// would end the whole test process instead.
bool sigpipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// ECHILD means that the child has already been collected. A running child gives 0, and a zombie
// gives its pid, in which case this very call collects it; both count as not reaped.
bool reaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Reads of 441 frames go into a ring of 1024 that nobody empties. Two reads fill 882 places, the
// third finds room for 142 of its frames, and the seven after it for none. Every read still
// returns in full, and the ring keeps the oldest 1024 frames.
TEST(Tap, NeverBlocksTheReaderAndDropsTheNewestFramesOnOverflow) {
  Offline o;
  auto ch = o.engine->createUser(Format{kRate, 2, true}, Decode | Float, 0, 0, rampSource(2, -1));
  auto tap = std::make_shared<Tap>(ch->format(), 0.0);  // the smallest ring: 1024 frames
  ASSERT_EQ(tap->capacity(), 1024);
  ch->addTap(tap);
  std::vector<float> buf(441 * 2);
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(ch->read(buf), 441 * 2);
  // Offered counts the frames that did not fit as well, so offered minus dropped is what entered
  // the ring: 4410 - 3386 = 1024.
  EXPECT_EQ(tap->offeredFrames(), 4410u);
  EXPECT_EQ(tap->droppedFrames(), 4410u - 1024u);
  EXPECT_EQ(tap->overflows(), 8u);  // the third read is the first that does not fit whole
  std::vector<float> got(1024 * 2);
  ASSERT_EQ(tap->pull(got.data(), 1024), 1024);
  for (Frames f = 0; f < 1024; ++f)
    ASSERT_EQ(rampFrame(got[std::size_t(2 * f)]), f) << "frame " << f;
  // Once there is room the frames of the next read follow; the dropped ones are gone.
  ASSERT_EQ(ch->read(buf), 441 * 2);
  // A pull for more than the ring holds returns what is there instead of waiting. Its first frame
  // is 4410, the source position after the ten reads, not 1024.
  ASSERT_EQ(tap->pull(got.data(), 1024), 441);
  EXPECT_EQ(rampFrame(got[0]), 4410);
  // Removal reports whether the tap was attached, so the second call gives false. The read after
  // it leaves the offered count at 4851.
  EXPECT_TRUE(ch->removeTap(tap));
  EXPECT_FALSE(ch->removeTap(tap));
  ASSERT_EQ(ch->read(buf), 441 * 2);
  EXPECT_EQ(tap->offeredFrames(), 4410u + 441u);
}

TEST(Tap, SeesTheMixerOutputThatALocalOutputReads) {
  // The encoder's mixer is decoded by a played mixer on a device: the tap sees what the device
  // plays, exactly.
  Offline o;
  auto program = o.engine->createMixer(Format{kRate, 2, true}, Decode | Float | MixerNonStop, 0, 0);
  // Two seconds of ring hold the half second that is rendered plus the 100 ms the local mixer may
  // read ahead, so nothing has to be dropped although the tap is pulled only at the end.
  auto tap = std::make_shared<Tap>(program->format(), 2.0);
  program->addTap(tap);
  auto src = o.engine->createUser(Format{kRate, 2, true}, Decode | Float, 0, 0, rampSource(2, -1));
  program->add(src);
  auto local = o.engine->createMixer(Format{kRate, 2, true}, Float | MixerNonStop, 1, 100);
  local->add(program);
  local->play();
  o.frames(kRate / 2);
  const Frames have = tap->available();
  // The local mixer reads ahead of the device, so the tap may hold more frames than were rendered,
  // but not fewer.
  ASSERT_GE(have, kRate / 2);
  std::vector<float> got(std::size_t(have * 2));
  ASSERT_EQ(tap->pull(got.data(), have), have);
  // The device plays silence until the start command takes effect. The first non-zero sample is
  // the ramp's frame 0 and lines the recording up with the first frame in the tap.
  const Frames start = o.firstNot(0.0f, 0);
  ASSERT_GE(start, 0);
  for (Frames f = 0; f + start < kRate / 2; f += 97)
    ASSERT_EQ(o.at(start + f, 0), got[std::size_t(2 * f)]) << o.dump(start + f);
  EXPECT_EQ(tap->droppedFrames(), 0u);
}

// The scale is 32768 with halves going to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both
// give 2. Values beyond the range, infinities included, stop at -32768 or 32767, and NaN becomes
// 0, so no input reaches an undefined float-to-integer conversion.
TEST(Pcm16, RoundsToNearestAndClips) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // A power of two, so the inputs that end in .5 are exact in float and really test the tie.
  const float lsb = 1.0f / 32768.0f;
  const Case cases[] = {
      {0.0f, 0},
      {-0.0f, 0},
      {1.0f, 32767},
      {-1.0f, -32768},
      {1.5f, 32767},
      {-2.0f, -32768},
      {0.49f * lsb, 0},
      {0.51f * lsb, 1},
      {0.5f * lsb, 0},
      {1.5f * lsb, 2},
      {2.5f * lsb, 2},
      {-1.5f * lsb, -2},
      {-0.51f * lsb, -1},
      {32766.5f * lsb, 32766},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pcm16FromFloat(c.in), c.out) << "input " << c.in / lsb << " LSB";

  // The writer converts by the same rule: a 16-bit file of those samples reads back as the table.
  TempFolder dir("kaudio-enc");
  Offline o;
  auto values = std::make_shared<std::vector<float>>();
  for (const auto& c : cases)
    values->push_back(c.in);
  UserSource s;
  auto pos = std::make_shared<std::size_t>(0);
  // Mono, so the number of samples is also the number of frames to return.
  s.read = [values, pos](std::span<float> out) {
    std::size_t n = 0;
    for (; n < out.size() && *pos < values->size(); ++n)
      out[n] = (*values)[(*pos)++];
    // The rest of the block is silence and the full length is reported, so the source never ends:
    // a read of 64 gives the 17 table values and 47 zeros.
    for (std::size_t i = n; i < out.size(); ++i)
      out[i] = 0.0f;
    return Frames(out.size());
  };
  auto ch = o.engine->createUser(Format{kRate, 1, true}, Decode | Float, 0, 0, s);
  EncoderOptions opt;
  opt.pcmFile = dir.File("table.wav");
  // Stops the file right after the table; the zeros that fill the block are not written.
  opt.frameLimit = Frames(std::size(cases));
  auto enc = Encoder::start(*o.engine, ch, opt);
  std::vector<float> buf(64);
  ASSERT_EQ(ch->read(buf), 64);
  // The read only puts the samples in the ring. Waiting for the count makes sure that they have
  // reached the writer before it is stopped.
  ASSERT_TRUE(WaitUntil([&] { return enc->writtenFrames() == std::size(cases); }));
  enc->stop();
  const auto back = decodeAll(*o.engine, opt.pcmFile);
  ASSERT_EQ(back.size(), std::size(cases));
  // Every 16-bit value divided by 32768 is exact in float, so multiplying back allows an exact
  // comparison.
  for (std::size_t i = 0; i < back.size(); ++i)
    EXPECT_EQ(back[i] * 32768.0f, float(cases[i].out)) << "case " << i;
}

// The header goes out before the length of the stream is known, so both size fields hold the
// largest 32-bit value. Tag 1 is integer PCM and tag 3 is float. Block align is channels times
// sample bytes and the byte rate is that times the rate: 44100 * 4 = 176400.
TEST(Encoder, WavStreamHeader) {
  struct Case {
    int rate, channels;
    bool pcm16;
    std::uint16_t tag, blockAlign, bits;
    std::uint32_t byteRate;
  };
  const Case cases[] = {{44100, 2, true, 1, 4, 16, 176400}, {48000, 1, false, 3, 4, 32, 192000}};
  for (const auto& c : cases) {
    const auto h = wavStreamHeader(c.rate, c.channels, c.pcm16);
    auto u32 = [&](int at) {
      // The top byte is made unsigned before the shift, because 0xFF shifted by 24 does not fit a
      // signed int.
      return std::uint32_t(h[at] | h[at + 1] << 8 | h[at + 2] << 16 | std::uint32_t(h[at + 3]) << 24);
    };
    auto u16 = [&](int at) { return std::uint16_t(h[at] | h[at + 1] << 8); };
    EXPECT_EQ(std::memcmp(&h[0], "RIFF", 4), 0);
    EXPECT_EQ(u32(4), 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(&h[8], "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), c.tag);
    EXPECT_EQ(u16(22), c.channels);
    EXPECT_EQ(u32(24), std::uint32_t(c.rate));
    EXPECT_EQ(u32(28), c.byteRate);
    EXPECT_EQ(u16(32), c.blockAlign);
    EXPECT_EQ(u16(34), c.bits);
    EXPECT_EQ(std::memcmp(&h[36], "data", 4), 0);
    EXPECT_EQ(u32(40), 0xFFFFFFFFu);
  }
}

// Each program quits while the channel still has frames to give: after a short read, after more
// than a default Linux pipe of 65536 bytes can hold, or without reading at all. The writer then
// meets a closed pipe, which has to end in one event carrying the exit status and not in a signal.
TEST(Encoder, ProgramThatEndsEarlyGivesTheEventWithItsStatusAndNoSigpipe) {
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string errorTail;
  };
  const Case cases[] = {
      {{"head", "-c", "1000"}, 0, ""},
      {{KAUDIO_ENCODER_TEST_PROGRAM, "read-exit", "70000", "3"}, 3, ""},
      {{KAUDIO_ENCODER_TEST_PROGRAM, "complain"}, 2, "line 12\ncannot encode: bad sample rate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + (c.argv.size() > 1 ? c.argv[1] : ""));
    Offline o;
    auto ch = o.engine->createUser(Format{kRate, 2, true}, Decode | Float, 0, 0, rampSource(2, -1));
    Events events;
    EncoderOptions opt;
    opt.argv = c.argv;
    opt.onEvent = events.proc();
    auto enc = Encoder::start(*o.engine, ch, opt);
    // Reading goes on while the test waits, so the writer keeps having data for the pipe. The
    // bound keeps a missing event from hanging the test.
    readUntil(
        *ch, [&] { return !events.of(EncoderEventKind::ProgramEnded).empty(); }, Frames(kRate) * 60);
    const auto ended = events.of(EncoderEventKind::ProgramEnded);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].encoder, enc->id());
    EXPECT_EQ(ended[0].value, c.status);
    // These checks follow the event without a wait, so the encoder has to be inactive, its status
    // stored, its child collected and its tap removed before the event goes out.
    EXPECT_FALSE(enc->isActive());
    EXPECT_EQ(enc->exitStatus(), c.status);
    EXPECT_TRUE(reaped(enc->pid()));
    EXPECT_FALSE(sigpipePending());
    if (!c.errorTail.empty()) {
      const auto text = enc->errorText();
      ASSERT_GE(text.size(), c.errorTail.size()) << text;
      // The last line has no line end and must still be kept, joined to the line before it.
      EXPECT_EQ(text.substr(text.size() - c.errorTail.size()), c.errorTail);
      EXPECT_EQ(text.find("line 4\n"), std::string::npos) << "keeps the last lines only:\n" << text;
    }
    // The tap went with the program: reading goes on and feeds nothing.
    const auto offered = enc->tap().offeredFrames();
    std::vector<float> buf(882);
    ASSERT_EQ(ch->read(buf), 882);
    EXPECT_EQ(enc->tap().offeredFrames(), offered);
    // Stopping an encoder whose program has already ended is allowed and raises no second event.
    enc->stop();
    EXPECT_EQ(events.of(EncoderEventKind::ProgramEnded).size(), 1u);
  }
}

// A program that cannot be run is reported by start() itself as an exception naming it, not later
// through an event.
TEST(Encoder, MissingProgramFailsToStart) {
  Offline o;
  auto ch = o.engine->createUser(Format{kRate, 2, true}, Decode | Float, 0, 0, rampSource(2, -1));
  EncoderOptions opt;
  opt.argv = {"kaudio-no-such-encoder-program"};
  try {
    Encoder::start(*o.engine, ch, opt);
    FAIL() << "started";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::Create);
    EXPECT_NE(std::string(e.what()).find("kaudio-no-such-encoder-program"), std::string::npos);
  }
}

// Neither program takes any input, so the pipe fills and the writer hangs in its write. The reads
// must not notice, and stop() has to get the writer and the child out of that state. An end by
// signal is stored as the negative signal number: `sleep` falls to SIGTERM, the other one only to
// SIGKILL.
TEST(Encoder, StalledProgramNeverHoldsUpTheReaderAndStopEndsItInBoundedTime) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  };
  const Case cases[] = {
      {{"sleep", "60"}, -SIGTERM},
      {{KAUDIO_ENCODER_TEST_PROGRAM, "ignore-term"}, -SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    Offline o;
    auto ch = o.engine->createUser(Format{kRate, 2, true}, Decode | Float, 0, 0, rampSource(2, -1));
    Events events;
    EncoderOptions opt;
    opt.argv = c.argv;
    opt.onEvent = events.proc();
    opt.ringSeconds = 0.5;
    opt.stopGrace = 300ms;
    auto enc = Encoder::start(*o.engine, ch, opt);
    // The program prints "ready" after it has set SIGTERM to be ignored. Stopping it earlier could
    // end it by SIGTERM and give the wrong status. `sleep` prints nothing, so there is nothing to
    // wait for.
    if (c.argv[0] != "sleep") {
      ASSERT_TRUE(WaitUntil([&] { return enc->errorText().find("ready") != std::string::npos; }));
    }
    // Ten seconds of programme are read while the program takes nothing (beyond the pipe), with
    // a pause between two bursts: the writer stays stuck, so it is still one episode.
    std::vector<float> buf(4410 * 2);
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(ch->read(buf), 4410 * 2);
      if (i == 49) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(enc->tap().offeredFrames(), 441000u);
    // Of the 441000 frames, 22050 fit the half-second ring. The 70000 leave ample room for what
    // the pipe took, as 65536 bytes are 16384 frames of 16-bit stereo. More than 348950 must
    // therefore have been dropped.
    EXPECT_GT(enc->tap().droppedFrames(), 441000u - 22050u - 70000u);
    EXPECT_TRUE(enc->isActive());
    const auto before = std::chrono::steady_clock::now();
    enc->stop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 5s) << "bounded by the drain, SIGTERM and SIGKILL waits";
    EXPECT_FALSE(enc->isActive());
    EXPECT_EQ(enc->exitStatus(), c.status);
    EXPECT_TRUE(reaped(enc->pid())) << "no zombie";
    // One overflow episode, reported once with every dropped frame; no ProgramEnded after stop.
    const auto dropped = events.of(EncoderEventKind::Dropped);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(std::uint64_t(dropped[0].value), enc->tap().droppedFrames());
    EXPECT_TRUE(events.of(EncoderEventKind::ProgramEnded).empty());
    EXPECT_FALSE(sigpipePending());
  }
}

TEST(Encoder, StopFromInsideItsOwnEventAtTheFrameLimit) {
  TempFolder dir("kaudio-enc");
  Offline o;
  auto ch = o.engine->createUser(Format{kRate, 2, true}, Decode | Float, 0, 0, rampSource(2, -1));
  std::mutex registryMutex;
  std::map<Id, Encoder*> registry;
  Events events;
  // stop() is called while the event is still being delivered, so it must not wait for that
  // delivery to finish, or it would wait for itself.
  events.also = [&](const EncoderEvent& e) {
    if (e.kind != EncoderEventKind::FrameLimit) return;
    std::lock_guard lock(registryMutex);
    registry.at(e.encoder)->stop();
  };
  EncoderOptions opt;
  opt.pcmFile = dir.File("limit.wav");
  // Float samples keep the ramp's values exactly, so each can be turned back into its frame
  // number.
  opt.pcm16 = false;
  // Not a multiple of the 4096-frame reads: seven blocks give 28672 frames and the eighth goes to
  // 32768, so the limit falls inside a block and its last 2768 frames must stay out of the file.
  opt.frameLimit = 30000;
  opt.onEvent = events.proc();
  std::unique_ptr<Encoder> enc;
  {
    // Held until the encoder is entered in the map, so an event that comes early waits in the hook
    // instead of failing to find its id.
    std::lock_guard lock(registryMutex);
    enc = Encoder::start(*o.engine, ch, opt);
    registry[enc->id()] = enc.get();
  }
  readUntil(
      *ch, [&] { return !enc->isActive(); }, Frames(kRate) * 60);
  ASSERT_TRUE(WaitUntil([&] { return !enc->isActive(); }));
  EXPECT_EQ(events.of(EncoderEventKind::FrameLimit).size(), 1u);
  EXPECT_EQ(enc->writtenFrames(), 30000u);
  // A second stop, now from outside the event, before the file is read back.
  enc->stop();
  const auto back = decodeAll(*o.engine, opt.pcmFile);
  ASSERT_EQ(back.size(), 60000u);
  for (Frames f = 0; f < 30000; ++f)
    ASSERT_EQ(rampFrame(back[std::size_t(2 * f)]), f) << "frame " << f;
}

TEST(Encoder, ASuccessorContinuesAtTheFirstFrameItsPredecessorDoesNotWrite) {
  // Handed over on request while the channel is read, or at the predecessor's frame limit with
  // the successor started before it: the two files hold the ramp once, without a gap.
  struct Case {
    const char* name;
    Frames frameLimit;
  };
  for (const Case c : {Case{"hand-over", 0}, Case{"frame limit", 30000}}) {
    SCOPED_TRACE(c.name);
    TempFolder dir("kaudio-enc");
    Offline o;
    auto ch = o.engine->createUser(Format{kRate, 2, true}, Decode | Float, 0, 0, rampSource(2, -1));
    EncoderOptions first;
    first.pcmFile = dir.File("first.wav");
    first.pcm16 = false;
    // Room for 1323000 frames, so fast reading drops nothing; a drop would look like a gap at the
    // hand-over.
    first.ringSeconds = 30;
    first.frameLimit = c.frameLimit;
    auto a = Encoder::start(*o.engine, ch, first);
    EncoderOptions second = first;
    second.pcmFile = dir.File("second.wav");
    second.frameLimit = 0;
    std::unique_ptr<Encoder> b;
    // Nothing has been read yet, so the successor has to work out its first frame from the
    // predecessor's limit instead of from where the channel stands.
    if (c.frameLimit > 0) b = Encoder::startSuccessor(*o.engine, *a, second);
    readUntil(
        *ch, [&] { return a->writtenFrames() >= 20000; }, Frames(kRate) * 60);
    if (!b) {
      // The successor is set up before the predecessor is told to hand over, so it is there to
      // take the first frame that the predecessor leaves.
      b = Encoder::startSuccessor(*o.engine, *a, second);
      a->handOver();
    }
    if (c.frameLimit > 0) {
      // The predecessor reaches its limit only from frames read: go on reading until it has.
      readUntil(
          *ch, [&] { return a->writtenFrames() >= std::uint64_t(c.frameLimit); }, Frames(kRate) * 60);
      ASSERT_TRUE(WaitUntil([&] { return a->writtenFrames() == std::uint64_t(c.frameLimit); }));
      a->stop();
    } else {
      // No stop() in this case: the hand-over alone has to finish the predecessor.
      ASSERT_TRUE(WaitUntil([&] { return !a->isActive(); })) << "the predecessor ends by itself";
    }
    readUntil(
        *ch, [&] { return b->writtenFrames() >= 20000; }, Frames(kRate) * 60);
    b->stop();
    EXPECT_EQ(a->tap().droppedFrames(), 0u);
    const auto one = decodeAll(*o.engine, first.pcmFile);
    const auto two = decodeAll(*o.engine, second.pcmFile);
    // Two floats a frame: the file has to hold exactly what the counter claims.
    ASSERT_EQ(one.size(), 2 * a->writtenFrames());
    ASSERT_EQ(two.size(), 2 * b->writtenFrames());
    if (c.frameLimit > 0) {
      EXPECT_EQ(a->writtenFrames(), std::uint64_t(c.frameLimit));
    }
    std::vector<float> both = one;
    both.insert(both.end(), two.begin(), two.end());
    // Joined, the files have to count up from 0. With a limit of 30000 the successor's first frame
    // must read 30000; a gap or an overlap would shift every frame after it.
    for (std::size_t f = 0; f < both.size() / 2; ++f)
      ASSERT_EQ(rampFrame(both[2 * f]), Frames(f))
          << "frame " << f << " of " << one.size() / 2 << " + " << two.size() / 2;
  }
}

// Needs `lame` and `oggenc` on the search path. The raw case describes the sample format in its
// arguments, as no header tells the program; the others learn it from the streamed WAV header,
// once with float samples.
TEST(Encoder, RealEncodersOfAToneFromTheOfflineBackendDecodeBackToTheTone) {
  TempFolder dir("kaudio-enc");
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    bool wavHeader;
    bool pcm16;
  };
  const std::string raw = dir.File("raw.mp3"), wav = dir.File("wav.mp3"), ogg = dir.File("tone.ogg"),
                    oggFloat = dir.File("float.ogg");
  const Case cases[] = {
      {raw,
       {"lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed", "--little-endian", "-b", "192",
        "-", raw},
       false,
       true},
      {wav, {"lame", "--quiet", "-b", "192", "-", wav}, true, true},
      {ogg, {"oggenc", "-Q", "-q", "6", "-o", ogg, "-"}, true, true},
      {oggFloat, {"oggenc", "-Q", "-q", "6", "-o", oggFloat, "-"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + (c.wavHeader ? " (WAV header)" : " (raw)") + (c.pcm16 ? "" : " float"));
    Offline o;
    auto tone = o.engine->createUser(Format{kRate, 2, true}, Float, 1, 100, sineSource(1000.0));
    EncoderOptions opt;
    opt.argv = c.argv;
    opt.wavHeader = c.wavHeader;
    opt.pcm16 = c.pcm16;
    // Started before the channel plays, so the tap gets the tone from its very first frame.
    auto enc = Encoder::start(*o.engine, tone, opt);
    tone->play();
    // The offline backend renders faster than real time: give the writer time between blocks.
    for (int i = 0; i < 20; ++i) {
      // Twenty steps of 100 ms make two seconds. Emptying the ring after each one keeps it from
      // overflowing, whatever the speed of the encoder program.
      o.backend->advance(100ms);
      ASSERT_TRUE(WaitUntil([&] { return enc->tap().available() == 0; }));
    }
    tone->stop();
    enc->stop();
    // Zero means that the program finished its file and left by itself; an end by signal would be
    // negative.
    ASSERT_EQ(enc->exitStatus(), 0) << enc->errorText();
    EXPECT_EQ(enc->tap().droppedFrames(), 0u);
    const Frames written = Frames(enc->writtenFrames());
    EXPECT_GE(written, 2 * kRate);
    const auto back = decodeAll(*o.engine, c.name);
    // The decoded length must match to the frame, so padding added by the codec may not show in
    // what the engine reads back.
    ASSERT_EQ(Frames(back.size()) / 2, written);
    // The decoded signal is the tone from its first frame: compare past the codec's ramp-in.
    double err = 0, energy = 0;
    for (Frames f = 4096; f < written - 4096; ++f) {
      // Compared by absolute frame number, so a shift shows up as an error. One frame is 0.14
      // radians at 1000 Hz, which alone gives a relative error of about 0.14, well over the limit
      // of 0.05.
      const double want = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(f) / kRate);
      const double l = back[std::size_t(2 * f)], r = back[std::size_t(2 * f + 1)];
      // The right channel carries the inverted tone, so its error is the sum and not the
      // difference.
      err += (l - want) * (l - want) + (r + want) * (r + want);
      energy += 2 * want * want;
    }
    EXPECT_LT(std::sqrt(err / energy), 0.05) << "relative RMS error of the decoded tone";
  }
}

}  // namespace
}  // namespace kaudio::test
