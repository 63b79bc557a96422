#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/interfaces/IMixer.h"
#include "core/object/Exceptions.h"
#include "core/tools/XmlTools.h"
#include "platform/os/AlsaMixer.h"
#include "remote/mixer/MixerAction.h"
#include "remote/mixer/MixerControl.h"
#include "tests/remote/RemoteTestInstance.h"
#include "tests/support/FakeMixer.h"

namespace kes {
namespace {

using test::FakeCard;
using test::FakeMixerBackend;

class MixerActionTest : public test::RemoteInstanceTest {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<FakeMixerBackend>(std::vector<FakeCard>{
        {"Studio Card", {{"Master", "PCM", "Line"}, {"Capture", "Mic"}}}, {"USB Phone", {{"Speaker"}, {}}}});
    os::SetMixerBackend(backend_);
    Start("");
  }
  void TearDown() override {
    os::SetMixerBackend(nullptr);
    RemoteInstanceTest::TearDown();
  }
  template <class A>
  Ref<A> Action(std::int32_t device, std::int32_t destination, std::int32_t source) {
    Ref<A> action = Make<A>(Ref<IInstanceData>(instance_));
    action->SetDevice(device);
    action->SetDestination(destination);
    action->SetSource(source);
    return action;
  }
  static XMLNode Root(const std::string& text) { return LoadXMLDocumentFromString(text)->DocumentElement(); }

  std::shared_ptr<FakeMixerBackend> backend_;
};

TEST_F(MixerActionTest, MuteAndUnmuteSwitchExactlyTheirLine) {
  Action<TMuteMixerAction>(0, 0, -1)->Execute(-1, 0);
  Action<TUnmuteMixerAction>(0, 1, 1)->Execute(3, 60);
  Action<TUnmuteMixerAction>(1, 0, -1)->Execute(-1, 0);
  EXPECT_EQ(backend_->calls,
            (std::vector<std::string>{"mute 0 0 -1 on", "mute 0 1 1 off", "mute 1 0 -1 off"}))
      << "source -1 is the destination line itself, not its sources one by one";
  EXPECT_TRUE(instance_->Logged(lcWarning, "Mixer").empty());
}

TEST_F(MixerActionTest, AMissingDeviceOrLineChangesNothingAndWarns) {
  struct Case {
    std::int32_t device, destination, source;
    std::string warning;
  };
  const Case cases[] = {
      {2, 0, -1, "Mixer device 2, destination 0, source -1: no mixer device 2"},
      {0, 2, 0, "Mixer device 0, destination 2, source 0: no line 0"},
      {0, 1, 2, "Mixer device 0, destination 1, source 2: no line 2"},
      {1, 1, -1, "Mixer device 1, destination 1, source -1: no line -1"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_NO_THROW(Action<TMuteMixerAction>(c.device, c.destination, c.source)->Execute(-1, 0)) << c.warning;
    expected.push_back(c.warning);
  }
  EXPECT_TRUE(backend_->calls.empty());
  EXPECT_EQ(instance_->Logged(lcWarning, "Mixer device"), expected);
}

TEST_F(MixerActionTest, XmlKeepsAllThreeNumbers) {
  Ref<TMuteMixerAction> fresh = Make<TMuteMixerAction>(Ref<IInstanceData>(instance_));
  const XMLNode written = Root(fresh->GetXMLUTF8(ofFlat));
  for (const char* name : {"Device", "Destination", "Source"}) {
    ASSERT_TRUE(written.ChildByName(name)) << name;
    EXPECT_EQ(written.ChildByName(name).Text(), "0") << name;
  }

  struct Case {
    std::string children;
    std::int32_t device, destination, source;
  };
  const Case cases[] = {
      {"<Device>2</Device><Destination>1</Destination><Source>-1</Source>", 2, 1, -1},
      {"<Source>4</Source>", 5, 6, 4},
      {"", 5, 6, 7},
      {"<Device>3</Device><Device>9</Device>", 9, 6, 7},
  };
  for (const Case& c : cases) {
    Ref<TMuteMixerAction> action = Action<TMuteMixerAction>(5, 6, 7);
    action->LoadFromXML(Root("<Action Class='MuteMixer'>" + c.children + "</Action>"));
    EXPECT_EQ(action->GetDevice(), c.device) << c.children;
    EXPECT_EQ(action->GetDestination(), c.destination) << c.children;
    EXPECT_EQ(action->GetSource(), c.source) << c.children;
  }
  for (const char* bad : {"<Device>x</Device>", "<Source>1.5</Source>", "<Destination></Destination>"}) {
    Ref<TMuteMixerAction> action = Make<TMuteMixerAction>(Ref<IInstanceData>(instance_));
    EXPECT_THROW(action->LoadFromXML(Root(std::string("<Action Class='MuteMixer'>") + bad + "</Action>")),
                 EConvertError)
        << bad;
  }

  Ref<TUnmuteMixerAction> copy = Make<TUnmuteMixerAction>(Ref<IInstanceData>(instance_));
  copy->Assign(Action<TMuteMixerAction>(1, 1, -1));
  EXPECT_EQ(copy->GetDevice(), 1);
  EXPECT_EQ(copy->GetDestination(), 1);
  EXPECT_EQ(copy->GetSource(), -1);
  EXPECT_EQ(TMuteMixerAction::ClassRef().GetClassCategory(), "Mixer");
  EXPECT_EQ(TUnmuteMixerAction::ClassRef().GetClassID(), "UnmuteMixer");
}

TEST_F(MixerActionTest, MixerControlForwardsToItsDevice) {
  Ref<IMixer> mixer = Make<TMixerControl>(0);
  EXPECT_EQ(mixer->GetProductName(), "Studio Card");
  EXPECT_EQ(mixer->GetDestinationCount(), 2);
  mixer->Mute(0, 1);
  EXPECT_TRUE(mixer->IsMuted(0, 1));
  EXPECT_FALSE(mixer->IsMuted(0, 2));
  mixer->SetVolume(0, 1, 65535, 1000);
  EXPECT_TRUE(mixer->IsMuted(0, 1)) << "a volume leaves the mute as it was";
  std::int32_t left = 0, right = 0;
  mixer->GetVolume(0, 1, left, right);
  EXPECT_EQ(left, 65535);
  EXPECT_EQ(right, 1000);
  mixer->Unmute(0, 1);
  EXPECT_EQ(backend_->calls,
            (std::vector<std::string>{"mute 0 0 1 on", "volume 0 0 1 65535 1000", "mute 0 0 1 off"}));
  EXPECT_THROW(mixer->Mute(0, 3), EMessage);
  EXPECT_THROW(mixer->GetVolume(2, 0, left, right), EMessage);
  EXPECT_THROW(Make<TMixerControl>(2), EMessage);
}

TEST(AlsaMixerBackend, WithoutSoundCardsThereIsNoDevice) {
  struct stat st {};
  if (stat("/dev/snd", &st) == 0) GTEST_SKIP() << "this machine has sound cards: the count is its own";
  std::shared_ptr<os::IMixerBackend> alsa = os::MakeAlsaMixerBackend();
  EXPECT_EQ(alsa->DeviceCount(), 0);
  EXPECT_THROW(alsa->Open(0), os::MixerError);
}

}  // namespace
}  // namespace kes
