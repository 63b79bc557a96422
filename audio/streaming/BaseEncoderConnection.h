#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/configobject/ConfigObject.h"
#include "core/interfaces/IStreaming.h"
#include "platform/kaudio/Encoder.h"

namespace kes {

class TBassCallbackInfo;

/// Base of the encoder connections (servers, aircheck): the connection state machine, the
/// stream (the encoder mixer's channel id), the listener count and a custom caption. Any thread;
/// DoConnect and DoDisconnect run inside the object's update in the thread that (de)activates it.
class TBaseEncoderConnection : public TConfigObject, public virtual IEncoderConnection {
  KES_CLASS(TBaseEncoderConnection, TConfigObject)
 public:
  explicit TBaseEncoderConnection(Ref<IInstanceData> instance);
  ~TBaseEncoderConnection() override;

  /// Stops the program or file the connection feeds before the connection goes.
  void BeforeDestruction() noexcept override;

  HSTREAM GetStream() override;
  void SetStream(HSTREAM value) override;
  std::string GetCustomCaption() override;
  void SetCustomCaption(const std::string& value) override;
  TEncoderConnectionState GetState() override;
  std::int32_t GetListeners() override;
  /// Subclasses send the title; the base does nothing.
  void SetStreamTitle(const std::string& title, bool immediately) override;
  void ItemStarted(const Ref<IPlaylistItem>& item) override;
  std::string GetCaption() override;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual void DoItemStarted(const Ref<IPlaylistItem>& item) { (void)item; }

  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// From disconnected: connecting, then DoConnect. Nothing in any other state.
  void Activate() override;
  /// Unless disconnected: DoDisconnect, then disconnected with no listeners.
  void Deactivate() override;

  /// Inside the object's update.
  void SetState(TEncoderConnectionState value);
  void SetListeners(std::int32_t value);

  /// Starts feeding the connection's stream to a program or PCM file (kaudio's encoder, its
  /// own writer thread; a stalled consumer only drops frames). `options.onEvent`, when set, still
  /// runs on the writer thread (it may call stop there); every event then comes back on the
  /// dispatch thread as DoFeedEvent, and each overflow episode is logged as one warning naming
  /// the connection and the milliseconds dropped. Stops a feed already running first.
  /// EBassAudio when the stream is gone or the program cannot start.
  void StartFeed(kaudio::EncoderOptions options);
  /// Continues the running feed with another program without a gap (kaudio's hand-over: the
  /// new program gets the first frame the old one does not) and answers the old feed, which
  /// ends by itself; the caller keeps it until its output is read. Null without a running feed.
  /// EBassAudio when the program cannot start (the old feed then runs on).
  std::unique_ptr<kaudio::Encoder> ContinueFeed(kaudio::EncoderOptions options);
  /// Stops the feed (bounded by the encoder's stop graces); nothing without one.
  void StopFeed();
  /// The running feed, or null.
  kaudio::Encoder* Feed() const noexcept { return feed_.get(); }
  /// An event of the current feed, on the dispatch thread inside the connection's update.
  virtual void DoFeedEvent(kaudio::EncoderEventKind kind, std::int64_t value) {
    (void)kind;
    (void)value;
  }

  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;

 private:
  /// Routes a feed's events back to the connection (see StartFeed).
  void WireFeed(kaudio::EncoderOptions& options);

  TEncoderConnectionState state_ = ecsDisconnected;
  HSTREAM stream_ = 0;
  std::int32_t listeners_ = 0;
  std::string customCaption_;
  std::unique_ptr<kaudio::Encoder> feed_;
  std::int32_t feedRate_ = 44100;
  std::shared_ptr<TBassCallbackInfo> feedInfo_;
};
KES_DEFINE_CLASS(TBaseEncoderConnection)

}  // namespace kes
