#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/interfaces/IFactory.h"
#include "core/object/InterfacedObject.h"
#include "core/object/Mutex.h"

namespace kes {

/// The class registry and object maker of one application instance. One list of registrations
/// for every category, guarded by a multi-reader lock with the file import settings: RegisterClass
/// and the setters write, the lookups and getters read, and objects are created after the lock is
/// released (their constructors may call the factory again). The built-in model objects come
/// from classes the playout layer registers (see the class IDs in IFactory.h). Callable from any
/// thread; items are built in the caller's thread. Not reference counted: its owner (the
/// instance, later; the tests now) frees it and must keep it alive while objects made with it use
/// it. It holds a strong reference to the instance it creates objects for.
class TFactory final : public TSemiInterfacedObject, public virtual IFactory {
 public:
  /// Reads the file import options, the default item type and the KMD folder from the
  /// instance's configuration (when it has one).
  explicit TFactory(Ref<IInstanceData> instance);

  Ref<IPlaylist> CreatePlaylist() override;
  Ref<IPlaylist> CreateTemporaryPlaylist() override;
  Ref<IActionList> CreateActionList() override;
  Ref<IEventList> CreateEventList() override;
  Ref<IFilePlaylistItem> CreateFilePlaylistItem(const std::string& fileName, TFileImportTasks tasks) override;
  Ref<IPlaylistItem> CreatePlaylistItemFromFile(const std::string& fileName, TFileImportTasks tasks) override;
  Ref<IPlaylistItem> CreatePlaylistItemFromXML(const XMLNode& node) override;
  Ref<IPlaylistItem> CreatePlaylistItemFromXMLString(const std::string& text) override;
  Ref<IPlaylistItem> CreateBreakPlaylistItem() override;
  Ref<IPlaylistItem> CreateCommandPlaylistItem() override;
  Ref<IPlaylistItem> CreateContainerPlaylistItem() override;
  Ref<IPlaylistItem> CreateRegionContainerPlaylistItem() override;
  Ref<IPlaylistItem> CreateDummyPlaylistItem() override;
  Ref<IPlaylistItem> CreateSilencePlaylistItem() override;
  Ref<IPlaylistItem> CreateStreamPlaylistItem() override;
  Ref<IPlaylist> CreatePlaylistFromFile(const std::string& fileName) override;
  Ref<IEventListItem> CreateEventListItem() override;
  std::vector<Ref<IFactoryClass>> GetClasses(const Guid& category) override;
  Ref<IInterface> CreateObject(const Guid& category, std::int32_t index) override;
  Ref<IXMLDocument> CreateXMLDocument() override;
  Ref<IXMLDocument> CreateXMLDocumentFromString(const std::string& text) override;
  void RegisterClass(const Guid& category, const Ref<IFactoryClass>& cls, std::int32_t priority) override;
  TFileImportOptions GetFileImportOptions() override;
  void SetFileImportOptions(TFileImportOptions value) override;
  TPlaylistItemType GetDefaultItemType() override;
  void SetDefaultItemType(TPlaylistItemType value) override;
  std::string GetKMDFolder() override;
  void SetKMDFolder(const std::string& value) override;

  /// Registers the class of a descriptor (through its IFactoryClass).
  void RegisterClass(const Guid& category, const InstanceClass& cls, std::int32_t priority);

 private:
  /// One registration; owned by the list.
  struct TClassInfo {
    Guid category;
    Ref<IFactoryClass> cls;
    std::int32_t priority;
  };

  /// A new object of the built-in class `classID` of `category`; EMessage naming `what` and the
  /// class ID when it is not registered. Lists get this factory for their items.
  Ref<IInterface> CreateBuiltIn(const Guid& category, std::string_view classID, std::string_view what);
  Ref<IPlaylistItem> CreateBuiltInItem(std::string_view classID);
  /// The item a database of the instance knows for `fileName`; null when none does.
  Ref<IFilePlaylistItem> LookUpInDatabases(const std::string& fileName);
  /// The tag steps of the file import: tags, duration, native tags, item type, tilde, auto cue;
  /// the first error ends them silently.
  void ImportFileData(const Ref<IFilePlaylistItem>& item, TFileImportTasks tasks);
  Ref<IPlaylistItem> CreateTextNoteItem(const std::string& fileName);

  Ref<IInstanceData> instance_;
  Ref<TRWMutex> lock_;
  std::vector<TClassInfo> classes_;                 // under lock_
  TFileImportOptions fileImportOptions_;            // under lock_
  TPlaylistItemType defaultItemType_ = pitUnknown;  // under lock_
  std::string kmdFolder_;                           // under lock_
};

/// Sets the artists and title of `item` from `title` (a file name without folder and
/// extension): "Artist -- Title~...", "Artist -- Title", "Artist - Title" (split at the last
/// separator), or "[track ](Artist) [nn ]Title". Nothing changes when no form matches.
void SplitArtistTitle(const Ref<IPlaylistItem>& item, const std::string& title);

}  // namespace kes
