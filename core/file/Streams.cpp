/*
 * Gives file descriptors and memory blocks the same read and seek behaviour, and wraps either kind
 * in an adapter that can be shared between threads. The streams keep no lock of their own; the
 * adapter takes its mutex around each forwarded call. The file stream leaves its position to the
 * kernel, while the memory stream keeps its own and moves it through SeekTarget.
 */
#include "core/file/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kes {

// Only the lower end is checked; a target beyond the size is allowed. With size 100, soEnd and -10
// give 90, while soCurrent at position 5 with -6 gives -1 and throws.
std::int64_t SeekTarget(std::int64_t position, std::int64_t size, std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case soBeginning:
      base = 0;
      break;
    case soCurrent:
      base = position;
      break;
    case soEnd:
      base = size;
      break;
  }
  const std::int64_t target = base + offset;
  if (target < 0) throw EOSError("Seek before the start of the stream");
  return target;
}

TFileReadStream::TFileReadStream(const std::string& fileName) : fileName_(fileName) {
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw EFOpenError("Cannot open file \"" + fileName + "\": " + std::strerror(errno));
}

TFileReadStream::~TFileReadStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int32_t TFileReadStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  std::int32_t done = 0;
  // The system may deliver fewer bytes than asked, so reading goes on until the buffer is full or
  // the file ends. A result below count therefore means end of file.
  while (done < count) {
    const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, static_cast<std::size_t>(count - done));
    if (n < 0) {
      // A signal arrived before any data did; the same read is tried again.
      if (errno == EINTR) continue;
      throw EOSError("Cannot read file \"" + fileName_ + "\": " + std::strerror(errno));
    }
    if (n == 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int64_t TFileReadStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (result < 0) throw EOSError("Cannot seek in file \"" + fileName_ + "\": " + std::strerror(errno));
  return result;
}

// Asked afresh on each call, so a file that grows meanwhile reports its new size.
std::int64_t TFileReadStream::GetSize() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0)
    throw EOSError("Cannot stat file \"" + fileName_ + "\": " + std::strerror(errno));
  return st.st_size;
}

std::int32_t TMemoryReadStream::Read(void* buffer, std::int32_t count) {
  // A seek may have left the position past the end; stopping here keeps the subtraction below
  // positive.
  if (count <= 0 || position_ >= size_) return 0;
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, size_ - position_));
  std::memcpy(buffer, data_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryReadStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  position_ = SeekTarget(position_, size_, offset, origin);
  return position_;
}

TKestrovaStreamAdapter::TKestrovaStreamAdapter(std::unique_ptr<TStream> stream)
    : stream_(stream.release()), owned_(true), mutex_(Make<TMutex>()) {}

TKestrovaStreamAdapter::TKestrovaStreamAdapter(TStream* stream)
    : stream_(stream), owned_(false), mutex_(Make<TMutex>()) {}

// A borrowed stream is left to its owner.
TKestrovaStreamAdapter::~TKestrovaStreamAdapter() {
  if (owned_) delete stream_;
}

std::int64_t TKestrovaStreamAdapter::Seek(std::int64_t offset, TSeekOrigin origin) {
  WriteGuard guard(*mutex_);
  return stream_->Seek(offset, origin);
}

std::int32_t TKestrovaStreamAdapter::Read(void* buffer, std::int32_t count) {
  WriteGuard guard(*mutex_);
  return stream_->Read(buffer, count);
}

std::int64_t TKestrovaStreamAdapter::GetSize() {
  WriteGuard guard(*mutex_);
  return stream_->GetSize();
}

std::int32_t TKestrovaStreamAdapter::Write(const void* buffer, std::int32_t count) {
  WriteGuard guard(*mutex_);
  return stream_->Write(buffer, count);
}

}  // namespace kes
