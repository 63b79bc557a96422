#pragma once

#include <string>

#include "playout/playlist/Playlist.h"

namespace kes {

/// A playlist shown from one database (the database application's playlist page and
/// scratchpad): an ordinary playlist that carries the unique ID of its database, so that the
/// lists built from it (selections, copies, clipboard data) belong to the same database. Same
/// threading as TPlaylist; the ID never changes, so it is read without a lock.
class TDatabasePlaylist : public TPlaylist {
  KES_CLASS(TDatabasePlaylist, TPlaylist)
 public:
  TDatabasePlaylist(Ref<IInstanceData> instance, std::string databaseID);

  /// The GetUniqueID of the database the list belongs to.
  const std::string& GetDatabaseID() const noexcept { return databaseID_; }
  /// A new empty database playlist of the same database (and factory).
  Ref<IBaseList> CreateEmpty() override;
  /// A deep copy that is again a database playlist of the same database.
  Ref<IPersistentList> Clone() override;

 private:
  Ref<TDatabasePlaylist> NewSameDatabase();

  const std::string databaseID_;
};
KES_DEFINE_CLASS(TDatabasePlaylist)

}  // namespace kes
