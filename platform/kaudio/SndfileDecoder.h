#pragma once

#include <memory>

#include "Decoder.h"

struct sf_private_tag;

namespace kaudio {

/// WAV (also RF64) and AIFF files over libsndfile: exact length and frame-exact seeks. WAV files
/// give their RIFF INFO, `bext` and DISP chunks. Threading as Decoder.
class SndfileDecoder final : public Decoder {
 public:
  /// Throws Error(FileForm) when libsndfile cannot read the file, and for a stream that
  /// cannot seek (libsndfile's WAV and AIFF readers need to seek).
  explicit SndfileDecoder(std::shared_ptr<FileCursor> file);
  ~SndfileDecoder() override;

  int rate() const noexcept override { return rate_; }
  int channels() const noexcept override { return channels_; }
  std::uint32_t codecType() const noexcept override { return codec_; }
  std::optional<Frames> length() const noexcept override { return length_; }
  Frames read(float* out, Frames frames) override;
  bool seek(Frames frame) override;
  bool seekable() const noexcept override { return seekable_; }

 private:
  std::shared_ptr<FileCursor> file_;
  sf_private_tag* sf_ = nullptr;
  int rate_ = 0;
  int channels_ = 0;
  std::uint32_t codec_ = CodecWav;
  std::optional<Frames> length_;
  bool seekable_ = false;
};

}  // namespace kaudio
