/*
 * Runs a list of actions in the caller's thread or as a queued copy. ExecuteAsync wraps a clone in
 * a TActionRunner, whose Run calls Execute on that clone, so both ways share one loop with the
 * same skipping and error logging.
 */
#include "playout/actions/ActionList.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Exceptions.h"
#include "playout/actions/ActionRunner.h"
#include "playout/actions/BaseAction.h"

namespace kes {

TActionList::TActionList(Ref<IInstanceData> instance) : TPersistentList(std::move(instance), IAction::IID) {}

void TActionList::AfterConstruction() {
  TPersistentList::AfterConstruction();
  if (!Factory() && Instance())
    if (Ref<IFactory> factory = Instance()->GetFactory()) SetFactory(factory.get());
}

Ref<IAction> TActionList::GetItem(std::int32_t index) {
  ReadGuard<TActionList> read(*this);
  return As<IAction>(GetListItem(index));
}

namespace {

/// The caption for the log line; a caption that fails itself must not hide the first error.
std::string CaptionOf(const Ref<IAction>& action) {
  try {
    return action->GetCaption();
  } catch (const std::exception&) {
    return action->GetObjectClassID();
  }
}

}  // namespace

void TActionList::Execute(std::int32_t playlist, std::int32_t timeOffset) {
  // Held over the whole loop so that `count` stays true while items are fetched. GetItem opens a
  // second read section inside this one.
  ReadGuard<TActionList> read(*this);
  const std::int32_t count = GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const Ref<IAction> action = GetItem(i);
    if (Query<IEmergencyAction>(action)) continue;
    std::string error;
    try {
      action->Execute(playlist, timeOffset);
      // Success ends the round here; the logging below is reached only after a caught exception.
      continue;
    } catch (const Exception& e) {
      error = e.Message();
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Without a logger the error is dropped and the loop still goes on.
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, TrFormat("Error executing action %s: %s", {CaptionOf(action), error}));
  }
}

void TActionList::ExecuteAsync(std::int32_t defaultPlaylist, std::int32_t timeOffset) {
  // Declared outside the block so that the read section ends before the copy is queued.
  Ref<IPersistentList> copy;
  {
    ReadGuard<TActionList> read(*this);
    if (GetCount() == 0) return;
    copy = Clone();
  }
  Instance()->ExecuteAsync(
      Make<TActionRunner>(Instance(), As<IActionList>(copy), defaultPlaylist, timeOffset));
}

std::string TActionList::GetItemClassName(const XMLNode& element) {
  const std::string name = element.NodeName();
  if (name == "Action") return element.GetAttribute("Class");
  return name;
}

}  // namespace kes
