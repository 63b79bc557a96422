/*
 * Wraps a local file in a set of callbacks, and puts a read cursor on such a set that can go back
 * to the start even when the stream has no seek. The cursor tracks two positions: pos_, where the
 * caller reads next, and rawPos_, where the underlying stream stands. They differ only after an
 * unseekable stream went back into head_, until reading catches up.
 */
#include "FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Types.h"

namespace kaudio {

FileIo fileIoForPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(Err::FileOpen, "cannot open " + path + ": " + std::strerror(errno));
  // The callbacks share one descriptor, so the -1 stored by close reaches them all and a second
  // close does nothing.
  auto handle = std::make_shared<int>(fd);
  FileIo io;
  io.read = [handle](void* buffer, std::int64_t count) -> std::int64_t {
    for (;;) {
      const ssize_t n = ::read(*handle, buffer, std::size_t(count));
      // A signal that interrupts the call is no read error, so try again.
      if (n >= 0 || errno != EINTR) return n;
    }
  };
  io.seek = [handle](std::int64_t offset) { return ::lseek(*handle, off_t(offset), SEEK_SET) == offset; };
  io.length = [handle]() -> std::int64_t {
    struct stat st {};
    return ::fstat(*handle, &st) == 0 ? std::int64_t(st.st_size) : -1;
  };
  io.close = [handle] {
    if (*handle >= 0) ::close(*handle);
    *handle = -1;
  };
  return io;
}

FileCursor::FileCursor(FileIo io) : io_(std::move(io)) {
  if (!io_.read) throw Error(Err::IllParam, "file I/O without a read function");
}

FileCursor::~FileCursor() {
  if (io_.close) io_.close();
}

std::int64_t FileCursor::read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  std::int64_t done = 0;
  if (pos_ < std::int64_t(head_.size())) {
    // With 100 bytes kept, pos_ 90 and count 30, 10 bytes come from memory and 20 from the stream.
    done = std::min<std::int64_t>(count, std::int64_t(head_.size()) - pos_);
    std::memcpy(out, head_.data() + pos_, std::size_t(done));
    pos_ += done;
    if (done == count) return done;
  }
  if (pos_ != rawPos_) return done > 0 ? done : -1;
  const std::int64_t n = io_.read(out + done, count - done);
  if (n < 0) return done > 0 ? done : -1;
  // Keeping goes on only while head_ holds everything read so far; once the stream passes kKeep,
  // going back is refused.
  if (!seekable() && rawPos_ == std::int64_t(head_.size()) && head_.size() < kKeep) {
    const std::size_t keep = std::min<std::size_t>(std::size_t(n), kKeep - head_.size());
    head_.insert(head_.end(), out + done, out + done + keep);
  }
  rawPos_ += n;
  pos_ += n;
  return done + n;
}

bool FileCursor::readExact(void* buffer, std::int64_t count) {
  auto* p = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t n = read(p + done, count - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

bool FileCursor::seek(std::int64_t offset) {
  if (offset < 0) return false;
  if (offset == pos_) return true;
  if (!seekable()) {
    // Back into the kept start, or forward to where the stream itself stands.
    if ((offset <= std::int64_t(head_.size()) && rawPos_ == std::int64_t(head_.size())) ||
        offset == rawPos_) {
      // rawPos_ stays, so read() takes bytes from head_ until both positions meet.
      pos_ = offset;
      return true;
    }
    return false;
  }
  if (!io_.seek(offset)) return false;
  pos_ = rawPos_ = offset;
  return true;
}

std::int64_t FileCursor::seekFrom(std::int64_t offset, int whence) {
  std::int64_t target = offset;
  if (whence == SEEK_CUR)
    target = pos_ + offset;
  else if (whence == SEEK_END) {
    const std::int64_t n = size();
    if (n < 0) return -1;
    target = n + offset;
  }
  return seek(target) ? pos_ : -1;
}

std::int64_t FileCursor::size() const {
  return io_.length ? io_.length() : -1;
}

}  // namespace kaudio
