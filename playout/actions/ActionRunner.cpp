/*
 * Carries a list with its playlist and offset to a later Run, which executes it synchronously and
 * does nothing for a null list.
 */
#include "playout/actions/ActionRunner.h"

namespace kes {

TActionRunner::TActionRunner(Ref<IInstanceData> instance, Ref<IActionList> list, std::int32_t defaultPlaylist,
                             std::int32_t timeOffset)
    : TInstanceObject(std::move(instance)),
      list_(std::move(list)),
      defaultPlaylist_(defaultPlaylist),
      timeOffset_(timeOffset) {}

void TActionRunner::Run() {
  if (list_) list_->Execute(defaultPlaylist_, timeOffset_);
}

}  // namespace kes
