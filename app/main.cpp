#include <cstdio>
#include <cstring>

#include "core/Version.h"
#include "core/types/FormatSettings.h"

// The program's start-up (instance, modules, run modes) arrives with the application layer;
// until then the executable only identifies itself.
int main(int argc, char** argv) {
  kes::LoadUserFormatSettings();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-version") == 0) {
      std::printf("Kestrova %s\n", kes::version::kText);
      return 0;
    }
  }
  std::printf("Kestrova %s\n", kes::version::kText);
  std::printf("The on-air and database windows are not built yet; see README.md.\n");
  return 0;
}
