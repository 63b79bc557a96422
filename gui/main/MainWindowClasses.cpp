/*
 * Starts the window of each mode and keeps the event loop running until that window is closed. The
 * configuration and tag modes first check that the services they need are set, report the mode as
 * not available if not, and otherwise hand their window to RunUntilClosed. The playout mode only
 * supplies its form, since its base class does the running.
 */
#include "gui/main/MainWindowClasses.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "core/i18n/Translation.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "gui/GuiServices.h"
#include "gui/main/AutoMainForm.h"
#include "gui/main/SmallWindows.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/Prompter.h"

namespace kes::gui {

namespace {

/// Ends the loop when the watched window is hidden for good (a close, not a minimise).
class CloseWatch final : public QObject {
 public:
  // The filter holds a plain reference, so the window must outlive this object; Qt drops the
  // filter when the object is destroyed.
  explicit CloseWatch(QWidget& window) : window_(window) { window.installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Minimising can also deliver a Hide event, but isVisible() then stays true, so the loop goes
    // on. The quit is queued, which lets the window finish handling its own hide first.
    if (watched == &window_ && event->type() == QEvent::Hide && !window_.isVisible())
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // False passes the event on, so watching changes nothing for the window.
    return false;
  }

 private:
  QWidget& window_;
};

}  // namespace

int RunUntilClosed(QWidget& window) {
  // The watch is installed before show() and lives on this stack frame, so it covers the whole run
  // of the loop.
  CloseWatch watch(window);
  window.show();
  return QApplication::exec();
}

void ReportModeNotAvailable(const Ref<IInstanceData>& instance, const std::string& mode) {
  const std::string text = TrFormat("The mode \"%s\" is not available.", {mode});
  // The logger may be null; the message box appears either way.
  if (Ref<ILogger> logger = instance->GetLogger()) logger->SystemLog(lcError, text);
  ShowMessage(text, TMsgDlgType::mtError);
}

std::unique_ptr<TMainForm> TPlayoutMainWindowClass::NewMainForm(GuiRuntime&,
                                                                const Ref<IInstanceData>& instance) {
  return std::make_unique<TAutoMainForm>(instance);
}

void TConfigMainWindowClass::Run(const Ref<IInstanceData>& instance) {
  RunGuiApplication(instance, Tr("Kestrova Configuration"), [this, &instance](GuiRuntime& runtime) {
    QApplication::setWindowIcon(runtime.Icon("mainicon_01"));
    if (!Services().createConfigForm) {
      ReportModeNotAvailable(instance, GetClassID());
      return 0;
    }
    std::unique_ptr<QWidget> form(Services().createConfigForm(instance));
    // A factory that returns no form ends the mode quietly with code 0, without the "not
    // available" message.
    if (!form) return 0;
    return RunUntilClosed(*form);
  });
}

void TTagMainWindowClass::Run(const Ref<IInstanceData>& instance) {
  RunGuiApplication(instance, Tr("KestrovaTag"), [this, &instance](GuiRuntime& runtime) {
    QApplication::setWindowIcon(runtime.Icon("mainicon_02"));
    // Without its browser and editor the window could only show its hint.
    if (!Services().createBrowserHost || !Services().createTagEditor) {
      ReportModeNotAvailable(instance, GetClassID());
      return 0;
    }
    if (instance->GetOptions().Contains(goRemotesForTagging))
      if (Ref<IRemoteController> remote = instance->GetRemoteController()) remote->SetActive(true);
    if (Ref<IDatabaseList> databases = instance->GetDatabases()) databases->ConnectAllSync();
    // The databases are asked to connect before the form exists. The form is destroyed when this
    // lambda returns, and its destructor then stores the window position.
    TTagFilesForm form(instance);
    return RunUntilClosed(form);
  });
}

}  // namespace kes::gui
