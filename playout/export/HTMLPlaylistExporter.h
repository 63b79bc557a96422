#pragma once

#include <string>
#include <string_view>

#include "playout/storage/PlaylistStorage.h"

namespace kes {

/// The page around the rows of the printable export, built into the program; "%PLAYLISTTITLE%"
/// stands for the encoded playlist title. Lines end with CR LF; the last has no break of its own.
extern const std::string_view kPlaylistExportHeader;
extern const std::string_view kPlaylistExportFooter;

/// `text` with each of the characters " & < > ^ ` ~ and the Latin-1 letters and signs of the
/// export's entity table replaced by its named entity; every other character stays. Each
/// character is looked at once, so an inserted "&" is never encoded again. Pure; any thread.
std::string HTMLEncode(std::string_view text);

/// Writes a playlist as a printable HTML page (UTF-8, CR LF): one table row per top-level item
/// with position, title and artists, duration, ramps and end type. Cannot be read back. Caller's
/// thread; reads the items one by one without holding the playlist's lock over the loop.
class THTMLPlaylistExporter final : public TBasePlaylistExporter {
  KES_CLASS(THTMLPlaylistExporter, TBasePlaylistExporter)
 public:
  using TBasePlaylistExporter::TBasePlaylistExporter;
  /// Writes atomically; the progress is not used.
  void SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                    const Ref<IProgressIndicator>& progressIndicator) override;
};
struct THTMLPlaylistExporter::Class : ClassOf<THTMLPlaylistExporter, TBasePlaylistExporter::Class> {
  std::string GetClassID() const override { return "HTMLExport"; }
  std::string GetClassDescription() const override { return "HTML Export"; }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(THTMLPlaylistExporter)

/// Writes one line per top-level item, expanded from the placeholder pattern of the main
/// category's CustomTextExport/Format with the item, its duration and its estimated start.
/// Caller's thread; holds the playlist's read lock while the lines are built, so all start
/// times come from one state of the playlist.
class TCustomTextPlaylistExporter final : public TBasePlaylistExporter {
  KES_CLASS(TCustomTextPlaylistExporter, TBasePlaylistExporter)
 public:
  using TBasePlaylistExporter::TBasePlaylistExporter;
  /// Writes atomically; an empty pattern gives one empty line per item. The progress is not used.
  void SavePlaylist(const Ref<IPlaylist>& playlist, const std::string& fileName,
                    const Ref<IProgressIndicator>& progressIndicator) override;
};
struct TCustomTextPlaylistExporter::Class
    : ClassOf<TCustomTextPlaylistExporter, TBasePlaylistExporter::Class> {
  std::string GetClassID() const override { return "CustomText"; }
  std::string GetClassDescription() const override;
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TCustomTextPlaylistExporter)

}  // namespace kes
