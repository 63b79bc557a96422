#include "core/net/HttpClient.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/net/HttpThread.h"
#include "core/tools/URLTools.h"
#include "tests/support/TestInstance.h"
#include "tests/support/Wait.h"

namespace kes {
namespace {

/// A cpp-httplib server on a loopback port of its own, in its own thread.
class TestServer {
 public:
  TestServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& Server() { return server_; }
  std::string URL(const std::string& userInfo, const std::string& path) const {
    return "http://" + userInfo + "127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

/// A loopback socket that accepts connections (the kernel's backlog) and never answers.
class SilentSocket {
 public:
  SilentSocket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentSocket() { ::close(fd_); }
  std::string URL() const { return "http://u:secret@127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(HttpClientTest, IdleTimeOutEndsARequestToAServerThatNeverAnswers) {
  SilentSocket silent;
  auto instance = Make<test::TestInstance>();
  instance->Config().WriteInteger(ccMain, "Options", "HTTPTimeout", 2000);
  TIdHTTPEx client{Ref<IInstanceData>(instance)};
  ASSERT_EQ(client.GetTimeout(), 2000);
  const auto start = std::chrono::steady_clock::now();
  try {
    client.Get(silent.URL());
    FAIL() << "no time-out";
  } catch (const EHTTPError& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("u:***@"), std::string::npos) << text;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(2000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
}

TEST(HttpClientTest, SlowButSteadyRepliesAreNoTimeOut) {
  TestServer server;
  // Six bytes 400 ms apart: longer than the time-out in total, never idle for that long.
  server.Server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 6) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      sink.write("x", 1);
      return true;
    });
  });
  TIdHTTPEx client(1000);
  EXPECT_EQ(client.Get(server.URL("", "/slow")), "xxxxxx");
}

TEST(HttpClientTest, CredentialsGoOnlyToAServerThatAsksForBasic) {
  TestServer server;
  std::vector<std::string> seen;
  std::mutex mutex;
  auto record = [&](const httplib::Request& req) {
    std::lock_guard lock(mutex);
    seen.push_back(req.get_header_value("Authorization"));
  };
  server.Server().Get("/open", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("open", "text/plain");
  });
  server.Server().Post("/guarded", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (req.get_header_value("Authorization") != "Basic dTpwIHc=") {  // "u:p w"
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
      return;
    }
    res.set_content(req.get_param_value("command"), "text/plain");
  });
  TIdHTTPEx client;
  EXPECT_EQ(client.Get(server.URL("u:p%20w@", "/open")), "open");
  EXPECT_EQ(client.Post(server.URL("u:p%20w@", "/guarded"), {{"command", "PLAYER 1-1 START&x=1"}}),
            "PLAYER 1-1 START&x=1");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "") << "sent to a server that did not ask";
  EXPECT_EQ(seen[1], "");
  EXPECT_EQ(seen[2], "Basic dTpwIHc=");
}

TEST(HttpClientTest, ErrorStatusesAndRedirectsAreNotFollowed) {
  TestServer server;
  server.Server().Get("/moved",
                      [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target"); });
  std::atomic<int> targetHits{0};
  server.Server().Get("/target", [&](const httplib::Request&, httplib::Response& res) {
    ++targetHits;
    res.set_content("target", "text/plain");
  });
  server.Server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("boom", "text/plain");
  });
  TIdHTTPEx client;
  EXPECT_NE(client.Get(server.URL("", "/moved")), "target");
  EXPECT_EQ(client.GetResponseCode(), 302);
  EXPECT_EQ(targetHits.load(), 0);
  for (const std::string path : {"/broken", "/missing"}) {
    try {
      client.Get(server.URL("admin:hunter2@", path));
      FAIL() << path;
    } catch (const EHTTPError& e) {
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
    }
  }
}

TEST(HttpClientTest, AFailedWorkerWritesExactlyOneLogEntry) {
  auto instance = Make<test::TestInstance>();
  {
    THTTPGetThread worker(Ref<IInstanceData>(instance), "http://u:pw@127.0.0.1:1/");
    worker.WaitFor();
    EXPECT_EQ(worker.GetResult(), "");
  }
  THTTPAutoFreeGetThread::Start(Ref<IInstanceData>(instance), "http://u:pw@127.0.0.1:1/x");
  EXPECT_TRUE(test::WaitUntil([&] { return instance->Logger().Entries().size() >= 2; }));
  EXPECT_TRUE(THTTPThread::AbortAndAwait(instance.get(), 5000));
  const auto entries = instance->Logger().Entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.category, lcError);
    EXPECT_TRUE(entry.text.starts_with("HTTP call failed: ")) << entry.text;
    EXPECT_EQ(entry.text.find("pw@"), std::string::npos) << entry.text;
  }
}

TEST(HttpClientTest, AbortAndAwaitEndsRunningWorkersSilently) {
  SilentSocket silent;
  auto instance = Make<test::TestInstance>();
  THTTPPostThread::StartAutoFree(Ref<IInstanceData>(instance), silent.URL(), {{"a", "b"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(THTTPThread::AbortAndAwait(instance.get(), 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(instance->Logger().Entries().size(), 0u);
}

TEST(URLToolsTest, MasksThePasswordOfURLsOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://u:p@h:1/x", "http://u:***@h:1/x"},
      {"http://h/x?a=u:p@b", "http://h/x?a=u:p@b"},
      {"http://user@h/", "http://user@h/"},
      {"/music/a:b@c.mp3", "/music/a:b@c.mp3"},
      {"dbserver://id:pa@ss@h/f", "dbserver://id:***@h/f"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MaskURLUserInfo(c.in), c.out) << c.in;
}

TEST(URLToolsTest, MasksThePasswordsOfEveryURLInAText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"EXECUTE 0000000000000000 RPC http://user:password@host/x",
       "EXECUTE 0000000000000000 RPC http://user:***@host/x"},
      {"two: ftp://a:b@h/ and 'https://c:d@e:81/p?q=r:s@t'",
       "two: ftp://a:***@h/ and 'https://c:***@e:81/p?q=r:s@t'"},
      {"any scheme: rtsp://cam:pw@10.0.0.1/live", "any scheme: rtsp://cam:***@10.0.0.1/live"},
      {"PLAY dbserver://id:pa@ss@h:9300/12 now", "PLAY dbserver://id:***@h:9300/12 now"},
      {"no password: http://user@h/ mail a:b@c http://h/x?a=u:p@b",
       "no password: http://user@h/ mail a:b@c http://h/x?a=u:p@b"},
      {"://u:p@h and : plain", "://u:p@h and : plain"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MaskURLPasswordsInText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kes
