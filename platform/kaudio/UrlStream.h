#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Channel.h"
#include "Decoder.h"
#include "FileIo.h"

namespace kaudio {

/// Network settings of one URL stream, taken when it is opened.
struct NetOptions {
  /// The TCP connection and the server's response headers must arrive within this time, and
  /// the whole opening (playlists followed, the audio the decoder needs to know the format) must
  /// be done within it; a network file gets one more second per 32 KiB of its size to download.
  int connectTimeoutMs = 5000;
  /// Longest pause in the data before the stream gives up (Err::Timeout); 0: no limit once
  /// the stream is open (while opening, the connect time-out bounds each pause instead).
  int readTimeoutMs = 0;
  /// Decoded audio a live stream keeps ahead of its reader.
  int bufferMs = 5000;
  /// Part of bufferMs that must be downloaded before a live stream gives its first data.
  int prebufferPercent = 75;
  /// Follow .pls and .m3u answers to their first entry.
  bool followPlaylists = true;
  std::string userAgent = "kaudio";
  /// Set (from any thread) to abandon an opening in progress, which then fails with
  /// Err::FileOpen; an open stream ignores it.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

namespace detail {
class NetSource;
}

/// A channel over an HTTP(S) URL. A live stream (no Content-Length, or ICY metadata) is read by
/// its own network thread, which decodes into a buffer of NetOptions::bufferMs that the
/// channel's reader drains; it has no length and cannot seek. A network file (a finite answer)
/// is downloaded whole when it is opened and then decodes, seeks and measures like a local file.
/// Control calls from any control thread; the network thread is stopped and joined when the
/// channel is freed.
class UrlStream final : public Channel {
 public:
  UrlStream(Engine& engine, std::shared_ptr<Device> device, std::uint32_t flags, int bufferMs,
            std::shared_ptr<detail::NetSource> source);
  ~UrlStream() override;

  std::uint32_t codecType() const noexcept override;
  /// The decoder's tag blocks plus TagBlock::IcyHeaders; fixed once the stream is open.
  const TagSet& tags() const noexcept override;
  /// Any block as lines, including TagBlock::ShoutcastMeta (the last metadata text, which the
  /// network thread changes; Meta syncs fire when it does). Any thread.
  std::vector<std::string> tagLines(TagBlock which) const;
  /// The URL as opened, without user information.
  const std::string& displayUrl() const noexcept;
  /// True for a downloaded network file, false for a live stream.
  bool isNetworkFile() const noexcept;

 protected:
  Frames produce(float* out, Frames frames, bool& ended, detail::ReadSink* sink) override;
  bool canSeek() const override;
  bool seekSource(Frames position) override;
  std::optional<Frames> sourceLength() const override;

 private:
  void netThread();

  std::shared_ptr<detail::NetSource> net_;
  std::thread thread_;
};

/// Connects to `url`, follows playlists and redirects, and either downloads a network file or
/// reads a live stream until its format is known; blocks the calling thread meanwhile.
/// `decoderFor` opens a decoder over file I/O (the engine's decoders and add-ons). Throws
/// Error(FileOpen) when the server cannot be reached or refuses, Error(Timeout), or
/// Error(FileForm) when no decoder takes the content; error texts never hold user information.
std::shared_ptr<detail::NetSource> openNetSource(
    const std::string& url, const NetOptions& options,
    const std::function<std::unique_ptr<Decoder>(FileIo)>& decoderFor);

}  // namespace kaudio
