// Reads a playlist item's XML ("PlaylistItem" element of any item class), as a drop, a paste
// or a stored item does, and writes it back.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kes::fuzz::Environment& env = kes::fuzz::Environment::Get();
  kes::fuzz::Expecting([&] {
    const kes::Ref<kes::IPlaylistItem> item =
        env.Factory().CreatePlaylistItemFromXMLString(kes::fuzz::Bytes(data, size));
    if (item) item->GetXMLUTF8(kes::ofIndent);
  });
  return 0;
}
