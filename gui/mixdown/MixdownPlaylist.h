#pragma once

#include <QWidget>

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylist.h"
#include "core/types/TimeValue.h"

namespace kes::gui {

/// Mixes `playlist` down to one file: leaves out (after asking) what cannot be mixed, asks for
/// a profile and a file name, and runs the mixdown window modally. Raises "Cannot mixdown an
/// empty playlist." for an empty playlist. GUI thread only.
void MixdownPlaylist(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylist>& playlist,
                     TTimeValue fadeDuration);

}  // namespace kes::gui
