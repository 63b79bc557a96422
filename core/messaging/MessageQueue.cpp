/*
 * Connects an object's message handler to the dispatcher and decides in which thread it runs. Each
 * kind registers a delivery function: the default and synchronous kinds run the handler inside it,
 * while the thread and GUI kinds append to a pending list and wake their worker or the event loop.
 * Every path reaches RunHandler, which logs an EMessage and returns other exceptions to its
 * caller. Delivery functions hold the shared State and pending list instead of the queue itself,
 * and Unregister must come before whatever else they use is freed.
 */
#include "core/messaging/MessageQueue.h"

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"

namespace kes {

std::shared_ptr<const TMessageProc> TMessageQueue::State::Handler() {
  std::lock_guard lock(handlerMutex);
  // The returned copy keeps the handler alive while it runs, even if SetHandler replaces it
  // meanwhile.
  return handler;
}

TMessageQueue::TMessageQueue(Ref<IInstanceData> instance, std::string ownerClassName)
    : state_(std::make_shared<State>(instance)),
      dispatcher_(instance ? instance->GetMessageDispatcher() : nullptr),
      ownerClassName_(std::move(ownerClassName)) {
  // A null instance ends here too. Past this point dispatcher_ is set, so the other methods use it
  // unchecked.
  if (!dispatcher_) throw Exception("Message queue without a message dispatcher");
}

TMessageQueue::~TMessageQueue() {
  Unregister();
}

void TMessageQueue::Register(TMessageProc deliver, bool direct) {
  handle_ = dispatcher_->CreateQueue(std::move(deliver), direct);
  registered_ = true;
}

void TMessageQueue::Unregister() {
  // Set before the handle is withdrawn, so that a delivery arriving during the withdrawal already
  // sees it and adds nothing to the pending list.
  state_->destroying.store(true, std::memory_order_release);
  // Derived destructors call this early and the base destructor calls it again; the flag makes the
  // second call harmless. It is also needed because handle 0 can be a real one.
  if (registered_) {
    registered_ = false;
    dispatcher_->DeleteQueue(handle_);
  }
}

void TMessageQueue::SetHandler(TMessageProc handler) {
  // An empty function is stored as null, which RunHandler treats as no handler. A message already
  // being handled finishes with the old one.
  auto next = handler ? std::make_shared<const TMessageProc>(std::move(handler)) : nullptr;
  std::lock_guard lock(state_->handlerMutex);
  state_->handler = std::move(next);
}

void TMessageQueue::SetCatchAll(bool value) {
  dispatcher_->SetCatchAll(handle_, value);
}

void TMessageQueue::SetBacklogWatch(std::size_t, std::size_t, std::function<void()>) {}

std::shared_ptr<const std::function<void()>> TMessageQueue::Backlog::Added(std::size_t waiting) {
  // The flag lets one warning through per climb. With high 100 and low 20, the 101st waiting
  // message returns the callback, and later ones return null until Taken sees 19 or fewer. A high
  // of 0 turns the watch off.
  if (high == 0 || over || waiting <= high || !onHigh) return nullptr;
  over = true;
  return onHigh;
}

void TMessageQueue::Observe(const Ref<IObservable>& observable) {
  // The observable receives only the handle, not a pointer to this queue.
  if (observable) observable->AddObserver(handle_);
}

void TMessageQueue::Unobserve(const Ref<IObservable>& observable) {
  if (observable) observable->RemoveObserver(handle_);
}

void TMessageQueue::LogError(State& state, TLogCategory category, const std::string& text) {
  try {
    if (!state.instance) return;
    if (Ref<ILogger> logger = state.instance->GetLogger()) logger->SystemLog(category, text);
  } catch (...) {
    // The log must never take a queue down with it.
  }
}

std::exception_ptr TMessageQueue::RunHandler(State& state, const Ref<IBaseMessage>& message) {
  // Null comes back for a missing handler, for success and for a logged EMessage alike, so a
  // caller sees only failures it must deal with itself.
  auto handler = state.Handler();
  if (!handler || !*handler) return nullptr;
  try {
    (*handler)(message);
  } catch (const EMessage& e) {
    LogError(state, lcError, e.Message());
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Default, synchronous and thread queues discard other handler failures; they are still worth
// a debug line, since a silent failure hides faults.
void TMessageQueue::RunAndDiscard(State& state, const Ref<IBaseMessage>& message) {
  if (auto error = RunHandler(state, message))
    LogError(state, lcDebug, "Message handler failed: " + ExceptionText(error));
}

TDefaultMessageQueue::TDefaultMessageQueue(Ref<IInstanceData> instance, std::string ownerClassName)
    : TMessageQueue(std::move(instance), std::move(ownerClassName)) {
  // Not direct, so the dispatch thread runs this, and a slow handler holds up the other default
  // queues. Registering is the last step because messages may arrive as soon as the handle exists.
  Register([state = state_](const Ref<IBaseMessage>& message) { RunAndDiscard(*state, message); }, false);
}

TSyncMessageQueue::TSyncMessageQueue(Ref<IInstanceData> instance, std::string ownerClassName)
    : TMessageQueue(std::move(instance), std::move(ownerClassName)) {
  // Direct, so the handler runs in whichever thread posts, possibly in several at once; nothing
  // here serializes the calls.
  Register([state = state_](const Ref<IBaseMessage>& message) { RunAndDiscard(*state, message); }, true);
}

TThreadMessageQueue::TThreadMessageQueue(Ref<IInstanceData> instance, std::string ownerClassName,
                                         TThreadPriority priority)
    : TMessageQueue(std::move(instance), std::move(ownerClassName)) {
  // Created suspended so that its name and priority are set before it runs. The body captures the
  // shared parts and not the queue, because it may outlive the queue when a handler frees it on
  // this very thread.
  worker_ = std::make_unique<TSimpleThread>(true, [state = state_, pending = pending_](TThreadContext& ctx) {
    while (!ctx.Terminated()) {
      Ref<IBaseMessage> message;
      {
        std::lock_guard lock(pending->mutex);
        if (!pending->messages.empty()) {
          message = std::move(pending->messages.front());
          pending->messages.pop_front();
          pending->backlog.Taken(pending->messages.size());
        }
      }
      if (!message) {
        ctx.WaitForSignal(10000);
        continue;
      }
      // Runs outside the mutex, so posting goes on while a message is being handled.
      RunAndDiscard(*state, message);
    }
  });
  worker_->SetName("MessageThread " + OwnerClassName());
  worker_->SetPriority(priority);
  TThreadContext* ctx = &worker_->Context();
  // The context lives as long as the worker object, which outlives the registration.
  Register(
      [state = state_, pending = pending_, ctx](const Ref<IBaseMessage>& message) {
        // Runs in the posting thread, and only stores the message and signals the worker.
        if (state->destroying.load(std::memory_order_acquire)) return;
        std::shared_ptr<const std::function<void()>> warn;
        {
          std::lock_guard lock(pending->mutex);
          pending->messages.push_back(message);
          warn = pending->backlog.Added(pending->messages.size());
        }
        ctx->Signal();
        // Called after the mutex is left, so the callback may post to this queue or change the
        // watch. The shared pointer keeps it alive if SetBacklogWatch replaces it meanwhile.
        if (warn) (*warn)();
      },
      true);
  // A message posted between registering and this call isn't lost: it is in the list, which the
  // worker checks before it first sleeps.
  worker_->Start();
}

void TThreadMessageQueue::SetBacklogWatch(std::size_t high, std::size_t low, std::function<void()> onHigh) {
  auto fn = onHigh ? std::make_shared<const std::function<void()>>(std::move(onHigh)) : nullptr;
  std::lock_guard lock(pending_->mutex);
  pending_->backlog.high = high;
  pending_->backlog.low = low;
  pending_->backlog.onHigh = std::move(fn);
}

TThreadMessageQueue::~TThreadMessageQueue() {
  // Waits for posts in progress on other threads, which still use the worker's context, so the
  // worker may only be freed afterwards.
  Unregister();
  worker_.reset();  // terminate, signal, wait; pending messages are released unhandled
  // Declared before the lock, so it is destroyed after the unlock, and freeing the messages
  // happens outside the mutex.
  std::deque<Ref<IBaseMessage>> dropped;
  std::lock_guard lock(pending_->mutex);
  dropped.swap(pending_->messages);
}

TVCLMessageQueue::TVCLMessageQueue(Ref<IInstanceData> instance, std::string ownerClassName)
    : TMessageQueue(instance, std::move(ownerClassName)) {
  IGuiEventLoop* loop = GuiEventLoop();
  if (!loop) throw Exception("GUI message queue without a GUI event loop");
  // A throw here runs the base destructor while registered_ is still false, so no handle is
  // withdrawn.
  if (!loop->IsGuiThread()) throw Exception("GUI message queue created outside the GUI thread");
  pending_->loop = loop;
  wake_ = loop->CreateWakeTarget(
      [state = state_, pending = pending_](TGuiWake kind) { OnWake(*state, *pending, kind); });
  // The delivery function reaches the wake target through this plain pointer, so it must be set
  // before registering.
  pending_->wake = wake_.get();
  bool polling = false;
  if (instance) {
    if (Ref<IConfiguration> config = instance->GetConfig())
      polling = config->ReadOnOff(ccMain, "Options", "MessageQueuePolling", false);
  }
  if (polling) wake_->StartPolling(1000);
  Register(
      [state = state_, pending = pending_](const Ref<IBaseMessage>& message) {
        if (state->destroying.load(std::memory_order_acquire)) return;
        std::shared_ptr<const std::function<void()>> warn;
        {
          std::lock_guard lock(pending->mutex);
          pending->messages.push_back(message);
          warn = pending->backlog.Added(pending->messages.size());
        }
        // One wake per message, sent once the message is in the list, so that the wake finds it
        // there.
        pending->wake->PostWake();
        if (warn) (*warn)();
      },
      true);
}

void TVCLMessageQueue::SetBacklogWatch(std::size_t high, std::size_t low, std::function<void()> onHigh) {
  auto fn = onHigh ? std::make_shared<const std::function<void()>>(std::move(onHigh)) : nullptr;
  std::lock_guard lock(pending_->mutex);
  pending_->backlog.high = high;
  pending_->backlog.low = low;
  pending_->backlog.onHigh = std::move(fn);
}

TVCLMessageQueue::~TVCLMessageQueue() {
  // Withdraw the handle first (it waits for a post in progress on another thread, which uses
  // the wake target), then drop the wake target and with it every undelivered wake.
  Unregister();
  wake_.reset();
  std::deque<Ref<IBaseMessage>> dropped;
  std::lock_guard lock(pending_->mutex);
  dropped.swap(pending_->messages);
}

// Takes messages in posting order, one per round. With three posts and three wakes, each wake
// normally handles one message and leaves, letting other GUI events in between.
void TVCLMessageQueue::OnWake(State& state, Pending& pending, TGuiWake) {
  for (;;) {
    if (state.destroying.load(std::memory_order_acquire)) return;
    Ref<IBaseMessage> message;
    std::size_t remaining = 0;
    {
      std::lock_guard lock(pending.mutex);
      // A wake may find nothing, because an earlier one or a polling tick has already taken its
      // message.
      if (pending.messages.empty()) return;
      message = std::move(pending.messages.front());
      pending.messages.pop_front();
      // Counted before the handler runs. Messages posted during the handler aren't included, but
      // they bring their own wake.
      remaining = pending.messages.size();
      pending.backlog.Taken(remaining);
    }
    if (auto error = RunHandler(state, message)) {
      // Shown by the GUI; the next wake goes on with the remaining messages.
      pending.loop->ReportUnhandled(error);
      return;
    }
    // Yield to the event loop when another wake is already waiting.
    if (remaining == 0 || pending.wake->WakePending()) return;
  }
}

}  // namespace kes
