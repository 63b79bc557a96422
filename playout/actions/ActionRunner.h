#pragma once

#include <cstdint>

#include "core/interfaces/IActionList.h"
#include "core/interfaces/IInstanceData.h"
#include "core/object/InstanceObject.h"

namespace kes {

/// One queued run of an action list on the instance's asynchronous thread: the list (a copy
/// made when the run was queued, held strongly), the default playlist and the time offset in
/// seconds. Made on any thread, run once on the asynchronous thread; freed when the queue drops
/// its message.
class TActionRunner : public TInstanceObject, public virtual IRunnable {
  KES_CLASS(TActionRunner, TInstanceObject)
 public:
  TActionRunner(Ref<IInstanceData> instance, Ref<IActionList> list, std::int32_t defaultPlaylist,
                std::int32_t timeOffset);

  /// The list's synchronous run: a failing action is logged and the next one runs.
  void Run() override;

  const Ref<IActionList>& List() const noexcept { return list_; }

 private:
  Ref<IActionList> list_;
  std::int32_t defaultPlaylist_;
  std::int32_t timeOffset_;
};
KES_DEFINE_CLASS(TActionRunner)

}  // namespace kes
