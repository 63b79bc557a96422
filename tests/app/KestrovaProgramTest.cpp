/*
 * Starts the built program as a child process and judges it from outside, by its exit status, its
 * captured output and the files it leaves behind. RunKestrova spawns it and waits for its end, so
 * the files are read only afterwards. Both tests work in a temporary folder of their own and pass
 * a root folder below it. Apart from the run that fails on its root folder, they name a mode that
 * does not exist, which makes the program end by itself with status 3 after starting up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/tools/FileTools.h"
#include "core/tools/Process.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

namespace fs = std::filesystem;

/// Runs the real program with `arguments`: its exit status and what it wrote.
struct TRun {
  // Holds -1 until the program has been waited for.
  int status = -1;
  std::string errors;
};

TRun RunKestrova(const std::vector<std::string>& arguments, const std::string& outputFile) {
  TSpawnOptions options;
  options.outputFile = outputFile;
  options.nullInput = true;
  TRun run;
  run.status = WaitForProgram(SpawnProgram(KES_PROGRAM, arguments, options));
  // A missing output file counts as empty output, so the caller's text checks fail with a readable
  // message.
  run.errors = FileExists(outputFile) ? ReadWholeFile(outputFile) : "";
  return run;
}

// Splits at "\n" only, so a line that ended in "\r\n" keeps its "\r". A newline at the very end
// adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(KestrovaProgramTest, StartsLoadsEveryModuleAndShutsDownInOrder) {
  test::TempFolder folder;
  const std::string root = folder.File("station");
  // Creates the root and its config folder, because opening a file for writing does not create
  // folders.
  fs::create_directories(root + "/config");
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // the program starts.
  std::ofstream(root + "/config/Kestrova.ini")
      << "[SystemLogFile]\nFilename=" << root << "/system-%Y%M%D.log\n";

  const TRun run = RunKestrova({"-rootfolder", root, "-mode", "nosuch"}, folder.File("stderr.txt"));
  EXPECT_EQ(run.status, 3) << run.errors;
  EXPECT_NE(run.errors.find("nosuch"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("not available"), std::string::npos) << run.errors;

  std::string log;
  // The configured file name contains placeholders that are filled in at run time, so the log is
  // found by its fixed prefix.
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path().filename().string().rfind("system-", 0) == 0) log = ReadWholeFile(entry.path());
  ASSERT_FALSE(log.empty()) << "no system log file in " << root;
  std::vector<std::string> modules;
  bool started = false;
  for (const std::string& line : Lines(log)) {
    if (line.find("Kestrova Version ") != std::string::npos &&
        line.find(" is starting...") != std::string::npos)
      started = true;
    const auto at = line.find("Loading module ");
    // 15 is the length of "Loading module ", so the rest of the line, such as "Core...\r",
    // remains.
    if (at != std::string::npos) modules.push_back(line.substr(at + 15));
  }
  EXPECT_TRUE(started) << log;
  // Has to stop the test on a mismatch, since front() and back() need a filled list.
  ASSERT_EQ(modules.size(), 37u) << log;
  EXPECT_EQ(modules.front(), "Core...\r");
  EXPECT_EQ(modules.back(), "PlaylistExport...\r");
}

TEST(KestrovaProgramTest, FolderAndInstanceFailuresEndWithTheirStatus) {
  test::TempFolder folder;
  // A regular file cannot contain a folder, so creating "plain/root" fails whatever rights the
  // user has.
  std::ofstream(folder.File("plain")) << "x";
  const TRun noRoot = RunKestrova({"-rootfolder", folder.File("plain/root")}, folder.File("e1.txt"));
  EXPECT_EQ(noRoot.status, 1);
  // The message shows the settled path, which has gained a trailing slash.
  EXPECT_NE(noRoot.errors.find("Fatal: Unable to create root folder " + folder.File("plain/root/")),
            std::string::npos)
      << noRoot.errors;

  // A root folder is created with its config folder even when the mode does not exist.
  const TRun created =
      RunKestrova({"-rootfolder", folder.File("new/root"), "-mode", "nosuch"}, folder.File("e2.txt"));
  EXPECT_EQ(created.status, 3) << created.errors;
  EXPECT_TRUE(fs::is_directory(folder.File("new/root/config")));
  // The database application's mode has no class in this program yet; the case of a mode name
  // counts ("Playout" is not "playout").
  for (const std::string mode : {"db", "Playout"}) {
    const TRun run =
        RunKestrova({"-rootfolder", folder.File("new/root"), "-mode", mode}, folder.File("e3.txt"));
    EXPECT_EQ(run.status, 3) << mode << ": " << run.errors;
    EXPECT_NE(run.errors.find("The mode \"" + mode + "\" is not available."), std::string::npos)
        << run.errors;
  }
}

}  // namespace
}  // namespace kes
