#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IActionList.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/ICueData.h"
#include "core/interfaces/IEnvelope.h"
#include "core/interfaces/IStrings.h"
#include "core/object/InstanceObject.h"
#include "core/persistence/InlineData.h"
#include "core/persistence/PersistentList.h"
#include "core/tools/XmlTools.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

/// Which of an item's three start times.
enum class TStartTimeType : std::uint8_t { sttFixed, sttPlanned, sttReal };
using enum TStartTimeType;

/// What an item kind can do beyond being listed.
enum class TPlaylistItemCapability : std::uint8_t { picPlayable, picCueable, picEditDuration, picAutoCue };
using enum TPlaylistItemCapability;
using TPlaylistItemCapabilities = EnumSet<TPlaylistItemCapability>;

/// Parts of an item's XML element; a member in a filter leaves that part out.
enum class TPlaylistItemData : std::uint8_t {
  pidArtist,
  pidTitle,
  pidDuration,
  pidItemType,
  pidFilename,
  pidAttributes,
  pidInlineData,
  pidDatabaseLink,
  pidComment,
  pidCueData,
  pidFlags,
  pidFadeDuration,
  pidAmplification,
  pidEndType,
  pidColor,
  pidIcon,
  pidPitch,
  pidTempo,
  pidExternalID
};
using enum TPlaylistItemData;
using TPlaylistItemDataFilter = EnumSet<TPlaylistItemData>;

/// Where a file item's file lies, derived from its file name.
enum class TFileLocationType : std::uint8_t { fltLocal, fltNetwork, fltDBServer };
using enum TFileLocationType;

/// Change flags of items, carried by "PLAYLISTITEM_CHANGE" (also the script constants).
inline constexpr std::uint32_t cdPIDuration = 0x1;
inline constexpr std::uint32_t cdPIPositionValue = 0x2;
inline constexpr std::uint32_t cdPIPositionAlternatives = 0x4;
inline constexpr std::uint32_t cdPIItemData = 0x8;
inline constexpr std::uint32_t cdPIStartTimes = 0x10;
inline constexpr std::uint32_t cdPIUnknown = 0x20;
inline constexpr std::uint32_t cdPIBacktimingStatus = 0x40;
inline constexpr std::uint32_t cdPITempo = 0x80;
inline constexpr std::uint32_t cdPIPitch = 0x100;
inline constexpr std::uint32_t cdPILinked = 0x200;
inline constexpr std::uint32_t cdPIComment = 0x400;
inline constexpr std::uint32_t cdPIHistoryFlag = 0x800;
inline constexpr std::uint32_t cdPIColor = 0x1000;
inline constexpr std::uint32_t cdPIContent = 0x2000;
inline constexpr std::uint32_t cdPICueData = 0x4000;
inline constexpr std::uint32_t cdPIMetadata = 0x8000;
inline constexpr std::uint32_t cdPIIcon = 0x10000;
inline constexpr std::uint32_t AllPlaylistItemChangedDetails = 0xFFFFFFFF;

/// An entry of a playlist: an audio file, a stream, a break, a command and so on. Callable from
/// any thread: getters read under the item's read lock, setters run inside its update and
/// announce one "PLAYLISTITEM_CHANGE" at the outermost EndUpdate. Playing and cueing operations
/// of kinds that cannot do them raise "Item is not playable" / "Item is not cueable" / "Item
/// does not support auto cue"; ask IsPlayable, IsCueable or GetCapabilities first.
struct IPlaylistItem : virtual IPersistentListItem {
  KES_IID("{3F7CD9B8-D90C-46AC-9373-720A1423AB4C}");
  /// The artists list itself (changes through it are item changes; it shares the item's lock).
  virtual Ref<IStrings> GetArtists() = 0;
  /// The non-empty artists joined with "/".
  virtual std::string GetArtistsString() = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& value) = 0;
  virtual std::string GetComment() = 0;
  virtual void SetComment(const std::string& value) = 0;
  virtual TPlaylistItemType GetItemType() = 0;
  virtual void SetItemType(TPlaylistItemType value) = 0;
  /// Length of the item's audio; 0 = not known yet.
  virtual TTimeValue GetDuration() = 0;
  virtual void SetDuration(TTimeValue value) = 0;
  virtual TTimeValue GetEffectivePlaybackDuration() = 0;
  virtual TTimeValue GetEffectivePlaybackEnd() = 0;
  virtual TTimeValue GetEffectiveDisplayDuration() = 0;
  virtual TTimeValue GetEffectiveDisplayEnd() = 0;
  /// Free text describing how the item ends.
  virtual std::string GetEndType() = 0;
  virtual void SetEndType(const std::string& value) = 0;
  virtual TColor GetColor() = 0;
  virtual void SetColor(TColor value) = 0;
  /// The colour is used.
  virtual bool GetColored() = 0;
  virtual void SetColored(bool value) = 0;
  virtual bool GetDisabled() = 0;
  virtual void SetDisabled(bool value) = 0;
  /// Unique id of the database the item came from.
  virtual std::string GetDatabase() = 0;
  virtual void SetDatabase(const std::string& value) = 0;
  virtual std::string GetDatabaseID() = 0;
  virtual void SetDatabaseID(const std::string& value) = 0;
  /// The database id written to files.
  virtual std::string GetPersistentDatabaseID() = 0;
  virtual void SetPersistentDatabaseID(const std::string& value) = 0;
  virtual std::string GetExternalID() = 0;
  virtual void SetExternalID(const std::string& value) = 0;
  /// -1.0 = not set; for sttFixed only the time of day counts.
  virtual TDateTime GetStartTime(TStartTimeType type) = 0;
  virtual void SetStartTime(TStartTimeType type, TDateTime value) = 0;
  /// A new adapter over the "name=value" attributes on every call; each of its operations takes
  /// the item's lock, and it keeps the item alive.
  virtual Ref<IStrings> GetAttributes() = 0;
  virtual TPlaylistItemCapabilities GetCapabilities() = 0;
  virtual TPlaylistItemOptions GetOptions() = 0;
  virtual void SetOptions(TPlaylistItemOptions value) = 0;
  virtual TPlaylistItemFlags GetFlags() = 0;
  virtual void SetFlags(TPlaylistItemFlags value) = 0;
  /// The class ID (the `Class` attribute of the item's element).
  virtual std::string GetXMLNodeName() = 0;
  /// The item's element as text, without the parts in `filter`.
  virtual std::string GetFilteredXML(TPlaylistItemDataFilter filter) = 0;
  /// The item's element in `document` (not attached), without the parts in `filter`.
  virtual XMLNode SaveAsFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) = 0;
  /// True when the item can be played; kinds with a file set Disabled by the answer.
  virtual bool ErrorCheck() = 0;
  /// The item has been played and belongs to its playlist's history.
  virtual bool GetHistoryFlag() = 0;
  virtual void SetHistoryFlag(bool value) = 0;
  /// The volume envelope in dB (no lock of its own: change it inside the item's update).
  virtual Ref<IEnvelope> GetVolumeEnvelope() = 0;
  virtual std::string GetIconFilename() = 0;
  virtual void SetIconFilename(const std::string& value) = 0;
  /// The embedded icon image (shares the item's lock).
  virtual Ref<IInlineData> GetIconData() = 0;
  virtual std::string GetSummary() = 0;
  virtual bool IsPlayable() = 0;
  virtual bool IsCueable() = 0;
  /// The item's own action lists (edited in place).
  virtual Ref<IActionList> GetStartActions() = 0;
  virtual Ref<IActionList> GetStopActions() = 0;
  virtual TTimeValue GetFadeDuration() = 0;
  virtual void SetFadeDuration(TTimeValue value) = 0;
  /// Gain in dB.
  virtual float GetAmplification() = 0;
  virtual void SetAmplification(float value) = 0;
  /// A new source of the item's audio on `device`; `regionDevices` serves kinds that play on
  /// every region.
  virtual Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                        const Ref<IAudioDeviceList>& regionDevices) = 0;
  virtual TTimeValue GetCuePosition(TCuePositionType type) = 0;
  virtual void SetCuePosition(TCuePositionType type, TTimeValue value) = 0;
  virtual Ref<ICueData> GetCueData() = 0;
  virtual float GetPitch() = 0;
  virtual void SetPitch(float value) = 0;
  virtual float GetTempo() = 0;
  virtual void SetTempo(float value) = 0;
  virtual void SetVolumeEnvelope(const Ref<IEnvelope>& value) = 0;
  /// Lets the auto-cue engine find the position of `type`.
  virtual void AutoSearchPosition(TCuePositionType type) = 0;
};
KES_REGISTER_INTERFACE(IPlaylistItem);

/// The action lists of a playable item as they are, without making them: an item makes its
/// lists when first asked for, and a source that only runs them need not make empty ones.
/// Any thread.
struct IItemActionLists : virtual IInterface {
  KES_IID("{8E4B2D61-0F3A-4C95-B7E2-5A1D9C3F6048}");
  /// Null for a list that was never made (it has no actions then).
  virtual IActionList* PeekStartActions() = 0;
  virtual IActionList* PeekStopActions() = 0;
};
KES_REGISTER_INTERFACE(IItemActionLists);

/// An item that plays an audio file: a local path, or a URL beginning "http:", "https:", "ftp:"
/// or "dbserver:". Callable from any thread, as IPlaylistItem.
struct IFilePlaylistItem : virtual IPlaylistItem {
  KES_IID("{25B41388-72A2-41CE-A08C-6D976D3ADF62}");
  virtual std::string GetFilename() = 0;
  /// Drops the cached file type handler when the name changes.
  virtual void SetFilename(const std::string& value) = 0;
  virtual TFileLocationType GetLocationType() = 0;
  /// The file name as stored.
  virtual std::string GetEffectiveFilename() = 0;
  /// The named tag through the file type handler; empty when it cannot read tag data.
  virtual std::string GetFileTagData(const std::string& tag) = 0;
  /// Loads the item's metadata file (.kmd); false when there is none or it cannot be read
  /// (then a warning is logged). The file name stays as it was.
  virtual bool LoadKMD() = 0;
  /// Writes the metadata file; write errors reach the caller.
  virtual void SaveKMD() = 0;
  /// Applies the "~seconds" suffix of the file name to the cue positions the file import
  /// options name; returns the positions it set.
  virtual TCuePositionTypes UpdateTilde() = 0;
  /// The handler chosen for the file (cached), or a generic handler that can do nothing.
  virtual Ref<IFileTypeHandler> GetFileTypeHandler() = 0;
};
KES_REGISTER_INTERFACE(IFilePlaylistItem);

/// The factory class of file items; the factory asks it whether it takes a file extension.
/// Callable from any thread.
struct IFilePlaylistItemClass : virtual IFactoryClass {
  KES_IID("{D43B4F02-00D2-409D-8A96-C6BA5EA4FD25}");
  /// `extension` without the point.
  virtual bool SupportsExtension(const std::string& extension) = 0;
};
KES_REGISTER_INTERFACE(IFilePlaylistItemClass);

/// Category of the item kinds a user may add to a playlist by hand.
struct IAddablePlaylistItem : virtual IInterface {
  KES_IID("{BAA2F5BE-03DA-4E0D-B095-F28377DAF359}");
};
KES_REGISTER_INTERFACE(IAddablePlaylistItem);

/// Category of the item kinds the own database may store.
struct IDBAddablePlaylistItem : virtual IInterface {
  KES_IID("{CE306A6E-049D-48B8-B606-15781A687F16}");
};
KES_REGISTER_INTERFACE(IDBAddablePlaylistItem);

/// An automation break point: automation playback stops when it is reached. Any thread.
struct IBreakPlaylistItem : virtual IPlaylistItem {
  KES_IID("{0599B5BE-F9FB-4F4D-BF2F-7C49AE550A76}");
};
KES_REGISTER_INTERFACE(IBreakPlaylistItem);

/// An item that hands a remote-control command to the system when automation reaches it.
/// Any thread, as IPlaylistItem.
struct ICommandPlaylistItem : virtual IPlaylistItem {
  KES_IID("{B5E0A79E-9197-491C-8491-420B9A463A8C}");
  virtual std::string GetCommand() = 0;
  /// A different text announces cdPIItemData.
  virtual void SetCommand(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(ICommandPlaylistItem);

/// A placeholder without audio; automation skips it. Any thread.
struct IDummyPlaylistItem : virtual IPlaylistItem {
  KES_IID("{9785732B-F463-4B3C-9CFB-D79089FA538E}");
};
KES_REGISTER_INTERFACE(IDummyPlaylistItem);

/// Silence of the item's duration, played and cued like audio. Any thread.
struct ISilencePlaylistItem : virtual IPlaylistItem {
  KES_IID("{CD50ED29-6851-41D1-B079-F99DFF074C23}");
};
KES_REGISTER_INTERFACE(ISilencePlaylistItem);

struct IPlaylist;
struct ISharedMemory;

/// An item that holds a playlist of its own and plays it as one item. Any thread; the inner
/// playlist guards itself.
struct IContainerPlaylistItem : virtual IPlaylistItem {
  KES_IID("{7D508187-C60B-4658-96E1-BA9AAF36236D}");
  /// The inner playlist itself (not a copy).
  virtual Ref<IPlaylist> GetPlaylist() = 0;
  virtual TTimeValue GetInnerFadeDuration() = 0;
  /// A different value announces all change flags.
  virtual void SetInnerFadeDuration(TTimeValue value) = 0;
};
KES_REGISTER_INTERFACE(IContainerPlaylistItem);

/// An item that holds one container per configured region and plays them together, each on
/// its region's device. Any thread.
struct IRegionContainerPlaylistItem : virtual IPlaylistItem {
  KES_IID("{7840A623-B229-4AC0-810E-5B95E4624513}");
  /// The inner playlist of region `region` (0-based); adds containers for new regions first.
  /// An index outside the inner list raises the list's index error.
  virtual Ref<IPlaylist> GetPlaylist(std::int32_t region) = 0;
};
KES_REGISTER_INTERFACE(IRegionContainerPlaylistItem);

/// An item whose audio comes from a URL. Any thread.
struct IURLPlaylistItem : virtual IPlaylistItem {
  KES_IID("{2B1244D3-3458-49BD-AB0F-B9E24D8655DD}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IURLPlaylistItem);

/// A network stream item; the audio layer ends its source after the connection has been lost
/// for longer than the time-out. Any thread.
struct IStreamPlaylistItem : virtual IURLPlaylistItem {
  KES_IID("{B8157B59-5D50-4B0B-8389-413D00201B3A}");
  /// Seconds; 0 waits for ever.
  virtual std::int32_t GetTimeout() = 0;
  /// A different value announces all change flags.
  virtual void SetTimeout(std::int32_t value) = 0;
};
KES_REGISTER_INTERFACE(IStreamPlaylistItem);

/// A file fetched by URL and played like a local file. Any thread.
struct INetworkFilePlaylistItem : virtual IURLPlaylistItem {
  KES_IID("{03151D02-F089-4990-B0B8-A40BF8E44A93}");
};
KES_REGISTER_INTERFACE(INetworkFilePlaylistItem);

/// An item whose audio is held in memory (delivered by another system). Any thread.
struct IInlinePlaylistItem : virtual IPlaylistItem {
  KES_IID("{87CB3F97-3582-4526-AF82-EEB84F6D8306}");
  /// Null while nothing has been delivered.
  virtual Ref<ISharedMemory> GetData() = 0;
  /// Keeps the reference (no copy of the bytes); announces cdPIContent.
  virtual void SetData(const Ref<ISharedMemory>& value) = 0;
};
KES_REGISTER_INTERFACE(IInlinePlaylistItem);

}  // namespace kes
