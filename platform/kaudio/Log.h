#pragma once

#include <functional>
#include <string>

namespace kaudio {

enum class LogLevel { Debug, Info, Warning, Error };

/// Receives kaudio's log lines and those of the sound libraries below it (ALSA, JACK). Called on
/// whichever thread produced the line, never on a real-time callback of kaudio's own; it must not
/// call back into kaudio. The program connects it to its logger; without one, lines are dropped.
using LogHandler = std::function<void(LogLevel level, const std::string& text)>;

/// Installs the process-wide handler (an empty one drops the lines). When it returns, no call of
/// the previous handler is still running. Any thread.
void setLogHandler(LogHandler handler);
/// Passes a line to the handler. Any thread except a real-time callback.
void logLine(LogLevel level, const std::string& text);
/// Routes the messages that libasound and libjack print to standard error (while PortAudio looks
/// for devices, when no JACK server runs) to the handler at debug level. Idempotent; called by
/// the PortAudio and JACK backends before they start the libraries.
void routeLibraryMessages();

}  // namespace kaudio
