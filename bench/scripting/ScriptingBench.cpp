// The script host's whole road for one script: a host with every plug-in of the factory made,
// a 200-line script compiled with an include and run, the host freed. The goal is under 10 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/factory/Factory.h"
#include "scripting/KestrovaScript.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

// A logger that drops every line, so that the benchmark measures the host, not a growing list.
class DroppingLogger final : public TInterfacedObject, public virtual ILogger {
 public:
  void SystemLog(TLogCategory, const std::string&) override {}
};

// About 200 lines: globals, a dozen routines with loops, strings, cases and exceptions, and a
// main block calling them; the routines come from an include.
std::string Routines() {
  std::string s;
  for (int k = 0; k < 12; ++k) {
    const std::string n = std::to_string(k);
    s += "function Work" + n +
         "(iCount: Integer): Integer;\n"
         "var i, total: Integer; text: string;\n"
         "begin\n"
         "  total := 0;\n"
         "  for i := 1 to iCount do begin\n"
         "    case i mod 3 of\n"
         "      0: total := total + i;\n"
         "      1: text := text + IntToStr(i);\n"
         "    else\n"
         "      total := total - 1;\n"
         "    end;\n"
         "  end;\n"
         "  Result := total + Length(text);\n"
         "end;\n\n";
  }
  return s;
}

std::string MainScript() {
  std::string s = "{$I lib/routines.kxs}\nvar grand: Integer;\nbegin\n  grand := 0;\n";
  for (int k = 0; k < 12; ++k)
    s += "  grand := grand + Work" + std::to_string(k) + "(50);\n";
  s += "  try\n    grand := grand div (grand - grand);\n  except\n    SystemLog('caught ' + "
       "ExceptionMessage);\n"
       "  end;\n  SystemLog('total ' + IntToStr(grand));\nend.\n";
  return s;
}

void BM_HostCompileAndRun(benchmark::State& state) {
  test::TempFolder folder("kestrova-bench-script");
  std::filesystem::create_directories(folder.Path() / "lib");
  std::ofstream(folder.Path() / "lib/routines.kxs") << Routines();
  std::ofstream(folder.Path() / "main.kxs") << MainScript();
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  instance->SetLogger(Make<DroppingLogger>());
  {
    TFactory factory{Ref<IInstanceData>(instance.get())};
    instance->SetFactory(&factory);
    for (auto _ : state) {
      auto host = TKestrovaScript::Create(Ref<IInstanceData>(instance.get()));
      host->LoadScriptFile(folder.Path() / "main.kxs");
      host->CompileScript();
      host->ExecuteScript();
    }
    instance->SetFactory(nullptr);
  }
  const std::string text = Routines() + MainScript();
  state.SetLabel("lines " + std::to_string(std::count(text.begin(), text.end(), '\n')));
}
BENCHMARK(BM_HostCompileAndRun)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kes

BENCHMARK_MAIN();
