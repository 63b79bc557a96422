#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IActionList.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

/// How a database playlist action treats the hour playlist it fetches.
enum class TPlaylistActionOption : std::uint8_t {
  paoNextPlaylist,
  paoFixedTime,
  paoSoftFixedTime,
  paoFixedTimeDummy,
  paoErrorIfEmpty
};
using enum TPlaylistActionOption;
using TPlaylistActionOptions = EnumSet<TPlaylistActionOption>;

/// Member names of TPlaylistActionOption (stored names drop "pao"); defined by the playout
/// library next to the actions that store the set.
template <>
const EnumTypeInfo& EnumInfo<TPlaylistActionOption>();

/// An action that works with one database of the instance's database list, found again by its
/// unique id. Callable from any thread: getters under the action's read lock, setters inside its
/// update.
struct IDatabaseAction : virtual IAction {
  KES_IID("{C063F36A-BB90-46F9-8680-403EABAF0E27}");
  virtual std::string GetDatabaseID() = 0;
  virtual void SetDatabaseID(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IDatabaseAction);

/// A database action that puts the database's playlist of an hour slot into a playlist of the
/// playout. Same threading as IDatabaseAction.
struct IDatabasePlaylistAction : virtual IDatabaseAction {
  KES_IID("{45A58CE9-A5C4-493D-BEE6-33B03F7F2E83}");
  virtual TPlaylistActionOptions GetPlaylistOptions() = 0;
  virtual void SetPlaylistOptions(TPlaylistActionOptions value) = 0;
};
KES_REGISTER_INTERFACE(IDatabasePlaylistAction);

}  // namespace kes
