/*
 * Turns pin changes on an I/O board into remote commands and lets callers drive pins themselves.
 * Activate finds the board by serial number, marks the pins that have commands in mask_ and opens
 * the device with callbacks that post to the remote's own queue. HandleMessage drops what belongs
 * to an earlier opening and hands reports to Report, which compares them with state_ and sends the
 * commands. SetPort changes the same state_ and writes it out combined with mask_, so state_
 * serves both as the last known input and as the output latch.
 */
#include "remote/iowarrior/IOWarriorRemote.h"

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/tools/StringsAdapter.h"
#include "platform/os/IOWarriorDevice.h"

namespace kes {

namespace {

/// Posted by the reader thread to the remote's own queue: the opening's generation, then the
/// report's bytes; a lost board carries its text instead.
constexpr std::string_view kIOWarriorReportMessage = "IOWARRIOR_REPORT";
constexpr std::string_view kIOWarriorErrorMessage = "IOWARRIOR_ERROR";

std::string Key(const char* name, int n) {
  return name + std::to_string(n);
}

}  // namespace

std::int32_t IOWarriorPorts(std::uint32_t vendor, std::uint32_t product, std::uint32_t inputLength) noexcept {
  // The vendor is tested for the first kind only, as the boards' table has it.
  if (vendor == 0x07C0 && product == 0x1501 && inputLength == 3) return 2;
  // The length counts a report-ID byte, so the ports are one fewer: 5 gives 4 here, and 7 or 8
  // gives 6 or 7 below, which stays within kMaxPorts.
  if (product == 0x1500 && inputLength == 5) return 4;
  if (product == 0x1503 && (inputLength == 7 || inputLength == 8))
    return static_cast<std::int32_t>(inputLength) - 1;
  return 0;
}

TIOWarriorRemote::TIOWarriorRemote(Ref<IInstanceData> instance) : TBaseRemote(std::move(instance)) {}

// Defined here, where the device class is complete: the header merely declares that class, and
// unique_ptr needs the full type to delete it.
TIOWarriorRemote::~TIOWarriorRemote() = default;

void TIOWarriorRemote::SetSerial(const std::string& value) {
  Updating(*this, [&] { SetValue(serial_, value, cdRemoteSetting); });
}

Ref<IStrings> TIOWarriorRemote::GetPortOn() {
  return TStringsAdapter::CreateWrapper(&on_, Ref<IMutex>(CurrentMutex()));
}

Ref<IStrings> TIOWarriorRemote::GetPortOff() {
  return TStringsAdapter::CreateWrapper(&off_, Ref<IMutex>(CurrentMutex()));
}

// A pin past the end of the list yields an empty string, so a list shorter than the board's pins
// needs no padding. A negative pin is not checked for.
const std::string& TIOWarriorRemote::Command(const TStringList& list, int pin) {
  static const std::string kNone;
  return pin < list.Count() ? list.Get(pin) : kNone;
}

void TIOWarriorRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  const std::string serial = config->ReadString(category, section, "Serial", "");
  if (serial != serial_) changeFlags_ |= cdRemoteSetting;
  serial_ = serial;
  on_.Clear();
  off_.Clear();
  // Blank entries are added too, so that the index in each list stays equal to the pin number.
  for (int pin = 0; pin < kPins; ++pin) {
    on_.Add(config->ReadString(category, section, Key("On", pin), ""));
    off_.Add(config->ReadString(category, section, Key("Off", pin), ""));
  }
}

void TIOWarriorRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "Serial", serial_);
  for (int pin = 0; pin < on_.Count(); ++pin)
    if (!on_.Get(pin).empty()) config->WriteString(category, section, Key("On", pin), on_.Get(pin));
  for (int pin = 0; pin < off_.Count(); ++pin)
    if (!off_.Get(pin).empty()) config->WriteString(category, section, Key("Off", pin), off_.Get(pin));
}

void TIOWarriorRemote::Activate() {
  os::IOWarriorProvider& provider = os::IOWarriorProviderNow();
  std::string path;
  std::int32_t ports = 0;
  // The first recognised board with the wanted serial number wins. The driver's report size leaves
  // out the report-ID byte that IOWarriorPorts counts, hence the + 1.
  for (const os::IOWarriorEntry& entry : os::ListIOWarriors(os::IOWarriorDir(), provider)) {
    const std::int32_t n = IOWarriorPorts(entry.info.vendor, entry.info.product, entry.info.reportSize + 1);
    if (n == 0 || entry.info.serial != serial_) continue;
    path = entry.path;
    ports = n;
    break;
  }
  if (path.empty()) throw EMessage("IOWarrior device not found.");
  mask_.assign(static_cast<std::size_t>(ports), 0);
  // Pins are active low, so each one starts as not pulled. A pin that is already low in the first
  // report therefore sends its On command, while a high one sends nothing.
  state_.fill(0xFF);
  // A set mask bit marks an input, which SetPort keeps high in what it writes. A command for pin
  // 10, for instance, sets 0x04 in byte 1.
  for (int pin = 0; pin < ports * 8; ++pin)
    if (!Command(on_, pin).empty() || !Command(off_, pin).empty())
      mask_[static_cast<std::size_t>(pin / 8)] =
          static_cast<std::uint8_t>(mask_[static_cast<std::size_t>(pin / 8)] | (1u << (pin % 8)));

  // The callbacks keep this number by value and send it with each message, so HandleMessage can
  // tell this opening from earlier ones.
  const std::int32_t generation = ++generation_;
  Ref<IMessageDispatcher> dispatcher = Instance()->GetMessageDispatcher();
  const TMessageHandle queue = messageQueue_->GetHandle();
  const TObjectID self = GetObjectID();
  // The reader thread only posts: it never takes this remote's lock, which Deactivate holds
  // while it stops the reader.
  auto post = [dispatcher, queue, self, generation](std::string_view type, std::string payload) {
    try {
      dispatcher->PostMessage(queue,
                              MakeMessage(std::string(type), self, {Variant(generation), Variant(payload)}));
    } catch (...) {  // the dispatcher is shutting down: the input goes nowhere
    }
  };
  // Held locally until Open succeeds, because HandleMessage and SetPort take a non-null device_ to
  // mean an open board.
  auto device = std::make_unique<os::IOWarriorDevice>();
  try {
    device->Open(
        path, provider, [post](std::string report) { post(kIOWarriorReportMessage, std::move(report)); },
        [post, path](const std::string& reason) { post(kIOWarriorErrorMessage, path + ": " + reason); });
  } catch (const os::IOWarriorError& e) {
    throw EMessage(e.what());
  }
  device_ = std::move(device);
}

void TIOWarriorRemote::Deactivate() {
  if (!device_) return;
  device_->Close();
  device_.reset();
  // Makes reports still in the queue stale: if the opening had number 1, this gives 2 and the next
  // Activate 3, so a late report carrying 1 matches neither.
  ++generation_;
}

void TIOWarriorRemote::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseRemote::HandleMessage(message);
  const std::string type = message->GetMessageType();
  // The data count is tested before the items are read, and messages of other types or from other
  // senders end here after the base class has seen them.
  if ((type != kIOWarriorReportMessage && type != kIOWarriorErrorMessage) ||
      message->GetSender() != GetObjectID() || message->GetDataCount() < 2 ||
      message->GetData(0).AsInteger() != generation_ || !device_)
    return;
  if (type == kIOWarriorErrorMessage) {
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, TrFormat("IOWarrior: %s", {message->GetData(1).AsString()}));
    return;
  }
  Report(message->GetData(1).AsString());
}

// Compares each port with state_ and sends one command per changed pin, lowest pin first. From
// 0xFF, a byte of 0xFE differs in bit 0, which is now low, so port 0 sends "On0"; a return to 0xFF
// sends "Off0". A report shorter than the mask leaves the remaining ports as they were, and extra
// bytes are ignored.
void TIOWarriorRemote::Report(const std::string& report) {
  // The driver's reports carry no report-ID byte: byte i is port i.
  const std::size_t ports = std::min(report.size(), mask_.size());
  for (std::size_t i = 0; i < ports; ++i) {
    // The inner cast stops a signed char from extending its sign, which would set high bits in the
    // comparison and make an unchanged byte look changed.
    const auto now = static_cast<unsigned>(static_cast<std::uint8_t>(report[i]));
    const unsigned changed = now ^ state_[i];
    if (changed == 0) continue;
    state_[i] = static_cast<std::uint8_t>(now);
    for (int j = 0; j < 8; ++j) {
      if (((changed >> j) & 1u) == 0) continue;
      const int pin = static_cast<int>(i) * 8 + j;
      SendRemoteCommand(Command((now >> j) & 1u ? off_ : on_, pin));
    }
  }
}

bool TIOWarriorRemote::GetPort(std::int32_t port) {
  // Rejects the same ports as SetPort: 55 / 8 is 6 and passes, 56 / 8 is 7 and throws.
  if (port < 0 || port / 8 > kMaxPorts - 1) throw ERangeError("Range check error.");
  // The reports change the pins in the remote's message handling, under its lock.
  ReadGuard guard(*this);
  return ((state_[static_cast<std::size_t>(port / 8)] >> (port % 8)) & 1u) == 0;
}

void TIOWarriorRemote::SetPort(std::int32_t port, bool value) {
  if (port < 0 || port >= kPins) throw ERangeError("Range check error.");
  Updating(*this, [&] {
    if (!device_) throw EMessage("IOWarrior device not active.");
    std::uint8_t& byte = state_[static_cast<std::size_t>(port / 8)];
    const auto bit = static_cast<std::uint8_t>(1u << (port % 8));
    // True pulls the pin low, matching GetPort: setting port 10 clears 0x04 in byte 1, turning
    // 0xFF into 0xFB. As state_ then already holds the new level, a report that shows it sends no
    // command.
    byte = value ? static_cast<std::uint8_t>(byte & ~bit) : static_cast<std::uint8_t>(byte | bit);
    std::string report;
    // The board takes its ports together, so the whole latch is sent, one byte per port of the
    // open board.
    for (std::size_t i = 0; i < mask_.size(); ++i)
      report += static_cast<char>(mask_[i] | state_[i]);
    try {
      device_->Write(report);
    } catch (const os::IOWarriorError& e) {
      throw EMessage(e.what());
    }
  });
}

std::string TIOWarriorRemote::DoGetCaption() {
  return TrFormat("%s (%s)", {ClassType().GetClassDescription(), serial_});
}

}  // namespace kes
