#include "core/model/UpdateObject.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <random>

#include "core/messaging/Message.h"

namespace kes {

namespace {

// Object ids: one generator for the process, seeded once, guarded (ids are drawn on any thread).
std::int64_t RandomBelow(std::int64_t n) {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard lock(mutex);
  return std::uniform_int_distribution<std::int64_t>(0, n - 1)(engine);
}

}  // namespace

TUpdateObject::TUpdateObject(Ref<IInstanceData> instance) : TMutexInstanceObject(std::move(instance)) {
  // The first draw gives the upper half; each draw is below 2^31 - 1, so ids are never negative.
  const std::int64_t high = RandomBelow(2147483647);
  const std::int64_t low = RandomBelow(2147483647);
  id_ = (high << 32) + low;
}

TUpdateObject::~TUpdateObject() = default;

IMutex* TUpdateObject::CurrentMutex() const noexcept {
  IMutex* shared = shared_.load(std::memory_order_acquire);
  return shared ? shared : mutex_.get();
}

IMutex* TUpdateObject::EnterWrite() {
  for (;;) {
    IMutex* m = CurrentMutex();
    m->BeginWrite();
    if (CurrentMutex() == m) return m;
    m->EndWrite();  // replaced while this thread waited: lock the new one instead
  }
}

IMutex* TUpdateObject::EnterRead() {
  for (;;) {
    IMutex* m = CurrentMutex();
    m->BeginRead();
    if (CurrentMutex() == m) return m;
    m->EndRead();
  }
}

void TUpdateObject::BeginRead() {
  EnterRead();
}

void TUpdateObject::EndRead() {
  CurrentMutex()->EndRead();
}

void TUpdateObject::BeginUpdate() {
  IMutex* m = EnterWrite();
  if (depth_ == std::numeric_limits<std::int32_t>::max()) {
    m->EndWrite();
    throw EIntOverflow("Integer overflow");
  }
  ++depth_;
}

void TUpdateObject::EndUpdate() {
  std::exception_ptr error;
  if (!notifying_ && !Destroying() && (depth_ == 1 || force_)) {
    notifying_ = true;
    try {
      bool changed = force_;
      CheckChanged(changed);
      if (changed) {
        IncUpdateState();
        force_ = false;
        changed_ = false;
      }
      NotifyChange();
      changeFlags_ = 0;
    } catch (...) {
      error = std::current_exception();
    }
    notifying_ = false;
  }
  // The mutex can only have been replaced by this thread (it holds the write section), and
  // SetSharedLock carries the open brackets over, so the current mutex is the one to leave.
  --depth_;
  CurrentMutex()->EndWrite();
  if (error) std::rethrow_exception(error);
}

void TUpdateObject::ForceUpdate() {
  Updating(*this, [this] { force_ = true; });
}

void TUpdateObject::SetSharedLock(const Ref<IMutex>& value) {
  if (!value) throw EInvalidPointer(kInvalidPointerText);
  IMutex* old = EnterWrite();
  if (old == value.get()) {
    old->EndWrite();
    return;
  }
  // Brackets this thread has open were entered on the old mutex; enter the new one as often, so
  // that each later EndUpdate leaves a section it holds.
  const std::int32_t held = depth_;
  for (std::int32_t i = 0; i < held; ++i)
    value->BeginWrite();
  retiredLocks_.push_back(value);
  shared_.store(value.get(), std::memory_order_release);
  for (std::int32_t i = 0; i <= held; ++i)
    old->EndWrite();
}

std::int32_t TUpdateObject::GetUpdateState() {
  return GetValue(updateState_);
}

void TUpdateObject::AddObserver(TMessageHandle handle) {
  Updating(*this, [&] { observers_.push_back(handle); });
}

void TUpdateObject::RemoveObserver(TMessageHandle handle) {
  Updating(*this, [&] { std::erase(observers_, handle); });
}

void TUpdateObject::CheckChanged(bool& ioChanged) {
  if (changed_ || changeFlags_ != 0) ioChanged = true;
}

void TUpdateObject::NotifyChange() {
  if (changeFlags_ != 0 && !changeMessageName_.empty())
    SendMessageWithData(changeMessageName_, {Variant(static_cast<std::int32_t>(changeFlags_))});
}

void TUpdateObject::IncUpdateState() {
  updateState_ = updateState_ == std::numeric_limits<std::int32_t>::max() ? 0 : updateState_ + 1;
}

void TUpdateObject::Changed() {
  Updating(*this, [this] { changed_ = true; });
}

void TUpdateObject::Notify(const Ref<IBaseMessage>& message) {
  Updating(*this, [&] {
    // A synchronous observer runs in this thread and may unsubscribe while we post: walk a copy.
    const std::vector<TMessageHandle> observers = observers_;
    for (TMessageHandle handle : observers) {
      if (auto dispatcher = Instance()->GetMessageDispatcher()) dispatcher->PostMessage(handle, message);
    }
    if (auto dispatcher = Instance()->GetMessageDispatcher()) dispatcher->BroadcastMessage(message);
  });
}

void TUpdateObject::SendMessage(std::string_view messageType) {
  Notify(MakeMessage(std::string(messageType), id_));
}

void TUpdateObject::SendMessageWithData(std::string_view messageType, TVariantArray data) {
  Notify(MakeMessage(std::string(messageType), id_, std::move(data)));
}

void TUpdateObject::SetChangeMessageName(std::string name) {
  Updating(*this, [&] { changeMessageName_ = std::move(name); });
}

}  // namespace kes
