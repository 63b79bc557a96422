// Reads an exported playlist (.kxpe): a .kxp file whose local file items name files in its own
// folder, through the importer the factory picks for its extension.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kes::fuzz::Environment& env = kes::fuzz::Environment::Get();
  const std::string file = env.WriteFile("export/list.kxpe", kes::fuzz::Bytes(data, size));
  kes::fuzz::Expecting([&] {
    const kes::Ref<kes::IPlaylist> playlist = env.Importer("kxpe")->LoadPlaylist(file, nullptr, nullptr);
    if (playlist) playlist->GetXMLUTF8(kes::ofIndent);
  });
  return 0;
}
