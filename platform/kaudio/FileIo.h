#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kaudio {

/// User file I/O of a file stream (the layer above feeds its shared file streams through it).
/// Each function runs in the thread that opens or reads the channel, one call at a time.
/// No seek function: a stream that cannot seek.
struct FileIo {
  /// Bytes read into `buffer`: 0 at the end, < 0 on error.
  std::function<std::int64_t(void* buffer, std::int64_t count)> read;
  /// Moves to an offset from the start; false when it cannot get there.
  std::function<bool(std::int64_t offset)> seek;
  /// Size in bytes, < 0 when unknown.
  std::function<std::int64_t()> length;
  /// Called once, when the stream is done with the file (also after a failed opening).
  std::function<void()> close;
};

/// FileIo over a local file (read only). Throws Error(FileOpen) when it cannot be opened.
FileIo fileIoForPath(const std::string& path);

/// A read cursor over a FileIo with the relative seeks and tell that decoders want; keeps the
/// first bytes of an unseekable stream so the format probe can start again. Owns and closes
/// the FileIo; used by one reader thread at a time.
class FileCursor {
 public:
  explicit FileCursor(FileIo io);
  ~FileCursor();
  FileCursor(const FileCursor&) = delete;
  FileCursor& operator=(const FileCursor&) = delete;

  /// Reads up to `count` bytes; returns the bytes read (0 at the end, -1 on error).
  std::int64_t read(void* buffer, std::int64_t count);
  /// Reads exactly `count` bytes or fails (false).
  bool readExact(void* buffer, std::int64_t count);
  bool seek(std::int64_t offset);
  /// Relative seek: whence as for lseek (SEEK_SET, SEEK_CUR, SEEK_END); returns the new offset or -1.
  std::int64_t seekFrom(std::int64_t offset, int whence);
  std::int64_t tell() const noexcept { return pos_; }
  /// Size in bytes, or -1 when unknown.
  std::int64_t size() const;
  bool seekable() const noexcept { return static_cast<bool>(io_.seek); }

 private:
  /// Bytes kept from the start of an unseekable stream.
  static constexpr std::size_t kKeep = 64 * 1024;

  FileIo io_;
  std::int64_t pos_ = 0;
  std::int64_t rawPos_ = 0;
  std::vector<unsigned char> head_;
};

}  // namespace kaudio
