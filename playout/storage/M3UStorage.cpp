#include "playout/storage/M3UStorage.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "core/i18n/Translation.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IKestrovaDB.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/model/UpdateObject.h"
#include "core/object/Exceptions.h"
#include "core/object/Mutex.h"
#include "core/tools/ContainerTools.h"
#include "core/tools/FileTools.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringList.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/TextTools.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/TimeValue.h"
#include "core/types/Trim.h"

namespace kes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kErrorTitlePrefix = "M3U IMPORT ERROR: ";
constexpr std::string_view kErrorAttribute = "Error Message";
constexpr TColor kColorFallback = 0xFFFFFF;

/// The directive lines, in the order they are tried. Anchored at the start only, so a longer
/// word that begins with a keyword matches too.
enum class TDirective {
  EndContainer,
  BeginContainer,
  EndRegion,
  BeginRegion,
  Dummy,
  Silence,
  Break,
  Command,
  Stream,
  ID,
  Include,
  FixTime,
  Color,
  Type
};

struct TDirectivePattern {
  TDirective directive;
  const char* pattern;
};

constexpr TDirectivePattern kDirectives[] = {
    {TDirective::EndContainer, R"(^#Kestrova\s+ENDCONTAINER)"},
    {TDirective::BeginContainer, R"(^#Kestrova\s+BEGINCONTAINER(\s+(.*))?)"},
    {TDirective::EndRegion, R"(^#Kestrova\s+ENDREGIONCONTAINER)"},
    {TDirective::BeginRegion, R"(^#Kestrova\s+BEGINREGIONCONTAINER(\s+(.*))?)"},
    {TDirective::Dummy, R"(^#Kestrova\s+DUMMY(\s+(\S+)(\s+(\S+.*))?)?)"},
    {TDirective::Silence, R"(^#Kestrova\s+SILENCE(\s+(\S+)(\s+(\S+.*))?)?)"},
    {TDirective::Break, R"(^#Kestrova\s+BREAK(\s+(\S+.*))?)"},
    {TDirective::Command, R"(^#Kestrova\s+COMMAND\s+(\[(.*)\]\s+)?(.*))"},
    {TDirective::Stream, R"(^#Kestrova\s+STREAM\s+(\S+)\s+(\[(.*)\]\s+)?(.*))"},
    {TDirective::ID, R"(^#Kestrova\s+ID\s+(\S+)(\s+(.*))?)"},
    {TDirective::Include, R"(^#Kestrova\s+INCLUDE\s+(.*))"},
    {TDirective::FixTime, R"(^#Kestrova\s+FIXTIME\s+(\d\d):(\d\d):(\d\d)(\s+(.*))?)"},
    {TDirective::Color, R"(^#Kestrova\s+COLOR\s+(#([0-9a-fA-F]){6})$)"},
    {TDirective::Type, R"(^#Kestrova\s+TYPE\s+(\S+))"},
};

/// The lists being read in this thread, outermost first, by their resolved names: an INCLUDE
/// of one of them would recurse without end.
thread_local std::vector<fs::path> tIncludeChain;

/// Keeps a list in the include chain while it is read.
class TIncludeScope {
 public:
  explicit TIncludeScope(fs::path file) { tIncludeChain.push_back(std::move(file)); }
  ~TIncludeScope() { tIncludeChain.pop_back(); }
  TIncludeScope(const TIncludeScope&) = delete;
  TIncludeScope& operator=(const TIncludeScope&) = delete;
};

/// Container levels open in this thread, over all included lists: each is one more nested call.
thread_local std::size_t tContainerDepth = 0;

/// Counts one container level while its contents are read; refuses one beyond the bound.
class TContainerScope {
 public:
  TContainerScope() {
    if (tContainerDepth >= TM3UPlaylistImporter::kMaxContainerDepth)
      throw EMessage(Tr("Containers nested too deeply"));
    ++tContainerDepth;
  }
  ~TContainerScope() { --tContainerDepth; }
  TContainerScope(const TContainerScope&) = delete;
  TContainerScope& operator=(const TContainerScope&) = delete;
};

Ref<IFactory> RequireFactory(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw EMessage("No factory attached to instance.");
  return factory;
}

Ref<IInterface> Entry(const Ref<IPlaylistItem>& item) {
  return Ref<IInterface>(static_cast<IInterface*>(item.get()));
}

/// `name` from a list line, absolute against the list's folder.
fs::path ResolveName(const fs::path& folder, const std::string& name) {
  const fs::path path(name);
  return (path.is_absolute() ? path : folder / path).lexically_normal();
}

Ref<IStrings> M3UFileFilters() {
  Ref<IStrings> filters = TStringsAdapter::Create();
  AddFileFilter(filters, TrNoop("M3U playlist"), "m3u");
  return filters;
}

/// What FIXTIME, COLOR and TYPE set for the next item of one level.
struct TPendingValues {
  TDateTime fixedTime = kNoDateTime;
  bool colored = false;
  TColor color = 0;
  TPlaylistItemType itemType = pitUnknown;
};

/// The items one level has read, in order. They go into the level's playlist in one update
/// when the level ends (as a loaded playlist file does), so the playlist's start-time pass runs
/// once and not once per line.
using TImportedItems = std::vector<Ref<IPlaylistItem>>;

/// Takes `item` with the pending values, which are used up by it.
void AddImportedItem(TImportedItems& items, const Ref<IPlaylistItem>& item, TPendingValues& pending) {
  if (pending.fixedTime.Value >= 0.0) item->SetStartTime(sttFixed, pending.fixedTime);
  if (pending.colored) {
    item->SetColored(true);
    item->SetColor(pending.color);
  }
  if (pending.itemType != pitUnknown) item->SetItemType(pending.itemType);
  items.push_back(item);
  pending = TPendingValues();
}

void AddToPlaylist(const Ref<IPlaylist>& playlist, const TImportedItems& items) {
  if (items.empty()) return;
  Updating(*playlist, [&] {
    for (const Ref<IPlaylistItem>& item : items)
      playlist->Add(Entry(item));
  });
}

/// A stream item for `url`, titled `title` or, without one, by the address itself.
Ref<IPlaylistItem> StreamItem(IFactory& factory, const std::string& url, const std::string& title) {
  Ref<IPlaylistItem> item = factory.CreateStreamPlaylistItem();
  item->SetTitle(title.empty() ? url : title);
  As<IURLPlaylistItem>(item)->SetURL(url);
  return item;
}

/// Web addresses in a list are streams; as file names they would lose their "//".
bool IsWebAddress(std::string_view line) {
  return SameTextAscii(line.substr(0, 7), "http://") || SameTextAscii(line.substr(0, 8), "https://");
}

/// A dummy item that stands for what could not be read, titled `title`.
Ref<IPlaylistItem> ErrorItem(IFactory& factory, const std::string& title) {
  Ref<IPlaylistItem> item = factory.CreateDummyPlaylistItem();
  item->SetTitle(title);
  return item;
}

int TwoDigits(const std::string& text) {
  return (text[0] - '0') * 10 + (text[1] - '0');
}

/// The database an ID line names: `uniqueID` when given, else the reference database, else the
/// first configured one; null when there is none. Chosen under the list's read lock; the
/// database itself is asked afterwards, outside it.
Ref<IDatabase> ChooseDatabase(const Ref<IInstanceData>& instance, const std::string& uniqueID,
                              const Ref<IDatabase>& referenceDatabase) {
  Ref<IDatabaseList> databases = instance ? instance->GetDatabases() : nullptr;
  if (!uniqueID.empty()) {
    if (!databases) return nullptr;
    ReadGuard guard(*databases);
    return databases->FindByUniqueID(uniqueID);
  }
  if (referenceDatabase) return referenceDatabase;
  if (!databases) return nullptr;
  ReadGuard guard(*databases);
  return databases->GetCount() > 0 ? databases->GetDatabase(0) : nullptr;
}

/// `text` on one line: a line break in a title, command, URL or file name (tags come from
/// outside) would start a line of its own, which the importer would read as a directive.
std::string OneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

}  // namespace

TM3ULines TM3ULines::FromText(std::string_view text) {
  TStringList split;
  split.SetText(text);
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(split.Count()));
  for (int i = 0; i < split.Count(); ++i)
    lines.push_back(split.Get(i));
  return TM3ULines(std::move(lines));
}

std::string TM3ULines::Take() {
  return Empty() ? std::string() : std::move(lines_[next_++]);
}

Ref<IPlaylist> TM3UPlaylistImporter::LoadPlaylist(const std::string& fileName,
                                                  const Ref<IDatabase>& referenceDatabase,
                                                  const Ref<IProgressIndicator>&) {
  Ref<IPlaylist> playlist = RequireFactory(Instance())->CreatePlaylist();
  try {
    // Names in the list count from the folder the list was named in; the resolved name only
    // tells whether this list is already being read.
    const fs::path file = fs::absolute(fs::path(fileName)).lexically_normal();
    const fs::path identity = fs::canonical(file);
    if (std::find(tIncludeChain.begin(), tIncludeChain.end(), identity) != tIncludeChain.end())
      throw EMessage(TrFormat("The playlist includes itself: %s", {fileName}));
    if (tIncludeChain.size() >= kMaxIncludeDepth)
      throw EMessage(TrFormat("Playlists nested too deeply: %s", {fileName}));
    TIncludeScope scope(identity);
    TM3ULines lines = TM3ULines::FromText(ReadTextFile(file));
    ImportLines(playlist, lines, referenceDatabase, file.parent_path());
  } catch (const std::exception& e) {
    throw Exception(TrFormat("Error loading %s: %s", {fileName, std::string(e.what())}));
  }
  return playlist;
}

void TM3UPlaylistImporter::ImportLines(const Ref<IPlaylist>& playlist, TM3ULines& lines,
                                       const Ref<IDatabase>& referenceDatabase, const fs::path& folder) {
  Ref<IFactory> factory = RequireFactory(Instance());
  TPendingValues pending;
  TImportedItems items;
  TKestrovaRegExpr expr;
  bool levelEnded = false;
  while (!levelEnded && !lines.Empty()) {
    const std::string line = lines.Take();
    const std::string trimmed(TrimBlanks(line));
    // A line of blanks names no file.
    if (trimmed.empty()) continue;
    try {
      const TDirectivePattern* found = nullptr;
      for (const TDirectivePattern& candidate : kDirectives) {
        if (expr.ExecExpressionOn(candidate.pattern, trimmed)) {
          found = &candidate;
          break;
        }
      }
      if (!found) {
        // Comments count after leading blanks too ("\t#EXTINF:..." is no file name).
        if (trimmed.front() == '#') continue;
        if (IsWebAddress(trimmed)) {
          AddImportedItem(items, StreamItem(*factory, trimmed, std::string()), pending);
          continue;
        }
        const std::string name = ResolveName(folder, line).string();
        if (referenceDatabase &&
            referenceDatabase->GetCapabilities().Contains(TDatabaseCapability::dcReverseLookup)) {
          if (Ref<IPlaylistItem> known = referenceDatabase->ReverseLookup(name)) {
            AddImportedItem(items, known, pending);
            continue;
          }
        }
        AddImportedItem(items, factory->CreatePlaylistItemFromFile(name, kAllFileImportTasks), pending);
        continue;
      }
      switch (found->directive) {
        case TDirective::EndContainer:
        case TDirective::EndRegion:
          levelEnded = true;
          break;
        case TDirective::BeginContainer: {
          Ref<IPlaylistItem> container = factory->CreateContainerPlaylistItem();
          const std::string title = expr.Match(2);
          container->SetTitle(title);
          TContainerScope level;
          ImportLines(As<IContainerPlaylistItem>(container)->GetPlaylist(), lines, referenceDatabase, folder);
          AddImportedItem(items, container, pending);
          break;
        }
        case TDirective::BeginRegion: {
          const std::string title = expr.Match(2);
          Ref<IPlaylist> regions = factory->CreateTemporaryPlaylist();
          {
            TContainerScope level;
            ImportLines(regions, lines, referenceDatabase, folder);
          }
          Ref<IPlaylistItem> region = factory->CreateRegionContainerPlaylistItem();
          region->SetTitle(title);
          Ref<IStrings> configured = Instance()->GetRegions();
          const std::int32_t regionCount = configured ? configured->GetCount() : 0;
          Ref<IPlaylist> inner = As<IContainerPlaylistItem>(region)->GetPlaylist();
          for (std::int32_t i = 0; i < regionCount && i < regions->GetCount() && i < inner->GetCount(); ++i) {
            Ref<IPlaylistItem> read = regions->GetItem(i);
            if (!Query<IContainerPlaylistItem>(read)) continue;
            inner->GetItem(i)->Assign(
                Ref<IPersistentListItem>(static_cast<IPersistentListItem*>(read.get())));
          }
          // Not an item the pending values are meant for: they stay for the next one.
          items.push_back(region);
          break;
        }
        case TDirective::Dummy:
        case TDirective::Silence: {
          Ref<IPlaylistItem> item = found->directive == TDirective::Dummy
                                        ? factory->CreateDummyPlaylistItem()
                                        : factory->CreateSilencePlaylistItem();
          if (!expr.Match(2).empty()) item->SetDuration(DurationStrToTimeValue(expr.Match(2)));
          if (!expr.Match(3).empty()) item->SetTitle(expr.Match(4));
          AddImportedItem(items, item, pending);
          break;
        }
        case TDirective::Break: {
          Ref<IPlaylistItem> item = factory->CreateBreakPlaylistItem();
          if (!expr.Match(2).empty()) item->SetTitle(expr.Match(2));
          AddImportedItem(items, item, pending);
          break;
        }
        case TDirective::Command: {
          Ref<IPlaylistItem> item = factory->CreateCommandPlaylistItem();
          As<ICommandPlaylistItem>(item)->SetCommand(expr.Match(3));
          if (!expr.Match(2).empty()) item->SetTitle(expr.Match(2));
          AddImportedItem(items, item, pending);
          break;
        }
        case TDirective::Stream: {
          Ref<IPlaylistItem> item = StreamItem(*factory, expr.Match(4), expr.Match(3));
          if (expr.Match(1) != "-") item->SetDuration(DurationStrToTimeValue(expr.Match(1)));
          AddImportedItem(items, item, pending);
          break;
        }
        case TDirective::ID: {
          const std::string id = expr.Match(1);
          Ref<IDatabase> database = ChooseDatabase(Instance(), expr.Match(3), referenceDatabase);
          Ref<IPlaylistItem> item;
          std::string error;
          if (!database) {
            error = Tr("Invalid database");
          } else {
            try {
              Ref<IKestrovaDB> own = Query<IKestrovaDB>(database);
              item = own && own->GetOptions().Contains(TDBOption::dboUseExternalIDs)
                         ? own->CreatePlaylistItemEx(id, true)
                         : database->CreatePlaylistItem(id);
              if (!item) error = Tr("Invalid database");
            } catch (const std::exception& e) {
              error = std::string(e.what());
            }
          }
          if (item) {
            AddImportedItem(items, item, pending);
          } else {
            // Stands for the database item; the pending values wait for the next real one.
            Ref<IPlaylistItem> failed = ErrorItem(*factory, error);
            failed->GetArtists()->Add(Tr("Error"));
            items.push_back(failed);
          }
          break;
        }
        case TDirective::Include: {
          const fs::path target = ResolveName(folder, expr.Match(1));
          std::error_code ec;
          const fs::path identity = fs::canonical(target, ec);
          if (ec) throw EMessage(TrFormat("Cannot open playlist %s: %s", {target.string(), ec.message()}));
          if (std::find(tIncludeChain.begin(), tIncludeChain.end(), identity) != tIncludeChain.end())
            throw EMessage(TrFormat("The playlist includes itself: %s", {target.string()}));
          if (tIncludeChain.size() >= kMaxIncludeDepth)
            throw EMessage(TrFormat("Playlists nested too deeply: %s", {target.string()}));
          Ref<IPlaylist> included = factory->CreatePlaylistFromFile(target.string());
          for (const Ref<IPlaylistItem>& item : PlaylistItemsSnapshot(included))
            items.push_back(item);
          break;
        }
        case TDirective::FixTime: {
          TDateTime time;
          if (!TryEncodeDateTime(1899, 12, 30, TwoDigits(expr.Match(1)), TwoDigits(expr.Match(2)),
                                 TwoDigits(expr.Match(3)), 0, time))
            throw EConvertError(
                TrFormat("Invalid time: %s", {expr.Match(1) + ":" + expr.Match(2) + ":" + expr.Match(3)}));
          pending.fixedTime = time;
          break;
        }
        case TDirective::Color:
          pending.colored = true;
          pending.color = HTMLColorToColor(expr.Match(1), kColorFallback);
          break;
        case TDirective::Type:
          pending.itemType = ItemTypeFromName(expr.Match(1));
          break;
      }
    } catch (const std::exception& e) {
      Ref<IPlaylistItem> failed = ErrorItem(*factory, std::string(kErrorTitlePrefix) + line);
      failed->GetAttributes()->Add(std::string(kErrorAttribute) + "=" + std::string(e.what()));
      AddImportedItem(items, failed, pending);
    }
  }
  AddToPlaylist(playlist, items);
}

bool TM3UPlaylistImporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"M3U"});
}

Ref<IStrings> TM3UPlaylistImporter::Class::GetFileFilters() const {
  return M3UFileFilters();
}

void TM3UPlaylistExporter::SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                                        const Ref<IProgressIndicator>&) {
  if (!playlist) throw EInvalidPointer("No playlist to export.");
  TStringList lines;
  ExportItems(playlist, lines);
  WriteFileAtomic(fileName, lines.Text());
}

void TM3UPlaylistExporter::ExportItems(const Ref<IPlaylist>& playlist, TStringList& lines) {
  const auto seconds = [](const Ref<IPlaylistItem>& item) {
    return std::to_string(static_cast<std::int64_t>(TimeValueToSeconds(item->GetDuration())));
  };
  for (const Ref<IPlaylistItem>& item : PlaylistItemsSnapshot(playlist)) {
    const std::string title = OneLine(item->GetTitle());
    if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) {
      lines.Add(OneLine(file->GetFilename()));
    } else if (Query<IBreakPlaylistItem>(item)) {
      lines.Add("#Kestrova BREAK " + title);
    } else if (Query<IDummyPlaylistItem>(item)) {
      lines.Add("#Kestrova DUMMY " + seconds(item) + " " + title);
    } else if (Ref<ICommandPlaylistItem> command = Query<ICommandPlaylistItem>(item)) {
      lines.Add("#Kestrova COMMAND [" + title + "] " + OneLine(command->GetCommand()));
    } else if (Query<ISilencePlaylistItem>(item)) {
      lines.Add("#Kestrova SILENCE " + seconds(item) + " " + title);
    } else if (Ref<IStreamPlaylistItem> stream = Query<IStreamPlaylistItem>(item)) {
      lines.Add("#Kestrova STREAM " + seconds(item) + " [" + title + "] " + OneLine(stream->GetURL()));
    } else if (Query<IRegionContainerPlaylistItem>(item)) {
      lines.Add("#Kestrova BEGINREGIONCONTAINER " + title);
      ExportItems(As<IContainerPlaylistItem>(item)->GetPlaylist(), lines);
      lines.Add("#Kestrova ENDREGIONCONTAINER");
    } else if (Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(item)) {
      lines.Add("#Kestrova BEGINCONTAINER " + title);
      ExportItems(container->GetPlaylist(), lines);
      lines.Add("#Kestrova ENDCONTAINER");
    }
  }
}

bool TM3UPlaylistExporter::Class::SupportsExtension(const std::string& extension) const {
  return StorageExtensionIs(extension, {"M3U"});
}

Ref<IStrings> TM3UPlaylistExporter::Class::GetFileFilters() const {
  return M3UFileFilters();
}

}  // namespace kes
