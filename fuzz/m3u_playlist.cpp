// Reads an M3U list (.m3u) with the system's directive lines through the importer the factory
// picks for its extension. Included lists are read from the same private folder.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kes::fuzz::Environment& env = kes::fuzz::Environment::Get();
  const std::string file = env.WriteFile("list.m3u", kes::fuzz::Bytes(data, size));
  kes::fuzz::Expecting([&] {
    const kes::Ref<kes::IPlaylist> playlist = env.Importer("m3u")->LoadPlaylist(file, nullptr, nullptr);
    if (playlist) playlist->GetXMLUTF8(kes::ofIndent);
  });
  return 0;
}
