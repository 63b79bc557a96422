/*
 * Holds the names, display texts, default sets and configuration access of the program's main
 * enumerations, tied together by ordinal. A member's value indexes its name table, which EnumInfo
 * publishes, and its text table where there is one, which Display translates. Option sets are read
 * and written as one on/off entry per member, item types as one comma list and player commands as
 * one name. Configuration entries use StoredName and not the translated texts, so they do not
 * depend on the language. A new member needs an entry at the same position in each table of its
 * type.
 */
#include "core/types/KestrovaEnums.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"

namespace kes {
namespace {

// The four custom types have to stay together at the end: the text table stops before them, and
// GetItemTypeDisplayName numbers them by their distance from pitCustom1.
constexpr std::string_view kPlaylistItemTypeNames[] = {
    "pitUnknown", "pitMusic",     "pitVoice",     "pitNews",    "pitAdvertising",  "pitPackage",
    "pitJingle",  "pitSound",     "pitEffect",    "pitTrailer", "pitPromo",        "pitSponsorship",
    "pitSweeper", "pitDrop",      "pitStationID", "pitBed",     "pitInstrumental", "pitShow",
    "pitStream",  "pitContainer", "pitCommand",   "pitBreak",   "pitDummy",        "pitOther",
    "pitCustom1", "pitCustom2",   "pitCustom3",   "pitCustom4"};
// TPlayerType names further down share the prefix pt, so a bare name has to be read together with
// its type.
constexpr std::string_view kCuePositionTypeNames[] = {"ptCueIn",     "ptRamp1",    "ptRamp2",   "ptRamp3",
                                                      "ptHookIn",    "ptHookFade", "ptHookOut", "ptOutro",
                                                      "ptStartNext", "ptFadeOut",  "ptCueOut",  "ptAnchor"};
constexpr std::string_view kPlayerStateNames[] = {"psEmpty",   "psLoading", "psLoaded",   "psPlaying",
                                                  "psFading",  "psEOF",     "psError",    "psPaused",
                                                  "psStopped", "psPFL",     "psFlashEOF", "psNext"};
constexpr std::string_view kPlaybackStateNames[] = {"pbsNone",   "pbsBuffered", "pbsPlaying", "pbsPaused",
                                                    "pbsFading", "pbsEOF",      "pbsError"};
constexpr std::string_view kPlaylistItemCategoryNames[] = {
    "picFile", "picStream", "picBreak", "picCommand", "picContainer", "picDummy", "picOther"};
constexpr std::string_view kPlayerCommandNames[] = {
    "pcNone",      "pcStart",          "pcPause",     "pcStop",         "pcFadeOut", "pcStartPause",
    "pcPauseStop", "pcStartPauseStop", "pcStartStop", "pcStartFadeOut", "pcPFLOn",   "pcPFLOff",
    "pcPFLOnOff",  "pcReset",          "pcClose",     "pcNext",         "pcPrevious"};
// The position in this table is also the bit position used for kDefaultFeatures, where
// mfDirectoryContextMenu at index 7 is masked out.
constexpr std::string_view kKestrovaFeatureNames[] = {"mfExtraPFL",
                                                      "mfProperties",
                                                      "mfSaveToTag",
                                                      "mfSaveToKMD",
                                                      "mfSaveToDatabase",
                                                      "mfMixdown",
                                                      "mfAttributeEditing",
                                                      "mfDirectoryContextMenu",
                                                      "mfRuntimePlaylistOptions",
                                                      "mfRuntimePlayerOptions",
                                                      "mfSaveDefaultDesktop"};
constexpr std::string_view kGlobalOptionNames[] = {"goStartNextEffectiveEnd", "goFadeOutEffectiveEnd",
                                                   "goFadeOutToCueOut",       "goOutroEOFWarning",
                                                   "goOnlyOneInstance",       "goStartOnAir",
                                                   "goNoLoggingOffAir",       "goSplashScreen",
                                                   "goRemotesForTagging",     "goDebugMode"};
constexpr std::string_view kFileImportOptionNames[] = {
    "fioImportComment",          "fioImportTags",       "fioImportArtwork",   "fioVorbisDateAsYear",
    "fioMP2OutroAsFadeOut",      "fioTildeAsStartNext", "fioTildeAsOutro",    "fioTildeAsFadeOut",
    "fioStripWhitespace",        "fioImportReplayGain", "fioReplayGainAlbum", "fioReplayGainPreventClipping",
    "fioArtistTitleFromFilename"};
constexpr std::string_view kEngineOptionNames[] = {"eoDummy"};
// The order also fixes the meaning of numeric sets. kDefaultPlayerControlOptions in
// InterfaceEnums.h is 153841, which has bits 0, 4, 5, 6, 7, 11, 12, 14 and 17 set; bit 14, for
// instance, is poLogging. Inserting a member in the middle would make the same number select other
// options, so new ones belong at the end.
constexpr std::string_view kPlayerControlOptionNames[] = {"poAutoLoad",          "poAutoLoadOnDemand",
                                                          "poAutoLoadSingle",    "poAutoLoadSpecial",
                                                          "poAutoUnloadSTOP",    "poAutoUnloadEOF",
                                                          "poAutoStopOnEOF",     "poAutoReleasePause",
                                                          "poAutoPFLOff",        "poAutoStopPFL",
                                                          "poAutoFadeOut",       "poUseInAutomation",
                                                          "poHistoryOnClose",    "poHistoryOnCloseLoaded",
                                                          "poLogging",           "poIndependentPFL",
                                                          "poPFLOutputPlayback", "poIndependentPFLEndMon",
                                                          "poLoopAudio",         "poHookMode",
                                                          "poResetLoop",         "poResetHook"};
// kDefaultPlaybackControlOptions in InterfaceEnums.h depends on this order: 461 = 256 + 128 + 64 +
// 8 + 4 + 1, so bits 0, 2, 3, 6, 7 and 8 are set, from plcoAllowAutomation up to
// plcoHandleFixedTime. plcoSaveEvents at bit 5 is not among them.
constexpr std::string_view kPlaybackControlOptionNames[] = {
    "plcoAllowAutomation",   "plcoAutomationSinglePlayer", "plcoCleanUpHistory",
    "plcoCleanUpHistoryTop", "plcoCleanUpNonPlayables",    "plcoSaveEvents",
    "plcoAutoSaveEvents",    "plcoUseRecycleBin",          "plcoHandleFixedTime",
    "plcoLiveBacktiming"};
constexpr std::string_view kCartwallControlOptionNames[] = {"cwcoSaveWithDesktop", "cwcoSaveWithTemplate",
                                                            "cwcoKeepOpen",        "cwcoLogging",
                                                            "cwcoIndependentPFL",  "cwcoIndependentPFLEndMon",
                                                            "cwcoAutoPFLOff",      "cwcoAutoFadeOut",
                                                            "cwcoResetLoop",       "cwcoResetHook"};
constexpr std::string_view kFileManagementOptionNames[] = {"fmoCacheNetworkFiles"};
constexpr std::string_view kPlaylistItemOptionNames[] = {
    "pioSpecialItem", "pioNoBacktiming", "pioNoLogging",  "pioSoftFixedTime", "pioSkipInAutomation",
    "pioFadeOutAll",  "pioAdjustTime",   "pioFadeOnStop", "pioLinked",        "pioDontMoveToHistory"};
constexpr std::string_view kPlaylistItemFlagNames[] = {"pifCustomized"};
constexpr std::string_view kRepositoryItemNames[] = {"riHookOpener", "riHookSweeper", "riHookCloser"};
constexpr std::string_view kStandardActionListNames[] = {"salMenu",          "salStartup", "salShutdown",
                                                         "salPlaylistEmpty", "salOnAir",   "salOffAir"};
constexpr std::string_view kLogCategoryNames[] = {"lcInfo",     "lcError", "lcWarning", "lcStatus",
                                                  "lcPlaylist", "lcDebug", "lcUnknown"};
constexpr std::string_view kPlayerTypeNames[] = {"ptOrdinaryPlayer", "ptCartPlayer", "ptPFLPlayer",
                                                 "ptErrorCheck"};
constexpr std::string_view kCuePositionCategoryNames[] = {
    "cpcCueIn", "cpcRamp", "cpcHook", "cpcOutro", "cpcStartNext", "cpcFadeOut", "cpcCueOut", "cpcMisc"};

// Display texts are catalogue keys: TrNoop marks them for xgettext, Display() translates.
constexpr const char* kItemTypeTexts[] = {"",
                                          TrNoop("Music"),
                                          TrNoop("Voice Track"),
                                          TrNoop("News"),
                                          TrNoop("Advertising"),
                                          TrNoop("Package"),
                                          TrNoop("Jingle"),
                                          TrNoop("Sound"),
                                          TrNoop("Sound Effect"),
                                          TrNoop("Trailer"),
                                          TrNoop("Promo"),
                                          TrNoop("Sponsorship"),
                                          TrNoop("Sweeper"),
                                          TrNoop("Drop"),
                                          TrNoop("Station ID"),
                                          TrNoop("Bed"),
                                          TrNoop("Instrumental"),
                                          TrNoop("Show"),
                                          TrNoop("Stream"),
                                          TrNoop("Container"),
                                          TrNoop("Command"),
                                          TrNoop("Break"),
                                          TrNoop("Dummy"),
                                          TrNoop("Other")};

// Same order as kCuePositionTypeNames, because both are indexed with the ordinal of a
// TCuePositionType.
constexpr const char* kCuePositionTexts[] = {TrNoop("Cue In"),   TrNoop("Ramp 1"),  TrNoop("Ramp 2"),
                                             TrNoop("Ramp 3"),   TrNoop("Hook In"), TrNoop("Hook Fade"),
                                             TrNoop("Hook Out"), TrNoop("Outro"),   TrNoop("Start Next"),
                                             TrNoop("Fade Out"), TrNoop("Cue Out"), TrNoop("Anchor")};

constexpr const char* kFeatureTexts[] = {TrNoop("Extra PFL Player"),
                                         TrNoop("Item Properties dialog"),
                                         TrNoop("Save to Tag in Item Properties and PFL dialogs"),
                                         TrNoop("Save to KMD in Item Properties and PFL dialogs"),
                                         TrNoop("Save to Database in Item Properties and PFL dialogs"),
                                         TrNoop("Mixdown"),
                                         TrNoop("Attributes tab in Item Properties dialog"),
                                         TrNoop("Popup menus in folder browsers"),
                                         TrNoop("Option menus in playlist context menu"),
                                         TrNoop("Option menus in player context menu"),
                                         TrNoop("Save default desktop in main toolbar")};

constexpr const char* kGlobalOptionTexts[] = {
    TrNoop("Regard Start Next marker as EOF"),
    TrNoop("Regard Fade Out marker as EOF"),
    TrNoop("Use Cue Out marker for end of fade"),
    TrNoop("Use Outro marker for EOF warning"),
    TrNoop("Allow only one instance of Kestrova to run at the same time"),
    TrNoop("Start in ON AIR mode"),
    TrNoop("Disable logging when OFF AIR"),
    TrNoop("Show splash screen"),
    TrNoop("Enable remote controls in KestrovaTag and KestrovaDB"),
    TrNoop("Debug mode")};

// The three ~ options have separate texts and separate bits, so nothing in the set itself stops
// more than one from being on.
constexpr const char* kFileImportOptionTexts[] = {
    TrNoop("Import description from file tags"),
    TrNoop("Import file tags as attributes"),
    TrNoop("Import album artwork from file tags"),
    TrNoop("Import Date field in Vorbis Comments as Year"),
    TrNoop("Import MusiFile Outro markers as Fade Out"),
    TrNoop("Import ~ in filename as Start Next"),
    TrNoop("Import ~ in filename as Outro"),
    TrNoop("Import ~ in filename as Fade Out"),
    TrNoop("Strip leading and trailing whitespace from tag data"),
    TrNoop("Import ReplayGain as Amplification"),
    TrNoop("Use Album ReplayGain values if available"),
    TrNoop("Prevent clipping when using ReplayGain amplification"),
    TrNoop("Import artist/title from filename if no tags exist")};

constexpr const char* kEngineOptionTexts[] = {TrNoop("Dummy")};

// Texts match kPlayerControlOptionNames by position only, and the wording can differ from the
// name: index 6 is poAutoStopOnEOF but reads as an automatic rewind, and index 4 is
// poAutoUnloadSTOP but reads as an automatic close. Compare indexes, not words, when editing
// either table.
constexpr const char* kPlayerControlOptionTexts[] = {
    TrNoop("Auto load in assist mode"),
    TrNoop("Auto load on demand"),
    TrNoop("Only auto-load if all other players are empty"),
    TrNoop("Only auto-load items marked as 'special'"),
    TrNoop("Auto close on STOP in assist mode"),
    TrNoop("Auto close at EOF in assist mode"),
    TrNoop("Auto rewind at EOF in assist mode"),
    TrNoop("Auto release PAUSE when other player is playing or started"),
    TrNoop("Auto PFL OFF on START"),
    TrNoop("Auto close PFL at EOF"),
    TrNoop("Auto fadeout at Fade Out marker in assist mode"),
    TrNoop("Use in automation mode"),
    TrNoop("Move item to history when closing paused/EOF player"),
    TrNoop("Move item to history when closing loaded player"),
    TrNoop("Include in logging"),
    TrNoop("Allow simultaneous playback and PFL"),
    TrNoop("Only use PFL audio device while player is playing"),
    TrNoop("PFL during playback starts End Mon"),
    TrNoop("Loop audio"),
    TrNoop("Hook mode"),
    TrNoop("Switch off loop mode when player is closed"),
    TrNoop("Switch off hook mode when player is closed")};

constexpr const char* kPlaybackControlOptionTexts[] = {
    TrNoop("Allow automation mode"),
    TrNoop("Use only a single player in automation mode"),
    TrNoop("Auto clean-up history"),
    TrNoop("Auto clean-up history only if item is at top of playlist"),
    TrNoop("Auto move non-playable items to history in assist mode"),
    TrNoop("Save event list contents in desktop files and templates (.kxd/.kxt)"),
    TrNoop("Automatically save event list at shutdown"),
    TrNoop("Move deleted items into Recycle Bin"),
    TrNoop("Automatically jump to fixed time items in automation mode"),
    TrNoop("Update backtiming with current time when idle")};

// Several texts repeat those of the player options word for word. Equal keys share one catalogue
// entry, so a changed wording here needs a translation of its own.
constexpr const char* kCartwallControlOptionTexts[] = {
    TrNoop("Save cartwall content in desktop files (.kxd)"),
    TrNoop("Save cartwall content in desktop templates (.kxt)"),
    TrNoop("Keep open when starting a new desktop"),
    TrNoop("Include in logging"),
    TrNoop("Allow simultaneous playback and PFL"),
    TrNoop("PFL during playback starts End Mon"),
    TrNoop("Auto PFL OFF on START"),
    TrNoop("Auto fadeout at Fade Out marker"),
    TrNoop("Switch off loop mode when player is closed"),
    TrNoop("Switch off hook mode when player is closed")};

constexpr const char* kFileManagementOptionTexts[] = {TrNoop("Cache network files")};

constexpr const char* kItemOptionTexts[] = {TrNoop("Special item"),
                                            TrNoop("Exclude from backtiming"),
                                            TrNoop("Exclude from logging"),
                                            TrNoop("Soft fixed time"),
                                            TrNoop("Skip in automation mode"),
                                            TrNoop("Fade out all other players in automation mode"),
                                            TrNoop("Set internal clock to fixed time when started"),
                                            TrNoop("Always fade out on STOP"),
                                            TrNoop("Linked to next item"),
                                            TrNoop("Don't move to history")};

constexpr const char* kRepositoryItemTexts[] = {TrNoop("Hook Opener"), TrNoop("Hook Sweeper"),
                                                TrNoop("Hook Closer")};

constexpr const char* kStandardActionListTexts[] = {TrNoop("Action Menu"),
                                                    TrNoop("After Startup"),
                                                    TrNoop("Before Shutdown"),
                                                    TrNoop("When playlist runs empty during automation"),
                                                    TrNoop("When entering ON AIR mode"),
                                                    TrNoop("When entering OFF AIR mode")};

// The last text belongs to the real member lcUnknown. It is not the fallback for a bad ordinal,
// which GetLogCategoryDisplayName answers with an empty string.
constexpr const char* kLogCategoryTexts[] = {TrNoop("Information"), TrNoop("Error"),    TrNoop("Warning"),
                                             TrNoop("Status"),      TrNoop("Playlist"), TrNoop("Debug"),
                                             TrNoop("Unknown")};

// These words carry no TrNoop mark because GetPlayerCommandText returns them untranslated. The
// first entry keeps the indexes aligned with the ordinals; pcNone itself takes its text from a
// separate translated literal.
constexpr const char* kPlayerCommandWords[] = {
    "(none)",     "START",         "PAUSE",      "STOP",
    "FADEOUT",    "START/PAUSE",   "PAUSE/STOP", "START/PAUSE/STOP",
    "START/STOP", "START/FADEOUT", "PFL ON",     "PFL OFF",
    "PFL ON/OFF", "RESET",         "CLOSE",      "NEXT",
    "PREVIOUS"};

// Fixed, untranslated names that differ from the enumerator spellings: ptCartPlayer at index 1
// becomes Cartwall.
constexpr std::string_view kPlayerTypeFixedNames[] = {"Player", "Cartwall", "PFL", "ErrorCheck"};

/// The translated text of `ordinal` in `table`; `outside` for an ordinal beyond it.
template <std::size_t N>
std::string Display(const char* const (&table)[N], int ordinal, std::string_view outside) {
  // The sign is tested first, since a negative ordinal cast to size_t would turn into a huge
  // value. With N = 12, ordinals 0 to 11 pass and 12 returns the caller's fallback, untranslated.
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= N) return std::string(outside);
  // An empty text skips the lookup, because a gettext catalogue keeps its header under the empty
  // key and would return that instead.
  if (*table[ordinal] == '\0') return {};
  return Tr(table[ordinal]);
}

// Fallback for features and options, so that an ordinal beyond their table stays visible on
// screen. The other display functions fall back to an empty string.
constexpr std::string_view kUnknownText = "???";

// One display text per member (the custom item types share one pattern).
static_assert(std::size(kItemTypeTexts) + 4 == std::size(kPlaylistItemTypeNames));
// These checks compare lengths only. They catch a member that has a name but no text, while two
// texts in the wrong order still compile.
static_assert(std::size(kCuePositionTexts) == std::size(kCuePositionTypeNames));
static_assert(std::size(kFeatureTexts) == std::size(kKestrovaFeatureNames));
static_assert(std::size(kGlobalOptionTexts) == std::size(kGlobalOptionNames));
static_assert(std::size(kFileImportOptionTexts) == std::size(kFileImportOptionNames));
static_assert(std::size(kEngineOptionTexts) == std::size(kEngineOptionNames));
static_assert(std::size(kPlayerControlOptionTexts) == std::size(kPlayerControlOptionNames));
static_assert(std::size(kPlaybackControlOptionTexts) == std::size(kPlaybackControlOptionNames));
static_assert(std::size(kCartwallControlOptionTexts) == std::size(kCartwallControlOptionNames));
static_assert(std::size(kFileManagementOptionTexts) == std::size(kFileManagementOptionNames));
static_assert(std::size(kItemOptionTexts) == std::size(kPlaylistItemOptionNames));
static_assert(std::size(kRepositoryItemTexts) == std::size(kRepositoryItemNames));
static_assert(std::size(kStandardActionListTexts) == std::size(kStandardActionListNames));
static_assert(std::size(kLogCategoryTexts) == std::size(kLogCategoryNames));
static_assert(std::size(kPlayerCommandWords) == std::size(kPlayerCommandNames));

// Scoped enumerations do not convert to int by themselves; Display takes an int so that it can
// reject negative values as well.
template <class E>
int Ord(E v) {
  return static_cast<int>(v);
}

// Asks the configuration for each member separately, with that member's own presence in def as the
// fallback. A section holding only some of the members therefore takes the rest from def one by
// one, and a member added later starts with its default instead of being off.
template <class E>
EnumSet<E> ReadOptionSet(IConfiguration& config, std::string_view category, std::string_view section,
                         EnumSet<E> def) {
  EnumSet<E> result;
  const std::size_t count = EnumCount<E>();
  for (std::size_t i = 0; i < count; ++i) {
    // Members are produced by casting 0 to count - 1, which requires an enumeration without gaps.
    const E member = static_cast<E>(i);
    if (config.ReadOnOff(category, section, StoredName(member), def.Contains(member))) result.Include(member);
  }
  return result;
}

// Writes members that are off as well as those that are on. If only the set members were written,
// an option the user switched off would have no entry and could come back through the default on
// the next read.
template <class E>
void WriteOptionSet(IConfiguration& config, std::string_view category, std::string_view section,
                    EnumSet<E> set) {
  const std::size_t count = EnumCount<E>();
  for (std::size_t i = 0; i < count; ++i) {
    const E member = static_cast<E>(i);
    config.WriteOnOff(category, section, StoredName(member), set.Contains(member));
  }
}

/// Splits a comma list: commas and blanks separate entries, double quotes group an entry with
/// blanks (a doubled quote inside stands for one quote).
std::vector<std::string> SplitCommaText(std::string_view text) {
  // For example, the text Music, "Voice ""A""",,News yields three entries: Music, then Voice "A"
  // with its inner blank and quotes, then News. The doubled comma adds nothing.
  std::vector<std::string> entries;
  std::size_t i = 0;
  // The cast keeps bytes from 0x80 up, as found in UTF-8 text, from being negative where char is
  // signed; they would then count as blanks and cut a word apart. Tabs, line ends and other
  // control characters do separate entries.
  const auto isSeparator = [](char c) { return c == ',' || static_cast<unsigned char>(c) <= ' '; };
  while (i < text.size()) {
    // Skips a whole run of separators, so repeated commas create no empty entries. An empty entry
    // can arise only from a pair of quotes.
    while (i < text.size() && isSeparator(text[i]))
      ++i;
    // Reached after trailing separators, as in a list ending with a comma; without this test the
    // next line would read past the end.
    if (i >= text.size()) break;
    std::string entry;
    // A quote has this meaning only at the start of an entry. Inside an unquoted entry it is
    // copied like any other character.
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          // The bound is tested before looking ahead, so a quote that is the last character closes
          // the entry instead of reading beyond the text.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            entry += '"';
            i += 2;
            continue;
          }
          // Steps over the closing quote. Characters that follow it directly, without a separator,
          // start a new entry. If no closing quote comes, the loop ends with the text and the
          // entry keeps everything after the opening one.
          ++i;
          break;
        }
        entry += text[i++];
      }
    } else {
      // Consumes at least one character, because the separators were skipped above, so the outer
      // loop makes progress on each pass.
      while (i < text.size() && !isSeparator(text[i]))
        entry += text[i++];
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The length test comes first because std::equal is given no end for b and would run past a
// shorter one. The casts are needed because std::tolower is undefined for negative values other
// than EOF. The comparison works byte by byte, so letters of several bytes in UTF-8 have to match
// exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

/// No stored item-type list can equal it (item-type names hold no control characters).
constexpr std::string_view kItemTypeSentinel = "\x01<no item types>\x01";

}  // namespace

// The specialisations below follow one pattern: a function-local static, built on first use, that
// refers to the table above. As the tables are constexpr they exist before any dynamic
// initialisation, so a namespace-scope constant in another source may already call these functions
// during start-up.
template <>
const EnumTypeInfo& EnumInfo<TPlaylistItemType>() {
  // The middle argument is the length of the prefix in the names, 3 for pit. It differs between
  // types, 2 for ps and 4 for plco, and has to agree with the spelling in the table.
  static const EnumTypeInfo info{"TPlaylistItemType", 3, kPlaylistItemTypeNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TCuePositionType>() {
  static const EnumTypeInfo info{"TCuePositionType", 2, kCuePositionTypeNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TPlayerState>() {
  static const EnumTypeInfo info{"TPlayerState", 2, kPlayerStateNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TPlaybackState>() {
  static const EnumTypeInfo info{"TPlaybackState", 3, kPlaybackStateNames};
  return info;
}
// The prefix is pic, three letters, even though the cue position categories further down use cpc
// with the same length.
template <>
const EnumTypeInfo& EnumInfo<TPlaylistItemCategory>() {
  static const EnumTypeInfo info{"TPlaylistItemCategory", 3, kPlaylistItemCategoryNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TPlayerCommand>() {
  static const EnumTypeInfo info{"TPlayerCommand", 2, kPlayerCommandNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TKestrovaFeature>() {
  static const EnumTypeInfo info{"TKestrovaFeature", 2, kKestrovaFeatureNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TGlobalOption>() {
  static const EnumTypeInfo info{"TGlobalOption", 2, kGlobalOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TFileImportOption>() {
  static const EnumTypeInfo info{"TFileImportOption", 3, kFileImportOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TEngineOption>() {
  static const EnumTypeInfo info{"TEngineOption", 2, kEngineOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TPlayerControlOption>() {
  static const EnumTypeInfo info{"TPlayerControlOption", 2, kPlayerControlOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TPlaybackControlOption>() {
  static const EnumTypeInfo info{"TPlaybackControlOption", 4, kPlaybackControlOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TCartwallControlOption>() {
  static const EnumTypeInfo info{"TCartwallControlOption", 4, kCartwallControlOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TFileManagementOption>() {
  static const EnumTypeInfo info{"TFileManagementOption", 3, kFileManagementOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TPlaylistItemOption>() {
  static const EnumTypeInfo info{"TPlaylistItemOption", 3, kPlaylistItemOptionNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TPlaylistItemFlag>() {
  static const EnumTypeInfo info{"TPlaylistItemFlag", 3, kPlaylistItemFlagNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TRepositoryItem>() {
  static const EnumTypeInfo info{"TRepositoryItem", 2, kRepositoryItemNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TStandardActionList>() {
  static const EnumTypeInfo info{"TStandardActionList", 3, kStandardActionListNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TLogCategory>() {
  static const EnumTypeInfo info{"TLogCategory", 2, kLogCategoryNames};
  return info;
}
// The length 2 fits pt. The separate display names in kPlayerTypeFixedNames have no prefix and do
// not pass through this record.
template <>
const EnumTypeInfo& EnumInfo<TPlayerType>() {
  static const EnumTypeInfo info{"TPlayerType", 2, kPlayerTypeNames};
  return info;
}
template <>
const EnumTypeInfo& EnumInfo<TCuePositionCategory>() {
  static const EnumTypeInfo info{"TCuePositionCategory", 3, kCuePositionCategoryNames};
  return info;
}

// Five of the ten options start on. goStartNextEffectiveEnd is left out, so of the two markers
// that can count as EOF only Fade Out does by default.
const TGlobalOptions kDefaultGlobalOptions{goFadeOutEffectiveEnd, goOutroEOFWarning, goStartOnAir,
                                           goNoLoggingOffAir, goSplashScreen};
// Of the three readings of ~ in a filename only the one as Fade Out is on. Clipping prevention is
// on along with the ReplayGain import it applies to, while the album values stay off.
const TFileImportOptions kDefaultFileImportOptions{fioImportComment,          fioImportTags,
                                                   fioTildeAsFadeOut,         fioStripWhitespace,
                                                   fioImportReplayGain,       fioReplayGainPreventClipping,
                                                   fioArtistTitleFromFilename};
// Starts from all eleven features, (1 << 11) - 1 = 2047, and clears bit 7 for
// mfDirectoryContextMenu, which leaves 2047 - 128 = 1919. The 11 is written out, so a twelfth
// feature stays off by default until the number is raised.
const TKestrovaFeatures kDefaultFeatures = TKestrovaFeatures::FromBits(
    ((std::uint64_t{1} << 11) - 1) & ~(std::uint64_t{1} << static_cast<unsigned>(mfDirectoryContextMenu)));
const TFileManagementOptions kDefaultFileManagementOptions{fmoCacheNetworkFiles};
// (1 << 7) - 1 = 127 sets bits 0 to 6, one for each of the seven categories. The 7 has to grow
// with the enumeration if new categories are to be on by default.
const TLogCategories kDefaultLogCategories = TLogCategories::FromBits((std::uint64_t{1} << 7) - 1);
const TEngineOptions kDefaultEngineOptions{};
const TCartwallControlOptions kDefaultCartwallControlOptions{cwcoSaveWithTemplate, cwcoKeepOpen, cwcoLogging};
// Built from the enumeration itself, so a new player option joins this set without an edit here,
// unlike the listed set for cart players below.
const TPlayerControlOptions kRuntimeOrdinaryPlayerControlOptions = AllMembers<TPlayerControlOption>();
// A cart player gets just the loop and hook options; a new option has to be added by hand if it
// should apply there too.
const TPlayerControlOptions kRuntimeCartPlayerControlOptions{poLoopAudio, poHookMode, poResetLoop,
                                                             poResetHook};
// Lists fourteen of the seventeen commands: pcNone, pcNext and pcPrevious are absent.
const TPlayerCommands kOrdinaryPlayerCommands{
    pcStart,     pcPause,        pcStop,  pcFadeOut, pcStartPause, pcPauseStop, pcStartPauseStop,
    pcStartStop, pcStartFadeOut, pcPFLOn, pcPFLOff,  pcPFLOnOff,   pcReset,     pcClose};
// The ordinary commands plus pcNext and pcPrevious, sixteen in all. The two lists are kept
// separately, so a command meant for both kinds of player must be entered twice.
const TPlayerCommands kCartPlayerCommands{
    pcStart,        pcPause, pcStop,   pcFadeOut,  pcStartPause, pcPauseStop, pcStartPauseStop, pcStartStop,
    pcStartFadeOut, pcPFLOn, pcPFLOff, pcPFLOnOff, pcReset,      pcClose,     pcNext,           pcPrevious};

// Works from a type record, so it serves an enumeration known only at run time. With the record of
// TPlaybackState, ordinal 2 and prefixLength 3, pbsPlaying gives Playing. The caller supplies the
// length; the one in the record is not consulted.
std::string GetEnumNameNoPrefix(const EnumTypeInfo& info, int ordinal, std::size_t prefixLength) {
  // An ordinal outside the table gives an empty string, which callers can tell from a real name as
  // long as the prefix is shorter than the name.
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= info.members.size()) return {};
  const std::string_view name = info.members[static_cast<std::size_t>(ordinal)];
  // std::string_view::substr throws std::out_of_range when the start lies beyond the end. Limiting
  // the start to the name's length turns an overlong prefix into an empty result.
  return std::string(name.substr(std::min(prefixLength, name.size())));
}

// This and the similar functions below return the untranslated identifier that the configuration
// code also uses. Text meant for the user comes from the DisplayName functions.
std::string GetItemTypeName(TPlaylistItemType v) {
  return StoredName(v);
}
std::string GetCuePositionName(TCuePositionType v) {
  return StoredName(v);
}
// Converts byte by byte, which is enough for the plain ASCII names in the cue position table. The
// cast to unsigned char is required by std::toupper for bytes that would otherwise be negative.
std::string GetCuePositionNameUpper(TCuePositionType v) {
  std::string s = StoredName(v);
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string GetPlayerStateName(TPlayerState v) {
  return StoredName(v);
}
std::string GetPlaybackStateName(TPlaybackState v) {
  return StoredName(v);
}
std::string GetItemCategoryName(TPlaylistItemCategory v) {
  return StoredName(v);
}
std::string GetPlayerCommandName(TPlayerCommand v) {
  return StoredName(v);
}
std::string GetFeatureName(TKestrovaFeature v) {
  return StoredName(v);
}
std::string GetGlobalOptionName(TGlobalOption v) {
  return StoredName(v);
}
std::string GetFileImportOptionName(TFileImportOption v) {
  return StoredName(v);
}
std::string GetEngineOptionName(TEngineOption v) {
  return StoredName(v);
}
std::string GetPlayerControlOptionName(TPlayerControlOption v) {
  return StoredName(v);
}
std::string GetPlaybackControlOptionName(TPlaybackControlOption v) {
  return StoredName(v);
}
std::string GetCartwallControlOptionName(TCartwallControlOption v) {
  return StoredName(v);
}
std::string GetFileManagementOptionName(TFileManagementOption v) {
  return StoredName(v);
}
std::string GetItemOptionName(TPlaylistItemOption v) {
  return StoredName(v);
}
std::string GetItemFlagName(TPlaylistItemFlag v) {
  return StoredName(v);
}
std::string GetRepositoryItemName(TRepositoryItem v) {
  return StoredName(v);
}
std::string GetStandardActionListName(TStandardActionList v) {
  return StoredName(v);
}
std::string GetLogCategoryName(TLogCategory v) {
  return StoredName(v);
}

// Types with a text of their own come from the table, and the four custom ones are built from a
// single translated pattern, so translators handle one key instead of four.
std::string GetItemTypeDisplayName(TPlaylistItemType v) {
  const int ordinal = Ord(v);
  // Must come before the table lookup: kItemTypeTexts ends at pitOther, so a custom type passed to
  // Display would come back as an empty string.
  if (v >= pitCustom1 && v <= pitCustom4) {
    // The pattern is translated, then its one "%d" replaced: a translation is never a format.
    const std::string text = Tr(TrNoop("Custom %d"));
    // Counts from 1: pitCustom1 has ordinal 24 and pitCustom3 has 26, so the latter gives 26 - 24
    // + 1 = 3 and the untranslated result is Custom 3.
    const std::string number = std::to_string(ordinal - Ord(pitCustom1) + 1);
    const std::size_t at = text.find("%d");
    // A translation that dropped the placeholder is shown as it stands, without a number; the
    // substr calls below need a valid position.
    if (at == std::string::npos) return text;
    std::string result = text.substr(0, at);
    result += number;
    // The 2 is the length of the placeholder, so whatever the translation puts after the number is
    // kept. This allows languages that place the number first or in the middle.
    result += std::string_view(text).substr(at + 2);
    return result;
  }
  return Display(kItemTypeTexts, ordinal, "");
}
std::string GetCuePositionDisplayName(TCuePositionType v) {
  return Display(kCuePositionTexts, Ord(v), "");
}
std::string GetFeatureDisplayName(TKestrovaFeature v) {
  return Display(kFeatureTexts, Ord(v), kUnknownText);
}
std::string GetGlobalOptionDisplayName(TGlobalOption v) {
  return Display(kGlobalOptionTexts, Ord(v), kUnknownText);
}
std::string GetFileImportOptionDisplayName(TFileImportOption v) {
  return Display(kFileImportOptionTexts, Ord(v), kUnknownText);
}
std::string GetEngineOptionDisplayName(TEngineOption v) {
  return Display(kEngineOptionTexts, Ord(v), kUnknownText);
}
std::string GetPlayerControlOptionDisplayName(TPlayerControlOption v) {
  return Display(kPlayerControlOptionTexts, Ord(v), kUnknownText);
}
std::string GetPlaybackControlOptionDisplayName(TPlaybackControlOption v) {
  return Display(kPlaybackControlOptionTexts, Ord(v), kUnknownText);
}
std::string GetCartwallControlOptionDisplayName(TCartwallControlOption v) {
  return Display(kCartwallControlOptionTexts, Ord(v), kUnknownText);
}
std::string GetFileManagementOptionDisplayName(TFileManagementOption v) {
  return Display(kFileManagementOptionTexts, Ord(v), kUnknownText);
}
std::string GetItemOptionDisplayName(TPlaylistItemOption v) {
  return Display(kItemOptionTexts, Ord(v), kUnknownText);
}
std::string GetRepositoryItemDisplayName(TRepositoryItem v) {
  return Display(kRepositoryItemTexts, Ord(v), "");
}
std::string GetStandardActionListDisplayName(TStandardActionList v) {
  return Display(kStandardActionListTexts, Ord(v), "");
}
std::string GetLogCategoryDisplayName(TLogCategory v) {
  return Display(kLogCategoryTexts, Ord(v), "");
}

// Command words stay the same in each language; only the text for no command is translated. An
// ordinal beyond the table gives an empty string.
std::string GetPlayerCommandText(TPlayerCommand v) {
  const int ordinal = Ord(v);
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= std::size(kPlayerCommandWords)) return {};
  // The literal is repeated here inside TrNoop so that xgettext finds it, as the entry in
  // kPlayerCommandWords is not marked.
  if (v == pcNone) return Tr(TrNoop("(none)"));
  return kPlayerCommandWords[ordinal];
}

// One comparison covers both ends of the range, because a negative value would become a very large
// size_t. Both branches build a std::string so that the conditional has a single type.
std::string GetPlayerTypeName(TPlayerType v) {
  const auto ordinal = static_cast<std::size_t>(v);
  return ordinal < std::size(kPlayerTypeFixedNames) ? std::string(kPlayerTypeFixedNames[ordinal])
                                                    : std::string();
}

// Maps twelve positions to eight groups, for example the three ramps to cpcRamp and the three hook
// points to cpcHook. There is no default label, so compilers that check switches over enumerations
// can report a position added without a group.
TCuePositionCategory GetCuePositionGroup(TCuePositionType v) {
  switch (v) {
    case ptCueIn:
      return cpcCueIn;
    case ptRamp1:
    case ptRamp2:
    case ptRamp3:
      return cpcRamp;
    case ptHookIn:
    case ptHookFade:
    case ptHookOut:
      return cpcHook;
    case ptOutro:
      return cpcOutro;
    case ptStartNext:
      return cpcStartNext;
    case ptFadeOut:
      return cpcFadeOut;
    case ptCueOut:
      return cpcCueOut;
    // Leaves the switch to share the result below with values that match no case.
    case ptAnchor:
      break;
  }
  return cpcMisc;
}

// Gives one colour per group, so positions of the same group look alike: ptRamp1 and ptRamp3 both
// reach 0x00FFFF through GetCuePositionGroup.
TColor GetCueGroupColor(TCuePositionCategory c) {
  switch (c) {
    case cpcCueIn:
      return 0x00FF00;
    case cpcRamp:
      return 0x00FFFF;
    case cpcHook:
      return 0xFF00FF;
    case cpcOutro:
      return 0x008080;
    case cpcStartNext:
      return 0xC0DCC0;
    case cpcFadeOut:
      return 0xF0CAA6;
    case cpcCueOut:
      return 0x0000FF;
    case cpcMisc:
      return 0x008000;
  }
  // Reached only for a value outside the enumeration. None of the listed groups uses 0, so the
  // result stays distinct.
  return 0;
}

// Compares exactly, including case, in contrast to ReadItemTypeSet, which ignores case. The search
// is linear over the 28 types and builds a string for each step.
TPlaylistItemType ItemTypeFromName(std::string_view name) {
  const std::size_t count = EnumCount<TPlaylistItemType>();
  for (std::size_t i = 0; i < count; ++i) {
    const auto type = static_cast<TPlaylistItemType>(i);
    if (StoredName(type) == name) return type;
  }
  // An unmatched name and the name of pitUnknown itself give the same result, so a caller cannot
  // tell the two apart.
  return pitUnknown;
}

std::string BoolToOnOff(bool flag) {
  return flag ? "on" : "off";
}

// Only the exact lower-case words that BoolToOnOff produces are recognised. ON, 1, true or an
// empty text all return def, so the caller decides what an unreadable value means.
bool OnOffToBoolDef(std::string_view text, bool def) {
  if (text == "on") return true;
  if (text == "off") return false;
  return def;
}

// The two templates are local to this source, so other sources reach them through these named
// functions. SetType has to be an EnumSet, because the member type E is deduced from the def or
// set argument.
#define KES_OPTION_SET_IO(ReadName, WriteName, SetType)                                                      \
  SetType ReadName(IConfiguration& config, std::string_view category, std::string_view section,              \
                   SetType def) {                                                                            \
    return ReadOptionSet(config, category, section, def);                                                    \
  }                                                                                                          \
  void WriteName(IConfiguration& config, std::string_view category, std::string_view section, SetType set) { \
    WriteOptionSet(config, category, section, set);                                                          \
  }

// Each line defines one reader and one writer, and both take their keys from the same StoredName,
// so whatever a writer stores its reader finds again under the same category and section.
KES_OPTION_SET_IO(ReadGlobalOptions, WriteGlobalOptions, TGlobalOptions)
KES_OPTION_SET_IO(ReadFileImportOptions, WriteFileImportOptions, TFileImportOptions)
KES_OPTION_SET_IO(ReadFeatureSet, WriteFeatureSet, TKestrovaFeatures)
KES_OPTION_SET_IO(ReadEngineOptions, WriteEngineOptions, TEngineOptions)
KES_OPTION_SET_IO(ReadPlayerControlOptions, WritePlayerControlOptions, TPlayerControlOptions)
KES_OPTION_SET_IO(ReadPlaybackControlOptions, WritePlaybackControlOptions, TPlaybackControlOptions)
KES_OPTION_SET_IO(ReadCartwallControlOptions, WriteCartwallControlOptions, TCartwallControlOptions)
KES_OPTION_SET_IO(ReadFileManagementOptions, WriteFileManagementOptions, TFileManagementOptions)
KES_OPTION_SET_IO(ReadLogCategorySet, WriteLogCategorySet, TLogCategories)
#undef KES_OPTION_SET_IO

TPlaylistItemTypes ReadItemTypeSet(IConfiguration& config, std::string_view category,
                                   std::string_view section, std::string_view key, TPlaylistItemTypes def) {
  // The sentinel is passed as the default to tell a missing key from a stored empty list. An empty
  // default would make both look the same.
  const std::string text = config.ReadString(category, section, key, kItemTypeSentinel);
  // Only a missing key yields def. A list stored as empty goes on and gives an empty set, which is
  // how a user's choice of no types survives.
  if (text == kItemTypeSentinel) return def;
  const std::vector<std::string> entries = SplitCommaText(text);
  TPlaylistItemTypes result;
  const std::size_t count = EnumCount<TPlaylistItemType>();
  // Loops over the types and not over the entries, so an entry that names no type is ignored, a
  // repeated one changes nothing, and the order of the list does not matter.
  for (std::size_t i = 0; i < count; ++i) {
    const auto type = static_cast<TPlaylistItemType>(i);
    const std::string name = StoredName(type);
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const std::string& e) { return EqualNoCase(e, name); }))
      result.Include(type);
  }
  return result;
}

void WriteItemTypeSet(IConfiguration& config, std::string_view category, std::string_view section,
                      std::string_view key, TPlaylistItemTypes set) {
  // Names are joined in ordinal order and without quotes. That reads back correctly as long as no
  // type name contains a blank or a comma, since SplitCommaText would cut such a name in two.
  std::string text;
  const std::size_t count = EnumCount<TPlaylistItemType>();
  for (std::size_t i = 0; i < count; ++i) {
    const auto type = static_cast<TPlaylistItemType>(i);
    if (!set.Contains(type)) continue;
    // The comma is added before each name except the first, so the list has no trailing one: two
    // types give one comma, a single type none.
    if (!text.empty()) text += ',';
    text += StoredName(type);
  }
  // Also runs for an empty set. The stored empty text then counts as a choice when it is read,
  // where leaving the key out would bring the default back.
  config.WriteString(category, section, key, text);
}

TPlayerCommand ReadPlayerCommand(IConfiguration& config, std::string_view category, std::string_view section,
                                 std::string_view key, TPlayerCommand def) {
  // The stored text has to equal a command's stored name exactly, case included; surrounding
  // blanks are not removed.
  const std::string text = config.ReadString(category, section, key, "");
  const std::size_t count = EnumCount<TPlayerCommand>();
  for (std::size_t i = 0; i < count; ++i) {
    const auto command = static_cast<TPlayerCommand>(i);
    if (StoredName(command) == text) return command;
  }
  // Text that matches no command, such as one edited by hand, falls back to the caller's default
  // instead of to pcNone.
  return def;
}

// pcNone is written by name like the others, so a deliberate choice of no command is read back as
// pcNone and not replaced by the default.
void WritePlayerCommand(IConfiguration& config, std::string_view category, std::string_view section,
                        std::string_view key, TPlayerCommand command) {
  config.WriteString(category, section, key, StoredName(command));
}

}  // namespace kes
