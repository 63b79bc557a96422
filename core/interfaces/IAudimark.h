#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IFileManager.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/object/Exceptions.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

/// Sent by the advertising-block database when a radio's block was loaded (or failed to load) or
/// the radio went away; parameter: the radio ID as a 32-bit integer.
inline constexpr std::string_view kAudimarkBlockChangeMessage = "AUDIMARK_BLOCKCHANGE";
/// Sent by the advertising-block database after it read the radio list anew; no parameters.
inline constexpr std::string_view kDatabaseResetMessage = "DATABASE_RESET";

/// A radio ID that the advertising-block database does not hold, or an item ID that is no number.
KES_EXCEPTION(EAudimarkInvalidRadioID, Exception)

/// The database of the advertising-block service: one radio (station account) per item, each with
/// its current block of audio held in memory. Callable from any thread; every operation runs
/// inside the database's update.
struct IAudimarkDatabase : virtual IDatabase {
  KES_IID("{66D3564A-86B3-4369-919E-A92AD1951727}");
  virtual std::string GetUser() = 0;
  /// A different value sets every change flag (an active database logs in again).
  virtual void SetUser(const std::string& value) = 0;
  virtual std::string GetPassword() = 0;
  /// A different value sets every change flag.
  virtual void SetPassword(const std::string& value) = 0;
  /// EAudimarkInvalidRadioID for an ID that is not in the radio list (as the three below).
  virtual std::string GetRadioName(std::int32_t id) = 0;
  /// 0 while the radio has no block.
  virtual TTimeValue GetRadioDuration(std::int32_t id) = 0;
  /// The block's bytes; an empty block while the radio has none.
  virtual Ref<ISharedMemory> GetRadioData(std::int32_t id) = 0;
  /// Tells the service that the radio's block was aired; without a block, a system-log warning.
  virtual void RegisterBlock(std::int32_t id) = 0;
};
KES_REGISTER_INTERFACE(IAudimarkDatabase);

/// An item that plays a radio's current advertising block from memory. Any thread.
struct IAudimarkPlaylistItem : virtual IPlaylistItem {
  KES_IID("{13A322C8-8FC4-4648-AE8C-B89242636911}");
};
KES_REGISTER_INTERFACE(IAudimarkPlaylistItem);

}  // namespace kes
