#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistStorage.h"
#include "core/object/InstanceObject.h"

namespace kes {

/// Base of every file storage (playlist importers and exporters; the music database's importers
/// later): a stateless object made through the factory for one load or save and released after.
/// Its class descriptor tells which file extensions it takes and its dialog filter lines. Runs in
/// the caller's thread; holds nothing but the instance.
class TBaseFileStorage : public TInstanceObject {
  KES_CLASS(TBaseFileStorage, TInstanceObject)
 public:
  using TInstanceObject::TInstanceObject;
};
/// The class-level side of a storage; the factory class of every storage is a
/// TBaseFileStorageAdapter over it.
struct TBaseFileStorage::Class : ClassOf<TBaseFileStorage, TInstanceObject::Class> {
  Ref<IFactoryClass> GetFactoryClass() const override;
  /// `extension` without the point; storages compare it upper-cased. None in the base.
  virtual bool SupportsExtension(const std::string&) const { return false; }
  /// "display text=wildcard" pairs, one per dialog filter line; none in the base.
  virtual Ref<IStrings> GetFileFilters() const;
};
KES_CLASS_FUNCS(TBaseFileStorage)

/// The factory class of a storage: forwards the extension test and the filters to the class
/// descriptor (which lives forever). Any thread.
class TBaseFileStorageAdapter final : public TFactoryClassAdapter, public virtual IFileStorageClass {
 public:
  explicit TBaseFileStorageAdapter(const TBaseFileStorage::Class& cls)
      : TFactoryClassAdapter(cls), storageClass_(cls) {}
  bool SupportsExtension(const std::string& extension) override {
    return storageClass_.SupportsExtension(extension);
  }
  Ref<IStrings> GetFileFilter() override { return storageClass_.GetFileFilters(); }

 private:
  const TBaseFileStorage::Class& storageClass_;
};

/// Base of the playlist importers: one LoadPlaylist per object. Caller's thread.
class TBasePlaylistImporter : public TBaseFileStorage, public virtual IPlaylistImporter {
  KES_CLASS(TBasePlaylistImporter, TBaseFileStorage)
 public:
  using TBaseFileStorage::TBaseFileStorage;
};
KES_DEFINE_CLASS(TBasePlaylistImporter)

/// Base of the playlist exporters: one SavePlaylist per object. Caller's thread.
class TBasePlaylistExporter : public TBaseFileStorage, public virtual IPlaylistExporter {
  KES_CLASS(TBasePlaylistExporter, TBaseFileStorage)
 public:
  using TBaseFileStorage::TBaseFileStorage;
};
KES_DEFINE_CLASS(TBasePlaylistExporter)

/// Reads a .kxp file: a new playlist from the factory reads the document element. The database
/// and progress arguments are not used. Caller's thread.
class TKXPPlaylistImporter final : public TBasePlaylistImporter {
  KES_CLASS(TKXPPlaylistImporter, TBasePlaylistImporter)
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;
  Ref<IPlaylist> LoadPlaylist(const std::string& fileName, const Ref<IDatabase>& referenceDatabase,
                              const Ref<IProgressIndicator>& progressIndicator) override;
};
struct TKXPPlaylistImporter::Class : ClassOf<TKXPPlaylistImporter, TBasePlaylistImporter::Class> {
  std::string GetClassID() const override { return "KXPImport"; }
  std::string GetClassDescription() const override { return "KXP Import"; }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TKXPPlaylistImporter)

/// Writes a playlist as a .kxp file, indented, atomically (an existing file stays as it was when
/// writing fails). Caller's thread; only reads the playlist.
class TKXPPlaylistExporter final : public TBasePlaylistExporter {
  KES_CLASS(TKXPPlaylistExporter, TBasePlaylistExporter)
 public:
  using TBasePlaylistExporter::TBasePlaylistExporter;
  void SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                    const Ref<IProgressIndicator>& progressIndicator) override;
};
struct TKXPPlaylistExporter::Class : ClassOf<TKXPPlaylistExporter, TBasePlaylistExporter::Class> {
  std::string GetClassID() const override { return "KXPExport"; }
  std::string GetClassDescription() const override { return "KXP Export"; }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TKXPPlaylistExporter)

/// Reads the playlist of the first playback control out of a desktop (.kxd) or a desktop
/// template (.kxt); the rest of the desktop is ignored. Caller's thread.
class TKXDPlaylistImporter final : public TBasePlaylistImporter {
  KES_CLASS(TKXDPlaylistImporter, TBasePlaylistImporter)
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;
  /// EMessage "Cannot find playlist in desktop file." when the desktop holds no playlist.
  Ref<IPlaylist> LoadPlaylist(const std::string& fileName, const Ref<IDatabase>& referenceDatabase,
                              const Ref<IProgressIndicator>& progressIndicator) override;
};
struct TKXDPlaylistImporter::Class : ClassOf<TKXDPlaylistImporter, TBasePlaylistImporter::Class> {
  std::string GetClassID() const override { return "KXDImport"; }
  std::string GetClassDescription() const override { return "KXD Import"; }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TKXDPlaylistImporter)

/// True when `extension` (without the point) is one of `accepted` (upper case), ignoring case.
bool StorageExtensionIs(const std::string& extension, std::initializer_list<std::string_view> accepted);
/// One dialog filter line: the translated `caption` with " (*.ext)" appended = "*.ext".
void AddFileFilter(const Ref<IStrings>& filters, std::string_view caption, std::string_view extension);

}  // namespace kes
