/*
 * Keeps the fields that actions share and moves them between objects and XML. Execute runs the
 * subclass's DoExecute inside Updating, and the setters go through SetValue with every change flag
 * set, whereas AssignFrom and ReadFromXML write the fields directly. WriteToXML leaves out default
 * values and ReadFromXML restores them, so the defaults in the two must stay in step.
 */
#include "playout/BaseAction.h"

#include <string_view>

#include "playout/ModelValues.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
constexpr std::string_view kActionSuffix = "Action";

}  // namespace

// Derives the ID from the class name: "TAutomationOnAction" becomes "AutomationOn". Renaming a
// class therefore changes its ID unless the class overrides this method.
std::string TBaseAction::Class::GetClassID() const {
  std::string_view name = ClassName();
  if (name.starts_with('T')) name.remove_prefix(1);
  if (name.ends_with(kActionSuffix)) name.remove_suffix(kActionSuffix.size());
  return std::string(name);
}

TBaseAction::TBaseAction(Ref<IInstanceData> instance) : TPersistentListItem(std::move(instance)) {}

std::string TBaseAction::GetCaption() {
  return ClassType().GetClassDescription();
}

void TBaseAction::Execute(std::int32_t playlist, std::int32_t timeOffset) {
  Updating(*this, [&] { DoExecute(playlist, timeOffset); });
}

void TBaseAction::SetTitle(const std::string& value) {
  SetValue(title_, value, kAllChangeFlags);
}

void TBaseAction::SetTimeOffset(std::int32_t value) {
  SetValue(timeOffset_, value, kAllChangeFlags);
}

void TBaseAction::SetUseVariables(bool value) {
  SetValue(useVariables_, value, kAllChangeFlags);
}

void TBaseAction::SetPlaylist(std::int32_t value) {
  SetValue(playlist_, value, kAllChangeFlags);
}

Ref<IAction> TBaseAction::CloneAsAction() {
  return As<IAction>(Clone());
}

void TBaseAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPersistentListItem::AssignFrom(item);
  // An item that is not an IAction gets only the base's assignment.
  if (Ref<IAction> other = Query<IAction>(item)) {
    if (other.get() == static_cast<IAction*>(this)) return;
    title_ = other->GetTitle();
    useVariables_ = other->GetUseVariables();
    timeOffset_ = other->GetTimeOffset();
    playlist_ = other->GetPlaylist();
  }
}

void TBaseAction::ReadFromXML(const XMLNode& xml) {
  // Resets first, because a missing element stands for the default; otherwise reading into a used
  // action would keep old values.
  title_.clear();
  timeOffset_ = 0;
  useVariables_ = false;
  playlist_ = -1;
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "Title") {
      title_ = child.Text();
    } else if (name == "TimeOffset") {
      ReadModelInt(Instance(), "Action/TimeOffset", child.Text(), timeOffset_);
    } else if (name == "UseVariables") {
      // The element's presence is what counts; its text is not read.
      useVariables_ = true;
    } else if (name == "Playlist" || name == "PlaybackControl") {
      ReadModelInt(Instance(), "Action/" + name, child.Text(), playlist_);
    }
  }
}

XMLNode TBaseAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = document->CreateElement("Action");
  if (!title_.empty()) AddXMLTextElement(element, "Title", title_);
  if (timeOffset_ != 0) AddXMLTextElement(element, "TimeOffset", std::to_string(timeOffset_));
  if (useVariables_) element.AppendChild(document->CreateElement("UseVariables"));
  // Zero is a real playlist number and is written. Negative values are left out, and so read back
  // as -1.
  if (playlist_ >= 0) AddXMLTextElement(element, "Playlist", std::to_string(playlist_));
  return element;
}

}  // namespace kes
