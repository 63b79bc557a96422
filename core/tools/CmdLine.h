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

}  // namespace kes
