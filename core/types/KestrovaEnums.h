/*
 * Defines the program's enumerations, ties them to tables of their declared names, and supplies a
 * bit-set type for holding several members at once. The ordinal links these parts: it indexes the
 * name table and picks the bit in an EnumSet, while StoredName turns it into the text used for
 * configuration keys. The Read functions build a set from such keys with a default supplied by the
 * caller, and the Write functions store one. Both order and spelling of the members therefore
 * matter: order must match the name table, and spelling ends up in stored settings.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/types/KestrovaTypes.h"

namespace kes {

// A forward declaration is enough here because the functions below take the configuration by
// reference; code that calls its methods needs the full definition.
struct IConfiguration;

/// A colour as 0x00BBGGRR (red in the low byte).

enum class TPlaylistItemType : std::uint8_t {
  // Ordinal 0, so a value-initialised item type is the unknown one, the same value
  // ItemTypeFromName gives for a name it cannot match. The 28 members occupy bits 0 to 27 of a
  // TPlaylistItemTypes.
  pitUnknown,
  pitMusic,
  pitVoice,
  pitNews,
  pitAdvertising,
  pitPackage,
  pitJingle,
  pitSound,
  pitEffect,
  pitTrailer,
  pitPromo,
  pitSponsorship,
  pitSweeper,
  pitDrop,
  pitStationID,
  pitBed,
  pitInstrumental,
  pitShow,
  pitStream,
  pitContainer,
  pitCommand,
  pitBreak,
  pitDummy,
  pitOther,
  pitCustom1,
  pitCustom2,
  pitCustom3,
  pitCustom4
};
using enum TPlaylistItemType;

// The using enum lines put the enumerators straight into namespace kes, so their names must not
// clash between enumerations. This one shares the prefix pt with TPlayerType, so a new member here
// must not repeat a name from there.
enum class TCuePositionType : std::uint8_t {
  ptCueIn,
  ptRamp1,
  ptRamp2,
  ptRamp3,
  ptHookIn,
  ptHookFade,
  ptHookOut,
  ptOutro,
  ptStartNext,
  ptFadeOut,
  ptCueOut,
  ptAnchor
};
using enum TCuePositionType;

enum class TPlayerState : std::uint8_t {
  psEmpty,
  psLoading,
  psLoaded,
  psPlaying,
  psFading,
  psEOF,
  psError,
  psPaused,
  psStopped,
  psPFL,
  psFlashEOF,
  psNext
};
using enum TPlayerState;

// Not interchangeable with TPlayerState, although the names run in parallel: ordinal 3 is
// pbsPaused here but psPlaying there, while fading, EOF and error happen to agree at 4, 5 and 6.
// Convert by an explicit mapping, not by a cast.
enum class TPlaybackState : std::uint8_t {
  pbsNone,
  pbsBuffered,
  pbsPlaying,
  pbsPaused,
  pbsFading,
  pbsEOF,
  pbsError
};
using enum TPlaybackState;

// The prefix is one letter away from that of the item types and the ordinals differ: picStream is
// 1, pitStream is 18. Both enumerations are scoped, so passing one for the other does not compile
// without a cast.
enum class TPlaylistItemCategory : std::uint8_t {
  picFile,
  picStream,
  picBreak,
  picCommand,
  picContainer,
  picDummy,
  picOther
};
using enum TPlaylistItemCategory;

// pcStart to pcClose take ordinals 1 to 14 without a gap; pcNext and pcPrevious follow as 15 and
// 16. The deck command sets further down are described by that range, so weigh a member inserted
// in the middle against both of them.
enum class TPlayerCommand : std::uint8_t {
  pcNone,
  pcStart,
  pcPause,
  pcStop,
  pcFadeOut,
  pcStartPause,
  pcPauseStop,
  pcStartPauseStop,
  pcStartStop,
  pcStartFadeOut,
  pcPFLOn,
  pcPFLOff,
  pcPFLOnOff,
  pcReset,
  pcClose,
  pcNext,
  pcPrevious
};
using enum TPlayerCommand;

enum class TKestrovaFeature : std::uint8_t {
  mfExtraPFL,
  mfProperties,
  mfSaveToTag,
  mfSaveToKMD,
  mfSaveToDatabase,
  mfMixdown,
  mfAttributeEditing,
  mfDirectoryContextMenu,
  mfRuntimePlaylistOptions,
  mfRuntimePlayerOptions,
  mfSaveDefaultDesktop
};
using enum TKestrovaFeature;

enum class TGlobalOption : std::uint8_t {
  goStartNextEffectiveEnd,
  goFadeOutEffectiveEnd,
  goFadeOutToCueOut,
  goOutroEOFWarning,
  goOnlyOneInstance,
  goStartOnAir,
  goNoLoggingOffAir,
  goSplashScreen,
  goRemotesForTagging,
  goDebugMode
};
using enum TGlobalOption;

enum class TFileImportOption : std::uint8_t {
  fioImportComment,
  fioImportTags,
  fioImportArtwork,
  fioVorbisDateAsYear,
  fioMP2OutroAsFadeOut,
  // The three tilde options are separate bits, and TFileImportOptions does nothing to make them
  // exclusive. Code that reads the set has to cope with two or three of them being on together.
  fioTildeAsStartNext,
  fioTildeAsOutro,
  fioTildeAsFadeOut,
  fioStripWhitespace,
  fioImportReplayGain,
  fioReplayGainAlbum,
  fioReplayGainPreventClipping,
  fioArtistTitleFromFilename
};
using enum TFileImportOption;

// With a single member at ordinal 0, a TEngineOptions holds either 0 or 1, and AllMembers works
// out as (1 << 1) - 1 = 1.
enum class TEngineOption : std::uint8_t { eoDummy };
using enum TEngineOption;

// The 22 members include the loop and hook options as the last four, ordinals 18 to 21, which
// together form the mask 0x3C0000.
enum class TPlayerControlOption : std::uint8_t {
  poAutoLoad,
  poAutoLoadOnDemand,
  poAutoLoadSingle,
  poAutoLoadSpecial,
  poAutoUnloadSTOP,
  poAutoUnloadEOF,
  poAutoStopOnEOF,
  poAutoReleasePause,
  poAutoPFLOff,
  poAutoStopPFL,
  poAutoFadeOut,
  poUseInAutomation,
  poHistoryOnClose,
  poHistoryOnCloseLoaded,
  poLogging,
  poIndependentPFL,
  poPFLOutputPlayback,
  poIndependentPFLEndMon,
  poLoopAudio,
  poHookMode,
  poResetLoop,
  poResetHook
};
using enum TPlayerControlOption;

enum class TPlaybackControlOption : std::uint8_t {
  plcoAllowAutomation,
  plcoAutomationSinglePlayer,
  plcoCleanUpHistory,
  plcoCleanUpHistoryTop,
  plcoCleanUpNonPlayables,
  plcoSaveEvents,
  plcoAutoSaveEvents,
  plcoUseRecycleBin,
  plcoHandleFixedTime,
  plcoLiveBacktiming
};
using enum TPlaybackControlOption;

// Several names repeat those of the player options, but the ordinals do not: cwcoLogging is 3 and
// poLogging is 14. Raw bits must not be copied from one kind of set to the other; translate member
// by member.
enum class TCartwallControlOption : std::uint8_t {
  cwcoSaveWithDesktop,
  cwcoSaveWithTemplate,
  cwcoKeepOpen,
  cwcoLogging,
  cwcoIndependentPFL,
  cwcoIndependentPFLEndMon,
  cwcoAutoPFLOff,
  cwcoAutoFadeOut,
  cwcoResetLoop,
  cwcoResetHook
};
using enum TCartwallControlOption;

enum class TFileManagementOption : std::uint8_t { fmoCacheNetworkFiles };
using enum TFileManagementOption;

enum class TPlaylistItemOption : std::uint8_t {
  pioSpecialItem,
  pioNoBacktiming,
  pioNoLogging,
  pioSoftFixedTime,
  pioSkipInAutomation,
  pioFadeOutAll,
  pioAdjustTime,
  pioFadeOnStop,
  pioLinked,
  pioDontMoveToHistory
};
using enum TPlaylistItemOption;

enum class TPlaylistItemFlag : std::uint8_t { pifCustomized };
using enum TPlaylistItemFlag;

enum class TRepositoryItem : std::uint8_t { riHookOpener, riHookSweeper, riHookCloser };
using enum TRepositoryItem;

enum class TStandardActionList : std::uint8_t {
  salMenu,
  salStartup,
  salShutdown,
  salPlaylistEmpty,
  salOnAir,
  salOffAir
};
using enum TStandardActionList;

enum class TPlayerType : std::uint8_t { ptOrdinaryPlayer, ptCartPlayer, ptPFLPlayer, ptErrorCheck };
using enum TPlayerType;

enum class TCuePositionCategory : std::uint8_t {
  cpcCueIn,
  cpcRamp,
  cpcHook,
  cpcOutro,
  cpcStartNext,
  cpcFadeOut,
  cpcCueOut,
  cpcMisc
};
using enum TCuePositionCategory;

/// Declared member names of an enumeration, in ordinal order, with the length of its prefix.
struct EnumTypeInfo {
  // This view and the span below own no text. The tables behind them must outlive whoever holds
  // the information, which EnumInfo hands out by reference.
  std::string_view typeName;
  // One length serves the whole enumeration, so its members need prefixes of equal length, such as
  // 3 characters for pit or 4 for plco. StoredName passes it on as the part to cut off.
  std::size_t prefixLength;
  // Entry i must name the member with ordinal i. Adding or moving a member means changing the
  // table in step, or names shift to the wrong members.
  std::span<const std::string_view> members;
};

/// Type information of each enumeration above (specialised in KestrovaEnums.cpp).
template <class E>
const EnumTypeInfo& EnumInfo();
// The explicit specialisations are declared here so that templates such as EnumCount, used from
// other source files, bind to them. The primary template above has no body, so it cannot stand in
// for an enumeration that lacks a specialisation.
template <>
const EnumTypeInfo& EnumInfo<TPlaylistItemType>();
template <>
const EnumTypeInfo& EnumInfo<TCuePositionType>();
template <>
const EnumTypeInfo& EnumInfo<TPlayerState>();
template <>
const EnumTypeInfo& EnumInfo<TPlaybackState>();
template <>
const EnumTypeInfo& EnumInfo<TPlaylistItemCategory>();
template <>
const EnumTypeInfo& EnumInfo<TPlayerCommand>();
template <>
const EnumTypeInfo& EnumInfo<TKestrovaFeature>();
template <>
const EnumTypeInfo& EnumInfo<TGlobalOption>();
template <>
const EnumTypeInfo& EnumInfo<TFileImportOption>();
template <>
const EnumTypeInfo& EnumInfo<TEngineOption>();
template <>
const EnumTypeInfo& EnumInfo<TPlayerControlOption>();
template <>
const EnumTypeInfo& EnumInfo<TPlaybackControlOption>();
template <>
const EnumTypeInfo& EnumInfo<TCartwallControlOption>();
template <>
const EnumTypeInfo& EnumInfo<TFileManagementOption>();
template <>
const EnumTypeInfo& EnumInfo<TPlaylistItemOption>();
template <>
const EnumTypeInfo& EnumInfo<TPlaylistItemFlag>();
template <>
const EnumTypeInfo& EnumInfo<TRepositoryItem>();
template <>
const EnumTypeInfo& EnumInfo<TStandardActionList>();
// TLogCategory is declared in KestrovaTypes.h, but it needs its specialisation as well for
// StoredName and AllMembers to work on it.
template <>
const EnumTypeInfo& EnumInfo<TLogCategory>();
template <>
const EnumTypeInfo& EnumInfo<TPlayerType>();
template <>
const EnumTypeInfo& EnumInfo<TCuePositionCategory>();

template <class E>
std::size_t EnumCount() {
  // The count comes from the name table, not from the enumeration itself, so a table that is one
  // entry short also makes AllMembers leave out the last member.
  return EnumInfo<E>().members.size();
}

/// A set of enumeration members as bits: bit i stands for the member of ordinal i. Plain value.
template <class E>
class EnumSet {
 public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> members) {
    // Members are combined by OR, so order and duplicates in the list make no difference. The
    // constructor is not explicit, which lets a call pass {pitMusic, pitNews} where a set is
    // expected.
    for (E m : members)
      Include(m);
  }
  // Takes the bits as they are. Bits beyond the last member are kept, and they make Empty return
  // false and break equality with a set built from members alone.
  static constexpr EnumSet FromBits(std::uint64_t bits) {
    EnumSet s;
    s.bits_ = bits;
    return s;
  }
  // Shifts the wanted bit down to position 0 and masks the rest. For {pitMusic, pitNews}, ordinals
  // 1 and 3, the bits are 10: asking for pitNews gives 10 >> 3 = 1, asking for pitVoice gives 10
  // >> 2 = 2, whose low bit is 0.
  constexpr bool Contains(E m) const { return (bits_ >> static_cast<unsigned>(m)) & 1U; }
  constexpr EnumSet& Include(E m) {
    // The one is widened to 64 bits before the shift; a plain int would overflow for high
    // ordinals. The ordinal has to be below 64.
    bits_ |= std::uint64_t{1} << static_cast<unsigned>(m);
    return *this;
  }
  constexpr EnumSet& Exclude(E m) {
    // Clearing with an inverted mask leaves an absent member absent, where an XOR would switch it
    // on. Taking pitNews from bits 10 gives 10 & ~8 = 2, which is pitMusic alone.
    bits_ &= ~(std::uint64_t{1} << static_cast<unsigned>(m));
    return *this;
  }
  constexpr std::uint64_t Bits() const { return bits_; }
  constexpr bool Empty() const { return bits_ == 0; }
  friend constexpr bool operator==(EnumSet, EnumSet) = default;

 private:
  // The only state of a set, so copying or comparing one costs a single integer. The initialiser
  // makes a default-constructed set empty.
  std::uint64_t bits_ = 0;
};

using TPlaylistItemTypes = EnumSet<TPlaylistItemType>;
using TKestrovaFeatures = EnumSet<TKestrovaFeature>;
using TGlobalOptions = EnumSet<TGlobalOption>;
using TFileImportOptions = EnumSet<TFileImportOption>;
using TEngineOptions = EnumSet<TEngineOption>;
using TPlayerControlOptions = EnumSet<TPlayerControlOption>;
using TPlaybackControlOptions = EnumSet<TPlaybackControlOption>;
using TCartwallControlOptions = EnumSet<TCartwallControlOption>;
using TFileManagementOptions = EnumSet<TFileManagementOption>;
using TPlaylistItemOptions = EnumSet<TPlaylistItemOption>;
using TPlaylistItemFlags = EnumSet<TPlaylistItemFlag>;
using TLogCategories = EnumSet<TLogCategory>;
using TPlayerCommands = EnumSet<TPlayerCommand>;

/// Every member of E.
template <class E>
EnumSet<E> AllMembers() {
  // Shifts one past the highest member and subtracts 1 to fill the bits below: the 12 cue
  // positions give (1 << 12) - 1 = 0xFFF. The enumeration must have fewer than 64 members, because
  // shifting a 64-bit value by 64 is undefined.
  return EnumSet<E>::FromBits((std::uint64_t{1} << EnumCount<E>()) - 1);
}

/// Defaults of the stored option sets when their keys are missing.
extern const TGlobalOptions kDefaultGlobalOptions;
extern const TFileImportOptions kDefaultFileImportOptions;
extern const TKestrovaFeatures kDefaultFeatures;
extern const TFileManagementOptions kDefaultFileManagementOptions;
extern const TLogCategories kDefaultLogCategories;
extern const TEngineOptions kDefaultEngineOptions;
extern const TCartwallControlOptions kDefaultCartwallControlOptions;
/// The deck options the OPTION remote command may switch: every option on an ordinary deck;
/// on a cart deck only looping, hook mode and their resets.
extern const TPlayerControlOptions kRuntimeOrdinaryPlayerControlOptions;
extern const TPlayerControlOptions kRuntimeCartPlayerControlOptions;
/// The commands a deck takes by remote: START to CLOSE on an ordinary deck; a cart deck also
/// NEXT and PREVIOUS through its stack.
extern const TPlayerCommands kOrdinaryPlayerCommands;
extern const TPlayerCommands kCartPlayerCommands;

/// The declared name of member `ordinal` without its first `prefixLength` characters; empty for
/// an ordinal outside the enumeration.
std::string GetEnumNameNoPrefix(const EnumTypeInfo& info, int ordinal, std::size_t prefixLength);

/// Stored name of a member (declared name without the enumeration's prefix).
template <class E>
std::string StoredName(E member) {
  const EnumTypeInfo& info = EnumInfo<E>();
  // With a prefix length of 3, pitMusic becomes "Music". Renaming a member in its table changes
  // this text, so settings saved under the old name are no longer found under the new one.
  return GetEnumNameNoPrefix(info, static_cast<int>(member), info.prefixLength);
}

std::string GetItemTypeName(TPlaylistItemType v);
std::string GetCuePositionName(TCuePositionType v);
std::string GetCuePositionNameUpper(TCuePositionType v);
std::string GetPlayerStateName(TPlayerState v);
std::string GetPlaybackStateName(TPlaybackState v);
std::string GetItemCategoryName(TPlaylistItemCategory v);
std::string GetPlayerCommandName(TPlayerCommand v);
std::string GetFeatureName(TKestrovaFeature v);
std::string GetGlobalOptionName(TGlobalOption v);
std::string GetFileImportOptionName(TFileImportOption v);
std::string GetEngineOptionName(TEngineOption v);
std::string GetPlayerControlOptionName(TPlayerControlOption v);
std::string GetPlaybackControlOptionName(TPlaybackControlOption v);
std::string GetCartwallControlOptionName(TCartwallControlOption v);
std::string GetFileManagementOptionName(TFileManagementOption v);
std::string GetItemOptionName(TPlaylistItemOption v);
std::string GetItemFlagName(TPlaylistItemFlag v);
std::string GetRepositoryItemName(TRepositoryItem v);
std::string GetStandardActionListName(TStandardActionList v);
std::string GetLogCategoryName(TLogCategory v);

/// Translated display texts (through the language catalogue).
std::string GetItemTypeDisplayName(TPlaylistItemType v);
// These results change with the chosen language, so they must not serve as configuration keys or
// be passed to ItemTypeFromName, which compares stored names.
std::string GetCuePositionDisplayName(TCuePositionType v);
std::string GetFeatureDisplayName(TKestrovaFeature v);
std::string GetGlobalOptionDisplayName(TGlobalOption v);
std::string GetFileImportOptionDisplayName(TFileImportOption v);
std::string GetEngineOptionDisplayName(TEngineOption v);
std::string GetPlayerControlOptionDisplayName(TPlayerControlOption v);
std::string GetPlaybackControlOptionDisplayName(TPlaybackControlOption v);
std::string GetCartwallControlOptionDisplayName(TCartwallControlOption v);
std::string GetFileManagementOptionDisplayName(TFileManagementOption v);
std::string GetItemOptionDisplayName(TPlaylistItemOption v);
std::string GetRepositoryItemDisplayName(TRepositoryItem v);
std::string GetStandardActionListDisplayName(TStandardActionList v);
std::string GetLogCategoryDisplayName(TLogCategory v);
/// The command word ("START/PAUSE"); only "(none)" is translated.
std::string GetPlayerCommandText(TPlayerCommand v);

/// "Player", "Cartwall", "PFL", "ErrorCheck".
std::string GetPlayerTypeName(TPlayerType v);
// Twelve positions fall into eight groups, so some share a group, and with it the colour from
// GetCueGroupColor. A group cannot be turned back into one position.
TCuePositionCategory GetCuePositionGroup(TCuePositionType v);
/// Display colour of a cue group; black for a value outside the table.
TColor GetCueGroupColor(TCuePositionCategory c);

/// The item type whose stored name equals `name` (case-sensitive); pitUnknown when none does.
TPlaylistItemType ItemTypeFromName(std::string_view name);

// The counterpart of OnOffToBoolDef, which accepts exact lower-case words only; a change of
// spelling here would make stored values fall back to their defaults there.
std::string BoolToOnOff(bool flag);
/// True for exactly "on", false for exactly "off", `def` for any other text.
bool OnOffToBoolDef(std::string_view text, bool def);

/// Option sets: one on/off key per member, named by the member's stored name.
TGlobalOptions ReadGlobalOptions(IConfiguration& config, std::string_view category, std::string_view section,
                                 TGlobalOptions def);
TFileImportOptions ReadFileImportOptions(IConfiguration& config, std::string_view category,
                                         std::string_view section, TFileImportOptions def);
TKestrovaFeatures ReadFeatureSet(IConfiguration& config, std::string_view category, std::string_view section,
                                 TKestrovaFeatures def);
TEngineOptions ReadEngineOptions(IConfiguration& config, std::string_view category, std::string_view section,
                                 TEngineOptions def);
TPlayerControlOptions ReadPlayerControlOptions(IConfiguration& config, std::string_view category,
                                               std::string_view section, TPlayerControlOptions def);
TPlaybackControlOptions ReadPlaybackControlOptions(IConfiguration& config, std::string_view category,
                                                   std::string_view section, TPlaybackControlOptions def);
TCartwallControlOptions ReadCartwallControlOptions(IConfiguration& config, std::string_view category,
                                                   std::string_view section, TCartwallControlOptions def);
TFileManagementOptions ReadFileManagementOptions(IConfiguration& config, std::string_view category,
                                                 std::string_view section, TFileManagementOptions def);
TLogCategories ReadLogCategorySet(IConfiguration& config, std::string_view category, std::string_view section,
                                  TLogCategories def);

// The writers receive the complete set and no default, so to change one option, read the set,
// apply Include or Exclude, and write the result back.
void WriteGlobalOptions(IConfiguration& config, std::string_view category, std::string_view section,
                        TGlobalOptions set);
void WriteFileImportOptions(IConfiguration& config, std::string_view category, std::string_view section,
                            TFileImportOptions set);
void WriteFeatureSet(IConfiguration& config, std::string_view category, std::string_view section,
                     TKestrovaFeatures set);
void WriteEngineOptions(IConfiguration& config, std::string_view category, std::string_view section,
                        TEngineOptions set);
void WritePlayerControlOptions(IConfiguration& config, std::string_view category, std::string_view section,
                               TPlayerControlOptions set);
void WritePlaybackControlOptions(IConfiguration& config, std::string_view category, std::string_view section,
                                 TPlaybackControlOptions set);
void WriteCartwallControlOptions(IConfiguration& config, std::string_view category, std::string_view section,
                                 TCartwallControlOptions set);
void WriteFileManagementOptions(IConfiguration& config, std::string_view category, std::string_view section,
                                TFileManagementOptions set);
void WriteLogCategorySet(IConfiguration& config, std::string_view category, std::string_view section,
                         TLogCategories set);

/// Item-type sets: one comma list of stored names in one key.
TPlaylistItemTypes ReadItemTypeSet(IConfiguration& config, std::string_view category,
                                   std::string_view section, std::string_view key, TPlaylistItemTypes def);
// Stored names are parts of C++ identifiers and cannot contain a comma, so the list needs no
// quoting.
void WriteItemTypeSet(IConfiguration& config, std::string_view category, std::string_view section,
                      std::string_view key, TPlaylistItemTypes set);

TPlayerCommand ReadPlayerCommand(IConfiguration& config, std::string_view category, std::string_view section,
                                 std::string_view key, TPlayerCommand def);
void WritePlayerCommand(IConfiguration& config, std::string_view category, std::string_view section,
                        std::string_view key, TPlayerCommand command);

}  // namespace kes
