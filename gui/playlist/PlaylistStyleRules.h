#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IStrings.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/KestrovaTypes.h"
#include "gui/base/GUITypes.h"

/// The skin's style rules of the playlist view: a key is a prefix of condition words followed
/// by "RowColor", "FontColor", "FontSize", "FontName" or "FontStyle". Qt-free; plain values,
/// any thread (one view's rules are read and used in the GUI thread).
namespace kes::gui {

/// One rule: the tests it applies (history always) and its value.
struct StyleRule {
  bool alternate = false;
  bool history = false;
  bool hasState = false;
  bool hasType = false;
  bool hasCategory = false;
  bool hasFont = false;
  TPlayerState state = psEmpty;
  TPlaylistItemType type = pitUnknown;
  TPlaylistItemCategory category = picOther;
  TPlaylistFontCategory font = plfcTitle;
  std::int32_t number = 0;  ///< colour, size or style bits
  std::string text;         ///< font name
};

/// True when the whole prefix is recognised: "Alternate", "History", a player state, an item
/// type, an item category and (when `fontAllowed`) a font category, each optional, in this order.
bool ParseStyleRulePrefix(std::string_view prefix, bool fontAllowed, StyleRule& rule);

/// What rules are matched against for one row.
struct StyleRowFacts {
  bool history = false;
  bool odd = false;
  TPlaylistItemCategory category = picOther;
  TPlaylistItemType type = pitUnknown;
  TPlayerState state = psEmpty;  ///< psPFL / psNext already resolved
  bool colored = false;          ///< the item carries its own colour
  TColor ownColor = 0;
};

bool MatchStyleRule(const StyleRule& rule, bool history, bool odd, TPlaylistFontCategory font,
                    TPlaylistItemCategory category, TPlaylistItemType type, TPlayerState state);

inline constexpr TColor kWhite = 0xFFFFFF;
inline constexpr TColor kGray = 0x808080;

/// The five rule lists of one view, in the skin's key order.
class PlaylistStyleRules {
 public:
  /// Appends the rule of one skin key (ignored when its prefix is not recognised). A colour
  /// that is neither "#RRGGBB" nor an integer becomes black.
  void AddKey(std::string_view key, std::string_view value);
  /// Every "key=value" line of `values` in order (as ReadSectionValuesEx answers them).
  void AddKeys(const Ref<IStrings>& values);
  void Clear();

  /// The background of a row: the item's own colour when coloured, else white; then each
  /// matching row rule in order replaces it, unless the item is coloured and `fixedItemColors`.
  TColor RowColor(const StyleRowFacts& row, bool fixedItemColors) const;
  /// The font of one text element: built-in defaults, then the matching name, size, colour and
  /// style rules in order.
  FontDescription CategoryFont(const StyleRowFacts& row, TPlaylistFontCategory font) const;

  /// Whether a row's place (odd or even) can change its font sizes, names or styles, and so its
  /// height.
  bool AlternateShapesFonts() const noexcept;

  std::size_t RuleCount() const noexcept {
    return rowColors_.size() + fontColors_.size() + fontSizes_.size() + fontNames_.size() +
           fontStyles_.size();
  }

 private:
  std::vector<StyleRule> rowColors_, fontColors_, fontSizes_, fontNames_, fontStyles_;
};

/// The item category the rules test: the first kind in the order file, stream, break, command,
/// container, dummy that the item supports; picOther for any other and for none.
TPlaylistItemCategory GetItemCategory(const Ref<IPlaylistItem>& item);

}  // namespace kes::gui
