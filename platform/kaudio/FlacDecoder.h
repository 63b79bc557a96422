#pragma once

#include <memory>
#include <vector>

#include "Decoder.h"

namespace kaudio {

/// FLAC (also behind an ID3v2 tag) over libFLAC: a length checked against the stream, frame-exact
/// seeks, and decoding past a damaged frame, whose samples play as silence so that later frames
/// keep their place. Threading as Decoder.
class FlacDecoder final : public Decoder {
 public:
  /// Throws Error(FileForm) when the file is no FLAC stream libFLAC can read.
  FlacDecoder(std::shared_ptr<FileCursor> file, WarningSink sink = {});
  ~FlacDecoder() override;

  /// True when the file starts with "fLaC", or with an ID3v2 tag followed by it. Rewinds.
  static bool isFlac(FileCursor& file);

  int rate() const noexcept override { return rate_; }
  int channels() const noexcept override { return channels_; }
  std::uint32_t codecType() const noexcept override { return CodecFlac; }
  std::optional<Frames> length() const noexcept override { return length_; }
  Frames read(float* out, Frames frames) override;
  bool seek(Frames frame) override;
  bool seekable() const noexcept override { return file_->seekable(); }

  /// For libFLAC's callbacks.
  struct Callbacks;

 private:
  /// libFLAC's exact seek; on failure the decoder is flushed so that it can go on.
  bool seekExact(Frames frame);
  /// Where the last frame that decodes ends (the length of a seekable file).
  Frames measureEnd();
  /// The end of the last frame before byte `limit` that decodes: frame headers found backwards
  /// from there, each checked by a seek into its frame; -1 when none is found within 4 MiB.
  Frames endBefore(std::int64_t limit);
  /// The same by bisecting seeks over the samples: the last resort (slow where the file was
  /// cut, as libFLAC reads much on a failed seek).
  Frames bisectEnd();
  bool readAt(std::int64_t from, std::int64_t to, std::vector<unsigned char>& out);
  /// A decoded frame of `blocksize` samples from stream frame `first`.
  void takeFrame(Frames first, Frames blocksize, int channels, int rate, const std::int32_t* const* buffer);
  void damaged(const std::string& what);

  std::shared_ptr<FileCursor> file_;
  /// libFLAC's decoder, whose type cannot be declared ahead.
  struct Handle;
  std::unique_ptr<Handle> handle_;
  int rate_ = 0;
  int channels_ = 0;
  int bits_ = 16;
  /// Samples the stream header promises (0: not said).
  Frames declared_ = 0;
  Frames minBlock_ = 0, maxBlock_ = 0;
  std::optional<Frames> length_;

  /// Decoded frames not read yet (interleaved): `pending_` starts at the read position `pos_`,
  /// after `silence_` frames of silence that stand for damaged frames.
  std::vector<float> pending_;
  std::size_t pendingAt_ = 0;
  Frames silence_ = 0;
  Frames pos_ = 0;
  /// The stream frame that follows what was decoded (silence included).
  Frames decodedEnd_ = 0;
  bool ended_ = false;
  /// The write callback discards what it gets (while the length is checked).
  bool probing_ = false;
  /// Errors of libFLAC while a seek looks for its frame are no damage to report.
  bool seeking_ = false;
  /// libFLAC's last error since the last frame, for the warning about the damage.
  std::string lastError_;
  int warnings_ = 0;
};

}  // namespace kaudio
