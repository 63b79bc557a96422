#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kes {
struct IConfiguration;
class TMemIniFile;
}  // namespace kes

namespace kes::gui {

/// The range of every layout value (pixels), typed, dragged or read from a file.
constexpr int kLayoutMinValue = 0;
constexpr int kLayoutMaxValue = 5000;
/// The layout file's category and the four keys of each object's section, in this order.
constexpr const char* kLayoutCategory = "layout";
constexpr std::array<const char*, 4> kLayoutKeys{"Left", "Top", "Width", "Height"};

/// Where one placed object sits, in its parent's coordinates (pixels). Plain value.
struct LayoutBounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  /// The value of key `index` of kLayoutKeys (0 Left ... 3 Height).
  int& At(std::size_t index);
  int At(std::size_t index) const;
  bool operator==(const LayoutBounds&) const = default;
};

int ClampLayoutValue(std::int64_t value) noexcept;

/// The place of an object that the layout file does not name: 20 pixels further right and down
/// for every object placed before it, 200 x 100.
LayoutBounds CascadedBounds(int placedBefore) noexcept;

/// The bounds stored in `section` of the layout category; a key that is missing or not an
/// integer keeps its value from `current`, and every value is limited to the layout range.
LayoutBounds ReadLayoutBounds(IConfiguration& config, std::string_view section, const LayoutBounds& current);
void WriteLayoutBounds(IConfiguration& config, std::string_view section, const LayoutBounds& bounds);

/// The nine handles around an object: 0 to 7 are the corners and edge middles clockwise from
/// the top left, 8 is the centre handle that moves the whole object.
constexpr int kHandleCount = 9;
constexpr int kMoveHandle = 8;
constexpr int kEdgeHandleSize = 5;
constexpr int kMoveHandleSize = 8;

/// The mouse cursor a handle shows.
enum class HandleCursor { DiagonalNwSe, Vertical, DiagonalNeSw, Horizontal, Move };

/// A handle's square: top-left corner in the object's parent coordinates and the side length.
struct HandleRect {
  int x = 0;
  int y = 0;
  int size = 0;
  bool operator==(const HandleRect&) const = default;
};

HandleRect PlaceHandle(int handle, const LayoutBounds& bounds) noexcept;
HandleCursor CursorOfHandle(int handle) noexcept;

/// The bounds after handle `handle` was dragged by (dx, dy) pixels from where it was pressed,
/// `start` being the bounds at the press. The edges the handle stands for follow the cursor;
/// an edge stops at the opposite edge (no negative size) and every value stays in the layout
/// range. Handle 8 moves the whole object and keeps its size.
LayoutBounds DragHandle(int handle, const LayoutBounds& start, int dx, int dy) noexcept;

/// Where `name` goes into the list sorted by name (byte order, so case-sensitive): before the
/// first name that is not smaller, so an equal name goes before the existing one.
std::size_t SortedInsertIndex(const std::vector<std::string>& names, std::string_view name);

/// What importing a layout file does to the placed objects: their new bounds (same order as the
/// objects given) and what the file held that could not be taken as it stood.
struct LayoutImport {
  std::vector<LayoutBounds> bounds;
  int notIntegers = 0;      ///< values left as they were because they are no integer
  int limited = 0;          ///< values brought into the layout range
  int unknownSections = 0;  ///< sections that name no placed object, ignored
  bool Clean() const noexcept { return notIntegers == 0 && limited == 0 && unknownSections == 0; }
};

/// The import of `file` onto `objects` (name and current bounds): every object takes the four
/// values of its section (names compared as INI names are); a missing section or key keeps the
/// current value, and so does a value that is no integer.
LayoutImport PlanLayoutImport(const TMemIniFile& file,
                              const std::vector<std::pair<std::string, LayoutBounds>>& objects);

/// The one message that tells what an import could not take as it stood; empty when it was clean.
std::string LayoutImportReport(const LayoutImport& import);

}  // namespace kes::gui
