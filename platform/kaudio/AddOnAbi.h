/* The C interface of kaudio add-ons: shared objects that add decoders for more file formats.
 * An add-on exports `kaudio_addon_entry`, which returns a description that lives as long as the
 * add-on is loaded. kaudio calls the decoder functions in the thread that reads the channel, one
 * call at a time per decoder; different decoders may be used from different threads at once. */
#ifndef KAUDIO_ADDON_ABI_H
#define KAUDIO_ADDON_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KAUDIO_ADDON_ABI_VERSION 1u
#define KAUDIO_ADDON_ENTRY "kaudio_addon_entry"

/* The file as kaudio offers it to a decoder. */
typedef struct kaudio_file_io {
  void* handle;
  /* Bytes read (0 at the end, < 0 on error). */
  int64_t (*read)(void* handle, void* buffer, int64_t count);
  /* Moves to an offset from the start; 1 on success, 0 when the file cannot seek there. */
  int (*seek)(void* handle, int64_t offset);
  /* Size in bytes, -1 when unknown (a stream). */
  int64_t (*length)(void* handle);
} kaudio_file_io;

/* What `open` reports of a file it accepts. */
typedef struct kaudio_stream_info {
  int32_t rate;
  int32_t channels;
  int64_t length;      /* frames, -1 when unknown */
  uint32_t codec_type; /* with the bit 0x10000, as kaudio's own file streams */
} kaudio_stream_info;

/* One format an add-on decodes; `extensions` like "*.flac;*.fla". */
typedef struct kaudio_format {
  uint32_t codec_type;
  const char* name;
  const char* extensions;
} kaudio_format;

/* Tag blocks an add-on may offer through `tag`. */
enum { KAUDIO_TAGS_OGG = 0, KAUDIO_TAGS_RIFF_INFO = 1, KAUDIO_TAGS_MP4 = 2 };

typedef struct kaudio_addon {
  uint32_t abi_version; /* KAUDIO_ADDON_ABI_VERSION */
  uint32_t version;     /* the add-on's own version */
  uint32_t format_count;
  const kaudio_format* formats;
  /* A decoder for the file, or NULL when it is not of the add-on's formats. The io stays valid
   * until `close`. */
  void* (*open)(const kaudio_file_io* io, kaudio_stream_info* info);
  /* Interleaved float frames at the native rate; returns the frames written, 0 at the end. */
  int64_t (*read)(void* decoder, float* out, int64_t frames);
  /* Moves to `frame` exactly; 1 on success. */
  int (*seek)(void* decoder, int64_t frame);
  void (*close)(void* decoder);
  /* Optional (may be NULL): line `index` ("NAME=value", UTF-8) of a tag block, NULL after the
   * last; called once for each line right after `open`. */
  const char* (*tag)(void* decoder, uint32_t block, uint32_t index);
} kaudio_addon;

typedef const kaudio_addon* (*kaudio_addon_entry_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
