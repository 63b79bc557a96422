/*
 * Tests the main window class base, the single-instance channel, the GUI runtime and the choice of
 * the Qt platform. Server names are built from a user and a temporary root folder, so the channel
 * tests keep apart from each other. Where a start has to be answered, a worker thread asks while
 * the test thread pumps Qt events, because both ends live in one process. The runtime test relies
 * on scope: the current runtime and the event loop are set inside its block and null after it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLocalServer>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QWidget>

#include "core/object/Exceptions.h"
#include "gui/base/BaseMainWindowClass.h"
#include "gui/images/PNGStore.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "gui/runtime/SingleInstance.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes::gui {
namespace {

class TProbeMode final : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "probe"; }
  void Run(const Ref<IInstanceData>&) override {}
};

TEST(MainWindowClass, IsNeverMadeByTheFactory) {
  Ref<TProbeMode> mode = Make<TProbeMode>();
  EXPECT_EQ(mode->GetClassID(), "probe");
  EXPECT_EQ(mode->GetClassDescription(), "");
  EXPECT_EQ(mode->GetClassCategory(), "");
  // Pass 0 takes CreateInstance and pass 1 CreateInstanceWithParameters; both must throw the same
  // text, and a call that returns runs into FAIL.
  for (int withParameters = 0; withParameters < 2; ++withParameters) {
    try {
      if (withParameters) {
        mode->CreateInstanceWithParameters(nullptr, {});
      } else {
        mode->CreateInstance(nullptr);
      }
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Call Run() instead.");
    }
  }
  EXPECT_TRUE(Query<IMainWindowClass>(Ref<IInterface>(static_cast<IMainWindowClass*>(mode.get()))));
}

TEST(SingleInstance, ASecondStartRestoresTheFirstWindow) {
  test::TempFolder root;
  const QString name = SingleInstanceChannel::ServerName("tester", root.Path().string());
  // A different folder or a different user must each give a different name, otherwise unrelated
  // starts would find each other.
  EXPECT_NE(name, SingleInstanceChannel::ServerName("tester", (root.Path() / "other").string()));
  EXPECT_NE(name, SingleInstanceChannel::ServerName("someone", root.Path().string()));

  SingleInstanceChannel second(name);
  EXPECT_FALSE(second.AskRunningInstanceToRestore(200));  // nobody runs yet

  SingleInstanceChannel first(name);
  ASSERT_TRUE(first.Listen());
  QWidget window;
  window.resize(200, 100);
  window.showMinimized();
  first.SetWindow(&window);
  // The asking side blocks on its socket; it runs on a worker while this thread serves.
  std::atomic<bool> answered{false}, done{false};
  std::thread asker([&] {
    SingleInstanceChannel again(name);
    answered = again.AskRunningInstanceToRestore(3000);
    // Set last, so that answered already has its value when the waiting thread sees done.
    done = true;
  });
  // The asker gives up after 3000 ms, so these 5000 ms normally cover even a failed request before
  // the join.
  test::ProcessUntil([&] { return done.load(); }, 5000);
  asker.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(first.RestoreCount(), 1);
  EXPECT_FALSE(window.isMinimized());
}

TEST(SingleInstance, ALiveInstanceKeepsItsNameWhenAnotherStartsBesideIt) {
  test::TempFolder root;
  const QString name = SingleInstanceChannel::ServerName("tester", root.Path().string() + "/live");
  SingleInstanceChannel first(name);
  ASSERT_TRUE(first.Listen());
  // Listening on a name in use must fail and leave the socket with its owner; the restore counts
  // of 1 and 0 below show which channel answered.
  SingleInstanceChannel beside(name);
  EXPECT_FALSE(beside.Listen());
  // The first still answers a later start.
  std::atomic<bool> answered{false}, done{false};
  std::thread asker([&] {
    SingleInstanceChannel later(name);
    answered = later.AskRunningInstanceToRestore(3000);
    done = true;
  });
  test::ProcessUntil([&] { return done.load(); }, 5000);
  asker.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(first.RestoreCount(), 1);
  EXPECT_EQ(beside.RestoreCount(), 0);
}

TEST(SingleInstance, AStaleSocketNameIsTakenOver) {
  test::TempFolder root;
  const QString name = SingleInstanceChannel::ServerName("tester", root.Path().string() + "/stale");
  // A crashed instance leaves its socket file behind: bind one and close it without unlinking.
  const std::string path = (QDir::tempPath() + QLatin1Char('/') + name).toStdString();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path longer than sun_path is cut here but still ends in a null; the exists check on the full
  // path below would then fail.
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));

  SingleInstanceChannel starting(name);
  // The socket file is there but nobody accepts on it, so asking fails, and Listen must then take
  // the name instead of treating it as in use.
  EXPECT_FALSE(starting.AskRunningInstanceToRestore(200));
  EXPECT_TRUE(starting.Listen());
}

TEST(GuiRuntime, OwnsTheStoreAndTheLoopAndChoosesXcbWithADisplay) {
  {
    GuiRuntime runtime("/nonexistent-program", "/nonexistent-root");
    EXPECT_EQ(GuiRuntime::Current(), &runtime);
    EXPECT_EQ(GuiEventLoop(), static_cast<IGuiEventLoop*>(&runtime.Loop()));
    EXPECT_FALSE(runtime.Designer());
    runtime.SetDesigner(true);
    EXPECT_TRUE(runtime.Designer());
    EXPECT_EQ(runtime.Images().Folders().size(), 2u);
  }
  EXPECT_EQ(GuiRuntime::Current(), nullptr);
  EXPECT_EQ(GuiEventLoop(), nullptr);
  EXPECT_EQ(GuiRuntime::ListMimeType("Playlist"), QStringLiteral("application/x-kestrova-playlist+xml"));

  // The environment is shared by the whole process, so the old values are kept to be written back
  // at the end.
  const QByteArray savedPlatform = qgetenv("QT_QPA_PLATFORM"), savedDisplay = qgetenv("DISPLAY");
  qunsetenv("QT_QPA_PLATFORM");
  qputenv("DISPLAY", ":99");
  ChooseQtPlatform();
  EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("xcb"));
  // DISPLAY is still :99 here, yet a platform that is already set must win over it.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ChooseQtPlatform();
  EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
  qputenv("QT_QPA_PLATFORM", savedPlatform);
  if (savedDisplay.isEmpty()) {
    qunsetenv("DISPLAY");
  } else {
    qputenv("DISPLAY", savedDisplay);
  }
}

}  // namespace
}  // namespace kes::gui
