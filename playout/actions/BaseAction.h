#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/interfaces/IActionList.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IPlaybackControl.h"

namespace kes {

/// Base of every action: title, time offset, variable use, target playlist and the "Action"
/// element. Its class ID is the class name without the leading "T" and the trailing "Action"
/// ("TPlayFileAction" is "PlayFile"). Callable from any thread: getters under the read section,
/// setters and Execute inside the update.
class TBaseAction : public TPersistentListItem, public virtual IAction {
  KES_CLASS(TBaseAction, TPersistentListItem)
 public:
  explicit TBaseAction(Ref<IInstanceData> instance);

  /// The class description; subclasses add their parameter.
  std::string GetCaption() override;
  /// DoExecute inside the action's update; its error passes to the caller after EndUpdate.
  void Execute(std::int32_t playlist, std::int32_t timeOffset) override;
  std::string GetTitle() override { return GetValue(title_); }
  void SetTitle(const std::string& value) override;
  std::int32_t GetTimeOffset() override { return GetValue(timeOffset_); }
  void SetTimeOffset(std::int32_t value) override;
  bool GetUseVariables() override { return GetValue(useVariables_); }
  void SetUseVariables(bool value) override;
  std::int32_t GetPlaylist() override { return GetValue(playlist_); }
  void SetPlaylist(std::int32_t value) override;
  Ref<IAction> CloneAsAction() override;

 protected:
  /// What the action does, for `playlist` (0-based) with the clock shifted by `timeOffset`
  /// seconds on top of the action's own offset.
  virtual void DoExecute(std::int32_t playlist, std::int32_t timeOffset) = 0;

  /// The instance's engine; EMessage "No engine attached to instance." when it has none.
  Ref<IEngine> GetEngine();
  /// The 0-based playlist the action works on: its own Playlist, or `defaultPlaylist` when that
  /// is -1. EMessage "Invalid playlist <n>" (n as stored, 0-based) unless the engine has it.
  std::int32_t GetPlaybackControlIndex(std::int32_t defaultPlaylist);
  /// The engine's control of GetPlaybackControlIndex(defaultPlaylist).
  Ref<IPlaybackControl> GetPlaybackControl(std::int32_t defaultPlaylist);
  /// Inside an update of `control` (closed also on failure): `insert` puts the new items at the
  /// index it is given, the next index automation would play (a negative one counts as 0). With
  /// `play`, StartOrSkip follows with whether the control was playing before.
  static void InsertAtNextIndex(IPlaybackControl& control, bool play,
                                const std::function<void(std::int32_t index)>& insert);
  /// Fades to the next item when `wasPlaying` (AutomationNext), else starts automation playback.
  static void StartOrSkip(IPlaybackControl& control, bool wasPlaying);
  /// The instance's corrected clock shifted by `timeOffset` plus the action's TimeOffset
  /// (seconds), added in whole milliseconds so an exact hour stays that hour (a double sum could
  /// give 10:59:59.999 for 11:00:00).
  TDateTime ShiftedNow(std::int64_t timeOffset);
  /// `text` with its placeholders expanded at the instance's corrected clock shifted by
  /// `timeOffset` plus the action's TimeOffset (seconds), when UseVariables is set; otherwise
  /// `text` as it is.
  std::string ExpandVariables(const std::string& text, std::int32_t timeOffset);

  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// Resets the common fields, then reads "Title", "TimeOffset", "UseVariables", "Playlist" and
  /// the older "PlaybackControl"; a number that cannot be read is logged and left at its default.
  void ReadFromXML(const XMLNode& xml) override;
  /// The "Action" element with the common children that differ from their defaults.
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::string title_;
  std::int32_t timeOffset_ = 0;
  bool useVariables_ = false;
  std::int32_t playlist_ = -1;
};

struct TBaseAction::Class : ClassOf<TBaseAction, TPersistentListItem::Class> {
  std::string GetClassID() const override;
};
KES_CLASS_FUNCS(TBaseAction)

}  // namespace kes
