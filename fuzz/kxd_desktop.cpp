// Opens a desktop file (.kxd) in a playback engine of two playlists and a cart wall, as the
// program opens a desktop, and writes the desktop back as text.
#include "core/tools/XmlTools.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kes::fuzz::Environment& env = kes::fuzz::Environment::Get();
  const kes::Ref<kes::TPlaybackEngine> engine = env.Engine(2, true);
  const std::string file = env.WriteFile("desktop.kxd", kes::fuzz::Bytes(data, size));
  kes::fuzz::Expecting([&] {
    engine->LoadDesktop(file);
    const kes::Ref<kes::IXMLDocument> document = kes::CreateXMLDocument();
    document->SetDocumentElement(engine->SaveAsXML(document, false));
    kes::SaveXMLToUTF8String(document, kes::ofIndent);
  });
  // The load's change messages are handled before the next input comes.
  env.Settle();
  return 0;
}
