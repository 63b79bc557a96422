#pragma once

#include <string>

#include "DB/formats/DBStorage.h"
#include "core/i18n/Translation.h"

namespace kes {

/// Reads the CSV format of the own database (20 comma-text fields a line): finds each line's item
/// by ID, file name or external ID and sets the fields that are not "-". Caller's thread.
class TCSVDBImporter final : public TLineBasedDBImporter {
  KES_CLASS(TCSVDBImporter, TLineBasedDBImporter)
 public:
  using TLineBasedDBImporter::TLineBasedDBImporter;

 protected:
  TLineImport ImportLine(const Ref<IKestrovaDB>& database, const std::string& line) override;
};
struct TCSVDBImporter::Class : ClassOf<TCSVDBImporter, TLineBasedDBImporter::Class> {
  std::string GetClassID() const override { return "CSV"; }
  std::string GetClassDescription() const override { return Tr("CSV file"); }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TCSVDBImporter)

/// Writes the library in the CSV format of the own database, one item a line, no header.
/// Caller's thread.
class TCSVDBExporter final : public TLineBasedDBExporter {
  KES_CLASS(TCSVDBExporter, TLineBasedDBExporter)
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;

 protected:
  std::string FormatLine(const Ref<IKestrovaDB>& database, const Ref<IPlaylistItem>& item) override;
};
struct TCSVDBExporter::Class : ClassOf<TCSVDBExporter, TLineBasedDBExporter::Class> {
  std::string GetClassID() const override { return "CSV"; }
  std::string GetClassDescription() const override { return Tr("CSV file"); }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TCSVDBExporter)

/// Reads the CSV export of another playout program's library (45 fields a line, a header line
/// "ID,..."): artist, title, comment, three cue points and four attributes of the items found
/// by file name, each as switched on in section "SAM4Import" of the main settings. Caller's
/// thread.
class TSAM4DBImporter final : public TLineBasedDBImporter {
  KES_CLASS(TSAM4DBImporter, TLineBasedDBImporter)
 public:
  using TLineBasedDBImporter::TLineBasedDBImporter;
  void ImportFile(const Ref<IKestrovaDB>& database, const std::string& fileName,
                  const Ref<IProgressIndicator>& progressIndicator) override;

 protected:
  TLineImport ImportLine(const Ref<IKestrovaDB>& database, const std::string& line) override;

 private:
  bool importArtist_ = true;
  bool importTitle_ = true;
  bool importComment_ = true;
  bool importCueIn_ = true;
  bool importRamp_ = true;
  bool importFadeOut_ = true;
  bool importAttributes_ = true;
};
struct TSAM4DBImporter::Class : ClassOf<TSAM4DBImporter, TLineBasedDBImporter::Class> {
  std::string GetClassID() const override { return "SAM4"; }
  std::string GetClassDescription() const override { return Tr("SAM4 CSV"); }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TSAM4DBImporter)

/// The artists of a text that lists them separated by commas (blanks around each name dropped;
/// a blank inside a name stays).
void SetArtistList(const Ref<IPlaylistItem>& item, const std::string& text);

}  // namespace kes
