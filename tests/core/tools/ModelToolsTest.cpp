/*
 * Checks the helpers that turn playlist items, file type lists and modules into texts, dialog
 * filters and calls, against a test instance that each fixture test gets anew. A test puts its
 * state, such as a factory, a module list or options, into that instance, calls the helper with
 * data_ and compares the text, the log or the error. What a test lends to the instance it takes
 * out again before its own locals die. The bug report test at the end stands apart from the
 * fixture, because it changes the whole process and does so in a child.
 */
#include "core/tools/ModelTools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/interfaces/IScripting.h"
#include "core/module/BaseModule.h"
#include "core/module/ModuleList.h"
#include "core/object/Exceptions.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/TimeValue.h"
#include "platform/os/CrashReporter.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

constexpr char kPattern[] = "nn:ss";

// Puts the separator between parts only, so an empty list gives an empty text and a single part
// stands alone. This matches a countdown text in which no ramp is ahead.
std::string Joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : separator) + parts[i];
  return text;
}

class ModelToolsTest : public ::testing::Test {
 protected:
  // The body runs before the members are released, so the dispatcher is stopped while the instance
  // still exists.
  ~ModelToolsTest() override { instance_->Dispatcher().Stop(); }

  Ref<TestInstance> instance_ = MakeTestInstance();
  // Must stay below instance_: members are initialized in order of declaration, and this one is
  // built from the pointer held there.
  Ref<IInstanceData> data_{instance_.get()};
};

/// One ramp situation; positions in seconds, -1 for no source.
struct RampCase {
  const char* name;
  std::int64_t cueIn;
  std::int64_t duration;
  // Positions of Ramp 1, 2 and 3. A 0 gives no countdown of its own and shows up only as a zero
  // when showZero is set.
  std::int64_t ramps[3];
  // A negative value makes the test pass a null source, so the position has to come from the
  // item's cue in.
  std::int64_t sourcePosition;
  bool cueableSource;
  bool nextOnly;
  bool showZero;
  /// The countdowns in seconds that the text shows, in order (0 for a shown zero).
  std::vector<std::int64_t> countdowns;
};

// A countdown is the ramp position, held between the cue in and the display end, minus the current
// position. From 5 s, ramps at 12 and 20 give 7 and 15. With a duration of 30 a ramp at 40 counts
// as 30, so 30 - 5 = 25; with a cue in of 10 a ramp at 8 counts as 10, so from 2 s it is 8. With
// showZero the "all ramps" rows hold three entries, one per ramp, while a "next ramp" row holds
// one.
const RampCase kRampCases[] = {
    {"next ramp from 5 s", 0, 180, {12, 20, 0}, 5, true, true, false, {7}},
    {"all ramps from 5 s", 0, 180, {12, 20, 0}, 5, true, false, false, {7, 15}},
    {"all ramps from 5 s with zeros", 0, 180, {12, 20, 0}, 5, true, false, true, {7, 15, 0}},
    {"next ramp from 15 s passes Ramp 1", 0, 180, {12, 20, 0}, 15, true, true, false, {5}},
    {"all ramps from 15 s", 0, 180, {12, 20, 0}, 15, true, false, false, {5}},
    {"all ramps from 15 s with zeros", 0, 180, {12, 20, 0}, 15, true, false, true, {0, 5, 0}},
    {"nearest position wins, not the lowest number", 0, 180, {30, 20, 0}, 5, true, true, false, {15}},
    {"no ramp ahead", 0, 180, {12, 20, 0}, 25, true, true, false, {}},
    {"no ramp ahead with zero", 0, 180, {12, 20, 0}, 25, true, true, true, {0}},
    {"a ramp beyond the display end counts to the end", 0, 30, {40, 0, 0}, 5, true, true, false, {25}},
    {"a ramp at 0 is never ahead", 0, 180, {0, 20, 0}, 0, true, true, false, {20}},
    {"a ramp before the cue in counts to the cue in", 10, 180, {8, 0, 0}, 2, true, true, false, {8}},
    {"without a source the cue in is the position", 3, 180, {12, 0, 0}, -1, true, true, false, {9}},
    {"a source without a timeline counts from the cue in", 3, 180, {12, 0, 0}, 10, false, true, false, {9}},
};

TEST_F(ModelToolsTest, RampCountdownsFollowPositionRampsAndEnds) {
  // The two functions under test format differently, one from a time value and one from a
  // date-time, so each needs its own way to build the expected text.
  const auto timeText = [](TTimeValue v) { return FormatTimeValue(kPattern, false, v); };
  const auto dateText = [](TTimeValue v) { return FormatDateTimeEx(kPattern, TimeValueToDateTime(v)); };
  // The expected texts come from the formatters themselves. This one literal check stops the test
  // early if the pattern does not give minutes and seconds.
  ASSERT_EQ(timeText(Seconds(7)), "00:07");
  for (const RampCase& c : kRampCases) {
    SCOPED_TRACE(c.name);
    Ref<TFakePlaylistItem> item = Make<TFakePlaylistItem>(data_);
    item->SetDuration(Seconds(c.duration));
    item->SetCuePosition(ptCueIn, Seconds(c.cueIn));
    item->SetCuePosition(ptRamp1, Seconds(c.ramps[0]));
    item->SetCuePosition(ptRamp2, Seconds(c.ramps[1]));
    item->SetCuePosition(ptRamp3, Seconds(c.ramps[2]));
    // The helpers take interface references, so the fake is cast to the interface and held a
    // second time; item stays available for the setters of the fake.
    Ref<IPlaylistItem> asItem(static_cast<IPlaylistItem*>(item.get()));
    Ref<IAudioSource> source;
    if (c.sourcePosition >= 0) {
      FakeSourceScript script;
      // When false, the position set below must have no effect: with the cue in at 3, a ramp at 12
      // and the source at 10, the countdown is 12 - 3 = 9 and not 2.
      script.cueable = c.cueableSource;
      Ref<FakeSource> fake = Make<FakeSource>(data_, asItem, script, "Test");
      fake->SetPosition(Seconds(c.sourcePosition));
      source = Ref<IAudioSource>(static_cast<IAudioSource*>(fake.get()));
    }
    std::vector<std::string> times;
    std::vector<std::string> dates;
    for (std::int64_t countdown : c.countdowns) {
      times.push_back(timeText(Seconds(countdown)));
      dates.push_back(dateText(Seconds(countdown)));
    }
    // The fifth argument stays false throughout this test; only nextOnly and showZero vary with
    // the row.
    EXPECT_EQ(FormatRampCountdown(asItem, source, kPattern, c.nextOnly, false, c.showZero, " / "),
              Joined(times, " / "));
    // The date-time variant has no parameter for showing zeros, so rows that expect them cannot be
    // applied to it.
    if (!c.showZero) {
      EXPECT_EQ(FormatRampCountdownDateTime(asItem, source, c.nextOnly, kPattern, " / "),
                Joined(dates, " / "));
    }
  }
}

// Only Ramp 2 is set and there is no source. The date-time text therefore holds a single countdown
// of 20 s, while the time value text with showZero fills the places of Ramp 1 and Ramp 3 with
// 00:00.
TEST_F(ModelToolsTest, ADateTimeCountdownShowsNoZeros) {
  Ref<TFakePlaylistItem> item = Make<TFakePlaylistItem>(data_);
  item->SetDuration(Seconds(180));
  item->SetCuePosition(ptRamp2, Seconds(20));
  Ref<IPlaylistItem> asItem(static_cast<IPlaylistItem*>(item.get()));
  EXPECT_EQ(FormatRampCountdownDateTime(asItem, nullptr, false, kPattern, "|"),
            FormatDateTimeEx(kPattern, TimeValueToDateTime(Seconds(20))));
  EXPECT_EQ(FormatRampCountdown(asItem, nullptr, kPattern, false, false, true, "|"), "00:00|00:20|00:00");
}

TEST_F(ModelToolsTest, ANonCueableItemHasNoCountdown) {
  Ref<TFakePlaylistItem> item = Make<TFakePlaylistItem>(data_);
  item->SetDuration(Seconds(180));
  item->SetCuePosition(ptRamp1, Seconds(12));
  // The ramp at 12 s would otherwise give a countdown. Without the capability to be cued, the text
  // stays empty even though showZero is true in the calls below.
  item->SetCapabilities({picPlayable});
  Ref<IPlaylistItem> asItem(static_cast<IPlaylistItem*>(item.get()));
  for (bool nextOnly : {true, false}) {
    EXPECT_EQ(FormatRampCountdown(asItem, nullptr, kPattern, nextOnly, false, true, " / "), "");
    EXPECT_EQ(FormatRampCountdownDateTime(asItem, nullptr, nextOnly, kPattern, " / "), "");
  }
  // A missing item is accepted and gives the empty text as well, not a zero.
  EXPECT_EQ(FormatRampCountdown(nullptr, nullptr, kPattern, true, false, true, " / "), "");
}

// Each line has the form description=masks and becomes description|masks|. Without the extra
// entries the text ends in a bar; with them it starts with the union of the masks, in the order of
// the lines, and ends in the entry for all files without a closing bar.
TEST_F(ModelToolsTest, FileDialogFiltersPairDescriptionsAndMasks) {
  Ref<TStringsAdapter> filters = TStringsAdapter::Create();
  filters->Add("Kestrova playlist=*.kxp");
  filters->Add("M3U playlist=*.m3u;*.m3u8");
  const Ref<IStrings> lines(filters.get());
  EXPECT_EQ(BuildFileDialogFilter(lines, false), "Kestrova playlist|*.kxp|M3U playlist|*.m3u;*.m3u8|");
  EXPECT_EQ(BuildFileDialogFilter(lines, true),
            "All supported files|*.kxp;*.m3u;*.m3u8|Kestrova playlist|*.kxp|M3U playlist|*.m3u;*.m3u8|"
            "All files|*.*");
  // No list at all gives an empty filter instead of an error.
  EXPECT_EQ(BuildFileDialogFilter(nullptr, false), "");
}

TEST_F(ModelToolsTest, TheProgramsOwnFileTypesHaveFixedFilters) {
  EXPECT_EQ(GetDesktopOpenFilter(),
            "All supported files|*.kxd;*.kxt|Kestrova desktop or template (*.kxd;*.kxt)|*.kxd;*.kxt|"
            "Kestrova desktop (*.kxd)|*.kxd|Kestrova desktop template (*.kxt)|*.kxt|All files|*.*");
  EXPECT_EQ(GetDesktopSaveFilter(),
            "Kestrova desktop (*.kxd)|*.kxd|Kestrova desktop template (*.kxt)|*.kxt|All files|*.*");
  EXPECT_EQ(GetScriptFileFilter(), "KestrovaScript files (*.kxs)|*.kxs|All files|*.*");
  EXPECT_EQ(GetActionListFileFilter(), "Kestrova Action List (*.kxa)|*.kxa|All files|*.*");
}

TEST_F(ModelToolsTest, TheAudioFilterListsTheSupportedExtensions) {
  instance_->GetSupportedFileExtensions()->Add(".mp3");
  instance_->GetSupportedFileExtensions()->Add(".wav");
  EXPECT_EQ(GetAudioFileFilter(data_), "Audio files (*.mp3;*.wav)|*.mp3;*.wav|All files|*.*");
}

/// A storage class with fixed filter lines. Any thread.
class FakeStorageClass : public TInterfacedObject, public virtual IFileStorageClass {
 public:
  FakeStorageClass(std::string id, std::vector<std::string> lines)
      : id_(std::move(id)), lines_(std::move(lines)) {}
  std::string GetClassID() override { return id_; }
  std::string GetClassDescription() override { return id_; }
  std::string GetClassCategory() override { return {}; }
  void InitializeClass(const Ref<IInstanceData>&) override {}
  // The filter is built from the class objects alone, so nothing has to be created here.
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>&) override { return nullptr; }
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>&, const TVariantArray&) override {
    return nullptr;
  }
  bool SupportsExtension(const std::string&) override { return false; }
  // Builds a new list on each call, so a caller that changes its list does not change the lines
  // kept here.
  Ref<IStrings> GetFileFilter() override {
    Ref<TStringsAdapter> lines = TStringsAdapter::Create();
    for (const std::string& line : lines_)
      lines->Add(line);
    return Ref<IStrings>(lines.get());
  }

 private:
  std::string id_;
  std::vector<std::string> lines_;
};

TEST_F(ModelToolsTest, ThePlaylistImportFilterGathersTheImportersInOrder) {
  // Lives on the stack and is lent to the instance by address, so the instance must let go of it
  // before this test returns.
  TFactory factory{data_};
  instance_->SetFactory(&factory);
  factory.RegisterClass(IPlaylistImporter::IID,
                        Make<FakeStorageClass>("KXP", std::vector<std::string>{"KXP=*.kxp"}), 0);
  // Registered between the two importers on purpose: its *.out mask must not turn up in the import
  // filter, and the importers must still follow each other in order of registration.
  factory.RegisterClass(IPlaylistExporter::IID,
                        Make<FakeStorageClass>("Out", std::vector<std::string>{"Out=*.out"}), 0);
  factory.RegisterClass(IPlaylistImporter::IID,
                        Make<FakeStorageClass>("M3U", std::vector<std::string>{"M3U=*.m3u", "M3U8=*.m3u8"}),
                        0);
  EXPECT_EQ(GetPlaylistImportFilter(data_),
            "All supported files|*.kxp;*.m3u;*.m3u8|KXP|*.kxp|M3U|*.m3u|M3U8|*.m3u8|All files|*.*");
  // Detaches the local factory and at the same time sets up the last check: with no factory the
  // entry for all supported files remains, but its mask is empty.
  instance_->SetFactory(nullptr);
  EXPECT_EQ(GetPlaylistImportFilter(data_), "All supported files||All files|*.*");
}

/// A module without the scripting interface. Main thread, as TBaseModule.
class TPlainModule : public TBaseModule {
  KES_CLASS(TPlainModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
};
KES_DEFINE_CLASS(TPlainModule)

/// A scripting module that records the files it was asked to run. Test thread only.
class TFakeScriptModule : public TBaseModule, public virtual IScriptingModule {
  KES_CLASS(TFakeScriptModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  // Only notes the name, so the test can tell which module was asked and with what file.
  void RunScript(const std::string& fileName) override { runs.push_back(fileName); }
  Ref<INotificationScriptList> GetNotificationScripts() override { return nullptr; }
  std::vector<std::string> runs;
};
KES_DEFINE_CLASS(TFakeScriptModule)

TEST_F(ModelToolsTest, FindModuleAnswersTheFirstLoadedModuleWithTheInterface) {
  Ref<TModuleList> modules = Make<TModuleList>();
  Ref<TPlainModule> plain = Make<TPlainModule>(data_);
  Ref<TFakeScriptModule> first = Make<TFakeScriptModule>(data_);
  Ref<TFakeScriptModule> second = Make<TFakeScriptModule>(data_);
  // The plain pointers are borrowed for the loop; the three references above keep the modules
  // alive meanwhile.
  for (IModule* module : std::vector<IModule*>{plain.get(), first.get(), second.get()})
    modules->Add(Ref<IModule>(module));
  instance_->SetModules(Ref<IModuleList>(modules.get()));

  EXPECT_TRUE(SameObject(FindModule(data_, IScriptingModule::IID, false), first));
  // All three modules answer to IModule, so the first in the list wins. The scripting search above
  // has to pass over the plain module to reach its match.
  EXPECT_TRUE(SameObject(FindModule(data_, IModule::IID, true), plain));
  EXPECT_FALSE(FindModule(data_, IGetCommandList::IID, false));
  try {
    // The last argument decides what a failed search does: false gives a null reference, as
    // checked above, and true raises.
    FindModule(data_, IGetCommandList::IID, true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Module not found");
  }

  RunScript(data_, "/srv/scripts/jingle.kxs");
  EXPECT_EQ(first->runs, std::vector<std::string>{"/srv/scripts/jingle.kxs"});
  // Only the first match runs the script; it is not handed to every scripting module.
  EXPECT_TRUE(second->runs.empty());
  instance_->SetModules(nullptr);
}

TEST_F(ModelToolsTest, RunScriptWithoutAScriptingModuleRaises) {
  // Covers both ways to find nothing: no module list in the instance, and a list whose only module
  // lacks the interface. Both must end in the same message.
  for (bool withList : {false, true}) {
    SCOPED_TRACE(withList);
    Ref<TModuleList> modules = Make<TModuleList>();
    modules->Add(Ref<IModule>(Make<TPlainModule>(data_).get()));
    instance_->SetModules(withList ? Ref<IModuleList>(modules.get()) : nullptr);
    try {
      RunScript(data_, "a.kxs");
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), "Module not found");
    }
    EXPECT_FALSE(FindModule(data_, IScriptingModule::IID, false));
  }
  instance_->SetModules(nullptr);
}

TEST_F(ModelToolsTest, ABugReportWithoutTheCrashReporterIsNotClaimed) {
  // The checks below hold only in a process without the handlers, so the test stops here if
  // another test has installed them.
  ASSERT_EQ(os::CrashReportFile(), "") << "this process must not have installed the crash reporter";
  SaveBugReport(data_);
  // Outside debug mode the call does nothing, not even log that the reporter is absent.
  EXPECT_TRUE(instance_->Logger().Entries().empty());
  instance_->SetOptions(TGlobalOptions{goDebugMode});
  SaveBugReport(data_);
  const std::vector<CapturingLogger::Entry> entries = instance_->Logger().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, lcError);
  EXPECT_EQ(entries[0].text, "Bug report not saved: the crash reporter is not installed");
}

// A file that cannot be opened gives an empty string. The child below relies on this when it
// checks that no report has been written yet.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The crash reporter is installed for the whole process: the child of a death test installs it,
// so the other tests keep their process as it was. No instance lives while it forks.
TEST(ModelToolsBugReportTest, ABugReportIsWrittenOnlyInDebugMode) {
  // In this style the child is forked and goes straight on with the statement, so it uses the same
  // report path as the parent.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempFolder folder;
  const std::string report = folder.File("bugreport.txt");
  // Failed expectations in the child would not reach the parent, so the child reports through its
  // exit code: bit 1 for a log entry or report outside debug mode, bit 2 for a wrong log after it,
  // hence 3 for both. The inner block releases the instance before the exit. _Exit runs no
  // destructors, so the child leaves the TempFolder object alone and the parent can read the
  // report.
  EXPECT_EXIT(
      {
        os::InstallCrashHandlers(report);
        int status = 0;
        {
          Ref<TestInstance> instance = MakeTestInstance();
          Ref<IInstanceData> data(instance.get());
          SaveBugReport(data);
          if (!instance->Logger().Entries().empty() || !ReadFile(report).empty()) status |= 1;
          instance->SetOptions(TGlobalOptions{goDebugMode});
          SaveBugReport(data);
          const std::vector<CapturingLogger::Entry> entries = instance->Logger().Entries();
          if (entries.size() != 1 || entries[0].category != lcError ||
              entries[0].text != "Bug report saved as " + report)
            status |= 2;
          instance->Dispatcher().Stop();
        }
        std::_Exit(status);
      },
      ::testing::ExitedWithCode(0), "");
  // Read in the parent, after the child has ended, which also shows that the report was on disk by
  // then.
  const std::string text = ReadFile(report);
  EXPECT_NE(text.find("Bug report"), std::string::npos) << text;
  EXPECT_NE(text.find("Back trace:"), std::string::npos) << text;
}

}  // namespace
}  // namespace kes::test
