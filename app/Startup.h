#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IMainWindowClass.h"

namespace kes {

/// What the command line settles: empty values are not given.
struct TStartupArguments {
  std::string rootFolder;
  std::string mode;
};

/// Reads "-rootfolder" and "-mode" from the arguments after the program name: every argument
/// except the last is tested as a switch (compared with case), also one that is the value of a
/// previous switch; later occurrences win; a switch as the very last argument has no value.
TStartupArguments ReadStartupArguments(const std::vector<std::string>& arguments);

/// The root folder, with a trailing separator: the command line's folder (made absolute against
/// the current folder); else the program's folder when it holds "config"; else
/// `dataHome` + "Kestrova/" + `version` (major.minor).
std::string SettleRootFolder(const std::string& fromCommandLine, const std::string& programFolder,
                             const std::string& dataHome, const std::string& version);
/// $XDG_DATA_HOME, else ~/.local/share, with a trailing separator.
std::string UserDataHome();

/// The run mode: the command line's, else "layout" when the configuration category "layout"
/// exists on disk, else "playout".
std::string ChooseRunMode(const std::string& fromCommandLine, IConfiguration& config);
/// The main-window class of `mode` among the factory's, the last registered one with that ID
/// winning; null when none has it.
Ref<IMainWindowClass> FindMainWindowClass(IFactory& factory, const std::string& mode);

/// Exit statuses of the program.
enum TExitStatus : int {
  kExitOk = 0,
  kExitFolderError = 1,    // the root or config folder cannot be created
  kExitInstanceError = 2,  // the instance could not be created or initialised
  kExitNoMode = 3,         // no main-window class runs the chosen mode
};

/// What the main block needs from outside: how to make the instance (it loads the modules), and
/// where user messages go (standard error until the GUI shows them in message boxes).
struct TStartupHooks {
  std::function<Ref<IInstanceData>(const std::string& rootFolder)> createInstance;
  std::function<void(const std::string& message)> showMessage;
};

/// The main block: settles the root folder, creates it and its config folder, creates and
/// initialises the instance, sets up crash reports, picks the run mode and runs it, then
/// finalises the instance. Main thread.
int RunProgram(const std::vector<std::string>& arguments, const TStartupHooks& hooks);

/// The freeze timeout read at start ("Options"/"FreezeTimeout", seconds; negative counts as 0),
/// in milliseconds; the GUI starts its watchdog with it.
int ProgramFreezeTimeoutMs();

}  // namespace kes
