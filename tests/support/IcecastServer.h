#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kes::test {

/// A private icecast2 server for tests: a generated XML configuration in a temporary folder
/// (its own log folder and web root), a free loopback port, random passwords, and, when the tests
/// run as root, `<changeowner>` to nobody/nogroup. Started with an argv (no shell) by Start(),
/// waited for by polling its port, stopped and reaped by Stop() or the destructor. Used from the
/// test thread only.
class IcecastSource;

class IcecastServer {
 public:
  IcecastServer();
  ~IcecastServer();
  IcecastServer(const IcecastServer&) = delete;
  IcecastServer& operator=(const IcecastServer&) = delete;

  /// Empty when icecast2 is installed (and, as root, the nobody user and nogroup group exist);
  /// otherwise the reason it cannot run here.
  static std::string MissingReason();
  /// True when the environment variable CI is "true": a missing server then fails the test.
  static bool RequiredByCi();

  /// Starts the server and waits until its port accepts connections; a restart keeps the port.
  /// Raises std::runtime_error with the end of its log on failure.
  void Start();
  /// SIGTERM, then SIGKILL after 10 s; waits until the process has exited.
  void Stop();
  bool IsRunning() const { return child_ > 0; }
  /// Before the first Start: the server also takes a Shoutcast (v1) source on Port() + 1 for
  /// `mount`, and admin.cgi title updates for it.
  void SetShoutcastMount(std::string mount) { shoutcastMount_ = std::move(mount); }

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  /// "http://127.0.0.1:<port><path>"; `path` starts with "/".
  std::string Url(std::string_view path) const;
  /// The folder served as static files (readable by the server's user).
  const std::string& WebRoot() const { return webRoot_; }
  const std::string& SourcePassword() const { return sourcePassword_; }

  /// Sets the song title of a live mount through the admin metadata URL; true when accepted.
  bool UpdateMetadata(std::string_view mount, std::string_view song) const;
  /// The listeners of a live mount from the admin statistics, -1 when the mount is not live.
  int Listeners(std::string_view mount) const;
  /// The song title of a live mount from the admin statistics (entities decoded), empty when none.
  std::string SongTitle(std::string_view mount) const;
  /// Every title the server took for a mount, in the order it took them, from the lines its log
  /// writes for each metadata update.
  std::vector<std::string> MetadataChanges(std::string_view mount) const;
  /// The last lines of the server's error log and output, for failure messages.
  std::string LogTail() const;
  /// Starts `source` and waits until the server lists its mount. A server that takes a source's
  /// login while it is still starting can stall for good (the mount is never listed and no new
  /// connection is taken): after 8 s without the mount it is restarted on its port and the
  /// source logs in again. False when the mount is still unlisted after `limit`.
  bool StartListed(IcecastSource& source, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  void WriteConfig() const;
  /// An admin GET: the body on status 200, else empty with `ok` false.
  std::string AdminGet(const std::string& pathAndQuery, bool& ok) const;

  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::string dir_, webRoot_, logDir_;
  std::string sourcePassword_, adminPassword_;
  std::string shoutcastMount_;
  pid_t child_ = -1;
};

/// A source client streaming a file to a mount of an IcecastServer with the PUT method over a
/// plain socket, looping it at a steady byte rate on its own thread until stopped. Start() and
/// Stop() from the test thread.
class IcecastSource {
 public:
  IcecastSource(const IcecastServer& server, std::string mount, std::string file, int bytesPerSecond,
                std::string contentType = "audio/mpeg", std::string name = "Kestrova Test Station");
  ~IcecastSource();
  IcecastSource(const IcecastSource&) = delete;
  IcecastSource& operator=(const IcecastSource&) = delete;

  /// Connects, sends the request and waits until the server accepts the source; raises
  /// std::runtime_error when it refuses. Then streams until Stop().
  void Start();
  void Stop();
  /// True while the server takes the data (false after it closed the connection).
  bool Streaming() const { return streaming_.load(); }
  const std::string& Mount() const { return mount_; }

 private:
  void Run();

  const IcecastServer& server_;
  std::string mount_, file_, contentType_, name_;
  int bytesPerSecond_;
  int socket_ = -1;
  std::string data_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> streaming_{false};
  std::thread thread_;
};

/// Raw HTTP/1.0 GET over a loopback socket: the status code (0 when no answer) and the body.
/// `basicAuth` is "user:password" or empty.
int HttpGet(const std::string& host, int port, const std::string& pathAndQuery, const std::string& basicAuth,
            std::string& body);

/// UTF-8 with XML character references ("&#xF6;", "&#8211;") and the five named entities
/// decoded; the server writes titles so.
std::string DecodeCharRefs(std::string_view text);

/// "%XX" escapes for a query value.
std::string UrlEncode(std::string_view text);

}  // namespace kes::test

/// In a test body or SetUp(): skips the test with its reason when icecast2 cannot run here, but
/// fails it when CI is "true", so that a green CI run is never hollow.
#define KES_REQUIRE_ICECAST()                                                          \
  do {                                                                                 \
    const std::string kesIcecastMissing = ::kes::test::IcecastServer::MissingReason(); \
    if (!kesIcecastMissing.empty()) {                                                  \
      if (::kes::test::IcecastServer::RequiredByCi()) {                                \
        FAIL() << "CI is true but icecast2 cannot run: " << kesIcecastMissing;         \
      }                                                                                \
      GTEST_SKIP() << "icecast2 tests skipped: " << kesIcecastMissing;                 \
    }                                                                                  \
  } while (false)
