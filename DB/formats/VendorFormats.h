#pragma once

#include <string>

#include "DB/formats/DBStorage.h"
#include "core/i18n/Translation.h"
#include "core/module/BaseModule.h"

namespace kes {

/// Reads the item data file of DRS2006 version 3 (HRDat.txt, 15 comma-text fields a line) into
/// the items found by their path under the first storage, as switched on in section
/// "DRS2006Import" of the main settings. Caller's thread.
class TDRS2006v3DBImporter final : public TLineBasedDBImporter {
  KES_CLASS(TDRS2006v3DBImporter, TLineBasedDBImporter)
 public:
  using TLineBasedDBImporter::TLineBasedDBImporter;
  void ImportFile(const Ref<IKestrovaDB>& database, const std::string& fileName,
                  const Ref<IProgressIndicator>& progressIndicator) override;

 protected:
  TLineImport ImportLine(const Ref<IKestrovaDB>& database, const std::string& line) override;

 private:
  bool importArtist_ = true;
  bool importTitle_ = true;
  bool importAlbum_ = true;
  bool importYear_ = true;
  bool importComment_ = true;
  bool importEndType_ = true;
  bool importRamp_ = true;
  bool importFadeOut_ = true;
};
struct TDRS2006v3DBImporter::Class : ClassOf<TDRS2006v3DBImporter, TLineBasedDBImporter::Class> {
  std::string GetClassID() const override { return "DRS2006v3"; }
  std::string GetClassDescription() const override { return "DRS2006 v3 (HRDat.txt)"; }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TDRS2006v3DBImporter)

/// Reads a DigAS show (an XML running order, root "SHOW"): each ITEM becomes a file item (its
/// AUDIO/FILENAME through every import step) or an empty container, with title, artists and the
/// linked start. Caller's thread.
class TDigASPlaylistImporter final : public TBasePlaylistImporter {
  KES_CLASS(TDigASPlaylistImporter, TBasePlaylistImporter)
 public:
  using TBasePlaylistImporter::TBasePlaylistImporter;
  Ref<IPlaylist> LoadPlaylist(const std::string& fileName, const Ref<IDatabase>& referenceDatabase,
                              const Ref<IProgressIndicator>& progressIndicator) override;
};
struct TDigASPlaylistImporter::Class : ClassOf<TDigASPlaylistImporter, TBasePlaylistImporter::Class> {
  std::string GetClassID() const override { return "DigASImport"; }
  std::string GetClassDescription() const override { return "DigAS Import"; }
  bool SupportsExtension(const std::string& extension) const override;
  Ref<IStrings> GetFileFilters() const override;
};
KES_CLASS_FUNCS(TDigASPlaylistImporter)

/// Registers the DigAS show import. Main thread, at start-up.
class TDigASModule final : public TBaseModule {
  KES_CLASS(TDigASModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TDigASModule)

/// Registers the Powergold plan import and library export. Main thread, at start-up.
class TPowergoldModule final : public TBaseModule {
  KES_CLASS(TPowergoldModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TPowergoldModule)

/// Registers the DRS2006 item data import. Main thread, at start-up.
class TDRS2006Module final : public TBaseModule {
  KES_CLASS(TDRS2006Module, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};
KES_DEFINE_CLASS(TDRS2006Module)

}  // namespace kes
