#pragma once

#include <memory>

#include "Decoder.h"

struct sf_private_tag;

namespace kaudio {

/// WAV (also RF64), AIFF and FLAC over libsndfile: exact length and frame-exact seeks. WAV files
/// give their RIFF INFO, `bext` and DISP chunks, FLAC files their Vorbis comments. Threading as
/// Decoder.
class SndfileDecoder final : public Decoder {
 public:
  /// Throws Error(FileForm) when libsndfile cannot read the file.
  explicit SndfileDecoder(std::shared_ptr<FileCursor> file);
  ~SndfileDecoder() override;

  /// A FLAC file behind an ID3v2 tag, or null when what follows the tag is not FLAC.
  static std::unique_ptr<SndfileDecoder> openFlacAfterId3(std::shared_ptr<FileCursor> file);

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
