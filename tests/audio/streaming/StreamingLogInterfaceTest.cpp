#include "audio/streaming/StreamingLogInterface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IModule.h"
#include "core/log/CoreLoggingModule.h"
#include "core/log/Logger.h"
#include "core/net/HttpThread.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/IcecastServer.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSection = "LogInterface0";
const std::string kPassword = "p@ss:w/rd";

/// The real logger with the two stream-title classes registered as the streaming module
/// registers them, configured from the "logging" category; every HTTP worker is awaited at the
/// end. Test thread.
class StreamingLogInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = test::MakeTestInstance();
    factory_ = std::make_unique<TFactory>(Instance());
    instance_->SetFactory(factory_.get());
    Make<TCoreLoggingModule>(Instance())->Initialize();
    factory_->RegisterClass(ILogInterface::IID, TShoutcastLogInterface::ClassRef().GetFactoryClass(), 0);
    factory_->RegisterClass(ILogInterface::IID, TIcecast2LogInterface::ClassRef().GetFactoryClass(), 0);
  }
  void TearDown() override {
    if (logger_) {
      logger_->FlushItemLog();
      logger_->GetLogInterfaces()->SetActive(false);
      logger_->GetLogInterfaces()->Clear();
    }
    EXPECT_TRUE(THTTPThread::AbortAndAwait(instance_.get(), 5000));
    instance_->SetLogger(nullptr);
    logger_ = nullptr;
    instance_->SetFactory(nullptr);
    factory_.reset();
    instance_->SetConfig(nullptr);
    instance_ = nullptr;
  }
  Ref<IInstanceData> Instance() { return Ref<IInstanceData>(instance_.get()); }

  /// One interface of `type` from "Key=value" pairs, the logger started on it.
  Ref<IStreamingLogInterface> StartLogger(const std::string& type,
                                          const std::vector<std::pair<std::string, std::string>>& keys) {
    IConfiguration& config = *instance_->GetConfig();
    config.EraseSection(ccLogging, kSection);
    config.WriteString(ccLogging, kSection, "Type", type);
    for (const auto& [key, value] : keys) {
      if (key == "Password")
        config.WritePassword(ccLogging, kSection, key, value);
      else
        config.WriteString(ccLogging, kSection, key, value);
    }
    if (logger_) {
      logger_->GetLogInterfaces()->SetActive(false);
      logger_->GetLogInterfaces()->Clear();
    }
    logger_ = Make<TLogger>(Instance());
    instance_->SetLogger(Ref<ILogger>(logger_.get()));
    logger_->LoadConfig();
    Ref<ILogInterfaceList> list = logger_->GetLogInterfaces();
    EXPECT_EQ(list->GetCount(), 1);
    list->SetActive(true);
    return As<IStreamingLogInterface>(list->GetItem(0));
  }
  Ref<IPlaylistItem> Item(const std::string& title) {
    Ref<test::TFakePlaylistItem> item = Make<test::TFakePlaylistItem>(Instance());
    item->GetArtists()->Add("Die Ärzte");
    item->SetTitle(title);
    item->SetItemType(pitMusic);
    return Ref<IPlaylistItem>(item.get());
  }
  std::string AllLog() {
    std::string all;
    Ref<ILogEntryList> entries = logger_->GetEntries();
    for (std::int32_t i = 0; i < entries->GetCount(); ++i)
      all += entries->GetItem(i)->GetMessage() + "\n";
    return all;
  }

  Ref<test::TestInstance> instance_;
  Ref<TLogger> logger_;
  std::unique_ptr<TFactory> factory_;
  test::TempFolder folder_;
};

TEST_F(StreamingLogInterfaceTest, EachClassSendsItsRequestLineWithItsCredentials) {
  struct Case {
    std::string type, mount, target;
    bool basic;
  };
  const std::vector<Case> cases = {
      {"Shoutcast", "", "/admin.cgi?mode=updinfo&pass=p%40ss%3Aw%2Frd&song=Rock%20%26%20Roll%20%E4", false},
      {"Icecast2", "live",
       "/admin/metadata?mode=updinfo&mount=%2Flive&song=Rock%20%26%20Roll%20%C3%A4&charset=UTF-8", true},
      {"Icecast2", "/live",
       "/admin/metadata?mode=updinfo&mount=%2Flive&song=Rock%20%26%20Roll%20%C3%A4&charset=UTF-8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.mount);
    test::RecordingHttpServer fake;
    // The fake answers 401 unless the request carries these; the client then sends them.
    if (c.basic) fake.RequireBasic("station admin", kPassword);
    const std::string base = "http://127.0.0.1:" + std::to_string(fake.Port());
    Ref<IStreamingLogInterface> log = StartLogger(c.type, {{"URL", base},
                                                           {"Password", kPassword},
                                                           {"LogFormat", "%b"},
                                                           {"Mount", c.mount},
                                                           {"User", "station admin"}});
    EXPECT_EQ(Query<IConfigObject>(log)->GetCaption(), c.type + " - " + base);
    log = nullptr;
    // Delay 0: sent while the start is logged.
    logger_->StartLog(Item("Rock & Roll ä"), "play-1");
    logger_->FlushItemLog();
    ASSERT_TRUE(fake.WaitForRequests(c.basic ? 2 : 1, 10s)) << AllLog();
    const auto requests = fake.Requests();
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().target, c.target);
    if (c.basic) {
      EXPECT_FALSE(requests.back().authorization.empty()) << "the password with @ and : reached the fake";
    }
    EXPECT_TRUE(THTTPThread::AbortAndAwait(instance_.get(), 5000));
    EXPECT_EQ(AllLog().find("HTTP call failed"), std::string::npos) << AllLog();
    EXPECT_EQ(AllLog().find(kPassword), std::string::npos) << "no password in the log";
  }
}

TEST_F(StreamingLogInterfaceTest, DelayedTitlesGoOutEachAfterItsDelayInStartOrder) {
  test::RecordingHttpServer fake;
  StartLogger("Icecast2", {{"URL", "http://127.0.0.1:" + std::to_string(fake.Port())},
                           {"Password", "pw"},
                           {"User", "source"},
                           {"Mount", "m"},
                           {"LogFormat", "%b"},
                           {"TitleUpdateDelay", "1"}});
  const auto start = std::chrono::steady_clock::now();
  logger_->StartLog(Item("one"), "1");
  logger_->FlushItemLog();
  std::this_thread::sleep_until(start + 300ms);
  logger_->StartLog(Item("two"), "2");
  logger_->FlushItemLog();
  std::this_thread::sleep_until(start + 700ms);
  EXPECT_TRUE(fake.Requests().empty()) << "nothing before its delay";
  ASSERT_TRUE(fake.WaitForRequests(2, 10s));
  // The dispatcher counts delays in whole milliseconds of its tick, so a delay may end up to one
  // millisecond before the same span of the steady clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1299ms);
  const auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].target.find("song=one"), std::string::npos) << requests[0].target;
  EXPECT_NE(requests[1].target.find("song=two"), std::string::npos) << requests[1].target;
}

TEST_F(StreamingLogInterfaceTest, ADelayOutsideItsRangeIsClampedAndABadURLIsLoggedWithoutItsUser) {
  Ref<IStreamingLogInterface> log =
      StartLogger("Shoutcast", {{"URL", "ftp://someone:secret@host"}, {"TitleUpdateDelay", "99999"}});
  EXPECT_EQ(log->GetTitleUpdateDelay(), 3600);
  log->SetTitleUpdateDelay(-5);
  EXPECT_EQ(log->GetTitleUpdateDelay(), 0);
  log = nullptr;
  logger_->StartLog(Item("x"), "1");
  logger_->FlushItemLog();
  ASSERT_TRUE(test::WaitUntil([&] { return AllLog().find("Invalid URL: ftp://host") != std::string::npos; }))
      << AllLog();
  EXPECT_EQ(AllLog().find("someone"), std::string::npos) << AllLog();
  EXPECT_EQ(AllLog().find("secret"), std::string::npos) << AllLog();
}

TEST_F(StreamingLogInterfaceTest, AnIcecastServerFedByAnotherSourceShowsTheTitleIntact) {
  KES_REQUIRE_ICECAST();
  test::IcecastServer server;
  server.Start();
  const std::string mp3 = folder_.File("other.mp3");
  {
    std::ofstream out(mp3, std::ios::binary);
    std::string frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    frame[3] = '\x64';
    for (int i = 0; i < 200; ++i)
      out << frame;
  }
  test::IcecastSource other(server, "/other", mp3, 16000);
  ASSERT_TRUE(server.StartListed(other));
  StartLogger("Icecast2", {{"URL", "http://127.0.0.1:" + std::to_string(server.Port())},
                           {"Password", server.SourcePassword()},
                           {"User", "source"},
                           {"Mount", "other"},
                           {"LogFormat", "%a – %b"}});
  logger_->StartLog(Item("Schrei nach Liebe"), "1");
  logger_->FlushItemLog();
  EXPECT_TRUE(test::WaitUntil(
      [&] { return test::DecodeCharRefs(server.SongTitle("/other")) == "Die Ärzte – Schrei nach Liebe"; },
      10s))
      << server.SongTitle("/other") << "\n"
      << AllLog();
  other.Stop();
}

}  // namespace
}  // namespace kes
