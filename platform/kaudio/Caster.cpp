/*
 * Sends encoded audio from a file descriptor to an Icecast or Shoutcast server. start() connects
 * and logs in on the calling thread, so a refusal reaches the caller as an exception, and then
 * starts a thread that stays in run() until the destructor asks it to quit. The other control
 * methods leave their requests in flags or in members under mutex_ and wake that thread through a
 * pipe; while it lives, run() alone closes the socket. When a cast ends, the first reason is kept
 * and run() goes on draining the source, so the program writing to it does not stall.
 */
#include "Caster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Realtime.h"

namespace kaudio {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Id> nextCasterId{1};

void closeFd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A passed deadline gives 0, which makes poll() return at once; a negative value would wait
// without limit.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

/// Header values never carry a line break: a station name from the settings cannot add lines.
std::string headerValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

/// A non-blocking TCP connection to host:port within the deadline. Throws Error(FileOpen) or
/// Error(Timeout) naming the server.
int connectTo(const std::string& host, int port, Clock::time_point deadline) {
  const std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (host.empty() || port <= 0 || port > 65535 ||
      ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0)
    throw Error(Err::FileOpen, "cannot resolve " + where);
  std::string failure = "cannot connect to " + where;
  Err code = Err::FileOpen;
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, remainingMs(deadline));
      int soError = 0;
      socklen_t len = sizeof soError;
      // A writable socket only means that the attempt has ended; SO_ERROR tells whether it
      // succeeded.
      if (r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) break;
      if (r == 0) {
        code = Err::Timeout;
        failure = "no connection to " + where + " in time";
      } else if (soError != 0) {
        failure = "cannot connect to " + where + ": " + std::strerror(soError);
      }
    } else {
      failure = "cannot connect to " + where + ": " + std::strerror(errno);
    }
    // This sets fd to -1, which after the last address is how the code below recognises that none
    // connected.
    closeFd(fd);
  }
  ::freeaddrinfo(found);
  if (fd < 0) throw Error(code, failure);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void sendAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed connection into an EPIPE error instead of a SIGPIPE, which by
    // default ends the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(std::size_t(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      throw Error(Err::FileOpen, std::string("the server closed the connection: ") + std::strerror(errno));
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0) throw Error(Err::Timeout, "the server does not take data");
  }
}

/// Reads up to the end of the reply's header block ("\r\n\r\n", or a lone "\n\n"), or of its
/// first line with `firstLine`; at most 16 KiB.
std::string readHeaderBlock(int fd, Clock::time_point deadline, bool firstLine = false) {
  std::string reply;
  char buf[1024];
  while (reply.find("\r\n\r\n") == std::string::npos && reply.find("\n\n") == std::string::npos &&
         !(firstLine && reply.find('\n') != std::string::npos)) {
    if (reply.size() > 16384) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
      if (!reply.empty()) break;
      throw Error(Err::Timeout, "the server did not answer");
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      break;
    }
    reply.append(buf, std::size_t(n));
  }
  return reply;
}

/// The status code of an HTTP reply's first line, 0 when it is none.
int httpStatus(std::string_view reply) {
  if (reply.substr(0, 5) != "HTTP/") return 0;
  const std::size_t blank = reply.find(' ');
  if (blank == std::string_view::npos) return 0;
  // For "HTTP/1.0 200 OK" the blank is at 8 and the three characters from 9 give 200; text without
  // digits gives 0.
  return std::atoi(std::string(reply.substr(blank + 1, 3)).c_str());
}

std::string firstLine(std::string_view reply) {
  std::string_view line = reply.substr(0, reply.find_first_of("\r\n"));
  if (line.size() > 200) line = line.substr(0, 200);
  return std::string(line);
}

}  // namespace

// Three bytes become four digits of six bits: "Man" is 0x4D616E, split into 19, 22, 5 and 46,
// which gives "TWFu". A rest of one or two bytes is filled up with zero bits and "=": "M" gives
// "TQ==" and "Ma" gives "TWE=".
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = unsigned(std::uint8_t(bytes[i])) << 16 | unsigned(std::uint8_t(bytes[i + 1])) << 8 |
                       unsigned(std::uint8_t(bytes[i + 2]));
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = unsigned(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Works byte by byte, so a two-byte UTF-8 character becomes two escapes; a space becomes %20, not
// a plus sign.
std::string urlQueryEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto b = std::uint8_t(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

Caster::Caster(int sourceFd, CastOptions options)
    : id_(nextCasterId.fetch_add(1)), sourceFd_(sourceFd), options_(std::move(options)) {}

std::unique_ptr<Caster> Caster::start(int sourceFd, CastOptions options) {
  if (sourceFd < 0) throw Error(Err::Handle, "no encoder output to cast");
  std::unique_ptr<Caster> c(new Caster(sourceFd, std::move(options)));
  c->handshake();
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw Error(Err::Create, "caster: pipe failed");
  c->wakeRead_ = wake[0];
  c->wakeWrite_ = wake[1];
  // Set before the thread starts, as run() could otherwise take its first pass for draining.
  c->active_.store(true, std::memory_order_release);
  Caster* self = c.get();
  c->thread_ = std::thread([self] {
    std::string shortName = "kaudio-cast-" + std::to_string(self->id_);
    // Linux allows 15 characters in a thread name; the prefix takes 12, so id 1234 shows as 123.
    if (shortName.size() > 15) shortName.resize(15);
    rt::nameThread(shortName.c_str());
    self->run();
  });
  return c;
}

// The thread is joined before the descriptors close, since it uses them until its last pass. The
// source descriptors are not closed here.
Caster::~Caster() {
  quit_.store(true, std::memory_order_release);
  if (wakeWrite_ >= 0) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  closeFd(socket_);
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
}

void Caster::handshake() {
  // Called anew for each step, so connecting, sending and waiting for the answer each get the full
  // timeout.
  const auto deadline = [&] { return Clock::now() + options_.connectTimeout; };
  const CastOptions& o = options_;
  std::string extra;
  for (const auto& [name, value] : o.headers)
    extra += headerValue(name) + ":" + headerValue(value) + "\r\n";

  if (o.protocol == CastProtocol::Shoutcast) {
    // Shoutcast takes sources on the port after the one in the options: 8000 there means 8001
    // here.
    socket_ = connectTo(o.host, o.port + 1, deadline());
    sendAll(socket_, headerValue(o.password) + "\r\n", deadline());
    const std::string reply = readHeaderBlock(socket_, deadline(), true);
    if (reply.rfind("OK2", 0) != 0) {
      closeFd(socket_);
      throw Error(Err::CastDenied, "the server refused the source (" + firstLine(reply) + ")");
    }
    std::string head = "icy-name:" + headerValue(o.name) + "\r\nicy-genre:" + headerValue(o.genre) +
                       "\r\nicy-url:" + headerValue(o.url) + "\r\nicy-pub:" + (o.isPublic ? "1" : "0") +
                       "\r\nicy-br:" + std::to_string(o.bitrate) + "\r\n" + extra +
                       "content-type:" + headerValue(o.contentType) + "\r\n\r\n";
    sendAll(socket_, head, deadline());
    return;
  }

  const std::string auth = base64("source:" + o.password);
  const std::string mount = headerValue(o.mount.empty() ? std::string("/") : o.mount);
  std::string common =
      "Host: " + headerValue(o.host) + ":" + std::to_string(o.port) + "\r\nAuthorization: Basic " + auth +
      "\r\nUser-Agent: kaudio-caster/1\r\nContent-Type: " + headerValue(o.contentType) +
      "\r\nice-name: " + headerValue(o.name) + "\r\nice-url: " + headerValue(o.url) +
      "\r\nice-genre: " + headerValue(o.genre) + "\r\nice-description: " + headerValue(o.description) +
      "\r\nice-public: " + (o.isPublic ? "1" : "0") +
      "\r\nice-audio-info: bitrate=" + std::to_string(o.bitrate) + "\r\n" + extra;
  // PUT first; a server that does not know it (older ones answer 400/405/501) gets SOURCE.
  for (const bool put : {true, false}) {
    socket_ = connectTo(o.host, o.port, deadline());
    const std::string request =
        put ? "PUT " + mount + " HTTP/1.1\r\n" + common + "Expect: 100-continue\r\n\r\n"
            : "SOURCE " + mount + " HTTP/1.0\r\n" + common + "\r\n";
    sendAll(socket_, request, deadline());
    const std::string reply = readHeaderBlock(socket_, deadline());
    const int status = httpStatus(reply);
    // 100 answers the Expect header of the PUT, 200 a request accepted outright; in both cases the
    // socket stays open for the audio.
    if (status == 100 || status == 200) return;
    closeFd(socket_);
    if (status == 401 || status == 403)
      throw Error(Err::CastDenied, "the server refused the source (" + firstLine(reply) + ")");
    // Status 0 stands for an answer that is not HTTP, or none before the connection closed. After
    // SOURCE, put is false, so the loop ends in a return or an exception.
    if (put && (status == 400 || status == 405 || status == 501 || status == 0)) continue;
    throw Error(Err::CastDenied, "the server refused the source (" + firstLine(reply) + ")");
  }
}

// The exchange lets only the first caller store a reason: after stop(), a later socket error
// leaves "stopped" in place. Holding the mutex around both steps means that whoever sees the cast
// inactive and then asks endReason() gets the finished text.
void Caster::fail(std::string reason) {
  std::lock_guard lock(mutex_);
  if (active_.exchange(false, std::memory_order_acq_rel)) endReason_ = std::move(reason);
}

std::string Caster::endReason() const {
  std::lock_guard lock(mutex_);
  return endReason_;
}

std::string Caster::titleError() const {
  std::lock_guard lock(mutex_);
  return titleError_;
}

// The cast counts as ended at once, but the socket is left to run(): closing it here could pull it
// from under a poll or a send in the other thread.
void Caster::stop() {
  fail("stopped");
  stopAsked_.store(true, std::memory_order_release);
  if (wakeWrite_ >= 0) {
    const char b = 1;
    // The pipe is non-blocking; if it is full, a wake-up is waiting already and the lost byte does
    // not matter.
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &b, 1);
  }
}

// Queues a source that run() takes up when the present one reaches its end, so the connection
// carries on without a new login.
void Caster::followWith(int fd) {
  {
    std::lock_guard lock(mutex_);
    nextSources_.push_back(fd);
  }
  if (wakeWrite_ >= 0) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &b, 1);
  }
}

// There is one slot: two titles set before run() picks them up leave only the later one.
void Caster::setTitle(std::string title) {
  {
    std::lock_guard lock(mutex_);
    pendingTitle_ = std::move(title);
  }
  if (wakeWrite_ >= 0) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &b, 1);
  }
}

// Runs on the casting thread, over a connection of its own, because the audio socket carries only
// the stream. A refusal or connection error is kept for titleError() and does not end the cast.
void Caster::sendTitle(const std::string& title) {
  const CastOptions& o = options_;
  std::string request;
  if (o.protocol == CastProtocol::Icecast) {
    request = "GET /admin/metadata?mount=" + urlQueryEncode(o.mount) +
              "&mode=updinfo&song=" + urlQueryEncode(title) +
              "&charset=UTF-8 HTTP/1.0\r\nHost: " + headerValue(o.host) + ":" + std::to_string(o.port) +
              "\r\nAuthorization: Basic " + base64("source:" + o.password) +
              "\r\nUser-Agent: kaudio-caster/1\r\n\r\n";
  } else {
    request = "GET /admin.cgi?pass=" + urlQueryEncode(o.password) +
              "&mode=updinfo&song=" + urlQueryEncode(title) + " HTTP/1.0\r\nHost: " + headerValue(o.host) +
              ":" + std::to_string(o.port) +
              "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/115.0\r\n\r\n";
  }
  std::string failure;
  try {
    const auto deadline = Clock::now() + options_.connectTimeout;
    int fd = connectTo(o.host, o.port, deadline);
    try {
      sendAll(fd, request, deadline);
      const std::string reply = readHeaderBlock(fd, deadline);
      const int status = httpStatus(reply);
      if (status < 200 || status >= 300) failure = "title update refused (" + firstLine(reply) + ")";
    } catch (...) {
      closeFd(fd);
      throw;
    }
    closeFd(fd);
  } catch (const Error& e) {
    failure = std::string("title update failed: ") + e.what();
  }
  std::lock_guard lock(mutex_);
  if (failure.empty())
    titlesSent_.fetch_add(1, std::memory_order_relaxed);
  else
    titleError_ = failure;
}

void Caster::run() {
  std::vector<char> buf(16384);
  // The unsent bytes are those from offset to pending in buf. The source is read again only when
  // pending is 0, so a slow server holds the encoder back instead of filling memory.
  std::size_t pending = 0, offset = 0;
  auto lastProgress = Clock::now();
  bool sourceOpen = true;
  while (!quit_.load(std::memory_order_acquire)) {
    if (stopAsked_.load(std::memory_order_acquire) && socket_ >= 0) {
      fail("stopped");
      closeFd(socket_);
    }
    const bool casting = active_.load(std::memory_order_acquire) && socket_ >= 0;
    if (!casting) pending = offset = 0;  // draining: what the program writes goes nowhere
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {wakeRead_, POLLIN, 0};
    // The entries vary from pass to pass, so their places are noted. With the source left out,
    // sourceAt equals socketAt, and the later checks compare the descriptor to tell them apart.
    const nfds_t sourceAt = n;
    if (sourceOpen && pending == 0) fds[n++] = {sourceFd_, POLLIN, 0};
    const nfds_t socketAt = n;
    if (casting && pending > 0) fds[n++] = {socket_, POLLOUT, 0};
    ::poll(fds, n, 250);
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    std::optional<std::string> title;
    {
      std::lock_guard lock(mutex_);
      // Swapped out under the lock and sent after it, so that setTitle() does not wait for the
      // network.
      title.swap(pendingTitle_);
    }
    if (title && active_.load(std::memory_order_acquire)) sendTitle(*title);

    if (sourceAt < n && fds[sourceAt].fd == sourceFd_ &&
        (fds[sourceAt].revents & (POLLIN | POLLHUP | POLLERR))) {
      // A hang-up is handled by reading too: data still in the pipe comes first, and then read()
      // returns 0.
      const ssize_t r = ::read(sourceFd_, buf.data(), buf.size());
      if (r > 0) {
        pending = std::size_t(r);
        offset = 0;
        // New data restarts the stall clock, or a quiet stretch of the encoder would count against
        // the server.
        lastProgress = Clock::now();
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        std::lock_guard lock(mutex_);
        // Only a true end of data moves on to a queued source; a read error ends the input even
        // when others wait.
        if (r == 0 && !nextSources_.empty()) {
          sourceFd_ = nextSources_.front();
          nextSources_.pop_front();
          followed_.fetch_add(1, std::memory_order_release);
        } else {
          sourceOpen = false;
        }
      }
      // Called outside the block above, because fail() locks the same mutex.
      if (!sourceOpen) fail("the encoder's output ended");
    }
    if (casting && socketAt < n && fds[socketAt].fd == socket_ && fds[socketAt].revents) {
      // send() may take part of the block: of 16384 bytes with 10000 accepted, offset becomes
      // 10000 and a later pass sends the other 6384.
      const ssize_t s = ::send(socket_, buf.data() + offset, pending - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (s > 0) {
        offset += std::size_t(s);
        sent_.fetch_add(std::uint64_t(s), std::memory_order_relaxed);
        lastProgress = Clock::now();
        if (offset == pending) pending = offset = 0;
      } else if (s < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        fail(std::string("the server closed the connection: ") + std::strerror(errno));
        closeFd(socket_);
      }
    }
    if (casting && pending > 0 && Clock::now() - lastProgress > options_.stallTimeout) {
      fail("the server took no data for " + std::to_string(options_.stallTimeout.count()) + " ms");
      closeFd(socket_);
    }
    if (!sourceOpen && !casting) {
      // Nothing more to do but wait for the end.
      pollfd w{wakeRead_, POLLIN, 0};
      ::poll(&w, 1, 250);
    }
  }
}

}  // namespace kaudio
