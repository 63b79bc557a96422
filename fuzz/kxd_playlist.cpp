// Reads the playlist out of a desktop file (.kxd) through the importer the factory picks for
// its extension (opening a desktop as a playlist).
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kes::fuzz::Environment& env = kes::fuzz::Environment::Get();
  const std::string file = env.WriteFile("desktop.kxd", kes::fuzz::Bytes(data, size));
  kes::fuzz::Expecting([&] {
    const kes::Ref<kes::IPlaylist> playlist = env.Importer("kxd")->LoadPlaylist(file, nullptr, nullptr);
    if (playlist) playlist->GetXMLUTF8(kes::ofIndent);
  });
  return 0;
}
