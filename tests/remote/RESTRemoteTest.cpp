#include "remote/rest/RESTRemote.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/IniFileConfiguration.h"
#include "core/instance/InstanceData.h"
#include "core/interfaces/IRemoteController.h"
#include "core/net/HttpClient.h"
#include "core/tools/TextTools.h"
#include "core/tools/XmlTools.h"
#include "remote/CoreRemoteModule.h"
#include "remote/rest/RESTAccounts.h"
#include "remote/rest/RESTClient.h"
#include "remote/rest/RESTModule.h"
#include "remote/rest/RESTPlugins.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

using test::WaitUntil;

/// A real instance over INI files with the core remote and REST modules loaded.
class RESTTestInstance final : public TInstanceData {
 public:
  explicit RESTTestInstance(std::string root) : TInstanceData(std::move(root)) {}
  std::string GetProductName() override { return "Kestrova"; }

 protected:
  std::string ClassName() const override { return "RESTTestInstance"; }
  Ref<IConfiguration> CreateConfig() override {
    return Make<TIniFileConfiguration>(GetRootFolder() + "config");
  }
  void LoadModules() override {
    const Ref<IInstanceData> self(this);
    AddModule(As<IModule>(TCoreRemoteModule::ClassRef().Create(self)));
    AddModule(As<IModule>(TRESTModule::ClassRef().Create(self)));
    // As the application instance does once every module is loaded.
    GetFactory()->RegisterClass(IRESTPlugin::IID, TPlaylistReadRESTPlugin::ClassRef().GetFactoryClass(), 0);
  }
};

class RESTRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = test::FreeLoopbackPort();
    port2_ = test::FreeLoopbackPort();
    while (port2_ == port_)
      port2_ = test::FreeLoopbackPort();
    std::filesystem::create_directories(folder_ / "config");
    std::ofstream(folder_ / "config/remote.ini")
        << "[Remote0]\nType=REST\nPort=" << port_ << "\nUser0=admin\nPassword0=" << HashRESTPassword("p w")
        << "\nUser1=Old\nPassword1=" << ComputeRESTPasswordDigest("Old", "legacy")
        << "\nUser2=bad=name\nPassword2=x\n"
        << "[Remote1]\nType=REST\nPort=" << port2_
        << "\nAnonymousAccess=on\nUser0=u\nPassword0=" << HashRESTPassword("p") << "\n";
    instance_ = Make<RESTTestInstance>(folder_.File(""));
    recorder_ = std::make_unique<test::MessageRecorder>(Ref<IInstanceData>(instance_));
    instance_->Initialize();
    instance_->GetRemoteController()->SetActive(true);
  }
  void TearDown() override {
    instance_->Finalize();
    recorder_.reset();
    instance_ = nullptr;
  }
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (const auto& m : recorder_->Messages())
      if (m.name == "EXECUTE") out.push_back(m.params.at(0).AsString());
    return out;
  }
  bool Executed(const std::string& command) {
    return WaitUntil([&] {
      const auto c = Commands();
      return std::find(c.begin(), c.end(), command) != c.end();
    });
  }
  httplib::Client Client(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    return client;
  }

  test::TempFolder folder_;
  int port_ = 0;
  int port2_ = 0;
  Ref<RESTTestInstance> instance_;
  std::unique_ptr<test::MessageRecorder> recorder_;
};

TEST_F(RESTRemoteTest, CommandsArriveFromCurlLibcurlAndRPC) {
  // The curl program, as an operator's script would use it.
  const std::string curl =
      "curl -s -o /dev/null -u 'admin:p w' --data-urlencode 'command=PLAYER 1-1 START' "
      "http://127.0.0.1:" +
      std::to_string(port_) + "/execute";
  ASSERT_EQ(std::system(curl.c_str()), 0);
  EXPECT_TRUE(Executed("PLAYER 1-1 START"));
  recorder_->Clear();
  // Another station's RPC through the second server: its credentials go only when asked.
  instance_->GetRemoteController()->ExecuteCommand(
      "RPC http://admin:p%20w@127.0.0.1:" + std::to_string(port_) + " PLAYER 1-2 STOP");
  EXPECT_TRUE(Executed("PLAYER 1-2 STOP"));
  // A text body of another content type is split at "&" only.
  auto client = Client(port_);
  client.set_basic_auth("admin", "p w");
  auto res = client.Post("/execute", "command=PLAYER 2-1 START&flag", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");
  EXPECT_TRUE(Executed("PLAYER 2-1 START"));
}

TEST_F(RESTRemoteTest, RPCToAStationThatRefusesLogsTheURLMasked) {
  instance_->GetRemoteController()->ExecuteCommand(
      "RPC http://admin:wrongpw@127.0.0.1:" + std::to_string(port_) + " PLAYER 1-1 START");
  instance_->GetRemoteController()->ExecuteCommand("RPC onlyoneword");
  std::vector<std::string> errors;
  ASSERT_TRUE(WaitUntil([&] {
    errors.clear();
    Ref<ILogEntryList> entries = As<ILoggerEx>(instance_->GetLogger())->GetEntries();
    for (std::int32_t i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetMessage().starts_with("Error executing REST command to "))
        errors.push_back(entries->GetItem(i)->GetMessage());
    return !errors.empty();
  }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].find("wrongpw"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("admin:***@127.0.0.1:"), std::string::npos) << errors[0];
  const auto commands = Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "PLAYER 1-1 START"), 0);
}

TEST_F(RESTRemoteTest, RequestEdgeCases) {
  struct Case {
    const char* name;
    int port;  // 1: the first server (no anonymous access), 2: the second
    const char* method;
    const char* path;
    const char* user;  // nullptr: no credentials
    const char* password;
    int status;
    const char* body;  // nullptr: not checked
  };
  const Case cases[] = {
      {"no credentials", 1, "GET", "/status/onair", nullptr, nullptr, 401, nullptr},
      {"wrong password", 1, "GET", "/status/onair", "admin", "p", 401, nullptr},
      {"refused name", 1, "GET", "/status/onair", "bad=name", "x", 401, nullptr},
      {"argon2 account", 1, "GET", "/status/onair", "admin", "p w", 200, "0"},
      {"argon2 name in other case", 1, "GET", "/status/onair", "Admin", "p w", 401, nullptr},
      {"md5 account", 1, "GET", "/status/onair", "Old", "legacy", 200, "0"},
      {"md5 name in other case", 1, "GET", "/status/onair", "old", "legacy", 401, nullptr},
      {"anonymous", 2, "GET", "/status/onair", nullptr, nullptr, 200, "0"},
      {"anonymous with a wrong password", 2, "GET", "/status/onair", "u", "wrong", 401, nullptr},
      {"document routes include the extension", 1, "GET", "/status/onair.json", "admin", "p w", 404,
       "404 - not found"},
      {"GET of a POST route", 1, "GET", "/execute", "admin", "p w", 404, "404 - not found"},
      {"HEAD", 1, "HEAD", "/status/onair", "admin", "p w", 404, nullptr},
      {"HEAD unauthenticated", 1, "HEAD", "/status/onair", nullptr, nullptr, 401, nullptr},
      {"no engine", 1, "GET", "/playlist/0/content", "admin", "p w", 503, "No playout engine"},
      {"index beyond 32 bits", 1, "GET", "/playlist/99999999999/content.json", "admin", "p w", 500, nullptr},
      {"encoder plug-in absent", 1, "GET", "/encoder/summary", "admin", "p w", 404, nullptr},
  };
  for (const Case& c : cases) {
    auto client = Client(c.port == 1 ? port_ : port2_);
    if (c.user) client.set_basic_auth(c.user, c.password);
    auto res = std::string(c.method) == "HEAD" ? client.Head(c.path) : client.Get(c.path);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.body) {
      EXPECT_EQ(res->body, c.body) << c.name;
    }
    if (c.status == 500) {
      EXPECT_FALSE(res->body.empty()) << c.name;
      EXPECT_EQ(res->body.find('\n'), std::string::npos) << c.name;
    }
    if (c.status == 401) {
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"),
                "Basic realm=\"Kestrova at port " + std::to_string(c.port == 1 ? port_ : port2_) + "\"")
          << c.name;
    }
  }
  // A scheme other than Basic gets the challenge.
  auto client = Client(port_);
  auto res = client.Get("/status/onair", {{"Authorization", "Bearer abc"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = client.Get("/status/onair", {{"Authorization", "Basic !!!notbase64"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

TEST_F(RESTRemoteTest, OnAirStatusBodyLimitAndKeepAlive) {
  auto client = Client(port_);
  client.set_basic_auth("admin", "p w");
  instance_->GetRemoteController()->ExecuteCommand("ON AIR");
  ASSERT_TRUE(WaitUntil([&] {
    auto res = client.Get("/status/onair");
    return res && res->body == "1";
  }));
  auto res = client.Post("/execute", std::string(TRESTRemote::kMaxBodyBytes + 1, 'a'), "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  // One connection carries many requests.
  auto keep = Client(port_);
  keep.set_basic_auth("admin", "p w");
  for (int i = 0; i < 20; ++i) {
    auto r = keep.Get("/status/onair");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Connection") == "close", false);
  }
}

TEST_F(RESTRemoteTest, ASecondServerOnATakenPortIsRefusedInsteadOfSharingIt) {
  // Two remotes configured on one port (or a second program on the same machine): the second
  // may not listen beside the first and take a share of its connections.
  TearDown();
  std::ofstream(folder_ / "config/remote.ini")
      << "[Remote0]\nType=REST\nPort=" << port_ << "\nUser0=admin\nPassword0=" << HashRESTPassword("p w")
      << "\n[Remote1]\nType=REST\nPort=" << port_ << "\nAnonymousAccess=on\n";
  instance_ = Make<RESTTestInstance>(folder_.File(""));
  recorder_ = std::make_unique<test::MessageRecorder>(Ref<IInstanceData>(instance_));
  instance_->Initialize();
  instance_->GetRemoteController()->SetActive(true);
  int refused = 0;
  Ref<ILogEntryList> entries = As<ILoggerEx>(instance_->GetLogger())->GetEntries();
  for (std::int32_t i = 0; i < entries->GetCount(); ++i)
    if (entries->GetItem(i)->GetMessage().ends_with("REST server cannot listen on port " +
                                                    std::to_string(port_)))
      ++refused;
  EXPECT_EQ(refused, 1);
  // Every request reaches the first one, which asks for a login.
  auto client = Client(port_);
  for (int i = 0; i < 10; ++i) {
    auto res = client.Get("/status/onair");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
}

TEST_F(RESTRemoteTest, PythonHttpClientPostsACommand) {
  const std::string script =
      "import http.client, base64, urllib.parse\n"
      "c = http.client.HTTPConnection('127.0.0.1', " +
      std::to_string(port_) +
      ")\n"
      "auth = base64.b64encode(b'admin:p w').decode()\n"
      "body = urllib.parse.urlencode({'command': 'PLAYER 1-1 START'})\n"
      "c.request('POST', '/execute', body, {'Authorization': 'Basic ' + auth,"
      " 'Content-Type': 'application/x-www-form-urlencoded'})\n"
      "r = c.getresponse()\n"
      "assert r.status == 200 and r.read() == b'ok', r.status\n";
  const std::string file = folder_.File("post.py");
  std::ofstream(file) << script;
  ASSERT_EQ(std::system(("python3 " + file).c_str()), 0);
  EXPECT_TRUE(Executed("PLAYER 1-1 START"));
}

TEST_F(RESTRemoteTest, ActionReadsOldPasswordFormsAndDrivesTheOtherStation) {
  struct Case {
    const char* children;
    int port;
    const char* password;
  } cases[] = {
      {"<Hostname>h</Hostname><Password>plain</Password>", 9300, "plain"},
      {"<Port>nonsense</Port><Password>base64:cGx1cyBzaWdu</Password>", 9300, "plus sign"},
      {"<Port>81</Port><Port>82</Port>", 82, ""},
  };
  for (const Case& c : cases) {
    auto action = Make<TRESTExecuteCommandAction>(Ref<IInstanceData>(instance_));
    Ref<IXMLDocument> document =
        LoadXMLDocumentFromString(std::string("<Action>") + c.children + "<Command>X</Command></Action>");
    As<IPersistentListItem>(Ref<IInterface>(static_cast<IRESTExecuteCommandAction*>(action.get())))
        ->LoadFromXML(document->DocumentElement());
    EXPECT_EQ(action->GetPort(), c.port) << c.children;
    EXPECT_EQ(action->GetPassword(), c.password) << c.children;
    EXPECT_EQ(action->GetCommand(), "X");
    if (*c.password) {
      // Written back protected, and read back the same.
      Ref<IXMLDocument> out = CreateXMLDocument();
      XMLNode element =
          As<IPersistentListItem>(Ref<IInterface>(static_cast<IRESTExecuteCommandAction*>(action.get())))
              ->SaveAsXML(out);
      const std::string stored = element.ChildByName("Password").Text();
      EXPECT_TRUE(stored.starts_with("kxenc1:")) << stored;
      EXPECT_EQ(instance_->GetConfig()->RevealSecret(stored), c.password);
    }
  }
  auto action = Make<TRESTExecuteCommandAction>(Ref<IInstanceData>(instance_));
  action->SetHostname("127.0.0.1");
  action->SetPort(port_);
  action->SetUser("admin");
  action->SetPassword("p w");
  action->SetCommand("PLAYER 1-1 START");
  action->Execute(0, 0);
  EXPECT_TRUE(Executed("PLAYER 1-1 START"));
  action->SetPassword("wrong");
  EXPECT_THROW(action->Execute(0, 0), EHTTPError);
}

TEST(RESTFormatTest, ExtensionThenAcceptWeights) {
  struct Case {
    const char* document;
    const char* accept;
    TRESTFormat format;
    const char* resource;
  } cases[] = {
      {"/playlist/0/content", "text/html, application/json;q=0.5, application/xml;q=0.4", rfJSON,
       "/playlist/0/content"},
      {"/playlist/0/content", "application/xml;q=0.1, application/json;q=0.1", rfXML, "/playlist/0/content"},
      {"/playlist/0/content", "text/html, application/json; q=0.5", rfJSON, "/playlist/0/content"},
      {"/playlist/0/content", "application/json;q=0, text/plain", rfJSON, "/playlist/0/content"},
      {"/playlist/0/content", "application/json;q=abc, text/xml;q=0.001", rfXML, "/playlist/0/content"},
      {"/playlist/0/content", "Application/JSON", rfUnspecified, "/playlist/0/content"},
      {"/playlist/0/content.xml", "application/json", rfXML, "/playlist/0/content"},
      {"/playlist/0/content.json", "", rfJSON, "/playlist/0/content"},
      {"/playlist/0/content.txt", "application/json", rfJSON, "/playlist/0/content"},
      {"/playlist/0/content.txt", "", rfUnspecified, "/playlist/0/content"},
  };
  for (const Case& c : cases) {
    std::string resource;
    TRESTFormat format = RESTFormatFromExtension(c.document, resource);
    if (format == rfUnspecified && *c.accept) format = RESTFormatFromAccept(c.accept);
    EXPECT_EQ(format, c.format) << c.document << " / " << c.accept;
    EXPECT_EQ(resource, c.resource) << c.document;
  }
}

// Pollers that reconnect at once all wait for the first Argon2 check; the ones that waited take
// its success, but only for the same password: a wrong one among them still fails.
TEST(RESTAccountCheckerTest, ConnectionsArrivingTogetherShareOneSuccessButNotAWrongPassword) {
  TRESTAccountChecker checker;
  const std::string users = "admin=" + HashRESTPassword("p w");
  std::atomic<int> right{0}, wrongAccepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&, i] {
      if (i % 4 == 3)
        wrongAccepted += checker.Check(users, "admin", "p x") ? 1 : 0;
      else
        right += checker.Check(users, "admin", "p w") ? 1 : 0;
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(right.load(), 9);
  EXPECT_EQ(wrongAccepted.load(), 0);
  EXPECT_FALSE(checker.Check(users, "admin", "p x")) << "a cached success is not a wrong password's";
  EXPECT_FALSE(checker.Check("admin=" + HashRESTPassword("new"), "admin", "p w"))
      << "a changed account list drops the cached success";
}

}  // namespace
}  // namespace kes
