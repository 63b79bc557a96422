#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <functional>

namespace kes::test {

/// The JSON file that gives the offscreen platform its two screens.
QString OffscreenScreensFile();

/// Runs the Qt event loop until `done` holds or `timeoutMs` passes; answers `done()`.
inline bool ProcessUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace kes::test
