// Notification scripts on a real engine: two scripts of the list, each in its own thread, see the
// decks' real starts; an ordinary deck's start reaches ONPLAYERSTART, a cart's ONCARTPLAYERSTART;
// a runtime error in one script is logged and the other goes on.

#include <fstream>
#include <string>
#include <vector>

#include "core/messaging/Message.h"
#include "playout/cart/CartPlayerControl.h"
#include "playout/deck/OrdinaryPlayerControl.h"
#include "scripting/NotificationScript.h"
#include "tests/playout/engine/EngineTestSupport.h"

namespace kes::test {
namespace {

// Script A waits in its first start until script B has seen the same start: with one thread for
// both, B could never answer and A would give up.
const char* const kScriptA = R"(
var waited: Integer;
procedure OnPlayerStart(iPlaylist, iPlayer: integer; iItem: IPlaylistItem);
begin
  while (GetRuntimeData('b') = '') and (waited < 500) do begin Sleep(10); waited := waited + 1; end;
  if GetRuntimeData('b') = '' then SystemLog('> A alone');
  SystemLog('> A start ' + IntToStr(iPlaylist) + ' ' + iItem.GetTitle);
end;
procedure OnCartPlayerStart(iPlayer: integer; iItem: IPlaylistItem);
begin SystemLog('> A cart ' + IntToStr(iPlayer) + ' ' + iItem.GetTitle); end;
)";
const char* const kScriptB = R"(
var starts: Integer;
procedure OnPlayerStart(iPlaylist, iPlayer: integer; iItem: IPlaylistItem);
begin
  SetRuntimeData('b', 'seen');
  starts := starts + 1;
  if starts = 1 then starts := starts div (starts - 1);
  SystemLog('> B start ' + IntToStr(iPlaylist) + ' ' + iItem.GetTitle);
end;
procedure OnCartPlayerStart(iPlayer: integer; iItem: IPlaylistItem);
begin SystemLog('> B cart ' + IntToStr(iPlayer) + ' ' + iItem.GetTitle); end;
)";

class NotificationEngineTest : public EngineTestBase {
 protected:
  NotificationEngineTest() { RegisterNotificationScriptClass(factory_); }
  std::string WriteScript(const std::string& name, const std::string& text) {
    const std::string file = root_.File(name);
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  std::vector<std::string> Said(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& e : instance_->Logger().Entries())
      if (e.text.rfind("> " + prefix, 0) == 0) lines.push_back(e.text.substr(2));
    return lines;
  }
  std::size_t Errors() const { return instance_->Logger().Count(lcError); }
};

TEST_F(NotificationEngineTest, TwoScriptsInTheirOwnThreadsSeeTheDecksAndTheCartStart) {
  const Ref<TPlaybackEngine> engine = NewEngine(2, true);
  instance_->SetEngine(engine);
  const std::string a = WriteScript("a.kxs", kScriptA);
  const std::string b = WriteScript("b.kxs", kScriptB);
  Ref<IConfiguration> config = instance_->GetConfig();
  config->WriteString(kNotificationScriptCategory, "NotificationScript0", "Filename", a);
  config->WriteString(kNotificationScriptCategory, "NotificationScript1", "Filename", b);
  Ref<TNotificationScriptList> list = Make<TNotificationScriptList>(data_);
  list->LoadConfig(kNotificationScriptCategory, kNotificationScriptSectionPattern);
  ASSERT_EQ(list->GetCount(), 2);
  instance_->Dispatcher().PostMessage(list->MessageQueue()->GetHandle(),
                                      MakeMessage("INSTANCE_STARTUP", 0, {Variant(std::int32_t{0})}));
  ASSERT_TRUE(list->GetActive());
  std::size_t threads = 0;
  for (const auto& [tid, name] : ThreadRegistry::All())
    if (name == "MessageThread TNotificationScript") ++threads;
  EXPECT_EQ(threads, 2u);

  AddSongs(engine, 0, {"/fake/first.wav", "/fake/second.wav"});
  TPlaybackControl& control = Control(engine, 0);
  control.SetAutomation(true);
  control.AutomationPlay();
  Advance(0);
  ASSERT_TRUE(WaitUntil([&] { return Said("A start").size() == 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(WaitUntil([&] { return Errors() == 1; }));
  EXPECT_EQ(Said("A"), (std::vector<std::string>{"A start 0 /fake/first.wav"}))
      << "B answered from its own thread";
  const auto errors = instance_->Logger().Entries();
  bool named = false;
  for (const auto& e : errors)
    if (e.category == lcError)
      named = e.text.rfind("Runtime error \"Runtime error: (7,", 0) == 0 &&
              e.text.find("in notification script " + b + ", handling message: PLAYERCONTROL_START") !=
                  std::string::npos;
  EXPECT_TRUE(named) << "B's error names B and the message";

  // The next deck starts at the start-next point: both scripts see it.
  Advance(8000);
  ASSERT_TRUE(WaitUntil([&] { return Said("A start").size() == 2 && Said("B start").size() == 1; }));
  EXPECT_EQ(Said("A start").back(), "A start 0 /fake/second.wav");
  EXPECT_EQ(Said("B start"), (std::vector<std::string>{"B start 0 /fake/second.wav"}));

  // A cart's start is no deck start.
  Ref<ICartWallControl> wall = engine->GetCartwallControl();
  ASSERT_NE(wall, nullptr);
  auto& cart = dynamic_cast<TCartPlayerControl&>(*wall->GetPlayer(1));
  cart.GetStack()->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(FileItem("/fake/jingle.wav", 5).get())));
  ASSERT_TRUE(WaitUntil([&] { return cart.GetState() == psLoaded; }));
  cart.Start();
  Advance(0);
  ASSERT_TRUE(WaitUntil([&] { return Said("A cart").size() == 1 && Said("B cart").size() == 1; }));
  EXPECT_EQ(Said("A cart"), (std::vector<std::string>{"A cart 1 /fake/jingle.wav"}));
  EXPECT_EQ(Said("B cart"), (std::vector<std::string>{"B cart 1 /fake/jingle.wav"}));
  EXPECT_EQ(Said("A start").size(), 2u);
  EXPECT_EQ(Said("B start").size(), 1u);
  EXPECT_EQ(Errors(), 1u);

  control.AutomationStop();
  instance_->Dispatcher().PostMessage(list->MessageQueue()->GetHandle(), MakeMessage("INSTANCE_SHUTDOWN", 0));
  EXPECT_FALSE(list->GetActive());
  list = nullptr;
  instance_->SetEngine(nullptr);
}

}  // namespace
}  // namespace kes::test
