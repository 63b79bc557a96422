// kxs: the script engine on the command line.
//   kxs check file.kxs [-I folder]... [-D NAME]... [--host file.kxh]... [--max-errors N]
//                      [--tree] [--parse-only]
// reads and checks a script and prints the compiler messages, one a line; exits with 1 when
// there is an error, 0 when there is none and 2 when the command line, the main file or a
// host file is wrong. Includes resolve against the main file's folder, then the -I folders in
// order; '\' in names counts as '/'. A host file declares what a host registers (see
// ReadHostFile); each file is one component, in the order given. --parse-only stops after
// reading (no names or types are checked).
//   kxs run file.kxs [-I folder]... [-D NAME]... [--host file.kxh]... [--stop-after ms]
//                    [--memory-limit bytes]
// compiles and runs a script on a test host whose "procedure SystemLog(iMessage: string);"
// prints its line and whose "procedure Sleep(iMilliseconds: Integer);" waits (a stop ends
// it). A compile error prints the error messages, a runtime error "Runtime error:
// [file](row,col) text"; both exit with 1. --stop-after asks the script to stop from a second
// thread after that many milliseconds. Routines of --host files are declared but not bound:
// a call raises an exception.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Host.h"
#include "platform/pascal/Runtime.h"

namespace fs = std::filesystem;

namespace {

bool ValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80)
      n = 0;
    else if ((c & 0xE0) == 0xC0 && c >= 0xC2)
      n = 1;
    else if ((c & 0xF0) == 0xE0)
      n = 2;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
      n = 3;
    else
      return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

// Scripts written on other systems are often Windows-1252; the engine takes UTF-8 only.
std::string FromWindows1252(const std::string& s) {
  static const char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const unsigned cp = (c >= 0x80 && c < 0xA0) ? k80[c - 0x80] : c;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

enum class ReadResult { Ok, Missing, TooLarge };

ReadResult ReadText(const fs::path& path, std::string& text) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return ReadResult::Missing;
  const auto size = fs::file_size(path, ec);
  if (ec) return ReadResult::Missing;
  if (size > kpascal::SourceSet::kMaxTotalBytes) return ReadResult::TooLarge;
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadResult::Missing;
  std::ostringstream buf;
  buf << in.rdbuf();
  text = buf.str();
  if (!ValidUtf8(text)) text = FromWindows1252(text);
  return ReadResult::Ok;
}

int Usage() {
  std::cerr << "usage: kxs check file.kxs [-I folder]... [-D NAME]... [--host file.kxh]... "
               "[--max-errors N] [--tree] [--parse-only]\n"
               "       kxs run file.kxs [-I folder]... [-D NAME]... [--host file.kxh]... "
               "[--stop-after ms] [--memory-limit bytes]\n";
  return 2;
}

std::string Trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool StartsWord(const std::string& line, const char* word) {
  const std::size_t n = std::char_traits<char>::length(word);
  if (line.size() <= n || line[n] != ' ') return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != word[i]) return false;
  return true;
}

// A host file, one declaration a line ('#' starts a comment line):
//   type TName = <type text>
//   procedure ... | function ...                       a routine
//   const Name: Type = 12 | 1.5 | 'text' | True | False
//   var Name: Type
//   interface IName(IParent) {GUID}  ... member lines ... end
//   class TName(TParent)  ... member lines (constructor, methods, property) ... end
// Answers the first fault as "line N: reason", or empty.
std::string ReadHostFile(const std::string& text, kpascal::HostRegistry& host) {
  std::istringstream in(text);
  std::string line;
  int row = 0;
  std::string owner;  // "interface" or "class" while reading members
  std::string name, parent, guid;
  std::vector<std::string> members;
  const auto fail = [&row](const std::string& why) { return "line " + std::to_string(row) + ": " + why; };
  while (std::getline(in, line)) {
    ++row;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    std::string error;
    if (!owner.empty()) {
      if (kpascal::SameName(line, "end")) {
        const bool ok = owner == "interface" ? host.AddInterface(name, parent, guid, members, &error)
                                             : host.AddClass(name, parent, members, &error);
        if (!ok) return fail(error);
        owner.clear();
        members.clear();
      } else {
        members.push_back(line);
      }
      continue;
    }
    if (StartsWord(line, "interface") || StartsWord(line, "class")) {
      owner = StartsWord(line, "interface") ? "interface" : "class";
      std::string rest = Trim(line.substr(owner.size()));
      guid.clear();
      parent.clear();
      if (const auto brace = rest.find('{'); brace != std::string::npos) {
        guid = Trim(rest.substr(brace));
        rest = Trim(rest.substr(0, brace));
      }
      if (const auto paren = rest.find('('); paren != std::string::npos) {
        const auto close = rest.find(')', paren);
        if (close == std::string::npos) return fail("')' expected");
        parent = Trim(rest.substr(paren + 1, close - paren - 1));
        rest = Trim(rest.substr(0, paren));
      }
      name = rest;
      continue;
    }
    if (StartsWord(line, "type")) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) return fail("'=' expected");
      if (!host.AddType(Trim(line.substr(5, eq - 5)), line.substr(eq + 1), &error)) return fail(error);
    } else if (StartsWord(line, "const") || StartsWord(line, "var")) {
      const bool isConst = StartsWord(line, "const");
      std::string rest = Trim(line.substr(isConst ? 6 : 4));
      std::string valueText;
      if (isConst) {
        const auto eq = rest.find('=');
        if (eq == std::string::npos) return fail("'=' expected");
        valueText = Trim(rest.substr(eq + 1));
        rest = Trim(rest.substr(0, eq));
      }
      const auto colon = rest.find(':');
      if (colon == std::string::npos) return fail("':' expected");
      const std::string n = Trim(rest.substr(0, colon));
      const std::string t = Trim(rest.substr(colon + 1));
      if (!isConst) {
        host.AddVariable(n, t);
        continue;
      }
      kpascal::Value v;
      std::string str;
      if (valueText.size() >= 2 && valueText.front() == '\'' && valueText.back() == '\'') {
        str = valueText.substr(1, valueText.size() - 2);
        v.s = str;
      } else if (kpascal::SameName(valueText, "true") || kpascal::SameName(valueText, "false")) {
        v.i = kpascal::SameName(valueText, "true") ? 1 : 0;
      } else {
        char* end = nullptr;
        v.i = std::strtoll(valueText.c_str(), &end, 10);
        v.r = std::strtod(valueText.c_str(), nullptr);
      }
      host.AddConstant(n, t, v);
    } else if (!host.AddRoutine(line, static_cast<std::uint32_t>(row), &error)) {
      return fail(error);
    }
  }
  if (!owner.empty()) return fail("'end' expected");
  return {};
}

// Runs the compiled script; a second thread asks it to stop after `stopAfter` ms (if >= 0).
int RunScript(const kpascal::Compilation& compilation, long stopAfter, long long memoryLimit,
              std::uint32_t systemLog, std::uint32_t sleep) {
  kpascal::Executable program(compilation);
  if (memoryLimit >= 0) program.SetMemoryLimit(static_cast<std::size_t>(memoryLimit));
  program.Bind(systemLog, [](kpascal::HostCall& call) {
    std::cout << call.Str(0) << "\n";
    std::cout.flush();
  });
  program.Bind(sleep, [](kpascal::HostCall& call) {
    call.Owner().Wait(std::chrono::milliseconds(std::max<std::int64_t>(0, call.Int(0))));
  });
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread stopper;
  if (stopAfter >= 0) {
    stopper = std::thread([&] {
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, std::chrono::milliseconds(stopAfter), [&] { return done; }))
        program.RequestStop();
    });
  }
  kpascal::RunError error;
  const bool ok = program.Run(&error);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  if (stopper.joinable()) stopper.join();
  if (!ok) {
    std::cout << kpascal::FormatRunError(error) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] != "check" && args[0] != "run")) return Usage();
  const bool run = args[0] == "run";
  long stopAfter = -1;
  long long memoryLimit = -1;
  std::string file;
  std::vector<fs::path> folders;
  kpascal::CompileOptions options;
  bool tree = false;
  bool parseOnly = false;
  std::vector<std::string> hostFiles;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (run && (a == "--stop-after" || a == "--memory-limit") && i + 1 < args.size()) {
      const std::string& v = args[++i];
      char* end = nullptr;
      const long long n = std::strtoll(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != 0 || n < 0) return Usage();
      if (a == "--stop-after")
        stopAfter = static_cast<long>(n);
      else
        memoryLimit = n;
    } else if ((a == "-I" || a == "-D" || a == "--max-errors" || a == "--host") && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (a == "--host")
        hostFiles.push_back(v);
      else if (a == "-I")
        folders.emplace_back(v);
      else if (a == "-D")
        options.preprocess.defines.push_back(v);
      else
        options.parse.maxErrors = static_cast<std::size_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (a.rfind("-I", 0) == 0 && a.size() > 2) {
      folders.emplace_back(a.substr(2));
    } else if (a.rfind("-D", 0) == 0 && a.size() > 2) {
      options.preprocess.defines.push_back(a.substr(2));
    } else if (a == "--tree" && !run) {
      tree = true;
    } else if (a == "--parse-only" && !run) {
      parseOnly = true;
    } else if (!a.empty() && a[0] != '-' && file.empty()) {
      file = a;
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();

  std::string text;
  switch (ReadText(file, text)) {
    case ReadResult::Missing:
      std::cerr << "kxs: cannot read " << file << "\n";
      return 2;
    case ReadResult::TooLarge: {
      kpascal::SourceSet none;
      const kpascal::Message m{kpascal::MessageKind::Error, {}, kpascal::text::kSourceTooLarge};
      std::cout << kpascal::FormatMessage(m, none) << "\n";
      return 1;
    }
    case ReadResult::Ok:
      break;
  }

  const fs::path base = fs::path(file).parent_path();
  options.preprocess.resolver = [base, folders](const kpascal::IncludeRequest& request) {
    std::string name(request.name);
    for (char& c : name)
      if (c == '\\') c = '/';
    std::vector<fs::path> candidates;
    if (fs::path(name).is_absolute()) {
      candidates.emplace_back(name);
    } else {
      candidates.push_back(base / name);
      for (const auto& f : folders)
        candidates.push_back(f / name);
    }
    kpascal::IncludeResult result;
    for (const auto& c : candidates) {
      if (ReadText(c, result.text) == ReadResult::Ok) {
        result.found = true;
        result.resolvedName = c.lexically_normal().string();
        break;
      }
    }
    return result;
  };

  kpascal::HostRegistry host;
  // The test host's own routines come first, so they win over a host file's declarations.
  constexpr std::uint32_t kSystemLog = 0x7fff0001, kSleep = 0x7fff0002;
  if (run) {
    host.BeginComponent("kxs");
    host.AddRoutine("procedure SystemLog(iMessage: string);", kSystemLog);
    host.AddRoutine("procedure Sleep(iMilliseconds: Integer);", kSleep);
  }
  for (const auto& h : hostFiles) {
    std::string hostText;
    if (ReadText(h, hostText) != ReadResult::Ok) {
      std::cerr << "kxs: cannot read " << h << "\n";
      return 2;
    }
    host.BeginComponent(h);
    const std::string fault = ReadHostFile(hostText, host);
    if (!fault.empty()) {
      std::cerr << "kxs: " << h << " " << fault << "\n";
      return 2;
    }
  }

  kpascal::Compilation compilation;
  bool ok = compilation.Parse(fs::path(file).lexically_normal().string(), std::move(text), options);
  if (ok && !parseOnly) ok = compilation.Check(host, options.parse.maxErrors);
  if (run) {
    // A run shows only what stops it; hints and warnings are for `kxs check`.
    if (!ok) {
      for (const auto& line : compilation.FormattedMessages())
        if (line.rfind("[Error]", 0) == 0) std::cout << line << "\n";
      return 1;
    }
    return RunScript(compilation, stopAfter, memoryLimit, kSystemLog, kSleep);
  }
  for (const auto& line : compilation.FormattedMessages())
    std::cout << line << "\n";
  if (ok && tree) std::cout << kpascal::Dump(compilation.Tree()) << "\n";
  return ok ? 0 : 1;
}
