#pragma once

#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/ISerialPortManager.h"
#include "remote/sas/BaseSASRemote.h"

namespace kes {

/// The mixing-console remote on a serial port ("SerialSAS"): while active it holds the port's
/// shared adapter, open and observed; received chunks are cut and handled in the dispatch thread,
/// and bytes go out through the adapter's queue. The link counts as up while the remote is active
/// (no keep-alive). Any thread, as TBaseSASRemote. Deactivation leaves the port open.
class TSerialSASRemote final : public TBaseSASRemote, public virtual ISerialSASRemote {
  KES_CLASS(TSerialSASRemote, TBaseSASRemote)
 public:
  using TBaseSASRemote::TBaseSASRemote;

  std::string GetPort() override { return GetValue(port_); }
  /// Without change flags: an active remote keeps its port until it is next activated.
  void SetPort(const std::string& iValue) override;

 protected:
  /// After the inherited messages: "COMPORT_DATA" of the adapter held now.
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Binds the decks, opens and observes the port and runs the start sequence.
  void Activate() override;
  /// Unbinds the decks, sends SAS_RESET and lets go of the port (which stays open).
  void Deactivate() override;
  void SendData(const std::string& bytes) override;

 private:
  std::string port_;
  Ref<IComPort> adapter_;
};
struct TSerialSASRemote::Class : ClassOf<TSerialSASRemote, TBaseSASRemote::Class> {
  std::string GetClassID() const override { return "SerialSAS"; }
  std::string GetClassDescription() const override { return Tr("SAS"); }
};
KES_CLASS_FUNCS(TSerialSASRemote)

}  // namespace kes
