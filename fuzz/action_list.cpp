// Reads an action list file (.kxa) into the factory's action list, and writes it back.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kes::fuzz::Environment& env = kes::fuzz::Environment::Get();
  env.LoadListFile(env.Factory().CreateActionList(), "actions.kxa", kes::fuzz::Bytes(data, size));
  return 0;
}
