#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/ICartWall.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IEventList.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"

/// The windows of the editors that the on-air views open (item editor, its pre-listen mode, mass
/// edit, event scheduler). The library of those windows fills the registry when it loads; while
/// an entry is empty the callers hide their menu entries, and a call writes "<name> is not
/// available." to the system log and opens nothing. GUI thread only.
namespace kes::gui {

/// An advanced pre-listen window made for a deck panel: the window (owned by the panel through
/// Qt's parent), its start step and the client height it prefers. GUI thread only.
struct AdvancedPflWindow {
  QWidget* window = nullptr;
  std::function<void()> start;
  int preferredHeight = 0;
};

/// The registry of editor windows: one function per entry point, empty until a window library
/// sets it. GUI thread only; the functions own nothing of their arguments.
struct GuiServices {
  /// Opens the item's properties editor without a modal loop.
  std::function<void(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item,
                     bool readOnly)>
      showItemEditor;
  /// Opens the item's editor in pre-listen mode; `playing` tells whether its deck is playing.
  std::function<void(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item,
                     bool playing)>
      showItemEditorPFL;
  /// Closes the item's open editor, or opens it in pre-listen mode.
  std::function<void(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item,
                     bool playing)>
      toggleItemEditorPFL;
  /// Closes the first open editor of the item, if any.
  std::function<void(const Ref<IPlaylistItem>& item)> closeItemEditor;
  /// The mass editor of `items`, modal.
  std::function<void(QWidget* owner, const Ref<IPlaylist>& items, const Ref<IInstanceData>& instance)>
      massEdit;
  /// The event scheduler of playlist `playlistIndex` (counted from 0), modal.
  std::function<void(QWidget* owner, std::int32_t playlistIndex, const Ref<IEventList>& events,
                     const Ref<IInstanceData>& instance)>
      editEventList;
  /// Makes the (hidden) stack editor of a cart slot, a window child of `owner`.
  std::function<QWidget*(QWidget* owner, const Ref<ICartPlayerControl>& slot,
                         const Ref<IInstanceData>& instance)>
      createCartStackEditor;
  /// Makes the advanced pre-listen window of a deck panel, a child of `owner`; `options` are the
  /// panel's player options as bits.
  std::function<AdvancedPflWindow(QWidget* owner, TTimeValue endMonitor, std::uint32_t options,
                                  const Ref<IPlaylistItem>& item, const Ref<IAudioSource>& pflSource,
                                  const Ref<IInstanceData>& instance)>
      createAdvancedPFL;
  /// Makes the browser host of the tag window, a child of `owner`; it calls `loadPlaylist` when
  /// the operator loads a playlist from one of its browsers.
  std::function<QWidget*(QWidget* owner, const Ref<IInstanceData>& instance,
                         std::function<void(const Ref<IPlaylist>&)> loadPlaylist)>
      createBrowserHost;
  /// Makes the item editor in its tagging form, docked into `owner`.
  std::function<QWidget*(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item)>
      createTagEditor;
  /// Closes every open item editor.
  std::function<void()> closeAllItemEditors;

  // The on-air main window's windows.
  /// The item editor, modal; true when the operator confirmed.
  std::function<bool(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item)>
      editItemModal;
  /// Makes the main window's browser host, a child of `owner`, and the part of the desktop it
  /// keeps (may be null); it calls `loadPlaylist` with the playlist and the load mode (0 by the
  /// keys held, 1 at the next index, 2 at the insert index, else appended).
  std::function<std::pair<QWidget*, Ref<IEngineDesktopPlugin>>(
      QWidget* owner, const Ref<IInstanceData>& instance,
      std::function<void(const Ref<IPlaylist>&, int mode)> loadPlaylist)>
      createMainBrowserHost;
  /// Makes sure the main window's browser host `host` (made by createMainBrowserHost) has a
  /// recycle bin browser; the main window asks when it starts without a desktop.
  std::function<void(QWidget* host)> showRecycleBin;
  /// Makes the tool window of class `classID` (a class of the tool-window category), loaded from
  /// its section of "screenobjects"; `showConfig` opens the control panel on a page category.
  std::function<QWidget*(QWidget* owner, const Ref<IInstanceData>& instance, const std::string& classID,
                         const std::string& section, std::int32_t number,
                         std::function<void(const Guid&)> showConfig)>
      createToolWindow;
  /// Makes the database window of `database` (hidden), a window owned by `owner`.
  std::function<QWidget*(QWidget* owner, const Ref<IDatabase>& database, const Ref<IInstanceData>& instance)>
      createDatabaseWindow;
  /// The control panel on a page category, modal.
  std::function<void(QWidget* owner, const Guid& pageCategory, const Ref<IInstanceData>& instance)>
      showControlPanel;
  /// The dialog that adjusts the instance's time correction, modal.
  std::function<void(QWidget* owner, const Ref<IInstanceData>& instance)> showAdjustTime;
  /// Makes the main window of the configuration mode (parentless, not shown yet).
  std::function<QWidget*(const Ref<IInstanceData>& instance)> createConfigForm;
};

/// The process's registry.
GuiServices& Services();

bool HasItemEditor();
bool HasItemEditorPFL();
bool HasMassEdit();
bool HasEventListEditor();
bool HasCartStackEditor();
bool HasAdvancedPFL();

void ShowItemEditor(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item,
                    bool readOnly);
void ShowItemEditorPFL(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item,
                       bool playing);
void ToggleItemEditorPFL(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item,
                         bool playing);
void CloseItemEditor(const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item);
void ShowMassEdit(QWidget* owner, const Ref<IPlaylist>& items, const Ref<IInstanceData>& instance);
void ShowEventListEditor(QWidget* owner, std::int32_t playlistIndex, const Ref<IEventList>& events,
                         const Ref<IInstanceData>& instance);

/// The slot's stack editor, or null (and the log line) while none is registered.
QWidget* CreateCartStackEditor(QWidget* owner, const Ref<ICartPlayerControl>& slot,
                               const Ref<IInstanceData>& instance);
/// The advanced PFL window, or an empty one (and the log line) while none is registered.
AdvancedPflWindow CreateAdvancedPFL(QWidget* owner, TTimeValue endMonitor, std::uint32_t options,
                                    const Ref<IPlaylistItem>& item, const Ref<IAudioSource>& pflSource,
                                    const Ref<IInstanceData>& instance);

}  // namespace kes::gui
