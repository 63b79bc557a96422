/*
 * Answers a version request before anything is set up; otherwise prepares the format settings and
 * the stored command line, then gives RunProgram the arguments and a hook that makes the instance.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/KestrovaInstance.h"
#include "app/Startup.h"
#include "core/Version.h"
#include "core/tools/CmdLine.h"
#include "core/types/FormatSettings.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-version") == 0) {
      std::printf("Kestrova %s\n", kes::version::kText);
      return 0;
    }
  }
  kes::LoadUserFormatSettings();
  kes::SetCommandLineArguments(argc, argv);
  std::vector<std::string> arguments;
  for (int i = 1; i <= kes::CmdLineParamCount(); ++i)
    arguments.push_back(kes::CmdLineParamStr(i));
  // showMessage stays empty, so RunProgram writes its messages to standard error.
  kes::TStartupHooks hooks;
  hooks.createInstance = [](const std::string& rootFolder) -> kes::Ref<kes::IInstanceData> {
    return kes::Make<kes::TKestrovaInstance>(rootFolder);
  };
  return kes::RunProgram(arguments, hooks);
}
