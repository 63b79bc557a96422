#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/interfaces/IPlaybackControl.h"
#include "core/interfaces/IPlayerControl.h"
#include "core/tools/StringList.h"
#include "remote/BaseRemote.h"
#include "remote/sas/SASFrames.h"
#include "remote/sas/SASInterface.h"

namespace kes {

/// The console binding of one deck. It holds no deck: every event looks the deck up afresh
/// through the engine, so a freed engine is never touched.
struct TSASPlayerConfig {
  std::string sourceName;  ///< empty: the deck is not bound
  std::uint8_t gpi = 0;    ///< the console's on-air contact for this source; 0 none
  TSASPlayerOptions options;
  bool observed = false;  ///< the remote's queue observes the deck (while active)
};

/// What the console last reported for one fader.
struct TSASFaderInfo {
  std::string sourceName;
  std::uint8_t status = 0;
  std::int8_t level = 0;
};

/// The transport-independent half of the mixing-console remote: registers the bound and other
/// sources with the console, turns GPI events into deck commands and command texts, couples
/// pre-listen both ways and offers the console operations. Any thread; tables under the remote's
/// lock. Decks are called after that lock is released (see remote/README.md). Transports deliver
/// bytes to ReceiveData, implement SendData and run InitializeConsole when their link comes up.
class TBaseSASRemote : public TBaseRemote, public virtual ISASRemote {
  KES_CLASS(TBaseSASRemote, TBaseRemote)
 public:
  explicit TBaseSASRemote(Ref<IInstanceData> instance);

  void AfterConstruction() override;

  std::string GetPlayerSourceName(std::int32_t iPlaylist, std::int32_t iPlayer) override;
  void SetPlayerSourceName(std::int32_t iPlaylist, std::int32_t iPlayer, const std::string& iValue) override;
  std::uint8_t GetPlayerGPI(std::int32_t iPlaylist, std::int32_t iPlayer) override;
  void SetPlayerGPI(std::int32_t iPlaylist, std::int32_t iPlayer, std::uint8_t iValue) override;
  TSASPlayerOptions GetPlayerOptions(std::int32_t iPlaylist, std::int32_t iPlayer) override;
  void SetPlayerOptions(std::int32_t iPlaylist, std::int32_t iPlayer, TSASPlayerOptions iValue) override;
  std::string GetGPIOnCommand(std::int32_t iIndex) override;
  void SetGPIOnCommand(std::int32_t iIndex, const std::string& iValue) override;
  std::string GetGPIOffCommand(std::int32_t iIndex) override;
  void SetGPIOffCommand(std::int32_t iIndex, const std::string& iValue) override;
  Ref<IStrings> GetOtherSources() override;
  void SetOtherSources(const Ref<IStrings>& iValue) override;
  void SendCommand(std::uint8_t iCommand, const std::string& iData) override;
  std::uint8_t GetFader(const std::string& iSourceName) override;
  Ref<IStrings> GetAllSources() override;
  void SetFaderInputGain(const std::string& iSourceName, std::int8_t iLevel) override;
  void SetFaderLevel(const std::string& iSourceName, std::int8_t iLevel, std::uint16_t iFadeTime) override;
  void SetPrelisten1On(const std::string& iSourceName) override;
  void SetPrelisten1Off(const std::string& iSourceName) override;
  void SetGPI(std::uint8_t iNumber, std::uint8_t iValue) override;
  void SetFaderStart(const std::string& iSourceName, std::uint8_t iStatus) override;
  void FetchFaderStatus(const std::string& iSourceName) override;
  std::uint8_t GetFaderStatus(const std::string& iSourceName) override;
  void FetchFaderLevel(const std::string& iSourceName) override;
  std::int8_t GetFaderLevel(const std::string& iSourceName) override;

  /// Bytes as the transport received them, in any chunking: every complete frame is answered
  /// (ACK or NAK) and handled under the remote's lock, then the deck commands it gave run in
  /// frame order after that lock is released. A frame whose handling raised is consumed and the
  /// frames behind it are handled; the first error is raised at the end.
  void ReceiveData(const std::string& bytes);
  /// One frame to the transport.
  void SendFrame(std::uint8_t command, std::string_view data);
  /// The start sequence: SAS_RESET, clearing, one SAS_SELECT_SOURCE per bound deck and per other
  /// source. Inside the remote's update.
  void InitializeConsole();
  void SendReset();
  /// Forgets every fader the console reported.
  void ClearSources();

 protected:
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Observes the bound decks of the engine (nothing without an engine).
  void Activate() override;
  /// Stops observing the bound decks that the engine still has.
  void Deactivate() override;
  /// Writes the bytes to the console; "SAS: Not connected" when the link is down.
  virtual void SendData(const std::string& bytes) = 0;

 private:
  /// A deck command or PFL switch that a frame asked for, carried out after the lock.
  struct DeckAction {
    std::int32_t playlist = -1;  ///< -1: only the command text
    std::int32_t player = -1;
    bool pfl = false;  ///< SetPFL(pflOn) instead of ExecutePlayerCommand(command)
    bool pflOn = false;
    TPlayerCommand command = TPlayerCommand::pcNone;
    std::string remoteCommand;  ///< sent after the deck's command
  };

  void HandleFrame(std::uint8_t command, const std::string& data, std::vector<DeckAction>& actions);
  void RunDeckActions(const std::vector<DeckAction>& actions);
  void ResizePlayerConfigs();
  TSASPlayerConfig& ConfigAt(std::int32_t playlist, std::int32_t player);
  std::string& GPICommand(std::array<std::string, SAS_MAX_GPI + 1>& commands, std::int32_t index);
  std::uint8_t FindFader(const std::string& name) const;
  std::uint8_t FaderOf(const std::string& name) const;
  std::optional<std::pair<std::int32_t, std::int32_t>> FindPlayerByGPI(std::int32_t gpi) const;
  std::optional<std::pair<std::int32_t, std::int32_t>> FindPlayerBySource(const std::string& name) const;
  /// A deck as the engine has it now, with its playlist's control held while the deck is used.
  struct DeckRef {
    Ref<IPlaybackControl> control;
    IPlayerControl* deck = nullptr;
  };
  /// The engine's deck now; no deck without an engine, such a playlist or such a deck.
  DeckRef LookUpDeck(std::int32_t playlist, std::int32_t player);

  TSASFrameCutter cutter_;
  /// Fader by source name, the key folded to lower case.
  std::map<std::string, std::uint8_t> sourceFaders_;
  std::array<TSASFaderInfo, 256> faders_;
  std::vector<std::vector<TSASPlayerConfig>> playerConfigs_;
  TStringList otherSources_;
  std::array<std::string, SAS_MAX_GPI + 1> gpiOnCommands_;
  std::array<std::string, SAS_MAX_GPI + 1> gpiOffCommands_;
};
KES_DEFINE_CLASS(TBaseSASRemote)

}  // namespace kes
