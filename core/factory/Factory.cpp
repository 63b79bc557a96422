/*
 * Keeps one priority-ordered list of class registrations and turns a category plus a class ID, an
 * index, an XML node or a file name into a new object. Most lookups scan the copy that GetClasses
 * returns, so creation runs without the lock. A file import goes from database lookup to a new
 * item titled after the file, then KMD data, then tags and cue points, and an earlier stage can
 * end the later ones.
 */
#include "core/factory/Factory.h"

#include <cctype>
#include <exception>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IActionList.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IEventList.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/model/UpdateObject.h"
#include "core/object/Exceptions.h"
#include "core/persistence/PersistentList.h"
#include "core/tools/FileTools.h"
#include "core/tools/ModelTools.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringList.h"
#include "core/types/InterfaceEnums.h"
#include "core/types/TimeValue.h"

namespace kes {

namespace {

std::string UpperAscii(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

/// Class IDs of older file item kinds, all read as file items now.
bool IsOldFileClassName(const std::string& name) {
  return name == "MP3File" || name == "MP2File" || name == "OggFile" || name == "WAVFile" ||
         name == "FLACFile";
}

/// As<I> from another interface of the object, through its IInterface (so that the compiler
/// sees the null check of the virtual-base conversion).
template <class I, class U>
Ref<I> AsInterface(const Ref<U>& ref) {
  IInterface* object = ref.get();
  return As<I>(Ref<IInterface>(object));
}

}  // namespace

Ref<IInterface> CreateObjectByClassName(const Ref<IInstanceData>& instance,
                                        const std::vector<Ref<IFactoryClass>>& classes,
                                        const std::string& className) {
  for (const auto& cls : classes) {
    if (cls && cls->GetClassID() == className) return cls->CreateInstance(instance);
  }
  throw Exception("Unknown class: " + className);
}

// Unlike CreatePlaylistItemFromXML, this reads the class name only from the Class attribute and
// does not map old file class names, so "MP3File" needs a class registered under that very ID.
Ref<IPersistentListItem> CreateItemFromXMLString(const Ref<IInstanceData>& instance, const Guid& category,
                                                 const std::string& text) {
  if (!instance || !instance->GetFactory()) throw EInvalidPointer("CreateItemFromXMLString: no factory");
  Ref<IXMLDocument> document = LoadXMLDocumentFromString(text);
  const XMLNode element = document->DocumentElement();
  const std::string className = GetXMLAttribute(element, "Class");
  Ref<IPersistentListItem> item = As<IPersistentListItem>(
      CreateObjectByClassName(instance, instance->GetFactory()->GetClasses(category), className));
  item->LoadFromXML(element);
  return item;
}

// The first matching pattern ends the search, so their order matters. With "A -- B~x" the tilde
// form gives title "B", where the second would keep "B~x". With "A -- B - C" the double dash gives
// artist "A" and title "B - C", where the single dash would split before "C".
void SplitArtistTitle(const Ref<IPlaylistItem>& item, const std::string& title) {
  TKestrovaRegExpr expr;
  for (const char* pattern : {R"((.*)\s+--\s+(.*)~.*)", R"((.*)\s+--\s+(.*))", R"((.*)\s+-\s+(.*))"}) {
    if (expr.ExecExpressionOn(pattern, title)) {
      item->GetArtists()->Add(expr.Match(1));
      item->SetTitle(expr.Match(2));
      return;
    }
  }
  // Groups 1 and 3 are the optional numbers, so artist and title are groups 2 and 4: "03 (Band) 7
  // Song" gives "Band" and "Song".
  if (expr.ExecExpressionOn(R"(^(\d+\s+)?\((.*)\)\s+(\d\d?\s+)?(.*))", title)) {
    item->GetArtists()->Add(expr.Match(2));
    item->SetTitle(expr.Match(4));
  }
}

TFactory::TFactory(Ref<IInstanceData> instance)
    : instance_(std::move(instance)), lock_(Make<TRWMutex>()), fileImportOptions_(kDefaultFileImportOptions) {
  Ref<IConfiguration> config = instance_ ? instance_->GetConfig() : nullptr;
  if (!config) return;
  fileImportOptions_ = ReadFileImportOptions(*config, ccMain, "FileImport", kDefaultFileImportOptions);
  defaultItemType_ = ItemTypeFromName(config->ReadString(ccMain, "FileImport", "DefaultItemType", ""));
  kmdFolder_ = config->ReadString(ccMain, "Options", "KMDFolder", "");
}

// Takes the first class with this ID in list order, so a class registered under the same ID with a
// higher positive priority takes the place of the built-in one.
Ref<IInterface> TFactory::CreateBuiltIn(const Guid& category, std::string_view classID,
                                        std::string_view what) {
  Ref<IFactoryClass> found;
  for (const auto& cls : GetClasses(category)) {
    if (cls && cls->GetClassID() == classID) {
      found = cls;
      break;
    }
  }
  if (!found) {
    throw EMessage(TrFormat("Cannot create %s: no class \"%s\" is registered", {what, classID}));
  }
  Ref<IInterface> object = found->CreateInstance(instance_);
  if (auto* list = dynamic_cast<TPersistentList*>(object.get()); list && !list->Factory())
    list->SetFactory(this);
  return object;
}

Ref<IPlaylistItem> TFactory::CreateBuiltInItem(std::string_view classID) {
  return As<IPlaylistItem>(CreateBuiltIn(IPlaylistItem::IID, classID, "playlist item"));
}

Ref<IPlaylist> TFactory::CreatePlaylist() {
  return As<IPlaylist>(CreateBuiltIn(IPlaylist::IID, kPlaylistClassID, "playlist"));
}

Ref<IPlaylist> TFactory::CreateTemporaryPlaylist() {
  return As<IPlaylist>(CreateBuiltIn(IPlaylist::IID, kSilentPlaylistClassID, "playlist"));
}

Ref<IActionList> TFactory::CreateActionList() {
  return As<IActionList>(CreateBuiltIn(IActionList::IID, kActionListClassID, "action list"));
}

Ref<IEventList> TFactory::CreateEventList() {
  return As<IEventList>(CreateBuiltIn(IEventList::IID, kEventListClassID, "event list"));
}

Ref<IEventListItem> TFactory::CreateEventListItem() {
  return As<IEventListItem>(CreateBuiltIn(IEventListItem::IID, kEventListItemClassID, "event"));
}

Ref<IPlaylistItem> TFactory::CreateBreakPlaylistItem() {
  return CreateBuiltInItem(kBreakItemClassID);
}

Ref<IPlaylistItem> TFactory::CreateCommandPlaylistItem() {
  return CreateBuiltInItem(kCommandItemClassID);
}

Ref<IPlaylistItem> TFactory::CreateContainerPlaylistItem() {
  return CreateBuiltInItem(kContainerItemClassID);
}

Ref<IPlaylistItem> TFactory::CreateRegionContainerPlaylistItem() {
  return CreateBuiltInItem(kRegionContainerItemClassID);
}

Ref<IPlaylistItem> TFactory::CreateDummyPlaylistItem() {
  return CreateBuiltInItem(kDummyItemClassID);
}

Ref<IPlaylistItem> TFactory::CreateSilencePlaylistItem() {
  return CreateBuiltInItem(kSilenceItemClassID);
}

Ref<IPlaylistItem> TFactory::CreateStreamPlaylistItem() {
  return CreateBuiltInItem(kStreamItemClassID);
}

Ref<IPlaylist> TFactory::CreatePlaylistFromFile(const std::string& fileName) {
  Ref<IPlaylist> playlist = CreatePlaylist();
  playlist->LoadFromFile(fileName);
  return playlist;
}

Ref<IPlaylistItem> TFactory::CreatePlaylistItemFromXML(const XMLNode& node) {
  try {
    // The class ID is the Class attribute of a PlaylistItem node, or else the node name itself, so
    // a node named MP3File and a PlaylistItem node with Class "MP3File" both become file items.
    std::string className = node.NodeName() == "PlaylistItem" ? node.GetAttribute("Class") : node.NodeName();
    if (IsOldFileClassName(className)) className = std::string(kFileItemClassID);
    for (const auto& cls : GetClasses(IPlaylistItem::IID)) {
      if (cls && cls->GetClassID() == className) {
        Ref<IPlaylistItem> item = As<IPlaylistItem>(cls->CreateInstance(instance_));
        item->LoadFromXML(node);
        return item;
      }
    }
    throw Exception(TrFormat("Invalid PlaylistItem Class: %s", {className}));
  } catch (...) {
    // In debug mode the state of a failed creation goes into a bug report; the error itself
    // reaches the caller unchanged.
    if (instance_) SaveBugReport(instance_);
    throw;
  }
}

Ref<IPlaylistItem> TFactory::CreatePlaylistItemFromXMLString(const std::string& text) {
  Ref<IXMLDocument> document = LoadXMLDocumentFromString(text);
  return CreatePlaylistItemFromXML(document->DocumentElement());
}

// Databases are asked in list order and the first hit wins. An exception from a database is not
// caught here and ends the whole import, unlike one in ImportFileData.
Ref<IFilePlaylistItem> TFactory::LookUpInDatabases(const std::string& fileName) {
  Ref<IDatabaseList> databases = instance_ ? instance_->GetDatabases() : nullptr;
  if (!databases) return nullptr;
  const std::int32_t count = databases->GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    Ref<IDatabase> database = databases->GetDatabase(i);
    if (!database || !database->GetCapabilities().Contains(TDatabaseCapability::dcReverseLookup)) continue;
    if (Ref<IPlaylistItem> item = database->ReverseLookup(fileName))
      return AsInterface<IFilePlaylistItem>(item);
  }
  return nullptr;
}

void TFactory::ImportFileData(const Ref<IFilePlaylistItem>& item, TFileImportTasks tasks) {
  // Tags and cue points are a bonus: the first failure ends these steps and the item keeps what
  // it got so far.
  try {
    Ref<IFileTypeHandler> handler;
    // Fetches the handler on first use, so an import without tag tasks does not ask for one. No
    // handler yields an empty capability set, so the Contains tests below also guard each use of
    // the handler pointer.
    auto capabilities = [&] {
      if (!handler) handler = item->GetFileTypeHandler();
      return handler ? handler->GetCapabilities() : TFileTypeHandlerCapabilities{};
    };
    // A true answer from ReadTags ends the import here: duration, native tags, default item type,
    // tilde and auto cue are all skipped.
    if (tasks.Contains(fitTags) && capabilities().Contains(fthcReadTags) && handler->ReadTags()) return;
    if (tasks.Contains(fitDuration) && capabilities().Contains(fthcReadDuration)) handler->ReadDuration();
    if (tasks.Contains(fitNativeTags) && capabilities().Contains(fthcReadNativeTags))
      handler->ReadNativeTags();
    item->SetItemType(GetDefaultItemType());
    // UpdateTilde must run before the auto cue: the positions it reports are cleared from the set,
    // so the engine is not asked for them again. Bits 0111 with 0010 reported leave 0101.
    TCuePositionTypes positions = kAutoCuePositions;
    if (tasks.Contains(fitTilde))
      positions = TCuePositionTypes::FromBits(positions.Bits() & ~item->UpdateTilde().Bits());
    if (tasks.Contains(fitAutoCue) && item->GetCapabilities().Contains(picAutoCue)) {
      const std::vector<Ref<IFactoryClass>> engines = GetClasses(IAutoCueEngine::IID);
      if (!engines.empty() && engines.front()) {
        As<IAutoCueEngine>(engines.front()->CreateInstance(instance_))
            ->PerformAutoCueSelective(item, positions);
      }
    }
  } catch (const std::exception&) {
  }
}

Ref<IFilePlaylistItem> TFactory::CreateFilePlaylistItem(const std::string& fileName, TFileImportTasks tasks) {
  std::string name = fileName;
  // The link is resolved first, so the database lookup, the title and the tags all work on the
  // target's name.
  if (UpperAscii(ExtractFileExt(name)) == ".LNK") name = ResolveShellLink(name).string();
  if (tasks.Contains(fitDatabaseLookup)) {
    if (Ref<IFilePlaylistItem> known = LookUpInDatabases(name)) return known;
  }
  Ref<IFilePlaylistItem> item =
      As<IFilePlaylistItem>(CreateBuiltIn(IPlaylistItem::IID, kFileItemClassID, "file item"));
  // The return inside the block leaves only the block, so an item filled by LoadKMD is still
  // returned, but without the tag and cue steps. The title is set before SplitArtistTitle, which
  // changes nothing when no pattern fits.
  Updating(*item, [&] {
    item->SetFilename(name);
    const std::string title = ExtractFileNameNoExt(name);
    item->SetTitle(title);
    if (GetFileImportOptions().Contains(fioArtistTitleFromFilename)) SplitArtistTitle(item, title);
    if (tasks.Contains(fitKMD) && item->LoadKMD()) return;
    ImportFileData(item, tasks);
  });
  return item;
}

// Builds a dummy item from a text file: #TITLE, #ARTIST and #DURATION lines, wherever they stand,
// set their field and are removed, and the other lines become the comment. Of several #TITLE lines
// the last one counts.
Ref<IPlaylistItem> TFactory::CreateTextNoteItem(const std::string& fileName) {
  TStringList lines;
  lines.SetText(ReadTextFile(fileName));
  Ref<IPlaylistItem> item = CreateDummyPlaylistItem();
  Updating(*item, [&] {
    item->SetTitle(ExtractFileNameNoExt(fileName));
    TKestrovaRegExpr expr;
    int i = 0;
    while (i < lines.Count()) {
      const std::string& line = lines.Get(i);
      if (expr.ExecExpressionOn(R"(^#TITLE\s+(.*))", line)) {
        item->SetTitle(expr.Match(1));
      } else if (expr.ExecExpressionOn(R"(^#ARTIST\s+(.*))", line)) {
        item->GetArtists()->SetText(expr.Match(1));
      } else if (expr.ExecExpressionOn(R"(^#DURATION\s+(.*))", line)) {
        item->SetDuration(DurationStrToTimeValue(expr.Match(1)));
      } else {
        ++i;
        continue;
      }
      lines.Delete(i);
    }
    item->SetComment(lines.Text());
  });
  return item;
}

Ref<IPlaylistItem> TFactory::CreatePlaylistItemFromFile(const std::string& fileName, TFileImportTasks tasks) {
  if (UpperAscii(ExtractFileExt(fileName)) == ".TXT") return CreateTextNoteItem(fileName);
  return CreateFilePlaylistItem(fileName, tasks);
}

// Returns a copy with its own references, so callers can walk it and create objects while other
// threads register classes.
std::vector<Ref<IFactoryClass>> TFactory::GetClasses(const Guid& category) {
  ReadGuard<TRWMutex> read(*lock_);
  std::vector<Ref<IFactoryClass>> result;
  for (const auto& info : classes_) {
    if (info.category == category) result.push_back(info.cls);
  }
  return result;
}

// The index counts only registrations of this category: with categories A, B, A in the list, index
// 1 of A is the third entry. Negative and too large indexes leave `found` null and raise.
Ref<IInterface> TFactory::CreateObject(const Guid& category, std::int32_t index) {
  Ref<IFactoryClass> found;
  {
    ReadGuard<TRWMutex> read(*lock_);
    std::int32_t n = 0;
    for (const auto& info : classes_) {
      if (!(info.category == category)) continue;
      if (n == index) {
        found = info.cls;
        break;
      }
      ++n;
    }
  }
  if (!found) throw EListError("Factory: List index out of bounds.");
  return found->CreateInstance(instance_);
}

Ref<IXMLDocument> TFactory::CreateXMLDocument() {
  // The qualified name is required: unqualified, the member would hide the free function and call
  // itself without end.
  return ::kes::CreateXMLDocument();
}

Ref<IXMLDocument> TFactory::CreateXMLDocumentFromString(const std::string& text) {
  return LoadXMLDocumentFromString(text);
}

void TFactory::RegisterClass(const Guid& category, const Ref<IFactoryClass>& cls, std::int32_t priority) {
  if (!cls) throw EInvalidPointer("Factory: no class to register");
  WriteGuard write(*lock_);
  // Initialized before it is inserted, so a class whose InitializeClass throws does not get into
  // the list.
  cls->InitializeClass(instance_);
  TClassInfo info{category, cls, priority};
  // Priority 0 appends at the end. Any other value goes before the first entry with a lower
  // priority and after equal ones, so with 10, 5, 0 in the list a new 5 lands third and equal
  // priorities keep their order of registration.
  auto at = classes_.end();
  if (priority != 0) {
    at = classes_.begin();
    while (at != classes_.end() && at->priority >= priority)
      ++at;
  }
  classes_.insert(at, std::move(info));
}

void TFactory::RegisterClass(const Guid& category, const InstanceClass& cls, std::int32_t priority) {
  RegisterClass(category, cls.GetFactoryClass(), priority);
}

TFileImportOptions TFactory::GetFileImportOptions() {
  ReadGuard<TRWMutex> read(*lock_);
  return fileImportOptions_;
}

void TFactory::SetFileImportOptions(TFileImportOptions value) {
  WriteGuard write(*lock_);
  fileImportOptions_ = value;
}

TPlaylistItemType TFactory::GetDefaultItemType() {
  ReadGuard<TRWMutex> read(*lock_);
  return defaultItemType_;
}

void TFactory::SetDefaultItemType(TPlaylistItemType value) {
  WriteGuard write(*lock_);
  defaultItemType_ = value;
}

// Returns a copy made under the lock, so a later SetKMDFolder cannot change the text while the
// caller reads it.
std::string TFactory::GetKMDFolder() {
  ReadGuard<TRWMutex> read(*lock_);
  return kmdFolder_;
}

void TFactory::SetKMDFolder(const std::string& value) {
  WriteGuard write(*lock_);
  kmdFolder_ = value;
}

}  // namespace kes
