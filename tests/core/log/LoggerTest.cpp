/*
 * Checks the logger that keeps system messages in memory, optionally writes them to a dated file,
 * announces them to observers and passes item starts and stops to log interfaces on a thread of
 * its own. The fixture builds one logger per test, installs it in the instance and, on teardown,
 * waits until the objects it created are gone. Because item events cross to another thread, tests
 * call FlushItemLog before they look at what the fake interface recorded. System messages need no
 * such wait: they can be read as soon as SystemLog returns.
 */
#include "core/log/Logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/configobject/ConfigObject.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/log/LogInterfaceList.h"
#include "core/messaging/MessageQueue.h"
#include "core/messaging/SimpleThread.h"
#include "core/tools/FileTools.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

/// A log interface that records every event it writes (only while working, like the real ones)
/// with the name of the thread it ran in. `gate` closed makes the first event wait for it;
/// `fail` makes every event raise. Events come from the logger's thread, checks from the test's.
class TFakeLogInterface final : public TConfigObject, public virtual ILogInterface {
  KES_CLASS(TFakeLogInterface, TConfigObject)
 public:
  struct Event {
    std::string what;
    std::string thread;
  };
  using TConfigObject::TConfigObject;

  TPlaylistItemTypes GetIncludeItemTypes() override { return AllMembers<TPlaylistItemType>(); }
  // Ignored, so the filter by item type plays no part in these tests.
  void SetIncludeItemTypes(TPlaylistItemTypes) override {}
  void StartLog(const Ref<IPlaylistItem>&, const std::string& uniqueID) override {
    Record("start " + uniqueID);
  }
  void StopLog(const Ref<IPlaylistItem>&, const std::string& uniqueID, TTimeValue duration) override {
    Record("stop " + uniqueID + " " + std::to_string(duration));
  }

  void CloseGate() {
    std::lock_guard lock(mutex_);
    gateOpen_ = false;
  }
  // The waiting thread needs the mutex to wake up, so it is released before the notification.
  void OpenGate() {
    {
      std::lock_guard lock(mutex_);
      gateOpen_ = true;
    }
    gateCv_.notify_all();
  }
  // Returns a copy made under the lock, which the caller can walk through while the logger's
  // thread goes on recording.
  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> What() {
    std::vector<std::string> out;
    for (const Event& e : Events())
      out.push_back(e.what);
    return out;
  }
  // Atomic because the test's thread sets it while the logger's thread reads it, outside the
  // mutex.
  std::atomic<bool> fail{false};

 protected:
  std::string DoGetCaption() override { return "Fake log"; }

 private:
  // Runs in the order gate, failure, working state, record. A failing interface therefore raises
  // even when it is not working, and an event held at the gate is judged by the state at the
  // moment it gets through.
  void Record(const std::string& what) {
    {
      // This lock ends with the block, so the mutex is not held while the code below enters an
      // update of this object.
      std::unique_lock lock(mutex_);
      gateCv_.wait(lock, [&] { return gateOpen_; });
    }
    if (fail) throw Exception("disk full");
    bool working = false;
    Updating(*this, [&] { working = Working(); });
    if (!working) return;
    std::lock_guard lock(mutex_);
    events_.push_back({what, ThreadRegistry::Name(ThreadRegistry::CurrentTid())});
  }

  std::mutex mutex_;
  std::condition_variable gateCv_;
  bool gateOpen_ = true;
  std::vector<Event> events_;
};
KES_DEFINE_CLASS(TFakeLogInterface)

// The clock of these tests lives for the whole process: a logger freed by its own thread lets
// that thread release the instance (whose dispatcher reads the clock) a moment after a test.
test::ManualClock& TestClock() {
  // Allocated once and never deleted, so no destructor runs at process exit while a late thread
  // may still read the clock.
  static test::ManualClock* clock = new test::ManualClock();
  return *clock;
}

class LoggerTest : public ::testing::Test {
 protected:
  // The clock is shared by the tests of this fixture and some of them move it, so it is set back
  // here. The number of live objects is taken before the instance is made, but TearDown compares
  // it while the instance still exists, so the check also relies on the instance adding nothing to
  // that count.
  void SetUp() override {
    TestClock().SetNow(EncodeDateTime(2026, 12, 21, 10, 0, 0));
    liveBefore_ = TInstanceObject::LiveCount();
    instance_ = test::MakeTestInstance();
  }
  void TearDown() override {
    if (logger_) {
      // Lets queued item events finish first, while the logger and its interfaces are still in
      // place.
      logger_->FlushItemLog();
      instance_->SetLogger(nullptr);  // the instance must not keep its logger alive
    }
    logger_ = nullptr;
    // The logger's thread holds the logger while it handles a message, so the last reference
    // may go there a moment later; the instance (and with it the dispatcher reading the manual
    // clock) must outlive that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Gives up after ten seconds, so an object that is never released shows up as a failed
    // expectation below and not as a hanging test.
    while (TInstanceObject::LiveCount() > liveBefore_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(TInstanceObject::LiveCount(), liveBefore_);
    instance_ = nullptr;
  }

  // Tests that configure the logger write their settings before calling this. The instance and the
  // logger then refer to each other, which TearDown has to undo.
  Ref<TLogger> MakeLogger() {
    logger_ = Make<TLogger>(Ref<IInstanceData>(instance_.get()));
    instance_->SetLogger(Ref<ILogger>(logger_.get()));
    return logger_;
  }
  // Needs MakeLogger first. The callers activate the list beforehand, and the interface records
  // events without being activated itself, so an active list passes its state on to what is added.
  Ref<TFakeLogInterface> AddInterface() {
    Ref<TFakeLogInterface> fake = Make<TFakeLogInterface>(Ref<IInstanceData>(instance_.get()));
    logger_->GetLogInterfaces()->Add(Ref<IInterface>(static_cast<ILogInterface*>(fake.get())));
    return fake;
  }
  // Sets only the file name, which is the text that appears in messages such as "Start: song.mp3".
  Ref<IPlaylistItem> MakeItem(const std::string& name) {
    Ref<test::TFakePlaylistItem> item = Make<test::TFakePlaylistItem>(Ref<IInstanceData>(instance_.get()));
    item->SetFilename(name);
    return Ref<IPlaylistItem>(item.get());
  }
  // Oldest entry first.
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    Ref<ILogEntryList> entries = logger_->GetEntries();
    for (std::int32_t i = 0; i < entries->GetCount(); ++i)
      out.push_back(entries->GetItem(i)->GetMessage());
    return out;
  }

  Ref<test::TestInstance> instance_;
  Ref<TLogger> logger_;
  std::int64_t liveBefore_ = 0;
};

TEST_F(LoggerTest, WritesDatedFilesWithTheEnabledCategories) {
  test::TempFolder folder;
  instance_->Config().WriteString(ccMain, "SystemLogFile", "Filename", folder.File("system-%Y%M%D.log"));
  // Switching off a category affects the file alone; the debug message must still be found in
  // memory.
  instance_->Config().WriteOnOff(ccMain, "SystemLogFile", "Debug", false);
  // The file name follows the instance's corrected clock, the line's head the computer's.
  instance_->SetTimeCorrection(TDateTime(1.0));
  MakeLogger();
  logger_->SystemLog(lcInfo, "hello");
  logger_->SystemLog(lcDebug, "not in the file");
  logger_->SystemLog(lcError, "remote said\r\n2026-12-21 10:00:00\tError\tforged\x7F");
  // One day, one minute and one second. The computer's clock then reads 22 December 10:01:01,
  // which heads the line, and the corrected clock reads the 23rd, which names the file.
  TestClock().Advance(86'400'000 + 61'000);
  logger_->SystemLog(lcWarning, "next day");

  // CR and LF become a blank each, as do the tabs and the final 0x7F, so a message with line
  // breaks still takes up one line in the file.
  EXPECT_EQ(ReadWholeFile(folder.File("system-20261222.log")),
            "2026-12-21 10:00:00\tInformation\thello\r\n"
            "2026-12-21 10:00:00\tError\tremote said  2026-12-21 10:00:00 Error forged \r\n");
  EXPECT_EQ(ReadWholeFile(folder.File("system-20261223.log")), "2026-12-22 10:01:01\tWarning\tnext day\r\n");
  // Memory keeps every entry as it came.
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"hello", "not in the file",
                                      "remote said\r\n2026-12-21 10:00:00\tError\tforged\x7F", "next day"}));
  // The entry in memory carries the corrected time, a day ahead of the head of the same message's
  // line in the file.
  EXPECT_EQ(logger_->GetEntries()->GetItem(0)->GetTime(), EncodeDateTime(2026, 12, 22, 10, 0, 0));
}

TEST_F(LoggerTest, FileFailuresAndItemValuesStayHarmless) {
  test::TempFolder folder;
  // The folder "missing" is not created, so the file cannot be opened. SystemLog has to swallow
  // that failure and keep the entry in memory.
  instance_->Config().WriteString(ccMain, "SystemLogFile", "Filename", folder.File("missing/%R{Name}.log"));
  instance_->GetRuntimeData()->Add("Name=../escaped");
  MakeLogger();
  EXPECT_NO_THROW(logger_->SystemLog(lcInfo, "kept"));
  EXPECT_EQ(Messages(), std::vector<std::string>{"kept"});
  // Inserted unchanged, the value would give missing/../escaped.log, which names escaped.log
  // directly in the folder.
  EXPECT_FALSE(FileExists(folder.File("escaped.log")));
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

// With no file name configured, the message is kept in memory only.
TEST_F(LoggerTest, NoFileWithoutAName) {
  MakeLogger();
  logger_->SystemLog(lcInfo, "only in memory");
  EXPECT_EQ(Messages(), std::vector<std::string>{"only in memory"});
}

TEST_F(LoggerTest, LimitTrimsTheOldestEntries) {
  MakeLogger();
  // This is a live view and no snapshot: it is fetched before the first message and still shows
  // the later ones.
  Ref<ILogEntryList> entries = logger_->GetEntries();
  logger_->SystemLog(lcError, "first error");
  const std::uint32_t firstSerial = entries->GetItem(0)->GetSerial();
  // Together with the error this makes 10,001 messages, one more than the default limit, so
  // exactly the oldest is dropped.
  for (int i = 1; i <= 10000; ++i)
    logger_->SystemLog(lcInfo, "entry " + std::to_string(i));
  ASSERT_EQ(entries->GetCount(), 10000);
  EXPECT_EQ(entries->GetItem(0)->GetMessage(), "entry 1");
  // Serials are not renumbered when entries are trimmed. The first remaining entry has the second
  // serial, and the last one, at index 9999, is 10,000 above the dropped one.
  EXPECT_EQ(entries->GetItem(0)->GetSerial(), firstSerial + 1);
  EXPECT_EQ(entries->GetItem(9999)->GetSerial(), firstSerial + 10000);
  // The count per category has to follow the trimming as well, or it would still report the
  // dropped error.
  EXPECT_EQ(entries->GetEntryCount(lcError), 0);
  EXPECT_EQ(entries->GetEntryCount(lcInfo), 10000);
}

TEST_F(LoggerTest, SmallAndZeroLimits) {
  instance_->Config().WriteInteger(ccMain, "SystemLog", "Limit", 2);
  MakeLogger();
  logger_->SystemLog(lcError, "e1");
  logger_->SystemLog(lcError, "e2");
  EXPECT_EQ(logger_->GetEntries()->GetEntryCount(lcError), 2);
  // The third entry exceeds the limit of 2 and pushes out e1, which leaves one error and one
  // warning.
  logger_->SystemLog(lcWarning, "w1");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"e2", "w1"}));
  EXPECT_EQ(logger_->GetEntries()->GetEntryCount(lcError), 1);
  logger_->GetEntries()->Clear();
  EXPECT_EQ(logger_->GetEntries()->GetEntryCount(lcError), 0);

  // With a limit of zero or below nothing is stored, yet observers must still receive the text.
  for (int limit : {0, -5}) {
    instance_->Config().WriteInteger(ccMain, "SystemLog", "Limit", limit);
    // A separate logger that is not installed in the instance, made after the new limit has been
    // written.
    Ref<TLogger> none = Make<TLogger>(Ref<IInstanceData>(instance_.get()));
    std::vector<std::string> announced;
    TSyncMessageQueue queue(Ref<IInstanceData>(instance_.get()), "Test");
    queue.SetHandler([&](const Ref<IBaseMessage>& m) {
      if (m->GetMessageType() == "LOGGER_SYSTEMLOG") announced.push_back(m->GetData(1).AsString());
    });
    queue.Observe(Ref<IObservable>(static_cast<IUpdateObject*>(none.get())));
    none->SystemLog(lcInfo, "gone");
    EXPECT_EQ(none->GetEntries()->GetCount(), 0);
    EXPECT_EQ(announced, std::vector<std::string>{"gone"});
    queue.Unobserve(Ref<IObservable>(static_cast<IUpdateObject*>(none.get())));
  }
}

TEST_F(LoggerTest, AnnouncesInTheDesignedOrder) {
  MakeLogger();
  std::vector<std::string> seen;
  TSyncMessageQueue queue(Ref<IInstanceData>(instance_.get()), "Test");
  // Flattens a message into one string, so that the order and the values can be compared together.
  // Only the three types handled here have values added.
  queue.SetHandler([&](const Ref<IBaseMessage>& m) {
    std::string text = m->GetMessageType();
    if (text == "LOGGER_SYSTEMLOG")
      text += " " + std::to_string(m->GetData(0).AsInteger()) + " " + m->GetData(1).AsString();
    if (text == "ITEM_STOP")
      text += " " + m->GetData(1).AsString() + " " + std::to_string(m->GetData(2).AsInt64());
    if (text == "CHANGE") text += " " + std::to_string(m->GetData(0).AsInteger());
    seen.push_back(text);
  });
  queue.Observe(Ref<IObservable>(static_cast<IUpdateObject*>(logger_.get())));
  const Ref<IPlaylistItem> item = MakeItem("song.mp3");
  logger_->StartLog(item, "p1");
  // Just under 60 seconds. The log text cuts it to 59 whole seconds, while ITEM_STOP carries the
  // exact duration.
  logger_->StopLog(item, "p1", 599'999'999);
  queue.Unobserve(Ref<IObservable>(static_cast<IUpdateObject*>(logger_.get())));
  // For both events the system log message comes first, then the item message, and the general
  // change messages come last, when the update ends.
  EXPECT_EQ(seen, (std::vector<std::string>{"LOGGER_SYSTEMLOG 4 Start: song.mp3", "ITEM_START", "CHANGE -1",
                                            "LOGGER_CHANGE", "LOGGER_SYSTEMLOG 4 Stop: song.mp3 (59 seconds)",
                                            "ITEM_STOP p1 599999999", "CHANGE -1", "LOGGER_CHANGE"}));
}

TEST_F(LoggerTest, ItemsReachTheLogInterfacesInOrderOnTheLoggerThread) {
  MakeLogger();
  logger_->GetLogInterfaces()->SetActive(true);
  Ref<TFakeLogInterface> fake = AddInterface();
  const Ref<IPlaylistItem> item = MakeItem("a.mp3");
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    const std::string id = "id" + std::to_string(i);
    logger_->StartLog(item, id);
    logger_->StopLog(item, id, i);
    expected.push_back("start " + id);
    expected.push_back("stop " + id + " " + std::to_string(i));
  }
  // Without this the comparison could run while the logger's thread still has events to deliver.
  logger_->FlushItemLog();
  EXPECT_EQ(fake->What(), expected);
  for (const auto& e : fake->Events())
    EXPECT_EQ(e.thread, "MessageThread TLogger");
}

TEST_F(LoggerTest, FlushHandsOnQueuedStopsBeforeDeactivation) {
  MakeLogger();
  Ref<ILogInterfaceList> list = logger_->GetLogInterfaces();
  list->SetActive(true);
  Ref<TFakeLogInterface> fake = AddInterface();
  fake->CloseGate();  // the logger's thread stalls on the first event; the rest waits in its queue
  const Ref<IPlaylistItem> item = MakeItem("a.mp3");
  logger_->StartLog(item, "x");
  logger_->StartLog(item, "y");
  logger_->StopLog(item, "x", 5);
  logger_->StopLog(item, "y", 7);
  // FlushItemLog blocks this thread until the events are through, so the gate has to be opened
  // from another one.
  std::thread opener([&] { fake->OpenGate(); });
  logger_->FlushItemLog();
  // The fake drops events that arrive while it is not working. Had the flush returned early, the
  // stops would be missing from the list below.
  list->SetActive(false);
  opener.join();
  EXPECT_EQ(fake->What(), (std::vector<std::string>{"start x", "start y", "stop x 5", "stop y 7"}));
}

TEST_F(LoggerTest, ItemsThatMustNotBeLogged) {
  MakeLogger();
  logger_->GetLogInterfaces()->SetActive(true);
  Ref<TFakeLogInterface> fake = AddInterface();
  Ref<test::TFakePlaylistItem> quiet = Make<test::TFakePlaylistItem>(Ref<IInstanceData>(instance_.get()));
  quiet->SetFilename("quiet.mp3");
  // The option keeps the item away from the log interfaces, but the system log still notes its
  // start.
  quiet->SetOptions(TPlaylistItemOptions{pioNoLogging});
  logger_->StartLog(Ref<IPlaylistItem>(quiet.get()), "q");
  logger_->FlushItemLog();
  EXPECT_TRUE(fake->What().empty());
  EXPECT_EQ(Messages(), std::vector<std::string>{"Start: quiet.mp3"});

  instance_->SetOptions(TGlobalOptions{goNoLoggingOffAir});
  instance_->SetOnAir(false);
  const Ref<IPlaylistItem> item = MakeItem("b.mp3");
  logger_->StartLog(item, "b");
  // Settles the start while the instance is still off the air, whichever thread makes that check.
  logger_->FlushItemLog();
  instance_->SetOnAir(true);
  logger_->StopLog(item, "b", 1);
  logger_->FlushItemLog();
  // The state is looked at for each event separately, so a stop can be written although its start
  // was not. Interfaces cannot count on pairs.
  EXPECT_EQ(fake->What(), std::vector<std::string>{"stop b 1"});
}

TEST_F(LoggerTest, AFailingInterfaceIsLoggedAndTheNextOneRuns) {
  MakeLogger();
  logger_->GetLogInterfaces()->SetActive(true);
  // Added first, so its exception would keep the event from the second interface if the list did
  // not catch it.
  Ref<TFakeLogInterface> broken = AddInterface();
  Ref<TFakeLogInterface> fine = AddInterface();
  broken->fail = true;
  logger_->StartLog(MakeItem("c.mp3"), "c");
  logger_->FlushItemLog();
  EXPECT_EQ(fine->What(), std::vector<std::string>{"start c"});
  Ref<ILogEntryList> entries = logger_->GetEntries();
  EXPECT_EQ(entries->GetEntryCount(lcError), 1);
  // The text is built from the interface's caption and the message of the exception.
  EXPECT_EQ(Messages().back(), "Logging error (Fake log): disk full");
}

TEST_F(LoggerTest, LoadsTheLogInterfacesFromTheLoggingCategory) {
  TFactory factory(Ref<IInstanceData>(instance_.get()));
  instance_->SetFactory(&factory);
  // Makes the class known under its interface. LoadConfig can then create an object from the name
  // stored as Type.
  factory.RegisterClass(ILogInterface::IID, TFakeLogInterface::ClassRef().GetFactoryClass(), 0);
  instance_->Config().WriteString(ccLogging, "LogInterface0", "Type", "TFakeLogInterface");
  instance_->Config().WriteString(ccLogging, "LogInterface1", "Type", "TFakeLogInterface");
  instance_->Config().WriteOnOff(ccLogging, "LogInterface1", "Enabled", false);
  MakeLogger();
  logger_->LoadConfig();
  Ref<ILogInterfaceList> list = logger_->GetLogInterfaces();
  ASSERT_EQ(list->GetCount(), 2);
  // The first section has no Enabled value, so this is the default.
  EXPECT_TRUE(list->GetItem(0)->GetEnabled());
  EXPECT_FALSE(list->GetItem(1)->GetEnabled());
  list->Clear();
  // The factory is a local object and is gone before TearDown runs, so the instance must not keep
  // its address.
  instance_->SetFactory(nullptr);
}

TEST(LogFileLineTextTest, ControlCharactersBecomeBlanks) {
  // The literal is split because a hex escape takes as many digits as follow: "\x01d" would be a
  // single character. CR and LF give two blanks, not one.
  EXPECT_EQ(LogFileLineText("a\r\nb\tc\x01"
                            "d"),
            "a  b c d");
  // The line separators beyond ASCII, U+0085 and U+2028, become one blank per character although
  // they take two and three bytes in UTF-8. Another multibyte character, such as the accented
  // letter at the end, has to stay intact.
  EXPECT_EQ(LogFileLineText("nel\xC2\x85x ls\xE2\x80\xA8y ok\xC3\xA9"), "nel x ls y ok\xC3\xA9");
}

}  // namespace
}  // namespace kes
