// Expands a placeholder pattern (announcements, file names of recordings and logs, texts of
// actions) against a file item, the runtime data and an extra text. The input is the pattern,
// a NUL, then the outside value that the item's texts, the runtime value "Key" and the extra
// text carry.
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/tools/Placeholders.h"
#include "fuzz/FuzzSupport.h"
#include "playout/items/FilePlaylistItem.h"

namespace {

using namespace kes;

/// What FileNameSafeText promises: no separator, no control character, no run of dots.
bool SafeForAFileName(std::string_view value) {
  if (value == ".") return false;
  for (const char c : value)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return value.find("..") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Environment& env = fuzz::Environment::Get();
  const std::string bytes = fuzz::Bytes(data, size);
  const std::size_t nul = bytes.find('\0');
  const std::string pattern = bytes.substr(0, nul);
  const std::string outside = nul == std::string::npos ? std::string() : bytes.substr(nul + 1);

  const Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(env.Data());
  item->SetFilename("/music/" + outside + ".mp3");
  item->SetTitle(outside);
  item->GetArtists()->Add(outside);
  item->SetComment(outside);
  item->SetExternalID(outside);
  item->SetDuration(test::Seconds(185));
  env.Instance().GetRuntimeData()->SetValue("Key", outside);
  const Ref<IPlaylistItem> asItem(static_cast<IPlaylistItem*>(item.get()));
  const TDateTime time = EncodeDateTime(2026, 12, 27, 9, 5, 7);

  fuzz::Expecting([&] {
    ExpandPlaceholders(pattern, env.Data(), asItem, test::Seconds(42), time, outside);
    ExpandPlaceholders(pattern, env.Data(), nullptr, 0, time, outside);
    ExpandPlaceholdersForFileName(pattern, env.Data(), asItem, test::Seconds(42), time, outside);
  });
  if (!SafeForAFileName(FileNameSafeText(outside))) std::abort();
  return 0;
}
