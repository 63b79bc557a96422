#pragma once

#include <string>

#include "core/interfaces/ICueData.h"
#include "core/persistence/PersistentList.h"

namespace kes {

/// The cue item a container source puts into an inner source's cue list: a position on the
/// inner item's time line and the container cue item it stands for (held by reference; copies
/// share it). Written as a "CueDataItem" element whose child is the wrapped item's element.
/// Callable from any thread: getters under the read section, setters inside the update.
class TMetaCueDataItem : public TPersistentListItem, public virtual IMetaCueDataItem {
  KES_CLASS(TMetaCueDataItem, TPersistentListItem)
 public:
  explicit TMetaCueDataItem(Ref<IInstanceData> instance, Ref<ICueDataItem> item = nullptr,
                            TTimeValue position = 0);

  /// The wrapped item's description; the class ID while nothing is wrapped.
  std::string GetDescription() override;
  TTimeValue GetPosition() override { return GetValue(position_); }
  void SetPosition(TTimeValue value) override;
  /// The wrapped item's parameter text; empty while nothing is wrapped.
  std::string GetParameters() override;
  Ref<ICueDataItem> GetItem() override { return GetValue(item_); }

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// "Position" (100-ns units) and the wrapped item from the first child element, made through
  /// the instance's factory (category ICueDataItem). A bad position raises EConvertError.
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  Ref<ICueDataItem> item_;
  TTimeValue position_;
};
struct TMetaCueDataItem::Class : ClassOf<TMetaCueDataItem, TPersistentListItem::Class> {
  std::string GetClassID() const override { return "Meta"; }
  std::string GetClassDescription() const override { return "Meta"; }
};
KES_CLASS_FUNCS(TMetaCueDataItem)

}  // namespace kes
