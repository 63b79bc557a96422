// The conformance corpus: tests/fixtures/scripts/<group>/<name>.kxs with <name>.expected,
// the lines kxs prints (for `kxs check`, the compiler messages; for `kxs run` in the group
// "run", what the script logs and the error that ends it). Includes sit in <group>/inc.
// Scripts are checked against hosts/studio.kxh, the registrations of a small studio host.
// An optional <name>.args holds more arguments, one a line (for example -D and a name).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct KxsRun {
  int exitCode = -1;
  std::string out;
};

// Runs kxs in `folder` with `args`, capturing its standard output.
KxsRun RunKxs(const fs::path& folder, const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    std::string program = KXS_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  KxsRun run;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<fs::path> Scripts(const std::string& group) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::path(KXS_CORPUS) / group))
    if (e.path().extension() == ".kxs") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

void CheckGroup(const std::string& group, const std::string& command = "check") {
  const auto scripts = Scripts(group);
  ASSERT_FALSE(scripts.empty()) << group;
  for (const auto& script : scripts) {
    fs::path expectedFile = script;
    expectedFile.replace_extension(".expected");
    ASSERT_TRUE(fs::exists(expectedFile)) << expectedFile;
    const std::string expected = ReadFile(expectedFile);
    // Every script is checked against the corpus's studio host.
    std::vector<std::string> args{command, script.filename().string(), "--host",
                                  (fs::path(KXS_CORPUS) / "hosts" / "studio.kxh").string()};
    fs::path argsFile = script;
    argsFile.replace_extension(".args");
    if (fs::exists(argsFile)) {
      std::istringstream lines(ReadFile(argsFile));
      for (std::string line; std::getline(lines, line);)
        if (!line.empty()) args.push_back(line);
    }
    const KxsRun run = RunKxs(script.parent_path(), args);
    EXPECT_EQ(run.out, expected) << script;
    const bool hasError = expected.find("[Error]") != std::string::npos ||
                          expected.find("Runtime error: ") != std::string::npos;
    EXPECT_EQ(run.exitCode, hasError ? 1 : 0) << script;
  }
}

// Every group of the engine's front end; later parts add theirs.
TEST(PascalCorpus, Syntax) {
  CheckGroup("syntax");
}
TEST(PascalCorpus, Messages) {
  CheckGroup("messages");
}
TEST(PascalCorpus, Includes) {
  CheckGroup("includes");
}
TEST(PascalCorpus, Conditionals) {
  CheckGroup("conditionals");
}
// Names, types and the language's rules: each checker message, the refused forms.
TEST(PascalCorpus, Checks) {
  CheckGroup("checks");
}

// Scripts run on kxs's test host: values, statements, calls, exceptions and each runtime
// error at its position.
TEST(PascalCorpus, Run) {
  CheckGroup("run", "run");
}

TEST(PascalCorpus, CommandLine) {
  const fs::path folder = fs::path(KXS_CORPUS) / "syntax";
  EXPECT_EQ(RunKxs(folder, {}).exitCode, 2);
  EXPECT_EQ(RunKxs(folder, {"check"}).exitCode, 2);
  EXPECT_EQ(RunKxs(folder, {"check", "no-such-file.kxs"}).exitCode, 2);
  EXPECT_EQ(RunKxs(folder, {"execute", "forms.kxs"}).exitCode, 2);
  EXPECT_EQ(RunKxs(folder, {"run", "forms.kxs", "--stop-after", "soon"}).exitCode, 2);
  EXPECT_EQ(RunKxs(folder, {"run", "forms.kxs", "--tree"}).exitCode, 2);
  EXPECT_EQ(RunKxs(folder, {"check", "notification.kxs", "--host", "no-such-host.kxh"}).exitCode, 2);
  // Without the host its routines are unknown; reading alone still succeeds.
  const KxsRun bare = RunKxs(folder, {"check", "notification.kxs"});
  EXPECT_EQ(bare.exitCode, 1);
  EXPECT_EQ(bare.out, "[Error] (8:3): Unknown identifier 'EnableTimer'\n");
  EXPECT_EQ(RunKxs(folder, {"check", "notification.kxs", "--parse-only"}).exitCode, 0);
  // --tree prints the tree of a script that reads without errors.
  const std::string host = (fs::path(KXS_CORPUS) / "hosts" / "studio.kxh").string();
  const KxsRun tree = RunKxs(fs::path(KXS_CORPUS) / "conditionals",
                             {"check", "defines.kxs", "--tree", "-D", "LIVE", "--host", host});
  EXPECT_EQ(tree.exitCode, 0);
  EXPECT_NE(tree.out.find("(call SystemLog 'live')"), std::string::npos) << tree.out;
}

}  // namespace
