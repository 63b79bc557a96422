/*
 * Runs an action and keeps the fields that actions have in common. Execute opens the action's
 * update and hands over to the subclass's DoExecute, which can call back into the helpers here for
 * the engine, the target playback control, the shifted clock and the expanded text. A stored
 * playlist of -1 stands for the caller's playlist: it is resolved only at execution and is left
 * out of the XML.
 */
#include "playout/actions/BaseAction.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/interfaces/IPlaylistItem.h"
#include "core/object/Exceptions.h"
#include "core/tools/Placeholders.h"
#include "playout/model/ModelValues.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
constexpr std::string_view kActionSuffix = "Action";
constexpr std::int64_t kMsPerDay = 86'400'000;

}  // namespace

// The two cuts are independent of each other: "TBaseAction" becomes "Base", and a name without the
// suffix loses only its "T".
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

Ref<IEngine> TBaseAction::GetEngine() {
  // A missing instance and an instance without an engine both end in the error below, so callers
  // never get a null engine.
  Ref<IEngine> engine = Instance() ? Instance()->GetEngine() : nullptr;
  if (!engine) throw EMessage("No engine attached to instance.");
  return engine;
}

std::int32_t TBaseAction::GetPlaybackControlIndex(std::int32_t defaultPlaylist) {
  const std::int32_t stored = GetPlaylist();
  // Only -1 selects the default. With a default of 2, a stored -1 gives 2, while a stored -5 stays
  // -5 and is refused by the range check.
  const std::int32_t index = stored == -1 ? defaultPlaylist : stored;
  const Ref<IEngineInfo> info = Query<IEngineInfo>(GetEngine());
  // An engine that does not offer IEngineInfo counts as having no controls, so every index is
  // refused.
  const std::int32_t count = info ? info->GetPlaybackControlCount() : 0;
  if (index < 0 || index >= count) throw EMessage("Invalid playlist " + std::to_string(index));
  return index;
}

Ref<IPlaybackControl> TBaseAction::GetPlaybackControl(std::int32_t defaultPlaylist) {
  const std::int32_t index = GetPlaybackControlIndex(defaultPlaylist);
  // The count check and this fetch are separate calls to the engine, so a null answer is handled
  // here with the same message.
  Ref<IPlaybackControl> control = GetEngine()->GetPlaybackControl(index);
  if (!control) throw EMessage("Invalid playlist " + std::to_string(index));
  return control;
}

void TBaseAction::InsertAtNextIndex(IPlaybackControl& control, bool play,
                                    const std::function<void(std::int32_t index)>& insert) {
  Updating(control, [&] {
    // Read before the insert, so that StartOrSkip decides on the state from before the list was
    // changed.
    const bool wasPlaying = control.IsPlaying();
    insert(std::max(control.GetNextIndex(), 0));
    if (play) StartOrSkip(control, wasPlaying);
  });
}

void TBaseAction::StartOrSkip(IPlaybackControl& control, bool wasPlaying) {
  if (wasPlaying)
    control.AutomationNext();
  else
    control.AutomationPlay();
}

TDateTime TBaseAction::ShiftedNow(std::int64_t timeOffset) {
  const std::int64_t nowMs = std::llround(Instance()->FakeNow().Value * static_cast<double>(kMsPerDay));
  // The sum and the product are 64-bit; in 32 bits, seconds times 1000 would overflow beyond about
  // 24 days. An argument of 30 with an own offset of -90 gives -60000 ms, one minute back.
  const std::int64_t shiftMs = (timeOffset + GetTimeOffset()) * 1000;
  return TDateTime(static_cast<double>(nowMs + shiftMs) / static_cast<double>(kMsPerDay));
}

std::string TBaseAction::ExpandVariables(const std::string& text, std::int32_t timeOffset) {
  if (!GetUseVariables()) return text;
  return ExpandPlaceholders(text, Instance(), nullptr, 0, ShiftedNow(timeOffset), "");
}

Ref<IAction> TBaseAction::CloneAsAction() {
  return As<IAction>(Clone());
}

void TBaseAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPersistentListItem::AssignFrom(item);
  if (Ref<IAction> other = Query<IAction>(item)) {
    // Assigning an action to itself changes nothing. An item that is not an IAction leaves these
    // four fields as they were.
    if (other.get() == static_cast<IAction*>(this)) return;
    title_ = other->GetTitle();
    useVariables_ = other->GetUseVariables();
    timeOffset_ = other->GetTimeOffset();
    playlist_ = other->GetPlaylist();
  }
}

void TBaseAction::ReadFromXML(const XMLNode& xml) {
  // The defaults come first because elements with default values are not written, so an absent
  // child has to mean the default and not the value held before.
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
      // The presence of the element is the value; its text is not looked at. WriteToXML matches
      // this by leaving the element out when the flag is off.
      useVariables_ = true;
    } else if (name == "Playlist" || name == "PlaybackControl") {
      // Both names fill the same field, so if both are present the later readable one wins.
      // Writing uses only "Playlist", so the older name disappears on the next save.
      ReadModelInt(Instance(), "Action/" + name, child.Text(), playlist_);
    }
  }
}

XMLNode TBaseAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = document->CreateElement("Action");
  if (!title_.empty()) AddXMLTextElement(element, "Title", title_);
  if (timeOffset_ != 0) AddXMLTextElement(element, "TimeOffset", std::to_string(timeOffset_));
  if (useVariables_) element.AppendChild(document->CreateElement("UseVariables"));
  if (playlist_ >= 0) AddXMLTextElement(element, "Playlist", std::to_string(playlist_));
  return element;
}

}  // namespace kes
