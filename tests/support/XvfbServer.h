#pragma once

#include <sys/types.h>

#include <string>

namespace kes::test {

/// A private virtual X server ("Xvfb :N -nolisten tcp -noreset") for one test on a display number no
/// other server holds: started by Start, stopped by the destructor, which also restores DISPLAY.
/// Used from the test thread only.
class XvfbServer {
 public:
  ~XvfbServer();
  /// False when no Xvfb program is installed.
  static bool Available();
  /// Starts the server, waits until it accepts clients and sets DISPLAY to it; false with
  /// `error` set on failure.
  bool Start(std::string& error);
  /// Ends the server now (a display that goes away); DISPLAY stays as it is.
  void Stop();
  /// ":N".
  const std::string& Display() const { return display_; }

 private:
  std::string display_;
  pid_t pid_ = -1;
  bool hadDisplay_ = false;
  std::string oldDisplay_;
};

}  // namespace kes::test
