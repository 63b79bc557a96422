#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kes::os {

/// The error of a MIDI input operation; the text says what failed.
class MidiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Which MIDI system the input uses: the ALSA sequencer when the machine has one
/// (/dev/snd/seq), else a running JACK server.
enum class MidiApi { AlsaSequencer, Jack };

/// The MIDI system of this machine, as MidiInput picks it.
MidiApi CurrentMidiApi();

/// The names of the MIDI input ports of `api`, in device index order (empty when the system
/// is not there, e.g. no JACK server runs). Any thread.
std::vector<std::string> MidiInputPortNames(MidiApi api);

/// One open MIDI input port. Open and Close (and the destructor) from one thread at a time; the
/// handlers run on the MIDI library's own thread (for JACK, its process thread), so they must
/// only copy and post: never block, never take a lock that Close's caller holds, never throw.
class MidiInput {
 public:
  /// Every complete message: a short message (1 to 3 bytes) or a whole system-exclusive one.
  using MessageHandler = std::function<void(const unsigned char* bytes, std::size_t size)>;
  /// A failure of the MIDI system while the port is open (JACK server gone, driver error),
  /// reported at most once per Open.
  using ErrorHandler = std::function<void(const std::string& text)>;

  MidiInput();
  ~MidiInput();
  MidiInput(const MidiInput&) = delete;
  MidiInput& operator=(const MidiInput&) = delete;

  /// Opens port `device` (the index into MidiInputPortNames(api)) and starts delivering every
  /// message kind, system-exclusive, timing and active sensing included. Answers the opened
  /// port's name. MidiError "MIDI input device %d not found" when the index is beyond the list,
  /// or the library's text when the port cannot be opened.
  std::string Open(MidiApi api, int device, MessageHandler onMessage, ErrorHandler onError);
  /// Stops delivery; no handler runs once it has returned. Safe when not open.
  void Close() noexcept;
  bool IsOpen() const noexcept;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kes::os
