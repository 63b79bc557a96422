/*
 * Stores GUI settings through IConfiguration and reads them back: option sets as one on/off key
 * per member, display modes by name, window placements, tree column layouts and skin colours. The
 * public option functions are thin wrappers over two set templates, which take their key names
 * from KeyOf. Loaders start from the caller's default or current values and replace what the
 * configuration supplies; column data is also checked, because it is used to index vectors.
 * ClampToScreens works without the configuration and brings a rectangle back onto a screen.
 * Nothing is remembered between calls.
 */
#include "gui/base/GUIOptions.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace kes::gui {

namespace {

// Loading and saving both build their key here, so the two cannot drift apart. Player buttons have
// a key function of their own; other enums use the stored name. The choice is made at compile
// time.
template <class E>
std::string KeyOf(E member, std::string_view prefix) {
  if constexpr (std::is_same_v<E, TPlayerButton>) {
    return std::string(prefix) + GetPlayerButtonKey(member);
  } else {
    return std::string(prefix) + StoredName(member);
  }
}

// Accepts a whole decimal number with spaces around it and nothing else: " 12 " gives 12, while
// "12px", "+5", an empty text or a value too large for int give nothing.
std::optional<int> ParseInt(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// An empty text has no parts rather than one empty part, so a missing key counts as "no entries"
// and raises no warning. "80,,90" has three parts, the middle one empty. The parts are views into
// `text`, which must stay alive as long as they are used.
std::vector<std::string_view> SplitComma(std::string_view text) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

// The counterpart of SplitComma: 80, 0 and 120 become "80,0,120", and an empty list becomes an
// empty text.
std::string JoinInts(const std::vector<int>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(values[i]);
  }
  return out;
}

// Without a logger the entries are ignored silently. Callers collect the bad entries of a key
// first, so a key is reported once however many entries fail.
void Warn(ILogger* log, const std::string& key, std::string_view section) {
  if (log)
    log->SystemLog(TLogCategory::lcWarning,
                   "Ignoring invalid entries of \"" + key + "\" in section \"" + std::string(section) + "\"");
}

// The shared area in pixels, 0 when the rectangles only touch. Both extents must be positive,
// since two negative ones would multiply to a positive area for rectangles that lie apart
// diagonally.
std::int64_t Overlap(const PixelRect& a, const PixelRect& b) {
  const std::int64_t w = std::min(a.left + a.width, b.left + b.width) - std::max(a.left, b.left);
  const std::int64_t h = std::min(a.top + a.height, b.top + b.height) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The right and bottom edges are exclusive: a screen at 0 with width 1920 holds x from 0 to 1919.
bool Contains(const PixelRect& r, int x, int y) {
  return x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
}

// Measured to the nearest pixel inside the rectangle, and 0 within it. For left 0 and width 100, x
// = 110 is 110 - 99 = 11 away. The square root is left out because only the order of distances
// matters.
std::int64_t DistanceSquared(const PixelRect& r, int x, int y) {
  const std::int64_t dx = x < r.left ? r.left - x : (x >= r.left + r.width ? x - (r.left + r.width - 1) : 0);
  const std::int64_t dy = y < r.top ? r.top - y : (y >= r.top + r.height ? y - (r.top + r.height - 1) : 0);
  return dx * dx + dy * dy;
}

}  // namespace

// The default is applied per member, so a section that stores just some of the keys takes the
// others from `def`. The loop casts each index to the enum, which requires members numbered from 0
// without gaps.
template <class E>
EnumSet<E> ReadGuiOptionSet(IConfiguration& config, std::string_view category, std::string_view section,
                            EnumSet<E> def, std::string_view keyPrefix) {
  EnumSet<E> result;
  for (std::size_t i = 0; i < EnumCount<E>(); ++i) {
    const auto member = static_cast<E>(i);
    if (config.ReadOnOff(category, section, KeyOf(member, keyPrefix), def.Contains(member)))
      result.Include(member);
  }
  return result;
}

// Members outside `mask` are not written, so their stored keys keep their value, whatever `value`
// says about them. A member in the mask but not in `value` is stored as off.
template <class E>
void WriteGuiOptionSet(IConfiguration& config, std::string_view category, std::string_view section,
                       EnumSet<E> mask, EnumSet<E> value, std::string_view keyPrefix) {
  for (std::size_t i = 0; i < EnumCount<E>(); ++i) {
    const auto member = static_cast<E>(i);
    if (mask.Contains(member))
      config.WriteOnOff(category, section, KeyOf(member, keyPrefix), value.Contains(member));
  }
}

// Each use defines a load and save pair for one option set with no key prefix. The save passes
// every member as the mask, so it rewrites the whole set, unlike the player functions below, whose
// callers choose the mask.
#define KES_GUI_OPTIONS(Load, Save, Set, E)                                             \
  Set Load(IConfiguration& c, std::string_view cat, std::string_view sec, Set def) {    \
    return ReadGuiOptionSet<E>(c, cat, sec, def);                                       \
  }                                                                                     \
  void Save(IConfiguration& c, std::string_view cat, std::string_view sec, Set value) { \
    WriteGuiOptionSet<E>(c, cat, sec, AllMembers<E>(), value);                          \
  }
KES_GUI_OPTIONS(LoadMainFormOptions, SaveMainFormOptions, TMainFormOptions, TMainFormOption)
KES_GUI_OPTIONS(LoadPlaylistGUIOptions, SavePlaylistGUIOptions, TPlaylistGUIOptions, TPlaylistGUIOption)
KES_GUI_OPTIONS(LoadControlBarOptions, SaveControlBarOptions, TControlBarOptions, TControlBarOption)
KES_GUI_OPTIONS(LoadCartwallEmbeddedOptions, SaveCartwallEmbeddedOptions, TCartwallEmbeddedOptions,
                TCartwallEmbeddedOption)
KES_GUI_OPTIONS(LoadCartwallWindowOptions, SaveCartwallWindowOptions, TCartwallWindowOptions,
                TCartwallWindowOption)
KES_GUI_OPTIONS(LoadCartwallOptions, SaveCartwallOptions, TCartwallOptions, TCartwallOption)
KES_GUI_OPTIONS(LoadBrowserOptions, SaveBrowserOptions, TBrowserOptions, TBrowserOption)
#undef KES_GUI_OPTIONS

TPlayerOptions LoadPlayerOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                                 TPlayerOptions def) {
  return ReadGuiOptionSet<TPlayerOption>(c, cat, sec, def);
}
void SavePlayerOptions(IConfiguration& c, std::string_view cat, std::string_view sec, TPlayerOptions mask,
                       TPlayerOptions value) {
  WriteGuiOptionSet<TPlayerOption>(c, cat, sec, mask, value);
}
TPlayerButtons LoadPlayerButtons(IConfiguration& c, std::string_view cat, std::string_view sec,
                                 TPlayerButtons def) {
  return ReadGuiOptionSet<TPlayerButton>(c, cat, sec, def);
}
void SavePlayerButtons(IConfiguration& c, std::string_view cat, std::string_view sec, TPlayerButtons mask,
                       TPlayerButtons value) {
  WriteGuiOptionSet<TPlayerButton>(c, cat, sec, mask, value);
}
// The prefix keeps the keys of several progress bars apart when they share a section; loading and
// saving must use the same one.
TProgressBarOptions LoadProgressBarOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                                           std::string_view keyPrefix, TProgressBarOptions def) {
  return ReadGuiOptionSet<TProgressBarOption>(c, cat, sec, def, keyPrefix);
}
void SaveProgressBarOptions(IConfiguration& c, std::string_view cat, std::string_view sec,
                            std::string_view keyPrefix, TProgressBarOptions mask, TProgressBarOptions value) {
  WriteGuiOptionSet<TProgressBarOption>(c, cat, sec, mask, value, keyPrefix);
}

// The names are compared exactly, including case. A missing key reads as the default's own name
// and a text that matches no mode ends at `def` too, without a warning.
TPlayerDisplayMode LoadPlayerDisplayMode(IConfiguration& c, std::string_view cat, std::string_view sec,
                                         std::string_view key, TPlayerDisplayMode def) {
  const std::string text = c.ReadString(cat, sec, key, StoredName(def));
  for (std::size_t i = 0; i < EnumCount<TPlayerDisplayMode>(); ++i) {
    const auto mode = static_cast<TPlayerDisplayMode>(i);
    if (StoredName(mode) == text) return mode;
  }
  return def;
}
void SavePlayerDisplayMode(IConfiguration& c, std::string_view cat, std::string_view sec,
                           std::string_view key, TPlayerDisplayMode value) {
  c.WriteString(cat, sec, key, StoredName(value));
}

// The rectangle is written even for a maximized window, so its normal bounds are there to return
// to after a restart.
void SaveWindowPlacement(IConfiguration& config, std::string_view window, const WindowPlacement& placement) {
  config.WriteInteger(ccPosition, window, "Left", placement.normal.left);
  config.WriteInteger(ccPosition, window, "Top", placement.normal.top);
  config.WriteInteger(ccPosition, window, "Width", placement.normal.width);
  config.WriteInteger(ccPosition, window, "Height", placement.normal.height);
  config.WriteOnOff(ccPosition, window, "Maximized", placement.maximized);
}

// Each of the five values falls back on its own, so a section with only "Left" moves the window
// and keeps its size. The numbers are not checked here; fitting them to the present monitors is
// the separate step of ClampToScreens.
WindowPlacement LoadWindowPlacement(IConfiguration& config, std::string_view window,
                                    const WindowPlacement& current, bool maximizedByDefault) {
  WindowPlacement p;
  p.normal.left = config.ReadInteger(ccPosition, window, "Left", current.normal.left);
  p.normal.top = config.ReadInteger(ccPosition, window, "Top", current.normal.top);
  p.normal.width = config.ReadInteger(ccPosition, window, "Width", current.normal.width);
  p.normal.height = config.ReadInteger(ccPosition, window, "Height", current.normal.height);
  p.maximized = config.ReadOnOff(ccPosition, window, "Maximized", maximizedByDefault);
  return p;
}

// Leaves a window alone when its four corners are visible, even on different screens, so one that
// spans two monitors keeps its place. Otherwise it is fitted into the screen it overlaps most, or
// the nearest one if it overlaps none. Without screens the rectangle comes back unchanged.
PixelRect ClampToScreens(const PixelRect& window, const std::vector<PixelRect>& screens) {
  if (screens.empty()) return window;
  // These are the last pixels inside the window: left 100 and width 50 give 149. A width or height
  // below 1 counts as a single pixel, so the corners never lie to the left of or above the origin.
  const int right = window.left + std::max(window.width, 1) - 1;
  const int bottom = window.top + std::max(window.height, 1) - 1;
  auto onSome = [&](int x, int y) {
    return std::any_of(screens.begin(), screens.end(), [&](const PixelRect& s) { return Contains(s, x, y); });
  };
  if (onSome(window.left, window.top) && onSome(right, window.top) && onSome(window.left, bottom) &&
      onSome(right, bottom))
    return window;
  const PixelRect* best = nullptr;
  std::int64_t bestOverlap = 0;
  for (const PixelRect& s : screens) {
    const std::int64_t o = Overlap(window, s);
    // Starting from 0 with a strict comparison leaves `best` null when no screen is touched; on
    // equal overlap the earlier screen wins.
    if (o > bestOverlap) {
      bestOverlap = o;
      best = &s;
    }
  }
  if (!best) {
    // Distance is taken from the window's centre. The list is not empty here, so the loop finds a
    // screen and `best` can be dereferenced below.
    const int cx = window.left + window.width / 2, cy = window.top + window.height / 2;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (const PixelRect& s : screens) {
      const std::int64_t d = DistanceSquared(s, cx, cy);
      if (d < bestDistance) {
        bestDistance = d;
        best = &s;
      }
    }
  }
  PixelRect out = window;
  // The size is limited before the position, because the position's upper bound uses the new size
  // and would fall below the lower bound for a window wider than the screen. On a screen from 0
  // with width 1920, a window at 1800 with width 400 keeps its width and moves to 1520. Screens
  // need a width and height of at least 1.
  out.width = std::clamp(window.width, 1, best->width);
  out.height = std::clamp(window.height, 1, best->height);
  out.left = std::clamp(window.left, best->left, best->left + best->width - out.width);
  out.top = std::clamp(window.top, best->top, best->top + best->height - out.height);
  return out;
}

// The prefix lets several trees share one section. A tree without sort glyphs leaves the sort keys
// as they are.
void SaveTreeColumnState(IConfiguration& config, std::string_view category, std::string_view section,
                         std::string_view prefix, const TreeColumnState& state) {
  const std::string p(prefix);
  config.WriteString(category, section, p + "ColumnWidths", JoinInts(state.widths));
  config.WriteString(category, section, p + "ColumnOrder", JoinInts(state.order));
  if (state.sortGlyphs) {
    config.WriteInteger(category, section, p + "SortColumn", state.sortColumn);
    config.WriteString(category, section, p + "SortDirection", state.ascending ? "Ascending" : "Descending");
  }
}

// Begins with a copy of `current` and overrides it entry by entry, so a short or partly invalid
// list still applies its good entries.
TreeColumnState LoadTreeColumnState(IConfiguration& config, std::string_view category,
                                    std::string_view section, std::string_view prefix,
                                    const TreeColumnState& current, ILogger* log) {
  const std::string p(prefix);
  TreeColumnState state = current;
  // The number of current widths defines how many columns exist; the order and the sort column are
  // checked against it as well.
  const int count = static_cast<int>(current.widths.size());

  const std::string widthsKey = p + "ColumnWidths";
  const std::string widths = config.ReadString(category, section, widthsKey, "");
  bool bad = false;
  const auto widthEntries = SplitComma(widths);
  for (std::size_t i = 0; i < widthEntries.size(); ++i) {
    const std::optional<int> w = ParseInt(widthEntries[i]);
    // The index test protects the write to `widths`. With three columns, "80,x,120,50" sets the
    // first to 80 and the third to 120, keeps the second, drops the fourth entry and warns once.
    if (!w || *w < 0 || *w > 100000 || static_cast<int>(i) >= count) {
      bad = true;
      continue;
    }
    state.widths[i] = *w;
  }
  if (bad) Warn(log, widthsKey, section);

  const std::string orderKey = p + "ColumnOrder";
  const std::string order = config.ReadString(category, section, orderKey, "");
  bad = false;
  std::vector<int> newOrder = state.order;
  // An order of the wrong length is replaced by 0, 1, 2 and so on. One of the right length is used
  // as it is, so it must already hold each column exactly once, or the search in the loop below
  // would find nothing to erase.
  if (newOrder.size() != static_cast<std::size_t>(count)) {
    newOrder.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
      newOrder[static_cast<std::size_t>(i)] = i;
  }
  const auto orderEntries = SplitComma(order);
  std::vector<bool> placed(static_cast<std::size_t>(count), false);
  // With columns 0,1,2,3 the text "3,1" gives 3,0,1,2 and then 3,1,0,2: unlisted columns follow in
  // their former sequence. A rejected entry still uses up its position, so "9,2" puts column 2 at
  // position 1. The range tests come before the lookup in `placed`, which they keep in bounds.
  for (std::size_t i = 0; i < orderEntries.size(); ++i) {
    const std::optional<int> column = ParseInt(orderEntries[i]);
    // A column placed by an earlier entry would be pulled away from its place again.
    if (!column || *column < 0 || *column >= count || static_cast<int>(i) >= count ||
        placed[static_cast<std::size_t>(*column)]) {
      bad = true;
      continue;
    }
    // Entry i moves that column to display position i.
    newOrder.erase(std::find(newOrder.begin(), newOrder.end(), *column));
    // After the erase the list is one shorter, so the largest index, count - 1, is its end and
    // still a valid place to insert.
    newOrder.insert(newOrder.begin() + static_cast<std::ptrdiff_t>(i), *column);
    placed[static_cast<std::size_t>(*column)] = true;
  }
  if (bad) Warn(log, orderKey, section);
  state.order = std::move(newOrder);

  if (state.sortGlyphs) {
    const std::string sortKey = p + "SortColumn";
    const int column = config.ReadInteger(category, section, sortKey, current.sortColumn);
    // -1 is accepted besides the real columns; anything else outside the range keeps the current
    // sort column and is logged.
    if (column >= -1 && column < count) {
      state.sortColumn = column;
    } else {
      Warn(log, sortKey, section);
    }
    // A missing direction reads as descending, whatever `current` says; a text that is neither
    // word keeps the current direction.
    const std::string direction = config.ReadString(category, section, p + "SortDirection", "Descending");
    if (direction == "Ascending") state.ascending = true;
    if (direction == "Descending") state.ascending = false;
  }
  return state;
}

// Name i is the key for `colors[i]`, so the sequence must agree with the indices by which the
// colours are used; swapping two names would swap two colours without any error.
const std::array<std::string_view, TreeColors::kCount> TreeColors::kKeys = {"BorderColor",
                                                                            "DisabledColor",
                                                                            "DropMarkColor",
                                                                            "DropTargetBorderColor",
                                                                            "DropTargetColor",
                                                                            "FocusedSelectionBorderColor",
                                                                            "FocusedSelectionColor",
                                                                            "GridLineColor",
                                                                            "HeaderHotColor",
                                                                            "HotColor",
                                                                            "SelectionRectangleBlendColor",
                                                                            "SelectionRectangleBorderColor",
                                                                            "TreeLineColor",
                                                                            "UnfocusedSelectionBorderColor",
                                                                            "UnfocusedSelectionColor"};

const std::array<std::string_view, ProgressBarColors::kCount> ProgressBarColors::kKeys = {
    "ProgressBarIdleColor",   "ProgressBarBorderColor", "ProgressBarElapsedColor",
    "ProgressBarRemainColor", "ProgressBarOutroColor",  "ProgressBarRamp1Color",
    "ProgressBarRamp2Color",  "ProgressBarRamp3Color",  "ProgressBarElapsedRampColor"};

// All sections go to ReadColorEx in a single call for each colour, and the colour already in
// `colors` is the fallback. Fill the structure with defaults before calling.
void LoadTreeSkinColors(IConfiguration& config, std::string_view category, IConfiguration::Sections sections,
                        TreeColors& colors) {
  for (std::size_t i = 0; i < TreeColors::kCount; ++i)
    colors.colors[i] = config.ReadColorEx(category, sections, TreeColors::kKeys[i], colors.colors[i]);
}

// Sections are applied in turn, each with the result so far as its fallback, so a later section
// overrides an earlier one. If the first sets the idle and border colours and the second only the
// border colour, the idle colour of the first remains.
void LoadProgressBarColors(IConfiguration& config, IConfiguration::Sections sections,
                           ProgressBarColors& colors) {
  for (const std::string& section : sections)
    for (std::size_t i = 0; i < ProgressBarColors::kCount; ++i)
      colors.colors[i] = config.ReadColor(ccSkin, section, ProgressBarColors::kKeys[i], colors.colors[i]);
}

}  // namespace kes::gui
