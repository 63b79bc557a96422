/*
 * Keeps the address of one mixer line (device, destination, source) and switches that line's mute
 * for the mute and unmute actions. The setters go through SetValue, while copying and XML loading
 * write the fields directly after the base class has done its share. SwitchMute reads the three
 * numbers at each run, so a change takes effect with the next execution.
 */
#include "remote/mixer/MixerAction.h"

#include "core/interfaces/ILogger.h"
#include "core/tools/XmlTools.h"
#include "core/types/Numbers.h"
#include "platform/os/AlsaMixer.h"

namespace kes {

namespace {
// All bits set: a change of any of the three numbers raises every change flag.
constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
}

void TBaseMixerAction::SetDevice(std::int32_t value) {
  SetValue(device_, value, kAllChangeFlags);
}

void TBaseMixerAction::SetDestination(std::int32_t value) {
  SetValue(destination_, value, kAllChangeFlags);
}

void TBaseMixerAction::SetSource(std::int32_t value) {
  SetValue(source_, value, kAllChangeFlags);
}

// The device is held by a local unique_ptr, so it is released on leaving the try block, also when
// SetMute throws. Only MixerError is absorbed here; other exceptions reach the caller of the
// action.
void TBaseMixerAction::SwitchMute(bool mute) {
  try {
    std::unique_ptr<os::IMixerDevice> device = os::MixerBackendNow()->Open(device_);
    device->SetMute(destination_, source_, mute);
  } catch (const os::MixerError& e) {
    // The line stays as it was; the operator learns from the log why it did not switch.
    if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr)
      logger->SystemLog(lcWarning, TrFormat("Mixer device %s, destination %s, source %s: %s",
                                            {std::to_string(device_), std::to_string(destination_),
                                             std::to_string(source_), e.what()}));
  }
}

// An item that is not a mixer action supplies only the common fields, and the three numbers keep
// their values. Copying an action onto itself ends before its own getters are called.
void TBaseMixerAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseAction::AssignFrom(item);
  if (Ref<IBaseMixerAction> other = Query<IBaseMixerAction>(item)) {
    if (other.get() == static_cast<IBaseMixerAction*>(this)) return;
    device_ = other->GetDevice();
    destination_ = other->GetDestination();
    source_ = other->GetSource();
  }
}

// Children may come in any order, and of two with the same name the last one counts. A text that
// is no number throws at that child, with the values of earlier children already stored.
void TBaseMixerAction::ReadFromXML(const XMLNode& xml) {
  TBaseAction::ReadFromXML(xml);
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "Device") {
      device_ = StrToInt(child.Text());
    } else if (name == "Destination") {
      destination_ = StrToInt(child.Text());
    } else if (name == "Source") {
      source_ = StrToInt(child.Text());
    }
  }
}

XMLNode TBaseMixerAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseAction::WriteToXML(document);
  AddXMLTextElement(element, "Device", std::to_string(device_));
  AddXMLTextElement(element, "Destination", std::to_string(destination_));
  AddXMLTextElement(element, "Source", std::to_string(source_));
  return element;
}

}  // namespace kes
