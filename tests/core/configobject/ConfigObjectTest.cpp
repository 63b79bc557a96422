/*
 * Tests how a configuration object combines its enabled and active flags: it works, meaning
 * Activate has run, only while both are set. The probe counts its activations and deactivations,
 * while a message queue registered as its observer collects the flags of its CHANGE messages and
 * the log gives the errors. Further tests cover restarts caused by changed settings, loading and
 * saving, and destruction.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/messaging/MessageDispatcher.h"
#include "tests/core/configobject/ConfigTestObjects.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

using test::TProbeObject;

class ConfigObject : public ::testing::Test {
 protected:
  // The handler stores the first value of each CHANGE message. The tests read Flags() straight
  // after a setter without waiting, so they count on the handler having run by then.
  void SetUp() override {
    handle_ = instance_->Dispatcher().CreateQueue(
        [this](const Ref<IBaseMessage>& m) {
          std::lock_guard lock(mutex_);
          if (m->GetMessageType() == "CHANGE") flags_.push_back(m->GetData(0).AsInteger());
        },
        true);
    probe_->AddObserver(handle_);
  }
  // The probe stops posting before its queue is deleted, and the queue goes before the mutex and
  // the vector that its handler uses through this.
  void TearDown() override {
    probe_->RemoveObserver(handle_);
    instance_->Dispatcher().DeleteQueue(handle_);
  }
  // Returns a copy made under the lock, so the caller can look at it while the handler may add
  // more.
  std::vector<std::int32_t> Flags() {
    std::lock_guard lock(mutex_);
    return flags_;
  }
  std::vector<std::string> Errors() {
    std::vector<std::string> texts;
    for (const auto& e : instance_->Logger().Entries())
      if (e.category == TLogCategory::lcError) texts.push_back(e.text);
    return texts;
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<TProbeObject> probe_ = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
  TMessageHandle handle_{};
  std::mutex mutex_;
  std::vector<std::int32_t> flags_;
};

TEST_F(ConfigObject, StartsEnabledAndInactive) {
  EXPECT_TRUE(probe_->GetEnabled());
  EXPECT_FALSE(probe_->GetActive());
  EXPECT_EQ(probe_->activations, 0);
}

// Each row: a sequence of (enabled, active) settings applied in turn and the counts afterwards.
struct FlagCase {
  const char* name;
  std::vector<std::pair<char, bool>> steps;  // 'E' = SetEnabled, 'A' = SetActive
  // Totals over all steps. In "cycle", active on gives 1 activation, enabled off 1 deactivation,
  // enabled on the second activation and active off the second deactivation: 2 and 2.
  int activations;
  int deactivations;
};

TEST_F(ConfigObject, WorksExactlyWhileEnabledAndActive) {
  const std::vector<FlagCase> cases = {
      {"activate", {{'A', true}}, 1, 0},
      {"activate twice", {{'A', true}, {'A', true}}, 1, 0},
      {"disabled first", {{'E', false}, {'A', true}}, 0, 0},
      {"enable later", {{'E', false}, {'A', true}, {'E', true}}, 1, 0},
      {"disable working", {{'A', true}, {'E', false}}, 1, 1},
      {"deactivate working", {{'A', true}, {'A', false}}, 1, 1},
      {"deactivate disabled", {{'E', false}, {'A', true}, {'A', false}}, 0, 0},
      {"cycle", {{'A', true}, {'E', false}, {'E', true}, {'A', false}}, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new probe for each row starts with both counters at zero, enabled and inactive.
    auto probe = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
    for (const auto& [which, value] : c.steps) {
      if (which == 'E') {
        probe->SetEnabled(value);
      } else {
        probe->SetActive(value);
      }
    }
    EXPECT_EQ(probe->activations, c.activations);
    EXPECT_EQ(probe->deactivations, c.deactivations);
    // Has to follow the comparisons, because in a row such as "activate" it adds another
    // deactivation.
    probe->SetActive(false);
  }
}

TEST_F(ConfigObject, FlagChangeAnnouncesStatusAndSameValueAnnouncesNothing) {
  // Both calls repeat the starting values, so neither may announce anything.
  probe_->SetActive(false);
  probe_->SetEnabled(true);
  EXPECT_TRUE(Flags().empty());
  probe_->SetActive(true);
  ASSERT_EQ(Flags().size(), 1u);
  EXPECT_EQ(Flags()[0], static_cast<std::int32_t>(cdCOStatus));
}

TEST_F(ConfigObject, FailingActivationUndoesTheFlagAndLogsOnce) {
  probe_->failActivate = true;
  // The exception from Activate stays inside SetActive: the flag goes back to false, the error is
  // logged, and no change is announced.
  EXPECT_NO_THROW(probe_->SetActive(true));
  EXPECT_FALSE(probe_->GetActive());
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Error (de-)activating object \"Probe 0\": device missing");
  EXPECT_TRUE(Flags().empty());

  // The same through Enabled: the object is active but disabled, enabling it fails.
  probe_->failActivate = false;
  // Making the object active while disabled does not call Activate, so the failure can then come
  // from SetEnabled alone.
  probe_->SetEnabled(false);
  probe_->SetActive(true);
  probe_->failActivate = true;
  probe_->SetEnabled(true);
  EXPECT_FALSE(probe_->GetEnabled());
  EXPECT_TRUE(probe_->GetActive());
  EXPECT_EQ(Errors().size(), 2u);
  // The probe throws before it counts, so failed attempts do not show here.
  EXPECT_EQ(probe_->activations, 0);
}

TEST_F(ConfigObject, RestartCriticalChangesRestartAWorkingObjectOncePerUpdate) {
  probe_->SetActive(true);
  // The restart waits for the end of the update: three changes cost one deactivation and one
  // activation, which with the first start makes 2 activations.
  Updating(*probe_, [&] {
    probe_->SetSetting(1);
    probe_->SetSetting(2);
    probe_->SetSetting(3);
  });
  EXPECT_EQ(probe_->deactivations, 1);
  EXPECT_EQ(probe_->activations, 2);
  EXPECT_EQ(probe_->Setting(), 3);

  probe_->SetSetting(4);  // its own update: one more restart
  EXPECT_EQ(probe_->deactivations, 2);
  EXPECT_EQ(probe_->activations, 3);
}

TEST_F(ConfigObject, RestartCriticalChangesOfAnIdleObjectStartNothing) {
  // Idle in two ways: first the object is enabled but inactive, then active but disabled.
  probe_->SetSetting(7);
  probe_->SetEnabled(false);
  probe_->SetActive(true);
  probe_->SetSetting(8);
  EXPECT_EQ(probe_->activations, 0);
  EXPECT_EQ(probe_->deactivations, 0);
}

TEST_F(ConfigObject, LoadingEnabledOffChangesTheFlagWithoutDeactivating) {
  probe_->SetActive(true);
  // The section turns off an object that is working. Loading takes over the flag but does not call
  // Deactivate, unlike SetEnabled(false).
  instance_->Config().WriteOnOff("remote", "Remote0", "Enabled", false);
  probe_->LoadConfig("remote", "Remote0");
  EXPECT_FALSE(probe_->GetEnabled());
  EXPECT_EQ(probe_->deactivations, 0);
}

TEST_F(ConfigObject, SaveWritesEnabledAsOnOff) {
  probe_->SetEnabled(false);
  probe_->SaveConfig("remote", "Remote3");
  EXPECT_EQ(instance_->Config().ReadString("remote", "Remote3", "Enabled", ""), "off");
}

TEST_F(ConfigObject, DestructionDeactivatesAWorkingObjectOnly) {
  // The probe's own counters die with it, so the count shared by all probes is used, compared with
  // its value before because other tests add to it.
  const int before = TProbeObject::deactivationsAll;
  {
    auto working = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
    working->SetActive(true);
  }
  EXPECT_EQ(TProbeObject::deactivationsAll, before + 1);
  {
    auto idle = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
    idle->SetEnabled(false);
    idle->SetActive(true);
  }
  EXPECT_EQ(TProbeObject::deactivationsAll, before + 1);
}

}  // namespace
}  // namespace kes
