#pragma once

#include <cstdint>
#include <string>

#include "core/types/KestrovaEnums.h"
#include "gui/base/GUITypes.h"

/// What the playlist view makes of remote commands and when its context menu shows which
/// entries: Qt-free, any thread, tested with plain tables.
namespace kes::gui {

/// The commands the playlist view carries out itself (the playback control handles the rest).
enum class ViewCommand : std::uint8_t {
  None,
  MoveDown,
  MoveUp,
  CursorUp,
  CursorDown,
  Edit,
  Events,
  Delete,
  MarkAsPlayed,
  Recycle,
  RecycleAll,
  SkipToHere,
  ExtraPflOn,
  ExtraPflOff,
  ExtraPflToggle,
  GuiOption,
  ProgressBarOption,
  LoadPlayer
};

/// "ON", "OFF" or "ON/OFF" of an option command.
enum class OptionSwitch : std::uint8_t { On, Off, Toggle };

/// One parsed command text.
struct ParsedViewCommand {
  ViewCommand command = ViewCommand::None;
  TPlaylistGUIOption guiOption = plgoColumnHeaders;
  TProgressBarOption barOption = pboEnabled;
  OptionSwitch mode = OptionSwitch::On;
  std::int32_t player = -1;  ///< LoadPlayer: the deck, counted from 0 (not yet checked against the count)
};

/// Reads `text` as a command to the view of playback control `controlIndex` (counted from 0;
/// commands count playlists and players from 1). An unknown word, option name or a player
/// number that does not fit is None.
ParsedViewCommand ParseViewCommand(const std::string& text, std::int32_t controlIndex);
/// Commands that do nothing without a focused row.
bool NeedsFocusedRow(ViewCommand command);
/// Commands of the extra pre-listen (feature mfExtraPFL).
bool NeedsExtraPfl(ViewCommand command);

/// `set` with `member` switched as `mode` says.
template <class Set, class Member>
Set SwitchOption(Set set, Member member, OptionSwitch mode) {
  const bool on = mode == OptionSwitch::On || (mode == OptionSwitch::Toggle && !set.Contains(member));
  if (on) {
    set.Include(member);
  } else {
    set.Exclude(member);
  }
  return set;
}

/// What the context menu's visibility depends on when it opens.
struct PopupFacts {
  TKestrovaFeatures features;
  std::int32_t selected = 0;           ///< number of selected rows
  bool focused = false;                ///< a row has the focus
  bool focusedPlayable = false;        ///< the focused row's item can play
  bool anySelectedHistory = false;     ///< a selected item is a history item
  bool anySelectedNotHistory = false;  ///< a selected item is not
  bool controlEmpty = true;
  bool allowAutomation = false;  ///< plcoAllowAutomation
  bool automation = false;
  bool canPaste = false;  ///< the clipboard holds a playlist or files
  /// Which windows of the editors exist in this program (their entries hide otherwise).
  bool hasItemEditor = false, hasPflEditor = false, hasMassEdit = false;
};

/// The visibility, enabled state, checks and captions of the context menu's entries.
struct PopupState {
  bool pflVisible = false;
  std::string pflCaption;  ///< "PFL" or "Selection PFL", untranslated
  bool mixdownSelectionVisible = false;
  bool containersVisible = false;
  bool playlistPflVisible = false;
  bool playlistMixdownVisible = false;
  bool optionMenusVisible = false;  ///< "Options", "GUI Options", "Progress Bar"
  bool automationVisible = false, automationChecked = false;
  bool deleteVisible = false, copyEnabled = false, cutEnabled = false, pasteEnabled = false;
  bool markAsPlayedVisible = false, recycleVisible = false;
  bool itemOptionsVisible = false, skipToHereVisible = false;
  bool massEditVisible = false, propertiesVisible = false;
};

PopupState ComputePopupState(const PopupFacts& facts);

}  // namespace kes::gui
