#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

namespace kes::test {

/// A private JACK server ("jackd -n <unique> --realtime --sync -d dummy") for one test: started by
/// start(), stopped by the destructor (or stop()). Sets JACK_DEFAULT_SERVER so that clients
/// (PortAudio's JACK host API, kaudio's JACK clients) connect to it. Test thread only.
class JackServer {
 public:
  ~JackServer();
  /// False when no jackd program is installed.
  static bool available();
  /// Starts the server and waits until clients can connect; false with `error` set on failure.
  /// `playback` and `capture` are the dummy driver's physical ports (0: its defaults).
  bool start(int rate, int period, std::string& error, int playback = 0, int capture = 0);
  /// Stops the server now (a server lost while clients run).
  void stop();
  /// Kills the server at once, as a crash would: its clients find the connection gone. What
  /// the dead server leaves in JACK's machine-wide registry is reclaimed before it returns.
  void kill();
  /// Asks the running server for another period (frames per process call), as jack_bufsize
  /// does; false when the server refuses.
  bool setPeriod(int frames);
  const std::string& name() const { return name_; }

 private:
  /// Spawns jackd under name_ with the driver's arguments and waits until clients connect.
  bool launch(const std::vector<std::string>& driver, std::string& error);

  std::string name_;
  pid_t pid_ = -1;
};

/// A JACK client of a test that records its input ports into buffers allocated up front (JACK's
/// process thread writes, the test thread reads what the atomic count covers).
class JackRecorder {
 public:
  /// `inputs` ports "in_1".. on the server named, `seconds` of room each.
  JackRecorder(const std::string& server, int inputs, int seconds);
  ~JackRecorder();
  JackRecorder(const JackRecorder&) = delete;
  JackRecorder& operator=(const JackRecorder&) = delete;
  bool open() const { return client_ != nullptr; }
  /// Connects another client's output port (full name) to input `input` (0-based).
  bool connect(const std::string& source, int input);
  /// The frames recorded so far on input `input`.
  std::vector<float> samples(int input) const;
  std::size_t frames() const { return count_.load(std::memory_order_acquire); }

 private:
  static int process(unsigned frames, void* self);
  void* client_ = nullptr;
  std::vector<void*> ports_;
  std::vector<std::vector<float>> data_;
  std::atomic<std::size_t> count_{0};
};

/// Points JACK clients at a server that does not run, for the object's lifetime.
class NoJackServer {
 public:
  NoJackServer();
  ~NoJackServer();
  NoJackServer(const NoJackServer&) = delete;
  NoJackServer& operator=(const NoJackServer&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace kes::test
