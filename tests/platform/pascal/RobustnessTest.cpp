// Scripts that would never end or would take the host down end with their error instead:
// on the default 8 MiB stack and on a 256 KiB one, a stop request ends runaway loops (also
// one inside a finally block and a waiting built-in), endless recursion ends at the frame or
// stack limit, endless doubling of a string at the memory budget. Two programs of one
// source run in parallel threads.

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Host.h"
#include "platform/pascal/Runtime.h"

namespace kpascal {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `fn` on a new thread with a stack of `stackBytes` and waits for it.
void OnThread(std::size_t stackBytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
  struct Box {
    const std::function<void()>* fn;
  } box{&fn};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  (*static_cast<Box*>(p)->fn)();
                  return nullptr;
                },
                &box),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

struct Case {
  const char* name;
  const char* script;
  bool stop;            // ended by RequestStop (else by a limit)
  const char* message;  // the error it ends with
};

struct Param {
  Case c;
  std::size_t stack;
};

void PrintTo(const Param& p, std::ostream* os) {
  *os << p.c.name << " on " << (p.stack >> 10) << " KiB";
}

class Runaway : public ::testing::TestWithParam<Param> {};

TEST_P(Runaway, EndsWithItsErrorAndTheProcessGoesOn) {
  const Param& p = GetParam();
  HostRegistry registry;
  registry.BeginComponent("test");
  registry.AddRoutine("procedure Sleep(ms: Integer);", 1);
  Compilation compilation;
  ASSERT_TRUE(compilation.Parse("main.kxs", p.c.script)) << compilation.FormattedMessages().front();
  ASSERT_TRUE(compilation.Check(registry)) << compilation.FormattedMessages().front();
  Executable program(compilation);
  program.SetMemoryLimit(std::size_t{16} << 20);
  program.Bind(1, [](HostCall& call) { call.Owner().Wait(std::chrono::milliseconds(call.Int(0))); });

  RunError error;
  bool ok = true;
  std::atomic<bool> finished{false};
  Clock::time_point ended;
  std::thread stopper;
  Clock::time_point requested;
  if (p.c.stop) {
    stopper = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      requested = Clock::now();
      program.RequestStop();
    });
  }
  OnThread(p.stack, [&] {
    ok = program.Run(&error);
    ended = Clock::now();
    finished = true;
  });
  if (stopper.joinable()) stopper.join();
  ASSERT_TRUE(finished);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error.message, p.c.message);
  EXPECT_EQ(error.stopped, p.c.stop);
  EXPECT_GT(error.row, 0u);
  if (p.c.stop) {
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - requested).count(), 100);
  }
}

const Case kCases[] = {
    {"While", "begin\n  while True do;\nend.", true, "Script stopped"},
    {"Repeat", "begin\n  repeat\n  until False;\nend.", true, "Script stopped"},
    {"LoopInFinally", "begin\n  try\n    while True do;\n  finally\n    while True do;\n  end;\nend.", true,
     "Script stopped"},
    {"ExceptCannotCatch", "begin\n  while True do\n    try\n      while True do;\n    except\n    end;\nend.",
     true, "Script stopped"},
    {"Sleep", "begin\n  Sleep(60000);\nend.", true, "Script stopped"},
    {"GotoLoop", "label l;\nbegin\nl:\n  goto l;\nend.", true, "Script stopped"},
    {"Recursion", "procedure P;\nbegin\n  P;\nend;\nbegin\n  P;\nend.", false, "Out Of Stack Range"},
    {"RecursionWithLocals",
     "function F(n: Integer; s: string): Integer;\nvar r: array [0..15] of Integer;\nbegin\n  r[0] := n;\n  "
     "Result "
     ":= F(n + 1, s) + r[0];\nend;\nbegin\n  F(0, '');\nend.",
     false, "Out Of Stack Range"},
    {"Doubling", "var s: string;\nbegin\n  s := 'x';\n  while True do\n    s := s + s;\nend.", false,
     "Out of memory"},
    {"Growing", "var a: array of string;\nbegin\n  while True do\n    SetLength(a, Length(a) * 2 + 1);\nend.",
     false, "Out of memory"},
};

// The small stack: 256 KiB, or 2 MiB in the sanitizer builds, whose frames are many times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSmallStack = std::size_t{2} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kSmallStack = std::size_t{2} << 20;
#else
constexpr std::size_t kSmallStack = std::size_t{256} << 10;
#endif
#else
constexpr std::size_t kSmallStack = std::size_t{256} << 10;
#endif

std::vector<Param> Params() {
  std::vector<Param> out;
  for (const Case& c : kCases)
    for (std::size_t stack : {std::size_t{8} << 20, kSmallStack})
      out.push_back(Param{c, stack});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Robustness, Runaway, ::testing::ValuesIn(Params()), [](const auto& param) {
  return std::string(param.param.c.name) + (param.param.stack > kSmallStack ? "_8MiB" : "_SmallStack");
});

// Expressions and statements nested 900 levels deep (the parser takes 1000; an if with a
// begin block is two levels) run on the default
// stack and, on a 256 KiB stack, either run or end with the stack error; they never overflow.
TEST(Robustness, DeepNestingEndsBeforeTheStackDoes) {
  std::string deepExpression = "function F: Integer;\nvar i: Integer;\nbegin\n  i := 1;\n  Result := ";
  deepExpression += std::string(900, '(') + "i";
  for (int k = 0; k < 900; ++k)
    deepExpression += " * 1 + 1)";
  deepExpression += ";\nend;\nbegin\nend.\n";
  std::string deepStatements = "function F: Integer;\nvar i: Integer;\nbegin\n  i := 1;\n";
  for (int k = 0; k < 450; ++k)
    deepStatements += "if i > 0 then begin i := i + 1; ";
  for (int k = 0; k < 450; ++k)
    deepStatements += "end; ";
  deepStatements += "\n  Result := i;\nend;\nbegin\nend.\n";
  const std::pair<const std::string*, std::int64_t> scripts[] = {{&deepExpression, 901},
                                                                 {&deepStatements, 451}};
  for (const auto& [script, expected] : scripts) {
    HostRegistry registry;
    Compilation compilation;
    ASSERT_TRUE(compilation.Parse("main.kxs", *script)) << compilation.FormattedMessages().front();
    ASSERT_TRUE(compilation.Check(registry)) << compilation.FormattedMessages().front();
    for (std::size_t stack : {std::size_t{8} << 20, kSmallStack}) {
      Executable program(compilation);
      Val result;
      RunError error;
      bool ok = false;
      OnThread(stack, [&] { ok = program.Call("F", {}, &result, &error); });
      if (stack > kSmallStack) {
        ASSERT_TRUE(ok) << FormatRunError(error);
        EXPECT_EQ(result.i, expected);
      } else if (!ok) {
        EXPECT_EQ(error.message, "Out Of Stack Range");
      } else {
        EXPECT_EQ(result.i, expected);
      }
    }
  }
}

// Two programs of one compiled source share nothing: each counts its own globals.
TEST(Robustness, ProgramsOfOneSourceRunInParallel) {
  HostRegistry registry;
  Compilation compilation;
  ASSERT_TRUE(compilation.Parse("main.kxs", R"(
var total, i: Integer; s: string; a: array of Integer;
function Twice(n: Integer): Integer;
begin
  Result := n * 2;
end;
begin
  SetLength(a, 100);
  for i := 1 to 200000 do
  begin
    total := total + Twice(i mod 7);
    a[i mod 100] := a[i mod 100] + 1;
    if i mod 1000 = 0 then s := s + IntToStr(i mod 10);
  end;
end.)"));
  ASSERT_TRUE(compilation.Check(registry));
  Executable one(compilation), two(compilation);
  bool ok1 = false, ok2 = false;
  std::thread t1([&] { ok1 = one.Run(); });
  std::thread t2([&] { ok2 = two.Run(); });
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  for (Executable* p : {&one, &two}) {
    Val total;
    // A later call sees the globals the main block left.
    EXPECT_TRUE(p->Call("Twice", {Val::Int(21)}, &total));
    EXPECT_EQ(total.i, 42);
  }
  EXPECT_EQ(one.MemoryUsed(), two.MemoryUsed());
}

}  // namespace
}  // namespace kpascal
