#pragma once

#include "core/interfaces/IConfiguration.h"
#include "core/model/UpdateObject.h"
#include "core/tools/XmlTools.h"

namespace kes {

/// Common base of the output devices: an update object that writes itself as a "Device" element
/// (subclasses add the attributes that identify them and the IAudioDevice operations). Any
/// thread; saving reads under the read lock, loading runs inside the device's update.
class TBaseAudioDevice : public TUpdateObject, public virtual IXMLStorage {
  KES_CLASS(TBaseAudioDevice, TUpdateObject)
 public:
  using TUpdateObject::TUpdateObject;

  XMLNode SaveAsXML(const Ref<IXMLDocument>& document) override;
  void LoadFromXML(const XMLNode& node) override;

 protected:
  /// Reads the subclass's attributes; the base reads nothing.
  virtual void DoLoadFromXML(const XMLNode& node);
  /// A new element named "Device"; subclasses add to it.
  virtual XMLNode DoSaveAsXML(const Ref<IXMLDocument>& document);
};
KES_DEFINE_CLASS(TBaseAudioDevice)

}  // namespace kes
