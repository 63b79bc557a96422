#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "DB/audimark/AudimarkLibrary.h"
#include "core/database/BaseDatabase.h"
#include "core/interfaces/IAudimark.h"

namespace kes {

/// One radio (station account) of the advertising-block service and its current block. Plain
/// value, owned by its database and touched only inside the database's update.
struct TRadioInfo {
  std::int32_t ID = 0;
  std::string Name;
  /// The block's audio bytes; an empty block (size 0) while none is loaded.
  Ref<ISharedMemory> Data;
  /// The library's block handle; 0 while no block is loaded.
  std::intptr_t Block = 0;
  TTimeValue Duration = 0;
  /// The last block status the library answered.
  std::int32_t Status = 0;
};

/// The advertising-block database ("audimark"): logs in through the client library, keeps the
/// account's radios with their current blocks in memory, and offers each radio as an item. Any
/// thread; every operation runs inside the database's update. The library's callback only
/// queues its code to the database's own message thread, which handles it inside the update,
/// so no callback can wait for a lock that the calling thread holds.
class TaudimarkDatabase : public TBaseDatabase, public virtual IAudimarkDatabase {
  KES_CLASS(TaudimarkDatabase, TBaseDatabase)
 public:
  /// The pause between two status polls and how long a login or block fetch may take.
  static constexpr int kPollIntervalMs = 50;
  static constexpr int kPollTimeoutMs = 30000;
  /// More radios than this is taken for a library error.
  static constexpr std::int32_t kMaxRadios = 10000;
  /// Longer radio names than this (bytes) are taken for a library error; with kMaxRadios it
  /// bounds the name buffers at 40 MB.
  static constexpr std::int32_t kMaxNameLength = 4096;

  explicit TaudimarkDatabase(Ref<IInstanceData> instance);

  std::string GetUniqueID() override;
  /// "audimark (<user>)"; the custom caption is not used. Answers at once, as the base's does.
  std::string GetCaption() override;

  /// The radio's item. The radio is read inside the update; the item is made after it, so that
  /// the database's lock is never held while an item's is taken.
  Ref<IPlaylistItem> CreatePlaylistItem(const std::string& id) override;
  /// A search containing "audimark" in any case adds every radio's item; finished on return.
  /// Items are made and added outside the update, as CreatePlaylistItem's.
  Ref<IDatabaseSearchHandler> SearchItems(const std::string& searchString,
                                          const Ref<IPlaylist>& resultPlaylist) override;

  std::string GetUser() override;
  void SetUser(const std::string& value) override;
  std::string GetPassword() override;
  void SetPassword(const std::string& value) override;
  std::string GetRadioName(std::int32_t id) override;
  TTimeValue GetRadioDuration(std::int32_t id) override;
  Ref<ISharedMemory> GetRadioData(std::int32_t id) override;
  void RegisterBlock(std::int32_t id) override;

  /// Test hook: the poll pause and time-out of logins and block fetches.
  void SetPollTiming(int intervalMs, int timeoutMs) noexcept;

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  std::string DoGetCaption() override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  void DoConnect() override;
  /// Releases the blocks, ends the connection (inside the update: callbacks only queue), drops
  /// codes still queued for it, then announces and removes every radio.
  void DoDisconnect() override;
  /// As CreatePlaylistItem, for callers that hold the update already.
  Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
  void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                          const TDatabaseNodeData& parentData) override;

 private:
  /// Steps of a library notification with `code`; inside the update.
  void HandleNotification(std::int32_t code);
  /// Reads the radio list anew; answers the IDs of the radios before. Inside the update.
  std::vector<std::int32_t> ReloadRadios();
  void LoadRadioBlock(TRadioInfo& radio);
  void ResetRadio(TRadioInfo& radio);
  /// Ends the connection and forgets its callback registration; inside the update.
  void CloseHandle();
  TRadioInfo& FindRadio(std::int32_t id);
  /// The radio of an item ID; EAudimarkInvalidRadioID for one that is no number or unknown.
  /// Inside the update.
  TRadioInfo& FindRadio(const std::string& id);
  /// A new item of `radio` (a copy read inside the update), attached to this database.
  Ref<IPlaylistItem> MakeItem(const TRadioInfo& radio);
  void Log(TLogCategory category, const std::string& text);
  std::string LibraryFile();

  // User and password also live under a leaf lock, so that the caption and unique ID answer
  // without waiting for a login that holds the update.
  std::mutex fieldMutex_;
  std::string user_;
  std::string password_;

  // Inside the update only.
  std::vector<TRadioInfo> radios_;
  std::intptr_t handle_ = 0;
  /// The callback registration of the open connection; 0 when none.
  std::uintptr_t token_ = 0;
  const AudimarkFunctions* api_ = nullptr;

  std::atomic<int> pollIntervalMs_{kPollIntervalMs};
  std::atomic<int> pollTimeoutMs_{kPollTimeoutMs};
};
struct TaudimarkDatabase::Class : ClassOf<TaudimarkDatabase, TBaseDatabase::Class> {
  std::string GetClassID() const override { return "audimark"; }
  std::string GetClassDescription() const override { return "audimark"; }
};
KES_CLASS_FUNCS(TaudimarkDatabase)

}  // namespace kes
