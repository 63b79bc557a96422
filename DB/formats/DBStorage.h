#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/interfaces/IDBStorage.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/tools/StringList.h"
#include "core/types/TimeValue.h"
#include "playout/storage/PlaylistStorage.h"

namespace kes {

/// Counts the lines of one import and writes what the operator needs: one warning per line that
/// was skipped ("<file>, line <n>: <reason>") and one closing line with the counts. The importer's
/// thread; holds the instance only.
class TImportReport {
 public:
  TImportReport(Ref<IInstanceData> instance, std::string fileName);
  void Imported() { ++imported_; }
  /// `line` is 1-based.
  void Skipped(int line, const std::string& reason);
  /// "<file>: <n> lines imported, <m> skipped" (information).
  void Finish();
  int ImportedCount() const noexcept { return imported_; }
  int SkippedCount() const noexcept { return skipped_; }

 private:
  Ref<IInstanceData> instance_;
  std::string fileName_;
  int imported_ = 0;
  int skipped_ = 0;
};

/// Base of the own database's exporters (IDBExporter). Made per export; caller's thread.
class TBaseDBExporter : public TBaseFileStorage, public virtual IDBExporter {
  KES_CLASS(TBaseDBExporter, TBaseFileStorage)
 public:
  using TBaseFileStorage::TBaseFileStorage;
};
KES_DEFINE_CLASS(TBaseDBExporter)

/// An exporter that writes one line per item, with optional header lines and a footer; the file
/// is written once at the end (CR LF, UTF-8), atomically. Caller's thread.
class TLineBasedDBExporter : public TBaseDBExporter {
  KES_CLASS(TLineBasedDBExporter, TBaseDBExporter)
 public:
  using TBaseDBExporter::TBaseDBExporter;
  /// "SELECT COUNT(idx) FROM items", then the items by ID (or in random order when Shuffled);
  /// stops at a cancel and writes the lines gathered so far.
  void ExportAll(const Ref<IKestrovaDB>& database, const std::string& fileName,
                 const Ref<IProgressIndicator>& progressIndicator) override;
  /// The items of `ids` in that order, or uniformly shuffled when Shuffled.
  void ExportIDs(const Ref<IKestrovaDB>& database, const TIntegerArray& ids, const std::string& fileName,
                 const Ref<IProgressIndicator>& progressIndicator) override;

 protected:
  virtual void WriteHeader(std::int32_t count, TStringList& lines);
  virtual std::string GetFooter() { return {}; }
  virtual std::string FormatLine(const Ref<IKestrovaDB>& database, const Ref<IPlaylistItem>& item) = 0;
  virtual bool Shuffled() { return false; }

 private:
  void ExportItems(const Ref<IKestrovaDB>& database, const TIntegerArray& ids, const std::string& fileName,
                   IProgressIndicator& progress, bool testCancel);
};
KES_DEFINE_CLASS(TLineBasedDBExporter)

/// Base of the own database's importers (IDBImporter). Made per import; caller's thread.
class TBaseDBImporter : public TBaseFileStorage, public virtual IDBImporter {
  KES_CLASS(TBaseDBImporter, TBaseFileStorage)
 public:
  using TBaseFileStorage::TBaseFileStorage;
};
KES_DEFINE_CLASS(TBaseDBImporter)

/// What one line of an import did.
struct TLineImport {
  enum Kind { liImported, liSkipped, liPassed };
  Kind kind = liImported;
  /// Shown by the progress indicator.
  std::string caption;
  /// Why a skipped line was skipped (the warning's text).
  std::string reason;
};

/// An importer that reads the file as lines (UTF-8, else Windows-1252) and imports each; each line
/// is its own save. A skipped line costs one warning; an error of the database ends the import
/// with "Line %d: " before its message. Caller's thread.
class TLineBasedDBImporter : public TBaseDBImporter {
  KES_CLASS(TLineBasedDBImporter, TBaseDBImporter)
 public:
  using TBaseDBImporter::TBaseDBImporter;
  void ImportFile(const Ref<IKestrovaDB>& database, const std::string& fileName,
                  const Ref<IProgressIndicator>& progressIndicator) override;

 protected:
  virtual TLineImport ImportLine(const Ref<IKestrovaDB>& database, const std::string& line) = 0;
};
KES_DEFINE_CLASS(TLineBasedDBImporter)

/// The reason of a line whose field count is wrong.
inline constexpr std::string_view kWrongColumnCount = "[wrong column count]";

/// The fields of a comma-text line (TStringList's rules).
TStringList SplitCommaText(std::string_view line);
/// `fields` joined as comma text.
std::string JoinCommaText(const TStringList& fields);
/// Decimal seconds with a point or a comma as 100-ns units; 0 for text that is no number.
TTimeValue ReadSeconds(std::string_view text);
/// Seconds with three decimals and a point, empty for 0.
std::string FormatSeconds(TTimeValue value);
/// The item's database ID as a number of at least 8 digits ("00000042"), 0 when it is none.
std::string PaddedDatabaseID(const Ref<IPlaylistItem>& item);
/// Whether the database's options hold dboUseExternalIDs.
bool UsesExternalIDs(const Ref<IDatabase>& database);
/// The item's file name when it is a file item, else empty.
std::string FileNameOf(const Ref<IPlaylistItem>& item);
/// The reference database, else the first of the instance's list; "Database not available."
Ref<IDatabase> ImportDatabase(const Ref<IInstanceData>& instance, const Ref<IDatabase>& referenceDatabase);

/// The hour plan of another scheduler: every line matching `pattern` names an item (group
/// `idGroup`) and its hour (group `hourGroup`); other lines are passed over. An ID that does not
/// load gives a dummy item titled with the error, artist "Error", and a line warning; the first
/// item of each new hour gets that hour as its fixed start time. Shared by the Powergold and
/// MusicGen plan imports. Caller's thread.
Ref<IPlaylist> ImportHourPlan(const Ref<IInstanceData>& instance, const std::string& fileName,
                              const Ref<IDatabase>& referenceDatabase,
                              const Ref<IProgressIndicator>& progressIndicator, const std::string& pattern,
                              int idGroup, int hourGroup);

}  // namespace kes
