/*
 * Keeps hour templates and their slots in memory, moves slots to and from XML, and maps the
 * database and scheduler options to setting keys and captions. A slot's attribute list is edited
 * through an adapter whose begin and end hooks open and close an update of the slot, so list edits
 * and plain setters announce changes the same way. Templates create their slots themselves and
 * copy name and description along with the items. The option functions loop over fixed tables and
 * store each option as its own on/off value.
 */
#include "DB/own/DBTemplate.h"

#include <utility>

#include "core/i18n/Translation.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

// Compares line by line in order, so the same lines in another order count as a change. The count
// check first keeps the loop within both lists.
bool SameLines(const TStringList& a, const TStringList& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (a.Get(i) != b.Get(i)) return false;
  return true;
}

// ReadDBSchedulerOptions walks this table, so an option that is not listed here is never read from
// the database.
constexpr TDBSchedulerOption kSchedulerOptions[] = {TDBSchedulerOption::dbsoErrorWhenMissing,
                                                    TDBSchedulerOption::dbsoNoErrorsIfOptional};

}  // namespace

// --- TDBTemplateItem ----------------------------------------------------------------------

TDBTemplateItem::TDBTemplateItem(Ref<IInstanceData> instance)
    : TPersistentListItem(std::move(instance)),
      attributes_(TStringsAdapter::CreateWrapper(&attributesList_, Mutex())) {
  SetChangeMessageName("DBTEMPLATEITEM_CHANGE");
  // Every edit of the list, through whichever view, is one change of the item.
  attributesList_.OnBeginUpdate = [this](TStringList& changing) {
    // The update is opened before the snapshot is taken, so the lines compared at the end are
    // those the edit started from.
    BeginUpdate();
    attributesBefore_.Assign(changing);
  };
  attributesList_.OnEndUpdate = [this](TStringList& changed) {
    // The flags have to be set before EndUpdate closes the update. An edit that leaves the same
    // lines, such as assigning an equal list, sets no flag.
    if (!SameLines(changed, attributesBefore_)) changeFlags_ = kAllChanges;
    attributesBefore_.Clear();
    EndUpdate();
  };
}

Ref<IStrings> TDBTemplateItem::GetAttributes() {
  // The adapter wraps a list that lives inside this item, so the view is given a reference to the
  // item along with it.
  return Make<TStringsView>(Ref<IInterface>(static_cast<IDBTemplateItem*>(this)), attributes_);
}

void TDBTemplateItem::AssignFrom(const Ref<IPersistentListItem>& item) {
  TPersistentListItem::AssignFrom(item);
  Ref<IDBTemplateItem> other = Query<IDBTemplateItem>(item);
  // An item of another kind gives only what the base class copies. Assigning an item to itself
  // stops here, before its own attribute list would be assigned to itself.
  if (!other || other.Identity() == static_cast<IInterface*>(static_cast<IDBTemplateItem*>(this))) return;
  SetFolder(other->GetFolder());
  SetItemType(other->GetItemType());
  attributes_->Assign(other->GetAttributes());
  SetFixed(other->GetFixed());
  SetOptional(other->GetOptional());
}

void TDBTemplateItem::ReadFromXML(const XMLNode& xml) {
  // These defaults stand for the children that WriteToXML leaves out, so an absent "Type" reads as
  // pitUnknown and an absent "Fixed" as false. Collecting into locals means a bad number raises
  // before any property is touched.
  std::int32_t folder = 0;
  TPlaylistItemType type = pitUnknown;
  TUserDataStringList attributes;
  bool fixed = false;
  bool optional = false;
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "Folder") {
      folder = StrToInt(child.Text());
    } else if (name == "Type") {
      type = ItemTypeFromName(child.Text());
    } else if (name == "Attributes") {
      attributes.LoadFromXML(child);
    } else if (name == "Fixed") {
      // Only the exact text "on" counts as true; "On" or "1" reads as false.
      fixed = child.Text() == "on";
    } else if (name == "Optional") {
      optional = child.Text() == "on";
    }
  }
  // Only a whole read changes the item.
  SetFolder(folder);
  SetItemType(type);
  attributesList_.Assign(attributes);
  SetFixed(fixed);
  SetOptional(optional);
}

XMLNode TDBTemplateItem::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = document->CreateElement("DBTemplateItem");
  // The folder is written even when it is 0, while the other properties appear only when they
  // differ from their defaults.
  AddXMLTextElement(element, "Folder", std::to_string(folder_));
  if (itemType_ != pitUnknown) AddXMLTextElement(element, "Type", StoredName(itemType_));
  if (attributesList_.Count() > 0) element.AppendChild(attributesList_.SaveAsXML(document));
  if (fixed_) AddXMLTextElement(element, "Fixed", "on");
  if (optional_) AddXMLTextElement(element, "Optional", "on");
  return element;
}

// --- TDBTemplate --------------------------------------------------------------------------

TDBTemplate::TDBTemplate(Ref<IInstanceData> instance)
    : TPersistentList(std::move(instance), IDBTemplateItem::IID) {
  SetChangeMessageName("DBTEMPLATE_CHANGE");
}

void TDBTemplate::AfterConstruction() {
  TPersistentList::AfterConstruction();
  // A factory that is already set is kept; the instance's own is only the fallback.
  if (!Factory() && Instance())
    if (Ref<IFactory> factory = Instance()->GetFactory()) SetFactory(factory.get());
}

Ref<IDBTemplateItem> TDBTemplate::GetItem(std::int32_t index) {
  ReadGuard<TDBTemplate> read(*this);
  return As<IDBTemplateItem>(GetListItem(index));
}

Ref<IPersistentListItem> TDBTemplate::CreateItem(const std::vector<Ref<IFactoryClass>>&, const std::string&) {
  return Make<TDBTemplateItem>(Instance());
}

void TDBTemplate::AssignItems(const Ref<IBaseList>& value) {
  TPersistentList::AssignItems(value);
  if (Ref<IDBTemplate> other = Query<IDBTemplate>(value)) {
    SetName(other->GetName());
    SetDescription(other->GetDescription());
  }
}

void TDBTemplate::CopyProperties(const Ref<IPersistentList>& source) {
  if (Ref<IDBTemplate> other = Query<IDBTemplate>(source)) {
    SetName(other->GetName());
    SetDescription(other->GetDescription());
  }
}

// --- Options ------------------------------------------------------------------------------

std::string DBOptionToName(TDBOption option) {
  // These names are the stored keys, so they stay untranslated; changing one would orphan the
  // values already saved under it.
  switch (option) {
    case TDBOption::dboDatabaseButtonInPlayoutWindow:
      return "DatabaseButtonInPlayoutWindow";
    case TDBOption::dboUseExternalIDs:
      return "UseExternalIDs";
  }
  return "???";
}

std::string DBOptionToString(TDBOption option) {
  switch (option) {
    case TDBOption::dboDatabaseButtonInPlayoutWindow:
      return Tr("Show Database button in playout window");
    case TDBOption::dboUseExternalIDs:
      return Tr("Use external IDs for import and export");
  }
  return "???";
}

TDBOptions ReadDBOptions(IConfiguration& config, std::string_view category, std::string_view section,
                         TDBOptions defaults) {
  TDBOptions result;
  // The result starts empty and gains each option that reads as on, so an option that defaults to
  // on can still be switched off by its key.
  for (TDBOption option : kDBOptions)
    if (config.ReadOnOff(category, section, DBOptionToName(option), defaults.Contains(option)))
      result = result.Include(option);
  return result;
}

void WriteDBOptions(IConfiguration& config, std::string_view category, std::string_view section,
                    TDBOptions value) {
  for (TDBOption option : kDBOptions)
    config.WriteOnOff(category, section, DBOptionToName(option), value.Contains(option));
}

std::string DBSchedulerOptionToName(TDBSchedulerOption option) {
  switch (option) {
    case TDBSchedulerOption::dbsoErrorWhenMissing:
      return "ErrorWhenMissing";
    case TDBSchedulerOption::dbsoNoErrorsIfOptional:
      return "NoErrorsIfOptional";
  }
  return "???";
}

std::string DBSchedulerOptionToString(TDBSchedulerOption option) {
  switch (option) {
    case TDBSchedulerOption::dbsoErrorWhenMissing:
      return Tr("Abort scheduling when no matching item can be found for a slot");
    case TDBSchedulerOption::dbsoNoErrorsIfOptional:
      return Tr("Suppress errors and warnings for optional items");
  }
  return "???";
}

TDBSchedulerOptions ReadDBSchedulerOptions(IKestrovaDB& database, TDBSchedulerOptions defaults) {
  TDBSchedulerOptions result;
  // The default is passed as the text "on" or "off", so a missing value and a stored one go
  // through the same comparison.
  for (TDBSchedulerOption option : kSchedulerOptions)
    if (database.GetConfigValue(DBSchedulerOptionToName(option), defaults.Contains(option) ? "on" : "off") ==
        "on")
      result = result.Include(option);
  return result;
}

}  // namespace kes
