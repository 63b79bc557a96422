/*
 * Wraps the saving and loading of a device's XML in the matching lock and leaves the content to
 * two overridable steps.
 */
#include "audio/BaseAudioDevice.h"

#include "core/object/Mutex.h"

namespace kes {

XMLNode TBaseAudioDevice::SaveAsXML(const Ref<IXMLDocument>& document) {
  ReadGuard<TBaseAudioDevice> read(*this);
  return DoSaveAsXML(document);
}

// Overrides of DoLoadFromXML already run inside the update.
void TBaseAudioDevice::LoadFromXML(const XMLNode& node) {
  Updating(*this, [&] { DoLoadFromXML(node); });
}

void TBaseAudioDevice::DoLoadFromXML(const XMLNode&) {}

XMLNode TBaseAudioDevice::DoSaveAsXML(const Ref<IXMLDocument>& document) {
  return document->CreateElement("Device");
}

}  // namespace kes
