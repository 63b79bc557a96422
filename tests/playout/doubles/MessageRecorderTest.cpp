/*
 * Checks that the recorder keeps messages in order, with sender and parameters, in both ways of
 * delivery. In the default one a message is there when Notify returns, so tests read at once; with
 * the dispatch thread they have to wait with a count or a sequence. Two adapters act as senders to
 * test the filter by sender.
 */
#include "tests/support/MessageRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/messaging/Message.h"
#include "core/model/UpdateObject.h"
#include "tests/support/TestInstance.h"

namespace kes::test {
namespace {

class MessageRecorderTest : public ::testing::Test {
 protected:
  void Announce(const Ref<TObserveAdapter>& from, const std::string& name, TVariantArray data = {}) {
    // The message carries the adapter's own ID, which the filters compare.
    from->Notify(MakeMessage(name, from->GetObjectID(), std::move(data)));
  }

  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  Ref<TObserveAdapter> first_ = Make<TObserveAdapter>(data_);
  Ref<TObserveAdapter> second_ = Make<TObserveAdapter>(data_);
};

TEST_F(MessageRecorderTest, ASynchronousRecorderHasEachMessageWhenThePostReturns) {
  MessageRecorder recorder(data_);
  Announce(first_, "PLAYERCONTROL_STATECHANGE", {Variant(std::int32_t{3})});
  Announce(second_, "OTHER");
  Announce(first_, "PLAYERCONTROL_START");
  const std::vector<RecordedMessage> messages = recorder.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].sender, first_->GetObjectID());
  EXPECT_EQ(messages[0].params.at(0).AsInteger(), 3);
  EXPECT_EQ(recorder.Names(first_->GetObjectID()),
            (std::vector<std::string>{"PLAYERCONTROL_STATECHANGE", "PLAYERCONTROL_START"}));
  // OTHER was sent between these two, so a sequence allows messages in between; the next check
  // shows that order counts.
  EXPECT_TRUE(recorder.ExpectSequence({"PLAYERCONTROL_STATECHANGE", "PLAYERCONTROL_START"}));
  EXPECT_FALSE(recorder.ExpectSequence({"PLAYERCONTROL_START", "PLAYERCONTROL_STATECHANGE"}));
  EXPECT_FALSE(recorder.ExpectSequence({"OTHER"}, first_->GetObjectID()));
  recorder.Clear();
  EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(MessageRecorderTest, ADispatchRecorderIsWaitedFor) {
  MessageRecorder recorder(data_, MessageRecorder::Delivery::DispatchThread);
  std::thread poster([this] {
    for (int i = 0; i < 50; ++i)
      Announce(first_, "TICK");
    Announce(second_, "DONE");
  });
  // Needs all 50, not just the first.
  EXPECT_TRUE(recorder.WaitFor("TICK", first_->GetObjectID(), 50));
  EXPECT_TRUE(recorder.WaitForSequence({"TICK", "DONE"}));
  // Joined before counting, so no post is still under way.
  poster.join();
  EXPECT_EQ(recorder.Count("TICK"), 50u);
  // Runs into its short timeout and reports false.
  EXPECT_FALSE(recorder.WaitFor("NEVER", std::nullopt, 1, std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace kes::test
