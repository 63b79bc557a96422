// The core notification events: every message of the event table, with the parameters it
// carries, calls the one procedure it names (or none), on a notification script host over a real
// engine, so that playlist changes are matched against the engine's playback controls.

#include <string>
#include <vector>

#include "core/interfaces/IPlayerControl.h"
#include "core/messaging/Message.h"
#include "playout/playlist/Playlist.h"
#include "scripting/CoreGUIScriptPlugins.h"
#include "scripting/CoreScriptPlugins.h"
#include "scripting/NotificationScript.h"
#include "tests/playout/engine/EngineTestSupport.h"

namespace kes::test {
namespace {

// Every event logs its name and its arguments.
const char* const kAllEvents = R"(
procedure Say(s: string); begin SystemLog('> ' + s); end;
function T(iItem: IPlaylistItem): string;
begin
  if iItem = nil then Result := 'nil' else Result := iItem.GetTitle;
end;
procedure OnTimer; begin Say('ONTIMER'); end;
procedure OnStartup; begin Say('ONSTARTUP'); end;
procedure OnShutdown; begin Say('ONSHUTDOWN'); end;
procedure OnOnAir; begin Say('ONONAIR'); end;
procedure OnOffAir; begin Say('ONOFFAIR'); end;
procedure OnAutomationOn(i: integer); begin Say('ONAUTOMATIONON ' + IntToStr(i)); end;
procedure OnAutomationOff(i: integer); begin Say('ONAUTOMATIONOFF ' + IntToStr(i)); end;
procedure OnPlayerStart(iPlaylist, iPlayer: integer; iItem: IPlaylistItem);
begin Say('ONPLAYERSTART ' + IntToStr(iPlaylist) + ' ' + IntToStr(iPlayer) + ' ' + T(iItem)); end;
procedure OnCartPlayerStart(iPlayer: integer; iItem: IPlaylistItem);
begin Say('ONCARTPLAYERSTART ' + IntToStr(iPlayer) + ' ' + T(iItem)); end;
procedure OnPlayerStop(iPlaylist, iPlayer: integer; iPlayed: TTimeValue; iItem: IPlaylistItem);
begin Say('ONPLAYERSTOP ' + IntToStr(iPlaylist) + ' ' + IntToStr(iPlayer) + ' ' + Int64ToStr(iPlayed) + ' ' + T(iItem)); end;
procedure OnCartPlayerStop(iPlayer: integer; iPlayed: TTimeValue; iItem: IPlaylistItem);
begin Say('ONCARTPLAYERSTOP ' + IntToStr(iPlayer) + ' ' + Int64ToStr(iPlayed) + ' ' + T(iItem)); end;
procedure OnPlayerEOFWarning(iPlaylist, iPlayer: integer);
begin Say('ONPLAYEREOFWARNING ' + IntToStr(iPlaylist) + ' ' + IntToStr(iPlayer)); end;
procedure OnCartPlayerEOFWarning(iPlayer: integer); begin Say('ONCARTPLAYEREOFWARNING ' + IntToStr(iPlayer)); end;
procedure OnPlayerStateChange(iPlaylist, iPlayer, iOld, iNew: integer);
begin Say('ONPLAYERSTATECHANGE ' + IntToStr(iPlaylist) + ' ' + IntToStr(iPlayer) + ' ' + IntToStr(iOld) + ' ' + IntToStr(iNew)); end;
procedure OnCartPlayerStateChange(iPlayer, iOld, iNew: integer);
begin Say('ONCARTPLAYERSTATECHANGE ' + IntToStr(iPlayer) + ' ' + IntToStr(iOld) + ' ' + IntToStr(iNew)); end;
procedure OnPlaylistChange(iPlaylist: integer); begin Say('ONPLAYLISTCHANGE ' + IntToStr(iPlaylist)); end;
procedure OnPFLOn(iType, iPlaylist, iPlayer, iCount: integer);
begin Say('ONPFLON ' + IntToStr(iType) + ' ' + IntToStr(iPlaylist) + ' ' + IntToStr(iPlayer) + ' ' + IntToStr(iCount)); end;
procedure OnPFLOff(iType, iPlaylist, iPlayer, iCount: integer);
begin Say('ONPFLOFF ' + IntToStr(iType) + ' ' + IntToStr(iPlaylist) + ' ' + IntToStr(iPlayer) + ' ' + IntToStr(iCount)); end;
procedure OnPlaylistEmpty(i: integer); begin Say('ONPLAYLISTEMPTY ' + IntToStr(i)); end;
procedure OnExecuteCommand(iCommand: string); begin Say('ONEXECUTECOMMAND ' + iCommand); end;
procedure OnCartwallShow; begin Say('ONCARTWALLSHOW'); end;
procedure OnCartwallHide; begin Say('ONCARTWALLHIDE'); end;
)";

class CoreNotificationEventsTest : public EngineTestBase {
 protected:
  CoreNotificationEventsTest() {
    factory_.RegisterClass(INotificationScriptPlugin::IID,
                           TCoreGUINotificationScriptPlugin::ClassRef().GetFactoryClass(), 0);
  }
  ~CoreNotificationEventsTest() override {
    host_.reset();
    instance_->SetEngine(nullptr);
  }
  void Load(const std::string& text) {
    host_ = TKestrovaScript::Create<TKestrovaNotificationScript>(data_, TMessageHandle{0});
    host_->SetScript(text + " begin end.\n");
    host_->CompileScript();
  }
  /// What the scripts said while the message went through every notification plug-in.
  std::vector<std::string> Deliver(const Ref<IBaseMessage>& message) {
    instance_->Logger().Clear();
    for (const Ref<INotificationScriptPlugin>& plugin : host_->NotificationPlugins())
      plugin->DispatchMessage(message);
    std::vector<std::string> said;
    for (const auto& e : instance_->Logger().Entries())
      if (e.text.rfind("> ", 0) == 0) said.push_back(e.text.substr(2));
    return said;
  }
  std::size_t DebugEntries() const { return instance_->Logger().Count(lcDebug); }

  std::unique_ptr<TKestrovaNotificationScript> host_;
};

TEST_F(CoreNotificationEventsTest, EveryMessageOfTheTableCallsItsProcedureOrNone) {
  const Ref<TPlaybackEngine> engine = NewEngine(2, false);
  instance_->SetEngine(engine);
  Load(kAllEvents);
  ASSERT_EQ(instance_->Logger().Count(lcWarning), 0u) << "every procedure has the event's parameters";

  const Variant item(Ref<IInterface>(static_cast<IPlaylistItem*>(FileItem("/fake/song.wav", 10).get())));
  const TObjectID second = Control(engine, 1).GetObjectID();
  const TObjectID first = Control(engine, 0).GetObjectID();
  const TObjectID browser = Make<TPlaylist>(data_)->GetObjectID();
  const Variant i64(std::int64_t{12345678901});
  const std::int32_t timer = host_->CorePlugin()->Timer().Counter();
  auto I = [](std::int32_t v) { return Variant(v); };
  struct Row {
    std::string type;
    TObjectID sender;
    TVariantArray data;
    std::string said;  // empty: no procedure
  };
  const std::vector<Row> rows = {
      {"INSTANCE_ONAIRCHANGE", 0, {Variant(true)}, "ONONAIR"},
      {"INSTANCE_ONAIRCHANGE", 0, {Variant(false)}, "ONOFFAIR"},
      {"PLAYBACKCONTROL_AUTOMATIONON", 0, {I(1)}, "ONAUTOMATIONON 1"},
      {"PLAYBACKCONTROL_AUTOMATIONOFF", 0, {I(0)}, "ONAUTOMATIONOFF 0"},
      {"PLAYERCONTROL_START", 0, {I(0), I(1), I(2), item}, "ONPLAYERSTART 1 2 /fake/song.wav"},
      {"PLAYERCONTROL_START", 0, {I(1), I(-1), I(3), item}, "ONCARTPLAYERSTART 3 /fake/song.wav"},
      {"PLAYERCONTROL_START", 0, {I(2), I(-1), I(0), item}, ""},
      {"PLAYERCONTROL_STOP", 0, {I(0), I(1), I(0), i64, item}, "ONPLAYERSTOP 1 0 12345678901 /fake/song.wav"},
      {"PLAYERCONTROL_STOP", 0, {I(1), I(-1), I(2), i64, Variant()}, "ONCARTPLAYERSTOP 2 12345678901 nil"},
      {"PLAYERCONTROL_STOP", 0, {I(2), I(-1), I(0), i64, item}, ""},
      {"PLAYERCONTROL_EOFWARNING", 0, {I(0), I(1), I(1)}, "ONPLAYEREOFWARNING 1 1"},
      {"PLAYERCONTROL_EOFWARNING", 0, {I(1), I(-1), I(4)}, "ONCARTPLAYEREOFWARNING 4"},
      {"PLAYERCONTROL_EOFWARNING", 0, {I(2), I(-1), I(0)}, ""},
      {"PLAYERCONTROL_STATECHANGE", 0, {I(0), I(0), I(1), I(2), I(3)}, "ONPLAYERSTATECHANGE 0 1 2 3"},
      {"PLAYERCONTROL_STATECHANGE", 0, {I(1), I(-1), I(0), I(3), I(2)}, "ONCARTPLAYERSTATECHANGE 0 3 2"},
      {"PLAYERCONTROL_STATECHANGE", 0, {I(2), I(-1), I(0), I(3), I(2)}, ""},
      {"PLAYERCONTROL_PFLON", 0, {I(1), I(-1), I(2)}, "ONPFLON 1 -1 2 0"},
      {"PLAYERCONTROL_PFLOFF", 0, {I(0), I(1), I(0)}, "ONPFLOFF 0 1 0 0"},
      {"PLAYBACKCONTROL_PLAYLISTEMPTY", 0, {I(1)}, "ONPLAYLISTEMPTY 1"},
      {"EXECUTE", 0, {Variant(std::string("PLAYER 1-1 START"))}, "ONEXECUTECOMMAND PLAYER 1-1 START"},
      {"PLAYLIST_CHANGE", second, {I(1)}, "ONPLAYLISTCHANGE 1"},
      {"PLAYLIST_CHANGE", first, {I(1 | 8)}, "ONPLAYLISTCHANGE 0"},
      {"PLAYLIST_CHANGE", second, {I(static_cast<std::int32_t>(cdPCBacktiming))}, ""},
      {"PLAYLIST_CHANGE", browser, {I(1)}, ""},
      {"INSTANCE_STARTUP", 0, {}, "ONSTARTUP"},
      {"INSTANCE_STARTUP", 0, {I(0)}, ""},
      {"INSTANCE_SHUTDOWN", 0, {}, ""},
      {"TIMER", 0, {I(timer + 1)}, ""},
      {"TIMER", 0, {I(timer)}, "ONTIMER"},
      {"CARTWALL_SHOW", 0, {}, "ONCARTWALLSHOW"},
      {"CARTWALL_HIDE", 0, {}, "ONCARTWALLHIDE"},
      {"PLAYERCONTROL_CHANGE", 0, {I(0), I(0), I(0)}, ""},
  };
  for (const Row& row : rows) {
    const std::vector<std::string> said = Deliver(MakeMessage(row.type, row.sender, row.data));
    EXPECT_EQ(said, row.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.said})
        << MakeMessage(row.type, row.sender, row.data)->GetInfo();
    EXPECT_EQ(DebugEntries(), 0u) << row.type;
  }
}

TEST_F(CoreNotificationEventsTest, PreListenCountsAreTheRemoteControllersWhenTheEventIsHandled) {
  Load(kAllEvents);
  const Ref<IBaseMessage> on = MakeMessage("PLAYERCONTROL_PFLON", 0, {Variant(1), Variant(-1), Variant(0)});
  Ref<IRemoteController> remotes = instance_->GetRemoteController();
  remotes->BeginPFL();
  remotes->BeginPFL();  // opened after the message was made
  EXPECT_EQ(Deliver(on), (std::vector<std::string>{"ONPFLON 1 -1 0 2"}));
  remotes->EndPFL();
  EXPECT_EQ(Deliver(on), (std::vector<std::string>{"ONPFLON 1 -1 0 1"}));
}

TEST_F(CoreNotificationEventsTest, MessagesWithMissingOrOddParametersAreSkippedWithOneDebugEntry) {
  Load(kAllEvents);
  struct Row {
    std::string type;
    TVariantArray data;
  };
  const std::vector<Row> rows = {
      {"PLAYERCONTROL_START", {Variant(0)}},
      {"PLAYERCONTROL_START", {}},
      {"PLAYERCONTROL_STOP", {Variant(1), Variant(-1), Variant(0)}},
      {"PLAYBACKCONTROL_AUTOMATIONON", {Variant(std::string("abc"))}},
      {"INSTANCE_ONAIRCHANGE", {}},
      {"EXECUTE", {}},
      {"PLAYLIST_CHANGE", {}},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(Deliver(MakeMessage(row.type, 0, row.data)).empty()) << row.type;
    EXPECT_EQ(DebugEntries(), 1u) << MakeMessage(row.type, 0, row.data)->GetInfo();
  }
}

TEST_F(CoreNotificationEventsTest, AScriptWithoutEventsIsOfferedEveryMessageAndCallsNothing) {
  Load("procedure Helper; begin SystemLog('> never'); end;\n");
  EXPECT_TRUE(Deliver(MakeMessage("EXECUTE", 0, {Variant(std::string("X"))})).empty());
  EXPECT_TRUE(Deliver(MakeMessage("PLAYERCONTROL_START", 0, {})).empty());
  EXPECT_EQ(DebugEntries(), 0u) << "unbound events convert nothing";
}

}  // namespace
}  // namespace kes::test
