#pragma once

#include <cstdint>
#include <vector>

#include "core/interfaces/ICartWall.h"
#include "core/interfaces/IConfiguration.h"
#include "core/model/UpdateObject.h"
#include "playout/cart/CartPlayerControl.h"

namespace kes {

/// The cart wall: a grid of cart slots (the size from section "Cartwall", read once) sharing the
/// wall's mutex, with the wall-wide pre-listen mode and options, the triggers between slots, the
/// "CARTWALL" commands and the "CartWall" element. Made with Make by the engine; callable from
/// any thread; its queue runs in the dispatch thread. Owns its slots.
class TCartWallControl : public TUpdateObject, public virtual ICartWallControl, public virtual IXMLStorage {
  KES_CLASS(TCartWallControl, TUpdateObject)
 public:
  explicit TCartWallControl(Ref<IInstanceData> instance);
  ~TCartWallControl() override;

  /// Creates the slots (which need the wall's queue to be observed) and applies the options.
  void AfterConstruction() override;
  /// Stops observing the remote controller and the slots, waits for a delivery in progress,
  /// then frees the slots.
  void BeforeDestruction() noexcept override;

  // ICartWallControl
  std::int32_t GetPlayerCountX() override { return playerCountX_; }
  std::int32_t GetPlayerCountY() override { return playerCountY_; }
  std::int32_t GetPlayerCount() override { return playerCountX_ * playerCountY_; }
  Ref<ICartPlayerControl> GetPlayer(std::int32_t index) override;
  bool GetPFLMode() override { return GetValue(pflMode_); }
  void SetPFLMode(bool value) override;
  TCartwallControlOptions GetOptions() override { return GetValue(options_); }
  void SetOptions(TCartwallControlOptions value) override;
  void CloseAll() override;

  // IXMLStorage
  XMLNode SaveAsXML(const Ref<IXMLDocument>& document) override;
  void LoadFromXML(const XMLNode& node) override;

  /// The deck options every slot gets for the wall options `options`.
  static TPlayerControlOptions DerivePlayerOptions(TCartwallControlOptions options);
  TPlayerControlOptions GetPlayerOptions() { return GetValue(playerOptions_); }

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;

 private:
  /// Every change of the wall sets all change flags.
  static constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;

  TCartPlayerControl& Player(std::int32_t index);
  void RunTriggers(std::int32_t starter);
  /// The wall's own commands; anything else is left to the slots.
  void ExecuteCommand(const std::string& command);
  void ApplyPlayerOptions();

  std::int32_t playerCountX_ = 3;
  std::int32_t playerCountY_ = 2;
  std::vector<Owned<TCartPlayerControl>> players_;
  bool pflMode_ = false;
  TCartwallControlOptions options_;
  TPlayerControlOptions playerOptions_;
  bool observingRemote_ = false;
};
KES_DEFINE_CLASS(TCartWallControl)

}  // namespace kes
