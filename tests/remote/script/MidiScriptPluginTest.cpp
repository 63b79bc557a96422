#include "remote/script/MidiScriptPlugin.h"

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/messaging/Message.h"
#include "platform/os/MidiInput.h"
#include "platform/os/MidiOutput.h"
#include "tests/scripting/ScriptTestSupport.h"
#include "tests/support/JackServer.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

std::string Hex(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    char part[4];
    std::snprintf(part, sizeof part, "%02X", static_cast<unsigned char>(c));
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

/// What one device of the recording port was given. `stuck` keeps every long message "still
/// playing" (each look moves the manual clock by `clockStep` ms when one is set) until `release`.
struct RecordedDevice {
  std::mutex mutex;
  std::vector<std::uint32_t> shorts;
  std::vector<std::string> longs;
  int failSend = 0;    // result of every send
  int failStatus = 0;  // result of the look after a long message
  std::atomic<bool> stuck{false};
  std::atomic<bool> release{false};
  std::atomic<int> looks{0};
  ManualClock* clock = nullptr;
  std::int64_t clockStep = 0;
  int closed = 0;
};

/// A recording MIDI output port: devices by name, each handing its sends to a RecordedDevice.
/// Any thread.
class RecordingMidiBackend final : public os::IMidiOutputBackend {
 public:
  explicit RecordingMidiBackend(std::vector<std::string> names) : names_(std::move(names)) {
    for (std::size_t i = 0; i < names_.size(); ++i)
      devices_.push_back(std::make_shared<RecordedDevice>());
  }
  RecordedDevice& Device(int i) { return *devices_.at(static_cast<std::size_t>(i)); }

  std::vector<std::string> DeviceNames() override { return names_; }
  int Open(int device, std::unique_ptr<os::IMidiOutputDevice>& opened) override {
    if (device < 0 || device >= static_cast<int>(names_.size())) return os::midiout::kBadDeviceId;
    opened = std::make_unique<Handle>(devices_[static_cast<std::size_t>(device)]);
    return os::midiout::kOk;
  }

 private:
  class Handle final : public os::IMidiOutputDevice {
   public:
    explicit Handle(std::shared_ptr<RecordedDevice> d) : d_(std::move(d)) {}
    ~Handle() override {
      std::lock_guard lock(d_->mutex);
      ++d_->closed;
    }
    int SendShort(std::uint32_t packed) override {
      std::lock_guard lock(d_->mutex);
      if (d_->failSend == 0) d_->shorts.push_back(packed);
      return d_->failSend;
    }
    int SendLong(std::string_view bytes) override {
      std::lock_guard lock(d_->mutex);
      if (d_->failSend == 0) d_->longs.emplace_back(bytes);
      return d_->failSend;
    }
    int LongMessageStatus() override {
      ++d_->looks;
      if (d_->stuck && !d_->release) {
        if (d_->clock != nullptr) d_->clock->Advance(d_->clockStep);
        return os::midiout::kStillPlaying;
      }
      return d_->failStatus;
    }

   private:
    std::shared_ptr<RecordedDevice> d_;
  };
  std::vector<std::string> names_;
  std::vector<std::shared_ptr<RecordedDevice>> devices_;
};

/// A manual clock a test may start; as a base before the script fixture it outlives the
/// instance, whose dispatcher threads read the clock until they are stopped.
class ClockHolder {
 protected:
  std::optional<ManualClock> manualClock_;
};

class MidiScriptTest : protected ClockHolder, public ScriptFixture {
 protected:
  MidiScriptTest() {
    factory_.RegisterClass(IScriptPlugin::IID, TMidiScriptPlugin::ClassRef().GetFactoryClass(), 0);
    UsePort({"Synth A", "Lamp box", "Faders"});
  }
  ~MidiScriptTest() override {
    // The table is the process's: what a test left open is closed for the next one.
    for (int i = 0; i < 8; ++i)
      try {
        TMidiOutputTable::Instance().Close(i);
      } catch (const EMessage&) {
      }
    os::SetMidiOutputBackend(nullptr);
  }
  void UsePort(std::vector<std::string> names) {
    port_ = std::make_shared<RecordingMidiBackend>(std::move(names));
    os::SetMidiOutputBackend(port_);
  }
  /// Runs `body` as a script's main block; answers the lines it logged.
  std::vector<std::string> Run(const std::string& body) {
    instance_->Logger().Clear();
    Write("midi.kxs", body);
    auto host = HostFor("midi.kxs");
    host->CompileScript();
    host->ExecuteScript();
    return Logged();
  }

  std::shared_ptr<RecordingMidiBackend> port_;
};

TEST_F(MidiScriptTest, ShortAndSystemExclusiveMessagesReachTheOpenedDevice) {
  Run("var s: string; i: Integer;\n"
      "begin\n"
      "  MidiOutOpen(0);\n"
      "  MidiOut(0, $90, $3C, $7F);\n"
      "  MidiOut(0, $C0, 5, 0);\n"
      "  s := #$F0#$7D;\n"
      "  for i := 1 to 1021 do s := s + Chr(i mod 128);\n"
      "  MidiOutSysEx(0, s + Chr($F7));\n"
      "  MidiOutClose(0);\n"
      "end.\n");
  RecordedDevice& d = port_->Device(0);
  ASSERT_EQ(d.shorts.size(), 2U);
  EXPECT_EQ(d.shorts[0], 0x7F3C90U) << "status in the low byte, data 1 in the middle, data 2 high";
  EXPECT_EQ(d.shorts[1], 0x0005C0U);
  ASSERT_EQ(d.longs.size(), 1U);
  ASSERT_EQ(d.longs[0].size(), 1024U) << "the whole message, in one piece";
  EXPECT_EQ(Hex(d.longs[0].substr(0, 4)), "F0 7D 01 02");
  EXPECT_EQ(Hex(d.longs[0].substr(1020)), "7B 7C 7D F7");
  EXPECT_EQ(d.closed, 1);
}

TEST_F(MidiScriptTest, BadRequestsRaiseTheirTexts) {
  port_->Device(2).failSend = os::midiout::kError;
  port_->Device(1).failStatus = os::midiout::kError;
  Run("begin MidiOutOpen(0); MidiOutOpen(1); MidiOutOpen(2); end.\n");
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"MidiOut(5, $90, 1, 2)", "MIDI device 5 is not open"},
      {"MidiOut(-1, $90, 1, 2)", "MIDI device -1 is not open"},
      {"MidiOutSysEx(7, #$F0#$F7)", "MIDI device 7 is not open"},
      {"MidiOutSysEx(0, '')", "Range check error."},
      {"MidiOutOpen(0)", "MidiOutOpen (device 0): Error 4"},
      {"MidiOutOpen(3)", "MidiOutOpen (device 3): Error 2"},
      {"MidiOutOpen(-2)", "MidiOutOpen (device -2): Error 2"},
      {"MidiOut(2, $90, 1, 2)", "MIDI device 2: Error 1"},
      {"MidiOutSysEx(2, #$F0#$F7)", "MIDI device 2: Error 1"},
      {"MidiOutSysEx(1, #$F0#$F7)", "MIDI device 1: Error 1"},
      {"MidiOutClose(6)", "MIDI device 6 is not open"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        Run(std::string("begin\n  try\n    ") + c.call +
            ";\n    SystemLog('no error');\n  except\n    SystemLog(ExceptionMessage);\n  end;\nend.\n"),
        std::vector<std::string>{std::string("Exception: ") + c.error})
        << c.call;

  // Closing twice: the second raises, and the device is closed once.
  EXPECT_EQ(Run("begin\n  MidiOutClose(0);\n  try MidiOutClose(0); except SystemLog(ExceptionMessage); end;\n"
                "  try MidiOut(0, $90, 1, 2); except SystemLog(ExceptionMessage); end;\nend.\n"),
            (std::vector<std::string>{"Exception: MIDI device 0 is not open",
                                      "Exception: MIDI device 0 is not open"}));
  EXPECT_EQ(port_->Device(0).closed, 1);
  EXPECT_TRUE(port_->Device(0).shorts.empty());
}

TEST_F(MidiScriptTest, ADeviceThatNeverFinishesTimesOutWithinTheWireTimePlusASecond) {
  ManualClock& clock = manualClock_.emplace();
  RecordedDevice& d = port_->Device(0);
  d.stuck = true;
  d.clock = &clock;
  d.clockStep = 50;
  TMidiOutputTable::Instance().Open(0);
  const std::int64_t start = clock.TickCount64();
  const std::string message = "\xF0" + std::string(1022, '\x11') + "\xF7";
  std::string error;
  try {
    TMidiOutputTable::Instance().SysEx(0, message);
  } catch (const EMessage& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "MIDI device 0: send timed out");
  // 1024 bytes of ten bits at 31,250 baud: 327.68 ms on the wire.
  EXPECT_EQ(TMidiOutputTable::SysExTimeoutMs(1024), 1328);
  EXPECT_EQ(TMidiOutputTable::SysExTimeoutMs(1), 1001);
  const std::int64_t waited = clock.TickCount64() - start;
  EXPECT_GE(waited, 1328);
  EXPECT_LT(waited, 1328 + 50);
}

TEST_F(MidiScriptTest, OtherScriptsSendWhileASystemExclusiveMessageWaits) {
  manualClock_.emplace();  // frozen: the waiting message cannot time out meanwhile
  RecordedDevice& slow = port_->Device(1);
  slow.stuck = true;
  Run("begin MidiOutOpen(0); MidiOutOpen(1); end.\n");
  std::string waitError = "not finished";
  std::thread waiter([&] {
    try {
      auto host = TKestrovaScript::Create(Ref<IInstanceData>(instance_.get()));
      host->SetScript("begin MidiOutSysEx(1, #$F0#$01#$F7); end.\n");
      host->CompileScript();
      host->ExecuteScript();
      waitError.clear();
    } catch (const std::exception& e) {
      waitError = e.what();
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return slow.looks > 0; }));
  Run("begin MidiOut(0, $B0, 7, 100); MidiOut(1, $B0, 7, 1); MidiOutClose(0); end.\n");
  EXPECT_EQ(port_->Device(0).shorts, std::vector<std::uint32_t>{0x6407B0U});
  EXPECT_EQ(slow.shorts, std::vector<std::uint32_t>{0x0107B0U}) << "the waiting device itself is not locked";
  EXPECT_EQ(waitError, "not finished");
  slow.release = true;
  waiter.join();
  EXPECT_EQ(waitError, "");
  EXPECT_EQ(slow.longs, std::vector<std::string>{"\xF0\x01\xF7"});
}

TEST_F(MidiScriptTest, ListsTheDevicesOrSaysThereAreNone) {
  EXPECT_EQ(Run("begin MidiOutListDevices; SystemLog(IntToStr(midiOutGetNumDevs)); end.\n"),
            (std::vector<std::string>{"Device 0: Synth A", "Device 1: Lamp box", "Device 2: Faders", "3"}));
  for (const auto& e : instance_->Logger().Entries())
    if (e.text.starts_with("Device")) {
      EXPECT_EQ(e.category, lcInfo);
    }
  UsePort({});
  EXPECT_EQ(Run("begin MidiOutListDevices; SystemLog(IntToStr(midiOutGetNumDevs)); end.\n"),
            (std::vector<std::string>{"No MIDI output devices found.", "0"}));
}

TEST(MidiShortMessage, TheStatusSaysHowManyBytesGoOut) {
  struct Case {
    std::uint8_t status;
    std::size_t length;
  };
  const Case cases[] = {{0x90, 3}, {0x8F, 3}, {0xB0, 3}, {0xE5, 3}, {0xC0, 2}, {0xDF, 2},
                        {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF6, 1}, {0xF8, 1}, {0xFF, 1},
                        {0xF0, 0}, {0xF7, 0}, {0x3C, 0}, {0x00, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(os::MidiShortMessageLength(c.status), c.length) << std::hex << int(c.status);
}

TEST(MidiSysExBytes, LiteralsGiveOneBytePerCharacterAndRawBytesStay) {
  struct Case {
    std::string text, bytes;
  };
  const Case cases[] = {
      {"\xC3\xB0\x7D\x01\xC3\xB7", "\xF0\x7D\x01\xF7"},  // 'x'#$F0... literals are UTF-8
      {"\xF0\x7D\x01\xF7", "\xF0\x7D\x01\xF7"},          // Chr($F0): raw bytes, not UTF-8
      {"\xC2\x80\xC3\xBF", "\x80\xFF"},
      {"abc", "abc"},
      {"\xC3\xB0\x7D\xF7", "\xF0\x7D\xF7"},          // a literal, then Chr($F7)
      {"\xE2\x82\xAC\xC3\xB0", "\xE2\x82\xAC\xF0"},  // a character beyond one byte: as is
  };
  for (const Case& c : cases)
    EXPECT_EQ(Hex(SysExBytes(c.text)), Hex(c.bytes)) << Hex(c.text);
}

// Events: a notification script that defines only ONMIDISYSEX, fed the messages a MIDI remote
// announces (device, status and data bytes; device and the bytes of a system-exclusive message).
class MidiEventsTest : public ScriptFixture {
 protected:
  static Ref<IBaseMessage> FromRemote(std::string_view type, TVariantArray params) {
    return MakeMessage(std::string(type), 42, std::move(params));
  }
};

TEST_F(MidiEventsTest, OnlyTheBoundEventIsCalledAndOnlyForItsMessage) {
  Write("events.kxs",
        "procedure ONMIDISYSEX(iDevice: Integer; iData: string);\n"
        "var i: Integer; s: string;\n"
        "begin\n"
        "  s := '';\n"
        "  for i := 1 to Length(iData) do s := s + IntToHex(Ord(iData[i]), 2);\n"
        "  SystemLog('sysex ' + IntToStr(iDevice) + ' ' + s);\n"
        "end;\n"
        "begin end.\n");
  auto host = HostFor("events.kxs");
  host->CompileScript();
  host->ExecuteScript();
  Ref<TMidiNotificationScriptPlugin> events =
      Make<TMidiNotificationScriptPlugin>(Ref<IInstanceData>(instance_.get()));
  events->BindEvents(*host);
  EXPECT_TRUE(events->IsBound("ONMIDISYSEX"));
  EXPECT_FALSE(events->IsBound("ONMIDIMESSAGE"));
  instance_->Logger().Clear();

  const std::string sysex("\xF0\x7D\x00\x01\xF7", 5);
  events->DispatchMessage(
      FromRemote(kMidiMessageMessage, {Variant(std::int32_t{3}), Variant(std::int32_t{0x90}),
                                       Variant(std::int32_t{0x3C}), Variant(std::int32_t{0x7F})}));
  events->DispatchMessage(FromRemote(kMidiSysexMessage, {Variant(std::int32_t{3}), Variant(sysex)}));
  events->DispatchMessage(FromRemote("REMOTE_COMMAND", {Variant(std::string("PLAYER 1 START"))}));
  EXPECT_EQ(Logged(), std::vector<std::string>{"sysex 3 F07D0001F7"});
}

TEST_F(MidiEventsTest, ShortMessagesReachONMIDIMESSAGEWithTheirFourNumbers) {
  Write("events.kxs",
        "procedure ONMIDIMESSAGE(iDevice, iStatus, iData1, iData2: Integer);\n"
        "begin\n"
        "  SystemLog(IntToStr(iDevice) + ' ' + IntToHex(iStatus, 2) + ' ' + IntToHex(iData1, 1) + ' ' +\n"
        "    IntToStr(iData2));\n"
        "end;\n"
        "procedure ONMIDISYSEX(iDevice: Integer; iData: string);\n"
        "begin\n"
        "  SystemLog('sysex ' + IntToStr(Length(iData)));\n"
        "end;\n"
        "begin end.\n");
  auto host = HostFor("events.kxs");
  host->CompileScript();
  host->ExecuteScript();
  Ref<TMidiNotificationScriptPlugin> events =
      Make<TMidiNotificationScriptPlugin>(Ref<IInstanceData>(instance_.get()));
  events->BindEvents(*host);
  instance_->Logger().Clear();
  events->DispatchMessage(
      FromRemote(kMidiMessageMessage, {Variant(std::int32_t{1}), Variant(std::int32_t{0xB0}),
                                       Variant(std::int32_t{7}), Variant(std::int32_t{100})}));
  events->DispatchMessage(
      FromRemote(kMidiSysexMessage, {Variant(std::int32_t{1}), Variant(std::string("\xF0\xF7"))}));
  EXPECT_EQ(Logged(), (std::vector<std::string>{"1 B0 7 100", "sysex 2"}));
}

// End to end on a private JACK server: the real port sends to a receiving client of the test.
class MidiJackTest : public MidiScriptTest {
 protected:
  void SetUp() override {
    if (os::CurrentMidiApi() != os::MidiApi::Jack) GTEST_SKIP() << "this machine has an ALSA sequencer";
    if (!JackServer::available()) GTEST_SKIP() << "jackd is not installed";
    std::string error;
    ASSERT_TRUE(server_.start(48000, 256, error)) << error;
    os::SetMidiOutputBackend(nullptr);
    in_ = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "kes-test-receiver");
    in_->ignoreTypes(false, false, false);
    in_->setCallback(
        [](double, std::vector<unsigned char>* message, void* self) {
          auto* test = static_cast<MidiJackTest*>(self);
          std::lock_guard lock(test->mutex_);
          test->received_.emplace_back(message->begin(), message->end());
        },
        this);
    in_->openVirtualPort("lamps");
  }
  void TearDown() override {
    for (int i = 0; i < 8; ++i)
      try {
        TMidiOutputTable::Instance().Close(i);
      } catch (const EMessage&) {
      }
    in_.reset();
  }
  int Device() {
    const auto names = os::MidiOutputBackendNow()->DeviceNames();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i].find("lamps") != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  bool Received(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    for (const auto& r : received_)
      if (r == bytes) return true;
    return false;
  }

  JackServer server_;
  std::unique_ptr<RtMidiIn> in_;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

TEST_F(MidiJackTest, AScriptSendsThroughTheJackPort) {
  int device = -1;
  ASSERT_TRUE(WaitUntil([&] { return (device = Device()) >= 0; })) << "the receiving port never showed";
  const std::string d = std::to_string(device);
  Run("begin MidiOutOpen(" + d + "); end.\n");
  // The connection takes effect with a later JACK cycle: knock until a note arrives.
  bool knocked = false;
  for (int attempt = 0; attempt < 50 && !knocked; ++attempt) {
    Run("begin MidiOut(" + d + ", $80, $7F, 0); end.\n");
    knocked =
        WaitUntil([&] { return Received(std::string("\x80\x7F\x00", 3)); }, std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(knocked) << "nothing arrived";
  Run("begin MidiOut(" + d + ", $90, $3C, $7F); MidiOut(" + d + ", $C0, 5, 9); MidiOutSysEx(" + d +
      ", #$F0#$7D#$01#$02#$F7); MidiOutClose(" + d + "); end.\n");
  EXPECT_TRUE(WaitUntil([&] { return Received("\xF0\x7D\x01\x02\xF7"); }));
  EXPECT_TRUE(Received("\x90\x3C\x7F"));
  EXPECT_TRUE(Received("\xC0\x05")) << "a program change goes out as its two bytes";
}

}  // namespace
}  // namespace kes::test
