#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/messaging/IMessaging.h"
#include "core/model/IModel.h"
#include "core/object/InstanceObject.h"

namespace kes {

/// Base of every observable model object: a random identity, observers by queue handle and an
/// update bracket that collects change flags and announces them once at the outermost EndUpdate.
/// Callable from any thread; the bracket holds the object's write section. Holds its mutexes.
class TUpdateObject : public TMutexInstanceObject, public virtual IUpdateObject {
  KES_CLASS(TUpdateObject, TMutexInstanceObject)
 public:
  explicit TUpdateObject(Ref<IInstanceData> instance);
  ~TUpdateObject() override;

  void AddObserver(TMessageHandle handle) override;
  void RemoveObserver(TMessageHandle handle) override;
  TObjectID GetObjectID() override { return id_; }

  void BeginRead() override;
  void EndRead() override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void ForceUpdate() override;
  void SetSharedLock(const Ref<IMutex>& value) override;
  std::int32_t GetUpdateState() override;
  std::string GetObjectClassID() override { return TInstanceObject::GetObjectClassID(); }

  /// The mutex the object locks with now (after SetSharedLock, the shared one).
  IMutex* CurrentMutex() const noexcept;
  /// Open BeginUpdate calls; meaningful only to the thread that holds the bracket.
  std::int32_t UpdateDepth() const noexcept { return depth_; }

 protected:
  virtual void CheckChanged(bool& ioChanged);
  virtual void NotifyChange();
  virtual void IncUpdateState();
  virtual void Changed();

  void Lock() override { BeginUpdate(); }
  void Unlock() override { EndUpdate(); }

  /// Posts to every observer in subscription order, then broadcasts to the catch-all queues.
  void Notify(const Ref<IBaseMessage>& message);
  void SendMessage(std::string_view messageType);
  void SendMessageWithData(std::string_view messageType, TVariantArray data);
  /// "" sends no change message; lists use "LIST_CHANGE".
  void SetChangeMessageName(std::string name);
  const std::string& ChangeMessageName() const noexcept { return changeMessageName_; }

  /// A copy of `field`, read under the read section.
  template <class T>
  T GetValue(const T& field) {
    BeginRead();
    struct End {
      TUpdateObject* self;
      ~End() { self->EndRead(); }
    } end{this};
    return field;
  }
  /// Stores `value` and ORs `flags` into the change flags when it differs (inside an update).
  template <class T>
  void SetValue(T& field, const T& value, std::uint32_t flags);

  std::int32_t GetIntegerValue(const std::int32_t& f) { return GetValue(f); }
  std::uint32_t GetCardinalValue(const std::uint32_t& f) { return GetValue(f); }
  std::int8_t GetShortIntValue(const std::int8_t& f) { return GetValue(f); }
  std::uint8_t GetByteValue(const std::uint8_t& f) { return GetValue(f); }
  std::uint16_t GetWordValue(const std::uint16_t& f) { return GetValue(f); }
  float GetSingleValue(const float& f) { return GetValue(f); }
  std::string GetStringValue(const std::string& f) { return GetValue(f); }
  bool GetBooleanValue(const bool& f) { return GetValue(f); }
  double GetDoubleValue(const double& f) { return GetValue(f); }
  std::int64_t GetInt64Value(const std::int64_t& f) { return GetValue(f); }
  void SetIntegerValue(std::int32_t& f, std::int32_t v, std::uint32_t flags) { SetValue(f, v, flags); }
  void SetCardinalValue(std::uint32_t& f, std::uint32_t v, std::uint32_t flags) { SetValue(f, v, flags); }
  void SetShortIntValue(std::int8_t& f, std::int8_t v, std::uint32_t flags) { SetValue(f, v, flags); }
  void SetByteValue(std::uint8_t& f, std::uint8_t v, std::uint32_t flags) { SetValue(f, v, flags); }
  void SetWordValue(std::uint16_t& f, std::uint16_t v, std::uint32_t flags) { SetValue(f, v, flags); }
  void SetSingleValue(float& f, float v, std::uint32_t flags) { SetValue(f, v, flags); }
  void SetStringValue(std::string& f, const std::string& v, std::uint32_t flags) { SetValue(f, v, flags); }
  void SetBooleanValue(bool& f, bool v, std::uint32_t flags) { SetValue(f, v, flags); }
  void SetDoubleValue(double& f, double v, std::uint32_t flags) { SetValue(f, v, flags); }
  void SetInt64Value(std::int64_t& f, std::int64_t v, std::uint32_t flags) { SetValue(f, v, flags); }

  /// Pending change flags; change only inside an update.
  std::uint32_t changeFlags_ = 0;

 private:
  /// Enters the write section of the current mutex; retries when SetSharedLock replaced it while
  /// this thread waited, so a waiter never ends up holding the old one.
  IMutex* EnterWrite();
  IMutex* EnterRead();

  std::int32_t depth_ = 0;
  bool notifying_ = false;
  bool changed_ = false;
  bool force_ = false;
  std::vector<TMessageHandle> observers_;
  TObjectID id_;
  std::int32_t updateState_ = 0;
  std::string changeMessageName_ = "CHANGE";
  // Null until SetSharedLock: then the shared mutex. The replaced ones stay alive in
  // retiredLocks_ until destruction, because a waiting thread may still hold a pointer to them.
  std::atomic<IMutex*> shared_{nullptr};
  std::vector<Ref<IMutex>> retiredLocks_;
};
KES_DEFINE_CLASS(TUpdateObject)

/// Runs `body` inside BeginUpdate/EndUpdate of `object`, the replacement of try/finally:
/// EndUpdate runs also after `body` raised, and the first error wins (an EndUpdate error after a
/// failed body is dropped). EndUpdate may raise, so this never runs in a destructor.
template <class O, class F>
auto Updating(O& object, F&& body) -> std::invoke_result_t<F&> {
  object.BeginUpdate();
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    try {
      body();
    } catch (...) {
      try {
        object.EndUpdate();
      } catch (...) {  // the body's error is the one that continues
      }
      throw;
    }
    object.EndUpdate();
  } else {
    static_assert(!std::is_reference_v<std::invoke_result_t<F&>>, "Updating returns values only");
    std::optional<std::invoke_result_t<F&>> result;
    try {
      result.emplace(body());
    } catch (...) {
      try {
        object.EndUpdate();
      } catch (...) {  // the body's error is the one that continues
      }
      throw;
    }
    object.EndUpdate();
    return std::move(*result);
  }
}

template <class T>
void TUpdateObject::SetValue(T& field, const T& value, std::uint32_t flags) {
  Updating(*this, [&] {
    if (field != value) {
      field = value;
      changeFlags_ |= flags;
    }
  });
}

/// A plain update object whose holder sends messages to its observers; the instance announces
/// its own events through one. Callable from any thread.
class TObserveAdapter : public TUpdateObject, public virtual IObserveAdapter {
  KES_CLASS(TObserveAdapter, TUpdateObject)
 public:
  using TUpdateObject::TUpdateObject;
  void Notify(const Ref<IBaseMessage>& message) override { TUpdateObject::Notify(message); }
};
KES_DEFINE_CLASS(TObserveAdapter)

}  // namespace kes
