#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "DB/files/PlaylistDatabase.h"
#include "core/interfaces/IFileDatabases.h"

namespace kes {

/// A folder tree of audio files as a database: the connect scans it depth first (names sorted
/// without regard to case, hidden files included, each real folder walked once however many
/// links lead to it) and keeps the list in "OnTheFlyCache.kxp" inside the folder. Same threading
/// as its base; the scan runs in the connect thread inside the update, so other callers wait
/// for it. New files are imported with every task, which takes the other databases' locks for
/// the reverse look-up after this one's.
class TOnTheFlyDatabase : public TPlaylistDatabase, public virtual IOnTheFlyDatabase {
  KES_CLASS(TOnTheFlyDatabase, TPlaylistDatabase)
 public:
  static constexpr const char* kCacheFileName = "OnTheFlyCache.kxp";

  using TPlaylistDatabase::TPlaylistDatabase;

  /// "OnTheFly: " and the folder.
  std::string GetUniqueID() override;
  TDatabaseCapabilities GetCapabilities() override;
  std::string GetDirectory() override { return GetStringValue(directory_); }
  void SetDirectory(const std::string& value) override {
    SetStringValue(directory_, value, cdDBConnectionDetails);
  }
  bool GetCached() override { return GetBooleanValue(cached_); }
  void SetCached(bool value) override { SetBooleanValue(cached_, value, cdCOGeneral); }
  bool GetAutoRescan() override { return GetBooleanValue(autoRescan_); }
  void SetAutoRescan(bool value) override { SetBooleanValue(autoRescan_, value, cdCOGeneral); }

  /// The cache file of `directory`.
  static std::filesystem::path CacheFile(const std::string& directory);

 protected:
  /// The folder and " (on the fly)".
  std::string DoGetCaption() override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// "Directory not set." without a folder; a cache file that cannot be read or written fails
  /// the connect with the playlist layer's error and is not written over.
  void DoConnect() override;
  /// Rewrites the cache file when Cached is on.
  void AfterItemSaved() override;

 private:
  struct Scan;
  /// Keeps the items whose files are still there, appends new files, drops the rest.
  void Rescan();
  void Walk(const std::filesystem::path& folder, Scan& scan);

  std::string directory_;
  bool cached_ = true;
  bool autoRescan_ = true;
};

struct TOnTheFlyDatabase::Class : ClassOf<TOnTheFlyDatabase, TPlaylistDatabase::Class> {
  std::string GetClassID() const override { return "OnTheFly"; }
  std::string GetClassDescription() const override { return "On The Fly"; }
};
KES_CLASS_FUNCS(TOnTheFlyDatabase)

}  // namespace kes
