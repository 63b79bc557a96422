/*
 * Runs a real icecast2 on a loopback port for tests and feeds it from a paced source client. Start
 * creates a private folder, writes the configuration, spawns the server and waits until its
 * statistics show it ready. Later queries fetch admin pages over HTTP and search them as plain
 * text, or read the error log. A source takes address and password from its server whenever it
 * starts, so the server has to be running first; its thread then repeats a file over one socket
 * until Stop or a failed send. StartListed restarts both until the mount is listed.
 */
#include "tests/support/IcecastServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/tools/Process.h"
#include "core/tools/TextTools.h"
#include "tests/support/ServerSupport.h"

namespace kes::test {

namespace {

// Probes by binding, which fails while another socket holds the port. The probe socket is closed
// again at once, so the answer describes that moment and reserves nothing. Failing to create a
// socket counts as not free.
bool LoopbackPortFree(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return free;
}

namespace fs = std::filesystem;

constexpr const char* kIcecast = "/usr/bin/icecast2";
constexpr const char* kAdminRoot = "/usr/share/icecast2/admin";
// Applies to one start attempt; Start makes up to three of them.
constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Gives two digits per byte: 12 bytes make 24 characters, and the byte 0xA7 becomes "a7". Hex
// digits need no escaping in the XML configuration and contain no colon, which separates user and
// password in Basic authentication.
std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::ifstream in("/dev/urandom", std::ios::binary);
  in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
  // A short read also sets the fail state, so the zeros the vector starts with cannot end up in a
  // password.
  if (!in) throw std::runtime_error("cannot read /dev/urandom");
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

/// A connected loopback socket with send and receive time-outs, or -1.
int ConnectLoopback(const std::string& host, int port, int timeoutMs) {
  // Close-on-exec keeps programs spawned later from inheriting the connection and holding it open.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. The options
  // are set before connect because on Linux the send time-out limits connect as well.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One send may take only part of the data, so the sent part is cut off and the rest tried again.
// MSG_NOSIGNAL turns a connection closed by the peer into an error result; without it SIGPIPE
// could end the test process. A time-out also returns false, possibly after part of the data went
// out.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Quotes stay as they are, so the result fits element text but not attribute values.
std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

// Returns the HTTP status, or 0 when there is no connection or no complete header. basicAuth is
// "user:password" in plain form, and empty sends no Authorization header. The body is cleared
// first, so a failed call leaves no text from an earlier one.
int HttpGet(const std::string& host, int port, const std::string& pathAndQuery, const std::string& basicAuth,
            std::string& body) {
  body.clear();
  const int fd = ConnectLoopback(host, port, 5000);
  if (fd < 0) return 0;
  std::string request = "GET " + pathAndQuery + " HTTP/1.0\r\nHost: " + host + ":" + std::to_string(port) +
                        "\r\nUser-Agent: kestrova-test\r\n";
  if (!basicAuth.empty()) request += "Authorization: Basic " + Base64Encode(basicAuth, false) + "\r\n";
  request += "\r\n";
  std::string answer;
  if (SendAll(fd, request)) {
    char buffer[4096];
    // Reads until the server closes the connection, which marks the end of an HTTP/1.0 answer. A
    // time-out ends the loop too, and whatever has arrived by then is still parsed.
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  const auto headerEnd = answer.find("\r\n\r\n");
  const auto space = answer.find(' ');
  if (headerEnd == std::string::npos || space == std::string::npos) return 0;
  body = answer.substr(headerEnd + 4);
  // The status follows the first space: "HTTP/1.0 200 OK" gives 200, as atoi stops at the next
  // space.
  return std::atoi(answer.c_str() + space + 1);
}

// Escapes all but the unreserved characters, byte by byte: "/live" becomes "%2Flive", and a
// two-byte UTF-8 character becomes two escapes. The slash is escaped too, so this suits query
// values and not whole paths.
std::string UrlEncode(std::string_view text) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // A plain char may be negative, which isalnum does not accept and which would give a negative
    // digit index below.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// The passwords are drawn once per object, so they stay the same when the server is stopped and
// started again.
IcecastServer::IcecastServer() : sourcePassword_(RandomHex(12)), adminPassword_(RandomHex(12)) {}

IcecastServer::~IcecastServer() {
  // The server is stopped before its folder goes, since it keeps its logs there. The error_code
  // overload below keeps a failed removal from throwing out of the destructor.
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

// An empty answer means the server can run; Start puts any other text into its exception.
std::string IcecastServer::MissingReason() {
  if (access(kIcecast, X_OK) != 0)
    return "no icecast2 at /usr/bin/icecast2; install icecast2 (scripts/setup)";
  if (RunningAsRoot() && (!getpwnam("nobody") || !getgrnam("nogroup")))
    return "running as root, but there is no nobody user or nogroup group for icecast2's changeowner";
  return {};
}

bool IcecastServer::RequiredByCi() {
  return ServersRequiredByCi();
}

std::string IcecastServer::Url(std::string_view path) const {
  return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
}

// Writes the configuration from the current members, so it has to run after port_ and the folders
// are set. Folder paths and the mount are escaped because they may contain XML characters. The
// relay password is new on each call and is not stored.
void IcecastServer::WriteConfig() const {
  std::string security = "<chroot>0</chroot>";
  if (RunningAsRoot()) security += "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
  std::ofstream out(dir_ + "/icecast.xml");
  out << "<icecast>\n"
         "  <location>loopback</location><admin>test@localhost</admin>\n"
         "  <limits><clients>64</clients><sources>8</sources><queue-size>1048576</queue-size>"
         "<client-timeout>30</client-timeout><header-timeout>15</header-timeout>"
         "<source-timeout>10</source-timeout><burst-size>65536</burst-size></limits>\n"
         "  <authentication><source-password>"
      << sourcePassword_ << "</source-password><relay-password>" << RandomHex(12)
      << "</relay-password><admin-user>admin</admin-user><admin-password>" << adminPassword_
      << "</admin-password></authentication>\n"
         "  <hostname>"
      << host_ << "</hostname>\n  <listen-socket><port>" << port_ << "</port><bind-address>" << host_
      << "</bind-address>"
      << (shoutcastMount_.empty() ? std::string()
                                  : "<shoutcast-mount>" + XmlEscape(shoutcastMount_) + "</shoutcast-mount>")
      << "</listen-socket>\n"
         "  <fileserve>1</fileserve>\n"
         "  <paths><basedir>"
      << XmlEscape(dir_) << "</basedir><logdir>" << XmlEscape(logDir_) << "</logdir><webroot>"
      << XmlEscape(webRoot_) << "</webroot><adminroot>" << kAdminRoot << "</adminroot></paths>\n"
      << "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
         "<loglevel>3</loglevel></logging>\n"
         "  <security>"
      << security << "</security>\n</icecast>\n";
  if (!out) throw std::runtime_error("cannot write the icecast2 configuration");
}

// Does nothing while the server runs. The folder is created on the first call only and then
// reused, so a restart finds the same web root and log folder.
void IcecastServer::Start() {
  if (IsRunning()) return;
  const std::string missing = MissingReason();
  if (!missing.empty()) throw std::runtime_error("icecast2 cannot run: " + missing);
  if (dir_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, which is why the pattern is a modifiable
    // string; afterwards it holds the real folder name. An unset or empty TMPDIR falls back to
    // /tmp.
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "kes-icecast-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder for icecast2");
    dir_ = pattern;
    webRoot_ = dir_ + "/web";
    logDir_ = dir_ + "/log";
    fs::create_directories(webRoot_);
    fs::create_directories(logDir_);
    // The server runs as nobody when we are root: it must enter the folder, read the web root
    // and write its logs.
    chmod(dir_.c_str(), 0755);
    chmod(webRoot_.c_str(), 0755);
    if (RunningAsRoot()) {
      const passwd* pw = getpwnam("nobody");
      const group* gr = getgrnam("nogroup");
      if (!pw || !gr || chown(logDir_.c_str(), pw->pw_uid, gr->gr_gid) != 0)
        throw std::runtime_error("cannot give the icecast2 log folder to nobody");
    }
  }
  // A port from an earlier start is kept, so URLs already handed out stay valid after a restart.
  // With a kept port only a crash is tried again; with a fresh one any failure is, each time on a
  // newly chosen port.
  const bool keepPort = port_ != 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!keepPort) {
      port_ = FreeLoopbackPort();
      // The compatible source socket is the next port: both must be free.
      for (int tries = 0; !shoutcastMount_.empty() && !LoopbackPortFree(port_ + 1) && tries < 20; ++tries)
        port_ = FreeLoopbackPort();
    }
    // Written again for each attempt, as the port may have changed.
    WriteConfig();
    TSpawnOptions options;
    options.outputFile = dir_ + "/output.log";
    options.nullInput = true;
    options.workingFolder = dir_;
    child_ = SpawnProgram(kIcecast, {"-c", dir_ + "/icecast.xml"}, options);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    bool exited = false, crashed = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG only looks whether the child has ended. If so, this call has reaped it and its
      // process ID may be reused, so child_ is cleared. Only death by a signal counts as a crash;
      // a normal exit, whatever its code, does not.
      if (waitpid(child_, &status, WNOHANG) == child_) {
        exited = true;
        crashed = WIFSIGNALED(status);
        child_ = -1;
        break;
      }
      // The port takes connections as soon as it is bound, but the server's statistics thread
      // may not have run yet. Debian's icecast2 2.4.4 then adds the counters of a connection
      // that comes before that thread's own first entries as new ones without a value, and
      // dies of a SIGSEGV (strdup of a null pointer); a loaded machine starts the thread late
      // enough to meet this now and then, also with this probe's own connection. The server is
      // ready once its statistics show the thread's first entry: everything queued before it
      // has been taken in. One that crashed on the way is started again below.
      bool answered = false;
      const std::string stats = AdminGet("/admin/stats", answered);
      if (answered && stats.find("<server_start>") != std::string::npos) return;
      std::this_thread::sleep_for(kPollInterval);
    }
    // Here the server is still alive but was not ready in time, so it must end before the next
    // attempt or the exception.
    if (!exited) Stop();
    // A server that crashed while starting is started again, on its port when it keeps one.
    if (keepPort && !crashed) break;
  }
  throw std::runtime_error("icecast2 did not start:\n" + LogTail());
}

void IcecastServer::Stop() {
  StopChildProcess(child_, child_, SIGTERM, SIGKILL, kStopTimeout);
}

// Collects the titles for one mount in log order, repeats included. A line ending in changed to "A
// - B" gives A - B. Only the last quote is taken as the closing one, so quotes inside a title
// survive; a line without a quote at its end is skipped.
std::vector<std::string> IcecastServer::MetadataChanges(std::string_view mount) const {
  const std::string marker = "Metadata on mountpoint " + std::string(mount) + " changed to \"";
  std::vector<std::string> titles;
  std::istringstream log(ReadWholeFile(logDir_ + "/error.log"));
  for (std::string line; std::getline(log, line);) {
    const std::size_t at = line.find(marker);
    if (at == std::string::npos || line.empty() || line.back() != '"') continue;
    const std::size_t from = at + marker.size();
    titles.push_back(line.substr(from, line.size() - 1 - from));
  }
  return titles;
}

// Joins the error log and the program output, in that order, and keeps the last 3000 bytes: of
// 5000 the first 2000 are dropped. Long output therefore pushes the error log out first. Before
// the first Start there is no folder and the answer is empty.
std::string IcecastServer::LogTail() const {
  if (dir_.empty()) return {};
  const std::string text = ReadWholeFile(logDir_ + "/error.log") + ReadWholeFile(dir_ + "/output.log");
  constexpr std::size_t kTail = 3000;
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

// Returns true once the statistics list the source's mount, and false when the limit has passed
// without that. The limit is checked between steps, so a restart in progress can run past it. An
// exception from restarting the server reaches the caller.
bool IcecastServer::StartListed(IcecastSource& source, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    try {
      source.Start();
    } catch (const std::runtime_error&) {  // a stalled server: restarted below
    }
    // Each round waits at most 8 seconds, cut to the time left: a limit of 20 seconds allows waits
    // of up to 8, 8 and 4 seconds, less what the starts and restarts take.
    const auto retry = std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(8));
    while (std::chrono::steady_clock::now() < retry) {
      if (Listeners(source.Mount()) >= 0) return true;
      std::this_thread::sleep_for(kPollInterval);
    }
    if (std::chrono::steady_clock::now() >= end) return Listeners(source.Mount()) >= 0;
    // The source has to be stopped too: its Start returns at once while the old thread has not
    // been joined, so the next round would not connect again.
    source.Stop();
    Stop();
    Start();
  }
}

// ok is true for status 200 only, and the text is empty otherwise, so error pages are never
// searched as if they were statistics.
std::string IcecastServer::AdminGet(const std::string& pathAndQuery, bool& ok) const {
  std::string body;
  ok = HttpGet(host_, port_, pathAndQuery, "admin:" + adminPassword_, body) == 200;
  return ok ? body : std::string();
}

// Status 200 alone is not enough: the answer must also contain a return value of 1.
bool IcecastServer::UpdateMetadata(std::string_view mount, std::string_view song) const {
  bool ok = false;
  const std::string body =
      AdminGet("/admin/metadata?mount=" + UrlEncode(mount) + "&mode=updinfo&song=" + UrlEncode(song), ok);
  return ok && body.find("<return>1</return>") != std::string::npos;
}

// Returns -1 when the request fails or the mount is not listed, which differs from 0, a listed
// mount without listeners. StartListed relies on this difference. The mount is compared as given,
// with its leading slash.
int IcecastServer::Listeners(std::string_view mount) const {
  bool ok = false;
  const std::string body = AdminGet("/admin/stats", ok);
  const auto source = body.find("<source mount=\"" + std::string(mount) + "\">");
  if (!ok || source == std::string::npos) return -1;
  const auto end = body.find("</source>", source);
  const auto tag = body.find("<listeners>", source);
  // A tag beyond the closing source tag belongs to another mount, so it must not be used.
  if (tag == std::string::npos || tag > end) return -1;
  return std::atoi(body.c_str() + tag + std::strlen("<listeners>"));
}

// Decodes one level in a single pass and writes UTF-8: "&amp;lt;" becomes "&lt;" and not "<".
// Decoded text is not scanned again.
std::string DecodeCharRefs(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    // Without a semicolon the entity stays empty, matches no case below and leaves cp at 0.
    const std::size_t semi = text.find(';', i);
    const std::string entity =
        semi == std::string::npos ? std::string() : std::string(text.substr(i + 1, semi - i - 1));
    unsigned long cp = 0;
    if (entity.size() > 2 && entity[0] == '#' && (entity[1] == 'x' || entity[1] == 'X'))
      cp = std::stoul(entity.substr(2), nullptr, 16);
    else if (entity.size() > 1 && entity[0] == '#')
      cp = std::stoul(entity.substr(1));
    else if (entity == "amp")
      cp = '&';
    else if (entity == "lt")
      cp = '<';
    else if (entity == "gt")
      cp = '>';
    else if (entity == "quot")
      cp = '"';
    else if (entity == "apos")
      cp = '\'';
    // Zero means not recognised. Only the ampersand is copied and the scan goes on right behind
    // it, so "&foo;" comes out unchanged. "&#0;" takes this path as well.
    if (cp == 0) {
      out += text[i++];
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 8211 is 0x2013 and becomes E2 80 93.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    i = semi + 1;
  }
  return out;
}

// Returns an empty text when the request fails, the mount is not listed or it has no title, so
// these cases look alike. One level of escaping is removed: "&amp;#8211;" becomes "&#8211;", and a
// further DecodeCharRefs would give the dash itself.
std::string IcecastServer::SongTitle(std::string_view mount) const {
  bool ok = false;
  const std::string body = AdminGet("/admin/stats", ok);
  const auto source = body.find("<source mount=\"" + std::string(mount) + "\">");
  if (!ok || source == std::string::npos) return {};
  const auto end = body.find("</source>", source);
  const auto tag = body.find("<title>", source);
  if (tag == std::string::npos || tag > end) return {};
  const auto from = tag + std::strlen("<title>");
  const auto to = body.find("</title>", from);
  std::string text = body.substr(from, to == std::string::npos ? std::string::npos : to - from);
  // The statistics escape the title once more: "&amp;#8211;".
  return DecodeCharRefs(text);
}

IcecastSource::IcecastSource(const IcecastServer& server, std::string mount, std::string file,
                             int bytesPerSecond, std::string contentType, std::string name)
    : server_(server),
      mount_(std::move(mount)),
      file_(std::move(file)),
      contentType_(std::move(contentType)),
      name_(std::move(name)),
      bytesPerSecond_(bytesPerSecond) {}

IcecastSource::~IcecastSource() {
  Stop();
}

// Returns only after the server has accepted the source; each failure throws with no thread
// started and no socket left open. A thread that ended by itself is still joinable, so Stop is
// needed before another Start has any effect.
void IcecastSource::Start() {
  if (thread_.joinable()) return;
  data_ = ReadWholeFile(file_);
  if (data_.empty()) throw std::runtime_error("the source file " + file_ + " is empty or missing");
  socket_ = ConnectLoopback(server_.Host(), server_.Port(), 5000);
  if (socket_ < 0) throw std::runtime_error("cannot connect the source to icecast2");
  const std::string request = "PUT " + mount_ + " HTTP/1.1\r\nHost: " + server_.Host() + ":" +
                              std::to_string(server_.Port()) + "\r\nAuthorization: Basic " +
                              Base64Encode("source:" + server_.SourcePassword(), false) +
                              "\r\nUser-Agent: kestrova-test\r\nContent-Type: " + contentType_ +
                              "\r\nIce-Name: " + name_ + "\r\nIce-Public: 0\r\nExpect: 100-continue\r\n\r\n";
  std::string answer;
  if (SendAll(socket_, request)) {
    char c = 0;
    // Reads single bytes so that it stops exactly at the blank line ending the header. The size
    // cap and the receive time-out bound the wait.
    while (answer.find("\r\n\r\n") == std::string::npos && answer.size() < 4096 &&
           recv(socket_, &c, 1, 0) == 1)
      answer += c;
  }
  const auto space = answer.find(' ');
  const int status = space == std::string::npos ? 0 : std::atoi(answer.c_str() + space + 1);
  // The request asks for 100-continue, so 100 is the go-ahead to send data, and 200 is accepted as
  // well. No answer at all gives status 0 and is reported as refused.
  if (status != 100 && status != 200) {
    close(socket_);
    socket_ = -1;
    throw std::runtime_error("icecast2 refused the source (" + answer.substr(0, answer.find('\r')) + ")");
  }
  // Reset before the thread starts; left true from an earlier Stop, it would end Run at once.
  stop_ = false;
  streaming_ = true;
  thread_ = std::thread([this] { Run(); });
}

// Joins before closing, so the thread never sends on a closed or reused descriptor. A send that is
// blocked delays the join until its 5 second time-out. Calling this again, or without a Start,
// does no harm.
void IcecastSource::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  streaming_ = false;
}

void IcecastSource::Run() {
  // Slices of 50 ms at the given rate, paced against the start time so the rate holds on average.
  const std::size_t slice = std::max<std::size_t>(1, static_cast<std::size_t>(bytesPerSecond_) / 20);
  const auto start = std::chrono::steady_clock::now();
  std::size_t pos = 0;
  std::uint64_t sent = 0;
  while (!stop_) {
    // The last slice of the file may be shorter: 2000 bytes go out as 800, 800 and 400. The
    // position then wraps to 0, and as Start refuses an empty file, n is at least 1.
    const std::size_t n = std::min(slice, data_.size() - pos);
    if (!SendAll(socket_, std::string_view(data_).substr(pos, n))) break;
    pos = (pos + n) % data_.size();
    sent += n;
    // The time by which everything sent so far is due: 1600 bytes at 16000 per second give 100 ms
    // after the start. A late slice makes the following waits shorter instead of shifting the
    // schedule.
    const auto due =
        start + std::chrono::microseconds(sent * 1000000 / static_cast<std::uint64_t>(bytesPerSecond_));
    // Sleeps in short steps so that Stop is noticed within a few milliseconds, even at low rates
    // where one slice lasts long.
    while (!stop_ && std::chrono::steady_clock::now() < due)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  streaming_ = false;
}

}  // namespace kes::test
