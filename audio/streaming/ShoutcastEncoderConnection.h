#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/streaming/BaseEncoderConnection.h"
#include "core/messaging/SimpleThread.h"
#include "platform/kaudio/Caster.h"

namespace kes {

/// Base of the streaming-server connections: feeds the encoder mixer through `lame`/`oggenc`
/// (kaudio's encoder) to kaudio's caster, keeps the title and polls the listener count. One
/// connect thread ("EncoderConnectThread") connects, notices a loss, reconnects and polls; other
/// threads call the settings and titles. Owns its feed, caster and thread.
class TBaseShoutcastEncoderConnection : public TBaseEncoderConnection,
                                        public virtual IBaseShoutcastEncoderConnection {
  KES_CLASS(TBaseShoutcastEncoderConnection, TBaseEncoderConnection)
 public:
  explicit TBaseShoutcastEncoderConnection(Ref<IInstanceData> instance);
  ~TBaseShoutcastEncoderConnection() override;
  void AfterConstruction() override;
  /// Ends the connect thread, then the cast and the feed.
  void BeforeDestruction() noexcept override;

  std::string GetHostname() override;
  void SetHostname(const std::string& value) override;
  std::int32_t GetPort() override;
  void SetPort(std::int32_t value) override;
  std::string GetPassword() override;
  void SetPassword(const std::string& value) override;
  std::string GetTitle() override;
  void SetTitle(const std::string& value) override;
  std::string GetURL() override;
  void SetURL(const std::string& value) override;
  std::string GetGenre() override;
  void SetGenre(const std::string& value) override;
  std::string GetIRC() override;
  void SetIRC(const std::string& value) override;
  std::string GetICQ() override;
  void SetICQ(const std::string& value) override;
  std::string GetAIM() override;
  void SetAIM(const std::string& value) override;
  std::string GetDescription() override;
  void SetDescription(const std::string& value) override;
  std::string GetLogFormat() override;
  void SetLogFormat(const std::string& value) override;
  std::int32_t GetTitleUpdateDelay() override;
  void SetTitleUpdateDelay(std::int32_t value) override;
  TPlaylistItemTypes GetIncludeItemTypes() override;
  void SetIncludeItemTypes(TPlaylistItemTypes value) override;
  std::int32_t GetBitrate() override;
  void SetBitrate(std::int32_t value) override;
  TBassStreamingMode GetMode() override;
  void SetMode(TBassStreamingMode value) override;
  std::string GetEncoderOptions() override;
  void SetEncoderOptions(const std::string& value) override;
  bool GetPublic() override;
  void SetPublic(bool value) override;
  bool GetCountListeners() override;
  void SetCountListeners(bool value) override;
  bool GetNoStreaming() override;
  void SetNoStreaming(bool value) override;
  std::int32_t GetConnectDelay() override;
  void SetConnectDelay(std::int32_t value) override;
  std::int32_t GetReconnectDelay() override;
  void SetReconnectDelay(std::int32_t value) override;

  void SetStreamTitle(const std::string& title, bool immediately) override;

  /// The encoder's command line; "lame ..." here.
  virtual std::string GetEncoderCommandLine();
  virtual std::string GetContentType();
  /// "host:port" (Icecast adds the mount path).
  virtual std::string GetServerName();
  /// The title of the last started item that passed the filters.
  std::string GetCurrentTitle();
  /// The sample rate of the stream (the encoder mixer's), in Hz.
  std::int32_t GetStreamSampleRate();
  /// The running caster, or null (tests look at what it sent). Under the object's lock.
  kaudio::Caster* Caster() const noexcept { return caster_.get(); }

 protected:
  /// Asks the server for its listener count and stores it (SetListeners in an update). Runs on
  /// the connect thread without the object's lock; raises on any failure.
  virtual void UpdateListeners() = 0;
  /// How the caster speaks to the server (protocol, mount); settings copied under the lock.
  virtual kaudio::CastOptions GetCastOptions();
  /// The title as the server's title update wants its bytes.
  virtual std::string EncodeTitle(const std::string& title) { return title; }
  /// True where the server takes titles from the stream itself (Ogg on Icecast, whose admin
  /// interface refuses them): a new title then starts a new logical stream.
  virtual bool TitleInStream() { return false; }
  /// The encoder's argv for a stream that carries `title`: the command line split, to which an
  /// Ogg stream adds its serial number and comment. Under the lock.
  virtual std::vector<std::string> EncoderArgv(const std::string& commandLine, const std::string& title);

  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  void DoConnect() override;
  void DoDisconnect() override;
  std::string DoGetCaption() override;
  void DoItemStarted(const Ref<IPlaylistItem>& item) override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;

  /// The HTTP time-out for listener polls (the configured one).
  std::int32_t HttpTimeout();

 private:
  void ConnectThreadProc(TThreadContext& context);
  /// One pass of the connect thread; the milliseconds to wait before the next.
  int ConnectPass();
  /// Sends `title` through the running caster, if any. Under the lock.
  void SendTitle(const std::string& title);
  void PostTitle(const std::string& title, std::int32_t delaySeconds);
  kaudio::EncoderOptions FeedOptions(const std::string& commandLine, const std::string& title,
                                     const std::string& server);
  /// Starts the next logical stream carrying `title`; the caster follows the old program's
  /// output with the new one's. Under the lock.
  void ContinueWithTitle(const std::string& title);
  /// Frees the feeds replaced by ContinueWithTitle whose output the caster has read to its end
  /// and whose program is gone. Under the lock.
  void PruneRetired();
  /// Stops the caster and the feed (the caster drains the program's output meanwhile, so the
  /// program ends at once). Under the lock.
  void DropCast();
  void LogText(TLogCategory category, const std::string& text);

  std::string hostname_;
  std::int32_t port_ = 8000;
  std::string password_;
  std::string title_, url_, genre_, irc_, icq_, aim_, description_;
  std::string logFormat_ = "%a - %b";
  std::int32_t titleUpdateDelay_ = 0;
  TPlaylistItemTypes includeItemTypes_;
  std::int32_t bitrate_ = 128;
  TBassStreamingMode mode_ = smStereo;
  std::string encoderOptions_;
  bool public_ = true;
  bool countListeners_ = true;
  bool noStreaming_ = false;
  std::int32_t connectDelay_ = 5;
  std::int32_t reconnectDelay_ = 10;

  std::string currentTitle_;
  std::unique_ptr<kaudio::Caster> caster_;
  /// Feeds replaced by a title, each with the number of caster_->followWith calls that took
  /// up its successor; the caster reads its output until then.
  struct RetiredFeed {
    std::unique_ptr<kaudio::Encoder> feed;
    std::uint64_t follow = 0;
  };
  std::vector<RetiredFeed> retired_;
  std::uint64_t follows_ = 0;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<TSimpleThread> connectThread_;
};
KES_DEFINE_CLASS(TBaseShoutcastEncoderConnection)

/// A Shoutcast (v1) server: the source on port + 1, titles through admin.cgi in Windows-1252,
/// listeners from admin.cgi's XML (Basic "admin"). Any thread, as its base.
class TShoutcastEncoderConnection final : public TBaseShoutcastEncoderConnection,
                                          public virtual IShoutcastEncoderConnection {
  KES_CLASS(TShoutcastEncoderConnection, TBaseShoutcastEncoderConnection)
 public:
  using TBaseShoutcastEncoderConnection::TBaseShoutcastEncoderConnection;

 protected:
  void UpdateListeners() override;
  kaudio::CastOptions GetCastOptions() override;
  std::string EncodeTitle(const std::string& title) override;
};
struct TShoutcastEncoderConnection::Class
    : ClassOf<TShoutcastEncoderConnection, TBaseShoutcastEncoderConnection::Class> {
  std::string GetClassID() const override { return "Shoutcast"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TShoutcastEncoderConnection)

/// An Icecast server: the source by PUT to a mount, MP3 or Ogg Vorbis, titles through
/// /admin/metadata in UTF-8, listeners from /admin/listclients (Basic "source"). Any thread.
class TIcecastEncoderConnection final : public TBaseShoutcastEncoderConnection,
                                        public virtual IIcecastEncoderConnection {
  KES_CLASS(TIcecastEncoderConnection, TBaseShoutcastEncoderConnection)
 public:
  using TBaseShoutcastEncoderConnection::TBaseShoutcastEncoderConnection;

  std::string GetMount() override;
  void SetMount(const std::string& value) override;
  TBassStreamingFormat GetAudioFormat() override;
  void SetAudioFormat(TBassStreamingFormat value) override;
  /// Mount with a leading "/" ("/" for none).
  std::string GetMountPath();

  std::string GetEncoderCommandLine() override;
  std::string GetContentType() override;
  std::string GetServerName() override;

 protected:
  void UpdateListeners() override;
  kaudio::CastOptions GetCastOptions() override;
  bool TitleInStream() override;
  /// Ogg: oggenc's "-s <serial>" (a new one for every logical stream, so that listeners see
  /// where one ends) and the title as a UTF-8 TITLE comment.
  std::vector<std::string> EncoderArgv(const std::string& commandLine, const std::string& title) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;

 private:
  std::string mount_;
  TBassStreamingFormat format_ = sfMP3;
  std::uint32_t serial_ = 0;
};
struct TIcecastEncoderConnection::Class
    : ClassOf<TIcecastEncoderConnection, TBaseShoutcastEncoderConnection::Class> {
  std::string GetClassID() const override { return "Icecast"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TIcecastEncoderConnection)

/// The listener count in a server's reply: the first group of `expression` as a number. Raises
/// "Cannot find <node> node in XML: %s" quoting at most 200 characters of the reply.
std::int32_t ParseListenerCount(const std::string& reply, const std::string& expression,
                                const std::string& node);

}  // namespace kes
