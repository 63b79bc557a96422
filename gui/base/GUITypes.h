/*
 * Defines the switches and choices that GUI code shares, as byte-sized enumerations numbered from
 * 0 without gaps. Where several values may hold at once, an EnumSet alias goes with the
 * enumeration; the display modes and font categories have none, so a variable holds one value at a
 * time. The using enum lines bring the enumerators into kes::gui without their type name, so a new
 * enumerator must not reuse a name from another list. The EnumInfo specialisations declare the
 * type descriptions for the generic enum code in kes, and the functions at the end turn single
 * values into text.
 */
#pragma once

#include <cstdint>
#include <string>

#include "core/types/KestrovaEnums.h"

/// The GUI's enumerations and option sets with their stored names and translated captions.
/// Qt-free; plain values and pure functions, any thread.
namespace kes::gui {

// An option's number is its place in the list, so inserting or reordering entries renumbers those
// after them. Code that holds a number instead of a name would then mean a different option.
enum class TMainFormOption : std::uint8_t {
  mfoRememberPosition,
  mfoStatusBar,
  mfoSaveConfirmation,
  mfoMinimizeToTray,
  mfoOpenSavePlaylist,
  mfoSmallIcons
};
using enum TMainFormOption;
using TMainFormOptions = EnumSet<TMainFormOption>;

// plgoEscapeAutomationBreak and plgoEscapeAutomationStop are separate members, so a set can hold
// both; the type does not force a choice. plgoNearestRamp, plgoSwapArtistTitle and
// plgoTruncateTime have namesakes with the po prefix in TPlayerOption, and setting one leaves the
// other as it is.
enum class TPlaylistGUIOption : std::uint8_t {
  plgoColumnHeaders,
  plgoExtended,
  plgoSwapArtistTitle,
  plgoBacktiming,
  plgoShowPosition,
  plgoRampOverlay,
  plgoNearestRamp,
  plgoEOFWarningOverlay,
  plgoCommentButtons,
  plgoExpandComments,
  plgoIcons,
  plgoIconClickPFL,
  plgoPlayerColors,
  plgoPlayerName,
  plgoAlwaysShowDuration,
  plgoAlwaysShowRamp,
  plgoTruncateTime,
  plgoScrollIntoView,
  plgoSpacebarAutomationNext,
  plgoEscapeAutomationBreak,
  plgoEscapeAutomationStop,
  plgoFixedItemColors,
  plgoBreakDuration
};
using enum TPlaylistGUIOption;
using TPlaylistGUIOptions = EnumSet<TPlaylistGUIOption>;

enum class TControlBarOption : std::uint8_t {
  cboVisible,
  cboBottom,
  cboSeparateAutomationButtons,
  cboAssistNextButton,
  cboGraphicButtons,
  cboAutomationFlash,
  cboShowEvents,
  cboShowDuration
};
using enum TControlBarOption;
using TControlBarOptions = EnumSet<TControlBarOption>;

enum class TCartwallEmbeddedOption : std::uint8_t {
  cweoVisibleAtStartup,
  cweoAlwaysShowButton,
  cweoStandaloneStretch
};
using enum TCartwallEmbeddedOption;
using TCartwallEmbeddedOptions = EnumSet<TCartwallEmbeddedOption>;

enum class TCartwallWindowOption : std::uint8_t { cwwoOpenAtStartup, cwwoAlwaysOnTop, cwwoRememberPosition };
using enum TCartwallWindowOption;
using TCartwallWindowOptions = EnumSet<TCartwallWindowOption>;

// TCartWallForm reads this set. cwoToolbar shows the strip at the top, and the other three switch
// the favourites selectors independently of each other. The drop-down sits inside that strip, so
// it needs cwoToolbar as well to be seen.
enum class TCartwallOption : std::uint8_t {
  cwoToolbar,
  cwoFavoritesDropDown,
  cwoFavoritesTabs,
  cwoFavoritesButtons
};
using enum TCartwallOption;
using TCartwallOptions = EnumSet<TCartwallOption>;

enum class TPlayerOption : std::uint8_t {
  poTruncateTime,
  poAdvancedPFL,
  poPFLSaveButtons,
  poFlashEOFWarning,
  poShowRampWhenIdle,
  poNearestRamp,
  poNoButtonsInAutomation,
  poSwapArtistTitle,
  poCueCategoryColors,
  poCueAlternatives,
  poItemColor,
  poCueInSeconds,
  poCueMode,
  poDragging
};
using enum TPlayerOption;
using TPlayerOptions = EnumSet<TPlayerOption>;

enum class TPlayerButton : std::uint8_t {
  btnStart,
  btnStop,
  btnPause,
  btnClose,
  btnPFL,
  btnJump,
  btnLoop,
  btnHook,
  btnFadeOut,
  btnPrevious,
  btnNext,
  btnReset
};
using enum TPlayerButton;
using TPlayerButtons = EnumSet<TPlayerButton>;

// There is no set of modes: dmBoth is a value of its own (2), not dmElapsed and dmRemain combined.
enum class TPlayerDisplayMode : std::uint8_t { dmElapsed, dmRemain, dmBoth, dmBacktime };
using enum TPlayerDisplayMode;

// ProgressBarGeometry looks at pboSplit and pboNearestRamp only when pboRamp is set. It does not
// read pboEnabled, pboAutoHide or pboIgnoreCartwall, so those are left to its callers.
enum class TProgressBarOption : std::uint8_t {
  pboEnabled,
  pboRamp,
  pboSplit,
  pboNearestRamp,
  pboAutoHide,
  pboIgnoreCartwall
};
using enum TProgressBarOption;
using TProgressBarOptions = EnumSet<TProgressBarOption>;

enum class TBrowserOption : std::uint8_t {
  boSaveWithDesktop,
  boSaveWithTemplate,
  boKeepOpen,
  boAlwaysShowRecycleBin,
  boOldStyle,
  boResizablePanes,
  boFileDuration,
  boDirectoryAutoUpdate,
  boSearchHistory,
  boSearchAutoComplete
};
using enum TBrowserOption;
using TBrowserOptions = EnumSet<TBrowserOption>;

// The two font category types have a name function but no caption function, unlike the option
// types.
enum class TPlayerFontCategory : std::uint8_t { pfcName, pfcTime, pfcTitle, pfcArtist, pfcState };
using enum TPlayerFontCategory;

enum class TPlaylistFontCategory : std::uint8_t {
  plfcPlayerName,
  plfcBacktiming,
  plfcTitle,
  plfcArtist,
  plfcDuration,
  plfcRamp,
  plfcEnding,
  plfcComment
};
using enum TPlaylistFontCategory;

}  // namespace kes::gui

namespace kes {
// These specialisations must be declared before code uses EnumInfo for the type, or the general
// template would be instantiated there and the program would be ill-formed. They stand in kes
// because that is the template's own namespace.
template <>
const EnumTypeInfo& EnumInfo<gui::TMainFormOption>();
template <>
const EnumTypeInfo& EnumInfo<gui::TPlaylistGUIOption>();
template <>
const EnumTypeInfo& EnumInfo<gui::TControlBarOption>();
template <>
const EnumTypeInfo& EnumInfo<gui::TCartwallEmbeddedOption>();
template <>
const EnumTypeInfo& EnumInfo<gui::TCartwallWindowOption>();
template <>
const EnumTypeInfo& EnumInfo<gui::TCartwallOption>();
template <>
const EnumTypeInfo& EnumInfo<gui::TPlayerOption>();
template <>
const EnumTypeInfo& EnumInfo<gui::TPlayerButton>();
template <>
const EnumTypeInfo& EnumInfo<gui::TPlayerDisplayMode>();
template <>
const EnumTypeInfo& EnumInfo<gui::TProgressBarOption>();
template <>
const EnumTypeInfo& EnumInfo<gui::TBrowserOption>();
template <>
const EnumTypeInfo& EnumInfo<gui::TPlayerFontCategory>();
template <>
const EnumTypeInfo& EnumInfo<gui::TPlaylistFontCategory>();
}  // namespace kes

namespace kes::gui {

// Use the Name form for text that is stored or compared and the Caption form for text the user
// reads, since a caption changes with the language.
std::string GetMainFormOptionName(TMainFormOption v);
std::string GetMainFormOptionCaption(TMainFormOption v);
std::string GetPlaylistGUIOptionName(TPlaylistGUIOption v);
std::string GetPlaylistGUIOptionCaption(TPlaylistGUIOption v);
std::string GetControlBarOptionName(TControlBarOption v);
std::string GetControlBarOptionCaption(TControlBarOption v);
std::string GetCartwallEmbeddedOptionName(TCartwallEmbeddedOption v);
std::string GetCartwallEmbeddedOptionCaption(TCartwallEmbeddedOption v);
std::string GetCartwallWindowOptionName(TCartwallWindowOption v);
std::string GetCartwallWindowOptionCaption(TCartwallWindowOption v);
std::string GetCartwallOptionName(TCartwallOption v);
std::string GetCartwallOptionCaption(TCartwallOption v);
std::string GetPlayerOptionName(TPlayerOption v);
std::string GetPlayerOptionCaption(TPlayerOption v);
std::string GetPlayerButtonName(TPlayerButton v);
std::string GetPlayerButtonCaption(TPlayerButton v);
std::string GetPlayerDisplayModeName(TPlayerDisplayMode v);
std::string GetPlayerDisplayModeCaption(TPlayerDisplayMode v);
std::string GetProgressBarOptionName(TProgressBarOption v);
std::string GetProgressBarOptionCaption(TProgressBarOption v);
std::string GetBrowserOptionName(TBrowserOption v);
std::string GetBrowserOptionCaption(TBrowserOption v);
std::string GetPlayerFontCategoryName(TPlayerFontCategory v);
std::string GetPlaylistFontCategoryName(
    TPlaylistFontCategory v);  /// "Show" + the button's name + "Button", the key of a player button.
std::string GetPlayerButtonKey(TPlayerButton v);
/// The button's name in lower case ("start").
std::string GetPlayerButtonLowerName(TPlayerButton v);
/// The browser command word of `command` ("FOCUS" ... "TOGGLE SELECT"); "" for other numbers.
std::string GetBrowserCommandText(int command);

}  // namespace kes::gui
