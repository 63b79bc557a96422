/*
 * Routes queue messages to the event procedures of a script and runs the script's tick timer.
 * BindEvents looks up each registered procedure and keeps it only if its parameters fit, so it
 * must run after the events are added and before HandleMessage can call them. The timer has no
 * clock of its own: PostTick posts a delayed message holding the current counter, and HandleTimer
 * compares the two when it comes back.
 */
#include "scripting/NotificationScriptPlugin.h"

#include <algorithm>

#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/Message.h"
#include "platform/pascal/Token.h"

namespace kes {

namespace {

// The next tick counter; it wraps instead of overflowing (a 1 ms timer counts 2^31 in 25 days).
std::int32_t NextCounter(std::int32_t counter) {
  // Signed overflow is undefined in C++, so the sum is done unsigned: 2147483647 becomes
  // -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1U);
}

}  // namespace

bool ScriptProcTakes(const kpascal::ScriptProc& proc, const std::vector<ScriptArgKind>& kinds) {
  if (!proc) return false;
  const auto params = proc.Params();
  if (params.size() != kinds.size()) return false;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const kpascal::ParamInfo& p = params[k];
    // The arguments are values built from the message, with no script variable behind them for a
    // var or out parameter to change.
    if (p.mode != kpascal::ParamMode::Value && p.mode != kpascal::ParamMode::Const) return false;
    if (!ScriptArgKindFits(kinds[k], p.type, false)) return false;
  }
  return true;
}

void TBaseNotificationScriptPlugin::BindEvents(IScriptHost& host) {
  for (Event& e : events_) {
    e.bound = host.GetProcMethod(e.procedure);
    if (!e.bound || ScriptProcTakes(e.bound, e.kinds)) continue;
    // Emptying the binding makes HandleMessage skip this event, so its arguments never reach a
    // routine of another shape.
    e.bound = kpascal::ScriptProc();
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(TLogCategory::lcWarning,
                        TrFormat("Event procedure %s has the wrong parameters", {e.procedure}));
  }
}

bool TBaseNotificationScriptPlugin::IsBound(std::string_view procedure) const {
  return std::any_of(events_.begin(), events_.end(), [&](const Event& e) {
    return kpascal::SameName(e.procedure, procedure) && static_cast<bool>(e.bound);
  });
}

kpascal::ScriptProc* TBaseNotificationScriptPlugin::BoundEvent(std::string_view procedure) {
  for (Event& e : events_)
    if (kpascal::SameName(e.procedure, procedure)) return &e.bound;
  return nullptr;
}

void TBaseNotificationScriptPlugin::HandleMessage(const Ref<IBaseMessage>& message) {
  const std::string type = message->GetMessageType();
  for (Event& e : events_) {
    if (e.messageType != type || !e.bound) continue;
    // False means the converter refused this message, so a later event with the same message type
    // still gets its turn.
    if (e.invoke(*message, e.bound)) return;
  }
}

std::int32_t MessageInteger(IBaseMessage& message, std::int32_t index) {
  return message.GetData(index).AsInteger();
}

std::int64_t MessageInt64(IBaseMessage& message, std::int32_t index) {
  return message.GetData(index).AsInt64();
}

std::string MessageString(IBaseMessage& message, std::int32_t index) {
  return message.GetData(index).AsString();
}

void TScriptTimer::EnableTimer(std::int32_t interval) {
  enabled_ = true;
  interval_ = std::max<std::int32_t>(0, interval);
  // Changing the counter before posting cuts off the old chain: with 5 on its way, the counter
  // becomes 6 and tick 5 is ignored on arrival.
  counter_ = NextCounter(counter_);
  PostTick();
}

void TScriptTimer::DisableTimer() {
  enabled_ = false;
  counter_ = NextCounter(counter_);
}

bool TScriptTimer::HandleTimer(IBaseMessage& message, kpascal::ScriptProc& onTimer) {
  if (message.GetMessageType() != "TIMER") return false;
  // A stale tick still answers true, because it was a timer message and is used up.
  if (message.GetDataCount() < 1 || message.GetData(0).AsInteger() != counter_) return true;
  if (!onTimer) return true;
  CallScriptProcValues(onTimer, {});
  // Read only after the script has run, as ONTIMER may have disabled the timer. If it restarted
  // the timer instead, the tick posted then turns stale here and one chain remains.
  if (enabled_) {
    counter_ = NextCounter(counter_);
    PostTick();
  }
  return true;
}

void TScriptTimer::PostTick() {
  if (dispatcher_)
    dispatcher_->PostMessageDelayed(queue_, interval_, MakeMessage("TIMER", 0, {Variant(counter_)}));
}

}  // namespace kes
