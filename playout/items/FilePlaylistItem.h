#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IAudio.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/tools/URLTools.h"
#include "playout/items/CueableItem.h"

namespace kes {

/// Runs `build`, a device call for `url`; an error whose text shows the URL or its password (as
/// written or decoded) is raised again with them masked, so that no log shows the password.
Ref<IAudioSource> BuildSourceWithoutSecrets(const std::string& url,
                                            const std::function<Ref<IAudioSource>()>& build);

/// The item kind of an audio file: a local path, an http/https/ftp URL or a "dbserver:" name
/// (stored without a password). Any thread: getters under the read section, setters inside the
/// update; devices and file handlers are called outside its lock. Owns its cached handler.
class TFilePlaylistItem : public TCueablePlaylistItem, public virtual IFilePlaylistItem {
  KES_CLASS(TFilePlaylistItem, TCueablePlaylistItem)
 public:
  explicit TFilePlaylistItem(Ref<IInstanceData> instance) : TCueablePlaylistItem(std::move(instance)) {}

  /// Playable, cueable and auto-cueable; the duration comes from the file.
  TPlaylistItemCapabilities GetCapabilities() override;
  /// Builds a source on the error-check device: true and Disabled off with its duration taken,
  /// or false and Disabled on when anything fails.
  bool ErrorCheck() override;
  /// The file name with the user information of a URL masked.
  std::string GetSummary() override;
  /// Local files through the file manager when it is enabled, URLs as network files, database
  /// files as the server's HTTP URL (with credentials only in memory). `regionDevices` is unused.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regionDevices) override;
  /// Runs the first registered auto-cue engine; "Auto Cue is not available." without one.
  void AutoSearchPosition(TCuePositionType type) override;

  std::string GetFilename() override { return GetValue(filename_); }
  /// Legacy Windows names go through the configured path mapping; a password in a "dbserver:"
  /// name is taken out of the stored name and kept in memory only.
  void SetFilename(const std::string& value) override;
  TFileLocationType GetLocationType() override { return GetValue(locationType_); }
  /// Local names are used as they are on this system: the effective name is the file name.
  std::string GetEffectiveFilename() override { return GetFilename(); }
  std::string GetFileTagData(const std::string& tag) override;
  /// Reads the central metadata file (keyed by the full path), else the older one named after
  /// the file alone, else the one beside the file. Filename and database link stay; a file that
  /// cannot be read is logged as a warning and leaves the item as it was.
  bool LoadKMD() override;
  /// Writes the central metadata file when a central folder is configured (creating its
  /// folders), else the one beside the file; atomically. Write errors reach the caller.
  void SaveKMD() override;
  TCuePositionTypes UpdateTilde() override;
  Ref<IFileTypeHandler> GetFileTypeHandler() override;

  /// The metadata file paths of `fileName` (a local name): the central file under `kmdFolder`
  /// keyed by the absolute, lexically normal path; the older central file named after the file
  /// alone; and the file beside the audio file.
  static std::filesystem::path CentralKMDPath(const std::string& kmdFolder, const std::string& fileName);
  static std::filesystem::path LegacyCentralKMDPath(const std::string& kmdFolder,
                                                    const std::string& fileName);
  static std::filesystem::path SideKMDPath(const std::string& fileName);

 protected:
  void IncUpdateState() override;
  /// Takes the other file item's name (and its in-memory password).
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// A "Filename" child sets the name (mapped and without a password, as SetFilename); the
  /// chosen handler stays.
  void ReadFromXML(const XMLNode& xml) override;
  /// Appends "Filename" (also when empty) unless the filter holds pidFilename.
  XMLNode WriteFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) override;

 private:
  /// A file name as it is stored, and the password taken out of it (dbserver names only).
  struct TStoredName {
    std::string name;
    std::string password;
    bool hasPassword = false;
  };
  /// Maps legacy names and takes passwords out of "dbserver:" names; `ownDatabase` is the
  /// item's database unique id. Reads the configuration and the database list.
  TStoredName StoredForm(const std::string& value, const std::string& ownDatabase);
  /// Stores `stored` inside the update; the handler is dropped when asked and the name changed.
  void Store(TStoredName stored, bool dropHandler);
  TFileLocationType ComputeLocationType() const;
  std::string DBServerURL(const std::string& name, const std::string& password,
                          const std::string& ownDatabase);

  std::string filename_;
  TFileLocationType locationType_ = fltLocal;
  // The password of an old "dbserver:" name; never written, logged or shown.
  std::string dbServerPassword_;
  Ref<IFileTypeHandler> handler_;
};
struct TFilePlaylistItem::Class : ClassOf<TFilePlaylistItem, TCueablePlaylistItem::Class> {
  std::string GetClassID() const override { return "File"; }
  std::string GetClassDescription() const override { return Tr("File"); }
  Ref<IFactoryClass> GetFactoryClass() const override;
  /// File items take every extension.
  virtual bool SupportsExtension(const std::string&) const { return true; }
};
KES_CLASS_FUNCS(TFilePlaylistItem)

/// The factory class of file items: the factory asks it whether it takes an extension. Any
/// thread; the class descriptor it refers to lives forever.
class TFilePlaylistItemClassAdapter final : public TFactoryClassAdapter,
                                            public virtual IFilePlaylistItemClass {
 public:
  explicit TFilePlaylistItemClassAdapter(const TFilePlaylistItem::Class& cls)
      : TFactoryClassAdapter(cls), itemClass_(cls) {}
  bool SupportsExtension(const std::string& extension) override {
    return itemClass_.SupportsExtension(extension);
  }

 private:
  const TFilePlaylistItem::Class& itemClass_;
};

}  // namespace kes
