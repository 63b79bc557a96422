#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "core/tools/XmlTools.h"
#include "remote/rest/RESTPlugins.h"
#include "remote/rest/RESTRemote.h"
#include "tests/playout/control/ControlTestSupport.h"
#include "tests/support/FakeEngine.h"
#include "tests/support/ServerSupport.h"

namespace kes {
namespace {

/// A REST server (anonymous access) over a real playback control behind a fake engine.
class RESTPlaylistTest : public test::ControlTestBase, public ::testing::Test {
 protected:
  RESTPlaylistTest() {
    factory_.RegisterClass(IRESTPlugin::IID, TPlaylistReadRESTPlugin::ClassRef().GetFactoryClass(), 0);
    control_ = Make<TPlaybackControl>(data_, 0);
    instance_->SetEngine(Make<test::FakeEngine>(data_, std::vector<Ref<IPlaybackControl>>{control_}));
    port_ = test::FreeLoopbackPort();
    remote_ = Make<TRESTRemote>(data_);
    remote_->SetPort(static_cast<std::uint16_t>(port_));
    remote_->SetAnonymousAccess(true);
    remote_->SetActive(true);
  }
  ~RESTPlaylistTest() override {
    remote_->SetActive(false);
    remote_ = nullptr;
    instance_->SetEngine(nullptr);
    ReleaseControl();
  }
  httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port_);
    return client.Get(path, headers);
  }

  int port_ = 0;
  Ref<TRESTRemote> remote_;
};

TEST_F(RESTPlaylistTest, ContentInJSONAndXML) {
  // Two decks: the third item is in none.
  StartAutomation({FileItem("first.mp3", 60), FileItem("second.mp3", 30), FileItem("third.mp3", 30)});
  ASSERT_TRUE(Reaches(0, control_->GetItem(0), TPlayerState::psPlaying));

  auto json =
      Get("/playlist/0/content", {{"Accept", "text/html, application/json;q=0.5, application/xml;q=0.4"}});
  ASSERT_TRUE(json);
  ASSERT_EQ(json->status, 200) << json->body;
  EXPECT_EQ(json->get_header_value("Content-Type"), "application/json");
  const auto object = nlohmann::json::parse(json->body);
  ASSERT_TRUE(object["Version"].is_number());
  ASSERT_EQ(object["Items"].size(), 3u);
  const auto& first = object["Items"][0];
  EXPECT_EQ(first["Title"], "first.mp3");
  EXPECT_EQ(first["State"], "playing");
  EXPECT_EQ(first["ID"].get<std::string>().size(), 16u);
  EXPECT_TRUE(first.contains("PlaybackPosition"));
  EXPECT_EQ(first["PlaybackEnd"], "00:01:00.000");
  const auto& third = object["Items"][2];
  EXPECT_EQ(third["Title"], "third.mp3");
  EXPECT_EQ(third["State"], "none");
  EXPECT_FALSE(third.contains("PlaybackPosition"));
  EXPECT_FALSE(third["Time"].get<std::string>().empty());

  auto xml = Get("/playlist/0/content.xml", {{"Accept", "application/json"}});
  ASSERT_TRUE(xml);
  ASSERT_EQ(xml->status, 200);
  EXPECT_TRUE(xml->body.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << xml->body.substr(0, 60);
  Ref<IXMLDocument> document = LoadXMLDocumentFromString(xml->body);
  XMLNode root = document->DocumentElement();
  EXPECT_EQ(root.NodeName(), "Playlist");
  const auto items = root.ChildNodes();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].GetAttribute("State"), "playing");
  EXPECT_EQ(items[0].GetAttribute("Player"), "0");
  EXPECT_EQ(items[0].GetAttribute("PlaybackEnd"), "600000000");
  EXPECT_FALSE(items[2].HasAttribute("PlaybackPosition"));
  EXPECT_FALSE(items[2].HasAttribute("Player"));

  for (const char* path : {"/playlist/1/content", "/playlist/4294967296/content"}) {
    auto bad = Get(path);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 500) << path;
    EXPECT_EQ(bad->body.find('\n'), std::string::npos) << path;
  }
  EXPECT_EQ(control_->GetCount(), 3);
}

}  // namespace
}  // namespace kes
