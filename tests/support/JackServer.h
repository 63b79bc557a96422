#pragma once

#include <sys/types.h>

#include <string>

namespace kes::test {

/// A private JACK server ("jackd -n <unique> --no-realtime -d dummy") for one test: started by
/// start(), stopped by the destructor. Sets JACK_DEFAULT_SERVER so that clients (PortAudio's
/// JACK host API, the MIDI input) connect to it. Used from the test thread only.
class JackServer {
 public:
  ~JackServer();
  /// False when no jackd program is installed.
  static bool available();
  /// Starts the server and waits until clients can connect; false with `error` set on failure.
  bool start(int rate, int period, std::string& error);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

}  // namespace kes::test
