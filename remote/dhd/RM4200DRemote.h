#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/ISerialPortManager.h"
#include "core/messaging/SimpleThread.h"
#include "platform/os/TcpClient.h"
#include "remote/BaseRemote.h"
#include "remote/dhd/RM4200DPackets.h"

namespace kes {

enum class TCommunicationMode : std::uint8_t { cmSerial, cmTCP };
using enum TCommunicationMode;

/// Messages of the console remote (sender: the remote): the packet ID (Integer) and its data
/// (String) of every packet received, and of every packet about to be sent.
inline constexpr std::string_view kRM4200DReceiveMessage = "RM4200D_RECEIVE";
inline constexpr std::string_view kRM4200DSendMessage = "RM4200D_SEND";

/// The digital console remote: packets over a serial line or TCP, a logic table of 4096
/// addresses whose states run commands, and the packet operations. Scripts call the methods by
/// position: keep their order. Any thread.
struct IRM4200DRemote : virtual IRemote {
  KES_IID("{01AF8DBD-F2CA-4C14-B82C-E86D473FDDA5}");
  virtual TCommunicationMode GetCommunicationMode() = 0;
  virtual void SetCommunicationMode(TCommunicationMode iValue) = 0;
  virtual std::string GetSerialPort() = 0;
  virtual void SetSerialPort(const std::string& iValue) = 0;
  virtual std::string GetHostname() = 0;
  virtual void SetHostname(const std::string& iValue) = 0;
  virtual std::uint16_t GetTCPPort() = 0;
  virtual void SetTCPPort(std::uint16_t iValue) = 0;
  /// `iIndex` 0..4095: "Range check error." otherwise.
  virtual std::string GetLogicOnCommand(std::int32_t iIndex) = 0;
  virtual void SetLogicOnCommand(std::int32_t iIndex, const std::string& iValue) = 0;
  virtual std::string GetLogicOffCommand(std::int32_t iIndex) = 0;
  virtual void SetLogicOffCommand(std::int32_t iIndex, const std::string& iValue) = 0;
  /// Raises "RM4200D: Cannot send packet: %s" when the packet cannot go out.
  virtual void SendPacket(std::uint32_t iID, const std::string& iData) = 0;
  virtual void SetMonitorChannel(std::uint8_t iNumber, std::uint16_t iLeft, std::uint16_t iRight) = 0;
  virtual void SetPFL(std::uint16_t iChannel, bool iValue, bool iAutoMute) = 0;
  virtual void SetAllPFLOff() = 0;
  virtual void SetFaderOn(std::uint16_t iChannel, bool iValue) = 0;
  virtual void SetLogic(std::uint16_t iAddress, bool iValue) = 0;
};
KES_REGISTER_INTERFACE(IRM4200DRemote);

/// How often the TCP link is looked after, in milliseconds.
struct TRM4200DTiming {
  std::int32_t keeperMs = 10000;     ///< between keeper passes
  std::int32_t readerMs = 10;        ///< the longest wait of the reader for bytes
  std::int32_t connectMs = 10000;    ///< the connect time-out
  std::int32_t firstRetryMs = 1000;  ///< after a failed connect; doubles up to keeperMs
};

/// The console remote: settings, the logic table, the packet codec on either transport. In TCP
/// mode a keeper thread connects while the remote works and a reader thread takes packets as
/// they come; in serial mode the port's adapter feeds the dispatch thread. Any thread. Locks: the
/// remote's, then the connection lock, then the buffer lock (remote/README.md). Both threads live
/// from AfterConstruction to BeforeDestruction.
class TBaseRM4200DRemote : public TBaseRemote, public virtual IRM4200DRemote {
  KES_CLASS(TBaseRM4200DRemote, TBaseRemote)
 public:
  static constexpr std::uint16_t kDefaultTCPPort = 2008;

  explicit TBaseRM4200DRemote(Ref<IInstanceData> instance);
  ~TBaseRM4200DRemote() override;

  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  TCommunicationMode GetCommunicationMode() override { return GetValue(mode_); }
  void SetCommunicationMode(TCommunicationMode iValue) override;
  std::string GetSerialPort() override { return GetValue(serialPort_); }
  void SetSerialPort(const std::string& iValue) override;
  std::string GetHostname() override { return GetValue(hostname_); }
  void SetHostname(const std::string& iValue) override;
  std::uint16_t GetTCPPort() override { return GetValue(tcpPort_); }
  void SetTCPPort(std::uint16_t iValue) override;
  std::string GetLogicOnCommand(std::int32_t iIndex) override;
  void SetLogicOnCommand(std::int32_t iIndex, const std::string& iValue) override;
  std::string GetLogicOffCommand(std::int32_t iIndex) override;
  void SetLogicOffCommand(std::int32_t iIndex, const std::string& iValue) override;
  void SendPacket(std::uint32_t iID, const std::string& iData) override;
  void SetMonitorChannel(std::uint8_t iNumber, std::uint16_t iLeft, std::uint16_t iRight) override;
  void SetPFL(std::uint16_t iChannel, bool iValue, bool iAutoMute) override;
  void SetAllPFLOff() override;
  void SetFaderOn(std::uint16_t iChannel, bool iValue) override;
  void SetLogic(std::uint16_t iAddress, bool iValue) override;

  /// From the next wait on. Any thread.
  void SetTiming(const TRM4200DTiming& timing);

 protected:
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// TCP: wakes the keeper. Serial: opens and observes the port, or raises "Error opening serial
  /// port for %s: %s" so that the remote stays inactive.
  void Activate() override;
  void Deactivate() override;

 private:
  void WritePacket(std::uint32_t id, const std::string& data);
  /// Announces the packets and collects the commands of logic packets, under the remote's lock.
  void HandlePackets(const std::vector<TRM4200DPacket>& packets, std::vector<std::string>& commands);
  /// Hands the commands to the controller, outside the remote's lock.
  void RunCommands(const std::vector<std::string>& commands);
  void SerialDataReceived(const std::string& bytes);
  void KeeperLoop(TThreadContext& context);
  /// One pass; answers whether a connect failed.
  bool KeeperPass();
  void ReaderLoop(TThreadContext& context);
  void Log(TLogCategory category, const std::string& text);
  std::string& Logic(std::array<std::string, rm4200d::kMaxAddress + 1>& table, std::int32_t index);

  TCommunicationMode mode_ = cmSerial;
  std::string serialPort_ = "COM1";
  std::string hostname_;
  std::uint16_t tcpPort_ = kDefaultTCPPort;
  std::array<std::string, rm4200d::kMaxAddress + 1> logicOn_;
  std::array<std::string, rm4200d::kMaxAddress + 1> logicOff_;
  Ref<IComPort> port_;

  std::atomic<std::int32_t> keeperMs_{10000};
  std::atomic<std::int32_t> readerMs_{10};
  std::atomic<std::int32_t> connectMs_{10000};
  std::atomic<std::int32_t> firstRetryMs_{1000};

  /// The connection lock: every use of the client. Inner to the remote's lock.
  std::recursive_mutex connection_;
  os::TcpClient client_;
  /// The buffer lock: the receive buffer. Inner to the connection lock; a leaf.
  std::mutex bufferMutex_;
  std::string buffer_;

  std::unique_ptr<TSimpleThread> keeper_;
  std::unique_ptr<TSimpleThread> reader_;
};
KES_DEFINE_CLASS(TBaseRM4200DRemote)

/// The registered console remote ("RM4200D"). Any thread.
class TRM4200DRemote final : public TBaseRM4200DRemote {
  KES_CLASS(TRM4200DRemote, TBaseRM4200DRemote)
 public:
  using TBaseRM4200DRemote::TBaseRM4200DRemote;
};
struct TRM4200DRemote::Class : ClassOf<TRM4200DRemote, TBaseRM4200DRemote::Class> {
  std::string GetClassID() const override { return "RM4200D"; }
  std::string GetClassDescription() const override { return Tr("DHD RM4200D/Series 52"); }
};
KES_CLASS_FUNCS(TRM4200DRemote)

}  // namespace kes
