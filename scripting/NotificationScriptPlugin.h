#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/messaging/IMessaging.h"
#include "core/object/InstanceObject.h"
#include "scripting/KestrovaScript.h"
#include "scripting/ScriptBinding.h"
#include "scripting/ScriptInterface.h"

namespace kes {

/// Base of notification plug-ins: a table of events (a message type and an event procedure
/// with the C++ types of its arguments), bound by BindEvents and called by HandleMessage, the
/// first event that applies and is bound only. Used by the notification script's queue thread.
class TBaseNotificationScriptPlugin : public TInstanceObject, public virtual INotificationScriptPlugin {
  KES_CLASS(TBaseNotificationScriptPlugin, TInstanceObject)
 public:
  explicit TBaseNotificationScriptPlugin(Ref<IInstanceData> instance)
      : TInstanceObject(std::move(instance)) {}

  void RegisterFunctions(IScriptHost&) override {}
  /// Binds every event procedure the script defines with the event's parameters; one that
  /// takes other parameters stays unbound, with the warning "Event procedure %s has the wrong
  /// parameters" in the system log.
  void BindEvents(IScriptHost& host) override;
  void DispatchMessage(const Ref<IBaseMessage>& message) override {
    TInstanceObject::DispatchMessage(message);
  }
  bool IsBound(std::string_view procedure) const;

 protected:
  /// Fills the event's arguments from a message; false when the event does not apply to it.
  template <class... A>
  using Converter = std::function<bool(IBaseMessage&, std::tuple<A...>&)>;

  /// Adds an event, tried in the order added; `convert` is callable as a Converter<A...>.
  template <class... A, class F>
  void AddEvent(std::string messageType, std::string procedure, F convertFn) {
    Converter<A...> convert = std::move(convertFn);
    Event e;
    e.messageType = std::move(messageType);
    e.procedure = std::move(procedure);
    e.kinds = {script_detail::KindOf<A>()...};
    e.invoke = [convert = std::move(convert)](IBaseMessage& message, kpascal::ScriptProc& proc) {
      std::tuple<A...> args;
      if (!convert(message, args)) return false;
      std::vector<kpascal::Val> values;
      values.reserve(sizeof...(A));
      const auto params = proc.Params();
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (values.push_back(script_detail::ToVal(*proc.Program(), std::get<I>(args), params[I].type)), ...);
      }
      (std::index_sequence_for<A...>{});
      CallScriptProcValues(proc, std::move(values));
      return true;
    };
    events_.push_back(std::move(e));
  }

  void HandleMessage(const Ref<IBaseMessage>& message) override;
  /// The bound routine of the event `procedure` (unbound when the script has none that fits);
  /// null when the plug-in offers no such event. Valid while the events stay as they are.
  kpascal::ScriptProc* BoundEvent(std::string_view procedure);

 private:
  struct Event {
    std::string messageType;
    std::string procedure;
    std::vector<ScriptArgKind> kinds;
    std::function<bool(IBaseMessage&, kpascal::ScriptProc&)> invoke;
    kpascal::ScriptProc bound;
  };
  std::vector<Event> events_;
};
KES_DEFINE_CLASS(TBaseNotificationScriptPlugin)

/// Whether the script routine takes the C++ argument kinds, in order: value or const parameters
/// whose declared types take them.
bool ScriptProcTakes(const kpascal::ScriptProc& proc, const std::vector<ScriptArgKind>& kinds);

/// The conversions of message parameters into event arguments, as the platform's variants do them.
std::int32_t MessageInteger(IBaseMessage& message, std::int32_t index);
std::int64_t MessageInt64(IBaseMessage& message, std::int32_t index);
std::string MessageString(IBaseMessage& message, std::int32_t index);
/// The parameter's interface queried for I; null when it holds none or not that one.
template <class I>
Ref<I> MessageInterface(IBaseMessage& message, std::int32_t index) {
  return message.GetData(index).AsInterfaceOf<I>();
}

/// The script timer of a notification script: ticks are "TIMER" messages (the counter as the one
/// parameter, sender 0) posted after the interval to the script's own queue; a tick whose counter
/// is not the current one is stale and ignored, so one chain is alive at any time and the period
/// runs from the end of one ONTIMER to the start of the next. Used by the queue's thread only.
class TScriptTimer {
 public:
  /// `counter` is where the counter starts: a timer that replaces another on the same queue
  /// starts elsewhere, so that the old chain's ticks still on their way stay stale.
  TScriptTimer(Ref<IMessageDispatcher> dispatcher, TMessageHandle queue, std::int32_t counter = 0)
      : dispatcher_(std::move(dispatcher)), queue_(queue), counter_(counter) {}

  /// Starts or restarts the timer with a period of `interval` milliseconds.
  void EnableTimer(std::int32_t interval);
  void DisableTimer();
  /// Handles a "TIMER" message: a current tick calls `onTimer` (an unbound one ends the chain)
  /// and, while enabled afterwards, posts the next. False when the message is no tick.
  bool HandleTimer(IBaseMessage& message, kpascal::ScriptProc& onTimer);

  bool Enabled() const { return enabled_; }
  std::int32_t Interval() const { return interval_; }
  std::int32_t Counter() const { return counter_; }

 private:
  void PostTick();
  Ref<IMessageDispatcher> dispatcher_;
  TMessageHandle queue_;
  bool enabled_ = false;
  std::int32_t interval_ = 0;
  std::int32_t counter_ = 0;
};

}  // namespace kes
