#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/types/KestrovaEnums.h"

/// What the on-air main window decides without any widget: the process priority, the start
/// desktop, the per-playlist menu captions, the monitor choice, the screen objects to make and
/// the close question. Qt-free; pure functions over plain values, any thread.
namespace kes::gui {

/// The nice value for the stored "PriorityClass": 0 (realtime, never granted to a GUI) and 1
/// high -10, 2 above normal -5, 3 normal 0, 4 below normal 5, 5 idle 19; nullopt for any other
/// value (the process keeps its class).
std::optional<int> NiceForPriorityClass(std::int32_t priorityClass);

/// The argument after the last exact "-o" among `arguments` (the program's arguments after its
/// name); empty when there is none or the last "-o" ends the list.
std::string DesktopArgument(const std::vector<std::string>& arguments);
/// The desktop opened at first show: the "-o" argument, else `rootFolder` + "standard.kxt" when
/// `exists` says that file is there; empty when neither applies.
std::string StartDesktop(const std::vector<std::string>& arguments, const std::string& rootFolder,
                         const std::function<bool(const std::string&)>& exists);

/// The per-playlist entries of the open menu, in playlist order ("Open playlist..." alone for
/// one playlist, else "Open playlist %d..." from 1), translated.
std::vector<std::string> OpenPlaylistCaptions(std::int32_t playlists);
/// The save menu's entries with their playlist index, from the highest playlist down.
std::vector<std::pair<std::string, std::int32_t>> SavePlaylistEntries(std::int32_t playlists);

/// The monitor a window goes to: 0 keeps the stored position (values below 1 count as 0), larger
/// values are clamped to `screenCount` (1-based).
int ChooseMonitor(std::int32_t configured, int screenCount);

/// One configured screen object: its section and the class ID in its "Type".
struct ScreenObjectEntry {
  std::int32_t number = 0;
  std::string section;
  std::string type;
};
/// The sections "ScreenObject0", "ScreenObject1", ... of category "screenobjects" up to the first
/// whose "Type" is empty, in number order.
std::vector<ScreenObjectEntry> ReadScreenObjects(IConfiguration& config);

/// Whether closing must ask first: some deck or cart slot is playing or fading.
bool AnyPlayerSounding(const std::vector<TPlayerState>& states);

/// "Save changes to %s?" with the desktop's file name, or "Desktop has been modified. Save it?"
/// without one; translated.
std::string SaveDesktopQuestion(const std::string& desktopFile);
/// The caption: "Kestrova - " and the desktop's file name or "(untitled)".
std::string MainWindowCaption(const std::string& product, const std::string& desktopFile);

/// The number of toolbar images and the image store's name of each, in their order: new, open,
/// save, delete, add, edit, events, cart wall, actions, the program's logo and the database logo
/// (the logos come in a 16- and a 22-pixel picture).
inline constexpr int kToolbarImageCount = 11;
std::string ToolbarImageName(int index, bool small);

}  // namespace kes::gui
