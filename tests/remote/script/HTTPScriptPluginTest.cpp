#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/net/HttpThread.h"
#include "remote/rest/RESTAccounts.h"
#include "remote/script/HTTPScriptPlugin.h"
#include "tests/remote/script/RemoteScriptTestSupport.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/Wait.h"

namespace kes::test {
namespace {

using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

/// Pascal text of a string literal.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text)
    out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

/// What a script run that another thread stopped gave: its error text and how long it ran.
struct StoppedRun {
  std::string error;
  std::chrono::steady_clock::duration took;
};

/// Runs `host` and requests its stop once `server` has seen the first request.
StoppedRun RunAndStopAtFirstRequest(TKestrovaScript& host, RecordingHttpServer& server) {
  std::thread stopper([&] {
    server.WaitForRequests(1, test::kPatience);
    host.RequestStop();
  });
  const auto started = std::chrono::steady_clock::now();
  StoppedRun run;
  try {
    host.ExecuteScript();
  } catch (const EScriptError& e) {
    run.error = e.what();
  }
  stopper.join();
  run.took = std::chrono::steady_clock::now() - started;
  return run;
}

class HTTPScriptTest : public RemoteScriptTest {
 protected:
  void SetUp() override { Start(""); }
  void TearDown() override {
    // No worker of this test may outlive its instance.
    EXPECT_TRUE(THTTPThread::AbortAndAwait(instance_.get(), 10000));
    RemoteScriptTest::TearDown();
  }
  Texts Errors() { return instance_->Logged(TLogCategory::lcError); }
};

TEST_F(HTTPScriptTest, PostSendsOneFieldALineAndAnswersTheBody) {
  RecordingHttpServer server;
  server.SetBody("thanks", "text/plain");
  EXPECT_EQ(Run("begin SystemLog(HTTPPost(" + Quoted(server.URL("/form")) + ", 'a=1'#13#10'b=2')); end."),
            "ok");
  EXPECT_EQ(Logged(), Texts{"thanks"});
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "a=1&b=2");
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
}

TEST_F(HTTPScriptTest, TheURLIsEncodedWherePathOrQueryHoldBlanks) {
  RecordingHttpServer server;
  struct Case {
    std::string written, sent;
  };
  const Case cases[] = {{"/now playing/a b.txt?title=x y", "/now%20playing/a%20b.txt?title=x%20y"},
                        {"/plain?a=1&b=%41", "/plain?a=1&b=%41"},
                        {"/t\xC3\xA4st#part", "/t%C3%A4st"}};
  for (const Case& c : cases)
    EXPECT_EQ(Run("begin HTTPGet(" + Quoted(server.URL(c.written)) + "); end."), "ok") << c.written;
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].target, cases[i].sent);
  EXPECT_EQ(PrepareScriptURL("http://u:p w@h:1/a b#frag ment"), "http://u:p w@h:1/a%20b#frag ment");
}

TEST_F(HTTPScriptTest, FailuresReachTheScriptWithThePasswordMasked) {
  RecordingHttpServer server;
  server.RequireBasic("user", "right");
  const std::string wrong = Run("begin HTTPGet(" + Quoted(server.URL("/x", "user:secret@")) + "); end.");
  EXPECT_NE(wrong.find("HTTP error 401 from http://user:***@127.0.0.1:"), std::string::npos) << wrong;
  EXPECT_EQ(wrong.find("secret"), std::string::npos) << wrong;
  EXPECT_EQ(Run("begin HTTPGet(" + Quoted(server.URL("/x", "user:right@")) + "); end."), "ok");
  EXPECT_EQ(server.Requests().back().authorization.rfind("Basic ", 0), 0u);

  const std::string unparsed = Run("begin HTTPGet('http://user:secret@[::1'); end.");
  EXPECT_NE(unparsed.find("HTTP request to http://user:***@"), std::string::npos) << unparsed;
  EXPECT_EQ(unparsed.find("secret"), std::string::npos) << unparsed;
}

TEST_F(HTTPScriptTest, AReplyThatIsNoUTF8ComesAsItsBytes) {
  RecordingHttpServer server;
  server.SetBody(std::string("\xFF\x01", 2), "application/octet-stream");
  EXPECT_EQ(
      Run("var s: string; begin s := HTTPGet(" + Quoted(server.URL("/b")) +
          "); SystemLog(IntToStr(Length(s)) + ' ' + IntToStr(Ord(s[1])) + ' ' + IntToStr(Ord(s[2]))); end."),
      "ok");
  EXPECT_EQ(Logged(), Texts{"2 255 1"});
}

TEST_F(HTTPScriptTest, AnAsynchronousCallReturnsAtOnceAndLogsItsFailureMasked) {
  const int closed = FreeLoopbackPort();
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(closed) + "/x";
  EXPECT_EQ(Run("begin HTTPGetAsync(" + Quoted(url) + "); SystemLog('returned'); end."), "ok");
  EXPECT_EQ(Logged(), Texts{"returned"});
  ASSERT_TRUE(WaitUntil([&] { return !Errors().empty(); }, 10s));
  ASSERT_TRUE(THTTPThread::AbortAndAwait(instance_.get(), 10000));
  const Texts errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("HTTP call failed: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("user:***@"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[0].find("secret"), std::string::npos) << errors[0];
}

TEST_F(HTTPScriptTest, AsynchronousCallsRunThirtyTwoAtOnceAndAllArrive) {
  RecordingHttpServer server(64);  // would answer twice as many at once
  server.SetDelay(1s);
  EXPECT_EQ(Run("var i: integer; begin\n"
                "  for i := 1 to 50 do HTTPGetAsync(" +
                Quoted(server.URL("/get")) +
                " + '?n=' + IntToStr(i));\n"
                "  for i := 1 to 50 do HTTPPostAsync(" +
                Quoted(server.URL("/post")) +
                ", 'n=' + IntToStr(i));\n"
                "end."),
            "ok");
  ASSERT_TRUE(server.WaitForRequests(100, 30s));
  EXPECT_LE(server.MaxInFlight(), THTTPThread::kMaxQueuedWorkers);
  EXPECT_GE(server.MaxInFlight(), 2u);
  ASSERT_TRUE(THTTPThread::AbortAndAwait(instance_.get(), 10000));
  // Every request came once. (Their order at the server says little: connections beyond the
  // listener's backlog are taken after the kernel's retry.)
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 100u);
  std::set<std::string> all;
  for (const auto& r : requests)
    all.insert(r.method + " " + r.target + " " + r.body);
  EXPECT_EQ(all.size(), 100u);
  EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(HTTPScriptTest, ABacklogOverAThousandIsLoggedOnce) {
  RecordingHttpServer server(64);
  server.SetDelay(3s);
  EXPECT_EQ(
      Run("var i: integer; begin for i := 1 to 1100 do HTTPGetAsync(" + Quoted(server.URL("/b")) + "); end."),
      "ok");
  EXPECT_EQ(instance_->Logged(TLogCategory::lcWarning),
            Texts{"More than 1000 HTTP requests are waiting for a free worker"});
  // The instance's end drops the waiting requests and stops the running ones.
  ASSERT_TRUE(THTTPThread::AbortAndAwait(instance_.get(), 10000));
  EXPECT_LE(server.Requests().size(), 2 * THTTPThread::kMaxQueuedWorkers);
}

TEST_F(HTTPScriptTest, AStopEndsAWaitingCall) {
  RecordingHttpServer server;
  server.SetDelay(8s);
  auto host = Compiled("begin HTTPGet(" + Quoted(server.URL("/slow")) + "); SystemLog('after'); end.");
  const StoppedRun run = RunAndStopAtFirstRequest(*host, server);
  EXPECT_LT(run.took, 6s) << "the call waited for the server";
  EXPECT_NE(run.error.find("Script stopped"), std::string::npos) << run.error;
  EXPECT_TRUE(Logged().empty());
}

/// The project's REST server on a free loopback port in the same instance.
class RESTScriptTest : public RemoteScriptTest {
 protected:
  void SetUp() override {
    port_ = FreeLoopbackPort();
    Start("[Remote0]\nType=REST\nPort=" + std::to_string(port_) +
          "\nUser0=admin\nPassword0=" + HashRESTPassword("pw") + "\n");
  }
  std::string URL(const std::string& userInfo) {
    return "http://" + userInfo + "127.0.0.1:" + std::to_string(port_);
  }
  int port_ = 0;
};

TEST_F(RESTScriptTest, ACommandReachesTheServerAndRefusedCredentialsRaise) {
  MessageRecorder recorder{Ref<IInstanceData>(instance_)};
  EXPECT_EQ(Run("begin RESTExecuteCommand(" + Quoted(URL("admin:pw@")) + ", ''); SystemLog('sent'); end."),
            "ok");
  EXPECT_EQ(Run("begin RESTExecuteCommand(" + Quoted(URL("admin:pw@")) + ", 'SYSTEMLOG via rest'); end."),
            "ok");
  ASSERT_TRUE(recorder.WaitFor("EXECUTE"));
  Texts executed;
  for (const auto& m : recorder.Messages())
    if (m.name == "EXECUTE") executed.push_back(m.params.at(0).AsString());
  EXPECT_EQ(executed, Texts{"SYSTEMLOG via rest"}) << "the empty command executed something";

  const std::string refused = Run("begin RESTExecuteCommand(" + Quoted(URL("admin:wrong@")) + ", 'X'); end.");
  EXPECT_NE(
      refused.find("HTTP error 401 from http://admin:***@127.0.0.1:" + std::to_string(port_) + "/execute"),
      std::string::npos)
      << refused;
  EXPECT_EQ(refused.find("wrong"), std::string::npos) << refused;
}

TEST_F(RESTScriptTest, AStopEndsAWaitingCommand) {
  RecordingHttpServer slow;
  slow.SetDelay(8s);
  auto host = Compiled("begin RESTExecuteCommand(" + Quoted(slow.URL("")) + ", 'X'); end.");
  const StoppedRun run = RunAndStopAtFirstRequest(*host, slow);
  EXPECT_LT(run.took, 6s);
  EXPECT_NE(run.error.find("Script stopped"), std::string::npos) << run.error;
}

}  // namespace
}  // namespace kes::test
