#include "audio/streaming/ShoutcastEncoderConnection.h"

#include <algorithm>
#include <random>

#include "audio/BaseBassSource.h"
#include "audio/BassHelpers.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/messaging/IMessaging.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/net/HttpClient.h"
#include "core/tools/CmdLine.h"
#include "core/tools/Placeholders.h"
#include "core/tools/RegExpr.h"
#include "core/tools/TextTools.h"

namespace kes {

namespace {

constexpr std::string_view kTitleUpdate = "TITLEUPDATE";
constexpr std::uint32_t kServer = cdECServer | cdCORestartCritical;
constexpr std::uint32_t kStation = cdECStation | cdCORestartCritical;
/// A title, connection or listener poll never waits longer than this before trying again, and
/// never less than a second (a hand-edited delay of 0 would spin against the server).
constexpr std::int32_t kMinDelaySeconds = 1;

const char* ModeLetter(TBassStreamingMode mode) {
  switch (mode) {
    case smMono:
      return "m";
    case smStereo:
      return "s";
    case smJointStereo:
      return "j";
  }
  return "";
}

const char* ModeWord(TBassStreamingMode mode) {
  switch (mode) {
    case smMono:
      return "mono";
    case smJointStereo:
      return "jointstereo";
    case smStereo:
      break;
  }
  return "stereo";
}

/// Bits of an item-type set: a type beyond them is never included.
constexpr unsigned kItemTypeSetBits = 32;

/// "http://user:password@host:port" (both credentials percent-encoded; an IPv6 literal in
/// brackets). The client sends them as Basic and masks them in its error texts.
std::string AdminBase(const std::string& user, const std::string& password, const std::string& host,
                      std::int32_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + kaudio::urlQueryEncode(user) + ":" + kaudio::urlQueryEncode(password) + "@" +
         (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

std::int32_t ParseListenerCount(const std::string& reply, const std::string& expression,
                                const std::string& node) {
  TKestrovaRegExpr re;
  if (!re.ExecExpressionOn(expression, reply))
    throw Exception("Cannot find " + node + " node in XML: " + Utf8Left(reply, 200));
  const std::string digits = re.Match(1);
  if (digits.size() > 9) throw Exception("'" + digits + "' is not a valid integer value");
  return std::stoi(digits);
}

TBaseShoutcastEncoderConnection::TBaseShoutcastEncoderConnection(Ref<IInstanceData> instance)
    : TBaseEncoderConnection(std::move(instance)), includeItemTypes_(AllMembers<TPlaylistItemType>()) {}

TBaseShoutcastEncoderConnection::~TBaseShoutcastEncoderConnection() = default;

void TBaseShoutcastEncoderConnection::AfterConstruction() {
  TBaseEncoderConnection::AfterConstruction();
  connectThread_ =
      std::make_unique<TSimpleThread>(true, [this](TThreadContext& context) { ConnectThreadProc(context); });
  connectThread_->SetName("EncoderConnectThread");
  connectThread_->Start();
}

void TBaseShoutcastEncoderConnection::BeforeDestruction() noexcept {
  stopping_.store(true, std::memory_order_release);
  connectThread_.reset();
  try {
    Updating(*this, [&] { DropCast(); });
  } catch (...) {  // the members' destructors below end both in any case
  }
  TBaseEncoderConnection::BeforeDestruction();
  caster_.reset();
}

// Settings ---------------------------------------------------------------------------------------

#define KES_SETTING(Name, Type, field, flags)                   \
  Type TBaseShoutcastEncoderConnection::Get##Name() {           \
    return GetValue(field);                                     \
  }                                                             \
  void TBaseShoutcastEncoderConnection::Set##Name(Type value) { \
    Updating(*this, [&] { SetValue(field, value, (flags)); });  \
  }
#define KES_STRING_SETTING(Name, field, flags)                                \
  std::string TBaseShoutcastEncoderConnection::Get##Name() {                  \
    return GetValue(field);                                                   \
  }                                                                           \
  void TBaseShoutcastEncoderConnection::Set##Name(const std::string& value) { \
    Updating(*this, [&] { SetValue(field, value, (flags)); });                \
  }

KES_STRING_SETTING(Hostname, hostname_, kServer)
KES_SETTING(Port, std::int32_t, port_, kServer)
KES_STRING_SETTING(Password, password_, kServer)
KES_STRING_SETTING(Title, title_, kStation)
KES_STRING_SETTING(URL, url_, kStation)
KES_STRING_SETTING(Genre, genre_, kStation)
KES_STRING_SETTING(IRC, irc_, kStation)
KES_STRING_SETTING(ICQ, icq_, kStation)
KES_STRING_SETTING(AIM, aim_, kStation)
KES_STRING_SETTING(Description, description_, kStation)
KES_STRING_SETTING(LogFormat, logFormat_, cdECDisplay)
KES_SETTING(TitleUpdateDelay, std::int32_t, titleUpdateDelay_, cdECDisplay)
KES_SETTING(IncludeItemTypes, TPlaylistItemTypes, includeItemTypes_, cdECDisplay)
KES_SETTING(Bitrate, std::int32_t, bitrate_, kServer)
KES_SETTING(Mode, TBassStreamingMode, mode_, kServer)
KES_STRING_SETTING(EncoderOptions, encoderOptions_, kServer)
KES_SETTING(Public, bool, public_, kServer)
KES_SETTING(CountListeners, bool, countListeners_, cdCOGeneral)
KES_SETTING(NoStreaming, bool, noStreaming_, kServer)
KES_SETTING(ConnectDelay, std::int32_t, connectDelay_, kServer)
KES_SETTING(ReconnectDelay, std::int32_t, reconnectDelay_, kServer)

#undef KES_SETTING
#undef KES_STRING_SETTING

std::string TBaseShoutcastEncoderConnection::GetCurrentTitle() {
  return GetValue(currentTitle_);
}

void TBaseShoutcastEncoderConnection::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseEncoderConnection::DoLoadConfig(category, section);
  Ref<IConfiguration> c = Instance()->GetConfig();
  SetValue(hostname_, c->ReadString(category, section, "Hostname", hostname_), kServer);
  SetValue(port_, c->ReadInteger(category, section, "Port", port_), kServer);
  SetValue(password_, c->ReadPassword(category, section, "Password", password_), kServer);
  SetValue(title_, c->ReadString(category, section, "Title", title_), kStation);
  SetValue(url_, c->ReadString(category, section, "URL", url_), kStation);
  SetValue(genre_, c->ReadString(category, section, "Genre", genre_), kStation);
  SetValue(irc_, c->ReadString(category, section, "IRC", irc_), kStation);
  SetValue(icq_, c->ReadString(category, section, "ICQ", icq_), kStation);
  SetValue(aim_, c->ReadString(category, section, "AIM", aim_), kStation);
  SetValue(description_, c->ReadString(category, section, "Description", description_), kStation);
  SetValue(logFormat_, c->ReadString(category, section, "LogFormat", logFormat_), cdECDisplay);
  SetValue(titleUpdateDelay_, c->ReadInteger(category, section, "TitleUpdateDelay", titleUpdateDelay_),
           cdECDisplay);
  SetValue(includeItemTypes_, ReadItemTypeSet(*c, category, section, "IncludeItemTypes", includeItemTypes_),
           cdECDisplay);
  SetValue(bitrate_, c->ReadInteger(category, section, "Bitrate", bitrate_), kServer);
  const std::string mode = c->ReadString(category, section, "Mode", ModeWord(mode_));
  for (TBassStreamingMode m : {smMono, smStereo, smJointStereo})
    if (mode == ModeWord(m)) SetValue(mode_, m, kServer);
  SetValue(encoderOptions_, c->ReadString(category, section, "EncoderOptions", encoderOptions_), kServer);
  SetValue(public_, c->ReadOnOff(category, section, "Public", public_), kServer);
  SetValue(countListeners_, c->ReadOnOff(category, section, "CountListeners", countListeners_), cdCOGeneral);
  SetValue(noStreaming_, c->ReadOnOff(category, section, "NoStreaming", noStreaming_), kServer);
  SetValue(connectDelay_, c->ReadInteger(category, section, "ConnectDelay", connectDelay_), kServer);
  SetValue(reconnectDelay_, c->ReadInteger(category, section, "ReconnectDelay", reconnectDelay_), kServer);
}

void TBaseShoutcastEncoderConnection::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseEncoderConnection::DoSaveConfig(category, section);
  Ref<IConfiguration> c = Instance()->GetConfig();
  c->WriteString(category, section, "Hostname", hostname_);
  c->WriteInteger(category, section, "Port", port_);
  c->WritePassword(category, section, "Password", password_);
  c->WriteString(category, section, "Title", title_);
  c->WriteString(category, section, "URL", url_);
  c->WriteString(category, section, "Genre", genre_);
  c->WriteString(category, section, "IRC", irc_);
  c->WriteString(category, section, "ICQ", icq_);
  c->WriteString(category, section, "AIM", aim_);
  c->WriteString(category, section, "Description", description_);
  c->WriteString(category, section, "LogFormat", logFormat_);
  c->WriteInteger(category, section, "TitleUpdateDelay", titleUpdateDelay_);
  WriteItemTypeSet(*c, category, section, "IncludeItemTypes", includeItemTypes_);
  c->WriteInteger(category, section, "Bitrate", bitrate_);
  c->WriteString(category, section, "Mode", ModeWord(mode_));
  c->WriteString(category, section, "EncoderOptions", encoderOptions_);
  c->WriteOnOff(category, section, "Public", public_);
  c->WriteOnOff(category, section, "CountListeners", countListeners_);
  c->WriteOnOff(category, section, "NoStreaming", noStreaming_);
  c->WriteInteger(category, section, "ConnectDelay", connectDelay_);
  c->WriteInteger(category, section, "ReconnectDelay", reconnectDelay_);
}

// Encoder and server -----------------------------------------------------------------------------

std::int32_t TBaseShoutcastEncoderConnection::GetStreamSampleRate() {
  std::shared_ptr<kaudio::Channel> channel = GetBassEngine(Instance()).channel(GetStream());
  if (!channel)
    throw Exception(
        FormatStrings("Error determining stream samplerate for encoder %s: %s",
                      std::vector<std::string_view>{GetServerName(), BassErrorText(kaudio::Err::Handle)}));
  return channel->format().rate;
}

std::string TBaseShoutcastEncoderConnection::GetEncoderCommandLine() {
  ReadGuard guard(*this);
  return "lame -m " + std::string(ModeLetter(mode_)) + " -r -s " + std::to_string(GetStreamSampleRate()) +
         " -b " + std::to_string(bitrate_) + " " + encoderOptions_ + " -";
}

std::string TBaseShoutcastEncoderConnection::GetContentType() {
  return "audio/mpeg";
}

std::string TBaseShoutcastEncoderConnection::GetServerName() {
  ReadGuard guard(*this);
  return hostname_ + ":" + std::to_string(port_);
}

std::string TBaseShoutcastEncoderConnection::DoGetCaption() {
  return std::string(ClassType().GetClassID()) + " - " + GetServerName();
}

std::int32_t TBaseShoutcastEncoderConnection::HttpTimeout() {
  return TIdHTTPEx::ConfiguredTimeout(Instance());
}

kaudio::CastOptions TBaseShoutcastEncoderConnection::GetCastOptions() {
  ReadGuard guard(*this);
  kaudio::CastOptions o;
  o.host = hostname_;
  o.port = port_;
  o.password = password_;
  o.contentType = GetContentType();
  o.name = title_;
  o.url = url_;
  o.genre = genre_;
  o.description = description_;
  o.isPublic = public_;
  o.bitrate = bitrate_;
  o.headers = {{"icy-aim", aim_}, {"icy-irc", irc_}, {"icy-icq", icq_}};
  o.threadName = GetCaption();
  return o;
}

void TBaseShoutcastEncoderConnection::LogText(TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(category, text);
}

void TBaseShoutcastEncoderConnection::DoConnect() {
  if (connectThread_) connectThread_->Signal();
}

void TBaseShoutcastEncoderConnection::DropCast() {
  if (caster_) caster_->stop();
  StopFeed();
  for (RetiredFeed& r : retired_)
    r.feed->stop();
  retired_.clear();
  caster_.reset();
  follows_ = 0;
}

std::vector<std::string> TBaseShoutcastEncoderConnection::EncoderArgv(const std::string& commandLine,
                                                                      const std::string&) {
  return SplitCommandLine(commandLine);
}

kaudio::EncoderOptions TBaseShoutcastEncoderConnection::FeedOptions(const std::string& commandLine,
                                                                    const std::string& title,
                                                                    const std::string& server) {
  kaudio::EncoderOptions feed;
  feed.argv = EncoderArgv(commandLine, title);
  feed.captureStdout = true;
  feed.pcm16 = true;
  feed.stopGrace = std::chrono::milliseconds(2000);
  feed.name = server;
  return feed;
}

void TBaseShoutcastEncoderConnection::ContinueWithTitle(const std::string& title) {
  PruneRetired();
  if (!caster_ || !caster_->isActive() || !Feed() || !Feed()->isActive()) return;
  const std::string commandLine = GetEncoderCommandLine();
  std::unique_ptr<kaudio::Encoder> previous;
  try {
    previous = ContinueFeed(FeedOptions(commandLine, title, GetServerName()));
  } catch (const std::exception& e) {  // the stream runs on with its old title
    LogText(lcError, TrFormat("Error starting encoding process \"%s\": %s", {commandLine, e.what()}));
    return;
  }
  if (!previous) return;
  caster_->followWith(Feed()->outputFd());
  retired_.push_back(RetiredFeed{std::move(previous), ++follows_});
}

void TBaseShoutcastEncoderConnection::PruneRetired() {
  const std::uint64_t followed = caster_ ? caster_->sourcesFollowed() : 0;
  std::erase_if(retired_, [&](const RetiredFeed& r) {
    return r.follow <= followed && r.feed->exitStatus().has_value();
  });
}

void TBaseShoutcastEncoderConnection::DoDisconnect() {
  const bool had = caster_ || (Feed() && Feed()->isActive());
  DropCast();
  if (had) LogText(lcInfo, TrFormat("Encoder disconnected from %s", {GetServerName()}));
}

void TBaseShoutcastEncoderConnection::ConnectThreadProc(TThreadContext& context) {
  while (!stopping_.load(std::memory_order_acquire) && !context.Terminated()) {
    int waitMs = kMinDelaySeconds * 1000;
    try {
      waitMs = ConnectPass();
    } catch (const std::exception& e) {  // nothing leaves the thread; the next pass tries again
      LogText(lcError, e.what());
    }
    context.WaitForSignal(waitMs);
  }
}

int TBaseShoutcastEncoderConnection::ConnectPass() {
  BeginUpdate();
  struct Bracket {
    TBaseShoutcastEncoderConnection* self;
    bool held = true;
    void Leave() {
      if (held) self->EndUpdate();
      held = false;
    }
    void Enter() {
      if (!held) self->BeginUpdate();
      held = true;
    }
    ~Bracket() {
      try {
        Leave();
      } catch (...) {  // EndUpdate's notification failed; the state itself is set
      }
    }
  } bracket{this};

  const int connectMs = std::max(connectDelay_, kMinDelaySeconds) * 1000;
  const std::string server = GetServerName();

  // A lost cast: the server closed, sending stalled, or the program ended.
  if (GetState() == ecsConnected && !noStreaming_) {
    const bool feedAlive = Feed() && Feed()->isActive();
    const bool castAlive = caster_ && caster_->isActive();
    if (!feedAlive || !castAlive) {
      DropCast();
      SetState(ecsConnecting);
      const std::int32_t reconnect = std::max(reconnectDelay_, kMinDelaySeconds);
      LogText(lcError, TrFormat("Lost encoder connection: error code %s. Reconnect in %s seconds.",
                                {"0", std::to_string(reconnect)}));
      return reconnect * 1000;
    }
  }

  if (GetState() == ecsConnecting) {
    if (noStreaming_) {
      SetState(ecsConnected);
    } else {
      std::string commandLine, feedTitle;
      kaudio::CastOptions cast;
      kaudio::Id feedId = 0;
      int fd = -1;
      try {
        commandLine = GetEncoderCommandLine();
        feedTitle = currentTitle_;
        cast = GetCastOptions();
        kaudio::EncoderOptions feed = FeedOptions(commandLine, currentTitle_, server);
        try {
          StartFeed(std::move(feed));
        } catch (const std::exception& e) {
          throw Exception(TrFormat("Error starting encoding process \"%s\": %s", {commandLine, e.what()}));
        }
        feedId = Feed()->id();
        fd = Feed()->outputFd();
      } catch (const std::exception& e) {
        LogText(lcError, e.what());
        return connectMs;
      }
      // The server may take its time: nobody waits on the object meanwhile.
      bracket.Leave();
      LogText(lcInfo, TrFormat("Encoder connecting to %s", {server}));
      std::unique_ptr<kaudio::Caster> caster;
      std::string failure;
      try {
        caster = kaudio::Caster::start(fd, std::move(cast));
      } catch (const kaudio::Error& e) {
        failure = TrFormat("Error connecting to streaming server %s: %s",
                           {server, BassErrorText(e.code()) + " (" + e.what() + ")"});
      }
      bracket.Enter();
      const bool ours = GetState() == ecsConnecting && Feed() && Feed()->id() == feedId;
      if (!failure.empty()) {
        if (ours) StopFeed();
        LogText(lcError, failure);
        return connectMs;
      }
      if (!ours) {
        // Deactivated (or restarted) while connecting: the feed was stopped by the disconnect;
        // this cast belongs to nobody.
        caster->stop();
        caster.reset();
        return connectMs;
      }
      if (!Feed()->isActive()) {
        caster->stop();
        StopFeed();
        caster.reset();
        std::string err = Feed()->errorText();
        if (const std::size_t nl = err.rfind('\n'); nl != std::string::npos) err = err.substr(nl + 1);
        LogText(lcError, TrFormat("Error starting encoding process \"%s\": %s", {commandLine, err}));
        return connectMs;
      }
      caster_ = std::move(caster);
      follows_ = 0;
      // The title of now, which may have changed while the server answered (a stream that
      // carries its title started with the one of then).
      if (!TitleInStream())
        caster_->setTitle(EncodeTitle(currentTitle_));
      else if (feedTitle != currentTitle_)
        ContinueWithTitle(currentTitle_);
      SetState(ecsConnected);
      LogText(lcInfo, TrFormat("Encoder established connection to %s", {server}));
    }
  }

  PruneRetired();
  if (!countListeners_) {
    SetListeners(0);
  } else if (GetState() == ecsConnected) {
    bracket.Leave();
    std::string failure;
    try {
      UpdateListeners();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) {
      bracket.Enter();
      LogText(lcWarning, TrFormat("Error fetching listener data for %s: %s", {server, failure}));
      SetListeners(0);
    }
  }
  return connectMs;
}

// Titles -----------------------------------------------------------------------------------------

void TBaseShoutcastEncoderConnection::SendTitle(const std::string& title) {
  if (TitleInStream())
    ContinueWithTitle(title);
  else if (caster_)
    caster_->setTitle(EncodeTitle(title));
}

void TBaseShoutcastEncoderConnection::PostTitle(const std::string& title, std::int32_t delaySeconds) {
  if (!MessageQueue()) return;
  Instance()->GetMessageDispatcher()->PostMessageDelayed(
      MessageQueue()->GetHandle(), delaySeconds * 1000,
      MakeMessage(std::string(kTitleUpdate), GetObjectID(), {Variant(title)}));
}

void TBaseShoutcastEncoderConnection::DoItemStarted(const Ref<IPlaylistItem>& item) {
  if (!item || item->GetOptions().Contains(pioNoLogging)) return;
  if (!Instance()->GetOnAir() && Instance()->GetOptions().Contains(goNoLoggingOffAir)) return;
  const TPlaylistItemType type = item->GetItemType();
  if (static_cast<unsigned>(type) >= kItemTypeSetBits || !includeItemTypes_.Contains(type)) return;
  currentTitle_ = ExpandPlaceholders(logFormat_, Instance(), item, 0, Instance()->FakeNow(), "");
  if (titleUpdateDelay_ < 1)
    SendTitle(currentTitle_);
  else
    PostTitle(currentTitle_, titleUpdateDelay_);
}

void TBaseShoutcastEncoderConnection::SetStreamTitle(const std::string& title, bool immediately) {
  Updating(*this, [&] {
    if (immediately || titleUpdateDelay_ < 1)
      SendTitle(title);
    else
      PostTitle(title, titleUpdateDelay_);
  });
}

void TBaseShoutcastEncoderConnection::HandleMessage(const Ref<IBaseMessage>& message) {
  if (message->GetMessageType() == kTitleUpdate && message->GetDataCount() >= 1) {
    // A title that comes while no cast runs is dropped; the next connect sends CurrentTitle.
    SendTitle(message->GetData(0).AsString());
    return;
  }
  TBaseEncoderConnection::HandleMessage(message);
}

// Shoutcast --------------------------------------------------------------------------------------

std::string TShoutcastEncoderConnection::Class::GetClassDescription() const {
  return Tr("Shoutcast");
}

kaudio::CastOptions TShoutcastEncoderConnection::GetCastOptions() {
  kaudio::CastOptions o = TBaseShoutcastEncoderConnection::GetCastOptions();
  o.protocol = kaudio::CastProtocol::Shoutcast;
  return o;
}

std::string TShoutcastEncoderConnection::EncodeTitle(const std::string& title) {
  return Utf8ToCp1252(title);
}

void TShoutcastEncoderConnection::UpdateListeners() {
  TIdHTTPEx http(HttpTimeout());
  const std::string reply =
      http.Get(AdminBase("admin", GetPassword(), GetHostname(), GetPort()) + "/admin.cgi?mode=viewxml");
  const std::int32_t listeners =
      ParseListenerCount(reply, R"(\<CURRENTLISTENERS\>(\d+)\<\/CURRENTLISTENERS\>)", "CURRENTLISTENERS");
  Updating(*this, [&] { SetListeners(listeners); });
}

// Icecast ----------------------------------------------------------------------------------------

std::string TIcecastEncoderConnection::Class::GetClassDescription() const {
  return Tr("Icecast");
}

std::string TIcecastEncoderConnection::GetMount() {
  return GetValue(mount_);
}

void TIcecastEncoderConnection::SetMount(const std::string& value) {
  Updating(*this, [&] { SetValue(mount_, value, kServer); });
}

TBassStreamingFormat TIcecastEncoderConnection::GetAudioFormat() {
  return GetValue(format_);
}

void TIcecastEncoderConnection::SetAudioFormat(TBassStreamingFormat value) {
  Updating(*this, [&] { SetValue(format_, value, kServer); });
}

std::string TIcecastEncoderConnection::GetMountPath() {
  ReadGuard guard(*this);
  return !mount_.empty() && mount_[0] == '/' ? mount_ : "/" + mount_;
}

std::string TIcecastEncoderConnection::GetServerName() {
  return TBaseShoutcastEncoderConnection::GetServerName() + GetMountPath();
}

std::string TIcecastEncoderConnection::GetEncoderCommandLine() {
  ReadGuard guard(*this);
  if (format_ != sfOggVorbis) return TBaseShoutcastEncoderConnection::GetEncoderCommandLine();
  return "oggenc -r -R " + std::to_string(GetStreamSampleRate()) + " -b " + std::to_string(GetBitrate()) +
         " -m 16 " + (GetMode() == smMono ? "--downmix" : "") + " " + GetEncoderOptions() + " -";
}

std::string TIcecastEncoderConnection::GetContentType() {
  return GetAudioFormat() == sfOggVorbis ? "application/ogg" : "audio/mpeg";
}

kaudio::CastOptions TIcecastEncoderConnection::GetCastOptions() {
  kaudio::CastOptions o = TBaseShoutcastEncoderConnection::GetCastOptions();
  o.protocol = kaudio::CastProtocol::Icecast;
  o.mount = GetMountPath();
  return o;
}

bool TIcecastEncoderConnection::TitleInStream() {
  return GetAudioFormat() == sfOggVorbis;
}

std::vector<std::string> TIcecastEncoderConnection::EncoderArgv(const std::string& commandLine,
                                                                const std::string& title) {
  std::vector<std::string> argv = TBaseShoutcastEncoderConnection::EncoderArgv(commandLine, title);
  if (format_ != sfOggVorbis || argv.empty()) return argv;
  // A serial of its own for every logical stream: a decoder tells the links of a chain apart
  // by it, and oggenc's own choice repeats for two starts within a second.
  if (serial_ == 0) serial_ = std::random_device()();
  serial_ = serial_ == 0xFFFFFFFFu ? 1 : serial_ + 1;
  std::vector<std::string> extra = {"-s", std::to_string(serial_)};
  if (!title.empty()) extra.insert(extra.end(), {"--utf8", "-c", "TITLE=" + title});
  // Before the input ("-"), the last argument of the command line.
  argv.insert(argv.end() - 1, extra.begin(), extra.end());
  return argv;
}

void TIcecastEncoderConnection::UpdateListeners() {
  TIdHTTPEx http(HttpTimeout());
  const std::string reply = http.Get(AdminBase("source", GetPassword(), GetHostname(), GetPort()) +
                                     "/admin/listclients?mount=" + URLEncode(GetMountPath()));
  const std::int32_t listeners =
      ParseListenerCount(reply, R"(\<Listeners\>(\d+)\<\/Listeners\>)", "Listeners");
  Updating(*this, [&] { SetListeners(listeners); });
}

void TIcecastEncoderConnection::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseShoutcastEncoderConnection::DoLoadConfig(category, section);
  Ref<IConfiguration> c = Instance()->GetConfig();
  SetValue(mount_, c->ReadString(category, section, "Mount", mount_), kServer);
  const std::string format =
      c->ReadString(category, section, "Format", format_ == sfOggVorbis ? "ogg" : "mp3");
  if (format == "mp3") SetValue(format_, sfMP3, kServer);
  if (format == "ogg") SetValue(format_, sfOggVorbis, kServer);
}

void TIcecastEncoderConnection::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseShoutcastEncoderConnection::DoSaveConfig(category, section);
  Ref<IConfiguration> c = Instance()->GetConfig();
  c->WriteString(category, section, "Mount", mount_);
  c->WriteString(category, section, "Format", format_ == sfOggVorbis ? "ogg" : "mp3");
}

}  // namespace kes
