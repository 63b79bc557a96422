// The mixdown engine over real files that sox generated: a container of three items rendered
// to a file, checked sample by sample against the decoded items; profiles and failures.

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "audio/mixdown/BassMixdownEngine.h"
#include "audio/mixdown/MixdownModule.h"
#include "core/interfaces/IPlaylistItem.h"
#include "tests/audio/AutomationTestSupport.h"

namespace kes::test {

/// The GUI's format chooser as a test sets it.
class TestFormatChooser : public TInstanceObject, public virtual IMixdownFormatChooser {
  KES_CLASS(TestFormatChooser, TInstanceObject)
 public:
  explicit TestFormatChooser(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  static inline TMixdownFormat format = mdfWav16;
  TMixdownFormat ChooseMixdownFormat() override { return format; }
};
KES_DEFINE_CLASS(TestFormatChooser)

namespace {

constexpr std::int64_t kRate = 44100;
constexpr TTimeValue kPerMs = kTimeValuePerSecond / 1000;

std::int64_t Ms(std::int64_t ms) {
  return ms * kRate / 1000;
}

void RunTool(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

/// A file's samples as float (interleaved stereo), decoded by libsndfile.
std::vector<float> ReadSamples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

/// The 16-bit samples of a file as libsndfile reads them.
std::vector<short> ReadShorts(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

/// One item of the mix as the reference sees it: where it starts in the mix, the file frame it
/// starts at, the file frame its fade begins at and its length, the file frame where it leaves.
struct Part {
  std::vector<float> audio;
  std::int64_t offset = 0;
  std::int64_t cueIn = 0;
  std::int64_t fadeStart = -1;
  std::int64_t fadeLength = 0;
  /// A second fade (a next item fading all others) from file frame `refadeStart`, from the
  /// gain reached then to 0 over `refadeLength`.
  std::int64_t refadeStart = -1;
  std::int64_t refadeLength = 0;
  std::int64_t leave = 0;
};

/// The gain of `p` at its file frame `f`.
double GainAt(const Part& p, std::int64_t f) {
  const auto fade = [&](std::int64_t frame) {
    if (p.fadeStart < 0 || frame < p.fadeStart) return 1.0;
    return 1.0 - static_cast<double>(frame - p.fadeStart) / static_cast<double>(p.fadeLength);
  };
  if (p.refadeStart < 0 || f < p.refadeStart) return fade(f);
  return fade(p.refadeStart) *
         (1.0 - static_cast<double>(f - p.refadeStart) / static_cast<double>(p.refadeLength));
}

/// The mix the live playout plays: every part from its offset, faded per frame by 1 - k/L.
std::vector<float> ReferenceMix(const std::vector<Part>& parts, std::int64_t length) {
  std::vector<float> mix(static_cast<std::size_t>(2 * length), 0.0f);
  for (const Part& p : parts) {
    for (std::int64_t f = p.cueIn; f < p.leave; ++f) {
      const std::int64_t at = p.offset + f - p.cueIn;
      if (at >= length) break;
      const double gain = GainAt(p, f);
      for (int c = 0; c < 2; ++c)
        mix[static_cast<std::size_t>(2 * at + c)] +=
            static_cast<float>(gain * static_cast<double>(p.audio[static_cast<std::size_t>(2 * f + c)]));
    }
  }
  return mix;
}

/// The worst difference in 16-bit steps between a file and the reference, with its frame.
std::pair<std::int64_t, std::int64_t> WorstDifference(const std::vector<short>& mixed,
                                                      const std::vector<float>& reference) {
  std::int64_t worst = 0, at = -1;
  for (std::size_t i = 0; i < mixed.size() && i < reference.size(); ++i) {
    const std::int64_t expected = std::lround(std::clamp(reference[i], -1.0f, 1.0f) * 32767.0f);
    const std::int64_t diff = std::abs(expected - mixed[i]);
    if (diff > worst) {
      worst = diff;
      at = static_cast<std::int64_t>(i / 2);
    }
  }
  return {worst, at};
}

class MixdownTest : public AutomationAudioBase, public ::testing::Test {
 protected:
  MixdownTest() : AutomationAudioBase("kes-mixdown") {
    PrepareInstance(Fixture("bass.ini"));
    StartModule();
    Make<TMixdownModule>(data_)->Initialize();
  }
  ~MixdownTest() override {
    queue_.reset();
    ReleaseAll(0);
  }

  /// A sine of `hz` at 0.3 lasting `seconds`, made by sox (WAV 16-bit, or MP3 through lame).
  std::string Tone(const std::string& name, int hz, bool mp3 = false, int seconds = 2) {
    const std::string wav = folder_.File(name + ".wav");
    RunTool("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + std::to_string(seconds) + " sine " +
            std::to_string(hz) + " vol 0.3");
    if (!mp3) return wav;
    const std::string path = folder_.File(name + ".mp3");
    RunTool("lame --quiet -b 192 '" + wav + "' '" + path + "'");
    return path;
  }
  Ref<IPlaylistItem> FileItem(const std::string& path, std::int64_t cueInMs, std::int64_t startNextMs,
                              std::int64_t fadeOutMs, std::int64_t fadeMs, std::int64_t cueOutMs) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetFilename(path);
    item->SetTitle(std::filesystem::path(path).stem().string());
    if (cueInMs > 0) item->SetCuePosition(ptCueIn, cueInMs * kPerMs);
    if (startNextMs > 0) item->SetCuePosition(ptStartNext, startNextMs * kPerMs);
    if (fadeOutMs > 0) item->SetCuePosition(ptFadeOut, fadeOutMs * kPerMs);
    if (cueOutMs > 0) item->SetCuePosition(ptCueOut, cueOutMs * kPerMs);
    if (fadeMs > 0) item->SetFadeDuration(fadeMs * kPerMs);
    items_.emplace_back(item.get());
    return items_.back();
  }
  Ref<IPlaylistItem> Container(const std::vector<Ref<IPlaylistItem>>& inner) {
    Ref<IPlaylistItem> item = factory_.CreateContainerPlaylistItem();
    item->SetTitle("Mixdown");
    item->SetFadeDuration(1000 * kPerMs);
    const Ref<IPlaylist> playlist = As<IContainerPlaylistItem>(item)->GetPlaylist();
    Updating(*playlist, [&] {
      for (const Ref<IPlaylistItem>& i : inner)
        playlist->Add(Ref<IInterface>(i));
    });
    return item;
  }

  /// What the mixdown window does: prepare, build, start, wait for the end, complete. The
  /// engine's error text (empty when good).
  std::string Mix(const Ref<IPlaylistItem>& item, const std::string& file, const std::string& encoder) {
    const Ref<IInterface> created = factory_.CreateObject(IMixdownEngine::IID, 0);
    const Ref<IMixdownEngine> engine = As<IMixdownEngine>(created);
    engine->PrepareMixdown(file, encoder);
    const Ref<IAudioSource> built = item->BuildSource(As<IAudioDevice>(created), nullptr);
    const Ref<ICueableAudioSource> source = As<ICueableAudioSource>(built);
    duration_ = source->GetDuration();
    ended_ = false;
    queue_ = std::make_unique<TDefaultMessageQueue>(data_, "MixdownTest");
    queue_->SetHandler([this](const Ref<IBaseMessage>& message) {
      const std::string type = message->GetMessageType();
      if (type == "AUDIOSOURCE_EOF" || type == "AUDIOSOURCE_ENDOFFADE") {
        std::lock_guard lock(mutex_);
        ended_ = true;
      }
    });
    Query<IObservable>(source)->AddObserver(queue_->GetHandle());
    source->Start();
    const bool ended = WaitUntil(
        [&] {
          std::lock_guard lock(mutex_);
          return ended_ || !engine->GetLastError().empty();
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(ended) << "the mix came to no end";
    engine->CompleteMixdown();
    Query<IObservable>(source)->RemoveObserver(queue_->GetHandle());
    source->Stop();
    return engine->GetLastError();
  }

  /// The three items: A starts B at 1.5 s; B (cue in 0.1 s) fades out at 1.0 s over 0.5 s and
  /// starts C there; C ends at its cue out at 1.2 s.
  std::vector<Ref<IPlaylistItem>> ThreeItems(bool mp3) {
    paths_ = {Tone("a", 440, mp3), Tone("b", 660, mp3), Tone("c", 880, mp3)};
    return {FileItem(paths_[0], 0, 1500, 0, 0, 0), FileItem(paths_[1], 100, 0, 1000, 500, 0),
            FileItem(paths_[2], 0, 0, 0, 0, 1200)};
  }
  /// The reference of ThreeItems from the decoded files.
  std::vector<Part> ThreeParts() {
    std::vector<Part> parts(3);
    for (std::size_t i = 0; i < 3; ++i) {
      parts[i].audio = ReadSamples(paths_[i]);
      parts[i].leave = static_cast<std::int64_t>(parts[i].audio.size() / 2);
    }
    parts[0].offset = 0;
    parts[1].offset = Ms(1500);
    parts[1].cueIn = Ms(100);
    parts[1].fadeStart = Ms(1000);
    parts[1].fadeLength = Ms(500);
    parts[1].leave = Ms(1500);
    parts[2].offset = parts[1].offset + Ms(1000) - Ms(100);
    parts[2].leave = Ms(1200);
    return parts;
  }
  static constexpr std::int64_t kThreeLength = 44100 * 36 / 10;  // 1.5 s + 0.9 s + 1.2 s

  std::unique_ptr<TDefaultMessageQueue> queue_;
  std::mutex mutex_;
  bool ended_ = false;
  TTimeValue duration_ = 0;
  std::vector<std::string> paths_;
};

TEST_F(MixdownTest, AContainerRendersToWavExactAtEverySegueFadeAndCueOut) {
  const Ref<IPlaylistItem> item = Container(ThreeItems(false));
  const std::string out = folder_.File("mix.wav");
  ASSERT_EQ(Mix(item, out, ""), "");
  const std::vector<short> mixed = ReadShorts(out);
  EXPECT_EQ(duration_, FramesToTimeValue(kThreeLength, 44100)) << "the rendered duration of the window";
  ASSERT_EQ(static_cast<std::int64_t>(mixed.size() / 2), kThreeLength) << "the file ends at C's cue out";
  const auto [worst, at] = WorstDifference(mixed, ReferenceMix(ThreeParts(), kThreeLength));
  // A frame early or late at a segue, or a fade stepped per slice, is hundreds of steps off.
  EXPECT_LE(worst, 1) << "worst at frame " << at;
}

TEST_F(MixdownTest, ANextItemThatFadesAllOthersFadesThemFromTheFrameItStarts) {
  // A fades out at 1.0 s over 1.0 s and starts B there; B (cue in 0.1 s) starts C at 0.7 s; C
  // fades all others when it starts: A from the gain its own fade has reached, B from full,
  // each over its own fade duration, from C's first frame. C ends at its cue out at 1.2 s.
  paths_ = {Tone("a", 440, false, 3), Tone("b", 660, false, 3), Tone("c", 880, false, 3)};
  const Ref<IPlaylistItem> c = FileItem(paths_[2], 0, 0, 0, 0, 1200);
  c->SetOptions(c->GetOptions().Include(pioFadeOutAll));
  const Ref<IPlaylistItem> item =
      Container({FileItem(paths_[0], 0, 0, 1000, 1000, 0), FileItem(paths_[1], 100, 700, 0, 400, 0), c});
  const std::string out = folder_.File("fade-all.wav");
  ASSERT_EQ(Mix(item, out, ""), "");
  constexpr std::int64_t kLength = 44100 * 28 / 10;  // 1.0 s + 0.6 s + 1.2 s
  EXPECT_EQ(duration_, FramesToTimeValue(kLength, 44100));
  const std::vector<short> mixed = ReadShorts(out);
  ASSERT_EQ(static_cast<std::int64_t>(mixed.size() / 2), kLength);

  std::vector<Part> parts(3);
  for (std::size_t i = 0; i < 3; ++i)
    parts[i].audio = ReadSamples(paths_[i]);
  parts[0].fadeStart = Ms(1000);
  parts[0].fadeLength = Ms(1000);
  parts[0].refadeStart = Ms(1600);
  parts[0].refadeLength = Ms(1000);
  parts[0].leave = Ms(2600);
  parts[1].offset = Ms(1000);
  parts[1].cueIn = Ms(100);
  parts[1].refadeStart = Ms(700);
  parts[1].refadeLength = Ms(400);
  parts[1].leave = Ms(1100);
  parts[2].offset = Ms(1600);
  parts[2].leave = Ms(1200);
  const auto [worst, at] = WorstDifference(mixed, ReferenceMix(parts, kLength));
  // Fades begun when C's marker is handled instead come a slice or more late.
  EXPECT_LE(worst, 1) << "worst at frame " << at;
}

TEST_F(MixdownTest, AChainingPointJustAfterItsItemsStartIsOnItsFrame) {
  // A starts B at 1.0 s and leaves at its cue out at 1.1 s; B starts C 20 ms after its own
  // start, far less than a render slice, and leaves at 0.3 s; C ends at its cue out at 0.5 s.
  paths_ = {Tone("a", 440), Tone("b", 660), Tone("c", 880)};
  const Ref<IPlaylistItem> item =
      Container({FileItem(paths_[0], 0, 1000, 0, 0, 1100), FileItem(paths_[1], 0, 20, 0, 0, 300),
                 FileItem(paths_[2], 0, 0, 0, 0, 500)});
  const std::string out = folder_.File("short.wav");
  ASSERT_EQ(Mix(item, out, ""), "");
  constexpr std::int64_t kLength = 44100 * 152 / 100;  // 1.0 s + 0.02 s + 0.5 s
  EXPECT_EQ(duration_, FramesToTimeValue(kLength, 44100));
  const std::vector<short> mixed = ReadShorts(out);
  ASSERT_EQ(static_cast<std::int64_t>(mixed.size() / 2), kLength);
  std::vector<Part> parts(3);
  for (std::size_t i = 0; i < 3; ++i)
    parts[i].audio = ReadSamples(paths_[i]);
  parts[0].leave = Ms(1100);
  parts[1].offset = Ms(1000);
  parts[1].leave = Ms(300);
  parts[2].offset = Ms(1020);
  parts[2].leave = Ms(500);
  const auto [worst, at] = WorstDifference(mixed, ReferenceMix(parts, kLength));
  EXPECT_LE(worst, 1) << "worst at frame " << at;
}

TEST_F(MixdownTest, MpegItemsThroughAProfileWithAnAwkwardNameDecodeToTheMixedLength) {
  const Ref<IPlaylistItem> item = Container(ThreeItems(true));
  struct Case {
    std::string name;
    std::string line;
  };
  const Case cases[] = {
      {"it's a mix.wav", "sox -t wav - $FILENAME"},
      {"two \"names\".wav", "sox -t wav - -t wav $FILENAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = folder_.File(c.name);
    ASSERT_EQ(Mix(item, out, c.line), "");
    const std::vector<short> mixed = ReadShorts(out);
    EXPECT_EQ(static_cast<std::int64_t>(mixed.size() / 2), kThreeLength);
  }
  const std::vector<std::string> twice = MixdownArguments("tee $FILENAME.copy \"$FILENAME\"", "a b\"c");
  EXPECT_EQ(twice, (std::vector<std::string>{"tee", "a b\"c.copy", "a b\"c"}));
}

TEST_F(MixdownTest, InternalFormatsDecodeToTheMixedLengthAndLosslessOnesHoldTheSamples) {
  struct Case {
    TMixdownFormat format;
    const char* extension;
    bool lossless;
  };
  const Case cases[] = {{mdfWav16, "wav", true}, {mdfWav24, "wav", false},     {mdfWavFloat, "wav", false},
                        {mdfFlac, "flac", true}, {mdfOggVorbis, "ogg", false}, {mdfMp3, "mp3", false}};
  const Ref<IPlaylistItem> item = Container(ThreeItems(false));
  factory_.RegisterClass(IMixdownFormatChooser::IID, TestFormatChooser::ClassRef(), 0);
  TestFormatChooser::format = mdfWav16;
  const std::string reference = folder_.File("reference.wav");
  ASSERT_EQ(Mix(item, reference, ""), "");
  const std::vector<short> exact = ReadShorts(reference);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension + std::string(" ") + std::to_string(c.format));
    const std::string out = folder_.File("mix-" + std::to_string(c.format) + "." + c.extension);
    TestFormatChooser::format = c.format;
    ASSERT_EQ(Mix(item, out, ""), "");
    const std::vector<short> decoded = ReadShorts(out);
    const auto frames = static_cast<std::int64_t>(decoded.size() / 2);

    if (c.format == mdfMp3) {
      // An MPEG file is decoded with the encoder's padding around it.
      EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(kThreeLength), 2.0 * 1152);
    } else {
      EXPECT_EQ(frames, kThreeLength);
    }
    if (c.lossless) {
      EXPECT_EQ(decoded, exact);
    }
  }
}

TEST_F(MixdownTest, EncoderFailuresAndBadItemsAreReportedNotFinished) {
  const Ref<IPlaylistItem> item = Container(ThreeItems(false));
  const Ref<IInterface> created = factory_.CreateObject(IMixdownEngine::IID, 0);
  try {
    As<IMixdownEngine>(created)->PrepareMixdown(folder_.File("x.wav"), "kestrova-no-such-encoder $FILENAME");
    FAIL() << "a missing program starts no mixdown";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Error starting encoder: "), std::string::npos) << e.what();
  }
  const std::string early = Mix(item, folder_.File("early.mp3"), "sh -c \"echo bad option >&2; exit 3\"");
  EXPECT_NE(early.find("exit status 3"), std::string::npos) << early;
  EXPECT_NE(early.find("bad option"), std::string::npos) << early;

  const Ref<IInterface> engine = factory_.CreateObject(IMixdownEngine::IID, 0);
  As<IMixdownEngine>(engine)->PrepareMixdown(folder_.File("stream.wav"), "");
  try {
    As<IAudioDevice>(engine)->BuildURLSource(item, "http://127.0.0.1:9/stream");
    FAIL() << "a stream is refused";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Streams cannot be mixed down.");
  }
  Ref<IPlaylistItem> missing = FileItem(folder_.File("missing.wav"), 0, 0, 0, 0, 0);
  EXPECT_ANY_THROW(missing->BuildSource(As<IAudioDevice>(engine), nullptr))
      << "an unreadable file raises first";
}

}  // namespace
}  // namespace kes::test
