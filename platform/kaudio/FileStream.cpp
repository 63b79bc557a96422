/*
 * Feeds a channel from a decoder, whose rate and channel count become the channel's format. Codec
 * and length are read once at construction.
 */
#include "FileStream.h"

namespace kaudio {

namespace {

Format formatOf(const Decoder& decoder, std::uint32_t flags) {
  return Format{decoder.rate(), decoder.channels(), (flags & Float) != 0};
}

}  // namespace

FileStream::FileStream(Engine& engine, std::shared_ptr<Device> device, std::uint32_t flags, int bufferMs,
                       std::unique_ptr<Decoder> decoder)
    : Channel(engine, std::move(device), formatOf(*decoder, flags), flags, bufferMs),
      decoder_(std::move(decoder)),
      codec_(decoder_->codecType()),
      length_(decoder_->length()) {}

Frames FileStream::produce(float* out, Frames frames, bool& ended, detail::ReadSink*) {
  const int ch = format().channels;
  Frames done = 0;
  while (done < frames) {
    // A decoder may return fewer frames than asked, so only zero or less counts as the end.
    const Frames got = decoder_->read(out + done * ch, frames - done);
    if (got <= 0) {
      ended = true;
      break;
    }
    done += got;
  }
  return done;
}

}  // namespace kaudio
