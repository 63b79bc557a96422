#pragma once

// Type information of the enumerations declared beside the interfaces that use them
// (core/interfaces), the sets of the player states and of the cue position change details, and
// the constant sets that scripts and option pages repeat member for member.

#include <cstdint>
#include <vector>

#include "core/types/KestrovaEnums.h"

namespace kes {

// Declared in full in core/interfaces (the headers of their interfaces).
enum class TStartTimeType : std::uint8_t;
enum class TBacktimingType : std::uint8_t;
enum class TPlaylistItemCapability : std::uint8_t;
enum class TPlaylistItemStatusFlag : std::uint8_t;
enum class TPlaylistItemData : std::uint8_t;
enum class TDatabaseCapability : std::uint8_t;
enum class TDatabaseState : std::uint8_t;
enum class TFileImportTask : std::uint8_t;
enum class TFileLocationType : std::uint8_t;
enum class TAudioSourceOption : std::uint8_t;
enum class TFileTypeHandlerCapability : std::uint8_t;
enum class TSourceControlState : std::uint8_t;
enum class TSourceControlOption : std::uint8_t;
enum class TRunMode : std::uint8_t;
enum class TSeekOrigin : std::uint8_t;

/// A list of database IDs (whole numbers) passed across interfaces.
using TIntegerArray = std::vector<std::int32_t>;

using TPlayerStates = EnumSet<TPlayerState>;

/// Which part of a cue position changed: its value or its list of alternatives (the two cue
/// position bits of an item's change flags, cdPIPositionValue and cdPIPositionAlternatives).
enum class TCuePositionChangedDetail : std::uint8_t { cpcdPositionValue, cpcdPositionAlternatives };
using enum TCuePositionChangedDetail;
using TCuePositionChangedDetails = EnumSet<TCuePositionChangedDetail>;

template <>
const EnumTypeInfo& EnumInfo<TStartTimeType>();
template <>
const EnumTypeInfo& EnumInfo<TBacktimingType>();
template <>
const EnumTypeInfo& EnumInfo<TPlaylistItemCapability>();
template <>
const EnumTypeInfo& EnumInfo<TPlaylistItemStatusFlag>();
template <>
const EnumTypeInfo& EnumInfo<TPlaylistItemData>();
template <>
const EnumTypeInfo& EnumInfo<TDatabaseCapability>();
template <>
const EnumTypeInfo& EnumInfo<TDatabaseState>();
template <>
const EnumTypeInfo& EnumInfo<TFileImportTask>();
template <>
const EnumTypeInfo& EnumInfo<TFileLocationType>();
template <>
const EnumTypeInfo& EnumInfo<TCuePositionChangedDetail>();
template <>
const EnumTypeInfo& EnumInfo<TAudioSourceOption>();
template <>
const EnumTypeInfo& EnumInfo<TFileTypeHandlerCapability>();
template <>
const EnumTypeInfo& EnumInfo<TSourceControlState>();
template <>
const EnumTypeInfo& EnumInfo<TSourceControlOption>();
template <>
const EnumTypeInfo& EnumInfo<TRunMode>();
template <>
const EnumTypeInfo& EnumInfo<TSeekOrigin>();

/// The deck options of a player without stored options: auto load, unload on STOP and EOF,
/// stop on EOF, release pause, automation, history on close, logging, end monitoring in PFL.
inline constexpr TPlayerControlOptions kDefaultPlayerControlOptions = TPlayerControlOptions::FromBits(153841);
/// The options of a playlist without stored options: automation allowed, history clean-up (also
/// at the top), events saved automatically, recycle bin, fixed times handled.
inline constexpr TPlaybackControlOptions kDefaultPlaybackControlOptions =
    TPlaybackControlOptions::FromBits(461);
/// The cue positions the auto-cue engine sets on a file imported with fitAutoCue.
inline constexpr EnumSet<TCuePositionType> kAutoCuePositions{
    TCuePositionType::ptCueIn, TCuePositionType::ptFadeOut, TCuePositionType::ptCueOut};

}  // namespace kes
