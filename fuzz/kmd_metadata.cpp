// Reads an audio file's metadata file (song.mp3.kmd beside the audio file, no central folder)
// into a file item, as loading the file item does, and writes the item back.
#include "fuzz/FuzzSupport.h"
#include "playout/items/FilePlaylistItem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kes::fuzz::Environment& env = kes::fuzz::Environment::Get();
  env.WriteFile("music/song.mp3.kmd", kes::fuzz::Bytes(data, size));
  const kes::Ref<kes::TFilePlaylistItem> item = kes::Make<kes::TFilePlaylistItem>(env.Data());
  item->SetFilename((env.Folder() / "music/song.mp3").string());
  kes::fuzz::Expecting([&] {
    if (item->LoadKMD()) item->GetXMLUTF8(kes::ofIndent);
  });
  return 0;
}
