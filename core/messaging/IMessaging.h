#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/object/Interface.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaTypes.h"
#include "core/types/Variant.h"

namespace kes {

/// A message: name, sender's object id, creation time and Variant parameters. Immutable after
/// construction, so it may be read from any thread.
struct IBaseMessage : virtual IInterface {
  KES_IID("{48B8FA1A-685C-4A01-B672-4A3B5F94CC80}");
  virtual TObjectID GetSender() = 0;
  virtual std::string GetMessageType() = 0;
  virtual std::int32_t GetDataCount() = 0;
  /// A copy of the parameter at the 0-based index; EListError outside 0 .. GetDataCount() - 1.
  virtual Variant GetData(std::int32_t index) = 0;
  virtual std::string GetInfo() = 0;
  virtual TDateTime GetCreated() = 0;
};
KES_REGISTER_INTERFACE(IBaseMessage);

/// The receiving procedure of a queue registration.
using TMessageProc = std::function<void(const Ref<IBaseMessage>&)>;

/// The switchboard between message queues: handles, direct and queued delivery, delayed posts
/// and broadcasts to catch-all queues. Every operation may be called from any thread.
struct IMessageDispatcher : virtual IInterface {
  KES_IID("{E978F611-0B4A-4427-AC1F-EB44E0934AF2}");
  virtual TMessageHandle CreateQueue(TMessageProc proc, bool direct) = 0;
  virtual void DeleteQueue(TMessageHandle handle) = 0;
  virtual void PostMessage(TMessageHandle handle, const Ref<IBaseMessage>& message) = 0;
  virtual void PostMessageDelayed(TMessageHandle handle, std::int32_t delayMs,
                                  const Ref<IBaseMessage>& message) = 0;
  virtual void BroadcastMessage(const Ref<IBaseMessage>& message) = 0;
  virtual void SetCatchAll(TMessageHandle handle, bool value) = 0;
};
KES_REGISTER_INTERFACE(IMessageDispatcher);

/// An object whose announcements go to the queues that observe it, then to the catch-all queues.
struct IObservable : virtual IInterface {
  KES_IID("{8532953B-320D-418B-A447-AC95DFAC368B}");
  virtual void AddObserver(TMessageHandle handle) = 0;
  virtual void RemoveObserver(TMessageHandle handle) = 0;
  virtual TObjectID GetObjectID() = 0;
};
KES_REGISTER_INTERFACE(IObservable);

}  // namespace kes
