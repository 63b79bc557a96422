#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/interfaces/ICartWall.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/model/UpdateObject.h"
#include "core/object/Exceptions.h"

namespace kes::test {

/// An engine for tests of what only reaches playlists through it (actions, events): it has a
/// number of playlists, each optionally backed by a real playback control the test made, and
/// refuses the desktop operations. Any thread; it holds its controls.
class FakeEngine final : public TUpdateObject, public virtual IEngine, public virtual IEngineInfo {
 public:
  /// `playlists` playlists without controls behind them.
  FakeEngine(Ref<IInstanceData> instance, std::int32_t playlists)
      : TUpdateObject(std::move(instance)), playlists_(playlists) {}
  /// One playlist per control, in index order.
  FakeEngine(Ref<IInstanceData> instance, std::vector<Ref<IPlaybackControl>> controls)
      : TUpdateObject(std::move(instance)),
        playlists_(static_cast<std::int32_t>(controls.size())),
        controls_(std::move(controls)) {}

  std::int32_t GetPlaybackControlCount() override { return playlists_; }
  std::int32_t GetPlayerCount(std::int32_t index) override {
    return index >= 0 && index < static_cast<std::int32_t>(controls_.size())
               ? controls_[index]->GetPlayerCount()
               : 2;
  }
  std::int32_t GetCartPlayerCount() override { return 0; }
  Ref<IPlaybackControl> GetPlaybackControl(std::int32_t index) override {
    if (index < 0 || index >= static_cast<std::int32_t>(controls_.size()))
      throw EListError("FakeEngine: no control for playlist " + std::to_string(index));
    return controls_[index];
  }
  Ref<ICartWallControl> GetCartwallControl() override { return nullptr; }
  std::vector<Ref<IPlayerControl>> GetActivePlayers() override { return active_; }
  /// What GetActivePlayers answers from now on (set by the test thread before readers run).
  void SetActivePlayers(std::vector<Ref<IPlayerControl>> players) { active_ = std::move(players); }
  std::string GetDesktopFilename() override { return ""; }
  bool GetModified() override { return false; }
  void SetModified(bool) override {}
  void LoadDesktop(const std::string&) override { Refuse(); }
  void SaveDesktop() override { Refuse(); }
  void SaveDesktopAs(const std::string&) override { Refuse(); }
  void NewDesktop() override { Refuse(); }
  XMLNode SaveAsXML(const Ref<IXMLDocument>&, bool) override { Refuse(); }
  void LoadFromXML(const XMLNode&) override { Refuse(); }
  void Initialize() override {}
  void Finalize() override { controls_.clear(); }
  void AddDesktopPlugin(const Ref<IEngineDesktopPlugin>&) override { Refuse(); }
  void RemoveDesktopPlugin(const Ref<IEngineDesktopPlugin>&) override { Refuse(); }

 private:
  std::vector<Ref<IPlayerControl>> active_;
  [[noreturn]] static void Refuse() { throw EMessage("FakeEngine: desktops are not supported"); }

  std::int32_t playlists_;
  std::vector<Ref<IPlaybackControl>> controls_;
};

}  // namespace kes::test
