// Runs a remote command text (commands separated by ";") through the remote controller, as
// remotes, console protocols, the REST server and scripts send them, into a playback engine
// of two playlists and a cart wall: automation and playlist commands of the playback controls,
// deck commands ("PLAYER 1-2 ...") and cart wall commands.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/interfaces/IRemoteController.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kes::fuzz::Environment& env = kes::fuzz::Environment::Get();
  env.Engine(2, true);
  const kes::Ref<kes::IRemoteController> remote = env.Instance().GetRemoteController();
  remote->ExecuteCommand(kes::fuzz::Bytes(data, size));
  // Each control answers its CHECK once it has handled everything sent to it before.
  const std::size_t before = env.Logger().CheckAnswers();
  remote->ExecuteCommand("PLAYLIST 1 CHECK;PLAYLIST 2 CHECK");
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (env.Logger().CheckAnswers() < before + 2) {
    if (std::chrono::steady_clock::now() > until) {
      std::fputs("fuzz: the playback controls did not answer within a minute\n", stderr);
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  env.Settle();
  return 0;
}
