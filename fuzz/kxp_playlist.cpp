// Reads a playlist file (.kxp) through the importer the factory picks for its extension, and
// writes the playlist back as text.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kes::fuzz::Environment& env = kes::fuzz::Environment::Get();
  const std::string file = env.WriteFile("list.kxp", kes::fuzz::Bytes(data, size));
  kes::fuzz::Expecting([&] {
    const kes::Ref<kes::IPlaylist> playlist = env.Importer("kxp")->LoadPlaylist(file, nullptr, nullptr);
    if (playlist) playlist->GetXMLUTF8(kes::ofIndent);
  });
  return 0;
}
