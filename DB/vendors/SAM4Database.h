#pragma once

#include <string>

#include "DB/vendors/ConfigurableZeosDatabase.h"

namespace kes {

/// The `songlist` table of a SAM Broadcaster v4 store: songs by artist, searched synchronously,
/// found again by file name. Read only. Same threading as its base.
class TSAM4Database : public TBaseConfigurableZeosDatabase {
  KES_CLASS(TSAM4Database, TBaseConfigurableZeosDatabase)
 public:
  using TBaseConfigurableZeosDatabase::TBaseConfigurableZeosDatabase;

  TDatabaseCapabilities GetCapabilities() override {
    return TBaseConfigurableZeosDatabase::GetCapabilities().Include(TDatabaseCapability::dcReverseLookup);
  }

 protected:
  Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
  /// Every match is made and added in the caller's thread; an item that fails ends the search.
  Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& searchString,
                                            const Ref<IPlaylist>& resultPlaylist) override;
  void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                          const TDatabaseNodeData& parentData) override;
  Ref<IPlaylistItem> DoReverseLookup(const std::string& fileName) override;
};

struct TSAM4Database::Class : ClassOf<TSAM4Database, TBaseConfigurableZeosDatabase::Class> {
  std::string GetClassID() const override { return "SAM4"; }
  std::string GetClassDescription() const override { return "SAM Broadcaster v4"; }
};
KES_CLASS_FUNCS(TSAM4Database)

}  // namespace kes
