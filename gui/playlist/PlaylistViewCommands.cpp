/*
 * Parses remote command texts for one playlist view and decides which context menu entries are
 * shown or enabled. ParseViewCommand tries the fixed words first, then the two option patterns,
 * then the player load pattern, and leaves the command at None when nothing fits. NeedsFocusedRow
 * and NeedsExtraPfl classify the parsed command by what it requires before it can be carried out.
 * ComputePopupState is separate from this and derives each menu flag from the facts passed in. The
 * functions keep no state between calls.
 */
#include "gui/playlist/PlaylistViewCommands.h"

#include <array>
#include <charconv>
#include <optional>

#include "core/tools/RegExpr.h"
#include "core/tools/StringList.h"

namespace kes::gui {

namespace {

struct Word {
  const char* text;
  ViewCommand command;
};

// In the order they are tried: the first match wins.
constexpr std::array<Word, 14> kWords{{{"MOVE DOWN", ViewCommand::MoveDown},
                                       {"MOVE UP", ViewCommand::MoveUp},
                                       {"CURSOR UP", ViewCommand::CursorUp},
                                       {"CURSOR DOWN", ViewCommand::CursorDown},
                                       {"EDIT", ViewCommand::Edit},
                                       {"EVENTS", ViewCommand::Events},
                                       {"DELETE", ViewCommand::Delete},
                                       {"MARKASPLAYED", ViewCommand::MarkAsPlayed},
                                       {"RECYCLE", ViewCommand::Recycle},
                                       {"RECYCLE ALL", ViewCommand::RecycleAll},
                                       {"SKIPTOHERE", ViewCommand::SkipToHere},
                                       {"EXTRAPFL ON", ViewCommand::ExtraPflOn},
                                       {"EXTRAPFL OFF", ViewCommand::ExtraPflOff},
                                       {"EXTRAPFL ON/OFF", ViewCommand::ExtraPflToggle}}};

// Any text other than exactly "ON" or "OFF" counts as Toggle, which is how "ON/OFF" gets its
// meaning.
OptionSwitch SwitchOf(const std::string& word) {
  if (word == "ON") return OptionSwitch::On;
  if (word == "OFF") return OptionSwitch::Off;
  return OptionSwitch::Toggle;
}

/// The member whose stored name (the name without its prefix) equals `name`, case ignored.
template <class E>
std::optional<E> MemberNamed(const std::string& name, std::string (*nameOf)(E)) {
  for (std::size_t i = 0; i < EnumCount<E>(); ++i) {
    const auto member = static_cast<E>(i);
    if (SameTextAscii(nameOf(member), name)) return member;
  }
  return std::nullopt;
}

}  // namespace

ParsedViewCommand ParseViewCommand(const std::string& text, std::int32_t controlIndex) {
  ParsedViewCommand parsed;
  const std::string n = std::to_string(controlIndex + 1);
  // The index counts from 0 and the text from 1, so index 0 gives "^PLAYLIST 1 ". The closing
  // blank keeps this view from taking a command meant for playlist 12.
  const std::string prefix = "^PLAYLIST " + n + " ";
  TKestrovaRegExpr expr;
  expr.SetInputString(text);
  for (const Word& word : kWords) {
    // The "$" makes the whole text count, so "RECYCLE" does not swallow "RECYCLE ALL" although it
    // is tried earlier. The words go into the pattern unescaped; a new one containing a regular
    // expression character would need escaping.
    if (expr.ExecExpression(prefix + word.text + "$")) {
      parsed.command = word.command;
      return parsed;
    }
  }
  // For "ON/OFF" the alternative ON matches first but fails at "$", and the expression then goes
  // on to the longer alternative.
  if (expr.ExecExpression(prefix + R"(GUIOPTION\s+(.*)\s+(ON|OFF|ON/OFF)$)")) {
    if (const auto member = MemberNamed<TPlaylistGUIOption>(expr.Match(1), &GetPlaylistGUIOptionName)) {
      parsed.command = ViewCommand::GuiOption;
      parsed.guiOption = *member;
      parsed.mode = SwitchOf(expr.Match(2));
    }
    // Once the pattern has matched, the text is settled: an unknown option name returns None here
    // without trying the patterns below.
    return parsed;
  }
  if (expr.ExecExpression(prefix + R"(PROGRESSBAR\s+(.*)\s+(ON|OFF|ON/OFF)$)")) {
    if (const auto member = MemberNamed<TProgressBarOption>(expr.Match(1), &GetProgressBarOptionName)) {
      parsed.command = ViewCommand::ProgressBarOption;
      parsed.barOption = *member;
      parsed.mode = SwitchOf(expr.Match(2));
    }
    return parsed;
  }
  // Every digit of the player number counts and nothing may follow: "PLAYER 1-1 LOADX" is no
  // command, and decks from 10 on are reachable.
  if (expr.ExecExpression("^PLAYER " + n + R"(-(\d+) LOAD$)")) {
    // The digits are kept in a local string because from_chars works on pointers into it.
    const std::string digits = expr.Match(1);
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // A number too large for 32 bits sets `error`, and 0 is refused because it would become deck
    // -1. "PLAYER 1-10 LOAD" sent to control 0 gives player 9.
    if (error == std::errc() && end == digits.data() + digits.size() && number >= 1) {
      parsed.command = ViewCommand::LoadPlayer;
      parsed.player = number - 1;
    }
  }
  return parsed;
}

bool NeedsFocusedRow(ViewCommand command) {
  // A command added to the enumeration falls into the default and counts as needing no focus until
  // it is listed here.
  switch (command) {
    case ViewCommand::MoveDown:
    case ViewCommand::MoveUp:
    case ViewCommand::Edit:
    case ViewCommand::Events:
    case ViewCommand::Delete:
    case ViewCommand::ExtraPflOn:
    case ViewCommand::ExtraPflOff:
    case ViewCommand::ExtraPflToggle:
    case ViewCommand::LoadPlayer:
      return true;
    default:
      return false;
  }
}

bool NeedsExtraPfl(ViewCommand command) {
  return command == ViewCommand::ExtraPflOn || command == ViewCommand::ExtraPflOff ||
         command == ViewCommand::ExtraPflToggle;
}

PopupState ComputePopupState(const PopupFacts& f) {
  PopupState s;
  const std::int32_t n = f.selected;
  // Pre-listen entries need both the feature and the editor window; either one missing hides them
  // all.
  const bool pfl = f.features.Contains(mfExtraPFL) && f.hasPflEditor;
  const bool mixdown = f.features.Contains(mfMixdown);
  const bool properties = f.features.Contains(mfProperties);
  s.automationVisible = f.allowAutomation;
  s.automationChecked = f.automation;
  s.deleteVisible = f.focused;
  s.copyEnabled = f.focused;
  s.cutEnabled = f.focused;
  s.pasteEnabled = f.canPaste;
  // This flag and the next are independent, so a selection mixing history and other items shows
  // both entries.
  s.markAsPlayedVisible = f.anySelectedNotHistory;
  s.recycleVisible = f.anySelectedHistory;
  s.playlistMixdownVisible = mixdown && !f.controlEmpty;
  s.mixdownSelectionVisible = mixdown && n > 0;
  s.propertiesVisible = properties && f.hasItemEditor && n == 1;
  s.massEditVisible = properties && f.hasMassEdit && n > 1;
  s.itemOptionsVisible = n == 1 && !f.anySelectedHistory;
  s.skipToHereVisible = n == 1;
  // With several rows selected the entry shows whatever the focused item is; with one or none the
  // focused item has to be playable. Three selected rows thus give "Selection PFL" even when the
  // focused one cannot play.
  s.pflVisible = pfl && (n > 1 || f.focusedPlayable);
  s.pflCaption = n < 2 ? "PFL" : "Selection PFL";
  s.playlistPflVisible = pfl && !f.controlEmpty;
  s.containersVisible = n > 0;
  s.optionMenusVisible = f.features.Contains(mfRuntimePlaylistOptions);
  return s;
}

}  // namespace kes::gui
