/*
 * Carries calls and wakes from any thread to the GUI thread as custom Qt events. PostQtEvent
 * queues them for one Dispatcher object, whose event method runs the callback and passes anything
 * thrown to ReportUnhandled, which shows it through the sink or the prompter. The loop, its wake
 * targets and the watchdog's probe share a QtLoopShared block, so a late post finds the loop
 * closed instead of touching a deleted object.
 */
#include "gui/runtime/QtGuiEventLoop.h"

#include <QCoreApplication>
#include <QEvent>

#include "core/object/Exceptions.h"
#include "gui/runtime/Prompter.h"
#include "platform/os/CrashReporter.h"

namespace kes::gui {

// Held by shared_ptr so that it can outlive the loop; `alive` and `dispatcher` are read and
// changed under the mutex once the loop is built.
struct QtLoopShared {
  std::mutex mutex;
  bool alive = true;
  QObject* dispatcher = nullptr;
};

namespace {

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

/// What a wake target's events and timer reach; lives as long as the target's handle.
struct TargetState {
  std::function<void(TGuiWake)> onWake;
  std::atomic<int> pending{0};
};

class CallEvent final : public QEvent {
 public:
  explicit CallEvent(std::function<void()> fn) : QEvent(kCallEvent), call(std::move(fn)) {}
  std::function<void()> call;
};

class WakeEvent final : public QEvent {
 public:
  explicit WakeEvent(std::weak_ptr<TargetState> state) : QEvent(kWakeEvent), target(std::move(state)) {}
  ~WakeEvent() override {
    // A wake dropped undelivered (its target or the loop has gone) no longer waits.
    if (!delivered)
      if (auto state = target.lock()) --state->pending;
  }
  std::weak_ptr<TargetState> target;
  bool delivered = false;
};

/// Posts one Qt event while the loop lives; false when it has gone.
bool PostQtEvent(QtLoopShared& shared, QEvent* event) {
  // Held across postEvent too, otherwise the loop's destructor could delete the dispatcher between
  // the check and the post.
  std::lock_guard lock(shared.mutex);
  if (!shared.alive || !shared.dispatcher) {
    delete event;
    return false;
  }
  QCoreApplication::postEvent(shared.dispatcher, event);
  return true;
}

class WakeTarget final : public IGuiWakeTarget {
 public:
  WakeTarget(std::shared_ptr<QtLoopShared> shared, std::shared_ptr<TargetState> state)
      : shared_(std::move(shared)), state_(std::move(state)) {}
  ~WakeTarget() override {
    timer_.reset();
    state_->onWake = nullptr;  // GUI thread: no wake runs concurrently
  }
  void PostWake() override {
    // Counted before posting, because the GUI thread may deliver the event before PostQtEvent
    // returns and would take the count below zero.
    ++state_->pending;
    // When the loop has gone, the event is deleted at once and takes the count back.
    PostQtEvent(*shared_, new WakeEvent(state_));
  }
  bool WakePending() const override { return state_->pending.load() > 0; }
  void StartPolling(int periodMs) override {
    if (!timer_) {
      timer_ = std::make_unique<QTimer>();
      // Captures the state rather than the target, and a repeated StartPolling reuses this
      // connection and only restarts the timer with the new period.
      QObject::connect(timer_.get(), &QTimer::timeout, [state = state_] {
        if (state->onWake) state->onWake(TGuiWake::Timer);
      });
    }
    timer_->start(periodMs);
  }

 private:
  std::shared_ptr<QtLoopShared> shared_;
  std::shared_ptr<TargetState> state_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace

class QtGuiEventLoop::Dispatcher final : public QObject {
 public:
  explicit Dispatcher(QtGuiEventLoop& loop) : loop_(loop) {}
  bool event(QEvent* e) override {
    if (e->type() == kCallEvent) {
      auto* call = static_cast<CallEvent*>(e);
      try {
        if (call->call) call->call();
      } catch (...) {
        loop_.ReportUnhandled(std::current_exception());
      }
      return true;
    }
    if (e->type() == kWakeEvent) {
      auto* wake = static_cast<WakeEvent*>(e);
      // Marks the count as settled here, so the event's destructor doesn't subtract it a second
      // time.
      wake->delivered = true;
      if (auto target = wake->target.lock()) {
        // Lowered before the callback runs, so a wake posted from inside it shows as pending: 1
        // falls to 0, then the new post makes it 1 again.
        --target->pending;
        try {
          if (target->onWake) target->onWake(TGuiWake::Posted);
        } catch (...) {
          loop_.ReportUnhandled(std::current_exception());
        }
      }
      return true;
    }
    return QObject::event(e);
  }

 private:
  QtGuiEventLoop& loop_;
};

QtGuiEventLoop::QtGuiEventLoop()
    : guiThread_(std::this_thread::get_id()), shared_(std::make_shared<QtLoopShared>()) {
  if (!QCoreApplication::instance()) throw Exception("QtGuiEventLoop needs a QApplication");
  dispatcher_ = new Dispatcher(*this);
  shared_->dispatcher = dispatcher_;
  heartbeat_.setTimerType(Qt::CoarseTimer);
  QObject::connect(&heartbeat_, &QTimer::timeout, [this] { KeepAlive(); });
  SetGuiEventLoop(this);
}

QtGuiEventLoop::~QtGuiEventLoop() {
  if (GuiEventLoop() == this) SetGuiEventLoop(nullptr);
  heartbeat_.stop();
  if (watchdog_) watchdog_->Stop();
  {
    // A thread already inside PostQtEvent finishes first; later ones see `alive` false, so nothing
    // can reach the dispatcher once this block ends.
    std::lock_guard lock(shared_->mutex);
    shared_->alive = false;
    shared_->dispatcher = nullptr;
  }
  // Deleting the receiver drops its undelivered events (calls and wakes) in this thread.
  delete dispatcher_;
  watchdog_.reset();
}

std::unique_ptr<IGuiWakeTarget> QtGuiEventLoop::CreateWakeTarget(std::function<void(TGuiWake)> onWake) {
  auto state = std::make_shared<TargetState>();
  state->onWake = std::move(onWake);
  return std::make_unique<WakeTarget>(shared_, std::move(state));
}

void QtGuiEventLoop::Post(std::function<void()> fn) {
  PostQtEvent(*shared_, new CallEvent(std::move(fn)));
}

void QtGuiEventLoop::KeepAlive() noexcept {
  if (watchdog_) watchdog_->Feed();
}

std::string QtGuiEventLoop::DescribeError(std::exception_ptr error) {
  try {
    // Rethrowing is the way to learn the type behind an exception_ptr. A null pointer skips it and
    // falls through to "Unknown error".
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown error";
}

void QtGuiEventLoop::ReportUnhandled(std::exception_ptr error) noexcept {
  try {
    std::string text = DescribeError(error);
    if (IsGuiThread()) {
      ShowUnhandled(text);
    } else {
      // From another thread the text is queued. Using `this` is fine there, as the queued call is
      // dropped with the dispatcher when the loop is destroyed.
      Post([this, text] { ShowUnhandled(text); });
    }
  } catch (...) {
  }
}

void QtGuiEventLoop::ShowUnhandled(const std::string& text) noexcept {
  try {
    if (sink_) {
      sink_(text);
    } else {
      MessageRequest box;
      box.message = text;
      box.type = TMsgDlgType::mtError;
      box.caption = "Error";
      box.buttons = {"OK"};
      // The single button also answers Escape and closing the box.
      box.cancelIndex = 0;
      Prompter().Message(box);
    }
  } catch (...) {
  }
}

void QtGuiEventLoop::SetUnhandledSink(UnhandledSink sink) {
  sink_ = std::move(sink);
}

void QtGuiEventLoop::StartFreezeWatchdog(std::chrono::milliseconds timeout) {
  // Any earlier run is stopped first, so a call may change the timeout or, with 0, just end the
  // watch. The watchdog object is kept, and FreezeCount goes on reading it.
  heartbeat_.stop();
  if (watchdog_) watchdog_->Stop();
  if (timeout.count() <= 0) return;
  if (!watchdog_) watchdog_ = std::make_unique<os::FreezeWatchdog>();
  // The probe captures the shared block instead of the loop, so a probe sent late is discarded
  // rather than posted to a deleted dispatcher.
  watchdog_->Start(timeout, [shared = shared_](std::function<void()> probe) {
    PostQtEvent(*shared, new CallEvent(std::move(probe)));
  });
  // Four beats fit in one timeout: 8000 ms gives a beat every 2000 ms. Very short timeouts are
  // held at 10 ms, as 20 / 4 would give 5.
  heartbeat_.start(static_cast<int>(std::max<std::int64_t>(timeout.count() / 4, 10)));
}

int QtGuiEventLoop::FreezeCount() const {
  return watchdog_ ? watchdog_->FreezeCount() : 0;
}

}  // namespace kes::gui
