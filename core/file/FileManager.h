#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/file/Streams.h"
#include "core/interfaces/IFileManager.h"
#include "core/object/InstanceObject.h"

namespace kes {

/// A block of memory with a digest, shared by the streams over it. Callable from any thread:
/// the block does not change after construction; the digest is computed once under a lock.
class TSharedMemory : public TInterfacedObject, public virtual ISharedMemory {
 public:
  /// A copy of the whole content of `stream` (read from its current position to the end).
  explicit TSharedMemory(TStream& stream);
  /// A zeroed block of `size` bytes.
  explicit TSharedMemory(std::int64_t size);

  const void* GetPointer() override { return block_.data(); }
  std::int64_t GetSize() override { return static_cast<std::int64_t>(block_.size()); }
  /// A new stream over the block, with its own position; it keeps the block alive.
  Ref<IKestrovaStream> GetStream() override;
  std::string GetMD5() override;

 private:
  std::vector<char> block_;
  std::mutex digestMutex_;
  std::string digest_;  // under digestMutex_; empty until first asked for
};

/// A shared in-memory copy of a file, made from an open stream of it.
class TSharedMemoryFile final : public TSharedMemory, public virtual ISharedMemoryFile {
 public:
  TSharedMemoryFile(TStream& stream, std::string fileName)
      : TSharedMemory(stream), fileName_(std::move(fileName)) {}
  const void* GetPointer() override { return TSharedMemory::GetPointer(); }
  std::int64_t GetSize() override { return TSharedMemory::GetSize(); }
  std::string GetFilename() override { return fileName_; }

 private:
  const std::string fileName_;
};

/// A read-only stream over the block of a shared memory, which it keeps alive; writes nothing.
class TSharedMemoryStream : public TMemoryReadStream {
 public:
  explicit TSharedMemoryStream(Ref<TSharedMemory> memory)
      : TMemoryReadStream(memory->GetPointer(), memory->GetSize()), memory_(std::move(memory)) {}

 private:
  Ref<TSharedMemory> memory_;
};

/// A temporary local copy of a source file in the cache folder, shared through the process-wide
/// registry; the copy is deleted when the last reference goes. Callable from any thread.
class TSharedTempFile final : public TInterfacedObject, public virtual ISharedTempFile {
 public:
  /// The registry's entry for `sourceName` (compared exactly), made by copying the file into
  /// `cacheFolder` (with a trailing separator) when there is none; EOSError "CopyFile failed"
  /// when the copy cannot be made (nothing is registered and no partial copy remains).
  static Ref<TSharedTempFile> Acquire(const std::string& sourceName, const std::string& cacheFolder);
  /// Whether `fileName` is the copy of a live registry entry.
  static bool IsRegisteredCopy(const std::string& fileName);

  std::string GetFilename() override { return tempName_; }
  const std::string& GetSourceName() const noexcept { return sourceName_; }

  TSharedTempFile(std::string sourceName, std::string tempName)
      : sourceName_(std::move(sourceName)), tempName_(std::move(tempName)) {}
  void BeforeDestruction() noexcept override;

 private:
  const std::string sourceName_;
  const std::string tempName_;
};

/// Opens audio files for the audio layer: shared memory copies of small files, shared cache
/// copies of files on network shares (played straight from the share when the cache folder
/// cannot be prepared), plain read streams otherwise. Settings are read once at
/// creation. Callable from any thread; CreateFileStream serialises on the manager's registry
/// lock (file I/O runs under it, so no caller may hold a lock the dispatch thread needs).
class TFileManager final : public TMutexInstanceObject, public virtual IFileManager {
  KES_CLASS(TFileManager, TMutexInstanceObject)
 public:
  explicit TFileManager(Ref<IInstanceData> instance);

  TFileManagementOptions GetOptions() override { return options_; }
  bool IsEnabled() override { return enabled_; }
  Ref<IKestrovaStream> CreateFileStream(const std::string& fileName) override;

  /// The cache folder in use, with a trailing separator.
  const std::string& GetCacheFolder() const noexcept { return cacheFolder_; }
  /// The memory copy limit in bytes (0: no memory copies).
  std::int64_t GetMemoryFileLimit() const noexcept { return memoryFileLimit_; }

  /// The open streams over memory copies, not owned; shared with the streams, which add and
  /// remove themselves.
  struct Registry;

 private:
  TFileManagementOptions options_;
  bool enabled_ = true;
  std::int64_t memoryFileLimit_ = 0;
  std::string cacheFolder_;
  bool cacheUsable_ = false;  // the cache folder could be prepared at creation
  std::shared_ptr<Registry> registry_;
};
KES_DEFINE_CLASS(TFileManager)

/// The default cache folder: $XDG_CACHE_HOME/kestrova (else ~/.cache/kestrova), with a trailing
/// separator.
std::string DefaultCacheFolder();
/// Creates the cache folder (mode 0700) when missing. With `enforcePrivate` it refuses a folder
/// that is a symbolic link or belongs to someone else (EOSError) and takes group and other rights
/// away from one that has them; otherwise it only checks that the folder is one.
void PrepareCacheFolder(const std::string& folder, bool enforcePrivate);
/// Deletes the copies "Kestrova-" + 32 hexadecimal digits (+ extension) in `folder` that no live
/// registry entry uses: leftovers of a run that ended without cleaning up.
void RemoveStaleCacheCopies(const std::string& folder);

}  // namespace kes
