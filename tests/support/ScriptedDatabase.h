#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/database/BaseDatabase.h"
#include "core/interfaces/IPlaylist.h"
#include "tests/support/Wait.h"

namespace kes::test {

/// What a scripted database does when it connects and when its connection is tested, and what
/// happened to it. Shared by the test and the database (it outlives the database, so a test can
/// watch the destruction). Any thread; guarded by its own lock, never by the database's.
class DatabaseScript {
 public:
  enum class Connect { Succeed, Raise, RaiseForeign, Block };
  enum class Alive { True, False, Raise };

  void SetConnect(Connect mode, std::string error = "connection refused");
  void SetAlive(Alive mode, std::string error = "server has gone away");
  /// What GetPlaylist answers for every slot (a copy); null gives the base's empty playlist.
  void SetHourPlaylist(Ref<IPlaylist> playlist);

  /// Waits until a DoConnect in Block mode has been entered.
  bool WaitConnectBlocked(std::chrono::milliseconds limit = test::kPatience);
  /// True while a DoConnect waits in Block mode.
  bool ConnectBlocked();
  /// Lets every blocked and later DoConnect through (it then succeeds).
  void ReleaseConnect();
  /// Waits until the database's BeforeDestruction has begun.
  bool WaitDestroying(std::chrono::milliseconds limit = test::kPatience);

  int Connects();
  int Disconnects();
  int Ticks();
  bool Destroyed();
  std::vector<TDateTime> Requests();

 private:
  friend class TScriptedDatabase;
  std::mutex mutex_;
  std::condition_variable changed_;
  Connect connect_ = Connect::Succeed;
  std::string connectError_ = "connection refused";
  Alive alive_ = Alive::True;
  std::string aliveError_ = "server has gone away";
  Ref<IPlaylist> hourPlaylist_;
  bool blocked_ = false;
  bool released_ = false;
  bool destroying_ = false;
  bool destroyed_ = false;
  int connects_ = 0;
  int disconnects_ = 0;
  int ticks_ = 0;
  std::vector<TDateTime> requests_;
};

/// A database backend driven by a DatabaseScript: connects, fails or blocks as told, answers
/// the alive test as told, and counts connects, disconnects and ticks. Its own cycles wait an
/// hour, so only the test hook runs them. Made by the factory, it reads "UniqueID", "Caption",
/// "FailConnect" (on: every connect raises "ConnectError") from its section. Any thread.
class TScriptedDatabase : public TBaseDatabase {
  KES_CLASS(TScriptedDatabase, TBaseDatabase)
 public:
  explicit TScriptedDatabase(Ref<IInstanceData> instance,
                             std::shared_ptr<DatabaseScript> script = std::make_shared<DatabaseScript>(),
                             std::string uniqueID = "Scripted", std::string caption = "Scripted DB");
  ~TScriptedDatabase() override;

  void BeforeDestruction() noexcept override;
  std::string GetUniqueID() override { return GetStringValue(uniqueID_); }
  DatabaseScript& Script() { return *script_; }
  const std::shared_ptr<DatabaseScript>& SharedScript() { return script_; }
  /// Sets the backend's own caption (the one DoGetCaption answers), inside the update.
  void SetOwnCaption(const std::string& caption) { SetStringValue(caption_, caption, cdCOGeneral); }
  /// A connection setting (changing it restarts a working database).
  void SetServer(const std::string& server) { SetStringValue(server_, server, cdDBConnectionDetails); }

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  std::string DoGetCaption() override { return caption_; }
  void DoConnect() override;
  void DoDisconnect() override;
  bool ConnectionAlive() override;
  void DoConnectedTick() override;
  Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override;

 private:
  std::shared_ptr<DatabaseScript> script_;
  std::string uniqueID_;
  std::string caption_;
  std::string server_;
};
KES_DEFINE_CLASS(TScriptedDatabase)

}  // namespace kes::test
