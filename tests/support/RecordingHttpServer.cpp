/*
 * Runs an HTTP server in a background thread and lets a test script its answers and inspect what
 * was asked. Handlers on the server's pool threads meet in State::Answer(), which records the
 * request, sits out the delay and then picks the answer. The setters and queries share State with
 * them under one mutex, and the condition variable serves both tests waiting for requests and the
 * destructor cutting delays short.
 */
#include "tests/support/RecordingHttpServer.h"

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/tools/TextTools.h"

namespace kes::test {

struct RecordingHttpServer::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards the fields below it. The port is outside because it is written only in the constructor,
  // before the listening thread starts.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Request> requests;
  std::size_t inFlight = 0;
  std::size_t maxInFlight = 0;
  int status = 200;
  std::string expectedAuthorization;
  std::chrono::milliseconds delay{0};
  std::string body = "OK";
  std::string bodyType = "text/plain";
  struct Route {
    int status = 200;
    std::string body;
    std::string type;
  };
  std::map<std::string, Route> routes;
  bool stopping = false;

  void Answer(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    requests.push_back({req.method, req.target, req.path, req.body, req.get_header_value("Content-Type"),
                        req.get_header_value("Authorization")});
    // Counted before the delay and taken back after it, so two requests whose delays overlap raise
    // the maximum to 2.
    maxInFlight = std::max(maxInFlight, ++inFlight);
    changed.notify_all();
    // The wait releases the mutex, so other requests and setters get in meanwhile. Only stopping
    // ends it early; the wake-up for a new request does not. The delay is fixed on entry, but
    // status, body and routes are read afterwards, so a change made during the delay still
    // applies.
    changed.wait_for(lock, delay, [this] { return stopping; });
    --inFlight;
    const bool authorized =
        expectedAuthorization.empty() || req.get_header_value("Authorization") == expectedAuthorization;
    // The query is part of the key: a route for "/log" does not answer "/log?a=1".
    const auto route = routes.find(req.target);
    if (authorized && route != routes.end()) {
      res.status = route->second.status;
      res.set_content(route->second.body, route->second.type);
      return;
    }
    res.status = authorized ? status : 401;
    if (res.status == 401) res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
    // The body set by the test goes out only with status 200; any other status carries "refused"
    // as plain text.
    res.set_content(res.status == 200 ? body : "refused", res.status == 200 ? bodyType : "text/plain");
  }
};

RecordingHttpServer::RecordingHttpServer(std::size_t threads) : state_(std::make_unique<State>()) {
  State& s = *state_;
  // Enough threads that delayed answers never queue behind each other.
  s.server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.Answer(req, res); };
  s.server.Get(".*", handler);
  s.server.Post(".*", handler);
  // Binding comes before the thread starts, so the port is known and a failure can be thrown from
  // the constructor.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("RecordingHttpServer: no free loopback port");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // Returning only once the server runs means a test can connect at once and the destructor's
  // stop() meets a running server.
  while (!s.server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RecordingHttpServer::~RecordingHttpServer() {
  {
    // The flag is set under the mutex so that a handler about to wait cannot miss it. Delayed
    // handlers must be released before the join, which would otherwise last as long as their
    // delays.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->server.stop();
  state_->thread.join();
}

int RecordingHttpServer::Port() const noexcept {
  return state_->port;
}

// userInfo is inserted as given, so a caller passing credentials includes the closing "@", as in
// "user:password@".
std::string RecordingHttpServer::URL(std::string_view pathAndQuery, std::string_view userInfo) const {
  return "http://" + std::string(userInfo) + "127.0.0.1:" + std::to_string(state_->port) +
         std::string(pathAndQuery);
}

void RecordingHttpServer::SetBody(std::string body, std::string contentType) {
  std::lock_guard lock(state_->mutex);
  state_->body = std::move(body);
  state_->bodyType = std::move(contentType);
}

void RecordingHttpServer::SetRoute(const std::string& target, int status, std::string body,
                                   std::string contentType) {
  std::lock_guard lock(state_->mutex);
  state_->routes[target] = {status, std::move(body), std::move(contentType)};
}

void RecordingHttpServer::SetStatus(int status) {
  std::lock_guard lock(state_->mutex);
  state_->status = status;
}

void RecordingHttpServer::RequireBasic(const std::string& user, const std::string& password) {
  std::lock_guard lock(state_->mutex);
  // The whole header value is compared. User "a" with password "b" encodes "a:b" and expects
  // "Basic YTpi".
  state_->expectedAuthorization = "Basic " + Base64Encode(user + ":" + password, false);
}

void RecordingHttpServer::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delay = delay;
}

std::vector<RecordingHttpServer::Request> RecordingHttpServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

bool RecordingHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Requests count on arrival, before their delay and even when refused, so true does not mean
  // that they have been answered.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

std::size_t RecordingHttpServer::MaxInFlight() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxInFlight;
}

}  // namespace kes::test
