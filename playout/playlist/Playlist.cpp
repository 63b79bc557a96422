#include "playout/playlist/Playlist.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/tools/FileTools.h"
#include "core/tools/StringList.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/FormatSettings.h"
#include "core/types/TimeValue.h"
#include "playout/items/PlaylistItem.h"
#include "playout/items/PlaylistItemXML.h"

namespace kes {

namespace fs = std::filesystem;

namespace {

/// The deep copy a playlist hands to an exporter for one save. Only the exporter uses it, in the
/// saving thread, so it does not observe its items (which saves a subscription per item).
class TPlaylistCopy final : public TSilentPlaylist {
  KES_CLASS(TPlaylistCopy, TSilentPlaylist)
 public:
  using TSilentPlaylist::TSilentPlaylist;

 protected:
  void CreateMessageQueue() override {}
};
KES_DEFINE_CLASS(TPlaylistCopy)

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kUnitsPerDay = 864'000'000'000;  // 100-ns units

bool IsOldFileClassName(const std::string& name) {
  return name == "MP3File" || name == "MP2File" || name == "OggFile" || name == "WAVFile" ||
         name == "FLACFile";
}

/// The extension without its point, as the storages take it.
std::string BareExtension(const std::string& fileName) {
  const std::string ext = ExtractFileExt(fileName);
  return ext.empty() ? ext : ext.substr(1);
}

/// The first storage class of `category` that takes `extension`; null when none does.
Ref<IFactoryClass> FindStorageClass(IFactory& factory, const Guid& category, const std::string& extension) {
  for (const Ref<IFactoryClass>& cls : factory.GetClasses(category)) {
    Ref<IFileStorageClass> storage = Query<IFileStorageClass>(cls);
    if (storage && storage->SupportsExtension(extension)) return cls;
  }
  return nullptr;
}

std::string ErrorText(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return e.what();
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t Modulo(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

std::int64_t ToMilliseconds(double days) {
  return std::llround(days * static_cast<double>(kMsPerDay));
}

/// Fixed times are wall-clock times of day, compared with the instance's wall clock as they are.
/// On the spring change a time inside the skipped hour counts as passed once the clock has
/// jumped (due at once within the grace period, else tomorrow); on the autumn change the
/// repeated hour resolves to the first of its two occurrences. All decisions run on whole
/// milliseconds, so an exact time such as 14:00:00 is never read as 13:59:59.999.
std::int64_t ResolveFixedTimeMs(TDateTime timeOfDay, std::int64_t nowMs, std::int64_t graceMs) {
  const std::int64_t today = FloorDiv(nowMs, kMsPerDay) * kMsPerDay;
  const std::int64_t nowOfDay = nowMs - today;
  const std::int64_t time = Modulo(ToMilliseconds(timeOfDay.Value), kMsPerDay);
  std::int64_t result = today + time;
  const std::int64_t ahead = Modulo(time - nowOfDay, kMsPerDay);
  if (ahead <= kMsPerDay - graceMs) {
    if (result < nowMs) result += kMsPerDay;
  } else if (result > nowMs) {
    result -= kMsPerDay;
  }
  return result;
}

/// The time of day at which an item must start for its anchor (100-ns units into the item) to
/// fall on the fixed time; computed in whole units so that 12:00:00 less 30 s is 11:59:30.
TDateTime EffectiveFixedTime(TDateTime fixed, TTimeValue anchor) {
  const double dayPart = fixed.Value - std::floor(fixed.Value);
  const std::int64_t fixedUnits = std::llround(dayPart * static_cast<double>(kUnitsPerDay));
  const std::int64_t units = Modulo(fixedUnits - Modulo(anchor, kUnitsPerDay), kUnitsPerDay);
  return TDateTime(static_cast<double>(units) / static_cast<double>(kUnitsPerDay));
}

}  // namespace

void TPlaylistItemMetadata::SetBacktiming(TBacktimingType type, TDateTime value) {
  TDateTime& field = backtiming_[static_cast<std::size_t>(type)];
  if (field == value) return;
  field = value;
  Changed(cdMDBacktiming);
}

void TPlaylistItemMetadata::SetStatusFlags(TPlaylistItemStatusFlags value) {
  if (statusFlags_ == value) return;
  statusFlags_ = value;
  Changed(cdMDGeneral);
}

TPlaylist::TPlaylist(Ref<IInstanceData> instance) : TPersistentList(std::move(instance), IPlaylistItem::IID) {
  SetChangeMessageName("PLAYLIST_CHANGE");
  SetItemChangeName("PLAYLISTITEM_CHANGE");
  SetListItemChangeName("PLAYLIST_ITEMCHANGE");
}

void TPlaylist::AfterConstruction() {
  TPersistentList::AfterConstruction();
  if (!Factory() && Instance())
    if (Ref<IFactory> factory = Instance()->GetFactory()) SetFactory(factory.get());
}

void TPlaylist::BeforeDestruction() noexcept {
  const bool observing = messageQueue_ != nullptr;
  const TMessageHandle handle = observing ? messageQueue_->GetHandle() : TMessageHandle{};
  // The destroying mark goes first: from here on the list handles no messages and its hooks
  // stay silent while the items are cleared.
  TPersistentList::BeforeDestruction();
  try {
    Updating(*this, [&] {
      const std::int32_t count = GetCount();
      // Items that live on in other lists must not keep the withdrawn handle as an observer.
      if (observing) {
        for (std::int32_t i = 0; i < count; ++i)
          PlaylistMetadata(i).item_->RemoveObserver(handle);
      }
      Clear();
      nextFixedItem_ = nullptr;
    });
  } catch (...) {  // nothing may leave a destruction; the items go with the list anyway
  }
}

IFactory& TPlaylist::RequireFactory() {
  IFactory* factory = Factory();
  if (!factory) throw EInvalidPointer("Playlist without a factory");
  return *factory;
}

TPlaylistItemMetadata& TPlaylist::PlaylistMetadata(std::int32_t index) {
  return static_cast<TPlaylistItemMetadata&>(Metadata(index));
}

std::unique_ptr<TBaseListItemMetadata> TPlaylist::CreateMetadata() {
  return std::make_unique<TPlaylistItemMetadata>();
}

void TPlaylist::BeforeInsertItem(const Ref<IInterface>& item, std::int32_t index) {
  if (!item || !item->QueryInterface(IPlaylistItem::IID)) throw EIntfCastError("Interface not supported");
  TPersistentList::BeforeInsertItem(item, index);
}

void TPlaylist::AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) {
  TPersistentList::AfterInsertItem(item, index);
  TPlaylistItemMetadata& m = PlaylistMetadata(index);
  m.item_ = static_cast<IPlaylistItem*>(item->QueryInterface(IPlaylistItem::IID));
  // An item's kind never changes; asking once here keeps the interface query out of the pass.
  m.isBreak_ = item->QueryInterface(IBreakPlaylistItem::IID) != nullptr;
  m.timing_ = static_cast<IPlaylistItemTiming*>(item->QueryInterface(IPlaylistItemTiming::IID));
}

void TPlaylist::MetadataChanged(TBaseListItemMetadata& metadata, std::uint32_t flags) {
  Updating(*this, [&] {
    if (flags == cdMDBacktiming) {
      changeFlags_ |= kPlaylistStartTimesChanged;
    } else if (IPlaylistItem* item = static_cast<TPlaylistItemMetadata&>(metadata).item_) {
      ItemChanged(static_cast<std::int32_t>(cdPIMetadata), item->GetObjectID());
    }
  });
}

void TPlaylist::IncUpdateState() {
  TPersistentList::IncUpdateState();
  CalculateStartTimes(baseTime_);
}

Ref<IPlaylistItem> TPlaylist::GetItem(std::int32_t index) {
  ReadGuard<TPlaylist> read(*this);
  return Ref<IPlaylistItem>(PlaylistMetadata(index).item_);
}

std::int32_t TPlaylist::GetHistoryCount() {
  ReadGuard<TPlaylist> read(*this);
  const std::int32_t count = GetCount();
  std::int32_t history = 0;
  while (history < count && PlaylistMetadata(history).item_->GetHistoryFlag())
    ++history;
  return history;
}

std::int32_t TPlaylist::GetHistoryItemCount() {
  ReadGuard<TPlaylist> read(*this);
  const std::int32_t count = GetCount();
  std::int32_t history = 0;
  for (std::int32_t i = 0; i < count; ++i)
    if (PlaylistMetadata(i).item_->GetHistoryFlag()) ++history;
  return history;
}

TTimeValue TPlaylist::GetDuration() {
  return GetValue(duration_);
}

TTimeValue TPlaylist::GetActiveDuration() {
  return GetValue(activeDuration_);
}

TTimeValue TPlaylist::GetRemainingDuration() {
  return GetValue(remainingDuration_);
}

TDateTime TPlaylist::GetNextFixedTime() {
  return GetValue(nextFixedTime_);
}

Ref<IPlaylistItem> TPlaylist::GetNextFixedItem() {
  return GetValue(nextFixedItem_);
}

double TPlaylist::GetFixedTimeGracePeriod() {
  return GetValue(fixedTimeGracePeriod_);
}

void TPlaylist::SetFixedTimeGracePeriod(double days) {
  // A setting of the playback control: the next pass uses it; nothing is announced.
  SetValue(fixedTimeGracePeriod_, days, 0);
}

TDateTime TPlaylist::GetBaseTime() {
  return GetValue(baseTime_);
}

void TPlaylist::SetBaseTime(TDateTime value) {
  SetValue(baseTime_, value, kAllChangeFlags);
}

std::string TPlaylist::GetTitle() {
  return GetValue(title_);
}

void TPlaylist::SetTitle(const std::string& value) {
  SetValue(title_, value, kAllChangeFlags);
}

TDateTime TPlaylist::GetBacktiming(std::int32_t index, TBacktimingType type) {
  ReadGuard<TPlaylist> read(*this);
  return PlaylistMetadata(index).GetBacktiming(type);
}

TPlaylistItemStatusFlags TPlaylist::GetStatusFlags(std::int32_t index) {
  ReadGuard<TPlaylist> read(*this);
  return PlaylistMetadata(index).GetStatusFlags();
}

Ref<IPlaylistItem> TPlaylist::GetNext(const Ref<IPlaylistItem>& item) {
  if (!item) return nullptr;
  ReadGuard<TPlaylist> read(*this);
  const std::int32_t index = IndexOf(Ref<IInterface>(static_cast<IInterface*>(item.get())));
  if (index < 0 || index + 1 >= GetCount()) return nullptr;
  return Ref<IPlaylistItem>(PlaylistMetadata(index + 1).item_);
}

bool TPlaylist::ErrorCheck() {
  // Checking opens files; it runs on a snapshot so that the list's lock is not held meanwhile.
  std::vector<Ref<IPlaylistItem>> items;
  {
    ReadGuard<TPlaylist> read(*this);
    const std::int32_t count = GetCount();
    items.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
      items.emplace_back(PlaylistMetadata(i).item_);
  }
  bool ok = true;
  for (const auto& item : items)
    ok = item->ErrorCheck() && ok;  // every item is checked, also after a failure
  return ok;
}

std::int32_t TPlaylist::InsertFile(std::int32_t index, const std::string& fileName) {
  IFactory& factory = RequireFactory();
  if (FindStorageClass(factory, IPlaylistImporter::IID, BareExtension(fileName))) {
    Ref<IPlaylist> loaded = factory.CreatePlaylist();
    loaded->LoadFromFile(fileName);
    const std::int32_t count = loaded->GetCount();
    InsertList(index, loaded);
    return count;
  }
  Ref<IPlaylistItem> item = factory.CreatePlaylistItemFromFile(fileName, kAllFileImportTasks);
  Insert(index, item);
  return 1;
}

std::int32_t TPlaylist::InsertStaged(std::int32_t index, const std::function<void(TPlaylist&)>& collect) {
  // Reading folders, tags and playlist files takes time: it fills a silent staging list without
  // this list's lock, and the result goes in with one update (one change message). Items
  // collected before an error or a cancel are inserted all the same.
  const std::int32_t limit = GetCount();
  if (index < 0 || index > limit)
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  Ref<TSilentPlaylist> staging = Make<TSilentPlaylist>(Instance());
  staging->SetFactory(Factory());
  std::exception_ptr error;
  try {
    collect(*staging);
  } catch (...) {
    error = std::current_exception();
  }
  const std::int32_t count = staging->GetCount();
  if (count > 0) InsertList(index, staging);
  if (error) std::rethrow_exception(error);
  return count;
}

std::int32_t TPlaylist::InsertDirectory(std::int32_t index, const std::string& directory) {
  return InsertStaged(index, [&](TPlaylist& staging) {
    VisitedFolders visited;
    staging.CollectDirectory(directory, visited);
  });
}

std::int32_t TPlaylist::InsertFiles(std::int32_t index, const Ref<IStrings>& files) {
  return InsertFilesEx(index, files, Make<TDummyProgressIndicator>());
}

std::int32_t TPlaylist::InsertFilesEx(std::int32_t index, const Ref<IStrings>& files,
                                      const Ref<IProgressIndicator>& progressIndicator) {
  return InsertStaged(index, [&](TPlaylist& staging) {
    VisitedFolders visited;
    staging.CollectFiles(files, progressIndicator ? progressIndicator : Make<TDummyProgressIndicator>(),
                         visited);
  });
}

void TPlaylist::CollectDirectory(const std::string& directory, VisitedFolders& visited) {
  std::error_code ec;
  fs::path canonical = fs::canonical(directory, ec);
  if (ec) canonical = fs::path(directory).lexically_normal();
  if (!visited.insert(canonical).second) return;  // a link back into a folder already walked

  std::vector<std::string> names;
  const std::string prefix = directory.empty() || directory.back() == '/' ? directory : directory + "/";
  fs::directory_iterator it(directory, ec);
  if (ec) throw EFOpenError(TrFormat("Cannot read folder %s: %s", {directory, ec.message()}));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(prefix + it->path().filename().string());
  }
  if (ec) throw EFOpenError(TrFormat("Cannot read folder %s: %s", {directory, ec.message()}));
  // Without regard to case; names that differ only in case both stay, in byte order.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = CompareTextAscii(a, b);
    return c != 0 ? c < 0 : a < b;
  });
  Ref<TStringsAdapter> list = TStringsAdapter::Create();
  for (const auto& name : names)
    list->Add(name);
  CollectFiles(list, Make<TDummyProgressIndicator>(), visited);
}

void TPlaylist::CollectFiles(const Ref<IStrings>& files, const Ref<IProgressIndicator>& progress,
                             VisitedFolders& visited) {
  const int count = files ? files->GetCount() : 0;
  progress->SetMax(count);
  progress->StartProgress();
  try {
    for (int i = 0; i < count; ++i) {
      const std::string name = files->GetItem(i);
      progress->SetCurrentItem(name);
      if (DirectoryExists(name)) {
        CollectDirectory(name, visited);
      } else {
        InsertFile(GetCount(), name);
      }
      progress->StepIt();
      if (progress->WasCanceled()) break;
    }
  } catch (...) {
    progress->StopProgress();
    throw;
  }
  progress->StopProgress();
}

void TPlaylist::LoadFromFileEx(const std::string& fileName, const Ref<IDatabase>& referenceDatabase,
                               const Ref<IProgressIndicator>& progressIndicator) {
  try {
    IFactory& factory = RequireFactory();
    Ref<IFactoryClass> cls = FindStorageClass(factory, IPlaylistImporter::IID, BareExtension(fileName));
    if (!cls) throw EMessage(TrFormat("Unknown file extension: %s", {ExtractFileExt(fileName)}));
    // The file is read into a playlist of its own; this one changes only when all of it was read.
    Ref<IPlaylistImporter> importer = As<IPlaylistImporter>(cls->CreateInstance(Instance()));
    Ref<IPlaylist> loaded = importer->LoadPlaylist(fileName, referenceDatabase, progressIndicator);
    if (!loaded) throw EMessage("The importer returned no playlist");
    Assign(loaded);
  } catch (const std::exception& e) {
    throw Exception(TrFormat("Error loading playlist: %s", {ErrorText(e)}));
  }
}

void TPlaylist::LoadFromFile(const fs::path& fileName) {
  LoadFromFileEx(fileName.string(), nullptr, nullptr);
}

void TPlaylist::SaveToFile(const fs::path& fileName) {
  try {
    IFactory& factory = RequireFactory();
    Ref<IFactoryClass> cls =
        FindStorageClass(factory, IPlaylistExporter::IID, BareExtension(fileName.string()));
    if (!cls) throw EMessage(Tr("Unknown file extension."));
    // A deep copy taken under the read lock; the exporter writes it without holding this list.
    Ref<TPlaylistCopy> copy = Make<TPlaylistCopy>(Instance());
    copy->SetFactory(Factory());
    static_cast<TPlaylist&>(*copy).CopyItems(Ref<IPersistentList>(this));
    Ref<IPlaylistExporter> exporter = As<IPlaylistExporter>(cls->CreateInstance(Instance()));
    exporter->SavePlaylist(copy, fileName.string(), Make<TDummyProgressIndicator>());
  } catch (const std::exception& e) {
    throw Exception(TrFormat("Error saving playlist: %s", {ErrorText(e)}));
  }
}

void TPlaylist::TakeTitleAndBaseTime(IInterface* other) {
  if (!other) return;
  auto* playlist = static_cast<IPlaylist*>(other->QueryInterface(IPlaylist::IID));
  if (!playlist) return;
  const TDateTime baseTime = playlist->GetBaseTime();
  const std::string title = playlist->GetTitle();
  SetBaseTime(baseTime);
  SetTitle(title);
}

void TPlaylist::AssignItems(const Ref<IBaseList>& value) {
  TPersistentList::AssignItems(value);
  TakeTitleAndBaseTime(value.get());
}

void TPlaylist::CopyItems(const Ref<IPersistentList>& source) {
  // One update for all clones: the start-time pass then runs once, not once per item.
  Updating(*this, [&] {
    TPersistentList::CopyItems(source);
    TakeTitleAndBaseTime(source.get());
  });
}

std::string TPlaylist::GetItemClassName(const XMLNode& element) {
  const std::string name = element.NodeName();
  std::string className = name == "PlaylistItem" ? element.GetAttribute("Class") : name;
  if (IsOldFileClassName(className)) className = std::string(kFileItemClassID);
  return className;
}

void TPlaylist::ReadFromXML(const XMLNode& xml) {
  TPersistentList::ReadFromXML(xml);
  SetTitle(xml.GetAttribute("Title"));
  TDateTime baseTime{0.0};
  if (xml.HasAttribute("BaseTime")) {
    const std::string text = xml.GetAttribute("BaseTime");
    if (!TryReadItemXMLDateTime(text, *FormatSettings(), baseTime)) {
      baseTime = TDateTime(0.0);
      if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr)
        logger->SystemLog(lcWarning, TrFormat("Playlist: unreadable BaseTime \"%s\" ignored", {text}));
    }
  }
  SetBaseTime(baseTime);
}

XMLNode TPlaylist::WriteToXML(const Ref<IXMLDocument>& document, const std::string& nodeName) {
  ReadGuard<TPlaylist> read(*this);
  XMLNode element = TPersistentList::WriteToXML(document, nodeName);
  if (!title_.empty()) element.SetAttribute("Title", title_);
  if (baseTime_.Value > 0) element.SetAttribute("BaseTime", ItemXMLDateTimeToStr(baseTime_));
  return element;
}

void TPlaylist::GetItemPlayingInfo(std::int32_t, bool& playing, TTimeValue&, TTimeValue&, TDateTime&) {
  playing = false;
}

TDateTime TPlaylist::ResolveFixedTime(TDateTime timeOfDay, TDateTime now) {
  const std::int64_t graceMs = ToMilliseconds(GetFixedTimeGracePeriod());
  const std::int64_t ms = ResolveFixedTimeMs(timeOfDay, ToMilliseconds(now.Value), graceMs);
  return TDateTime(static_cast<double>(ms) / static_cast<double>(kMsPerDay));
}

void TPlaylist::CalculateStartTimes(TDateTime start) {
  Updating(*this, [&] {
    // The clock is read once, so every fixed time of one pass is resolved against the same now.
    const std::int64_t nowMs = ToMilliseconds(Instance()->FakeNow().Value);
    const std::int64_t graceMs = ToMilliseconds(fixedTimeGracePeriod_);
    TTimeValue duration = 0;
    TTimeValue activeDuration = 0;
    TTimeValue remaining = 0;
    TDateTime t = start;
    TDateTime lastBreak{0.0};
    bool chained = true;
    IPlaylistItem* nextItem = nullptr;
    std::int64_t nextMs = 0;

    // Values are stored directly and the change is reported once per pass (as cdMDBacktiming
    // of the first changed record), which keeps the pass free of a nested update per value.
    TPlaylistItemMetadata* firstChanged = nullptr;
    auto store = [&firstChanged](TPlaylistItemMetadata& m, TBacktimingType type, TDateTime value) {
      TDateTime& field = m.backtiming_[static_cast<std::size_t>(type)];
      if (field == value) return;
      field = value;
      if (!firstChanged) firstChanged = &m;
    };

    const std::int32_t count = GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      TPlaylistItemMetadata& m = PlaylistMetadata(i);
      IPlaylistItem* item = m.item_;
      // One read section per item: the values are read together, in the item's own lock.
      const TPlaylistItemTiming timing = m.timing_ ? m.timing_->GetTiming() : ReadPlaylistItemTiming(*item);
      const TTimeValue itemDuration = timing.playbackDuration;
      const bool history = timing.history;
      duration += itemDuration;
      if (!history) activeDuration += itemDuration;

      bool playing = false;
      TTimeValue position = 0;
      TTimeValue startPos = 0;
      TDateTime startTime{0.0};
      GetItemPlayingInfo(i, playing, position, startPos, startTime);

      store(m, btSinceLastBreak, TDateTime(t - lastBreak));
      if (m.isBreak_) lastBreak = t;

      const TPlaylistItemCapabilities capabilities = timing.capabilities;
      const bool cueable = capabilities.Contains(picCueable);
      const TDateTime fixed = timing.fixedTime;
      const bool hasFixed = fixed.Value >= 0;
      if (!chained && (hasFixed || (playing && cueable))) chained = true;

      if (chained) {
        if (history || timing.options.Contains(pioNoBacktiming) || timing.disabled) {
          store(m, btEstimated, kNoDateTime);
        } else {
          store(m, btEstimated, t);
          if (playing) {
            const TTimeValue end = item->GetEffectivePlaybackEnd();
            remaining += end - position;
            t = startTime + TimeValueToDateTime(end - startPos).Value;
          } else {
            remaining += itemDuration;
            if (hasFixed) {
              const TDateTime effective = EffectiveFixedTime(fixed, timing.anchor);
              store(m, btEffectiveFixed, effective);
              // The chain goes on from the effective fixed time on the day nearest to where it
              // stood (never before day 0, where an undated chain begins), so that estimates,
              // the time since the last break and SkipToTime keep one frame across a fixed time
              // and across midnight.
              const double day = std::max(0.0, std::round(t.Value - effective.Value));
              t = TDateTime(day + effective.Value + TimeValueToDateTime(itemDuration).Value);
              const std::int64_t resolved = ResolveFixedTimeMs(effective, nowMs, graceMs);
              if (!nextItem || (resolved < nextMs && resolved >= nowMs)) {
                nextItem = item;
                nextMs = resolved;
              }
            } else {
              t = t + TimeValueToDateTime(itemDuration).Value;
              store(m, btEffectiveFixed, kNoDateTime);
            }
          }
        }
      } else {
        store(m, btEstimated, kNoDateTime);
      }
      // An item of open length (a stream): what follows has no known start until a fixed time
      // or a playing cueable item.
      if (capabilities.Contains(picPlayable) && !cueable && !history) chained = false;
    }

    if (firstChanged) MetadataChanged(*firstChanged, cdMDBacktiming);
    duration_ = duration;
    activeDuration_ = activeDuration;
    remainingDuration_ = remaining;
    nextFixedItem_ = Ref<IPlaylistItem>(nextItem);
    nextFixedTime_ =
        nextItem ? TDateTime(static_cast<double>(nextMs) / static_cast<double>(kMsPerDay)) : kNoDateTime;
  });
}

void TPlaylist::SkipToTime(TDateTime time) {
  Updating(*this, [&] {
    CalculateStartTimes(baseTime_);
    // The last item that starts at or before `time`. Items without an estimate are passed
    // over: they neither mark where the time falls nor get their cue in moved.
    std::int32_t n = GetCount() - 1;
    for (; n >= 0; --n) {
      const TDateTime estimated = PlaylistMetadata(n).GetBacktiming(btEstimated);
      if (estimated.Value >= 0 && estimated <= time) break;
    }
    if (n < 0) return;
    const TDateTime estimated = PlaylistMetadata(n).GetBacktiming(btEstimated);
    Ref<IPlaylistItem> target(PlaylistMetadata(n).item_);
    // A subclass may refuse a deletion: the refused item stays and the walk steps over it.
    std::int32_t at = 0;
    for (std::int32_t k = 0; k < n; ++k)
      if (!Delete(at)) ++at;
    if (target->IsCueable()) {
      // Rounded to the nearest unit: the difference of two day fractions carries float noise
      // that truncation would turn into a lost unit (89.9999999 s for 90 s).
      const TTimeValue elapsed =
          std::llround((time.Value - estimated.Value) * static_cast<double>(kUnitsPerDay));
      target->SetCuePosition(ptCueIn, target->GetCuePosition(ptCueIn) + elapsed);
    }
  });
}

void TSilentPlaylist::ItemChanged(std::int32_t, TObjectID) {
  Changed();
}

void TSilentPlaylist::NotifyChange() {
  changeFlags_ = 0;
}

TRecycleBinPlaylist::TRecycleBinPlaylist(Ref<IInstanceData> instance) : TPlaylist(std::move(instance)) {
  if (Instance())
    if (Ref<IConfiguration> config = Instance()->GetConfig())
      capacity_ = config->ReadInteger(ccMain, "Options", "RecycleBinSize", 100);
}

void TRecycleBinPlaylist::IncUpdateState() {
  if (Destroying()) return;
  // Trimmed before the start-time pass, so the durations count only the items kept.
  if (capacity_ > 0) {
    for (std::int32_t count = GetCount(); count > capacity_; --count)
      if (!Delete(count - 1)) break;
  }
  TPlaylist::IncUpdateState();
}

}  // namespace kes
