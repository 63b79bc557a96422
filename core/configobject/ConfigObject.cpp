/*
 * Keeps an enabled and an active flag and calls Activate or Deactivate when their combination
 * changes. The setters reach the hooks through ChangeFlag inside an update, while loading sets the
 * enabled flag directly and only records a status change. IncUpdateState restarts a working object
 * after restart-critical changes, and BeforeDestruction stops one that still works. Exceptions
 * from the hooks are logged here and do not reach the caller.
 */
#include "core/configobject/ConfigObject.h"

#include <exception>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"

namespace kes {

namespace {

// Rethrowing recovers the exception's type, so the catch-all handlers below can share one way of
// getting a text.
std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

TConfigObject::TConfigObject(Ref<IInstanceData> instance) : TUpdateObject(std::move(instance)) {}

bool TConfigObject::GetEnabled() {
  return GetValue(enabled_);
}

bool TConfigObject::GetActive() {
  return GetValue(active_);
}

void TConfigObject::SetEnabled(bool value) {
  Updating(*this, [&] { ChangeFlag(enabled_, value); });
}

void TConfigObject::SetActive(bool value) {
  Updating(*this, [&] { ChangeFlag(active_, value); });
}

// The hooks follow the combination of both flags, not the single flag. With Enabled true, setting
// Active runs Activate; with Enabled false, the same call only stores the flag and records the
// change.
void TConfigObject::ChangeFlag(bool& flag, bool value) {
  if (flag == value) return;
  const bool worked = Working();
  const bool old = flag;
  // Set before the hook runs, because the Working() test below and the hook itself must see the
  // new state.
  flag = value;
  try {
    if (!worked && Working()) {
      Activate();
    } else if (worked && !Working()) {
      Deactivate();
    }
  } catch (...) {
    // Returning here also skips the status change, so after a failure the caller finds the old
    // value and the reason is in the log.
    flag = old;
    LogError("Error (de-)activating object \"" + DoGetCaption() +
             "\": " + MessageOf(std::current_exception()));
    return;
  }
  changeFlags_ |= cdCOStatus;
}

void TConfigObject::SetActiveFlag(bool value) noexcept {
  if (active_ == value) return;
  active_ = value;
  changeFlags_ |= cdCOStatus;
}

void TConfigObject::LogError(const std::string& text) {
  // Without an instance or a logger the text is dropped, so the error paths work in either case.
  if (auto logger = Instance() ? Instance()->GetLogger() : nullptr)
    logger->SystemLog(TLogCategory::lcError, text);
}

void TConfigObject::LoadConfig(const std::string& category, const std::string& section) {
  Updating(*this, [&] { DoLoadConfig(category, section); });
}

void TConfigObject::SaveConfig(const std::string& category, const std::string& section) {
  ReadGuard<TConfigObject> read(*this);
  DoSaveConfig(category, section);
}

std::string TConfigObject::GetCaption() {
  ReadGuard<TConfigObject> read(*this);
  return DoGetCaption();
}

void TConfigObject::DoLoadConfig(const std::string& category, const std::string& section) {
  auto config = Instance()->GetConfig();
  if (!config) throw EInvalidPointer("No configuration");
  // The current flag is the default, so a missing key leaves it alone and records no change.
  const bool enabled = config->ReadOnOff(category, section, "Enabled", enabled_);
  if (enabled != enabled_) {
    enabled_ = enabled;
    changeFlags_ |= cdCOStatus;
  }
}

void TConfigObject::DoSaveConfig(const std::string& category, const std::string& section) {
  auto config = Instance()->GetConfig();
  if (!config) throw EInvalidPointer("No configuration");
  config->WriteOnOff(category, section, "Enabled", enabled_);
}

std::string TConfigObject::DoGetCaption() {
  return ClassType().GetClassDescription();
}

void TConfigObject::IncUpdateState() {
  TUpdateObject::IncUpdateState();
  // An object that is not working needs no restart: it meets the new settings at its next
  // Activate.
  if (!Working() || (changeFlags_ & cdCORestartCritical) == 0) return;
  try {
    // Both hooks share one try block; when Deactivate throws, Activate is not attempted.
    Deactivate();
    Activate();
  } catch (...) {
    // The settings are in place; the object reports why it could not restart with them.
    LogError("Error (de-)activating object \"" + DoGetCaption() +
             "\": " + MessageOf(std::current_exception()));
  }
}

void TConfigObject::BeforeDestruction() noexcept {
  // Virtual calls still reach the subclass here, unlike in the destructor.
  if (Working()) {
    // Cleared first, so Working() is already false while Deactivate runs. The handler below is
    // required because an exception leaving this noexcept method would end the process.
    active_ = false;
    try {
      Deactivate();
    } catch (...) {
      LogError("Error (de-)activating object \"" + DoGetCaption() +
               "\": " + MessageOf(std::current_exception()));
    }
  }
  TUpdateObject::BeforeDestruction();
}

}  // namespace kes
