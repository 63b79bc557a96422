#pragma once

#include <string>

#include "core/interfaces/ICueData.h"
#include "core/persistence/PersistentList.h"

namespace kes {

/// A cue point placed inside one inner source of a container that stands for a cue point of
/// the container itself. Same threading as ICueDataItem.
struct IMetaCueDataItem : virtual ICueDataItem {
  KES_IID("{05A426BE-BB23-4C07-B6DA-97C5C1772352}");
  /// The container's cue item this point stands for (null when none).
  virtual Ref<ICueDataItem> GetItem() = 0;
};
KES_REGISTER_INTERFACE(IMetaCueDataItem);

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
