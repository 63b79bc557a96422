#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/remote/ClientList.h"
#include "core/remote/RemoteController.h"
#include "core/tools/XmlTools.h"
#include "playout/control/PlaybackControl.h"
#include "playout/engine/PlaybackEngine.h"
#include "tests/playout/PlayoutTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace kes::test {

/// A playout test instance (PlayoutTestBase) with what an engine needs around it: a root folder,
/// the real remote controller and client list, and settings in memory. Engines made here are
/// finalised and waited for before the base stops the dispatcher. The test thread drives the
/// clock; controls answer in their own threads, the engine in the dispatch thread.
class EngineTestBase : public PlayoutTestBase, public ::testing::Test {
 protected:
  EngineTestBase() {
    instance_->SetRootFolder(root_.File(""));
    std::filesystem::create_directories(root_ / "config");
    instance_->SetRemoteController(Make<TRemoteController>(data_));
    instance_->SetClients(Make<TClientList>());
    // Decks that load items by themselves would change the desktop at their own time; tests that
    // want it switch it on again.
    for (int playlist = 0; playlist < 4; ++playlist)
      for (int deck = 0; deck < 2; ++deck)
        Set("Player" + std::to_string(playlist) + "_" + std::to_string(deck), "AutoLoad", "off");
  }
  ~EngineTestBase() override {
    for (const Ref<TPlaybackEngine>& engine : engines_)
      engine->Finalize();
    engines_.clear();
    EXPECT_TRUE(PlaybackControlThreadsGone());
    instance_->Dispatcher().Stop();
    instance_->SetClients(nullptr);
    instance_->SetRemoteController(nullptr);
  }

  /// Returns once the dispatch thread has handled every message posted to default queues before.
  void Settle() {
    std::atomic<bool> done{false};
    TDefaultMessageQueue probe(data_, "SettleProbe");
    probe.SetHandler([&](const Ref<IBaseMessage>&) { done = true; });
    instance_->Dispatcher().PostMessage(probe.GetHandle(), MakeMessage("SETTLE", 0));
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
  }
  /// Writes a setting of the main category.
  void Set(const std::string& section, const std::string& key, const std::string& value) {
    instance_->GetConfig()->WriteString(ccMain, section, key, value);
  }
  /// An initialised engine with the settings as they stand.
  Ref<TPlaybackEngine> NewEngine() {
    Ref<TPlaybackEngine> engine = Make<TPlaybackEngine>(data_);
    engine->Initialize();
    engines_.push_back(engine);
    return engine;
  }
  /// An initialised engine with `playlists` playlists and the cart wall on or off.
  Ref<TPlaybackEngine> NewEngine(std::int32_t playlists, bool cartwall) {
    Set("General", "PlaylistCount", std::to_string(playlists));
    Set("Cartwall", "Enabled", cartwall ? "on" : "off");
    return NewEngine();
  }
  static TPlaybackControl& Control(const Ref<TPlaybackEngine>& engine, std::int32_t index) {
    return dynamic_cast<TPlaybackControl&>(*engine->GetPlaybackControl(index));
  }
  /// Appends file items named `names` (10 s, start-next at 8 s) to a playlist in one update.
  void AddSongs(const Ref<TPlaybackEngine>& engine, std::int32_t index,
                const std::vector<std::string>& names) {
    TPlaybackControl& control = Control(engine, index);
    Updating(control, [&] {
      for (const std::string& name : names)
        control.Add(Ref<IInterface>(static_cast<IPlaylistItem*>(FileItem(name, 10, 8).get())));
    });
  }
  /// The titles of a playlist's items in order.
  static std::vector<std::string> Titles(const Ref<TPlaybackEngine>& engine, std::int32_t index) {
    TPlaybackControl& control = Control(engine, index);
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < control.GetCount(); ++i)
      titles.push_back(control.GetItem(i)->GetTitle());
    return titles;
  }
  /// The desktop the engine would save, as text.
  static std::string DesktopText(const Ref<TPlaybackEngine>& engine, bool asTemplate) {
    const Ref<IXMLDocument> document = CreateXMLDocument();
    document->SetDocumentElement(engine->SaveAsXML(document, asTemplate));
    return SaveXMLToUTF8String(document, ofIndent);
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  /// The names of the root's element children, in order.
  static std::vector<std::string> ChildNames(const std::filesystem::path& desktop) {
    std::vector<std::string> names;
    for (const XMLNode& child : LoadXMLDocument(desktop)->DocumentElement().ChildNodes())
      names.push_back(child.NodeName());
    return names;
  }
  std::size_t LogCount(TLogCategory category, const std::string& text) {
    std::size_t count = 0;
    for (const auto& entry : instance_->Logger().Entries())
      if (entry.category == category && entry.text == text) ++count;
    return count;
  }

  TempFolder root_{"kes-engine"};
  std::vector<Ref<TPlaybackEngine>> engines_;
};

}  // namespace kes::test
