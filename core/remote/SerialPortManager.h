#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/ISerialPortManager.h"
#include "core/messaging/MessageQueue.h"
#include "core/model/UpdateObject.h"
#include "platform/os/SerialDevice.h"

namespace kes {

/// The line settings of the port `section` in category "serial"; every value that cannot be
/// used is replaced (BaudRate 0, negative or not a number by 9600; 1.5 stop bits by 2) and
/// described in `warnings`. Any thread.
os::SerialSettings ReadComPortSettings(IConfiguration& config, const std::string& section,
                                       std::vector<std::string>& warnings);

/// The device a port name stands for: a path beginning with "/" as it is, "COMn" (any case,
/// n from 1) /dev/ttyS<n-1>, with `number` n (0 for a path). EMessage "Invalid port: %s"
/// for any other name. Pure.
std::string ComPortDevicePath(const std::string& name, std::int32_t& number);

/// The shared adapter of one serial device: opens it with the settings of category "serial",
/// writes in posting order on its own thread (so a blocked line stalls no caller), and announces
/// what the device's reader receives as "COMPORT_DATA" (port name, bytes). Any thread. Owned by
/// the serial port manager, not reference counted; owns its device and its queue.
class TComPortAdapter final : public TUpdateObject, public virtual IComPort {
  KES_CLASS(TComPortAdapter, TUpdateObject)
 public:
  /// `name` is the name the port was first asked for (and its settings' section); `path` the
  /// device.
  TComPortAdapter(Ref<IInstanceData> instance, std::string name, std::string path, std::int32_t number);

  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  void SetParameters(std::int32_t baudRate, std::uint8_t byteSize, char parity, float stopBits) override;
  /// The most bytes one read of the device takes, from the next open (the system sizes its own
  /// driver buffers).
  void SetRxBuffer(std::int32_t size) override;
  /// Kept only: the system sizes the driver's transmit buffer itself.
  void SetTxBuffer(std::int32_t size) override;
  /// EMessage with the device's error ("Cannot open serial port <path>: <reason>").
  void Open() override;
  void Close() override;
  /// Sending to a closed port logs an error naming the port; nothing is sent or kept.
  void SendStr(const std::string& tx) override;
  std::int32_t GetPort() override { return number_; }
  void SetDTR(bool value) override;

  bool IsOpen();
  const std::string& Name() const noexcept { return name_; }
  const std::string& DevicePath() const noexcept { return path_; }
  /// The settings the next open uses.
  os::SerialSettings Settings();

 protected:
  void CreateMessageQueue() override;

 private:
  /// The queue's handler, without the object's lock: a write may wait on a blocked line, and
  /// nothing else may wait for it.
  void HandleQueued(const Ref<IBaseMessage>& message);
  void Write(const std::string& bytes);
  void OnData(std::string bytes);
  void OnError(std::uint64_t generation, const std::string& reason);
  void Log(TLogCategory category, const std::string& text);

  const std::string name_;
  const std::string path_;
  const std::int32_t number_;
  // Serialises Open, Close, SetParameters and SetDTR; taken before the update lock, never by the
  // reader thread.
  std::mutex openMutex_;
  os::SerialSettings settings_;
  std::int32_t txBuffer_ = 1024;
  // Leaf lock of device_ and generation_: the writer copies the device under it and writes
  // without it.
  std::mutex deviceMutex_;
  std::shared_ptr<os::SerialDevice> device_;
  std::uint64_t generation_ = 0;
};
struct TComPortAdapter::Class : ClassOf<TComPortAdapter, TUpdateObject::Class> {
  bool IsReferenceCounted() const override { return false; }
};
KES_CLASS_FUNCS(TComPortAdapter)

/// The instance's serial ports: the port list found at construction and one adapter per device,
/// made on first request and kept until the manager goes (which closes every port). Any thread;
/// GetPort runs inside the manager's update. Owns its adapters.
class TSerialPortManager final : public TUpdateObject, public virtual ISerialPortManager {
  KES_CLASS(TSerialPortManager, TUpdateObject)
 public:
  explicit TSerialPortManager(Ref<IInstanceData> instance, const os::SerialPortRoots& roots = {});

  void BeforeDestruction() noexcept override;

  Ref<IStrings> GetPortList() override;
  Ref<IComPort> GetPort(const std::string& name) override;

 private:
  std::vector<std::string> portNames_;
  // By the device's real path, so that two names of one device share one adapter.
  std::map<std::string, Owned<TComPortAdapter>> adapters_;
};
KES_DEFINE_CLASS(TSerialPortManager)

}  // namespace kes
