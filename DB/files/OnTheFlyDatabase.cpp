#include "DB/files/OnTheFlyDatabase.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "DB/files/TextMatch.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IStrings.h"
#include "core/tools/FileTools.h"

namespace fs = std::filesystem;

namespace kes {

/// What one rescan carries through the folder walk.
struct TOnTheFlyDatabase::Scan {
  /// Position of every file item of the list before the scan, by file name.
  std::unordered_map<std::string, std::int32_t> index;
  /// Per position before the scan: its file was found.
  std::vector<bool> found;
  /// The supported extensions (".mp3"), lower case.
  std::set<std::string> extensions;
  /// The real folders walked so far: a link back into one of them is not walked again.
  std::set<fs::path> visited;
  Ref<IFactory> factory;
  Ref<ILogger> logger;
  std::int32_t added = 0;
};

std::filesystem::path TOnTheFlyDatabase::CacheFile(const std::string& directory) {
  return fs::path(directory) / kCacheFileName;
}

std::string TOnTheFlyDatabase::GetUniqueID() {
  return "OnTheFly: " + GetDirectory();
}

TDatabaseCapabilities TOnTheFlyDatabase::GetCapabilities() {
  if (GetCached()) return {TDatabaseCapability::dcUpdateItem};
  return {};
}

std::string TOnTheFlyDatabase::DoGetCaption() {
  return directory_ + " (on the fly)";
}

void TOnTheFlyDatabase::DoLoadConfig(const std::string& category, const std::string& section) {
  TPlaylistDatabase::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetDirectory(config->ReadString(category, section, "Directory", GetDirectory()));
  SetCached(config->ReadOnOff(category, section, "Cached", GetCached()));
  SetAutoRescan(config->ReadOnOff(category, section, "AutoRescan", GetAutoRescan()));
}

void TOnTheFlyDatabase::DoSaveConfig(const std::string& category, const std::string& section) {
  TPlaylistDatabase::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "Directory", GetDirectory());
  config->WriteOnOff(category, section, "Cached", GetCached());
  config->WriteOnOff(category, section, "AutoRescan", GetAutoRescan());
}

void TOnTheFlyDatabase::DoConnect() {
  IPlaylist& items = Items();
  items.Clear();
  if (directory_.empty()) throw Exception(Tr("Directory not set."));
  if (!cached_) {
    Rescan();
    return;
  }
  const fs::path cache = CacheFile(directory_);
  std::error_code ec;
  if (fs::exists(cache, ec)) {
    try {
      items.LoadFromFile(cache);
    } catch (...) {
      // Whatever the loader read stays out of the list; the file is left as it is.
      items.Clear();
      throw;
    }
    if (autoRescan_) Rescan();
  } else {
    Rescan();
  }
  items.SaveToFile(cache);
}

void TOnTheFlyDatabase::AfterItemSaved() {
  if (cached_) Items().SaveToFile(CacheFile(directory_));
}

void TOnTheFlyDatabase::Rescan() {
  IPlaylist& items = Items();
  Scan scan;
  scan.factory = Instance()->GetFactory();
  if (!scan.factory) throw EInvalidPointer("No factory attached to instance.");
  scan.logger = Instance()->GetLogger();
  if (Ref<IStrings> extensions = Instance()->GetSupportedFileExtensions())
    for (int i = 0; i < extensions->GetCount(); ++i)
      scan.extensions.insert(LowerCaseAscii(extensions->GetItem(i)));
  const std::int32_t before = items.GetCount();
  scan.found.assign(static_cast<std::size_t>(before), false);
  for (std::int32_t i = 0; i < before; ++i)
    if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(items.GetItem(i)))
      scan.index.emplace(file->GetFilename(), i);  // the first entry of a name keeps it

  Updating(*this, [&] {
    Walk(fs::path(directory_), scan);
    // Deleted from the end, so the positions still to visit stay valid.
    for (std::int32_t i = before - 1; i >= 0; --i)
      if (!scan.found[static_cast<std::size_t>(i)]) items.Delete(i);
  });
  if (scan.logger)
    scan.logger->SystemLog(
        lcInfo, TrFormat("Scanned %s: %s files added, %s kept, %s removed",
                         {directory_, std::to_string(scan.added),
                          std::to_string(std::count(scan.found.begin(), scan.found.end(), true)),
                          std::to_string(std::count(scan.found.begin(), scan.found.end(), false))}));
}

void TOnTheFlyDatabase::Walk(const fs::path& folder, Scan& scan) {
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  if (ec) return;  // a folder that vanished or cannot be resolved gives nothing
  if (!scan.visited.insert(real).second) return;

  std::vector<std::string> names;
  fs::directory_iterator it(folder, ec);
  if (ec) return;  // unreadable: nothing from it, as from a missing folder
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  // Without regard to case; names that differ only in case both stay, in byte order.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = CompareTextAscii(a, b);
    return c != 0 ? c < 0 : a < b;
  });

  IPlaylist& items = Items();
  for (const std::string& name : names) {
    // A database going away stops a long first scan; the half list is not written to the cache.
    if (Destroying()) throw Exception(Tr("Folder scan stopped."));
    const fs::path path = folder / name;
    const fs::file_status status = fs::status(path, ec);  // through links
    if (ec) continue;
    if (fs::is_directory(status)) {
      Walk(path, scan);
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    if (!scan.extensions.contains(LowerCaseAscii(ExtractFileExt(path)))) continue;
    const std::string fullName = path.string();
    if (auto known = scan.index.find(fullName); known != scan.index.end()) {
      scan.found[static_cast<std::size_t>(known->second)] = true;
      scan.index.erase(known);
      continue;
    }
    if (scan.logger) scan.logger->SystemLog(lcStatus, TrFormat("Adding to database: %s", {name}));
    try {
      Ref<IFilePlaylistItem> item = scan.factory->CreateFilePlaylistItem(fullName, kAllFileImportTasks);
      if (!item) continue;
      items.Add(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
      ++scan.added;
    } catch (const std::exception&) {
      // A file that cannot become an item is left out; the scan goes on.
    }
  }
}

}  // namespace kes
