/*
 * Brackets one GUI run: RunGuiApplication chooses the Qt platform, makes a QApplication if none
 * exists, then builds the GuiRuntime and hands it to the caller's body. The constructor publishes
 * the runtime in a process-wide pointer that Current returns, and the destructor withdraws it.
 * Since the application object is declared outside the try block, it outlives the runtime even
 * when the body throws.
 */
#include "gui/runtime/GuiRuntime.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/interfaces/ILogger.h"
#include "core/tools/CmdLine.h"
#include "gui/images/PNGStore.h"
#include "gui/runtime/QtGuiEventLoop.h"

namespace kes::gui {

namespace {
GuiRuntime* gCurrent = nullptr;
}

QIcon GuiRuntime::Icon(const std::string& name) {
  const QImage& image = images_->GetImage(name);
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

GuiRuntime::GuiRuntime(std::filesystem::path programFolder, std::filesystem::path rootFolder)
    : loop_(std::make_unique<QtGuiEventLoop>()),
      images_(std::make_unique<TPNGStore>(std::move(programFolder), std::move(rootFolder))) {
  gCurrent = this;
}

GuiRuntime::~GuiRuntime() {
  // The pointer is cleared only when it still names this runtime, so a later one that replaced it
  // stays current.
  if (gCurrent == this) gCurrent = nullptr;
  instance_.Reset();
  images_.reset();
  loop_.reset();
}

GuiRuntime* GuiRuntime::Current() noexcept {
  return gCurrent;
}

QString GuiRuntime::ListMimeType(const std::string& node) {
  return QStringLiteral("application/x-kestrova-") + QString::fromStdString(node).toLower() +
         QStringLiteral("+xml");
}

void ChooseQtPlatform() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  if ((!platform || !*platform) && display && *display) qputenv("QT_QPA_PLATFORM", "xcb");
}

int RunGuiApplication(const Ref<IInstanceData>& instance, const std::string& title,
                      const std::function<int(GuiRuntime&)>& body) {
  ChooseQtPlatform();
  // QApplication keeps argc and argv by reference for its whole life.
  std::vector<std::string> args;
  // The loop bound is inclusive because index 0 counts too: with 2 parameters, indices 0, 1 and 2
  // give three entries.
  const int count = CmdLineParamCount();
  for (int i = 0; i <= count; ++i)
    args.push_back(CmdLineParamStr(i));
  // Pointers are taken only once `args` is complete, as a growing vector moves its strings and
  // would leave earlier pointers dangling.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  // The closing null follows the C convention for argv and isn't counted in argc.
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  // An application that the caller made (a test, a host program) serves as it is.
  std::optional<QApplication> app;
  if (!QCoreApplication::instance()) app.emplace(argc, argv.data());
  QApplication::setApplicationName(QStringLiteral("Kestrova"));
  QApplication::setApplicationDisplayName(QString::fromStdString(title));
  // Stays 1 unless the body returns, so a caught exception ends as exit code 1.
  int code = 1;
  try {
    const std::string root = instance ? instance->GetRootFolder() : std::string();
    GuiRuntime runtime(QApplication::applicationDirPath().toStdString(), root);
    runtime.SetRunningInstance(instance);
    code = body(runtime);
    runtime.SetRunningInstance(nullptr);
  } catch (const std::exception& e) {
    if (instance)
      if (Ref<ILogger> logger = instance->GetLogger()) logger->SystemLog(TLogCategory::lcError, e.what());
  }
  return code;
}

}  // namespace kes::gui
