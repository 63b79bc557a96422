#pragma once

#include <memory>

#include "Decoder.h"

struct mpg123_handle_struct;

namespace kaudio {

/// MPEG audio layers 1 to 3 over libmpg123. A seekable file is scanned at opening, so its
/// length and seeks are exact; encoder delay and padding of a LAME/Xing header are removed
/// (gapless). Threading as Decoder.
class Mpg123Decoder final : public Decoder {
 public:
  /// Throws Error(FileForm) when the file is no MPEG audio.
  explicit Mpg123Decoder(std::shared_ptr<FileCursor> file);
  ~Mpg123Decoder() override;

  int rate() const noexcept override { return rate_; }
  int channels() const noexcept override { return channels_; }
  std::uint32_t codecType() const noexcept override { return codec_; }
  std::optional<Frames> length() const noexcept override { return length_; }
  Frames read(float* out, Frames frames) override;
  bool seek(Frames frame) override;
  bool seekable() const noexcept override { return file_->seekable(); }

 private:
  std::shared_ptr<FileCursor> file_;
  mpg123_handle_struct* handle_ = nullptr;
  int rate_ = 0;
  int channels_ = 0;
  std::uint32_t codec_ = CodecMp3;
  std::optional<Frames> length_;
  bool ended_ = false;
};

}  // namespace kaudio
