/*
 * Links a SAS console to the engine's decks, using one table that maps source names to fader
 * numbers and a second that holds name, status and level per fader. Received bytes pass through
 * ReceiveData to HandleFrame, which updates those tables and queues deck actions that run once the
 * update has ended. In the other direction, operations on a source name resolve it to its fader
 * and go out through SendFrame. InitializeConsole has to run, and the console has to answer,
 * before names resolve. Between Activate and Deactivate the remote observes the bound decks, and
 * HandleMessage passes their PFL changes to the console.
 */
#include "remote/sas/BaseSASRemote.h"

#include <algorithm>
#include <exception>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/tools/StringsAdapter.h"

namespace kes {

namespace {

// Builds the key for sourceFaders_, so storing and lookup must both go through it: "Studio" and
// "STUDIO" share the key "studio". Only A to Z are folded; other bytes, including those of
// non-ASCII characters, stay as they are.
std::string FoldCase(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return folded;
}

// Built by length and not as a C string, so a zero byte survives: Byte(0) is one character long
// and frame data keeps its size.
std::string Byte(std::uint8_t value) {
  return std::string(1, static_cast<char>(value));
}

// Loading and saving share this form, so changing it orphans stored settings. Both indices count
// from zero: the GPI of the second deck in the first playlist is "Player_0_1_GPI".
std::string PlayerKey(std::int32_t playlist, std::int32_t player, std::string_view name) {
  return "Player_" + std::to_string(playlist) + "_" + std::to_string(player) + "_" + std::string(name);
}

// Drives both DoLoadConfig and DoSaveConfig, so a player option without a row here is neither read
// nor written.
constexpr std::pair<TSASPlayerOption, std::string_view> kOptionKeys[] = {{spoPFL, "PFL"},
                                                                         {spoUsePause, "UsePause"}};

}  // namespace

TBaseSASRemote::TBaseSASRemote(Ref<IInstanceData> instance) : TBaseRemote(std::move(instance)) {}

// Sizes the deck table before any configuration is read, because ConfigAt raises for decks that
// have no entry. ClearSources opens an update of its own inside this one, so the code relies on
// updates being nestable.
void TBaseSASRemote::AfterConstruction() {
  TBaseRemote::AfterConstruction();
  Updating(*this, [&] {
    ClearSources();
    ResizePlayerConfigs();
  });
}

// --- tables ---------------------------------------------------------------------------------

void TBaseSASRemote::ResizePlayerConfigs() {
  Ref<IEngineInfo> info = Instance()->GetEngineInfo();
  // Without engine info the deck counts are unknown; returning here keeps the existing bindings
  // instead of dropping them.
  if (!info) return;
  const std::int32_t playlists = std::max(0, info->GetPlaybackControlCount());
  // Resizing keeps the bindings of decks that still exist, gives new decks default entries and
  // discards those past the end. Counts are clamped to zero first, because a negative one would
  // turn into a huge size in the cast. References obtained from ConfigAt must not be held across
  // this call.
  playerConfigs_.resize(static_cast<std::size_t>(playlists));
  for (std::int32_t p = 0; p < playlists; ++p)
    playerConfigs_[static_cast<std::size_t>(p)].resize(
        static_cast<std::size_t>(std::max(0, info->GetPlayerCount(p))));
}

// The two tables mirror each other, name to fader and fader to name, so they are emptied together.
// The last reported status and level go with them.
void TBaseSASRemote::ClearSources() {
  Updating(*this, [&] {
    sourceFaders_.clear();
    faders_.fill({});
  });
}

// Checks the sign before the cast, so -1 raises instead of becoming a large index. The reference
// points into playerConfigs_ and is good only until the next resize.
TSASPlayerConfig& TBaseSASRemote::ConfigAt(std::int32_t playlist, std::int32_t player) {
  if (playlist < 0 || static_cast<std::size_t>(playlist) >= playerConfigs_.size())
    throw ERangeError("Range check error");
  auto& row = playerConfigs_[static_cast<std::size_t>(playlist)];
  if (player < 0 || static_cast<std::size_t>(player) >= row.size()) throw ERangeError("Range check error");
  return row[static_cast<std::size_t>(player)];
}

// Commands sit at their GPI number, 1 to SAS_MAX_GPI; the extra element in the array exists so
// that slot 0 can stay unused.
std::string& TBaseSASRemote::GPICommand(std::array<std::string, SAS_MAX_GPI + 1>& commands,
                                        std::int32_t index) {
  if (index < 1 || index > SAS_MAX_GPI) throw ERangeError("Range check error");
  return commands[static_cast<std::size_t>(index)];
}

// Returns 0 for a source without a fader. That value is free for this use because HandleFrame
// refuses to store fader 0.
std::uint8_t TBaseSASRemote::FindFader(const std::string& name) const {
  const auto found = sourceFaders_.find(FoldCase(name));
  return found == sourceFaders_.end() ? 0 : found->second;
}

// The raising form of FindFader, for operations that cannot go on without a fader. They call it
// while building the data, so an unknown name raises before a frame is sent.
std::uint8_t TBaseSASRemote::FaderOf(const std::string& name) const {
  const std::uint8_t fader = FindFader(name);
  if (fader == 0) throw EMessage(TrFormat("SAS: Unknown source: \"%s\"", {name}));
  return fader;
}

std::optional<std::pair<std::int32_t, std::int32_t>> TBaseSASRemote::FindPlayerByGPI(std::int32_t gpi) const {
  std::optional<std::pair<std::int32_t, std::int32_t>> found;
  // 0 marks a deck without a GPI; without this test it would match every named deck that has none.
  if (gpi == 0) return found;
  for (std::size_t p = 0; p < playerConfigs_.size(); ++p)
    for (std::size_t n = 0; n < playerConfigs_[p].size(); ++n) {
      const TSASPlayerConfig& config = playerConfigs_[p][n];
      if (!config.sourceName.empty() && config.gpi == gpi) {
        // The first deck of a playlist; a later playlist wins.
        found = {static_cast<std::int32_t>(p), static_cast<std::int32_t>(n)};
        // Leaves only the inner loop, so the search goes on with the next playlist. With GPI 5 on
        // decks 0/1, 0/2 and 1/0, the result is first 0/1 and finally 1/0.
        break;
      }
    }
  return found;
}

// Uses the same order as FindPlayerByGPI: first deck within a playlist, last matching playlist
// overall. Names are compared exactly, without FoldCase. An empty name would match an unbound
// deck, so callers have to rule it out first.
std::optional<std::pair<std::int32_t, std::int32_t>> TBaseSASRemote::FindPlayerBySource(
    const std::string& name) const {
  std::optional<std::pair<std::int32_t, std::int32_t>> found;
  for (std::size_t p = 0; p < playerConfigs_.size(); ++p)
    for (std::size_t n = 0; n < playerConfigs_[p].size(); ++n)
      if (playerConfigs_[p][n].sourceName == name) {
        found = {static_cast<std::int32_t>(p), static_cast<std::int32_t>(n)};
        break;
      }
  return found;
}

// Every failure, be it no engine, an index out of range or a playlist without a control, comes
// back as a result without a deck, so callers test only that field. The control is kept beside the
// deck taken from it.
TBaseSASRemote::DeckRef TBaseSASRemote::LookUpDeck(std::int32_t playlist, std::int32_t player) {
  DeckRef found;
  Ref<IEngine> engine = Instance()->GetEngine();
  if (!engine || playlist < 0 || playlist >= engine->GetPlaybackControlCount()) return found;
  try {
    found.control = engine->GetPlaybackControl(playlist);
  } catch (const Exception&) {  // a playlist without a control behind it
    return found;
  }
  if (found.control && player >= 0 && player < found.control->GetPlayerCount())
    found.deck = found.control->GetPlayer(player).get();
  return found;
}

// --- ISASRemote: bindings -------------------------------------------------------------------

std::string TBaseSASRemote::GetPlayerSourceName(std::int32_t iPlaylist, std::int32_t iPlayer) {
  ReadGuard<TBaseSASRemote> read(*this);
  return ConfigAt(iPlaylist, iPlayer).sourceName;
}

void TBaseSASRemote::SetPlayerSourceName(std::int32_t iPlaylist, std::int32_t iPlayer,
                                         const std::string& iValue) {
  Updating(*this, [&] { SetValue(ConfigAt(iPlaylist, iPlayer).sourceName, iValue, cdRemoteSetting); });
}

std::uint8_t TBaseSASRemote::GetPlayerGPI(std::int32_t iPlaylist, std::int32_t iPlayer) {
  ReadGuard<TBaseSASRemote> read(*this);
  return ConfigAt(iPlaylist, iPlayer).gpi;
}

void TBaseSASRemote::SetPlayerGPI(std::int32_t iPlaylist, std::int32_t iPlayer, std::uint8_t iValue) {
  Updating(*this, [&] { SetValue(ConfigAt(iPlaylist, iPlayer).gpi, iValue, cdRemoteSetting); });
}

TSASPlayerOptions TBaseSASRemote::GetPlayerOptions(std::int32_t iPlaylist, std::int32_t iPlayer) {
  ReadGuard<TBaseSASRemote> read(*this);
  return ConfigAt(iPlaylist, iPlayer).options;
}

void TBaseSASRemote::SetPlayerOptions(std::int32_t iPlaylist, std::int32_t iPlayer,
                                      TSASPlayerOptions iValue) {
  Updating(*this, [&] { ConfigAt(iPlaylist, iPlayer).options = iValue; });
}

std::string TBaseSASRemote::GetGPIOnCommand(std::int32_t iIndex) {
  ReadGuard<TBaseSASRemote> read(*this);
  return GPICommand(gpiOnCommands_, iIndex);
}

void TBaseSASRemote::SetGPIOnCommand(std::int32_t iIndex, const std::string& iValue) {
  Updating(*this, [&] { SetValue(GPICommand(gpiOnCommands_, iIndex), iValue, cdRemoteSetting); });
}

std::string TBaseSASRemote::GetGPIOffCommand(std::int32_t iIndex) {
  ReadGuard<TBaseSASRemote> read(*this);
  return GPICommand(gpiOffCommands_, iIndex);
}

void TBaseSASRemote::SetGPIOffCommand(std::int32_t iIndex, const std::string& iValue) {
  Updating(*this, [&] { SetValue(GPICommand(gpiOffCommands_, iIndex), iValue, cdRemoteSetting); });
}

Ref<IStrings> TBaseSASRemote::GetOtherSources() {
  ReadGuard<TBaseSASRemote> read(*this);
  return TStringsAdapter::CreateCopy(otherSources_);
}

void TBaseSASRemote::SetOtherSources(const Ref<IStrings>& iValue) {
  // The caller's list is copied out before the update starts, so no calls into a foreign object
  // are made during it. A null list clears the sources. Nothing is sent here; the names are
  // requested from the console in InitializeConsole.
  TStringList lines;
  if (iValue)
    for (int i = 0; i < iValue->GetCount(); ++i)
      lines.Add(iValue->GetItem(i));
  Updating(*this, [&] { otherSources_.Assign(lines); });
}

Ref<IStrings> TBaseSASRemote::GetAllSources() {
  ReadGuard<TBaseSASRemote> read(*this);
  Ref<TStringsAdapter> all = TStringsAdapter::Create();
  all->SetSorted(true);
  for (int i = 0; i < otherSources_.Count(); ++i)
    all->Add(otherSources_.Get(i));
  // The IndexOf test keeps a source that is bound to several decks, or is also among the other
  // sources, from being added again.
  for (const auto& row : playerConfigs_)
    for (const TSASPlayerConfig& config : row)
      if (!config.sourceName.empty() && all->IndexOf(config.sourceName) < 0) all->Add(config.sourceName);
  return all;
}

// --- ISASRemote: console operations ---------------------------------------------------------

void TBaseSASRemote::SendFrame(std::uint8_t command, std::string_view data) {
  // Commands are framed here, while the one-byte answers in ReceiveData go straight to SendData
  // without a frame.
  SendData(BuildSASFrame(command, data));
}

// Code and data go out as given, with no source lookup or range check, unlike the operations
// below.
void TBaseSASRemote::SendCommand(std::uint8_t iCommand, const std::string& iData) {
  Updating(*this, [&] { SendFrame(iCommand, iData); });
}

// Reports an unknown source as 0, where the operations that send to a fader raise.
std::uint8_t TBaseSASRemote::GetFader(const std::string& iSourceName) {
  ReadGuard<TBaseSASRemote> read(*this);
  return FindFader(iSourceName);
}

// The signed level travels as its two's complement byte, so -3 is sent as 253. The query that
// follows asks the console for the value it now holds.
void TBaseSASRemote::SetFaderInputGain(const std::string& iSourceName, std::int8_t iLevel) {
  Updating(*this, [&] {
    const std::uint8_t fader = FaderOf(iSourceName);
    SendFrame(sas::SAS_SET_FADER_INPUT_GAIN, Byte(fader) + Byte(static_cast<std::uint8_t>(iLevel)));
    SendFrame(sas::SAS_GET_FADER_INPUT_GAIN, Byte(fader));
  });
}

// The fade time is sent high byte first. Fader 5, level -10 and fade time 1000 give the data bytes
// 5, 246, 3, 232, since 1000 is 3 * 256 + 232.
void TBaseSASRemote::SetFaderLevel(const std::string& iSourceName, std::int8_t iLevel,
                                   std::uint16_t iFadeTime) {
  Updating(*this, [&] {
    const std::uint8_t fader = FaderOf(iSourceName);
    SendFrame(sas::SAS_SET_FADER_LEVEL, Byte(fader) + Byte(static_cast<std::uint8_t>(iLevel)) +
                                            Byte(static_cast<std::uint8_t>(iFadeTime >> 8)) +
                                            Byte(static_cast<std::uint8_t>(iFadeTime & 0xFF)));
    // The level in faders_ is not changed here; it follows when the answer to this query reaches
    // HandleFrame.
    SendFrame(sas::SAS_GET_FADER_LEVEL, Byte(fader));
  });
}

void TBaseSASRemote::SetPrelisten1On(const std::string& iSourceName) {
  Updating(*this, [&] { SendFrame(sas::SAS_SET_PRELISTEN1_ON, Byte(FaderOf(iSourceName))); });
}

void TBaseSASRemote::SetPrelisten1Off(const std::string& iSourceName) {
  Updating(*this, [&] { SendFrame(sas::SAS_SET_PRELISTEN1_OFF, Byte(FaderOf(iSourceName))); });
}

void TBaseSASRemote::SetGPI(std::uint8_t iNumber, std::uint8_t iValue) {
  // GPI 0 would go out as 255, a contact the console does not have.
  if (iNumber < 1 || iNumber > SAS_MAX_GPI)
    throw EMessage(TrFormat("SAS: invalid GPI %s", {std::to_string(iNumber)}));
  // The console counts contacts from zero, so GPI 1 is sent as 0 and GPI 64 as 63. HandleFrame
  // adds the 1 back on received events.
  Updating(*this,
           [&] { SendFrame(sas::SAS_SET_GPI, Byte(static_cast<std::uint8_t>(iNumber - 1)) + Byte(iValue)); });
}

void TBaseSASRemote::SetFaderStart(const std::string& iSourceName, std::uint8_t iStatus) {
  Updating(*this, [&] { SendFrame(sas::SAS_SET_FADER_START, Byte(FaderOf(iSourceName)) + Byte(iStatus)); });
}

// Only asks. The answer arrives later through ReceiveData, so a GetFaderStatus call straight after
// this one may still return the older value.
void TBaseSASRemote::FetchFaderStatus(const std::string& iSourceName) {
  Updating(*this, [&] { SendFrame(sas::SAS_GET_FADERSTATUS, Byte(FaderOf(iSourceName))); });
}

// Returns the last status stored by HandleFrame without contacting the console, and raises if the
// source has no fader.
std::uint8_t TBaseSASRemote::GetFaderStatus(const std::string& iSourceName) {
  ReadGuard<TBaseSASRemote> read(*this);
  return faders_[FaderOf(iSourceName)].status;
}

void TBaseSASRemote::FetchFaderLevel(const std::string& iSourceName) {
  Updating(*this, [&] { SendFrame(sas::SAS_GET_FADER_LEVEL, Byte(FaderOf(iSourceName))); });
}

// Like GetFaderStatus, reads the stored value; FetchFaderLevel requests a fresh one.
std::int8_t TBaseSASRemote::GetFaderLevel(const std::string& iSourceName) {
  ReadGuard<TBaseSASRemote> read(*this);
  return faders_[FaderOf(iSourceName)].level;
}

// --- start sequence -------------------------------------------------------------------------

void TBaseSASRemote::SendReset() {
  Updating(*this, [&] { SendFrame(sas::SAS_RESET, {}); });
}

// The order matters: old assignments are dropped after the reset and before sources are requested
// again, so no stale fader number is used. Selecting a source only sends its name; the fader
// number comes back in SAS_SOURCE_SELECTED, and until then FaderOf raises for that source.
void TBaseSASRemote::InitializeConsole() {
  Updating(*this, [&] {
    SendReset();
    ClearSources();
    ResizePlayerConfigs();
    for (const auto& row : playerConfigs_)
      for (const TSASPlayerConfig& config : row)
        if (!config.sourceName.empty())
          SendFrame(sas::SAS_SELECT_SOURCE, EncodeSASSourceName(config.sourceName));
    for (int i = 0; i < otherSources_.Count(); ++i)
      SendFrame(sas::SAS_SELECT_SOURCE, EncodeSASSourceName(otherSources_.Get(i)));
  });
}

// --- received frames ------------------------------------------------------------------------

void TBaseSASRemote::ReceiveData(const std::string& bytes) {
  // Deck actions are collected during the update and run after it, so calls into decks are not
  // made while this object is being updated.
  std::vector<DeckAction> actions;
  // Keeps the first failure and raises it at the very end, so one failing frame does not stop the
  // frames and deck actions after it.
  std::exception_ptr error;
  Updating(*this, [&] {
    std::string acks;
    // The loop relies on acks holding one byte per frame in the same order: acks[i] answers
    // frames[i].
    const std::vector<TSASFrame> frames = cutter_.Feed(bytes, acks);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // Each frame's answer goes out before it is handled.
      try {
        SendData(std::string(1, acks[i]));
      } catch (...) {
        // A failed answer does not stop the frame itself from being handled.
        if (!error) error = std::current_exception();
      }
      // A bad frame gets its answer but must not reach the tables or the decks.
      if (!frames[i].good) continue;
      try {
        HandleFrame(frames[i].command, frames[i].data, actions);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
  });
  try {
    RunDeckActions(actions);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

void TBaseSASRemote::RunDeckActions(const std::vector<DeckAction>& actions) {
  std::exception_ptr error;
  for (const DeckAction& action : actions) {
    try {
      // A negative playlist means the action has no deck and consists of its remote command alone.
      // A deck that has disappeared since the frame was handled is skipped in the same way.
      if (action.playlist >= 0)
        if (const DeckRef found = LookUpDeck(action.playlist, action.player); found.deck) {
          if (action.pfl)
            found.deck->SetPFL(action.pflOn);
          else
            found.deck->ExecutePlayerCommand(action.command);
        }
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    // Placed after the catch, so the remote command is sent even when the deck call failed.
    SendRemoteCommand(action.remoteCommand);
  }
  if (error) std::rethrow_exception(error);
}

void TBaseSASRemote::HandleFrame(std::uint8_t command, const std::string& data,
                                 std::vector<DeckAction>& actions) {
  // Announced before any length or range check, so listeners also get frames that the switch below
  // ignores.
  SendMessageWithData(kSASCommandMessage, {Variant(static_cast<std::int32_t>(command)), Variant(data)});
  // Goes through unsigned because a plain char may be signed, and byte 255 would then read as -1.
  // It does no bounds check, so each case tests the data size first.
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  switch (command) {
    case sas::SAS_FADERSTATUS: {
      // Fader 0 stands for no fader, and a status of 255 is dropped so that the last stored one
      // stays.
      if (data.size() != 2 || at(0) == 0 || at(1) == 255) return;
      TSASFaderInfo& fader = faders_[at(0)];
      fader.status = at(1);
      // The message identifies the fader by its source, so the status of a fader without a source
      // is stored but not announced.
      if (!fader.sourceName.empty())
        SendMessageWithData(kSASFaderStatusMessage,
                            {Variant(fader.sourceName), Variant(std::int32_t{at(1)})});
      return;
    }
    case sas::SAS_SOURCE_SELECTED: {
      // Eight bytes of encoded name followed by one byte with the fader number.
      if (data.size() != 9) return;
      const std::string name = DecodeSASSourceName(std::string_view(data).substr(0, 8));
      const std::uint8_t fader = at(8);
      Ref<ILogger> logger = Instance()->GetLogger();
      // Fader 0 reports that the selection failed. It is logged and the tables stay untouched.
      if (fader == 0) {
        if (logger) logger->SystemLog(lcError, TrFormat("SAS: Error selecting \"%s\"", {name}));
        return;
      }
      // A source that moves from fader 3 to 7 now maps to 7, while faders_[3] keeps the name until
      // it is deselected or overwritten.
      sourceFaders_[FoldCase(name)] = fader;
      faders_[fader].sourceName = name;
      if (logger)
        logger->SystemLog(lcDebug,
                          TrFormat("SAS: Source \"%s\" assigned to fader %s", {name, std::to_string(fader)}));
      // A newly assigned fader has no known values yet, so they are requested at once.
      SendFrame(sas::SAS_GET_FADER_LEVEL, Byte(fader));
      SendFrame(sas::SAS_GET_FADER_INPUT_GAIN, Byte(fader));
      return;
    }
    case sas::SAS_SOURCE_DESELECTED: {
      if (data.size() != 1 || at(0) == 0) return;
      TSASFaderInfo& fader = faders_[at(0)];
      // The name is dropped only if it still maps to this fader. If the source has already moved
      // from fader 3 to 7, a late deselect of 3 clears faders_[3] but must leave the entry for 7.
      const auto found = sourceFaders_.find(FoldCase(fader.sourceName));
      if (!fader.sourceName.empty() && found != sourceFaders_.end() && found->second == at(0))
        sourceFaders_.erase(found);
      fader = {};
      return;
    }
    case sas::SAS_SET_PRELISTEN1_ON:
    case sas::SAS_SET_PRELISTEN1_OFF: {
      if (data.size() != 1) return;
      const std::string name = faders_[at(0)].sourceName;
      if (name.empty()) return;
      const bool on = command == sas::SAS_SET_PRELISTEN1_ON;
      // The deck follows only if its spoPFL option is set; the message below is sent for any fader
      // with a source, whether or not a deck is bound to it.
      if (const auto player = FindPlayerBySource(name))
        if (ConfigAt(player->first, player->second).options.Contains(spoPFL)) {
          DeckAction action;
          action.playlist = player->first;
          action.player = player->second;
          action.pfl = true;
          action.pflOn = on;
          actions.push_back(action);
        }
      SendMessageWithData(on ? kSASPrelisten1OnMessage : kSASPrelisten1OffMessage, {Variant(name)});
      return;
    }
    case sas::SAS_FADER_LEVEL:
      // Reverses the cast in SetFaderLevel: byte 246 is stored as -10.
      if (data.size() == 2) faders_[at(0)].level = static_cast<std::int8_t>(at(1));
      return;
    case sas::SAS_GPI_EVENT: {
      if (data.size() != 2) return;
      // Computed as a 32-bit value so that byte 255 becomes 256 and is rejected below, instead of
      // wrapping to 0.
      const std::int32_t gpi = at(0) + 1;
      // The console has 64 contacts: a higher number is only announced as the frame it came in.
      if (gpi > SAS_MAX_GPI) return;
      // Only the value 1 counts as on; any other value takes the off path.
      const bool on = at(1) == 1;
      DeckAction action;
      action.remoteCommand =
          on ? gpiOnCommands_[static_cast<std::size_t>(gpi)] : gpiOffCommands_[static_cast<std::size_t>(gpi)];
      // The remote command and the deck command are independent: a GPI can have either or both,
      // and RunDeckActions then serves the deck first.
      if (const auto player = FindPlayerByGPI(gpi)) {
        action.playlist = player->first;
        action.player = player->second;
        // On starts the deck whatever its options are; off pauses or stops it depending on
        // spoUsePause.
        action.command = on                                                                      ? pcStart
                         : ConfigAt(player->first, player->second).options.Contains(spoUsePause) ? pcPauseStop
                                                                                                 : pcStop;
      }
      actions.push_back(std::move(action));
      SendMessageWithData(on ? kSASGPIOnMessage : kSASGPIOffMessage, {Variant(gpi)});
      return;
    }
    default:
      return;
  }
}

// --- messages and life cycle ----------------------------------------------------------------

void TBaseSASRemote::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseRemote::HandleMessage(message);
  const std::string type = message->GetMessageType();
  const bool on = type == kPlayerControlPFLOnMessage;
  if (!on && type != kPlayerControlPFLOffMessage) return;
  // The count is tested first so that the three values, player type, playlist and player, are
  // there to be read.
  if (message->GetDataCount() < 3 ||
      message->GetData(0).AsInteger() != static_cast<std::int32_t>(TPlayerType::ptOrdinaryPlayer))
    return;
  const std::int32_t playlist = message->GetData(1).AsInteger();
  const std::int32_t player = message->GetData(2).AsInteger();
  // Checked here and not through ConfigAt, because a message about a deck outside the table is to
  // be ignored and must not raise.
  if (playlist < 0 || static_cast<std::size_t>(playlist) >= playerConfigs_.size()) return;
  const auto& row = playerConfigs_[static_cast<std::size_t>(playlist)];
  if (player < 0 || static_cast<std::size_t>(player) >= row.size()) return;
  const TSASPlayerConfig& config = row[static_cast<std::size_t>(player)];
  const std::uint8_t fader = FindFader(config.sourceName);
  // The console is left alone if the source has no fader yet or the deck does not take part in
  // PFL.
  if (fader == 0 || !config.options.Contains(spoPFL)) return;
  SendFrame(on ? sas::SAS_SET_PRELISTEN1_ON : sas::SAS_SET_PRELISTEN1_OFF, Byte(fader));
}

void TBaseSASRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  otherSources_.Clear();
  // The table must match the engine before the loop, since only keys of decks that have an entry
  // are read.
  ResizePlayerConfigs();
  for (std::size_t p = 0; p < playerConfigs_.size(); ++p)
    for (std::size_t n = 0; n < playerConfigs_[p].size(); ++n) {
      const auto pi = static_cast<std::int32_t>(p), ni = static_cast<std::int32_t>(n);
      TSASPlayerConfig& entry = playerConfigs_[p][n];
      const std::string name = config->ReadString(category, section, PlayerKey(pi, ni, "SourceName"), "");
      const std::int32_t gpi = config->ReadInteger(category, section, PlayerKey(pi, ni, "GPI"), 0);
      // Guards the narrowing to one byte below, where 256 would silently become 0.
      if (gpi < 0 || gpi > 255) throw ERangeError("Range check error");
      TSASPlayerOptions options;
      // A missing key counts as on, so a deck with no stored options gets all of them.
      for (const auto& [option, key] : kOptionKeys)
        if (config->ReadOnOff(category, section, PlayerKey(pi, ni, key), true)) options.Include(option);
      // Only a real difference in name or GPI raises the flag, so reloading the same values does
      // not report a change here.
      if (name != entry.sourceName || gpi != entry.gpi) changeFlags_ |= cdRemoteSetting;
      // Fields are set one by one so that entry.observed survives a reload; Deactivate needs it to
      // end the observation.
      entry.sourceName = name;
      entry.gpi = static_cast<std::uint8_t>(gpi);
      entry.options = options;
    }
  // The list has to be numbered without gaps: with OtherSource0 and OtherSource2 stored, reading
  // ends at 1 and the last one is not loaded.
  for (int i = 0;; ++i) {
    const std::string line = config->ReadString(category, section, "OtherSource" + std::to_string(i), "");
    if (line.empty()) break;
    otherSources_.Add(line);
  }
  for (std::int32_t g = 1; g <= SAS_MAX_GPI; ++g) {
    const std::string on = config->ReadString(category, section, "GPI_" + std::to_string(g) + "_On", "");
    const std::string off = config->ReadString(category, section, "GPI_" + std::to_string(g) + "_Off", "");
    if (on != gpiOnCommands_[static_cast<std::size_t>(g)] ||
        off != gpiOffCommands_[static_cast<std::size_t>(g)])
      changeFlags_ |= cdRemoteSetting;
    gpiOnCommands_[static_cast<std::size_t>(g)] = on;
    gpiOffCommands_[static_cast<std::size_t>(g)] = off;
  }
}

void TBaseSASRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  ResizePlayerConfigs();
  for (std::size_t p = 0; p < playerConfigs_.size(); ++p)
    for (std::size_t n = 0; n < playerConfigs_[p].size(); ++n) {
      const auto pi = static_cast<std::int32_t>(p), ni = static_cast<std::int32_t>(n);
      const TSASPlayerConfig& entry = playerConfigs_[p][n];
      // Empty names, and a GPI of 0 below, are not written, since DoLoadConfig reads a missing key
      // as exactly those values.
      if (!entry.sourceName.empty())
        config->WriteString(category, section, PlayerKey(pi, ni, "SourceName"), entry.sourceName);
      if (entry.gpi != 0) config->WriteInteger(category, section, PlayerKey(pi, ni, "GPI"), entry.gpi);
      if (!entry.sourceName.empty() && entry.gpi != 0)
        for (const auto& [option, key] : kOptionKeys)
          config->WriteOnOff(category, section, PlayerKey(pi, ni, key), entry.options.Contains(option));
    }
  for (int i = 0; i < otherSources_.Count(); ++i)
    config->WriteString(category, section, "OtherSource" + std::to_string(i), otherSources_.Get(i));
  for (std::int32_t g = 1; g <= SAS_MAX_GPI; ++g) {
    const auto& on = gpiOnCommands_[static_cast<std::size_t>(g)];
    const auto& off = gpiOffCommands_[static_cast<std::size_t>(g)];
    if (!on.empty()) config->WriteString(category, section, "GPI_" + std::to_string(g) + "_On", on);
    if (!off.empty()) config->WriteString(category, section, "GPI_" + std::to_string(g) + "_Off", off);
  }
}

// Only decks with a source name are observed, because HandleMessage needs a name to find the
// fader.
void TBaseSASRemote::Activate() {
  Ref<IEngine> engine = Instance()->GetEngine();
  if (!engine) return;
  ResizePlayerConfigs();
  for (std::size_t p = 0; p < playerConfigs_.size(); ++p)
    for (std::size_t n = 0; n < playerConfigs_[p].size(); ++n) {
      TSASPlayerConfig& entry = playerConfigs_[p][n];
      if (entry.sourceName.empty()) continue;
      if (const DeckRef found = LookUpDeck(static_cast<std::int32_t>(p), static_cast<std::int32_t>(n));
          found.deck) {
        messageQueue_->Observe(Ref<IObservable>(found.deck));
        // Records the observation itself, so Deactivate can undo it even if the source name has
        // been changed or cleared in the meantime.
        entry.observed = true;
      }
    }
}

// Goes by the observed flag and not by the source name. The flag is cleared before the lookup, so
// a second call does nothing, even for decks that were no longer found.
void TBaseSASRemote::Deactivate() {
  for (std::size_t p = 0; p < playerConfigs_.size(); ++p)
    for (std::size_t n = 0; n < playerConfigs_[p].size(); ++n) {
      TSASPlayerConfig& entry = playerConfigs_[p][n];
      if (!entry.observed) continue;
      entry.observed = false;
      // A deck the engine no longer has went with its observer list.
      if (const DeckRef found = LookUpDeck(static_cast<std::int32_t>(p), static_cast<std::int32_t>(n));
          found.deck)
        messageQueue_->Unobserve(Ref<IObservable>(found.deck));
    }
}

}  // namespace kes
