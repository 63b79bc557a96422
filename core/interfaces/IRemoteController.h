#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/interfaces/IConfigObject.h"
#include "core/object/Interface.h"

namespace kes {

/// Announced by a remote with one parameter, the command text its input yielded.
inline constexpr std::string_view kRemoteCommandMessage = "REMOTE_COMMAND";
/// Announced by the remote controller once per single command, parameter 0 the command text.
inline constexpr std::string_view kExecuteMessage = "EXECUTE";
/// Announced by the remote controller when the first pre-listen opens and the last one closes.
inline constexpr std::string_view kPflOnMessage = "PFL_ON";
inline constexpr std::string_view kPflOffMessage = "PFL_OFF";

/// One configured remote control (MIDI, hotkeys, serial lines, console interfaces): a
/// configuration object that announces "REMOTE_COMMAND" for each command text its input yields.
/// The remote types are the factory classes of this interface's category.
struct IRemote : virtual IConfigObject {
  KES_IID("{DB9EEC57-0991-49FF-9D7B-2B2E49379E60}");
};
KES_REGISTER_INTERFACE(IRemote);

/// Collects the command texts of every configured remote and announces each command to its
/// observers. Callable from any thread. Remote actions and script functions find their remote
/// with FindItemByGUID.
struct IRemoteController : virtual IConfigObjectList {
  KES_IID("{9DA48C7B-A91D-4EAE-BB49-AD6E5761A6BB}");
  /// The remote at `index`; EListError out of range.
  virtual Ref<IRemote> GetItem(std::int32_t index) = 0;
  /// The index-th remote (from 0) among those that support `iid`, in list order, remotes of
  /// other kinds not counted; raises "No such item" when there is none (a negative index too).
  /// The same lookup as the list's; declared here so that callers holding the controller name it.
  Ref<IInterface> FindItemByGUID(const Guid& iid, std::int32_t index) override = 0;
  virtual void BeginPFL() = 0;
  virtual void EndPFL() = 0;
  /// Open pre-listens; negative after an EndPFL without its BeginPFL.
  virtual std::int32_t GetPFLCount() = 0;
  /// Splits `command` at ";" and announces "EXECUTE" for each non-empty, trimmed part, in order.
  virtual void ExecuteCommand(const std::string& command) = 0;
};
KES_REGISTER_INTERFACE(IRemoteController);

/// The instance's clients (the engine among them), held weakly or strongly. Callable from any
/// thread. A weak entry does not keep its object alive: the client removes itself before it
/// goes. Order: every weak entry, then every strong one.
struct IClientList : virtual IInterface {
  KES_IID("{205024C3-8476-4377-8FED-A0B5DE0516B3}");
  virtual std::int32_t GetCount() = 0;
  /// Appends to the weak part.
  virtual void Add(const Ref<IInterface>& client) = 0;
  virtual void AddStrong(const Ref<IInterface>& client) = 0;
  /// Inserts into the weak part at `index` (0 to the weak count); EListError otherwise.
  virtual void Insert(std::int32_t index, const Ref<IInterface>& client) = 0;
  /// Removes the first occurrence from the weak part and the first from the strong part.
  virtual void Remove(const Ref<IInterface>& client) = 0;
  /// Weak entries first, then strong ones; EListError out of range.
  virtual Ref<IInterface> GetItem(std::int32_t index) = 0;
  /// A new list with the same weak and strong entries.
  virtual Ref<IClientList> Clone() = 0;
  /// Counted references to every entry, weak ones first: the snapshot to walk while others may
  /// change the list.
  virtual std::vector<Ref<IInterface>> CloneStrong() = 0;
};
KES_REGISTER_INTERFACE(IClientList);

}  // namespace kes
