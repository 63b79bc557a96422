/*
 * Forwards requests for editor and PFL windows to callables held in one table shared by the whole
 * process. Each request tests its own slot first: a filled slot is called with the caller's
 * arguments, an empty one leads to a warning in the instance's log and no window. The Has
 * functions test the same slots without logging, so callers can ask before they offer a command.
 * Nothing here fills the table, so a slot has to be set before the first request that needs it.
 */
#include "gui/GuiServices.h"

#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"

namespace kes::gui {

namespace {

// Takes the name untranslated and translates it only when logging: an empty massEdit slot gives
// "Mass edit is not available." when no translation applies. Without an instance or a logger the
// request is dropped silently.
void NotAvailable(const Ref<IInstanceData>& instance, const char* name) {
  if (!instance) return;
  if (const Ref<ILogger> logger = instance->GetLogger())
    logger->SystemLog(lcWarning, TrFormat("%s is not available.", {Tr(name)}));
}

}  // namespace

// Built on the first call and returned by reference, so a slot assigned through it is seen by
// every later request. The language guards only the construction against concurrent calls, not
// later changes to slots.
GuiServices& Services() {
  static GuiServices services;
  return services;
}

bool HasItemEditor() {
  return static_cast<bool>(Services().showItemEditor);
}
// Needs both slots, while showing and toggling each test only their own; with just one filled this
// is false, yet that one request still works.
bool HasItemEditorPFL() {
  return Services().showItemEditorPFL && Services().toggleItemEditorPFL;
}
bool HasMassEdit() {
  return static_cast<bool>(Services().massEdit);
}
bool HasEventListEditor() {
  return static_cast<bool>(Services().editEventList);
}
bool HasCartStackEditor() {
  return static_cast<bool>(Services().createCartStackEditor);
}
bool HasAdvancedPFL() {
  return static_cast<bool>(Services().createAdvancedPFL);
}

void ShowItemEditor(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item,
                    bool readOnly) {
  if (!Services().showItemEditor) return NotAvailable(instance, TrNoop("The item editor"));
  Services().showItemEditor(owner, instance, item, readOnly);
}

void ShowItemEditorPFL(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item,
                       bool playing) {
  if (!Services().showItemEditorPFL) return NotAvailable(instance, TrNoop("The PFL editor"));
  Services().showItemEditorPFL(owner, instance, item, playing);
}

void ToggleItemEditorPFL(QWidget* owner, const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item,
                         bool playing) {
  if (!Services().toggleItemEditorPFL) return NotAvailable(instance, TrNoop("The PFL editor"));
  Services().toggleItemEditorPFL(owner, instance, item, playing);
}

// The instance serves only the warning; the slot receives the item alone.
void CloseItemEditor(const Ref<IInstanceData>& instance, const Ref<IPlaylistItem>& item) {
  if (!Services().closeItemEditor) return NotAvailable(instance, TrNoop("The item editor"));
  Services().closeItemEditor(item);
}

void ShowMassEdit(QWidget* owner, const Ref<IPlaylist>& items, const Ref<IInstanceData>& instance) {
  if (!Services().massEdit) return NotAvailable(instance, TrNoop("Mass edit"));
  Services().massEdit(owner, items, instance);
}

void ShowEventListEditor(QWidget* owner, std::int32_t playlistIndex, const Ref<IEventList>& events,
                         const Ref<IInstanceData>& instance) {
  if (!Services().editEventList) return NotAvailable(instance, TrNoop("The event scheduler"));
  Services().editEventList(owner, playlistIndex, events, instance);
}

// Callers must expect null, the result when the slot is empty.
QWidget* CreateCartStackEditor(QWidget* owner, const Ref<ICartPlayerControl>& slot,
                               const Ref<IInstanceData>& instance) {
  if (!Services().createCartStackEditor) {
    NotAvailable(instance, TrNoop("The cart stack editor"));
    return nullptr;
  }
  return Services().createCartStackEditor(owner, slot, instance);
}

AdvancedPflWindow CreateAdvancedPFL(QWidget* owner, TTimeValue endMonitor, std::uint32_t options,
                                    const Ref<IPlaylistItem>& item, const Ref<IAudioSource>& pflSource,
                                    const Ref<IInstanceData>& instance) {
  if (!Services().createAdvancedPFL) {
    NotAvailable(instance, TrNoop("The advanced PFL window"));
    // A value-initialised result stands for "no window" here, as null does for the cart stack
    // editor.
    return {};
  }
  return Services().createAdvancedPFL(owner, endMonitor, options, item, pflSource, instance);
}

}  // namespace kes::gui
