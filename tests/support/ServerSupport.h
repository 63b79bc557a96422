#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace kes::test {

// Small pieces that the private test servers (PostgreSQL, MariaDB, icecast2) share. Test thread
// only.

/// True when the tests run with effective user id 0 (servers then drop to another user).
bool RunningAsRoot();
/// A loopback TCP port that is free, below the kernel's ephemeral range and claimed for this
/// process until it exits (no other test process is given it meanwhile).
int FreeLoopbackPort();
/// The whole content of a file; empty when it cannot be read (server logs may not exist yet).
std::string ReadWholeFile(const std::string& path);
/// True when the environment variable CI is "true": a missing server then fails the test.
bool ServersRequiredByCi();
/// True when `program` is an executable in one of the folders of PATH.
bool ProgramInPath(const std::string& program);
/// Stops the server process `child` (when positive): sends `signal` to `target` (the child, or
/// a process it runs) and waits up to `timeout` for the child to exit; then sends `lastSignal`
/// to `target` when that is not the child itself, and SIGKILL to the child. Reaps the child and
/// sets `child` to -1.
void StopChildProcess(pid_t& child, pid_t target, int signal, int lastSignal, std::chrono::seconds timeout);

}  // namespace kes::test
