#pragma once

#include <string>

#include "playout/storage/PlaylistStorage.h"

namespace kes {

/// Writes an exported playlist (.kxpe): the playlist as a .kxp file plus copies of its local
/// top-level audio files beside it, so that the folder travels as a whole. Caller's thread;
/// works on a clone, so the given playlist is only read.
class TKXPEPlaylistExporter final : public TBasePlaylistExporter {
  KES_CLASS(TKXPEPlaylistExporter, TBasePlaylistExporter)
 public:
  using TBasePlaylistExporter::TBasePlaylistExporter;
  /// Copies what it can and writes the playlist file atomically; then raises EMessage naming the
  /// source files that could not be copied, if any. `progressIndicator` may be null.
  void SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                    const Ref<IProgressIndicator>& progressIndicator) override;
};
struct TKXPEPlaylistExporter::Class : ClassOf<TKXPEPlaylistExporter, TBasePlaylistExporter::Class> {
  std::string GetClassID() const override { return "KXPEExport"; }
  std::string GetClassDescription() const override { return "KXPE Export"; }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TKXPEPlaylistExporter)

/// Reads an exported playlist (.kxpe): a .kxp file whose local top-level file items name files
/// in the playlist's own folder. Caller's thread.
class TKXPEPlaylistImporter final : public TBasePlaylistImporter {
  KES_CLASS(TKXPEPlaylistImporter, TBasePlaylistImporter)
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;
  /// EMessage when a stored file name would leave the playlist's folder.
  Ref<IPlaylist> LoadPlaylist(const std::string& fileName, const Ref<IDatabase>& referenceDatabase,
                              const Ref<IProgressIndicator>& progressIndicator) override;
};
struct TKXPEPlaylistImporter::Class : ClassOf<TKXPEPlaylistImporter, TBasePlaylistImporter::Class> {
  // The class ID has two letters swapped against the format's name; files and settings that
  // name the class depend on this spelling.
  std::string GetClassID() const override { return "KPXEImport"; }
  std::string GetClassDescription() const override { return "KXPE Import"; }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TKXPEPlaylistImporter)

}  // namespace kes
