/*
 * Brings item data and running orders from other radio systems into this program's own objects,
 * and registers the importers and exporters for them. The DRS2006 importer changes items the
 * database already has: it reads its switches once per file, then finds, updates and saves one
 * item per line. The DigAS importer builds a new playlist from an XML document through the
 * instance's factory. The three modules connect these classes to the program: each Initialize
 * registers its classes under the interface they serve, among them the Powergold classes declared
 * in HourPlanStorage.h.
 */
#include "DB/formats/VendorFormats.h"

#include <algorithm>
#include <cmath>

#include "DB/formats/CSVStorage.h"
#include "DB/formats/HourPlanStorage.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/object/Exceptions.h"
#include "core/persistence/PersistentList.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/XmlTools.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/FormatSettings.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

namespace {

// ImportLine reads fields up to index 14, so a line with exactly this many fields covers each
// access.
constexpr int kDRS2006Fields = 15;

/// A time of day in the regional format as 100-ns units; 0 for text that is no time.
TTimeValue RegionalTimeOfDay(const std::string& text) {
  TDateTime value;
  if (!TryStrToDateTime(text, *FormatSettings(), value)) return 0;
  // Whole milliseconds: a day fraction is no exact binary number ("0:02:50" would be 1 unit short).
  const double day = value.Value - std::floor(value.Value);
  // The floor above drops the date part, so only the time of day counts. For "0:02:50" the
  // fraction times 86,400,000 rounds to 170,000 ms, which becomes 1,700,000,000 units.
  return std::llround(day * 86'400'000.0) * (kTimeValuePerSecond / 1000);
}

}  // namespace

void TDRS2006v3DBImporter::ImportFile(const Ref<IKestrovaDB>& database, const std::string& fileName,
                                      const Ref<IProgressIndicator>& progressIndicator) {
  // The switches are read before the base class runs, because ImportLine tests the members and not
  // the configuration. A key that is not set counts as on.
  Ref<IConfiguration> config = Instance()->GetConfig();
  auto read = [&](const char* key) { return config->ReadOnOff(ccMain, "DRS2006Import", key, true); };
  importArtist_ = read("ImportArtist");
  importTitle_ = read("ImportTitle");
  importAlbum_ = read("ImportAlbum");
  importYear_ = read("ImportYear");
  importComment_ = read("ImportComment");
  importEndType_ = read("ImportEndType");
  importRamp_ = read("ImportRamp");
  importFadeOut_ = read("ImportFadeOut");
  TLineBasedDBImporter::ImportFile(database, fileName, progressIndicator);
}

TLineImport TDRS2006v3DBImporter::ImportLine(const Ref<IKestrovaDB>& database, const std::string& line) {
  Ref<IStrings> storages = database->GetStorages();
  std::string prefix;
  // The name of the first storage must be its number. A name that does not parse or is out of
  // range leaves the prefix empty, which ends in the exception below.
  if (storages->GetCount() > 0) {
    try {
      prefix = database->GetStorageLocation(std::stoi(storages->GetName(0)));
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
  }
  // An exception and not a skipped line: without a storage location no line of the file could be
  // matched.
  if (prefix.empty()) throw Exception(Tr("Cannot determine storage."));
  const TStringList fields = SplitCommaText(line);
  if (fields.Count() != kDRS2006Fields) return {TLineImport::liSkipped, "?", std::string(kWrongColumnCount)};
  // Written on Windows: a path relative to the storage with "\" between its parts.
  std::string relative = fields.Get(4);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // "\Music\a.mp3" has become "/Music/a.mp3" and now becomes "Music/a.mp3". For a path of slashes
  // only, the search returns npos and the erase empties the text, which the next test catches.
  relative.erase(0, relative.find_first_not_of('/'));
  if (relative.empty()) return {TLineImport::liSkipped, fields.Get(1), Tr("item not found")};
  // No separator is added between the two parts. A path the database does not know skips the line;
  // no item is created for it.
  Ref<IPlaylistItem> item = database->ReverseLookup(prefix + relative);
  if (!item) return {TLineImport::liSkipped, fields.Get(1), Tr("item not found")};
  if (importArtist_) SetArtistList(item, fields.Get(0));
  if (importTitle_) item->SetTitle(fields.Get(1));
  if (importAlbum_) item->GetAttributes()->SetValue(Tr("Album"), fields.Get(5));
  if (importYear_) item->GetAttributes()->SetValue(Tr("Year"), fields.Get(6));
  if (importComment_) item->SetComment(fields.Get(14));
  if (importEndType_) item->SetEndType(fields.Get(8));
  // Only cueable items take cue positions. Text that is no time arrives here as 0.
  if (item->IsCueable()) {
    if (importRamp_) item->SetCuePosition(ptRamp1, RegionalTimeOfDay(fields.Get(9)));
    if (importFadeOut_) item->SetCuePosition(ptFadeOut, RegionalTimeOfDay(fields.Get(12)));
  }
  // One save per line, after all switched-on fields are set.
  database->SavePlaylistItem(item);
  return {TLineImport::liImported, fields.Get(1), ""};
}

bool TDRS2006v3DBImporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"TXT"});
}

Ref<IStrings> TDRS2006v3DBImporter::Class::GetFileFilters() const {
  Ref<IStrings> filters = TStringsAdapter::Create();
  filters->Add("DRS2006v3 HRDat.txt (*.txt)=*.txt");
  return filters;
}

Ref<IPlaylist> TDigASPlaylistImporter::LoadPlaylist(const std::string& fileName, const Ref<IDatabase>&,
                                                    const Ref<IProgressIndicator>&) {
  Ref<IFactory> factory = Instance()->GetFactory();
  // Tested before the file is loaded, since the playlist and all its items come from the factory.
  if (!factory) throw EMessage("No factory attached to instance.");
  Ref<IXMLDocument> document = LoadXMLDocument(fileName, SystemLogXMLWarnings(Instance()));
  const XMLNode root = document->DocumentElement();
  if (root.NodeName() != "SHOW")
    throw Exception(TrFormat("Not a valid DigAS Show file. Invalid start tag \"%s\"", {root.NodeName()}));
  Ref<IPlaylist> playlist = factory->CreatePlaylist();
  for (const XMLNode& entry : root.ChildNodes()) {
    // Other children of the root are passed over; the items keep the order of the document.
    if (entry.NodeName() != "ITEM") continue;
    Ref<IPlaylistItem> item;
    const XMLNode file = entry.SelectSingleNode("AUDIO/FILENAME");
    if (file)
      item = factory->CreatePlaylistItemFromFile(file.Text(), kAllFileImportTasks);
    else
      item = factory->CreateContainerPlaylistItem();
    // Title and artists are set after the item is created, so they replace what the file import
    // may have found. A missing element leaves the item's value alone.
    if (const XMLNode title = entry.ChildByName("TITLE")) item->SetTitle(title.Text());
    if (const XMLNode author = entry.ChildByName("AUTHOR")) SetArtistList(item, author.Text());
    const XMLNode start = entry.SelectSingleNode("FLAGS/STARTTYPE");
    // Only the exact text "0" links the item; a missing STARTTYPE or another value leaves its
    // options as created.
    if (start && start.Text() == "0") {
      // The options are read, extended and written back as a whole, so those already set are kept.
      TPlaylistItemOptions options = item->GetOptions();
      options.Include(pioLinked);
      item->SetOptions(options);
    }
    playlist->Add(Ref<IInterface>(item.get()));
  }
  return playlist;
}

bool TDigASPlaylistImporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"XML"});
}

Ref<IStrings> TDigASPlaylistImporter::Class::GetFileFilters() const {
  Ref<IStrings> filters = TStringsAdapter::Create();
  AddFileFilter(filters, TrNoop("DigAS Show"), "xml");
  return filters;
}

std::string TDigASModule::GetDescription() {
  return Tr("DigAS Import");
}

void TDigASModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IPlaylistImporter::IID,
                                  TDigASPlaylistImporter::ClassRef().GetFactoryClass(), 0);
}

std::string TPowergoldModule::GetDescription() {
  return Tr("Powergold Import/Export");
}

void TPowergoldModule::Initialize() {
  TBaseModule::Initialize();
  // Import and export are registered under separate interfaces, so each is found by its own kind.
  RequireFactory()->RegisterClass(IPlaylistImporter::IID,
                                  TPowergoldPlaylistImporter::ClassRef().GetFactoryClass(), 0);
  RequireFactory()->RegisterClass(IDBExporter::IID, TPowergoldDBExporter::ClassRef().GetFactoryClass(), 0);
}

std::string TDRS2006Module::GetDescription() {
  return Tr("DRS2006 Database Import");
}

void TDRS2006Module::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IDBImporter::IID, TDRS2006v3DBImporter::ClassRef().GetFactoryClass(), 0);
}

}  // namespace kes
