/*
 * Carries an encoder connection through its states and feeds its stream to a kaudio encoder.
 * Activate and Deactivate move the state and call the subclass hooks, which use StartFeed,
 * ContinueFeed and StopFeed to run the feed. Encoder events take the way back through the shared
 * callback info into the message queue, where HandleMessage logs dropped audio and passes the
 * events of the current feed to DoFeedEvent. The feed's id decides which events still count, so a
 * feed that was swapped out can finish without disturbing its successor.
 */
#include "audio/streaming/BaseEncoderConnection.h"

#include "audio/BaseBassSource.h"
#include "audio/BassHelpers.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/messaging/MessageQueue.h"

namespace kes {

namespace {

constexpr std::string_view kFeedEventMessage = "ENCODERCONNECTION_FEED";

}  // namespace

TBaseEncoderConnection::TBaseEncoderConnection(Ref<IInstanceData> instance)
    : TConfigObject(std::move(instance)), feedInfo_(std::make_shared<TBassCallbackInfo>()) {}

TBaseEncoderConnection::~TBaseEncoderConnection() = default;

void TBaseEncoderConnection::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TDefaultMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

void TBaseEncoderConnection::BeforeDestruction() noexcept {
  // The callback info is cleared before the feed stops, so that events raised while stopping are
  // not sent to a connection that is going away.
  feedInfo_->Clear();
  try {
    StopFeed();
  } catch (...) {  // the encoder's destructor below stops it in any case
  }
  feed_.reset();
  TConfigObject::BeforeDestruction();
}

void TBaseEncoderConnection::StartFeed(kaudio::EncoderOptions options) {
  // The old feed stops before the stream is even looked up, so a failure further down leaves the
  // connection without a running feed.
  StopFeed();
  kaudio::Engine& engine = GetBassEngine(Instance());
  const HSTREAM stream = GetStream();
  std::shared_ptr<kaudio::Channel> channel = engine.channel(stream);
  if (!channel) RaiseBassError(kaudio::Err::Handle);
  WireFeed(options);
  // HandleMessage needs the rate to turn dropped frames into milliseconds. It is read here because
  // the next statement moves the channel away.
  feedRate_ = channel->format().rate;
  feed_ = BassCall([&] { return kaudio::Encoder::start(engine, std::move(channel), std::move(options)); });
}

void TBaseEncoderConnection::WireFeed(kaudio::EncoderOptions& options) {
  // The writer thread sees ids and numbers only; the way back is the shared callback info, to
  // whatever queue the connection has (a subclass may make another kind).
  if (messageQueue_) feedInfo_->Set(Instance(), messageQueue_->GetHandle());
  // The caller's handler moves into the wrapper and runs before the post. The wrapper holds its
  // own reference to the callback info and none to the connection, so an encoder that is still
  // finishing can call it at any time.
  std::function<void(const kaudio::EncoderEvent&)> own = std::move(options.onEvent);
  options.onEvent = [own = std::move(own), info = feedInfo_](const kaudio::EncoderEvent& event) {
    if (own) own(event);
    info->Post(std::string(kFeedEventMessage),
               {Variant(static_cast<std::int64_t>(event.encoder)),
                Variant(static_cast<std::int32_t>(event.kind)), Variant(event.value)});
  };
  if (options.name.empty()) options.name = GetCaption();
}

std::unique_ptr<kaudio::Encoder> TBaseEncoderConnection::ContinueFeed(kaudio::EncoderOptions options) {
  if (!feed_ || !feed_->isActive()) return nullptr;
  WireFeed(options);
  kaudio::Engine& engine = GetBassEngine(Instance());
  std::unique_ptr<kaudio::Encoder> next =
      BassCall([&] { return kaudio::Encoder::startSuccessor(engine, *feed_, std::move(options)); });
  // The successor must exist before the old feed hands over: if starting it throws, feed_ is
  // untouched and runs on.
  feed_->handOver();
  // From here feed_ is the successor and next the old feed, whose id no longer matches in
  // HandleMessage.
  std::swap(feed_, next);
  return next;
}

void TBaseEncoderConnection::StopFeed() {
  // The stopped feed stays in feed_, so its last events still match by id and reach DoFeedEvent.
  if (feed_) feed_->stop();
}

void TBaseEncoderConnection::HandleMessage(const Ref<IBaseMessage>& message) {
  TConfigObject::HandleMessage(message);
  if (message->GetMessageType() != kFeedEventMessage || message->GetDataCount() < 3) return;
  const auto kind = static_cast<kaudio::EncoderEventKind>(message->GetData(1).AsInteger());
  const std::int64_t value = message->GetData(2).AsInt64();
  if (kind == kaudio::EncoderEventKind::Dropped) {
    // The value counts frames: 22050 dropped at 44100 Hz are logged as 500 ms. This comes before
    // the id check, so a replaced feed's losses are logged too.
    const std::int64_t ms = feedRate_ > 0 ? value * 1000 / feedRate_ : value;
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcWarning,
                        TrFormat("%s: the encoder did not keep up; %s ms of the programme were dropped",
                                 {GetCaption(), std::to_string(ms)}));
  }
  // The other events of a feed replaced meanwhile belong to nobody.
  if (feed_ && static_cast<std::int64_t>(feed_->id()) == message->GetData(0).AsInt64())
    DoFeedEvent(kind, value);
}

HSTREAM TBaseEncoderConnection::GetStream() {
  return GetValue(stream_);
}

void TBaseEncoderConnection::SetStream(HSTREAM value) {
  // A running feed keeps its channel; the new id counts from the next StartFeed.
  Updating(*this, [&] { stream_ = value; });
}

std::string TBaseEncoderConnection::GetCustomCaption() {
  return GetValue(customCaption_);
}

void TBaseEncoderConnection::SetCustomCaption(const std::string& value) {
  Updating(*this, [&] { SetValue(customCaption_, value, cdECDisplay); });
}

TEncoderConnectionState TBaseEncoderConnection::GetState() {
  return GetValue(state_);
}

std::int32_t TBaseEncoderConnection::GetListeners() {
  return GetValue(listeners_);
}

void TBaseEncoderConnection::SetStreamTitle(const std::string&, bool) {}

void TBaseEncoderConnection::ItemStarted(const Ref<IPlaylistItem>& item) {
  Updating(*this, [&] { DoItemStarted(item); });
}

std::string TBaseEncoderConnection::GetCaption() {
  ReadGuard guard(*this);
  return customCaption_.empty() ? DoGetCaption() : customCaption_;
}

void TBaseEncoderConnection::DoLoadConfig(const std::string& category, const std::string& section) {
  TConfigObject::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetValue(customCaption_, config->ReadString(category, section, "CustomCaption", customCaption_),
           cdECDisplay);
}

void TBaseEncoderConnection::DoSaveConfig(const std::string& category, const std::string& section) {
  TConfigObject::DoSaveConfig(category, section);
  Instance()->GetConfig()->WriteString(category, section, "CustomCaption", customCaption_);
}

void TBaseEncoderConnection::Activate() {
  if (state_ != ecsDisconnected) return;
  SetState(ecsConnecting);
  DoConnect();
}

void TBaseEncoderConnection::Deactivate() {
  if (state_ == ecsDisconnected) return;
  // The hook still sees the state the connection was in. Disconnected is set after it and so
  // replaces whatever state the hook may have set.
  DoDisconnect();
  SetState(ecsDisconnected);
  listeners_ = 0;
}

void TBaseEncoderConnection::SetState(TEncoderConnectionState value) {
  // The change flag is raised even when the state stays the same.
  state_ = value;
  changeFlags_ |= cdECState;
}

void TBaseEncoderConnection::SetListeners(std::int32_t value) {
  SetValue(listeners_, value, cdECListeners);
}

}  // namespace kes
