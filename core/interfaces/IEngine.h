#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/IModel.h"
#include "core/object/Interface.h"
#include "core/tools/XmlTools.h"

namespace kes {

struct IPlaybackControl;
struct ICartWallControl;
struct IPlayerControl;

/// The engine's change message; its parameter is the change flags.
inline constexpr std::string_view kEngineChangeMessage = "ENGINE_CHANGE";
/// Posted by the engine to its own queue after a desktop load or a new desktop, so the modified
/// flag is cleared after the change messages the load queued.
inline constexpr std::string_view kEngineDesktopNotChangedMessage = "ENGINE_DESKTOPNOTCHANGED";

/// How many playlists, decks and cart decks the engine has (or, before it exists, is configured
/// to have). Callable from any thread.
struct IEngineInfo : virtual IInterface {
  KES_IID("{CF5E8B82-3A31-4A7A-93DB-0F2258908829}");
  virtual std::int32_t GetPlaybackControlCount() = 0;
  virtual std::int32_t GetPlayerCount(std::int32_t playlistIndex) = 0;
  virtual std::int32_t GetCartPlayerCount() = 0;
};
KES_REGISTER_INTERFACE(IEngineInfo);

/// Something outside the engine that keeps its own part of the desktop file (the browser host).
/// Called by the engine from the thread that loads, saves or clears the desktop.
struct IEngineDesktopPlugin : virtual IInterface {
  KES_IID("{D5941B3D-6583-40DB-A3D5-0AF7486871C4}");
  /// `xml` is the desktop's root element.
  virtual void LoadDesktopContents(const XMLNode& xml) = 0;
  /// Appends the plugin's elements to `parent` (the root) when it saves into this kind of file.
  virtual void SaveDesktopContents(const Ref<IXMLDocument>& document, XMLNode& parent, bool asTemplate) = 0;
  virtual void ClearDesktopContents() = 0;
};
KES_REGISTER_INTERFACE(IEngineDesktopPlugin);

/// The playback engine: playlists, their decks, the cart wall and the desktop. Callable from
/// any thread; getters take the engine's read lock, changes run inside its update. The playlist
/// array is fixed between Initialize and Finalize.
struct IEngine : virtual IUpdateObject {
  KES_IID("{2CAF4D73-7981-4BFC-ADAA-026A00539379}");
  virtual std::int32_t GetPlaybackControlCount() = 0;
  /// The playlist's control; EListError outside the playlists.
  virtual Ref<IPlaybackControl> GetPlaybackControl(std::int32_t index) = 0;
  /// Null when the cart wall is disabled.
  virtual Ref<ICartWallControl> GetCartwallControl() = 0;
  /// The decks sounding now, most recently started first (a copy).
  virtual std::vector<Ref<IPlayerControl>> GetActivePlayers() = 0;
  /// Empty for a new desktop or after loading a template.
  virtual std::string GetDesktopFilename() = 0;
  virtual bool GetModified() = 0;
  virtual void SetModified(bool value) = 0;
  /// Raises "Error opening %s: %s" on any failure; what was read before the error stays.
  virtual void LoadDesktop(const std::string& fileName) = 0;
  /// Raises "Desktop filename is not set." without a current desktop file.
  virtual void SaveDesktop() = 0;
  /// A name ending in ".kxt" (any case) writes a template.
  virtual void SaveDesktopAs(const std::string& fileName) = 0;
  virtual void NewDesktop() = 0;
  /// The desktop's root element "Kestrova" (not attached to `document`).
  virtual XMLNode SaveAsXML(const Ref<IXMLDocument>& document, bool asTemplate) = 0;
  /// Reads a root element; nothing is cleared first.
  virtual void LoadFromXML(const XMLNode& xml) = 0;
  virtual void Initialize() = 0;
  virtual void Finalize() = 0;
  virtual void AddDesktopPlugin(const Ref<IEngineDesktopPlugin>& plugin) = 0;
  virtual void RemoveDesktopPlugin(const Ref<IEngineDesktopPlugin>& plugin) = 0;
};
KES_REGISTER_INTERFACE(IEngine);

}  // namespace kes
