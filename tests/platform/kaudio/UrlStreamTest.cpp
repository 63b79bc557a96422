#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileFixtures.h"
#include "KaudioTestUtil.h"
#include "tests/support/IcecastServer.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/TempFolder.h"

namespace kaudio::test {
namespace {

using namespace std::chrono_literals;
using kes::test::FreeLoopbackPort;
using Steady = std::chrono::steady_clock;

constexpr long kToneFrames = 44100 * 4;
constexpr int kMp3BytesPerSecond = 16000;  // lame -b 128

std::int64_t msSince(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

/// What the test server sends for a request; `hold` keeps the connection open (and silent
/// afterwards) until the server goes, instead of closing it. With `dripMs` the headers go at
/// once and then the body one byte every `dripMs` (a server that trickles).
struct Answer {
  Answer(std::string b = {}, bool h = false) : bytes(std::move(b)), hold(h) {}
  Answer(const char* b) : bytes(b), hold(false) {}
  static Answer Drip(std::string b, int ms) {
    Answer a(std::move(b), true);
    a.dripMs = ms;
    return a;
  }
  std::string bytes;
  bool hold;
  int dripMs = 0;
};

/// A loopback HTTP server answering each request (read up to its blank line) with what the
/// handler returns. Connections are served one at a time on the server's own thread.
class TinyHttpServer {
 public:
  using Handler = std::function<Answer(const std::string& request)>;

  explicit TinyHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 8) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot open the test HTTP server");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TinyHttpServer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_)
      close(fd);
    close(listen_);
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval tv{2, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request;
      char c = 0;
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 &&
             recv(fd, &c, 1, 0) == 1)
        request += c;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const Answer answer = handler_(request);
      const std::size_t body = answer.bytes.find("\r\n\r\n");
      std::size_t sent = 0;
      while (sent < answer.bytes.size() && !stop_) {
        std::size_t piece = answer.bytes.size() - sent;
        if (answer.dripMs > 0 && body != std::string::npos && sent >= body + 4) {
          piece = 1;
          std::this_thread::sleep_for(std::chrono::milliseconds(answer.dripMs));
        } else if (answer.dripMs > 0 && body != std::string::npos) {
          piece = body + 4 - sent;
        }
        const ssize_t n = send(fd, answer.bytes.data() + sent, piece, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += std::size_t(n);
      }
      if (answer.hold)
        held_.push_back(fd);
      else
        close(fd);
    }
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string Response(const std::string& contentType, const std::string& body, bool withLength = true) {
  std::string r = "HTTP/1.0 200 OK\r\nContent-Type: " + contentType + "\r\n";
  if (withLength) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

double Rms(const std::vector<float>& samples, int channel, int channels) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = std::size_t(channel); i < samples.size(); i += std::size_t(channels), ++n)
    sum += double(samples[i]) * double(samples[i]);
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

NetOptions QuickNet() {
  NetOptions net;
  net.connectTimeoutMs = 3000;
  net.readTimeoutMs = 3000;
  net.bufferMs = 1000;
  net.prebufferPercent = 25;
  return net;
}

/// Every test gets a fresh engine on the offline backend; the icecast2 server, its source and
/// the audio files are shared by the suite.
class kaudioUrl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new kes::test::TempFolder("kaudio-url");
    files_ = new AudioFixtures(folder_->Path(), kToneFrames);
  }
  static void TearDownTestSuite() {
    delete files_;
    delete folder_;
  }

  void SetUp() override {
    KES_REQUIRE_ICECAST();
    server_ = std::make_unique<kes::test::IcecastServer>();
    server_->Start();
    source_ =
        std::make_unique<kes::test::IcecastSource>(*server_, "/live.mp3", files_->mp3, kMp3BytesPerSecond);
    // The mount is live once the server lists it.
    ASSERT_TRUE(server_->StartListed(*source_)) << server_->LogTail();
  }

  void TearDown() override {
    source_.reset();
    server_.reset();
  }

  /// Reads a decoding channel, dispatching the syncs, until `done` holds or `limitMs` passes;
  /// answers the samples read.
  std::vector<float> ReadWhile(Channel& ch, const std::function<bool(const std::vector<float>&)>& done,
                               int limitMs) {
    std::vector<float> all, buf(std::size_t(4096 * ch.format().channels));
    const auto start = Steady::now();
    while (!done(all) && msSince(start) < limitMs) {
      const auto n = ch.read(buf);
      rig_.engine->dispatchSyncs();
      if (n < 0) break;
      if (n == 0) std::this_thread::sleep_for(10ms);
      all.insert(all.end(), buf.begin(), buf.begin() + n);
    }
    return all;
  }

  static kes::test::TempFolder* folder_;
  static AudioFixtures* files_;
  std::unique_ptr<kes::test::IcecastServer> server_;
  std::unique_ptr<kes::test::IcecastSource> source_;
  Offline rig_;
};
kes::test::TempFolder* kaudioUrl::folder_ = nullptr;
AudioFixtures* kaudioUrl::files_ = nullptr;

TEST_F(kaudioUrl, LiveStreamDecodesAudio) {
  auto ch = rig_.engine->openUrl(server_->Url("/live.mp3"), Decode | Float, 0, 0, QuickNet());
  EXPECT_FALSE(ch->isNetworkFile());
  EXPECT_FALSE(ch->length().has_value());
  EXPECT_EQ(ch->codecType(), CodecMp3);
  EXPECT_EQ(ch->format().rate, 44100);
  ASSERT_EQ(ch->format().channels, 2);
  const auto samples = ReadWhile(
      *ch, [](const std::vector<float>& s) { return s.size() >= 44100 * 2; }, 20000);
  ASSERT_GE(samples.size(), 44100u * 2);
  // The tone is a sine of amplitude 16000/32768 on each side: RMS about 0.345.
  EXPECT_NEAR(Rms(samples, 0, 2), 0.345, 0.05);
  EXPECT_NEAR(Rms(samples, 1, 2), 0.345, 0.05);
  EXPECT_EQ(server_->Listeners("/live.mp3"), 1);
}

TEST_F(kaudioUrl, IcyHeadersAndMetaSyncWithTheNewTitle) {
  auto ch = rig_.engine->openUrl(server_->Url("/live.mp3"), Decode | Float, 0, 0, QuickNet());
  const auto headers = ch->tagLines(TagBlock::IcyHeaders);
  EXPECT_NE(std::find(headers.begin(), headers.end(), "icy-name:Kestrova Test Station"), headers.end());
  EXPECT_EQ(headers, ch->tags().block(TagBlock::IcyHeaders));
  EXPECT_NE(std::find_if(headers.begin(), headers.end(),
                         [](const std::string& h) { return h.rfind("icy-metaint:", 0) == 0; }),
            headers.end());

  std::atomic<int> fired{0};
  ch->setSync(SyncType::Meta, 0, 0, [&](SyncId) { ++fired; });
  ReadWhile(
      *ch, [](const std::vector<float>& s) { return s.size() >= 4410 * 2; }, 20000);
  const std::string title = "Caf\xC3\xA9 Artist - Song 'one'";
  ASSERT_TRUE(server_->UpdateMetadata("/live.mp3", title));
  const std::string expected = "StreamTitle='" + title + "';";
  ReadWhile(
      *ch,
      [&](const std::vector<float>&) {
        const auto meta = ch->tagLines(TagBlock::ShoutcastMeta);
        return fired.load() > 0 && meta.size() == 1 && meta[0].rfind(expected, 0) == 0;
      },
      20000);
  ASSERT_GT(fired.load(), 0);
  const auto meta = ch->tagLines(TagBlock::ShoutcastMeta);
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0].rfind(expected, 0), 0u) << meta[0];
}

TEST_F(kaudioUrl, PlaylistsAreFollowedToTheirFirstEntry) {
  // .pls from a plain server, with a relative second hop into an .m3u of icecast2's own making.
  const std::string stream = server_->Url("/live.mp3");
  TinyHttpServer http([&](const std::string& request) -> Answer {
    if (request.rfind("GET /radio.pls ", 0) == 0)
      return Response("audio/x-scpls",
                      "[playlist]\r\nNumberOfEntries=2\r\nFile2=http://127.0.0.1:1/never\r\nFile1=" + stream +
                          ".m3u\r\nTitle1=Test\r\nVersion=2\r\n");
    if (request.rfind("GET /list.txt.pls ", 0) == 0)
      return Response("text/plain", "[playlist]\nFile1=radio.pls\n");
    return "HTTP/1.0 404 Not Found\r\n\r\n";
  });
  for (const char* path : {"/radio.pls", "/list.txt.pls"}) {
    SCOPED_TRACE(path);
    auto ch = rig_.engine->openUrl(http.Url(path), Decode | Float, 0, 0, QuickNet());
    EXPECT_FALSE(ch->isNetworkFile());
    const auto headers = ch->tagLines(TagBlock::IcyHeaders);
    EXPECT_NE(std::find(headers.begin(), headers.end(), "icy-name:Kestrova Test Station"), headers.end());
    const auto samples = ReadWhile(
        *ch, [](const std::vector<float>& s) { return s.size() >= 4410 * 2; }, 20000);
    EXPECT_GE(samples.size(), 4410u * 2);
  }
}

TEST_F(kaudioUrl, PlaylistLoopsAndPlaylistsWithoutEntriesFail) {
  TinyHttpServer http([&](const std::string& request) -> Answer {
    if (request.rfind("GET /loop.pls ", 0) == 0)
      return Response("audio/x-scpls", "[playlist]\nFile1=/loop.pls\n");
    if (request.rfind("GET /empty.m3u ", 0) == 0) return Response("audio/x-mpegurl", "#EXTM3U\n# nothing\n");
    if (request.rfind("GET /local.m3u ", 0) == 0) return Response("audio/x-mpegurl", "file:///etc/passwd\n");
    return "HTTP/1.0 404 Not Found\r\n\r\n";
  });
  struct Case {
    const char* path;
    Err code;
  };
  for (const Case& c : {Case{"/loop.pls", Err::FileForm}, Case{"/empty.m3u", Err::FileForm},
                        Case{"/local.m3u", Err::FileOpen}, Case{"/missing.mp3", Err::FileOpen}}) {
    SCOPED_TRACE(c.path);
    try {
      rig_.engine->openUrl(http.Url(c.path), Decode, 0, 0, QuickNet());
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
  }
  // The loop is followed a bounded number of times, not forever.
  EXPECT_LE(http.Requests().size(), 10u);
}

TEST_F(kaudioUrl, AStoppedServerGivesDownloadAndEnd) {
  auto ch = rig_.engine->openUrl(server_->Url("/live.mp3"), Decode | Float, 0, 0, QuickNet());
  std::atomic<int> download{0}, end{0};
  ch->setSync(SyncType::Download, 0, 0, [&](SyncId) { ++download; });
  ch->setSync(SyncType::End, 0, 0, [&](SyncId) { ++end; });
  ReadWhile(
      *ch, [](const std::vector<float>& s) { return s.size() >= 4410 * 2; }, 20000);
  EXPECT_EQ(download.load(), 0);
  source_->Stop();
  server_->Stop();
  ReadWhile(
      *ch, [&](const std::vector<float>&) { return ch->ended() && download.load() > 0 && end.load() > 0; },
      20000);
  EXPECT_EQ(download.load(), 1);
  EXPECT_EQ(end.load(), 1);
  std::vector<float> buf(512);
  EXPECT_EQ(ch->read(buf), -1);
  EXPECT_EQ(lastError(), Err::Ended);
}

TEST_F(kaudioUrl, NetworkFilesMeasureAndSeekLikeTheLocalFile) {
  for (const std::string& name :
       {std::string("tone.wav"), std::string("tone.mp3"), std::string("tone.ogg")}) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(files_->file(name), server_->WebRoot() + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
    auto net = rig_.engine->openUrl(server_->Url("/" + name), Decode | Float, 0, 0, QuickNet());
    auto local = rig_.engine->openFile(files_->file(name), Decode | Float, 0, 0);
    EXPECT_TRUE(net->isNetworkFile());
    ASSERT_TRUE(net->length().has_value());
    EXPECT_EQ(*net->length(), *local->length());
    EXPECT_EQ(net->codecType(), local->codecType());
    for (Frames at : {Frames(0), Frames(12345), *local->length() - 1000}) {
      net->setPosition(at);
      local->setPosition(at);
      std::vector<float> a(2000), b(2000);
      ASSERT_EQ(net->read(a), local->read(b));
      EXPECT_EQ(a, b) << "at " << at;
      EXPECT_EQ(net->position(), local->position());
    }
  }
}

/// Failures that need no stream, each with the error it must give and how long it may take.
TEST(kaudioUrlFailure, ErrorsAndTimeOuts) {
  Offline rig;
  TinyHttpServer silent([](const std::string&) { return Answer({}, true); });
  // A byte every 300 ms: each pause is far shorter than the time-outs, the opening never ends.
  const std::string mp3Start = std::string("\xFF\xFB\x90\x64", 4) + std::string(96, '\x55');
  TinyHttpServer drip([&](const std::string& request) {
    const bool file = request.rfind("GET /file.mp3 ", 0) == 0;
    return Answer::Drip(Response("audio/mpeg", mp3Start, file), 300);
  });
  TinyHttpServer stalls([](const std::string& request) {
    // Only a request asking for ICY metadata gets the stream headers.
    if (request.find("Icy-MetaData: 1\r\n") == std::string::npos)
      return Answer("HTTP/1.0 400 Bad Request\r\n\r\n");
    return Answer("ICY 200 OK\r\nicy-name:Stalling\r\nContent-Type: audio/mpeg\r\n\r\n", true);
  });
  struct Case {
    std::string name, url;
    int connectMs, readMs;
    Err code;
    int minMs, maxMs;
  };
  const std::vector<Case> cases = {
      {"closed port", "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/x", 2000, 0, Err::FileOpen,
       0, 1500},
      {"no answer", silent.Url("/x"), 700, 0, Err::Timeout, 650, 2500},
      {"stall after the headers, read time-out", stalls.Url("/s"), 3000, 400, Err::Timeout, 350, 2500},
      {"stall after the headers, no read time-out", stalls.Url("/s"), 600, 0, Err::Timeout, 550, 2500},
      {"not http", "file:///etc/passwd", 700, 0, Err::FileOpen, 0, 500},
      {"a live stream that trickles", drip.Url("/live.mp3"), 1500, 1000, Err::Timeout, 1450, 4000},
      {"a network file that trickles", drip.Url("/file.mp3"), 1500, 1000, Err::Timeout, 1450, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetOptions net;
    net.connectTimeoutMs = c.connectMs;
    net.readTimeoutMs = c.readMs;
    const auto start = Steady::now();
    try {
      rig.engine->openUrl(c.url, Decode, 0, 0, net);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
    const auto ms = msSince(start);
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
  }
}

TEST(kaudioUrlFailure, AWavHeaderOnALiveStreamFailsAtOnce) {
  // libsndfile looped for ever on this RF64 header when it could not seek back.
  const auto rf64 = AudioFixtures::bytes(KES_KAUDIO_FIXTURES "/rf64-unseekable-hang.wav");
  kes::test::TempFolder folder("kaudio-url-wav");
  const std::string wav = folder.File("a.wav");
  AudioFixtures::writeTone(wav, 44100);
  const auto tone = AudioFixtures::bytes(wav);
  TinyHttpServer http([&](const std::string& request) {
    const auto& body = request.rfind("GET /rf64 ", 0) == 0 ? rf64 : tone;
    return Answer(Response("audio/x-wav", std::string(body.begin(), body.end()), false), true);
  });
  Offline rig;
  for (const char* path : {"/rf64", "/tone"}) {
    SCOPED_TRACE(path);
    const auto start = Steady::now();
    try {
      rig.engine->openUrl(http.Url(path), Decode, 0, 0, QuickNet());
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), Err::FileForm) << e.what();
    }
    EXPECT_LT(msSince(start), 2500);
  }
}

TEST(kaudioUrlFailure, AnOpeningCanBeCancelledFromAnotherThread) {
  Offline rig;
  TinyHttpServer silent([](const std::string&) { return Answer({}, true); });
  NetOptions net;
  net.connectTimeoutMs = 5000;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  net.cancel = cancel;
  rig.engine->setNetOptions(net);
  EXPECT_EQ(rig.engine->netOptions().connectTimeoutMs, 5000);
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel->store(true);
  });
  const auto start = Steady::now();
  try {
    rig.engine->openUrl(silent.Url("/x"), Decode, 0, 0);
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Err::FileOpen) << e.what();
  }
  EXPECT_LT(msSince(start), 1500);
  canceller.join();
}

TEST(kaudioUrlFailure, UserInformationBecomesBasicAuthAndNeverShows) {
  Offline rig;
  kes::test::TempFolder folder("kaudio-url-auth");
  const std::string wav = folder.File("a.wav");
  AudioFixtures::writeTone(wav, 4410);
  const auto bytes = AudioFixtures::bytes(wav);
  const std::string body(bytes.begin(), bytes.end());
  // "user:pa ss@word" as basic authentication.
  const std::string expected = "Authorization: Basic dXNlcjpwYSBzc0B3b3Jk\r\n";
  TinyHttpServer http([&](const std::string& request) -> Answer {
    if (request.find(expected) == std::string::npos)
      return "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"t\"\r\n\r\n";
    return Response("audio/x-wav", body);
  });
  auto ch = rig.engine->openUrl(http.Url("/a.wav").insert(7, "user:pa%20ss%40word@"), Decode | Float, 0, 0);
  EXPECT_EQ(ch->length(), std::optional<Frames>(4410));
  EXPECT_EQ(ch->displayUrl(), http.Url("/a.wav"));
  for (const auto& r : http.Requests())
    EXPECT_EQ(r.find("pa%20ss"), std::string::npos) << r;

  const std::vector<std::string> failing = {
      http.Url("/a.wav").insert(7, "user:wrongSecret@"),
      "http://user:wrongSecret@127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/a.wav",
      "http://user:wrongSecret@127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/bad path%zz",
  };
  for (const auto& url : failing) {
    try {
      rig.engine->openUrl(url, Decode, 0, 0);
      ADD_FAILURE() << "opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), Err::FileOpen);
      EXPECT_EQ(std::string(e.what()).find("wrongSecret"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
    }
  }
}

TEST(kaudioIcy, SplitterKeepsAudioAndMetadataApartWhateverTheChunks) {
  // metaint 4: "abcd" [1 block "StreamTitle='A';" padded] "efgh" [0] "ijkl" [1 block "B"] "mn"
  auto block = [](const std::string& text) {
    std::string b(1, char((text.size() + 15) / 16));
    b += text;
    b.resize(1 + std::size_t(b[0]) * 16, '\0');
    return b;
  };
  const std::string stream = "abcd" + block("StreamTitle='A';") + "efgh" + std::string(1, '\0') + "ijkl" +
                             block("StreamTitle='B';StreamUrl='';") + "mn";
  for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), stream.size()}) {
    SCOPED_TRACE(piece);
    IcySplitter splitter(4);
    std::string audio;
    std::vector<std::string> metas;
    for (std::size_t i = 0; i < stream.size(); i += piece)
      splitter.feed(std::string_view(stream).substr(i, piece), audio, metas);
    EXPECT_EQ(audio, "abcdefghijklmn");
    EXPECT_EQ(metas, (std::vector<std::string>{"StreamTitle='A';", "StreamTitle='B';StreamUrl='';"}));
  }
}

TEST(kaudioIcy, DisplayUrlsHaveNoUserInformation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://user:secret@host:8000/live?x=1", "http://host:8000/live?x=1"},
      {"https://a@b@host/p@q", "https://host/p@q"},
      {"http://host/path", "http://host/path"},
      {"user:secret@host", "host"},
      {"http://:pw@host", "http://host"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(urlForDisplay(in), out) << in;
}

TEST(kaudioIcy, PlaylistKindsAndFirstEntries) {
  EXPECT_EQ(playlistKind("audio/x-scpls", "http://h/x", "\xFF\xFB"), PlaylistKind::Pls);
  EXPECT_EQ(playlistKind("audio/x-mpegurl; charset=utf-8", "http://h/x", ""), PlaylistKind::M3u);
  EXPECT_EQ(playlistKind("text/plain", "http://h/a.PLS?x=1", "File1=x"), PlaylistKind::Pls);
  EXPECT_EQ(playlistKind("application/octet-stream", "http://h/a", "#EXTM3U\n"), PlaylistKind::M3u);
  EXPECT_EQ(playlistKind("audio/mpeg", "http://h/a.m3u", std::string("\xFF\xFB\x90\x00", 4)),
            PlaylistKind::None);
  EXPECT_EQ(playlistKind("audio/mpeg", "http://h/a.mp3", "ID3"), PlaylistKind::None);

  EXPECT_EQ(firstPlaylistEntry("[playlist]\nFile2=b\nfile1 = a \n", PlaylistKind::Pls), "a");
  EXPECT_EQ(firstPlaylistEntry("[playlist]\nTitle1=x\n", PlaylistKind::Pls), std::nullopt);
  EXPECT_EQ(
      firstPlaylistEntry("#EXTM3U\r\n#EXTINF:-1,x\r\n\r\n  http://h/s \r\nhttp://h/t\r\n", PlaylistKind::M3u),
      "http://h/s");
  EXPECT_EQ(firstPlaylistEntry("# only comments\n", PlaylistKind::M3u), std::nullopt);
}

}  // namespace
}  // namespace kaudio::test
