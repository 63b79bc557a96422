#pragma once

#include <string>
#include <vector>

#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylist.h"
#include "gui/base/FileFilters.h"

/// The open and save dialogs of playlists (through the prompter, so tests script them), built
/// from the importer and exporter classes of the factory, and the building of a playlist from
/// file names. GUI thread only; the loading and saving run in it under a progress window whose
/// steps keep the window answering.
namespace kes::gui {

/// Each class's "description=mask" filter lines as entries.
std::vector<std::vector<FilterEntry>> StorageClassFilters(const std::vector<Ref<IFactoryClass>>& classes);

/// Asks for playlist files and loads each into a new playlist appended to `result`: with a
/// format's filter chosen, through that importer; otherwise by LoadFromFileEx (the importer of
/// the extension). False when cancelled, in the dialog or through the indicator (then `result`
/// is cleared). Loading errors reach the caller.
bool ExecuteOpenPlaylistDialog(const Ref<IInstanceData>& instance, std::vector<Ref<IPlaylist>>& result,
                               const std::string& title, std::vector<std::string>* fileNames,
                               const Ref<IDatabase>& referenceDatabase,
                               const Ref<IProgressIndicator>& progress, bool allowMultiple);
/// The dialog, then the first loaded playlist assigned to `target` and each further one
/// appended. A file that fails leaves `target` as it was and shows the error; false then.
bool LoadPlaylistWithDialog(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& target,
                            const std::string& title, std::vector<std::string>* fileNames,
                            const Ref<IDatabase>& referenceDatabase, const Ref<IProgressIndicator>& progress,
                            bool allowMultiple);
/// LoadPlaylistWithDialog under a progress window of its own.
bool LoadPlaylistWithProgressForm(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& target,
                                  const std::string& title, const Ref<IDatabase>& referenceDatabase,
                                  bool allowMultiple);
/// The dialog under a progress window of its own; the loaded playlists (empty when cancelled).
std::vector<Ref<IPlaylist>> LoadPlaylistsWithDialog(const Ref<IInstanceData>& instance,
                                                    const std::string& title,
                                                    const Ref<IDatabase>& referenceDatabase,
                                                    bool allowMultiple);
/// Asks for a file and format among the exporters and saves `playlist` with the chosen one;
/// `fileName` in: the suggested name, out: the chosen one. True when saved; an exporter's error
/// reaches the caller (the exporters leave an existing file as it was).
bool SavePlaylistWithDialog(const Ref<IInstanceData>& instance, const Ref<IPlaylist>& playlist,
                            const std::string& title, const Ref<IProgressIndicator>& progress,
                            std::string& fileName);

/// A temporary playlist of `files` (every import step), built under a progress window.
Ref<IPlaylist> CreatePlaylistFromFiles(const Ref<IInstanceData>& instance,
                                       const std::vector<std::string>& files);

}  // namespace kes::gui
