#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/runtime/Prompter.h"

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

/// A scripted prompter: answers message boxes and file dialogs in order (a message without an
/// answer left gets its cancel index, a file dialog without one is cancelled) and records the
/// questions. Installs itself for its lifetime. GUI thread.
class ScriptedPrompter final : public gui::IPrompter {
 public:
  ScriptedPrompter() { gui::SetPrompter(this); }
  ~ScriptedPrompter() override { gui::SetPrompter(nullptr); }
  ScriptedPrompter(const ScriptedPrompter&) = delete;
  ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;

  std::deque<int> answers;
  std::deque<std::optional<gui::FileAnswer>> fileAnswers;
  std::vector<gui::MessageRequest> asked;
  std::vector<gui::FileRequest> fileAsked;
  /// Answers to password prompts in order; without one left the prompt is cancelled.
  std::deque<std::optional<std::string>> passwords;
  int passwordPrompts = 0;

  int Message(const gui::MessageRequest& request) override {
    asked.push_back(request);
    if (answers.empty()) return request.cancelIndex;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<gui::FileAnswer> OpenFiles(const gui::FileRequest& request) override { return File(request); }
  std::optional<gui::FileAnswer> SaveFile(const gui::FileRequest& request) override { return File(request); }
  std::optional<std::string> Password(const std::string&, const std::string&) override {
    ++passwordPrompts;
    if (passwords.empty()) return std::nullopt;
    std::optional<std::string> a = passwords.front();
    passwords.pop_front();
    return a;
  }

 private:
  std::optional<gui::FileAnswer> File(const gui::FileRequest& request) {
    fileAsked.push_back(request);
    if (fileAnswers.empty()) return std::nullopt;
    std::optional<gui::FileAnswer> a = fileAnswers.front();
    fileAnswers.pop_front();
    return a;
  }
};

}  // namespace kes::test
