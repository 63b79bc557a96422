/*
 * Hands log lines, kaudio's own and those of ALSA and JACK, to one process-wide handler. The two
 * library callbacks build their text and pass it to logLine, which runs the handler under the same
 * mutex that setLogHandler takes, so a replacement waits for a running call.
 */
#include "Log.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kaudio {

namespace {

std::mutex& handlerMutex() {
  static std::mutex m;
  return m;
}

LogHandler& handler() {
  static LogHandler h;
  return h;
}

// libasound's error handler: printf-style, with the place in the library.
__attribute__((format(printf, 5, 6))) void alsaMessage(const char* file, int line, const char* function,
                                                       int err, const char* format, ...) {
  // vsnprintf cuts the library's text at 511 characters plus the terminator; the place and the
  // snd_strerror text are added outside that limit.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string message = "ALSA lib " + std::string(file ? file : "?") + ":" + std::to_string(line) + ":(" +
                        (function ? function : "?") + ") " + text;
  if (err != 0) message += ": " + std::string(snd_strerror(err));
  logLine(LogLevel::Debug, message);
}

void jackMessage(const char* text) {
  logLine(LogLevel::Debug, "JACK: " + std::string(text ? text : ""));
}

}  // namespace

void setLogHandler(LogHandler next) {
  std::lock_guard lock(handlerMutex());
  handler() = std::move(next);
}

void logLine(LogLevel level, const std::string& text) {
  // std::mutex is not recursive, so a handler that logged a line itself would block here.
  std::lock_guard lock(handlerMutex());
  if (handler()) handler()(level, text);
}

void routeLibraryMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&alsaMessage);
    jack_set_error_function(&jackMessage);
    jack_set_info_function(&jackMessage);
  });
}

}  // namespace kaudio
