#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/interfaces/IInstanceData.h"
#include "core/messaging/GuiEventLoop.h"
#include "core/messaging/IMessaging.h"
#include "core/messaging/SimpleThread.h"
#include "core/object/InterfacedObject.h"

namespace kes {

/// The receiving end of messages that an object owns; the kind decides in which thread the
/// handler runs. Owned by its owner (not reference counted); registered with the instance's
/// dispatcher from the end of its constructor to the start of its destructor. The destructor
/// waits for a delivery in progress on another thread. An EMessage from the handler is written to
/// the system log as an error in every kind.
class TMessageQueue : public TSemiInterfacedObject {
 public:
  TMessageQueue(Ref<IInstanceData> instance, std::string ownerClassName);
  ~TMessageQueue() override;

  TMessageHandle GetHandle() const noexcept { return handle_; }
  /// Installs the handler; messages reaching a queue without one are dropped.
  void SetHandler(TMessageProc handler);
  void SetCatchAll(bool value);
  void Observe(const Ref<IObservable>& observable);
  void Unobserve(const Ref<IObservable>& observable);
  bool Destroying() const noexcept { return state_->destroying.load(std::memory_order_acquire); }
  const std::string& OwnerClassName() const noexcept { return ownerClassName_; }
  /// Calls `onHigh` in the posting thread, outside the queue's locks, when more than `high`
  /// messages wait, and again only after fewer than `low` waited. Every message is still kept.
  /// Queues that hand each message on at once (default, synchronous) never call it.
  virtual void SetBacklogWatch(std::size_t high, std::size_t low, std::function<void()> onHigh);

 protected:
  /// The backlog watch of a queue that keeps messages waiting; used under that queue's mutex.
  struct Backlog {
    std::size_t high = 0;
    std::size_t low = 0;
    bool over = false;
    std::shared_ptr<const std::function<void()>> onHigh;
    /// After a message was added: the warning to call once the mutex is left, or null.
    std::shared_ptr<const std::function<void()>> Added(std::size_t waiting);
    void Taken(std::size_t waiting) noexcept {
      if (over && waiting < low) over = false;
    }
  };

  /// What deliveries reach; shared with the dispatcher's registration, so that a queue freed
  /// from inside its own handler leaves nothing dangling behind.
  struct State {
    explicit State(Ref<IInstanceData> i) : instance(std::move(i)) {}
    Ref<IInstanceData> instance;
    std::atomic<bool> destroying{false};
    std::mutex handlerMutex;
    std::shared_ptr<const TMessageProc> handler;
    std::shared_ptr<const TMessageProc> Handler();
  };
  /// Runs the handler: EMessage goes to the system log as an error; other exceptions are
  /// returned (the caller decides: discard, or hand to the GUI's handler).
  static std::exception_ptr RunHandler(State& state, const Ref<IBaseMessage>& message);
  static void RunAndDiscard(State& state, const Ref<IBaseMessage>& message);
  static void LogError(State& state, TLogCategory category, const std::string& text);

  void Register(TMessageProc deliver, bool direct);
  /// Marks the queue as being destroyed and withdraws the handle (waits for deliveries elsewhere).
  void Unregister();

  std::shared_ptr<State> state_;

 private:
  Ref<IMessageDispatcher> dispatcher_;
  std::string ownerClassName_;
  TMessageHandle handle_ = 0;
  bool registered_ = false;
};

/// Handler in the dispatcher's dispatch thread, one message at a time across all default queues.
class TDefaultMessageQueue final : public TMessageQueue {
 public:
  TDefaultMessageQueue(Ref<IInstanceData> instance, std::string ownerClassName);
};

/// Handler in the posting (or broadcasting) thread, before the post returns.
class TSyncMessageQueue final : public TMessageQueue {
 public:
  TSyncMessageQueue(Ref<IInstanceData> instance, std::string ownerClassName);
};

/// Handler in the queue's own thread "MessageThread <owner class>", first in first out. Posting
/// only appends and wakes.
class TThreadMessageQueue final : public TMessageQueue {
 public:
  TThreadMessageQueue(Ref<IInstanceData> instance, std::string ownerClassName,
                      TThreadPriority priority = tpLower);
  ~TThreadMessageQueue() override;
  void SetBacklogWatch(std::size_t high, std::size_t low, std::function<void()> onHigh) override;

 private:
  struct Pending {
    std::mutex mutex;
    std::deque<Ref<IBaseMessage>> messages;
    Backlog backlog;
  };
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  std::unique_ptr<TSimpleThread> worker_;
};

/// Handler in the GUI thread: one wake per post; after each message it goes on only while no
/// further wake is waiting, so a burst does not freeze the GUI. With Options/MessageQueuePolling
/// on, a 1000 ms timer also catches up. Created and destroyed on the GUI thread.
class TVCLMessageQueue final : public TMessageQueue {
 public:
  TVCLMessageQueue(Ref<IInstanceData> instance, std::string ownerClassName);
  ~TVCLMessageQueue() override;
  void SetBacklogWatch(std::size_t high, std::size_t low, std::function<void()> onHigh) override;

 private:
  struct Pending {
    std::mutex mutex;
    std::deque<Ref<IBaseMessage>> messages;
    Backlog backlog;
    IGuiWakeTarget* wake = nullptr;
    IGuiEventLoop* loop = nullptr;
  };
  static void OnWake(State& state, Pending& pending, TGuiWake kind);
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  std::unique_ptr<IGuiWakeTarget> wake_;
};

/// The name of the GUI queue kind in the GUI code.
using GuiMessageQueue = TVCLMessageQueue;

}  // namespace kes
