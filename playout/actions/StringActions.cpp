/*
 * Carries out actions that hold one text value: sending it to a serial port, handing it to a
 * remote controller, or using it as the name of an audio or playlist file to bring into a
 * playlist. The base class copies and serialises the value, while the class object of the concrete
 * action supplies the element name, label and file filter. On execution an action takes the
 * service it needs from the instance and throws when there is none. File and playlist actions
 * finish reading their file before they change the playlist, so a failed read leaves its content
 * alone.
 */
#include "playout/actions/StringActions.h"

#include <string_view>

#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "core/interfaces/ISerialPortManager.h"
#include "core/object/Exceptions.h"
#include "core/tools/ModelTools.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;

// Gives 0 to 15 for a digit in either case, for example 11 for 'b', and -1 for other characters,
// so that a bad character cannot be mistaken for the digit 0.
int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/// The bytes that serial data stands for: text as it is, or after a leading "$" hexadecimal
/// pairs ("$$" keeps the rest as text); a lone digit at the end is dropped.
std::string DecodeSerialData(const std::string& data) {
  if (!data.starts_with('$')) return data;
  const std::string_view rest = std::string_view(data).substr(1);
  if (rest.starts_with('$')) return std::string(rest);
  std::string bytes;
  bytes.reserve(rest.size() / 2);
  // Requiring i + 1 to be in range stops the loop before an unpaired digit: "$0D0A7" gives the two
  // bytes 13 (0 * 16 + 13) and 10, and the 7 is left out.
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
    const int high = HexDigit(rest[i]);
    const int low = HexDigit(rest[i + 1]);
    if (high < 0 || low < 0)
      throw EConvertError("'$" + std::string(rest.substr(i, 2)) + "' is not a valid integer value");
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Throws instead of returning null, so callers can chain a call on the result directly.
Ref<IFactory> RequireFactory(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw EMessage("No factory attached to instance.");
  return factory;
}

}  // namespace

// Uses the guarded getter and not StoredValue, because the caption may be asked for outside the
// action's update or read section.
std::string TBaseStringAction::GetCaption() {
  return TBaseAction::GetCaption() + " (" + GetValue() + ")";
}

// The cast relies on the nested Class of each descendant deriving from TBaseStringAction::Class; a
// descendant changes the label by overriding it there.
std::string TBaseStringAction::GetValueCaption() {
  return static_cast<const Class&>(ClassType()).GetValueCaption();
}

void TBaseStringAction::SetValue(const std::string& value) {
  SetValue(value_, value, kAllChangeFlags);
}

void TBaseStringAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseAction::AssignFrom(item);
  if (Ref<IStringAction> other = Query<IStringAction>(item)) {
    // Both sides are compared as IStringAction pointers, since pointers to different bases of one
    // object need not be equal. Assigning an action to itself leaves the value as it is.
    if (other.get() == static_cast<IStringAction*>(this)) return;
    value_ = other->GetValue();
  }
}

void TBaseStringAction::ReadFromXML(const XMLNode& xml) {
  TBaseAction::ReadFromXML(xml);
  // Cleared first so that XML without the element yields an empty value and not the previous one.
  // If the element occurs more than once, the last one wins.
  value_.clear();
  const std::string name = static_cast<const Class&>(ClassType()).GetValueElementName();
  for (const XMLNode& child : xml.ChildNodes())
    if (child.NodeName() == name) value_ = child.Text();
}

XMLNode TBaseStringAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseAction::WriteToXML(document);
  AddXMLTextElement(element, static_cast<const Class&>(ClassType()).GetValueElementName(), value_);
  return element;
}

void TComPortAction::SetPort(const std::string& value) {
  SetValue(port_, value, kAllChangeFlags);
}

void TComPortAction::DoExecute(std::int32_t, std::int32_t) {
  const std::string& data = StoredValue();
  // Tested before the manager is looked up, so an action without data does nothing even where no
  // serial port manager exists.
  if (data.empty()) return;
  // Decoded before the port is fetched, so a malformed pair throws before a single byte is sent.
  // The data is used as stored, without placeholder expansion.
  const std::string bytes = DecodeSerialData(data);
  Ref<ISerialPortManager> ports = Instance() ? Instance()->GetSerialPortManager() : nullptr;
  if (!ports) throw EMessage("No serial port manager attached to instance.");
  Ref<IComPort> port = ports->GetPort(port_);
  if (!port) throw EMessage("Invalid port: " + port_);
  port->SendStr(bytes);
}

void TComPortAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseStringAction::AssignFrom(item);
  if (Ref<IComPortAction> other = Query<IComPortAction>(item)) {
    if (other.get() == static_cast<IComPortAction*>(this)) return;
    port_ = other->GetPort();
  }
}

void TComPortAction::ReadFromXML(const XMLNode& xml) {
  TBaseStringAction::ReadFromXML(xml);
  port_.clear();
  for (const XMLNode& child : xml.ChildNodes())
    if (child.NodeName() == "Port") port_ = child.Text();
  // Older files store the port number alone.
  std::int32_t number = 0;
  // "3" becomes "COM3" and "007" becomes "COM7", because the number is formatted anew. A name such
  // as "COM3" is not all digits and stays unchanged, as does a number that TryStrToInt rejects.
  if (IsAllDigits(port_) && TryStrToInt(port_, number)) port_ = "COM" + std::to_string(number);
}

XMLNode TComPortAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseStringAction::WriteToXML(document);
  AddXMLTextElement(element, "Port", port_);
  return element;
}

void TExecuteCommandAction::DoExecute(std::int32_t, std::int32_t timeOffset) {
  Ref<IRemoteController> remote = Instance() ? Instance()->GetRemoteController() : nullptr;
  if (!remote) throw EMessage("No remote controller attached to instance.");
  remote->ExecuteCommand(ExpandVariables(StoredValue(), timeOffset));
}

std::string TBaseFileAction::Class::GetFileFilter(const Ref<IInstanceData>&) const {
  return Tr("All files") + "|*.*";
}

// Goes through the class object, so audio file, playlist and script actions change the filter by
// overriding the Class method, not this one.
std::string TBaseFileAction::GetFileFilter() {
  return static_cast<const Class&>(ClassType()).GetFileFilter(Instance());
}

std::string TFileAction::Class::GetFileFilter(const Ref<IInstanceData>& instance) const {
  return GetAudioFileFilter(instance);
}

// Shared by the play and insert actions, which differ in `play` alone. The insert position is not
// known here: InsertAtNextIndex determines it and passes it to the callback.
void TFileAction::InsertFile(std::int32_t playlist, std::int32_t timeOffset, bool play) {
  const Ref<IPlaybackControl> control = GetPlaybackControl(playlist);
  const Ref<IPlaylistItem> item =
      RequireFactory(Instance())
          ->CreatePlaylistItemFromFile(ExpandVariables(StoredValue(), timeOffset), kAllFileImportTasks);
  InsertAtNextIndex(*control, play, [&](std::int32_t index) { control->Insert(index, item); });
}

void TPlayFileAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  InsertFile(playlist, timeOffset, true);
}

void TInsertFileAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  InsertFile(playlist, timeOffset, false);
}

std::string TBasePlaylistAction::Class::GetFileFilter(const Ref<IInstanceData>& instance) const {
  return GetPlaylistImportFilter(instance);
}

Ref<IPlaylist> TBasePlaylistAction::LoadPlaylist(std::int32_t timeOffset) {
  return RequireFactory(Instance())->CreatePlaylistFromFile(ExpandVariables(StoredValue(), timeOffset));
}

void TBasePlaylistAction::InsertPlaylist(std::int32_t playlist, std::int32_t timeOffset, bool play) {
  const Ref<IPlaybackControl> control = GetPlaybackControl(playlist);
  const Ref<IPlaylist> loaded = LoadPlaylist(timeOffset);
  InsertAtNextIndex(*control, play, [&](std::int32_t index) { control->InsertList(index, loaded); });
}

void TLoadPlaylistAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  const Ref<IPlaybackControl> control = GetPlaybackControl(playlist);
  // The argument is evaluated before Assign runs, so an unreadable file throws while the playlist
  // still has its old content.
  control->Assign(LoadPlaylist(timeOffset));
}

void TLoadAndPlayPlaylistAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  const Ref<IPlaybackControl> control = GetPlaybackControl(playlist);
  const Ref<IPlaylist> loaded = LoadPlaylist(timeOffset);
  // Sampled before Assign, because replacing the content can change the playing state; StartOrSkip
  // needs the earlier state to choose between starting and fading.
  const bool wasPlaying = control->IsPlaying();
  control->Assign(loaded);
  StartOrSkip(*control, wasPlaying);
}

void TInsertPlaylistAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  InsertPlaylist(playlist, timeOffset, false);
}

void TInsertAndPlayPlaylistAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  InsertPlaylist(playlist, timeOffset, true);
}

void TAppendPlaylistAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  const Ref<IPlaybackControl> control = GetPlaybackControl(playlist);
  // No index is needed here, so this bypasses InsertAtNextIndex; the file is again read before the
  // playlist is touched.
  control->Append(LoadPlaylist(timeOffset));
}

}  // namespace kes
