/*
 * Runs one deck through its states, from building an item's audio source to playing, fading and
 * unloading it. A source is built on the calling thread or on a loader thread; a generation
 * counter discards overtaken foreground builds, and replacing the current job discards overtaken
 * background ones. Messages from the sources, the item, the remote controller and the loader enter
 * through HandleMessage and are matched to what the deck holds now. SetState announces state
 * changes, and NotifyChange brings the linked fade up to date before it reports a change.
 */
#include "playout/deck/PlayerControl.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/types/Clock.h"
#include "core/types/Numbers.h"
#include "playout/model/CueDataItem.h"

namespace kes {

namespace {

// HandleMessage compares these types as text, so a changed spelling makes the deck ignore the
// message without any error.
constexpr std::string_view kAudioSourceEOF = "AUDIOSOURCE_EOF";
constexpr std::string_view kAudioSourceEndOfFade = "AUDIOSOURCE_ENDOFFADE";
constexpr std::string_view kAudioSourceEOFWarning = "AUDIOSOURCE_CUEDATA_EOFWARNING";
constexpr std::string_view kAudioSourceMarker = "AUDIOSOURCE_CUEDATA_MARKER";
constexpr std::string_view kItemChange = "PLAYLISTITEM_CHANGE";

/// The gain ceiling of remote commands from the configuration; the default for a missing,
/// unreadable or non-finite value.
float ReadMaxCommandVolume(const Ref<IInstanceData>& instance) {
  if (!instance) return TPlayerControl::kDefaultMaxCommandVolume;
  const Ref<IConfiguration> config = instance->GetConfig();
  if (!config) return TPlayerControl::kDefaultMaxCommandVolume;
  const std::string text = config->ReadString(ccMain, "Options", "MaxCommandVolume", "");
  if (text.empty()) return TPlayerControl::kDefaultMaxCommandVolume;
  const double value =
      StrToFloatOrDefault(text, static_cast<double>(TPlayerControl::kDefaultMaxCommandVolume));
  // An infinite ceiling would limit nothing and a NaN compares false with every gain, so both fall
  // back to the default.
  return std::isfinite(value) ? static_cast<float>(value) : TPlayerControl::kDefaultMaxCommandVolume;
}

}  // namespace

TPlayerControlOptions TPlayerControl::DefaultOptions() {
  return TPlayerControlOptions::FromBits(kDefaultOptionBits);
}

TPlayerControlOptions TPlayerControl::AllOptions() {
  return AllMembers<TPlayerControlOption>();
}

TPlayerControl::TPlayerControl(Ref<IInstanceData> instance, std::int32_t index)
    : TUpdateObject(std::move(instance)), index_(index) {
  // Derived constructors run after this one and may replace these options with configured ones.
  options_ = DefaultOptions();
  eofWarningMarker_ = Make<TEOFWarningCueDataItem>(Instance());
  maxCommandVolume_ = ReadMaxCommandVolume(Instance());
}

TPlayerControl::~TPlayerControl() = default;

void TPlayerControl::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  // Observing starts only after construction, when virtual calls made while handling a command
  // reach the derived class.
  RemoteControllerObserve(true);
}

void TPlayerControl::BeforeDestruction() noexcept {
  // The queue goes first (waiting for a delivery in progress), so no handler runs while the
  // loader threads are joined and the deck is emptied.
  RemoteControllerObserve(false);
  TUpdateObject::BeforeDestruction();
  JoinLoaders(true);
  // This method is noexcept, so an exception leaving it would end the process; a failing unload is
  // logged instead.
  try {
    Updating(*this, [this] { Unload(); });
  } catch (const std::exception& e) {
    if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr)
      logger->SystemLog(lcError, e.what());
  }
}

void TPlayerControl::RemoteControllerObserve(bool on) {
  if (!Instance() || !messageQueue_) return;
  const Ref<IRemoteController> remote = Instance()->GetRemoteController();
  // Repeated calls with the same value do nothing. The flag is set after the queue call, so it
  // keeps its old value if that call throws.
  if (!remote || on == observingRemote_) return;
  if (on)
    messageQueue_->Observe(remote);
  else
    messageQueue_->Unobserve(remote);
  observingRemote_ = on;
}

void TPlayerControl::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

void TPlayerControl::SetOnCommand(CommandEvent handler) {
  Updating(*this, [&] { onCommand_ = std::move(handler); });
}

void TPlayerControl::SetOnCanOpen(CanOpenEvent handler) {
  Updating(*this, [&] { onCanOpen_ = std::move(handler); });
}

void TPlayerControl::SetOnOpen(OpenEvent handler) {
  Updating(*this, [&] { onOpen_ = std::move(handler); });
}

void TPlayerControl::SetPFL(bool value) {
  // The flag is read under the lock but not changed here: the request goes to the owner's command
  // handler as pcPFLOn or pcPFLOff. Without a handler it has no effect.
  BeginRead();
  const bool pfl = pfl_;
  EndRead();
  if (pfl && !value)
    ExecutePlayerCommand(pcPFLOff);
  else if (!pfl && value)
    ExecutePlayerCommand(pcPFLOn);
}

TTimeValue TPlayerControl::GetPosition() {
  ReadGuard guard(*this);
  const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source_);
  return cueable ? cueable->GetPosition() : 0;
}

bool TPlayerControl::GetHookMode() {
  ReadGuard guard(*this);
  // A loaded deck answers with the option, which still decides where it will start. After the
  // start the answer is the mode DoStart recorded, so changing the option during a play does not
  // alter it.
  return state_ == psLoaded ? options_.Contains(poHookMode) : hookModeActive_;
}

TTimeValue TPlayerControl::GetPlaybackDuration() {
  ReadGuard guard(*this);
  if (!ItemIsCueable()) return 0;
  const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source_);
  // Measured on the source's position from the last start, so time spent paused does not count. A
  // play started at 10 s that now stands at 25 s gives 15 s.
  return cueable ? cueable->GetPosition() - playbackStartPos_ : 0;
}

void TPlayerControl::SetVolume(float value) {
  Updating(*this, [&] {
    if (value == volume_) return;
    volume_ = value;
    // A running fade keeps control of the gain. The new value is still stored in volume_, and the
    // next DoStart passes it to the source.
    if (source_ && state_ != psFading) source_->SetVolume(value);
    MarkChanged();
  });
}

void TPlayerControl::SetOptions(TPlayerControlOptions value) {
  Updating(*this, [&] {
    if (value == options_) return;
    const TPlayerControlOptions old = options_;
    options_ = value;
    // Only a loaded deck is moved to the new start position; once it has played, changing the
    // option must not make the audio jump.
    if (old.Contains(poHookMode) != value.Contains(poHookMode) && state_ == psLoaded && ItemIsCueable())
      MoveSource(source_, CueStartPosition(value.Contains(poHookMode)));
    if (old.Contains(poLogging) != value.Contains(poLogging) && source_) {
      // The source's options are read, changed in one flag and written back, so the others, such
      // as asoWorkActionLists, survive.
      TAudioSourceOptions sourceOptions = source_->GetOptions();
      if (value.Contains(poLogging))
        sourceOptions.Include(asoLogging);
      else
        sourceOptions.Exclude(asoLogging);
      source_->SetOptions(sourceOptions);
    }
    MarkChanged();
  });
}

TTimeValue TPlayerControl::GetEOFWarningPosition() {
  ReadGuard guard(*this);
  return eofWarningMarker_->GetPosition();
}

void TPlayerControl::Open(const Ref<IPlaylistItem>& item) {
  // The handler is copied under the read lock and called after it is released, so it can change
  // the deck or replace itself.
  BeginRead();
  const OpenEvent handler = onOpen_;
  EndRead();
  if (handler) handler(*this, item);
}

void TPlayerControl::ReleaseItem() {
  Updating(*this, [this] {
    if (!item_) return;
    // The queue needs the item to unregister it, so this comes before the reference is dropped.
    if (messageQueue_) messageQueue_->Unobserve(item_);
    item_ = nullptr;
    MarkChanged();
  });
}

void TPlayerControl::FadeOut() {
  Updating(*this, [this] { DoFadeOut(true); });
}

void TPlayerControl::CanOpen(const Ref<IPlaylistItem>& item, bool& accept) {
  BeginRead();
  const CanOpenEvent handler = onCanOpen_;
  EndRead();
  // Without a handler `accept` keeps the value the caller gave it.
  if (handler) handler(*this, item, accept);
}

void TPlayerControl::ExecutePlayerCommand(TPlayerCommand command) {
  // Combined commands are turned into a plain one under the lock, so the state cannot change
  // between the choice and the handler's call. With pcStartPauseStop, a playing deck gets pcPause,
  // a paused one pcStart and one at its end pcStop.
  Updating(*this, [&] {
    if (!onCommand_) return;
    const TPlayerState s = state_;
    switch (command) {
      case pcStartPause:
        command = (s == psPlaying || s == psEOF) ? pcPause : pcStart;
        break;
      case pcPauseStop:
        command = s == psPlaying ? pcPause : pcStop;
        break;
      case pcStartPauseStop:
        command = (s == psEmpty || s == psLoaded || s == psPaused) ? pcStart
                  : s == psPlaying                                 ? pcPause
                                                                   : pcStop;
        break;
      case pcStartStop:
        command = (s == psPlaying || s == psEOF || s == psError || s == psPaused) ? pcStop : pcStart;
        break;
      case pcStartFadeOut:
        command = (s == psPlaying || s == psEOF || s == psError || s == psPaused) ? pcFadeOut : pcStart;
        break;
      case pcPFLOnOff:
        command = pfl_ ? pcPFLOff : pcPFLOn;
        break;
      default:
        break;
    }
    // A copy: the owner may replace its handler from inside it.
    const CommandEvent handler = onCommand_;
    handler(*this, command);
  });
}

TPreparedSource TPlayerControl::Build(const Ref<IPlaylistItem>& item, const Ref<IAudioDevice>& device,
                                      const Ref<IAudioDeviceList>& regionDevices) noexcept {
  // Failures are returned as a result, not thrown, because this also runs as the body of a loader
  // thread, where an escaping exception would end the process. It uses only its arguments, so it
  // needs no deck lock.
  TPreparedSource result;
  try {
    result.source = BuildItemSource(item, device, regionDevices);
    result.success = true;
  } catch (const std::exception& e) {
    result.source = nullptr;
    result.error = e.what();
  } catch (...) {
    result.error = Tr("The item has no audio source.");
  }
  return result;
}

Ref<IAudioSource> TPlayerControl::BuildItemSource(const Ref<IPlaylistItem>& item,
                                                  const Ref<IAudioDevice>& device,
                                                  const Ref<IAudioDeviceList>& regionDevices) {
  // Both a null item and an item without a source throw, which gives Build a single failure path
  // whose text becomes the deck's error message.
  if (!item) throw EInvalidPointer(kInvalidPointerText);
  Ref<IAudioSource> source = item->BuildSource(device, regionDevices);
  if (!source) throw Exception(Tr("The item has no audio source."));
  return source;
}

TPreparedSource TPlayerControl::PrepareSource(const Ref<IPlaylistItem>& item) {
  BeginRead();
  // Read before the build starts, so a load or unload that happens meanwhile makes the number
  // stale and LoadPrepared drops the result.
  const std::uint64_t generation = loadGeneration_;
  EndRead();
  TPreparedSource prepared;
  // Build does not throw, but the device lookups are evaluated before it is entered and may.
  try {
    prepared = Build(item, GetDevice(false), GetRegionDevices(false));
  } catch (const std::exception& e) {
    prepared = TPreparedSource{nullptr, false, e.what()};
  }
  prepared.generation = generation;
  return prepared;
}

void TPlayerControl::LoadItem(const Ref<IPlaylistItem>& item, bool background) {
  if (!item) return;
  // A background load is set up under the lock and finishes later. A foreground load by a caller
  // that already holds the lock is built in place; otherwise the slow build runs without the lock,
  // so others can use the deck meanwhile.
  if (background || CurrentMutex()->HeldByCurrentThread()) {
    Updating(*this, [&] {
      if (!CanLoad()) return;
      // Set before StartBackgroundLoad, which copies item_ into its job.
      item_ = item;
      MarkChanged();
      if (background) {
        StartBackgroundLoad();
        return;
      }
      // The caller holds the deck's lock: the build cannot move out of it here.
      TPreparedSource prepared;
      try {
        prepared = Build(item, GetDevice(false), GetRegionDevices(false));
      } catch (const std::exception& e) {
        prepared = TPreparedSource{nullptr, false, e.what()};
      }
      // The lock has been held since before the build, so the current generation is the right one.
      prepared.generation = loadGeneration_;
      LoadPrepared(item, std::move(prepared));
    });
    return;
  }
  BeginRead();
  // This early check only saves a useless build. The lock is released afterwards, so LoadPrepared
  // has to check again.
  const bool canLoad = CanLoad();
  EndRead();
  if (!canLoad) return;
  LoadPrepared(item, PrepareSource(item));
}

void TPlayerControl::LoadPrepared(const Ref<IPlaylistItem>& item, TPreparedSource prepared) {
  // A source that is not taken over is released after the deck's lock.
  Ref<IAudioSource> unused = prepared.source;
  Updating(*this, [&] {
    // Another load or an unload came first: this build belongs to a deck state that is gone.
    if (!CanLoad() || prepared.generation != loadGeneration_) return;
    // Makes other builds prepared at the same time stale. If two threads both prepared at
    // generation 7, the first to arrive raises it to 8 and the second is dropped.
    ++loadGeneration_;
    item_ = item;
    MarkChanged();
    if (!prepared.success) {
      // The item stays on the deck in the error state, so it remains visible which one failed.
      errorMessage_ = prepared.error;
      SetState(psError);
      return;
    }
    unused = nullptr;
    try {
      AttachSource(prepared.source);
    } catch (const std::exception& e) {
      errorMessage_ = e.what();
      SetState(psError);
    }
  });
}

// Must be called with the deck's lock held and item_ set. The thread works only on the shared job,
// never on the deck, so the deck can be unloaded or loaded again while a build is running.
void TPlayerControl::StartBackgroundLoad() {
  try {
    SetState(psLoading);
    auto job = std::make_shared<LoadJob>();
    // Raising the generation also invalidates a foreground build that another thread prepared
    // before this load.
    job->generation = ++loadGeneration_;
    job->item = item_;
    // The devices are looked up here because the lookup reads the deck's members; a failure ends
    // in the catch block below.
    job->device = GetDevice(false);
    job->regionDevices = GetRegionDevices(false);
    const Ref<IMessageDispatcher> dispatcher = Instance()->GetMessageDispatcher();
    const TMessageHandle handle = messageQueue_ ? messageQueue_->GetHandle() : TMessageHandle{};
    auto thread = std::make_unique<TSimpleThread>(true, [job, dispatcher, handle](TThreadContext&) {
      job->result = Build(job->item, job->device, job->regionDevices);
      // The inputs are released on the loader thread, so the finished job holds nothing but its
      // result.
      job->item = nullptr;
      job->device = nullptr;
      job->regionDevices = nullptr;
      // An overtaken build lets its source go here, off the deck's lock.
      if (job->abandoned.load(std::memory_order_acquire)) job->result.source = nullptr;
      // This release store pairs with the acquire loads in HandleBuildReady and JoinLoaders:
      // whoever sees done set also sees the complete result. It must come before the post, because
      // HandleBuildReady ignores a message whose job is not done.
      job->done.store(true, std::memory_order_release);
      try {
        if (dispatcher && handle)
          dispatcher->PostMessage(handle, MakeMessage(std::string(kPlayerControlBuildReadyMessage), 0));
      } catch (...) {
        // The deck is going: nothing waits for the result.
      }
    });
    thread->SetName("TPlayerControl Loader");
    loadJob_ = job;
    // The thread is put in the list before it starts, so JoinLoaders can find it as soon as it is
    // running.
    loaders_.push_back(Loader{job, std::move(thread)});
    loaders_.back().thread->Start();
  } catch (const std::exception& e) {
    // Drops the job if it was already registered, so no later message can attach its result to a
    // deck in the error state.
    AbandonLoad();
    errorMessage_ = e.what();
    SetState(psError);
  }
}

void TPlayerControl::HandleBuildReady() {
  // The message does not say which build it belongs to. One from an overtaken build finds the
  // newer job still unfinished and is ignored; the newer job's own message then completes the
  // load.
  if (state_ != psLoading || !loadJob_ || !loadJob_->done.load(std::memory_order_acquire)) return;
  // Moving the job out leaves loadJob_ empty, so a second message cannot attach the same result
  // again.
  const std::shared_ptr<LoadJob> job = std::move(loadJob_);
  TPreparedSource result = std::move(job->result);
  if (!result.success) {
    errorMessage_ = result.error;
    SetState(psError);
    return;
  }
  try {
    AttachSource(result.source);
  } catch (const std::exception& e) {
    errorMessage_ = e.what();
    SetState(psError);
  }
}

void TPlayerControl::AbandonLoad() {
  if (!loadJob_) return;
  // The build cannot be interrupted. The flag only tells the thread to drop its source when
  // finished; the thread stays in loaders_ and keeps the job alive until JoinLoaders removes it.
  loadJob_->abandoned.store(true, std::memory_order_release);
  loadJob_.reset();
}

void TPlayerControl::JoinLoaders(bool all) {
  // With `all` false only finished threads are taken, so the wait is short. With `all` true this
  // blocks until the running builds have ended.
  std::vector<Loader> finished;
  for (auto it = loaders_.begin(); it != loaders_.end();) {
    if (all || it->job->done.load(std::memory_order_acquire)) {
      finished.push_back(std::move(*it));
      it = loaders_.erase(it);
    } else {
      ++it;
    }
  }
  // The thread's destructor waits for its body, which has at most the post left to do.
  finished.clear();
}

void TPlayerControl::AttachSource(const Ref<IAudioSource>& source) {
  // The source may name a different item from the one requested; the deck then follows the
  // source's item from here on.
  if (const Ref<IPlaylistItem> sourceItem = source->GetItem()) item_ = sourceItem;
  // A source kept from a failed attach is let go before the new one.
  if (source_ != source) ReleaseSource();
  source_ = source;
  MarkChanged();
  TAudioSourceOptions sourceOptions = source->GetOptions();
  sourceOptions.Include(asoWorkActionLists);
  if (options_.Contains(poLogging)) sourceOptions.Include(asoLogging);
  source->SetOptions(sourceOptions);
  if (ItemIsCueable()) {
    // The opened source knows the real length, so its duration replaces the one stored in the
    // item.
    if (const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source))
      item_->SetDuration(cueable->GetDuration());
  }
  isAfterStartNext_ = false;
  if (messageQueue_) {
    // From here on the source's end, fade and marker messages and the item's changes arrive in
    // HandleMessage.
    messageQueue_->Observe(source);
    messageQueue_->Observe(item_);
  }
  SetState(psLoaded);
  UpdateCueData();
}

void TPlayerControl::ReleaseSource() {
  if (!source_) return;
  // Unregistering comes first because the queue needs the reference. Messages already on their way
  // no longer match in MatchSource and have no effect.
  if (messageQueue_) messageQueue_->Unobserve(source_);
  source_ = nullptr;
  MarkChanged();
}

void TPlayerControl::ReleasePFLSource() {
  if (!pflSource_) return;
  if (messageQueue_) messageQueue_->Unobserve(pflSource_);
  pflSource_ = nullptr;
  MarkChanged();
}

void TPlayerControl::Unload() {
  Updating(*this, [this] {
    if (pfl_) SwitchPFL(false);
    // The play ends here for whoever listens to the deck, although the source may sound on in
    // a liquidator (which logs its stop) or was stopped by a cart slot itself: one stop per play.
    // The engine's list of sounding decks drops the deck only on this message; without it an
    // emptied or reloaded deck would stay first in that list.
    if (state_ == psPlaying || state_ == psFading) SendStopMessage(GetPlaybackDuration());
    AbandonLoad();
    // AbandonLoad covers only a background job; raising the generation also discards a foreground
    // build still running on another thread.
    ++loadGeneration_;
    // Released after the stop message, because the played duration is read from the source and the
    // message carries the item.
    ReleaseSource();
    ReleasePFLSource();
    ReleaseItem();
    SetState(psEmpty);
    TPlayerControlOptions options = options_;
    if (options.Contains(poResetLoop)) options.Exclude(poLoopAudio);
    if (options.Contains(poResetHook)) options.Exclude(poHookMode);
    // By now the deck is empty and has no source, so switching off hook mode here moves nothing
    // and only affects the next load.
    SetOptions(options);
    eofWarningMarker_->SetPosition(0);
  });
}

void TPlayerControl::AdjustTimeCorrection(TDateTime fixedStart) {
  // Times of day on both sides: a fixed time just before midnight seen just after it is a few
  // seconds late, not a day early.
  const double fixedTime = fixedStart.Value - std::floor(fixedStart.Value);
  const double now = kes::Now().Value;
  // For a fixed time of 23:59:58 and a clock at 00:00:03 the plain difference is nearly +1 day.
  // The loops below bring it to about -0.00006, which is five seconds late.
  double correction = fixedTime - (now - std::floor(now));
  // Keeps the result above -0.5 and at most 0.5, the shorter way round the clock. Exactly -0.5
  // becomes 0.5.
  while (correction <= -0.5)
    correction += 1.0;
  while (correction > 0.5)
    correction -= 1.0;
  Instance()->SetTimeCorrection(TDateTime(correction));
}

void TPlayerControl::DoStart() {
  Updating(*this, [this] {
    // While the deck is in pre-listen it does not start, unless poIndependentPFL lets both run
    // side by side.
    if (pfl_ && !options_.Contains(poIndependentPFL)) return;
    if ((state_ != psLoaded && state_ != psPaused) || !source_) return;
    // Recorded for the whole play: loops return to the start position of this mode even if the
    // option changes meanwhile.
    hookModeActive_ = options_.Contains(poHookMode);
    // SetVolume does not touch the source during a fade, so the stored volume is applied afresh at
    // each start.
    source_->SetVolume(volume_);
    const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source_);
    // After a pause this is the position of the pause, so the played duration counts from the
    // latest start and not from the cue start.
    playbackStartPos_ = ItemIsCueable() && cueable ? cueable->GetPosition() : 0;
    isAfterStartNext_ = false;
    source_->Start();
    if (item_->GetOptions().Contains(pioAdjustTime)) {
      const TDateTime fixed = item_->GetStartTime(sttFixed);
      // A value of -1 or below means the item has no fixed start to correct the clock by.
      if (fixed.Value > -1) AdjustTimeCorrection(fixed);
    }
    playbackStartTime_ = Instance()->FakeNow();
    item_->SetStartTime(sttReal, Instance()->FakeNow());
    MarkChanged();
    // Set after the source has started, so a start that throws leaves the deck in its former state
    // and sends no start message.
    SetState(psPlaying);
    SendPlayerMessage(kPlayerControlStartMessage, {Variant(item_)});
  });
}

void TPlayerControl::DoStop() {
  Updating(*this, [this] {
    const TPlayerState s = state_;
    if (s != psPlaying && s != psFading && s != psEOF && s != psPaused) return;
    // Measured before the source is stopped, while its position still shows how far the play got.
    const TTimeValue played = GetPlaybackDuration();
    if (source_ && source_->GetIsPlaying()) source_->Stop();
    // A paused deck or one at its end has already sent its stop message, so sending another would
    // report the same play twice.
    if (s == psPlaying || s == psFading) SendStopMessage(played);
    SetState(psStopped);
  });
}

void TPlayerControl::DoPause() {
  Updating(*this, [this] {
    // A fading deck can be paused too. The pause ends the play for listeners, and a later DoStart
    // begins a new one with its own start message.
    if (state_ != psPlaying && state_ != psFading) return;
    const TTimeValue played = GetPlaybackDuration();
    if (source_) source_->Pause();
    SendStopMessage(played);
    SetState(psPaused);
  });
}

void TPlayerControl::DoReset() {
  Updating(*this, [this] {
    // These states have already reported the end of their play, so going back to the start needs
    // no stop message.
    if (state_ != psEOF && state_ != psPaused && state_ != psStopped) return;
    if (ItemIsCueable()) MoveSource(source_, CueStartPosition(options_.Contains(poHookMode)));
    isAfterStartNext_ = false;
    MarkChanged();
    SetState(psLoaded);
  });
}

void TPlayerControl::DoFadeOut(bool manual) {
  Updating(*this, [&] {
    if (state_ != psPlaying || !source_) return;
    const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source_);
    // A source that is not cueable has no position; 0 is passed, and the fade then keeps its
    // configured length.
    source_->FadeOut(FadeDurationAt(cueable ? cueable->GetPosition() : 0, manual, cueable));
    SetState(psFading);
  });
}

TTimeValue TPlayerControl::FadeDurationAt(TTimeValue position, bool manual,
                                          const Ref<ICueableAudioSource>& cueable) {
  const TTimeValue itemFade = item_ ? item_->GetFadeDuration() : 0;
  TTimeValue duration = itemFade > 0 ? itemFade : defaultFadeDuration_;
  if (ItemIsCueable() && cueable && !options_.Contains(poLoopAudio)) {
    // The fade cannot outlast the audio: with a 5 s fade at 197 s of a 200 s item, 3 s remain. A
    // looping deck skips this limit because its audio goes on from the start.
    duration = std::min(duration, cueable->GetDuration() - position);
    if (!manual && Instance()->GetOptions().Contains(goFadeOutToCueOut)) {
      // An automatic fade may be fitted to end at the cue-out point: from 197 s with cue-out at
      // 199 s it lasts 2 s. At or past that point the length found above stays.
      const TTimeValue cueOut = item_->GetCuePosition(ptCueOut);
      if (position < cueOut) duration = cueOut - position;
    }
  }
  return duration;
}

bool TPlayerControl::AutoFadeAtMarkers() {
  // Any one of the three is enough: the deck's own flag, its option, or an item linked to the
  // next.
  return autoFadeOut_ || options_.Contains(poAutoFadeOut) ||
         (item_ && item_->GetOptions().Contains(pioLinked));
}

void TPlayerControl::UpdateLinkedFade() {
  // What the fade-out point does once it is reported (HandleCueMarker): an automatic fade of
  // the playing item from the point.
  LinkedFade plan;
  if (state_ == psPlaying && source_ && AutoFadeAtMarkers() && !options_.Contains(poHookMode) &&
      !options_.Contains(poLoopAudio) && ItemIsCueable()) {
    const TTimeValue point = item_->GetCuePosition(ptFadeOut);
    const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source_);
    if (point > 0 && cueable && Query<ILinkedFade>(source_)) {
      plan.source = source_;
      plan.at = point;
      plan.duration = FadeDurationAt(point, false, cueable);
    }
  }
  // NotifyChange calls this on every notification, so an unchanged plan must return here and not
  // link the same fade again and again.
  if (plan.source == linkedFade_.source && plan.at == linkedFade_.at && plan.duration == linkedFade_.duration)
    return;
  // The stored plan is cleared before the sources are called, so an exception from them cannot
  // leave a fade recorded that no longer exists.
  const LinkedFade old = std::exchange(linkedFade_, LinkedFade{});
  if (old.armed) As<ILinkedFade>(old.source)->UnlinkFadeOut();
  // The plan is stored even if the source does not arm it; the comparison above then prevents a
  // new attempt until the point, the duration or the source changes.
  if (plan.source) plan.armed = As<ILinkedFade>(plan.source)->LinkFadeOut(plan.at, plan.duration);
  linkedFade_ = std::move(plan);
}

void TPlayerControl::HandleSourceEOF(const Ref<IAudioSource>& source) {
  Updating(*this, [&] {
    if (!source) return;
    if (source == source_ && (state_ == psPlaying || state_ == psFading)) {
      if (options_.Contains(poLoopAudio) && ItemIsCueable()) {
        // A loop goes back to the start position of the recorded hook mode. It sends no stop
        // message and keeps its state, so all rounds count as one play.
        MoveSource(source_, CueStartPosition(hookModeActive_));
        source_->Start();
      } else {
        SendStopMessage(GetPlaybackDuration());
        SetState(psEOF);
      }
    } else if (source == pflSource_ && options_.Contains(poAutoStopPFL)) {
      // The end of the pre-listen source only switches pre-listen off; the state of the main
      // source is left alone.
      SwitchPFL(false);
    }
  });
}

void TPlayerControl::HandleSourceEndOfFade(const Ref<IAudioSource>& source) {
  Updating(*this, [&] {
    // A fade linked into the source can end while the deck still counts as playing, so psPlaying
    // is accepted as well. Unlike the end of the audio, the end of a fade also stops a looping
    // deck.
    if (!source || source != source_ || (state_ != psPlaying && state_ != psFading)) return;
    SendStopMessage(GetPlaybackDuration());
    SetState(psEOF);
  });
}

void TPlayerControl::SetState(TPlayerState state) {
  if (state == state_) return;
  const TPlayerState old = state_;
  // Stored before the message goes out, so a receiver that asks the deck already gets the new
  // state. Setting the same state again sends nothing.
  state_ = state;
  MarkChanged();
  SendPlayerMessage(kPlayerControlStateChangeMessage,
                    {Variant(static_cast<std::int32_t>(old)), Variant(static_cast<std::int32_t>(state))});
}

void TPlayerControl::NotifyChange() {
  // A failure to link the fade must not hold back the change notification below, so it is logged
  // and the plan is forgotten.
  try {
    UpdateLinkedFade();
  } catch (const std::exception& e) {  // the fade then begins when its point is reported
    linkedFade_ = {};
    if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr)
      logger->SystemLog(lcError, e.what());
  }
  TUpdateObject::NotifyChange();
  if (changeFlags_ != 0) SendPlayerMessage(kPlayerControlChangeMessage);
}

void TPlayerControl::SendPlayerMessage(std::string_view messageType, TVariantArray extra) {
  // Deck messages begin with the player type, the playlist index and the deck index, so extra
  // values start at position 3. In a stop message the played duration is at 3 and the item at 4.
  TVariantArray data{Variant(static_cast<std::uint8_t>(playerType_)), Variant(GetPlaybackControlIndex()),
                     Variant(index_)};
  for (Variant& value : extra)
    data.push_back(std::move(value));
  SendMessageWithData(messageType, std::move(data));
}

void TPlayerControl::SendStopMessage(TTimeValue playedDuration) {
  SendPlayerMessage(kPlayerControlStopMessage,
                    {Variant(static_cast<std::int64_t>(playedDuration)), Variant(item_)});
}

bool TPlayerControl::ItemIsCueable() {
  return item_ && item_->IsCueable();
}

void TPlayerControl::MoveSource(const Ref<IAudioSource>& source, TTimeValue position) {
  // A source that cannot be positioned is left where it is, without an error.
  if (const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source))
    cueable->SetPosition(position);
}

Ref<IAudioSource> TPlayerControl::MatchSource(TObjectID sender) {
  // Messages arrive later than they were sent, so the sender may be a source the deck has already
  // released. The result is then null, which the handlers ignore.
  if (source_ && source_->GetObjectID() == sender) return source_;
  if (pflSource_ && pflSource_->GetObjectID() == sender) return pflSource_;
  return nullptr;
}

void TPlayerControl::HandleMessage(const Ref<IBaseMessage>& message) {
  TUpdateObject::HandleMessage(message);
  const std::string type = message->GetMessageType();
  const TObjectID sender = message->GetSender();
  if (type == kItemChange) {
    // Changes are accepted only from the item now on the deck; a late message from an earlier one
    // must not refresh the cue data.
    if (item_ && sender == item_->GetObjectID()) {
      UpdateCueData();
      MarkChanged();
    }
  } else if (type == kExecuteMessage) {
    if (message->GetDataCount() > 0) ExecuteCommand(message->GetData(0).AsString());
  } else if (type == kAudioSourceEOF) {
    HandleSourceEOF(MatchSource(sender));
  } else if (type == kAudioSourceEndOfFade) {
    HandleSourceEndOfFade(MatchSource(sender));
  } else if (type == kPlayerControlBuildReadyMessage) {
    // Outside psLoading the build has been overtaken, but its thread has still finished, so
    // JoinLoaders runs in either case.
    if (state_ == psLoading) HandleBuildReady();
    JoinLoaders(false);
  } else if (type == kAudioSourceEOFWarning) {
    // Passed on for the main source only; a pre-listen source nearing its end raises no warning.
    if (source_ && sender == source_->GetObjectID()) SendPlayerMessage(kPlayerControlEOFWarningMessage);
  } else if (type == kAudioSourceMarker) {
    // The first value names the marker, so a message without data cannot be assigned to one.
    // Markers of the main source go through full cue handling, those of the pre-listen source only
    // to the loop handling.
    if (message->GetDataCount() == 0) return;
    const auto marker = static_cast<TCuePositionType>(message->GetData(0).AsInteger());
    if (source_ && sender == source_->GetObjectID())
      HandleCueMarker(source_, marker);
    else if (pflSource_ && sender == pflSource_->GetObjectID())
      HandleLoopPoint(pflSource_, marker);
  }
}

}  // namespace kes
