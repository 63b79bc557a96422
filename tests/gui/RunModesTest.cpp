// The run modes end to end, in process: the program's real instance on a temporary root folder
// with the offline audio backend, each mode's Run until a timer closes its main window; and a
// second start of the built program (QProcess) against the first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSplitter>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/KestrovaInstance.h"
#include "app/Startup.h"
#include "core/interfaces/IRemoteController.h"
#include "core/tools/FileTools.h"
#include "gui/GuiServices.h"
#include "gui/main/AutoMainForm.h"
#include "gui/main/SmallWindows.h"
#include "gui/player/PlayerPanel.h"
#include "gui/playlist/PlaybackForm.h"
#include "gui/runtime/GuiRuntime.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes::test {
namespace {

namespace fs = std::filesystem;

struct ServicesReset {
  ~ServicesReset() { gui::Services() = gui::GuiServices{}; }
};

/// A root folder with the given main settings, a system log file and the offline backend.
class RunModeRoot {
 public:
  explicit RunModeRoot(bool onlyOneInstance, int playlists = 2) {
    ::setenv("KESTROVA_AUDIO_BACKEND", "offline", 1);
    root_ = SettleRootFolder(folder_.File("station"), "", "", "");
    fs::create_directories(root_ + "config");
    std::ofstream(root_ + "config/Kestrova.ini")
        << "[General]\nPlaylistCount=" << playlists
        << "\n[Options]\nSplashScreen=off\nOnlyOneInstance=" << (onlyOneInstance ? "on" : "off")
        << "\n[SystemLogFile]\nFilename=" << root_ << "system.log\n";
  }
  const std::string& Root() const { return root_; }
  std::string Log() const {
    return FileExists(root_ + "system.log") ? ReadWholeFile(root_ + "system.log") : "";
  }

  Ref<IInstanceData> NewInstance() const {
    Ref<IInstanceData> instance = Make<TKestrovaInstance>(root_);
    instance->Initialize();
    return instance;
  }

 private:
  TempFolder folder_{"kes-runmode"};
  std::string root_;
};

/// Calls `step` every 20 ms on the GUI loop with the visible top-level window of type W (null
/// while there is none) until it answers true, then closes that window. After 60 s it closes
/// every top-level window and records a failure, so a broken run ends the test, not the suite.
template <class W>
class Driver {
 public:
  explicit Driver(std::function<bool(W&)> step) : step_(std::move(step)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
  }
  bool Done() const { return done_; }
  int Ticks() const { return ticks_; }

 private:
  void Tick() {
    if (++ticks_ > 3000) {
      ADD_FAILURE() << "the mode's window did not close in time";
      timer_.stop();
      for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
      return;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<W*>(w);
      if (!window || !window->isVisible() || done_) continue;
      if (step_(*window)) {
        done_ = true;
        timer_.stop();
        window->close();
      }
      return;
    }
  }

  std::function<bool(W&)> step_;
  QTimer timer_;
  bool done_ = false;
  int ticks_ = 0;
};

void RunMode(const Ref<IInstanceData>& instance, const std::string& mode) {
  const Ref<IMainWindowClass> cls = FindMainWindowClass(*instance->GetFactory(), mode);
  ASSERT_TRUE(cls) << mode;
  EXPECT_EQ(cls->GetClassDescription(), "");
  cls->Run(instance);
}

TEST(RunModes, PlayoutRunsTheAutomaticWindowOnAirUntilItCloses) {
  RunModeRoot root(false);
  ScriptedPrompter prompter;
  Ref<IInstanceData> instance = root.NewInstance();
  EXPECT_FALSE(instance->GetPlayoutMode());
  bool checked = false;
  Driver<gui::TAutoMainForm> driver([&](gui::TAutoMainForm& form) {
    // Wait for the first show's work (the start desktop, the instance's start-up).
    if (!form.Engine()) return false;
    EXPECT_EQ(gui::GuiRuntime::Current()->RunningInstance().get(), instance.get());
    EXPECT_TRUE(instance->GetPlayoutMode());
    EXPECT_TRUE(instance->GetRemoteController()->GetActive());
    EXPECT_EQ(form.PlaylistCount(), 2);
    EXPECT_EQ(form.PlaylistSplitter()->count(), 2);
    EXPECT_EQ(form.PlaylistSplitter()->handleWidth(), 2);
    checked = true;
    return true;
  });
  RunMode(instance, "playout");
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(checked);
  EXPECT_EQ(gui::GuiRuntime::Current(), nullptr);  // the run took its runtime down
  EXPECT_TRUE(prompter.asked.empty()) << prompter.asked.front().message;
  instance->Finalize();
}

TEST(RunModes, TagRunsItsWindowWithTheRegisteredBrowserAndEditor) {
  RunModeRoot root(false);
  ServicesReset reset;
  ScriptedPrompter prompter;
  int browsers = 0;
  gui::Services().createBrowserHost = [&](QWidget* owner, const Ref<IInstanceData>&,
                                          std::function<void(const Ref<IPlaylist>&)>) -> QWidget* {
    ++browsers;
    return new QLabel(QStringLiteral("browser"), owner);
  };
  gui::Services().createTagEditor = [](QWidget* owner, const Ref<IInstanceData>&,
                                       const Ref<IPlaylistItem>&) -> QWidget* { return new QLabel(owner); };
  Ref<IInstanceData> instance = root.NewInstance();
  Driver<gui::TTagFilesForm> driver([&](gui::TTagFilesForm& form) {
    if (!form.Browser()) return false;
    EXPECT_EQ(gui::GuiRuntime::Current()->RunningInstance().get(), instance.get());
    // Tagging takes no remotes unless its option says so, and never switches to playout.
    EXPECT_FALSE(instance->GetRemoteController()->GetActive());
    EXPECT_FALSE(instance->GetPlayoutMode());
    return true;
  });
  RunMode(instance, "tag");
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(browsers, 1);
  EXPECT_TRUE(prompter.asked.empty());
  instance->Finalize();
}

TEST(RunModes, ModesWhoseWindowsAreNotBuiltSayItAndReturn) {
  RunModeRoot root(false);
  ServicesReset reset;
  for (const std::string mode : {"config", "tag"}) {
    ScriptedPrompter prompter;
    Ref<IInstanceData> instance = root.NewInstance();
    RunMode(instance, mode);
    ASSERT_EQ(prompter.asked.size(), 1u) << mode;
    EXPECT_EQ(prompter.asked[0].message, "The mode \"" + mode + "\" is not available.");
    EXPECT_EQ(prompter.asked[0].caption, "Error");
    EXPECT_FALSE(instance->GetPlayoutMode());
    instance->Finalize();
  }
}

/// The built program as a second start on `root`, on the offscreen platform.
class SecondStart {
 public:
  explicit SecondStart(const std::string& root) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KESTROVA_AUDIO_BACKEND"), QStringLiteral("offline"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(KES_PROGRAM), {QStringLiteral("-rootfolder"), QString::fromStdString(root),
                                                QStringLiteral("-mode"), QStringLiteral("playout")});
  }
  ~SecondStart() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  QProcess process;
};

TEST(RunModes, ASecondStartRestoresTheFirstWindowWhenOnlyOneMayRun) {
  RunModeRoot root(true);
  ScriptedPrompter prompter;
  Ref<IInstanceData> instance = root.NewInstance();
  std::unique_ptr<SecondStart> second;
  bool restored = false;
  Driver<gui::TAutoMainForm> driver([&](gui::TAutoMainForm& form) {
    if (!second) {
      form.showMinimized();
      second = std::make_unique<SecondStart>(root.Root());
      return false;
    }
    if (second->process.state() != QProcess::NotRunning) return false;
    EXPECT_EQ(second->process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->process.exitCode(), 0) << second->process.readAll().toStdString();
    restored = !form.isMinimized();
    return true;
  });
  RunMode(instance, "playout");
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(restored);
  EXPECT_NE(root.Log().find("Kestrova is running already; its window was restored"), std::string::npos)
      << root.Log();
  instance->Finalize();
}

TEST(RunModes, WithoutTheOptionASecondStartRunsBesideTheFirst) {
  RunModeRoot root(false);
  ScriptedPrompter prompter;
  Ref<IInstanceData> instance = root.NewInstance();
  std::unique_ptr<SecondStart> second;
  bool bothRan = false;
  Driver<gui::TAutoMainForm> driver([&](gui::TAutoMainForm& form) {
    if (!second) {
      form.showMinimized();
      second = std::make_unique<SecondStart>(root.Root());
      return false;
    }
    // The second start says that it runs beside another once its window exists.
    if (second->process.state() == QProcess::NotRunning) {
      ADD_FAILURE() << "the second start ended: " << second->process.readAll().toStdString();
      return true;
    }
    if (root.Log().find("Another Kestrova runs on this root folder") == std::string::npos) return false;
    EXPECT_TRUE(form.isMinimized());
    bothRan = true;
    return true;
  });
  RunMode(instance, "playout");
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(bothRan);
  second.reset();
  instance->Finalize();
}

}  // namespace
}  // namespace kes::test
