#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/messaging/SimpleThread.h"
#include "platform/os/TcpClient.h"
#include "remote/sas/BaseSASRemote.h"

namespace kes {

/// How often the TCP console link is looked after, in milliseconds.
struct TSASTiming {
  std::int32_t keeperMs = 10000;   ///< between keeper passes (keep-alive, reconnect)
  std::int32_t readerMs = 100;     ///< the longest wait of the reader for bytes
  std::int32_t connectMs = 10000;  ///< the connect time-out
};

/// The mixing-console remote on TCP ("IPSAS", port 18512 by default). A keeper thread connects
/// while the remote works, sends a keep-alive each pass, reconnects after a loss and sends
/// SAS_RESET and disconnects when it stops; a reader thread hands received bytes to ReceiveData
/// as they arrive. Any thread. Locks: the remote's, then the connection lock (see
/// remote/README.md). Both threads live from AfterConstruction to BeforeDestruction.
class TIPSASRemote final : public TBaseSASRemote, public virtual IIPSASRemote {
  KES_CLASS(TIPSASRemote, TBaseSASRemote)
 public:
  static constexpr std::int32_t kDefaultPort = 18512;

  explicit TIPSASRemote(Ref<IInstanceData> instance);
  ~TIPSASRemote() override;

  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  std::string GetHost() override { return GetValue(host_); }
  /// Used at the next connect: an open connection stays.
  void SetHost(const std::string& iValue) override;
  std::int32_t GetPort() override { return GetValue(port_); }
  void SetPort(std::int32_t iValue) override;

  /// The intervals of the keeper and the reader and the connect time-out; from the next wait on.
  /// Any thread.
  void SetTiming(const TSASTiming& timing);

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Binds the decks and wakes the keeper, which connects; on a link still open (a restart) the
  /// start sequence runs again at once.
  void Activate() override;
  /// Unbinds the decks and wakes the keeper, which sends SAS_RESET and disconnects.
  void Deactivate() override;
  /// "SAS: Not connected" while the link is down, else the bytes go out at once.
  void SendData(const std::string& bytes) override;

 private:
  void KeeperLoop(TThreadContext& context);
  void KeeperPass();
  void ReaderLoop(TThreadContext& context);
  /// The status changes the client reported, handled outside the connection lock: the log entry,
  /// then inside the remote's update the start sequence or the clearing.
  void RunStatusWork();
  void Log(TLogCategory category, const std::string& text);

  std::string host_;
  std::int32_t port_ = kDefaultPort;
  std::atomic<std::int32_t> keeperMs_{10000};
  std::atomic<std::int32_t> readerMs_{100};
  std::atomic<std::int32_t> connectMs_{10000};
  /// Set by the status work: the start sequence has run on an open link.
  std::atomic<bool> connected_{false};

  /// The connection lock: every use of the client. Inner to the remote's lock.
  std::recursive_mutex connection_;
  os::TcpClient client_;

  /// Status changes not yet handled; a leaf lock.
  std::mutex statusMutex_;
  std::vector<std::pair<os::TcpStatus, std::string>> pendingStatus_;
  std::atomic<std::thread::id> keeperThread_{};

  std::unique_ptr<TSimpleThread> keeper_;
  std::unique_ptr<TSimpleThread> reader_;
};
struct TIPSASRemote::Class : ClassOf<TIPSASRemote, TBaseSASRemote::Class> {
  std::string GetClassID() const override { return "IPSAS"; }
  std::string GetClassDescription() const override { return Tr("SAS over IP"); }
};
KES_CLASS_FUNCS(TIPSASRemote)

}  // namespace kes
