/*
 * Connects the client to a loopback listener in the same process and checks its data, status
 * reports and errors. The test thread plays both ends: it calls the client, accepts the connection
 * by hand and then reads, writes or closes the peer socket directly. That works because the kernel
 * completes a connection before it is accepted. A second thread appears only where a blocked
 * Connect has to be interrupted.
 */
#include "platform/os/TcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kes::os {
namespace {

/// A loopback listener the test accepts from by hand. Test thread.
class Listener {
 public:
  // sin_port stays 0, so the kernel picks a free port and getsockname reads it back. Tests running
  // side by side therefore do not fight over a fixed number.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int Port() const { return port_; }
  // Blocks until a connection is there and returns a descriptor that the caller must close, or -1
  // on failure.
  int Accept() { return ::accept(fd_, nullptr, nullptr); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(TcpClient, ConnectsReadsWritesAndHearsTheClose) {
  Listener listener;
  TcpClient client;
  std::vector<std::pair<TcpStatus, std::string>> statuses;
  client.SetStatusCallback(
      [&](TcpStatus status, const std::string& text) { statuses.emplace_back(status, text); });
  client.SetHost("127.0.0.1");
  client.SetPort(listener.Port());
  client.Connect();
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(client.Connected());
  // The peer is read on this same thread, after the call, so Write has to return before the peer
  // has taken anything.
  client.Write(std::string(1 << 20, 'x'));  // more than the socket buffers: written in pieces
  std::size_t received = 0;
  char buffer[65536];
  while (received < (1U << 20)) {
    const ssize_t n = ::read(peer, buffer, sizeof buffer);
    // A read may return part of the data, so the loop adds up the pieces. A result of 0 would mean
    // the client closed before the whole megabyte had arrived.
    ASSERT_GT(n, 0);
    received += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(::write(peer, "\x02\x01", 2), 2);
  EXPECT_TRUE(client.WaitReadable(2000));
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(client.TakeInput(), "\x02\x01");
  // Taking the input also empties it, so the same bytes are not handed out twice.
  EXPECT_EQ(client.TakeInput(), "");
  ::close(peer);
  EXPECT_TRUE(client.WaitReadable(2000)) << "a closed peer is news";
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.IsOpen());
  const std::string where = "127.0.0.1:" + std::to_string(listener.Port());
  ASSERT_EQ(statuses.size(), 2U);
  EXPECT_EQ(statuses[0], std::make_pair(TcpStatus::Connected, "Connected to " + where));
  EXPECT_EQ(statuses[1].first, TcpStatus::Disconnected);
  EXPECT_EQ(statuses[1].second, "Connection closed by " + where);
  EXPECT_FALSE(client.WaitReadable(10)) << "no socket: at once";
}

TEST(TcpClient, AWriteToALostPeerIsAnErrorNotASignal) {
  Listener listener;
  TcpClient client;
  int disconnects = 0;
  // The comparison adds 1 for a disconnect and 0 for other statuses, so the connect itself is not
  // counted.
  client.SetStatusCallback(
      [&](TcpStatus status, const std::string&) { disconnects += status == TcpStatus::Disconnected; });
  client.SetHost("127.0.0.1");
  client.SetPort(listener.Port());
  client.Connect();
  ::close(listener.Accept());
  // The first write may still be taken by the kernel; the reset it brings makes a later one fail.
  bool failed = false;
  // At most 100 tries with 5 ms between them give the reset about half a second to arrive.
  for (int i = 0; i < 100 && !failed; ++i) {
    try {
      client.Write("ping");
    } catch (const TcpError& e) {
      failed = true;
      EXPECT_NE(std::string(e.what()).find("lost"), std::string::npos) << e.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(client.IsOpen());
  // After the loss the client has no socket, so the message differs from the "lost" one above, and
  // the disconnect is not reported again.
  try {
    client.Write("ping");
    ADD_FAILURE() << "wrote without a connection";
  } catch (const TcpError& e) {
    EXPECT_EQ(std::string(e.what()), "Not connected");
  }
}

TEST(TcpClient, ConnectFailuresAndInterrupt) {
  TcpClient client;
  client.SetHost("127.0.0.1");
  {
    // Nothing listens once the listener is gone.
    Listener gone;
    // The port was free for this listener a moment ago and is closed at the end of the scope, so
    // the connect is refused at once.
    client.SetPort(gone.Port());
  }
  try {
    client.Connect();
    ADD_FAILURE() << "connected to nothing";
  } catch (const TcpError& e) {
    EXPECT_EQ(std::string(e.what()), "Connection refused");
  }
  client.SetHost("");
  EXPECT_THROW(client.Connect(), TcpError);
  // A connect that cannot finish (an address that is never answered) ends at Interrupt.
  client.SetHost("10.255.255.1");
  // The 60 s timeout is twice the 30 s limit checked below, so a connect that ended by timing out
  // would fail the test.
  client.SetConnectTimeoutMs(60000);
  // Connect blocks the test thread, so the interrupt has to come from another one. The delay gives
  // Connect time to start waiting.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Connect(), TcpError);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(client.IsOpen());
}

}  // namespace
}  // namespace kes::os
