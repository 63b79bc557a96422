#pragma once

#include <memory>

#include "Decoder.h"

struct mpg123_handle_struct;

namespace kaudio {

/// How far into a file the first MPEG frame may lie behind junk or a damaged tag, and how far
/// libmpg123 searches for the next frame after damage (its resync limit).
constexpr std::int64_t kMpegSearchBytes = 32 * 1024;

/// MPEG audio layers 1 to 3 over libmpg123. A seekable file is scanned at opening, so its
/// length and seeks are exact; encoder delay and padding of a LAME/Xing header are removed
/// (gapless). Where decoding stops before the scanned length, silence fills up to it.
/// Threading as Decoder.
class Mpg123Decoder final : public Decoder {
 public:
  /// Decodes from byte `origin` of the file (the first frame behind junk; 0 otherwise).
  /// Throws Error(FileForm) when the file is no MPEG audio.
  explicit Mpg123Decoder(std::shared_ptr<FileCursor> file, std::int64_t origin = 0, WarningSink sink = {});
  ~Mpg123Decoder() override;

  /// True when an MPEG audio frame header (sync, layer, bit rate, sample rate) starts at `p`.
  static bool frameHeader(const unsigned char* p) noexcept;
  /// The offset of the first of three consecutive frames of one format within the first
  /// kMpegSearchBytes, or -1 (no MPEG audio). Leaves the cursor at an unspecified offset.
  static std::int64_t findFirstFrame(FileCursor& file);

  int rate() const noexcept override { return rate_; }
  int channels() const noexcept override { return channels_; }
  std::uint32_t codecType() const noexcept override { return codec_; }
  std::optional<Frames> length() const noexcept override { return length_; }
  Frames read(float* out, Frames frames) override;
  bool seek(Frames frame) override;
  bool seekable() const noexcept override { return file_->seekable(); }

  /// For the reader callbacks of libmpg123.
  FileCursor& cursor() const noexcept { return *file_; }
  std::int64_t origin() const noexcept { return origin_; }

 private:
  std::shared_ptr<FileCursor> file_;
  std::int64_t origin_ = 0;
  mpg123_handle_struct* handle_ = nullptr;
  int rate_ = 0;
  int channels_ = 0;
  std::uint32_t codec_ = CodecMp3;
  std::optional<Frames> length_;
  /// Frames given out since the start (the read position).
  Frames pos_ = 0;
  bool ended_ = false;
  /// Silence was given for frames that did not decode (warned once).
  bool padded_ = false;
};

}  // namespace kaudio
