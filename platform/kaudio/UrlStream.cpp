#include "UrlStream.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "Engine.h"
#include "Icy.h"
#include "Mpg123Decoder.h"
#include "VorbisDecoder.h"

namespace kaudio {

namespace {

using NetClock = std::chrono::steady_clock;

/// Playlists pointing at playlists are followed this many times.
constexpr int kMaxPlaylistHops = 5;
/// A playlist body larger than this is no playlist.
constexpr std::size_t kMaxPlaylistBytes = 64 * 1024;
/// Network files are held in memory; larger ones are refused rather than exhausting it.
constexpr std::int64_t kMaxNetworkFileBytes = std::int64_t(1) << 30;
/// Bytes looked at to tell a playlist from audio.
constexpr std::size_t kSniffBytes = 64;
/// How long one wait of the transfer may block: bounds how late a stop is noticed.
constexpr int kPollMs = 50;
/// Frames decoded per step of the network thread.
constexpr Frames kDecodeChunk = 2048;
/// A network file may take longer to open than the time-out by its size at this rate (bytes
/// per second): a large file on a slow link still opens, a server that trickles does not.
constexpr std::int64_t kMinDownloadRate = 32 * 1024;

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

/// The value of a "name: value" header line when its name is `name` (lower case), else nullopt.
std::optional<std::string> headerValue(const std::string& line, std::string_view name) {
  const auto colon = line.find(':');
  if (colon == std::string::npos || lower(line.substr(0, colon)) != name) return std::nullopt;
  std::string value = line.substr(colon + 1);
  const auto first = value.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : value.substr(first);
}

/// A URL taken apart by libcurl: the address without user information, and the credentials.
struct ParsedUrl {
  std::string address;
  std::string scheme, host, port;
  std::string user, password;
  bool hasUser = false;
};

/// Parses `url`, relative to `base` when one is given. Only http and https are accepted.
std::optional<ParsedUrl> parseUrl(const std::string& url, const std::string& base = {}) {
  CURLU* h = curl_url();
  if (!h) return std::nullopt;
  std::optional<ParsedUrl> out;
  auto part = [h](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(h, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string s(text);
    curl_free(text);
    return s;
  };
  const bool ok = (base.empty() || curl_url_set(h, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK) &&
                  curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  if (ok) {
    ParsedUrl p;
    p.scheme = lower(part(CURLUPART_SCHEME).value_or(""));
    p.host = lower(part(CURLUPART_HOST).value_or(""));
    p.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    if (auto user = part(CURLUPART_USER, CURLU_URLDECODE)) {
      p.user = *user;
      p.hasUser = true;
    }
    p.password = part(CURLUPART_PASSWORD, CURLU_URLDECODE).value_or("");
    curl_url_set(h, CURLUPART_USER, nullptr, 0);
    curl_url_set(h, CURLUPART_PASSWORD, nullptr, 0);
    auto address = part(CURLUPART_URL);
    if ((p.scheme == "http" || p.scheme == "https") && address && !p.host.empty()) {
      p.address = *address;
      out = std::move(p);
    }
  }
  curl_url_cleanup(h);
  return out;
}

/// The credentials sent to a server: those of the URL itself, or those of the first URL when
/// the server is the same one (a playlist on a protected server naming its own streams).
struct Credentials {
  std::string user, password;
  bool present = false;
};

}  // namespace

namespace detail {

/// One HTTP transfer over a libcurl multi handle, pumped by the thread that reads it (the
/// opening thread, then the stream's network thread; never two at once). `stop` may be set
/// from any thread together with wakeup() to end a wait at once.
class Connection {
 public:
  Connection(const std::string& address, const Credentials& credentials, const NetOptions& options,
             std::string displayUrl, const std::atomic<bool>& stop)
      : options_(options), displayUrl_(std::move(displayUrl)), stop_(stop) {
    initCurl();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) {
      curl_easy_cleanup(easy_);
      curl_multi_cleanup(multi_);
      throw Error(Err::Mem, "cannot create a network transfer");
    }
    aliases_ = curl_slist_append(nullptr, "ICY 200 OK");
    requestHeaders_ = curl_slist_append(nullptr, "Icy-MetaData: 1");
    errorText_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_HTTP200ALIASES, aliases_);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, requestHeaders_);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, options_.userAgent.c_str());
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, options_.connectTimeoutMs)));
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Connection::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Connection::onWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (credentials.present) {
      curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
      curl_easy_setopt(easy_, CURLOPT_USERNAME, credentials.user.c_str());
      curl_easy_setopt(easy_, CURLOPT_PASSWORD, credentials.password.c_str());
    }
    curl_multi_add_handle(multi_, easy_);
    started_ = NetClock::now();
  }

  ~Connection() {
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(aliases_);
    curl_slist_free_all(requestHeaders_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Ends a wait of the pumping thread (any thread).
  void wakeup() { curl_multi_wakeup(multi_); }

  /// Pumps until the final response's headers are in; throws on failure or an error status.
  void awaitHeaders() {
    pumpUntil([this] { return headersDone_; });
    if (!headersDone_) throwFailure();
    if (status_ >= 400) throw Error(Err::FileOpen, "cannot open " + displayUrl_ + ": " + statusLine_);
  }

  /// Pumps until `bytes` bytes of audio are waiting or the transfer has ended.
  void fillTo(std::size_t bytes) {
    pumpUntil([this, bytes] { return pendingSize() >= bytes; });
  }

  /// Everything until the end of the transfer; throws when it fails or exceeds `limit` bytes.
  std::string readAll(std::size_t limit, Err tooLarge) {
    pumpUntil([this, limit] { return pendingSize() > limit; });
    if (pendingSize() > limit) throw Error(tooLarge, displayUrl_ + " is too large");
    if (failed_ || !done_) throwFailure();
    std::string all = pending_.substr(pendingPos_);
    pending_.clear();
    pendingPos_ = 0;
    return all;
  }

  /// Up to `count` bytes of audio: 0 at the clean end of the transfer, -1 after a failure or a stop.
  std::int64_t read(void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    pumpUntil([this] { return pendingSize() > 0; });
    const std::size_t n = std::min(pendingSize(), std::size_t(count));
    if (n == 0) return failed_ || !done_ ? -1 : 0;
    std::memcpy(buffer, pending_.data() + pendingPos_, n);
    pendingPos_ += n;
    if (pendingPos_ == pending_.size()) {
      pending_.clear();
      pendingPos_ = 0;
    }
    return std::int64_t(n);
  }

  std::string_view peek() const { return std::string_view(pending_).substr(pendingPos_); }
  [[noreturn]] void throwFailure() const {
    if (failed_) throw Error(failCode_, failText_);
    throw Error(Err::FileOpen, "cannot open " + displayUrl_ + ": the transfer was stopped");
  }

  /// The time-out during opening: pauses are bounded by the connect time-out when no read
  /// time-out is set, and the opening as a whole by its deadline, so opening never waits forever.
  void setOpening(bool opening) { opening_ = opening; }
  /// While opening, the transfer fails with Err::Timeout at `deadline` (the opening began at
  /// `openStart`).
  void setDeadline(NetClock::time_point openStart, NetClock::time_point deadline) {
    openStart_ = openStart;
    deadline_ = deadline;
  }
  /// Called on the pumping thread once the transfer has ended (cleanly or not, not on a stop).
  void setOnFinished(std::function<void()> f) { onFinished_ = std::move(f); }
  /// Called on the pumping thread with each metadata text that differs from the last.
  void setOnMeta(std::function<void()> f) { onMeta_ = std::move(f); }

  bool finished() const noexcept { return done_; }
  /// The transfer failed or was stopped.
  bool broken() const noexcept { return failed_ || stopped(); }
  const std::vector<std::string>& headers() const noexcept { return headers_; }
  const std::string& contentType() const noexcept { return contentType_; }
  std::int64_t contentLength() const noexcept { return contentLength_; }
  std::size_t metaint() const noexcept { return metaint_; }
  std::string effectiveUrl() const {
    char* url = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
    return url ? std::string(url) : std::string();
  }
  std::string meta() const {
    std::lock_guard lock(metaMutex_);
    return meta_;
  }

 private:
  std::size_t pendingSize() const noexcept { return pending_.size() - pendingPos_; }
  bool stopped() const noexcept {
    return stop_.load(std::memory_order_acquire) || (opening_ && options_.cancel && options_.cancel->load());
  }

  template <class Ready>
  void pumpUntil(Ready ready) {
    const auto waitStart = NetClock::now();
    while (!ready() && !done_) {
      if (stopped()) return;
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) {
        fail(Err::Unknown, std::string("network transfer failed: ") + curl_multi_strerror(mc));
        return;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
        if (msg->msg == CURLMSG_DONE) finish(msg->data.result);
      if (ready() || done_) break;
      const auto now = NetClock::now();
      const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
      const int idleLimit = options_.readTimeoutMs > 0 ? options_.readTimeoutMs
                            : opening_                 ? std::max(1, options_.connectTimeoutMs)
                                                       : 0;
      if (opening_ && deadline_ && now > *deadline_) {
        fail(Err::Timeout, "opening " + displayUrl_ + " took longer than " +
                               std::to_string(ms(*deadline_ - openStart_)) + " ms");
        return;
      }
      if (!headersDone_ && ms(now - started_) > std::max(1, options_.connectTimeoutMs)) {
        fail(Err::Timeout, "no answer from " + displayUrl_ + " within " +
                               std::to_string(options_.connectTimeoutMs) + " ms");
        return;
      }
      if (headersDone_ && idleLimit > 0 && ms(now - std::max(lastData_, waitStart)) > idleLimit) {
        fail(Err::Timeout, "no data from " + displayUrl_ + " for " + std::to_string(idleLimit) + " ms");
        return;
      }
      curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
  }

  void finish(CURLcode rc) {
    if (rc == CURLE_OK) {
      done_ = true;
      if (onFinished_) onFinished_();
      return;
    }
    const Err code = rc == CURLE_OPERATION_TIMEDOUT ? Err::Timeout
                     : rc == CURLE_OUT_OF_MEMORY    ? Err::Mem
                                                    : Err::FileOpen;
    const std::string why = errorText_[0] ? std::string(errorText_) : std::string(curl_easy_strerror(rc));
    fail(code, "cannot open " + displayUrl_ + ": " + why);
  }

  void fail(Err code, std::string text) {
    done_ = failed_ = true;
    failCode_ = code;
    failText_ = std::move(text);
    if (onFinished_) onFinished_();
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* c = static_cast<Connection*>(self);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.pop_back();
    if (line.rfind("HTTP/", 0) == 0 || line.rfind("ICY ", 0) == 0) {
      c->headers_.assign(1, line);
      c->statusLine_ = line;
      const auto space = line.find(' ');
      c->status_ = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
      c->contentType_.clear();
      c->contentLength_ = -1;
      c->metaint_ = 0;
      c->hasLocation_ = false;
      return size * count;
    }
    if (line.empty()) {
      const bool redirect = c->status_ >= 300 && c->status_ < 400 && c->hasLocation_;
      if (c->status_ >= 200 && !redirect && !c->headersDone_) {
        c->headersDone_ = true;
        c->splitter_ = std::make_unique<IcySplitter>(c->metaint_);
      }
      return size * count;
    }
    c->headers_.push_back(line);
    if (auto v = headerValue(line, "content-type")) c->contentType_ = *v;
    if (auto v = headerValue(line, "content-length")) c->contentLength_ = std::atoll(v->c_str());
    if (auto v = headerValue(line, "icy-metaint"))
      c->metaint_ = std::size_t(std::max(0L, std::atol(v->c_str())));
    if (headerValue(line, "location")) c->hasLocation_ = true;
    return size * count;
  }

  static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self) {
    auto* c = static_cast<Connection*>(self);
    const std::size_t n = size * count;
    c->lastData_ = NetClock::now();
    if (!c->splitter_) c->splitter_ = std::make_unique<IcySplitter>(0);
    c->metas_.clear();
    c->splitter_->feed(std::string_view(data, n), c->pending_, c->metas_);
    for (auto& text : c->metas_) {
      bool changed = false;
      {
        std::lock_guard lock(c->metaMutex_);
        if (text != c->meta_) {
          c->meta_ = std::move(text);
          changed = true;
        }
      }
      if (changed && c->onMeta_) c->onMeta_();
    }
    return n;
  }

  const NetOptions options_;
  const std::string displayUrl_;
  const std::atomic<bool>& stop_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* aliases_ = nullptr;
  curl_slist* requestHeaders_ = nullptr;
  char errorText_[CURL_ERROR_SIZE];
  NetClock::time_point started_;
  NetClock::time_point lastData_{};
  bool opening_ = true;
  std::optional<NetClock::time_point> deadline_;
  /// When the opening began (its first connection), for the deadline's text.
  NetClock::time_point openStart_;

  std::vector<std::string> headers_;
  std::string statusLine_;
  int status_ = 0;
  bool hasLocation_ = false;
  bool headersDone_ = false;
  std::string contentType_;
  std::int64_t contentLength_ = -1;
  std::size_t metaint_ = 0;
  std::unique_ptr<IcySplitter> splitter_;
  std::vector<std::string> metas_;

  std::string pending_;
  std::size_t pendingPos_ = 0;
  bool done_ = false;
  bool failed_ = false;
  Err failCode_ = Err::Ok;
  std::string failText_;

  std::function<void()> onFinished_;
  std::function<void()> onMeta_;
  mutable std::mutex metaMutex_;
  std::string meta_;
};

/// What an opened URL hands to its channel: the decoder, the tags, and for a live stream the
/// connection and the decoded-audio buffer shared by the network thread (writer) and the
/// channel's reader.
class NetSource {
 public:
  NetOptions options;
  std::string displayUrl;
  /// Live streams only; declared before the decoder, which reads through it, so that the
  /// decoder goes first.
  std::unique_ptr<Connection> connection;
  std::unique_ptr<Decoder> decoder;
  TagSet tags;
  std::atomic<bool> stop{false};

  bool live() const noexcept { return connection != nullptr; }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<float> ring;
  Frames capacity = 0, readAt = 0, count = 0, prebuffer = 0;
  bool buffering = true;
  bool netEnded = false;
};

}  // namespace detail

namespace {

/// User file I/O over a downloaded file in memory: seekable, exact size.
FileIo memoryFileIo(std::shared_ptr<const std::string> data) {
  auto pos = std::make_shared<std::int64_t>(0);
  FileIo io;
  io.read = [data, pos](void* buffer, std::int64_t count) -> std::int64_t {
    const std::int64_t n = std::clamp<std::int64_t>(std::int64_t(data->size()) - *pos, 0, count);
    std::memcpy(buffer, data->data() + *pos, std::size_t(n));
    *pos += n;
    return n;
  };
  io.seek = [data, pos](std::int64_t offset) {
    if (offset < 0 || offset > std::int64_t(data->size())) return false;
    *pos = offset;
    return true;
  };
  io.length = [data] { return std::int64_t(data->size()); };
  return io;
}

bool typeIs(const std::string& contentType, std::initializer_list<const char*> types) {
  const std::string type = lower(contentType.substr(0, contentType.find(';')));
  return std::any_of(types.begin(), types.end(), [&](const char* t) { return type == t; });
}

/// The decoder of a live stream: by its content type where that names MPEG or Ogg audio (an
/// MPEG stream may start inside a frame, which the probe by first bytes would refuse), else by
/// the first bytes.
std::unique_ptr<Decoder> liveDecoder(detail::Connection& connection,
                                     const std::function<std::unique_ptr<Decoder>(FileIo)>& decoderFor) {
  FileIo io;
  io.read = [&connection](void* buffer, std::int64_t count) { return connection.read(buffer, count); };
  const std::string& type = connection.contentType();
  if (typeIs(type, {"audio/mpeg", "audio/mp3", "audio/mpg", "audio/x-mpeg"}))
    return std::make_unique<Mpg123Decoder>(std::make_shared<FileCursor>(std::move(io)));
  if (typeIs(type, {"application/ogg", "audio/ogg", "audio/x-ogg", "audio/vorbis"})) {
    auto d = VorbisDecoder::open(std::make_shared<FileCursor>(std::move(io)));
    if (!d) throw Error(Err::FileForm, "unsupported stream format");
    return d;
  }
  return decoderFor(std::move(io));
}

Format formatOf(const detail::NetSource& net, std::uint32_t flags) {
  return Format{net.decoder->rate(), net.decoder->channels(), (flags & Float) != 0};
}

}  // namespace

std::shared_ptr<detail::NetSource> openNetSource(
    const std::string& url, const NetOptions& options,
    const std::function<std::unique_ptr<Decoder>(FileIo)>& decoderFor) {
  initCurl();
  auto net = std::make_shared<detail::NetSource>();
  net->options = options;
  net->displayUrl = urlForDisplay(url);
  const auto first = parseUrl(url);
  if (!first) throw Error(Err::FileOpen, "cannot open " + net->displayUrl + ": not an http or https URL");
  ParsedUrl target = *first;
  // One deadline for the whole opening, playlists and the decoder's first data included: a
  // server that trickles a byte now and then never trips the idle time-out.
  const auto openStart = NetClock::now();
  const auto deadline = openStart + std::chrono::milliseconds(std::max(1, options.connectTimeoutMs));
  for (int hop = 0;; ++hop) {
    Credentials credentials;
    if (target.hasUser) {
      credentials = {target.user, target.password, true};
    } else if (first->hasUser && target.scheme == first->scheme && target.host == first->host &&
               target.port == first->port) {
      credentials = {first->user, first->password, true};
    }
    auto connection = std::make_unique<detail::Connection>(target.address, credentials, options,
                                                           net->displayUrl, net->stop);
    connection->setDeadline(openStart, deadline);
    connection->awaitHeaders();
    connection->fillTo(kSniffBytes);
    if (connection->broken()) connection->throwFailure();
    const std::string effective = connection->effectiveUrl();
    const PlaylistKind kind = options.followPlaylists && connection->metaint() == 0
                                  ? playlistKind(connection->contentType(), effective, connection->peek())
                                  : PlaylistKind::None;
    if (kind != PlaylistKind::None) {
      if (hop >= kMaxPlaylistHops)
        throw Error(Err::FileForm, net->displayUrl + ": playlists nested more than " +
                                       std::to_string(kMaxPlaylistHops) + " deep");
      const std::string body = connection->readAll(kMaxPlaylistBytes, Err::FileForm);
      const auto entry = firstPlaylistEntry(body, kind);
      if (!entry) throw Error(Err::FileForm, net->displayUrl + ": the playlist has no entry");
      const auto next = parseUrl(*entry, effective);
      if (!next)
        throw Error(Err::FileOpen, net->displayUrl + ": the playlist entry " + urlForDisplay(*entry) +
                                       " is not an http or https URL");
      target = *next;
      continue;
    }
    net->tags.icyHeaders = connection->headers();
    if (connection->contentLength() >= 0 && connection->metaint() == 0) {
      if (connection->contentLength() > kMaxNetworkFileBytes)
        throw Error(Err::Mem, net->displayUrl + " is too large to be held in memory");
      connection->setDeadline(openStart, deadline + std::chrono::milliseconds(connection->contentLength() *
                                                                              1000 / kMinDownloadRate));
      auto data = std::make_shared<const std::string>(
          connection->readAll(std::size_t(connection->contentLength()), Err::FileOpen));
      if (std::int64_t(data->size()) != connection->contentLength())
        throw Error(Err::FileOpen, "cannot open " + net->displayUrl + ": the download ended early");
      net->decoder = decoderFor(memoryFileIo(std::move(data)));
    } else {
      try {
        net->decoder = liveDecoder(*connection, decoderFor);
      } catch (const Error&) {
        // A transfer that broke while the decoder waited for data is the cause, not the format.
        if (connection->broken()) connection->throwFailure();
        throw;
      }
      net->connection = std::move(connection);
    }
    break;
  }
  auto icy = std::move(net->tags.icyHeaders);
  net->tags = net->decoder->tags();
  net->tags.icyHeaders = std::move(icy);
  return net;
}

UrlStream::UrlStream(Engine& engine, std::shared_ptr<Device> device, std::uint32_t flags, int bufferMs,
                     std::shared_ptr<detail::NetSource> source)
    : Channel(engine, std::move(device), formatOf(*source, flags), flags, bufferMs), net_(std::move(source)) {
  if (!net_->live()) return;
  auto& net = *net_;
  const int rate = format().rate;
  net.capacity = std::max<Frames>(kDecodeChunk * 2, Frames(rate) * std::max(0, net.options.bufferMs) / 1000);
  net.prebuffer = net.capacity * std::clamp(net.options.prebufferPercent, 0, 100) / 100;
  net.buffering = net.prebuffer > 0;
  net.ring.assign(std::size_t(net.capacity * format().channels), 0.0f);
  // The callbacks run on the network thread, which this destructor joins before the channel goes.
  net.connection->setOnMeta([this] { notifySyncs(SyncType::Meta); });
  net.connection->setOnFinished([this] { notifySyncs(SyncType::Download); });
  thread_ = std::thread([this] { netThread(); });
}

UrlStream::~UrlStream() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(net_->mutex);
    net_->stop.store(true, std::memory_order_release);
  }
  net_->cv.notify_all();
  net_->connection->wakeup();
  thread_.join();
}

void UrlStream::netThread() {
  rt::EngineThreadScope engineThread;
  const std::string fullName = "kaudio net " + std::to_string(id());
  std::string shortName = "kaudio-net-" + std::to_string(id());
  if (shortName.size() > 15) shortName.resize(15);
  rt::nameThread(shortName.c_str());
  if (engine().options().onThreadStart) engine().options().onThreadStart(fullName);

  auto& net = *net_;
  net.connection->setOpening(false);
  if (net.connection->finished()) notifySyncs(SyncType::Download);
  const int ch = format().channels;
  std::vector<float> chunk(std::size_t(kDecodeChunk * ch));
  for (;;) {
    {
      std::unique_lock lock(net.mutex);
      net.cv.wait(lock, [&] { return net.stop.load() || net.capacity - net.count >= kDecodeChunk; });
      if (net.stop.load()) break;
    }
    const Frames got = net.decoder->read(chunk.data(), kDecodeChunk);
    if (got <= 0) break;
    std::lock_guard lock(net.mutex);
    for (Frames i = 0; i < got; ++i) {
      const Frames at = (net.readAt + net.count + i) % net.capacity;
      std::copy_n(chunk.data() + i * ch, ch, net.ring.data() + at * ch);
    }
    net.count += got;
  }
  std::lock_guard lock(net.mutex);
  net.netEnded = true;
}

Frames UrlStream::produce(float* out, Frames frames, bool& ended, detail::ReadSink*) {
  auto& net = *net_;
  const int ch = format().channels;
  if (!net.live()) {
    Frames done = 0;
    while (done < frames) {
      const Frames got = net.decoder->read(out + done * ch, frames - done);
      if (got <= 0) {
        ended = true;
        break;
      }
      done += got;
    }
    return done;
  }
  Frames n = 0;
  {
    std::lock_guard lock(net.mutex);
    if (net.buffering) {
      if (net.count < net.prebuffer && !net.netEnded) return 0;
      net.buffering = false;
    }
    n = std::min(frames, net.count);
    for (Frames i = 0; i < n; ++i)
      std::copy_n(net.ring.data() + ((net.readAt + i) % net.capacity) * ch, ch, out + i * ch);
    net.readAt = (net.readAt + n) % net.capacity;
    net.count -= n;
    if (n == 0 && net.netEnded) ended = true;
  }
  if (n > 0) net.cv.notify_all();
  return n;
}

bool UrlStream::canSeek() const {
  return !net_->live() && net_->decoder->seekable();
}

bool UrlStream::seekSource(Frames position) {
  return canSeek() && net_->decoder->seek(position);
}

std::optional<Frames> UrlStream::sourceLength() const {
  return net_->live() ? std::nullopt : net_->decoder->length();
}

std::uint32_t UrlStream::codecType() const noexcept {
  return net_->decoder->codecType();
}

const TagSet& UrlStream::tags() const noexcept {
  return net_->tags;
}

std::vector<std::string> UrlStream::tagLines(TagBlock which) const {
  if (which != TagBlock::ShoutcastMeta) return net_->tags.block(which);
  if (!net_->live()) return {};
  std::string meta = net_->connection->meta();
  if (meta.empty()) return {};
  return {std::move(meta)};
}

const std::string& UrlStream::displayUrl() const noexcept {
  return net_->displayUrl;
}

bool UrlStream::isNetworkFile() const noexcept {
  return !net_->live();
}

}  // namespace kaudio
