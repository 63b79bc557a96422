#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "FileFixtures.h"
#include "KaudioTestUtil.h"
#include "tests/support/TempFolder.h"

namespace kaudio::test {
namespace {

constexpr long kLength = 110251;  // 2.5 s and one frame: no format rounds it to a block size

class kaudioDecoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new kes::test::TempFolder("kaudio-decoder");
    files_ = new AudioFixtures(folder_->Path(), kLength);
  }
  static void TearDownTestSuite() {
    delete files_;
    delete folder_;
  }

  std::vector<float> readAll(Channel& ch) {
    std::vector<float> all, buf(std::size_t(3000 * ch.format().channels));
    for (;;) {
      const auto n = ch.read(buf);
      if (n <= 0) break;
      all.insert(all.end(), buf.begin(), buf.begin() + n);
    }
    return all;
  }

  static kes::test::TempFolder* folder_;
  static AudioFixtures* files_;
  Offline rig_;
};
kes::test::TempFolder* kaudioDecoder::folder_ = nullptr;
AudioFixtures* kaudioDecoder::files_ = nullptr;

/// User file I/O over bytes in memory, counting the calls that matter.
struct MemoryFile {
  std::vector<unsigned char> data;
  std::int64_t pos = 0;
  int closes = 0;
  std::int64_t reads = 0;
};

FileIo memoryIo(const std::shared_ptr<MemoryFile>& m, bool seekable = true) {
  FileIo io;
  io.read = [m](void* buffer, std::int64_t count) {
    const std::int64_t n = std::min<std::int64_t>(count, std::int64_t(m->data.size()) - m->pos);
    std::memcpy(buffer, m->data.data() + m->pos, std::size_t(n));
    m->pos += n;
    ++m->reads;
    return n;
  };
  if (seekable) {
    io.seek = [m](std::int64_t offset) {
      if (offset > std::int64_t(m->data.size())) return false;
      m->pos = offset;
      return true;
    };
    io.length = [m] { return std::int64_t(m->data.size()); };
  }
  io.close = [m] { ++m->closes; };
  return io;
}

/// The engine's warnings, as the layer above would log them.
struct Warnings {
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex);
      texts.push_back(text);
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(texts, {});
  }
  std::mutex mutex;
  std::vector<std::string> texts;
};

std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> out(n);
  for (auto& b : out)
    b = static_cast<unsigned char>(random() & 0xFF);
  return out;
}

struct FormatCase {
  const char* name;
  std::string AudioFixtures::*file;
  std::uint32_t codec;
  float tolerance;  ///< of a sample after a seek against the sequential read (0: lossless)
};

const FormatCase kFormats[] = {
    {"wav", &AudioFixtures::wav, CodecWav | 1, 0.0f}, {"aiff", &AudioFixtures::aiff, CodecAiff, 0.0f},
    {"flac", &AudioFixtures::flac, CodecFlac, 0.0f},  {"ogg", &AudioFixtures::ogg, CodecOgg, 1e-6f},
    {"mp3", &AudioFixtures::mp3, CodecMp3, 1e-6f},    {"mp2", &AudioFixtures::mp2, CodecMp2, 1e-6f},
};

/// The length each format must report: the signal's for the exact formats (MP3 through its
/// gapless header); MP2 has no such header, so all of its frames.
Frames expectedLength(const FormatCase& f, const AudioFixtures& files) {
  if (std::string(f.name) == "mp2") return mp2Frames(AudioFixtures::bytes(files.mp2));
  return kLength;
}

TEST_F(kaudioDecoder, EveryFormatHasItsExactLengthAndDecodesToIt) {
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.name);
    auto ch = rig_.engine->openFile(files_->*f.file, Decode | Float, 0, 0);
    const Frames expected = expectedLength(f, *files_);
    ASSERT_TRUE(ch->length().has_value());
    EXPECT_EQ(*ch->length(), expected);
    EXPECT_EQ(ch->format().rate, 44100);
    EXPECT_EQ(ch->format().channels, 2);
    EXPECT_EQ(ch->codecType(), f.codec);
    const auto all = readAll(*ch);
    EXPECT_EQ(Frames(all.size() / 2), expected);
    EXPECT_EQ(ch->position(), expected);
    EXPECT_TRUE(ch->ended());
    EXPECT_EQ(ch->toBytes(*ch->length()), expected * 8);
  }
}

TEST_F(kaudioDecoder, SeeksLandOnTheExactFrame) {
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.name);
    auto ch = rig_.engine->openFile(files_->*f.file, Decode | Float, 0, 0);
    const auto all = readAll(*ch);
    const Frames len = Frames(all.size() / 2);
    for (const Frames target :
         {Frames(1), Frames(1151), Frames(1152), Frames(4097), len / 2 + 7, len - 300, Frames(0)}) {
      SCOPED_TRACE(target);
      ch->setPosition(target);
      EXPECT_EQ(ch->position(), target);
      std::vector<float> got(512);
      ASSERT_EQ(ch->read(got), 512);
      float diff = 0, shifted = 0, peak = 0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        diff = std::max(diff, std::fabs(got[i] - all[std::size_t(target * 2) + i]));
        shifted = std::max(shifted, std::fabs(got[i] - all[std::size_t(target * 2 + 2) + i]));
        peak = std::max(peak, std::fabs(got[i]));
      }
      EXPECT_LE(diff, f.tolerance);
      // Where the signal sounds (lossy encoders start with a short silence), a seek one frame
      // off would fail the comparison.
      if (peak > 0.1f) {
        EXPECT_GT(shifted, 0.01f);
      }
    }
    ch->setPosition(len);
    std::vector<float> buf(64);
    EXPECT_EQ(ch->read(buf), -1);
    EXPECT_EQ(lastError(), Err::Ended);
  }
}

TEST_F(kaudioDecoder, LosslessFormatsDecodeToTheSameSamples) {
  auto wav = rig_.engine->openFile(files_->wav, Decode | Float, 0, 0);
  const auto ref = readAll(*wav);
  for (const auto* path : {&files_->aiff, &files_->flac}) {
    auto ch = rig_.engine->openFile(*path, Decode | Float, 0, 0);
    EXPECT_EQ(readAll(*ch), ref) << *path;
  }
}

TEST_F(kaudioDecoder, UserFileIoGivesWhatThePathGivesAndIsClosedOnce) {
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.name);
    auto byPath = rig_.engine->openFile(files_->*f.file, Decode | Float, 0, 0);
    const auto ref = readAll(*byPath);
    auto mem = std::make_shared<MemoryFile>();
    mem->data = AudioFixtures::bytes(files_->*f.file);
    auto ch = rig_.engine->openUser(memoryIo(mem), Decode | Float, 0, 0);
    EXPECT_EQ(ch->length(), byPath->length());
    EXPECT_EQ(readAll(*ch), ref);
    ch->setPosition(1000);
    std::vector<float> buf(20);
    ASSERT_EQ(ch->read(buf), 20);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), ref.begin() + 2000));
    EXPECT_EQ(mem->closes, 0);
    ch.reset();
    EXPECT_EQ(mem->closes, 1);
  }
}

TEST_F(kaudioDecoder, UnseekableUserFileIoDecodesToTheEnd) {
  for (const auto* path : {&files_->ogg, &files_->mp3}) {
    SCOPED_TRACE(*path);
    auto mem = std::make_shared<MemoryFile>();
    mem->data = AudioFixtures::bytes(*path);
    auto ch = rig_.engine->openUser(memoryIo(mem, false), Decode | Float, 0, 0);
    EXPECT_FALSE(ch->length().has_value());
    const auto all = readAll(*ch);
    EXPECT_NEAR(double(all.size() / 2), double(kLength), 3000.0);
    EXPECT_THROW(ch->setPosition(10), Error);
  }
  // FLAC streams decode (their header holds the length); libsndfile reads WAV only when seekable.
  auto flac = std::make_shared<MemoryFile>();
  flac->data = AudioFixtures::bytes(files_->flac);
  auto ch = rig_.engine->openUser(memoryIo(flac, false), Decode | Float, 0, 0);
  EXPECT_EQ(readAll(*ch).size() / 2, std::size_t(kLength));
  EXPECT_THROW(ch->setPosition(10), Error);
  auto wav = std::make_shared<MemoryFile>();
  wav->data = AudioFixtures::bytes(files_->wav);
  try {
    rig_.engine->openUser(memoryIo(wav, false), Decode | Float, 0, 0);
    FAIL() << "an unseekable WAV opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::FileForm);
  }
  EXPECT_EQ(wav->closes, 1);
}

TEST_F(kaudioDecoder, BadFilesFailWithTheirErrors) {
  try {
    rig_.engine->openFile(files_->file("missing.mp3"), Decode, 0, 0);
    FAIL() << "a missing file opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::FileOpen);
  }
  const std::string text = files_->file("text.wav");
  std::ofstream(text) << "This is not audio at all, only a line of text.\n";
  try {
    rig_.engine->openFile(text, Decode, 0, 0);
    FAIL() << "a text file opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::FileForm);
  }
  auto mem = std::make_shared<MemoryFile>();
  mem->data = AudioFixtures::bytes(files_->ogg);
  mem->data.resize(200);  // the Ogg headers cut short
  EXPECT_THROW(rig_.engine->openUser(memoryIo(mem), Decode, 0, 0), Error);
  EXPECT_EQ(mem->closes, 1);
}

TEST_F(kaudioDecoder, APlayedFileSoundsAsItDecodes) {
  auto dec = rig_.engine->openFile(files_->flac, Decode | Float, 0, 0);
  const auto ref = readAll(*dec);
  auto ch = rig_.engine->openFile(files_->flac, Float, 1, 200);
  ch->play();
  rig_.frames(kLength + 44100);
  const auto& rec = rig_.out();
  auto firstNonZero = [](const std::vector<float>& v) {
    return Frames(std::find_if(v.begin(), v.end(), [](float x) { return x != 0.0f; }) - v.begin()) / 2;
  };
  const Frames shift = firstNonZero(rec) - firstNonZero(ref);
  ASSERT_GE(shift, 0);
  ASSERT_GE(Frames(rec.size()), (shift + kLength) * 2);
  EXPECT_TRUE(std::equal(ref.begin(), ref.end(), rec.begin() + shift * 2));
  EXPECT_EQ(ch->active(), Active::Stopped);
  EXPECT_EQ(ch->position(), kLength);
}

TEST_F(kaudioDecoder, AFileStreamIsAMixerSourceLikeAnyOther) {
  auto dec = rig_.engine->openFile(files_->wav, Decode | Float, 0, 0);
  const auto ref = readAll(*dec);
  auto mixer = rig_.engine->createMixer({44100, 2, true}, Decode, 0, 0);
  auto src = rig_.engine->openFile(files_->wav, Decode | Float, 0, 0);
  src->setPosition(5000);
  Frames marker = -1;
  src->setSync(SyncType::Pos, Mixtime, 7000, [&](SyncId) { marker = src->position(); });
  mixer->add(src);
  std::vector<float> buf(2 * 4000);
  ASSERT_EQ(mixer->read(buf), std::int64_t(buf.size()));
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), ref.begin() + 2 * 5000));
  EXPECT_EQ(marker, 7000);
  EXPECT_EQ(mixer->sourcePosition(*src), 9000);
}

TEST_F(kaudioDecoder, AnRf64HeaderOnAStreamThatCannotSeekFailsAtOnce) {
  // This header made libsndfile loop for ever inside sf_open_virtual when it could not seek.
  auto mem = std::make_shared<MemoryFile>();
  mem->data = AudioFixtures::bytes(KES_KAUDIO_FIXTURES "/rf64-unseekable-hang.wav");
  ASSERT_EQ(mem->data.size(), 800u);
  try {
    rig_.engine->openUser(memoryIo(mem, false), Decode | Float, 0, 0);
    FAIL() << "an unseekable RF64 stream opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::FileForm) << e.what();
  }
  EXPECT_EQ(mem->closes, 1);
  // Seekable, the same bytes are simply no WAV file.
  mem->pos = 0;
  EXPECT_THROW(rig_.engine->openUser(memoryIo(mem), Decode | Float, 0, 0), Error);
}

TEST_F(kaudioDecoder, AFlacFileIsDecodedPastADamagedFrameWithAWarning) {
  Warnings warnings;
  Offline rig({OfflineDeviceConfig{}}, 10.0, warnings.sink());
  const auto ref = readAll(*rig.engine->openFile(files_->flac, Decode | Float, 0, 0));
  auto data = AudioFixtures::bytes(files_->flac);
  std::fill_n(data.begin() + std::ptrdiff_t(data.size() / 2), 50, 0);
  const std::string damaged = files_->file("hole.flac");
  AudioFixtures::write(damaged, data);

  auto ch = rig.engine->openFile(damaged, Decode | Float, 0, 0);
  ASSERT_TRUE(ch->length().has_value());
  EXPECT_EQ(*ch->length(), kLength);
  const auto all = readAll(*ch);
  ASSERT_EQ(all.size(), ref.size());
  Frames first = -1, last = -1;
  for (Frames f = 0; f < kLength; ++f)
    if (all[std::size_t(2 * f)] != ref[std::size_t(2 * f)] ||
        all[std::size_t(2 * f + 1)] != ref[std::size_t(2 * f + 1)]) {
      if (first < 0) first = f;
      last = f;
    }
  // The frame that held the damage is lost, and the next one when libFLAC reads into it (sox
  // writes blocks of 4096 frames); the audio before and after is the file's.
  ASSERT_GE(first, 0) << "the damage changed nothing";
  EXPECT_GT(first, kLength / 4);
  EXPECT_LT(last - first, 2 * 4096);
  EXPECT_LT(last, kLength * 3 / 4);
  const auto texts = warnings.taken();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0].rfind(damaged + ": damaged FLAC data", 0), 0u) << texts[0];

  // A seek into the damage lands on its frame, and what follows sounds as the sequential read.
  for (const Frames target : {first + 10, last + 1, Frames(5)}) {
    SCOPED_TRACE(target);
    ch->setPosition(target);
    EXPECT_EQ(ch->position(), target);
    std::vector<float> got(2 * 4200);
    ASSERT_EQ(ch->read(got), std::int64_t(got.size()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + 2 * target));
  }
}

TEST_F(kaudioDecoder, TheReportedLengthIsTheLengthThatDecodes) {
  Warnings warnings;
  Offline rig({OfflineDeviceConfig{}}, 10.0, warnings.sink());
  auto cut = [](const std::string& path, int percent = 60) {
    auto d = AudioFixtures::bytes(path);
    d.resize(d.size() * std::size_t(percent) / 100);
    return d;
  };
  auto flacTotal = [&](std::uint64_t total) {
    auto d = AudioFixtures::bytes(files_->flac);
    AudioFixtures::setFlacTotal(d, total);
    return d;
  };
  auto joined = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The same signal at half the rate: an MPEG stream whose later frames change their rate.
  const std::string halfWav = files_->file("half.wav"), halfMp3 = files_->file("half.mp3");
  AudioFixtures::run("sox '" + files_->wav + "' -r 22050 '" + halfWav + "'");
  AudioFixtures::run("lame --quiet -b 64 '" + halfWav + "' '" + halfMp3 + "'");
  const auto mp3 = AudioFixtures::bytes(files_->mp3);
  auto zerosAfter = [](std::vector<unsigned char> d) {
    d.resize(d.size() + 5 * 1024 * 1024, 0);
    return d;
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> data;
    Frames least, most;  ///< the length expected
    bool warned;
  };
  // A cut file holds some of its signal: a third or more of it, never more than the bytes kept.
  const Frames third = kLength / 3, most = kLength * 7 / 10;
  const std::vector<Case> cases = {
      {"promise.flac", flacTotal(std::uint64_t(kLength) * 100), kLength, kLength, true},
      {"no-total.flac", flacTotal(0), kLength, kLength, false},
      // No frame in the last 4 MiB: the end is found by bisecting seeks instead.
      {"zeros-after.flac", zerosAfter(flacTotal(std::uint64_t(kLength) * 100)), kLength, kLength, true},
      {"cut.flac", cut(files_->flac), third, most, true},
      {"cut.wav", cut(files_->wav), third, most, false},
      {"cut.aiff", cut(files_->aiff), third, most, false},
      // Ogg pages hold about a second here: keep enough for one whole audio page.
      {"cut.ogg", cut(files_->ogg, 70), Frames(1), most, false},
      {"cut.mp3", cut(files_->mp3), third, most, false},
      {"cut.mp2", cut(files_->mp2), third, most, false},
      // Two files joined: the first one's gapless header no longer holds, both play whole.
      {"joined.mp3", joined(mp3, mp3), 2 * kLength, 2 * kLength + 4 * 1152, false},
      {"rate-change.mp3", joined(mp3, AudioFixtures::bytes(halfMp3)), kLength, 2 * kLength, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = files_->file(c.name);
    AudioFixtures::write(path, c.data);
    auto ch = rig.engine->openFile(path, Decode | Float, 0, 0);
    ASSERT_TRUE(ch->length().has_value());
    EXPECT_GE(*ch->length(), c.least);
    EXPECT_LE(*ch->length(), c.most);
    EXPECT_EQ(Frames(readAll(*ch).size() / 2), *ch->length());
    const auto texts = warnings.taken();
    EXPECT_EQ(!texts.empty(), c.warned);
    for (const auto& t : texts) {
      EXPECT_EQ(t.rfind(path + ": ", 0), 0u) << t;
      // A frame of another rate comes as a new format that ends the decoding; a decoder that
      // cannot set up its output for it reports an error instead, and libmpg123 then writes
      // past its own buffer.
      if (std::string_view(c.name) == "rate-change.mp3") {
        EXPECT_EQ(t.find(" ("), std::string::npos) << t;
      }
    }
  }
}

TEST_F(kaudioDecoder, MpegAudioBehindJunkOrADamagedTagIsFoundAndOtherBytesAreRefused) {
  const auto clean = AudioFixtures::bytes(files_->mp3);
  const auto ref = readAll(*rig_.engine->openFile(files_->mp3, Decode | Float, 0, 0));
  auto behind = [&](std::vector<unsigned char> front) {
    front.insert(front.end(), clean.begin(), clean.end());
    return front;
  };
  // An ID3v2 header whose size (100 bytes) ends inside what follows it.
  std::vector<unsigned char> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 100};
  const auto tagJunk = randomBytes(1900, 3);
  tag.insert(tag.end(), tagJunk.begin(), tagJunk.end());
  const std::vector<std::pair<const char*, std::vector<unsigned char>>> found = {
      {"327 bytes of junk", behind(randomBytes(327, 1))},
      {"2255 bytes of junk", behind(randomBytes(2255, 2))},
      {"a damaged tag", behind(tag)},
  };
  for (const auto& [name, data] : found) {
    SCOPED_TRACE(name);
    auto mem = std::make_shared<MemoryFile>();
    mem->data = data;
    auto ch = rig_.engine->openUser(memoryIo(mem), Decode | Float, 0, 0);
    EXPECT_EQ(ch->codecType(), CodecMp3);
    EXPECT_EQ(ch->length(), std::optional<Frames>(Frames(ref.size() / 2)));
    EXPECT_EQ(readAll(*ch), ref);
  }
  // Bytes that are no MPEG audio, one with a lone frame header in it, stay refused.
  auto lone = randomBytes(20000, 5);
  std::copy(clean.begin(), clean.begin() + 4, lone.begin() + 1000);
  for (const auto& data : {randomBytes(20000, 4), lone}) {
    auto mem = std::make_shared<MemoryFile>();
    mem->data = data;
    try {
      rig_.engine->openUser(memoryIo(mem), Decode, 0, 0);
      ADD_FAILURE() << "random bytes opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), Err::FileForm) << e.what();
    }
  }
}

}  // namespace
}  // namespace kaudio::test
