/*
 * Runs a list of LV2 effects on a played kaudio channel and checks the samples that come out. Most
 * tests write numbered config sections, load them into a plug-in list, attach the list to a
 * channel, start it and render through an offline backend that records the output. The expected
 * samples come from known gains, so 0.25 through +6 dB must be recorded as about 0.499. Effects
 * run when the channel fills its read-ahead, so a change made during play shows up only later in
 * the recording. The last test swaps the offline backend for a self-paced one and changes effects
 * while audio runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/dsp/BassDSPPluginList.h"
#include "audio/dsp/BassVSTModule.h"
#include "audio/dsp/BassVSTPlugin.h"
#include "core/factory/Factory.h"
#include "core/remote/ClientList.h"
#include "core/types/FormatSettings.h"
#include "tests/audio/BassTestSupport.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

using kaudio::Frames;

constexpr const char* kAmp = "http://lv2plug.in/plugins/eg-amp";
constexpr const char* kLimiter = "http://plugin.org.uk/swh-plugins/hardLimiter";
constexpr const char* kRingMod2In1Out = "http://plugin.org.uk/swh-plugins/ringmod_2i1o";
constexpr const char* kCategory = "encoder";
// Audio is pulled this far ahead of playback, so a render must last longer than this before its
// final frame reflects a change just made.
constexpr int kReadAheadMs = 100;

// Converts decibels to a linear factor: 6 gives about 1.995, -6 about 0.501 and 12 about 3.981.
float Db(float db) {
  return std::pow(10.0f, db / 20.0f);
}

/// A 441 Hz sine of `amplitude` on both channels of a stereo stream (a whole period every 100
/// frames, so the peak is met exactly).
kaudio::UserSource Sine(float amplitude) {
  // The position sits behind a shared pointer so that copies of the callback continue one and the
  // same phase.
  auto pos = std::make_shared<Frames>(0);
  kaudio::UserSource s;
  s.read = [pos, amplitude](std::span<float> out) {
    const Frames n = Frames(out.size()) / 2;
    for (Frames i = 0; i < n; ++i) {
      // Taking the frame number modulo 100 keeps the argument within one period, so precision does
      // not decay over a long run. The peak falls on frame 25 of each period, where the sine is 1.
      const float v = amplitude * static_cast<float>(std::sin(2.0 * M_PI * double((*pos + i) % 100) / 100.0));
      out[std::size_t(2 * i)] = v;
      out[std::size_t(2 * i + 1)] = v;
    }
    *pos += n;
    // The full request is reported as filled, so the source never ends by itself.
    return n;
  };
  return s;
}

/// A constant `value` on both channels.
kaudio::UserSource Dc(float value) {
  kaudio::UserSource s;
  s.read = [value](std::span<float> out) {
    std::fill(out.begin(), out.end(), value);
    return Frames(out.size()) / 2;
  };
  return s;
}

/// Points lilv at the Debian plug-ins before an engine makes its LV2 world.
class Lv2Path : public ::testing::Environment {
 public:
  void SetUp() override { setenv("LV2_PATH", KES_LV2_DIR, 1); }
};
// The registration happens during static initialization, before the tests run. GoogleTest takes
// ownership of the environment, so nothing here deletes it.
const auto* const gLv2Path = ::testing::AddGlobalTestEnvironment(new Lv2Path);

/// An instance with the effect module's classes, the audio manager over a kaudio engine on
/// the offline backend, and a stereo channel played on its device. The test thread renders.
class BassDSPPluginTest : public ::testing::Test {
 protected:
  // The clients and the factory are put into the instance before the module initializes, and both
  // are in place before a test loads a list.
  BassDSPPluginTest() {
    clients_->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager_.get())));
    instance_->SetClients(Ref<IClientList>(clients_.get()));
    instance_->SetFactory(&factory_);
    module_->Initialize();
  }
  // The channel goes before its device, and the dispatcher stops while the clients and factory are
  // still set. The factory pointer must then be cleared, because factory_ is declared after
  // instance_ and so is destroyed before it.
  ~BassDSPPluginTest() override {
    channel_.reset();
    device_.reset();
    instance_->Dispatcher().Stop();
    instance_->SetClients(nullptr);
    instance_->SetFactory(nullptr);
  }

  void Write(const std::string& section, const std::string& key, const std::string& value) {
    instance_->Config().WriteString(kCategory, section, key, value);
  }
  std::string Read(const std::string& section, const std::string& key) {
    return instance_->Config().ReadString(kCategory, section, key, "(none)");
  }
  /// Writes section "DSPPlugin<n>" of an effect with its parameters.
  void WriteEffect(int n, const std::string& uri, int priority, const std::vector<std::string>& params = {}) {
    const std::string section = "DSPPlugin" + std::to_string(n);
    Write(section, "Type", "VST");
    Write(section, "Priority", std::to_string(priority));
    Write(section, "Filename", uri);
    // Parameters are numbered from 0 in port order; an empty list writes no Param keys, which
    // leaves the plug-in at its defaults.
    for (std::size_t p = 0; p < params.size(); ++p)
      Write(section, "Param" + std::to_string(p), params[p]);
  }
  Ref<TBassDSPPluginList> LoadList() {
    Ref<TBassDSPPluginList> list = Make<TBassDSPPluginList>(data_);
    list->LoadConfig(kCategory);
    return list;
  }
  Ref<IBassVSTPlugin> Plugin(const Ref<TBassDSPPluginList>& list, int index) {
    return Query<IBassVSTPlugin>(list->GetItem(index));
  }
  /// The played channel the effects go into, not yet started (it reads ahead from its start).
  std::uint32_t Create(kaudio::UserSource source) {
    channel_ = engine_.createUser(kaudio::Format{44100, 2, true}, 0, 1, kReadAheadMs, std::move(source));
    return channel_->id();
  }
  void Start() { channel_->play(); }
  void Render(int ms) { backend_->advance(std::chrono::milliseconds(ms)); }
  // Counts frames since the fixture was built, not since the last Render call, so tests take it as
  // a starting mark before a new phase.
  Frames Rendered() const { return backend_->rendered(1); }
  float Left(Frames f) const { return backend_->recording(1)[std::size_t(2 * f)]; }
  float Right(Frames f) const { return backend_->recording(1)[std::size_t(2 * f + 1)]; }
  // Index of the first frame whose left sample is not zero, or -1 when the recording is silent.
  // Tests use it to skip leading silence.
  Frames FirstSound() const {
    for (Frames f = 0; f < Rendered(); ++f)
      if (Left(f) != 0.0f) return f;
    return -1;
  }
  // Largest absolute sample of both channels in the frames from `from` up to but not including
  // `to`; an empty range gives 0.
  float Peak(Frames from, Frames to) const {
    float peak = 0.0f;
    for (Frames f = from; f < to; ++f)
      peak = std::max({peak, std::fabs(Left(f)), std::fabs(Right(f))});
    return peak;
  }
  std::vector<std::string> Logged(TLogCategory category) {
    std::vector<std::string> texts;
    for (const auto& e : instance_->Logger().Entries())
      if (e.category == category) texts.push_back(e.text);
    return texts;
  }

  // The engine below takes ownership of this object. The raw pointer is kept to drive and read the
  // backend, and it must be declared first because engine_ is initialized from it.
  kaudio::OfflineBackend* backend_ = new kaudio::OfflineBackend({{"Card", 2, 44100, 0}});
  kaudio::Engine engine_{std::unique_ptr<kaudio::Backend>(backend_), kaudio::EngineOptions{}};
  std::shared_ptr<kaudio::Device> device_ = engine_.initDevice(1, 44100);
  Ref<TestBassManager> manager_ = Make<TestBassManager>(engine_);
  Ref<TClientList> clients_ = Make<TClientList>();
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TBassVSTModule> module_ = Make<TBassVSTModule>(data_);
  std::shared_ptr<kaudio::UserStream> channel_;
};

// Follows one gain from the config text to the samples, then changes it during play. The output
// must step from about 0.499 to about 0.125 with no value in between.
TEST_F(BassDSPPluginTest, AnAmplifierFromTheEncoderSectionScalesTheRenderedProgrammeAndFollowsItsGain) {
  WriteEffect(0, kAmp, 0, {"6"});
  Ref<TBassDSPPluginList> list = LoadList();
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(list->GetItem(0)->GetCaption(), kAmp) << "the URI until the plug-in is created";
  list->Attach(Create(Dc(0.25f)));
  Start();
  EXPECT_EQ(list->GetItem(0)->GetCaption(), "Simple Amplifier");
  EXPECT_NE(Plugin(list, 0)->GetVSTHandle(), 0u);
  Render(300);
  const Frames first = FirstSound();
  ASSERT_GE(first, 0);
  for (Frames f = first; f < Rendered(); ++f) {
    ASSERT_NEAR(Left(f), 0.25f * Db(6.0f), 1e-4f) << f;
    ASSERT_NEAR(Right(f), 0.25f * Db(6.0f), 1e-4f) << f;
  }

  // A change is heard once the read-ahead filled before it has played.
  const Frames changedAt = Rendered();
  Plugin(list, 0)->SetParam(0, -6.0f);
  EXPECT_EQ(Plugin(list, 0)->GetParam(0), -6.0f);
  Render(400);
  // Finds the first frame at the new gain, 0.25 * 0.501 = 0.125; -1 means it was never reached and
  // fails the next assertion.
  Frames switched = -1;
  for (Frames f = changedAt; f < Rendered() && switched < 0; ++f)
    if (std::fabs(Left(f) - 0.25f * Db(-6.0f)) < 1e-4f) switched = f;
  ASSERT_GE(switched, changedAt);
  // The bound is 100 ms of read-ahead plus 30 ms of slack: 44100 * 130 / 1000 = 5733 frames.
  EXPECT_LE(switched - changedAt, 44100 * (kReadAheadMs + 30) / 1000) << "heard after the read-ahead";
  for (Frames f = changedAt; f < switched; ++f)
    ASSERT_NEAR(Left(f), 0.25f * Db(6.0f), 1e-4f) << "the read-ahead still holds the old gain at " << f;
  for (Frames f = switched; f < Rendered(); ++f)
    ASSERT_NEAR(Left(f), 0.25f * Db(-6.0f), 1e-4f) << f;
  EXPECT_TRUE(Logged(lcWarning).empty());
}

TEST_F(BassDSPPluginTest, PrioritiesOrderTheEffectsAndEqualPrioritiesFollowTheAttachOrder) {
  // A sine of 0.25 through +12 dB and a hard limit at -6 dB (0.501): limited last, the peak is
  // the limit; limited first, the sine passes the limiter and is then amplified.
  const float limit = Db(-6.0f);
  // 0.25 * 3.981 is about 0.995, well above the limit of 0.501, so the peak alone tells which
  // effect ran first.
  const float amplifiedOnly = 0.25f * Db(12.0f);
  const struct {
    int ampPriority;
    int limiterPriority;
    bool limiterListedFirst;
    // The higher priority runs first: with amplifier 2 and limiter 1 the sine is amplified and
    // then limited to 0.501. With equal priorities the section order decides, which the last two
    // rows show by swapping the sections.
    float peak;
  } cases[] = {
      {2, 1, false, limit},
      {1, 2, false, amplifiedOnly},
      {1, 1, false, limit},
      {1, 1, true, amplifiedOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ampPriority) + "/" + std::to_string(c.limiterPriority) +
                 (c.limiterListedFirst ? " limiter listed first" : ""));
    // Sections of the previous case would otherwise remain and be loaded again.
    instance_->Config().EraseCategory(kCategory);
    WriteEffect(c.limiterListedFirst ? 1 : 0, kAmp, c.ampPriority, {"12"});
    WriteEffect(c.limiterListedFirst ? 0 : 1, kLimiter, c.limiterPriority, {"-6"});
    Ref<TBassDSPPluginList> list = LoadList();
    ASSERT_EQ(list->GetCount(), 2);
    // The recording keeps growing across the cases, so the peak is measured only from here on.
    const Frames from = Rendered();
    list->Attach(Create(Sine(0.25f)));
    Start();
    Render(300);
    EXPECT_NEAR(Peak(from, Rendered()), c.peak, 1e-3f);
    list->Detach();
    // Stopped so that this sine does not mix into the recording of the next case.
    channel_->stop();
  }
}

// Also covers a decimal comma in the config: "0,5" is read as 0.5 and saved as "0.5".
TEST_F(BassDSPPluginTest, SectionsLoadUpToTheFirstGapAndParametersFillFromTheFront) {
  WriteEffect(0, kLimiter, 0, {"-6", "0,5"});
  WriteEffect(2, kAmp, 0, {"6"});
  Ref<TBassDSPPluginList> list = LoadList();
  ASSERT_EQ(list->GetCount(), 1) << "section 1 is missing, so section 2 is not read";
  Ref<IBassVSTPlugin> limiter = Plugin(list, 0);
  // Before the plug-in exists the count is that of the values read from the config. Once it is
  // created, the count is that of its control ports, which makes it 3 below.
  EXPECT_EQ(limiter->GetParamCount(), 2);
  list->Attach(Create(Dc(0.25f)));
  Start();
  ASSERT_EQ(limiter->GetParamCount(), 3);
  EXPECT_EQ(limiter->GetParam(0), -6.0f);
  EXPECT_EQ(limiter->GetParam(1), 0.5f);
  EXPECT_EQ(limiter->GetParam(2), 0.0f) << "the residue level keeps the plug-in's default";
  Render(300);
  // The input of 0.25 stays under the limit of 0.501, so only the wet level acts: 0.25 * 0.5 =
  // 0.125.
  EXPECT_NEAR(Left(Rendered() - 1), 0.25f * 0.5f, 1e-5f) << "wet level 0.5 under the limit";

  list->SaveConfig(kCategory);
  EXPECT_EQ(Read("DSPPlugin0", "Type"), "VST");
  EXPECT_EQ(Read("DSPPlugin0", "Filename"), kLimiter);
  EXPECT_EQ(Read("DSPPlugin0", "Param0"), "-6");
  EXPECT_EQ(Read("DSPPlugin0", "Param1"), "0.5");
  EXPECT_EQ(Read("DSPPlugin0", "Param2"), "0");
  EXPECT_FALSE(instance_->Config().SectionExists(kCategory, "DSPPlugin1"));
  EXPECT_EQ(Read("DSPPlugin2", "Filename"), kAmp) << "beyond the ended list nothing is touched";
}

// Both setters replace the running plug-in while the channel plays. Values belong to a particular
// plug-in file, so they survive a new priority but not a new file name.
TEST_F(BassDSPPluginTest, APriorityChangeKeepsTheValuesAndAFileChangeClearsThem) {
  WriteEffect(0, kAmp, 3, {"6"});
  Ref<TBassDSPPluginList> list = LoadList();
  Ref<IBassVSTPlugin> plugin = Plugin(list, 0);
  list->Attach(Create(Dc(0.25f)));
  Start();
  // -3 dB also lies in the limiter's range, so a value carried over to it would show.
  plugin->SetParam(0, -3.0f);
  const std::uint32_t before = plugin->GetVSTHandle();
  plugin->SetPriority(7);
  EXPECT_EQ(plugin->GetPriority(), 7);
  EXPECT_NE(plugin->GetVSTHandle(), before) << "re-created with the new priority";
  EXPECT_NE(plugin->GetVSTHandle(), 0u);
  EXPECT_EQ(plugin->GetParam(0), -3.0f);
  Render(300);
  EXPECT_NEAR(Left(Rendered() - 1), 0.25f * Db(-3.0f), 1e-4f);

  plugin->SetFilename(kLimiter);
  ASSERT_NE(plugin->GetVSTHandle(), 0u);
  EXPECT_EQ(plugin->GetCaption(), "Hard Limiter");
  ASSERT_EQ(plugin->GetParamCount(), 3);
  EXPECT_EQ(plugin->GetParam(0), 0.0f) << "the limiter's defaults, not the amplifier's -3 dB";
  EXPECT_EQ(plugin->GetParam(1), 1.0f);
  Render(300);
  // At the default limit of 0 dB and wet level 1 the signal passes unchanged.
  EXPECT_NEAR(Left(Rendered() - 1), 0.25f, 1e-5f);
}

// Values live in three places over time: read from the config, held by the running plug-in, and
// kept after a detach. Saving must write the current ones in a form that does not depend on the
// locale.
TEST_F(BassDSPPluginTest, SavingWhileDetachedWritesTheKeptValuesWithAPointInEveryLocale) {
  const TFormatSettings saved = *FormatSettings();
  TFormatSettings comma = saved;
  comma.DecimalSeparator = ",";
  // With the point as thousand separator, a parser that followed the locale could misread "-1.5";
  // the comma text "0,5" must load as well.
  comma.ThousandSeparator = ".";
  SetFormatSettings(comma);
  WriteEffect(0, kAmp, 0, {"0,5"});
  // "abc" is no number and "1e999" exceeds the range of a double; both load as 0 instead of
  // failing the load.
  WriteEffect(1, kLimiter, 0, {"-1.5", "abc", "1e999"});
  Ref<TBassDSPPluginList> list = LoadList();
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(Plugin(list, 0)->GetParam(0), 0.5f);
  EXPECT_EQ(Plugin(list, 1)->GetParam(0), -1.5f);
  EXPECT_EQ(Plugin(list, 1)->GetParam(1), 0.0f) << "a text that is no number reads as 0";
  EXPECT_EQ(Plugin(list, 1)->GetParam(2), 0.0f);

  // Never attached: the values read are written back.
  list->SaveConfig(kCategory);
  EXPECT_EQ(Read("DSPPlugin0", "Param0"), "0.5");
  EXPECT_EQ(Read("DSPPlugin1", "Param0"), "-1.5");

  // Attached, changed, detached: the values of the last detach.
  list->Attach(Create(Dc(0.25f)));
  Start();
  Plugin(list, 0)->SetParam(0, 2.25f);
  list->Detach();
  EXPECT_EQ(Plugin(list, 0)->GetVSTHandle(), 0u);
  EXPECT_EQ(Plugin(list, 0)->GetParam(0), 2.25f);
  list->SaveConfig(kCategory);
  // The format settings are shared by the whole process, so they are put back; the reload below
  // then runs under the restored ones.
  SetFormatSettings(saved);
  EXPECT_EQ(Read("DSPPlugin0", "Param0"), "2.25");
  EXPECT_EQ(Read("DSPPlugin1", "Param2"), "0");

  Ref<TBassDSPPluginList> again = LoadList();
  ASSERT_EQ(again->GetCount(), 2);
  EXPECT_EQ(Plugin(again, 0)->GetParam(0), 2.25f) << "read back under the point locale";
}

TEST_F(BassDSPPluginTest, ValuesOutsideAPortsRangeAreClampedAndThoseNotFiniteTakeItsDefault) {
  WriteEffect(0, kAmp, 0, {"100"});
  // -1e300 is finite as a double but far beyond the range of a float. It must still end at the
  // lower bound of -50, and not be treated as infinite and replaced by the default.
  WriteEffect(1, kLimiter, 0, {"-1e300", "0.5"});
  Ref<TBassDSPPluginList> list = LoadList();
  list->Attach(Create(Dc(0.25f)));
  Start();
  EXPECT_EQ(Plugin(list, 0)->GetParam(0), 24.0f);
  EXPECT_EQ(Plugin(list, 1)->GetParam(0), -50.0f);
  Plugin(list, 1)->SetParam(1, NAN);
  EXPECT_EQ(Plugin(list, 1)->GetParam(1), 1.0f);
  Plugin(list, 1)->SetParam(1, -INFINITY);
  EXPECT_EQ(Plugin(list, 1)->GetParam(1), 1.0f);
}

// Two kinds of failure differ here. A section whose class cannot be made is logged as an error and
// gets no list item, while an effect that fails only on creation is logged as a warning and keeps
// its item and settings.
TEST_F(BassDSPPluginTest, APluginThatCannotBeUsedIsLoggedKeptAndSilentWhileTheOthersWork) {
  Write("DSPPlugin0", "Type", "Compressor");
  Write("DSPPlugin1", "Filename", kAmp);
  WriteEffect(2, "http://example.org/not-installed", 0, {"1"});
  WriteEffect(3, kRingMod2In1Out, 0);
  WriteEffect(4, kAmp, 0, {"6"});
  Ref<TBassDSPPluginList> list = LoadList();
  EXPECT_EQ(Logged(lcError),
            (std::vector<std::string>{"Error creating DSP plugin 0: Unknown class: Compressor",
                                      "Error creating DSP plugin 1: Type is not specified."}));
  // Sections 0 and 1 exist, so they do not end the loading; items 0, 1 and 2 come from sections 2,
  // 3 and 4.
  ASSERT_EQ(list->GetCount(), 3);

  list->Attach(Create(Dc(0.25f)));
  Start();
  const auto warnings = Logged(lcWarning);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("Effect plug-in http://example.org/not-installed cannot be used: ", 0), 0u)
      << warnings[0];
  EXPECT_NE(warnings[1].find(kRingMod2In1Out), std::string::npos) << warnings[1];
  EXPECT_NE(warnings[1].find("2 audio inputs and 1 audio output"), std::string::npos) << warnings[1];
  EXPECT_EQ(Plugin(list, 0)->GetVSTHandle(), 0u);
  EXPECT_EQ(Plugin(list, 1)->GetVSTHandle(), 0u);
  EXPECT_EQ(Plugin(list, 0)->GetCaption(), "http://example.org/not-installed");
  Render(300);
  EXPECT_NEAR(Left(Rendered() - 1), 0.25f * Db(6.0f), 1e-4f) << "the amplifier works beside them";

  list->SaveConfig(kCategory);
  EXPECT_EQ(Read("DSPPlugin0", "Filename"), "http://example.org/not-installed");
  EXPECT_EQ(Read("DSPPlugin0", "Param0"), "1") << "its settings are kept for the day it is installed";
  EXPECT_EQ(Read("DSPPlugin1", "Filename"), kRingMod2In1Out);
  // Saving renumbers the three items from 0. Section 3 existed before, and if it stayed, the next
  // load would read a fourth effect from it.
  EXPECT_FALSE(instance_->Config().SectionExists(kCategory, "DSPPlugin3"));
}

TEST_F(BassDSPPluginTest, UnusablePluginsLeaveTheInputUnchanged) {
  for (const char* uri : {"http://example.org/not-installed", kRingMod2In1Out}) {
    SCOPED_TRACE(uri);
    instance_->Config().EraseCategory(kCategory);
    WriteEffect(0, uri, 0);
    Ref<TBassDSPPluginList> list = LoadList();
    const Frames from = Rendered();
    list->Attach(Create(Sine(0.25f)));
    Start();
    Render(300);
    // The tolerance is tight because the samples should pass through untouched, not merely at a
    // gain close to 1.
    EXPECT_NEAR(Peak(from, Rendered()), 0.25f, 1e-6f);
    list->Detach();
    channel_->stop();
  }
}

// Walks through the attach state of the list and its items: a second attach is refused, an added
// item joins at once, a detached item can return alone, and a failed attach leaves nothing
// attached.
TEST_F(BassDSPPluginTest, AttachingFollowsTheListAndItsRules) {
  WriteEffect(0, kAmp, 0, {"6"});
  Ref<TBassDSPPluginList> list = LoadList();
  const std::uint32_t id = Create(Dc(0.25f));
  list->Attach(id);
  EXPECT_EQ(list->GetChannel(), id);
  try {
    list->Attach(id);
    ADD_FAILURE() << "attached twice";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "VST plugins are already attached");
  }
  try {
    list->GetItem(0)->Attach(id);
    ADD_FAILURE() << "a plug-in attached twice";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Already attached");
  }

  // Inserted while attached: attached at once.
  Ref<TBassVSTPlugin> added = Make<TBassVSTPlugin>(data_);
  added->SetFilename(kAmp);
  list->Add(Ref<IInterface>(static_cast<IBassVSTPlugin*>(added.get())));
  EXPECT_EQ(added->GetChannel(), id);
  EXPECT_NE(added->GetVSTHandle(), 0u);

  list->Detach();
  EXPECT_EQ(list->GetChannel(), 0u);
  EXPECT_EQ(added->GetVSTHandle(), 0u);
  added->Reattach();
  EXPECT_NE(added->GetVSTHandle(), 0u) << "back on the channel of the last attach";
  added->Detach();

  // A channel that is gone: the handle error, and the list stays detached.
  channel_.reset();
  // Dropping the last reference in the test is followed by draining the reaper, after which the id
  // must no longer name a channel.
  engine_.drainReaper();
  try {
    list->Attach(id);
    ADD_FAILURE() << "attached to a freed channel";
  } catch (const EBassAudio& e) {
    EXPECT_EQ(e.Message(), BassErrorText(kaudio::Err::Handle));
  }
  EXPECT_EQ(list->GetChannel(), 0u);
  // The item must be detached too, not just the list; otherwise the attach to the next channel
  // would throw "Already attached".
  EXPECT_EQ(dynamic_cast<TBaseBassDSPPlugin*>(list->GetItem(0).get())->GetChannel(), 0u);
  const std::uint32_t next = Create(Dc(0.25f));
  list->Attach(next);
  EXPECT_NE(Plugin(list, 0)->GetVSTHandle(), 0u);
}

// No Detach is called: releasing the plug-in has to take its effect off the channel. The second
// render of 400 ms outlasts the 100 ms read-ahead, so its last frame was read after the removal.
TEST_F(BassDSPPluginTest, AFreedPluginLeavesItsChannel) {
  WriteEffect(0, kAmp, 0, {"12"});
  Ref<TBassDSPPluginList> list = LoadList();
  list->Attach(Create(Dc(0.25f)));
  Start();
  Render(300);
  EXPECT_NEAR(Left(Rendered() - 1), 0.25f * Db(12.0f), 1e-4f);
  list->Delete(0);
  list = nullptr;
  Render(400);
  EXPECT_NEAR(Left(Rendered() - 1), 0.25f, 1e-6f);
}

/// A null backend that checks every block its device plays: each sample must be the source
/// unprocessed or processed with one of the gains the test sets. Pacing threads only.
class CheckingBackend final : public kaudio::NullBackend {
 public:
  CheckingBackend() : kaudio::NullBackend(1, 2, 44100) {}
  // Atomic because the device's thread counts while the test thread reads. Wrong samples are
  // counted here and asserted later on the test thread.
  std::atomic<std::int64_t> blocks{0};
  std::atomic<std::int64_t> wrong{0};

 protected:
  void deliver(int, const float* data, Frames frames, int channels, int) override {
    for (Frames i = 0; i < frames * channels; ++i) {
      const float v = data[i];
      // Four values are accepted: silence, 0.25 unprocessed, about 0.499 at +6 dB and about 0.125
      // at -6 dB. Anything else means that a block was processed twice or with a damaged state.
      if (v != 0.0f && std::fabs(v - 0.25f) > 1e-6f && std::fabs(v - 0.25f * Db(6.0f)) > 1e-5f &&
          std::fabs(v - 0.25f * Db(-6.0f)) > 1e-5f)
        ++wrong;
    }
    ++blocks;
  }
};

TEST(BassDSPPluginThreadTest, AttachDetachAndParametersChangeWhileTheUpdateThreadReads) {
  // The engine owns the backend, so this pointer is valid only as long as the engine lives.
  auto* backend = new CheckingBackend;
  kaudio::Engine engine{std::unique_ptr<kaudio::Backend>(backend), kaudio::EngineOptions{}};
  auto device = engine.initDevice(1, 44100);
  Ref<TestBassManager> manager = Make<TestBassManager>(engine);
  Ref<TClientList> clients = Make<TClientList>();
  clients->AddStrong(Ref<IInterface>(static_cast<IBassManager*>(manager.get())));
  Ref<TestInstance> instance = MakeTestInstance();
  instance->SetClients(Ref<IClientList>(clients.get()));
  {
    auto channel = engine.createUser(kaudio::Format{44100, 2, true}, 0, 1, 50, Dc(0.25f));
    channel->play();
    Ref<TBassVSTPlugin> plugin = Make<TBassVSTPlugin>(Ref<IInstanceData>(instance.get()));
    plugin->SetFilename(kAmp);
    for (int i = 0; i < 60; ++i) {
      plugin->Attach(channel->id());
      for (int k = 0; k < 20; ++k) {
        // The last step has k = 19, which is odd, so each round ends at +6 dB; that is the value
        // expected after the final detach.
        plugin->SetParam(0, k % 2 ? 6.0f : -6.0f);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // In 20 of the 60 rounds the priority is set while attached, which brings plug-in
      // replacement into the race as well.
      if (i % 3 == 0) plugin->SetPriority(i);
      plugin->Detach();
    }
    const auto start = std::chrono::steady_clock::now();
    // Waits until enough blocks were checked for a count of zero wrong samples to mean something,
    // but gives up after kPatience so that a stalled device fails the test instead of hanging it.
    while (backend->blocks.load() < 20 && std::chrono::steady_clock::now() - start < test::kPatience)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(backend->blocks.load(), 20);
    EXPECT_EQ(backend->wrong.load(), 0);
    EXPECT_EQ(plugin->GetParam(0), 6.0f) << "the last value set, kept at the detach";
  }
  // The scope above has released the plug-in and the channel, so the reaper is drained before the
  // device goes.
  engine.drainReaper();
  device.reset();
  instance->Dispatcher().Stop();
  instance->SetClients(nullptr);
}

}  // namespace
}  // namespace kes::test
