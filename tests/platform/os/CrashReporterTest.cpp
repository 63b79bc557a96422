/*
 * Runs the crash reporter in a forked child, lets the child die or exit, then reads in the parent
 * the report file it left behind. The installed handlers, noted thread names and helper threads
 * live in the child alone, so the parent learns of them through the file and the exit status. The
 * fixture's temporary folder gives the two processes a common path.
 */
#include "platform/os/CrashReporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <sstream>

#include "tests/platform/os/FakeLoop.h"
#include "tests/support/TempFolder.h"

namespace kes::os {
namespace {

using test::FakeLoop;
using test::WaitFor;

// A file that is missing or cannot be opened gives an empty string, so a caller may poll for a
// report before it exists.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Tid() {
  return static_cast<int>(::syscall(SYS_gettid));
}

class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp()
      override {  // The child must see this test's folder, so it forks without running the test again.
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  kes::test::TempFolder folder_;
};

TEST_F(CrashReporterTest, FatalSignalsWriteAReportAndKeepTheirDefaultAction) {
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case c : {Case{SIGSEGV, "SIGSEGV"}, Case{SIGFPE, "SIGFPE"}, Case{SIGABRT, "SIGABRT"}}) {
    SCOPED_TRACE(c.name);
    const std::string report = folder_.File(std::string(c.name) + ".txt");
    // KilledBySignal holds only when the signal itself ends the child. A handler that wrote its
    // report and then exited normally would fail here.
    EXPECT_EXIT(
        {
          InstallCrashHandlers(report);
          NoteThreadName(Tid(), "TPlaybackControl UpdateThread 0");
          if (c.signal == SIGABRT) std::abort();
          ::raise(c.signal);
        },
        ::testing::KilledBySignal(c.signal), "");
    const std::string text = ReadFile(report);
    EXPECT_NE(text.find(std::string("Fatal signal ") + c.name), std::string::npos) << text;
    // The full thread name, not the kernel's 15 bytes.
    EXPECT_NE(text.find("\"TPlaybackControl UpdateThread 0\""), std::string::npos) << text;
    const auto trace = text.find("Back trace:\n");
    ASSERT_NE(trace, std::string::npos);
    // The heading is 12 characters long, so this asks for more than 8 characters after it.
    EXPECT_GT(text.size(), trace + 20) << "no frames in " << text;
  }
}

TEST_F(CrashReporterTest, ReportsAppendAndForgottenNamesAreNotShown) {
  const std::string report = folder_.File("bugreport.txt");
  // Both reports come from one process and go to one path, so the second must not truncate the
  // first. _Exit ends the child without running destructors or exit handlers.
  EXPECT_EXIT(
      {
        InstallCrashHandlers(report);
        NoteThreadName(Tid(), "Gone thread");
        ForgetThreadName(Tid());
        WriteReport("first");
        WriteReport("second");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = ReadFile(report);
  EXPECT_LT(text.find("first"), text.find("second"));
  EXPECT_EQ(text.find("Gone thread"), std::string::npos);
}

TEST_F(CrashReporterTest, AFreezeReportHoldsTheFrozenThreadsTrace) {
  const std::string report = folder_.File("freeze.txt");
  // The loop's thread id is 0 until that thread runs, so the wait must come before the name is
  // noted and the id handed to the watchdog. The child exits with 0 only once the report is in the
  // file.
  EXPECT_EXIT(
      {
        InstallCrashHandlers(report);
        FakeLoop loop;
        WaitFor([&] { return loop.Tid() != 0; });
        NoteThreadName(loop.Tid(), "Main GUI thread");
        FreezeWatchdog watchdog;
        watchdog.Start(
            std::chrono::milliseconds(50), [&](std::function<void()> fn) { loop.Post(std::move(fn)); },
            loop.Tid());
        loop.Hang(true);
        const bool written =
            WaitFor([&] { return ReadFile(report).find("does not respond") != std::string::npos; });
        std::_Exit(written ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_NE(ReadFile(report).find("\"Main GUI thread\""), std::string::npos) << ReadFile(report);
}

}  // namespace
}  // namespace kes::os
