/*
 * Represents an audio file in a playlist, named by a local path, a network URL or a "dbserver:"
 * name, and builds its audio source accordingly. A name that is set or loaded passes through
 * StoredForm, which splits off a dbserver password, and Store, which puts name, password and
 * location type in place together. BuildSource takes a snapshot of these three and, for a dbserver
 * name, has DBServerURL turn it into an HTTP address. ErrorCheck, UpdateTilde and the KMD
 * functions build on that state to set the duration, cue positions or the saved properties.
 * Metadata files are read and written for local files only.
 */
#include "playout/items/FilePlaylistItem.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IFileManager.h"
#include "core/interfaces/ILogger.h"
#include "core/model/UpdateObject.h"
#include "core/object/Exceptions.h"
#include "core/object/Mutex.h"
#include "core/tools/FileTools.h"
#include "core/tools/PathMapping.h"
#include "core/tools/TextTools.h"
#include "core/tools/URLTools.h"
#include "core/tools/XmlTools.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDBServerPrefix = "dbserver://";

// Control characters count as blanks too. The cast matters where char is signed: bytes above 127,
// as in UTF-8 text, would otherwise be negative and pass for blanks.
bool HasBlank(std::string_view text) noexcept {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ') return true;
  return false;
}

bool StartsWithDBServerPrefix(std::string_view name) noexcept {
  return name.size() >= kDBServerPrefix.size() &&
         SameTextAscii(name.substr(0, kDBServerPrefix.size()), kDBServerPrefix);
}

/// The handler of a file no registered handler class takes: it can do nothing.
class TNoFileTypeHandler final : public TInterfacedObject, public virtual IFileTypeHandler {
 public:
  void SetItem(const Ref<IFilePlaylistItem>&) override {}
  // Empty, so GetFileTagData, which asks here first, returns an empty string instead of running
  // into the exception of GetTagData.
  TFileTypeHandlerCapabilities GetCapabilities() override { return {}; }
  void ReadDuration() override { throw Exception("ReadDuration: Not supported"); }
  bool ReadTags() override { throw Exception("ReadTags: Not supported"); }
  void WriteTags() override { throw Exception("WriteTags: Not supported"); }
  void ReadNativeTags() override { throw Exception("ReadNativeTags: Not supported"); }
  std::string GetTagData(const std::string&) override { throw Exception("GetTagData: Not supported"); }
};

/// "host:port" and the optional "/path" of a file server address.
struct TServerAddress {
  std::string hostPort;
  std::string path;
};

// Wants a host and a port: "host:8080/db" splits into "host:8080" and "/db", while "host" and
// "host:8080/" are refused. The port is what follows the last colon before the first slash, so the
// colons inside "[::1]:8080" do no harm. `out` is written only on success.
bool SplitServerAddress(std::string_view text, TServerAddress& out) {
  const std::size_t slash = text.find('/');
  const std::string_view hostPort = text.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAllDigits(hostPort.substr(colon + 1))) return false;
  if (path.size() == 1) return false;
  out.hostPort = std::string(hostPort);
  out.path = std::string(path);
  return true;
}

/// A password-free "dbserver:" name: "dbserver://<database unique id>/<file id>", or
/// "dbserver://[user@]host:port[/path]/<file id>".
struct TDBServerName {
  bool withUser = false;
  std::string user;
  /// The text before the file id when the name has no user information: a database's unique id,
  /// or a server address.
  std::string uniqueID;
  bool withAddress = false;
  TServerAddress address;
  std::string fileID;
};

// Cuts from the right: after the prefix, "user@host:8080/db/42" gives file id "42", then user
// "user" and the address "host:8080" with path "/db". On failure `out` may be partly filled, so
// callers must look at the result first.
bool ParseDBServerName(std::string_view name, TDBServerName& out) {
  if (!StartsWithDBServerPrefix(name)) return false;
  const std::string_view rest = name.substr(kDBServerPrefix.size());
  if (HasBlank(rest)) return false;
  const std::size_t lastSlash = rest.rfind('/');
  if (lastSlash == std::string_view::npos || lastSlash == 0) return false;
  out.fileID = std::string(rest.substr(lastSlash + 1));
  if (!IsAllDigits(out.fileID)) return false;
  const std::string_view middle = rest.substr(0, lastSlash);
  // The last "@" ends the user information, so an old password holding "@" still parses.
  const std::size_t at = middle.rfind('@');
  if (at == std::string_view::npos) {
    // Both readings are kept, because "host:8080" could be a unique id or an address; DBServerURL
    // tries the id first.
    out.uniqueID = std::string(middle);
    out.withAddress = SplitServerAddress(middle, out.address);
    return true;
  }
  out.withUser = true;
  // The first colon may be the one before the port, hence the minimum: in "user@host:8080" the "@"
  // at 4 comes before the colon at 9, while in "user:pw@host:8080" the colon at 4 ends the user.
  out.user = std::string(middle.substr(0, std::min(middle.find(':'), at)));
  out.withAddress = SplitServerAddress(middle.substr(at + 1), out.address);
  return out.withAddress;
}

/// The file server database of the list whose unique id is `uniqueID`; null when none is.
Ref<IDatabase> DatabaseByID(const Ref<IDatabaseList>& databases, const std::string& uniqueID) {
  if (!databases || uniqueID.empty()) return nullptr;
  Ref<IDatabase> database = databases->FindByUniqueID(uniqueID);
  return Query<IDBFileServer>(database) ? database : nullptr;
}

/// The file server database that serves `address`: the item's own database first, then the
/// first in the list. A database is never asked for files of another address, so its
/// credentials go to its own server only.
Ref<IDatabase> DatabaseForAddress(const Ref<IDatabaseList>& databases, const std::string& ownDatabase,
                                  const std::string& address) {
  if (!databases) return nullptr;
  if (Ref<IDatabase> own = DatabaseByID(databases, ownDatabase)) {
    if (As<IDBFileServer>(own)->GetFileServerAddress() == address) return own;
  }
  const std::int32_t count = databases->GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    Ref<IDatabase> database = databases->GetDatabase(i);
    Ref<IDBFileServer> server = Query<IDBFileServer>(database);
    if (server && server->GetFileServerAddress() == address) return database;
  }
  return nullptr;
}

/// The seconds of a "~seconds" suffix at the end of `stem` in 100-ns units, exact to the unit.
bool TildeSeconds(std::string_view stem, TTimeValue& out) {
  // For "Song~12.5" the whole part gives 12 and the digit 5 adds 5 * 1'000'000, in all
  // 125'000'000. Integer arithmetic throughout avoids floating-point rounding.
  const std::size_t tilde = stem.rfind('~');
  if (tilde == std::string_view::npos) return false;
  const std::string_view number = stem.substr(tilde + 1);
  const std::size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  if (!IsAllDigits(whole) || (dot != std::string_view::npos && !IsAllDigits(fraction))) return false;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  if (error != std::errc() || end != whole.data() + whole.size()) return false;
  // The 1 taken off leaves room for a fraction of up to one second, so the sum below cannot
  // overflow.
  if (seconds > std::numeric_limits<std::int64_t>::max() / kTimeValuePerSecond - 1) return false;
  TTimeValue units = 0;
  TTimeValue scale = kTimeValuePerSecond;
  for (char c : fraction) {
    scale /= 10;
    // After seven decimals the scale is used up; further digits are cut off, not rounded.
    if (scale == 0) break;
    units += (c - '0') * scale;
  }
  out = seconds * kTimeValuePerSecond + units;
  return true;
}

}  // namespace

// Runs `build` once and masks the secrets of `url` in an error text. An exception whose text needs
// no masking goes on unchanged with its own type; otherwise the caller gets a plain Exception, so
// the type must not be relied upon.
Ref<IAudioSource> BuildSourceWithoutSecrets(const std::string& url,
                                            const std::function<Ref<IAudioSource>()>& build) {
  try {
    return build();
  } catch (const std::exception& e) {
    const std::string text = e.what();
    const std::string clean = MaskURLSecrets(text, url);
    if (clean == text) throw;
    throw Exception(clean);
  }
}

Ref<IFactoryClass> TFilePlaylistItem::Class::GetFactoryClass() const {
  return Make<TFilePlaylistItemClassAdapter>(*this);
}

TPlaylistItemCapabilities TFilePlaylistItem::GetCapabilities() {
  TPlaylistItemCapabilities capabilities = TCueablePlaylistItem::GetCapabilities();
  capabilities.Include(picAutoCue);
  return capabilities;
}

// Depends on filename_ alone, so whoever writes that field must call this in the same update;
// BuildSource and LoadKMD choose their path by the cached result.
TFileLocationType TFilePlaylistItem::ComputeLocationType() const {
  switch (GetURLType(filename_)) {
    case 1:
      return fltNetwork;
    case 2:
      return fltDBServer;
    default:
      return fltLocal;
  }
}

void TFilePlaylistItem::IncUpdateState() {
  TCueablePlaylistItem::IncUpdateState();
  locationType_ = ComputeLocationType();
}

// Changes nothing in the item, so SetFilename can call it, with its database lookups, before
// opening the update. Names other than dbserver ones, and those without a password, come back
// after path mapping alone.
TFilePlaylistItem::TStoredName TFilePlaylistItem::StoredForm(const std::string& value,
                                                             const std::string& ownDatabase) {
  TStoredName stored;
  stored.name = MapLegacyPath(Instance(), value);
  std::size_t begin = 0;
  std::size_t end = 0;
  if (GetURLType(stored.name) != 2 || !FindURLPassword(stored.name, begin, end)) return stored;
  stored.password = stored.name.substr(begin, end - begin);
  // Takes the colon before the password along: "user:pw@host:8080/42" becomes "user@host:8080/42".
  stored.name.erase(begin - 1, end - begin + 1);
  stored.hasPassword = true;
  TDBServerName parts;
  if (ParseDBServerName(stored.name, parts)) {
    const std::string address = parts.address.hostPort + parts.address.path;
    Ref<IDatabase> database =
        DatabaseForAddress(Instance() ? Instance()->GetDatabases() : nullptr, ownDatabase, address);
    if (database) {
      // The configured database knows the server and its credentials: the name refers to it.
      stored.name = std::string(kDBServerPrefix) + database->GetUniqueID() + "/" + parts.fileID;
      // hasPassword stays true, so Store also clears a password kept from before when the name
      // itself is unchanged.
      stored.password.clear();
    }
  }
  return stored;
}

// Call inside an update. An unchanged name without a password keeps the password already held, so
// setting the password-free name again loses nothing; an unchanged name with a password replaces
// it.
void TFilePlaylistItem::Store(TStoredName stored, bool dropHandler) {
  if (stored.name != filename_) {
    if (dropHandler) handler_.Reset();
    filename_ = std::move(stored.name);
    // A password belongs to the name it came with; never send it to another server.
    dbServerPassword_ = std::move(stored.password);
    changeFlags_ |= cdPIItemData;
  } else if (stored.hasPassword) {
    dbServerPassword_ = std::move(stored.password);
  }
  locationType_ = ComputeLocationType();
}

void TFilePlaylistItem::SetFilename(const std::string& value) {
  TStoredName stored = StoredForm(value, GetDatabase());
  Updating(*this, [&] { Store(std::move(stored), true); });
}

// Another TFilePlaylistItem hands over its fields directly, since its name alone lacks the
// password; a different implementation goes through StoredForm as if newly set. Unlike in Store,
// the password is taken over even when it is empty and the name equal, as the result is to be a
// copy.
void TFilePlaylistItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TCueablePlaylistItem::AssignFrom(item);
  Ref<IFilePlaylistItem> other = Query<IFilePlaylistItem>(item);
  if (!other) return;
  TStoredName stored;
  if (auto* file = dynamic_cast<TFilePlaylistItem*>(item.get())) {
    stored.name = file->filename_;
    stored.password = file->dbServerPassword_;
  } else {
    stored = StoredForm(other->GetFilename(), GetDatabase());
  }
  if (stored.name != filename_) {
    handler_.Reset();
    filename_ = std::move(stored.name);
  }
  dbServerPassword_ = std::move(stored.password);
  locationType_ = ComputeLocationType();
}

void TFilePlaylistItem::ReadFromXML(const XMLNode& xml) {
  TCueablePlaylistItem::ReadFromXML(xml);
  if (XMLNode node = xml.LastChildByName("Filename")) Store(StoredForm(node.Text(), GetDatabase()), false);
  locationType_ = ComputeLocationType();
}

XMLNode TFilePlaylistItem::WriteFilteredXML(const Ref<IXMLDocument>& document,
                                            TPlaylistItemDataFilter filter) {
  XMLNode element = TCueablePlaylistItem::WriteFilteredXML(document, filter);
  // The separately held dbserver password is not written; an item loaded again depends on the
  // credentials of a configured database.
  if (!filter.Contains(pidFilename)) AddXMLTextElement(element, "Filename", filename_);
  return element;
}

std::string TFilePlaylistItem::GetSummary() {
  return MaskURLUserInfo(GetFilename());
}

// Lets the registered handler classes score this item and caches a handler of the best one. A
// score must exceed 0 to count, so with scores 0, 5 and 5 the second class wins.
Ref<IFileTypeHandler> TFilePlaylistItem::GetFileTypeHandler() {
  if (Ref<IFileTypeHandler> cached = GetValue(handler_)) return cached;
  Ref<IFilePlaylistItem> self(static_cast<IFilePlaylistItem*>(this));
  Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
  Ref<IFileTypeHandlerClass> winner;
  std::int32_t best = 0;
  if (factory) {
    for (const Ref<IFactoryClass>& cls : factory->GetClasses(IFileTypeHandler::IID)) {
      Ref<IFileTypeHandlerClass> handlerClass = Query<IFileTypeHandlerClass>(cls);
      if (!handlerClass) continue;
      // Strictly more: on equal scores the class registered first keeps the file.
      const std::int32_t score = handlerClass->SupportsItem(self);
      if (score > best) {
        best = score;
        winner = handlerClass;
      }
    }
  }
  // Not cached: the next call asks the factory again and can find a handler class registered
  // since.
  if (!winner) return Make<TNoFileTypeHandler>();
  Ref<IFileTypeHandler> handler = As<IFileTypeHandler>(winner->CreateInstance(Instance()));
  handler->SetItem(self);
  // Creation ran outside the update, so another thread may have stored a handler meanwhile; the
  // first one stays and both callers get the same object.
  return Updating(*this, [&] {
    if (!handler_) handler_ = handler;
    return handler_;
  });
}

std::string TFilePlaylistItem::GetFileTagData(const std::string& tag) {
  Ref<IFileTypeHandler> handler = GetFileTypeHandler();
  if (!handler->GetCapabilities().Contains(fthcGetTagData)) return {};
  return handler->GetTagData(tag);
}

// Looks for the database by unique id when the name has no user part, then by address. Server
// "host:8080", path "/db" and file id "42" end up as "host:8080/database/db/file/42", with the
// user information in front. The result can hold credentials, so it has to be masked before it
// goes into a message.
std::string TFilePlaylistItem::DBServerURL(const std::string& name, const std::string& password,
                                           const std::string& ownDatabase) {
  TDBServerName parts;
  if (!ParseDBServerName(name, parts))
    throw Exception(TrFormat("Invalid DBServer URL: %s", {MaskURLUserInfo(name)}));
  Ref<IDatabaseList> databases = Instance() ? Instance()->GetDatabases() : nullptr;
  Ref<IDatabase> database;
  TServerAddress address = parts.address;
  if (!parts.withUser) database = DatabaseByID(databases, parts.uniqueID);
  if (database) {
    if (!SplitServerAddress(As<IDBFileServer>(database)->GetFileServerAddress(), address)) {
      throw Exception(TrFormat("The database %s gives no valid file server address for %s",
                               {parts.uniqueID, MaskURLUserInfo(name)}));
    }
  } else if (!parts.withAddress) {
    throw Exception(TrFormat("No configured database with the unique id %s serves the file %s",
                             {parts.uniqueID, MaskURLUserInfo(name)}));
  } else {
    database = DatabaseForAddress(databases, ownDatabase, address.hostPort + address.path);
  }
  std::string userInfo;
  // The configured credentials take precedence over a user given in the name.
  if (database) {
    std::string user;
    std::string secret;
    As<IDBFileServer>(database)->GetFileServerCredentials(user, secret);
    userInfo = URLUserInfo(user, secret);
  } else if (parts.withUser) {
    // The old name's own user information is URL text already.
    userInfo = parts.user;
    if (!password.empty()) userInfo += ":" + password;
    userInfo += "@";
  }
  return "http://" + userInfo + address.hostPort + "/database" + address.path + "/file/" + parts.fileID;
}

Ref<IAudioSource> TFilePlaylistItem::BuildSource(const Ref<IAudioDevice>& device,
                                                 const Ref<IAudioDeviceList>&) {
  std::string name;
  std::string password;
  TFileLocationType type = fltLocal;
  {
    // One read section for all three, so that a name never meets the password or type of another
    // name set at the same time.
    ReadGuard<TFilePlaylistItem> read(*this);
    name = filename_;
    password = dbServerPassword_;
    type = locationType_;
  }
  if (!device) throw EInvalidPointer(kInvalidPointerText);
  Ref<IPlaylistItem> self(static_cast<IPlaylistItem*>(this));
  // The device opens files and connections: it runs outside the item's lock, which a
  // playlist's decks may share.
  switch (type) {
    case fltNetwork:
      return BuildSourceWithoutSecrets(name, [&] { return device->BuildNetworkFileSource(self, name); });
    case fltDBServer: {
      const std::string url = DBServerURL(name, password, GetDatabase());
      return BuildSourceWithoutSecrets(url, [&] { return device->BuildNetworkFileSource(self, url); });
    }
    case fltLocal:
      break;
  }
  Ref<IFileManager> fileManager = Instance() ? Instance()->GetFileManager() : nullptr;
  if (fileManager && fileManager->IsEnabled())
    return device->BuildStreamSource(self, fileManager->CreateFileStream(name));
  return device->BuildFileSource(self, name);
}

// Tests by really building a source on an error-check device, before the update opens. The outcome
// goes into the item: success also enables an item disabled before, while a failure of any kind, a
// missing device configuration included, disables it and leaves the duration as it was.
bool TFilePlaylistItem::ErrorCheck() {
  TTimeValue duration = 0;
  bool playable = false;
  try {
    Ref<IAudioDeviceConfig> devices = Instance() ? Instance()->GetDeviceConfig() : nullptr;
    if (!devices) throw Exception("No audio device configuration");
    Ref<IAudioDevice> device = devices->BuildDevice(ptErrorCheck, -1, -1, -1, false);
    Ref<ICueableAudioSource> source = Query<ICueableAudioSource>(BuildSource(device, nullptr));
    if (!source) throw Exception("Item is cueable but source is not.");
    duration = source->GetDuration();
    playable = true;
  } catch (...) {  // any failure means the item cannot be played: it is disabled below
  }
  Updating(*this, [&] {
    if (playable && GetDuration() != duration) {
      SetDuration(duration);
      changeFlags_ |= AllPlaylistItemChangedDetails;
    }
    SetDisabled(!playable);
  });
  return playable;
}

// Uses the first engine in the factory's list and asks it for just the one position.
void TFilePlaylistItem::AutoSearchPosition(TCuePositionType type) {
  Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
  const std::vector<Ref<IFactoryClass>> engines =
      factory ? factory->GetClasses(IAutoCueEngine::IID) : std::vector<Ref<IFactoryClass>>{};
  if (engines.empty() || !engines.front()) throw Exception(Tr("Auto Cue is not available."));
  As<IAutoCueEngine>(engines.front()->CreateInstance(Instance()))
      ->PerformAutoCueSelective(Ref<IFilePlaylistItem>(static_cast<IFilePlaylistItem*>(this)),
                                TCuePositionTypes{type});
}

// Turns a "~seconds" suffix before the extension into cue positions and returns the types set.
// With "Song~12.5.mp3" and a duration of 200 s the position is 187.5 s, given to each type whose
// import option is on. The set is empty when there is no suffix, factory, enabled option or
// positive position.
TCuePositionTypes TFilePlaylistItem::UpdateTilde() {
  const std::string name = GetFilename();
  const std::string extension = ExtractFileExt(name);
  TTimeValue seconds = 0;
  if (!TildeSeconds(std::string_view(name).substr(0, name.size() - extension.size()), seconds)) return {};
  Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
  if (!factory) return {};
  const TFileImportOptions options = factory->GetFileImportOptions();
  TCuePositionTypes result;
  Updating(*this, [&] {
    // Counted from the end of the file; a suffix longer than the known duration (or an unknown
    // duration) gives no position rather than a negative one.
    const TTimeValue position = GetDuration() - seconds;
    if (position <= 0) return;
    const std::pair<TFileImportOption, TCuePositionType> rules[] = {
        {fioTildeAsStartNext, ptStartNext}, {fioTildeAsOutro, ptOutro}, {fioTildeAsFadeOut, ptFadeOut}};
    for (const auto& [option, positionType] : rules) {
      if (!options.Contains(option)) continue;
      SetCuePosition(positionType, position);
      result.Include(positionType);
    }
  });
  return result;
}

// Mirrors the file's full path below the folder: "/kmd" and "/music/../a.mp3" give
// "/kmd/a.mp3.kmd". The root has to come off before joining, because appending an absolute path
// would discard the folder.
fs::path TFilePlaylistItem::CentralKMDPath(const std::string& kmdFolder, const std::string& fileName) {
  std::error_code error;
  fs::path absolute = fs::absolute(fs::path(fileName), error);
  if (error) absolute = fs::path("/") / fileName;
  // Normal and absolute, the path holds no "..": the file stays inside the folder.
  fs::path path = fs::path(kmdFolder) / absolute.lexically_normal().relative_path();
  // Added to the whole name, so "a.mp3" and "a.wav" keep separate metadata.
  path += ".kmd";
  return path;
}

// Goes by the file name alone, so equal names from different folders lead to the same file;
// LoadKMD therefore tries it after the full path, and SaveKMD does not write there.
fs::path TFilePlaylistItem::LegacyCentralKMDPath(const std::string& kmdFolder, const std::string& fileName) {
  return fs::path(kmdFolder) / (fs::path(fileName).filename().string() + ".kmd");
}

fs::path TFilePlaylistItem::SideKMDPath(const std::string& fileName) {
  return fs::path(fileName + ".kmd");
}

// Looks in up to three places and takes the first hit: the mirrored path, the flat one in the same
// folder, then next to the audio file. Returns false both for no file and for a failed load, but
// logs only the latter. A damaged file does not make it try the next candidate.
bool TFilePlaylistItem::LoadKMD() {
  std::string name;
  TFileLocationType type = fltLocal;
  {
    ReadGuard<TFilePlaylistItem> read(*this);
    name = filename_;
    type = locationType_;
  }
  if (type != fltLocal || name.empty()) return false;
  const std::string folder = Instance() ? Instance()->GetKMDFolder() : std::string();
  std::vector<fs::path> candidates;
  if (!folder.empty()) {
    candidates.push_back(CentralKMDPath(folder, name));
    candidates.push_back(LegacyCentralKMDPath(folder, name));
  }
  candidates.push_back(SideKMDPath(name));
  fs::path path;
  for (const fs::path& candidate : candidates) {
    if (FileExists(candidate)) {
      path = candidate;
      break;
    }
  }
  if (path.empty()) return false;

  auto warn = [&](const std::string& message) {
    if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr)
      logger->SystemLog(lcWarning, TrFormat("Error loading KMD file %s: %s", {path.string(), message}));
  };
  Ref<IXMLDocument> document;
  try {
    document = LoadXMLDocument(path);
  } catch (const std::exception& e) {
    warn(e.what());
    return false;
  }
  return Updating(*this, [&] {
    // The metadata file never decides which file plays or which database entry the item is.
    const std::string savedName = filename_;
    const std::string savedPassword = dbServerPassword_;
    const std::string database = GetDatabase();
    const std::string databaseID = GetDatabaseID();
    const std::string persistentID = GetPersistentDatabaseID();
    // LoadFromXML can fail halfway with some fields already replaced; this copy brings them back.
    Ref<IPersistentListItem> backup = Clone();
    bool loaded = true;
    try {
      LoadFromXML(document->DocumentElement());
    } catch (const std::exception& e) {
      loaded = false;
      Assign(backup);
      warn(e.what());
    }
    // Runs after success and failure alike. The fields are set directly, not through SetFilename,
    // which would put the name through StoredForm again and could drop the handler.
    filename_ = savedName;
    dbServerPassword_ = savedPassword;
    locationType_ = ComputeLocationType();
    SetDatabase(database);
    SetDatabaseID(databaseID);
    SetPersistentDatabaseID(persistentID);
    return loaded;
  });
}

// Leaves out the file name and the database link, since LoadKMD keeps the item's own. Does nothing
// for a network or dbserver file, yet throws for a local item without a name.
void TFilePlaylistItem::SaveKMD() {
  Ref<IFactory> factory = Instance() ? Instance()->GetFactory() : nullptr;
  Ref<IXMLDocument> document = factory ? factory->CreateXMLDocument() : CreateXMLDocument();
  std::string name;
  {
    ReadGuard<TFilePlaylistItem> read(*this);
    if (locationType_ != fltLocal) return;
    name = filename_;
    // The XML is built under the read lock; folders and file are written after its release.
    document->SetDocumentElement(WriteFilteredXML(document, {pidFilename, pidDatabaseLink}));
  }
  if (name.empty()) throw Exception(Tr("Cannot save a metadata file for an item without a file name"));
  const std::string folder = Instance() ? Instance()->GetKMDFolder() : std::string();
  const fs::path path = folder.empty() ? SideKMDPath(name) : CentralKMDPath(folder, name);
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
      throw EFCreateError("Cannot create folder \"" + path.parent_path().string() + "\": " + error.message());
    }
  }
  SaveXMLDocumentToFile(document, path, ofIndent);
}

}  // namespace kes
