// Hosts on several threads at once, and the host driver that runs corpus groups of the script
// engine (tests/fixtures/scripts/<group>/<name>.kxs with <name>.expected) on the test instance:
// the lines a script logs, then the host's text of the error that ended it.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/scripting/ScriptTestSupport.h"

namespace kes::test {
namespace {

namespace fs = std::filesystem;

class ScriptThreadsTest : public ScriptFixture {};

TEST_F(ScriptThreadsTest, TwoHostsRunInTwoThreads) {
  const char* const script =
      "var i, n: Integer; s: string;\n"
      "begin\n"
      "  for i := 1 to 200 do begin\n"
      "    s := s + IntToStr(i mod 10);\n"
      "    n := n + Length(s);\n"
      "    if i mod 50 = 0 then SystemLog(Name + ' ' + IntToStr(n));\n"
      "  end;\n"
      "end.\n";
  std::vector<std::string> errors(2);
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    const std::string name = k == 0 ? "left" : "right";
    Write(name + ".kxs", std::string("const Name = '") + name + "';\n" + script);
    threads.emplace_back([&, k, name] {
      for (int round = 0; round < 5; ++round) {
        auto host = HostFor(name + ".kxs");
        errors[k] += ScriptErrorOf([&] {
          host->CompileScript();
          host->ExecuteScript();
        });
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(errors[0], "no errorno errorno errorno errorno error");
  EXPECT_EQ(errors[1], errors[0]);
  std::vector<std::string> left, right;
  for (const std::string& line : Logged())
    (line.rfind("left", 0) == 0 ? left : right).push_back(line);
  const std::vector<std::string> once{"1275", "5050", "11325", "20100"};
  ASSERT_EQ(left.size(), 20u);
  ASSERT_EQ(right.size(), 20u);
  for (std::size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(left[i], "left " + once[i % 4]);
    EXPECT_EQ(right[i], "right " + once[i % 4]);
  }
}

// The corpus group "run" on the host: a compile error is compared by its error lines (the
// engine's tool prints only those), a runtime error in the host's form.
TEST_F(ScriptThreadsTest, TheRunCorpusGroupOnTheHost) {
  const fs::path group = fs::path(KXS_CORPUS) / "run";
  std::size_t ran = 0;
  for (const auto& entry : fs::directory_iterator(group)) {
    const fs::path file = entry.path();
    if (file.extension() != ".kxs") continue;
    fs::path args = file;
    args.replace_extension(".args");
    // Scripts that need options of the engine's tool, its test host's Sleep, or declarations of
    // the corpus's studio host (routines it leaves unbound, its interfaces) stay with the tool.
    if (fs::exists(args)) continue;
    const std::string source = ReadFile(file);
    if (source.find("Sleep(") != std::string::npos || source.find("EnableTimer") != std::string::npos ||
        source.find("IPlayerControl") != std::string::npos)
      continue;
    EXPECT_EQ(RunOnHost(file), ExpectedOnHost(file)) << file;
    ++ran;
  }
  EXPECT_GE(ran, 15u) << "the corpus group is there";
}

}  // namespace
}  // namespace kes::test
