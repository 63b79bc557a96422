/*
 * Plays the current block of one radio and keeps title, duration and data in step with the
 * database it is attached to. IncUpdateState looks the database up by the item's unique ID and
 * observes it, so that its block changes arrive in HandleMessage. That method drops the cached
 * data, and LoadData fetches it again when it is next needed. ItemStarted reports the start of the
 * block back to the same database.
 */
#include "DB/audimark/AudimarkPlaylistItem.h"

#include "core/devices/AudioSourceFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/MessageQueue.h"
#include "core/types/Numbers.h"

namespace kes {

// The change flags are cleared last, so the initial title, duration and type don't count as
// changes.
void TAudimarkPlaylistItem::AfterConstruction() {
  TInlinePlaylistItem::AfterConstruction();
  Updating(*this, [this] {
    SetTitle(Tr("audimark"));
    SetDuration(0);
    SetItemType(pitAdvertising);
    changeFlags_ = 0;
  });
}

void TAudimarkPlaylistItem::BeforeDestruction() noexcept {
  try {
    Updating(*this, [this] { Detach(); });
  } catch (...) {  // the queue goes with the item; nothing reaches it afterwards
  }
  TInlinePlaylistItem::BeforeDestruction();
}

Ref<IDatabase> TAudimarkPlaylistItem::AttachedDatabase() {
  return GetValue(database_);
}

bool TAudimarkPlaylistItem::RadioID(std::int32_t& id) {
  return TryStrToInt(GetDatabaseID(), id);
}

// A database that doesn't offer IAudimarkDatabase raises the same error as no database at all.
Ref<IAudimarkDatabase> TAudimarkPlaylistItem::RequireDatabase() {
  Ref<IAudimarkDatabase> database = Query<IAudimarkDatabase>(AttachedDatabase());
  if (!database) throw Exception(Tr("audimark: Database not set."));
  return database;
}

Ref<IAudioSource> TAudimarkPlaylistItem::BuildSource(const Ref<IAudioDevice>& device,
                                                     const Ref<IAudioDeviceList>& regionDevices) {
  // The database is asked without the item's lock: it may be busy fetching a block.
  Ref<IAudimarkDatabase> database = RequireDatabase();
  TTimeValue duration = 0;
  // The duration stays 0 for an ID that is no number, for a radio the database doesn't know and
  // for a radio without a block. All three end in silence; a missing database has already raised
  // above.
  std::int32_t id = 0;
  if (RadioID(id)) {
    try {
      duration = database->GetRadioDuration(id);
    } catch (const EAudimarkInvalidRadioID&) {  // a radio that went away plays nothing
    }
  }
  if (duration == 0) {
    return RequireAudioSourceFactory(Instance())
        ->Silence(kEmptyBlockSilence, Ref<IPlaylistItem>(static_cast<IPlaylistItem*>(this)));
  }
  return TInlinePlaylistItem::BuildSource(device, regionDevices);
}

// Data already present is kept, so a new block is fetched only after HandleMessage has set the
// data to null. Unlike BuildSource, an ID that is no number raises here.
void TAudimarkPlaylistItem::LoadData() {
  if (GetData()) return;
  Ref<IAudimarkDatabase> database = RequireDatabase();
  std::int32_t id = 0;
  if (!RadioID(id)) throw EAudimarkInvalidRadioID(Tr("audimark: Invalid radio ID."));
  SetData(database->GetRadioData(id));
}

void TAudimarkPlaylistItem::ItemStarted(const Ref<IAudioSource>&) {
  try {
    Ref<IAudimarkDatabase> database = RequireDatabase();
    std::int32_t id = 0;
    if (!RadioID(id)) throw EAudimarkInvalidRadioID(Tr("audimark: Invalid radio ID."));
    database->RegisterBlock(id);
  } catch (const std::exception& e) {
    // The block plays on; the start of a source is no place for an error of the service.
    if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(lcWarning, e.what());
  }
}

void TAudimarkPlaylistItem::HandleMessage(const Ref<IBaseMessage>& message) {
  TInlinePlaylistItem::HandleMessage(message);
  // The count is tested before GetData(0) is read below.
  if (!database_ || message->GetMessageType() != kAudimarkBlockChangeMessage || message->GetDataCount() < 1)
    return;
  // Two accounts may know the same radio ID: only the attached database's changes count.
  if (message->GetSender() != database_->GetObjectID()) return;
  std::int32_t id = 0;
  if (!RadioID(id) || message->GetData(0).AsInteger() != id) return;
  Ref<IAudimarkDatabase> database = Query<IAudimarkDatabase>(database_);
  if (!database) return;
  // Only an unknown radio is handled here. Any other error leaves the method before the data is
  // dropped.
  try {
    SetTitle(database->GetRadioName(id));
    SetDuration(database->GetRadioDuration(id));
  } catch (const EAudimarkInvalidRadioID&) {
    SetTitle(Tr("(invalid id)"));
    SetDuration(0);
  }
  // Loaded again from the database at the next BuildSource.
  SetData(nullptr);
  // Set even when title and duration come out the same, since the new block may differ only in its
  // audio.
  changeFlags_ |= cdPIContent;
}

void TAudimarkPlaylistItem::IncUpdateState() {
  TInlinePlaylistItem::IncUpdateState();
  const std::string uniqueID = GetDatabase();
  // An attached database stays only while its unique ID equals the item's, and this also holds for
  // one set by Attach.
  if (database_ && database_->GetUniqueID() != uniqueID) Detach();
  if (database_ || uniqueID.empty()) return;
  Ref<IDatabaseList> databases = Instance()->GetDatabases();
  if (!databases) return;
  Ref<IDatabase> database = databases->FindByUniqueID(uniqueID);
  // Nothing is remembered about a failed lookup, so the next update tries again and finds a
  // database that was added later.
  if (!database) return;
  database_ = database;
  if (messageQueue_) messageQueue_->Observe(Ref<IObservable>(database));
}

void TAudimarkPlaylistItem::Attach(const Ref<IDatabase>& database) {
  Updating(*this, [&] {
    // Returning early for the same database avoids observing it twice. A null database just
    // detaches.
    if (database_ == database) return;
    Detach();
    database_ = database;
    if (database_ && messageQueue_) messageQueue_->Observe(Ref<IObservable>(database_));
  });
}

void TAudimarkPlaylistItem::Detach() {
  if (!database_) return;
  // Must come before the reference is cleared, because the queue needs the database to know what
  // to stop observing.
  if (messageQueue_) messageQueue_->Unobserve(Ref<IObservable>(database_));
  database_ = nullptr;
}

}  // namespace kes
