/*
 * Takes a real instance through its life: construction from INI files, modules, observers,
 * asynchronous work, remote commands and Finalize. Each test makes its instance with Create, which
 * counts it, and finalises it before the last reference goes; TearDown then waits until as many
 * instances were destroyed as were created. Observers and work items can run on other threads, so
 * what they collect is guarded by a mutex and awaited by polling. Log entries serve as evidence
 * for what happened inside.
 */
#include "core/instance/InstanceData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "core/config/IniFileConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IModule.h"
#include "core/interfaces/IStrings.h"
#include "core/messaging/MessageQueue.h"
#include "core/messaging/SimpleThread.h"
#include "core/module/BaseModule.h"
#include "core/tools/FileTools.h"
#include "core/tools/StringList.h"
#include "core/tools/StringsAdapter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::WaitUntil;

/// An instance whose configuration is the INI files of <root>/config; it counts its
/// destructions so a test can see that Finalize broke every cycle.
class TTestedInstance final : public TInstanceData {
 public:
  // The counter is held by reference because it is read after the instance is gone. It belongs to
  // the fixture.
  TTestedInstance(std::string root, std::atomic<int>& destroyed)
      : TInstanceData(std::move(root)), destroyed_(destroyed) {}
  ~TTestedInstance() override { ++destroyed_; }
  std::string GetProductName() override { return "Kestrova"; }
  using TInstanceData::Notify;

 protected:
  std::string ClassName() const override { return "TTestedInstance"; }
  Ref<IConfiguration> CreateConfig() override {
    // The root folder ends with a slash, so "config" can be appended directly.
    return Make<TIniFileConfiguration>(GetRootFolder() + "config");
  }

 private:
  std::atomic<int>& destroyed_;
};

/// A module that records what happens to it.
class TRecordingModule final : public TBaseModule {
  KES_CLASS(TRecordingModule, TBaseModule)
 public:
  // The journal is shared by several modules and held by reference, so it must live until the
  // instance has finalised them.
  TRecordingModule(Ref<IInstanceData> instance, std::string id, std::vector<std::string>& journal)
      : TBaseModule(std::move(instance)), id_(std::move(id)), journal_(journal) {}
  std::string GetID() override { return id_; }
  void Initialize() override { journal_.push_back("init " + id_); }
  // The entry is made before the base class cleans up, so the journal shows the order in which the
  // modules were reached.
  void Finalize() override {
    journal_.push_back("final " + id_);
    TBaseModule::Finalize();
  }

 private:
  std::string id_;
  std::vector<std::string>& journal_;
};
KES_DEFINE_CLASS(TRecordingModule)

class InstanceDataTest : public ::testing::Test {
 protected:
  // Has to be called before Create, since the instance reads its settings while it is constructed.
  // The folder is created first because an output stream does not create one.
  void WriteIni(const std::string& text) {
    std::filesystem::create_directories(folder_.File("config"));
    std::ofstream(folder_.File("config/Kestrova.ini")) << text;
  }
  // Counts before constructing; TearDown compares this number with the destructions.
  Ref<TTestedInstance> Create() {
    ++created_;
    return Make<TTestedInstance>(folder_.File(""), destroyed_);
  }
  // The last reference to a finalized instance can sit in a message thread that is still winding
  // down; the counter it touches in its destructor must outlive that.
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([&] { return destroyed_.load() == created_; }))
        << "a reference cycle kept an instance alive";
  }
  // Returns the messages in the order of the log's entries, so index 0 is the first thing that was
  // logged.
  std::vector<std::string> LogTexts(const Ref<TInstanceData>& instance) {
    std::vector<std::string> texts;
    auto entries = As<ILoggerEx>(instance->GetLogger())->GetEntries();
    for (std::int32_t i = 0; i < entries->GetCount(); ++i)
      texts.push_back(entries->GetItem(i)->GetMessage());
    return texts;
  }

  test::TempFolder folder_;
  std::atomic<int> destroyed_{0};
  int created_ = 0;
};

TEST_F(InstanceDataTest, ReadsItsSettingsAtConstruction) {
  WriteIni(
      "[Options]\nExtraFileExtensions=MP4 FLAC\nKMDFolder=/srv/kmd\nGoDebugMode=on\n"
      "[Regions]\nItem0=North\nItem2=South\n"
      "[EnabledFeatures]\nMixdown=off\n");
  auto instance = Create();
  EXPECT_EQ(instance->GetRootFolder(), folder_.Path().string() + "/");
  // "MP4 FLAC" comes out in lower case, with a leading dot and sorted: ".flac" before ".mp4".
  auto extensions = instance->GetSupportedFileExtensions();
  ASSERT_EQ(extensions->GetCount(), 2);
  EXPECT_EQ(extensions->GetItem(0), ".flac");
  EXPECT_EQ(extensions->GetItem(1), ".mp4");
  extensions->Add(".FLAC");
  EXPECT_EQ(extensions->GetCount(), 2) << "compared without regard to case";
  // The INI text has Item0 and Item2 but no Item1. North is the one region read; South, behind the
  // gap, is not taken up.
  EXPECT_EQ(instance->GetRegions()->GetCount(), 1);
  EXPECT_EQ(instance->GetRegions()->GetItem(0), "North");
  EXPECT_EQ(instance->GetKMDFolder(), "/srv/kmd");
  // The INI text does not mention this option, so the check shows its default. The same holds for
  // the two features after Mixdown, one off and one on by default.
  EXPECT_TRUE(instance->GetOptions().Contains(goStartOnAir));
  EXPECT_FALSE(instance->GetFeatures().Contains(mfMixdown));
  EXPECT_FALSE(instance->GetFeatures().Contains(mfDirectoryContextMenu));
  EXPECT_TRUE(instance->GetFeatures().Contains(mfExtraPFL));
  EXPECT_EQ(instance->GetRepositoryItem(riHookOpener), nullptr);
  const auto texts = LogTexts(instance);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "Kestrova Version " + GetVersionString(true, true) + " is starting...");
  // The services have different interface types. Casting them to void pointers lets one loop check
  // them all for null.
  for (auto* service :
       {static_cast<void*>(instance->GetFactory().get()), static_cast<void*>(instance->GetLogger().get()),
        static_cast<void*>(instance->GetRemoteController().get()),
        static_cast<void*>(instance->GetDatabases().get()),
        static_cast<void*>(instance->GetFileManager().get()),
        static_cast<void*>(instance->GetDeviceConfig().get()),
        static_cast<void*>(instance->GetAudioDevices().get())})
    EXPECT_NE(service, nullptr);
  instance->Finalize();
}

TEST_F(InstanceDataTest, EngineInfoFromTheConfigurationWithoutAnEngine) {
  auto instance = Create();
  // The same info object is used before and after the settings change. Its numbers must follow the
  // configuration, so it may not keep what it read first.
  Ref<IEngineInfo> info = instance->GetEngineInfo();
  EXPECT_EQ(info->GetPlaybackControlCount(), 1);
  EXPECT_EQ(info->GetPlayerCount(0), 2);
  EXPECT_EQ(info->GetCartPlayerCount(), 6);
  instance->GetConfig()->WriteOnOff(ccMain, "Cartwall", "Enabled", false);
  instance->GetConfig()->WriteInteger(ccMain, "Playlist1", "PlayerCount", 4);
  EXPECT_EQ(info->GetCartPlayerCount(), 0);
  // Index 1 goes with the section Playlist1, whose player count was set to 4 above.
  EXPECT_EQ(info->GetPlayerCount(1), 4);
  EXPECT_EQ(instance->GetEngine(), nullptr);
  instance->Finalize();
}

TEST_F(InstanceDataTest, ModulesAreLoggedInitialisedAndFinalisedInReverse) {
  auto instance = Create();
  std::vector<std::string> journal;
  instance->AddModule(Make<TRecordingModule>(Ref<IInstanceData>(instance.get()), "Core", journal));
  instance->AddModule(Make<TRecordingModule>(Ref<IInstanceData>(instance.get()), "Playout", journal));
  EXPECT_EQ(instance->GetModules()->GetCount(), 2);
  const auto texts = LogTexts(instance);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Loading module Playout..."), texts.end());
  // The journal is a local variable declared after the instance and is destroyed before it. The
  // modules therefore have to write their last entries here, while it still exists.
  instance->Finalize();
  EXPECT_EQ(journal, (std::vector<std::string>{"init Core", "init Playout", "final Playout", "final Core"}));
}

TEST_F(InstanceDataTest, StartupAndShutdownReachObservers) {
  auto instance = Create();
  std::mutex mutex;
  std::vector<std::pair<std::string, std::int32_t>> seen;
  {
    // The block ends the queue before the results are compared and before the instance is
    // finalised. The vector and the mutex stand outside because the handler uses them by
    // reference.
    TSyncMessageQueue queue(Ref<IInstanceData>(instance.get()), "Observer");
    queue.SetHandler([&](const Ref<IBaseMessage>& message) {
      std::lock_guard lock(mutex);
      seen.emplace_back(message->GetMessageType(),
                        message->GetDataCount() > 0 ? message->GetData(0).AsInteger() : -1);
      EXPECT_EQ(message->GetSender(), 0);
    });
    queue.Observe(Ref<IObservable>(instance.get()));
    instance->Startup(TRunMode::rmDatabase);
    instance->Shutdown();
  }
  // The vector is read without the lock here, which relies on the queue being gone.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int32_t>>{{"INSTANCE_STARTUP", 3},
                                                                     {"INSTANCE_SHUTDOWN", -1}}));
  instance->Finalize();
}

/// Work for the asynchronous queue: notes its turn and its thread's name.
class TNote final : public TInterfacedObject, public virtual IRunnable {
 public:
  TNote(int turn, std::vector<std::string>& notes, std::mutex& mutex)
      : turn_(turn), notes_(notes), mutex_(mutex) {}
  // Notes the turn together with the name of the thread it runs on, for example "0 MessageThread
  // TTestedInstance".
  void Run() override {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::to_string(turn_) + " " + ThreadRegistry::Name(ThreadRegistry::CurrentTid()));
  }

 private:
  int turn_;
  std::vector<std::string>& notes_;
  std::mutex& mutex_;
};

TEST_F(InstanceDataTest, AsyncWorkRunsInOrderOnTheInstancesThread) {
  auto instance = Create();
  std::mutex mutex;
  std::vector<std::string> notes;
  for (int i = 0; i < 20; ++i)
    instance->ExecuteAsync(Make<TNote>(i, notes, mutex));
  // Polls up to 500 times with 10 milliseconds between, about 5 seconds. The inner block releases
  // the mutex before the sleep; otherwise the work items could not add their notes.
  for (int wait = 0; wait < 500; ++wait) {
    {
      std::lock_guard lock(mutex);
      if (notes.size() == 20) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(notes.size(), 20u);
  // Index and turn must agree, which proves the order of the queue, and the thread name proves
  // that the caller's thread did not do the work.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(notes[i], std::to_string(i) + " MessageThread TTestedInstance");
  instance->Finalize();
}

TEST_F(InstanceDataTest, SettingsReachTheDiskAtFinalizeAndNothingIsLeftAlive) {
  // The file is written first so that it can be read below, before the instance has saved
  // anything.
  WriteIni("[Options]\nKMDFolder=\n");
  {
    auto instance = Create();
    instance->GetConfig()->WriteString(ccMain, "Station", "Name", "Radio Kestrel");
    // A written setting stays in memory at first; the file does not have it until Finalize.
    EXPECT_EQ(ReadWholeFile(folder_.File("config/Kestrova.ini")).find("Radio Kestrel"), std::string::npos);
    instance->Finalize();
    EXPECT_NE(ReadWholeFile(folder_.File("config/Kestrova.ini")).find("Radio Kestrel"), std::string::npos);
    // Finalize lets go of the configuration although the instance itself still lives through the
    // local reference, so the counter is still 0.
    EXPECT_EQ(instance->GetConfig(), nullptr);
    EXPECT_EQ(destroyed_.load(), 0);
  }
  EXPECT_TRUE(WaitUntil([&] { return destroyed_.load() == 1; }))
      << "a reference cycle kept the instance alive";
}

TEST_F(InstanceDataTest, OnAirCommandsAndTheSystemLogCommand) {
  auto instance = Create();
  instance->Initialize();
  std::mutex mutex;
  std::vector<bool> changes;
  TSyncMessageQueue queue(Ref<IInstanceData>(instance.get()), "Observer");
  queue.SetHandler([&](const Ref<IBaseMessage>& message) {
    // Other messages of the instance arrive here too and are left out, so the count speaks of
    // on-air changes alone.
    if (message->GetMessageType() != "INSTANCE_ONAIRCHANGE") return;
    std::lock_guard lock(mutex);
    changes.push_back(message->GetData(0).AsBoolean());
  });
  queue.Observe(Ref<IObservable>(instance.get()));
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return changes.size();
  };
  Ref<IRemoteController> remotes = instance->GetRemoteController();
  // The single command is awaited before the batch is sent, so the batch starts from a known
  // state, on air.
  remotes->ExecuteCommand("ON AIR");
  ASSERT_TRUE(WaitUntil([&] { return count() == 1; }));
  // Starting on air, the first ON AIR does nothing, the two toggles give false and true, "on air"
  // adds no change, and "OFF AIR " gives false. With the first change that makes 4.
  remotes->ExecuteCommand("ON AIR;ON/OFF AIR;ON/OFF AIR;on air;OFF AIR ");
  ASSERT_TRUE(WaitUntil([&] { return count() == 4; }));
  // The last command tells when the batch has been handled (commands run in their order).
  remotes->ExecuteCommand("SYSTEMLOG  two words;SYSTEMLOG;systemlog lower;SYSTEMLOGX y;OFF AIR;ON AIR");
  // The state is off air by now, so OFF AIR is silent and the closing ON AIR makes the fifth
  // change. Once it has arrived, the log commands before it have been handled too.
  ASSERT_TRUE(WaitUntil([&] { return count() == 5; }));
  {
    std::lock_guard lock(mutex);
    // A second ON AIR or OFF AIR changes nothing; the trailing blank of "OFF AIR " is trimmed.
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false, true}));
  }
  EXPECT_TRUE(instance->GetOnAir());
  const auto texts = LogTexts(instance);
  // Both blanks after the command word are dropped, and the blank inside the text is kept.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "two words"), 1);
  for (const std::string& text : texts) {
    // SYSTEMLOG must be written in capitals and end as a word: neither "systemlog lower" nor
    // "SYSTEMLOGX y" may put its text into the log.
    EXPECT_NE(text, "lower");
    EXPECT_NE(text, "y");
  }
  // Unlike in the startup test, the queue lives to the end of the function, so it is detached
  // before the instance is finalised.
  queue.Unobserve(Ref<IObservable>(instance.get()));
  instance->Finalize();
}

/// A module with commands of its own, one of them a built-in one in other case.
class TCommandModule final : public TBaseModule, public virtual IGetCommandList {
  KES_CLASS(TCommandModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  // One command is new and one differs from a built-in command in case alone, which tests both
  // merging and the removal of duplicates.
  Ref<IStrings> GetCommandList() override {
    Ref<IStrings> list = TStringsAdapter::Create();
    list->Add("MIXER FADER 1 UP");
    list->Add("on air");
    return list;
  }
};
KES_DEFINE_CLASS(TCommandModule)

TEST_F(InstanceDataTest, CommandPickList) {
  WriteIni("[Cartwall]\nEnabled=off\n");
  auto instance = Create();
  instance->AddModule(Make<TCommandModule>(Ref<IInstanceData>(instance.get())));
  Ref<IStrings> list = instance->GetCommandList();
  std::vector<std::string> commands;
  for (int i = 0; i < list->GetCount(); ++i)
    commands.push_back(list->GetItem(i));
  // This helper and the next capture the vector by reference, so they also work on the second list
  // after it has been refilled.
  const auto has = [&](const std::string& c) {
    return std::find(commands.begin(), commands.end(), c) != commands.end();
  };
  const auto countWith = [&](const std::string& part) {
    return std::count_if(commands.begin(), commands.end(),
                         [&](const std::string& c) { return c.find(part) != std::string::npos; });
  };
  // The playlist has two players by default, which leaves one pair to swap, 1 and 2.
  EXPECT_EQ(countWith(" SWAP "), 1);
  EXPECT_TRUE(has("PLAYLIST 1 SWAP 1 2"));
  EXPECT_EQ(countWith("CARTWALL"), 0);
  EXPECT_TRUE(has("PLAYER 1-2 START/PAUSE/STOP"));
  EXPECT_FALSE(has("PLAYER 1-1 NEXT"));
  EXPECT_TRUE(has("PLAYER 1-1 OPTION AutoLoad ON/OFF"));
  EXPECT_TRUE(has("PFL HOOKFADE TEST"));
  EXPECT_TRUE(has("PLAYLIST 1 OPTION LiveBacktiming OFF"));
  EXPECT_FALSE(has("PLAYLIST 1 OPTION AllowAutomation ON"));
  EXPECT_TRUE(has("MIXER FADER 1 UP"));
  // Adding the counts of both spellings accepts either one but not both. "ON/OFF AIR" does not
  // disturb the sum, since it contains neither.
  EXPECT_EQ(countWith("ON AIR") + countWith("on air"), 1) << "the module's \"on air\" is the built-in one";
  EXPECT_TRUE(has("ON/OFF AIR"));
  EXPECT_TRUE(
      std::is_sorted(commands.begin(), commands.end(),
                     [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; }));

  // The list is built anew on each call, so switching the cartwall on shows in the next one
  // without a new instance.
  instance->GetConfig()->WriteOnOff(ccMain, "Cartwall", "Enabled", true);
  list = instance->GetCommandList();
  commands.clear();
  for (int i = 0; i < list->GetCount(); ++i)
    commands.push_back(list->GetItem(i));
  // The cartwall has 6 players by default: number 6 has commands and number 7 has none.
  EXPECT_TRUE(has("CARTWALL 6 NEXT"));
  EXPECT_TRUE(has("CARTWALL 1 PREVIOUS"));
  EXPECT_FALSE(has("CARTWALL 7 NEXT"));
  EXPECT_TRUE(has("CARTWALL LOAD SET "));
  EXPECT_TRUE(has("CARTWALL 2 OPTION HookMode ON"));
  // Cart players have a set of options of their own. AutoLoad, offered for player 1-1 above, is
  // not among them.
  EXPECT_FALSE(has("CARTWALL 2 OPTION AutoLoad ON"));
  instance->Finalize();
}

}  // namespace
}  // namespace kes
