/*
 * Implements the actions that operate the mixing console: each keeps its settings, stores them as
 * XML and, when executed, calls one operation of the console remote that GetSASRemote finds. The
 * classes build on each other, so AssignFrom, ReadFromXML and WriteToXML first run the base class
 * and then add their own field. The setters go through SetValue with change flags, while copying
 * and loading write the fields directly.
 */
#include "remote/sas/SASActions.h"

#include "core/tools/XmlTools.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {
constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
const char* const kSourceName = "SourceName";
}  // namespace

void TBaseSASSourceAction::SetSourceName(const std::string& iValue) {
  SetValue(sourceName_, iValue, kAllChangeFlags);
}

void TBaseSASSourceAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseSASAction::AssignFrom(item);
  // The copy goes by interface, not by class, so a PFL action can take its source name from a
  // fader level action; an item without the interface leaves the name as it is.
  if (Ref<ISASSourceAction> other = Query<ISASSourceAction>(item))
    if (other.get() != static_cast<ISASSourceAction*>(this)) sourceName_ = other->GetSourceName();
}

void TBaseSASSourceAction::ReadFromXML(const XMLNode& xml) {
  TBaseSASAction::ReadFromXML(xml);
  // Cleared first so that a missing element gives an empty name instead of the previous one; if
  // the element occurs twice, the last one counts.
  sourceName_.clear();
  for (const XMLNode& child : xml.ChildNodes())
    if (child.NodeName() == kSourceName) sourceName_ = child.Text();
}

XMLNode TBaseSASSourceAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseSASAction::WriteToXML(document);
  AddXMLTextElement(element, kSourceName, sourceName_);
  return element;
}

void TBaseSASSourceLevelAction::SetLevel(std::int8_t iValue) {
  SetValue(level_, iValue, kAllChangeFlags);
}

void TBaseSASSourceLevelAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseSASSourceAction::AssignFrom(item);
  if (Ref<ISASSourceLevelAction> other = Query<ISASSourceLevelAction>(item))
    if (other.get() != static_cast<ISASSourceLevelAction*>(this)) level_ = other->GetLevel();
}

void TBaseSASSourceLevelAction::ReadFromXML(const XMLNode& xml) {
  TBaseSASSourceAction::ReadFromXML(xml);
  // A missing element leaves this 0. Text 200 is stored as 200 - 256 = -56.
  level_ = 0;
  // A number outside the signed byte keeps its low byte, as the console's field has it.
  for (const XMLNode& child : xml.ChildNodes())
    if (child.NodeName() == "Level") level_ = static_cast<std::int8_t>(StrToIntOrDefault(child.Text(), 0));
}

XMLNode TBaseSASSourceLevelAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseSASSourceAction::WriteToXML(document);
  // The signed byte is promoted to int here, so -10 is written as digits rather than as a
  // character.
  AddXMLTextElement(element, "Level", std::to_string(level_));
  return element;
}

void TSASSetFaderLevelAction::SetFadeTime(std::uint16_t iValue) {
  SetValue(fadeTime_, iValue, kAllChangeFlags);
}

// Whole division drops the remainder: 1000 ms becomes 25 steps, 100 ms becomes 2, and a time below
// 40 ms becomes 0.
void TSASSetFaderLevelAction::DoExecute(std::int32_t, std::int32_t) {
  // The console fades in steps of 40 ms.
  GetSASRemote()->SetFaderLevel(GetSourceName(), GetLevel(), static_cast<std::uint16_t>(GetFadeTime() / 40));
}

void TSASSetFaderLevelAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseSASSourceLevelAction::AssignFrom(item);
  if (Ref<ISASSetFaderLevelAction> other = Query<ISASSetFaderLevelAction>(item))
    if (other.get() != static_cast<ISASSetFaderLevelAction*>(this)) fadeTime_ = other->GetFadeTime();
}

void TSASSetFaderLevelAction::ReadFromXML(const XMLNode& xml) {
  TBaseSASSourceLevelAction::ReadFromXML(xml);
  // WriteToXML leaves out a zero fade time, so a missing element has to read as 0. Larger numbers
  // keep their low 16 bits: 70000 becomes 4464.
  fadeTime_ = 0;
  for (const XMLNode& child : xml.ChildNodes())
    if (child.NodeName() == "FadeTime")
      fadeTime_ = static_cast<std::uint16_t>(StrToIntOrDefault(child.Text(), 0));
}

XMLNode TSASSetFaderLevelAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseSASSourceLevelAction::WriteToXML(document);
  if (fadeTime_ != 0) AddXMLTextElement(element, "FadeTime", std::to_string(fadeTime_));
  return element;
}

void TSASSetFaderInputGainAction::DoExecute(std::int32_t, std::int32_t) {
  GetSASRemote()->SetFaderInputGain(GetSourceName(), GetLevel());
}

void TSASSetPFLOnAction::DoExecute(std::int32_t, std::int32_t) {
  GetSASRemote()->SetPrelisten1On(GetSourceName());
}

void TSASSetPFLOffAction::DoExecute(std::int32_t, std::int32_t) {
  GetSASRemote()->SetPrelisten1Off(GetSourceName());
}

void TSASSetFaderStartOnAction::DoExecute(std::int32_t, std::int32_t) {
  // The status byte is 1 for light on; the off action sends 0.
  GetSASRemote()->SetFaderStart(GetSourceName(), 1);
}

void TSASSetFaderStartOffAction::DoExecute(std::int32_t, std::int32_t) {
  GetSASRemote()->SetFaderStart(GetSourceName(), 0);
}

void TBaseSASSetGPIAction::SetNumber(std::uint8_t iValue) {
  SetValue(number_, iValue, kAllChangeFlags);
}

void TBaseSASSetGPIAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseSASAction::AssignFrom(item);
  // On and off actions share this interface, so a number can be copied from one to the other.
  if (Ref<ISASSetGPIAction> other = Query<ISASSetGPIAction>(item))
    if (other.get() != static_cast<ISASSetGPIAction*>(this)) number_ = other->GetNumber();
}

void TBaseSASSetGPIAction::ReadFromXML(const XMLNode& xml) {
  TBaseSASAction::ReadFromXML(xml);
  number_ = 1;
  for (const XMLNode& child : xml.ChildNodes())
    if (child.NodeName() == "Number") number_ = static_cast<std::uint8_t>(StrToIntOrDefault(child.Text(), 1));
}

XMLNode TBaseSASSetGPIAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseSASAction::WriteToXML(document);
  AddXMLTextElement(element, "Number", std::to_string(number_));
  return element;
}

void TSASSetGPIOnAction::DoExecute(std::int32_t, std::int32_t) {
  GetSASRemote()->SetGPI(GetNumber(), 1);
}

void TSASSetGPIOffAction::DoExecute(std::int32_t, std::int32_t) {
  GetSASRemote()->SetGPI(GetNumber(), 0);
}

}  // namespace kes
