/*
 * Fakes audio playback without sound: sources derive their position from the clock, journal the
 * calls made on them and send the messages a player would. The device finds a script by name and
 * builds a FakeSource from it, while the factory builds silence, container and slave sources; both
 * pass their registry to the source, and TickSources() uses it to advance the live ones. Changes
 * happen inside Updating(), and messages queued there leave in NotifyChange(). The other types
 * answer for file type handlers and cue detection with preset values and record what they were
 * asked.
 */
#include "tests/support/FakeAudio.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/interfaces/IActionList.h"
#include "core/interfaces/IFileManager.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylist.h"
#include "core/messaging/Message.h"
#include "core/object/Guid.h"
#include "core/types/Clock.h"

namespace kes::test {

namespace {

// Time values per clock millisecond. The clock fields of a source are in milliseconds and its
// positions in time values, so every step between the two goes through this factor.
constexpr std::int64_t kUnitsPerMs = kTimeValuePerSecond / 1000;

// The %g format keeps six significant digits and drops trailing zeros, so journal texts are short
// and stable: 1.0f gives "1", and 0.1f gives "0.1" although its exact value as a double is
// slightly larger.
std::string FloatText(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
  return buffer;
}

// The order is fixed, so tests can compare the text: both options give "Logging,WorkActionLists",
// none gives an empty string.
std::string OptionsText(TAudioSourceOptions options) {
  std::string text;
  if (options.Contains(asoLogging)) text = "Logging";
  if (options.Contains(asoWorkActionLists)) text += text.empty() ? "WorkActionLists" : ",WorkActionLists";
  return text;
}

// Copies the list into plain values under its read lock, so that later comparisons need neither
// the list nor its lock. A null list gives no points, and null entries are left out. The point's
// type is filled only for entries that have a position type.
std::vector<FakeCuePoint> Snapshot(const Ref<ICueData>& list) {
  std::vector<FakeCuePoint> points;
  if (!list) return points;
  list->BeginRead();
  try {
    const std::int32_t count = list->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      Ref<ICueDataItem> entry = list->GetItem(i);
      if (!entry) continue;
      FakeCuePoint point;
      point.classID = entry->GetObjectClassID();
      point.position = entry->GetPosition();
      if (Ref<IBaseMarkerCueDataItem> marker = Query<IBaseMarkerCueDataItem>(entry))
        point.type = static_cast<int>(marker->GetPositionType());
      point.marker = static_cast<bool>(Query<IMarkerCueDataitem>(entry));
      point.eofWarning = static_cast<bool>(Query<IEOFWarningCueDataItem>(entry));
      points.push_back(std::move(point));
    }
  } catch (...) {
    // The read lock must be given back on this path too, or the list would stay locked for writers
    // after a failed read.
    list->EndRead();
    throw;
  }
  list->EndRead();
  return points;
}

}  // namespace

// --- FakeSourceRegistry -----------------------------------------------------------------------

void FakeSourceRegistry::Add(FakeSource* source) {
  std::lock_guard lock(mutex_);
  live_.push_back(source);
}

// Called from the source's BeforeDestruction(), while the object still exists. The registry holds
// plain pointers that keep nothing alive, so the pointer must leave the list before the memory
// goes; the ID is kept, in order of release.
void FakeSourceRegistry::Remove(FakeSource* source, TObjectID id) {
  std::lock_guard lock(mutex_);
  std::erase(live_, source);
  released_.push_back(id);
}

std::int32_t FakeSourceRegistry::LiveCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int32_t>(live_.size());
}

std::vector<Ref<FakeSource>> FakeSourceRegistry::Sources() const {
  std::lock_guard lock(mutex_);
  std::vector<Ref<FakeSource>> sources;
  // A source that is going waits in Remove for this lock, so the pointer stays valid here.
  for (FakeSource* source : live_)
    if (source->TryRetain()) sources.push_back(Ref<FakeSource>::Adopt(source));
  // The caller gets counted references and can work on the sources without this lock. That matters
  // because dropping the last reference to a source leads to Remove(), which takes the same lock.
  return sources;
}

std::vector<TObjectID> FakeSourceRegistry::ReleasedIDs() const {
  std::lock_guard lock(mutex_);
  return released_;
}

// --- FakeSource -------------------------------------------------------------------------------

FakeSource::FakeSource(Ref<IInstanceData> instance, Ref<IPlaylistItem> item, FakeSourceScript script,
                       std::string kind, std::shared_ptr<FakeSourceRegistry> registry)
    : TUpdateObject(std::move(instance)),
      item_(std::move(item)),
      script_(std::move(script)),
      kind_(std::move(kind)),
      registry_(std::move(registry)) {
  if (registry_) registry_->Add(this);
}

// The class implements all these interfaces, but each source admits only to those its script
// grants. The optional ones also need a cueable source: with fcPitchable set and cueable false,
// the query for IPitchableAudioSource still answers null. Other interfaces are left to the base
// class.
void* FakeSource::QueryInterface(const Guid& iid) noexcept {
  const bool cueable = script_.cueable;
  const FakeCapabilities caps = script_.capabilities;
  if (iid == ICueableAudioSource::IID && !cueable) return nullptr;
  if (iid == IAmplifyable::IID && !(cueable && caps.Contains(fcAmplifyable))) return nullptr;
  if (iid == IVolumeEnvelope::IID && !(cueable && caps.Contains(fcVolumeEnvelope))) return nullptr;
  if (iid == IPitchableAudioSource::IID && !(cueable && caps.Contains(fcPitchable))) return nullptr;
  if (iid == ICueMode::IID && !(cueable && caps.Contains(fcCueMode))) return nullptr;
  return TUpdateObject::QueryInterface(iid);
}

void FakeSource::BeforeDestruction() noexcept {
  TUpdateObject::BeforeDestruction();
  if (registry_) registry_->Remove(this, GetObjectID());
}

void FakeSource::Record(std::string name, std::string argument, std::vector<FakeCuePoint> cueData) {
  journal_.push_back(FakeSourceCall{std::move(name), std::move(argument), std::move(cueData)});
}

// The message is only stored here. NotifyChange() sends it later, so a method can queue several
// messages in the middle of a state change and receivers do not see the half-made state.
void FakeSource::Queue(std::string messageType, TVariantArray data) {
  pending_.push_back(MakeMessage(std::move(messageType), GetObjectID(), std::move(data)));
}

void FakeSource::NotifyChange() {
  TUpdateObject::NotifyChange();
  // A handler in this thread may open a nested update that queues more; those leave too.
  while (!pending_.empty()) {
    // The message is taken off the queue before it is sent. If its handler causes a nested
    // NotifyChange(), that call continues with the next message instead of sending this one twice.
    Ref<IBaseMessage> message = pending_.front();
    pending_.erase(pending_.begin());
    Notify(message);
  }
}

// The slaves get the options even when this source already has them, unlike in SetVolume(), where
// an unchanged value stops at this source. The call is journalled in both cases.
void FakeSource::SetOptions(TAudioSourceOptions value) {
  Updating(*this, [&] {
    Record("SetOptions", OptionsText(value));
    if (options_ != value) {
      options_ = value;
      changeFlags_ |= cdFakeSourceSettings;
    }
    for (const Ref<IAudioSource>& slave : slaves_)
      slave->SetOptions(value);
  });
}

void FakeSource::SetVolume(float value) {
  Updating(*this, [&] {
    Record("SetVolume", FloatText(value));
    if (volume_ == value) return;
    volume_ = value;
    changeFlags_ |= cdFakeSourceSettings;
    for (const Ref<IAudioSource>& slave : slaves_)
      slave->SetVolume(value);
  });
}

void FakeSource::StartLog() {
  Record("StartLog", playId_);
  if (Ref<ILoggerEx> logger = Query<ILoggerEx>(Instance()->GetLogger())) logger->StartLog(item_, playId_);
}

// Runs the item's start or stop actions. With IItemActionLists the journal gets the entry even if
// there is no list to run; for other items it gets one only when a list was found. So a missing
// "StartActions" entry means different things for the two kinds of item.
void FakeSource::RunActions(bool start) {
  const char* name = start ? "StartActions" : "StopActions";
  Ref<IActionList> list;
  if (Ref<IItemActionLists> lists = Query<IItemActionLists>(item_)) {
    // As the real sources: a list the item never made is empty and is not made to run it.
    list = start ? lists->PeekStartActions() : lists->PeekStopActions();
    Record(name);
    if (!list) return;
  } else {
    try {
      list = start ? item_->GetStartActions() : item_->GetStopActions();
    } catch (const Exception&) {
      return;  // a kind that cannot play has no action lists
    }
    if (!list) return;
    Record(name);
  }
  try {
    list->ExecuteAsync(0, 0);
  } catch (const Exception& error) {
    // A failing action list does not stop the source from starting or stopping: the error goes to
    // the journal, for example as "StartActionsFailed", and to the system log.
    Record(std::string(name) + "Failed", error.Message());
    if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(lcError, error.Message());
  }
}

// Starting a playing source leaves only a journal entry. Otherwise a new play ID is made, which
// ties the StartLog and StopLog entries of this run together, and the slaves start before this
// source reads the clock.
void FakeSource::Start() {
  Updating(*this, [&] {
    Record("Start");
    if (playing_) return;
    playId_ = Guid::New().ToString();
    for (const Ref<IAudioSource>& slave : slaves_)
      slave->Start();
    const std::int64_t now = TickCount64();
    // The clock start is moved back by the position already reached, so that Tick() can compute
    // the position by subtraction. With a position of 2000 ms and a clock of 10000 the start is
    // 8000; a tick at 10500 then finds 2500 ms.
    startClock_ = now - position_ / kUnitsPerMs;
    playStart_ = now;
    fadeEnd_ = -1;
    playing_ = true;
    changeFlags_ |= cdFakeSourceState;
    if (options_.Contains(asoLogging)) StartLog();
    if (options_.Contains(asoWorkActionLists)) RunActions(true);
  });
}

// The common end of a run for Pause(), Stop() and End(). They clear playing_ first and call this
// just once per run, so every logged start gets one logged stop.
void FakeSource::StopBookkeeping() {
  fadeEnd_ = -1;
  changeFlags_ |= cdFakeSourceState;
  if (options_.Contains(asoLogging)) {
    // This is the time since Start(), not the distance in the audio: playStart_ stays put when
    // SetPosition() jumps. A source that runs 5 s and skips 30 s ahead meanwhile still logs 5 s.
    const TTimeValue played = (TickCount64() - playStart_) * kUnitsPerMs;
    Record("StopLog", playId_ + "," + std::to_string(played));
    if (Ref<ILoggerEx> logger = Query<ILoggerEx>(Instance()->GetLogger()))
      logger->StopLog(item_, playId_, played);
  }
  if (options_.Contains(asoWorkActionLists)) RunActions(false);
}

// Pause and stop differ only in the journal entry and in what the slaves are told. Neither
// rewinds: position_ stays where the last Tick() or SetPosition() left it, and the next Start()
// goes on from there under a new play ID.
void FakeSource::Pause() {
  Updating(*this, [&] {
    Record("Pause");
    if (!playing_) return;
    playing_ = false;
    for (const Ref<IAudioSource>& slave : slaves_)
      slave->Pause();
    StopBookkeeping();
  });
}

void FakeSource::Stop() {
  Updating(*this, [&] {
    Record("Stop");
    if (!playing_) return;
    playing_ = false;
    for (const Ref<IAudioSource>& slave : slaves_)
      slave->Stop();
    StopBookkeeping();
  });
}

void FakeSource::FadeOut(TTimeValue duration) {
  Updating(*this, [&] {
    Record("FadeOut", std::to_string(duration));
    if (!playing_) return;
    // The end is a position in the audio, counted from the last known one: at 10 s a fade of 3 s
    // ends when Tick() reaches 13 s. The volume is not changed, and a later SetPosition() does not
    // move this end.
    fadeEnd_ = position_ + duration;
    changeFlags_ |= cdFakeSourceState;
    for (const Ref<IAudioSource>& slave : slaves_)
      slave->FadeOut(duration);
  });
}

void FakeSource::SetPosition(TTimeValue value) {
  Updating(*this, [&] {
    Record("SetPosition", std::to_string(value));
    if (position_ != value) changeFlags_ |= cdFakeSourceState;
    position_ = value;
    // Cue points up to and including the new position count as reported. After a jump to 5 s a
    // point at exactly 5 s stays silent and one at 5.1 s is still to come; a jump back lets passed
    // points be reported again.
    reportedUpTo_ = value;
    // While playing, the clock start must move along with the position, or the next Tick() would
    // compute the old position again and undo the jump.
    if (playing_) startClock_ = TickCount64() - value / kUnitsPerMs;
    for (const Ref<IAudioSource>& slave : slaves_)
      if (Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(slave)) cueable->SetPosition(value);
  });
}

void FakeSource::SetCueData(const Ref<ICueData>& value) {
  // Read before taking this source's lock: the list has a lock of its own.
  std::vector<FakeCuePoint> points = Snapshot(value);
  Updating(*this, [&] {
    Record("SetCueData", {}, points);
    // Compared by content, so a different list with the same points is journalled but not
    // announced as a change. As the points are copies, later edits to the list take effect only
    // when it is set again.
    if (points == cuePoints_) return;
    cuePoints_ = std::move(points);
    changeFlags_ |= cdFakeSourceCueData;
  });
}

void FakeSource::SetAmplification(float value) {
  Updating(*this, [&] {
    Record("SetAmplification", FloatText(value));
    if (amplification_ == value) return;
    amplification_ = value;
    changeFlags_ |= cdFakeSourceSettings;
  });
}

void FakeSource::SetVolumeEnvelope(const Ref<IEnvelope>& value) {
  Updating(*this, [&] {
    Record("SetVolumeEnvelope");
    envelope_ = value;
  });
}

void FakeSource::SetPitch(float value) {
  Updating(*this, [&] {
    Record("SetPitch", FloatText(value));
    if (pitch_ == value) return;
    pitch_ = value;
    changeFlags_ |= cdFakeSourceSettings;
  });
}

void FakeSource::SetTempo(float value) {
  Updating(*this, [&] {
    Record("SetTempo", FloatText(value));
    if (tempo_ == value) return;
    tempo_ = value;
    changeFlags_ |= cdFakeSourceSettings;
  });
}

void FakeSource::CueModeOff() {
  Updating(*this, [&] {
    Record("CueModeOff");
    cueMode_ = false;
  });
}

// Ends a run from within and queues its final message. The stop log and stop actions come before
// the message. On a source that is not playing only the message is queued, which lets EmitEOF()
// send an end of file at any time.
void FakeSource::End(const char* messageType) {
  if (playing_) {
    playing_ = false;
    for (const Ref<IAudioSource>& slave : slaves_)
      slave->Stop();
    StopBookkeeping();
  }
  Queue(messageType);
}

// Moves playback on to the current clock time, queues the cue points passed since the last tick,
// and ends the run when the fade, the audio or the connection is over. The computed position may
// lie past the end because ticks come late, so it is cut: a 5000 ms source ticked at 5040 ms stops
// at 5000.
void FakeSource::Tick() {
  Updating(*this, [&] {
    if (!playing_) return;
    const std::int64_t now = TickCount64();
    const TTimeValue raw = (now - startClock_) * kUnitsPerMs;
    const bool finite = script_.duration != kEndless;
    const bool fadeEnded = fadeEnd_ >= 0 && raw >= fadeEnd_;
    const bool audioEnded = finite && raw >= script_.duration;
    bool connectionEnded = false;
    if (lostSince_ >= 0) {
      // Counts no time after the connection came back, so a late tick does not end the run by
      // mistake. With a timeout of 1000 ms, a loss of 800 ms and a tick after 1500 ms, the loss is
      // 800 and playback goes on; a loss of 5000 ms ends it at the first tick past 1000. A timeout
      // of 0 never ends it.
      const std::int64_t lostFor = std::min(now, lostUntil_) - lostSince_;
      if (script_.connectionTimeoutMs > 0 && lostFor > script_.connectionTimeoutMs) {
        connectionEnded = true;
      } else if (now >= lostUntil_) {
        lostSince_ = -1;
      }
    }
    TTimeValue position = raw;
    if (fadeEnded) position = std::min(position, fadeEnd_);
    if (finite) position = std::min(position, script_.duration);
    position_ = position;
    // While the mark is negative, the tick reports no cue points and only sets the mark for the
    // next one.
    if (reportedUpTo_ >= 0) {
      for (const FakeCuePoint& point : cuePoints_) {
        // Reports the points after the last mark up to and including the new position, so each
        // passes once: with ticks at 100 and 150, a point at 150 goes out in the second tick and
        // is skipped in the third. Messages follow the order of the cue list, not of the
        // positions.
        if (point.position <= reportedUpTo_ || point.position > position_) continue;
        if (point.marker) {
          Queue("AUDIOSOURCE_CUEDATA_MARKER", {Variant(static_cast<std::int32_t>(point.type))});
        } else if (point.eofWarning) {
          Queue("AUDIOSOURCE_CUEDATA_EOFWARNING");
        }
      }
    }
    reportedUpTo_ = position_;
    // The fade is tested first, so a tick that passes both the fade end and the audio end sends
    // only AUDIOSOURCE_ENDOFFADE. Cue messages are already queued by now and arrive before the end
    // message.
    if (fadeEnded) {
      End("AUDIOSOURCE_ENDOFFADE");
    } else if (audioEnded || connectionEnded) {
      // Without this reset the old loss would still be counted after the next Start() and could
      // end the new run at its first tick.
      lostSince_ = -1;
      End("AUDIOSOURCE_EOF");
    }
  });
}

void FakeSource::EmitEOF() {
  Updating(*this, [&] {
    Record("EmitEOF");
    End("AUDIOSOURCE_EOF");
  });
}

void FakeSource::EmitMarker(TCuePositionType type) {
  Updating(*this, [&] {
    Record("EmitMarker", std::to_string(static_cast<int>(type)));
    Queue("AUDIOSOURCE_CUEDATA_MARKER", {Variant(static_cast<std::int32_t>(type))});
  });
}

// Only notes the time span; the effect comes in later ticks, depending on the script's timeout.
// The position keeps advancing during the loss.
void FakeSource::LoseConnection(std::int64_t ms) {
  Updating(*this, [&] {
    Record("LoseConnection", std::to_string(ms));
    lostSince_ = TickCount64();
    lostUntil_ = lostSince_ + ms;
  });
}

// Names must match exactly, so "StartActions" does not count "StartActionsFailed" entries.
std::size_t FakeSource::CallCount(const std::string& name) {
  std::size_t count = 0;
  for (const FakeSourceCall& call : Journal())
    if (call.name == name) ++count;
  return count;
}

std::vector<FakeSourceCall> FakeSource::Journal() {
  return GetValue(journal_);
}

std::vector<std::string> FakeSource::CallTexts() {
  std::vector<std::string> texts;
  for (const FakeSourceCall& call : Journal())
    texts.push_back(call.Text());
  return texts;
}

void FakeSource::ClearJournal() {
  Updating(*this, [&] { journal_.clear(); });
}

// The slaves follow calls made from now on. The current volume, options and playing state are not
// passed to them here.
void FakeSource::SetSlaves(std::vector<Ref<IAudioSource>> slaves) {
  Updating(*this, [&] { slaves_ = std::move(slaves); });
}

void FakeSource::SetInnerSources(std::vector<Ref<IAudioSource>> sources) {
  Updating(*this, [&] { inner_ = std::move(sources); });
}

// --- FakeAudioDevice --------------------------------------------------------------------------

FakeAudioDevice::FakeAudioDevice(IInstanceData* instance, std::string id)
    : instance_(instance), id_(std::move(id)) {}

std::string FakeAudioDevice::GetID() {
  std::lock_guard lock(mutex_);
  return id_;
}

void FakeAudioDevice::SetID(std::string id) {
  std::lock_guard lock(mutex_);
  id_ = std::move(id);
}

// A second script for the same name replaces the first. Sources already built are not affected,
// since each was made with its own copy.
void FakeAudioDevice::SetScript(const std::string& name, FakeSourceScript script) {
  std::lock_guard lock(mutex_);
  scripts_[name] = std::move(script);
}

void FakeAudioDevice::SetDefaultScript(std::optional<FakeSourceScript> script) {
  std::lock_guard lock(mutex_);
  defaultScript_ = std::move(script);
}

std::vector<FakeBuildCall> FakeAudioDevice::Builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

// The script under the exact name wins, then the default script; with neither, the build fails
// like a file that cannot be opened. The script is copied under the lock, and the source is made
// after the lock is released.
Ref<IAudioSource> FakeAudioDevice::Build(const char* kind, const Ref<IPlaylistItem>& item,
                                         const std::string& name, const std::string& argument) {
  FakeSourceScript script;
  {
    std::lock_guard lock(mutex_);
    // Recorded before anything can fail, so Builds() also shows the attempts that raised an
    // exception. A missing item is recorded with ID 0.
    builds_.push_back(
        FakeBuildCall{kind, item ? item->GetObjectID() : 0, argument, std::this_thread::get_id()});
    auto found = scripts_.find(name);
    if (found != scripts_.end()) {
      script = found->second;
    } else if (defaultScript_) {
      script = *defaultScript_;
    } else {
      throw Exception("Cannot open \"" + name + "\": no fake source is scripted for it");
    }
  }
  if (!script.failure.empty()) throw Exception(script.failure);
  Ref<FakeSource> source = Make<FakeSource>(Ref<IInstanceData>(instance_), item, script, kind, registry_);
  return Ref<IAudioSource>(static_cast<IAudioSource*>(source.get()));
}

Ref<IAudioSource> FakeAudioDevice::BuildFileSource(const Ref<IPlaylistItem>& item,
                                                   const std::string& fileName) {
  return Build("File", item, fileName, fileName);
}

Ref<IAudioSource> FakeAudioDevice::BuildNetworkFileSource(const Ref<IPlaylistItem>& item,
                                                          const std::string& url) {
  return Build("NetworkFile", item, url, url);
}

// A stream has no name to look a script up by, so the item's file name serves, or its title if it
// is not a file item. The journalled argument is the stream's size, "4096" for 4096 bytes, and
// empty for a null stream.
Ref<IAudioSource> FakeAudioDevice::BuildStreamSource(const Ref<IPlaylistItem>& item,
                                                     const Ref<IKestrovaStream>& stream) {
  std::string name;
  if (Ref<IFilePlaylistItem> file = Query<IFilePlaylistItem>(item)) {
    name = file->GetFilename();
  } else if (item) {
    name = item->GetTitle();
  }
  return Build("Stream", item, name, stream ? std::to_string(stream->GetSize()) : std::string());
}

Ref<IAudioSource> FakeAudioDevice::BuildURLSource(const Ref<IPlaylistItem>& item, const std::string& url) {
  return Build("URL", item, url, url);
}

void FakeAudioDevice::TickSources() {
  for (const Ref<FakeSource>& source : registry_->Sources())
    source->Tick();
}

// --- FakeAudioSourceFactory -------------------------------------------------------------------

FakeAudioSourceFactory::FakeAudioSourceFactory(IInstanceData* instance) : instance_(instance) {}

// Unlike the device, the factory looks up no script: these sources get the default one with just
// the duration set. The build is recorded under the lock, and the source is created outside it.
Ref<FakeSource> FakeAudioSourceFactory::NewSource(const char* kind, const Ref<IPlaylistItem>& item,
                                                  TTimeValue duration, const std::string& argument) {
  {
    std::lock_guard lock(mutex_);
    builds_.push_back(
        FakeBuildCall{kind, item ? item->GetObjectID() : 0, argument, std::this_thread::get_id()});
  }
  FakeSourceScript script;
  script.duration = duration;
  return Make<FakeSource>(Ref<IInstanceData>(instance_), item, script, kind, registry_);
}

Ref<ICueableAudioSource> FakeAudioSourceFactory::Silence(TTimeValue duration,
                                                         const Ref<IPlaylistItem>& item) {
  Ref<FakeSource> source = NewSource("Silence", item, duration, std::to_string(duration));
  return Ref<ICueableAudioSource>(static_cast<ICueableAudioSource*>(source.get()));
}

Ref<IAudioSource> FakeAudioSourceFactory::Container(TTimeValue innerFade, const Ref<IPlaylist>& playlist,
                                                    const Ref<IAudioDevice>& device,
                                                    const Ref<IAudioDeviceList>& regionDevices,
                                                    const Ref<IPlaylistItem>& item) {
  std::vector<Ref<IPlaylistItem>> items;
  if (playlist) {
    playlist->BeginRead();
    try {
      const std::int32_t count = playlist->GetCount();
      for (std::int32_t i = 0; i < count; ++i) {
        Ref<IPlaylistItem> inner = playlist->GetItem(i);
        // Null entries and items that are not cueable are dropped without an error. The items are
        // only collected here, so their sources are built after the playlist's read lock is
        // released.
        if (inner && inner->IsCueable()) items.push_back(inner);
      }
    } catch (...) {
      playlist->EndRead();
      throw;
    }
    playlist->EndRead();
  }
  {
    std::lock_guard lock(mutex_);
    builds_.push_back(FakeBuildCall{"Container", item ? item->GetObjectID() : 0, std::to_string(innerFade),
                                    std::this_thread::get_id()});
  }
  // A playlist that is null, empty or without cueable items ends here, after the build was
  // recorded.
  if (items.empty()) throw Exception("Container is empty");
  std::vector<Ref<IAudioSource>> sources;
  for (std::size_t i = 0; i < items.size(); ++i) {
    try {
      Ref<IAudioSource> inner = items[i]->BuildSource(device, regionDevices);
      if (!Query<ICueableAudioSource>(inner)) throw Exception("Item is cueable but source is not.");
      sources.push_back(std::move(inner));
    } catch (const std::exception& error) {
      // One failing item fails the whole container. The index counts the cueable items from 0, not
      // the playlist entries: if the first of three entries is not cueable and the third fails,
      // the text says "(item 1)".
      throw Exception("Error creating container source: " + std::string(error.what()) + " (item " +
                      std::to_string(i) + ")");
    }
  }
  FakeSourceScript script;
  // The length comes from the container's item, not from the sum of the inner sources, and is 0
  // without an item.
  script.duration = item ? item->GetDuration() : 0;
  Ref<FakeSource> source =
      Make<FakeSource>(Ref<IInstanceData>(instance_), item, script, "Container", registry_);
  source->SetInnerSources(std::move(sources));
  return Ref<IAudioSource>(static_cast<IAudioSource*>(source.get()));
}

// Wraps the given sources so that starting, stopping, fading or seeking the result acts on them as
// well. The recorded argument is their number, so SlaveSingle() shows up as "Slave" with "1".
Ref<IAudioSource> FakeAudioSourceFactory::Slave(const std::vector<Ref<IAudioSource>>& sources,
                                                TTimeValue duration, const Ref<IPlaylistItem>& item) {
  Ref<FakeSource> source = NewSource("Slave", item, duration, std::to_string(sources.size()));
  source->SetSlaves(sources);
  return Ref<IAudioSource>(static_cast<IAudioSource*>(source.get()));
}

Ref<IAudioSource> FakeAudioSourceFactory::SlaveSingle(const Ref<IAudioSource>& source, TTimeValue duration,
                                                      const Ref<IPlaylistItem>& item) {
  return Slave({source}, duration, item);
}

std::vector<FakeBuildCall> FakeAudioSourceFactory::Builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

void FakeAudioSourceFactory::TickSources() {
  for (const Ref<FakeSource>& source : registry_->Sources())
    source->Tick();
}

// --- File type handlers and auto cue ----------------------------------------------------------

std::string FakeTaggedFileTypeHandler::GetTagData(const std::string& tag) {
  TFakeFileTypeHandler::GetTagData(tag);  // records the call, raises when told to
  // A tag that was never set reads as an empty string, not as an error.
  auto found = tags_.find(tag);
  return found == tags_.end() ? std::string() : found->second;
}

FakeFileTypeHandlerClass::FakeFileTypeHandlerClass(std::string classID, std::int32_t score,
                                                   TFileTypeHandlerCapabilities capabilities)
    : classID_(std::move(classID)), score_(score), capabilities_(capabilities) {}

// The handler takes over the duration and failure settings as they are now; changing them later
// affects only handlers made afterwards. Each handler is also kept in handlers_, so a test can
// inspect it after its user has let go of it.
Ref<IInterface> FakeFileTypeHandlerClass::CreateInstance(const Ref<IInstanceData>&) {
  std::lock_guard lock(mutex_);
  Ref<FakeTaggedFileTypeHandler> handler = Make<FakeTaggedFileTypeHandler>(capabilities_, tags_);
  handler->duration = duration_;
  handler->failIn = failIn_;
  handler->tagsHoldItem = tagsHoldItem_;
  handlers_.push_back(handler);
  return Ref<IInterface>(static_cast<IFileTypeHandler*>(handler.get()));
}

// The score is the same for every item. The file name is only recorded, as an empty string for a
// null item.
std::int32_t FakeFileTypeHandlerClass::SupportsItem(const Ref<IFilePlaylistItem>& item) {
  // The file name is read before the lock: the item has a lock of its own.
  const std::string fileName = item ? item->GetFilename() : std::string();
  std::lock_guard lock(mutex_);
  scored_.push_back(fileName);
  return score_;
}

void FakeFileTypeHandlerClass::SetScore(std::int32_t score) {
  std::lock_guard lock(mutex_);
  score_ = score;
}

void FakeFileTypeHandlerClass::SetCapabilities(TFileTypeHandlerCapabilities capabilities) {
  std::lock_guard lock(mutex_);
  capabilities_ = capabilities;
}

void FakeFileTypeHandlerClass::SetDuration(TTimeValue duration) {
  std::lock_guard lock(mutex_);
  duration_ = duration;
}

void FakeFileTypeHandlerClass::SetTag(const std::string& tag, const std::string& value) {
  std::lock_guard lock(mutex_);
  tags_[tag] = value;
}

void FakeFileTypeHandlerClass::SetFailIn(const std::string& operation) {
  std::lock_guard lock(mutex_);
  failIn_ = operation;
}

void FakeFileTypeHandlerClass::SetTagsHoldItem(bool value) {
  std::lock_guard lock(mutex_);
  tagsHoldItem_ = value;
}

std::vector<std::string> FakeFileTypeHandlerClass::ScoredFiles() const {
  std::lock_guard lock(mutex_);
  return scored_;
}

std::vector<Ref<FakeTaggedFileTypeHandler>> FakeFileTypeHandlerClass::Handlers() const {
  std::lock_guard lock(mutex_);
  return handlers_;
}

void FakeAutoCueEngine::PerformAutoCueSelective(const Ref<IFilePlaylistItem>& item, TCuePositionTypes types) {
  std::map<TCuePositionType, TTimeValue> positions;
  {
    std::lock_guard lock(mutex_);
    // The call is recorded before the null check, so a request without an item is visible too,
    // with ID 0.
    calls_.push_back(Call{item ? item->GetObjectID() : 0, types});
    positions = positions_;
  }
  // The item is changed outside this engine's lock: it takes its own.
  if (!item) return;
  // Sets only the positions that were both asked for and preset with SetPosition(); the item's
  // other cue positions stay as they are.
  for (const auto& [type, position] : positions)
    if (types.Contains(type)) item->SetCuePosition(type, position);
}

void FakeAutoCueEngine::SetPosition(TCuePositionType type, TTimeValue position) {
  std::lock_guard lock(mutex_);
  positions_[type] = position;
}

std::vector<FakeAutoCueEngine::Call> FakeAutoCueEngine::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// --- Registration -----------------------------------------------------------------------------

void RegisterFakeAudioSourceFactory(IFactory& factory, const Ref<FakeAudioSourceFactory>& object,
                                    std::int32_t priority) {
  Ref<IInterface> as(static_cast<IAudioSourceFactory*>(object.get()));
  factory.RegisterClass(IAudioSourceFactory::IID, Make<FakeObjectClass>("FakeAudioSourceFactory", as),
                        priority);
}

void RegisterFakeFileTypeHandlerClass(IFactory& factory, const Ref<FakeFileTypeHandlerClass>& cls,
                                      std::int32_t priority) {
  // This object is itself a factory class that makes a new handler per CreateInstance(), so it is
  // registered directly. The audio source factory and the cue engine are finished objects and need
  // a FakeObjectClass around them.
  factory.RegisterClass(IFileTypeHandler::IID, Ref<IFactoryClass>(static_cast<IFactoryClass*>(cls.get())),
                        priority);
}

void RegisterFakeAutoCueEngine(IFactory& factory, const Ref<FakeAutoCueEngine>& engine,
                               std::int32_t priority) {
  Ref<IInterface> as(static_cast<IAutoCueEngine*>(engine.get()));
  factory.RegisterClass(IAutoCueEngine::IID, Make<FakeObjectClass>("FakeAutoCueEngine", as), priority);
}

}  // namespace kes::test
