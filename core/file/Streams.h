#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/interfaces/IFileManager.h"
#include "core/object/InterfacedObject.h"
#include "core/object/Mutex.h"

namespace kes {

/// A byte stream of the system: what the stream adapter forwards to. Not thread-safe; its owner
/// (an adapter) serialises the calls.
class TStream {
 public:
  virtual ~TStream() = default;
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  /// Bytes written; read-only streams write nothing and answer 0.
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  /// The new position; EOSError for a position before the start.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t GetSize() = 0;
};

/// A read-only stream on an open file descriptor, which it closes. Others may read and write the
/// file meanwhile.
class TFileReadStream : public TStream {
 public:
  /// Opens `fileName` for reading; EFOpenError naming the file when it cannot.
  explicit TFileReadStream(const std::string& fileName);
  ~TFileReadStream() override;
  TFileReadStream(const TFileReadStream&) = delete;
  TFileReadStream& operator=(const TFileReadStream&) = delete;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override;
  int Descriptor() const noexcept { return fd_; }

 private:
  int fd_ = -1;
  std::string fileName_;
};

/// A read-only stream over memory that someone else keeps alive.
class TMemoryReadStream : public TStream {
 public:
  TMemoryReadStream(const void* data, std::int64_t size)
      : data_(static_cast<const char*>(data)), size_(size) {}
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return size_; }

 private:
  const char* data_;
  std::int64_t size_;
  std::int64_t position_ = 0;
};

/// IKestrovaStream over a TStream, each call under the adapter's own re-entrant lock. Owns the
/// stream when asked to. Callable from any thread.
class TKestrovaStreamAdapter final : public TInterfacedObject, public virtual IKestrovaStream {
 public:
  explicit TKestrovaStreamAdapter(std::unique_ptr<TStream> stream);
  /// Not owning: `stream` must outlive the adapter.
  explicit TKestrovaStreamAdapter(TStream* stream);
  ~TKestrovaStreamAdapter() override;

  void Lock() override { mutex_->BeginWrite(); }
  void Unlock() override { mutex_->EndWrite(); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int64_t GetSize() override;
  /// Forwarded to the stream (read-only streams answer 0).
  std::int32_t Write(const void* buffer, std::int32_t count);

 private:
  TStream* stream_;
  bool owned_;
  Ref<TMutex> mutex_;
};

/// Computes the new position of a seek in a stream of `size` bytes; EOSError before the start.
std::int64_t SeekTarget(std::int64_t position, std::int64_t size, std::int64_t offset, TSeekOrigin origin);

}  // namespace kes
