#pragma once

#include <string>

#include "core/configobject/ConfigObjectList.h"
#include "core/interfaces/ILogger.h"

namespace kes {

/// The logger's log interfaces (factory category ILogInterface). StartLog and StopLog run in
/// the logger's thread under the list's read section; each interface's error is written to the
/// system log and the next interface still runs. Holds its interfaces strongly.
class TLogInterfaceList final : public TConfigObjectList, public virtual ILogInterfaceList {
  KES_CLASS(TLogInterfaceList, TConfigObjectList)
 public:
  explicit TLogInterfaceList(Ref<IInstanceData> instance);

  Ref<ILogInterface> GetItem(std::int32_t index) override;
  void StartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) override;
  void StopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) override;

 private:
  template <class F>
  void ForEachInterface(F&& call);
};
KES_DEFINE_CLASS(TLogInterfaceList)

}  // namespace kes
