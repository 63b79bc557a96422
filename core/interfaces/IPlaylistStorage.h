#pragma once

#include <string>

#include "core/interfaces/IStrings.h"
#include "core/object/InstanceObject.h"
#include "core/object/Interface.h"
#include "core/persistence/ProgressIndicator.h"

namespace kes {

struct IDatabase;
struct IPlaylist;

/// The factory class of a file storage (playlist importers and exporters, database importers):
/// which file extensions it takes and the filter lines of file dialogs. Callable from any thread.
struct IFileStorageClass : virtual IFactoryClass {
  KES_IID("{B85712C2-F547-4E64-8DD2-3CED419DDB3F}");
  /// `extension` without the point, compared without regard to case.
  virtual bool SupportsExtension(const std::string& extension) = 0;
  /// "display text=wildcard" lines, one per dialog filter.
  virtual Ref<IStrings> GetFileFilter() = 0;
};
KES_REGISTER_INTERFACE(IFileStorageClass);

/// Common parent of playlist importers and exporters: stateless objects made for one load or
/// save, run in their caller's thread.
struct IPlaylistStorage : virtual IInterface {
  KES_IID("{A1CC736C-0D68-4FE1-8EE4-7F0FAF0F90BA}");
};
KES_REGISTER_INTERFACE(IPlaylistStorage);

/// Turns a file into a new playlist.
struct IPlaylistImporter : virtual IPlaylistStorage {
  KES_IID("{1136BC59-4818-45FC-8081-BB6BBC121E17}");
  /// `referenceDatabase` and `progressIndicator` may be null.
  virtual Ref<IPlaylist> LoadPlaylist(const std::string& fileName, const Ref<IDatabase>& referenceDatabase,
                                      const Ref<IProgressIndicator>& progressIndicator) = 0;
};
KES_REGISTER_INTERFACE(IPlaylistImporter);

/// Writes a playlist into a file; on failure an existing file stays as it was.
struct IPlaylistExporter : virtual IPlaylistStorage {
  KES_IID("{D843028E-068C-4B91-8064-EB89D5413EFA}");
  virtual void SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                            const Ref<IProgressIndicator>& progressIndicator) = 0;
};
KES_REGISTER_INTERFACE(IPlaylistExporter);

}  // namespace kes
