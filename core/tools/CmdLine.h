#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kes {

/// Scans the next argument of a Windows-style command line from `position`: characters up to
/// code 32 separate arguments; double quotes group; 2n backslashes before a quote give n
/// backslashes and a quote that groups, 2n+1 give n and a literal quote; other backslashes stay.
/// Answers false when no argument is left; else moves `position` past it and stores it in
/// `argument` when given. Pure function, any thread.
bool ParseNextCmdLineArg(std::string_view commandLine, std::size_t& position, std::string* argument);

/// Every argument of a command line, split by ParseNextCmdLineArg.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

/// Keeps the process's arguments for CmdLineParamCount/CmdLineParamStr. The system has already
/// split them (argv), so no quoting rule applies to them again. Call once from main.
void SetCommandLineArguments(int argc, const char* const* argv);
/// The number of arguments after the program name.
int CmdLineParamCount();
/// The argument at `index`, counted from 1 after the program name; for 0 or less the program
/// file's full path as the system reports it; "" beyond the last one.
std::string CmdLineParamStr(int index);

}  // namespace kes
