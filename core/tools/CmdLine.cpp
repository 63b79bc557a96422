/*
 * Splits command lines by hand and answers questions about the process's own arguments.
 * SplitCommandLine calls the scanner until it returns false, each call going on from the position
 * the last one left. The process's arguments are a separate matter: they sit in a mutex-guarded
 * static vector, which is empty until SetCommandLineArguments runs, and never pass through the
 * scanner.
 */
#include "core/tools/CmdLine.h"

#include <mutex>

#include "core/tools/FileTools.h"

namespace kes {

namespace {
bool IsSeparator(char c) {
  // Without the cast, bytes above 127 would be negative where char is signed and count as
  // separators.
  return static_cast<unsigned char>(c) <= ' ';
}
}  // namespace

bool ParseNextCmdLineArg(std::string_view commandLine, std::size_t& position, std::string* argument) {
  std::size_t p = position;
  while (p < commandLine.size() && IsSeparator(commandLine[p]))
    ++p;
  if (p >= commandLine.size()) {
    position = p;
    return false;
  }
  std::string arg;
  bool inQuotes = false;
  while (p < commandLine.size()) {
    const char c = commandLine[p];
    if (c == '\\') {
      std::size_t n = 0;
      while (p < commandLine.size() && commandLine[p] == '\\') {
        ++n;
        ++p;
      }
      if (p < commandLine.size() && commandLine[p] == '"') {
        // Three backslashes before a quote give one backslash and a literal quote; with two, the
        // quote stays unread and the next round toggles grouping.
        arg.append(n / 2, '\\');
        if (n % 2 == 1) {
          arg += '"';
          ++p;
        }
      } else {
        arg.append(n, '\\');
      }
    } else if (c == '"') {
      inQuotes = !inQuotes;
      ++p;
    } else if (IsSeparator(c) && !inQuotes) {
      break;
    } else {
      arg += c;
      ++p;
    }
  }
  position = p;
  // A lone pair of quotes gets here with an empty text and still counts as an argument.
  if (argument) *argument = std::move(arg);
  return true;
}

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> out;
  std::size_t position = 0;
  std::string arg;
  while (ParseNextCmdLineArg(commandLine, position, &arg))
    out.push_back(arg);
  return out;
}

namespace {
std::mutex& ArgumentsMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}
}  // namespace

void SetCommandLineArguments(int argc, const char* const* argv) {
  std::lock_guard lock(ArgumentsMutex());
  // With argc 0 both ends are argv itself, so the list becomes empty.
  Arguments().assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

int CmdLineParamCount() {
  std::lock_guard lock(ArgumentsMutex());
  return static_cast<int>(Arguments().size());
}

std::string CmdLineParamStr(int index) {
  if (index <= 0) return GetApplicationFile().string();
  std::lock_guard lock(ArgumentsMutex());
  const auto& arguments = Arguments();
  return static_cast<std::size_t>(index) <= arguments.size() ? arguments[static_cast<std::size_t>(index) - 1]
                                                             : std::string();
}

}  // namespace kes
