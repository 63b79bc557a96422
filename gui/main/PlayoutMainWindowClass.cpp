#include "gui/main/PlayoutMainWindowClass.h"

#include <unistd.h>

#include <string>

#include "core/interfaces/IDatabase.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "gui/main/MainForm.h"
#include "gui/main/SmallWindows.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/SingleInstance.h"

namespace kes::gui {

void TBasePlayoutMainWindowClass::Run(const Ref<IInstanceData>& instance) {
  RunGuiApplication(instance, "Kestrova", [this, &instance](GuiRuntime& runtime) {
    // The channel stands in for a search for the other instance's window: X11 and Wayland give
    // no reliable way to find another program's window by its class.
    SingleInstanceChannel channel(
        SingleInstanceChannel::ServerName(std::to_string(::getuid()), instance->GetRootFolder()));
    const TGlobalOptions options = instance->GetOptions();
    if (options.Contains(goOnlyOneInstance) && channel.AskRunningInstanceToRestore()) {
      if (Ref<ILogger> logger = instance->GetLogger())
        logger->SystemLog(lcInfo, "Kestrova is running already; its window was restored");
      return 0;
    }
    if (options.Contains(goSplashScreen)) ShowSplash(instance);
    instance->SetPlayoutMode(true);
    if (Ref<ILoggerEx> logger = Query<ILoggerEx>(instance->GetLogger()))
      if (Ref<ILogInterfaceList> logs = logger->GetLogInterfaces()) logs->SetActive(true);
    if (Ref<IRemoteController> remote = instance->GetRemoteController()) remote->SetActive(true);
    if (Ref<IDatabaseList> databases = instance->GetDatabases()) databases->ConnectAllSync();

    runtime_ = &runtime;
    instance_ = instance;
    CreateMainForm();
    // Later starts find this one through the channel; with several instances allowed, the
    // first keeps the name and the others do without.
    if (channel.Listen()) channel.SetWindow(form_.get());
    int code = 0;
    try {
      code = RunMainForm(*form_);
    } catch (...) {
      form_.reset();
      instance_.Reset();
      throw;
    }
    channel.SetWindow(nullptr);
    form_.reset();
    instance_.Reset();
    runtime_ = nullptr;
    return code;
  });
}

void TBasePlayoutMainWindowClass::CreateMainForm() {
  form_ = NewMainForm(*runtime_, instance_);
}

}  // namespace kes::gui
