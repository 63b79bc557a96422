#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/interfaces/ICartWall.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IPlaybackControl.h"
#include "core/model/UpdateObject.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

/// Owns what plays on air: one playback control per playlist and the cart wall, the decks that
/// sound now, the modified flag and the desktop files. Made by the main window, which calls
/// Initialize and Finalize; callable from any thread, its queue runs in the dispatch thread.
class TPlaybackEngine : public TUpdateObject, public virtual IEngine, public virtual IEngineInfo {
  KES_CLASS(TPlaybackEngine, TUpdateObject)
 public:
  /// How long Finalize waits by default for the controls and the cart wall to be destroyed.
  static constexpr std::chrono::milliseconds kDefaultReleaseTimeout{10000};

  explicit TPlaybackEngine(Ref<IInstanceData> instance);
  ~TPlaybackEngine() override;

  /// Without a Finalize before, stops observing and releases everything as Finalize does
  /// (without saving event lists).
  void BeforeDestruction() noexcept override;

  // IEngine and IEngineInfo. The playlist array and the cart wall are fixed from Initialize to
  // Finalize, so the count, the controls, the wall and the deck counts are read under a leaf
  // lock of their own instead of the engine's: an action or a cart slot may ask for them while
  // it holds its own lock, which the engine takes inside its own when it loads a desktop.
  std::int32_t GetPlaybackControlCount() override;
  Ref<IPlaybackControl> GetPlaybackControl(std::int32_t index) override;
  Ref<ICartWallControl> GetCartwallControl() override;
  std::vector<Ref<IPlayerControl>> GetActivePlayers() override;
  std::string GetDesktopFilename() override;
  bool GetModified() override;
  void SetModified(bool value) override;
  void LoadDesktop(const std::string& fileName) override;
  void SaveDesktop() override;
  void SaveDesktopAs(const std::string& fileName) override;
  void NewDesktop() override;
  XMLNode SaveAsXML(const Ref<IXMLDocument>& document, bool asTemplate) override;
  void LoadFromXML(const XMLNode& xml) override;
  void Initialize() override;
  void Finalize() override;
  void AddDesktopPlugin(const Ref<IEngineDesktopPlugin>& plugin) override;
  void RemoveDesktopPlugin(const Ref<IEngineDesktopPlugin>& plugin) override;
  std::int32_t GetPlayerCount(std::int32_t playlistIndex) override;
  std::int32_t GetCartPlayerCount() override;

  TEngineOptions GetEngineOptions() { return GetValue(engineOptions_); }
  /// The bound of Finalize's wait for the controls and the wall it made (tests shorten it).
  void SetReleaseTimeout(std::chrono::milliseconds value);

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  /// The engine's queue observes the remote controller, every control and its decks, the cart
  /// wall and its slots; the engine enters the instance's client list.
  virtual void AttachObservers();
  /// Undoes AttachObservers.
  virtual void DetachObservers() noexcept;

 private:
  /// Every change of the engine sets all change flags.
  static constexpr std::uint32_t kAllChanged = 0xFFFFFFFFu;
  /// Counts the controls and the wall this engine made that are not destroyed yet.
  struct LiveObjects;

  /// The deck named by a start or stop message; "Invalid sender" for other kinds of deck.
  Ref<IPlayerControl> SenderDeck(const Ref<IBaseMessage>& message);
  void PostToSelf(std::string_view messageType);
  /// Drops the active decks and hands the controls and the wall over to the caller (inside the
  /// engine's update), who saves the event lists and releases them outside the engine's lock.
  void TakeApart(std::vector<Ref<IPlaybackControl>>& controls, Ref<ICartWallControl>& wall) noexcept;
  /// Waits until every control and the wall are destroyed; logs when the wait runs out.
  void WaitForRelease() noexcept;

  TEngineOptions engineOptions_;
  bool modified_ = false;
  /// Desktop changes handled so far: a save clears the modified flag only when none came in
  /// while the file was written.
  std::uint64_t changeCount_ = 0;
  std::vector<Ref<IPlaybackControl>> controls_;
  Ref<ICartWallControl> cartwall_;
  std::vector<Ref<IPlayerControl>> activePlayers_;
  std::string desktopFilename_;
  std::vector<Ref<IEngineDesktopPlugin>> desktopPlugins_;
  bool attached_ = false;
  bool initialized_ = false;

  std::mutex fixedMutex_;  // a leaf: guards controls_ and cartwall_ for the lock-free getters
  std::shared_ptr<LiveObjects> live_;
  std::chrono::milliseconds releaseTimeout_ = kDefaultReleaseTimeout;
};
KES_DEFINE_CLASS(TPlaybackEngine)

}  // namespace kes
