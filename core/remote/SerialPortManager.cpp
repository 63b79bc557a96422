/*
 * Gives out one shared adapter per serial device and moves bytes between it and the message
 * system. GetPort resolves the name to a device and creates the adapter, which reads its settings;
 * the device is opened separately by Open. Outgoing text goes from SendStr through the adapter's
 * queue to HandleQueued and Write; incoming bytes go from the device's reader to OnData. A reader
 * failure takes the queue as well. Where both mutexes are needed, openMutex_ is taken before
 * deviceMutex_, and deviceMutex_ is released before any call into the device.
 */
#include "core/remote/SerialPortManager.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/messaging/Message.h"
#include "core/object/Exceptions.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/Numbers.h"
#include "core/types/Trim.h"

namespace kes {

namespace {

/// The internal message of the reader's failure: parameter 0 the device generation, 1 the reason.
constexpr std::string_view kComPortErrorMessage = "COMPORT_ERROR";

std::string Upper(std::string_view text) {
  std::string result(text);
  // toupper needs a value in the range of unsigned char; a negative char would be undefined
  // behaviour.
  for (char& c : result)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace

os::SerialSettings ReadComPortSettings(IConfiguration& config, const std::string& section,
                                       std::vector<std::string>& warnings) {
  os::SerialSettings settings;
  const std::string baudText = config.ReadString(ccSerial, section, "BaudRate", "9600");
  std::int32_t baud = 0;
  if (!TryStrToInt(TrimBlanks(baudText), baud) || baud <= 0) {
    warnings.push_back(TrFormat("Serial port %s: invalid BaudRate \"%s\", using 9600", {section, baudText}));
    baud = 9600;
  }
  settings.baudRate = baud;
  // Clamped to the two sizes in use: 5 becomes 7 and 9 becomes 8.
  settings.byteSize = std::clamp(config.ReadInteger(ccSerial, section, "ByteSize", 8), 7, 8);
  const std::string parity = Upper(TrimBlanks(config.ReadString(ccSerial, section, "Parity", "N")));
  // Only the first letter counts, so "even" gives 'E'; an empty or unknown text ends as 'N'.
  settings.parity = parity.empty() ? 'N' : parity[0];
  if (settings.parity != 'E' && settings.parity != 'O' && settings.parity != 'M' && settings.parity != 'S')
    settings.parity = 'N';
  const std::string stopBits(TrimBlanks(config.ReadString(ccSerial, section, "StopBits", "1")));
  if (stopBits == "2") {
    settings.stopBits = os::SerialStopBits::Two;
  } else if (stopBits == "1.5" || stopBits == "1,5") {
    settings.stopBits = os::SerialStopBits::OneAndHalf;
    warnings.push_back(TrFormat("Serial port %s: 1.5 stop bits are not available, using 2", {section}));
  } else {
    settings.stopBits = os::SerialStopBits::One;
  }
  settings.rxBuffer = config.ReadInteger(ccSerial, section, "RxBuffer", 1024);
  return settings;
}

std::string ComPortDevicePath(const std::string& name, std::int32_t& number) {
  number = 0;
  if (name.starts_with('/')) return name;
  std::int32_t n = 0;
  // The length test comes first, so a bare "COM" never gets to the digit test. "com3" gives number
  // 3 and /dev/ttyS2; "COM0" fails n >= 1 and falls through to the exception.
  if (name.size() > 3 && Upper(name.substr(0, 3)) == "COM" && IsAllDigits(name.substr(3)) &&
      TryStrToInt(name.substr(3), n) && n >= 1) {
    number = n;
    return "/dev/ttyS" + std::to_string(n - 1);
  }
  throw EMessage(TrFormat("Invalid port: %s", {name}));
}

TComPortAdapter::TComPortAdapter(Ref<IInstanceData> instance, std::string name, std::string path,
                                 std::int32_t number)
    : TUpdateObject(std::move(instance)), name_(std::move(name)), path_(std::move(path)), number_(number) {}

void TComPortAdapter::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TThreadMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

void TComPortAdapter::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  messageQueue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleQueued(message); });
  std::vector<std::string> warnings;
  if (Ref<IConfiguration> config = Instance()->GetConfig()) {
    settings_ = ReadComPortSettings(*config, name_, warnings);
    txBuffer_ = config->ReadInteger(ccSerial, name_, "TxBuffer", 1024);
  }
  for (const std::string& warning : warnings)
    Log(lcWarning, warning);
}

void TComPortAdapter::BeforeDestruction() noexcept {
  // The reader and a waiting write end before the queue goes: neither may reach it afterwards.
  Close();
  TUpdateObject::BeforeDestruction();
}

os::SerialSettings TComPortAdapter::Settings() {
  std::lock_guard lock(openMutex_);
  return settings_;
}

bool TComPortAdapter::IsOpen() {
  std::lock_guard lock(deviceMutex_);
  return device_ != nullptr;
}

void TComPortAdapter::Open() {
  std::lock_guard lock(openMutex_);
  if (IsOpen()) return;
  auto device = std::make_shared<os::SerialDevice>();
  std::uint64_t generation;
  {
    std::lock_guard deviceLock(deviceMutex_);
    // Numbered before the device opens, because the error callback captures the number. A failed
    // open uses up its number, which is fine since the numbers are only compared for equality.
    generation = ++generation_;
  }
  try {
    device->Open(
        path_, settings_, [this](std::string bytes) { OnData(std::move(bytes)); },
        [this, generation](const std::string& reason) { OnError(generation, reason); });
  } catch (const os::SerialError& e) {
    throw EMessage(e.what());
  }
  // Published only after a successful open, so device_ never holds a device that failed to open.
  // openMutex_ is still held, so the handling of an early reader error waits until device_ is set.
  std::lock_guard deviceLock(deviceMutex_);
  device_ = std::move(device);
}

void TComPortAdapter::Close() {
  std::lock_guard lock(openMutex_);
  std::shared_ptr<os::SerialDevice> device;
  {
    std::lock_guard deviceLock(deviceMutex_);
    device = std::move(device_);
    device_ = nullptr;
  }
  // Outside the update lock: the reader may be waiting for it to announce its last chunk.
  if (device) device->Close();
}

// Updates the stored settings first, then applies them to the device if one is open. An unusable
// baud rate, parity or stop bit value leaves the old one in place, while the byte size is clamped
// to 7 or 8. If Apply fails, the new settings stay stored and the next Open uses them.
void TComPortAdapter::SetParameters(std::int32_t baudRate, std::uint8_t byteSize, char parity,
                                    float stopBits) {
  std::lock_guard lock(openMutex_);
  if (baudRate > 0) settings_.baudRate = baudRate;
  settings_.byteSize = std::clamp<int>(byteSize, 7, 8);
  switch (parity) {
    case 'E':
    case 'M':
    case 'N':
    case 'O':
    case 'S':
      settings_.parity = parity;
      break;
    default:
      break;
  }
  // Exact comparison works here, since 1.0, 1.5 and 2.0 have exact float representations.
  if (stopBits == 1.0f) {
    settings_.stopBits = os::SerialStopBits::One;
  } else if (stopBits == 1.5f) {
    settings_.stopBits = os::SerialStopBits::OneAndHalf;
  } else if (stopBits == 2.0f) {
    settings_.stopBits = os::SerialStopBits::Two;
  }
  std::shared_ptr<os::SerialDevice> device;
  {
    std::lock_guard deviceLock(deviceMutex_);
    device = device_;
  }
  if (!device) return;
  try {
    device->Apply(settings_);
  } catch (const os::SerialError& e) {
    throw EMessage("COM Error " + name_ + ": " + e.what());
  }
}

void TComPortAdapter::SetRxBuffer(std::int32_t size) {
  std::lock_guard lock(openMutex_);
  settings_.rxBuffer = size;
}

void TComPortAdapter::SetTxBuffer(std::int32_t size) {
  std::lock_guard lock(openMutex_);
  txBuffer_ = size;
}

void TComPortAdapter::SetDTR(bool value) {
  std::lock_guard lock(openMutex_);
  std::shared_ptr<os::SerialDevice> device;
  {
    std::lock_guard deviceLock(deviceMutex_);
    device = device_;
  }
  // Unlike the line settings, the DTR state is not stored for a later open, so a closed port is an
  // error.
  if (!device) throw EMessage(TrFormat("Port not open: %s", {name_}));
  try {
    device->SetDTR(value);
  } catch (const os::SerialError& e) {
    throw EMessage("COM Error " + name_ + ": " + e.what());
  }
}

// Returns once the text is posted; a failed write shows up in the log, not at the caller. Without
// a dispatcher nothing is sent.
void TComPortAdapter::SendStr(const std::string& tx) {
  if (Ref<IMessageDispatcher> dispatcher = Instance()->GetMessageDispatcher())
    dispatcher->PostMessage(messageQueue_->GetHandle(),
                            MakeMessage(std::string(kComPortSendDataMessage), GetObjectID(), {Variant(tx)}));
}

void TComPortAdapter::HandleQueued(const Ref<IBaseMessage>& message) {
  const std::string type = message->GetMessageType();
  if (type == kComPortSendDataMessage && message->GetDataCount() >= 1) {
    Write(message->GetData(0).AsString());
  } else if (type == kComPortErrorMessage && message->GetDataCount() >= 2) {
    const auto generation = static_cast<std::uint64_t>(message->GetData(0).AsInt64());
    Log(lcError, TrFormat("COM Error %s: %s", {name_, message->GetData(1).AsString()}));
    // Closed here, not in the reader, which cannot wait for itself; only the device that failed
    // is closed, not one opened again since.
    std::lock_guard lock(openMutex_);
    std::shared_ptr<os::SerialDevice> device;
    {
      std::lock_guard deviceLock(deviceMutex_);
      // If device 1 fails and the port is reopened as 2 before this message is handled, 2 differs
      // from 1 and the new device stays open. After a plain Close device_ is already null, so
      // nothing is left to close.
      if (generation_ == generation) device = std::exchange(device_, nullptr);
    }
    if (device) device->Close();
  }
}

void TComPortAdapter::Write(const std::string& bytes) {
  // The shared pointer copy keeps the device object alive if Close drops device_ during the write.
  // No mutex is held while writing, so Close can go ahead even when the line is blocked.
  std::shared_ptr<os::SerialDevice> device;
  {
    std::lock_guard deviceLock(deviceMutex_);
    device = device_;
  }
  std::string error;
  const os::SerialDevice::WriteResult result =
      device ? device->Write(bytes, error) : os::SerialDevice::WriteResult::NotOpen;
  if (result == os::SerialDevice::WriteResult::NotOpen) {
    Log(lcError, TrFormat("Port not open: %s", {name_}));
  } else if (result == os::SerialDevice::WriteResult::Failed) {
    Log(lcError, TrFormat("COM Error %s: %s", {name_, error}));
  }
}

void TComPortAdapter::OnData(std::string bytes) {
  SendMessageWithData(kComPortDataMessage, {Variant(name_), Variant(std::move(bytes))});
}

void TComPortAdapter::OnError(std::uint64_t generation, const std::string& reason) {
  if (Ref<IMessageDispatcher> dispatcher = Instance()->GetMessageDispatcher())
    dispatcher->PostMessage(messageQueue_->GetHandle(),
                            MakeMessage(std::string(kComPortErrorMessage), GetObjectID(),
                                        {Variant(static_cast<std::int64_t>(generation)), Variant(reason)}));
}

void TComPortAdapter::Log(TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(category, text);
}

TSerialPortManager::TSerialPortManager(Ref<IInstanceData> instance, const os::SerialPortRoots& roots)
    : TUpdateObject(std::move(instance)), portNames_(os::ListSerialPorts(roots)) {}

void TSerialPortManager::BeforeDestruction() noexcept {
  std::map<std::string, Owned<TComPortAdapter>> adapters;
  BeginUpdate();
  adapters.swap(adapters_);
  try {
    EndUpdate();
  } catch (...) {  // nothing changed that could fail to announce
  }
  // Outside the manager's lock: each adapter waits for its threads.
  adapters.clear();
  TUpdateObject::BeforeDestruction();
}

Ref<IStrings> TSerialPortManager::GetPortList() {
  Ref<TStringsAdapter> list = TStringsAdapter::Create();
  for (const std::string& name : portNames_)
    list->Add(name);
  return list;
}

Ref<IComPort> TSerialPortManager::GetPort(const std::string& name) {
  std::int32_t number = 0;
  const std::string path = ComPortDevicePath(name, number);
  std::error_code ec;
  // Follows links, so COM1 and a link to /dev/ttyS0 end up with one key. If the path cannot be
  // resolved, for instance because the device does not exist, the unresolved path is the key and
  // no error is raised here.
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  const std::string key = ec ? path : real.string();
  return Updating(*this, [&] {
    Owned<TComPortAdapter>& adapter = adapters_[key];
    // The first request decides name and number: after COM1, asking for /dev/ttyS0 returns the
    // adapter named COM1, with that settings section.
    if (!adapter) adapter = MakeOwned<TComPortAdapter>(Instance(), name, key, number);
    // The adapter is not reference counted, so this reference does not keep it alive past the
    // manager.
    return Ref<IComPort>(adapter.get());
  });
}

}  // namespace kes
