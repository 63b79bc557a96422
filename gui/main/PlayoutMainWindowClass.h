#pragma once

#include <memory>

#include "gui/base/BaseMainWindowClass.h"

namespace kes::gui {

class GuiRuntime;
class TMainForm;

/// The base of the on-air modes ("playout", "layout", "designer"): `Run` asks an instance that
/// runs already to come forward (when only one may run), else readies the instance for air and
/// runs the main window that the subclass makes. Main (GUI) thread; Run is called once.
class TBasePlayoutMainWindowClass : public TBaseMainWindowClass {
 public:
  /// The whole on-air run: single-instance check, splash, playout mode, log interfaces and
  /// remotes active, databases connected, the main window, the loop, the teardown.
  void Run(const Ref<IInstanceData>& instance) override;

 protected:
  /// Makes the mode's main window (not built yet) for `instance`; the layout modes set the
  /// runtime's designer flag here, before the window exists.
  virtual std::unique_ptr<TMainForm> NewMainForm(GuiRuntime& runtime, const Ref<IInstanceData>& instance) = 0;

 private:
  void CreateMainForm() final;

  GuiRuntime* runtime_ = nullptr;
  Ref<IInstanceData> instance_;
  std::unique_ptr<TMainForm> form_;
};

}  // namespace kes::gui
