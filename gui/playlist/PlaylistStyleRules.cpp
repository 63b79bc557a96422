/*
 * Turns skin keys into style rules and works out from them a row's background colour and the font
 * of each text element. AddKey uses the end of a key to pick one of five lists, and
 * ParseStyleRulePrefix turns the words before it into the rule's conditions. RowColor and
 * CategoryFont start from a default and run through whole lists with MatchStyleRule, so a later
 * match overrides an earlier one and the order of adding matters. Adding only appends, so Clear
 * has to come first when a new set is to replace the old one.
 */
#include "gui/playlist/PlaylistStyleRules.h"

#include <cctype>

#include "core/object/Exceptions.h"
#include "core/tools/TextTools.h"
#include "core/types/Numbers.h"

namespace kes::gui {

namespace {

/// Takes the first member of E (in enumeration order) whose stored name (without the "ps",
/// "pit", ... prefix) starts `rest`.
template <class E>
bool TakeName(std::string_view& rest, E& out) {
  // Members are cast from their position, which relies on values numbered from 0 without gaps. An
  // empty name would start every text and is therefore skipped. Without a match both `rest` and
  // `out` stay as they were, so the caller can go on with the next kind of word.
  const std::size_t count = EnumCount<E>();
  for (std::size_t i = 0; i < count; ++i) {
    const E member = static_cast<E>(i);
    const std::string bare = StoredName(member);
    if (!bare.empty() && rest.starts_with(bare)) {
      rest.remove_prefix(bare.size());
      out = member;
      return true;
    }
  }
  return false;
}

bool TakeWord(std::string_view& rest, std::string_view word) {
  if (!rest.starts_with(word)) return false;
  rest.remove_prefix(word.size());
  return true;
}

bool SplitKey(std::string_view key, std::string_view suffix, std::string_view& prefix) {
  if (!key.ends_with(suffix)) return false;
  // A key that is nothing but the suffix leaves an empty prefix, which parses as a rule without
  // optional conditions.
  prefix = key.substr(0, key.size() - suffix.size());
  for (const char c : prefix)
    if (std::isspace(static_cast<unsigned char>(c)) != 0) return false;
  return true;
}

TColor ColorValue(std::string_view value) {
  try {
    return HTMLColorToColor(value, 0);
  } catch (const Exception&) {
    return 0;
  }
}

std::int32_t IntValue(std::string_view value) {
  std::int32_t out = 0;
  // Text that is not a number gives 0, and AddKey still stores the rule with that value.
  return TryStrToInt(value, out) ? out : 0;
}

}  // namespace

// Each step cuts its word off the front and is tried once, so "Alternate" is no longer looked for
// after "History" has been taken. Text left over at the end makes the result false, though `rule`
// has been overwritten by then.
bool ParseStyleRulePrefix(std::string_view prefix, bool fontAllowed, StyleRule& rule) {
  std::string_view rest = prefix;
  rule = StyleRule{};
  rule.alternate = TakeWord(rest, "Alternate");
  rule.history = TakeWord(rest, "History");
  rule.hasState = TakeName(rest, rule.state);
  rule.hasType = TakeName(rest, rule.type);
  rule.hasCategory = TakeName(rest, rule.category);
  if (fontAllowed) rule.hasFont = TakeName(rest, rule.font);
  return rest.empty();
}

bool MatchStyleRule(const StyleRule& rule, bool history, bool odd, TPlaylistFontCategory font,
                    TPlaylistItemCategory category, TPlaylistItemType type, TPlayerState state) {
  // History is compared outright: a rule without that word never applies to a history row. The
  // other conditions count only when the rule names them, and "Alternate" restricts a rule to odd
  // rows while its absence admits both.
  return rule.history == history && (!rule.alternate || odd) && (!rule.hasFont || rule.font == font) &&
         (!rule.hasCategory || rule.category == category) && (!rule.hasType || rule.type == type) &&
         (!rule.hasState || rule.state == state);
}

void PlaylistStyleRules::AddKey(std::string_view key, std::string_view value) {
  struct Kind {
    std::string_view suffix;
    std::vector<StyleRule>* list;
    bool font;
  };
  const Kind kinds[] = {{"RowColor", &rowColors_, false},
                        {"FontColor", &fontColors_, true},
                        {"FontSize", &fontSizes_, true},
                        {"FontName", &fontNames_, true},
                        {"FontStyle", &fontStyles_, true}};
  for (const Kind& kind : kinds) {
    std::string_view prefix;
    // None of the suffixes ends with another one, so at most one kind fits a key and the order of
    // the table does not matter.
    if (!SplitKey(key, kind.suffix, prefix)) continue;
    StyleRule rule;
    if (!ParseStyleRulePrefix(prefix, kind.font, rule)) return;
    if (kind.list == &rowColors_ || kind.list == &fontColors_)
      rule.number = ColorValue(value);
    else if (kind.list == &fontNames_)
      rule.text = std::string(value);
    else
      rule.number = IntValue(value);
    kind.list->push_back(std::move(rule));
    return;
  }
}

void PlaylistStyleRules::AddKeys(const Ref<IStrings>& values) {
  if (!values) return;
  for (int i = 0; i < values->GetCount(); ++i)
    AddKey(values->GetName(i), values->GetValueFromIndex(i));
}

void PlaylistStyleRules::Clear() {
  rowColors_.clear();
  fontColors_.clear();
  fontSizes_.clear();
  fontNames_.clear();
  fontStyles_.clear();
}

bool PlaylistStyleRules::AlternateShapesFonts() const noexcept {
  // The two colour lists are left out because a colour cannot change the height of a row.
  for (const std::vector<StyleRule>* list : {&fontSizes_, &fontNames_, &fontStyles_})
    for (const StyleRule& rule : *list)
      if (rule.alternate) return true;
  return false;
}

TColor PlaylistStyleRules::RowColor(const StyleRowFacts& row, bool fixedItemColors) const {
  TColor color = row.colored ? row.ownColor : kWhite;
  if (row.colored && fixedItemColors) return color;
  // Row colour keys are parsed without a font word, so the plfcTitle passed here has no effect.
  // With "RowColor" followed by "AlternateRowColor", an even row that is not history keeps the
  // first value and an odd one ends with the second.
  for (const StyleRule& rule : rowColors_)
    if (MatchStyleRule(rule, row.history, row.odd, plfcTitle, row.category, row.type, row.state))
      color = rule.number;
  return color;
}

FontDescription PlaylistStyleRules::CategoryFont(const StyleRowFacts& row, TPlaylistFontCategory font) const {
  FontDescription look;
  look.name = "Arial";
  look.color = row.history ? kGray : 0;
  look.size = (font == plfcBacktiming || font == plfcComment) ? 12 : 16;
  look.style = (font == plfcPlayerName || font == plfcBacktiming) ? kFontBold : 0;
  const auto matches = [&](const StyleRule& rule) {
    return MatchStyleRule(rule, row.history, row.odd, font, row.category, row.type, row.state);
  };
  // Every attribute has its own list, so the name may come from one rule and the size from
  // another; without a match the default set above stays.
  for (const StyleRule& rule : fontNames_)
    if (matches(rule)) look.name = rule.text;
  for (const StyleRule& rule : fontSizes_)
    if (matches(rule)) look.size = rule.number;
  for (const StyleRule& rule : fontColors_)
    if (matches(rule)) look.color = rule.number;
  for (const StyleRule& rule : fontStyles_)
    if (matches(rule)) look.style = rule.number;
  return look;
}

TPlaylistItemCategory GetItemCategory(const Ref<IPlaylistItem>& item) {
  if (!item) return picOther;
  if (Query<IFilePlaylistItem>(item)) return picFile;
  if (Query<IStreamPlaylistItem>(item)) return picStream;
  if (Query<IBreakPlaylistItem>(item)) return picBreak;
  if (Query<ICommandPlaylistItem>(item)) return picCommand;
  if (Query<IContainerPlaylistItem>(item)) return picContainer;
  if (Query<IDummyPlaylistItem>(item)) return picDummy;
  return picOther;
}

}  // namespace kes::gui
