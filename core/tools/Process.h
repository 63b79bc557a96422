#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kes {

/// Starts `program` with `arguments` as its argv[1..] through posix_spawn, never through a
/// shell; a name without "/" is looked up in PATH. Answers the process id; raises EOSError
/// naming the program when it cannot start. The caller waits for it (WaitForProgram).
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments);

/// Where a started program's standard streams go and where it starts.
struct TSpawnOptions {
  std::string outputFile;     ///< stdout and stderr appended to this file (mode 0600); empty: inherited
  bool nullInput = false;     ///< stdin from /dev/null instead of the caller's
  std::string workingFolder;  ///< the folder it starts in; empty: the caller's
};
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const TSpawnOptions& options);
/// SpawnProgram with `parameters` split by the Windows quoting rules (SplitCommandLine).
pid_t SpawnCommand(const std::string& program, const std::string& parameters);
/// Waits for a started program: its exit code, or 128 + the signal that ended it.
int WaitForProgram(pid_t pid);

/// How a started program's window should appear; Linux has no hidden start, so both are the
/// same here.
enum TShowMode { smNormal, smHidden };
/// Opens a program (started with the split parameters) or a document or URL (handed to
/// xdg-open). Returns at once; the result is not checked, failures are ignored, and the
/// process is reaped in the background. Any thread.
void ShellExecuteOpen(const std::string& program, const std::string& parameters, TShowMode show);
void ShellExecute(const std::string& program, const std::string& parameters);
void ShellExecuteHidden(const std::string& program, const std::string& parameters);

}  // namespace kes
