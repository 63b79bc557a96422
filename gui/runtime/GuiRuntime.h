#pragma once

#include <QIcon>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/interfaces/IInstanceData.h"

class QApplication;

namespace kes::gui {

class QtGuiEventLoop;
class TPNGStore;
class SingleInstanceChannel;

/// What the GUI of one run holds for the whole process: the event loop, the image store, the
/// clipboard (MIME) names, the running instance and the designer flag. Made by RunGuiApplication
/// after the QApplication and destroyed before it; GUI thread only. Owns the loop and the store.
class GuiRuntime {
 public:
  GuiRuntime(std::filesystem::path programFolder, std::filesystem::path rootFolder);
  ~GuiRuntime();
  GuiRuntime(const GuiRuntime&) = delete;
  GuiRuntime& operator=(const GuiRuntime&) = delete;

  /// The runtime of the running GUI; nullptr outside a run.
  static GuiRuntime* Current() noexcept;

  QtGuiEventLoop& Loop() { return *loop_; }
  TPNGStore& Images() { return *images_; }
  /// Image `name` of the store (a skin's file first, then the built-in one) as an icon; a null
  /// icon when there is none.
  QIcon Icon(const std::string& name);

  /// The running instance: set at the start of a mode's Run, cleared after its loop ends.
  Ref<IInstanceData> RunningInstance() const { return instance_; }
  void SetRunningInstance(Ref<IInstanceData> instance) { instance_ = std::move(instance); }
  /// Whether the layout main window opens in design mode.
  bool Designer() const noexcept { return designer_; }
  void SetDesigner(bool value) noexcept { designer_ = value; }

  /// The MIME name under which a persistent list of XML element `node` is copied
  /// ("application/x-kestrova-playlist+xml" for "Playlist", the format users see as
  /// "Kestrova Playlist").
  static QString ListMimeType(const std::string& node);

 private:
  std::unique_ptr<QtGuiEventLoop> loop_;
  std::unique_ptr<TPNGStore> images_;
  Ref<IInstanceData> instance_;
  bool designer_ = false;
};

/// Picks the Qt platform plugin before the QApplication exists: with QT_QPA_PLATFORM unset and
/// an X display present, "xcb" (a Wayland session would otherwise pick a plugin we do not test).
void ChooseQtPlatform();

/// The GUI start of every mode: the QApplication over the arguments that core/tools/CmdLine
/// keeps (unless one exists already), the runtime, the application title, then `body` (which makes the main
/// window and runs the loop); everything is torn down in reverse before it returns body's exit code. Any
/// exception from `body` is logged on `instance` and gives exit code 1. Main thread only.
int RunGuiApplication(const Ref<IInstanceData>& instance, const std::string& title,
                      const std::function<int(GuiRuntime&)>& body);

}  // namespace kes::gui
