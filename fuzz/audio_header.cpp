// Opens the bytes as an audio file from memory (a seekable stream, as the layer above feeds
// its shared file streams): the format probe and the decoder's header reading (MPEG audio, Ogg
// Vorbis, WAV/RF64, AIFF, FLAC), then decodes the first frames, seeks and decodes again.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/kaudio/Decoder.h"
#include "platform/kaudio/Types.h"

namespace {

/// A FileIo over the fuzzer's bytes; the cursor is shared by the functions of one opening.
kaudio::FileIo MemoryIo(const std::uint8_t* data, std::size_t size) {
  auto pos = std::make_shared<std::int64_t>(0);
  const auto length = static_cast<std::int64_t>(size);
  kaudio::FileIo io;
  io.read = [data, length, pos](void* buffer, std::int64_t count) -> std::int64_t {
    const std::int64_t n = std::clamp<std::int64_t>(length - *pos, 0, count);
    if (n > 0) std::memcpy(buffer, data + *pos, static_cast<std::size_t>(n));
    *pos += n;
    return n;
  };
  io.seek = [length, pos](std::int64_t offset) {
    if (offset < 0 || offset > length) return false;
    *pos = offset;
    return true;
  };
  io.length = [length] { return length; };
  io.close = [] {};
  return io;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<kaudio::Decoder> decoder;
  try {
    decoder = kaudio::openDecoder(MemoryIo(data, size));
  } catch (const kaudio::Error&) {
    return 0;
  }
  // libsndfile takes up to 1024 channels; a decoder that reports more or none has nothing to
  // read here.
  if (!decoder || decoder->channels() <= 0 || decoder->channels() > 1024 || decoder->rate() <= 0) return 0;
  // A few blocks are enough to pass the header and the first frames; the rest of a long file
  // would only cost time.
  constexpr kaudio::Frames kBlock = 1024;
  std::vector<float> buffer(static_cast<std::size_t>(kBlock) * static_cast<std::size_t>(decoder->channels()));
  for (int i = 0; i < 8 && decoder->read(buffer.data(), kBlock) > 0; ++i) {
  }
  if (decoder->seekable()) {
    const std::optional<kaudio::Frames> frames = decoder->length();
    decoder->seek(frames ? *frames / 2 : 0);
    decoder->read(buffer.data(), kBlock);
    decoder->seek(0);
    decoder->read(buffer.data(), kBlock);
  }
  return 0;
}
