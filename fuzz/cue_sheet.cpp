// Reads a CUE sheet (.cue) into an item's cue data (one track marker per TRACK block), and
// writes the cue data back.
#include "fuzz/FuzzSupport.h"
#include "playout/model/CueData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kes::fuzz::Environment& env = kes::fuzz::Environment::Get();
  const std::string file = env.WriteFile("sheet.cue", kes::fuzz::Bytes(data, size));
  const kes::Ref<kes::TCueData> cues = kes::Make<kes::TCueData>(env.Data());
  kes::fuzz::Expecting([&] {
    cues->LoadFromCueSheet(file);
    cues->GetXMLUTF8(kes::ofIndent);
  });
  return 0;
}
