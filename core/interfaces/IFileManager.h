#pragma once

#include <cstdint>
#include <string>

#include "core/object/Interface.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

/// Where a stream offset counts from.
enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };
using enum TSeekOrigin;

/// A lockable, seekable, read-only byte stream. Every call is atomic under the stream's own
/// re-entrant lock; Lock/Unlock keep a Seek and a Read together. Callable from any thread but not
/// from a real-time audio callback (it may block on file I/O).
struct IKestrovaStream : virtual IInterface {
  KES_IID("{01B2CFDE-9214-4753-A178-FA565DF7C92E}");
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  /// The new position; an EOSError when the position is out of range of the system's stream.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  /// Bytes read, 0 at the end.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int64_t GetSize() = 0;
};
KES_REGISTER_INTERFACE(IKestrovaStream);

/// A block of memory shared by every stream over it; it lives while a reference or a stream
/// lives. Callable from any thread; the block itself is read-only after creation.
struct ISharedMemory : virtual IInterface {
  KES_IID("{47835E5C-008D-4E3B-BD55-A2DF2C25F78F}");
  virtual const void* GetPointer() = 0;
  virtual std::int64_t GetSize() = 0;
  /// A stream over the block (one adapter per shared memory, with its own position).
  virtual Ref<IKestrovaStream> GetStream() = 0;
  /// The MD5 digest of the block as 32 upper-case hexadecimal digits, computed once.
  virtual std::string GetMD5() = 0;
};
KES_REGISTER_INTERFACE(ISharedMemory);

/// A shared in-memory copy of a file.
struct ISharedMemoryFile : virtual IInterface {
  KES_IID("{9F827E5D-821F-4713-90CE-026086330C79}");
  virtual const void* GetPointer() = 0;
  virtual std::int64_t GetSize() = 0;
  /// The name of the file it was copied from.
  virtual std::string GetFilename() = 0;
};
KES_REGISTER_INTERFACE(ISharedMemoryFile);

/// A temporary local copy of a (network) file, shared by every stream on it; deleted when the
/// last reference goes.
struct ISharedTempFile : virtual IInterface {
  KES_IID("{8C0BC29D-ECDF-495D-B091-5AC6596D8496}");
  virtual std::string GetFilename() = 0;
};
KES_REGISTER_INTERFACE(ISharedTempFile);

/// Opens audio files for the audio layer: small files as shared memory copies, files on network
/// shares as shared local copies, others directly. Callable from any thread.
struct IFileManager : virtual IInterface {
  KES_IID("{EE0C18B4-F30D-4D36-A4E0-1CB89024D36F}");
  virtual TFileManagementOptions GetOptions() = 0;
  /// Whether callers should open audio files through the file manager at all.
  virtual bool IsEnabled() = 0;
  /// A read stream of `fileName`; EFOpenError when it cannot be opened, EOSError "CopyFile
  /// failed" when the cache copy fails.
  virtual Ref<IKestrovaStream> CreateFileStream(const std::string& fileName) = 0;
};
KES_REGISTER_INTERFACE(IFileManager);

}  // namespace kes
