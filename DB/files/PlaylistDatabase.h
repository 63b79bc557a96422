#pragma once

#include <cstdint>
#include <string>

#include "core/database/BaseDatabase.h"
#include "core/interfaces/IPlaylist.h"

namespace kes {

/// Browse tree kinds of the in-memory databases.
inline constexpr TDatabaseTreeNodeType ntListArtists = ntCustom + 1;
inline constexpr TDatabaseTreeNodeType ntListAllItems = ntCustom + 2;
inline constexpr TDatabaseTreeNodeType ntListArtist = ntCustom + 3;

/// Base of the databases whose whole content is a list of items in memory: an item's ID is its
/// position in the list, items handed out are clones, browsing groups by artist, search is a
/// substring match. Any thread; the list is only touched inside the database's update. It owns
/// its list (made by the factory, never handed out).
class TPlaylistDatabase : public TBaseDatabase {
  KES_CLASS(TPlaylistDatabase, TBaseDatabase)
 public:
  explicit TPlaylistDatabase(Ref<IInstanceData> instance);

 protected:
  void DoDisconnect() override;
  /// A clone of the item at position `id`; "Invalid item id: %s" for anything else.
  Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
  Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& searchString,
                                            const Ref<IPlaylist>& resultPlaylist) override;
  /// Copies the item over its own entry: the one at its position when that entry has the item's
  /// file name, else the entry of that file name (positions move when a rescan deletes items);
  /// "Item not found in database." when there is none. Then AfterItemSaved.
  void DoSavePlaylistItem(const Ref<IPlaylistItem>& item) override;
  void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                          const TDatabaseNodeData& parentData) override;
  /// Called inside the update after an item was copied into the list.
  virtual void AfterItemSaved() {}

  /// The list; inside the update.
  IPlaylist& Items();

 private:
  Ref<IPlaylist> items_;
};
KES_DEFINE_CLASS(TPlaylistDatabase)

}  // namespace kes
