/*
 * Holds the process-wide GUI loop pointer without owning it; release and acquire make the loop's
 * earlier set-up visible to readers.
 */
#include "core/messaging/GuiEventLoop.h"

#include <atomic>

namespace kes {

namespace {
std::atomic<IGuiEventLoop*> gLoop{nullptr};
}

void SetGuiEventLoop(IGuiEventLoop* loop) noexcept {
  gLoop.store(loop, std::memory_order_release);
}
IGuiEventLoop* GuiEventLoop() noexcept {
  return gLoop.load(std::memory_order_acquire);
}

}  // namespace kes
