#include "platform/os/MidiInput.h"

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <atomic>

namespace kes::os {

namespace {

RtMidi::Api LibraryApi(MidiApi api) {
  return api == MidiApi::AlsaSequencer ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

// The library reports through this callback instead of throwing once one is set; before the port
// is open the first error is kept for Open to raise.
void DiscardErrors(RtMidiError::Type, const std::string&, void*) {}

}  // namespace

struct MidiInput::Impl {
  std::unique_ptr<RtMidiIn> in;
  MessageHandler onMessage;
  ErrorHandler onError;
  /// Watches a JACK server for its end: the library's own client does not tell.
  jack_client_t* watch = nullptr;
  std::atomic<bool> open{false};
  std::atomic<bool> reported{false};
  std::mutex errorMutex;
  std::string openError;

  void Report(const std::string& text) noexcept {
    if (!open.load(std::memory_order_acquire)) {
      std::lock_guard lock(errorMutex);
      if (openError.empty()) openError = text;
      return;
    }
    if (reported.exchange(true)) return;
    try {
      if (onError) onError(text);
    } catch (...) {  // a library thread: nothing may leave it
    }
  }

  static void OnMessage(double, std::vector<unsigned char>* message, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (!message || message->empty() || !impl->onMessage) return;
    try {
      impl->onMessage(message->data(), message->size());
    } catch (...) {  // a library thread: nothing may leave it
    }
  }
  static void OnError(RtMidiError::Type type, const std::string& text, void* self) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
    static_cast<Impl*>(self)->Report(text);
  }
  static void OnJackShutdown(void* self) {
    static_cast<Impl*>(self)->Report("the JACK server has gone away");
  }
};

MidiApi CurrentMidiApi() {
  return access("/dev/snd/seq", F_OK) == 0 ? MidiApi::AlsaSequencer : MidiApi::Jack;
}

std::vector<std::string> MidiInputPortNames(MidiApi api) {
  std::vector<std::string> names;
  try {
    RtMidiIn in(LibraryApi(api), "Kestrova");
    in.setErrorCallback(&DiscardErrors, nullptr);
    const unsigned count = in.getPortCount();
    for (unsigned i = 0; i < count; ++i)
      names.push_back(in.getPortName(i));
  } catch (const RtMidiError&) {  // no such system: no ports
  }
  return names;
}

MidiInput::MidiInput() : impl_(std::make_unique<Impl>()) {}

MidiInput::~MidiInput() {
  Close();
}

bool MidiInput::IsOpen() const noexcept {
  return impl_->in != nullptr;
}

std::string MidiInput::Open(MidiApi api, int device, MessageHandler onMessage, ErrorHandler onError) {
  Close();
  Impl& impl = *impl_;
  impl.onMessage = std::move(onMessage);
  impl.onError = std::move(onError);
  impl.reported = false;
  impl.openError.clear();
  std::string name;
  try {
    impl.in = std::make_unique<RtMidiIn>(LibraryApi(api), "Kestrova");
    impl.in->setErrorCallback(&Impl::OnError, &impl);
    const unsigned count = impl.in->getPortCount();
    if (device < 0 || static_cast<unsigned>(device) >= count)
      throw MidiError("MIDI input device " + std::to_string(device) + " not found");
    name = impl.in->getPortName(static_cast<unsigned>(device));
    impl.in->setCallback(&Impl::OnMessage, &impl);
    impl.in->ignoreTypes(false, false, false);
    if (api == MidiApi::Jack) {
      impl.watch = jack_client_open("Kestrova MIDI watch", JackNoStartServer, nullptr);
      if (impl.watch) {
        jack_on_shutdown(impl.watch, &Impl::OnJackShutdown, &impl);
        jack_activate(impl.watch);
      }
    }
    impl.in->openPort(static_cast<unsigned>(device), "Kestrova MIDI In");
    std::string error;
    {
      std::lock_guard lock(impl.errorMutex);
      error = impl.openError;
    }
    if (!error.empty()) throw MidiError(error);
  } catch (const RtMidiError& e) {
    Close();
    throw MidiError(e.getMessage());
  } catch (...) {
    Close();
    throw;
  }
  impl.open.store(true, std::memory_order_release);
  return name;
}

void MidiInput::Close() noexcept {
  Impl& impl = *impl_;
  impl.open.store(false, std::memory_order_release);
  // Deleting the input stops the library's thread (or leaves the JACK graph) before it returns.
  try {
    impl.in.reset();
  } catch (...) {  // closing a port the system has lost already
  }
  if (impl.watch) {
    jack_client_close(impl.watch);
    impl.watch = nullptr;
  }
  impl.onMessage = nullptr;
  impl.onError = nullptr;
}

}  // namespace kes::os
