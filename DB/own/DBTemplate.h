#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IDBTemplate.h"
#include "core/interfaces/IKestrovaDB.h"
#include "core/persistence/PersistentList.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/UserDataStringList.h"

namespace kes {

/// One slot of an hour template (see IDBTemplateItem). Any thread: its fields and its attribute
/// list are guarded by the item's own lock, which the attribute adapter shares; an edit of the
/// list through any view announces every change flag once.
class TDBTemplateItem : public TPersistentListItem, public virtual IDBTemplateItem {
  KES_CLASS(TDBTemplateItem, TPersistentListItem)
 public:
  explicit TDBTemplateItem(Ref<IInstanceData> instance);

  std::int32_t GetFolder() override { return GetIntegerValue(folder_); }
  void SetFolder(std::int32_t value) override { SetIntegerValue(folder_, value, kAllChanges); }
  TPlaylistItemType GetItemType() override { return GetValue(itemType_); }
  void SetItemType(TPlaylistItemType value) override { SetValue(itemType_, value, kAllChanges); }
  Ref<IStrings> GetAttributes() override;
  bool GetFixed() override { return GetBooleanValue(fixed_); }
  void SetFixed(bool value) override { SetBooleanValue(fixed_, value, kAllChanges); }
  bool GetOptional() override { return GetBooleanValue(optional_); }
  void SetOptional(bool value) override { SetBooleanValue(optional_, value, kAllChanges); }

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// Resets every property, then takes the children by name in any order; a "Folder" that is no
  /// decimal integer raises EConvertError (the list adds the item's place and keeps its items).
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  static constexpr std::uint32_t kAllChanges = 0xFFFFFFFFu;

  std::int32_t folder_ = 0;
  TPlaylistItemType itemType_ = pitUnknown;
  TUserDataStringList attributesList_;
  TStringList attributesBefore_;
  Ref<TStringsAdapter> attributes_;
  bool fixed_ = false;
  bool optional_ = false;
};
struct TDBTemplateItem::Class : ClassOf<TDBTemplateItem, TPersistentListItem::Class> {
  std::string GetClassID() const override { return "DBTemplateItem"; }
};
KES_CLASS_FUNCS(TDBTemplateItem)

/// An hour template: its items in order (XML element "DBTemplate"), and the database key, name
/// and description, which the own database keeps in its own table (not in the XML). Reading
/// makes a TDBTemplateItem of every child element whatever its name or class. Any thread, as
/// TPersistentList.
class TDBTemplate : public TPersistentList, public virtual IDBTemplate {
  KES_CLASS(TDBTemplate, TPersistentList)
 public:
  explicit TDBTemplate(Ref<IInstanceData> instance);
  void AfterConstruction() override;

  std::int32_t GetID() override { return GetIntegerValue(id_); }
  void SetID(std::int32_t value) override { SetIntegerValue(id_, value, kAllChanges); }
  std::string GetName() override { return GetStringValue(name_); }
  void SetName(const std::string& value) override { SetStringValue(name_, value, kAllChanges); }
  std::string GetDescription() override { return GetStringValue(description_); }
  void SetDescription(const std::string& value) override { SetStringValue(description_, value, kAllChanges); }
  Ref<IDBTemplateItem> GetItem(std::int32_t index) override;

 protected:
  std::string ClassXMLNodeName() const override { return "DBTemplate"; }
  Guid ClassGUID() const override { return IDBTemplate::IID; }
  std::string GetItemClassName(const XMLNode&) override { return "DBTemplateItem"; }
  Ref<IPersistentListItem> CreateItem(const std::vector<Ref<IFactoryClass>>& classes,
                                      const std::string& className) override;
  /// The items, then Name and Description of another template (not its ID).
  void AssignItems(const Ref<IBaseList>& value) override;
  void CopyProperties(const Ref<IPersistentList>& source) override;

 private:
  static constexpr std::uint32_t kAllChanges = 0xFFFFFFFFu;

  std::int32_t id_ = 0;
  std::string name_;
  std::string description_;
};
struct TDBTemplate::Class : ClassOf<TDBTemplate, TPersistentList::Class> {
  std::string GetClassID() const override { return "DBTemplate"; }
};
KES_CLASS_FUNCS(TDBTemplate)

/// The database options in declaration order (the order settings and dialogs list them).
inline constexpr TDBOption kDBOptions[] = {TDBOption::dboDatabaseButtonInPlayoutWindow,
                                           TDBOption::dboUseExternalIDs};

/// The key name of an option ("DatabaseButtonInPlayoutWindow", "UseExternalIDs"), and its
/// translated caption ("???" outside the set). Pure.
std::string DBOptionToName(TDBOption option);
std::string DBOptionToString(TDBOption option);
/// One on/off key per option in `section`, defaults from `defaults`.
TDBOptions ReadDBOptions(IConfiguration& config, std::string_view category, std::string_view section,
                         TDBOptions defaults);
void WriteDBOptions(IConfiguration& config, std::string_view category, std::string_view section,
                    TDBOptions value);

/// "ErrorWhenMissing", "NoErrorsIfOptional"; the translated caption ("???" outside the set). Pure.
std::string DBSchedulerOptionToName(TDBSchedulerOption option);
std::string DBSchedulerOptionToString(TDBSchedulerOption option);
/// The generator's options from the database's configuration values: a member is set exactly
/// when its value is "on"; a missing value takes "on" or "off" from `defaults`. Inside the
/// database's update (GetConfigValue locks it); raises "Not connected." as GetConfigValue.
TDBSchedulerOptions ReadDBSchedulerOptions(IKestrovaDB& database, TDBSchedulerOptions defaults);

}  // namespace kes
