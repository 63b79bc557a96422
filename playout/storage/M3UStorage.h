#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tools/StringList.h"
#include "playout/storage/PlaylistStorage.h"

namespace kes {

/// The lines of an M3U file, taken one by one from the front; the nested levels of one import
/// share it. Used by the importing thread only.
class TM3ULines {
 public:
  TM3ULines() = default;
  explicit TM3ULines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  /// Splits `text` at CR LF, LF or CR.
  static TM3ULines FromText(std::string_view text);

  bool Empty() const noexcept { return next_ >= lines_.size(); }
  /// The next line, as read; it is gone from the list afterwards.
  std::string Take();

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

/// Reads an M3U list: one audio file or web address (a stream) per line and the system's own
/// directive comment lines for the other kinds and the fixed time, colour and type of the next
/// item. Relative names count from the list's folder; the current directory is never touched.
/// Caller's thread.
class TM3UPlaylistImporter final : public TBasePlaylistImporter {
  KES_CLASS(TM3UPlaylistImporter, TBasePlaylistImporter)
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;
  /// Exception "Error loading <file>: <reason>" when the file cannot be read; a line that fails
  /// becomes an error item instead. `referenceDatabase` may be null; the progress is not used.
  Ref<IPlaylist> LoadPlaylist(const std::string& fileName, const Ref<IDatabase>& referenceDatabase,
                              const Ref<IProgressIndicator>& progressIndicator) override;
  /// Appends to `playlist` the items of the lines at the front of `lines`, taking each line it
  /// reads, up to an end directive or the last line; container contents go one level deeper.
  /// The items are read first and added in one update of `playlist` at the end, so no file is
  /// read under its lock. Relative file names and INCLUDE names count from `folder`.
  void ImportLines(const Ref<IPlaylist>& playlist, TM3ULines& lines, const Ref<IDatabase>& referenceDatabase,
                   const std::filesystem::path& folder);

  /// Lists including lists may nest this deep; a deeper INCLUDE becomes an error item.
  static constexpr std::size_t kMaxIncludeDepth = 16;
  /// Containers may nest this deep (over all included lists); a deeper begin directive becomes
  /// an error item and its contents are read into the level above.
  static constexpr std::size_t kMaxContainerDepth = 64;
};
struct TM3UPlaylistImporter::Class : ClassOf<TM3UPlaylistImporter, TBasePlaylistImporter::Class> {
  std::string GetClassID() const override { return "M3UImport"; }
  std::string GetClassDescription() const override { return "M3U Import"; }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TM3UPlaylistImporter)

/// Writes a playlist as an M3U list (UTF-8, CR LF): file items by their stored names, the other
/// kinds the importer knows as directive lines. Fixed times, colours, types and database links
/// are not written. Caller's thread; only reads the playlist.
class TM3UPlaylistExporter final : public TBasePlaylistExporter {
  KES_CLASS(TM3UPlaylistExporter, TBasePlaylistExporter)
 public:
  using TBasePlaylistExporter::TBasePlaylistExporter;
  /// Writes atomically: an existing file stays as it was when writing fails.
  void SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                    const Ref<IProgressIndicator>& progressIndicator) override;
  /// Appends the lines of every item of `playlist`; container contents follow their begin line.
  void ExportItems(const Ref<IPlaylist>& playlist, TStringList& lines);
};
struct TM3UPlaylistExporter::Class : ClassOf<TM3UPlaylistExporter, TBasePlaylistExporter::Class> {
  std::string GetClassID() const override { return "M3UExport"; }
  std::string GetClassDescription() const override { return "M3U Export"; }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TM3UPlaylistExporter)

}  // namespace kes
