#include "audio/BassHTTPSharedStream.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "audio/BaseBassSource.h"
#include "audio/BassHelpers.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"
#include "core/tools/RegExpr.h"
#include "core/types/Clock.h"

namespace kes {

namespace {

/// Change flag of the titles: a new station name, song title or status sends "CHANGE".
constexpr std::uint32_t kTitleChanged = 1;
constexpr int kReconnectWaitMs = 1000;
constexpr int kReadWaitMs = 100;

/// The live shared streams of the process. The entries are weak: Find takes a reference only
/// from an object that is not being destroyed, and an object leaves the list before it is freed.
/// Never destroyed, so streams released late at exit still find it.
struct Registry {
  std::mutex mutex;
  std::vector<TBassHTTPSharedStream*> streams;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

Ref<IBassHTTPSharedStream> GetSharedStream(const Ref<IInstanceData>& instance, const std::string& url,
                                           bool isFloat) {
  Ref<TBassHTTPSharedStream> stream = TBassHTTPSharedStream::Find(url);
  // The first connection is made outside the registry's lock: a slow server must not hold up
  // other look-ups, nor the release of another stream on the dispatch thread.
  if (!stream) stream = Make<TBassHTTPSharedStream>(instance, isFloat, url);
  return Ref<IBassHTTPSharedStream>(static_cast<IBassHTTPSharedStream*>(stream.get()));
}

Ref<TBassHTTPSharedStream> TBassHTTPSharedStream::Find(const std::string& url) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  for (TBassHTTPSharedStream* stream : registry.streams)
    if (stream->url_ == url && !stream->destroying_.load() && stream->TryAddRef())
      return Ref<TBassHTTPSharedStream>::Adopt(stream);
  return nullptr;
}

TBassHTTPSharedStream::TBassHTTPSharedStream(Ref<IInstanceData> instance, bool isFloat, std::string url)
    : TUpdateObject(std::move(instance)),
      url_(std::move(url)),
      float_(isFloat),
      engine_(GetBassEngine(Instance())),
      flags_(kaudio::Decode | (isFloat ? kaudio::Float : 0u)),
      cancel_(std::make_shared<std::atomic<bool>>(false)) {
  deviceLocker_ =
      Ref<IDeviceLocker>(static_cast<IDeviceLocker*>(Make<TBassDeviceLocker>(Instance(), 0, 0).get()));
  try {
    stream_ = Open();
  } catch (const kaudio::Error& error) {
    throw Exception(BassErrorText(error.code()));
  }
  SetUp(stream_);
  const kaudio::Format format = stream_->format();
  channels_ = format.channels;
  sampleRate_ = format.rate;
  const std::int64_t blockBytes = 10 * stream_->toBytes(stream_->secondsToFrames(2.0));
  if (blockBytes <= 0 || blockBytes > std::numeric_limits<std::int32_t>::max())
    throw Exception("Block size out of range: " + std::to_string(blockBytes));
  blockSamples_ = std::size_t(blockBytes / format.bytesPerSample());
  reader_ = std::make_unique<TSimpleThread>(true, [this](TThreadContext& context) { ReaderLoop(context); });
  reader_->SetName("TBassHTTPSharedStream reader");
  reader_->SetPriority(TThreadPriority::tpLower);
}

TBassHTTPSharedStream::~TBassHTTPSharedStream() {
  destroying_.store(true);
  cancel_->store(true);
  // The reader ends its loop (its waits and a reconnection in progress end at once); then the
  // stream goes, which joins its network thread, so no sync of it runs after this.
  reader_.reset();
  stream_.reset();
}

void TBassHTTPSharedStream::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  reader_->Start();
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.streams.push_back(this);
}

void TBassHTTPSharedStream::BeforeDestruction() noexcept {
  destroying_.store(true);
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto& list = registry.streams;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  TUpdateObject::BeforeDestruction();
}

std::shared_ptr<kaudio::UrlStream> TBassHTTPSharedStream::Open() {
  kaudio::NetOptions options = engine_.netOptions();
  options.cancel = cancel_;
  return engine_.openUrl(url_, flags_, 0, 0, options);
}

void TBassHTTPSharedStream::SetUp(const std::shared_ptr<kaudio::UrlStream>& stream) {
  // Meta and Download fire on the stream's network thread, End in the reader thread's read; all
  // three stop before the stream is freed (its destructor joins that network thread), and the
  // stream is freed before this object, so the callbacks may use both.
  kaudio::UrlStream* channel = stream.get();
  stream->setSync(kaudio::SyncType::Meta, kaudio::Mixtime, 0,
                  [this, channel](kaudio::SyncId) { UpdateStreamTitle(*channel); });
  stream->setSync(kaudio::SyncType::End, kaudio::Mixtime, 0, [this](kaudio::SyncId) { ended_.store(true); });
  stream->setSync(kaudio::SyncType::Download, kaudio::Mixtime, 0,
                  [this](kaudio::SyncId) { ended_.store(true); });
  std::string name;
  for (const std::string& line : stream->tagLines(kaudio::TagBlock::IcyHeaders))
    if (line.rfind("icy-name:", 0) == 0) name = line.substr(9);
  SetStringValue(stationName_, name, kTitleChanged);
  UpdateStreamTitle(*stream);
}

void TBassHTTPSharedStream::UpdateStreamTitle(kaudio::UrlStream& stream) {
  if (destroying_.load()) return;
  const auto meta = stream.tagLines(kaudio::TagBlock::ShoutcastMeta);
  Updating(*this, [&] {
    TRegExpr expression("StreamTitle='(.*?)';");
    if (!meta.empty() && expression.Exec(meta.front()))
      SetStringValue(streamTitle_, expression.Match(1), kTitleChanged);
  });
}

void TBassHTTPSharedStream::RegisterClientStream(std::uint32_t stream) {
  Updating(*this, [&] { clients_.push_back(stream); });
}

void TBassHTTPSharedStream::UnregisterClientStream(std::uint32_t stream) {
  Updating(*this, [&] {
    auto it = std::find(clients_.begin(), clients_.end(), stream);
    if (it != clients_.end()) clients_.erase(it);
  });
}

std::string TBassHTTPSharedStream::GetStreamTitle() {
  return GetStringValue(stationName_);
}

std::string TBassHTTPSharedStream::GetSongTitle() {
  BeginRead();
  std::string title = statusText_.empty() ? streamTitle_ : statusText_;
  EndRead();
  return title;
}

void TBassHTTPSharedStream::Distribute(const float* samples, std::size_t count) {
  Updating(*this, [&] {
    for (std::uint32_t id : clients_)
      if (auto push = std::dynamic_pointer_cast<kaudio::PushStream>(engine_.channel(id)))
        push->put(std::span<const float>(samples, count));
  });
}

void TBassHTTPSharedStream::ReaderLoop(TThreadContext& context) {
  std::vector<float> buffer(blockSamples_);
  std::int64_t lostAt = TickCount64();
  while (!context.Terminated()) {
    try {
      if (!stream_) {
        std::shared_ptr<kaudio::UrlStream> stream;
        try {
          stream = Open();
        } catch (const kaudio::Error&) {
          SendMessageWithData("CONNECTION_LOST", {Variant(std::int64_t(TickCount64() - lostAt))});
          context.WaitForSignal(kReconnectWaitMs);
          continue;
        }
        ended_.store(false);
        stream_ = std::move(stream);
        SetStringValue(statusText_, std::string(), kTitleChanged);
        SetUp(stream_);
        SendMessage("CONNECTION_ESTABLISHED");
      }
      const std::int64_t got = stream_->read(buffer);
      if (ended_.load() || (got < 0 && kaudio::lastError() == kaudio::Err::Ended)) {
        stream_.reset();
        lostAt = TickCount64();
        SendMessageWithData("CONNECTION_LOST", {Variant(std::int64_t(0))});
        SetStringValue(statusText_, Tr("Reconnecting..."), kTitleChanged);
      } else if (got > 0) {
        Distribute(buffer.data(), std::size_t(got));
      }
    } catch (const std::exception& error) {
      // Nothing may leave the thread body: report and go on with the next step.
      if (Ref<ILogger> logger = Instance()->GetLogger())
        logger->SystemLog(lcError, "Shared stream " + kaudio::urlForDisplay(url_) + ": " + error.what());
    }
    context.WaitForSignal(kReadWaitMs);
  }
}

}  // namespace kes
