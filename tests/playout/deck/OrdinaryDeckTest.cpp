/*
 * Checks how ordinary decks and the pre-listen deck take their settings, devices, remote commands
 * and messages from the instance around them. The fixture wires a test instance to fake audio
 * devices, a remote controller and a real device assignment wrapped in a journal. A test writes
 * configuration or assigns devices first, then makes the deck, loads an item and compares the
 * deck's state, the builds counted by each fake device and the journalled requests. Remote
 * commands and messages arrive on a dispatcher thread, so those tests wait for an effect before
 * they assert.
 */
#include "playout/deck/OrdinaryPlayerControl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/devices/AudioDeviceConfig.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/remote/RemoteController.h"
#include "tests/playout/deck/DeckTestSupport.h"
#include "tests/support/FakeAudio.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

/// One question a deck asked the device assignment.
struct DeviceRequest {
  bool region = false;  // BuildRegionDevices rather than BuildDevice
  TPlayerType type = ptOrdinaryPlayer;
  std::int32_t parentIndex = 0;
  std::int32_t index = 0;
  std::int32_t regionIndex = 0;  // -1 for BuildDevice without a region; unused for lists
  bool pfl = false;
  bool operator==(const DeviceRequest&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it when a request comparison fails.
// A region request for playlist 2, deck 1 on the pre-listen side ends in "2,1,0,pfl)" after the
// numeric player type.
void PrintTo(const DeviceRequest& r, std::ostream* os) {
  *os << (r.region ? "Regions(" : "Device(") << static_cast<int>(r.type) << "," << r.parentIndex << ","
      << r.index << "," << r.regionIndex << "," << (r.pfl ? "pfl" : "playback") << ")";
}

/// The real device assignment with a journal of the build requests in front of it. Any thread.
class RecordingDeviceConfig final : public TInterfacedObject, public virtual IAudioDeviceConfig {
 public:
  explicit RecordingDeviceConfig(Ref<TAudioDeviceConfig> inner) : inner_(std::move(inner)) {}

  // Plain lookups and assignments are forwarded without a journal entry; the two build calls are
  // what the tests compare.
  Ref<IAudioDevice> GetDevice(TPlayerType type, std::int32_t parent, std::int32_t index, std::int32_t region,
                              bool pfl) override {
    return inner_->GetDevice(type, parent, index, region, pfl);
  }
  void SetDevice(TPlayerType type, std::int32_t parent, std::int32_t index, std::int32_t region, bool pfl,
                 const Ref<IAudioDevice>& device) override {
    inner_->SetDevice(type, parent, index, region, pfl, device);
  }
  Ref<IAudioDevice> BuildDevice(TPlayerType type, std::int32_t parent, std::int32_t index,
                                std::int32_t region, bool pfl) override {
    // Recorded before forwarding, so the request is in the journal even when the real assignment
    // throws. The lock is released again before the inner call runs.
    Record(DeviceRequest{false, type, parent, index, region, pfl});
    return inner_->BuildDevice(type, parent, index, region, pfl);
  }
  Ref<IAudioDeviceList> BuildRegionDevices(TPlayerType type, std::int32_t parent, std::int32_t index,
                                           bool pfl) override {
    // The call has no region argument, so 0 fills the field. Expected region requests must also
    // carry 0, because the defaulted equality compares every field.
    Record(DeviceRequest{true, type, parent, index, 0, pfl});
    return inner_->BuildRegionDevices(type, parent, index, pfl);
  }
  void LoadConfig() override { inner_->LoadConfig(); }
  void SaveConfig() override { inner_->SaveConfig(); }

  // Returns a copy made under the lock, so a test can compare it while another thread is still
  // recording.
  std::vector<DeviceRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  void Record(DeviceRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }

  Ref<TAudioDeviceConfig> inner_;
  // Mutable because the const Requests() has to lock it too.
  mutable std::mutex mutex_;
  std::vector<DeviceRequest> requests_;
};

// GoogleTest builds a new fixture for each test, so configuration, device assignments and the
// journal start afresh every time.
class OrdinaryDeckTest : public ::testing::Test {
 protected:
  OrdinaryDeckTest() {
    instance_->SetFactory(&factory_);
    instance_->SetRemoteController(remote_);
    // The order counts: a deck without an assignment falls back to the first device in this list,
    // which has to be playback_. other_ is left out of the list on purpose, so a build on it can
    // only come from an explicit assignment.
    devices_->Add(Ref<IAudioDevice>(playback_.get()));
    devices_->Add(Ref<IAudioDevice>(pfl_.get()));
    instance_->SetAudioDevices(devices_);
    instance_->SetDeviceConfig(deviceConfig_);
    FakeSourceScript script;
    script.duration = Seconds(60);
    // All three devices get the script for the file that Item() names, so a test may route a deck
    // to whichever it likes.
    for (const Ref<FakeAudioDevice>& device : {playback_, pfl_, other_})
      device->SetScript("a.mp3", script);
  }
  // The dispatcher's threads read the manual clock and call the decks: they stop first.
  ~OrdinaryDeckTest() override {
    instance_->Dispatcher().Stop();
    // Members are destroyed in reverse order of declaration, so factory_ and the other parts go
    // before instance_. The instance therefore has to let go of them here, while they still exist.
    instance_->SetRemoteController(nullptr);
    instance_->SetDeviceConfig(nullptr);
    instance_->SetAudioDevices(nullptr);
    instance_->SetFactory(nullptr);
  }

  // Takes the deck index first and the playlist second, the reverse of SetDevice: Ordinary(1, 2)
  // is deck 1 of playlist 2. Decks made here share one mutex, as decks and their playback control
  // do.
  Owned<TOrdinaryPlayerControl> Ordinary(std::int32_t index, std::int32_t playlist) {
    return MakeOwned<TOrdinaryPlayerControl>(data_, Ref<IMutex>(shared_), index, playlist);
  }
  // Makes a new item on each call; a test that later compares the deck's item has to keep the
  // reference.
  Ref<TFakePlaylistItem> Item() {
    Ref<TFakePlaylistItem> item = Make<TFakeDeviceItem>(data_);
    item->SetFilename("a.mp3");
    return item;
  }
  IConfiguration& Config() { return instance_->Config(); }

  // Declared first and so destroyed last. The order below matters as well: data_ is built from
  // instance_, and most later members are built from one of the two.
  ManualClock clock_;
  Ref<TestInstance> instance_ = MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<TRemoteController> remote_ = Make<TRemoteController>(data_);
  Ref<FakeAudioDevice> playback_ = Make<FakeAudioDevice>(instance_.get(), "Playback");
  Ref<FakeAudioDevice> pfl_ = Make<FakeAudioDevice>(instance_.get(), "Prelisten");
  Ref<FakeAudioDevice> other_ = Make<FakeAudioDevice>(instance_.get(), "Other");
  Ref<TAudioDeviceList> devices_ = Make<TAudioDeviceList>(data_);
  Ref<TAudioDeviceConfig> assignment_ = Make<TAudioDeviceConfig>(data_);
  // Wraps the same object that assignment_ refers to, so a device set directly on assignment_ is
  // found by the decks' builds.
  Ref<RecordingDeviceConfig> deviceConfig_ = Make<RecordingDeviceConfig>(assignment_);
  Ref<TMutex> shared_ = Make<TMutex>();
};

TEST_F(OrdinaryDeckTest, EachDeckOfAPlaylistReadsItsOwnSectionAndAnswersItsOwnCommands) {
  const std::vector<std::string> names{"North", "East", "South", "West"};
  for (std::int32_t i = 0; i < 4; ++i) {
    // The section name is the playlist, then the deck index, both counted from 0: deck 3 of
    // playlist 2 reads "Player2_3".
    const std::string section = "Player2_" + std::to_string(i);
    Config().WriteString(ccMain, section, "Name", names[i]);
    Config().WriteInteger(ccMain, section, "Color", 0x102030 + i);
    // The value is in whole seconds: deck 2 gets 7 and must report Seconds(7).
    Config().WriteInteger(ccMain, section, "EOFWarning", 5 + i);
    // One option per deck differs from the default set.
    Config().WriteOnOff(ccMain, section, "LoopAudio", i == 1);
    // Looping is on for deck 1 alone and auto-load off for deck 2 alone. Decks 0 and 3 have both
    // keys written with their default values, so their option set must equal the default.
    Config().WriteOnOff(ccMain, section, "AutoLoad", i != 2);
  }
  // The playlist's numbering on its neighbour must not leak into these decks.
  Config().WriteString(ccMain, "Player1_0", "Name", "Elsewhere");

  std::vector<Owned<TOrdinaryPlayerControl>> decks;
  for (std::int32_t i = 0; i < 4; ++i)
    decks.push_back(Ordinary(i, 2));

  for (std::int32_t i = 0; i < 4; ++i) {
    TOrdinaryPlayerControl& deck = *decks[i];
    SCOPED_TRACE(i);
    // Command IDs count from 1 while indices count from 0, so playlist 2, deck 0 answers to
    // "PLAYER 3-1".
    EXPECT_EQ(deck.GetCommandID(), "PLAYER 3-" + std::to_string(i + 1));
    EXPECT_EQ(deck.GetPlaybackControlIndex(), 2);
    EXPECT_EQ(deck.GetIndex(), i);
    EXPECT_EQ(deck.GetPlayerType(), ptOrdinaryPlayer);
    EXPECT_EQ(deck.GetCaption(), names[i]);
    EXPECT_EQ(deck.GetColor(), 0x102030 + i);
    EXPECT_EQ(deck.GetEOFWarning(), Seconds(5 + i));
    TPlayerControlOptions expected = TPlayerControl::DefaultOptions();
    if (i == 1) expected.Include(poLoopAudio);
    if (i == 2) expected.Exclude(poAutoLoad);
    EXPECT_EQ(deck.GetOptions(), expected);
    EXPECT_EQ(deck.GetRuntimeOptions(), TPlayerControl::AllOptions());
    // Deck and playback control lock together.
    EXPECT_EQ(deck.CurrentMutex(), static_cast<IMutex*>(shared_.get()));
  }

  // Written by the dispatch thread, read by the test.
  std::array<std::atomic<TPlayerCommand>, 4> received{pcNone, pcNone, pcNone, pcNone};
  // The index is captured by value because the handler runs long after its loop pass; the array is
  // captured by reference so the test sees the result.
  for (std::int32_t i = 0; i < 4; ++i)
    decks[i]->SetOnCommand(
        [&received, i](TPlayerControl&, TPlayerCommand command) { received[i] = command; });
  // One text carries two commands split by a semicolon, for decks 1 and 3. START is handed to the
  // deck's command handler, while VOLUME changes the deck itself and leaves its handler uncalled.
  remote_->ExecuteCommand("PLAYER 3-2 START; PLAYER 3-4 VOLUME -6");
  // The commands run on another thread, so both effects are awaited first. Checking earlier that
  // the other decks got nothing could pass merely because nothing had been handled yet.
  ASSERT_TRUE(WaitUntil([&] { return decks[3]->GetVolume() == -6.0f; }));
  ASSERT_TRUE(WaitUntil([&] { return received[1].load() == pcStart; }));
  EXPECT_EQ(received[0].load(), pcNone);
  EXPECT_EQ(received[2].load(), pcNone);
  EXPECT_EQ(received[3].load(), pcNone);
  EXPECT_EQ(decks[1]->GetVolume(), 0.0f);
}

TEST_F(OrdinaryDeckTest, UnconfiguredDecksTakeTheDefaults) {
  // Indices 0 to 25 become the letters A to Z; from 26 on the caption is the index itself. 25 and
  // 26 sit on either side of that change.
  const std::vector<std::tuple<std::int32_t, std::string>> cases{
      {0, "A"}, {1, "B"}, {25, "Z"}, {26, "26"}, {117, "117"}};
  for (const auto& [index, caption] : cases) {
    SCOPED_TRACE(index);
    Owned<TOrdinaryPlayerControl> deck = Ordinary(index, 0);
    EXPECT_EQ(deck->GetCaption(), caption);
    EXPECT_EQ(deck->GetCommandID(), "PLAYER 1-" + std::to_string(index + 1));
    EXPECT_EQ(deck->GetColor(), 255);
    // The configured warning defaults to none, not to the deck's own 10 s.
    EXPECT_EQ(deck->GetEOFWarning(), 0);
    EXPECT_EQ(deck->GetEndMonDuration(), Seconds(10));
    EXPECT_EQ(deck->GetDefaultFadeDuration(), Seconds(5));
    // Compares the whole default set as raw bits, so a changed default or a reordered option enum
    // shows up here.
    EXPECT_EQ(deck->GetOptions().Bits(), 153841u);
  }
}

TEST_F(OrdinaryDeckTest, EndMonitorAndFadeLengthsComeFromTheOptions) {
  struct Case {
    std::int32_t endMon;
    TTimeValue expected;
  };
  // Small values are seconds and large ones milliseconds cut to whole seconds: 15 and 15000 both
  // give 15 s, 1500 gives 1 s because the half is dropped, and 999 still counts as 999 s.
  const std::vector<Case> cases{
      {15, Seconds(15)}, {15000, Seconds(15)}, {1500, Seconds(1)}, {999, Seconds(999)}};
  // The fade length is in milliseconds and keeps its fraction: 2500 must come out as two and a
  // half seconds, unlike the end monitor's 1500.
  Config().WriteInteger(ccMain, "Options", "FadeOutDuration", 2500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endMon);
    // Written before both decks are made, and each pass makes new ones, so every case is read from
    // the configuration afresh.
    Config().WriteInteger(ccMain, "Options", "EndMonDuration", c.endMon);
    Owned<TOrdinaryPlayerControl> deck = Ordinary(0, 0);
    Owned<TPFLPlayerControl> prelisten = MakeOwned<TPFLPlayerControl>(data_);
    EXPECT_EQ(deck->GetEndMonDuration(), c.expected);
    EXPECT_EQ(prelisten->GetEndMonDuration(), c.expected);
    EXPECT_EQ(deck->GetDefaultFadeDuration(), Seconds(2) + Seconds(1) / 2);
    EXPECT_EQ(prelisten->GetDefaultFadeDuration(), Seconds(2) + Seconds(1) / 2);
  }
}

TEST_F(OrdinaryDeckTest, EveryOptionHasItsOwnKey) {
  // Each option flipped alone in its own deck's section, named without its prefix.
  const TPlayerControlOptions defaults = TPlayerControl::DefaultOptions();
  const std::int32_t count = static_cast<std::int32_t>(EnumCount<TPlayerControlOption>());
  // Pins the number of options, so adding one stops the test here until the count is updated.
  ASSERT_EQ(count, 22);
  // The option number doubles as the deck index. Each option is thereby flipped in a section of
  // its own, and flips from earlier passes do not add up.
  for (std::int32_t index = 0; index < count; ++index) {
    const auto option = static_cast<TPlayerControlOption>(index);
    const std::string key = GetPlayerControlOptionName(option);
    ASSERT_FALSE(key.starts_with("po")) << key;
    // Writes the opposite of the default. A key the deck does not read would leave the option
    // unchanged, and a key shared by two options would change both; either way the full set
    // differs from the expected one.
    Config().WriteOnOff(ccMain, TOrdinaryPlayerControl::SectionName(1, index), key,
                        !defaults.Contains(option));
    Owned<TOrdinaryPlayerControl> deck = Ordinary(index, 1);
    TPlayerControlOptions expected = defaults;
    if (defaults.Contains(option))
      expected.Exclude(option);
    else
      expected.Include(option);
    EXPECT_EQ(deck->GetOptions(), expected) << key;
  }
}

TEST_F(OrdinaryDeckTest, AnOrdinaryDeckPlaysOnTheDevicesOfItsPlaylistAndIndex) {
  // Playback and pre-listen go to different devices, and neither is playback_, so a build on the
  // fallback device would reveal a wrong lookup.
  assignment_->SetDevice(ptOrdinaryPlayer, 2, 1, -1, false, Ref<IAudioDevice>(other_.get()));
  assignment_->SetDevice(ptOrdinaryPlayer, 2, 1, -1, true, Ref<IAudioDevice>(pfl_.get()));
  Owned<TOrdinaryPlayerControl> deck = Ordinary(1, 2);
  deck->LoadItem(Item(), false);
  // Checked without waiting, so the load has to be complete when LoadItem returns.
  ASSERT_EQ(deck->GetState(), psLoaded) << deck->GetErrorMessage();
  ASSERT_TRUE(deck->GetPFLSource());

  EXPECT_EQ(other_->Builds().size(), 1u);
  EXPECT_EQ(pfl_->Builds().size(), 1u);
  EXPECT_TRUE(playback_->Builds().empty());
  // Each side, playback and pre-listen, asks once for the single device with region -1 and once
  // for the region list. The order of the four requests is left open.
  const std::vector<DeviceRequest> expected{{false, ptOrdinaryPlayer, 2, 1, -1, false},
                                            {true, ptOrdinaryPlayer, 2, 1, 0, false},
                                            {false, ptOrdinaryPlayer, 2, 1, -1, true},
                                            {true, ptOrdinaryPlayer, 2, 1, 0, true}};
  EXPECT_THAT(deviceConfig_->Requests(), ::testing::UnorderedElementsAreArray(expected));

  // A deck without an assignment plays on the first device of the instance.
  Owned<TOrdinaryPlayerControl> unassigned = Ordinary(0, 2);
  unassigned->LoadItem(Item(), false);
  ASSERT_EQ(unassigned->GetState(), psLoaded) << unassigned->GetErrorMessage();
  // This device had no builds a moment ago, so the one counted here belongs to the unassigned
  // deck.
  EXPECT_EQ(playback_->Builds().size(), 1u);
}

TEST_F(OrdinaryDeckTest, WithoutADeviceAssignmentTheLoadFailsWithAClearError) {
  // Takes away the assignment the fixture installed, before either deck is made.
  instance_->SetDeviceConfig(nullptr);
  Owned<TOrdinaryPlayerControl> deck = Ordinary(0, 0);
  Owned<TPFLPlayerControl> prelisten = MakeOwned<TPFLPlayerControl>(data_);
  Ref<TFakePlaylistItem> item = Item();
  deck->LoadItem(item, false);
  prelisten->Open(item);
  // The casts give both decks a common pointer type, which the braced list needs to deduce its
  // element type.
  for (TPlayerControl* d :
       {static_cast<TPlayerControl*>(deck.get()), static_cast<TPlayerControl*>(prelisten.get())}) {
    EXPECT_EQ(d->GetState(), psError);
    EXPECT_EQ(d->GetErrorMessage(), "No audio devices found.");
    // A failed load is reported through state and message, and the deck keeps the item it could
    // not load.
    EXPECT_EQ(d->GetItem(), Ref<IPlaylistItem>(item));
  }
}

TEST_F(OrdinaryDeckTest, ThePrelistenDeckAlwaysAsksForThePrelistenDevice) {
  // Assigns a different device to the non-pre-listen side as a trap: if the deck asked with pfl
  // false, the build would land on other_.
  assignment_->SetDevice(ptPFLPlayer, -1, -1, -1, false, Ref<IAudioDevice>(other_.get()));
  assignment_->SetDevice(ptPFLPlayer, -1, -1, -1, true, Ref<IAudioDevice>(pfl_.get()));
  Config().WriteInteger(ccMain, "ExtraPFL", "EOFWarning", 7);
  // Sections of ordinary decks are not the pre-listen deck's.
  Config().WriteString(ccMain, "Player0_0", "Name", "Main");
  Config().WriteInteger(ccMain, "Player0_0", "EOFWarning", 3);

  Owned<TPFLPlayerControl> deck = MakeOwned<TPFLPlayerControl>(data_);
  EXPECT_EQ(deck->GetPlayerType(), ptPFLPlayer);
  EXPECT_EQ(deck->GetIndex(), 0);
  // The deck reports index 0 but playlist -1, whereas its device requests below use -1 for both.
  EXPECT_EQ(deck->GetPlaybackControlIndex(), -1);
  EXPECT_EQ(deck->GetCommandID(), "");
  EXPECT_EQ(deck->GetEOFWarning(), Seconds(7));
  EXPECT_EQ(deck->GetCaption(), "");
  EXPECT_EQ(deck->GetColor(), 255);
  EXPECT_EQ(deck->GetOptions(), TPlayerControl::DefaultOptions());
  // The opposite of an ordinary deck, whose runtime options are the full set.
  EXPECT_TRUE(deck->GetRuntimeOptions().Empty());

  deck->LoadItem(Item(), false);  // the deck's own playback, built with GetDevice(false)
  ASSERT_EQ(deck->GetState(), psLoaded) << deck->GetErrorMessage();
  ASSERT_TRUE(deck->GetPFLSource());
  // One build for the deck's own playback and one for its pre-listen source, both on the same
  // device.
  EXPECT_EQ(pfl_->Builds().size(), 2u);
  EXPECT_TRUE(other_->Builds().empty());
  EXPECT_TRUE(playback_->Builds().empty());
  // The load and the pre-listen source ask the same: the pre-listen device, no playlist, no index.
  const DeviceRequest device{false, ptPFLPlayer, -1, -1, -1, true};
  const DeviceRequest regions{true, ptPFLPlayer, -1, -1, 0, true};
  // Each request is listed twice because the matcher counts duplicates: exactly four requests must
  // have been made, two of each kind.
  EXPECT_THAT(deviceConfig_->Requests(), ::testing::UnorderedElementsAre(device, regions, device, regions));
}

TEST_F(OrdinaryDeckTest, ThePrelistenDeckOpensAndClosesAtOnceWithoutAnOwner) {
  Owned<TPFLPlayerControl> deck = MakeOwned<TPFLPlayerControl>(data_);
  Ref<TFakePlaylistItem> item = Item();
  deck->Open(item);
  // Loaded before Open returns: no loader thread, no owner asked.
  EXPECT_EQ(deck->GetState(), psLoaded);
  EXPECT_EQ(deck->GetItem(), Ref<IPlaylistItem>(item));
  ASSERT_TRUE(deck->GetSource());

  // No owner handles its commands: the transport through the interface changes nothing.
  deck->Start();
  deck->SetPFL(true);
  deck->ExecutePlayerCommand(pcStartStop);
  EXPECT_EQ(deck->GetState(), psLoaded);
  EXPECT_FALSE(deck->GetPFL());
  // Nor do remote commands reach it. The ordinary deck made after it answers the same text; the
  // one dispatch thread handles both in order, so once that deck changed, this one had its turn.
  Owned<TOrdinaryPlayerControl> witness = Ordinary(0, 0);
  // The first command addresses the witness, deck 0 of playlist 0. The second has no address, just
  // as the pre-listen deck's command ID is empty, and must not be taken as meant for it.
  remote_->ExecuteCommand("PLAYER 1-1 VOLUME -6; VOLUME -6");
  ASSERT_TRUE(WaitUntil([&] { return witness->GetVolume() == -6.0f; }));
  deck->SwitchPFL(true);  // the editor's own path
  EXPECT_TRUE(deck->GetPFL());
  deck->SwitchPFL(false);

  deck->Close();
  EXPECT_EQ(deck->GetState(), psEmpty);
  EXPECT_FALSE(deck->GetItem());
  EXPECT_FALSE(deck->GetSource());
  // Stays at 0.0 although the witness took the -6.
  EXPECT_EQ(deck->GetVolume(), 0.0f);
  // Open a second time works as the first.
  deck->Open(item);
  EXPECT_EQ(deck->GetState(), psLoaded);
}

TEST_F(OrdinaryDeckTest, MessagesNameThePlayerTypeAndIndices) {
  // Made before the decks, so messages from their creation and loading can be recorded as well.
  MessageRecorder recorder(data_, MessageRecorder::Delivery::DispatchThread);
  Owned<TOrdinaryPlayerControl> deck = Ordinary(3, 2);
  Owned<TPFLPlayerControl> prelisten = MakeOwned<TPFLPlayerControl>(data_);
  deck->LoadItem(Item(), false);
  prelisten->Open(Item());
  // Messages are delivered on the dispatch thread. All four are awaited before the list is read,
  // since the checks below need both kinds from both decks.
  ASSERT_TRUE(recorder.WaitFor("PLAYERCONTROL_STATECHANGE", deck->GetObjectID()));
  ASSERT_TRUE(recorder.WaitFor("PLAYERCONTROL_STATECHANGE", prelisten->GetObjectID()));
  ASSERT_TRUE(recorder.WaitFor("PLAYERCONTROL_CHANGE", prelisten->GetObjectID()));
  ASSERT_TRUE(recorder.WaitFor("PLAYERCONTROL_CHANGE", deck->GetObjectID()));

  struct Expected {
    TObjectID sender;
    TPlayerType type;
    std::int32_t playlist;
    std::int32_t player;
  };
  for (const Expected& e : {Expected{deck->GetObjectID(), ptOrdinaryPlayer, 2, 3},
                            Expected{prelisten->GetObjectID(), ptPFLPlayer, -1, 0}}) {
    std::size_t seen = 0;
    for (const RecordedMessage& m : recorder.Messages()) {
      // Skips messages from other senders, the other deck included, and those outside the deck's
      // own message family.
      if (m.sender != e.sender || !m.name.starts_with("PLAYERCONTROL_")) continue;
      ++seen;
      // Stops the test before the indexed reads below could run past the end of the parameters.
      ASSERT_GE(m.params.size(), 3u) << m.name;
      EXPECT_EQ(m.params[0].AsInteger(), static_cast<std::int32_t>(e.type)) << m.name;
      EXPECT_EQ(m.params[1].AsInteger(), e.playlist) << m.name;
      EXPECT_EQ(m.params[2].AsInteger(), e.player) << m.name;
      if (m.name == "PLAYERCONTROL_STATECHANGE") {
        // A state change adds the old and the new state after the three common parameters. Every
        // one recorded must go straight from empty to loaded, so a reported state in between would
        // fail.
        ASSERT_EQ(m.params.size(), 5u);
        EXPECT_EQ(m.params[3].AsInteger(), static_cast<std::int32_t>(psEmpty));
        EXPECT_EQ(m.params[4].AsInteger(), static_cast<std::int32_t>(psLoaded));
      }
    }
    // Without this count the loop would also pass if no message matched. Two is the minimum, one
    // state change and one change message.
    EXPECT_GE(seen, 2u);
  }
}

TEST_F(OrdinaryDeckTest, DecksAreOwnedNotCounted) {
  EXPECT_FALSE(TBaseOrdinaryPlayerControl::ClassRef().IsReferenceCounted());
  EXPECT_FALSE(TOrdinaryPlayerControl::ClassRef().IsReferenceCounted());
  EXPECT_FALSE(TPFLPlayerControl::ClassRef().IsReferenceCounted());
  // A reference from the factory would never free the deck: its creator makes it instead.
  EXPECT_THROW(TPFLPlayerControl::ClassRef().Create(data_), EAbstractError);
  EXPECT_THROW(TOrdinaryPlayerControl::ClassRef().Create(data_), EAbstractError);
  // The owner alone decides the deck's lifetime. Taking and dropping an interface reference in the
  // block below must not destroy it, or the caption check would read a dead object.
  Owned<TOrdinaryPlayerControl> deck = Ordinary(0, 0);
  { Ref<IPlayerControl> reference(deck.get()); }
  EXPECT_EQ(deck->GetCaption(), "A");  // still alive after the last reference went
}

}  // namespace
}  // namespace kes::test
