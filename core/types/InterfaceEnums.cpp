/*
 * Supplies run-time type records (type name, prefix length, member names) for enumerations that
 * belong to the interfaces. Each one has a constexpr table of member spellings indexed by ordinal,
 * a compile-time check that ties the table's length to the last enumerator, and an EnumInfo
 * specialisation that hands the table out in a shared record. The interface headers are included
 * because the matching header declares most of these enumerations without their members, which the
 * checks have to name.
 */
#include "core/types/InterfaceEnums.h"

#include <iterator>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IFileManager.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/ISourceControl.h"

namespace kes {
namespace {

// Entry i must spell the enumerator with value i, since a table carries no values of its own:
// sttPlanned sits at index 1 and so answers for ordinal 1.
constexpr std::string_view kStartTimeTypeNames[] = {"sttFixed", "sttPlanned", "sttReal"};
constexpr std::string_view kBacktimingTypeNames[] = {"btEstimated", "btReal", "btSinceLastBreak",
                                                     "btEffectiveFixed"};
// The TPlaylistItemCategory names in KestrovaEnums.cpp also begin with pic, so the prefix alone
// does not tell which enumeration a name belongs to.
constexpr std::string_view kPlaylistItemCapabilityNames[] = {"picPlayable", "picCueable", "picEditDuration",
                                                             "picAutoCue"};
constexpr std::string_view kPlaylistItemStatusFlagNames[] = {"pisfInLinkChain"};
constexpr std::string_view kPlaylistItemDataNames[] = {
    "pidArtist",     "pidTitle",        "pidDuration",      "pidItemType",  "pidFilename",
    "pidAttributes", "pidInlineData",   "pidDatabaseLink",  "pidComment",   "pidCueData",
    "pidFlags",      "pidFadeDuration", "pidAmplification", "pidEndType",   "pidColor",
    "pidIcon",       "pidPitch",        "pidTempo",         "pidExternalID"};
constexpr std::string_view kDatabaseCapabilityNames[] = {"dcUpdateItem", "dcReverseLookup"};
constexpr std::string_view kDatabaseStateNames[] = {"dsDisconnected", "dsConnecting", "dsConnected"};
constexpr std::string_view kFileImportTaskNames[] = {
    "fitKMD", "fitTags", "fitNativeTags", "fitDuration", "fitTilde", "fitAutoCue", "fitDatabaseLookup"};
constexpr std::string_view kFileLocationTypeNames[] = {"fltLocal", "fltNetwork", "fltDBServer"};
constexpr std::string_view kCuePositionChangedDetailNames[] = {"cpcdPositionValue",
                                                               "cpcdPositionAlternatives"};
constexpr std::string_view kAudioSourceOptionNames[] = {"asoLogging", "asoWorkActionLists"};
constexpr std::string_view kFileTypeHandlerCapabilityNames[] = {
    "fthcReadDuration", "fthcReadTags", "fthcWriteTags", "fthcReadNativeTags", "fthcGetTagData"};
constexpr std::string_view kSourceControlStateNames[] = {"scsStopped", "scsPlaying", "scsPaused", "scsFading",
                                                         "scsEOF"};
constexpr std::string_view kSourceControlOptionNames[] = {"scoAutoFadeOut", "scoAutoCueOut", "scoHookMode",
                                                          "scoLoop"};
constexpr std::string_view kRunModeNames[] = {"rmPlayout", "rmConfig", "rmTagging", "rmDatabase"};
constexpr std::string_view kSeekOriginNames[] = {"soBeginning", "soCurrent", "soEnd"};

// A table must name every member up to the enumeration's last one.
template <auto Last, std::size_t N>
constexpr bool Covers(const std::string_view (&)[N]) {
  // Relies on enumerators numbered from 0 without gaps. soEnd has value 2, and 2 + 1 equals the
  // three entries of its table; a fourth string would compare 3 with 4 and stop the build. Only
  // the length is compared, so the order of the strings has to be kept by hand.
  return static_cast<std::size_t>(Last) + 1 == N;
}
// Each argument must be the last enumerator of its type. When a member is appended, move the
// argument to it together with the new table entry, because the check sees only the enumerator it
// is given.
static_assert(Covers<sttReal>(kStartTimeTypeNames));
static_assert(Covers<btEffectiveFixed>(kBacktimingTypeNames));
static_assert(Covers<picAutoCue>(kPlaylistItemCapabilityNames));
static_assert(Covers<pisfInLinkChain>(kPlaylistItemStatusFlagNames));
static_assert(Covers<pidExternalID>(kPlaylistItemDataNames));
static_assert(Covers<dcReverseLookup>(kDatabaseCapabilityNames));
static_assert(Covers<dsConnected>(kDatabaseStateNames));
static_assert(Covers<fitDatabaseLookup>(kFileImportTaskNames));
static_assert(Covers<fltDBServer>(kFileLocationTypeNames));
static_assert(Covers<cpcdPositionAlternatives>(kCuePositionChangedDetailNames));
static_assert(Covers<asoWorkActionLists>(kAudioSourceOptionNames));
static_assert(Covers<fthcGetTagData>(kFileTypeHandlerCapabilityNames));
static_assert(Covers<scsEOF>(kSourceControlStateNames));
static_assert(Covers<scoLoop>(kSourceControlOptionNames));
static_assert(Covers<TRunMode::rmDatabase>(kRunModeNames));
static_assert(Covers<soEnd>(kSeekOriginNames));

}  // namespace

// #E turns the type's name into the string kept in the record. The local static is built once, on
// the first call, even with concurrent callers, and each later call returns a reference to the
// same object.
#define KES_ENUM_INFO(E, prefix, names)                \
  template <>                                          \
  const EnumTypeInfo& EnumInfo<E>() {                  \
    static const EnumTypeInfo info{#E, prefix, names}; \
    return info;                                       \
  }

// The number is the length of the lower-case prefix that the table's names share: stt gives 3, bt
// gives 2, pisf gives 4. It is typed by hand, so it has to follow a change of prefix.
KES_ENUM_INFO(TStartTimeType, 3, kStartTimeTypeNames)
KES_ENUM_INFO(TBacktimingType, 2, kBacktimingTypeNames)
KES_ENUM_INFO(TPlaylistItemCapability, 3, kPlaylistItemCapabilityNames)
KES_ENUM_INFO(TPlaylistItemStatusFlag, 4, kPlaylistItemStatusFlagNames)
KES_ENUM_INFO(TPlaylistItemData, 3, kPlaylistItemDataNames)
KES_ENUM_INFO(TDatabaseCapability, 2, kDatabaseCapabilityNames)
KES_ENUM_INFO(TDatabaseState, 2, kDatabaseStateNames)
KES_ENUM_INFO(TFileImportTask, 3, kFileImportTaskNames)
KES_ENUM_INFO(TFileLocationType, 3, kFileLocationTypeNames)
KES_ENUM_INFO(TCuePositionChangedDetail, 4, kCuePositionChangedDetailNames)
KES_ENUM_INFO(TAudioSourceOption, 3, kAudioSourceOptionNames)
KES_ENUM_INFO(TFileTypeHandlerCapability, 4, kFileTypeHandlerCapabilityNames)
KES_ENUM_INFO(TSourceControlState, 3, kSourceControlStateNames)
KES_ENUM_INFO(TSourceControlOption, 3, kSourceControlOptionNames)
KES_ENUM_INFO(TRunMode, 2, kRunModeNames)
KES_ENUM_INFO(TSeekOrigin, 2, kSeekOriginNames)

#undef KES_ENUM_INFO

}  // namespace kes
