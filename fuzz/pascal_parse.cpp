// Script text into the engine's preprocessor, parser and checker. The input is the main text and up
// to seven include files, split at NUL bytes; the include names "1" to "7" (any letters and
// folders after a number are kept) reach them, every other name is not found and name "t"
// makes the host throw. What parses is checked against a small host whose registrations name
// each other in both orders. Messages and trees are the expected answer; a crash, a hang, a
// sanitizer report, a tree that cannot be dumped or a check that succeeds with an error is a
// fault. A script that checks is then run with a memory budget of 8 MiB and a stop request
// after 10 ms from a second thread: it must end, with success or an error that has a text.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Host.h"
#include "platform/pascal/Runtime.h"

namespace {

kpascal::HostRegistry& Host() {
  static kpascal::HostRegistry* host = [] {
    auto* h = new kpascal::HostRegistry;
    h->BeginComponent("core");
    h->AddRoutine("procedure SystemLog(iMessage: string);", 1);
    h->AddRoutine("Function GetPlayer( iIndex : integer) : IPlayerControl");
    h->AddInterface(
        "IPlayerControl", "", "{8C1D4A0E-0000-4000-8000-000000000001}",
        {"procedure Start", "function GetState: TPlayerState", "procedure Load(iSlot: TMissing)"});
    h->AddClass("TStringList", "",
                {"constructor Create", "property Count: integer read",
                 "property Strings[i: integer]: string read write; default"});
    h->BeginComponent("types");
    h->AddType("TPlayerState", "( psEmpty, psLoaded, psPlaying )");
    h->AddType("TCycle", "record a: TCycle; end");
    return h;
  }();
  return *host;
}

// Runs a checked script until it ends or the stop request after 10 ms ends it.
void Run(const kpascal::Compilation& c) {
  kpascal::Executable program(c);
  program.SetMemoryLimit(std::size_t{8} << 20);
  program.Bind(1, [](kpascal::HostCall& call) { (void)call.Str(0); });
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread stopper([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; })) program.RequestStop();
  });
  kpascal::RunError error;
  const bool ok = program.Run(&error);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  stopper.join();
  if (!ok && error.message.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (parts.size() < 8) {
    const auto nul = input.find('\0', from);
    if (nul == std::string::npos || parts.size() == 7) {
      parts.push_back(input.substr(from));
      break;
    }
    parts.push_back(input.substr(from, nul - from));
    from = nul + 1;
  }
  kpascal::CompileOptions options;
  options.preprocess.defines = {"FUZZ"};
  options.preprocess.resolver = [&parts](const kpascal::IncludeRequest& r) {
    kpascal::IncludeResult result;
    if (r.name == "t") throw std::runtime_error("host failure");
    if (r.name.empty() || r.name[0] < '1' || r.name[0] > '7') return result;
    const std::size_t index = static_cast<std::size_t>(r.name[0] - '0');
    if (index >= parts.size()) return result;
    result.found = true;
    result.resolvedName = std::string(r.name);
    result.text = parts[index];
    return result;
  };
  for (std::size_t maxErrors : {std::size_t{1}, std::size_t{20}}) {
    options.parse.maxErrors = maxErrors;
    kpascal::Compilation c;
    bool ok = c.Parse("main.kxs", parts[0], options);
    if (ok == c.Messages().HasErrors()) __builtin_trap();
    if (ok) {
      ok = c.Check(Host(), maxErrors);
      if (ok == c.Messages().HasErrors() || ok != (c.Checked() != nullptr)) __builtin_trap();
      if (ok && maxErrors == 1) Run(c);
    }
    if (c.Messages().ErrorCount() > maxErrors + 1) __builtin_trap();
    (void)kpascal::Dump(c.Tree(), true);
    (void)c.FormattedMessages();
  }
  kpascal::DeclarationParser declarations;
  (void)declarations.ParseRoutine(parts[0]);
  (void)declarations.ParseType(parts[0]);
  return 0;
}
