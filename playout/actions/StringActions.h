#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IActions.h"
#include "core/interfaces/IPlaylist.h"
#include "playout/actions/BaseAction.h"

namespace kes {

/// Base of the actions with one text parameter, Value, stored in the element that the class
/// names. Callable from any thread: Value is read under the read section and set inside the
/// update (all change flags when it differs).
class TBaseStringAction : public TBaseAction, public virtual IStringAction {
  KES_CLASS(TBaseStringAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;
  using TUpdateObject::GetValue;
  using TUpdateObject::SetValue;

  /// The description and Value: "description (value)".
  std::string GetCaption() override;
  std::string GetValue() override { return GetValue(value_); }
  std::string GetValueCaption() override;
  void SetValue(const std::string& value) override;

 protected:
  /// Value as stored; only for code already inside the action's update or read section.
  const std::string& StoredValue() const noexcept { return value_; }

  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// Value is emptied, then read from the element the class names.
  void ReadFromXML(const XMLNode& xml) override;
  /// The base's children, then Value in the element the class names.
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::string value_;
};
struct TBaseStringAction::Class : ClassOf<TBaseStringAction, TBaseAction::Class> {
  /// The label of Value in the editors (translated).
  virtual std::string GetValueCaption() const { return Tr("Data"); }
  /// The XML element holding Value.
  virtual std::string GetValueElementName() const { return "Data"; }
};
KES_CLASS_FUNCS(TBaseStringAction)

/// Sends Data (Value) to the serial port named Port through the instance's serial port
/// manager. Data starting with "$" is hexadecimal byte pairs ("$$" keeps a literal dollar
/// sign); other data is sent as it stands. Any thread, as TBaseStringAction.
class TComPortAction : public TBaseStringAction, public virtual IComPortAction {
  KES_CLASS(TComPortAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;

  std::string GetPort() override { return GetValue(port_); }
  void SetPort(const std::string& value) override;

 protected:
  /// EConvertError for a hexadecimal pair that is none; the manager's error for a bad port name.
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// Data and Port; a Port that is a plain decimal number n becomes "COMn".
  void ReadFromXML(const XMLNode& xml) override;
  /// The base's children, "Data", then "Port".
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::string port_;
};
struct TComPortAction::Class : ClassOf<TComPortAction, TBaseStringAction::Class> {
  std::string GetClassID() const override { return "ComPortSend"; }
  std::string GetClassDescription() const override { return Tr("Send data to serial port"); }
  std::string GetClassCategory() const override { return Tr("Miscellaneous"); }
};
KES_CLASS_FUNCS(TComPortAction)

/// Hands Command (Value, placeholders expanded) to the remote controller. A command nobody
/// knows does nothing. Any thread, as TBaseStringAction.
class TExecuteCommandAction : public TBaseStringAction, public virtual IExecuteCommandAction {
  KES_CLASS(TExecuteCommandAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;

 protected:
  /// EMessage when the instance has no remote controller.
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TExecuteCommandAction::Class : ClassOf<TExecuteCommandAction, TBaseStringAction::Class> {
  std::string GetClassDescription() const override { return Tr("Execute command"); }
  std::string GetClassCategory() const override { return Tr("Miscellaneous"); }
  std::string GetValueCaption() const override { return Tr("Command:"); }
  std::string GetValueElementName() const override { return "Command"; }
};
KES_CLASS_FUNCS(TExecuteCommandAction)

/// Base of the actions whose Value is a file name ("Filename"), with the filter of the editor's
/// file dialog. Any thread, as TBaseStringAction.
class TBaseFileAction : public TBaseStringAction, public virtual IFileAction {
  KES_CLASS(TBaseFileAction, TBaseStringAction)
 public:
  using TBaseStringAction::TBaseStringAction;

  std::string GetFileFilter() override;
};
struct TBaseFileAction::Class : ClassOf<TBaseFileAction, TBaseStringAction::Class> {
  std::string GetValueCaption() const override { return Tr("Filename"); }
  std::string GetValueElementName() const override { return "Filename"; }
  /// The file-dialog filter ("description|masks|..."); every file in the base.
  virtual std::string GetFileFilter(const Ref<IInstanceData>& instance) const;
};
KES_CLASS_FUNCS(TBaseFileAction)

/// Base of the actions that put one item for an audio file into a playlist. Any thread, as
/// TBaseStringAction.
class TFileAction : public TBaseFileAction {
  KES_CLASS(TFileAction, TBaseFileAction)
 public:
  using TBaseFileAction::TBaseFileAction;

 protected:
  /// Inserts the item for the file (expanded with `timeOffset`) at the playlist's next index;
  /// with `play` it then starts it or fades to it. The file is read before the playlist's
  /// update begins.
  void InsertFile(std::int32_t playlist, std::int32_t timeOffset, bool play);
};
struct TFileAction::Class : ClassOf<TFileAction, TBaseFileAction::Class> {
  std::string GetClassCategory() const override { return Tr("File"); }
  /// The audio files of the instance's supported extensions.
  std::string GetFileFilter(const Ref<IInstanceData>& instance) const override;
};
KES_CLASS_FUNCS(TFileAction)

/// Inserts an item for the file at the next index and starts it (or fades to it when the
/// playlist plays). Any thread.
class TPlayFileAction : public TFileAction {
  KES_CLASS(TPlayFileAction, TFileAction)
 public:
  using TFileAction::TFileAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TPlayFileAction::Class : ClassOf<TPlayFileAction, TFileAction::Class> {
  std::string GetClassDescription() const override { return Tr("Play file"); }
};
KES_CLASS_FUNCS(TPlayFileAction)

/// Inserts an item for the file at the next index. Any thread.
class TInsertFileAction : public TFileAction {
  KES_CLASS(TInsertFileAction, TFileAction)
 public:
  using TFileAction::TFileAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TInsertFileAction::Class : ClassOf<TInsertFileAction, TFileAction::Class> {
  std::string GetClassDescription() const override { return Tr("Insert file"); }
};
KES_CLASS_FUNCS(TInsertFileAction)

/// Base of the actions that read a playlist file into a playlist. Any thread, as
/// TBaseStringAction.
class TBasePlaylistAction : public TBaseFileAction {
  KES_CLASS(TBasePlaylistAction, TBaseFileAction)
 public:
  using TBaseFileAction::TBaseFileAction;

 protected:
  /// The playlist of the file (expanded with `timeOffset`); the importer's error when it cannot
  /// be read.
  Ref<IPlaylist> LoadPlaylist(std::int32_t timeOffset);
  /// Inserts the file's items at the playlist's next index; with `play` it then starts the
  /// playlist or fades to the first of them. The file is read before the playlist's update.
  void InsertPlaylist(std::int32_t playlist, std::int32_t timeOffset, bool play);
};
struct TBasePlaylistAction::Class : ClassOf<TBasePlaylistAction, TBaseFileAction::Class> {
  std::string GetClassCategory() const override { return Tr("Playlist"); }
  /// The filters of every registered playlist importer.
  std::string GetFileFilter(const Ref<IInstanceData>& instance) const override;
};
KES_CLASS_FUNCS(TBasePlaylistAction)

/// Replaces the playlist's content with the file's playlist. Any thread.
class TLoadPlaylistAction : public TBasePlaylistAction {
  KES_CLASS(TLoadPlaylistAction, TBasePlaylistAction)
 public:
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TLoadPlaylistAction::Class : ClassOf<TLoadPlaylistAction, TBasePlaylistAction::Class> {
  std::string GetClassDescription() const override { return Tr("Load playlist"); }
};
KES_CLASS_FUNCS(TLoadPlaylistAction)

/// As TLoadPlaylistAction, then starts the playlist, or fades to its next item when it was
/// playing before the content was replaced. Any thread.
class TLoadAndPlayPlaylistAction : public TBasePlaylistAction {
  KES_CLASS(TLoadAndPlayPlaylistAction, TBasePlaylistAction)
 public:
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TLoadAndPlayPlaylistAction::Class : ClassOf<TLoadAndPlayPlaylistAction, TBasePlaylistAction::Class> {
  std::string GetClassDescription() const override { return Tr("Load and play playlist"); }
};
KES_CLASS_FUNCS(TLoadAndPlayPlaylistAction)

/// Inserts the file's items at the next index. Any thread.
class TInsertPlaylistAction : public TBasePlaylistAction {
  KES_CLASS(TInsertPlaylistAction, TBasePlaylistAction)
 public:
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TInsertPlaylistAction::Class : ClassOf<TInsertPlaylistAction, TBasePlaylistAction::Class> {
  std::string GetClassDescription() const override { return Tr("Insert playlist"); }
};
KES_CLASS_FUNCS(TInsertPlaylistAction)

/// Inserts the file's items at the next index, then starts or fades to them. Any thread.
class TInsertAndPlayPlaylistAction : public TBasePlaylistAction {
  KES_CLASS(TInsertAndPlayPlaylistAction, TBasePlaylistAction)
 public:
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TInsertAndPlayPlaylistAction::Class
    : ClassOf<TInsertAndPlayPlaylistAction, TBasePlaylistAction::Class> {
  std::string GetClassDescription() const override { return Tr("Insert and play playlist"); }
};
KES_CLASS_FUNCS(TInsertAndPlayPlaylistAction)

/// Appends the file's items at the end of the playlist. Any thread.
class TAppendPlaylistAction : public TBasePlaylistAction {
  KES_CLASS(TAppendPlaylistAction, TBasePlaylistAction)
 public:
  using TBasePlaylistAction::TBasePlaylistAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TAppendPlaylistAction::Class : ClassOf<TAppendPlaylistAction, TBasePlaylistAction::Class> {
  std::string GetClassDescription() const override { return Tr("Append playlist"); }
};
KES_CLASS_FUNCS(TAppendPlaylistAction)

}  // namespace kes
