#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IActionList.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

/// An action with one text parameter (serial data, a command, a file name), as editors and
/// AssignFrom reach it. Callable from any thread: the getter reads under the action's read
/// section, the setter stores inside its update.
struct IStringAction : virtual IAction {
  KES_IID("{057DBAC3-F7A4-4E62-8C57-A0D717D0F80C}");
  virtual std::string GetValue() = 0;
  /// The label of the text field in the editors (translated).
  virtual std::string GetValueCaption() = 0;
  virtual void SetValue(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IStringAction);

/// Sends its value to a serial port. Any thread, as IStringAction.
struct IComPortAction : virtual IStringAction {
  KES_IID("{0245850F-C178-4530-92F4-87A688AE5D18}");
  /// The port name ("COM" followed by the port number).
  virtual std::string GetPort() = 0;
  virtual void SetPort(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IComPortAction);

/// Hands its value to the remote controller as a command. Any thread, as IStringAction.
struct IExecuteCommandAction : virtual IStringAction {
  KES_IID("{77553979-48BF-458B-AF6B-71D6636CB068}");
};
KES_REGISTER_INTERFACE(IExecuteCommandAction);

/// An action whose value is a file name. Any thread, as IStringAction.
struct IFileAction : virtual IStringAction {
  KES_IID("{129E1CF0-B57F-49D2-8A4E-DB381703B895}");
  /// The file-dialog filter of the editor ("description|masks|...").
  virtual std::string GetFileFilter() = 0;
};
KES_REGISTER_INTERFACE(IFileAction);

/// An action that puts an item for a URL into a playlist. Any thread: getters under the read
/// section, setters inside the update.
struct IURLAction : virtual IAction {
  KES_IID("{0FAB1C63-A0BD-4F03-AD76-70171A5ABF22}");
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& value) = 0;
  /// The title the new item gets; empty leaves it without one.
  virtual std::string GetItemTitle() = 0;
  virtual void SetItemTitle(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IURLAction);

/// A URL action that makes stream items. Any thread, as IURLAction.
struct IStreamAction : virtual IURLAction {
  KES_IID("{16E35A4D-418D-4FA0-8273-5406FB41239B}");
  /// How long the stream item plays; 0 for a stream that plays until it ends by itself.
  virtual TTimeValue GetDuration() = 0;
  virtual void SetDuration(TTimeValue value) = 0;
};
KES_REGISTER_INTERFACE(IStreamAction);

/// An action that runs a nested action list it owns. Any thread.
struct IActionListAction : virtual IAction {
  KES_IID("{635AAA60-3605-4FBD-8AB9-B867F940C8E9}");
  /// The nested list itself (edits reach the action).
  virtual Ref<IActionList> GetActionList() = 0;
};
KES_REGISTER_INTERFACE(IActionListAction);

/// Marks the action that does nothing. Any thread (it has no operations).
struct IDummyAction : virtual IAction {
  KES_IID("{DBECCE92-4035-4335-9B23-42644C313C28}");
};
KES_REGISTER_INTERFACE(IDummyAction);

/// An action addressed to one remote of the remote controller's list, chosen by RemoteID:
/// counted from 0 among the remotes that support the interface the concrete action needs.
/// Any thread: the getter reads under the action's read section, the setter inside its update.
struct IRemoteAction : virtual IAction {
  KES_IID("{3697FF73-14C8-459F-9F98-755B91828E84}");
  virtual std::int32_t GetRemoteID() = 0;
  virtual void SetRemoteID(std::int32_t value) = 0;
};
KES_REGISTER_INTERFACE(IRemoteAction);

}  // namespace kes
