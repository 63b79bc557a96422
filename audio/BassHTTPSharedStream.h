#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/IBassManager.h"
#include "core/messaging/SimpleThread.h"
#include "core/model/UpdateObject.h"
#include "platform/kaudio/kaudio.h"

namespace kes {

/// One download of an endless network stream shared by every URL source that plays it: the
/// stream's format, its station name and song title, and the push streams it feeds. Any thread.
struct IBassHTTPSharedStream : virtual IUpdateObject {
  KES_IID("{523BE8AA-7C0D-43D9-88BA-1E64B345F2B4}");
  /// Adds a decoding push stream (by its audio library id) to be fed; the same id may be added twice.
  virtual void RegisterClientStream(std::uint32_t stream) = 0;
  /// Removes one entry of the id.
  virtual void UnregisterClientStream(std::uint32_t stream) = 0;
  virtual std::string GetURL() = 0;
  /// Channels and sample rate of the first connection.
  virtual std::int32_t GetChannels() = 0;
  virtual std::int32_t GetSampleRate() = 0;
  virtual bool GetIsFloat() = 0;
  /// The station name ("icy-name:" header).
  virtual std::string GetStreamTitle() = 0;
  /// "Reconnecting..." while the connection is down, else the title from the stream's metadata.
  virtual std::string GetSongTitle() = 0;
};
KES_REGISTER_INTERFACE(IBassHTTPSharedStream);

/// The running shared stream of exactly this URL (case-sensitive), or a new one. A stream that
/// cannot be opened raises Exception with the audio library's error text and is not shared.
Ref<IBassHTTPSharedStream> GetSharedStream(const Ref<IInstanceData>& instance, const std::string& url,
                                           bool isFloat);

/// A shared stream: the first connection opens in the constructor (on the caller's thread); a
/// reader thread of lower priority then decodes, feeds the clients in registration order inside
/// an update, and reconnects every second after a loss, sending "CONNECTION_LOST" and
/// "CONNECTION_ESTABLISHED" to its observers. Listed in a process-wide registry of weak
/// entries while it lives. Any thread; holds the device locker of device 0.
class TBassHTTPSharedStream : public TUpdateObject, public virtual IBassHTTPSharedStream {
  KES_CLASS(TBassHTTPSharedStream, TUpdateObject)
 public:
  TBassHTTPSharedStream(Ref<IInstanceData> instance, bool isFloat, std::string url);
  ~TBassHTTPSharedStream() override;

  void RegisterClientStream(std::uint32_t stream) override;
  void UnregisterClientStream(std::uint32_t stream) override;
  std::string GetURL() override { return url_; }
  std::int32_t GetChannels() override { return channels_; }
  std::int32_t GetSampleRate() override { return sampleRate_; }
  bool GetIsFloat() override { return float_; }
  std::string GetStreamTitle() override;
  std::string GetSongTitle() override;

  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  /// The registered stream of `url`, with a reference taken; null when there is none or it is
  /// being destroyed.
  static Ref<TBassHTTPSharedStream> Find(const std::string& url);

 private:
  /// Opens the URL as a decoding stream; raises kaudio::Error.
  std::shared_ptr<kaudio::UrlStream> Open();
  /// Syncs, station name and the first title of a (re)opened stream.
  void SetUp(const std::shared_ptr<kaudio::UrlStream>& stream);
  /// Takes the song title from the stream's metadata (from the metadata sync too).
  void UpdateStreamTitle(kaudio::UrlStream& stream);
  void ReaderLoop(TThreadContext& context);
  void Distribute(const float* samples, std::size_t count);

  const std::string url_;
  const bool float_;
  kaudio::Engine& engine_;
  Ref<IDeviceLocker> deviceLocker_;
  std::uint32_t flags_;
  /// Set when destruction begins: ends a reconnection in progress.
  std::shared_ptr<std::atomic<bool>> cancel_;
  /// Used by the constructor, then by the reader thread only.
  std::shared_ptr<kaudio::UrlStream> stream_;
  std::int32_t channels_ = 0;
  std::int32_t sampleRate_ = 0;
  std::size_t blockSamples_ = 0;
  /// Guarded by the object's lock.
  std::vector<std::uint32_t> clients_;
  std::string stationName_;
  std::string streamTitle_;
  std::string statusText_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> destroying_{false};
  std::unique_ptr<TSimpleThread> reader_;
};
KES_DEFINE_CLASS(TBassHTTPSharedStream)

}  // namespace kes
