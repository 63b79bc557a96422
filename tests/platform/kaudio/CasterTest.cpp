/*
 * Runs the caster against a small TCP server on the loopback address and checks both sides of the
 * exchange. Each test feeds audio bytes into a pipe, hands the read end to Caster::start, and lets
 * the server answer from a fixed list of replies, one per connection. The server's thread stores a
 * connection's bytes only when that connection is finished, so a test stops the server before it
 * looks at them. The cases cover an accepted handshake, refusals with the fallback to a second
 * request, a port where nobody listens, and a server that stops reading.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/kaudio/Caster.h"

namespace kaudio {
namespace {

using namespace std::chrono_literals;

/// A loopback server that answers each connection's header block with the next of `replies`
/// and records what it got; with `read` off it stops taking data after the handshake. Its own
/// thread; the test reads what it recorded after Stop().
class FakeServer {
 public:
  // The address keeps port 0, so the kernel picks a free one and getsockname reads it back. The
  // socket listens before the thread starts, so a client may connect as soon as the constructor
  // returns.
  FakeServer(std::vector<std::string> replies, bool read = true) : replies_(std::move(replies)), read_(read) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeServer() { Stop(); }
  // The join comes before the close because the thread still polls fd_. It also makes the record
  // readable without a lock. A second call, as from the destructor, finds nothing left to do.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int Port() const { return port_; }
  /// What each connection sent, in order.
  std::vector<std::string> received;

 private:
  void Run() {
    for (const std::string& reply : replies_) {
      pollfd p{fd_, POLLIN, 0};
      // Waiting in slices of 50 ms lets Stop() end a server to which nobody connects.
      while (!stop_ && poll(&p, 1, 50) <= 0) {
      }
      if (stop_) return;
      const int peer = accept(fd_, nullptr, nullptr);
      std::string got;
      char buf[4096];
      bool closed = false;
      // False means either a timeout or the end of the connection; only `closed` tells them apart.
      auto readSome = [&](int ms) {
        pollfd q{peer, POLLIN, 0};
        if (poll(&q, 1, ms) <= 0) return false;
        const ssize_t n = recv(peer, buf, sizeof buf, 0);
        closed = n <= 0;
        if (closed) return false;
        got.append(buf, static_cast<std::size_t>(n));
        return true;
      };
      // Besides a blank line, a single complete line ends the wait: a Shoutcast source sends its
      // password first and expects an answer. For "s3cret\r\n" the line break is found at 6, which
      // is the size 8 minus 2.
      while (got.find("\r\n\r\n") == std::string::npos && got.find("\r\n") != got.size() - 2 &&
             readSome(2000)) {
      }
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test program.
      [[maybe_unused]] const ssize_t sent = send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
      if (read_) {
        while (!stop_ && !closed)
          readSome(50);
        // What the peer sent before a stop is still in the socket: it belongs to the record.
        while (!closed && readSome(50)) {
        }
      } else {
        // The connection stays open but unread, so the sender meets full buffers and not a
        // disconnect.
        while (!stop_)
          std::this_thread::sleep_for(20ms);
      }
      received.push_back(got);
      close(peer);
    }
  }

  std::vector<std::string> replies_;
  bool read_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Pipe {
  Pipe() {
    int p[2];
    // A constructor cannot use ASSERT_EQ, which returns from the function on failure.
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    read = p[0];
    write = p[1];
  }
  ~Pipe() {
    close(read);
    close(write);
  }
  int read = -1, write = -1;
};

// The name and the extra header carry line breaks on purpose: the tests expect them removed, so
// that "a\nb" arrives as "ab".
CastOptions Options(CastProtocol protocol, int port) {
  CastOptions o;
  o.protocol = protocol;
  o.host = "127.0.0.1";
  o.port = port;
  o.mount = "/m";
  o.password = "s3cret";
  o.name = "Station\r\nX-Injected: 1";
  o.genre = "Rock";
  o.bitrate = 96;
  o.headers = {{"icy-aim", "a\nb"}};
  o.connectTimeout = 2s;
  return o;
}

TEST(Caster, IcecastHandshakeSendsCleanHeadersAndTheData) {
  FakeServer server({"HTTP/1.1 100 Continue\r\n\r\n"});
  Pipe source;
  std::unique_ptr<Caster> caster = Caster::start(source.read, Options(CastProtocol::Icecast, server.Port()));
  ASSERT_TRUE(caster->isActive());
  const std::string data(20000, 'D');
  ASSERT_EQ(write(source.write, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // Waits at most 200 times 10 ms, about two seconds, and leaves the verdict to the check below.
  for (int i = 0; i < 200 && caster->sentBytes() < data.size(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(caster->sentBytes(), data.size());
  caster->stop();
  EXPECT_FALSE(caster->isActive());
  caster.reset();
  server.Stop();
  ASSERT_EQ(server.received.size(), 1u);
  const std::string& got = server.received[0];
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(got.rfind("PUT /m HTTP/1.1\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Authorization: Basic " + base64("source:s3cret") + "\r\n"), std::string::npos);
  EXPECT_NE(got.find("Expect: 100-continue\r\n"), std::string::npos);
  EXPECT_NE(got.find("ice-name: StationX-Injected: 1\r\n"), std::string::npos)
      << "no line break from a value";
  EXPECT_EQ(got.find("\r\nX-Injected"), std::string::npos);
  EXPECT_NE(got.find("icy-aim:ab\r\n"), std::string::npos);
  EXPECT_NE(got.find("ice-audio-info: bitrate=96\r\n"), std::string::npos);
  // The 20000 bytes must arrive as one unbroken run; any framing put between them would fail this.
  EXPECT_NE(got.find(data), std::string::npos);
}

TEST(Caster, RefusalsAndTheSourceMethodFallBack) {
  struct Case {
    CastProtocol protocol;
    std::vector<std::string> replies;
    Err error;  // Ok: accepted
    std::string firstLine;
  };
  for (const Case& c : {
           Case{CastProtocol::Icecast,
                {"HTTP/1.0 401 Authentication Required\r\n\r\n"},
                Err::CastDenied,
                "PUT /m"},
           Case{CastProtocol::Icecast, {"HTTP/1.0 403 Mountpoint in use\r\n\r\n"}, Err::CastDenied, "PUT /m"},
           Case{CastProtocol::Icecast,
                {"HTTP/1.0 405 Method Not Allowed\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"},
                Err::Ok,
                "PUT /m"},
           Case{CastProtocol::Shoutcast, {"OK2\r\nicy-caps:11\r\n\r\n"}, Err::Ok, "s3cret\r\n"},
           Case{CastProtocol::Shoutcast, {"invalid password\r\n"}, Err::CastDenied, "s3cret\r\n"},
       }) {
    SCOPED_TRACE(c.replies[0]);
    FakeServer server(c.replies);
    Pipe source;
    CastOptions o = Options(c.protocol, server.Port());
    // Shoutcast sources speak to port + 1: the fake listens there.
    if (c.protocol == CastProtocol::Shoutcast) o.port = server.Port() - 1;
    // Stays Ok unless start() throws, so an accepted cast compares equal to the table's Err::Ok.
    Err error = Err::Ok;
    std::string text;
    std::unique_ptr<Caster> caster;
    try {
      caster = Caster::start(source.read, o);
    } catch (const Error& e) {
      error = e.code();
      text = e.what();
    }
    EXPECT_EQ(error, c.error) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    if (caster) caster->stop();
    caster.reset();
    server.Stop();
    // One record per reply: the 405 case passes only if the caster connected a second time.
    ASSERT_EQ(server.received.size(), c.replies.size());
    EXPECT_EQ(server.received[0].rfind(c.firstLine, 0), 0u) << server.received[0];
    if (c.replies.size() == 2) {
      EXPECT_EQ(server.received[1].rfind("SOURCE /m HTTP/1.0\r\n", 0), 0u);
    }
    if (c.protocol == CastProtocol::Shoutcast && c.error == Err::Ok) {
      EXPECT_NE(server.received[0].find("\r\nicy-name:StationX-Injected: 1\r\nicy-genre:Rock\r\n"),
                std::string::npos)
          << server.received[0];
      EXPECT_NE(server.received[0].find("icy-br:96\r\nicy-aim:ab\r\ncontent-type:audio/mpeg\r\n\r\n"),
                std::string::npos);
    }
  }
  // Nobody listening.
  Pipe source;
  // Serves only to obtain a port number that was free a moment ago; stopping it closes the
  // listening socket again.
  FakeServer closed({});
  const int port = closed.Port();
  closed.Stop();
  EXPECT_THROW(Caster::start(source.read, Options(CastProtocol::Icecast, port)), Error);
}

TEST(Caster, AServerThatStopsTakingDataEndsTheCastAfterTheStallTime) {
  FakeServer server({"HTTP/1.1 100 Continue\r\n\r\n"}, false);
  Pipe source;
  // Once the caster stops draining the pipe, a blocking write would hang here and the deadline
  // would never be checked.
  fcntl(source.write, F_SETFL, fcntl(source.write, F_GETFL) | O_NONBLOCK);
  CastOptions o = Options(CastProtocol::Icecast, server.Port());
  o.stallTimeout = 300ms;
  std::unique_ptr<Caster> caster = Caster::start(source.read, o);
  const std::string block(65536, 'x');
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (caster->isActive() && std::chrono::steady_clock::now() < end) {
    // A full pipe makes this fail, which is expected. At one block per 20 ms the loop can offer up
    // to about 32 MB in its 10 seconds, to fill the socket buffers before the stall time starts to
    // count.
    [[maybe_unused]] const ssize_t n = write(source.write, block.data(), block.size());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(caster->isActive());
  EXPECT_NE(caster->endReason().find("took no data"), std::string::npos) << caster->endReason();
  caster.reset();
  server.Stop();
}

}  // namespace
}  // namespace kaudio
