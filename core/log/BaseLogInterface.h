#pragma once

#include <cstdint>
#include <string>

#include "core/configobject/ConfigObject.h"
#include "core/interfaces/ILogger.h"

namespace kes {

/// Every change flag: the settings of a log interface that need a restart when they change.
inline constexpr std::uint32_t kLogInterfaceAllChanges = 0xFFFFFFFFu;

/// Base of the log interfaces: the item-type filter ("IncludeItemTypes") and the rule that an
/// interface writes only while working. StartLog and StopLog run in the logger's thread inside
/// the interface's update, so a setter on another thread waits for the entry in progress.
class TBaseLogInterface : public TConfigObject, public virtual ILogInterface {
  KES_CLASS(TBaseLogInterface, TConfigObject)
 public:
  explicit TBaseLogInterface(Ref<IInstanceData> instance);

  TPlaylistItemTypes GetIncludeItemTypes() override;
  void SetIncludeItemTypes(TPlaylistItemTypes value) override;
  void StartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) override;
  void StopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) override;

 protected:
  /// Called inside the update, only while working and for items of an included type; errors
  /// pass to the list, which reports them.
  virtual void DoStartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID);
  virtual void DoStopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration);

  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;

 private:
  /// Call inside the update.
  bool Accepts(const Ref<IPlaylistItem>& item);

  TPlaylistItemTypes includeItemTypes_;
};
KES_DEFINE_CLASS(TBaseLogInterface)

}  // namespace kes
