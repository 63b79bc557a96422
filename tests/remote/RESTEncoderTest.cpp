#include <gtest/gtest.h>
#include <httplib.h>

#include "core/factory/Factory.h"
#include "core/module/ModuleList.h"
#include "remote/rest/RESTPlugins.h"
#include "remote/rest/RESTRemote.h"
#include "tests/support/FakeStreaming.h"
#include "tests/support/ServerSupport.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

/// A REST server with only the encoder plug-in, over a fake streaming module of two connections.
class RESTEncoderTest : public ::testing::Test {
 protected:
  RESTEncoderTest() {
    instance_->SetFactory(&factory_);
    factory_.RegisterClass(IRESTPlugin::IID, TEncoderRESTPlugin::ClassRef().GetFactoryClass(), 0);
    auto a = Make<test::FakeEncoderConnection>(data_);
    a->Set("Icecast \xC3\xA9t\xC3\xA9", ecsConnected, 5);
    auto b = Make<test::FakeEncoderConnection>(data_);
    b->Set("Aircheck", ecsError, 2);
    b->SetEnabled(false);
    connections_->Add(Ref<IInterface>(static_cast<IEncoderConnection*>(a.get())));
    connections_->Add(Ref<IInterface>(static_cast<IEncoderConnection*>(b.get())));
    encoder_ = Make<test::FakeStreamingEncoder>(instance_.get(), connections_);
    encoder_->connected_ = true;
    module_->SetEncoder(encoder_);
    modules_->Add(Ref<IModule>(module_));
    instance_->SetModules(modules_);
    port_ = test::FreeLoopbackPort();
    remote_ = Make<TRESTRemote>(data_);
    remote_->SetPort(static_cast<std::uint16_t>(port_));
    remote_->SetAnonymousAccess(true);
    remote_->SetActive(true);
  }
  ~RESTEncoderTest() override {
    remote_->SetActive(false);
    remote_ = nullptr;
    module_->SetEncoder(nullptr);
    instance_->SetModules(nullptr);
    instance_->SetFactory(nullptr);
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  Ref<test::FakeEncoderConnectionList> connections_ = Make<test::FakeEncoderConnectionList>(data_);
  Ref<test::FakeStreamingEncoder> encoder_;
  Ref<test::TFakeStreamingModule> module_ = Make<test::TFakeStreamingModule>(data_);
  Ref<TModuleList> modules_ = Make<TModuleList>();
  int port_ = 0;
  Ref<TRESTRemote> remote_;
};

TEST_F(RESTEncoderTest, Routes) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/encoder/connected", 200, "1"},
      {"GET", "/encoder/listeners", 200, "7"},
      {"GET", "/encoder/connection/0/name", 200, "Icecast \xC3\xA9t\xC3\xA9"},
      {"GET", "/encoder/connection/1/enabled", 200, "0"},
      {"GET", "/encoder/connection/1/connected", 200, "0"},
      {"GET", "/encoder/connection/1/listeners", 200, "2"},
      {"GET", "/encoder/connection/0/summary.json", 200,
       "{\n  \"Name\": \"Icecast \\u00e9t\\u00e9\",\n  \"Enabled\": true,\n  \"Connected\": true,\n"
       "  \"Listeners\": 5\n}"},
      {"GET", "/encoder/connection/2/name", 500, nullptr},
      {"GET", "/encoder/connection/99999999999/name", 500, nullptr},
      {"GET", "/encoder/connected.json", 404, "404 - not found"},
      {"POST", "/encoder/connected", 404, "404 - not found"},
      {"GET", "/encoder/streamtitle", 404, "404 - not found"},
  };
  httplib::Client client("127.0.0.1", port_);
  for (const Case& c : cases) {
    auto res = std::string(c.method) == "GET" ? client.Get(c.path) : client.Post(c.path, "", "text/plain");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(res->body, c.body) << c.path;
    }
  }
  auto summary = client.Get("/encoder/summary", {{"Accept", "application/xml"}});
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->get_header_value("Content-Type"), "application/json");
  const auto object = nlohmann::json::parse(summary->body);
  EXPECT_EQ(object["Connections"].size(), 2u);
  EXPECT_EQ(object["Connected"], true);
  EXPECT_EQ(object["Listeners"], 7);

  for (const char* immediately : {"true", "1"}) {
    auto res =
        client.Post("/encoder/streamtitle", httplib::Params{{"title", "Song"}, {"immediately", immediately}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "ok");
  }
  const auto titles = connections_->Titles();
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0], std::make_pair(std::string("Song"), false));
  EXPECT_EQ(titles[1], std::make_pair(std::string("Song"), true));
}

}  // namespace
}  // namespace kes
