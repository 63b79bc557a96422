#pragma once

#include <string>

namespace kes::test {

// Small pieces that the private test servers (PostgreSQL, icecast2) share. Test thread only.

/// True when the tests run with effective user id 0 (servers then drop to another user).
bool RunningAsRoot();
/// A loopback TCP port that was free a moment ago (bound to port 0 and released).
int FreeLoopbackPort();
/// The whole content of a file; empty when it cannot be read (server logs may not exist yet).
std::string ReadWholeFile(const std::string& path);
/// True when the environment variable CI is "true": a missing server then fails the test.
bool ServersRequiredByCi();
/// True when `program` is an executable in one of the folders of PATH.
bool ProgramInPath(const std::string& program);

}  // namespace kes::test
