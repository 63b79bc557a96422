#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/interfaces/ICartWall.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/interfaces/ISerialPortManager.h"
#include "core/interfaces/IStrings.h"
#include "core/object/InstanceObject.h"
#include "core/types/DateTime.h"
#include "scripting/NotificationScriptPlugin.h"
#include "scripting/ScriptInterface.h"
#include "scripting/api/ClassesImport.h"

namespace kes {

/// Receives the application title a script sets, on the GUI thread. The GUI installs it; without
/// one (no GUI) the title goes nowhere. Any thread may install or read it.
void SetApplicationTitleHandler(std::function<void(const std::string& title)> handler);

/// Searches files as the script function FindFiles does: the files of `pattern`'s folder that
/// match its mask ("*" and "?", letter case ignored, "*.*" for every name), then with `recursive`
/// those of its sub-folders breadth first. Only folders are queued, and a folder already visited
/// (the same device and inode, through a link or otherwise) is not entered again. The names are
/// the pattern's folder as written (with "/") followed by the rest; `resolve` gives the folder
/// that is listed. A missing folder gives an empty list. Any thread.
Ref<IStrings> FindScriptFiles(const std::string& pattern, bool recursive, const ScriptFileResolver& resolve);

/// The core script plug-in that every host makes first: the engine's class library and date
/// routines, the XML interfaces, the system's types and interfaces, and the 36 core functions
/// (system log, commands, shell, playlists, cart wall, databases, serial ports, configuration,
/// runtime data, files, conversions). Not registered in the factory. Used by its host's thread.
class TCoreScriptPlugin : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TCoreScriptPlugin, TInstanceObject)
 public:
  explicit TCoreScriptPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}

  /// Classes, DateUtils, XML, the types and the interfaces, in this order.
  void RegisterImports(IScriptHost& host) override;
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  /// The playlist chosen with SelectPlaylist (null until then).
  const Ref<IPlaybackControl>& SelectedPlaybackControl() const { return selectedPlaybackControl_; }
  /// The database chosen with SelectDatabase (0 until then).
  std::int32_t SelectedDatabaseIndex() const { return selectedDatabaseIndex_; }

  // The script functions, in their order.
  void SystemLog(const std::string& message);
  void RunScript(const std::string& fileName);
  void ExecuteCommand(const std::string& command);
  void ShellExecute(const std::string& program, const std::string& parameters);
  void ShellExecuteHidden(const std::string& program, const std::string& parameters);
  std::int32_t Random(std::int32_t range);
  void SetApplicationTitle(const std::string& value);
  std::int32_t PlaylistCount();
  bool SelectPlaylist(std::int32_t index);
  Ref<IPlaybackControl> Playlist(std::int32_t index);
  Ref<IPlaybackControl> CurrentPlaylist();
  Ref<ICartWallControl> Cartwall();
  std::int32_t DatabaseCount();
  bool SelectDatabase(std::int32_t index);
  Ref<IDatabase> Database(std::int32_t index);
  Ref<IDatabase> CurrentDatabase();
  Ref<IComPort> ComPort(const std::string& port);
  Ref<IEngine> Engine();
  Ref<IFactory> Factory();
  Ref<IConfiguration> Config();
  TDateTime FakeNow();
  Ref<IInstanceData> GetInstance();
  Ref<IStrings> FindFiles(const std::string& pattern, bool recursive);
  std::string GetRuntimeData(const std::string& key);
  void SetRuntimeData(const std::string& key, const std::string& value);
  bool FileExists(const std::string& fileName);

 private:
  /// The engine, or EMessage "The playout engine is not running".
  Ref<IEngine> RunningEngine();
  Ref<IDatabaseList> Databases();

  Ref<IPlaybackControl> selectedPlaybackControl_;
  std::int32_t selectedDatabaseIndex_ = 0;
  ScriptFileResolver resolver_;
};
KES_DEFINE_CLASS(TCoreScriptPlugin)

/// The core notification plug-in that every notification script host makes first: the script
/// timer (EnableTimer, DisableTimer, ONTIMER) and the events of the instance, the playback
/// controls, the decks, the playlists and the remote controller. Not registered in the factory.
/// Used by its notification script's queue thread (and the thread that loads or unloads it).
class TCoreNotificationScriptPlugin : public TBaseNotificationScriptPlugin {
  KES_CLASS(TCoreNotificationScriptPlugin, TBaseNotificationScriptPlugin)
 public:
  /// `queue` is the notification script's queue, where the timer's ticks go.
  TCoreNotificationScriptPlugin(Ref<IInstanceData> instance, TMessageHandle queue);

  void RegisterFunctions(IScriptHost& host) override;
  /// Calls ONSHUTDOWN when the script defines it; raises its runtime error.
  void CallShutdown();
  const TScriptTimer& Timer() const { return timer_; }

 protected:
  void HandleMessage(const Ref<IBaseMessage>& message) override;

 private:
  /// Adds an event whose arguments `fill` takes from the message (false: it does not apply); a
  /// message whose parameters are missing or do not convert is skipped with one debug entry.
  template <class... A, class F>
  void AddCoreEvent(std::string messageType, std::string procedure, F fill);
  /// The index of the engine's playback control whose object ID is `sender`; -1 when none is.
  std::int32_t PlaybackControlIndexOf(TObjectID sender);

  TScriptTimer timer_;
  kpascal::ScriptProc* onTimer_ = nullptr;  // in the event table, which is fixed once made
  Ref<IBaseMessage> skipped_;               // the last message a refusing event logged
};
KES_DEFINE_CLASS(TCoreNotificationScriptPlugin)

/// The 64-bit two's complement of `value` in upper-case hexadecimal, at least `digits` digits.
std::string ScriptIntToHex(std::int64_t value, std::int32_t digits);

}  // namespace kes
