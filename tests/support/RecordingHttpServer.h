#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kes::test {

/// An HTTP server on a free loopback port (cpp-httplib, its own threads) that records every
/// request it gets and answers as the test tells it: at once or after a delay, with 200, 500,
/// or 401 with a Basic challenge unless the request carries the expected credentials. Every
/// member may be called from any thread; the destructor ends delayed answers early.
class RecordingHttpServer {
 public:
  struct Request {
    std::string method;
    /// Path and query exactly as sent ("/log?title=a%20b").
    std::string target;
    std::string path;
    std::string body;
    std::string contentType;
    std::string authorization;
  };

  /// `threads` answer requests at once (more wait in the server's queue).
  explicit RecordingHttpServer(std::size_t threads = 32);
  ~RecordingHttpServer();
  RecordingHttpServer(const RecordingHttpServer&) = delete;
  RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

  int Port() const noexcept;
  /// "http://" + userInfo + "127.0.0.1:<port>" + pathAndQuery.
  std::string URL(std::string_view pathAndQuery, std::string_view userInfo = "") const;

  /// The status of every answer (200 at start); 401 answers carry a Basic challenge.
  void SetStatus(int status);
  /// The body of every 200 answer ("OK" as text/plain at start).
  void SetBody(std::string body, std::string contentType = "text/xml");
  /// Requests whose target (path and query as sent) is exactly `target` get `status` and `body`
  /// instead of the answer for every request (a 401 for missing credentials still comes first).
  void SetRoute(const std::string& target, int status, std::string body,
                std::string contentType = "text/xml");
  /// Requests without "Authorization: Basic" of these credentials get 401 with a challenge.
  void RequireBasic(const std::string& user, const std::string& password);
  /// Every answer waits this long after the request arrived (0 at start).
  void SetDelay(std::chrono::milliseconds delay);

  std::vector<Request> Requests() const;
  /// Waits until at least `count` requests arrived; false after `timeout`.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  /// The most requests the server was answering at one time.
  std::size_t MaxInFlight() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kes::test
