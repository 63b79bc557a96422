/*
 * Runs the streaming connections against real sockets: a private icecast2, a recording HTTP fake
 * or a hand-made slow listener. In the full path a deck plays a constant level into the encoder's
 * mixer, an external encoder program compresses it, the connection sends it to the server, Listen
 * fetches it back and Levels decodes and measures it. Start writes the configuration and builds
 * the modules, so it comes before PlayTone, StartItem and Connect. Connecting, polling and delayed
 * titles run beside the test thread, which is why most results are waited for. Log lines serve as
 * evidence too, for retries and for passwords that must not appear.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/streaming/BassStreamingEncoder.h"
#include "audio/streaming/BassStreamingModule.h"
#include "audio/streaming/ShoutcastEncoderConnection.h"
#include "core/interfaces/IConfiguration.h"
#include "core/module/ModuleList.h"
#include "core/tools/CmdLine.h"
#include "core/tools/TextTools.h"
#include "platform/kaudio/FileStream.h"
#include "platform/kaudio/RecordFileInput.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "tests/audio/AutomationTestSupport.h"
#include "tests/support/IcecastServer.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

using kaudio::Frames;
using namespace std::chrono_literals;

// Frames per second. Lengths in the tests are counted from it, such as the 22050 frames that
// Levels skips.
constexpr Frames kRate = 44100;
// The characters are chosen for the title's way through encodings: ö exists in Latin-1, the dash
// in Windows-1252 but not in Latin-1, and the ampersand has a meaning of its own in URLs and XML.
const std::string kSong = "Motörhead – Ace & Co";

/// What a listener with "Icy-MetaData: 1" got: the reply's header block, the audio bytes with
/// the metadata blocks taken out, and every StreamTitle in them.
struct Heard {
  std::string headers;
  std::string audio;
  std::vector<std::string> titles;
};

/// Listens to `mount` for `duration`.
Heard Listen(int port, const std::string& mount, std::chrono::milliseconds duration,
             const std::function<bool(const Heard&)>& enough = {}) {
  // Ends at the deadline, when the peer closes, or when `enough` says so; that is asked after a
  // received chunk once the header block is complete. A failed connect or send gives an empty
  // Heard, so callers see missing headers instead of an error.
  Heard heard;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return heard;
  }
  // HTTP/1.0 keeps the reply free of chunked transfer coding, which the parser below does not
  // undo.
  const std::string request = "GET " + mount + " HTTP/1.0\r\nIcy-MetaData: 1\r\n\r\n";
  // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the whole
  // test program.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    close(fd);
    return heard;
  }
  std::string raw;
  const auto end = std::chrono::steady_clock::now() + duration;
  // A metaint of 0 stands for a stream without inline metadata, and npos for a header block that
  // is not complete yet.
  std::size_t metaint = 0, headerEnd = std::string::npos;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // The short poll lets the loop look at its deadline about ten times a second even when the
    // server sends nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[8192];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
    if (headerEnd == std::string::npos) {
      // Searches all bytes so far, since the blank line may be split between two reads.
      headerEnd = raw.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      heard.headers = raw.substr(0, headerEnd);
      // The 4 covers the blank line itself; what follows it in the same read is already stream
      // data and stays in `raw`.
      raw.erase(0, headerEnd + 4);
      const auto at = heard.headers.find("icy-metaint:");
      // "icy-metaint:" has 12 characters. stoul skips the space after it and stops at the end of
      // the line.
      if (at != std::string::npos) metaint = std::stoul(heard.headers.substr(at + 12));
    }
    // Peel whole (audio, length byte, metadata) rounds off the front.
    while (metaint > 0 && raw.size() > metaint &&
           raw.size() >= metaint + 1 + 16 * std::uint8_t(raw[metaint])) {
      // The length byte counts units of 16 bytes. With a metaint of 16000 and a byte of 3, the
      // metadata is 48 bytes and the round takes 16000 + 1 + 48 = 16049. A byte of 0 is a round
      // without metadata. The cast to an unsigned byte matters because char may be signed, and a
      // length from 128 up would turn negative.
      const std::size_t metaLength = 16 * std::uint8_t(raw[metaint]);
      heard.audio += raw.substr(0, metaint);
      const std::string meta = raw.substr(metaint + 1, metaLength);
      raw.erase(0, metaint + 1 + metaLength);
      const auto t = meta.find("StreamTitle='");
      if (t != std::string::npos) {
        const auto e = meta.find("';", t + 13);
        // 13 is the length of the opening mark. The end is sought as quote plus semicolon, so a
        // lone apostrophe inside a title does not cut it short.
        heard.titles.push_back(meta.substr(t + 13, e == std::string::npos ? std::string::npos : e - t - 13));
      }
    }
    if (metaint == 0) {
      // Without metadata the bytes are audio as they come; `raw` is emptied so that the next pass
      // does not add them again.
      heard.audio += raw;
      raw.clear();
    }
    if (enough && enough(heard)) break;
  }
  close(fd);
  return heard;
}

/// The streaming module on the offline backend, paced by the real clock (no local output), its
/// programme a deck on the encoder, and a private icecast2 with a Shoutcast-compatible socket.
/// Test thread.
class ServerConnectionTest : public AutomationAudioBase, public ::testing::Test {
 protected:
  ServerConnectionTest() : AutomationAudioBase("kes-cast") {}
  ~ServerConnectionTest() override {
    // A connection holds its encoder's tap on a channel of the audio engine: it goes first.
    connection_ = nullptr;
    // A test can end before Start has made the module, so it may be null here.
    if (streaming_) streaming_->Finalize();
    streaming_ = nullptr;
    encoder_ = nullptr;
    ReleaseAll(0);
    instance_->SetModules(nullptr);
  }

  /// The private icecast2, with "/sc" on the compatible socket.
  void StartServer() {
    server_.SetShoutcastMount("/sc");
    server_.Start();
  }

  /// Starts the modules with `connection` as the one connection section of encoder.ini.
  void Start(const std::string& connection) {
    std::filesystem::create_directories(folder_.File("config"));
    // The file has to be written before the module initialises, because the encoder's connection
    // list is filled from it: the count is checked right afterwards. The temporary stream closes
    // at the end of the statement, which puts the text on disk.
    std::ofstream(folder_.File("config/encoder.ini")) << "[Connection0]\n" << connection;
    PrepareInstance("[General]\nBackend=offline:2\n");
    instance_->SetModules(modules_);
    StartModule();
    streaming_ = Make<TBassStreamingModule>(data_);
    modules_->Add(Ref<IModule>(static_cast<IBassStreamingModule*>(streaming_.get())));
    streaming_->Initialize();
    encoder_ = Ref<TBassStreamingEncoder>(&dynamic_cast<TBassStreamingEncoder&>(*streaming_->GetEncoder()));
    // Without settings connection_ stays null, and the test brings its connections in through Add.
    if (connection.empty()) return;
    ASSERT_EQ(encoder_->GetConnections()->GetCount(), 1);
    connection_ = Ref<TBaseShoutcastEncoderConnection>(
        &dynamic_cast<TBaseShoutcastEncoderConnection&>(*encoder_->GetConnections()->GetItem(0)));
  }
  /// A connection of `section` ("Key=value" lines, "Type" naming the class) read from the
  /// configuration like the list reads it, on the encoder's stream and in its list.
  Ref<TBaseShoutcastEncoderConnection> Add(const std::string& section) {
    // A fresh section name for each call (Case1, Case2) keeps the keys of an earlier case out of
    // this one, so keys left out really fall back to their defaults.
    const std::string name = "Case" + std::to_string(++cases_);
    Ref<IConfiguration> config = instance_->GetConfig();
    std::istringstream lines(section);
    std::string type;
    for (std::string line; std::getline(lines, line);) {
      // Splits at the first equals sign, so a value may contain more of them; lines without one
      // are passed over.
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      if (line.substr(0, eq) == "Type") type = line.substr(eq + 1);
      config->WriteString("encoder", name, line.substr(0, eq), line.substr(eq + 1));
    }
    Ref<TBaseShoutcastEncoderConnection> c;
    // Any other type, or none, makes a Shoutcast connection.
    if (type == "Icecast")
      c = Make<TIcecastEncoderConnection>(data_);
    else
      c = Make<TShoutcastEncoderConnection>(data_);
    // The settings are read before the connection joins the list, since the list of an active
    // encoder connects a newcomer at once. Callers add first and connect the encoder afterwards,
    // so the stream set below is there in time.
    c->LoadConfig("encoder", name);
    encoder_->GetConnections()->Add(Ref<IInterface>(static_cast<IEncoderConnection*>(c.get())));
    c->SetStream(encoder_->GetChannel()->id());
    return c;
  }
  // Takes the caller's reference itself, so that neither the list nor the test keeps the
  // connection into the next case.
  void Drop(Ref<TBaseShoutcastEncoderConnection>& c) {
    encoder_->GetConnections()->Remove(Ref<IInterface>(static_cast<IEncoderConnection*>(c.get())));
    c = nullptr;
  }
  /// A deck on the encoder plays a minute of 0.25 on the right.
  void PlayTone() {
    // Both decks are routed to the encoder before the playback engine initialises below.
    const Ref<IAudioDevice> device(static_cast<IAudioDevice*>(encoder_.get()));
    for (std::int32_t deck = 0; deck < 2; ++deck)
      instance_->GetDeviceConfig()->SetDevice(ptOrdinaryPlayer, 0, deck, -1, false, device);
    // The minute has to cover connecting, the title checks and the listening together, because
    // nothing starts the tone again.
    LevelItem("Tone", 60 * kRate, 0.25f, 59'000, 59'500, 0);
    engine_ = Make<TPlaybackEngine>(data_);
    engine_->Initialize();
    control_ = Ref<TPlaybackControl>(&dynamic_cast<TPlaybackControl&>(*engine_->GetPlaybackControl(0)));
    control_->SetAutomation(true);
    control_->Add(Ref<IInterface>(items_.back()));
    // Play is asked for once the deck really holds the item; adding it to the list does not mean
    // it is loaded yet.
    ASSERT_TRUE(WaitUntil([&] { return control_->Player(0).GetItem() == items_.back(); }));
    control_->AutomationPlay();
    ASSERT_TRUE(WaitUntil([&] { return control_->Player(0).GetState() == psPlaying; }));
  }
  std::string IcecastSection(const std::string& mount, const std::string& format) {
    // The mount goes in as given, with or without its slash. The delays of 1 keep retries within
    // the waits of the tests, and the text ends in a newline so that a caller can append keys such
    // as TitleUpdateDelay=1.
    return "Type=Icecast\nHostname=127.0.0.1\nPort=" + std::to_string(server_.Port()) +
           "\nPassword=" + server_.SourcePassword() + "\nMount=" + mount + "\nFormat=" + format +
           "\nTitle=Kestrova Test\nLogFormat=%b\nConnectDelay=1\nReconnectDelay=1\n";
  }
  void StartItem(const std::string& title) {
    Ref<TFilePlaylistItem> item = Make<TFilePlaylistItem>(data_);
    item->SetTitle(title);
    // The title takes the message route: ITEM_START is posted to the encoder's own queue. The
    // flush afterwards lets callers check the current title as soon as this returns.
    instance_->GetMessageDispatcher()->PostMessage(
        encoder_->MessageQueue()->GetHandle(),
        MakeMessage("ITEM_START", 0, {Variant(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())))}));
    ASSERT_TRUE(FlushDispatch(data_));
  }
  std::size_t Logged(TLogCategory category, const std::string& part) {
    // Counts lines, not occurrences, so that tests can compare a number taken before a step with
    // one taken after it.
    std::size_t count = 0;
    for (const std::string& line : logger_->SystemLines(category))
      if (line.find(part) != std::string::npos) ++count;
    return count;
  }
  std::string AllLog() {
    std::string all;
    // Lines come out grouped by category, not in the order of time. The text serves as failure
    // output and for the password searches.
    for (TLogCategory c : {lcInfo, lcError, lcWarning})
      for (const std::string& line : logger_->SystemLines(c))
        all += line + "\n";
    return all;
  }
  /// The right channel's level and the left channel's loudest sample of a decoded file, from its
  /// second half-second on (a listener may join mid-frame).
  void Levels(const std::string& path, double& rightRms, float& leftPeak, Frames& frames) {
    std::shared_ptr<kaudio::FileStream> decoded =
        module_->GetAudioEngine().openFile(path, kaudio::Decode, 0, 0);
    std::vector<float> buf(2 * 4096);
    double sum = 0;
    Frames counted = 0;
    frames = 0;
    leftPeak = 0;
    for (;;) {
      // read counts samples of both channels, so a full buffer of 8192 is 4096 frames. Zero or a
      // negative result ends the loop.
      const std::int64_t got = decoded->read(buf);
      if (got <= 0) break;
      const Frames n = static_cast<Frames>(got) / 2;
      for (Frames f = 0; f < n; ++f, ++frames) {
        // The skipped frames still count in `frames`, which is the whole decoded length, but not
        // in `counted`, by which the sum is divided.
        if (frames < kRate / 2) continue;
        leftPeak = std::max(leftPeak, std::abs(buf[static_cast<std::size_t>(2 * f)]));
        // Samples are interleaved with the left first: frame 3 has its left at index 6 and its
        // right at 7.
        const double r = buf[static_cast<std::size_t>(2 * f + 1)];
        sum += r * r;
        ++counted;
      }
    }
    // A file shorter than half a second leaves `counted` at 0 and gives a level of 0 instead of a
    // division by zero. For a constant 0.25 the result is 0.25 again.
    rightRms = counted ? std::sqrt(sum / static_cast<double>(counted)) : 0;
  }

  // Declared first among these members and so destroyed last, after the destructor body has let go
  // of the connection and the modules.
  IcecastServer server_;
  Ref<TModuleList> modules_ = Make<TModuleList>();
  Ref<TBassStreamingModule> streaming_;
  Ref<TBassStreamingEncoder> encoder_;
  Ref<TBaseShoutcastEncoderConnection> connection_;
  // Number of sections made by Add, used for their names.
  int cases_ = 0;
};

/// The lame processes whose parent is this test.
int LameChildren() {
  int count = 0;
  // Entries without a readable stat file, and processes that vanish during the walk, fail the
  // extraction and are not counted. The first four fields are the process number, the name in
  // parentheses, the state and the parent. A child that has ended but was not waited for is still
  // listed, so a count of 0 also means that the children were reaped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    pid_t parent = 0;
    if (stat >> pid >> comm >> state >> parent && parent == getpid() && comm == "(lame)") ++count;
  }
  return count;
}

// One format with its mount and what a listener should get for it. One mount is written without
// the leading slash and one with it, so both spellings are covered.
struct IcecastCase {
  const char* format;
  const char* mount;
  const char* contentType;
  const char* extension;
};

class IcecastMainRoad : public ServerConnectionTest, public ::testing::WithParamInterface<IcecastCase> {};

TEST_P(IcecastMainRoad, TheProgrammeReachesListenersWithItsTitleAndTheirCount) {
  KES_REQUIRE_ICECAST();
  StartServer();
  const IcecastCase& c = GetParam();
  Start(IcecastSection(c.mount, c.format));
  // The server and the caption use the form with a slash: "live" becomes "/live", while
  // "/live.ogg" stays.
  const std::string mount = c.mount[0] == '/' ? c.mount : std::string("/") + c.mount;
  EXPECT_EQ(connection_->GetCaption(), "Icecast - 127.0.0.1:" + std::to_string(server_.Port()) + mount);
  PlayTone();
  // Started before connecting, so the title has to be handed over by the connect itself.
  StartItem(kSong);
  encoder_->Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return connection_->GetState() == ecsConnected; }, 15s)) << AllLog();
  // Titles by the admin interface are for MP3 mounts: the server takes an Ogg stream's title
  // from its own comments and refuses the update.
  const bool mp3 = std::string(c.format) == "mp3";
  if (mp3) {
    // The server keeps a title in Latin-1 with character references for the rest.
    EXPECT_TRUE(WaitUntil([&] { return DecodeCharRefs(server_.SongTitle(mount)) == kSong; }, 10s))
        << server_.SongTitle(mount) << "\n"
        << AllLog();
  }

  // A listener: the count reaches the connection within a pass or two of the connect thread.
  Heard heard;
  // A steady tone makes few Vorbis pages: the Ogg listener waits longer for a second of it.
  // Under ThreadSanitizer on a loaded machine the pull thread falls behind and the pages come
  // slower still.
#if defined(__SANITIZE_THREAD__)
  const auto oggListen = 30s;
#else
  const auto oggListen = 12s;
#endif
  // Listens on its own thread because the count can be seen as 1 only while the listener is
  // connected.
  std::thread listener(
      [&] { heard = Listen(server_.Port(), mount, mp3 ? std::chrono::milliseconds(4s) : oggListen); });
  EXPECT_TRUE(WaitUntil([&] { return connection_->GetListeners() == 1; }, 4s)) << AllLog();
  // `heard` is written by the other thread without a lock, so it may be read only after this join.
  listener.join();
  EXPECT_NE(heard.headers.find(std::string("Content-Type: ") + c.contentType), std::string::npos)
      << heard.headers;
  if (mp3) {
    ASSERT_FALSE(heard.titles.empty()) << heard.headers;
    // The bytes become UTF-8 first and the character references are resolved second; the
    // references are plain ASCII and pass the first step unchanged.
    EXPECT_EQ(DecodeCharRefs(Cp1252ToUtf8(heard.titles.back())), kSong);
  }
  const std::string path = folder_.File(std::string("heard") + c.extension);
  std::ofstream(path, std::ios::binary) << heard.audio;
  double rightRms = 0;
  float leftPeak = 0;
  Frames frames = 0;
  ASSERT_NO_THROW(Levels(path, rightRms, leftPeak, frames))
      << heard.headers << "\n"
      << heard.audio.size() << " bytes: " << heard.audio.substr(0, 4);
  // More than 44100 frames leaves at least 22050 to measure after the part that Levels skips.
  EXPECT_GT(frames, kRate) << "at least a second of the programme decodes";
  // The tolerance allows for lossy coding. Together with the silent left channel this would show
  // swapped or mixed channels.
  EXPECT_NEAR(rightRms, 0.25, 0.03) << "the tone on the right";
  EXPECT_LT(leftPeak, 0.02f) << "silence on the left";

  encoder_->Disconnect();
  EXPECT_EQ(connection_->GetState(), ecsDisconnected);
  EXPECT_EQ(connection_->GetListeners(), 0);
  EXPECT_EQ(Logged(lcInfo, "Encoder disconnected from"), 1u);
  EXPECT_EQ(AllLog().find(server_.SourcePassword()), std::string::npos) << "no password in the log";
}

INSTANTIATE_TEST_SUITE_P(Formats, IcecastMainRoad,
                         ::testing::Values(IcecastCase{"mp3", "live", "audio/mpeg", ".mp3"},
                                           IcecastCase{"ogg", "/live.ogg", "application/ogg", ".ogg"}),
                         [](const auto& p) { return std::string(p.param.format); });

/// The serial numbers of the Ogg pages that begin a logical stream, in order.
std::vector<std::uint32_t> OggStreamSerials(const std::string& bytes) {
  std::vector<std::uint32_t> serials;
  // An Ogg page header has its flags at byte 5 and its serial number at bytes 14 to 17, so 18
  // bytes must be there before they are read.
  for (std::size_t at = bytes.find("OggS"); at != std::string::npos && at + 18 <= bytes.size();
       at = bytes.find("OggS", at + 4)) {
    // Bit 0x02 marks the first page of a logical stream; later pages repeat the same serial and
    // are passed over.
    if ((std::uint8_t(bytes[at + 5]) & 0x02) == 0) continue;
    std::uint32_t serial = 0;
    // The serial is stored with its lowest byte first, so the loop runs from the last byte down:
    // bytes 1, 2, 0, 0 give 2 * 256 + 1 = 513.
    for (int i = 3; i >= 0; --i)
      serial = serial << 8 | std::uint8_t(bytes[at + 14 + std::size_t(i)]);
    serials.push_back(serial);
  }
  return serials;
}

TEST_F(ServerConnectionTest, AnOggTitleStartsANewLogicalStreamThatCarriesIt) {
  KES_REQUIRE_ICECAST();
  StartServer();
  Start(IcecastSection("live.ogg", "ogg"));
  PlayTone();
  StartItem(kSong);
  encoder_->Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return connection_->GetState() == ecsConnected; }, 15s)) << AllLog();
  // The first stream's comment carries the title of then.
  EXPECT_TRUE(WaitUntil([&] { return server_.SongTitle("/live.ogg") == kSong; }, 10s))
      << server_.SongTitle("/live.ogg") << "\n"
      << AllLog();
  Heard heard;
  // Listens until the second stream's comment came through; a loaded machine may take a while.
  std::thread listener([&] {
    // Waiting for the serial alone would not do: the comment with the title comes in a later page
    // than the one that opens the stream.
    heard = Listen(server_.Port(), "/live.ogg", 30s, [](const Heard& h) {
      return OggStreamSerials(h.audio).size() >= 2 &&
             h.audio.find("TITLE=Second – title") != std::string::npos;
    });
  });
  // Gives the listener time to join during the first stream; joining after the change it would
  // find one serial only.
  std::this_thread::sleep_for(2s);
  StartItem("Second – title");
  EXPECT_TRUE(WaitUntil([&] { return server_.SongTitle("/live.ogg") == "Second – title"; }, 10s))
      << server_.SongTitle("/live.ogg") << "\n"
      << AllLog();
  listener.join();
  // The listener got the new stream's headers after the old one's pages: two serials.
  const std::vector<std::uint32_t> serials = OggStreamSerials(heard.audio);
  ASSERT_EQ(serials.size(), 2u) << heard.headers;
  EXPECT_NE(serials[0], serials[1]);
  EXPECT_NE(heard.audio.find("TITLE=Second – title"), std::string::npos);
  EXPECT_TRUE(connection_->Caster() && connection_->Caster()->isActive());
  // The one title change was followed once, and the caster is still active, so the switch went
  // through without a new connection.
  EXPECT_EQ(connection_->Caster()->sourcesFollowed(), 1u);
  encoder_->Disconnect();
  EXPECT_EQ(Logged(lcError, "Error"), 0u) << AllLog();
}

TEST_F(ServerConnectionTest, ShoutcastSourceOnTheCompatibleSocketWithItsTitle) {
  KES_REQUIRE_ICECAST();
  StartServer();
  // No mount is named here: the title and the audio are looked for under "/sc", which StartServer
  // assigned to the compatible socket.
  Start("Type=Shoutcast\nHostname=127.0.0.1\nPort=" + std::to_string(server_.Port()) +
        "\nPassword=" + server_.SourcePassword() + "\nLogFormat=%b\nConnectDelay=1\nCountListeners=off\n");
  EXPECT_EQ(connection_->GetCaption(), "Shoutcast - 127.0.0.1:" + std::to_string(server_.Port()));
  PlayTone();
  encoder_->Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return connection_->GetState() == ecsConnected; }, 15s)) << AllLog();
  // Windows-1252 on the wire: the server shows it as it reads it, without a charset.
  StartItem("Motörhead - Ace & Co");
  EXPECT_TRUE(
      WaitUntil([&] { return DecodeCharRefs(server_.SongTitle("/sc")) == "Motörhead - Ace & Co"; }, 10s))
      << server_.SongTitle("/sc") << "\n"
      << AllLog();
  Heard heard;
  std::thread listener([&] { heard = Listen(server_.Port(), "/sc", 3s); });
  listener.join();
  // With the default of 128 kbit/s a second is 128000 / 8 = 16000 bytes, so three seconds of
  // listening should bring well over that.
  EXPECT_GT(heard.audio.size(), 16000u) << heard.headers;
  EXPECT_EQ(connection_->GetListeners(), 0) << "CountListeners off";
  encoder_->Disconnect();
  EXPECT_EQ(AllLog().find(server_.SourcePassword()), std::string::npos) << "no password in the log";
}

TEST_F(ServerConnectionTest, RefusedSourcesAreRetriedWithTheirReasonAndLeaveNoEncoderBehind) {
  KES_REQUIRE_ICECAST();
  StartServer();
  // Another source holds the mount.
  const std::string mp3 = folder_.File("other.mp3");
  {
    // The file is 200 copies of one frame, 83400 bytes in all. The inner scope closes it before
    // the other source reads it.
    std::ofstream out(mp3, std::ios::binary);
    std::string frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    frame[3] = '\x64';
    for (int i = 0; i < 200; ++i)
      out << frame;
  }
  IcecastSource other(server_, "/taken", mp3, 16000);
  ASSERT_TRUE(server_.StartListed(other));
  Start("");
  struct Case {
    std::string mount, password, logged;
  };
  for (const Case& c :
       {Case{"/free", "wrong-" + server_.SourcePassword(), "Error connecting to streaming server"},
        Case{"/taken", server_.SourcePassword(), "Error connecting to streaming server"}}) {
    SCOPED_TRACE(c.mount);
    // Both cases wait for the same log text, so each one counts from what was there before it.
    const std::size_t before = Logged(lcError, c.logged);
    Ref<TBaseShoutcastEncoderConnection> refused =
        Add("Type=Icecast\nHostname=127.0.0.1\nPort=" + std::to_string(server_.Port()) +
            "\nPassword=" + c.password + "\nMount=" + c.mount + "\nConnectDelay=1\n");
    encoder_->Connect(false);
    // Two new errors are needed: the first is the refusal, the second proves that another attempt
    // was made.
    ASSERT_TRUE(WaitUntil([&] { return Logged(lcError, c.logged) >= before + 2; }, 15s)) << AllLog();
    EXPECT_EQ(refused->GetState(), ecsConnecting) << "retried";
    EXPECT_TRUE(WaitUntil([&] { return LameChildren() <= 1; })) << "at most the attempt under way";
    encoder_->Disconnect();
    EXPECT_EQ(refused->GetState(), ecsDisconnected);
    // The program may end a little after Disconnect has returned, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return LameChildren() == 0; })) << "no encoder left behind";
    EXPECT_EQ(AllLog().find(c.password), std::string::npos) << "no password in the log";
    // Left in the list, this connection would be started again by the next case's Connect.
    Drop(refused);
  }
}

TEST_F(ServerConnectionTest, LostServerIsReconnectedAndGetsTheLastTitleAgain) {
  KES_REQUIRE_ICECAST();
  StartServer();
  Start(IcecastSection("live", "mp3"));
  PlayTone();
  encoder_->Connect(false);
  StartItem("Before the loss");
  ASSERT_TRUE(WaitUntil([&] { return connection_->GetState() == ecsConnected; }, 15s)) << AllLog();
  ASSERT_TRUE(WaitUntil([&] { return server_.SongTitle("/live") == "Before the loss"; }, 10s)) << AllLog();
  server_.Stop();
  ASSERT_TRUE(WaitUntil([&] { return connection_->GetState() == ecsConnecting; }, 15s)) << AllLog();
  EXPECT_EQ(Logged(lcError, "Lost encoder connection: error code 0. Reconnect in 1 seconds."), 1u)
      << AllLog();
  // The connection still has the port from its settings, so the server has to come back on the
  // same one.
  server_.Start();
  ASSERT_TRUE(WaitUntil([&] { return connection_->GetState() == ecsConnected; }, 20s)) << AllLog();
  // No item starts after the restart, so the title must come from what the connection kept.
  EXPECT_TRUE(WaitUntil([&] { return server_.SongTitle("/live") == "Before the loss"; }, 10s)) << AllLog();
  // One line for the first connect and one for the reconnect.
  EXPECT_EQ(Logged(lcInfo, "Encoder established connection to"), 2u);
  encoder_->Disconnect();
}

TEST_F(ServerConnectionTest, DelayedTitlesReachTheServerADelayLaterInTheirOrder) {
  KES_REQUIRE_ICECAST();
  StartServer();
  Start(IcecastSection("live", "mp3") + "TitleUpdateDelay=1\n");
  PlayTone();
  encoder_->Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return connection_->GetState() == ecsConnected; }, 15s)) << AllLog();
  // A title sent at once despite the delay.
  connection_->SetStreamTitle("Before the two", true);
  ASSERT_TRUE(WaitUntil([&] { return server_.SongTitle("/live") == "Before the two"; }, 10s)) << AllLog();
  // The read lock keeps the caster in place while it is asked, as other threads work on the
  // connection. Without a caster the count is 0.
  auto sent = [&] {
    ReadGuard guard(*connection_);
    return connection_->Caster() ? connection_->Caster()->titlesSent() : 0;
  };
  // Taken after "Before the two" has arrived, so only the two delayed titles can raise it.
  const std::uint64_t before = sent();
  const auto first = std::chrono::steady_clock::now();
  StartItem("First of two");
  // Times are measured from `first`, so the time StartItem takes does not shift the plan: starts
  // at 0 and 200 ms, a look at 500 ms, titles due at 1000 and 1200 ms.
  std::this_thread::sleep_until(first + 200ms);
  StartItem("Second of two");
  EXPECT_EQ(connection_->GetCurrentTitle(), "Second of two") << "the current title changes at once";
  // Half a second after the first start neither title has gone out.
  std::this_thread::sleep_until(first + 500ms);
  EXPECT_EQ(sent(), before) << "a delayed title waits for its delay";
  EXPECT_EQ(server_.SongTitle("/live"), "Before the two");
  // Then both, each its delay after its start: the server shows the first, then the second.
  std::vector<std::string> shown;
  const bool both = WaitUntil(
      [&] {
        const std::string now = server_.SongTitle("/live");
        // Notes a title only when it differs from the last one seen, so repeated samples do not
        // add up.
        if (!now.empty() && (shown.empty() || shown.back() != now)) shown.push_back(now);
        return sent() >= before + 2 && now == "Second of two";
      },
      10s);
  ASSERT_TRUE(both) << AllLog();
  // The second title started at 200 ms at the earliest and waits 1000 ms more.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 1200ms);
  // The server's own record of each update: sampling its statistics can miss the first title
  // when a poll takes longer than the 0.2 s it stood (as under ThreadSanitizer).
  const std::vector<std::string> taken = server_.MetadataChanges("/live");
  // Makes sure that end() - 3 below is valid; the record may also hold earlier updates from
  // connecting.
  ASSERT_GE(taken.size(), 3u) << ::testing::PrintToString(taken);
  EXPECT_EQ(std::vector<std::string>(taken.end() - 3, taken.end()),
            (std::vector<std::string>{"Before the two", "First of two", "Second of two"}))
      << ::testing::PrintToString(taken) << " sampled: " << ::testing::PrintToString(shown);
  EXPECT_EQ(sent(), before + 2) << "each title once";
  encoder_->Disconnect();
}

TEST_F(ServerConnectionTest, CountListenersOffAsksTheServerNothing) {
  // Each class twice on its own fake, counting and not; the counting one paces the check.
  for (const std::string type : {"Icecast", "Shoutcast"}) {
    SCOPED_TRACE(type);
    RecordingHttpServer counting, silent;
    // One body carries both spellings of the count, so the same text serves both connection
    // classes.
    const std::string count = "<Listeners>2</Listeners><CURRENTLISTENERS>2</CURRENTLISTENERS>";
    counting.SetBody(count);
    silent.SetBody(count);
    // The modules are started in the first round and kept for the second.
    if (!encoder_) Start("");
    auto section = [&](int port, const char* on) {
      return "Type=" + type + "\nHostname=127.0.0.1\nPort=" + std::to_string(port) +
             "\nPassword=pw\nMount=/m\nNoStreaming=on\nConnectDelay=1\nCountListeners=" + on + "\n";
    };
    Ref<TBaseShoutcastEncoderConnection> on = Add(section(counting.Port(), "on"));
    Ref<TBaseShoutcastEncoderConnection> off = Add(section(silent.Port(), "off"));
    encoder_->Connect(false);
    ASSERT_TRUE(WaitUntil([&] { return off->GetState() == ecsConnected; }));
    // Three requests on the counting side show that enough polling time has passed for the other
    // side to have asked as well.
    ASSERT_TRUE(counting.WaitForRequests(3, 10s));
    EXPECT_TRUE(WaitUntil([&] { return on->GetListeners() == 2; }));
    // The text after << is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(silent.Requests().empty()) << silent.Requests().front().target;
    EXPECT_EQ(off->GetListeners(), 0);
    encoder_->Disconnect();
    // Both connections go before the fakes they point to leave scope at the end of the round.
    Drop(on);
    Drop(off);
  }
}

TEST_F(ServerConnectionTest, ADisconnectDuringTheHandshakeLeavesNoEncoderStreaming) {
  // A server that takes the connection and holds its answer for 2 s.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // The address was bound with port 0, which lets the system choose a free one; this call writes
  // the chosen port back into `addr` for the settings below.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  std::thread slow([&] {
    const int peer = accept(listener, nullptr, nullptr);
    std::this_thread::sleep_for(2s);
    const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
    if (peer >= 0) {
      [[maybe_unused]] const ssize_t n = send(peer, ok.data(), ok.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(1s);
      close(peer);
    }
  });
  Start("Type=Icecast\nHostname=127.0.0.1\nPort=" + std::to_string(ntohs(addr.sin_port)) +
        "\nPassword=x\nMount=/race\nConnectDelay=30\n");
  encoder_->Connect(false);
  ASSERT_TRUE(WaitUntil([&] { return Logged(lcInfo, "Encoder connecting to") == 1; })) << AllLog();
  EXPECT_EQ(LameChildren(), 1);
  // The server is still holding back its answer here, so the attempt is cut off in the middle of
  // its handshake.
  encoder_->Disconnect();
  EXPECT_EQ(connection_->GetState(), ecsDisconnected);
  // After the join the late "200 OK" has been sent, so the checks below would catch an attempt
  // that still took it for success.
  slow.join();
  EXPECT_TRUE(WaitUntil([&] { return LameChildren() == 0; })) << "no encoder left streaming";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(connection_->GetState(), ecsDisconnected);
  EXPECT_EQ(Logged(lcInfo, "Encoder established connection"), 0u) << AllLog();
  close(listener);
}

TEST_F(ServerConnectionTest, ShoutcastListenerPollAsksAdminWithBasicAuthentication) {
  RecordingHttpServer fake;
  // The colon checks that the password is not cut: Basic authentication joins user and password
  // with a colon, and the first one separates them. The at sign would be misread if the password
  // were put into a URL unescaped.
  fake.RequireBasic("admin", "p@ss:word");
  Start("Type=Shoutcast\nHostname=127.0.0.1\nPort=" + std::to_string(fake.Port()) +
        "\nPassword=p@ss:word\nNoStreaming=on\nConnectDelay=1\n");
  // The expected count and whether a warning is due. The element name is matched with its case, so
  // the lower-case body counts as 0 with a warning, and of two elements the first one counts: 4,
  // not 9.
  struct Case {
    std::string body;
    std::int32_t listeners;
    bool warned;
  };
  std::size_t warnings = 0;
  for (const Case& c :
       {Case{"<SHOUTCASTSERVER><CURRENTLISTENERS>3</CURRENTLISTENERS></SHOUTCASTSERVER>", 3, false},
        Case{"<currentlisteners>3</currentlisteners>", 0, true},
        Case{"<CURRENTLISTENERS>4</CURRENTLISTENERS><CURRENTLISTENERS>9</CURRENTLISTENERS>", 4, false}}) {
    SCOPED_TRACE(c.body);
    fake.SetBody(c.body);
    // The fake keeps its requests over all cases, so new ones are counted from here.
    const std::size_t asked = fake.Requests().size();
    encoder_->Connect(false);
    ASSERT_TRUE(WaitUntil([&] { return connection_->GetState() == ecsConnected; }));
    EXPECT_EQ(LameChildren(), 0) << "NoStreaming starts no encoder";
    // The second new request shows that the answer to the first has been dealt with, since one
    // thread does the polling.
    ASSERT_TRUE(fake.WaitForRequests(asked + 2, test::kPatience));
    const auto warned = [&] { return Logged(lcWarning, "Error fetching listener data for 127.0.0.1:"); };
    EXPECT_TRUE(WaitUntil([&] { return connection_->GetListeners() == c.listeners; }));
    if (c.warned) {
      EXPECT_TRUE(WaitUntil([&] { return warned() > warnings; })) << AllLog();
    } else {
      // One thread polls: what an earlier poll had to say is logged by now.
      const std::size_t before = warned();
      ASSERT_TRUE(fake.WaitForRequests(fake.Requests().size() + 2, test::kPatience));
      EXPECT_TRUE(WaitUntil([&] { return connection_->GetListeners() == c.listeners; }));
      EXPECT_EQ(warned(), before) << AllLog();
    }
    // The starting point for the next case, so that its warnings are told apart from this one's.
    warnings = warned();
    encoder_->Disconnect();
  }
  const auto requests = fake.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target, "/admin.cgi?mode=viewxml");
  EXPECT_EQ(AllLog().find("p@ss:word"), std::string::npos) << "no password in the log";
  EXPECT_GE(
      Logged(lcWarning, "Cannot find CURRENTLISTENERS node in XML: <currentlisteners>3</currentlisteners>"),
      1u)
      << AllLog();
}

TEST_F(ServerConnectionTest, EncoderLinesServerNamesAndContentTypes) {
  struct Case {
    std::string section;
    std::string commandLine, serverName, contentType;
  };
  // Besides the options, the rows fix the defaults: mode s, 128 kbit/s, port 8000 and the mount
  // "/". Port=0 is kept and not replaced. The format is compared with case, so "OGG" falls back to
  // lame. Without EncoderOptions two spaces remain in the line, and they belong to the expected
  // text.
  const std::vector<Case> cases = {
      {"Type=Shoutcast\nHostname=h\nPort=8000\n", "lame -m s -r -s 44100 -b 128  -", "h:8000", "audio/mpeg"},
      {"Type=Shoutcast\nHostname=h\nMode=mono\nBitrate=64\nEncoderOptions=-q 2\n",
       "lame -m m -r -s 44100 -b 64 -q 2 -", "h:8000", "audio/mpeg"},
      {"Type=Shoutcast\nMode=Stereo\nPort=0\n", "lame -m s -r -s 44100 -b 128  -", ":0", "audio/mpeg"},
      {"Type=Icecast\nHostname=h\nMode=jointstereo\nMount=live\n", "lame -m j -r -s 44100 -b 128  -",
       "h:8000/live", "audio/mpeg"},
      {"Type=Icecast\nHostname=h\nMount=/live\nFormat=ogg\nMode=mono\n",
       "oggenc -r -R 44100 -b 128 -m 16 --downmix  -", "h:8000/live", "application/ogg"},
      {"Type=Icecast\nHostname=h\nFormat=ogg\nMode=jointstereo\nEncoderOptions=-q 4\n",
       "oggenc -r -R 44100 -b 128 -m 16  -q 4 -", "h:8000/", "application/ogg"},
      {"Type=Icecast\nHostname=h\nFormat=OGG\n", "lame -m s -r -s 44100 -b 128  -", "h:8000/", "audio/mpeg"},
  };
  // The encoder is never connected in this test, so the command lines are built and compared but
  // not run.
  Start("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    Ref<TBaseShoutcastEncoderConnection> connection = Add(c.section);
    EXPECT_EQ(connection->GetEncoderCommandLine(), c.commandLine);
    EXPECT_EQ(SplitCommandLine(connection->GetEncoderCommandLine()).size(),
              SplitCommandLine(c.commandLine).size());
    EXPECT_EQ(connection->GetServerName(), c.serverName);
    EXPECT_EQ(connection->GetContentType(), c.contentType);
    Drop(connection);
  }
}

}  // namespace
}  // namespace kes::test
