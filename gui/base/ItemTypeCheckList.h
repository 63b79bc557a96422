#pragma once

#include <QListWidget>

#include "core/types/KestrovaEnums.h"

/// The check list of the playlist item types. GUI thread only.
namespace kes::gui {

/// Clears `box` and adds the 28 item types in order: "Unknown/not set" for the first, the
/// translated type names for the others, each checked when in `types`.
void FillItemTypeCheckList(QListWidget& box, TPlaylistItemTypes types);
/// The types whose entries among the first 28 are checked.
TPlaylistItemTypes GetItemTypeCheckList(const QListWidget& box);

}  // namespace kes::gui
