#pragma once

#include <cstdint>
#include <string>

#include "DB/formats/DBStorage.h"
#include "core/i18n/Translation.h"

namespace kes {

/// Reads a Powergold automation file (.ptm): lines "hh:mm:ss <blanks> <ID>" as the items of a
/// database (the reference one, else the first of the list), each new hour's first item with a
/// fixed start time. Caller's thread.
class TPowergoldPlaylistImporter final : public TBasePlaylistImporter {
  KES_CLASS(TPowergoldPlaylistImporter, TBasePlaylistImporter)
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;
  Ref<IPlaylist> LoadPlaylist(const std::string& fileName, const Ref<IDatabase>& referenceDatabase,
                              const Ref<IProgressIndicator>& progressIndicator) override;
};
struct TPowergoldPlaylistImporter::Class : ClassOf<TPowergoldPlaylistImporter, TBasePlaylistImporter::Class> {
  std::string GetClassID() const override { return Tr("Powergold"); }
  std::string GetClassDescription() const override { return Tr("Powergold Automation File Import"); }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TPowergoldPlaylistImporter)

/// Writes the library as a Powergold import file: ID, title, artists, file name and duration in
/// milliseconds as comma text. Caller's thread.
class TPowergoldDBExporter final : public TLineBasedDBExporter {
  KES_CLASS(TPowergoldDBExporter, TLineBasedDBExporter)
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;

 protected:
  std::string FormatLine(const Ref<IKestrovaDB>& database, const Ref<IPlaylistItem>& item) override;
};
struct TPowergoldDBExporter::Class : ClassOf<TPowergoldDBExporter, TLineBasedDBExporter::Class> {
  std::string GetClassID() const override { return "Powergold"; }
  std::string GetClassDescription() const override { return Tr("Powergold"); }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TPowergoldDBExporter)

/// Reads a MusicGen log (.log): lines "<ID> <blanks> hh:mm:ss <blanks> ..." as the items of a
/// database, each new hour's first item with a fixed start time. Caller's thread.
class TMusicGenPlaylistImporter final : public TBasePlaylistImporter {
  KES_CLASS(TMusicGenPlaylistImporter, TBasePlaylistImporter)
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;
  Ref<IPlaylist> LoadPlaylist(const std::string& fileName, const Ref<IDatabase>& referenceDatabase,
                              const Ref<IProgressIndicator>& progressIndicator) override;
};
struct TMusicGenPlaylistImporter::Class : ClassOf<TMusicGenPlaylistImporter, TBasePlaylistImporter::Class> {
  std::string GetClassID() const override { return Tr("MusicGen"); }
  std::string GetClassDescription() const override { return Tr("MusicGen Automation File Import"); }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TMusicGenPlaylistImporter)

/// Writes the library as a MusicGen import file: a header and one line of 15 fixed columns per
/// item (449 characters; widths count characters, not bytes). Caller's thread.
class TMusicGenDBExporter final : public TLineBasedDBExporter {
  KES_CLASS(TMusicGenDBExporter, TLineBasedDBExporter)
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;

 protected:
  void WriteHeader(std::int32_t count, TStringList& lines) override;
  std::string FormatLine(const Ref<IKestrovaDB>& database, const Ref<IPlaylistItem>& item) override;
};
struct TMusicGenDBExporter::Class : ClassOf<TMusicGenDBExporter, TLineBasedDBExporter::Class> {
  std::string GetClassID() const override { return "MusicGen"; }
  std::string GetClassDescription() const override { return Tr("MusicGen Exporter"); }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TMusicGenDBExporter)

/// `text` cut or filled with blanks to `width` characters (UTF-8 code points).
std::string FitColumn(const std::string& text, std::size_t width);

/// Base of the Raduga album exporters: one full file name a line; an item that is no file ends
/// the export before anything is written. Caller's thread.
class TBaseRadugaAlbumDBExporter : public TLineBasedDBExporter {
  KES_CLASS(TBaseRadugaAlbumDBExporter, TLineBasedDBExporter)
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;

 protected:
  std::string FormatLine(const Ref<IKestrovaDB>& database, const Ref<IPlaylistItem>& item) override;
};
struct TBaseRadugaAlbumDBExporter::Class : ClassOf<TBaseRadugaAlbumDBExporter, TLineBasedDBExporter::Class> {
  bool SupportsExtension(const std::string& extension) const override;
};
KES_CLASS_FUNCS(TBaseRadugaAlbumDBExporter)

/// A Raduga album (.alb) in the database's order. Caller's thread.
class TRadugaAlbumDBExporter final : public TBaseRadugaAlbumDBExporter {
  KES_CLASS(TRadugaAlbumDBExporter, TBaseRadugaAlbumDBExporter)
 public:
  using TBaseRadugaAlbumDBExporter::TBaseRadugaAlbumDBExporter;
};
struct TRadugaAlbumDBExporter::Class : ClassOf<TRadugaAlbumDBExporter, TBaseRadugaAlbumDBExporter::Class> {
  std::string GetClassID() const override { return "RadugaAlbum"; }
  std::string GetClassDescription() const override { return Tr("Raduga Album Exporter"); }
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TRadugaAlbumDBExporter)

/// A Raduga album (.alb) in random order. Caller's thread.
class TShuffledRadugaAlbumDBExporter final : public TBaseRadugaAlbumDBExporter {
  KES_CLASS(TShuffledRadugaAlbumDBExporter, TBaseRadugaAlbumDBExporter)
 public:
  using TBaseRadugaAlbumDBExporter::TBaseRadugaAlbumDBExporter;

 protected:
  bool Shuffled() override { return true; }
};
struct TShuffledRadugaAlbumDBExporter::Class
    : ClassOf<TShuffledRadugaAlbumDBExporter, TBaseRadugaAlbumDBExporter::Class> {
  std::string GetClassID() const override { return "RadugaAlbumShuffled"; }
  std::string GetClassDescription() const override { return Tr("Raduga Album Exporter (shuffled)"); }
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TShuffledRadugaAlbumDBExporter)

/// Base of the Raduga rotation exporters: "[playlist]", the entry count, "NextIndex=1", then
/// "File<n>=<file name>" numbered in file order. Caller's thread.
class TBaseRadugaRotationDBExporter : public TLineBasedDBExporter {
  KES_CLASS(TBaseRadugaRotationDBExporter, TLineBasedDBExporter)
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;

 protected:
  void WriteHeader(std::int32_t count, TStringList& lines) override;
  std::string FormatLine(const Ref<IKestrovaDB>& database, const Ref<IPlaylistItem>& item) override;

 private:
  std::int32_t entries_ = 0;
};
struct TBaseRadugaRotationDBExporter::Class
    : ClassOf<TBaseRadugaRotationDBExporter, TLineBasedDBExporter::Class> {
  bool SupportsExtension(const std::string& extension) const override;
};
KES_CLASS_FUNCS(TBaseRadugaRotationDBExporter)

/// A Raduga rotation (.rotation) in the database's order. Caller's thread.
class TRadugaRotationDBExporter final : public TBaseRadugaRotationDBExporter {
  KES_CLASS(TRadugaRotationDBExporter, TBaseRadugaRotationDBExporter)
 public:
  using TBaseRadugaRotationDBExporter::TBaseRadugaRotationDBExporter;
};
struct TRadugaRotationDBExporter::Class
    : ClassOf<TRadugaRotationDBExporter, TBaseRadugaRotationDBExporter::Class> {
  std::string GetClassID() const override { return "RadugaRotation"; }
  std::string GetClassDescription() const override { return Tr("Raduga Rotation Exporter"); }
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TRadugaRotationDBExporter)

/// A Raduga rotation (.rotation) in random order, still numbered 1, 2, 3 in file order. Caller's
/// thread.
class TShuffledRadugaRotationDBExporter final : public TBaseRadugaRotationDBExporter {
  KES_CLASS(TShuffledRadugaRotationDBExporter, TBaseRadugaRotationDBExporter)
 public:
  using TBaseRadugaRotationDBExporter::TBaseRadugaRotationDBExporter;

 protected:
  bool Shuffled() override { return true; }
};
struct TShuffledRadugaRotationDBExporter::Class
    : ClassOf<TShuffledRadugaRotationDBExporter, TBaseRadugaRotationDBExporter::Class> {
  std::string GetClassID() const override { return "RadugaRotationShuffled"; }
  std::string GetClassDescription() const override { return Tr("Raduga Rotation Exporter (shuffled)"); }
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TShuffledRadugaRotationDBExporter)

}  // namespace kes
