#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/interfaces/IInstanceData.h"
#include "core/messaging/IMessaging.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/InterfacedObject.h"
#include "tests/support/Wait.h"

namespace kes::test {

/// Waits until a message queue has handled everything posted to it before this call. A probe
/// message goes to the back of the queue; every kind of queue drops its reference once the
/// handler returned (or once it dropped the message unhandled), and the probe's destructor marks
/// the moment. Serves queues with their own thread, whose order no other queue's handler shows.
inline bool WaitUntilQueueHandledAll(IInstanceData& instance, TMessageHandle handle) {
  class Probe final : public TInterfacedObject, public virtual IBaseMessage {
   public:
    explicit Probe(std::shared_ptr<std::atomic<bool>> gone) : gone_(std::move(gone)) {}
    ~Probe() override { gone_->store(true); }
    TObjectID GetSender() override { return 0; }
    std::string GetMessageType() override { return "TEST_QUEUE_PROBE"; }
    std::int32_t GetDataCount() override { return 0; }
    Variant GetData(std::int32_t) override { return {}; }
    std::string GetInfo() override { return "TEST_QUEUE_PROBE"; }
    TDateTime GetCreated() override { return {}; }

   private:
    std::shared_ptr<std::atomic<bool>> gone_;
  };
  auto gone = std::make_shared<std::atomic<bool>>(false);
  {
    Ref<IBaseMessage> probe(Make<Probe>(gone));
    instance.GetMessageDispatcher()->PostMessage(handle, probe);
  }
  return WaitUntil([&] { return gone->load(); });
}

/// Waits until the dispatch thread has handled everything posted to the default queues before
/// this call (they share one thread, first in first out). A fixture calls it before it lets its
/// instance go, so that an object whose last reference a handler still holds is released on
/// that thread before the instance, not after the test's end.
inline bool WaitUntilDispatchThreadPassed(const Ref<IInstanceData>& instance) {
  TDefaultMessageQueue barrier(instance, "Barrier");
  return WaitUntilQueueHandledAll(*instance, barrier.GetHandle());
}

}  // namespace kes::test
