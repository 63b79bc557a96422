#pragma once

#include <string>
#include <string_view>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IModule.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IStrings.h"
#include "core/object/Guid.h"

namespace kes {

// Tools that know the model: ramp countdowns, the filters of the program's file dialogs, module
// look-up, running a script and the debug-mode bug report. Callable from the GUI thread and the
// playback controls' threads; items, lists and modules guard themselves.

/// The time until the next ramp (Ramp 1 to 3) is reached, from the cueable source's position
/// (else the item's cue in), each countdown clipped to the item's effective display end and not
/// before its cue in, formatted by FormatTimeValue. `nextOnly` gives the nearest ramp ahead;
/// otherwise every ramp ahead in order, joined by `separator`. With `showZero`, a ramp not ahead
/// (or, with `nextOnly`, no ramp ahead) gives the formatted 0. Empty for a non-cueable item.
std::string FormatRampCountdown(const Ref<IPlaylistItem>& item, const Ref<IAudioSource>& source,
                                std::string_view pattern, bool nextOnly, bool stripLeadingZeros,
                                bool showZero, std::string_view separator);
/// As FormatRampCountdown without `showZero`, each countdown formatted by FormatDateTimeEx as a
/// date-time. Empty for a non-cueable item and when no ramp is ahead.
std::string FormatRampCountdownDateTime(const Ref<IPlaylistItem>& item, const Ref<IAudioSource>& source,
                                        bool nextOnly, std::string_view pattern, std::string_view separator);

/// A file-dialog filter ("description|masks|..."), one pair per "description=masks" line of
/// `filters` (masks separated by ";"). With `withSummary`, "All supported files" with every mask
/// comes first and "All files|*.*" last.
std::string BuildFileDialogFilter(const Ref<IStrings>& filters, bool withSummary);
/// The filters of every registered playlist importer class, in registration order, with the
/// summary entries.
std::string GetPlaylistImportFilter(const Ref<IInstanceData>& instance);
/// Desktops and desktop templates (.kxd, .kxt), with "All supported files" first.
std::string GetDesktopOpenFilter();
std::string GetDesktopSaveFilter();
std::string GetScriptFileFilter();
std::string GetActionListFileFilter();
/// "Audio files (*.mp3;*.wav)|*.mp3;*.wav|All files|*.*" from the instance's supported
/// extensions.
std::string GetAudioFileFilter(const Ref<IInstanceData>& instance);

/// The first loaded module (in load order) that supports `iid`; null when none does, or
/// Exception "Module not found" with `raiseIfMissing`.
Ref<IModule> FindModule(const Ref<IInstanceData>& instance, const Guid& iid, bool raiseIfMissing);
/// Hands the script file to the scripting module, which runs it to its end; "Module not found"
/// when no scripting module is loaded.
void RunScript(const Ref<IInstanceData>& instance, const std::string& fileName);
/// In debug mode only (goDebugMode): an error entry "Bug report saved as <file>" in the system log
/// and a report of the calling thread appended to the crash reporter's report file. Without an
/// installed crash reporter nothing is written and the error entry says so.
void SaveBugReport(const Ref<IInstanceData>& instance);

}  // namespace kes
