#pragma once

#include <cstdint>
#include <string>

#include "core/object/Interface.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

struct IPlaylistItem;
struct IPlaylist;

enum class TDatabaseCapability : std::uint8_t { dcUpdateItem, dcReverseLookup };
using TDatabaseCapabilities = EnumSet<TDatabaseCapability>;

/// A configured database backend: items and hour playlists by id and file name. Callable from
/// any thread; each operation runs inside the database's own update.
struct IDatabase : virtual IInterface {
  KES_IID("{66386898-74FF-40C7-AC37-95C3034B9214}");
  virtual TDatabaseCapabilities GetCapabilities() = 0;
  /// The backend's item for the audio file `fileName`; null when not connected, unknown or on
  /// any error.
  virtual Ref<IPlaylistItem> ReverseLookup(const std::string& fileName) = 0;
};
KES_REGISTER_INTERFACE(IDatabase);

/// The instance's configured databases, in configuration order. Callable from any thread.
struct IDatabaseList : virtual IInterface {
  KES_IID("{B602C16F-09AC-4EA9-ABF5-BDA50431050C}");
  virtual std::int32_t GetCount() = 0;
  virtual Ref<IDatabase> GetDatabase(std::int32_t index) = 0;
};
KES_REGISTER_INTERFACE(IDatabaseList);

}  // namespace kes
