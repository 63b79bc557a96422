#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Types.h"

namespace kaudio {

enum class CastProtocol {
  /// HTTP PUT to a mount (SOURCE for servers that refuse PUT), Basic "source:<password>".
  Icecast,
  /// The password line to port + 1, "OK2", then icy- headers and the data.
  Shoutcast,
};

struct CastOptions {
  CastProtocol protocol = CastProtocol::Icecast;
  std::string host;
  int port = 8000;
  /// Icecast only: the mount path, starting with "/".
  std::string mount = "/";
  std::string password;
  std::string contentType = "audio/mpeg";
  std::string name, url, genre, description;
  bool isPublic = true;
  /// kbit/s, announced to the server.
  int bitrate = 128;
  /// Further header lines (name, value), sent after the standard ones.
  std::vector<std::pair<std::string, std::string>> headers;
  /// Connecting and the server's answer to the handshake, each.
  std::chrono::milliseconds connectTimeout{10000};
  /// This long without any byte sent while data waits is a lost connection.
  std::chrono::milliseconds stallTimeout{10000};
  /// Part of the cast thread's full name.
  std::string threadName;
};

/// Sends what an encoder program writes to its standard output (a file descriptor the caller
/// keeps open longer than the caster) to an Icecast or Shoutcast server, on a thread of its own
/// ("kaudio-cast-<id>"); title updates go to the server's admin interface from the same thread.
/// Control threads create, query and destroy it; no call blocks on the network except start().
class Caster {
 public:
  /// Connects and performs the handshake in the calling thread (at most `connectTimeout` each
  /// for connecting and for the answer), then starts the cast thread. Throws Error(CastDenied)
  /// when the server refuses the source (password, mount in use), Error(FileOpen) when it cannot
  /// be reached, Error(Timeout) when it does not answer. No error text holds the password.
  static std::unique_ptr<Caster> start(int sourceFd, CastOptions options);
  ~Caster();
  Caster(const Caster&) = delete;
  Caster& operator=(const Caster&) = delete;

  Id id() const noexcept { return id_; }
  /// True until the server closed the connection, sending stalled for `stallTimeout`, the
  /// program's output ended, or stop().
  bool isActive() const noexcept { return active_.load(std::memory_order_acquire); }
  /// Why the cast ended (empty while active).
  std::string endReason() const;
  /// Closes the server connection; the thread then only drains the program's output (so that
  /// the program can end) until the caster is destroyed.
  void stop();

  /// Queues a title for the cast thread (the newest queued wins); never waits. The text goes as
  /// it is (the caller chooses its encoding). Icecast: /admin/metadata with charset=UTF-8;
  /// Shoutcast: /admin.cgi with a browser-like User-Agent.
  void setTitle(std::string title);
  /// Queues the output of another program to cast once the current one ends (a chained Ogg
  /// stream: the next logical stream follows the last page of the previous one). The caller
  /// keeps `fd` open until sourcesFollowed() counts it. Never waits.
  void followWith(int fd);
  /// Sources taken up after the first one's end.
  std::uint64_t sourcesFollowed() const noexcept { return followed_.load(std::memory_order_acquire); }
  /// Title updates the server answered with success, and the last failure's text.
  std::uint64_t titlesSent() const noexcept { return titlesSent_.load(std::memory_order_relaxed); }
  std::string titleError() const;
  std::uint64_t sentBytes() const noexcept { return sent_.load(std::memory_order_relaxed); }

 private:
  Caster(int sourceFd, CastOptions options);
  void handshake();
  void run();
  void fail(std::string reason);
  void sendTitle(const std::string& title);

  const Id id_;
  /// The cast thread's current source; replaced from nextSources_ when it ends.
  int sourceFd_;
  CastOptions options_;
  int socket_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::atomic<bool> active_{false};
  std::atomic<bool> stopAsked_{false};
  std::atomic<bool> quit_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> titlesSent_{0};
  mutable std::mutex mutex_;
  std::optional<std::string> pendingTitle_;
  std::deque<int> nextSources_;
  std::atomic<std::uint64_t> followed_{0};
  std::string endReason_;
  std::string titleError_;
  std::thread thread_;
};

/// "user:password" (or any bytes) in Base64, for Basic authentication.
std::string base64(std::string_view bytes);
/// Percent-encodes every byte but letters, digits and "-_.~".
std::string urlQueryEncode(std::string_view text);

}  // namespace kaudio
