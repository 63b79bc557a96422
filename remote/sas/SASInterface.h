#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/interfaces/IActions.h"
#include "core/interfaces/IStrings.h"
#include "core/object/Interface.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

/// Per-deck options of a console binding; the key name of a member is its name without "spo".
enum class TSASPlayerOption : std::uint8_t { spoPFL, spoUsePause };
using enum TSASPlayerOption;
using TSASPlayerOptions = EnumSet<TSASPlayerOption>;

// Messages a console remote announces (sender: the remote).
/// Every frame with a good checksum: command number (Integer), data (String, the raw bytes).
inline constexpr std::string_view kSASCommandMessage = "SAS_COMMAND";
/// Source name, status (Integer): a status report for a fader with a known source.
inline constexpr std::string_view kSASFaderStatusMessage = "SAS_FADERSTATUS";
/// GPI number 1..64 (Integer).
inline constexpr std::string_view kSASGPIOnMessage = "SAS_GPI_ON";
inline constexpr std::string_view kSASGPIOffMessage = "SAS_GPI_OFF";
/// Source name: the console switched prelisten 1 on or off at that source's fader.
inline constexpr std::string_view kSASPrelisten1OnMessage = "SAS_PRELISTEN1_ON";
inline constexpr std::string_view kSASPrelisten1OffMessage = "SAS_PRELISTEN1_OFF";

/// A mixing-console remote: deck bindings (source name, GPI, options) by playlist and deck index,
/// GPI command texts 1..64, other sources, and console operations by source name. Scripts call
/// the methods by position: keep their order. Callable from any thread; every call runs under
/// the remote's lock.
struct ISASRemote : virtual IInterface {
  KES_IID("{4D68E450-4D2D-4159-999F-B197B4B045FB}");
  virtual std::string GetPlayerSourceName(std::int32_t iPlaylist, std::int32_t iPlayer) = 0;
  virtual void SetPlayerSourceName(std::int32_t iPlaylist, std::int32_t iPlayer,
                                   const std::string& iValue) = 0;
  virtual std::uint8_t GetPlayerGPI(std::int32_t iPlaylist, std::int32_t iPlayer) = 0;
  virtual void SetPlayerGPI(std::int32_t iPlaylist, std::int32_t iPlayer, std::uint8_t iValue) = 0;
  virtual TSASPlayerOptions GetPlayerOptions(std::int32_t iPlaylist, std::int32_t iPlayer) = 0;
  virtual void SetPlayerOptions(std::int32_t iPlaylist, std::int32_t iPlayer, TSASPlayerOptions iValue) = 0;
  virtual std::string GetGPIOnCommand(std::int32_t iIndex) = 0;
  virtual void SetGPIOnCommand(std::int32_t iIndex, const std::string& iValue) = 0;
  virtual std::string GetGPIOffCommand(std::int32_t iIndex) = 0;
  virtual void SetGPIOffCommand(std::int32_t iIndex, const std::string& iValue) = 0;
  virtual Ref<IStrings> GetOtherSources() = 0;
  virtual void SetOtherSources(const Ref<IStrings>& iValue) = 0;
  /// One frame with exactly these data bytes: "SAS: Data is too long" above 254 bytes.
  virtual void SendCommand(std::uint8_t iCommand, const std::string& iData) = 0;
  virtual std::uint8_t GetFader(const std::string& iSourceName) = 0;
  virtual Ref<IStrings> GetAllSources() = 0;
  virtual void SetFaderInputGain(const std::string& iSourceName, std::int8_t iLevel) = 0;
  virtual void SetFaderLevel(const std::string& iSourceName, std::int8_t iLevel, std::uint16_t iFadeTime) = 0;
  virtual void SetPrelisten1On(const std::string& iSourceName) = 0;
  virtual void SetPrelisten1Off(const std::string& iSourceName) = 0;
  /// `iNumber` 1..64: "SAS: invalid GPI %d" otherwise.
  virtual void SetGPI(std::uint8_t iNumber, std::uint8_t iValue) = 0;
  virtual void SetFaderStart(const std::string& iSourceName, std::uint8_t iStatus) = 0;
  virtual void FetchFaderStatus(const std::string& iSourceName) = 0;
  virtual std::uint8_t GetFaderStatus(const std::string& iSourceName) = 0;
  virtual void FetchFaderLevel(const std::string& iSourceName) = 0;
  virtual std::int8_t GetFaderLevel(const std::string& iSourceName) = 0;
};
KES_REGISTER_INTERFACE(ISASRemote);

/// The console remote on a serial port. Any thread.
struct ISerialSASRemote : virtual ISASRemote {
  KES_IID("{5AFDB5EA-3A10-44D3-BD85-CF196BE14FF0}");
  virtual std::string GetPort() = 0;
  /// Takes effect at the next activation: an active remote keeps its port.
  virtual void SetPort(const std::string& iValue) = 0;
};
KES_REGISTER_INTERFACE(ISerialSASRemote);

/// The console remote on a TCP connection. Any thread.
struct IIPSASRemote : virtual ISASRemote {
  KES_IID("{9ED31702-B9B4-4EFE-A4D9-A64189F703C4}");
  virtual std::string GetHost() = 0;
  /// Used at the next connect: an open connection stays.
  virtual void SetHost(const std::string& iValue) = 0;
  virtual std::int32_t GetPort() = 0;
  virtual void SetPort(std::int32_t iValue) = 0;
};
KES_REGISTER_INTERFACE(IIPSASRemote);

/// An action addressed to the RemoteID-th console remote (serial and TCP remotes count alike).
/// Any thread, as every action.
struct ISASAction : virtual IRemoteAction {
  KES_IID("{5C225645-D3C2-4422-864C-DAA76AA13AA7}");
};
KES_REGISTER_INTERFACE(ISASAction);

/// A console action on a named source; the name is used as it is (no placeholders).
struct ISASSourceAction : virtual ISASAction {
  KES_IID("{FA56E612-4453-4B89-8EA4-DB54CC32DAE0}");
  virtual std::string GetSourceName() = 0;
  virtual void SetSourceName(const std::string& iValue) = 0;
};
KES_REGISTER_INTERFACE(ISASSourceAction);

/// A source action with a level in dB, sent as a signed byte.
struct ISASSourceLevelAction : virtual ISASSourceAction {
  KES_IID("{99BA79EA-ACC0-4B8F-8289-935B451B178B}");
  virtual std::int8_t GetLevel() = 0;
  virtual void SetLevel(std::int8_t iValue) = 0;
};
KES_REGISTER_INTERFACE(ISASSourceLevelAction);

/// Sets a fader's level in FadeTime milliseconds (sent in 40 ms steps).
struct ISASSetFaderLevelAction : virtual ISASSourceLevelAction {
  KES_IID("{3E1C192C-35CF-4ECD-987E-60CDA3F5B1BB}");
  virtual std::uint16_t GetFadeTime() = 0;
  virtual void SetFadeTime(std::uint16_t iValue) = 0;
};
KES_REGISTER_INTERFACE(ISASSetFaderLevelAction);

struct ISASSetFaderInputGainAction : virtual ISASSourceLevelAction {
  KES_IID("{6F0928BD-3CC8-4C51-AA68-9736D4AB8B76}");
};
KES_REGISTER_INTERFACE(ISASSetFaderInputGainAction);

struct ISASSetPFLOnAction : virtual ISASSourceAction {
  KES_IID("{F251BBB8-DFCB-4BFF-B8A1-FF56D31302BD}");
};
KES_REGISTER_INTERFACE(ISASSetPFLOnAction);

struct ISASSetPFLOffAction : virtual ISASSourceAction {
  KES_IID("{515BA2A4-5EAB-43E1-8BC2-69F1E74C778A}");
};
KES_REGISTER_INTERFACE(ISASSetPFLOffAction);

struct ISASSetFaderStartOnAction : virtual ISASSourceAction {
  KES_IID("{975E7EA8-95B5-4747-8AD1-7D3B1E548D5B}");
};
KES_REGISTER_INTERFACE(ISASSetFaderStartOnAction);

struct ISASSetFaderStartOffAction : virtual ISASSourceAction {
  KES_IID("{96259C73-EFA5-4A5F-9330-4103A858D9BE}");
};
KES_REGISTER_INTERFACE(ISASSetFaderStartOffAction);

/// A console GPI action: Number 1..64.
struct ISASSetGPIAction : virtual ISASAction {
  KES_IID("{4BDF7DC2-FE1B-4E49-8F7A-F283E4C5C301}");
  virtual std::uint8_t GetNumber() = 0;
  virtual void SetNumber(std::uint8_t iValue) = 0;
};
KES_REGISTER_INTERFACE(ISASSetGPIAction);

struct ISASSetGPIOnAction : virtual ISASSetGPIAction {
  KES_IID("{8A1F1200-B24F-4D2A-B944-37444C26228C}");
};
KES_REGISTER_INTERFACE(ISASSetGPIOnAction);

struct ISASSetGPIOffAction : virtual ISASSetGPIAction {
  KES_IID("{782935AE-1156-40A3-A299-762217473B91}");
};
KES_REGISTER_INTERFACE(ISASSetGPIOffAction);

}  // namespace kes
