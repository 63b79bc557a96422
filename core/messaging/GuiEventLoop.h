#pragma once

#include <exception>
#include <functional>
#include <memory>

namespace kes {

/// Why a wake target is called: a posted wake (one per post) or its polling timer.
enum class TGuiWake { Posted, Timer };

/// The receiving end of wakes in the GUI thread for one GUI message queue. Destroying it drops
/// wakes not yet delivered and stops its timer. Created, used and destroyed on the GUI thread,
/// except PostWake, which any thread may call.
class IGuiWakeTarget {
 public:
  virtual ~IGuiWakeTarget() = default;
  virtual void PostWake() = 0;
  /// True while a posted wake for this target waits in the event loop (not yet delivered).
  virtual bool WakePending() const = 0;
  virtual void StartPolling(int periodMs) = 0;
};

/// The GUI event loop as the core sees it. The GUI library implements it on its event loop; tests
/// use a fake. The core never includes a GUI toolkit.
class IGuiEventLoop {
 public:
  virtual ~IGuiEventLoop() = default;
  virtual bool IsGuiThread() const noexcept = 0;
  /// A wake target whose callback runs on the GUI thread. The callback does not throw.
  virtual std::unique_ptr<IGuiWakeTarget> CreateWakeTarget(std::function<void(TGuiWake)> onWake) = 0;
  /// The GUI's handler of unhandled exceptions (it shows them to the user).
  virtual void ReportUnhandled(std::exception_ptr error) noexcept = 0;
  /// Runs `fn` on the GUI thread later; callable from any thread.
  virtual void Post(std::function<void()> fn) = 0;
  /// The GUI thread's sign of life for freeze detection.
  virtual void KeepAlive() noexcept = 0;
};

/// Installs the process's GUI loop (nullptr: none, as in the tests of the core).
void SetGuiEventLoop(IGuiEventLoop* loop) noexcept;
/// The installed GUI loop or nullptr.
IGuiEventLoop* GuiEventLoop() noexcept;

}  // namespace kes
