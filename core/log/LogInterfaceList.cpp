/*
 * Passes each started or stopped item to the log interfaces in list order. StartLog and StopLog
 * differ only in the call they hand to ForEachInterface, which keeps one interface's exception
 * from reaching the others or the caller.
 */
#include "core/log/LogInterfaceList.h"

#include <exception>

#include "core/i18n/Translation.h"
#include "core/interfaces/IPlaylistItem.h"

namespace kes {

TLogInterfaceList::TLogInterfaceList(Ref<IInstanceData> instance)
    : TConfigObjectList(std::move(instance), ILogInterface::IID) {}

Ref<ILogInterface> TLogInterfaceList::GetItem(std::int32_t index) {
  ReadGuard guard(*this);
  return As<ILogInterface>(GetListItem(index));
}

template <class F>
void TLogInterfaceList::ForEachInterface(F&& call) {
  ReadGuard guard(*this);
  const std::int32_t count = GetCount();
  for (std::int32_t i = 0; i < count; ++i) {
    Ref<ILogInterface> target = Query<ILogInterface>(GetListItem(i));
    if (!target) continue;
    try {
      call(*target);
    } catch (...) {
      const std::string text = ExceptionText(std::current_exception());
      std::string caption;
      try {
        // Fetching the caption can throw as well; it then stays empty and the first error is still
        // logged.
        caption = target->GetCaption();
      } catch (...) {  // the interface's own error is the one worth reporting
      }
      // The report goes through SystemLog, which needs the logger's update, so no thread may hold
      // that update while waiting for this loop.
      if (Ref<ILogger> logger = Instance()->GetLogger())
        logger->SystemLog(lcError, TrFormat("Logging error (%s): %s", {caption, text}));
    }
  }
}

void TLogInterfaceList::StartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) {
  ForEachInterface([&](ILogInterface& target) { target.StartLog(item, uniqueID); });
}

void TLogInterfaceList::StopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID,
                                TTimeValue duration) {
  ForEachInterface([&](ILogInterface& target) { target.StopLog(item, uniqueID, duration); });
}

}  // namespace kes
