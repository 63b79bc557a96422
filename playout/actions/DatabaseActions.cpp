/*
 * Fetches one hour's playlist from a database and hands it to a playback control. The DoExecute
 * methods share BuildPlaylist, which picks the hour from the shifted clock, asks the database
 * found by its ID and applies the options; they differ in whether the result is assigned, inserted
 * or appended, and in whether playback is started. Pinning the first element happens on the
 * fetched playlist, before a control receives it. The options are stored in XML by name, so their
 * names are part of the file format.
 */
#include "playout/actions/DatabaseActions.h"

#include <iterator>
#include <string_view>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/object/Exceptions.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;

constexpr std::string_view kOptionNames[] = {"paoNextPlaylist", "paoFixedTime", "paoSoftFixedTime",
                                             "paoFixedTimeDummy", "paoErrorIfEmpty"};
// Catalogue keys: TrNoop marks them for xgettext, PlaylistActionOptionToString translates.
constexpr const char* kOptionTexts[] = {
    TrNoop("Load the playlist for the next hour (instead of the current hour)"),
    TrNoop("Set fixed time on first element"), TrNoop("Use soft fixed time"),
    TrNoop("Use an extra Dummy element for fixed time"), TrNoop("Report an error if the playlist is empty")};
// This compares only the lengths. The order of both arrays has to follow the enumeration by hand,
// because the ordinal is used as the index.
static_assert(std::size(kOptionTexts) == std::size(kOptionNames));

}  // namespace

template <>
const EnumTypeInfo& EnumInfo<TPlaylistActionOption>() {
  static const EnumTypeInfo info{"TPlaylistActionOption", 3, kOptionNames};
  return info;
}

std::string PlaylistActionOptionToString(TPlaylistActionOption option) {
  const auto ordinal = static_cast<std::size_t>(option);
  // Ordinals 0 to 4 have a text; 5 and above give an empty string, and a negative value becomes a
  // huge index in the cast and does so too.
  return ordinal < std::size(kOptionTexts) ? Tr(kOptionTexts[ordinal]) : std::string();
}

void TBaseDatabaseAction::SetDatabaseID(const std::string& value) {
  SetValue(databaseID_, value, kAllChangeFlags);
}

Ref<IDatabase> TBaseDatabaseAction::GetDatabase() {
  // Read once, so the error names exactly the ID that was looked up.
  const std::string id = GetDatabaseID();
  const Ref<IDatabaseList> databases = Instance() ? Instance()->GetDatabases() : nullptr;
  Ref<IDatabase> database = databases ? databases->FindByUniqueID(id) : nullptr;
  if (!database) throw EMessage(TrFormat("Unknown database: %s", {id}));
  return database;
}

void TBaseDatabaseAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseAction::AssignFrom(item);
  if (Ref<IDatabaseAction> other = Query<IDatabaseAction>(item)) {
    // Copying from itself is skipped; an item that is not a database action leaves the ID
    // unchanged after the common fields are taken over.
    if (other.get() == static_cast<IDatabaseAction*>(this)) return;
    databaseID_ = other->GetDatabaseID();
  }
}

void TBaseDatabaseAction::ReadFromXML(const XMLNode& xml) {
  TBaseAction::ReadFromXML(xml);
  databaseID_.clear();
  if (const XMLNode child = xml.ChildByName("DatabaseID")) databaseID_ = child.Text();
}

XMLNode TBaseDatabaseAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseAction::WriteToXML(document);
  AddXMLTextElement(element, "DatabaseID", databaseID_);
  return element;
}

void TBaseDatabasePlaylistAction::SetPlaylistOptions(TPlaylistActionOptions value) {
  SetValue(options_, value, kAllChangeFlags);
}

Ref<IPlaylist> TBaseDatabasePlaylistAction::BuildPlaylist(std::int32_t timeOffset) {
  const TPlaylistActionOptions options = GetPlaylistOptions();
  constexpr std::int64_t kSecondsPerHour = 3600;
  // The hour is added before the clock is cut to the full hour. At 10:40 with no offsets the slot
  // is 10:00, and with paoNextPlaylist 11:40 is cut to 11:00. An offset of 1200 seconds on top of
  // that gives 12:00.
  const std::int64_t shift = options.Contains(paoNextPlaylist) ? timeOffset + kSecondsPerHour : timeOffset;
  const TDateTime slot = StartOfTheHour(ShiftedNow(shift));
  Ref<IPlaylist> playlist = GetDatabase()->GetPlaylist(slot);
  // Fetched here but checked only where it is needed: a playlist that the database delivers can be
  // used without a factory as long as no dummy is wanted.
  const Ref<IFactory> factory = Instance()->GetFactory();
  if (!playlist) {
    // A backend that answers nothing for an hour has nothing scheduled: an empty hour.
    if (!factory) throw EMessage("No factory attached to instance.");
    playlist = factory->CreatePlaylist();
  }
  // Taken before a dummy could be added, so only scheduled items count; a playlist just created
  // above is treated like an empty one from the database.
  const bool empty = playlist->GetCount() == 0;
  if (empty && options.Contains(paoErrorIfEmpty))
    throw EMessage(Tr("The retrieved database playlist is empty."));
  // An empty hour has no item to pin and gets no dummy either. Without paoFixedTime, the soft and
  // dummy options have no effect.
  if (empty || !options.Contains(paoFixedTime)) return playlist;

  Updating(*playlist, [&] {
    if (options.Contains(paoFixedTimeDummy)) {
      if (!factory) throw EMessage("No factory attached to instance.");
      Ref<IPlaylistItem> dummy = factory->CreateDummyPlaylistItem();
      dummy->SetTitle(
          Instance()->GetConfig()->ReadString(ccMain, "Options", "FixTimeDummyTitle", Tr("Top of the hour")));
      // At index 0 the dummy becomes the first item and takes the fixed time below, so the start
      // settings of the scheduled items stay as delivered.
      playlist->Insert(0, Ref<IInterface>(dummy));
    }
    const Ref<IPlaylistItem> first = playlist->GetItem(0);
    // For the 14:00 slot the start time is 14 / 24, about 0.5833 of a day, with no date part.
    Updating(*first, [&] {
      // A fixed start time is a time of day; the slot is a whole hour.
      first->SetStartTime(sttFixed, TDateTime(static_cast<double>(DecodeTime(slot).Hour) / 24.0));
      if (options.Contains(paoSoftFixedTime))
        first->SetOptions(first->GetOptions().Include(pioSoftFixedTime));
    });
  });
  return playlist;
}

void TBaseDatabasePlaylistAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseDatabaseAction::AssignFrom(item);
  if (Ref<IDatabasePlaylistAction> other = Query<IDatabasePlaylistAction>(item)) {
    if (other.get() == static_cast<IDatabasePlaylistAction*>(this)) return;
    options_ = other->GetPlaylistOptions();
  }
}

void TBaseDatabasePlaylistAction::ReadFromXML(const XMLNode& xml) {
  TBaseDatabaseAction::ReadFromXML(xml);
  // Cleared first, so an element without "PlaylistOptions" yields no options. Several such lists
  // would add up.
  options_ = {};
  for (const XMLNode& list : xml.ChildNodes()) {
    if (list.NodeName() != "PlaylistOptions") continue;
    for (const XMLNode& option : list.ChildNodes()) {
      if (option.NodeName() != "PlaylistOption" || !OnOffToBoolDef(option.GetAttribute("Value"), false))
        continue;
      // The name must match a stored name exactly. An unknown one matches no member, is dropped
      // without an error and is therefore gone after the next save.
      const std::string name = option.GetAttribute("Name");
      for (std::size_t i = 0; i < EnumCount<TPlaylistActionOption>(); ++i) {
        const auto member = static_cast<TPlaylistActionOption>(i);
        if (StoredName(member) == name) options_.Include(member);
      }
    }
  }
}

XMLNode TBaseDatabasePlaylistAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseDatabaseAction::WriteToXML(document);
  // No list element is written for an empty set; reading restores the empty set from its absence.
  if (options_.Empty()) return element;
  XMLNode list = document->CreateElement("PlaylistOptions");
  for (std::size_t i = 0; i < EnumCount<TPlaylistActionOption>(); ++i) {
    const auto member = static_cast<TPlaylistActionOption>(i);
    // Options that are off are left out, so each one written has the value for on.
    if (!options_.Contains(member)) continue;
    XMLNode option = document->CreateElement("PlaylistOption");
    option.SetAttribute("Name", StoredName(member));
    option.SetAttribute("Value", BoolToOnOff(true));
    list.AppendChild(option);
  }
  element.AppendChild(list);
  return element;
}

// Except for LoadAndPlay, the hour playlist is fetched before the target playlist is looked up,
// so a database error is what the list's log line shows even when the index is wrong too.

void TDatabaseLoadPlaylistAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  // If the fetch fails or an empty hour is refused, the exception leaves before the target is
  // touched and its content stays. Without paoErrorIfEmpty, an empty hour does replace the
  // content.
  const Ref<IPlaylist> hour = BuildPlaylist(timeOffset);
  GetPlaybackControl(playlist)->Assign(hour);
}

void TDatabaseLoadAndPlayPlaylistAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  // Looked up first because the playing state is needed from before the load, so a wrong index is
  // reported here without asking the database.
  const Ref<IPlaybackControl> control = GetPlaybackControl(playlist);
  // Must be read before Assign replaces the content: it decides between skipping to the next item
  // and starting automation.
  const bool wasPlaying = control->IsPlaying();
  const Ref<IPlaylist> hour = BuildPlaylist(timeOffset);
  control->Assign(hour);
  StartOrSkip(*control, wasPlaying);
}

void TDatabaseInsertPlaylistAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  const Ref<IPlaylist> hour = BuildPlaylist(timeOffset);
  const Ref<IPlaybackControl> control = GetPlaybackControl(playlist);
  // Capturing by reference is enough, because InsertAtNextIndex calls the function before it
  // returns.
  InsertAtNextIndex(*control, false, [&](std::int32_t index) { control->InsertList(index, hour); });
}

void TDatabaseInsertAndPlayPlaylistAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  const Ref<IPlaylist> hour = BuildPlaylist(timeOffset);
  const Ref<IPlaybackControl> control = GetPlaybackControl(playlist);
  // The new items sit at the index automation plays next, so the start or skip that follows leads
  // into them. With an empty hour nothing is inserted, but the start or skip still happens.
  InsertAtNextIndex(*control, true, [&](std::int32_t index) { control->InsertList(index, hour); });
}

void TDatabaseAppendPlaylistAction::DoExecute(std::int32_t playlist, std::int32_t timeOffset) {
  const Ref<IPlaylist> hour = BuildPlaylist(timeOffset);
  // Independent of the next index and of the playing state; playback is neither started nor
  // skipped here.
  GetPlaybackControl(playlist)->Append(hour);
}

}  // namespace kes
