/*
 * Drives the connection base class and the connection list without any network. A test subclass
 * turns the hooks it overrides into text lines in `calls`, while Answer plays the part of a server
 * that accepts. A recorder on the same test instance collects the messages sent, and Changes picks
 * one object's CHANGE flags out of them. The tests set something, then compare the call lines, the
 * getters and the flags. The stream has to be set before activation, because it is read at the
 * moment of connecting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/streaming/BaseEncoderConnection.h"
#include "audio/streaming/EncoderConnectionList.h"
#include "core/interfaces/IConfiguration.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

/// A connection whose server "answers" when the test says so; records what reaches it.
class TTestConnection final : public TBaseEncoderConnection {
  KES_CLASS(TTestConnection, TBaseEncoderConnection)
 public:
  using TBaseEncoderConnection::TBaseEncoderConnection;

  /// The server accepted: connected with `listeners` listeners, in one update.
  void Answer(std::int32_t listeners) {
    // The update scope joins both setters into one CHANGE message; without it observers could see
    // the connected state before the count that belongs to it.
    Updating(*this, [&] {
      SetState(ecsConnected);
      SetListeners(listeners);
    });
  }
  void SetStreamTitle(const std::string& title, bool immediately) override {
    calls.push_back("title " + title + (immediately ? " now" : ""));
  }

  std::vector<std::string> calls;

 protected:
  void DoConnect() override { calls.push_back("connect " + std::to_string(GetStream())); }
  void DoDisconnect() override { calls.push_back("disconnect"); }
  void DoItemStarted(const Ref<IPlaylistItem>& item) override { calls.push_back("item " + item->GetTitle()); }
  std::string DoGetCaption() override { return "server.example:8000"; }
};
KES_DEFINE_CLASS(TTestConnection)

class EncoderConnection : public ::testing::Test {
 protected:
  Ref<TTestConnection> NewConnection() { return Make<TTestConnection>(Ref<IInstanceData>(instance_.get())); }
  /// The flags of every CHANGE the object sent since the last call.
  std::vector<std::int32_t> Changes(IUpdateObject& object) {
    // The recorder holds messages from the whole instance, hence the filter by sender. Clear then
    // drops everything, including unread messages of other objects, so ask for one object at a
    // time.
    std::vector<std::int32_t> flags;
    for (const auto& m : recorder_.Messages())
      if (m.name == "CHANGE" && m.sender == object.GetObjectID()) flags.push_back(m.params.at(0).AsInteger());
    recorder_.Clear();
    return flags;
  }

  // Has to stand before recorder_: members are built in the order of declaration, and the recorder
  // is built from this instance.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  test::MessageRecorder recorder_{Ref<IInstanceData>(instance_.get())};
};

TEST_F(EncoderConnection, StateMachineAndItsChangeFlags) {
  auto c = NewConnection();
  c->SetStream(42);
  EXPECT_TRUE(Changes(*c).empty()) << "the stream has no change flag";
  c->SetActive(true);
  EXPECT_EQ(c->GetState(), ecsConnecting);
  EXPECT_EQ(c->calls, std::vector<std::string>{"connect 42"});
  auto flags = Changes(*c);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_TRUE(flags[0] & std::int32_t(cdECState));

  // State and listeners in one update: one message with both flags.
  c->Answer(7);
  // 0x12000 is 0x2000 for the state plus 0x10000 for the listeners.
  EXPECT_EQ(Changes(*c), std::vector<std::int32_t>{0x12000});
  EXPECT_EQ(c->GetListeners(), 7);
  // The state was ecsConnected already and 0x2000 is sent all the same: setting an equal state is
  // still announced, while an equal count loses its 0x10000.
  c->Answer(7);
  EXPECT_EQ(Changes(*c), std::vector<std::int32_t>{0x2000}) << "an unchanged count has no flag";

  // A second activation while working starts nothing.
  c->SetActive(true);
  EXPECT_EQ(c->calls.size(), 1u);

  // Going inactive sets the count from 7 back to 0 but flags the state alone, so an observer has
  // to read the count again on a state change.
  c->SetActive(false);
  EXPECT_EQ(c->GetState(), ecsDisconnected);
  EXPECT_EQ(c->GetListeners(), 0);
  flags = Changes(*c);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_TRUE(flags[0] & std::int32_t(cdECState));
  EXPECT_FALSE(flags[0] & std::int32_t(cdECListeners)) << "listeners reset without their flag";
  EXPECT_EQ(c->calls.back(), "disconnect");

  // Disabling a disconnected connection neither disconnects nor announces a state.
  const auto before = c->calls.size();
  c->SetEnabled(false);
  EXPECT_EQ(c->calls.size(), before);
  for (auto f : Changes(*c))
    EXPECT_FALSE(f & std::int32_t(cdECState));
}

TEST_F(EncoderConnection, CaptionAndItsConfiguration) {
  auto c = NewConnection();
  // Without a custom caption the text comes from DoGetCaption.
  EXPECT_EQ(c->GetCaption(), "server.example:8000");
  c->SetCustomCaption("Main stream");
  EXPECT_EQ(Changes(*c), std::vector<std::int32_t>{std::int32_t(cdECDisplay)});
  EXPECT_EQ(c->GetCaption(), "Main stream");
  c->SetCustomCaption("main stream");
  EXPECT_EQ(Changes(*c), std::vector<std::int32_t>{std::int32_t(cdECDisplay)}) << "compared with case";
  c->SaveConfig("encoder", "Connection0");
  EXPECT_EQ(instance_->Config().ReadString("encoder", "Connection0", "CustomCaption", ""), "main stream");

  instance_->Config().WriteString("encoder", "Connection1", "CustomCaption", "Backup");
  auto loaded = NewConnection();
  loaded->LoadConfig("encoder", "Connection1");
  EXPECT_EQ(loaded->GetCaption(), "Backup");
  instance_->Config().WriteString("encoder", "Connection1", "CustomCaption", "");
  // The second load on the same object has to replace "Backup", not keep it.
  loaded->LoadConfig("encoder", "Connection1");
  EXPECT_EQ(loaded->GetCaption(), "server.example:8000");
}

TEST_F(EncoderConnection, ListPassesStreamActiveTitlesAndItemsToEveryConnection) {
  auto list = Make<TEncoderConnectionList>(Ref<IInstanceData>(instance_.get()));
  list->SetStreamTitle("nobody", false);  // an empty list does nothing
  list->ItemStarted(nullptr);
  auto first = NewConnection();
  list->Add(Ref<IInterface>(static_cast<IEncoderConnection*>(first.get())));
  // The stream goes in before the activation, or the hook would record another number than 7.
  list->SetStream(7);
  EXPECT_EQ(first->GetStream(), 7u);
  list->SetActive(true);
  EXPECT_EQ(first->calls, std::vector<std::string>{"connect 7"});

  // A connection added to the list of a connected encoder connects, already with the stream.
  auto second = NewConnection();
  list->Add(Ref<IInterface>(static_cast<IEncoderConnection*>(second.get())));
  EXPECT_EQ(second->GetStream(), 7u);
  EXPECT_EQ(second->calls, std::vector<std::string>{"connect 7"});
  // Both sides are cast to the same interface, so the pointers compare as one object; index 1 also
  // shows that the list keeps the order of adding.
  EXPECT_EQ(list->GetItem(1).get(), static_cast<IEncoderConnection*>(second.get()));

  auto item = Make<test::TFakePlaylistItem>(Ref<IInstanceData>(instance_.get()));
  item->SetTitle("Song");
  list->ItemStarted(Ref<IPlaylistItem>(item.get()));
  list->SetStreamTitle("Artist - Song", true);
  for (auto* c : {first.get(), second.get()}) {
    // Guards the index size() - 2 below: connect, item and title make three lines.
    ASSERT_GE(c->calls.size(), 3u);
    EXPECT_EQ(c->calls[c->calls.size() - 2], "item Song");
    EXPECT_EQ(c->calls.back(), "title Artist - Song now");
  }

  // A connection's change reaches the list's observers.
  recorder_.Clear();
  second->Answer(3);
  EXPECT_TRUE(recorder_.WaitFor("LIST_ITEMCHANGE", list->GetObjectID()));

  list->SetActive(false);
  EXPECT_EQ(first->GetState(), ecsDisconnected);
  EXPECT_EQ(second->GetState(), ecsDisconnected);
  list->Clear();
}

}  // namespace
}  // namespace kes
