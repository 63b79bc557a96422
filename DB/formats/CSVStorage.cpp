/*
 * Turns comma-text lines into changes to existing playlist items, and items back into such lines.
 * The base class's ImportFile hands each line to ImportLine, which finds the item, overwrites its
 * fields, saves it and returns the outcome to be counted and shown. A line that matches no item is
 * skipped, not added to the library. Import and export of the 20-field format share kCSVCues and
 * must agree on the order of the fields. The 45-field importer reads its switches in ImportFile,
 * before the base loop starts calling ImportLine.
 */
#include "DB/formats/CSVStorage.h"

#include <array>
#include <charconv>

#include "core/interfaces/IConfiguration.h"
#include "core/object/Exceptions.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

namespace {

// Eight leading fields (0 to 7) plus the 12 cue points of kCSVCues; a change to either part has to
// change this number too.
constexpr int kCSVFields = 20;
constexpr int kSAM4Fields = 45;
constexpr int kFirstCueField = 8;
// The order is the column order in the file: entry c stands in field 8 + c, so ptCueIn is field 8
// and ptAnchor field 19. Reordering it would make files written earlier load into the wrong cue
// points.
constexpr std::array<TCuePositionType, 12> kCSVCues{ptCueIn,     ptRamp1,    ptRamp2,   ptRamp3,
                                                    ptHookIn,    ptHookFade, ptHookOut, ptOutro,
                                                    ptStartNext, ptFadeOut,  ptCueOut,  ptAnchor};

Ref<IStrings> Filters(std::string_view caption) {
  Ref<IStrings> filters = TStringsAdapter::Create();
  AddFileFilter(filters, caption, "csv");
  return filters;
}

// Only a lone "-" keeps the old value. An empty field is a value like the others and overwrites
// what the item had.
bool IsKeep(const std::string& field) {
  return field == "-";
}

/// The item of `id` text, or null when the database has none (EInvalidItem); other errors pass.
template <class Lookup>
Ref<IPlaylistItem> FindOrNull(Lookup&& lookup) {
  try {
    return lookup();
  } catch (const EInvalidItem&) {
    return nullptr;
  }
}

}  // namespace

// Replaces the old list, so an empty text leaves the item without artists. Pieces that are empty
// after trimming are dropped: "Foo , ,Bar" gives "Foo" and "Bar".
void SetArtistList(const Ref<IPlaylistItem>& item, const std::string& text) {
  Ref<IStrings> artists = item->GetArtists();
  artists->Clear();
  std::size_t start = 0;
  // When no comma is left, end becomes text.size() and start then moves to size + 1, which ends
  // the loop after the last name.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::size_t first = start, last = end;
    // The cast matters for UTF-8: where char is signed, bytes from 0x80 up would be negative,
    // count as blanks and be cut off a name.
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
      ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
      --last;
    if (last > first) artists->Add(text.substr(first, last - first));
    start = end + 1;
  }
}

TLineImport TCSVDBImporter::ImportLine(const Ref<IKestrovaDB>& database, const std::string& line) {
  const TStringList fields = SplitCommaText(line);
  // Checked before any Get, so the fixed indexes up to 19 below are within the list.
  if (fields.Count() != kCSVFields)
    return {TLineImport::liSkipped, std::string(kWrongColumnCount), std::string(kWrongColumnCount)};
  const std::string& idText = fields.Get(0);
  const std::string& externalID = fields.Get(1);
  const std::string& fileName = fields.Get(2);
  Ref<IPlaylistItem> item;
  // Remembers how the item was found. After a match by external ID there is no need to write that
  // same ID back.
  bool byIDOrFile = false;
  long long id = 0;
  const auto [ptr, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  // The whole field must be a positive number. "00000042" is looked up as "42", while "-", "12ab"
  // and the "00000000" that PaddedDatabaseID writes for an item without a numeric ID fall through
  // to the file name.
  if (ec == std::errc() && ptr == idText.data() + idText.size() && id > 0) {
    item = FindOrNull([&] { return database->CreatePlaylistItem(std::to_string(id)); });
    byIDOrFile = item != nullptr;
  }
  if (!item && !fileName.empty() && !IsKeep(fileName)) {
    item = database->ReverseLookup(fileName);
    byIDOrFile = item != nullptr;
  }
  if (!item && !externalID.empty() && !IsKeep(externalID))
    item = FindOrNull([&] { return database->CreatePlaylistItemEx(externalID, true); });
  if (!item) return {TLineImport::liSkipped, "", Tr("item not found")};

  if (byIDOrFile && !IsKeep(externalID)) item->SetExternalID(externalID);
  if (!IsKeep(fields.Get(3))) item->SetTitle(fields.Get(3));
  if (!IsKeep(fields.Get(4))) SetArtistList(item, fields.Get(4));
  if (!IsKeep(fields.Get(5))) item->SetComment(fields.Get(5));
  if (!IsKeep(fields.Get(6))) item->SetEndType(fields.Get(6));
  if (!IsKeep(fields.Get(7))) item->SetDuration(ReadSeconds(fields.Get(7)));
  // The cue fields of an item that is not cueable are ignored, whatever they hold. For the others
  // an empty field sets the cue to 0, because ReadSeconds gives 0 for it.
  if (item->IsCueable())
    for (std::size_t c = 0; c < kCSVCues.size(); ++c) {
      const std::string& field = fields.Get(kFirstCueField + static_cast<int>(c));
      if (!IsKeep(field)) item->SetCuePosition(kCSVCues[c], ReadSeconds(field));
    }
  // One save after all setters, so an exception in one of them leaves this line unsaved.
  database->SavePlaylistItem(item);
  return {TLineImport::liImported, externalID, ""};
}

bool TCSVDBImporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"CSV"});
}

Ref<IStrings> TCSVDBImporter::Class::GetFileFilters() const {
  return Filters(TrNoop("CSV files"));
}

// The order of the Add calls is the order of the indexes in TCSVDBImporter::ImportLine. Zero times
// are written as empty fields and read back as 0.
std::string TCSVDBExporter::FormatLine(const Ref<IKestrovaDB>&, const Ref<IPlaylistItem>& item) {
  TStringList fields;
  fields.Add(PaddedDatabaseID(item));
  fields.Add(item->GetExternalID());
  fields.Add(FileNameOf(item));
  fields.Add(item->GetTitle());
  fields.Add(item->GetArtistsString());
  fields.Add(item->GetComment());
  fields.Add(item->GetEndType());
  fields.Add(FormatSeconds(item->GetDuration()));
  // Items that are not cueable still get 12 empty fields; without them the line would have 8 and
  // be refused on import.
  const bool cueable = item->IsCueable();
  for (TCuePositionType cue : kCSVCues)
    fields.Add(cueable ? FormatSeconds(item->GetCuePosition(cue)) : std::string());
  return JoinCommaText(fields);
}

bool TCSVDBExporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"CSV"});
}

Ref<IStrings> TCSVDBExporter::Class::GetFileFilters() const {
  return Filters(TrNoop("CSV files"));
}

// The switches are read once per import and must be set before the base method runs, as that calls
// ImportLine. A switch missing from the settings counts as on.
void TSAM4DBImporter::ImportFile(const Ref<IKestrovaDB>& database, const std::string& fileName,
                                 const Ref<IProgressIndicator>& progressIndicator) {
  Ref<IConfiguration> config = Instance()->GetConfig();
  auto read = [&](const char* key) { return config->ReadOnOff(ccMain, "SAM4Import", key, true); };
  importArtist_ = read("ImportArtist");
  importTitle_ = read("ImportTitle");
  importComment_ = read("ImportComment");
  importCueIn_ = read("ImportCueIn");
  importRamp_ = read("ImportRamp");
  importFadeOut_ = read("ImportFadeOut");
  importAttributes_ = read("ImportAttributes");
  TLineBasedDBImporter::ImportFile(database, fileName, progressIndicator);
}

TLineImport TSAM4DBImporter::ImportLine(const Ref<IKestrovaDB>& database, const std::string& line) {
  const TStringList fields = SplitCommaText(line);
  // Comes before the header test, so a header line is passed over silently only if it too has 45
  // fields.
  if (fields.Count() != kSAM4Fields)
    return {TLineImport::liSkipped, std::string(kWrongColumnCount), std::string(kWrongColumnCount)};
  if (fields.Get(0) == "ID") return {TLineImport::liPassed, "", ""};  // the header
  // The file name is the only key here; there is no fallback to an ID.
  Ref<IPlaylistItem> item = database->ReverseLookup(fields.Get(1));
  if (!item) return {TLineImport::liSkipped, fields.Get(1), Tr("item not found")};
  if (importArtist_) SetArtistList(item, fields.Get(14));
  if (importTitle_) item->SetTitle(fields.Get(15));
  if (importComment_) item->SetComment(fields.Get(29));
  const std::string cues = fields.Get(36);
  struct Cue {
    bool on;
    const char* expression;
    TCuePositionType type;
  };
  // All three cue points are searched in the one text of field 36. With "i=12500" in it, ptRamp1
  // becomes 12500 ms. A cue that is switched off or not found keeps its old position.
  for (const Cue& cue : {Cue{importCueIn_, "c=(\\d+)", ptCueIn}, Cue{importRamp_, "i=(\\d+)", ptRamp1},
                         Cue{importFadeOut_, "f=(\\d+)", ptFadeOut}}) {
    if (!cue.on) continue;
    TKestrovaRegExpr expression;
    if (!expression.ExecExpressionOn(cue.expression, cues)) continue;
    // Digits only, but possibly more than a 64-bit number holds: such a value is no cue point.
    double milliseconds = 0;
    const std::string digits = expression.Match(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
    // The limit keeps the conversion to time units in range: 14 nines are read as a double near
    // 1e14 and leave the cue as it was.
    if (milliseconds < 1e12) item->SetCuePosition(cue.type, MillisecondsToTimeValue(milliseconds));
  }
  if (importAttributes_) {
    Ref<IStrings> attributes = item->GetAttributes();
    struct Attribute {
      const char* name;
      int field;
    };
    // The names pass through Tr, so the attributes are stored under their translated names.
    for (const Attribute& a :
         {Attribute{"Album", 16}, Attribute{"ISRC", 21}, Attribute{"Year", 25}, Attribute{"Genre", 26}})
      attributes->SetValue(Tr(a.name), fields.Get(a.field));
  }
  database->SavePlaylistItem(item);
  return {TLineImport::liImported, fields.Get(1), ""};
}

// Same extension as TCSVDBImporter, so the extension alone does not tell the two formats apart; a
// file given to the wrong one fails the field count, 45 against 20.
bool TSAM4DBImporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"CSV"});
}

Ref<IStrings> TSAM4DBImporter::Class::GetFileFilters() const {
  return Filters(TrNoop("SAM4 Export Files"));
}

}  // namespace kes
