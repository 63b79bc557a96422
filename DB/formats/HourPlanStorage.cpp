/*
 * Exchanges data with external scheduling and playout programs: two importers read hour plans, the
 * exporters write the library as comma text, fixed-width columns or lists of file names. The
 * importers only supply a pattern and its group numbers; ImportHourPlan does the reading. The
 * exporters supply FormatLine, and some a WriteHeader, to the loop in TLineBasedDBExporter, which
 * calls the header first and then FormatLine once per item. Both the comma-text and the column
 * exporter choose the ID by UsesExternalIDs, the same test that decides how a plan's IDs are
 * looked up.
 */
#include "DB/formats/HourPlanStorage.h"

#include <array>
#include <cstdio>

#include "core/object/Exceptions.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/TextTools.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

namespace {

Ref<IStrings> OneFilter(std::string_view caption, std::string_view extension) {
  Ref<IStrings> filters = TStringsAdapter::Create();
  AddFileFilter(filters, caption, extension);
  return filters;
}

/// Whole milliseconds (truncated), empty for 0.
std::string Milliseconds(TTimeValue value) {
  // With time in 100-ns units the divisor is 10,000: 12,345,678 units give 1234. Anything under
  // one millisecond also ends up as the empty text.
  const std::int64_t ms = value / (kTimeValuePerSecond / 1000);
  return ms == 0 ? std::string() : std::to_string(ms);
}

// Counts the bytes that do not continue a UTF-8 character (those not of the form 10xxxxxx). "Ä" is
// the two bytes C3 84 and counts as 1.
std::size_t CodePoints(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    n += (c & 0xC0) != 0x80;
  return n;
}

// The width is in characters, not bytes, and leaves out the blank that separates the columns.
struct MusicGenColumn {
  const char* caption;
  std::size_t width;
};
// WriteHeader and FormatLine both walk this table by position, so its order has to match the
// values array in TMusicGenDBExporter::FormatLine. A column added or moved here needs the same
// change there.
constexpr std::array<MusicGenColumn, 15> kMusicGenColumns{{{"IDENT", 10},
                                                           {"TITEL", 40},
                                                           {"INTERPRET", 40},
                                                           {"KATEGORIE", 20},
                                                           {"RAMP", 5},
                                                           {"IC-EOM", 8},
                                                           {"FILENAME", 255},
                                                           {"TT", 8},
                                                           {"EOM_MS", 8},
                                                           {"CHAR", 4},
                                                           {"I-CH", 4},
                                                           {"O-CH", 4},
                                                           {"SP", 2},
                                                           {"PR", 2},
                                                           {"AUX", 24}}};

std::string ClockText(TTimeValue value) {
  return FormatTimeValue("hh:nn:ss", false, value);
}

// Throws for an item that is not a file instead of returning an empty name. ExportItems passes the
// exception on before it writes, so one such item among a hundred means no file is written at all.
std::string RadugaFileName(const Ref<IPlaylistItem>& item) {
  if (!Query<IFilePlaylistItem>(item))
    throw Exception(
        TrFormat("Error: Cannot export the item \"%s\" - only files are supported.", {item->GetTitle()}));
  return FileNameOf(item);
}

}  // namespace

// Cuts or pads text to the column width counted in characters. "Ärger" in a width of 8 gets three
// blanks, although it is 6 bytes long; padding by bytes would shift each column after an accented
// letter.
std::string FitColumn(const std::string& text, std::size_t width) {
  std::string out = Utf8Left(text, width);
  // The std::min keeps the unsigned subtraction from wrapping round to a huge count should the
  // text be longer than the column.
  out.append(width - std::min(width, CodePoints(out)), ' ');
  return out;
}

Ref<IPlaylist> TPowergoldPlaylistImporter::LoadPlaylist(const std::string& fileName,
                                                        const Ref<IDatabase>& referenceDatabase,
                                                        const Ref<IProgressIndicator>& progressIndicator) {
  // The time comes first here, so the hour is group 1 and the ID group 2: "06:15:00 4711" gives
  // hour 6 and ID 4711. The pattern has no anchor, so other text may stand before the time.
  return ImportHourPlan(Instance(), fileName, referenceDatabase, progressIndicator,
                        "(\\d\\d):\\d\\d:\\d\\d\\s+(\\d+)", 2, 1);
}

bool TPowergoldPlaylistImporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"PTM"});
}

Ref<IStrings> TPowergoldPlaylistImporter::Class::GetFileFilters() const {
  return OneFilter(TrNoop("Powergold Automation File"), "ptm");
}

// Gives five fields. The ID is the external one exactly when ImportHourPlan would look a plan's
// IDs up as external, so a plan made from this list refers to items by the right kind of ID.
std::string TPowergoldDBExporter::FormatLine(const Ref<IKestrovaDB>& database,
                                             const Ref<IPlaylistItem>& item) {
  TStringList fields;
  fields.Add(UsesExternalIDs(database) ? item->GetExternalID() : PaddedDatabaseID(item));
  fields.Add(item->GetTitle());
  fields.Add(item->GetArtistsString());
  fields.Add(FileNameOf(item));
  fields.Add(Milliseconds(item->GetDuration()));
  return JoinCommaText(fields);
}

bool TPowergoldDBExporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"TXT"});
}

Ref<IStrings> TPowergoldDBExporter::Class::GetFileFilters() const {
  return OneFilter(TrNoop("Powergold import files"), "txt");
}

Ref<IPlaylist> TMusicGenPlaylistImporter::LoadPlaylist(const std::string& fileName,
                                                       const Ref<IDatabase>& referenceDatabase,
                                                       const Ref<IProgressIndicator>& progressIndicator) {
  // The ID stands at the very start of the line and the time after it, so the group numbers are
  // the other way round from the importer above. White space must follow the seconds for a line to
  // match.
  return ImportHourPlan(Instance(), fileName, referenceDatabase, progressIndicator,
                        "^(\\d+)\\s+(\\d\\d):\\d\\d:\\d\\d\\s+", 1, 2);
}

bool TMusicGenPlaylistImporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"LOG"});
}

Ref<IStrings> TMusicGenPlaylistImporter::Class::GetFileFilters() const {
  return OneFilter(TrNoop("MusicGen Log File"), "log");
}

// Pads each caption with underscores to its column's width and puts one blank between columns, so
// "RAMP" in 5 places becomes "RAMP_". The second column starts at offset 11 (10 + 1), as it does
// in the lines of FormatLine.
void TMusicGenDBExporter::WriteHeader(std::int32_t, TStringList& lines) {
  std::string header;
  for (const MusicGenColumn& column : kMusicGenColumns) {
    if (!header.empty()) header += ' ';
    std::string caption = column.caption;
    // Bytes can stand for characters here because the captions are plain ASCII.
    caption.append(column.width - std::min(column.width, caption.size()), '_');
    header += caption;
  }
  lines.Add(header);
}

std::string TMusicGenDBExporter::FormatLine(const Ref<IKestrovaDB>& database,
                                            const Ref<IPlaylistItem>& item) {
  // Used twice below, as clock text and as milliseconds, while the column TT gets the plain
  // GetDuration instead.
  const TTimeValue effective = item->GetEffectivePlaybackDuration();
  char eom[32];
  // Zero-padded to the 8 places of its column: 3 min 45 s is 225000 ms and gives "00225000". The
  // cast makes the argument match %lld on platforms where the 64-bit type is a plain long.
  std::snprintf(eom, sizeof eom, "%08lld", static_cast<long long>(effective / (kTimeValuePerSecond / 1000)));
  // One value per entry of kMusicGenColumns, in the same order. The empty strings still have to be
  // there, since FitColumn turns them into blanks that hold the later columns in place. A ramp of
  // 0 is written as "0", unlike in Milliseconds; only an item that is not cueable leaves that
  // column blank.
  const std::array<std::string, 15> values{
      UsesExternalIDs(Ref<IDatabase>(database.get())) ? item->GetExternalID() : item->GetDatabaseID(),
      item->GetTitle(),
      item->GetArtistsString(),
      std::string(),
      item->IsCueable() ? std::to_string(item->GetCuePosition(ptRamp1) / (kTimeValuePerSecond / 1000))
                        : std::string(),
      ClockText(effective),
      FileNameOf(item),
      ClockText(item->GetDuration()),
      eom,
      std::string(),
      std::string(),
      std::string(),
      std::string(),
      std::string(),
      std::string()};
  std::string line;
  for (std::size_t c = 0; c < values.size(); ++c)
    line += FitColumn(values[c], kMusicGenColumns[c].width) + ' ';
  return line;
}

// The comma-text exporter above answers to the same extension, so a .txt name alone does not
// decide between the two formats.
bool TMusicGenDBExporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"TXT"});
}

Ref<IStrings> TMusicGenDBExporter::Class::GetFileFilters() const {
  return OneFilter(TrNoop("MusicGen Import Files"), "txt");
}

std::string TBaseRadugaAlbumDBExporter::FormatLine(const Ref<IKestrovaDB>&, const Ref<IPlaylistItem>& item) {
  return RadugaFileName(item);
}

bool TBaseRadugaAlbumDBExporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"ALB"});
}

Ref<IStrings> TRadugaAlbumDBExporter::Class::GetFileFilters() const {
  return OneFilter(TrNoop("Raduga Album"), "alb");
}

Ref<IStrings> TShuffledRadugaAlbumDBExporter::Class::GetFileFilters() const {
  return OneFilter(TrNoop("Raduga Album - shuffled"), "alb");
}

// The count is the number of IDs handed to ExportItems and is written before any item has been
// loaded. The base method is called first and adds no lines.
void TBaseRadugaRotationDBExporter::WriteHeader(std::int32_t count, TStringList& lines) {
  TLineBasedDBExporter::WriteHeader(count, lines);
  lines.Add("[playlist]");
  lines.Add("NumberOfEntries=" + std::to_string(count));
  lines.Add("NextIndex=1");
}

std::string TBaseRadugaRotationDBExporter::FormatLine(const Ref<IKestrovaDB>&,
                                                      const Ref<IPlaylistItem>& item) {
  // Fetched before the counter moves, so an item that is refused does not use up a number.
  const std::string fileName = RadugaFileName(item);
  // The counter is raised before it is written. It lives in the exporter and carries on from call
  // to call, which is why each export needs an exporter of its own.
  return "File" + std::to_string(++entries_) + "=" + fileName;
}

bool TBaseRadugaRotationDBExporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"ROTATION"});
}

Ref<IStrings> TRadugaRotationDBExporter::Class::GetFileFilters() const {
  return OneFilter(TrNoop("Raduga Rotation"), "rotation");
}

Ref<IStrings> TShuffledRadugaRotationDBExporter::Class::GetFileFilters() const {
  return OneFilter(TrNoop("Raduga Rotation - shuffled"), "rotation");
}

}  // namespace kes
