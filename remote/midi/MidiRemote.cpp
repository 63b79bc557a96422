/*
 * Turns the bytes of one MIDI input device into broadcast messages and remote commands. Activate
 * opens the port with callbacks that only post to the remote's own queue; HandleMessage takes the
 * posts out again, drops stale ones and passes the bytes to Received, which announces them and
 * compares short messages with the event list. The list pairs a command text with a 32-bit pattern
 * and is stored as numbered Message and Action keys. The generation number ties each queued post
 * to the opening that produced it, so it has to change whenever the port is opened or closed.
 */
#include "remote/midi/MidiRemote.h"

#include <cstdio>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/tools/StringsAdapter.h"
#include "core/types/Numbers.h"
#include "platform/os/MidiInput.h"

namespace kes {

namespace {

/// Posted by the MIDI library's thread to the remote's own queue: the opening's generation and
/// the message bytes; a failure of the MIDI system carries its text instead.
constexpr std::string_view kMidiInputMessage = "MIDI_INPUT";
constexpr std::string_view kMidiErrorMessage = "MIDI_ERROR";

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, as it would then be found at every
// position and the loop would not end.
void ReplaceAll(std::string& text, std::string_view what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string NumberedKey(const char* name, std::int32_t n) {
  return name + std::to_string(n);
}

}  // namespace

// The mask 0x7F on data byte 1 keeps the "<" flag in bit 15 out of the comparison. For example
// 0x00903C40 matches only 90 3C 40, while 0x00903C80 has the ">" flag with threshold 0 and matches
// 90 3C with any data byte 2 from 1 up. The status is compared whole, channel included, so a
// pattern for 90 does not match 91.
bool MidiPatternMatches(std::uint32_t pattern, std::uint8_t status, std::uint8_t data1,
                        std::uint8_t data2) noexcept {
  if (((pattern >> 16) & 0xFF) != status || ((pattern >> 8) & 0x7F) != data1) return false;
  const std::uint32_t value = pattern & 0x7F;
  const bool above = (pattern & kMidiAboveFlag) != 0;
  const bool below = (pattern & kMidiBelowFlag) != 0;
  if (above && below) return data2 != value;
  if (above) return data2 > value;
  if (below) return data2 < value;
  // Bit 7 is clear when this line is reached, so the wider mask still yields just the threshold.
  return data2 == (pattern & 0xFF);
}

// Placeholders are plain text without a closing mark: with data byte 1 at 60, "PLAY $DATA1"
// becomes "PLAY 60" and "$DATA12" becomes "602".
std::string ExpandMidiCommand(std::string command, std::uint8_t status, std::uint8_t data1,
                              std::uint8_t data2) {
  ReplaceAll(command, "$STATUS", std::to_string(status));
  ReplaceAll(command, "$DATA1", std::to_string(data1));
  ReplaceAll(command, "$DATA2", std::to_string(data2));
  return command;
}

TMidiRemote::TMidiRemote(Ref<IInstanceData> instance) : TBaseRemote(std::move(instance)) {}

// Defined here because the header only forward-declares os::MidiInput, and the unique_ptr needs
// the complete type to delete it.
TMidiRemote::~TMidiRemote() = default;

void TMidiRemote::SetDevice(std::int32_t value) {
  Updating(*this, [&] { SetValue(device_, value, cdRemoteSetting); });
}

// The adapter gets the address of events_ itself together with the remote's mutex, so the list is
// not copied for the caller.
Ref<IStrings> TMidiRemote::GetEvents() {
  return TStringsAdapter::CreateWrapper(&events_, Ref<IMutex>(CurrentMutex()));
}

// Everything is read into locals first, so a pattern that is no number throws before device_ or
// events_ has changed; the base class has loaded its part by then. Numbering starts at 0 and ends
// at the first missing or empty Message key, while a missing Action key gives an event with an
// empty command.
void TMidiRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  const std::int32_t device = config->ReadInteger(category, section, "Device", 0);
  TStringList events;
  for (std::int32_t n = 0;; ++n) {
    const std::string text = config->ReadString(category, section, NumberedKey("Message", n), "");
    if (text.empty()) break;
    // Hexadecimal without a prefix; text that is no number fails the load.
    const auto pattern = static_cast<std::uint32_t>(StrToInt64("$" + text));
    events.AddObject(config->ReadString(category, section, NumberedKey("Action", n), ""), pattern);
  }
  // Setting the flag only for a different number keeps a reload of the same device from counting
  // as a change of the remote's setting.
  if (device != device_) {
    device_ = device;
    changeFlags_ |= cdRemoteSetting;
  }
  events_.Assign(events);
}

void TMidiRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteInteger(category, section, "Device", device_);
  std::int32_t n = 0;
  for (; n < events_.Count(); ++n) {
    // Eight hexadecimal digits and the terminating zero. The fixed width also means that pattern 0
    // is stored as "00000000" and not as an empty text, which would end the next load.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(events_.GetData(n)));
    config->WriteString(category, section, NumberedKey("Message", n), hex);
    config->WriteString(category, section, NumberedKey("Action", n), events_.Get(n));
  }
  // Loading stops at the first gap: events left over from a longer list would come back.
  for (; !config->ReadString(category, section, NumberedKey("Message", n), "").empty(); ++n) {
    config->DeleteKey(category, section, NumberedKey("Message", n));
    config->DeleteKey(category, section, NumberedKey("Action", n));
  }
}

// The new port stays in a local until Open succeeds, so a failure throws EMessage and leaves
// input_ untouched. The generation is raised before Open because the callbacks capture it and may
// run as soon as the port is open. They capture values only, not the remote itself.
void TMidiRemote::Activate() {
  auto input = std::make_unique<os::MidiInput>();
  const std::int32_t generation = ++generation_;
  Ref<IMessageDispatcher> dispatcher = Instance()->GetMessageDispatcher();
  const TMessageHandle queue = messageQueue_->GetHandle();
  const TObjectID self = GetObjectID();
  // The library's thread copies the bytes into a message and posts it; it never takes this
  // remote's lock, which Deactivate holds while it closes the port.
  auto post = [dispatcher, queue, self, generation](std::string_view type, std::string payload) {
    try {
      dispatcher->PostMessage(queue,
                              MakeMessage(std::string(type), self, {Variant(generation), Variant(payload)}));
    } catch (...) {  // the dispatcher is shutting down: the input goes nowhere
    }
  };
  std::string name;
  try {
    name = input->Open(
        os::CurrentMidiApi(), device_,
        [post](const unsigned char* bytes, std::size_t size) {
          // The explicit size matters: data bytes may be 0, and a string built from the pointer
          // alone would end there.
          post(kMidiInputMessage, std::string(reinterpret_cast<const char*>(bytes), size));
        },
        [post](const std::string& text) { post(kMidiErrorMessage, text); });
  } catch (const os::MidiError& e) {
    throw EMessage(e.what());
  }
  input_ = std::move(input);
  if (Ref<ILogger> logger = Instance()->GetLogger())
    logger->SystemLog(lcInfo, TrFormat("MIDI input device %s: %s", {std::to_string(device_), name}));
}

// Does nothing when no port is open, so a repeated call is harmless. The port is closed first and
// the generation raised afterwards, which makes HandleMessage discard whatever the closed port had
// already queued.
void TMidiRemote::Deactivate() {
  if (!input_) return;
  input_->Close();
  input_.reset();
  ++generation_;
}

void TMidiRemote::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseRemote::HandleMessage(message);
  const std::string type = message->GetMessageType();
  // The order of the tests matters: the data count is checked before GetData(0) is read. A post
  // from an earlier opening fails the generation test, and nothing passes while no port is open.
  if ((type != kMidiInputMessage && type != kMidiErrorMessage) || message->GetSender() != GetObjectID() ||
      message->GetDataCount() < 2 || message->GetData(0).AsInteger() != generation_ || !input_)
    return;
  // An error report is only logged; the port stays open and later input is still handled.
  if (type == kMidiErrorMessage) {
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, TrFormat("MIDI: %s", {message->GetData(1).AsString()}));
    return;
  }
  Received(message->GetData(1).AsString());
}

// Empty input is dropped here, as it would otherwise pass for a message with status 0. System
// exclusive data (F0) is announced as one block and ends there, because patterns describe at most
// three bytes.
void TMidiRemote::Received(const std::string& bytes) {
  if (bytes.empty()) return;
  const auto status = static_cast<std::uint8_t>(bytes[0]);
  if (status == 0xF0) {
    SendMessageWithData(kMidiSysexMessage, {Variant(device_), Variant(bytes)});
    return;
  }
  // Shorter messages (program change, clock) carry 0 in the bytes they lack.
  const auto data1 = static_cast<std::uint8_t>(bytes.size() > 1 ? bytes[1] : 0);
  const auto data2 = static_cast<std::uint8_t>(bytes.size() > 2 ? bytes[2] : 0);
  SendMessageWithData(kMidiMessageMessage, {Variant(device_), Variant(std::int32_t{status}),
                                            Variant(std::int32_t{data1}), Variant(std::int32_t{data2})});
  // The search does not stop at the first hit: each matching event sends its command, in list
  // order, and two events with the same pattern both fire. The announcement above has gone out
  // before the first command.
  for (int i = 0; i < events_.Count(); ++i)
    if (MidiPatternMatches(events_.GetData(i), status, data1, data2))
      SendRemoteCommand(ExpandMidiCommand(events_.Get(i), status, data1, data2));
}

}  // namespace kes
