#include "remote/http/HTTPLogInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config/IniFileConfiguration.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IModule.h"
#include "core/log/CoreLoggingModule.h"
#include "core/log/Logger.h"
#include "core/net/HttpThread.h"
#include "remote/http/HTTPModule.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

constexpr std::string_view kSection = "LogInterface0";
// The blank, "&" and "ä" of these values must arrive percent-encoded.
constexpr const char* kArtist = "Die Ärzte & Co";
constexpr const char* kTitle = "Rock & Roll";

/// The real logger with the HTTP module's classes, configured from the in-memory "logging"
/// category, over a test instance; every worker is awaited before the instance goes.
class HTTPLogInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBefore_ = TInstanceObject::LiveCount();
    instance_ = test::MakeTestInstance();
    factory_ = std::make_unique<TFactory>(Instance());
    instance_->SetFactory(factory_.get());
    for (Ref<IModule> module : {Ref<IModule>(Make<TCoreLoggingModule>(Instance()).get()),
                                Ref<IModule>(Make<THTTPModule>(Instance()).get())})
      module->Initialize();
  }

  void TearDown() override {
    if (logger_) {
      logger_->FlushItemLog();
      logger_->GetLogInterfaces()->SetActive(false);
      logger_->GetLogInterfaces()->Clear();
    }
    EXPECT_TRUE(THTTPThread::AbortAndAwait(instance_.get(), 5000));
    instance_->SetLogger(nullptr);  // the instance must not keep its logger alive
    logger_ = nullptr;
    instance_->SetFactory(nullptr);
    factory_.reset();
    instance_->SetConfig(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TInstanceObject::LiveCount() > liveBefore_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(TInstanceObject::LiveCount(), liveBefore_);
    instance_ = nullptr;
  }

  Ref<IInstanceData> Instance() { return Ref<IInstanceData>(instance_.get()); }
  IConfiguration& Config() { return *instance_->GetConfig(); }

  /// Writes one interface of `type` to the configuration, with the parameters as (name, value).
  void Configure(const std::string& type, const std::string& baseURL,
                 const std::vector<std::pair<std::string, std::string>>& parameters, bool onStart = true,
                 bool onStop = false) {
    IConfiguration& config = Config();
    config.WriteString(ccLogging, kSection, "Type", type);
    config.WriteString(ccLogging, kSection, "BaseURL", baseURL);
    config.WriteOnOff(ccLogging, kSection, "OnStart", onStart);
    config.WriteOnOff(ccLogging, kSection, "OnStop", onStop);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      config.WriteString(ccLogging, kSection, "Param" + std::to_string(i), parameters[i].first);
      config.WriteString(ccLogging, kSection, "Value" + std::to_string(i), parameters[i].second);
    }
  }

  /// Starts the logger on the configuration and answers its one log interface.
  Ref<IHTTPLogInterface> StartLogger() {
    logger_ = Make<TLogger>(Instance());
    instance_->SetLogger(Ref<ILogger>(logger_.get()));
    logger_->LoadConfig();
    Ref<ILogInterfaceList> list = logger_->GetLogInterfaces();
    EXPECT_EQ(list->GetCount(), 1);
    list->SetActive(true);
    return As<IHTTPLogInterface>(list->GetItem(0));
  }

  Ref<IPlaylistItem> MakeItem(const std::string& artist, const std::string& title) {
    Ref<test::TFakePlaylistItem> item = Make<test::TFakePlaylistItem>(Instance());
    item->GetArtists()->Add(artist);
    item->SetTitle(title);
    item->SetItemType(pitMusic);
    return Ref<IPlaylistItem>(item.get());
  }

  std::vector<std::string> Errors() {
    std::vector<std::string> errors;
    Ref<ILogEntryList> entries = logger_->GetEntries();
    for (std::int32_t i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == lcError) errors.push_back(entries->GetItem(i)->GetMessage());
    return errors;
  }

  bool WaitForErrors(std::size_t count) {
    return test::WaitUntil([&] { return Errors().size() >= count; }, std::chrono::seconds(10));
  }

  test::RecordingHttpServer server_;
  Ref<test::TestInstance> instance_;
  Ref<TLogger> logger_;
  // Not reference counted: the fixture owns it and unplugs it from the instance first.
  std::unique_ptr<TFactory> factory_;
  std::int64_t liveBefore_ = 0;
  test::TempFolder folder_;
};

TEST(HTTPLogURLTest, TheSettingsReplaceTheUserInformationAndTheQueryGoes) {
  struct Case {
    const char* base;
    const char* user;
    const char* password;
    const char* url;
  };
  const Case cases[] = {
      {"http://host/log?old=1#top", "", "", "http://host/log"},
      {"http://old:secret@host:8080/a/b?x", "", "", "http://host:8080/a/b"},
      {"http://old:secret@host/", "new", "", "http://new@host/"},
      {"https://host/", "station 1", "p@ss:w/rd", "https://station%201:p%40ss%3aw%2frd@host/"},
      {"http://[::1]:9000/log", "u", "pw", "http://u:pw@[::1]:9000/log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(HTTPLogURL(c.base, c.user, c.password), c.url);
  }
  for (const char* bad : {"", "no url at all", "host:80/log", "http://"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(HTTPLogURL(bad, "u", "pw"), EHTTPError);
  }
  // The text of a refused URL keeps its password to itself.
  try {
    HTTPLogURL("http://u:hidden@", "", "");
    FAIL() << "parsed";
  } catch (const EHTTPError& e) {
    EXPECT_EQ(std::string(e.what()).find("hidden"), std::string::npos) << e.what();
  }
  EXPECT_EQ(HTTPLogQueryURL("http://h/log", {}), "http://h/log");
  EXPECT_EQ(HTTPLogQueryURL("http://h/log", {{"a b", "x y&z"}, {"c", "ä/+"}}),
            "http://h/log?a b=x%20y%26z&c=%C3%A4%2F%2B");
}

TEST_F(HTTPLogInterfaceTest, AnItemStartArrivesAsAnEncodedGetWithoutTheBaseQuery) {
  Configure("HTTPGET", server_.URL("/log?station=old&x=1"),
            {{"title", "%b"}, {"artist", "%a"}, {"id", "%g"}, {"duration", "%e"}});
  Ref<IHTTPLogInterface> log = StartLogger();
  EXPECT_EQ(Query<IConfigObject>(log)->GetCaption(), "HTTP GET - " + server_.URL("/log?station=old&x=1"));

  const Ref<IPlaylistItem> item = MakeItem(kArtist, kTitle);
  logger_->StartLog(item, "play-1");
  logger_->StopLog(item, "play-1", 1'835'000'000);  // OnStop is off: nothing for the stop
  logger_->FlushItemLog();
  ASSERT_TRUE(server_.WaitForRequests(1, std::chrono::seconds(10)));
  EXPECT_FALSE(server_.WaitForRequests(2, std::chrono::milliseconds(300)));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/log?title=Rock%20%26%20Roll&artist=Die%20%C3%84rzte%20%26%20Co&id=play-1&duration=0");
  EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(HTTPLogInterfaceTest, OnlyStopsArriveWhenOnlyOnStopIsSetWithThePlayedDuration) {
  // Both kinds share the switches; POST runs in the logger's thread, so after the flush every
  // request that was made has arrived.
  for (const char* type : {"HTTPPOST", "HTTPGET"}) {
    SCOPED_TRACE(type);
    test::RecordingHttpServer server;
    Configure(type, server.URL("/played"), {{"title", "%b"}, {"seconds", "%e"}}, false, true);
    Ref<IHTTPLogInterface> log = StartLogger();
    EXPECT_FALSE(log->GetOnStart());
    EXPECT_TRUE(log->GetOnStop());
    log = nullptr;  // the list holds it; the fixture's check counts every object left
    for (const auto& [title, duration] :
         {std::pair{"first", 1'835'000'000}, std::pair{"second", 1'200'000'000}}) {
      const Ref<IPlaylistItem> item = MakeItem("A", title);
      logger_->StartLog(item, title);
      logger_->StopLog(item, title, duration);
    }
    logger_->FlushItemLog();
    ASSERT_TRUE(server.WaitForRequests(2, std::chrono::seconds(10)));
    EXPECT_FALSE(server.WaitForRequests(3, std::chrono::milliseconds(300)));
    std::vector<std::string> seen;
    for (const auto& request : server.Requests())
      seen.push_back(request.method == "POST" ? request.body : request.target);
    std::sort(seen.begin(), seen.end());
    if (std::string(type) == "HTTPPOST") {
      EXPECT_EQ(seen, (std::vector<std::string>{"title=first&seconds=183.5", "title=second&seconds=120"}));
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{"/played?title=first&seconds=183.5",
                                                "/played?title=second&seconds=120"}));
    }
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    TearDown();
    SetUp();
  }
}

TEST_F(HTTPLogInterfaceTest, APostSendsAFormAndAnErrorStatusReachesTheLoggersErrorEntry) {
  struct Case {
    const char* name;
    int status;
    bool wrongPassword;
    std::size_t requests;  // the challenge is answered once with the credentials, no more
    const char* error;     // the start of the one error entry, empty for none
  };
  const Case cases[] = {
      {"accepted", 200, false, 2, ""},
      {"server error", 500, false, 2, "HTTP error 500 from "},
      {"wrong password", 200, true, 2, "HTTP error 401 from "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingHttpServer server;
    server.SetStatus(c.status);
    server.RequireBasic("studio", c.wrongPassword ? "other" : "s3cret pw");
    Configure("HTTPPOST", server.URL("/post?dropped=1", "old:former@"), {{"title", "%b"}, {"artist", "%a"}});
    Config().WriteString(ccLogging, kSection, "User", "studio");
    Config().WritePassword(ccLogging, kSection, "Password", "s3cret pw");
    StartLogger();
    logger_->StartLog(MakeItem(kArtist, kTitle), "p1");
    logger_->FlushItemLog();

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().target, "/post");
    EXPECT_EQ(requests.back().contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(requests.back().body, "title=Rock%20%26%20Roll&artist=Die%20%C3%84rzte%20%26%20Co");
    const std::vector<std::string> errors = Errors();
    if (c.error[0] == '\0') {
      EXPECT_EQ(errors, std::vector<std::string>{});
      EXPECT_EQ(requests.back().authorization, "Basic c3R1ZGlvOnMzY3JldCBwdw==");  // studio:s3cret pw
    } else {
      ASSERT_EQ(errors.size(), 1U);
      const std::string expected = "Logging error (HTTP POST - " + server.URL("/post?dropped=1", "old:***@") +
                                   "): " + c.error + server.URL("/post", "studio:***@");
      EXPECT_EQ(errors[0], expected);
      EXPECT_EQ(errors[0].find("s3cret"), std::string::npos);
      EXPECT_EQ(errors[0].find("former"), std::string::npos);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(HTTPLogInterfaceTest, AFailedGetIsLoggedOnceWithoutThePassword) {
  server_.SetStatus(500);
  server_.RequireBasic("studio", "p@ss:w/rd");
  Configure("HTTPGET", server_.URL("/log", "old:former@"), {{"title", "%b"}});
  Config().WriteString(ccLogging, kSection, "User", "studio");
  Config().WritePassword(ccLogging, kSection, "Password", "p@ss:w/rd");
  StartLogger();
  logger_->StartLog(MakeItem("A", "T"), "p1");
  logger_->FlushItemLog();
  ASSERT_TRUE(WaitForErrors(1));
  EXPECT_FALSE(server_.WaitForRequests(3, std::chrono::milliseconds(300))) << "retried";
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2U);  // the challenge, then the credentials of the settings
  EXPECT_EQ(requests[1].authorization, "Basic c3R1ZGlvOnBAc3M6dy9yZA==");  // studio:p@ss:w/rd
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0], "HTTP call failed: HTTP error 500 from " + server_.URL("/log?title=T", "studio:***@"));
}

TEST_F(HTTPLogInterfaceTest, ABaseURLThatDoesNotParseFailsLikeAnUnreachableAddress) {
  struct Case {
    const char* type;
    const char* baseURL;
    const char* error;
  };
  const Case cases[] = {
      {"HTTPGET", "", "HTTP call failed: Invalid URL: "},
      {"HTTPGET", "nowhere/log", "HTTP call failed: Invalid URL: nowhere/log"},
      {"HTTPPOST", "", "Logging error (HTTP POST - ): Invalid URL: "},
      {"HTTPPOST", "http://u:pw@", "Logging error (HTTP POST - http://u:***@): Invalid URL: http://u:***@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.baseURL);
    Configure(c.type, c.baseURL, {{"title", "%b"}});
    StartLogger();
    logger_->StartLog(MakeItem("A", "T"), "p1");
    logger_->FlushItemLog();
    EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
    TearDown();
    SetUp();
  }
}

TEST_F(HTTPLogInterfaceTest, TenStartsAgainstASlowServerRunAsTenConcurrentGets) {
  server_.SetDelay(std::chrono::seconds(2));
  Configure("HTTPGET", server_.URL("/log"), {{"n", "%g"}});
  StartLogger();
  for (int i = 0; i < 10; ++i)
    logger_->StartLog(MakeItem("A", "T"), std::to_string(i));
  logger_->FlushItemLog();  // the logger's thread does not wait for the answers
  ASSERT_TRUE(server_.WaitForRequests(10, std::chrono::seconds(10)));
  EXPECT_EQ(server_.MaxInFlight(), 10U);
  std::vector<std::string> targets;
  for (const auto& request : server_.Requests())
    targets.push_back(request.target);
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets.front(), "/log?n=0");
  EXPECT_EQ(targets.back(), "/log?n=9");
  EXPECT_EQ(std::unique(targets.begin(), targets.end()), targets.end());
}

TEST_F(HTTPLogInterfaceTest, SettingsRoundTripWithAProtectedPassword) {
  Ref<TIniFileConfiguration> ini = Make<TIniFileConfiguration>(
      folder_.File("config"), IniConfigurationOptions{folder_.Path() / "secret.key", nullptr});
  instance_->SetConfig(Ref<IConfiguration>(ini.get()));
  Configure("HTTPPOST", "http://host/log",
            {{"title", "%b"}, {"empty", ""}, {"artist", "%a"}, {"title", "%B"}});
  Config().WritePassword(ccLogging, kSection, "Password", "Wr0ng-Secret-4711");
  Ref<THTTPPostLogInterface> log = Make<THTTPPostLogInterface>(Instance());
  log->LoadConfig(std::string(ccLogging), std::string(kSection));
  // The empty value is lost, the repeated name keeps the later value in the first one's place.
  EXPECT_EQ(log->GetParameters()->GetText(), "title=%B\r\nartist=%a\r\n");
  EXPECT_EQ(log->GetPassword(), "Wr0ng-Secret-4711");
  EXPECT_TRUE(log->GetOnStart());
  EXPECT_FALSE(log->GetOnStop());

  log->GetParameters()->SetText("a=1\r\nno name\r\nb=%b");
  log->SetOnStop(true);
  log->SaveConfig(std::string(ccLogging), "Saved");
  const std::string stored = ini->ReadString(ccLogging, "Saved", "Password", "");
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("Wr0ng"), std::string::npos);
  Ref<THTTPPostLogInterface> loaded = Make<THTTPPostLogInterface>(Instance());
  loaded->LoadConfig(std::string(ccLogging), "Saved");
  EXPECT_EQ(loaded->GetParameters()->GetText(), "a=1\r\nb=%b\r\n");
  EXPECT_EQ(loaded->GetPassword(), "Wr0ng-Secret-4711");
  EXPECT_EQ(loaded->GetBaseURL(), "http://host/log");
  EXPECT_TRUE(loaded->GetOnStop());

  // A shorter list leaves no pairs of the longer one behind.
  loaded->GetParameters()->SetText("only=1");
  loaded->SaveConfig(std::string(ccLogging), "Saved");
  Ref<THTTPPostLogInterface> again = Make<THTTPPostLogInterface>(Instance());
  again->LoadConfig(std::string(ccLogging), "Saved");
  EXPECT_EQ(again->GetParameters()->GetText(), "only=1\r\n");
  instance_->SetConfig(nullptr);
}

}  // namespace
}  // namespace kes
