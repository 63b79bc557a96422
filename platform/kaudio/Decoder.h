#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileIo.h"
#include "Tags.h"
#include "Types.h"

namespace kaudio {

/// Codec type of a file stream. Every file stream has the bit 0x10000; WAV files add 0x40000
/// and their WAVE format tag (0x50001 PCM, 0x50003 float). The layer above compares these numbers.
enum CodecType : std::uint32_t {
  CodecNone = 0,
  CodecOgg = 0x10002,
  CodecMp1 = 0x10003,
  CodecMp2 = 0x10004,
  CodecMp3 = 0x10005,
  CodecAiff = 0x10006,
  CodecWavBit = 0x40000,
  CodecWav = 0x50000,
  CodecFlac = 0x10900,
  CodecFlacOgg = 0x10901,
  CodecAac = 0x10B00,
  CodecMp4 = 0x10B01
};

/// Receives a text about damage a decoder found in its file (a header that promises more audio
/// than the file holds, a damaged frame decoded past), on the thread that opens or reads it.
/// The engine adds the file's name.
using WarningSink = std::function<void(const std::string& text)>;

/// A decoder of one open file: float frames at its native rate and channel count, an exact
/// length when the file is seekable, frame-exact seeks, and the tags read at opening. Created
/// on a control thread, then used by one reader at a time (the channel's source lock).
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual int rate() const noexcept = 0;
  virtual int channels() const noexcept = 0;
  virtual std::uint32_t codecType() const noexcept = 0;
  /// Frames from start to end; nullopt when the file cannot be measured (not seekable).
  virtual std::optional<Frames> length() const noexcept = 0;
  /// Writes up to `frames` interleaved frames; returns the frames written, 0 at the end.
  virtual Frames read(float* out, Frames frames) = 0;
  /// Moves to `frame` exactly; false when the file cannot seek there.
  virtual bool seek(Frames frame) = 0;
  virtual bool seekable() const noexcept = 0;
  const TagSet& tags() const noexcept { return tags_; }

 protected:
  void warn(const std::string& text) const {
    if (warn_) warn_(text);
  }

  TagSet tags_;
  WarningSink warn_;
};

/// Opens a decoder for another format (the add-ons'): null when the file is not of its format,
/// the cursor then rewound by the caller. Called on the opening thread.
using DecoderFactory = std::function<std::unique_ptr<Decoder>(std::shared_ptr<FileCursor> file)>;

/// Chooses the decoder by the file's first bytes: MPEG audio (libmpg123; also after junk or a
/// damaged tag, when MPEG frames follow within kMpegSearchBytes), Ogg Vorbis (libvorbisfile),
/// FLAC (libFLAC), WAV and AIFF (libsndfile, seekable files only), then each of `extra` in
/// order. Throws Error(FileForm) when none takes the file, Error(FileOpen) when it cannot be read.
/// `warn` gets the decoder's warnings for the whole life of the decoder.
std::unique_ptr<Decoder> openDecoder(FileIo io, const std::vector<DecoderFactory>& extra = {},
                                     WarningSink warn = {});

}  // namespace kaudio
