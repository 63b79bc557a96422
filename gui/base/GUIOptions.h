#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "gui/base/GUITypes.h"
#include "gui/tools/MessageDialogLayout.h"

/// Reading and writing the GUI's option sets, window positions and tree columns. Qt-free; the
/// caller's thread, as the configuration allows.
namespace kes::gui {

/// One on/off key per member, named `keyPrefix` + the member's stored name (or the player
/// button's key); readers default each member to its presence in `def`.
template <class E>
EnumSet<E> ReadGuiOptionSet(IConfiguration& config, std::string_view category, std::string_view section,
                            EnumSet<E> def, std::string_view keyPrefix = {});
/// Writes the members in `mask` only (all members when `mask` is every member).
template <class E>
void WriteGuiOptionSet(IConfiguration& config, std::string_view category, std::string_view section,
                       EnumSet<E> mask, EnumSet<E> value, std::string_view keyPrefix = {});

TMainFormOptions LoadMainFormOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                                     TMainFormOptions def);
void SaveMainFormOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                         TMainFormOptions value);
TPlaylistGUIOptions LoadPlaylistGUIOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                                           TPlaylistGUIOptions def);
void SavePlaylistGUIOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                            TPlaylistGUIOptions value);
TControlBarOptions LoadControlBarOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                                         TControlBarOptions def);
void SaveControlBarOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                           TControlBarOptions value);
TCartwallEmbeddedOptions LoadCartwallEmbeddedOptions(IConfiguration& c, std::string_view cat,
                                                     std::string_view sec, TCartwallEmbeddedOptions def);
void SaveCartwallEmbeddedOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                                 TCartwallEmbeddedOptions value);
TCartwallWindowOptions LoadCartwallWindowOptions(IConfiguration& c, std::string_view cat,
                                                 std::string_view sec, TCartwallWindowOptions def);
void SaveCartwallWindowOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                               TCartwallWindowOptions value);
TCartwallOptions LoadCartwallOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                                     TCartwallOptions def);
void SaveCartwallOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                         TCartwallOptions value);
TBrowserOptions LoadBrowserOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                                   TBrowserOptions def);
void SaveBrowserOptions(IConfiguration& c, std::string_view cat, std::string_view sec, TBrowserOptions value);
TPlayerOptions LoadPlayerOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                                 TPlayerOptions def);
void SavePlayerOptions(IConfiguration& c, std::string_view cat, std::string_view sec, TPlayerOptions mask,
                       TPlayerOptions value);
TPlayerButtons LoadPlayerButtons(IConfiguration& c, std::string_view cat, std::string_view sec,
                                 TPlayerButtons def);
void SavePlayerButtons(IConfiguration& c, std::string_view cat, std::string_view sec, TPlayerButtons mask,
                       TPlayerButtons value);
TProgressBarOptions LoadProgressBarOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                                           std::string_view keyPrefix, TProgressBarOptions def);
void SaveProgressBarOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                            std::string_view keyPrefix, TProgressBarOptions mask, TProgressBarOptions value);
/// The key holds "Elapsed", "Remain", "Both" or "Backtime" (case-sensitive); else `def`.
TPlayerDisplayMode LoadPlayerDisplayMode(IConfiguration& c, std::string_view cat, std::string_view sec,
                                         std::string_view key, TPlayerDisplayMode def);
void SavePlayerDisplayMode(IConfiguration& c, std::string_view cat, std::string_view sec,
                           std::string_view key, TPlayerDisplayMode value);

/// A window's restored (normal) rectangle and whether it is maximized.
struct WindowPlacement {
  PixelRect normal;
  bool maximized = false;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

/// Category "position", section `window`: Left, Top, Width, Height, Maximized.
void SaveWindowPlacement(IConfiguration& config, std::string_view window, const WindowPlacement& placement);
/// Reads the keys with `current` as defaults; Maximized defaults to `maximizedByDefault`.
WindowPlacement LoadWindowPlacement(IConfiguration& config, std::string_view window,
                                    const WindowPlacement& current, bool maximizedByDefault);
/// `window` kept when each corner lies on some screen; otherwise moved (and shrunk when needed)
/// onto the screen it overlaps most, or the nearest one, so a window saved on a monitor that
/// has gone comes back visible. `screens` are the available geometries; none: unchanged.
PixelRect ClampToScreens(const PixelRect& window, const std::vector<PixelRect>& screens);

/// A tree's columns as stored: widths by column index (0 = hidden), the column shown at each
/// display position, and the sort state (kept only when the header shows sort glyphs).
struct TreeColumnState {
  std::vector<int> widths;
  std::vector<int> order;
  bool sortGlyphs = false;
  int sortColumn = -1;
  bool ascending = false;
  friend bool operator==(const TreeColumnState&, const TreeColumnState&) = default;
};

/// P+"ColumnWidths", P+"ColumnOrder", and with sort glyphs P+"SortColumn", P+"SortDirection".
void SaveTreeColumnState(IConfiguration& config, std::string_view category, std::string_view section,
                         std::string_view prefix, const TreeColumnState& state);
/// `current` updated from the stored keys. An entry that is not a number, or a column index or
/// width out of range, is ignored; each key with such entries gives one lcWarning naming it.
TreeColumnState LoadTreeColumnState(IConfiguration& config, std::string_view category,
                                    std::string_view section, std::string_view prefix,
                                    const TreeColumnState& current, ILogger* log);

/// The fifteen colours of a tree view's colour set, in the order of their skin keys.
struct TreeColors {
  static constexpr std::size_t kCount = 15;
  static const std::array<std::string_view, kCount> kKeys;  // "BorderColor" ... "UnfocusedSelectionColor"
  std::array<TColor, kCount> colors{};
  friend bool operator==(const TreeColors&, const TreeColors&) = default;
};
/// Each colour read with ReadColorEx of `category` over `sections`, the current one the default.
void LoadTreeSkinColors(IConfiguration& config, std::string_view category, IConfiguration::Sections sections,
                        TreeColors& colors);

/// The nine progress-bar colours (idle, border, elapsed, remain, outro, ramp 1-3, elapsed ramp).
struct ProgressBarColors {
  static constexpr std::size_t kCount = 9;
  static const std::array<std::string_view, kCount> kKeys;  // "ProgressBarIdleColor" ...
  std::array<TColor, kCount> colors{};
};
/// For each section in order, each key read from category "skin" with the current value as the
/// default, so later sections override earlier ones.
void LoadProgressBarColors(IConfiguration& config, IConfiguration::Sections sections,
                           ProgressBarColors& colors);

}  // namespace kes::gui
