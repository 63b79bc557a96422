#pragma once

#include <string>

#include "core/interfaces/IPlaylistItem.h"
#include "playout/items/CueableItem.h"
#include "playout/items/PlaylistItem.h"

namespace kes {

/// An automation break point ("Break"): automation playback stops when it reaches it. It has
/// no capabilities and cannot be played. Any thread, as TPlaylistItem.
class TBreakPlaylistItem : public TPlaylistItem, public virtual IBreakPlaylistItem {
  KES_CLASS(TBreakPlaylistItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
  /// Title "BREAK" and type pitBreak.
  void AfterConstruction() override;
};
struct TBreakPlaylistItem::Class : ClassOf<TBreakPlaylistItem, TPlaylistItem::Class> {
  std::string GetClassID() const override;
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TBreakPlaylistItem)

/// An item ("Command") whose remote-control command text automation hands to the remote
/// controller when it reaches it. Any thread: the command is read under the read section and
/// set inside the item's update.
class TCommandPlaylistItem : public TPlaylistItem, public virtual ICommandPlaylistItem {
  KES_CLASS(TCommandPlaylistItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
  /// Title "COMMAND", type pitCommand and pioNoBacktiming among the options.
  void AfterConstruction() override;

  TPlaylistItemCapabilities GetCapabilities() override { return {}; }
  std::string GetCommand() override { return GetValue(command_); }
  void SetCommand(const std::string& value) override { SetValue(command_, value, cdPIItemData); }

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// A "Command" child replaces the command; without one the command stays as it was.
  void ReadFromXML(const XMLNode& xml) override;
  /// The "Command" child is written whatever `filter` holds, also when the command is empty.
  XMLNode WriteFilteredXML(const Ref<IXMLDocument>& document, TPlaylistItemDataFilter filter) override;

 private:
  std::string command_;
};
struct TCommandPlaylistItem::Class : ClassOf<TCommandPlaylistItem, TPlaylistItem::Class> {
  std::string GetClassID() const override;
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TCommandPlaylistItem)

/// A placeholder without audio ("Dummy") for something planned; automation skips it. Only its
/// duration can be edited. Any thread, as TPlaylistItem.
class TDummyPlaylistItem : public TPlaylistItem, public virtual IDummyPlaylistItem {
  KES_CLASS(TDummyPlaylistItem, TPlaylistItem)
 public:
  using TPlaylistItem::TPlaylistItem;
  /// Type pitDummy (the title is the class description).
  void AfterConstruction() override;

  TPlaylistItemCapabilities GetCapabilities() override { return {picEditDuration}; }
};
struct TDummyPlaylistItem::Class : ClassOf<TDummyPlaylistItem, TPlaylistItem::Class> {
  std::string GetClassID() const override;
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TDummyPlaylistItem)

/// Silence of the item's duration ("Silence"), played and cued like audio through the silence
/// source of the instance's audio source factory. Any thread, as TCueablePlaylistItem.
class TSilencePlaylistItem : public TCueablePlaylistItem, public virtual ISilencePlaylistItem {
  KES_CLASS(TSilencePlaylistItem, TCueablePlaylistItem)
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;

  TPlaylistItemCapabilities GetCapabilities() override;
  /// A silence source of the current duration for this item; the devices are not used. Raises
  /// when the instance has no factory or no audio source factory is registered.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regionDevices) override;
};
struct TSilencePlaylistItem::Class : ClassOf<TSilencePlaylistItem, TCueablePlaylistItem::Class> {
  std::string GetClassID() const override;
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TSilencePlaylistItem)

}  // namespace kes
