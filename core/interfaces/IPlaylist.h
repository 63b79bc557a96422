#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IStrings.h"
#include "core/persistence/PersistentList.h"
#include "core/persistence/ProgressIndicator.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

struct IDatabase;

/// Which computed time of a playlist entry.
enum class TBacktimingType : std::uint8_t { btEstimated, btReal, btSinceLastBreak, btEffectiveFixed };
using enum TBacktimingType;

/// Run-time status of a playlist entry, set by the playback control.
enum class TPlaylistItemStatusFlag : std::uint8_t { pisfInLinkChain };
using enum TPlaylistItemStatusFlag;
using TPlaylistItemStatusFlags = EnumSet<TPlaylistItemStatusFlag>;

/// A playlist: an ordered, persistent list of playlist items with a title, a base time, computed
/// start times and durations. Callable from any thread: reads under the list's read lock, changes
/// inside its update; "PLAYLIST_CHANGE" and one "PLAYLIST_ITEMCHANGE" per changed item go out at
/// the outermost EndUpdate.
struct IPlaylist : virtual IPersistentList {
  KES_IID("{080ABDEE-191D-4702-9A5E-C4BFE8EA815F}");
  /// The item at `index` (no lock taken).
  virtual Ref<IPlaylistItem> GetItem(std::int32_t index) = 0;
  /// The number of leading items in the history.
  virtual std::int32_t GetHistoryCount() = 0;
  virtual TTimeValue GetDuration() = 0;
  /// The duration of the items that are not in the history.
  virtual TTimeValue GetActiveDuration() = 0;
  /// Inserts a playlist file's items or one item for the file; returns how many were inserted.
  virtual std::int32_t InsertFile(std::int32_t index, const std::string& fileName) = 0;
  virtual std::int32_t InsertDirectory(std::int32_t index, const std::string& directory) = 0;
  virtual std::int32_t InsertFiles(std::int32_t index, const Ref<IStrings>& files) = 0;
  virtual std::int32_t InsertFilesEx(std::int32_t index, const Ref<IStrings>& files,
                                     const Ref<IProgressIndicator>& progressIndicator) = 0;
  /// ErrorCheck of every item; true only when all pass.
  virtual bool ErrorCheck() = 0;
  virtual void SkipToTime(TDateTime time) = 0;
  /// The item after `item`; null when it is the last or not in the list.
  virtual Ref<IPlaylistItem> GetNext(const Ref<IPlaylistItem>& item) = 0;
  virtual TDateTime GetBacktiming(std::int32_t index, TBacktimingType type) = 0;
  virtual TPlaylistItemStatusFlags GetStatusFlags(std::int32_t index) = 0;
  /// The time start times are computed from when no other start is given.
  virtual TDateTime GetBaseTime() = 0;
  virtual void SetBaseTime(TDateTime value) = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& value) = 0;
  /// Replaces the items by the file's, read by the importer registered for its extension.
  virtual void LoadFromFileEx(const std::string& fileName, const Ref<IDatabase>& referenceDatabase,
                              const Ref<IProgressIndicator>& progressIndicator) = 0;
};
KES_REGISTER_INTERFACE(IPlaylist);

}  // namespace kes
