/*
 * Drives the console over a serial line or TCP. The named operations go through SendPacket to
 * WritePacket under the remote's lock, and raise when the packet cannot go out. Serial input
 * arrives as port messages in HandleMessage, TCP input in ReaderLoop; both end in HandlePackets,
 * which announces the packets and collects logic commands to be run without that lock. KeeperLoop
 * opens and closes the TCP link to match the wanted state. Both transports share buffer_, so it is
 * emptied before either link starts.
 */
#include "remote/dhd/RM4200DRemote.h"

#include <algorithm>
#include <exception>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/tools/TextTools.h"

namespace kes {

namespace {

/// At most this many received bytes go into an error entry.
constexpr std::size_t kLoggedBytes = 64;

char Hi(std::uint16_t v) {
  return static_cast<char>(v >> 8);
}
char Lo(std::uint16_t v) {
  return static_cast<char>(v & 0xFF);
}

/// The commands of logic packets that came on the serial line, handed to the controller on the
/// instance's asynchronous thread: the dispatch thread holds the remote's lock while it handles
/// the port's data, and announcing EXECUTE takes the controller's lock, which is outer to it.
class TLogicCommandRun final : public TInstanceObject, public virtual IRunnable {
  KES_CLASS(TLogicCommandRun, TInstanceObject)
 public:
  TLogicCommandRun(Ref<IInstanceData> instance, std::vector<std::string> commands)
      : TInstanceObject(std::move(instance)), commands_(std::move(commands)) {}
  // Looks the controller up when the run starts, not when it is queued; without a controller the
  // commands are dropped.
  void Run() override {
    if (Ref<IRemoteController> controller = Instance()->GetRemoteController())
      for (const std::string& command : commands_)
        controller->ExecuteCommand(command);
  }

 private:
  std::vector<std::string> commands_;
};
KES_DEFINE_CLASS(TLogicCommandRun)

}  // namespace

TBaseRM4200DRemote::TBaseRM4200DRemote(Ref<IInstanceData> instance) : TBaseRemote(std::move(instance)) {}

TBaseRM4200DRemote::~TBaseRM4200DRemote() = default;

void TBaseRM4200DRemote::AfterConstruction() {
  TBaseRemote::AfterConstruction();
  client_.SetConnectTimeoutMs(connectMs_.load());
  // Status texts come from the thread that connects or loses the link, inside the connection
  // lock: only log (the logger takes no lock of this remote) and wake the keeper.
  client_.SetStatusCallback([this](os::TcpStatus, const std::string& text) {
    Log(lcInfo, TrFormat("DHD: %s", {text}));
    if (keeper_) keeper_->Signal();
  });
  // Both thread objects are stored before either is started, because the keeper's first pass may
  // already signal reader_ and the status callback signals keeper_.
  keeper_ = std::make_unique<TSimpleThread>(true, [this](TThreadContext& context) { KeeperLoop(context); });
  keeper_->SetName("TRM4200DRemote keeper");
  reader_ = std::make_unique<TSimpleThread>(true, [this](TThreadContext& context) { ReaderLoop(context); });
  reader_->SetName("TRM4200DRemote reader");
  keeper_->Start();
  reader_->Start();
}

// The order matters: deactivate, tell both threads to stop, wait for both, and only then take the
// client down. The threads use the client and this object's fields until WaitFor returns.
void TBaseRM4200DRemote::BeforeDestruction() noexcept {
  // Deactivate runs here, while this class is whole.
  try {
    SetActive(false);
  } catch (...) {
  }
  client_.Interrupt();
  for (TSimpleThread* thread : {keeper_.get(), reader_.get()})
    if (thread) {
      thread->Terminate();
      // Wakes a thread that sleeps in WaitForSignal, so that it sees the termination now and not
      // after its pause, which for the keeper is 10 s by default.
      thread->Signal();
    }
  for (TSimpleThread* thread : {keeper_.get(), reader_.get()})
    if (thread) thread->WaitFor();
  {
    std::lock_guard lock(connection_);
    // Removed before Disconnect, so that closing the link here no longer logs or signals the
    // keeper.
    client_.SetStatusCallback(nullptr);
    client_.Disconnect();
  }
  TBaseRemote::BeforeDestruction();
}

void TBaseRM4200DRemote::SetCommunicationMode(TCommunicationMode iValue) {
  SetValue(mode_, iValue, cdRemoteSetting);
}

void TBaseRM4200DRemote::SetSerialPort(const std::string& iValue) {
  SetValue(serialPort_, iValue, cdRemoteSetting);
}

void TBaseRM4200DRemote::SetHostname(const std::string& iValue) {
  SetValue(hostname_, iValue, cdRemoteSetting);
}

void TBaseRM4200DRemote::SetTCPPort(std::uint16_t iValue) {
  SetValue(tcpPort_, iValue, cdRemoteSetting);
}

// Answers a reference into the table, not a copy, so the caller must hold the remote's lock while
// using it: the getters do so with ReadGuard, the setters inside Updating. Indexes 0 and 4095 are
// both valid.
std::string& TBaseRM4200DRemote::Logic(std::array<std::string, rm4200d::kMaxAddress + 1>& table,
                                       std::int32_t index) {
  if (index < 0 || index > rm4200d::kMaxAddress) throw ERangeError("Range check error.");
  return table[static_cast<std::size_t>(index)];
}

std::string TBaseRM4200DRemote::GetLogicOnCommand(std::int32_t iIndex) {
  ReadGuard read(*this);
  return Logic(logicOn_, iIndex);
}

void TBaseRM4200DRemote::SetLogicOnCommand(std::int32_t iIndex, const std::string& iValue) {
  // The logic table does not restart the remote.
  Updating(*this, [&] { Logic(logicOn_, iIndex) = iValue; });
}

std::string TBaseRM4200DRemote::GetLogicOffCommand(std::int32_t iIndex) {
  ReadGuard read(*this);
  return Logic(logicOff_, iIndex);
}

void TBaseRM4200DRemote::SetLogicOffCommand(std::int32_t iIndex, const std::string& iValue) {
  Updating(*this, [&] { Logic(logicOff_, iIndex) = iValue; });
}

void TBaseRM4200DRemote::SetTiming(const TRM4200DTiming& timing) {
  keeperMs_ = timing.keeperMs;
  readerMs_ = timing.readerMs;
  connectMs_ = timing.connectMs;
  firstRetryMs_ = timing.firstRetryMs;
  // Cuts the keeper's current wait short, so a new interval does not first sit out the old one.
  // The reader reads its value afresh on each turn and needs no signal.
  if (keeper_) keeper_->Signal();
}

void TBaseRM4200DRemote::SendPacket(std::uint32_t iID, const std::string& iData) {
  Updating(*this, [&] { WritePacket(iID, iData); });
}

// Channel numbers go high byte first: number 2, left 300 and right 301 give 01 2C 02 00 01 2D. The
// zero bytes count as data, since the string is built from a list of chars.
void TBaseRM4200DRemote::SetMonitorChannel(std::uint8_t iNumber, std::uint16_t iLeft, std::uint16_t iRight) {
  SendPacket(rm4200d::kSetMonitorChannelID,
             {Hi(iLeft), Lo(iLeft), static_cast<char>(iNumber), '\0', Hi(iRight), Lo(iRight)});
}

void TBaseRM4200DRemote::SetPFL(std::uint16_t iChannel, bool iValue, bool iAutoMute) {
  SendPacket(rm4200d::kSetPFLID, {Hi(iChannel), Lo(iChannel), static_cast<char>(iValue ? 1 : 0),
                                  static_cast<char>(iAutoMute ? 1 : 0)});
}

// Uses the same ID as SetPFL; the empty data alone tells the two packets apart.
void TBaseRM4200DRemote::SetAllPFLOff() {
  SendPacket(rm4200d::kSetPFLID, {});
}

void TBaseRM4200DRemote::SetFaderOn(std::uint16_t iChannel, bool iValue) {
  SendPacket(rm4200d::kSetFaderOnID, {Hi(iChannel), Lo(iChannel), static_cast<char>(iValue ? 1 : 0)});
}

void TBaseRM4200DRemote::SetLogic(std::uint16_t iAddress, bool iValue) {
  SendPacket(rm4200d::kLogicID, {Hi(iAddress), Lo(iAddress), static_cast<char>(iValue ? 1 : 0)});
}

// The packet is announced before any check, so observers also see packets that are then refused.
// Each call of fail throws, which is why the code below a failed check does not run.
void TBaseRM4200DRemote::WritePacket(std::uint32_t id, const std::string& data) {
  SendMessageWithData(kRM4200DSendMessage, {Variant(static_cast<std::int32_t>(id)), Variant(data)});
  auto fail = [](const std::string& why) {
    throw EMessage(TrFormat("RM4200D: Cannot send packet: %s", {why}));
  };
  // Must come before the packet is built: the TCP builder cuts everything to 16 bytes and would
  // lose the end of longer data silently.
  if (data.size() > rm4200d::kMaxData) fail(Tr("Data is too long."));
  if (!Working()) fail(Tr("Remote is not active."));
  if (mode_ == cmTCP) {
    const std::string packet = BuildRM4200DTcpPacket(id, data);
    // Held over both the check and the write, so the keeper cannot close the link between them.
    std::lock_guard lock(connection_);
    if (!client_.IsOpen()) fail(Tr("TCP connection is not open."));
    try {
      client_.Write(packet);
    } catch (const os::TcpError& e) {
      fail(e.what());
    }
  } else {
    if (!port_) fail(Tr("Serial port is not open."));
    port_->SendStr(BuildRM4200DSerialFrame(id, data));
  }
}

// Every packet is announced, but only logic packets with exactly three data bytes go on to the
// table. Data 01 05 01 means address 1 * 256 + 5 = 261 and picks its on command; a last byte other
// than 1 picks the off command.
void TBaseRM4200DRemote::HandlePackets(const std::vector<TRM4200DPacket>& packets,
                                       std::vector<std::string>& commands) {
  for (const TRM4200DPacket& packet : packets) {
    SendMessageWithData(kRM4200DReceiveMessage,
                        {Variant(static_cast<std::int32_t>(packet.id)), Variant(packet.data)});
    if (packet.id != rm4200d::kLogicID || packet.data.size() != 3) continue;
    const std::int32_t address =
        static_cast<std::uint8_t>(packet.data[0]) * 256 + static_cast<std::uint8_t>(packet.data[1]);
    // Two bytes can hold up to 65535, so this keeps the index inside the tables. Address 0 is
    // skipped too, although the tables and the configuration have an entry for it.
    if (address < 1 || address > rm4200d::kMaxAddress) continue;
    const std::string& command = packet.data[2] == 1 ? logicOn_[static_cast<std::size_t>(address)]
                                                     : logicOff_[static_cast<std::size_t>(address)];
    if (!command.empty()) commands.push_back(command);
  }
}

void TBaseRM4200DRemote::RunCommands(const std::vector<std::string>& commands) {
  if (commands.empty()) return;
  // The console's logic states go straight to the controller's ExecuteCommand, not through
  // REMOTE_COMMAND as other remotes' input does: observers of REMOTE_COMMAND do not see them.
  // Called by the reader after the remote's lock is released: the controller's lock is outer to
  // it (the serial path goes through TLogicCommandRun for the same reason).
  Ref<IRemoteController> controller = Instance()->GetRemoteController();
  if (!controller) return;
  for (const std::string& command : commands)
    controller->ExecuteCommand(command);
}

// Takes only data of the port now in use: the sender's ID rejects other ports, and port_ is null
// after Deactivate, so a message still queued then is ignored.
void TBaseRM4200DRemote::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseRemote::HandleMessage(message);
  if (message->GetMessageType() != kComPortDataMessage || message->GetDataCount() < 2 || !port_ ||
      message->GetSender() != port_->GetObjectID())
    return;
  SerialDataReceived(message->GetData(1).AsString());
}

void TBaseRM4200DRemote::SerialDataReceived(const std::string& bytes) {
  std::vector<std::string> commands;
  Updating(*this, [&] {
    TRM4200DSerialResult result;
    {
      // Covers just the append and the parsing, so the buffer lock is free again before the port
      // is written and observers are told.
      std::lock_guard lock(bufferMutex_);
      buffer_ += bytes;
      result = TakeRM4200DSerialFrames(buffer_);
    }
    try {
      // Answers go out before the packets are handled, so an error in handling does not keep the
      // ACK from the console. Commands collected before such an error still run.
      if (!result.replies.empty() && port_) port_->SendStr(result.replies);
      HandlePackets(result.packets, commands);
    } catch (const std::exception& e) {
      Log(lcError, TrFormat("RM4200D Error: %s, Data: %s",
                            {e.what(), BytesToHexStr(std::string_view(bytes).substr(0, kLoggedBytes))}));
    }
  });
  if (!commands.empty()) Instance()->ExecuteAsync(Make<TLogicCommandRun>(Instance(), std::move(commands)));
}

void TBaseRM4200DRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  // Any other text, or a missing key, leaves the current mode as it is.
  const std::string mode = config->ReadString(category, section, "CommunicationMode", "");
  if (mode == "Serial") mode_ = cmSerial;
  if (mode == "TCP") mode_ = cmTCP;
  serialPort_ = config->ReadString(category, section, "SerialPort", serialPort_);
  hostname_ = config->ReadString(category, section, "Hostname", hostname_);
  // Read as 32 bits and checked before narrowing; 70000 would otherwise wrap to port 4464.
  const std::int32_t port = config->ReadInteger(category, section, "TCPPort", tcpPort_);
  if (port >= 1 && port <= 65535)
    tcpPort_ = static_cast<std::uint16_t>(port);
  else
    Log(lcWarning, TrFormat("RM4200D: TCP port %s out of range, %s kept",
                            {std::to_string(port), std::to_string(tcpPort_)}));
  for (std::int32_t i = 0; i <= rm4200d::kMaxAddress; ++i) {
    auto& on = logicOn_[static_cast<std::size_t>(i)];
    auto& off = logicOff_[static_cast<std::size_t>(i)];
    on = config->ReadString(category, section, "LogicOn" + std::to_string(i), on);
    off = config->ReadString(category, section, "LogicOff" + std::to_string(i), off);
  }
}

void TBaseRM4200DRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "CommunicationMode", mode_ == cmTCP ? "TCP" : "Serial");
  config->WriteString(category, section, "SerialPort", serialPort_);
  config->WriteString(category, section, "Hostname", hostname_);
  config->WriteInteger(category, section, "TCPPort", tcpPort_);
  // Emptied commands lose their keys, which a later load would bring back otherwise.
  for (std::int32_t i = 0; i <= rm4200d::kMaxAddress; ++i)
    for (auto [table, key] : {std::pair{&logicOn_, "LogicOn"}, std::pair{&logicOff_, "LogicOff"}}) {
      const std::string& command = (*table)[static_cast<std::size_t>(i)];
      const std::string name = key + std::to_string(i);
      if (command.empty())
        config->DeleteKey(category, section, name);
      else
        config->WriteString(category, section, name, command);
    }
}

// In TCP mode this returns without waiting for the link, so an unreachable host is not an error
// here: the keeper logs it and tries again. A serial port that cannot be opened raises at once.
void TBaseRM4200DRemote::Activate() {
  TBaseRemote::Activate();
  if (mode_ == cmTCP) {
    keeper_->Signal();
    return;
  }
  {
    std::lock_guard lock(bufferMutex_);
    // Drops the rest of an earlier session, which would otherwise be joined to the first new
    // frame.
    buffer_.clear();
  }
  try {
    Ref<ISerialPortManager> manager = Instance()->GetSerialPortManager();
    if (!manager) throw EMessage("No serial port manager attached to instance.");
    Ref<IComPort> port = manager->GetPort(serialPort_);
    port->Open();
    messageQueue_->Observe(Ref<IObservable>(port));
    // Set last, so that a failure in opening or observing leaves port_ null, and with it sending
    // and receiving refused.
    port_ = std::move(port);
  } catch (const Exception& e) {
    // Raised rather than kept "active without a port": the remote shows inactive like every
    // other serial remote.
    throw EMessage(TrFormat("Error opening serial port for %s: %s", {GetCaption(), e.Message()}));
  }
}

void TBaseRM4200DRemote::Deactivate() {
  TBaseRemote::Deactivate();
  // Signalled in either mode; the keeper's next pass finds the link no longer wanted and closes it
  // if it is open.
  keeper_->Signal();
  if (!port_) return;
  messageQueue_->Unobserve(Ref<IObservable>(port_));
  // The port stays open for other users of the shared adapter (remote/README.md).
  port_ = nullptr;
}

void TBaseRM4200DRemote::Log(TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(category, text);
}

void TBaseRM4200DRemote::KeeperLoop(TThreadContext& context) {
  std::int32_t retryMs = 0;
  while (!context.Terminated()) {
    bool failed = false;
    try {
      failed = KeeperPass();
    } catch (const std::exception& e) {
      Log(lcError, TrFormat("DHD: %s", {e.what()}));
    }
    // After a failed connect the next try comes after 1 s, doubling up to the keeper's pass; a
    // connect resets the pause.
    const std::int32_t keeperMs = keeperMs_.load();
    // With the defaults, repeated failures wait 1000, 2000, 4000, 8000 and then 10000 ms each
    // time. An exception that leaves KeeperPass counts as no failed connect and waits the full
    // pass.
    retryMs = failed ? std::min(keeperMs, retryMs == 0 ? firstRetryMs_.load() : retryMs * 2) : 0;
    context.WaitForSignal(failed ? retryMs : keeperMs);
  }
}

// Copies the settings under the remote's lock and lets go of it before connecting, so a connect
// that runs into its time-out does not hold that lock.
bool TBaseRM4200DRemote::KeeperPass() {
  bool want;
  std::string host;
  std::uint16_t port;
  {
    ReadGuard read(*this);
    want = Working() && mode_ == cmTCP;
    host = hostname_;
    port = tcpPort_;
  }
  std::string error;
  {
    std::lock_guard lock(connection_);
    if (!want && client_.IsOpen()) {
      client_.Disconnect();
      std::lock_guard buffer(bufferMutex_);
      buffer_.clear();
    } else if (want && !client_.IsOpen()) {
      {
        std::lock_guard buffer(bufferMutex_);
        // TCP packets carry no start mark and are cut every 16 bytes from the front of the buffer;
        // a partial packet of the old link would shift every packet of the new one.
        buffer_.clear();
      }
      try {
        client_.SetHost(host);
        client_.SetPort(port);
        client_.SetConnectTimeoutMs(connectMs_.load());
        client_.Connect();
        // Ends the reader's wait for an open link.
        if (reader_) reader_->Signal();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
  }
  if (error.empty()) return false;
  Log(lcError, TrFormat("DHD: %s", {error}));
  return true;
}

void TBaseRM4200DRemote::ReaderLoop(TThreadContext& context) {
  while (!context.Terminated()) {
    std::vector<TRM4200DPacket> packets;
    try {
      if (!client_.IsOpen()) {
        context.WaitForSignal(readerMs_.load());
        continue;
      }
      // Waits without the connection lock, so senders and the keeper can use the link meanwhile.
      // The link may go down during the wait, hence the second check once the lock is held.
      client_.WaitReadable(readerMs_.load());
      std::lock_guard lock(connection_);
      if (!client_.Connected()) continue;
      std::string bytes = client_.TakeInput();
      if (bytes.empty()) continue;
      // Both locks end with the try block, before Updating takes the remote's lock below. Holding
      // them longer would reverse the order in which WritePacket takes them and could deadlock.
      std::lock_guard buffer(bufferMutex_);
      buffer_ += bytes;
      packets = TakeRM4200DTcpPackets(buffer_);
    } catch (const std::exception& e) {
      Log(lcError, TrFormat("DHD: %s", {e.what()}));
    }
    // Also the case when fewer than 16 bytes have come together; they stay in buffer_ for the next
    // turn.
    if (packets.empty()) continue;
    std::vector<std::string> commands;
    try {
      Updating(*this, [&] { HandlePackets(packets, commands); });
    } catch (const std::exception& e) {
      Log(lcError, TrFormat("DHD: %s", {e.what()}));
    }
    RunCommands(commands);
  }
}

}  // namespace kes
