#pragma once

#include <cstdint>
#include <string>

#include "audio/dsp/IBassDSPPlugin.h"
#include "core/model/BaseList.h"

namespace kes {

/// The effect plug-ins of one channel in list order (which is their attach order and their
/// section numbers; the chain's order is their priority). Any thread; changes run in the
/// list's update, and the list's lock is taken before its plug-ins'. Holds its plug-ins.
class TBassDSPPluginList : public TBaseList, public virtual IBassDSPPluginList {
  KES_CLASS(TBassDSPPluginList, TBaseList)
 public:
  explicit TBassDSPPluginList(Ref<IInstanceData> instance);

  Ref<IBassDSPPlugin> GetItem(std::int32_t index) override;
  void LoadConfig(const std::string& category) override;
  void SaveConfig(const std::string& category) override;
  /// Attaches every plug-in in list order; when one fails, those attached are detached again
  /// and the error passes on.
  void Attach(std::uint32_t channel) override;
  void Detach() override;

  /// The channel attached to (0 = detached).
  std::uint32_t GetChannel();

 protected:
  /// A plug-in inserted while the list is attached joins the channel at once.
  void AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) override;

 private:
  std::uint32_t channel_ = 0;
};
KES_DEFINE_CLASS(TBassDSPPluginList)

}  // namespace kes
