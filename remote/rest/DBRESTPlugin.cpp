/*
 * Answers GET requests below "/database" with XML made from SQL rows or saved playlist objects,
 * and with audio files. HandleGet picks the database under the list's read lock and passes the
 * rest of the path to Serve, which takes that database's read lock, tries the fixed resources
 * first and the patterns after them, and stops at the first match. Searches and files go on to
 * methods of their own, and a search must run with the lock released. On a connected database a
 * path that matches no route leaves the response untouched. The search timeout is the only state
 * the requests share here.
 */
#include "remote/rest/DBRESTPlugin.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/interfaces/IFactory.h"
#include "core/interfaces/IInstanceData.h"
#include "core/tools/RegExpr.h"
#include "core/types/DateTime.h"
#include "core/types/TimeValue.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

// SetItemsResponse reads these columns by position, 1 to 6, so a change of order or number must be
// made there too. Each query using them has to name the items table "i".
constexpr const char* kItemColumns = "i.idx, i.title, i.artists, i.duration, i.xmltype, i.type";

// Kept as a plain count of milliseconds so that request threads can read it while another thread
// sets it, without a lock.
std::atomic<std::int64_t> gSearchTimeoutMs{TDBRESTPlugin::kDefaultSearchTimeout.count()};

/// The read lock of a database for a scope, which may be left and taken again.
class DatabaseReadLock {
 public:
  // Only a reference to the caller's Ref is stored, so that Ref must outlive the guard.
  explicit DatabaseReadLock(const Ref<IKestrovaDB>& database) : database_(database) { Acquire(); }
  ~DatabaseReadLock() {
    if (held_) database_->EndRead();
  }
  DatabaseReadLock(const DatabaseReadLock&) = delete;
  DatabaseReadLock& operator=(const DatabaseReadLock&) = delete;
  void Acquire() {
    database_->BeginRead();
    // Set after BeginRead has returned, so that a failed Acquire leaves nothing for the destructor
    // to end.
    held_ = true;
  }
  void Release() {
    // Cleared first, so that the destructor cannot end the same read twice. Call this only while
    // the lock is held, since EndRead runs without a test.
    held_ = false;
    database_->EndRead();
  }

 private:
  const Ref<IKestrovaDB>& database_;
  bool held_ = false;
};

/// A statement of `database`'s connection with its parameters bound in order.
sql::ResultSet RunQuery(const Ref<IKestrovaDB>& database, const std::string& text,
                        std::initializer_list<sql::Value> values) {
  std::unique_ptr<sql::PreparedStatement> statement = database->GetConnection()->PrepareStatement(text);
  // Parameters count from 1, and the order of `values` must follow the question marks in `text`.
  // Text from the request travels only this way and does not become part of the SQL.
  int index = 1;
  for (const sql::Value& value : values)
    statement->SetValue(index++, value);
  return statement->ExecuteQueryPrepared();
}

/// A document whose root element is `name`.
XMLNode NewDocument(const std::string& name, Ref<IXMLDocument>& document) {
  document = CreateXMLDocument();
  XMLNode root = document->CreateElement(name);
  document->SetDocumentElement(root);
  return document->DocumentElement();
}

/// One `child` element per row, its first column as the attribute `attribute`.
void SetNameListResponse(TRESTResponse& response, sql::ResultSet rows, const std::string& root,
                         const std::string& child, const std::string& attribute) {
  Ref<IXMLDocument> document;
  XMLNode element = NewDocument(root, document);
  // An empty result still gives a valid reply: the root element without children.
  while (rows.Next())
    AddXMLTextElement(element, child, "").SetAttribute(attribute, rows.GetString(1));
  TBaseRESTPlugin::SetXMLResponse(response, document);
}

// Expects the ID in column 1 and the name in column 2, as both folder queries select them.
void AddFolders(const XMLNode& element, sql::ResultSet rows) {
  while (rows.Next()) {
    XMLNode folder = AddXMLTextElement(element, "Folder", "");
    folder.SetAttribute("ID", rows.GetString(1));
    folder.SetAttribute("Name", rows.GetString(2));
  }
}

void SetItemsResponse(TRESTResponse& response, sql::ResultSet rows) {
  Ref<IXMLDocument> document;
  XMLNode element = NewDocument("Items", document);
  while (rows.Next()) {
    XMLNode item = AddXMLTextElement(element, "Item", "");
    item.SetAttribute("ID", rows.GetString(1));
    item.SetAttribute("Title", rows.GetString(2));
    item.SetAttribute("Artists", rows.GetString(3));
    // A NULL duration counts as zero seconds. Other values pass through single precision, which
    // keeps about seven significant digits.
    const float seconds = rows.IsNull(4) ? 0.0f : static_cast<float>(rows.GetDouble(4));
    item.SetAttribute("Duration", TimeValueToSecondsStr(SecondsToTimeValue(static_cast<double>(seconds))));
    item.SetAttribute("Class", rows.GetString(5));
    item.SetAttribute("Type", rows.GetString(6));
  }
  TBaseRESTPlugin::SetXMLResponse(response, document);
}

/// `element` (made for `document`) as the reply's document element.
void SetElementResponse(TRESTResponse& response, const Ref<IXMLDocument>& document, const XMLNode& element) {
  document->SetDocumentElement(element);
  TBaseRESTPlugin::SetXMLResponse(response, document);
}

/// Whether `path` (absolute, normalised) lies below `folder` (absolute, normalised).
bool LiesBelow(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // The comparison goes by path component, not by characters. With the folder "/a/b", "/a/b/c.wav"
  // gives "c.wav" and lies below; "/a/bc" gives "../bc" and does not; the folder itself gives "."
  // and does not count either.
  const std::filesystem::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

void TDBRESTPlugin::SetSearchTimeout(std::chrono::milliseconds value) {
  // Relaxed order is enough because no other data depends on this value. A search already waiting
  // keeps the deadline it computed at its start.
  gSearchTimeoutMs.store(value.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds TDBRESTPlugin::SearchTimeout() {
  return std::chrono::milliseconds(gSearchTimeoutMs.load(std::memory_order_relaxed));
}

void TDBRESTPlugin::HandleGet(const TRESTRequest& request, TRESTResponse& response) {
  const std::string& path = request.Document;
  // Returning without touching the response leaves a foreign path unanswered by this plug-in.
  if (!path.starts_with("/database")) return;
  if (path == "/database/list") {
    ListDatabases(response);
    return;
  }
  Ref<IDatabaseList> list = Instance()->GetDatabases();
  if (!list) return;
  Ref<IKestrovaDB> chosen;
  std::string subPath;
  {
    ReadGuard<IDatabaseList> lock(*list);
    // The first usable database serves paths that name no ID. It is remembered during the same
    // pass that looks for a matching ID.
    Ref<IKestrovaDB> first;
    for (std::int32_t i = 0; i < list->GetCount() && !chosen; ++i) {
      Ref<IKestrovaDB> database = Query<IKestrovaDB>(list->GetDatabase(i));
      if (!database) continue;
      if (!first) first = database;
      // The ID is compared as text: no pattern is built from it.
      const std::string prefix = "/database/" + database->GetDatabaseID() + "/";
      if (path.starts_with(prefix)) {
        chosen = database;
        // The slash that ends the prefix is kept, as the routes in Serve begin with one. For the
        // ID "7" the prefix has 12 characters, so "/database/7/artists" is cut at 11 and gives
        // "/artists".
        subPath = path.substr(prefix.size() - 1);
      }
    }
    // "/database/artists" becomes "/artists" on the first database. An ID that is not in the list
    // ends here as well: "/database/9/artists" becomes "/9/artists", which fits no route.
    if (!chosen && first && path.starts_with("/database/")) {
      chosen = first;
      subPath = path.substr(std::string_view("/database").size());
    }
  }
  // The list's lock has ended with the block above, so a long query or search does not hold up the
  // list. `chosen` is a reference of its own to the database.
  if (chosen) Serve(chosen, subPath, response);
}

void TDBRESTPlugin::ListDatabases(TRESTResponse& response) {
  Ref<IXMLDocument> document;
  XMLNode element = NewDocument("DatabaseList", document);
  // Without a list the reply is an empty DatabaseList element, whereas HandleGet leaves other
  // paths unanswered in that case.
  if (Ref<IDatabaseList> list = Instance()->GetDatabases()) {
    ReadGuard<IDatabaseList> lock(*list);
    for (std::int32_t i = 0; i < list->GetCount(); ++i) {
      Ref<IKestrovaDB> database = Query<IKestrovaDB>(list->GetDatabase(i));
      if (!database) continue;
      XMLNode entry = AddXMLTextElement(element, "Database", "");
      entry.SetAttribute("ID", database->GetDatabaseID());
      entry.SetAttribute("Name", database->GetCaption());
      entry.SetAttribute("Type", Query<IKestrovaDBPro>(database) ? "Network" : "Local");
      entry.SetAttribute("Connected", database->GetState() == dsConnected ? "true" : "false");
    }
  }
  SetXMLResponse(response, document);
}

void TDBRESTPlugin::Serve(const Ref<IKestrovaDB>& database, const std::string& subPath,
                          TRESTResponse& response) {
  DatabaseReadLock lock(database);
  // Tested under the lock and before any route, so every resource of an unconnected database, even
  // an unknown one, gets this 500 reply.
  if (database->GetState() != dsConnected) {
    response.StatusCode = 500;
    SetTextResponse(response, "Not connected", "text/plain");
    return;
  }
  // Limits the folder queries to this station's folders. The artist, type and attribute queries do
  // not use it.
  const std::int64_t station = database->GetStation();
  if (subPath == "/artists") {
    SetNameListResponse(response,
                        RunQuery(database, "SELECT DISTINCT artist FROM item_artists ORDER BY artist", {}),
                        "Artists", "Artist", "Name");
    return;
  }
  if (subPath == "/attributes") {
    SetNameListResponse(response,
                        RunQuery(database, "SELECT DISTINCT name FROM item_attributes ORDER BY name", {}),
                        "Attributes", "Attribute", "Name");
    return;
  }
  if (subPath == "/folders") {
    Ref<IXMLDocument> document;
    XMLNode element = NewDocument("Folders", document);
    AddFolders(
        element,
        RunQuery(database, "SELECT idx, name FROM folders WHERE station=? AND parent IS NULL ORDER BY name",
                 {station}));
    // A folder that has no row of its own: the ID 0 leads to "/folder/0/items", which lists the
    // items without a folder at this station.
    XMLNode unsorted = AddXMLTextElement(element, "Folder", "");
    unsorted.SetAttribute("ID", "0");
    unsorted.SetAttribute("Name", Tr("Unsorted"));
    SetXMLResponse(response, document);
    return;
  }
  TKestrovaRegExpr route;
  route.SetInputString(subPath);
  // Each call replaces the groups of the previous one, so Match must be read before the next
  // pattern is tried. The patterns run in the order written, and the first that fits answers.
  auto matches = [&](const char* pattern) { return route.ExecExpression(pattern); };
  if (matches("^/folder/(\\d+)/subfolders$")) {
    const std::string number = route.Match(1);
    Ref<IXMLDocument> document;
    XMLNode element = NewDocument("Folders", document);
    // The parent is echoed as sent, while the query uses its number: "007" stays "007" here and
    // selects folder 7. A number beyond 32 bits raises EConvertError in RESTIndex.
    element.SetAttribute("Parent", number);
    AddFolders(element,
               RunQuery(database, "SELECT idx, name FROM folders WHERE station=? AND parent=? ORDER BY name",
                        {station, RESTIndex(number)}));
    SetXMLResponse(response, document);
    return;
  }
  if (matches("^/folder/(\\d+)/items$")) {
    const std::int32_t folder = RESTIndex(route.Match(1));
    if (folder != 0) {
      SetItemsResponse(response,
                       RunQuery(database,
                                std::string("SELECT ") + kItemColumns +
                                    " FROM items i JOIN item_folders if ON if.station=? AND if.item=i.idx"
                                    " WHERE if.folder=? ORDER BY i.title, i.artists",
                                {station, folder}));
    } else {
      // The station test belongs in the join condition. An item filed only at station 2 then finds
      // no partner row for station 1, its folder is NULL and it counts as unsorted there. In the
      // WHERE clause the same test would drop every item without a partner row.
      SetItemsResponse(response,
                       RunQuery(database,
                                std::string("SELECT ") + kItemColumns +
                                    " FROM items i LEFT JOIN item_folders if ON if.station=? AND"
                                    " if.item=i.idx WHERE if.folder IS NULL ORDER BY i.title, i.artists",
                                {station}));
    }
    return;
  }
  // The group is greedy, so a name may contain slashes: "/artist/AC/DC/items" gives "AC/DC".
  if (matches("^/artist/(.*)/items")) {
    SetItemsResponse(response,
                     RunQuery(database,
                              std::string("SELECT ") + kItemColumns +
                                  " FROM items i JOIN item_artists ia ON ia.item=i.idx WHERE ia.artist=?"
                                  " ORDER BY i.title",
                              {route.Match(1)}));
    return;
  }
  if (matches("^/type/(.*)/items")) {
    SetItemsResponse(response, RunQuery(database,
                                        std::string("SELECT ") + kItemColumns +
                                            " FROM items i WHERE i.type=? ORDER BY i.title",
                                        {route.Match(1)}));
    return;
  }
  if (matches("^/attribute/(.*)/values")) {
    const std::string name = route.Match(1);
    Ref<IXMLDocument> document;
    XMLNode element = NewDocument("AttributeValues", document);
    element.SetAttribute("Name", name);
    sql::ResultSet rows =
        RunQuery(database, "SELECT DISTINCT value FROM item_attributes WHERE name=? ORDER BY value", {name});
    while (rows.Next())
      AddXMLTextElement(element, "AttributeValue", "").SetAttribute("Value", rows.GetString(1));
    SetXMLResponse(response, document);
    return;
  }
  // The first group takes as much as it can, so only the last part before "/items" is the value:
  // "/attribute/a/b/c/items" gives the name "a/b" and the value "c". Paths ending in "/values"
  // have been answered above.
  if (matches("^/attribute/(.*)/(.*)/items")) {
    SetItemsResponse(response,
                     RunQuery(database,
                              std::string("SELECT ") + kItemColumns +
                                  " FROM items i JOIN item_attributes ia ON ia.item=i.idx WHERE ia.name=?"
                                  " AND ia.value=? ORDER BY i.title",
                              {route.Match(1), route.Match(2)}));
    return;
  }
  if (matches("^/search/(.*)")) {
    const std::string text = route.Match(1);
    // Search takes a lock of its own once the waiting is over. This guard stays released, and its
    // destructor then does nothing.
    lock.Release();
    Search(database, text, response);
    return;
  }
  if (matches("^/item/(\\d*)$")) {
    Ref<IPlaylistItem> item = database->CreatePlaylistItem(route.Match(1));
    Ref<IXMLDocument> document = CreateXMLDocument();
    SetElementResponse(response, document, item->SaveAsXML(document));
    return;
  }
  // Unlike a search, this runs wholly under the read lock taken above. The digits are passed on as
  // text and may be empty.
  if (matches("^/file/(\\d*)$")) {
    ServeFile(database, route.Match(1), response);
    return;
  }
  if (matches("^/playlist/(\\d+)/(\\d+)/(\\d+)/(\\d+)$")) {
    const std::int32_t year = RESTIndex(route.Match(1));
    const std::int32_t month = RESTIndex(route.Match(2));
    const std::int32_t day = RESTIndex(route.Match(3));
    const std::int32_t hour = RESTIndex(route.Match(4));
    TDateTime slot{};
    // The year is tested first, so year 0 is refused before any encoding is tried. Minutes and
    // smaller units are zero because a playlist is addressed by its hour. The message shows only
    // the slot, such as "0/1/1/10".
    if (year < 1 || year > 9999 || !TryEncodeDateTime(year, month, day, hour, 0, 0, 0, slot))
      throw EConvertError(
          TrFormat("Invalid playlist slot %s", {subPath.substr(std::string_view("/playlist/").size())}));
    Ref<IPlaylist> playlist = database->GetPlaylist(slot);
    Ref<IXMLDocument> document = CreateXMLDocument();
    SetElementResponse(response, document, playlist->SaveAsXML(document));
    return;
  }
}

void TDBRESTPlugin::Search(const Ref<IKestrovaDB>& database, const std::string& text,
                           TRESTResponse& response) {
  // Called without the database's read lock: the search's own thread needs the database while
  // this request waits for it.
  Ref<IPlaylist> playlist = Instance()->GetFactory()->CreatePlaylist();
  Ref<IDatabaseSearchHandler> handler = database->SearchItems(text, playlist);
  // The clock starts after SearchItems has returned, so time spent inside that call is not part of
  // the limit.
  const auto deadline = std::chrono::steady_clock::now() + SearchTimeout();
  // Polls every 10 ms. A null handler means there is nothing to wait for, and the playlist is
  // written as it stands.
  while (handler && handler->IsActive()) {
    if (std::chrono::steady_clock::now() >= deadline)
      throw ERESTStatus(503, Tr("Search did not finish in time"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Dropped before the lock is taken, so that whatever its release does happens while this request
  // holds no read lock.
  handler = nullptr;
  DatabaseReadLock lock(database);
  Ref<IXMLDocument> document = CreateXMLDocument();
  SetElementResponse(response, document, playlist->SaveAsXML(document));
}

void TDBRESTPlugin::ServeFile(const Ref<IKestrovaDB>& database, const std::string& id,
                              TRESTResponse& response) {
  Ref<IFilePlaylistItem> item = Query<IFilePlaylistItem>(database->CreatePlaylistItem(id));
  if (!item) throw EMessage(Tr("Item is not a file"));
  namespace fs = std::filesystem;
  const std::string fileName = item->GetFilename();
  std::error_code error;
  // A file that exists is judged by its real path (links resolved), a missing one by its name.
  fs::path real = fs::canonical(fs::path(fileName), error);
  // Kept in a variable of its own because the loop below reuses `error`.
  const bool exists = !error;
  // Normalising folds "..", so "/music/../etc/x" is compared as "/etc/x".
  if (!exists) real = fs::absolute(fs::path(fileName), error).lexically_normal();
  bool inside = false;
  Ref<IStrings> storages = database->GetStorages();
  for (std::int32_t i = 0; i < storages->GetCount() && !inside; ++i) {
    std::int32_t storage = 0;
    try {
      storage = RESTIndex(storages->GetName(i));
    } catch (const EConvertError&) {
      // A storage whose name is not a number is passed over, and the others are still tried.
      continue;
    }
    const std::string location = database->GetStorageLocation(storage);
    if (location.empty() || location[0] != '/') continue;  // a URL or an unknown storage
    // The folder's links are resolved like the file's. If "/music" is a link to "/srv/music", the
    // file's real path begins with "/srv/music" and would not match the unresolved folder.
    fs::path folder = fs::canonical(fs::path(location), error);
    if (error) folder = fs::path(location).lexically_normal();
    // Removes a trailing slash: "/srv/music/" becomes "/srv/music", so that the last component is
    // a name and not empty.
    if (folder.has_filename() == false) folder = folder.parent_path();
    inside = LiesBelow(real, folder);
  }
  // Comes before the 404 test, so that a path outside the storages gets the same answer whether or
  // not the file exists.
  if (!inside) throw ERESTStatus(403, Tr("File is outside the database's storages"));
  if (!exists || !fs::is_regular_file(real, error)) throw ERESTStatus(404, Tr("File not found"));
  response.StatusCode = 200;
  // The resolved path is handed on, the same one that the storage test has judged. No content is
  // read here.
  response.FileName = real.string();
  response.Handled = true;
}

}  // namespace kes
