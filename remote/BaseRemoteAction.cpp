/*
 * Holds the index that picks one remote and keeps it through copying and XML. The remote itself is
 * not stored: FindRemote asks the controller on each call.
 */
#include "remote/BaseRemoteAction.h"

#include <string>

#include "core/interfaces/IRemoteController.h"
#include "core/object/Exceptions.h"
#include "core/tools/XmlTools.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {
constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
}

void TBaseRemoteAction::SetRemoteID(std::int32_t value) {
  SetValue(remoteID_, value, kAllChangeFlags);
}

Ref<IInterface> TBaseRemoteAction::FindRemote(const Guid& iid) {
  Ref<IRemoteController> controller = Instance() ? Instance()->GetRemoteController() : nullptr;
  if (!controller) throw EMessage("No remote controller attached to instance.");
  return controller->FindItemByGUID(iid, GetRemoteID());
}

void TBaseRemoteAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseAction::AssignFrom(item);
  if (Ref<IRemoteAction> other = Query<IRemoteAction>(item)) {
    if (other.get() == static_cast<IRemoteAction*>(this)) return;
    remoteID_ = other->GetRemoteID();
  }
}

void TBaseRemoteAction::ReadFromXML(const XMLNode& xml) {
  TBaseAction::ReadFromXML(xml);
  // Reset first, so an element without RemoteID does not leave the index of an earlier read.
  remoteID_ = 0;
  for (const XMLNode& child : xml.ChildNodes())
    if (child.NodeName() == "RemoteID") remoteID_ = StrToIntOrDefault(child.Text(), 0);
}

XMLNode TBaseRemoteAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseAction::WriteToXML(document);
  // 0 is left out because reading without the element gives 0 again; 2 becomes a RemoteID child
  // with the text "2".
  if (remoteID_ > 0) AddXMLTextElement(element, "RemoteID", std::to_string(remoteID_));
  return element;
}

}  // namespace kes
