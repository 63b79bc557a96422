/*
 * Turns stored numbers, handle drags and imported files into object bounds, working on plain
 * values without touching a widget. Bounds that are read, dragged or imported pass through one
 * clamp, which takes 64-bit input so that the sums before it cannot overflow an int. Reading,
 * writing and importing walk the key table by index and rely on the bounds giving their fields in
 * that same order. An import is only planned here: the caller gets new bounds and counts, and
 * applies them itself.
 */
#include "gui/main/LayoutGeometry.h"

#include <algorithm>

#include "core/config/IniFileConfiguration.h"
#include "core/config/MemIniFile.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"

namespace kes::gui {

// The case order has to match kLayoutKeys, or values would be stored under the wrong key. An index
// above 3 gives the height rather than an error.
int& LayoutBounds::At(std::size_t index) {
  switch (index) {
    case 0:
      return left;
    case 1:
      return top;
    case 2:
      return width;
    default:
      return height;
  }
}

int LayoutBounds::At(std::size_t index) const {
  // The other overload only picks a field and writes nothing, so casting const away here changes
  // nothing.
  return const_cast<LayoutBounds&>(*this).At(index);
}

int ClampLayoutValue(std::int64_t value) noexcept {
  return static_cast<int>(std::clamp<std::int64_t>(value, kLayoutMinValue, kLayoutMaxValue));
}

LayoutBounds CascadedBounds(int placedBefore) noexcept {
  // With 3 objects placed before, the offset is 60; from 250 on it stays at 5000, so later objects
  // share one place.
  const int offset = ClampLayoutValue(std::int64_t{20} * placedBefore);
  return {offset, offset, 200, 100};
}

LayoutBounds ReadLayoutBounds(IConfiguration& config, std::string_view section, const LayoutBounds& current) {
  LayoutBounds bounds = current;
  // The fallback from `current` goes through the clamp as well, so an out-of-range current value
  // does not survive a missing key.
  for (std::size_t k = 0; k < kLayoutKeys.size(); ++k)
    bounds.At(k) =
        ClampLayoutValue(config.ReadInteger(kLayoutCategory, section, kLayoutKeys[k], current.At(k)));
  return bounds;
}

// Values go out as given; limiting them is left to whoever made `bounds` and to the next read.
void WriteLayoutBounds(IConfiguration& config, std::string_view section, const LayoutBounds& bounds) {
  for (std::size_t k = 0; k < kLayoutKeys.size(); ++k)
    config.WriteInteger(kLayoutCategory, section, kLayoutKeys[k], bounds.At(k));
}

HandleRect PlaceHandle(int handle, const LayoutBounds& b) noexcept {
  // The edge handles are centred on their corner or edge middle (2 pixels either side of it).
  const int l = b.left - 2, t = b.top - 2;
  // With left 100 and width 200, cx is 198 and the 5 pixel square covers 198 to 202, centred on
  // 200. Results are not clamped: an object at left 0 has its left handles at -2.
  const int cx = b.left + b.width / 2 - 2, cy = b.top + b.height / 2 - 2;
  const int r = b.left + b.width - 2, bottom = b.top + b.height - 2;
  switch (handle) {
    case 0:
      return {l, t, kEdgeHandleSize};
    case 1:
      return {cx, t, kEdgeHandleSize};
    case 2:
      return {r, t, kEdgeHandleSize};
    case 3:
      return {r, cy, kEdgeHandleSize};
    case 4:
      return {r, bottom, kEdgeHandleSize};
    case 5:
      return {cx, bottom, kEdgeHandleSize};
    case 6:
      return {l, bottom, kEdgeHandleSize};
    case 7:
      return {l, cy, kEdgeHandleSize};
    default:
      return {b.left + b.width / 2 - 4, b.top + b.height / 2 - 4, kMoveHandleSize};
  }
}

// Opposite handles (n and n + 4) lie on the same drag axis and so share a cursor.
HandleCursor CursorOfHandle(int handle) noexcept {
  switch (handle) {
    case 0:
    case 4:
      return HandleCursor::DiagonalNwSe;
    case 1:
    case 5:
      return HandleCursor::Vertical;
    case 2:
    case 6:
      return HandleCursor::DiagonalNeSw;
    case 3:
    case 7:
      return HandleCursor::Horizontal;
    default:
      return HandleCursor::Move;
  }
}

namespace {

/// Which edges a handle drags: left, top, right, bottom.
struct Edges {
  bool left, top, right, bottom;
};

// A corner drags two edges, an edge middle one. Left and right are never both set, nor top and
// bottom, so at most one helper changes each size in DragHandle.
Edges EdgesOfHandle(int handle) noexcept {
  switch (handle) {
    case 0:
      return {true, true, false, false};
    case 1:
      return {false, true, false, false};
    case 2:
      return {false, true, true, false};
    case 3:
      return {false, false, true, false};
    case 4:
      return {false, false, true, true};
    case 5:
      return {false, false, false, true};
    case 6:
      return {true, false, false, true};
    case 7:
      return {true, false, false, false};
    default:
      return {false, false, false, false};
  }
}

/// Moves the near edge (`origin`) of one axis by `delta`; the far edge stays where it is.
void MoveNearEdge(int& origin, int& size, int delta) {
  const std::int64_t far = std::int64_t{origin} + size;
  // The upper limit is the far edge, so the size cannot turn negative: origin 100, size 50 and
  // delta 80 give origin 150, size 0. At the lower limit the size grows only by the distance
  // really moved: origin 10, size 50 and delta -30 give origin 0, size 60.
  const std::int64_t moved = std::clamp<std::int64_t>(std::int64_t{origin} + delta, kLayoutMinValue,
                                                      std::min<std::int64_t>(far, kLayoutMaxValue));
  origin = static_cast<int>(moved);
  size = ClampLayoutValue(far - moved);
}

/// Moves the far edge of one axis by `delta`; it never passes the near edge.
void MoveFarEdge(int& size, int delta) {
  size = ClampLayoutValue(std::int64_t{size} + delta);
}

}  // namespace

LayoutBounds DragHandle(int handle, const LayoutBounds& start, int dx, int dy) noexcept {
  // Works from the bounds at the press, so dx and dy must be the whole distance since then, not
  // the last step.
  LayoutBounds b = start;
  if (handle == kMoveHandle) {
    b.left = ClampLayoutValue(std::int64_t{start.left} + dx);
    b.top = ClampLayoutValue(std::int64_t{start.top} + dy);
    return b;
  }
  const Edges edges = EdgesOfHandle(handle);
  if (edges.left) MoveNearEdge(b.left, b.width, dx);
  if (edges.top) MoveNearEdge(b.top, b.height, dy);
  if (edges.right) MoveFarEdge(b.width, dx);
  if (edges.bottom) MoveFarEdge(b.height, dy);
  return b;
}

std::size_t SortedInsertIndex(const std::vector<std::string>& names, std::string_view name) {
  // The binary search needs `names` already sorted in this same order. "Player" goes to index 1 in
  // {"Browser", "Toolbar"}; a name greater than all others gives the list's size.
  return static_cast<std::size_t>(
      std::lower_bound(names.begin(), names.end(), name,
                       [](const std::string& existing, std::string_view n) { return existing < n; }) -
      names.begin());
}

LayoutImport PlanLayoutImport(const TMemIniFile& file,
                              const std::vector<std::pair<std::string, LayoutBounds>>& objects) {
  LayoutImport import;
  for (const auto& [name, current] : objects) {
    LayoutBounds bounds = current;
    for (std::size_t k = 0; k < kLayoutKeys.size(); ++k) {
      const std::optional<std::string> stored = file.Get(name, kLayoutKeys[k]);
      // A missing key is normal for a partial file and is not counted.
      if (!stored) continue;
      const std::optional<std::int32_t> value = ParseIniInteger(UnquoteIniValue(*stored, ""));
      if (!value) {
        ++import.notIntegers;
        continue;
      }
      bounds.At(k) = ClampLayoutValue(*value);
      // A stored 6000 becomes 5000 and is counted; a value already in range compares equal and is
      // not.
      if (bounds.At(k) != *value) ++import.limited;
    }
    import.bounds.push_back(bounds);
  }
  // The opposite direction of the loop above: sections are checked against the objects, with INI
  // name comparison instead of the byte order used for sorting.
  for (const std::string& section : file.SectionNames()) {
    const bool known = std::any_of(objects.begin(), objects.end(),
                                   [&](const auto& object) { return IniNameEquals(object.first, section); });
    if (!known) ++import.unknownSections;
  }
  return import;
}

std::string LayoutImportReport(const LayoutImport& import) {
  if (import.Clean()) return {};
  // The range is written out in the text, so it has to be changed together with kLayoutMinValue
  // and kLayoutMaxValue.
  return TrFormat(
      "The layout file was imported with exceptions: %s value(s) that are no integer were left as they were, "
      "%s value(s) were limited to 0 to 5000, %s section(s) that name no object of this window were ignored.",
      {std::to_string(import.notIntegers), std::to_string(import.limited),
       std::to_string(import.unknownSections)});
}

}  // namespace kes::gui
