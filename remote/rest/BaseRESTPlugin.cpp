/*
 * Supplies what REST plug-ins share: filling a response, and describing playlist items as JSON or
 * XML. The response helpers all end in SetTextResponse, which marks the request as handled. Both
 * item formats get state and times from GetPlaybackInfo, so they agree on them, but JSON writes
 * positions as clock text and XML as plain integers. The whole-list builders hold the control's
 * read lock around the item builders, which take none themselves.
 */
#include "remote/rest/BaseRESTPlugin.h"

#include <limits>

#include "core/types/DateTimeFormat.h"
#include "core/types/FormatSettings.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"

namespace kes {

namespace {

std::string ClockTime(TDateTime value) {
  const auto settings = FormatSettings();
  return FormatDateTime(settings->LongTimeFormat, value, *settings);
}

std::string TimeText(TTimeValue value) {
  return FormatTimeValue("hh:nn:ss.zzz", false, value);
}

/// Holds the read lock of a playback control for a scope.
struct ReadLock {
  explicit ReadLock(const Ref<IPlaybackControl>& c) : control(c) { control->BeginRead(); }
  ~ReadLock() { control->EndRead(); }
  const Ref<IPlaybackControl>& control;
};

}  // namespace

// "TPlaylistRESTPlugin" gives "Playlist"; 10 is the length of "RESTPlugin". The leading T goes
// from any name that has one, so "TimeRESTPlugin" would give "ime".
std::string TBaseRESTPlugin::PluginIDFromClassName(std::string_view className) {
  if (className.starts_with("T")) className.remove_prefix(1);
  if (className.ends_with("RESTPlugin")) className.remove_suffix(10);
  return std::string(className);
}

std::string TBaseRESTPlugin::GetID() {
  return ClassType().GetClassID();
}

// The empty defaults leave Handled as it was, so a plug-in overrides just the methods it answers.
void TBaseRESTPlugin::HandleGet(const TRESTRequest&, TRESTResponse&) {}
void TBaseRESTPlugin::HandlePost(const TRESTRequest&, TRESTResponse&) {}

void TBaseRESTPlugin::SetTextResponse(TRESTResponse& response, const std::string& content,
                                      const std::string& contentType) {
  response.ContentType = contentType;
  response.Content = content;
  response.Handled = true;
}

void TBaseRESTPlugin::SetIntegerResponse(TRESTResponse& response, std::int64_t value,
                                         const std::string& contentType) {
  SetTextResponse(response, std::to_string(value), contentType);
}

void TBaseRESTPlugin::SetBooleanResponse(TRESTResponse& response, bool value,
                                         const std::string& contentType) {
  SetTextResponse(response, value ? "1" : "0", contentType);
}

void TBaseRESTPlugin::SetXMLResponse(TRESTResponse& response, const Ref<IXMLDocument>& document) {
  SetTextResponse(response, SaveXMLToUTF8String(document, ofIndent), "application/xml");
}

void TBaseRESTPlugin::SetJSONResponse(TRESTResponse& response, const nlohmann::ordered_json& object) {
  SetTextResponse(response, object.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace),
                  "application/json");
}

// ordered_json keeps the members in the order they are added here. The 64-bit ID goes out as
// hexadecimal text, so a reader that stores numbers as doubles cannot round it.
nlohmann::ordered_json TBaseRESTPlugin::ItemToJSON(const Ref<IPlaylistItem>& item) {
  nlohmann::ordered_json object;
  object["ID"] = IntToHex16(static_cast<std::int64_t>(item->GetObjectID()));
  object["Version"] = std::to_string(item->GetUpdateState());
  object["Title"] = item->GetTitle();
  object["Artist"] = item->GetArtistsString();
  return object;
}

// Makes several calls with the same index, so the caller should hold the control's read lock;
// otherwise the list could change between them and mix the data of two items.
TPlaybackInfo TBaseRESTPlugin::GetPlaybackInfo(const Ref<IPlaybackControl>& control, std::int32_t index) {
  TPlaybackInfo info;
  Ref<IPlaylistItem> item = control->GetItem(index);
  control->GetItemPlaybackState(index, info.PlaybackState, info.Player, info.Position);
  info.PlaybackEnd = item->GetEffectivePlaybackEnd();
  info.DisplayEnd = item->GetEffectiveDisplayEnd();
  // The history flag outranks the playback state: such an item is "played" whatever state the
  // control reports.
  const bool history = item->GetHistoryFlag();
  if (history) {
    info.State = "played";
  } else {
    std::string name = GetPlaybackStateName(info.PlaybackState);
    // "pbsPlaying" becomes "playing". The cast to unsigned char below is needed because tolower is
    // undefined for negative values.
    if (name.starts_with("pbs")) name.erase(0, 3);
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    info.State = name;
  }
  // Picks the first time that applies: the real start for played items and for those playing,
  // fading or at their end; the effective fixed time if a fixed start is set; then the estimate.
  // "?" means that no estimate exists, while an empty text means that the item is disabled or
  // excluded from backtiming. Negative values stand for a time that is not set, so midnight (0)
  // counts as valid.
  if (history) {
    info.Time = ClockTime(item->GetStartTime(sttReal));
  } else if (!item->GetOptions().Contains(pioNoBacktiming) && !item->GetDisabled()) {
    const TPlaybackState s = info.PlaybackState;
    if (s == TPlaybackState::pbsPlaying || s == TPlaybackState::pbsFading || s == TPlaybackState::pbsEOF) {
      info.Time = ClockTime(item->GetStartTime(sttReal));
    } else if (item->GetStartTime(sttFixed).Value >= 0) {
      info.Time = ClockTime(control->GetBacktiming(index, TBacktimingType::btEffectiveFixed));
    } else if (const TDateTime estimated = control->GetBacktiming(index, TBacktimingType::btEstimated);
               estimated.Value >= 0) {
      info.Time = ClockTime(estimated);
    } else {
      info.Time = "?";
    }
  }
  return info;
}

nlohmann::ordered_json TBaseRESTPlugin::PlaylistItemToJSON(const Ref<IPlaybackControl>& control,
                                                           std::int32_t index) {
  nlohmann::ordered_json object = ItemToJSON(control->GetItem(index));
  const TPlaybackInfo info = GetPlaybackInfo(control, index);
  object["State"] = info.State;
  object["Time"] = info.Time;
  // A negative position leaves out all three times; position 0 is a real one and is written.
  if (info.Position >= 0) {
    object["PlaybackPosition"] = TimeText(info.Position);
    object["PlaybackEnd"] = TimeText(info.PlaybackEnd);
    object["DisplayEnd"] = TimeText(info.DisplayEnd);
  }
  return object;
}

// Extends the element that the item itself saves. Player and the position attributes are omitted
// when negative, so readers must expect them to be absent.
XMLNode TBaseRESTPlugin::PlaylistItemToXML(const Ref<IPlaybackControl>& control, std::int32_t index,
                                           const Ref<IXMLDocument>& document) {
  XMLNode element = control->GetItem(index)->SaveAsXML(document);
  const TPlaybackInfo info = GetPlaybackInfo(control, index);
  element.SetAttribute("Version", std::to_string(control->GetUpdateState()));
  element.SetAttribute("State", info.State);
  element.SetAttribute("Time", info.Time);
  if (info.Player >= 0) element.SetAttribute("Player", std::to_string(info.Player));
  if (info.Position >= 0) {
    element.SetAttribute("PlaybackPosition", FormatInt64(info.Position));
    element.SetAttribute("PlaybackEnd", FormatInt64(info.PlaybackEnd));
    element.SetAttribute("DisplayEnd", FormatInt64(info.DisplayEnd));
  }
  return element;
}

// One lock covers the version, the count and all items, so the indexes stay valid and the version
// belongs to exactly the items listed.
nlohmann::ordered_json TBaseRESTPlugin::PlaylistToJSON(const Ref<IPlaybackControl>& control) {
  ReadLock lock(control);
  nlohmann::ordered_json object;
  object["Version"] = control->GetUpdateState();
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  const std::int32_t count = control->GetCount();
  for (std::int32_t i = 0; i < count; ++i)
    items.push_back(PlaylistItemToJSON(control, i));
  object["Items"] = std::move(items);
  return object;
}

XMLNode TBaseRESTPlugin::PlaylistToXML(const Ref<IPlaybackControl>& control,
                                       const Ref<IXMLDocument>& document) {
  ReadLock lock(control);
  XMLNode element = document->CreateElement("Playlist");
  element.SetAttribute("Version", std::to_string(control->GetUpdateState()));
  const std::int32_t count = control->GetCount();
  for (std::int32_t i = 0; i < count; ++i)
    element.AppendChild(PlaylistItemToXML(control, i, document));
  return element;
}

// Stricter than a general conversion: digits only, so "-1", "+5", " 7" and an empty text all
// throw, while "007" gives 7.
std::int32_t RESTIndex(const std::string& text) {
  std::int64_t value = 0;
  if (text.empty()) throw EConvertError(TrFormat("'%s' is not a valid integer value", {text}));
  for (char c : text) {
    if (c < '0' || c > '9') throw EConvertError(TrFormat("'%s' is not a valid integer value", {text}));
    value = value * 10 + (c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is: it
    // reaches at most 21474836479 before the throw. "2147483647" passes and "2147483648" does not.
    if (value > std::numeric_limits<std::int32_t>::max())
      throw EConvertError(TrFormat("'%s' is not a valid integer value", {text}));
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace kes
