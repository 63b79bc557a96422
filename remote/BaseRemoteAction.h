#pragma once

#include <cstdint>

#include "core/interfaces/IActions.h"
#include "playout/actions/BaseAction.h"

namespace kes {

/// Base of the actions addressed to one remote: RemoteID counts from 0 among the remotes of the
/// controller's list that support the interface the concrete action needs, and is stored as the
/// child element "RemoteID" when above 0. Registers no class. Any thread, as TBaseAction.
class TBaseRemoteAction : public TBaseAction, public virtual IRemoteAction {
  KES_CLASS(TBaseRemoteAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

  std::int32_t GetRemoteID() override { return GetValue(remoteID_); }
  void SetRemoteID(std::int32_t value) override;

 protected:
  /// The remote this action addresses among those that support `iid`; "No such item" when
  /// there is none, EMessage when the instance has no remote controller.
  Ref<IInterface> FindRemote(const Guid& iid);
  template <class I>
  Ref<I> FindRemote() {
    return As<I>(FindRemote(I::IID));
  }

  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// The base's fields, then RemoteID from the last "RemoteID" child (0 when absent or not a
  /// number).
  void ReadFromXML(const XMLNode& xml) override;
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::int32_t remoteID_ = 0;
};
KES_DEFINE_CLASS(TBaseRemoteAction)

}  // namespace kes
