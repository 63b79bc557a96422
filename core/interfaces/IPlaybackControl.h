#pragma once

#include <cstdint>
#include <string_view>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IEventList.h"
#include "core/interfaces/IPlayerControl.h"
#include "core/interfaces/IPlaylist.h"
#include "core/persistence/PersistentList.h"

namespace kes {

/// Bits of "PLAYBACKCONTROL_CHANGE" (its second parameter, after the playlist index).
inline constexpr std::uint32_t cdPCAutomation = 1;
inline constexpr std::uint32_t cdPCAutomationPlaying = 2;
inline constexpr std::uint32_t cdPCAllowAutomation = 4;
inline constexpr std::uint32_t cdPCBacktiming = 8;
inline constexpr std::uint32_t cdPCPlayerAssignment = 16;
inline constexpr std::uint32_t cdPCPlayerCount = 32;
inline constexpr std::uint32_t cdPCOptions = 64;

/// Messages of a playback control; each carries the playlist index first.
inline constexpr std::string_view kPlaybackControlChangeMessage = "PLAYBACKCONTROL_CHANGE";
inline constexpr std::string_view kPlaybackControlAutomationOnMessage = "PLAYBACKCONTROL_AUTOMATIONON";
inline constexpr std::string_view kPlaybackControlAutomationOffMessage = "PLAYBACKCONTROL_AUTOMATIONOFF";
inline constexpr std::string_view kPlaybackControlPlaylistEmptyMessage = "PLAYBACKCONTROL_PLAYLISTEMPTY";

/// A playlist that plays: how its entries sound in decks and the automation switches. Callable
/// from any thread, as every playlist.
struct IActivePlaylist : virtual IPlaylist {
  KES_IID("{FC4D1F31-82FF-4C43-8618-853C06B6886E}");
  /// The state of entry `index` as the deck holding it plays it; pbsNone, -1, -1 for an entry in
  /// no deck; the position is -1 for a source that is not cueable.
  virtual void GetItemPlaybackState(std::int32_t index, TPlaybackState& state, std::int32_t& playerIndex,
                                    TTimeValue& position) = 0;
  virtual bool GetAutomation() = 0;
  virtual void SetAutomation(bool value) = 0;
  /// Automation on and running (not halted).
  virtual bool GetAutomationPlaying() = 0;
  virtual void AutomationPlay() = 0;
  virtual void AutomationStop() = 0;
  virtual void AutomationNext() = 0;
};
KES_REGISTER_INTERFACE(IActivePlaylist);

/// One on-air playlist with its decks, event list and automation. Callable from any thread: one
/// lock guards the control and its decks.
struct IPlaybackControl : virtual IActivePlaylist {
  KES_IID("{321C3BC2-1FBC-4326-B55A-51BA6E04B136}");
  virtual std::int32_t GetIndex() = 0;
  virtual std::int32_t GetPlayerCount() = 0;
  virtual void SetPlayerCount(std::int32_t value) = 0;
  /// The deck at `index`; EListError out of range. The control owns it.
  virtual Ref<IPlayerControl> GetPlayer(std::int32_t index) = 0;
  /// The first deck holding this very item; -1 for none.
  virtual std::int32_t GetPlayerOfItem(const Ref<IPlaylistItem>& item) = 0;
  /// Some deck plays and has not passed its start-next point.
  virtual bool IsPlaying() = 0;
  /// Loads the next suitable item into an empty deck; false when none was loaded.
  virtual bool PlayerAutoLoad(std::int32_t player, bool async) = 0;
  virtual void AssistNext() = 0;
  virtual void AutomationJump(const Ref<IPlaylistItem>& item) = 0;
  virtual void AutomationJumpSoft(const Ref<IPlaylistItem>& item) = 0;
  virtual void AutomationBreak() = 0;
  virtual void SwapPlayers(std::int32_t player1, std::int32_t player2) = 0;
  /// Plays `item` on `device` outside the decks; the source is released at its end.
  virtual void PlayItemDetached(const Ref<IPlaylistItem>& item, const Ref<IAudioDevice>& device) = 0;
  virtual Ref<IEventList> GetEventList() = 0;
  virtual std::int32_t GetMaxHistoryCount() = 0;
  virtual void SetMaxHistoryCount(std::int32_t value) = 0;
  /// Milliseconds (the fade of sources handed to the liquidator).
  virtual TTimeValue GetDefaultFadeDuration() = 0;
  virtual void SetDefaultFadeDuration(TTimeValue value) = 0;
  virtual TTimeValue GetRemainingDuration() = 0;
  virtual TPlaybackControlOptions GetOptions() = 0;
  virtual void SetOptions(TPlaybackControlOptions value) = 0;
  /// Where the next item comes from: after the history and the loaded decks, or the next deck's
  /// item.
  virtual std::int32_t GetNextIndex() = 0;
  virtual void MoveToHistory(const Ref<IPlaylistItem>& item) = 0;
  virtual void RecycleFromHistory(const Ref<IPlaylistItem>& item) = 0;
  virtual void SkipTo(const Ref<IPlaylistItem>& item) = 0;
  /// The desktop element "PlaybackControl".
  virtual void LoadFromXMLEx(const XMLNode& xml) = 0;
  virtual XMLNode SaveAsXMLEx(const Ref<IXMLDocument>& document) = 0;
};
KES_REGISTER_INTERFACE(IPlaybackControl);

}  // namespace kes
