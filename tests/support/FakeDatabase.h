#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/database/BaseDatabase.h"
#include "core/interfaces/IPlaylist.h"

namespace kes::test {

/// A database backend for tests, connected as soon as it is made (an inactive database list it
/// is added to deactivates it, as it would any database): answers the playlists the test
/// put in per hour slot (a copy on every call, as a backend builds one anew; an empty playlist for
/// an hour it has none for), notes every slot asked for and raises when told to. Any thread; its
/// fields are guarded by its own lock, which GetPlaylist holds. It holds the playlists it was
/// given.
class FakeDatabase final : public TBaseDatabase {
  KES_CLASS(FakeDatabase, TBaseDatabase)
 public:
  explicit FakeDatabase(Ref<IInstanceData> instance, std::string uniqueID = "FakeDB");

  /// Connects in the calling thread (SetActiveSync), so the playlists are there at once.
  void AfterConstruction() override;
  std::string GetUniqueID() override { return GetStringValue(uniqueID_); }
  /// What GetPlaylist answers for the hour starting at `slot` (a copy of `playlist`).
  void SetHourPlaylist(TDateTime slot, const Ref<IPlaylist>& playlist);
  /// Every later GetPlaylist raises Exception(`text`); an empty text ends that.
  void SetFailure(const std::string& text);
  /// The slots asked for, in order, failed requests included.
  std::vector<TDateTime> Requests();

 protected:
  void DoConnect() override {}
  void DoDisconnect() override {}
  Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override;

 private:
  /// Slots are compared in whole minutes, so a slot computed another way still matches.
  static std::int64_t Key(TDateTime slot);

  std::string uniqueID_;
  std::string failure_;
  std::map<std::int64_t, Ref<IPlaylist>> playlists_;
  std::vector<TDateTime> requests_;
};
KES_DEFINE_CLASS(FakeDatabase)

}  // namespace kes::test
