/*
 * Turns browse, search, item and playlist calls into HTTP GET requests and builds the program's
 * own objects from the XML replies. Requests go through GetXMLDocument, which works on one copy of
 * the settings; the tree code reads node lists from the reply, while items and playlists are
 * loaded by the factory's objects and then pass ConvertItem. The settings are the shared state:
 * Store changes them inside the database's update with settingsMutex_ taken last, and readers copy
 * them through Settings(). Tree nodes carry in their caption or data what the request for their
 * children needs.
 */
#include "DB/client/DBClientDatabase.h"

#include <cmath>
#include <utility>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/model/UpdateObject.h"
#include "core/net/HttpClient.h"
#include "core/tools/TextTools.h"
#include "core/tools/URLTools.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/Numbers.h"
#include "core/types/TimeValue.h"
#include "core/types/Trim.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
constexpr std::string_view kDBServerPrefix = "dbserver://";
/// Longest server text quoted in an error, in characters.
constexpr std::size_t kMaxServerText = 200;
/// Durations beyond this many seconds (about 300 years) are taken for unreadable.
constexpr double kMaxDurationSeconds = 1e10;

/// URLEncode, with "?" escaped as well: a name holding it would otherwise end the path and
/// start a query.
std::string EncodeSegment(std::string_view text) {
  // The replacement works on the text already encoded, so the "%" of "%3F" is not itself escaped
  // again: "Who?" ends as "Who%3F".
  std::string out;
  for (char c : URLEncode(text)) {
    if (c == '?')
      out += "%3F";
    else
      out += c;
  }
  return out;
}

/// The first line of a reply body without control characters, cut to kMaxServerText: the
/// server's words for a failure, safe to show.
std::string ServerReplyText(const std::string& body) {
  // Without a line break find_first_of gives npos and the whole body is taken; a body starting
  // with a line break gives an empty text, and the caller then keeps its original error.
  std::string line = body.substr(0, body.find_first_of("\r\n"));
  std::string clean;
  for (char c : line) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and every
    // non-ASCII letter would be dropped as a control character.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
  }
  // The conversion comes before the cut, so that Utf8Left counts characters of valid UTF-8.
  if (!IsUtf8(clean)) clean = LegacyTextToUtf8(clean);
  return std::string(TrimBlanks(Utf8Left(clean, kMaxServerText)));
}

// Yields 0 for anything that is no usable length, so one bad attribute costs an item its duration
// and not the whole tree branch its nodes.
TTimeValue DurationOf(const std::string& text) {
  double seconds = 0;
  try {
    seconds = StrToFloatOrDefault(text, 0);
  } catch (const Exception&) {  // out of range: unreadable as well
    return 0;
  }
  // NaN compares false with both limits and would slip through them, hence the separate isfinite
  // test.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxDurationSeconds) return 0;
  return SecondsToTimeValue(seconds);
}

// A reply without a document element counts as an empty list here, whereas RequireElement raises
// for it.
std::vector<XMLNode> Select(const Ref<IXMLDocument>& document, const std::string& path) {
  XMLNode root = document->DocumentElement();
  if (!root) return {};
  return root.SelectNodes(path);
}

}  // namespace

TDBClientDatabase::TDBClientDatabase(Ref<IInstanceData> instance) : TBaseDatabase(std::move(instance)) {}

// Hands out a copy, so a caller sees host, port, user and ID as they stood at one moment and holds
// no lock while it uses them.
TDBClientDatabase::TSettings TDBClientDatabase::Settings() {
  std::lock_guard lock(settingsMutex_);
  return settings_;
}

// The update is entered first and the mutex taken inside it; the mutex is released when the lambda
// ends. An equal value leaves before the flags are touched, so setting the same host twice marks
// no second change.
template <class T>
void TDBClientDatabase::Store(T TSettings::*field, const T& value, std::uint32_t flags) {
  Updating(*this, [&] {
    std::lock_guard lock(settingsMutex_);
    if (settings_.*field == value) return;
    settings_.*field = value;
    changeFlags_ |= flags;
  });
}

std::string TDBClientDatabase::GetUniqueID() {
  const TSettings s = Settings();
  return "KestrovaDBREST:" + s.host + ":" + std::to_string(s.port) + ":" + s.databaseID;
}

std::string TDBClientDatabase::GetHost() {
  return Settings().host;
}
void TDBClientDatabase::SetHost(const std::string& value) {
  Store(&TSettings::host, value, cdDBConnectionDetails);
}
std::uint16_t TDBClientDatabase::GetPort() {
  return Settings().port;
}
void TDBClientDatabase::SetPort(std::uint16_t value) {
  Store(&TSettings::port, value, cdDBConnectionDetails);
}
std::string TDBClientDatabase::GetUser() {
  return Settings().user;
}
void TDBClientDatabase::SetUser(const std::string& value) {
  Store(&TSettings::user, value, cdDBConnectionDetails);
}
std::string TDBClientDatabase::GetPassword() {
  return Settings().password;
}
void TDBClientDatabase::SetPassword(const std::string& value) {
  Store(&TSettings::password, value, cdDBConnectionDetails);
}
std::string TDBClientDatabase::GetDatabaseID() {
  return Settings().databaseID;
}
// Marks every kind of change, where the other setters mark only the connection details.
void TDBClientDatabase::SetDatabaseID(const std::string& value) {
  Store(&TSettings::databaseID, value, kAllChangeFlags);
}

// Differs from RequestURL in having no scheme and no "/database" part, for example
// "studio1:9300/main".
std::string TDBClientDatabase::GetFileServerAddress() {
  const TSettings s = Settings();
  std::string address = s.host + ":" + std::to_string(s.port);
  if (!s.databaseID.empty()) address += "/" + s.databaseID;
  return address;
}

// A password stored without a user is held back, the same rule RequestURL follows.
void TDBClientDatabase::GetFileServerCredentials(std::string& user, std::string& password) {
  const TSettings s = Settings();
  user = s.user;
  password = s.user.empty() ? std::string() : s.password;
}

// The port is checked before the first setter runs, so a bad one leaves all five settings of this
// class as they were, though the inherited ones are already loaded. A missing key keeps the
// present value, except for DatabaseID, which becomes empty.
void TDBClientDatabase::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseDatabase::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  const TSettings s = Settings();
  // Read as 32 bits, since the cast to 16 bits would silently turn 70000 into 4464.
  const std::int32_t port = config->ReadInteger(category, section, "Port", s.port);
  if (port < 0 || port > 65535) throw ERangeError(TrFormat("Invalid port: %s", {std::to_string(port)}));
  SetHost(config->ReadString(category, section, "Host", s.host));
  SetPort(static_cast<std::uint16_t>(port));
  SetUser(config->ReadString(category, section, "User", s.user));
  SetPassword(config->ReadPassword(category, section, "Password", s.password));
  SetDatabaseID(config->ReadString(category, section, "DatabaseID", ""));
}

void TDBClientDatabase::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseDatabase::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  const TSettings s = Settings();
  config->WriteString(category, section, "Host", s.host);
  config->WriteInteger(category, section, "Port", s.port);
  config->WriteString(category, section, "User", s.user);
  config->WritePassword(category, section, "Password", s.password);
  config->WriteString(category, section, "DatabaseID", s.databaseID);
}

std::string TDBClientDatabase::RequestURL(const TSettings& settings, const std::string& path, bool withUser) {
  std::string url = "http://";
  if (withUser && !settings.user.empty()) url += URLUserInfo(settings.user, settings.password);
  url += settings.host + ":" + std::to_string(settings.port) + "/database";
  if (!settings.databaseID.empty()) url += "/" + settings.databaseID;
  return url + path;
}

Ref<IXMLDocument> TDBClientDatabase::GetXMLDocument(const std::string& path) {
  // Both URLs come from the same copy: `url` is requested, `shown` is the one without user
  // information for the error text.
  const TSettings s = Settings();
  const std::string url = RequestURL(s, path, true);
  const std::string shown = RequestURL(s, path, false);
  std::string body;
  {
    // The client must outlive the catch blocks, which read the error body from it; the inner block
    // frees it before the reply is parsed.
    TIdHTTPEx http(Instance());
    try {
      body = http.Get(url);
    } catch (const EHTTPAborted&) {
      // An abort passes on unchanged, without any server text added to it.
      throw;
    } catch (const EHTTPError& error) {
      // The server may quote the requested URL, which can hold the password, so its words pass
      // MaskURLSecrets before they join the message.
      const std::string server = MaskURLSecrets(ServerReplyText(http.GetErrorBody()), url);
      // With nothing to add, the bare throw passes on the original exception object.
      if (server.empty()) throw;
      throw EHTTPError(std::string(error.what()) + ": " + server);
    }
  }
  try {
    return LoadXMLDocumentFromString(body);
  } catch (const EXMLError& error) {
    throw EXMLError(TrFormat("%s (reply of %s)", {error.what(), shown}));
  }
}

XMLNode TDBClientDatabase::RequireElement(const Ref<IXMLDocument>& document, const std::string& path) {
  XMLNode root = document->DocumentElement();
  if (!root)
    throw EXMLError(TrFormat("The reply of %s holds no XML element", {RequestURL(Settings(), path, false)}));
  return root;
}

void TDBClientDatabase::ConvertItem(const Ref<IPlaylistItem>& item) {
  Updating(*item, [&] {
    if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) {
      // The database's unique ID instead of the server's URL: the name carries no credentials,
      // and the file item asks this database (IDBFileServer) for them when it plays.
      file->SetFilename(std::string(kDBServerPrefix) + GetUniqueID() + "/" + item->GetDatabaseID());
    }
    // Cleared only now, because the file name above is built from the item's database ID.
    item->SetDatabase("");
    item->SetDatabaseID("");
  });
}

// The document element of the reply is itself the item's XML, so it goes to the factory as it is.
Ref<IPlaylistItem> TDBClientDatabase::DoCreatePlaylistItem(const std::string& id) {
  const std::string path = "/item/" + id;
  Ref<IXMLDocument> document = GetXMLDocument(path);
  Ref<IPlaylistItem> item =
      Instance()->GetFactory()->CreatePlaylistItemFromXML(RequireElement(document, path));
  ConvertItem(item);
  return item;
}

Ref<IPlaylist> TDBClientDatabase::GetConvertedPlaylist(const std::string& path) {
  Ref<IXMLDocument> document = GetXMLDocument(path);
  XMLNode root = RequireElement(document, path);
  Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
  playlist->LoadFromXML(root);
  // The count can be taken once: the conversion alters the items but not the list.
  const std::int32_t count = playlist->GetCount();
  for (std::int32_t i = 0; i < count; ++i)
    ConvertItem(playlist->GetItem(i));
  return playlist;
}

// Minutes and seconds of the slot play no part, and the numbers have no leading zeros: 09:30 on
// the 5th of March ends the path with "/3/5/9".
Ref<IPlaylist> TDBClientDatabase::DoGetPlaylist(TDateTime slot) {
  const TDateParts date = DecodeDate(slot);
  const TTimeParts time = DecodeTime(slot);
  return GetConvertedPlaylist("/playlist/" + std::to_string(date.Year) + "/" + std::to_string(date.Month) +
                              "/" + std::to_string(date.Day) + "/" + std::to_string(time.Hour));
}

// The request runs to its end before the handler is returned, so the results are already in the
// list by then. Without a result playlist the request is still made and its result dropped.
Ref<IDatabaseSearchHandler> TDBClientDatabase::DoSearchItems(const std::string& searchString,
                                                             const Ref<IPlaylist>& resultPlaylist) {
  Ref<IDatabaseSearchHandler> handler(Make<TSyncDatabaseSearchHandler>(Instance()).get());
  Ref<IPlaylist> found = GetConvertedPlaylist("/search/" + EncodeSegment(searchString));
  if (resultPlaylist) resultPlaylist->Append(Ref<IBaseList>(found.get()));
  return handler;
}

// `fixedData` counts only when `dataAttribute` is empty. The reply is fetched and parsed before
// the first AddNode, so a failed request adds no nodes.
void TDBClientDatabase::AddNodes(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                 const std::string& path, const std::string& elements,
                                 TDatabaseTreeNodeType nodeType, const std::string& captionAttribute,
                                 const std::string& dataAttribute, const std::string& fixedData) {
  const Ref<IDatabase> self(static_cast<IDatabase*>(this));
  for (const XMLNode& node : Select(GetXMLDocument(path), elements)) {
    const std::string data = dataAttribute.empty() ? fixedData : node.GetAttribute(dataAttribute);
    tree->AddNode(parent, self, nodeType, node.GetAttribute(captionAttribute), true, 0, data);
  }
}

// Adds the leaves of the tree. Each carries the server's item ID as its data, and its caption is
// "Title - Artists" or, with `withArtists` off, the title alone.
void TDBClientDatabase::AddItemNodes(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                     const std::string& path, bool withArtists) {
  const Ref<IDatabase> self(static_cast<IDatabase*>(this));
  for (const XMLNode& node : Select(GetXMLDocument(path), "/Items/Item")) {
    std::string caption = node.GetAttribute("Title");
    if (withArtists) caption += " - " + node.GetAttribute("Artists");
    tree->AddNode(parent, self, ntItem, caption, false, DurationOf(node.GetAttribute("Duration")),
                  node.GetAttribute("ID"));
  }
}

// Fills one level per call, from the parent's type. Folders and types are requested by the
// parent's data, artists and attributes by its caption, and attribute values need both.
void TDBClientDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                           const TDatabaseNodeData& parentData) {
  const Ref<IDatabase> self(static_cast<IDatabase*>(this));
  switch (parentData.NodeType) {
    case ntRoot:
      tree->AddNode(parent, self, ntFolderRoot, Tr("Folders"), true, 0, "");
      tree->AddNode(parent, self, ntArtistRoot, Tr("Artists"), true, 0, "");
      tree->AddNode(parent, self, ntTypeRoot, Tr("Types"), true, 0, "");
      tree->AddNode(parent, self, ntAttributeRoot, Tr("Attributes"), true, 0, "");
      return;
    case ntFolderRoot:
      AddNodes(tree, parent, "/folders", "/Folders/Folder", ntFolder, "Name", "ID", "");
      return;
    case ntFolder:
      // Subfolders first: they stay in the tree when the item request fails.
      AddNodes(tree, parent, "/folder/" + parentData.Data + "/subfolders", "/Folders/Folder", ntFolder,
               "Name", "ID", "");
      AddItemNodes(tree, parent, "/folder/" + parentData.Data + "/items", true);
      return;
    // Artists have no ID in their nodes: both data arguments are empty, and the caption serves as
    // the key of the next request.
    case ntArtistRoot:
      AddNodes(tree, parent, "/artists", "/Artists/Artist", ntArtist, "Name", "", "");
      return;
    case ntArtist:
      // Artists are left out of the captions, as the parent node already names the artist.
      AddItemNodes(tree, parent, "/artist/" + EncodeSegment(parentData.Caption) + "/items", false);
      return;
    case ntTypeRoot:
      // The types come from the local enumeration without a request; both ends, pitMusic and
      // pitCustom4, are included.
      for (std::size_t i = static_cast<std::size_t>(pitMusic); i <= static_cast<std::size_t>(pitCustom4);
           ++i) {
        const auto type = static_cast<TPlaylistItemType>(i);
        // The display name is only shown; the data holds the name that the ntType case puts into
        // its path.
        tree->AddNode(parent, self, ntType, GetItemTypeDisplayName(type), true, 0, GetItemTypeName(type));
      }
      return;
    case ntType:
      AddItemNodes(tree, parent, "/type/" + parentData.Data + "/items", true);
      return;
    case ntAttributeRoot:
      AddNodes(tree, parent, "/attributes", "/Attributes/Attribute", ntAttribute, "Name", "", "");
      return;
    case ntAttribute:
      // The attribute's name goes along as fixed data, since a value node's own caption holds only
      // the value.
      AddNodes(tree, parent, "/attribute/" + EncodeSegment(parentData.Caption) + "/values",
               "/AttributeValues/AttributeValue", ntAttributeValue, "Value", "", parentData.Caption);
      return;
    case ntAttributeValue:
      // Data is the attribute and Caption the value, so "Mood" with "Calm" asks for
      // "/attribute/Mood/Calm/items".
      AddItemNodes(
          tree, parent,
          "/attribute/" + EncodeSegment(parentData.Data) + "/" + EncodeSegment(parentData.Caption) + "/items",
          true);
      return;
    default:
      return;
  }
}

}  // namespace kes
