#include "playout/deck/PlayerControl.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IRemoteController.h"
#include "core/messaging/MessageQueue.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringList.h"
#include "core/types/Numbers.h"
#include "playout/model/CueData.h"

namespace kes {

namespace {

/// The gain in dB at which a deck is silent.
constexpr double kSilenceDB = -999.0;

/// With `hookMode` and a hook-in point after 0, the hook-in; otherwise the cue-in. The item
/// must be cueable.
TTimeValue StartPositionOf(const Ref<IPlaylistItem>& item, bool hookMode) {
  if (!item) return 0;
  if (hookMode) {
    const TTimeValue hookIn = item->GetCuePosition(ptHookIn);
    if (hookIn > 0) return hookIn;
  }
  return item->GetCuePosition(ptCueIn);
}

/// A new pre-listen source of `item` on `device`, placed at the start for `hookMode` and given
/// the item's pitch and tempo. Raises the build's own error, or the cueable mismatch; the source
/// is dropped on failure. Touches no deck state, so it may run outside the deck's lock.
Ref<IAudioSource> NewPFLSource(const Ref<IPlaylistItem>& item, const Ref<IAudioDevice>& device,
                               const Ref<IAudioDeviceList>& regionDevices, bool hookMode) {
  Ref<IAudioSource> source = TPlayerControl::BuildItemSource(item, device, regionDevices);
  if (item->IsCueable()) {
    const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(source);
    if (!cueable) throw Exception(Tr("Item is cueable but source is not."));
    cueable->SetPosition(StartPositionOf(item, hookMode));
    if (const Ref<IPitchableAudioSource> pitchable = Query<IPitchableAudioSource>(source)) {
      pitchable->SetPitch(item->GetPitch());
      pitchable->SetTempo(item->GetTempo());
    }
  }
  return source;
}

Exception PFLError(const std::exception& e) {
  return Exception(TrFormat("Error opening PFL source: %s", {e.what()}));
}

/// The number of a command's digit group; nullopt when it does not fit a double.
std::optional<double> CommandNumber(const std::string& text) {
  try {
    return StrToFloatAnySep(text);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

/// The gain (dB) of a linear factor; nullopt for a factor that is negative, not finite, or too
/// large for the deck's single-precision gain.
std::optional<double> CommandFactorToDB(double factor) {
  if (!std::isfinite(factor) || factor < 0.0) return std::nullopt;
  const float asFloat = static_cast<float>(factor);
  if (!std::isfinite(asFloat)) return std::nullopt;
  return FactorToDB(asFloat);
}

}  // namespace

std::optional<float> TPlayerControl::VolumeCommandGain(const std::string& prefix, const std::string& command,
                                                       float currentDB, float maxDB) {
  TKestrovaRegExpr expr;
  expr.SetInputString(command);
  const std::string head = "^" + prefix + R"( VOLUME\s+)";
  const double factor = static_cast<double>(DBToFactor(currentDB));
  std::optional<double> gain;
  if (expr.ExecExpression(head + R"((\d+)%$)")) {
    if (const std::optional<double> n = CommandNumber(expr.Match(1))) gain = CommandFactorToDB(*n / 100.0);
  } else if (expr.ExecExpression(head + R"(\+(\d+)%$)")) {
    if (const std::optional<double> n = CommandNumber(expr.Match(1)))
      gain = CommandFactorToDB(factor + *n / 100.0);
  } else if (expr.ExecExpression(head + R"(\-(\d+)%$)")) {
    if (const std::optional<double> n = CommandNumber(expr.Match(1)))
      gain = CommandFactorToDB(std::max(0.0, factor - *n / 100.0));
  } else if (expr.ExecExpression(head + R"(((\-)?\d+([\.,]\d+)?)$)")) {
    // The decimal part may use "," as well as ".".
    gain = CommandNumber(expr.Match(1));
  }
  // Non-finite values change nothing, the ceiling holds, and anything at or below the silence
  // level is silence.
  if (!gain || !std::isfinite(*gain)) return std::nullopt;
  double value = std::min(*gain, static_cast<double>(maxDB));
  if (value <= kSilenceDB) value = kSilenceDB;
  return static_cast<float>(value);
}

TTimeValue TPlayerControl::CueStartPosition(bool hookMode) {
  ReadGuard guard(*this);
  return StartPositionOf(item_, hookMode);
}

void TPlayerControl::UpdateCueData() {
  Updating(*this, [this] {
    if (!ItemIsCueable()) return;
    const TTimeValue end = item_->GetEffectivePlaybackEnd();
    const TTimeValue outro = item_->GetCuePosition(ptOutro);
    if (Instance()->GetOptions().Contains(goOutroEOFWarning) && outro > 0 && outro < end)
      eofWarningMarker_->SetPosition(outro);
    else
      eofWarningMarker_->SetPosition(std::max<TTimeValue>(0, end - eofWarning_));

    // The sources get a private copy: the marker is the deck's, never the item's.
    const Ref<TCueData> cueData = Make<TCueData>(Instance());
    if (const Ref<ICueData> own = item_->GetCueData()) cueData->Copy(own);
    cueData->Add(Ref<IInterface>(eofWarningMarker_.get()));

    const Ref<IAmplifyable> itemGain = Query<IAmplifyable>(item_);
    // The item's settings for one source; the cueable interface is the caller's to require.
    const auto hand = [&](const Ref<IAudioSource>& source, const Ref<ICueableAudioSource>& cueable) {
      cueable->SetCueData(cueData);
      if (const Ref<IAmplifyable> gain = Query<IAmplifyable>(source); gain && itemGain)
        gain->SetAmplification(itemGain->GetAmplification());
      if (const Ref<IVolumeEnvelope> envelope = Query<IVolumeEnvelope>(source))
        envelope->SetVolumeEnvelope(item_->GetVolumeEnvelope());
      if (const Ref<IPitchableAudioSource> pitchable = Query<IPitchableAudioSource>(source)) {
        pitchable->SetTempo(item_->GetTempo());
        pitchable->SetPitch(item_->GetPitch());
      }
    };
    if (source_) {
      // A source that cannot take cue points fails the load (EIntfCastError).
      hand(source_, As<ICueableAudioSource>(source_));
      if (state_ == psLoaded) MoveSource(source_, CueStartPosition(options_.Contains(poHookMode)));
    }
    if (pflSource_) {
      if (const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(pflSource_))
        hand(pflSource_, cueable);
    }
  });
}

TTimeValue TPlayerControl::GetLinkableStartNext() {
  ReadGuard<TPlayerControl> read(*this);
  if (state_ != psPlaying || isAfterStartNext_ || options_.Contains(poHookMode) || !source_ ||
      !ItemIsCueable())
    return -1;
  const TTimeValue startNext = item_->GetCuePosition(ptStartNext);
  return startNext > 0 ? startNext : -1;
}

void TPlayerControl::PrepareLinkedStart() {
  Updating(*this, [&] {
    if (state_ == psLoaded && source_) source_->SetVolume(volume_);
  });
}

void TPlayerControl::TakeBackLinkedStart(const Ref<IAudioSource>& source) {
  Updating(*this, [&] {
    if (const Ref<ILinkedStart> link = Query<ILinkedStart>(source)) link->TakeBackLinkedStart();
    if (source && source_ == source && state_ == psLoaded)
      MoveSource(source_, CueStartPosition(options_.Contains(poHookMode)));
  });
}

void TPlayerControl::HandleCueMarker(const Ref<IAudioSource>& source, TCuePositionType type) {
  Updating(*this, [&] {
    if (!source) return;
    const bool sounding = state_ == psPlaying || state_ == psFading;
    const bool autoFade = AutoFadeAtMarkers();
    // The end of the play at a marker: the fade is undone, then the source loops or ends.
    const auto endAt = [&](bool hookOut) {
      source->SetVolume(volume_);
      if (options_.Contains(poLoopAudio) && ItemIsCueable()) {
        MoveSource(source, hookOut ? CueStartPosition(true) : item_->GetCuePosition(ptCueIn));
        source->Start();
      } else {
        source->Stop();
        HandleSourceEOF(source);
      }
    };
    switch (type) {
      case ptHookFade:
        if (hookModeActive_ && state_ == psPlaying && autoFade) DoFadeOut(false);
        break;
      case ptHookOut:
        if (hookModeActive_ && sounding) endAt(true);
        break;
      case ptStartNext:
        if (!options_.Contains(poHookMode)) {
          isAfterStartNext_ = true;
          MarkChanged();
        }
        break;
      case ptFadeOut:
        if (!options_.Contains(poHookMode) && state_ == psPlaying && autoFade) DoFadeOut(false);
        break;
      case ptCueOut:
        if (!hookModeActive_ && sounding) endAt(false);
        break;
      default:
        break;
    }
  });
}

void TPlayerControl::HandleLoopPoint(const Ref<IAudioSource>& source, TCuePositionType type) {
  Updating(*this, [&] {
    if (!source) return;
    if (type != (hookModeActive_ ? ptHookOut : ptCueOut)) return;
    if (options_.Contains(poLoopAudio)) {
      if (ItemIsCueable()) MoveSource(source, CueStartPosition(options_.Contains(poHookMode)));
      source->Start();
    } else {
      source->Stop();
      if (options_.Contains(poAutoStopPFL)) SwitchPFL(false);
    }
  });
}

bool TPlayerControl::PFLOnPlaybackDevice() {
  return options_.Contains(poPFLOutputPlayback) &&
         (state_ == psLoaded || state_ == psEOF || state_ == psPaused || state_ == psStopped);
}

Ref<IAudioSource> TPlayerControl::InstallPFLSource(const Ref<IAudioSource>& source) {
  pflSource_ = source;
  try {
    if (messageQueue_) messageQueue_->Observe(pflSource_);
    UpdateCueData();
  } catch (const std::exception& e) {
    ReleasePFLSource();
    throw PFLError(e);
  }
  return pflSource_;
}

Ref<IAudioSource> TPlayerControl::BuildPFLSource() {
  if (pflSource_ || !item_) return pflSource_;
  Ref<IAudioSource> built;
  try {
    const bool onPlayback = PFLOnPlaybackDevice();
    built = NewPFLSource(item_, GetDevice(!onPlayback), GetRegionDevices(!onPlayback),
                         options_.Contains(poHookMode));
  } catch (const std::exception& e) {
    throw PFLError(e);
  }
  return InstallPFLSource(built);
}

Ref<IAudioSource> TPlayerControl::GetPFLSource() {
  if (CurrentMutex()->HeldByCurrentThread()) return Updating(*this, [this] { return BuildPFLSource(); });

  // Building opens files or connections: outside the deck's lock, installed afterwards unless
  // the deck moved on to another item or got a pre-listen source meanwhile.
  Ref<IPlaylistItem> item;
  bool onPlayback = false;
  bool hookMode = false;
  {
    ReadGuard guard(*this);
    if (pflSource_ || !item_) return pflSource_;
    item = item_;
    onPlayback = PFLOnPlaybackDevice();
    hookMode = options_.Contains(poHookMode);
  }
  Ref<IAudioSource> built;
  try {
    built = NewPFLSource(item, GetDevice(!onPlayback), GetRegionDevices(!onPlayback), hookMode);
  } catch (const std::exception& e) {
    throw PFLError(e);
  }
  // A source that is not installed is released after the deck's lock.
  Ref<IAudioSource> unused = built;
  return Updating(*this, [&] {
    if (pflSource_ || item_ != item) return pflSource_;
    unused = nullptr;
    return InstallPFLSource(built);
  });
}

void TPlayerControl::SwitchPFL(bool on) {
  if (on && !CurrentMutex()->HeldByCurrentThread()) {
    bool missing = false;
    {
      ReadGuard guard(*this);
      missing = !pfl_ && !pflSource_ && item_;
    }
    // Built before the lock is taken, so the file is not opened under it.
    if (missing) GetPFLSource();
  }
  Updating(*this, [&] {
    if (on == pfl_) return;
    const bool hookMode = options_.Contains(poHookMode);
    const Ref<IRemoteController> remote = Instance()->GetRemoteController();
    if (on) {
      const Ref<IAudioSource> pfl = GetPFLSource();
      if (!pfl) return;
      const bool quiet = state_ == psLoaded || state_ == psPaused || state_ == psStopped;
      if (options_.Contains(poIndependentPFL) || quiet) {
        const bool cueable = ItemIsCueable();
        if (state_ == psPaused) {
          if (cueable) MoveSource(source_, CueStartPosition(hookMode));
          // Written directly: pre-listening a paused deck rewinds it without a state message.
          state_ = psLoaded;
        }
        pfl->SetVolume(volume_);
        if (cueable) {
          const bool sounding = !(state_ == psLoaded || state_ == psPaused || state_ == psStopped);
          if (options_.Contains(poIndependentPFLEndMon) && sounding)
            MoveSource(pfl, std::max<TTimeValue>(0, item_->GetEffectivePlaybackEnd() - endMonDuration_));
          else
            MoveSource(pfl, CueStartPosition(hookMode));
        }
        const Ref<IAmplifyable> itemGain = Query<IAmplifyable>(item_);
        if (const Ref<IAmplifyable> gain = Query<IAmplifyable>(pfl); gain && itemGain)
          gain->SetAmplification(itemGain->GetAmplification());
        pfl_ = true;
        if (remote) remote->BeginPFL();
        SendPlayerMessage(kPlayerControlPFLOnMessage);
        pfl->Start();
      }
    } else {
      // Leaving pre-listen never builds a source: without one only the flag goes.
      if (const Ref<IAudioSource> pfl = pflSource_) {
        if (pfl->GetIsPlaying()) {
          pfl->Stop();
          if (const Ref<ICueMode> cueMode = Query<ICueMode>(pfl)) cueMode->CueModeOff();
        }
        const bool cueable = ItemIsCueable();
        if (state_ == psLoaded && cueable) MoveSource(source_, CueStartPosition(hookMode));
        if (options_.Contains(poPFLOutputPlayback))
          ReleasePFLSource();
        else if (cueable)
          MoveSource(pfl, CueStartPosition(hookMode));
      }
      pfl_ = false;
      if (remote) remote->EndPFL();
      SendPlayerMessage(kPlayerControlPFLOffMessage);
    }
    MarkChanged();
  });
}

void TPlayerControl::ExecuteCommand(const std::string& command) {
  Updating(*this, [&] {
    // A deck without a command ID takes no remote commands at all.
    if (commandID_.empty()) return;
    const std::string head = "^" + commandID_;
    TKestrovaRegExpr expr;
    expr.SetInputString(command);

    if (const std::optional<float> gain =
            VolumeCommandGain(commandID_, command, volume_, maxCommandVolume_)) {
      SetVolume(*gain);
      return;
    }
    if (expr.ExecExpression(head + R"( OPTION\s+(.*)\s+(ON|OFF|ON/OFF)$)")) {
      const std::string name = expr.Match(1);
      const std::string mode = expr.Match(2);
      for (std::size_t i = 0; i < EnumCount<TPlayerControlOption>(); ++i) {
        const auto option = static_cast<TPlayerControlOption>(i);
        if (!runtimeOptions_.Contains(option) || !SameTextAscii(GetPlayerControlOptionName(option), name))
          continue;
        TPlayerControlOptions options = options_;
        if (mode == "ON" || (mode == "ON/OFF" && !options.Contains(option)))
          options.Include(option);
        else
          options.Exclude(option);
        SetOptions(options);
      }
      return;
    }
    for (std::size_t i = 0; i < EnumCount<TPlayerCommand>(); ++i) {
      const auto playerCommand = static_cast<TPlayerCommand>(i);
      bool matched = false;
      try {
        matched = expr.ExecExpression(head + " " + GetPlayerCommandText(playerCommand) + "$");
      } catch (const ERegExpr&) {
        // A translated word that is no valid pattern must not cost the deck the other words.
        continue;
      }
      if (matched) {
        ExecutePlayerCommand(playerCommand);
        return;
      }
    }
  });
}

}  // namespace kes
