/*
 * Plays a database backend whose behaviour a test dictates and then inspects. The test sets modes
 * on a DatabaseScript; the TScriptedDatabase hooks read those modes when they run and write
 * counters, flags and requested slots back into it. Both sides take the script's mutex_, and one
 * condition variable carries the blocked, released and destroying changes. A test that blocks a
 * connect should first wait until it is blocked and then release it, because the release stays in
 * force for the script's whole life.
 */
#include "tests/support/ScriptedDatabase.h"

#include <utility>

#include "core/interfaces/IConfiguration.h"
#include "core/object/Exceptions.h"

namespace kes::test {

namespace {

/// Something a connect may throw that is no std::exception.
struct ForeignError {
  int code;
};

// 60 minutes x 60 seconds x 1000 ms = 3,600,000 ms.
constexpr int kOneHourMs = 3'600'000;

}  // namespace

void DatabaseScript::SetConnect(Connect mode, std::string error) {
  std::lock_guard lock(mutex_);
  // Mode and text change under one lock, so a DoConnect never pairs a new mode with an old
  // message. A connect that is already blocked has passed its switch and is not affected.
  connect_ = mode;
  connectError_ = std::move(error);
}

void DatabaseScript::SetAlive(Alive mode, std::string error) {
  std::lock_guard lock(mutex_);
  alive_ = mode;
  aliveError_ = std::move(error);
}

void DatabaseScript::SetHourPlaylist(Ref<IPlaylist> playlist) {
  std::lock_guard lock(mutex_);
  // Keeps the reference and not a copy; cloning happens per request, so later edits to this
  // playlist show in later answers.
  hourPlaylist_ = std::move(playlist);
}

bool DatabaseScript::WaitConnectBlocked(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // False means the limit ran out. After ReleaseConnect a Block connect sets and clears blocked_
  // without giving up the lock, so a wait begun then would see nothing.
  return changed_.wait_for(lock, limit, [&] { return blocked_; });
}

bool DatabaseScript::ConnectBlocked() {
  std::lock_guard lock(mutex_);
  return blocked_;
}

void DatabaseScript::ReleaseConnect() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

bool DatabaseScript::WaitDestroying(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return destroying_; });
}

int DatabaseScript::Connects() {
  std::lock_guard lock(mutex_);
  return connects_;
}

int DatabaseScript::Disconnects() {
  std::lock_guard lock(mutex_);
  return disconnects_;
}

int DatabaseScript::Ticks() {
  std::lock_guard lock(mutex_);
  return ticks_;
}

bool DatabaseScript::Destroyed() {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

std::vector<TDateTime> DatabaseScript::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

TScriptedDatabase::TScriptedDatabase(Ref<IInstanceData> instance, std::shared_ptr<DatabaseScript> script,
                                     std::string uniqueID, std::string caption)
    : TBaseDatabase(std::move(instance)),
      script_(std::move(script)),
      uniqueID_(std::move(uniqueID)),
      caption_(std::move(caption)) {
  SetConnectCycleMs(kOneHourMs);
}

TScriptedDatabase::~TScriptedDatabase() {
  std::lock_guard lock(script_->mutex_);
  // The guard unlocks before the members are destroyed, so the mutex is free again even if script_
  // is the last owner.
  script_->destroyed_ = true;
}

void TScriptedDatabase::BeforeDestruction() noexcept {
  {
    std::lock_guard lock(script_->mutex_);
    // Set before the base's teardown starts, so a waiting test can act while that teardown is
    // still running.
    script_->destroying_ = true;
  }
  script_->changed_.notify_all();
  TBaseDatabase::BeforeDestruction();
}

void TScriptedDatabase::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseDatabase::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  // The current value is the default, so a missing key keeps what the constructor was given.
  uniqueID_ = config->ReadString(category, section, "UniqueID", uniqueID_);
  caption_ = config->ReadString(category, section, "Caption", caption_);
  // Only "on" changes the script; an absent or off setting leaves the mode as it was.
  if (config->ReadOnOff(category, section, "FailConnect", false))
    script_->SetConnect(DatabaseScript::Connect::Raise,
                        config->ReadString(category, section, "ConnectError", "connection refused"));
}

void TScriptedDatabase::DoConnect() {
  DatabaseScript& s = *script_;
  std::unique_lock lock(s.mutex_);
  // Counted before the switch, so failed and blocked attempts are included.
  ++s.connects_;
  switch (s.connect_) {
    case DatabaseScript::Connect::Succeed:
      return;
    case DatabaseScript::Connect::Raise:
      throw Exception(s.connectError_);
    case DatabaseScript::Connect::RaiseForeign:
      throw ForeignError{7};
    case DatabaseScript::Connect::Block:
      s.blocked_ = true;
      s.changed_.notify_all();
      // The wait gives up the lock, which lets the test see blocked_ and set released_. If
      // released_ is already true it returns at once.
      s.changed_.wait(lock, [&] { return s.released_; });
      s.blocked_ = false;
      s.changed_.notify_all();
      return;
  }
}

void TScriptedDatabase::DoDisconnect() {
  std::lock_guard lock(script_->mutex_);
  ++script_->disconnects_;
}

bool TScriptedDatabase::ConnectionAlive() {
  std::lock_guard lock(script_->mutex_);
  switch (script_->alive_) {
    case DatabaseScript::Alive::True:
      return true;
    case DatabaseScript::Alive::False:
      return false;
    case DatabaseScript::Alive::Raise:
      throw Exception(script_->aliveError_);
  }
  // Reached only if alive_ holds none of the three enumerators.
  return true;
}

void TScriptedDatabase::DoConnectedTick() {
  std::lock_guard lock(script_->mutex_);
  ++script_->ticks_;
}

Ref<IPlaylist> TScriptedDatabase::DoGetPlaylist(TDateTime slot) {
  Ref<IPlaylist> playlist;
  {
    std::lock_guard lock(script_->mutex_);
    script_->requests_.push_back(slot);
    // Only the reference is taken under the lock; Clone and the base call below run without it.
    playlist = script_->hourPlaylist_;
  }
  if (!playlist) return TBaseDatabase::DoGetPlaylist(slot);
  return As<IPlaylist>(playlist->Clone());
}

}  // namespace kes::test
