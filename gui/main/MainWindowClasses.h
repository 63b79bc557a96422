#pragma once

#include <memory>
#include <string>

#include "gui/base/BaseMainWindowClass.h"
#include "gui/main/PlayoutMainWindowClass.h"

class QWidget;

namespace kes::gui {

/// The mode "playout": the on-air run with the automatic main window. Main thread; held by
/// the factory.
class TPlayoutMainWindowClass final : public TBasePlayoutMainWindowClass {
 public:
  std::string GetClassID() override { return "playout"; }

 protected:
  std::unique_ptr<TMainForm> NewMainForm(GuiRuntime& runtime, const Ref<IInstanceData>& instance) override;
};

/// The mode "config": the configuration window alone (no playout mode, no remotes, no
/// databases). The window comes from the configuration dialogs' library through GuiServices;
/// without it the mode says that it is not available and returns. Main thread; factory-held.
class TConfigMainWindowClass final : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "config"; }
  void Run(const Ref<IInstanceData>& instance) override;
};

/// The mode "tag": the tag files window, with the remotes when tagging wants them and the
/// databases connected. Its browser host and editor come through GuiServices; without them the
/// mode says that it is not available and returns. Main thread; factory-held.
class TTagMainWindowClass final : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "tag"; }
  void Run(const Ref<IInstanceData>& instance) override;
};

/// Shows `window` and runs the event loop until it has been closed (hidden, not minimised).
/// GUI thread.
int RunUntilClosed(QWidget& window);

/// "The mode "<mode>" is not available." as an error box and a system-log line.
void ReportModeNotAvailable(const Ref<IInstanceData>& instance, const std::string& mode);

}  // namespace kes::gui
