#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/kaudio/kaudio.h"
#include "tests/platform/kaudio/FileFixtures.h"
#include "tests/support/TempFolder.h"

using namespace kaudio;

namespace {

constexpr long kFrames = 44100 * 60;  // one minute of each format

/// The fixture files, generated once for the whole run: one minute in every format, and a
/// 60-minute MP3 made of 360 copies of a 10-second MP3 encoded without a LAME header.
struct Files {
  Files() : audio(folder.Path(), kFrames) {
    const std::string tenWav = folder.File("ten.wav"), tenMp3 = folder.File("ten.mp3");
    test::AudioFixtures::writeTone(tenWav, 441000);
    test::AudioFixtures::run("lame --quiet -t -b 128 '" + tenWav + "' '" + tenMp3 + "'");
    const auto bytes = test::AudioFixtures::bytes(tenMp3);
    hour = folder.File("hour.mp3");
    std::ofstream out(hour, std::ios::binary);
    for (int i = 0; i < 360; ++i)
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  kes::test::TempFolder folder{"kaudio-bench"};
  test::AudioFixtures audio;
  std::string hour;
};

Files& files() {
  static Files f;
  return f;
}

struct Rig {
  Rig() {
    engine = std::make_unique<Engine>(std::make_unique<OfflineBackend>());
    none = engine->initDevice(0, 44100);
  }
  ~Rig() {
    none.reset();
    engine->drainReaper();
  }
  std::unique_ptr<Engine> engine;
  std::shared_ptr<Device> none;
};

// Decoding a whole minute through a decoding file stream, in reads of 4096 frames.
void BM_Decode(benchmark::State& state, std::string test::AudioFixtures::*file) {
  Rig rig;
  const std::string path = files().audio.*file;
  std::vector<float> buf(4096 * 2);
  Frames frames = 0;
  for (auto _ : state) {
    auto ch = rig.engine->openFile(path, Decode | Float, 0, 0);
    for (std::int64_t n; (n = ch->read(buf)) > 0;)
      frames += n / 2;
  }
  state.counters["realtime_x"] = benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Decode, wav, &test::AudioFixtures::wav)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, aiff, &test::AudioFixtures::aiff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, flac, &test::AudioFixtures::flac)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, ogg, &test::AudioFixtures::ogg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, mp3, &test::AudioFixtures::mp3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, mp2, &test::AudioFixtures::mp2)->Unit(benchmark::kMillisecond);

// libmpg123 alone on the same MP3 (float output, no scan), the reference for kaudio's figure.
void BM_Mpg123Alone(benchmark::State& state) {
  const std::string path = files().audio.mp3;
  mpg123_init();
  std::vector<float> buf(4096 * 2);
  Frames frames = 0;
  for (auto _ : state) {
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    mpg123_format_none(h);
    mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    mpg123_open(h, path.c_str());
    for (;;) {
      size_t got = 0;
      const int r = mpg123_read(h, buf.data(), buf.size() * sizeof(float), &got);
      frames += Frames(got / 8);
      if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
    }
    mpg123_close(h);
    mpg123_delete(h);
  }
  state.counters["realtime_x"] = benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mpg123Alone)->Unit(benchmark::kMillisecond);

// Opening the 60-minute MP3: the scan that makes its length and seeks exact.
void BM_OpenAndScanHourMp3(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    auto ch = rig.engine->openFile(files().hour, Decode | Float, 0, 0);
    benchmark::DoNotOptimize(ch->length());
  }
}
BENCHMARK(BM_OpenAndScanHourMp3)->Unit(benchmark::kMillisecond);

// A seek to a random frame of the 60-minute MP3 and the first 1152 frames decoded there.
void BM_SeekHourMp3(benchmark::State& state) {
  Rig rig;
  auto ch = rig.engine->openFile(files().hour, Decode | Float, 0, 0);
  const Frames len = *ch->length();
  std::mt19937_64 random(42);
  std::uniform_int_distribution<Frames> where(0, len - 2000);
  std::vector<float> buf(1152 * 2);
  for (auto _ : state) {
    ch->setPosition(where(random));
    benchmark::DoNotOptimize(ch->read(buf));
  }
  state.counters["hour_frames"] = double(len);
}
BENCHMARK(BM_SeekHourMp3)->Unit(benchmark::kMicrosecond);

/// A 20-minute FLAC (sox, compression level 0 to be quick to make) and a copy cut to 60 % of
/// its bytes, whose header still promises 20 minutes. Made on first use.
struct LongFlac {
  LongFlac() {
    whole = folder.File("long.flac");
    test::AudioFixtures::run("sox -n -r 44100 -c 2 -b 16 -C 0 '" + whole +
                             "' synth 1200 sine 440 sine 1234 vol 0.5");
    auto bytes = test::AudioFixtures::bytes(whole);
    bytes.resize(bytes.size() * 6 / 10);
    cut = folder.File("cut.flac");
    test::AudioFixtures::write(cut, bytes);
  }
  kes::test::TempFolder folder{"kaudio-bench-flac"};
  std::string whole, cut;
};

LongFlac& longFlac() {
  static LongFlac f;
  return f;
}

// Opening a FLAC file checks the header's total against the stream: a read of the file's tail
// and one seek into the last frame. `cut`: the last frame is cut short, so one seek fails
// before the frame ahead of it is taken.
void BM_OpenFlac(benchmark::State& state, std::string LongFlac::*file) {
  Rig rig;
  const std::string path = longFlac().*file;
  Frames length = 0;
  for (auto _ : state) {
    auto ch = rig.engine->openFile(path, Decode | Float, 0, 0);
    length = *ch->length();
  }
  state.counters["length_s"] = double(length) / 44100.0;
}
BENCHMARK_CAPTURE(BM_OpenFlac, whole_20min, &LongFlac::whole)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenFlac, cut_at_60pc, &LongFlac::cut)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
