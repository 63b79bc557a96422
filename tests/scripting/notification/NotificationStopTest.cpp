// Scripts that do not return: an event looping for ever is stopped when its script is unloaded,
// so deactivation and shutdown never wait on it; ONUNLOAD has a deadline of its own; and a queue
// growing behind such a script is reported once per rise.

#include <chrono>
#include <string>
#include <vector>

#include "tests/scripting/notification/NotificationTestSupport.h"

namespace kes::test {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kLoopingTimer = R"(
procedure OnLoad; begin EnableTimer(10); end;
procedure OnTimer; begin SystemLog('> looping'); while True do; end;
procedure OnUnload; begin SystemLog('> unload'); end;
)";
const char* const kHolding = R"(
procedure OnExecuteCommand(iCommand: string);
begin
  if iCommand = 'HOLD' then begin SystemLog('> holding'); while True do; end;
  SystemLog('> ' + iCommand);
end;
)";

class NotificationStopTest : public NotificationFixture {
 protected:
  std::size_t Count(const std::string& line) const {
    const std::vector<std::string> said = Said();
    return static_cast<std::size_t>(std::count(said.begin(), said.end(), line));
  }
  std::vector<std::string> Warnings() const { return LoggedAs(lcWarning); }
};

TEST_F(NotificationStopTest, AScriptLoopingInOnTimerIsUnloadedAtOnceAndItsThreadIsFreeAgain) {
  Section(0, "Filename", Script("loop.kxs", kLoopingTimer));
  Ref<TNotificationScriptList> list = LoadList();
  Startup(list, TRunMode::rmPlayout);
  ASSERT_TRUE(WaitUntil([&] { return Count("looping") == 1; }));

  const auto start = Clock::now();
  Shutdown(list);
  const auto took = Clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(1)) << "the loop was stopped, not waited for";
  EXPECT_FALSE(list->GetActive());
  EXPECT_EQ(Said(), (std::vector<std::string>{"looping", "unload"}));
  std::vector<std::string> errors = LoggedAs(lcError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Script stopped"), std::string::npos) << errors[0];

  // The script's thread handles messages again: the same object with another file answers.
  auto script = Query<INotificationScript>(list->GetListItem(0));
  script->SetFilename(Script("hold.kxs", kHolding));
  list->SetActive(true);
  Broadcast("EXECUTE", {Variant(std::string("AGAIN"))});
  EXPECT_TRUE(WaitUntil([&] { return Count("AGAIN") == 1; }));
  list->SetActive(false);
}

TEST_F(NotificationStopTest, AnOnUnloadThatNeverReturnsIsStoppedAtItsDeadline) {
  Ref<TNotificationScript> script = Loaded(Script("stuck.kxs", R"(
procedure OnUnload; begin SystemLog('> unloading'); while True do; end;
procedure OnShutdown; begin SystemLog('> shutdown'); end;
)"));
  ASSERT_TRUE(script->Loaded());
  const auto start = Clock::now();
  script->SetActive(false);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(kNotificationUnloadDeadlineMs - 100));
  EXPECT_LT(took, std::chrono::seconds(60)) << "it ended";
  EXPECT_FALSE(script->Loaded());
  EXPECT_EQ(Said(), (std::vector<std::string>{"unloading"}))
      << "no shutdown: the object was only deactivated";
  const std::vector<std::string> errors = LoggedAs(lcError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Script stopped"), std::string::npos) << errors[0];
}

TEST_F(NotificationStopTest, ABacklogBehindASlowScriptIsReportedOncePerRiseAndNothingIsLost) {
  const std::string file = Script("hold.kxs", kHolding);
  Ref<TNotificationScript> script = Loaded(file);
  const std::string warning = "More than " + std::to_string(kNotificationBacklogWarning) +
                              " messages wait for notification script " + file;
  for (int round = 1; round <= 2; ++round) {
    Broadcast("EXECUTE", {Variant(std::string("HOLD"))});
    ASSERT_TRUE(WaitUntil([&] { return Count("holding") == static_cast<std::size_t>(round); }));
    for (std::size_t i = 0; i <= kNotificationBacklogWarning + 100; ++i)
      Broadcast("EXECUTE", {Variant(std::string("X"))});
    EXPECT_EQ(Warnings(), std::vector<std::string>(static_cast<std::size_t>(round), warning)) << round;
    // Unloading stops the held event; the queue runs empty, and a new load answers after it.
    script->SetActive(false);
    script->SetActive(true);
    Broadcast("EXECUTE", {Variant(std::string("MARK"))});
    ASSERT_TRUE(WaitUntil([&] { return Count("MARK") == static_cast<std::size_t>(round); },
                          std::chrono::seconds(20)));
  }
  script->SetActive(false);
}

}  // namespace
}  // namespace kes::test
