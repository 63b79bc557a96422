#include "core/tools/Process.h"

#include <fcntl.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/object/Exceptions.h"
#include "core/tools/CmdLine.h"

extern char** environ;

namespace kes {

namespace {

// Ends the waiting of the caller when the reaper is not wanted: a started program that is
// never waited for would stay a zombie.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// A target that is not an executable file is a document, folder or URL: the desktop opens it.
bool IsProgram(const std::string& target) {
  // "http://...", "mailto:...": a scheme of two or more letters before the colon.
  const std::size_t colon = target.find(':');
  if (colon != std::string::npos && colon >= 2 &&
      target.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-.") >= colon)
    return false;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return true;  // a name looked up in PATH, or a failure to report
  return S_ISREG(st.st_mode) && ::access(target.c_str(), X_OK) == 0;
}

}  // namespace

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments) {
  return SpawnProgram(program, arguments, TSpawnOptions{});
}

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const TSpawnOptions& options) {
  if (program.empty()) throw EOSError("No program to start");
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.nullInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!options.outputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (!options.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());

  pid_t pid = 0;
  const bool search = program.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                        : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw EOSError("Cannot start \"" + program + "\": " + std::strerror(rc));
  return pid;
}

pid_t SpawnCommand(const std::string& program, const std::string& parameters) {
  return SpawnProgram(program, SplitCommandLine(parameters));
}

int WaitForProgram(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw EOSError(std::string("waitpid failed: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void ShellExecuteOpen(const std::string& program, const std::string& parameters, TShowMode show) {
  (void)show;
  try {
    const pid_t pid =
        IsProgram(program) ? SpawnCommand(program, parameters) : SpawnProgram("xdg-open", {program});
    ReapInBackground(pid);
  } catch (const Exception&) {
    // The caller does not check the result: a program that cannot start is ignored.
  }
}

void ShellExecute(const std::string& program, const std::string& parameters) {
  ShellExecuteOpen(program, parameters, smNormal);
}

void ShellExecuteHidden(const std::string& program, const std::string& parameters) {
  ShellExecuteOpen(program, parameters, smHidden);
}

}  // namespace kes
