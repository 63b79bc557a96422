// Running scripts: the engine's loops beside the same loops in embedded Lua 5.4, in one run.
// Each case runs 10 million iterations per benchmark iteration; items are loop iterations,
// so items per second compare directly with the Lua case of the same name.
//   IntegerLoop:  for i := 1 to N do s := s + i          / for i = 1, N do s = s + i end
//   StringBuild:  for i := 1 to N do t := u + '-' + v    / t = u .. '-' .. v
//   StringAppend: for i := 1 to N do s := s + u          / t[#t + 1] = u, one table.concat
//   HostCall:     for i := 1 to N do s := HostAdd(s, i)  / s = add(s, i), a C function
//   IntToStr:     for i := 1 to N do t := IntToStr(i)    / t = tostring(i)
// The scripts' variables are globals of the main block; Lua's are locals of the chunk (its
// fastest form). CompileWithHostDeclarations compiles a 200-line script against a host of
// 2,000 imported function declarations (the component's record cached after the first time;
// each iteration makes a fresh registry, adds the component and compiles).

#include <benchmark/benchmark.h>

#include <lua5.4/lua.hpp>

#include <memory>
#include <string>

#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Host.h"
#include "platform/pascal/Import.h"
#include "platform/pascal/Runtime.h"

namespace {

constexpr int kN = 10'000'000;

const std::string kIntegerLoop = "var i, s: Integer;\nbegin\n  s := 0;\n  for i := 1 to " +
                                 std::to_string(kN) + " do\n    s := s + i;\nend.\n";
const std::string kStringBuild =
    "var i: Integer; t, u, v: string;\nbegin\n  u := 'left';\n  v := 'right';\n  for i := 1 to " +
    std::to_string(kN) + " do\n    t := u + '-' + v;\nend.\n";
const std::string kStringAppend = "var i: Integer; s, u: string;\nbegin\n  u := 'abc';\n  for i := 1 to " +
                                  std::to_string(kN) + " do\n    s := s + u;\nend.\n";

std::int32_t HostAdd(std::int32_t a, std::int32_t b) {
  return a + b;
}

// HostAdd, and 2,000 more functions for the compile case.
class BenchComponent final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "bench"; }
  void Declare(kpascal::ImportContext& c) const override {
    c.AddFunction("function HostAdd(a, b: Integer): Integer", kpascal::BindNative(&HostAdd));
    for (int k = 0; k < 2000; ++k)
      c.AddFunction("function HostFn" + std::to_string(k) + "(iIndex: Integer; const iName: string): Integer",
                    [](kpascal::CallFrame& f) { f.SetInt(f.Int(0)); });
  }
};

void RunEngine(benchmark::State& state, const std::string& script) {
  kpascal::HostRegistry host;
  kpascal::ImportHost imports(host);
  imports.Add(std::make_shared<BenchComponent>());
  kpascal::Compilation c;
  if (!c.Parse("bench.kxs", script) || !c.Check(host)) {
    state.SkipWithError("the script does not compile");
    return;
  }
  for (auto _ : state) {
    // A fresh program each time, so the appended string starts empty.
    kpascal::Executable program(c);
    imports.Attach(program);
    kpascal::RunError error;
    if (!program.Run(&error)) {
      state.SkipWithError(kpascal::FormatRunError(error).c_str());
      return;
    }
    benchmark::DoNotOptimize(program.MemoryUsed());
  }
  state.SetItemsProcessed(state.iterations() * kN);
}

int LuaAdd(lua_State* l) {
  lua_pushinteger(l, lua_tointeger(l, 1) + lua_tointeger(l, 2));
  return 1;
}

void RunLua(benchmark::State& state, const std::string& chunk) {
  std::unique_ptr<lua_State, void (*)(lua_State*)> lua(luaL_newstate(), lua_close);
  luaL_openlibs(lua.get());
  lua_register(lua.get(), "add", LuaAdd);
  if (luaL_loadstring(lua.get(), chunk.c_str()) != LUA_OK) {
    state.SkipWithError(lua_tostring(lua.get(), -1));
    return;
  }
  const int function = luaL_ref(lua.get(), LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(lua.get(), LUA_REGISTRYINDEX, function);
    if (lua_pcall(lua.get(), 0, 1, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(lua.get(), -1));
      return;
    }
    lua_pop(lua.get(), 1);
  }
  state.SetItemsProcessed(state.iterations() * kN);
}

const std::string kN_ = std::to_string(kN);

void BM_Engine_IntegerLoop(benchmark::State& state) {
  RunEngine(state, kIntegerLoop);
}
void BM_Lua_IntegerLoop(benchmark::State& state) {
  RunLua(state, "local s = 0\nfor i = 1, " + kN_ + " do s = s + i end\nreturn s");
}
void BM_Engine_StringBuild(benchmark::State& state) {
  RunEngine(state, kStringBuild);
}
void BM_Lua_StringBuild(benchmark::State& state) {
  RunLua(state,
         "local t, u, v = '', 'left', 'right'\nfor i = 1, " + kN_ + " do t = u .. '-' .. v end\nreturn t");
}
void BM_Engine_StringAppend(benchmark::State& state) {
  RunEngine(state, kStringAppend);
}
void BM_Lua_StringAppend(benchmark::State& state) {
  RunLua(state, "local t, u = {}, 'abc'\nfor i = 1, " + kN_ +
                    " do t[#t + 1] = u end\nlocal s = table.concat(t)\nreturn #s");
}

void BM_Engine_HostCall(benchmark::State& state) {
  RunEngine(state, "var i, s: Integer;\nbegin\n  s := 0;\n  for i := 1 to " + kN_ +
                       " do\n    s := HostAdd(s, i);\nend.\n");
}
void BM_Lua_HostCall(benchmark::State& state) {
  RunLua(state, "local add, s = add, 0\nfor i = 1, " + kN_ + " do s = add(s, i) end\nreturn s");
}
void BM_Engine_IntToStr(benchmark::State& state) {
  RunEngine(state, "var i: Integer; t: string;\nbegin\n  for i := 1 to " + kN_ +
                       " do\n    t := IntToStr(i);\nend.\n");
}
void BM_Lua_IntToStr(benchmark::State& state) {
  RunLua(state, "local t, tostring = '', tostring\nfor i = 1, " + kN_ + " do t = tostring(i) end\nreturn t");
}

// A 200-line script: 40 routines of five lines calling the host's functions, and a main block.
std::string CompileScript() {
  std::string s = "var gTotal: Integer;\n";
  for (int k = 0; k < 40; ++k) {
    const std::string n = std::to_string(k * 50);
    s += "procedure Step" + std::to_string(k) + "(iValue: Integer);\nbegin\n  gTotal := gTotal + HostFn" + n +
         "(iValue, 'step') + HostFn" + std::to_string(k * 50 + 1) + "(iValue + 1, IntToStr(iValue));\nend;\n";
  }
  s += "begin\n";
  for (int k = 0; k < 40; ++k)
    s += "  Step" + std::to_string(k) + "(" + std::to_string(k) + ");\n";
  return s + "end.\n";
}

void BM_Engine_CompileWithHostDeclarations(benchmark::State& state) {
  const std::string script = CompileScript();
  for (auto _ : state) {
    kpascal::HostRegistry host;
    kpascal::ImportHost imports(host);
    imports.Add(std::make_shared<BenchComponent>());
    kpascal::Compilation c;
    if (!c.Parse("bench.kxs", script) || !c.Check(host)) {
      state.SkipWithError("the script does not compile");
      return;
    }
    benchmark::DoNotOptimize(c.Checked());
  }
}

BENCHMARK(BM_Engine_IntegerLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Lua_IntegerLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Engine_StringBuild)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Lua_StringBuild)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Engine_StringAppend)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Lua_StringAppend)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Engine_HostCall)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Lua_HostCall)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Engine_IntToStr)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Lua_IntToStr)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Engine_CompileWithHostDeclarations)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
