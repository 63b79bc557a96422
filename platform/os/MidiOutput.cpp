/*
 * Sends MIDI through RtMidi and holds the process-wide choice of output backend. A caller takes
 * the backend from MidiOutputBackendNow and has its Open make a device; short and long messages
 * then meet in that device's Send, under its lock. Since RtMidi reports errors by callback,
 * results come from a flag the callback sets: a local one while Open runs, then the device's own
 * failed_. The backend slot has a separate lock, so a slow send does not hold up a change of
 * backend.
 */
#include "platform/os/MidiOutput.h"

#include <rtmidi/RtMidi.h>

#include <mutex>

#include "platform/os/MidiInput.h"

namespace kes::os {

std::size_t MidiShortMessageLength(std::uint8_t status) noexcept {
  if (status < 0x80 || status == 0xF0 || status == 0xF7) return 0;
  if (status < 0xF0) {
    // Dropping the channel leaves the message kind: 0xC5 becomes 0xC0 and gives 2, 0x93 becomes
    // 0x90 and gives 3.
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
  }
  if (status == 0xF2) return 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  return 1;
}

namespace {

RtMidi::Api LibraryApi(MidiApi api) {
  return api == MidiApi::AlsaSequencer ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

void DiscardErrors(RtMidiError::Type, const std::string&, void*) {}

/// An RtMidi output port; the library reports through the error callback instead of throwing
/// once one is set, so each call clears the flag and reads it afterwards, under the send lock.
class RtMidiOutputDevice final : public IMidiOutputDevice {
 public:
  explicit RtMidiOutputDevice(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {
    // Replaces the callback set by RtMidiOutputBackend::Open, whose flag is a local variable that
    // ends with that call.
    out_->setErrorCallback(&RtMidiOutputDevice::OnError, this);
  }
  ~RtMidiOutputDevice() override {
    std::lock_guard lock(mutex_);
    try {
      out_.reset();
    } catch (...) {  // closing a port the system has lost already
    }
  }

  int SendShort(std::uint32_t packed) override {
    // The lowest byte goes first: 0x7F3C90 becomes 90 3C 7F, all three sent; 0x05C0 becomes C0 05
    // 00, of which two are sent.
    const unsigned char bytes[3] = {static_cast<unsigned char>(packed & 0xFF),
                                    static_cast<unsigned char>((packed >> 8) & 0xFF),
                                    static_cast<unsigned char>((packed >> 16) & 0xFF)};
    const std::size_t size = MidiShortMessageLength(bytes[0]);
    if (size == 0) return midiout::kInvalidParam;
    return Send(bytes, size);
  }
  int SendLong(std::string_view bytes) override {
    if (bytes.empty()) return midiout::kInvalidParam;
    return Send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  int LongMessageStatus() override { return midiout::kOk; }

 private:
  int Send(const unsigned char* bytes, std::size_t size) {
    std::lock_guard lock(mutex_);
    // Without this, one failed send would make each later one look failed too.
    failed_ = false;
    try {
      out_->sendMessage(bytes, size);
    } catch (const RtMidiError&) {
      return midiout::kError;
    }
    return failed_ ? midiout::kError : midiout::kOk;
  }
  static void OnError(RtMidiError::Type type, const std::string&, void* self) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
    static_cast<RtMidiOutputDevice*>(self)->failed_ = true;
  }

  std::mutex mutex_;
  std::unique_ptr<RtMidiOut> out_;
  bool failed_ = false;  // under mutex_ (the library calls OnError inside sendMessage)
};

class RtMidiOutputBackend final : public IMidiOutputBackend {
 public:
  std::vector<std::string> DeviceNames() override {
    std::vector<std::string> names;
    try {
      RtMidiOut out(LibraryApi(CurrentMidiApi()), "Kestrova");
      out.setErrorCallback(&DiscardErrors, nullptr);
      const unsigned count = out.getPortCount();
      for (unsigned i = 0; i < count; ++i)
        names.push_back(out.getPortName(i));
    } catch (const RtMidiError&) {  // no such system: no devices
    }
    return names;
  }

  int Open(int device, std::unique_ptr<IMidiOutputDevice>& opened) override {
    // A device still held by the caller closes here, before the new port opens, and a failure
    // leaves the pointer null.
    opened.reset();
    try {
      auto out = std::make_unique<RtMidiOut>(LibraryApi(CurrentMidiApi()), "Kestrova");
      bool failed = false;
      out->setErrorCallback(
          [](RtMidiError::Type type, const std::string&, void* flag) {
            if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
              *static_cast<bool*>(flag) = true;
          },
          &failed);
      const unsigned count = out->getPortCount();
      // Indexes count the ports present now: with two ports, 0 and 1 pass and 2 is refused.
      if (device < 0 || static_cast<unsigned>(device) >= count) return midiout::kBadDeviceId;
      out->openPort(static_cast<unsigned>(device), "Kestrova MIDI Out");
      // A failed openPort does not throw once a callback is set, so the flag and the port's state
      // are both asked.
      if (failed || !out->isPortOpen()) return midiout::kAllocated;
      opened = std::make_unique<RtMidiOutputDevice>(std::move(out));
    } catch (const RtMidiError&) {
      // Reached, for one, when the constructor fails: it runs before the callback is set, so its
      // errors still throw.
      return midiout::kError;
    }
    return midiout::kOk;
  }
};

struct BackendSlot {
  std::mutex mutex;
  std::shared_ptr<IMidiOutputBackend> backend;
};

BackendSlot& Slot() {
  // Built at first use, which C++ makes thread-safe, so start-up order does not matter.
  static BackendSlot slot;
  return slot;
}

}  // namespace

std::shared_ptr<IMidiOutputBackend> MakeRtMidiOutputBackend() {
  return std::make_shared<RtMidiOutputBackend>();
}

std::shared_ptr<IMidiOutputBackend> MidiOutputBackendNow() {
  BackendSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  // Also runs after a reset to nullptr; under the lock, two first callers get the same backend.
  if (!slot.backend) slot.backend = MakeRtMidiOutputBackend();
  return slot.backend;
}

void SetMidiOutputBackend(std::shared_ptr<IMidiOutputBackend> backend) {
  BackendSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  // If the slot held the last reference, the old backend's destructor runs under this lock and
  // must not call back into these functions.
  slot.backend = std::move(backend);
}

}  // namespace kes::os
