/*
 * Turns settings, start arguments and player states into plain values that the main window can act
 * on. Outside input arrives through parameters, including the `exists` callback and the
 * configuration interface, and the functions share no variables. StartDesktop builds on
 * DesktopArgument; the others work alone. Values out of range lead to a neutral answer, such as an
 * empty string, 0 or nullopt.
 */
#include "gui/main/MainFormLogic.h"

#include <algorithm>

#include "core/i18n/Translation.h"

namespace kes::gui {

std::optional<int> NiceForPriorityClass(std::int32_t priorityClass) {
  switch (priorityClass) {
    case 0:  // realtime: a GUI never gets a real-time scheduler, high is the most it is given
    case 1:
      return -10;
    case 2:
      return -5;
    case 3:
      return 0;
    case 4:
      return 5;
    case 5:
      return 19;
    default:
      return std::nullopt;
  }
}

std::string DesktopArgument(const std::vector<std::string>& arguments) {
  std::string found;
  // The scan goes on after a hit, so a later "-o" replaces an earlier one: {"-o", "a", "-o"} ends
  // empty, because nothing follows the last. The word after "-o" is tested too, so {"-o", "-o",
  // "x"} gives "x".
  for (std::size_t i = 0; i < arguments.size(); ++i)
    if (arguments[i] == "-o") found = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
  return found;
}

std::string StartDesktop(const std::vector<std::string>& arguments, const std::string& rootFolder,
                         const std::function<bool(const std::string&)>& exists) {
  std::string file = DesktopArgument(arguments);
  // A file named on the command line is returned without asking `exists`, so the caller must cope
  // with one that cannot be opened.
  if (!file.empty()) return file;
  // The name is appended without a separator, so `rootFolder` has to end with one.
  file = rootFolder + "standard.kxt";
  return exists(file) ? file : std::string();
}

std::vector<std::string> OpenPlaylistCaptions(std::int32_t playlists) {
  std::vector<std::string> captions;
  if (playlists == 1) return {Tr("Open playlist...")};
  // Zero or a negative count skips the loop and gives an empty list.
  for (std::int32_t i = 0; i < playlists; ++i)
    captions.push_back(TrFormat("Open playlist %s...", {std::to_string(i + 1)}));
  return captions;
}

std::vector<std::pair<std::string, std::int32_t>> SavePlaylistEntries(std::int32_t playlists) {
  std::vector<std::pair<std::string, std::int32_t>> entries;
  if (playlists == 1) return {{Tr("Save playlist..."), 0}};
  // The caption counts from 1 but the index from 0: three playlists give the pairs (3, 2), (2, 1),
  // (1, 0).
  for (std::int32_t i = playlists - 1; i >= 0; --i)
    entries.emplace_back(TrFormat("Save playlist %s...", {std::to_string(i + 1)}), i);
  return entries;
}

int ChooseMonitor(std::int32_t configured, int screenCount) {
  if (configured < 1 || screenCount < 1) return 0;
  // With two screens, a configured 3 becomes 2, so a window meant for a monitor that is gone still
  // lands on an existing one.
  return std::min<int>(configured, screenCount);
}

std::vector<ScreenObjectEntry> ReadScreenObjects(IConfiguration& config) {
  std::vector<ScreenObjectEntry> entries;
  for (std::int32_t number = 0;; ++number) {
    const std::string section = "ScreenObject" + std::to_string(number);
    std::string type = config.ReadString("screenobjects", section, "Type", "");
    // This is the only way out of the loop. A gap in the numbering hides what comes after it: with
    // sections 0 and 2 but no 1, only 0 is read.
    if (type.empty()) break;
    entries.push_back({number, section, std::move(type)});
  }
  return entries;
}

bool AnyPlayerSounding(const std::vector<TPlayerState>& states) {
  return std::any_of(states.begin(), states.end(),
                     [](TPlayerState s) { return s == psPlaying || s == psFading; });
}

std::string SaveDesktopQuestion(const std::string& desktopFile) {
  if (desktopFile.empty()) return Tr("Desktop has been modified. Save it?");
  return TrFormat("Save changes to %s?", {desktopFile});
}

std::string MainWindowCaption(const std::string& product, const std::string& desktopFile) {
  return product + " - " + (desktopFile.empty() ? Tr("(untitled)") : desktopFile);
}

std::string ToolbarImageName(int index, bool small) {
  static constexpr const char* kNames[] = {"new",  "open",  "save", "delete", "add",
                                           "edit", "timer", "tape", "package"};
  // The limit 9 is the length of kNames; a name added there shifts the two logo indices below and
  // the image count in the header.
  if (index >= 0 && index < 9) return kNames[index];
  if (index == 9) return small ? "other__kestrova_logo16" : "other__kestrova_logo22";
  if (index == 10) return small ? "other__kestrovadb_logo16" : "other__kestrovadb_logo22";
  return {};
}

}  // namespace kes::gui
