#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio/BassFileTypeHandler.h"
#include "audio/BassHelpers.h"
#include "audio/autocue/AutoCueModule.h"
#include "audio/autocue/BassAutoCueEngine.h"
#include "core/factory/Factory.h"
#include "core/module/ModuleList.h"
#include "core/remote/ClientList.h"
#include "core/types/TimeValue.h"
#include "playout/items/FilePlaylistItem.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/platform/kaudio/FileFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

constexpr int kRate = 44100;

/// A WAV file of `frames` frames, `channels` channels, every channel sample(frame); 16-bit PCM
/// or 32-bit float.
void WriteWav(const std::string& path, int channels, std::int64_t frames, bool floats,
              const std::function<double(std::int64_t)>& sample) {
  WriteWavFile(
      path, channels, frames, floats, [&](std::int64_t i, int) { return sample(i); }, kRate);
}

/// 1 kHz at `amplitude`, at its peak on every multiple of 441 frames (10 ms).
double Tone(std::int64_t frame, double amplitude) {
  return amplitude * std::cos(2.0 * M_PI * 1000.0 * static_cast<double>(frame) / kRate);
}

// The programme of the cue tests: 1.5 s of silence, loud (-6 dB) to 4 s, quiet (-40 dB, below
// the fade threshold of -30 dB) for 8 s more, then 1 s of silence. The last loud and the last
// quiet frame are tone peaks, so the points are known without looking at the samples.
constexpr std::int64_t kLoudStart = 66150;   // 1.5 s
constexpr std::int64_t kLoudLast = 176400;   // 4.0 s
constexpr std::int64_t kQuietLast = 529200;  // 12.0 s
constexpr std::int64_t kFrames = 573300;     // 13.0 s

double Programme(std::int64_t frame) {
  if (frame < kLoudStart) return 0.0;
  if (frame <= kLoudLast) return Tone(frame, 0.5);
  if (frame <= kQuietLast) return Tone(frame, 0.01);
  return 0.0;
}

TTimeValue FrameTime(std::int64_t frame) {
  return FramesToTimeValue(frame, kRate);
}

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

class AutoCueTest : public ::testing::Test {
 protected:
  AutoCueTest() {
    clients_->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager_.get())));
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    instance_->SetFactory(&factory_);
    instance_->SetModules(Ref<IModuleList>(modules_.get()));
    factory_.RegisterClass(IPlaylistItem::IID, TFilePlaylistItem::ClassRef(), 0);
  }
  ~AutoCueTest() override {
    instance_->Dispatcher().Stop();
    instance_->SetModules(nullptr);
    instance_->SetClients(nullptr);
    instance_->SetFactory(nullptr);
  }

  /// The module as the program loads it, on the "autocue" settings written before.
  Ref<TAutoCueModule> LoadModule() {
    Ref<TAutoCueModule> module = Make<TAutoCueModule>(data_);
    module->Initialize();
    modules_->Add(Ref<IModule>(module.get()));
    return module;
  }

  Ref<IAutoCueEngine> Engine() {
    const std::vector<Ref<IFactoryClass>> engines = factory_.GetClasses(IAutoCueEngine::IID);
    EXPECT_EQ(engines.size(), 1u);
    return As<IAutoCueEngine>(engines.at(0)->CreateInstance(data_));
  }

  Ref<TFilePlaylistItem> Item(const std::string& file) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetFilename(file);
    return item;
  }

  std::string Programmes() {
    const std::string wav = folder_.File("programme.wav");
    WriteWav(wav, 2, kFrames, false, Programme);
    return wav;
  }

  TempFolder folder_;
  kaudio::Engine engine_{std::make_unique<kaudio::OfflineBackend>(), kaudio::EngineOptions{}};
  Ref<TestBassManager> manager_ = Make<TestBassManager>(engine_);
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<TModuleList> modules_ = Make<TModuleList>();
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
};

TEST_F(AutoCueTest, ThePointsAreFoundInEveryFormatAndWithEveryReadSize) {
  const std::string wav = Programmes();
  const std::string mono = folder_.File("mono.wav"), flac = folder_.File("programme.flac"),
                    mp3 = folder_.File("programme.mp3");
  WriteWav(mono, 1, kFrames, false, Programme);
  kaudio::test::AudioFixtures::run("sox " + Quote(wav) + " " + Quote(flac));
  kaudio::test::AudioFixtures::run("lame --quiet -b 192 " + Quote(wav) + " " + Quote(mp3));
  instance_->Config().WriteString("autocue", "Options", "MaxFadeLength", "5");
  LoadModule();
  // A lossy codec smears the edges (its filter bank overlaps into the next MPEG frame, and at
  // -200 dB any residue counts); the lossless ones are exact to the frame.
  const struct {
    std::string file;
    std::int64_t tolerance;
  } files[] = {{wav, 0}, {mono, 0}, {flac, 0}, {mp3, 2 * 1152}};
  const TTimeValue fadeOut = FrameTime(kLoudLast + 1);
  for (const std::int32_t bufferSize : {TAutoCueModule::kMinBufferSize, TAutoCueModule::kDefaultBufferSize}) {
    // Reads of a few thousand samples cut the file into hundreds of chunks: each point must
    // still come from its own chunk's start.
    TAutoCueRequest request{true, true, true, -200, -30, -200, bufferSize, true, 0};
    auto engine = Make<TBassAutoCueEngine>(data_);
    for (const auto& f : files) {
      SCOPED_TRACE(f.file + " buffer " + std::to_string(bufferSize));
      const TTimeValue tolerance = FrameTime(f.tolerance);
      const TAutoCueResult result = engine->Analyse(f.file, request);
      EXPECT_NEAR(result.cueIn, SecondsToTimeValue(1.5), tolerance);
      EXPECT_NEAR(result.fadeOut, fadeOut, tolerance);
      EXPECT_NEAR(result.cueOut, FrameTime(kQuietLast + 1), tolerance);
      request.maxFadeLength = SecondsToTimeValue(5);
      const TAutoCueResult limited = engine->Analyse(f.file, request);
      EXPECT_EQ(limited.cueOut, limited.fadeOut + SecondsToTimeValue(5));
      request.maxFadeLength = 0;
    }
  }
  // Through the item: the limit from the settings, the three points in one go.
  Ref<TFilePlaylistItem> item = Item(wav);
  Engine()->PerformAutoCue(Ref<IFilePlaylistItem>(item.get()));
  EXPECT_EQ(item->GetCuePosition(ptCueIn), SecondsToTimeValue(1.5));
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), fadeOut);
  EXPECT_EQ(item->GetCuePosition(ptCueOut), fadeOut + SecondsToTimeValue(5));
  EXPECT_EQ(manager_->DeviceHolders(0), 0);
}

TEST_F(AutoCueTest, ThresholdsDecideWhatIsLoud) {
  // A float file whose first non-zero sample (1e-12, far below -200 dB) lies at frame 1000, a
  // 16-bit LSB at frame 2000 and the tone from 1.5 s.
  const std::string file = folder_.File("faint.wav");
  WriteWav(file, 2, kFrames, true, [](std::int64_t frame) {
    if (frame == 1000) return 1e-12;
    if (frame == 2000) return 1.0 / 32768.0;
    return Programme(frame);
  });
  const struct {
    std::int32_t threshold;
    std::int64_t frame;
  } cases[] = {{-999, 1000}, {-2000, 1000}, {-200, 2000}, {-60, kLoudStart}, {-6, -1}};
  LoadModule();
  auto engine = Make<TBassAutoCueEngine>(data_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    TAutoCueRequest request;
    request.cueIn = true;
    request.cueInThreshold = c.threshold;
    // At exactly -6 dB (the tone's peak, 0.5) nothing is strictly louder: no Cue In.
    EXPECT_EQ(engine->Analyse(file, request).cueIn, c.frame < 0 ? 0 : FrameTime(c.frame));
  }
}

TEST_F(AutoCueTest, RequestedPointsAreSetAndEverythingElseStays) {
  const std::string wav = Programmes();
  const std::string silent = folder_.File("silent.wav");
  WriteWav(silent, 2, kRate * 3, false, [](std::int64_t) { return 0.0; });
  instance_->Config().WriteOnOff("autocue", "Enabled", "CueOut", false);
  LoadModule();
  const TTimeValue old = SecondsToTimeValue(7);
  const struct {
    std::string name, file;
    TCuePositionTypes types;
    TTimeValue cueIn, fadeOut, cueOut;
  } cases[] = {
      // Cue Out is switched off: asked for, it becomes 0.
      {"all", wav, {ptCueIn, ptFadeOut, ptCueOut}, SecondsToTimeValue(1.5), FrameTime(kLoudLast + 1), 0},
      // What is not asked for keeps its value.
      {"cue in only", wav, {ptCueIn}, SecondsToTimeValue(1.5), old, old},
      {"silence", silent, {ptCueIn, ptFadeOut, ptCueOut}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TFilePlaylistItem> item = Item(c.file);
    for (TCuePositionType type : {ptCueIn, ptFadeOut, ptCueOut, ptRamp1})
      item->SetCuePosition(type, old);
    Engine()->PerformAutoCueSelective(Ref<IFilePlaylistItem>(item.get()), c.types);
    EXPECT_EQ(item->GetCuePosition(ptCueIn), c.cueIn);
    EXPECT_EQ(item->GetCuePosition(ptFadeOut), c.fadeOut);
    EXPECT_EQ(item->GetCuePosition(ptCueOut), c.cueOut);
    EXPECT_EQ(item->GetCuePosition(ptRamp1), old);
  }
}

TEST_F(AutoCueTest, TheFileImportSetsThePointsLeavesTheTildePointAndSurvivesABrokenFile) {
  factory_.RegisterClass(IFileTypeHandler::IID, TBassFileTypeHandler::ClassRef().GetFactoryClass(), 0);
  factory_.SetFileImportOptions({fioTildeAsFadeOut});
  LoadModule();
  const std::string plain = folder_.File("song.wav"), tilde = folder_.File("song~3.wav"),
                    broken = folder_.File("broken.wav");
  WriteWav(plain, 2, kFrames, false, Programme);
  WriteWav(tilde, 2, kFrames, false, Programme);
  std::ofstream(broken) << "RIFF but no audio at all";
  const TFileImportTasks tasks{fitDuration, fitTilde, fitAutoCue};

  Ref<IFilePlaylistItem> item = factory_.CreateFilePlaylistItem(plain, tasks);
  EXPECT_EQ(item->GetCuePosition(ptCueIn), SecondsToTimeValue(1.5));
  EXPECT_EQ(item->GetCuePosition(ptFadeOut), FrameTime(kLoudLast + 1));
  EXPECT_EQ(item->GetCuePosition(ptCueOut), FrameTime(kQuietLast + 1));

  Ref<IFilePlaylistItem> marked = factory_.CreateFilePlaylistItem(tilde, tasks);
  EXPECT_EQ(marked->GetCuePosition(ptFadeOut), SecondsToTimeValue(10));
  EXPECT_EQ(marked->GetCuePosition(ptCueIn), SecondsToTimeValue(1.5));
  EXPECT_EQ(marked->GetCuePosition(ptCueOut), FrameTime(kQuietLast + 1));

  Ref<TFilePlaylistItem> direct = Item(broken);
  EXPECT_THROW(Engine()->PerformAutoCue(Ref<IFilePlaylistItem>(direct.get())), EBassAudio);
  Ref<IFilePlaylistItem> imported = factory_.CreateFilePlaylistItem(broken, tasks);
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->GetFilename(), broken);
  for (TCuePositionType type : {ptCueIn, ptFadeOut, ptCueOut})
    EXPECT_EQ(imported->GetCuePosition(type), 0);
  // Only the items' file type handlers still hold the no-sound device.
  item = marked = imported = nullptr;
  EXPECT_EQ(manager_->DeviceHolders(0), 0);
}

TEST_F(AutoCueTest, BadSettingsAreHeldInBoundsOrKeepTheirDefaults) {
  // Without the module there are no settings to analyse by.
  try {
    Make<TBassAutoCueEngine>(data_);
    ADD_FAILURE() << "made without the module";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Module not found");
  }
  const struct {
    std::string bufferSize, threshold;
    std::int32_t expectedSize, expectedThreshold;
    std::size_t warnings;
  } cases[] = {
      {"262144", "-12,7", 262144, -12, 0},  // either decimal separator; truncated
      {"100", "-40.9", 4096, -40, 1},       {"99999999999", "loud", 16777216, -30, 2},
      {"lots", "-3", 262144, -3, 0},  // no number: the default size
      {"1000000000", "", 16777216, -30, 1}, {"-5", "nan", 4096, -30, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bufferSize + " / " + c.threshold);
    instance_->Config().WriteString("autocue", "Options", "AutoCueBufferSize", c.bufferSize);
    instance_->Config().WriteString("autocue", "Threshold", "FadeOut", c.threshold);
    const std::size_t before = instance_->Logger().Count(lcWarning);
    Ref<TAutoCueModule> module = Make<TAutoCueModule>(data_);
    module->Initialize();
    EXPECT_EQ(module->GetBufferSize(), c.expectedSize);
    EXPECT_EQ(module->GetThreshold(ptFadeOut), c.expectedThreshold);
    EXPECT_EQ(module->GetThreshold(ptCueIn), -200);
    EXPECT_EQ(instance_->Logger().Count(lcWarning) - before, c.warnings);
  }
}

}  // namespace
}  // namespace kes::test
