/*
 * Checks how audio devices are assigned to players, stored in the settings and found again. A
 * section name holds the player type and three numbers, with "x" for a number that is not set; its
 * keys "Playback" and "PFL" hold device IDs. The fixture offers two devices, and tests either
 * write IDs into the settings and load them, or assign devices and save. A restart is played by a
 * second configuration object reading the same settings.
 */
#include "core/devices/AudioDeviceConfig.h"

#include <gtest/gtest.h>

#include "core/interfaces/IConfiguration.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

/// An output device known by its id only.
class FakeDevice final : public TInterfacedObject, public virtual IAudioDevice {
 public:
  explicit FakeDevice(std::string id) : id_(std::move(id)) {}
  std::string GetID() override { return id_; }
  std::string GetDisplayName() override { return "Device " + id_; }
  Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>&, const std::string&) override {
    return nullptr;
  }
  Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>&, const std::string&) override {
    return nullptr;
  }
  Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>&, const Ref<IKestrovaStream>&) override {
    return nullptr;
  }
  Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>&, const std::string&) override { return nullptr; }

 private:
  std::string id_;
};

class AudioDeviceConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = test::MakeTestInstance();
    devices_ = Make<TAudioDeviceList>(Ref<IInstanceData>(instance_.get()));
    a_ = Make<FakeDevice>("BASS:1:0");
    b_ = Make<FakeDevice>("BASS:2:0");
    // The order matters: a_ comes first in the list and is therefore the device given where none
    // is assigned.
    devices_->Add(a_);
    devices_->Add(b_);
    instance_->SetAudioDevices(devices_);
  }
  Ref<TAudioDeviceConfig> NewConfig() {
    return Make<TAudioDeviceConfig>(Ref<IInstanceData>(instance_.get()));
  }
  void Store(const std::string& section, const std::string& key, const std::string& value) {
    instance_->Config().WriteString(ccDevices, section, key, value);
  }
  std::string Stored(const std::string& section, const std::string& key) {
    // The default stands for a missing key, which an empty stored value could not be confused
    // with.
    return instance_->Config().ReadString(ccDevices, section, key, "<none>");
  }

  Ref<test::TestInstance> instance_;
  Ref<TAudioDeviceList> devices_;
  Ref<IAudioDevice> a_, b_;
};

TEST_F(AudioDeviceConfigTest, LoadsWellFormedSectionsOnly) {
  // Read as type Player with the numbers 0, 1 and none, which GetDevice takes as 0, 1, -1. The key
  // chooses the last argument: false for "Playback", true for "PFL".
  Store("Player_0_1_x", "Playback", "BASS:2:0");
  Store("Player_0_1_x", "PFL", "BASS:9:9");  // no such device
  // One number short, so the section is passed over; the next one is passed over for its unknown
  // type.
  Store("Player_0_1", "Playback", "BASS:2:0");
  Store("Speaker_0_1_x", "Playback", "BASS:2:0");
  Store("Cartwall_x_4_2", "PFL", "BASS:1:0");
  Store("player_0_2_x", "Playback", "BASS:2:0");  // type names are compared with case
  auto config = NewConfig();
  config->LoadConfig();
  EXPECT_EQ(config->GetDevice(ptOrdinaryPlayer, 0, 1, -1, false).get(), b_.get());
  EXPECT_EQ(config->GetDevice(ptOrdinaryPlayer, 0, 1, 0, false), nullptr);
  // GetDevice returns null for a stored ID that matches no device, while BuildDevice falls back to
  // the first device for the same player.
  EXPECT_EQ(config->GetDevice(ptOrdinaryPlayer, 0, 1, -1, true), nullptr);
  EXPECT_EQ(config->BuildDevice(ptOrdinaryPlayer, 0, 1, -1, true).get(), a_.get()) << "the first device";
  EXPECT_EQ(config->GetDevice(ptCartPlayer, -1, 4, 2, true).get(), a_.get());
  EXPECT_EQ(config->GetDevice(ptOrdinaryPlayer, 0, 2, -1, false), nullptr);
}

TEST_F(AudioDeviceConfigTest, SavesOneKeyPerAssignment) {
  auto config = NewConfig();
  config->SetDevice(ptCartPlayer, -1, 5, -1, true, b_);
  config->SaveConfig();
  // Only the PFL side was assigned, so just that key is written, in a single section.
  EXPECT_EQ(Stored("Cartwall_x_5_x", "PFL"), "BASS:2:0");
  EXPECT_EQ(Stored("Cartwall_x_5_x", "Playback"), "<none>");
  EXPECT_EQ(instance_->Config().GetSections(ccDevices)->GetCount(), 1);
  // Any negative number is written as "x", not just -1: the -7 gives the middle part of
  // "PFL_3_x_12".
  EXPECT_EQ(TAudioDeviceConfig::SectionName(ptPFLPlayer, 3, -7, 12), "PFL_3_x_12");
}

TEST_F(AudioDeviceConfigTest, RemovalSurvivesARestart) {
  Store("Player_0_0_x", "Playback", "BASS:1:0");
  Store("Player_0_0_x", "PFL", "BASS:2:0");
  Store("Player_0_1_x", "Playback", "BASS:7:0");  // a device absent this time: kept on disk
  auto config = NewConfig();
  config->LoadConfig();
  // Assigning null removes the assignment. Saving must then delete its key, or the next start
  // would load it again, but must leave the other key of the section and the absent device's
  // section alone.
  config->SetDevice(ptOrdinaryPlayer, 0, 0, -1, false, nullptr);
  config->SaveConfig();
  EXPECT_EQ(Stored("Player_0_0_x", "Playback"), "<none>");
  EXPECT_EQ(Stored("Player_0_0_x", "PFL"), "BASS:2:0");
  EXPECT_EQ(Stored("Player_0_1_x", "Playback"), "BASS:7:0");

  auto restarted = NewConfig();
  restarted->LoadConfig();
  EXPECT_EQ(restarted->GetDevice(ptOrdinaryPlayer, 0, 0, -1, false), nullptr);
  EXPECT_EQ(restarted->GetDevice(ptOrdinaryPlayer, 0, 0, -1, true).get(), b_.get());

  // Removing and assigning again before saving keeps the key.
  restarted->SetDevice(ptOrdinaryPlayer, 0, 0, -1, true, nullptr);
  // The later assignment has to cancel the pending removal; otherwise saving would delete the key
  // that was just given a_.
  restarted->SetDevice(ptOrdinaryPlayer, 0, 0, -1, true, a_);
  restarted->SaveConfig();
  EXPECT_EQ(Stored("Player_0_0_x", "PFL"), "BASS:1:0");
}

TEST_F(AudioDeviceConfigTest, RegionDevicesAndNoDevices) {
  auto config = NewConfig();
  // The result has one entry per region, so without regions it is empty.
  EXPECT_EQ(config->BuildRegionDevices(ptOrdinaryPlayer, 0, 0, false)->GetCount(), 0);
  for (const char* region : {"North", "South", "West"})
    instance_->GetRegions()->Add(region);
  // The third number is the region's index, so b_ goes to South, at index 1. North and West have
  // no device of their own and get the first one.
  config->SetDevice(ptOrdinaryPlayer, 0, 0, 1, false, b_);
  auto regional = config->BuildRegionDevices(ptOrdinaryPlayer, 0, 0, false);
  ASSERT_EQ(regional->GetCount(), 3);
  EXPECT_EQ(regional->GetItem(0).get(), a_.get());
  EXPECT_EQ(regional->GetItem(1).get(), b_.get());
  EXPECT_EQ(regional->GetItem(2).get(), a_.get());

  // With the list empty there is no first device to fall back to, so building raises an error
  // instead of returning null.
  devices_->Clear();
  try {
    config->BuildDevice(ptCartPlayer, -1, 0, -1, false);
    ADD_FAILURE() << "no exception";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "No audio devices found.");
  }
}

}  // namespace
}  // namespace kes
