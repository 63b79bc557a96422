// Reads an event list file (.kxe) into an event list, and writes it back. The list's scheduler
// does not run: reading must not start the actions of the events read.
#include "fuzz/FuzzSupport.h"
#include "playout/events/EventList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kes::fuzz::Environment& env = kes::fuzz::Environment::Get();
  const kes::Ref<kes::TEventList> list = kes::Make<kes::TEventList>(env.Data(), false);
  env.LoadListFile(kes::Ref<kes::IPersistentList>(static_cast<kes::IEventList*>(list.get())), "events.kxe",
                   kes::fuzz::Bytes(data, size));
  return 0;
}
