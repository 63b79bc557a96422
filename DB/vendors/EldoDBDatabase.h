#pragma once

#include <string>

#include "DB/vendors/ConfigurableZeosDatabase.h"

namespace kes {

/// The eldoDB store: songs with artists, nested rotations, per-song cue rows and hourly airplay
/// lists; file names are stored relative to BaseDir. Same threading as its base; the background
/// search's thread creates each item through CreatePlaylistItem.
class TEldoDBDatabase : public TBaseConfigurableZeosDatabase, public virtual IEldoDBDatabase {
  KES_CLASS(TEldoDBDatabase, TBaseConfigurableZeosDatabase)
 public:
  explicit TEldoDBDatabase(Ref<IInstanceData> instance);

  TDatabaseCapabilities GetCapabilities() override { return {TDatabaseCapability::dcUpdateItem}; }
  std::string GetBaseDir() override { return GetStringValue(baseDir_); }
  void SetBaseDir(const std::string& value) override { SetStringValue(baseDir_, value, cdCOGeneral); }

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
  /// The airplay list of the slot's hour; an item that fails ends the call.
  Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override;
  Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& searchString,
                                            const Ref<IPlaylist>& resultPlaylist) override;
  /// Title, comment and the cue rows, in one transaction: a failure leaves the song as it was.
  void DoSavePlaylistItem(const Ref<IPlaylistItem>& item) override;
  void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                          const TDatabaseNodeData& parentData) override;

 private:
  std::string baseDir_;
};

struct TEldoDBDatabase::Class : ClassOf<TEldoDBDatabase, TBaseConfigurableZeosDatabase::Class> {
  std::string GetClassID() const override { return "eldoDB"; }
  std::string GetClassDescription() const override { return "eldoDB"; }
};
KES_CLASS_FUNCS(TEldoDBDatabase)

}  // namespace kes
