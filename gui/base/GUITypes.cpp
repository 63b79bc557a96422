/*
 * Supplies the texts for the GUI's option and mode enums: names used in configuration keys, and
 * captions for display. Both kinds sit in constant tables indexed by enum ordinal, so the order of
 * a table must follow the order of its enum. Name tables reach the rest of the program through the
 * EnumInfo specializations, and the name getters ask StoredName for the result. Caption getters go
 * through Caption, which checks the range and translates on the call. The tables are never
 * modified, and no getter depends on an earlier call.
 */
#include "gui/base/GUITypes.h"

#include <iterator>

#include "core/i18n/Translation.h"

namespace kes::gui {

namespace {

// N is deduced from the array reference, so the bound always equals the real table length and
// needs no upkeep when a caption is added. Passing the table as a plain pointer would lose that
// length.
template <std::size_t N, class E>
std::string Caption(const char* const (&table)[N], E v) {
  // A negative enum value becomes a very large unsigned number here, so the single upper-bound
  // test below rejects it too.
  const auto ordinal = static_cast<std::size_t>(v);
  return ordinal < N ? Tr(table[ordinal]) : std::string("???");
}

// Indexed by the command number passed to GetBrowserCommandText, so inserting an entry in the
// middle renumbers those after it. The texts are not marked with TrNoop and are returned
// untranslated.
constexpr const char* kBrowserCommands[] = {"FOCUS",       "PREVIOUS",     "NEXT",         "CURSOR UP",
                                            "CURSOR DOWN", "CURSOR LEFT",  "CURSOR RIGHT", "SELECT",
                                            "DESELECT",    "TOGGLE SELECT"};

// The position of a name is the ordinal of its enum member. The part after the lowercase prefix
// ends up in configuration keys, so changing the spelling makes readers miss values already saved
// and fall back to their defaults.
constexpr std::string_view kMainFormOptionNames[] = {"mfoRememberPosition", "mfoStatusBar",
                                                     "mfoSaveConfirmation", "mfoMinimizeToTray",
                                                     "mfoOpenSavePlaylist", "mfoSmallIcons"};
// TrNoop only marks the text for translation and leaves the source string in the table. The lookup
// happens later, in Caption, because a constexpr table cannot hold a text that depends on the
// language at run time.
constexpr const char* kMainFormOptionCaptions[] = {TrNoop("Remember window size and position"),
                                                   TrNoop("Show status bar"),
                                                   TrNoop("Show save confirmation"),
                                                   TrNoop("Minimize to tray"),
                                                   TrNoop("Open and Save buttons apply to first playlist"),
                                                   TrNoop("Use small icons")};
// Has 23 entries that must stay in step with the caption table below. Inserting a name in one
// table only would shift every later caption onto the wrong option without a compile error.
constexpr std::string_view kPlaylistGUIOptionNames[] = {"plgoColumnHeaders",
                                                        "plgoExtended",
                                                        "plgoSwapArtistTitle",
                                                        "plgoBacktiming",
                                                        "plgoShowPosition",
                                                        "plgoRampOverlay",
                                                        "plgoNearestRamp",
                                                        "plgoEOFWarningOverlay",
                                                        "plgoCommentButtons",
                                                        "plgoExpandComments",
                                                        "plgoIcons",
                                                        "plgoIconClickPFL",
                                                        "plgoPlayerColors",
                                                        "plgoPlayerName",
                                                        "plgoAlwaysShowDuration",
                                                        "plgoAlwaysShowRamp",
                                                        "plgoTruncateTime",
                                                        "plgoScrollIntoView",
                                                        "plgoSpacebarAutomationNext",
                                                        "plgoEscapeAutomationBreak",
                                                        "plgoEscapeAutomationStop",
                                                        "plgoFixedItemColors",
                                                        "plgoBreakDuration"};
// Matched to the names by position alone: index 4, plgoShowPosition, is the remaining time and
// ramp display, and index 19, plgoEscapeAutomationBreak, is the first of two Escape actions. The
// two Escape options are separate members, and nothing in these tables makes them exclusive.
constexpr const char* kPlaylistGUIOptionCaptions[] = {
    TrNoop("Show column headers"),
    TrNoop("Extended display mode"),
    TrNoop("Swap artist and title in extended display mode"),
    TrNoop("Backtiming display"),
    TrNoop("Display remaining time and ramp for playing items"),
    TrNoop("Show ramp countdown overlay"),
    TrNoop("Show only nearest ramp"),
    TrNoop("Show EOF warning countdown overlay"),
    TrNoop("Show comment expand/collapse buttons"),
    TrNoop("Always expand comments"),
    TrNoop("Use playlist icons"),
    TrNoop("Click on playlist icon toggles Extra PFL"),
    TrNoop("Use player colors"),
    TrNoop("Show player name in any state"),
    TrNoop("Always show duration"),
    TrNoop("Always show ramp"),
    TrNoop("Auto-truncate time"),
    TrNoop("Automatically scroll to playing item"),
    TrNoop("Spacebar triggers AUTOMATION NEXT"),
    TrNoop("Escape triggers AUTOMATION BREAK"),
    TrNoop("Escape triggers AUTOMATION STOP"),
    TrNoop("Item-specific colors have priority over skin.ini"),
    TrNoop("Show break duration")};
constexpr std::string_view kControlBarOptionNames[] = {
    "cboVisible",          "cboBottom",         "cboSeparateAutomationButtons",
    "cboAssistNextButton", "cboGraphicButtons", "cboAutomationFlash",
    "cboShowEvents",       "cboShowDuration"};
// The second caption also tells the user what a cleared option means: without cboBottom the bar is
// at the top.
constexpr const char* kControlBarOptionCaptions[] = {TrNoop("Show control bar"),
                                                     TrNoop("Position at bottom (default is at top)"),
                                                     TrNoop("Separate ASSIST/AUTO buttons"),
                                                     TrNoop("Show NEXT button in assist mode"),
                                                     TrNoop("Use graphic buttons"),
                                                     TrNoop("AUTO button flashes while playing"),
                                                     TrNoop("Show next event time box"),
                                                     TrNoop("Show item count and duration boxes")};
// The embedded and window cartwall options have separate enums and tables, although both start
// with the caption "Visible at startup". The names differ, VisibleAtStartup here and OpenAtStartup
// for the window, so their keys differ as well.
constexpr std::string_view kCartwallEmbeddedOptionNames[] = {"cweoVisibleAtStartup", "cweoAlwaysShowButton",
                                                             "cweoStandaloneStretch"};
constexpr const char* kCartwallEmbeddedOptionCaptions[] = {
    TrNoop("Visible at startup"), TrNoop("Show Cartwall button in toolbar"),
    TrNoop("Automatically stretch if no playlists are configured")};
constexpr std::string_view kCartwallWindowOptionNames[] = {"cwwoOpenAtStartup", "cwwoAlwaysOnTop",
                                                           "cwwoRememberPosition"};
constexpr const char* kCartwallWindowOptionCaptions[] = {
    TrNoop("Visible at startup"), TrNoop("Always on top"), TrNoop("Remember window position and size")};
// The drop-down, tabs and buttons for favorites are three independent members, so a set can hold
// several of them at once. These tables impose no choice between them.
constexpr std::string_view kCartwallOptionNames[] = {"cwoToolbar", "cwoFavoritesDropDown", "cwoFavoritesTabs",
                                                     "cwoFavoritesButtons"};
constexpr const char* kCartwallOptionCaptions[] = {
    TrNoop("Show toolbar"), TrNoop("Show favorites as a drop-down"), TrNoop("Show favorites as tabs"),
    TrNoop("Show favorites as buttons")};
// TruncateTime, NearestRamp and SwapArtistTitle also occur among the playlist options once the
// prefixes are dropped. The category and section given to the load and save functions are what
// tell such keys apart.
constexpr std::string_view kPlayerOptionNames[] = {"poTruncateTime",
                                                   "poAdvancedPFL",
                                                   "poPFLSaveButtons",
                                                   "poFlashEOFWarning",
                                                   "poShowRampWhenIdle",
                                                   "poNearestRamp",
                                                   "poNoButtonsInAutomation",
                                                   "poSwapArtistTitle",
                                                   "poCueCategoryColors",
                                                   "poCueAlternatives",
                                                   "poItemColor",
                                                   "poCueInSeconds",
                                                   "poCueMode",
                                                   "poDragging"};
// poNoButtonsInAutomation has a negative sense: setting it hides the buttons, as its caption says.
// The other captions describe something that is turned on.
constexpr const char* kPlayerOptionCaptions[] = {TrNoop("Auto-truncate time"),
                                                 TrNoop("Show PFL cue dialog"),
                                                 TrNoop("Show save buttons in PFL cue dialog"),
                                                 TrNoop("Flash during EOF warning"),
                                                 TrNoop("Show ramp when idle"),
                                                 TrNoop("Show only nearest ramp"),
                                                 TrNoop("Hide buttons in automation mode"),
                                                 TrNoop("Swap artist and title"),
                                                 TrNoop("Use cue category colors"),
                                                 TrNoop("Enable alternative cue points"),
                                                 TrNoop("Use item color when idle"),
                                                 TrNoop("Show cue list in seconds (instead of 1/100s)"),
                                                 TrNoop("Use \"stutter\" mode while cueing"),
                                                 TrNoop("Allow dragging")};
// These names are also the raw material for GetPlayerButtonKey and GetPlayerButtonLowerName, so a
// changed spelling alters the results of both.
constexpr std::string_view kPlayerButtonNames[] = {"btnStart",   "btnStop",     "btnPause", "btnClose",
                                                   "btnPFL",     "btnJump",     "btnLoop",  "btnHook",
                                                   "btnFadeOut", "btnPrevious", "btnNext",  "btnReset"};
constexpr const char* kPlayerButtonCaptions[] = {
    TrNoop("Show Start button"),    TrNoop("Show Stop button"), TrNoop("Show Pause button"),
    TrNoop("Show Close button"),    TrNoop("Show PFL button"),  TrNoop("Show Next button"),
    TrNoop("Show Loop button"),     TrNoop("Show Hook button"), TrNoop("Show Fade Out button"),
    TrNoop("Show Previous button"), TrNoop("Show Next button"), TrNoop("Show Reset button")};
// Unlike the option sets, which use one on/off key per member, the display mode is stored as a
// single text value. Dropping "dm" leaves exactly the four words that LoadPlayerDisplayMode
// accepts, in the same case.
constexpr std::string_view kPlayerDisplayModeNames[] = {"dmElapsed", "dmRemain", "dmBoth", "dmBacktime"};
constexpr const char* kPlayerDisplayModeCaptions[] = {TrNoop("Elapsed time"), TrNoop("Remaining time"),
                                                      TrNoop("Elapsed and remaining time"),
                                                      TrNoop("Backtiming mode")};
// NearestRamp is a stored name of the player options too. The progress bar load and save functions
// take a key prefix, which can keep the two apart within one section.
constexpr std::string_view kProgressBarOptionNames[] = {"pboEnabled",     "pboRamp",     "pboSplit",
                                                        "pboNearestRamp", "pboAutoHide", "pboIgnoreCartwall"};
constexpr const char* kProgressBarOptionCaptions[] = {TrNoop("Enable progress bar"),
                                                      TrNoop("Show ramp in progress bar"),
                                                      TrNoop("Split progress bar during ramp"),
                                                      TrNoop("Show only nearest ramp"),
                                                      TrNoop("Auto-hide when inactive"),
                                                      TrNoop("Ignore cartwall")};
constexpr std::string_view kBrowserOptionNames[] = {
    "boSaveWithDesktop", "boSaveWithTemplate",  "boKeepOpen",     "boAlwaysShowRecycleBin",
    "boOldStyle",        "boResizablePanes",    "boFileDuration", "boDirectoryAutoUpdate",
    "boSearchHistory",   "boSearchAutoComplete"};
// Some captions describe the effect and not the name: boOldStyle is shown as panes in tabs, and
// boResizablePanes as a stack of panes that can be minimized. Match entries by index when editing,
// not by wording.
constexpr const char* kBrowserOptionCaptions[] = {TrNoop("Save within desktop files (.kxd)"),
                                                  TrNoop("Save within desktop templates (.kxt)"),
                                                  TrNoop("Keep open when starting a new desktop"),
                                                  TrNoop("Always show Recycle Bin"),
                                                  TrNoop("Show panes as tabs"),
                                                  TrNoop("Allow stack of panes to be minimized"),
                                                  TrNoop("Show file durations (may be slow)"),
                                                  TrNoop("Auto update folder contents"),
                                                  TrNoop("Keep search history"),
                                                  TrNoop("Enable autocompletion for search history")};
// The two font category enums have names but no caption table, so there is no caption getter for
// them below.
constexpr std::string_view kPlayerFontCategoryNames[] = {"pfcName", "pfcTime", "pfcTitle", "pfcArtist",
                                                         "pfcState"};
constexpr std::string_view kPlaylistFontCategoryNames[] = {"plfcPlayerName", "plfcBacktiming", "plfcTitle",
                                                           "plfcArtist",     "plfcDuration",   "plfcRamp",
                                                           "plfcEnding",     "plfcComment"};
}  // namespace
}  // namespace kes::gui

namespace kes {
// The specializations stand in kes, the namespace of the EnumInfo template, because C++ does not
// allow them inside the nested gui. The name tables are still reachable as gui::..., since members
// of an unnamed namespace are visible through the one enclosing it. Keep these definitions ahead
// of code that would instantiate EnumInfo for the same types.
template <>
const EnumTypeInfo& EnumInfo<gui::TMainFormOption>() {
  // The static local is built on the first call, thread-safely, and lives until the program ends,
  // so the returned reference stays valid. The number equals the length of the names' prefix: 3
  // for "mfo", which turns mfoStatusBar into StatusBar. A new prefix of another length needs a new
  // number.
  static const EnumTypeInfo info{"TMainFormOption", 3, gui::kMainFormOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TPlaylistGUIOption>() {
  static const EnumTypeInfo info{"TPlaylistGUIOption", 4, gui::kPlaylistGUIOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TControlBarOption>() {
  static const EnumTypeInfo info{"TControlBarOption", 3, gui::kControlBarOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TCartwallEmbeddedOption>() {
  static const EnumTypeInfo info{"TCartwallEmbeddedOption", 4, gui::kCartwallEmbeddedOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TCartwallWindowOption>() {
  static const EnumTypeInfo info{"TCartwallWindowOption", 4, gui::kCartwallWindowOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TCartwallOption>() {
  static const EnumTypeInfo info{"TCartwallOption", 3, gui::kCartwallOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TPlayerOption>() {
  static const EnumTypeInfo info{"TPlayerOption", 2, gui::kPlayerOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TPlayerButton>() {
  static const EnumTypeInfo info{"TPlayerButton", 3, gui::kPlayerButtonNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TPlayerDisplayMode>() {
  // The prefix "dm" has two characters, so dmBacktime is stored as "Backtime".
  static const EnumTypeInfo info{"TPlayerDisplayMode", 2, gui::kPlayerDisplayModeNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TProgressBarOption>() {
  static const EnumTypeInfo info{"TProgressBarOption", 3, gui::kProgressBarOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TBrowserOption>() {
  static const EnumTypeInfo info{"TBrowserOption", 2, gui::kBrowserOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TPlayerFontCategory>() {
  static const EnumTypeInfo info{"TPlayerFontCategory", 3, gui::kPlayerFontCategoryNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<gui::TPlaylistFontCategory>() {
  // The prefix here is "plfc", four characters, against three for "pfc" in the player categories.
  // Copying one block for the other without adapting the number would cut the names in the wrong
  // place.
  static const EnumTypeInfo info{"TPlaylistFontCategory", 4, gui::kPlaylistFontCategoryNames};
  return info;
}
}  // namespace kes

namespace kes::gui {

// The name getters return the untranslated stored name, fit for configuration keys. For text shown
// to the user, take the caption getter, whose result can change with the language.
std::string GetMainFormOptionName(TMainFormOption v) {
  return StoredName(v);
}
std::string GetMainFormOptionCaption(TMainFormOption v) {
  return Caption(kMainFormOptionCaptions, v);
}
std::string GetPlaylistGUIOptionName(TPlaylistGUIOption v) {
  return StoredName(v);
}
std::string GetPlaylistGUIOptionCaption(TPlaylistGUIOption v) {
  return Caption(kPlaylistGUIOptionCaptions, v);
}
std::string GetControlBarOptionName(TControlBarOption v) {
  return StoredName(v);
}
std::string GetControlBarOptionCaption(TControlBarOption v) {
  return Caption(kControlBarOptionCaptions, v);
}
std::string GetCartwallEmbeddedOptionName(TCartwallEmbeddedOption v) {
  return StoredName(v);
}
std::string GetCartwallEmbeddedOptionCaption(TCartwallEmbeddedOption v) {
  return Caption(kCartwallEmbeddedOptionCaptions, v);
}
std::string GetCartwallWindowOptionName(TCartwallWindowOption v) {
  return StoredName(v);
}
std::string GetCartwallWindowOptionCaption(TCartwallWindowOption v) {
  return Caption(kCartwallWindowOptionCaptions, v);
}
std::string GetCartwallOptionName(TCartwallOption v) {
  return StoredName(v);
}
std::string GetCartwallOptionCaption(TCartwallOption v) {
  return Caption(kCartwallOptionCaptions, v);
}
std::string GetPlayerOptionName(TPlayerOption v) {
  return StoredName(v);
}
std::string GetPlayerOptionCaption(TPlayerOption v) {
  return Caption(kPlayerOptionCaptions, v);
}
std::string GetPlayerButtonName(TPlayerButton v) {
  return StoredName(v);
}
std::string GetPlayerButtonCaption(TPlayerButton v) {
  return Caption(kPlayerButtonCaptions, v);
}
std::string GetPlayerDisplayModeName(TPlayerDisplayMode v) {
  return StoredName(v);
}
std::string GetPlayerDisplayModeCaption(TPlayerDisplayMode v) {
  return Caption(kPlayerDisplayModeCaptions, v);
}
std::string GetProgressBarOptionName(TProgressBarOption v) {
  return StoredName(v);
}
std::string GetProgressBarOptionCaption(TProgressBarOption v) {
  return Caption(kProgressBarOptionCaptions, v);
}
std::string GetBrowserOptionName(TBrowserOption v) {
  return StoredName(v);
}
std::string GetBrowserOptionCaption(TBrowserOption v) {
  return Caption(kBrowserOptionCaptions, v);
}
std::string GetPlayerFontCategoryName(TPlayerFontCategory v) {
  return StoredName(v);
}
std::string GetPlaylistFontCategoryName(TPlaylistFontCategory v) {
  return StoredName(v);
}
// Builds the configuration key for a button's visibility: btnFadeOut has the stored name FadeOut
// and gives "ShowFadeOutButton". Saved settings depend on this exact form.
std::string GetPlayerButtonKey(TPlayerButton v) {
  return "Show" + StoredName(v) + "Button";
}

// Lowercases only A to Z, by arithmetic and without consulting the locale, so the result is the
// same on every system: FadeOut becomes "fadeout". Other characters pass unchanged.
std::string GetPlayerButtonLowerName(TPlayerButton v) {
  std::string name = StoredName(v);
  // The loop variable is a reference, so the local copy is changed in place.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

std::string GetBrowserCommandText(int command) {
  if (command < 0 || static_cast<std::size_t>(command) >= std::size(kBrowserCommands)) return {};
  return kBrowserCommands[command];
}

}  // namespace kes::gui
