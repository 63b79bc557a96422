#pragma once

#include <cstdint>
#include <string>

#include "DB/vendors/ConfigurableZeosDatabase.h"

namespace kes {

/// Browse tree kinds of the radioDB2 store above the artists (129) and artist (130) kinds.
inline constexpr TDatabaseTreeNodeType ntRadioDB2Categories = ntCustom + 3;
inline constexpr TDatabaseTreeNodeType ntRadioDB2Category = ntCustom + 4;
inline constexpr TDatabaseTreeNodeType ntRadioDB2Rotations = ntCustom + 5;
inline constexpr TDatabaseTreeNodeType ntRadioDB2Rotation = ntCustom + 6;
inline constexpr TDatabaseTreeNodeType ntRadioDB2Jingles = ntCustom + 7;
inline constexpr TDatabaseTreeNodeType ntRadioDB2JingleGroup = ntCustom + 8;

/// The radioDB2 scheduling program's PostgreSQL store: titles, multi-list, editorial and
/// packaging elements and the text entries of its hourly schedule, each with an ID
/// "<kind>-<element>[-<colour>]". Same threading as its base.
class TRadioDB2Database : public TBaseConfigurableZeosDatabase, public virtual IRadioDB2Database {
  KES_CLASS(TRadioDB2Database, TBaseConfigurableZeosDatabase)
 public:
  using TBaseConfigurableZeosDatabase::TBaseConfigurableZeosDatabase;

  TDatabaseCapabilities GetCapabilities() override { return {TDatabaseCapability::dcUpdateItem}; }
  std::string GetBaseDir() override { return GetStringValue(baseDir_); }
  void SetBaseDir(const std::string& value) override { SetStringValue(baseDir_, value, cdCOGeneral); }
  std::string GetPathDelimiter() override { return GetStringValue(pathDelimiter_); }
  void SetPathDelimiter(const std::string& value) override {
    SetStringValue(pathDelimiter_, value, cdCOGeneral);
  }
  std::string GetStripPath() override { return GetStringValue(stripPath_); }
  void SetStripPath(const std::string& value) override { SetStringValue(stripPath_, value, cdCOGeneral); }
  std::string GetEncoding() override { return GetStringValue(encoding_); }
  void SetEncoding(const std::string& value) override {
    SetStringValue(encoding_, value, cdDBConnectionDetails);
  }

  /// The local file name of a stored path: StripPath removed (case-sensitive), the store's
  /// PathDelimiter turned into "/", BaseDir put before it as text.
  std::string LocalPath(const std::string& stored);

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// The inherited connect; the session stays on UTF-8, and an Encoding that names another
  /// character set is reported once as a warning.
  void DoConnect() override;
  Ref<IPlaylistItem> DoCreatePlaylistItem(const std::string& id) override;
  /// The programme slot of the hour; a row whose item cannot be made is left out.
  Ref<IPlaylist> DoGetPlaylist(TDateTime slot) override;
  Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& searchString,
                                            const Ref<IPlaylist>& resultPlaylist) override;
  /// Titles only; every cue value is checked before anything is written.
  void DoSavePlaylistItem(const Ref<IPlaylistItem>& item) override;
  void DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                          const TDatabaseNodeData& parentData) override;

 private:
  std::string baseDir_;
  std::string pathDelimiter_;
  std::string stripPath_;
  std::string encoding_;
};

struct TRadioDB2Database::Class : ClassOf<TRadioDB2Database, TBaseConfigurableZeosDatabase::Class> {
  std::string GetClassID() const override { return "radioDB2"; }
  std::string GetClassDescription() const override { return "radioDB2"; }
};
KES_CLASS_FUNCS(TRadioDB2Database)

}  // namespace kes
