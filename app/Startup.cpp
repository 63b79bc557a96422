/*
 * Takes the program from its command line to a running main window and on to an exit status.
 * RunProgram settles and creates the folders, builds and initialises the instance, and then picks
 * the run mode, since that choice may read the instance's configuration. The freeze timeout is
 * kept in a file-wide variable for later readers.
 */
#include "app/Startup.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "core/i18n/Translation.h"
#include "core/tools/FileTools.h"
#include "platform/os/CrashReporter.h"

namespace fs = std::filesystem;

namespace kes {

namespace {

// The empty test comes first because back() on an empty string is undefined; an empty folder gives
// "/".
std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Stays at 60 seconds until RunProgram has read the configured value.
int gFreezeTimeoutMs = 60000;

}  // namespace

TStartupArguments ReadStartupArguments(const std::vector<std::string>& arguments) {
  TStartupArguments result;
  // Writing i + 1 < size() also copes with an empty list, where size() - 1 would wrap. With "-mode
  // -rootfolder /x" the mode becomes "-rootfolder" and the root folder is still "/x".
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "-rootfolder") result.rootFolder = arguments[i + 1];
    if (arguments[i] == "-mode") result.mode = arguments[i + 1];
  }
  return result;
}

std::string SettleRootFolder(const std::string& fromCommandLine, const std::string& programFolder,
                             const std::string& dataHome, const std::string& version) {
  if (!fromCommandLine.empty()) {
    // A path that cannot be made absolute is used as given. lexically_normal works on the text
    // alone and follows no links: "/a/b/../c" ends as "/a/c/".
    std::error_code ec;
    const fs::path absolute = fs::absolute(fromCommandLine, ec);
    return WithSeparator((ec ? fs::path(fromCommandLine) : absolute).lexically_normal().string());
  }
  if (DirectoryExists(fs::path(programFolder) / "config")) return WithSeparator(programFolder);
  return WithSeparator(dataHome) + "Kestrova/" + version + "/";
}

std::string UserDataHome() {
  // A relative XDG_DATA_HOME is ignored, and without HOME the data goes below /tmp.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return WithSeparator(xdg);
  const char* home = std::getenv("HOME");
  return WithSeparator(home && *home ? home : "/tmp") + ".local/share/";
}

std::string ChooseRunMode(const std::string& fromCommandLine, IConfiguration& config) {
  if (!fromCommandLine.empty()) return fromCommandLine;
  return config.ConfigExists(ccLayout) ? "layout" : "playout";
}

Ref<IMainWindowClass> FindMainWindowClass(IFactory& factory, const std::string& mode) {
  Ref<IMainWindowClass> chosen;
  // No break on a match, since going on to the end lets a later registration override an earlier
  // one.
  for (const Ref<IFactoryClass>& cls : factory.GetClasses(IMainWindowClass::IID))
    if (cls->GetClassID() == mode)
      if (auto window = Query<IMainWindowClass>(cls)) chosen = window;
  return chosen;
}

int ProgramFreezeTimeoutMs() {
  return gFreezeTimeoutMs;
}

int RunProgram(const std::vector<std::string>& arguments, const TStartupHooks& hooks) {
  const auto show = [&](const std::string& message) {
    if (hooks.showMessage)
      hooks.showMessage(message);
    else
      std::cerr << message << std::endl;
  };
  const TStartupArguments settled = ReadStartupArguments(arguments);
  const std::string rootFolder =
      SettleRootFolder(settled.rootFolder, GetApplicationDir(), UserDataHome(), GetVersionString());
  std::error_code ec;
  // The error code is not looked at; the test that follows decides, so a folder that already
  // exists passes too.
  fs::create_directories(rootFolder, ec);
  if (!DirectoryExists(rootFolder)) {
    show("Fatal: Unable to create root folder " + rootFolder);
    return kExitFolderError;
  }
  const std::string configFolder = rootFolder + "config";
  fs::create_directories(configFolder, ec);
  if (!DirectoryExists(configFolder)) {
    show("Fatal: Unable to create config folder " + configFolder);
    return kExitFolderError;
  }

  Ref<IInstanceData> instance;
  try {
    instance = hooks.createInstance(rootFolder);
    instance->Initialize();
  } catch (const std::exception& e) {
    show(std::string("Error creating Kestrova instance: ") + e.what());
    return kExitInstanceError;
  } catch (...) {
    show("Error creating Kestrova instance: unknown error");
    return kExitInstanceError;
  }

  os::InstallCrashHandlers(rootFolder + "bugreport.txt");
  const std::int32_t freezeSeconds =
      instance->GetConfig()->ReadInteger(ccMain, "Options", "FreezeTimeout", 60);
  // The product is made in 64 bits because 32-bit seconds times 1000 can overflow. 60 gives 60000,
  // -5 gives 0, and anything above 86400 seconds ends at 86400000, which fits an int.
  gFreezeTimeoutMs =
      static_cast<int>(std::clamp<std::int64_t>(std::int64_t{freezeSeconds} * 1000, 0, 86400000));

  const std::string mode = ChooseRunMode(settled.mode, *instance->GetConfig());
  int status = kExitOk;
  if (Ref<IMainWindowClass> window = FindMainWindowClass(*instance->GetFactory(), mode)) {
    window->Run(instance);
  } else {
    show(TrFormat("The mode \"%s\" is not available.", {mode}));
    status = kExitNoMode;
  }
  // Reached with or without a window, so the instance is finalised even when the mode is not
  // available.
  instance->Finalize();
  return status;
}

}  // namespace kes
