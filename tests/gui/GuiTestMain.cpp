#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QScreen>
#include <QTemporaryDir>

#include "tests/gui/GuiTestSupport.h"

namespace kes::test {

namespace {
QString gScreensFile;
}

QString OffscreenScreensFile() {
  return gScreensFile;
}

}  // namespace kes::test

// The GUI tests run on Qt's offscreen platform with two screens side by side (the second one
// right of the first), in the C locale and UTC, whatever the machine has.
int main(int argc, char** argv) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ::setenv("LC_ALL", "C", 1);
  ::setenv("LANGUAGE", "C", 1);
  QTemporaryDir dir;
  const QString config = dir.path() + QStringLiteral("/screens.json");
  {
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false, "screens": [
      {"name": "screen1", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
      {"name": "screen2", "x": 1280, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
  }
  kes::test::gScreensFile = config;
  const QByteArray platform = "offscreen:configfile=" + config.toLocal8Bit();
  ::setenv("QT_QPA_PLATFORM", platform.constData(), 1);
  ::setenv("QT_QPA_PLATFORMTHEME", "", 1);
  QLocale::setDefault(QLocale::c());
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Kestrova"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
