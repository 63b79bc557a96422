#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IDMAXRemote.h"
#include "remote/BaseComPortRemote.h"

namespace kes {

/// The console remote ("DMAX") on a serial port: assembles the console's frames (STX, command,
/// data, ETX), keeps the channel, level and GO, PFL and NEXT keys of its twelve faders, and sends
/// the command of the fader's channel when a fader opens or closes (GO on and level above 0,
/// whichever comes last), or a PFL or NEXT key changes. Asks for the fader assignment at
/// activation and drives the GO lamps. Any thread, as TBaseComPortRemote; frames are handled in
/// the dispatch thread under the remote's lock.
class TDMAXRemote final : public TBaseComPortRemote, public virtual IDMAXRemote {
  KES_CLASS(TDMAXRemote, TBaseComPortRemote)
 public:
  using TBaseComPortRemote::TBaseComPortRemote;

  static constexpr int kFaders = 12;
  static constexpr int kChannels = 32;

  std::string GetPort() override { return TBaseComPortRemote::GetPort(); }
  void SetPort(const std::string& value) override { TBaseComPortRemote::SetPort(value); }
  std::string GetCommand(TDMAXKey key, std::uint8_t channel, bool status) override;
  void SetCommand(TDMAXKey key, std::uint8_t channel, bool status, const std::string& value) override;
  std::uint8_t GetChannelOfFader(std::uint8_t fader) override;
  void SetGoStatus(std::uint8_t fader, bool status) override;

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Opens the port, then asks for the assignment of faders 1..12, 10 ms apart.
  void Activate() override;
  void DataReceived(const std::string& data) override;

 private:
  void HandleFrame(char command, const std::string& data);
  /// Sends the command of `key` for the channel on `fader` (1..12) in `status`.
  void Send(TDMAXKey key, int fader, bool status);
  /// The PFL or NEXT map of a frame: the keys that changed send their commands.
  void KeyMap(TDMAXKey key, std::array<bool, kFaders + 1>& state, std::uint16_t map);
  std::uint16_t GoMap() const;

  /// [key][channel][status]; the configuration holds channels 1..32.
  std::array<std::array<std::array<std::string, 2>, 256>, 3> commands_;
  std::array<std::uint8_t, kFaders + 1> channel_{};
  std::array<std::uint16_t, kFaders + 1> level_{};
  std::array<bool, kFaders + 1> go_{};
  std::array<bool, kFaders + 1> pfl_{};
  std::array<bool, kFaders + 1> next_{};
  std::string buffer_;
};
struct TDMAXRemote::Class : ClassOf<TDMAXRemote, TBaseComPortRemote::Class> {
  std::string GetClassID() const override { return "DMAX"; }
  std::string GetClassDescription() const override { return Tr("Barth D.MAX Serial Interface"); }
};
KES_CLASS_FUNCS(TDMAXRemote)

}  // namespace kes
