#include "core/object/InstanceObject.h"

#include "core/messaging/MessageQueue.h"

namespace kes {

namespace {
std::atomic<std::int64_t> gLiveInstanceObjects{0};
}

Ref<IFactoryClass> InstanceClass::GetFactoryClass() const {
  return Make<TFactoryClassAdapter>(*this);
}

bool InstanceClass::InheritsFrom(const InstanceClass& other) const noexcept {
  for (const InstanceClass* c = this; c; c = c->Parent())
    if (c == &other) return true;
  return false;
}

const InstanceClass& TInstanceObject::ClassType() const noexcept {
  return ClassRef();
}

TInstanceObject::TInstanceObject(Ref<IInstanceData> instance) : instance_(std::move(instance)) {
  gLiveInstanceObjects.fetch_add(1, std::memory_order_relaxed);
}

TInstanceObject::~TInstanceObject() {
  gLiveInstanceObjects.fetch_sub(1, std::memory_order_relaxed);
}

std::int64_t TInstanceObject::LiveCount() noexcept {
  return gLiveInstanceObjects.load(std::memory_order_relaxed);
}

std::string TInstanceObject::GetObjectInfo() {
  return std::string(ClassType().ClassName());
}

bool TInstanceObject::ComputeCounted() const noexcept {
  return ClassType().IsReferenceCounted();
}

void TInstanceObject::AfterConstruction() {
  CreateMessageQueue();
  if (messageQueue_) {
    messageQueue_->SetHandler([this](const Ref<IBaseMessage>& message) { DispatchMessage(message); });
  }
}

void TInstanceObject::BeforeDestruction() noexcept {
  SetDestroying();
  // Withdraws the handle and waits for a delivery in progress on another thread. The pointer
  // keeps naming the queue until that wait is over: a handler still running may read it
  // (reset() would clear it first and race with that handler).
  if (TMessageQueue* queue = messageQueue_.get()) {
    delete queue;
    static_cast<void>(messageQueue_.release());
  }
}

void TInstanceObject::HandleMessage(const Ref<IBaseMessage>&) {}

void TInstanceObject::DispatchMessage(const Ref<IBaseMessage>& message) {
  // Holds a reference while handling, so the last release elsewhere cannot free the object under
  // its own handler; an object already on its way out handles nothing.
  if (!TryAddRef()) return;
  struct Release {
    TInstanceObject* self;
    ~Release() { self->_Release(); }
  } release{this};
  Lock();
  try {
    if (!Destroying()) HandleMessage(message);
  } catch (...) {
    try {
      Unlock();
    } catch (...) {  // the handler's error is the one that continues
    }
    throw;
  }
  Unlock();
}

Ref<IInterface> TInstanceObject::CreateAsInterface(const InstanceClass& cls,
                                                   const Ref<IInstanceData>& instance) {
  return cls.Create(instance);
}

TMutexInstanceObject::TMutexInstanceObject(Ref<IInstanceData> instance)
    : TBaseMutexInstanceObject(std::move(instance)) {
  mutex_ = Make<TMutex>();
}

}  // namespace kes
