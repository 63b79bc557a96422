// A kaudio add-on for the tests: decodes "KRAW" files (the magic, the rate and the channel
// count as 32-bit little-endian numbers, then interleaved float32 samples) and offers one Vorbis
// comment line. Built twice: as it should be, and with a wrong interface version.
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/kaudio/AddOnAbi.h"

#ifndef TEST_ADDON_ABI
#define TEST_ADDON_ABI KAUDIO_ADDON_ABI_VERSION
#endif

namespace {

constexpr std::int64_t kHeader = 12;

struct RawDecoder {
  kaudio_file_io io;
  std::int32_t channels;
  std::int64_t length;
  std::int64_t frame = 0;
};

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void* rawOpen(const kaudio_file_io* io, kaudio_stream_info* info) {
  unsigned char h[kHeader];
  if (io->read(io->handle, h, kHeader) != kHeader || std::memcmp(h, "KRAW", 4) != 0) return nullptr;
  const std::int64_t size = io->length(io->handle);
  auto* d = new (std::nothrow) RawDecoder{*io, std::int32_t(le32(h + 8)), 0};
  if (!d || d->channels <= 0) {
    delete d;
    return nullptr;
  }
  d->length = size < 0 ? -1 : (size - kHeader) / (4 * d->channels);
  info->rate = std::int32_t(le32(h + 4));
  info->channels = d->channels;
  info->length = d->length;
  info->codec_type = 0x1F000;
  return d;
}

std::int64_t rawRead(void* decoder, float* out, std::int64_t frames) {
  auto* d = static_cast<RawDecoder*>(decoder);
  const std::int64_t bytes = d->io.read(d->io.handle, out, frames * 4 * d->channels);
  const std::int64_t got = bytes < 0 ? 0 : bytes / (4 * d->channels);
  d->frame += got;
  return got;
}

int rawSeek(void* decoder, std::int64_t frame) {
  auto* d = static_cast<RawDecoder*>(decoder);
  if (!d->io.seek(d->io.handle, kHeader + frame * 4 * d->channels)) return 0;
  d->frame = frame;
  return 1;
}

void rawClose(void* decoder) {
  delete static_cast<RawDecoder*>(decoder);
}

const char* rawTag(void*, std::uint32_t block, std::uint32_t index) {
  if (block == KAUDIO_TAGS_OGG && index == 0) return "TITLE=Raw title";
  return nullptr;
}

const kaudio_format kFormats[] = {{0x1F000, "Test raw", "*.kraw;*.kr"}};
const kaudio_addon kAddOn = {TEST_ADDON_ABI, 0x0102,  1,        kFormats, rawOpen,
                             rawRead,        rawSeek, rawClose, rawTag};

}  // namespace

extern "C" __attribute__((visibility("default"))) const kaudio_addon* kaudio_addon_entry(void) {
  return &kAddOn;
}
