/*
 * Each action passes its playlist number to GetPlaybackControl and makes one call on the result.
 * The time offset stays unnamed because none of them uses it, so these actions take effect without
 * regard to it.
 */
#include "playout/actions/AutomationActions.h"

namespace kes {

void TAutomationOnAction::DoExecute(std::int32_t playlist, std::int32_t) {
  GetPlaybackControl(playlist)->SetAutomation(true);
}

void TAutomationOffAction::DoExecute(std::int32_t playlist, std::int32_t) {
  GetPlaybackControl(playlist)->SetAutomation(false);
}

void TAutomationPlayAction::DoExecute(std::int32_t playlist, std::int32_t) {
  GetPlaybackControl(playlist)->AutomationPlay();
}

void TAutomationNextAction::DoExecute(std::int32_t playlist, std::int32_t) {
  GetPlaybackControl(playlist)->AutomationNext();
}

void TAutomationStopAction::DoExecute(std::int32_t playlist, std::int32_t) {
  GetPlaybackControl(playlist)->AutomationStop();
}

}  // namespace kes
