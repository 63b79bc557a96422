#pragma once

#include <memory>

#include "Channel.h"
#include "Decoder.h"

namespace kaudio {

/// A channel decoding a file (MP3, MP2, Ogg Vorbis, WAV, AIFF, FLAC, add-on formats) at its native
/// format, with an exact length and frame-exact seeks; played or decoding like any channel. The
/// decoder runs in the thread that reads it (update thread, mixer reader, caller of read()).
class FileStream final : public Channel {
 public:
  FileStream(Engine& engine, std::shared_ptr<Device> device, std::uint32_t flags, int bufferMs,
             std::unique_ptr<Decoder> decoder);

  std::uint32_t codecType() const noexcept override { return codec_; }
  const TagSet& tags() const noexcept override { return decoder_->tags(); }

 protected:
  Frames produce(float* out, Frames frames, bool& ended, detail::ReadSink* sink) override;
  bool canSeek() const override { return decoder_->seekable(); }
  bool seekSource(Frames position) override { return decoder_->seek(position); }
  std::optional<Frames> sourceLength() const override { return length_; }

 private:
  std::unique_ptr<Decoder> decoder_;
  const std::uint32_t codec_;
  const std::optional<Frames> length_;
};

}  // namespace kaudio
