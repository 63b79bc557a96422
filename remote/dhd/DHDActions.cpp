/*
 * Carries out the console actions and keeps their settings through copies and XML. Running an
 * action looks up the addressed console remote and makes one call on it with the stored values.
 * Setters go through TUpdateObject with change flags, while AssignFrom and ReadFromXML write the
 * fields directly. Each override that copies, reads or writes runs its base first, so RemoteID and
 * the shared fields are handled before the action's own.
 */
#include "remote/dhd/DHDActions.h"

#include "core/tools/XmlTools.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {
constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
}

// Both fields are reset first, so an absent element gives 0 or false instead of an earlier value.
// Children are taken in document order and the last match wins: "on" followed by "off" gives
// false, while "on" followed by "ON" stays true.
void TRM4200DWordValue::Read(const XMLNode& xml, const char* key) {
  number = 0;
  value = false;
  for (const XMLNode& child : xml.ChildNodes()) {
    if (child.NodeName() == key) number = static_cast<std::uint16_t>(StrToIntOrDefault(child.Text(), 0));
    if (child.NodeName() == "Value") {
      if (child.Text() == "on") value = true;
      if (child.Text() == "off") value = false;
    }
  }
}

// Both elements are written even at 0 and off, unlike RemoteID and AutoMute, which are left out at
// their defaults.
void TRM4200DWordValue::Write(XMLNode& element, const char* key) const {
  AddXMLTextElement(element, key, std::to_string(number));
  AddXMLTextElement(element, "Value", value ? "on" : "off");
}

void TBaseRM4200DChannelValueAction::SetChannel(std::uint16_t iValue) {
  // The qualification is needed: this class's own SetValue(bool) hides the three-argument one of
  // TUpdateObject.
  TUpdateObject::SetValue(fields_.number, iValue, kAllChangeFlags);
}

void TBaseRM4200DChannelValueAction::SetValue(bool iValue) {
  TUpdateObject::SetValue(fields_.value, iValue, kAllChangeFlags);
}

void TBaseRM4200DChannelValueAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseRM4200DAction::AssignFrom(item);
  // The query asks for the interface, not for this class; an item without it leaves channel and
  // value as they are.
  if (Ref<IRM4200DChannelValueAction> other = Query<IRM4200DChannelValueAction>(item))
    if (other.get() != static_cast<IRM4200DChannelValueAction*>(this)) {
      fields_.number = other->GetChannel();
      fields_.value = other->GetValue();
    }
}

void TBaseRM4200DChannelValueAction::ReadFromXML(const XMLNode& xml) {
  TBaseRM4200DAction::ReadFromXML(xml);
  fields_.Read(xml, "Channel");
}

XMLNode TBaseRM4200DChannelValueAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseRM4200DAction::WriteToXML(document);
  fields_.Write(element, "Channel");
  return element;
}

void TRM4200DSetPFLAction::SetAutoMute(bool iValue) {
  TUpdateObject::SetValue(autoMute_, iValue, kAllChangeFlags);
}

void TRM4200DSetPFLAction::DoExecute(std::int32_t, std::int32_t) {
  GetRemote()->SetPFL(GetChannel(), GetValue(), GetAutoMute());
}

void TRM4200DSetPFLAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseRM4200DChannelValueAction::AssignFrom(item);
  if (Ref<IRM4200DSetPFLAction> other = Query<IRM4200DSetPFLAction>(item))
    if (other.get() != static_cast<IRM4200DSetPFLAction*>(this)) autoMute_ = other->GetAutoMute();
}

void TRM4200DSetPFLAction::ReadFromXML(const XMLNode& xml) {
  TBaseRM4200DChannelValueAction::ReadFromXML(xml);
  autoMute_ = false;
  // Presence alone counts: the text of the element is not looked at, which fits the empty element
  // that WriteToXML adds.
  for (const XMLNode& child : xml.ChildNodes())
    if (child.NodeName() == "AutoMute") autoMute_ = true;
}

XMLNode TRM4200DSetPFLAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseRM4200DChannelValueAction::WriteToXML(document);
  if (autoMute_) AddXMLTextElement(element, "AutoMute", "");
  return element;
}

void TRM4200DSetAllPFLOffAction::DoExecute(std::int32_t, std::int32_t) {
  GetRemote()->SetAllPFLOff();
}

void TRM4200DSetFaderOnAction::DoExecute(std::int32_t, std::int32_t) {
  GetRemote()->SetFaderOn(GetChannel(), GetValue());
}

void TRM4200DSetLogicAction::SetAddress(std::uint16_t iValue) {
  TUpdateObject::SetValue(fields_.number, iValue, kAllChangeFlags);
}

void TRM4200DSetLogicAction::SetValue(bool iValue) {
  TUpdateObject::SetValue(fields_.value, iValue, kAllChangeFlags);
}

void TRM4200DSetLogicAction::DoExecute(std::int32_t, std::int32_t) {
  GetRemote()->SetLogic(GetAddress(), GetValue());
}

void TRM4200DSetLogicAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseRM4200DAction::AssignFrom(item);
  if (Ref<IRM4200DSetLogicAction> other = Query<IRM4200DSetLogicAction>(item))
    if (other.get() != static_cast<IRM4200DSetLogicAction*>(this)) {
      fields_.number = other->GetAddress();
      fields_.value = other->GetValue();
    }
}

void TRM4200DSetLogicAction::ReadFromXML(const XMLNode& xml) {
  TBaseRM4200DAction::ReadFromXML(xml);
  // Stored like a channel but under another name: an Address child of "7" with a Value of "on"
  // gives logic address 7, switched on.
  fields_.Read(xml, "Address");
}

XMLNode TRM4200DSetLogicAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseRM4200DAction::WriteToXML(document);
  fields_.Write(element, "Address");
  return element;
}

}  // namespace kes
