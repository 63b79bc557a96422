#pragma once

#include <memory>

#include "Decoder.h"

namespace kaudio {

/// Ogg Vorbis over libvorbisfile: exact length and sample-exact seeks when the file is seekable,
/// the Vorbis comments of the first link in file order. A chained file whose later link changes
/// rate or channel count ends where that link starts. Threading as Decoder.
class VorbisDecoder final : public Decoder {
 public:
  /// Null when the file is no Ogg Vorbis (the cursor position is then undefined).
  static std::unique_ptr<VorbisDecoder> open(std::shared_ptr<FileCursor> file);
  ~VorbisDecoder() override;

  int rate() const noexcept override { return rate_; }
  int channels() const noexcept override { return channels_; }
  std::uint32_t codecType() const noexcept override { return CodecOgg; }
  std::optional<Frames> length() const noexcept override { return length_; }
  Frames read(float* out, Frames frames) override;
  bool seek(Frames frame) override;
  bool seekable() const noexcept override;

 private:
  struct State;
  explicit VorbisDecoder(std::shared_ptr<FileCursor> file);

  std::shared_ptr<FileCursor> file_;
  std::unique_ptr<State> state_;
  int rate_ = 0;
  int channels_ = 0;
  std::optional<Frames> length_;
  bool ended_ = false;
};

}  // namespace kaudio
