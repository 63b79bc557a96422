#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/IIOWarriorRemote.h"
#include "core/tools/StringList.h"
#include "remote/BaseRemote.h"

namespace kes {

namespace os {
class IOWarriorDevice;
}

/// The ports (bytes of pins) of a recognised board, from its vendor and product and the length
/// of its input report counted with a report-ID byte (the driver's report size + 1); 0 for a
/// board that is not recognised.
std::int32_t IOWarriorPorts(std::uint32_t vendor, std::uint32_t product, std::uint32_t inputLength) noexcept;

/// The I/O board remote ("IOWarrior"): while active it holds the board with its serial number,
/// sends the "On%d" command of a pin that goes low and the "Off%d" command of one that goes high
/// (pins active low, in pin order per report), and drives pins for scripts (outputs = the input
/// mask OR the latch, so pins with commands stay inputs). Any thread; the reader thread only
/// posts each report to the remote's queue, handled under the remote's lock (dispatch thread),
/// and SetPort/GetPort take the same lock.
class TIOWarriorRemote final : public TBaseRemote, public virtual IIOWarriorRemote {
  KES_CLASS(TIOWarriorRemote, TBaseRemote)
 public:
  explicit TIOWarriorRemote(Ref<IInstanceData> instance);
  ~TIOWarriorRemote() override;

  static constexpr int kPins = 56;
  static constexpr int kMaxPorts = 7;

  bool GetPort(std::int32_t port) override;
  void SetPort(std::int32_t port, bool value) override;
  std::string GetSerial() override { return GetValue(serial_); }
  void SetSerial(const std::string& value) override;
  Ref<IStrings> GetPortOn() override;
  Ref<IStrings> GetPortOff() override;

 protected:
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// "IOWarrior device not found." without a recognised board of that serial number.
  void Activate() override;
  void Deactivate() override;
  /// "<description> (<serial number>)".
  std::string DoGetCaption() override;

 private:
  void Report(const std::string& report);
  static const std::string& Command(const TStringList& list, int pin);

  std::string serial_;
  TStringList on_;
  TStringList off_;
  std::vector<std::uint8_t> mask_;
  std::array<std::uint8_t, kMaxPorts> state_{};
  std::unique_ptr<os::IOWarriorDevice> device_;
  std::int32_t generation_ = 0;
};
struct TIOWarriorRemote::Class : ClassOf<TIOWarriorRemote, TBaseRemote::Class> {
  std::string GetClassID() const override { return "IOWarrior"; }
  std::string GetClassDescription() const override { return Tr("IO-Warrior"); }
};
KES_CLASS_FUNCS(TIOWarriorRemote)

}  // namespace kes
