/*
 * Holds the loops that the line-based exporters and importers share, plus the conversions their
 * lines are built from. An export collects item IDs, loads each item, lets the subclass format it
 * and writes the gathered lines in one go at the end. An import reads the whole file first and
 * lets the subclass handle one line after another, with TImportReport counting the outcomes.
 * ImportHourPlan builds a playlist instead, using a caller's pattern to find the ID and hour in
 * each line. In each loop StartProgress is matched by StopProgress on the normal way out and on an
 * exception.
 */
#include "DB/formats/DBStorage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/ISQLDatabase.h"
#include "core/messaging/GuiEventLoop.h"
#include "core/object/Exceptions.h"
#include "core/tools/FileTools.h"
#include "core/tools/RegExpr.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

// Without an instance or a logger the text is dropped silently, so reports also work where nothing
// is logged.
void SystemLog(const Ref<IInstanceData>& instance, TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = instance ? instance->GetLogger() : nullptr) logger->SystemLog(category, text);
}

// Lets the loops call the indicator without a null test at each step.
Ref<IProgressIndicator> OrDummy(const Ref<IProgressIndicator>& progress) {
  return progress ? progress : Ref<IProgressIndicator>(Make<TDummyProgressIndicator>().get());
}

// Throws instead of returning null, so callers can use the result at once.
std::shared_ptr<sql::Connection> ConnectionOf(const Ref<IKestrovaDB>& database) {
  Ref<ISQLDatabase> sqlDatabase = As<ISQLDatabase>(database);
  std::shared_ptr<sql::Connection> connection = sqlDatabase->GetConnection();
  if (!connection) throw EMessage(Tr("Not connected."));
  return connection;
}

}  // namespace

TImportReport::TImportReport(Ref<IInstanceData> instance, std::string fileName)
    : instance_(std::move(instance)), fileName_(std::move(fileName)) {}

// The count goes up even when no logger takes the warning.
void TImportReport::Skipped(int line, const std::string& reason) {
  ++skipped_;
  SystemLog(instance_, lcWarning, TrFormat("%s, line %s: %s", {fileName_, std::to_string(line), reason}));
}

void TImportReport::Finish() {
  SystemLog(instance_, lcInfo,
            TrFormat("%s: %s lines imported, %s skipped",
                     {fileName_, std::to_string(imported_), std::to_string(skipped_)}));
}

// Adds no lines by default. An override appends to the list before the first item line is added.
void TLineBasedDBExporter::WriteHeader(std::int32_t, TStringList&) {}

void TLineBasedDBExporter::ExportAll(const Ref<IKestrovaDB>& database, const std::string& fileName,
                                     const Ref<IProgressIndicator>& progressIndicator) {
  if (!database) throw EInvalidPointer("No database.");
  std::shared_ptr<sql::Connection> connection = ConnectionOf(database);
  TIntegerArray ids;
  {
    // The IDs are copied out in a block of their own, so the result set is gone before ExportItems
    // starts loading items through the same database. Shuffling is left to SQL here, while
    // ExportIDs does it in memory.
    sql::ResultSet rows = connection->CreateStatement()->ExecuteQuery(
        std::string("SELECT idx FROM items ORDER BY ") + (Shuffled() ? "RANDOM()" : "idx"));
    while (rows.Next())
      ids.push_back(rows.GetInt(1));
  }
  Ref<IProgressIndicator> progress = OrDummy(progressIndicator);
  // The last argument makes this export stop on a cancel; ExportIDs passes false and runs through
  // all its IDs.
  ExportItems(database, ids, fileName, *progress, true);
}

void TLineBasedDBExporter::ExportIDs(const Ref<IKestrovaDB>& database, const TIntegerArray& ids,
                                     const std::string& fileName,
                                     const Ref<IProgressIndicator>& progressIndicator) {
  if (!database) throw EInvalidPointer("No database.");
  // A copy, because the caller's list is const and the shuffle reorders in place.
  TIntegerArray order = ids;
  if (Shuffled()) {
    // Every order equally likely (swapping each place with any place of the whole array is not).
    std::mt19937 random(std::random_device{}());
    std::shuffle(order.begin(), order.end(), random);
  }
  Ref<IProgressIndicator> progress = OrDummy(progressIndicator);
  ExportItems(database, order, fileName, *progress, false);
}

// Lines are only gathered in memory until the loop is over, then written by a single
// WriteFileAtomic. The header is made before any item is loaded, so its count is the number of IDs
// requested.
void TLineBasedDBExporter::ExportItems(const Ref<IKestrovaDB>& database, const TIntegerArray& ids,
                                       const std::string& fileName, IProgressIndicator& progress,
                                       bool testCancel) {
  TStringList lines;
  const auto count = static_cast<std::int32_t>(ids.size());
  progress.SetMax(count);
  WriteHeader(count, lines);
  progress.StartProgress();
  try {
    for (std::int32_t id : ids) {
      // Leaves only the loop: the footer and the write below still happen.
      if (testCancel && progress.WasCanceled()) break;
      Ref<IPlaylistItem> item = database->CreatePlaylistItem(std::to_string(id));
      progress.SetCurrentItem(item->GetTitle());
      lines.Add(FormatLine(database, item));
      progress.StepIt();
    }
  } catch (...) {
    progress.StopProgress();
    throw;  // nothing written: an existing file stays as it was
  }
  progress.StopProgress();
  const std::string footer = GetFooter();
  // An empty footer means none, not a blank last line.
  if (!footer.empty()) lines.Add(footer);
  WriteFileAtomic(fileName, lines.Text());
}

void TLineBasedDBImporter::ImportFile(const Ref<IKestrovaDB>& database, const std::string& fileName,
                                      const Ref<IProgressIndicator>& progressIndicator) {
  if (!database) throw EInvalidPointer("No database.");
  TStringList lines;
  // Read before StartProgress, so a file that cannot be read throws with no progress display left
  // running.
  lines.SetText(ReadTextFile(fileName));
  Ref<IProgressIndicator> progress = OrDummy(progressIndicator);
  progress->SetMax(lines.Count());
  progress->StartProgress();
  TImportReport report(Instance(), fileName);
  try {
    for (int i = 0; i < lines.Count(); ++i) {
      progress->StepIt();
      TLineImport result;
      // The inner try only adds the 1-based line number to the message; the EMessage it throws
      // then goes to the outer handler, which ends the import. Lines that are merely unusable do
      // not come this way, they return liSkipped.
      try {
        result = ImportLine(database, lines.Get(i));
      } catch (const std::exception& e) {
        throw EMessage(TrFormat("Line %s: %s", {std::to_string(i + 1), e.what()}));
      }
      // A liPassed line, such as a header, counts neither as imported nor as skipped.
      if (result.kind == TLineImport::liImported) report.Imported();
      if (result.kind == TLineImport::liSkipped) report.Skipped(i + 1, result.reason);
      progress->SetCurrentItem(result.caption);
    }
  } catch (...) {
    progress->StopProgress();
    report.Finish();
    throw;
  }
  progress->StopProgress();
  report.Finish();
}

TStringList SplitCommaText(std::string_view line) {
  TStringList fields;
  fields.SetCommaText(line);
  return fields;
}

std::string JoinCommaText(const TStringList& fields) {
  return fields.CommaText();
}

// Accepts "3.5" and "3,5" alike, whatever the locale. The whole text must be the number: "1.234,5"
// becomes "1.234.5", parsing stops at the second point and the result is 0, as it is for a leading
// blank.
TTimeValue ReadSeconds(std::string_view text) {
  std::string number(text);
  std::replace(number.begin(), number.end(), ',', '.');
  double seconds = 0;
  const char* begin = number.data();
  const char* end = begin + number.size();
  const auto [ptr, ec] = std::from_chars(begin, end, seconds);
  // std::from_chars also reads "inf" and "nan", hence the test for a finite value.
  if (ec != std::errc() || ptr != end || !std::isfinite(seconds)) return 0;
  // Far outside any item's length: no value rather than an overflow.
  if (std::fabs(seconds) > 1e9) return 0;
  return SecondsToTimeValue(seconds);
}

// ReadSeconds turns the empty text back into 0, so the pair agrees on zero.
std::string FormatSeconds(TTimeValue value) {
  if (value == 0) return {};
  return TimeValueToSecondsStr(value);
}

std::string PaddedDatabaseID(const Ref<IPlaylistItem>& item) {
  const std::string id = item->GetDatabaseID();
  long long number = 0;
  const auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), number);
  // The reset is needed for text like "12ab", where from_chars has already stored 12 before it
  // stops.
  if (id.empty() || ec != std::errc() || ptr != id.data() + id.size()) number = 0;
  char text[32];
  // Eight digits is a minimum, not a limit: 42 becomes "00000042" and a nine-digit ID stays whole.
  // The buffer has room for any 64-bit number.
  std::snprintf(text, sizeof text, "%08lld", number);
  return text;
}

// A database that is not an IKestrovaDB has no such option and gives false.
bool UsesExternalIDs(const Ref<IDatabase>& database) {
  Ref<IKestrovaDB> own = Query<IKestrovaDB>(database);
  return own && own->GetOptions().Contains(TDBOption::dboUseExternalIDs);
}

std::string FileNameOf(const Ref<IPlaylistItem>& item) {
  Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item);
  return file ? file->GetFilename() : std::string();
}

Ref<IDatabase> ImportDatabase(const Ref<IInstanceData>& instance, const Ref<IDatabase>& referenceDatabase) {
  if (referenceDatabase) return referenceDatabase;
  Ref<IDatabaseList> list = instance ? instance->GetDatabases() : nullptr;
  // Rules out an empty list, so index 0 below exists.
  if (!list || list->GetCount() == 0) throw EMessage(Tr("Database not available."));
  return list->GetDatabase(0);
}

// The two group numbers let one loop serve formats that put the ID before or after the time. Each
// matching line gives one item, real or dummy, so an ID that fails to load does not shift the rest
// of the plan.
Ref<IPlaylist> ImportHourPlan(const Ref<IInstanceData>& instance, const std::string& fileName,
                              const Ref<IDatabase>& referenceDatabase,
                              const Ref<IProgressIndicator>& progressIndicator, const std::string& pattern,
                              int idGroup, int hourGroup) {
  Ref<IProgressIndicator> progress = OrDummy(progressIndicator);
  Ref<IDatabase> database = ImportDatabase(instance, referenceDatabase);
  Ref<IKestrovaDB> own = Query<IKestrovaDB>(database);
  // True only with a non-null own, which the call through own in the loop relies on.
  const bool external = own && UsesExternalIDs(database);
  Ref<IFactory> factory = instance->GetFactory();
  if (!factory) throw EMessage("No factory attached to instance.");
  Ref<IPlaylist> playlist = factory->CreatePlaylist();
  TStringList lines;
  lines.SetText(ReadTextFile(fileName));
  progress->SetMax(lines.Count());
  progress->StartProgress();
  TImportReport report(instance, fileName);
  try {
    TKestrovaRegExpr expression;
    // No real hour is -1, so the first item of the plan gets a fixed start time too.
    int lastHour = -1;
    for (int i = 0; i < lines.Count(); ++i) {
      // A long plan read in the GUI thread is no freeze.
      if (IGuiEventLoop* loop = GuiEventLoop()) loop->KeepAlive();
      if (!expression.ExecExpressionOn(pattern, lines.Get(i))) continue;
      const std::string id = expression.Match(idGroup);
      Ref<IPlaylistItem> item;
      try {
        item = external ? own->CreatePlaylistItemEx(id, true) : database->CreatePlaylistItem(id);
        // Inside the try and after the load, so a line that fails to load is counted as skipped
        // only.
        report.Imported();
      } catch (const std::exception& e) {
        // The plan keeps its length and order: a stand-in that tells the operator what failed.
        item = factory->CreateDummyPlaylistItem();
        item->SetTitle(e.what());
        item->GetArtists()->Clear();
        item->GetArtists()->Add(Tr("Error"));
        report.Skipped(i + 1, e.what());
      }
      // std::stoi throws on text that does not start with a number, so the pattern's hour group
      // must match digits only. It reads base 10, so "08" is 8.
      const int hour = std::stoi(expression.Match(hourGroup));
      // The time is a fraction of a day: hour 6 gives 0.25. With the hours 22, 22, 23, 0 the
      // first, third and fourth items are fixed, and the second is left as it was loaded.
      if (hour != lastHour) item->SetStartTime(TStartTimeType::sttFixed, TDateTime(hour / 24.0));
      lastHour = hour;
      progress->SetCurrentItem(item->GetTitle());
      progress->StepIt();
      // Ends the loop without an exception, so the playlist gathered so far is still returned.
      if (progress->WasCanceled()) break;
      playlist->Add(Ref<IInterface>(item.get()));
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
  report.Finish();
  return playlist;
}

}  // namespace kes
