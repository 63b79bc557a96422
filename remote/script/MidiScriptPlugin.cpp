/*
 * Lets scripts send MIDI to output devices and turns incoming MIDI messages into script events.
 * The script functions forward to one process-wide table, where a device has to be opened before
 * anything can be sent to it. A send takes its own share of the device from the table and then
 * works without the lock. System-exclusive text passes through SysExBytes first, and its send is
 * polled until the device reports the end. Input takes a separate path, in which the notification
 * plug-in unpacks each message into event arguments.
 */
#include "remote/script/MidiScriptPlugin.h"

#include <chrono>
#include <thread>

#include "core/interfaces/ILogger.h"
#include "core/object/Exceptions.h"
#include "core/types/Clock.h"
#include "remote/script/ScriptTexts.h"

namespace kes {

namespace {

[[noreturn]] void NotOpen(std::int32_t device) {
  throw EMessage(TrNumbers("MIDI device %d is not open", {device}));
}

// Turns a port's result number into the script's exception; kOk passes without effect.
void Check(std::int32_t device, int result) {
  if (result != os::midiout::kOk) throw EMessage(TrNumbers("MIDI device %d: Error %d", {device, result}));
}

}  // namespace

std::string SysExBytes(std::string_view text) {
  // Inside a system-exclusive message every data byte is below 80, so C2 or C3 followed by a
  // byte from 80 to BF is always the UTF-8 form of a character code from a literal.
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Zero stands for "no next byte" and fails the test below, so a C2 or C3 at the very end is
    // kept as it is.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if ((c == 0xC2 || c == 0xC3) && (next & 0xC0) == 0x80) {
      // For C3 B0, the low two bits of C3 give C0 and the low six of B0 give 30, together F0. The
      // second byte is used up here and must be skipped.
      bytes += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
      ++i;
    } else {
      bytes += static_cast<char>(c);
    }
  }
  return bytes;
}

TMidiOutputTable& TMidiOutputTable::Instance() {
  // Built once, on the first call, even when several threads arrive together.
  static TMidiOutputTable table;
  return table;
}

std::int64_t TMidiOutputTable::SysExTimeoutMs(std::size_t bytes) {
  // Ten bits a byte (start, eight data, stop) at 31,250 baud: 0.32 ms a byte, rounded up.
  const auto wire = static_cast<std::int64_t>((bytes * 320 + 999) / 1000);
  // Ten bytes give (3200 + 999) / 1000 = 4 ms on the wire, so 1004 ms in all.
  return wire + 1000;
}

// Returns a share of the device rather than a reference into the table, so the caller can go on
// using it after the lock is released, even if another script closes it or the vector grows.
std::shared_ptr<os::IMidiOutputDevice> TMidiOutputTable::Device(std::int32_t device) {
  std::lock_guard lock(mutex_);
  // A slot within the vector may still be empty: its device was closed, or the slot was only added
  // to reach a higher number.
  if (device < 0 || static_cast<std::size_t>(device) >= devices_.size() || !devices_[device]) NotOpen(device);
  return devices_[device];
}

void TMidiOutputTable::Open(std::int32_t device) {
  // Throws every time, so nothing after a call to it runs.
  const auto fail = [device](int code) {
    throw EMessage(TrNumbers("MidiOutOpen (device %d): Error %d", {device, code}));
  };
  {
    // An early look that spares the port a second open of a device already in the table. It is not
    // enough alone, as the lock is given up before the open.
    std::lock_guard lock(mutex_);
    if (device >= 0 && static_cast<std::size_t>(device) < devices_.size() && devices_[device])
      fail(os::midiout::kAllocated);
  }
  // Opening may take a while (a JACK client joins the graph): outside the table's lock.
  std::unique_ptr<os::IMidiOutputDevice> opened;
  const int result = os::MidiOutputBackendNow()->Open(device, opened);
  // A result of kOk without a device is reported as kError, so a null pointer never gets into the
  // table as an open device.
  if (result != os::midiout::kOk || !opened) fail(result != os::midiout::kOk ? result : os::midiout::kError);
  std::shared_ptr<os::IMidiOutputDevice> entry(std::move(opened));
  {
    std::lock_guard lock(mutex_);
    // Only a device the port knows gets here, so the table stays as small as the port's list.
    if (devices_.size() <= static_cast<std::size_t>(device))
      devices_.resize(static_cast<std::size_t>(device) + 1);
    // The slot may have been filled while the lock was free; the first thread to get here keeps
    // its device, and the other reports kAllocated.
    if (!devices_[device]) {
      devices_[device] = std::move(entry);
      return;
    }
  }
  entry.reset();  // another script opened it meanwhile; this one closes outside the lock
  fail(os::midiout::kAllocated);
}

void TMidiOutputTable::Close(std::int32_t device) {
  // Declared outside the locked block, so the table's share is given up only after the lock is
  // released.
  std::shared_ptr<os::IMidiOutputDevice> closing;
  {
    std::lock_guard lock(mutex_);
    if (device < 0 || static_cast<std::size_t>(device) >= devices_.size() || !devices_[device])
      NotOpen(device);
    // Empties the slot at once: later sends report "not open", and the number can be opened again.
    closing = std::move(devices_[device]);
  }
  // A send in progress in another thread keeps the device until it is done.
  closing.reset();
}

void TMidiOutputTable::Short(std::int32_t device, std::uint8_t status, std::uint8_t data1,
                             std::uint8_t data2) {
  const auto out = Device(device);
  // The status goes in the lowest byte: 90, 3C, 40 (hexadecimal) are packed as 00403C90.
  Check(device, out->SendShort(static_cast<std::uint32_t>(status) | static_cast<std::uint32_t>(data1) << 8 |
                               static_cast<std::uint32_t>(data2) << 16));
}

void TMidiOutputTable::SysEx(std::int32_t device, std::string_view data) {
  const auto out = Device(device);
  // Tested after the lookup, so an empty string for a closed device reports "not open" instead.
  if (data.empty()) throw ERangeError("Range check error.");
  Check(device, out->SendLong(data));
  // The clock starts once SendLong has returned, so time spent inside that call does not count
  // towards the limit.
  const std::int64_t deadline = TickCount64() + SysExTimeoutMs(data.size());
  for (;;) {
    // The status is read before the deadline is tested, so a message that has finished by the last
    // look succeeds even when the time is up.
    const int status = out->LongMessageStatus();
    if (status == os::midiout::kOk) return;
    // kOk has returned above, so Check throws for whatever arrives here, and the loop goes on only
    // while the message is still playing.
    if (status != os::midiout::kStillPlaying) Check(device, status);
    if (TickCount64() >= deadline) throw EMessage(TrNumbers("MIDI device %d: send timed out", {device}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TMidiScriptPlugin::RegisterFunctions(IScriptHost& host) {
  const Ref<TMidiScriptPlugin> self(this);
  host.AddMethod("procedure MidiOutOpen(iDevice: integer);",
                 bindNative<&TMidiScriptPlugin::MidiOutOpen>(self));
  host.AddMethod("procedure MidiOutClose(iDevice: integer);",
                 bindNative<&TMidiScriptPlugin::MidiOutClose>(self));
  host.AddMethod("procedure MidiOut(iDevice: integer; iStatus, iData1, iData2: byte);",
                 bindNative<&TMidiScriptPlugin::MidiOut>(self));
  host.AddMethod("procedure MidiOutSysEx(iDevice: integer; iData: string);",
                 bindNative<&TMidiScriptPlugin::MidiOutSysEx>(self));
  host.AddMethod("procedure MidiOutListDevices;", bindNative<&TMidiScriptPlugin::MidiOutListDevices>(self));
  // Bound without an object, since the count comes from the port and needs neither the plug-in nor
  // the table.
  host.AddFunction("function midiOutGetNumDevs: cardinal;",
                   bindFunction<&TMidiScriptPlugin::MidiOutGetNumDevs>());
}

void TMidiScriptPlugin::MidiOutOpen(std::int32_t iDevice) {
  TMidiOutputTable::Instance().Open(iDevice);
}

void TMidiScriptPlugin::MidiOutClose(std::int32_t iDevice) {
  TMidiOutputTable::Instance().Close(iDevice);
}

void TMidiScriptPlugin::MidiOut(std::int32_t iDevice, std::uint8_t iStatus, std::uint8_t iData1,
                                std::uint8_t iData2) {
  TMidiOutputTable::Instance().Short(iDevice, iStatus, iData1, iData2);
}

void TMidiScriptPlugin::MidiOutSysEx(std::int32_t iDevice, const std::string& iData) {
  // The conversion belongs to the script side; the table expects finished bytes, and its time
  // limit is worked out from their number, not from the longer text.
  TMidiOutputTable::Instance().SysEx(iDevice, SysExBytes(iData));
}

void TMidiScriptPlugin::MidiOutListDevices() {
  Updating(*this, [&] {
    Ref<ILogger> logger = Instance()->GetLogger();
    // Without a logger there is nowhere to write the list, so the port is not asked at all.
    if (!logger) return;
    const std::vector<std::string> names = os::MidiOutputBackendNow()->DeviceNames();
    if (names.empty()) logger->SystemLog(lcInfo, Tr("No MIDI output devices found."));
    for (std::size_t i = 0; i < names.size(); ++i)
      logger->SystemLog(lcInfo, TrNumbers("Device %d: %s", {static_cast<std::int64_t>(i)}, {names[i]}));
  });
}

std::uint32_t TMidiScriptPlugin::MidiOutGetNumDevs() {
  // Asks the port anew on each call and counts its devices whether or not they are open in the
  // table.
  return static_cast<std::uint32_t>(os::MidiOutputBackendNow()->DeviceNames().size());
}

TMidiNotificationScriptPlugin::TMidiNotificationScriptPlugin(Ref<IInstanceData> instance)
    : TBaseNotificationScriptPlugin(std::move(instance)) {
  // The template arguments fix the types of the event's parameters; the values assigned to args
  // must match them in number and order.
  AddEvent<std::int32_t, std::int32_t, std::int32_t, std::int32_t>(
      std::string(kMidiMessageMessage), "ONMIDIMESSAGE", [](IBaseMessage& m, auto& args) {
        args = {MessageInteger(m, 0), MessageInteger(m, 1), MessageInteger(m, 2), MessageInteger(m, 3)};
        return true;
      });
  // The second field is read as a string, because a system-exclusive message has no fixed length.
  AddEvent<std::int32_t, std::string>(std::string(kMidiSysexMessage), "ONMIDISYSEX",
                                      [](IBaseMessage& m, auto& args) {
                                        args = {MessageInteger(m, 0), MessageString(m, 1)};
                                        return true;
                                      });
}

}  // namespace kes
