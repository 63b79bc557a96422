#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/messaging/GuiEventLoop.h"

namespace kes::os {
class FreezeWatchdog;
}

namespace kes::gui {

/// The core's GUI event loop on Qt: every post becomes one Qt event for a single dispatcher
/// object in the GUI thread, polling runs on QTimers, and nothing thrown by a callback reaches
/// Qt (it goes to ReportUnhandled). Made and destroyed on the GUI thread, between the
/// QApplication's construction and destruction; it installs itself as the process's loop.
/// Post, PostWake and ReportUnhandled are callable from any thread.
class QtGuiEventLoop final : public IGuiEventLoop {
 public:
  /// How an unhandled exception is shown; runs on the GUI thread with the error's text.
  using UnhandledSink = std::function<void(const std::string&)>;

  QtGuiEventLoop();
  ~QtGuiEventLoop() override;
  QtGuiEventLoop(const QtGuiEventLoop&) = delete;
  QtGuiEventLoop& operator=(const QtGuiEventLoop&) = delete;

  bool IsGuiThread() const noexcept override { return std::this_thread::get_id() == guiThread_; }
  std::unique_ptr<IGuiWakeTarget> CreateWakeTarget(std::function<void(TGuiWake)> onWake) override;
  void ReportUnhandled(std::exception_ptr error) noexcept override;
  void Post(std::function<void()> fn) override;
  void KeepAlive() noexcept override;

  /// Replaces the error box (tests record the texts instead).
  void SetUnhandledSink(UnhandledSink sink);
  /// Starts the freeze watchdog fed by a heartbeat timer of `timeout` / 4; 0 or less stops it.
  void StartFreezeWatchdog(std::chrono::milliseconds timeout);
  int FreezeCount() const;

  /// The text shown for an exception ("Unknown error" for what is not a std::exception).
  static std::string DescribeError(std::exception_ptr error);

 private:
  class Dispatcher;
  friend class Dispatcher;
  void ShowUnhandled(const std::string& text) noexcept;

  std::thread::id guiThread_;
  /// Guards posting against the loop's destruction: Qt events are posted only while alive_.
  std::shared_ptr<struct QtLoopShared> shared_;
  Dispatcher* dispatcher_ = nullptr;  // owned; deleted in the destructor (drops undelivered events)
  UnhandledSink sink_;
  std::unique_ptr<os::FreezeWatchdog> watchdog_;
  QTimer heartbeat_;
};

}  // namespace kes::gui
