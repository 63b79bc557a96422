#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "core/object/Guid.h"
#include "core/object/InstanceObject.h"
#include "core/object/Interface.h"
#include "core/tools/XmlTools.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

struct IPlaylist;
struct IPlaylistItem;
struct IFilePlaylistItem;
struct IActionList;
struct IEventList;
struct IEventListItem;
struct IPersistentListItem;

/// The steps of building a file item from a file name.
enum class TFileImportTask : std::uint8_t {
  fitKMD,
  fitTags,
  fitNativeTags,
  fitDuration,
  fitTilde,
  fitAutoCue,
  fitDatabaseLookup
};
using enum TFileImportTask;
using TFileImportTasks = EnumSet<TFileImportTask>;
/// Every import step: what a file dropped, inserted or named by a command goes through.
inline const TFileImportTasks kAllFileImportTasks{fitKMD,   fitTags,    fitNativeTags,    fitDuration,
                                                  fitTilde, fitAutoCue, fitDatabaseLookup};

/// Class IDs of the built-in model classes the factory creates. The playout layer registers
/// them: the item kinds under the IPlaylistItem category, the lists and the event item under
/// the GUID of the interface they implement (IPlaylist, IActionList, IEventList,
/// IEventListItem), each by this class ID.
inline constexpr std::string_view kFileItemClassID = "File";
inline constexpr std::string_view kBreakItemClassID = "Break";
inline constexpr std::string_view kCommandItemClassID = "Command";
inline constexpr std::string_view kContainerItemClassID = "Container";
inline constexpr std::string_view kRegionContainerItemClassID = "RegionContainer";
inline constexpr std::string_view kDummyItemClassID = "Dummy";
inline constexpr std::string_view kSilenceItemClassID = "Silence";
inline constexpr std::string_view kStreamItemClassID = "Stream";
inline constexpr std::string_view kPlaylistClassID = "TPlaylist";
inline constexpr std::string_view kSilentPlaylistClassID = "TSilentPlaylist";
inline constexpr std::string_view kRecycleBinPlaylistClassID = "TRecycleBinPlaylist";
inline constexpr std::string_view kActionListClassID = "TActionList";
inline constexpr std::string_view kEventListClassID = "TEventList";
inline constexpr std::string_view kEventListItemClassID = "TEventListItem";

/// The application instance's class registry and object maker: modules register their classes
/// per category (the GUID of the interface that names the category) with a priority; everybody
/// else lists a category's classes, in priority order, and creates objects from them. Callable
/// from any thread. The factory is not reference counted: its owner frees it, and references to
/// it do not keep it alive.
struct IFactory : virtual IInterface {
  KES_IID("{A541E681-9795-469C-8303-E40C637A923E}");
  /// The built-in makers below raise EMessage naming the class ID when the playout layer has
  /// not registered that class.
  virtual Ref<IPlaylist> CreatePlaylist() = 0;
  /// A playlist that announces no changes (a mere container of items).
  virtual Ref<IPlaylist> CreateTemporaryPlaylist() = 0;
  virtual Ref<IActionList> CreateActionList() = 0;
  virtual Ref<IEventList> CreateEventList() = 0;
  /// A file item for `fileName` with the import steps of `tasks` (or the item a database knows
  /// for that file). Errors of reading tags, durations, the tilde rule and auto cue end those
  /// steps silently; errors of the database lookup and of the metadata file pass to the caller.
  virtual Ref<IFilePlaylistItem> CreateFilePlaylistItem(const std::string& fileName,
                                                        TFileImportTasks tasks) = 0;
  /// A dummy item from a ".txt" note, else CreateFilePlaylistItem.
  virtual Ref<IPlaylistItem> CreatePlaylistItemFromFile(const std::string& fileName,
                                                        TFileImportTasks tasks) = 0;
  /// The item of a "PlaylistItem" element (or of an older element named after its class);
  /// "Invalid PlaylistItem Class: %s" (translated) when no class has that ID.
  virtual Ref<IPlaylistItem> CreatePlaylistItemFromXML(const XMLNode& node) = 0;
  virtual Ref<IPlaylistItem> CreatePlaylistItemFromXMLString(const std::string& text) = 0;
  virtual Ref<IPlaylistItem> CreateBreakPlaylistItem() = 0;
  virtual Ref<IPlaylistItem> CreateCommandPlaylistItem() = 0;
  virtual Ref<IPlaylistItem> CreateContainerPlaylistItem() = 0;
  virtual Ref<IPlaylistItem> CreateRegionContainerPlaylistItem() = 0;
  virtual Ref<IPlaylistItem> CreateDummyPlaylistItem() = 0;
  virtual Ref<IPlaylistItem> CreateSilencePlaylistItem() = 0;
  virtual Ref<IPlaylistItem> CreateStreamPlaylistItem() = 0;
  /// CreatePlaylist, then its LoadFromFile.
  virtual Ref<IPlaylist> CreatePlaylistFromFile(const std::string& fileName) = 0;
  virtual Ref<IEventListItem> CreateEventListItem() = 0;
  /// The classes of `category` in registry order (higher priority first).
  virtual std::vector<Ref<IFactoryClass>> GetClasses(const Guid& category) = 0;
  /// The index-th class (from 0) of `category`, created for the instance; EListError
  /// "Factory: List index out of bounds." when there is no such class.
  virtual Ref<IInterface> CreateObject(const Guid& category, std::int32_t index) = 0;
  /// A new, empty XML document.
  virtual Ref<IXMLDocument> CreateXMLDocument() = 0;
  /// The document of `text`; EXMLError with the place when it does not parse.
  virtual Ref<IXMLDocument> CreateXMLDocumentFromString(const std::string& text) = 0;
  /// Registers `cls` under `category`: priority 0 appends; any other goes before the first entry of
  /// lower priority (after every entry of the same or higher priority).
  virtual void RegisterClass(const Guid& category, const Ref<IFactoryClass>& cls, std::int32_t priority) = 0;
  /// The file import settings (read from the configuration when the factory was made); the
  /// setters change only the factory's copy.
  virtual TFileImportOptions GetFileImportOptions() = 0;
  virtual void SetFileImportOptions(TFileImportOptions value) = 0;
  virtual TPlaylistItemType GetDefaultItemType() = 0;
  virtual void SetDefaultItemType(TPlaylistItemType value) = 0;
  /// The central folder of metadata files; empty when none is configured.
  virtual std::string GetKMDFolder() = 0;
  virtual void SetKMDFolder(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IFactory);

/// Creates, for `instance`, the first class of `classes` whose class ID equals `className`
/// exactly (case-sensitive); Exception "Unknown class: %s" with the name when none does.
Ref<IInterface> CreateObjectByClassName(const Ref<IInstanceData>& instance,
                                        const std::vector<Ref<IFactoryClass>>& classes,
                                        const std::string& className);

/// Parses `text`, creates the class of `category` named by the document element's `Class`
/// attribute (as CreateObjectByClassName) and lets it read that element.
Ref<IPersistentListItem> CreateItemFromXMLString(const Ref<IInstanceData>& instance, const Guid& category,
                                                 const std::string& text);

}  // namespace kes
