// Renders windows of the GUI to PNG files with grab() on the offscreen platform, for the
// documentation and for a look by eye (scripts/screenshots runs it). Not a test.
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "core/configobject/ConfigObjectList.h"
#include "core/factory/Factory.h"
#include "gui/images/PNGStore.h"
#include "gui/lists/ListTreeView.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "gui/tools/MessageDialog.h"
#include "gui/tools/ProgressForm.h"
#include "tests/core/configobject/ConfigTestObjects.h"
#include "tests/support/TestInstance.h"

namespace {

bool Save(QWidget& w, const QString& folder, const QString& name) {
  w.show();
  QCoreApplication::processEvents();
  return w.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Kestrova"));
  QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(folder);
  kes::gui::QtGuiEventLoop loop;
  bool ok = true;

  kes::gui::MessageRequest request;
  request.message = "Save changes to Morning Show.kxp?";
  request.type = kes::gui::TMsgDlgType::mtConfirmation;
  request.caption = "Confirmation";
  request.buttons = {"&Yes", "&No", "Cancel"};
  request.cancelIndex = 2;
  kes::gui::TMessageForm box(request);
  ok &= Save(box, folder, QStringLiteral("message-box"));

  kes::gui::TProgressForm progress;
  progress.SetTitle("Loading playlists");
  progress.SetMax(10);
  progress.SetCurrentItem("/music/Evening Mix.kxp");
  for (int i = 0; i < 6; ++i)
    progress.Bar()->setValue(i);
  ok &= Save(progress, folder, QStringLiteral("progress"));

  kes::Ref<kes::test::TestInstance> instance = kes::test::MakeTestInstance();
  kes::TFactory factory{kes::Ref<kes::IInstanceData>(instance.get())};
  instance->SetFactory(&factory);
  constexpr kes::Guid kCategory = kes::Guid::Parse("{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}");
  factory.RegisterClass(kCategory, kes::test::TProbeObject::ClassRef(), 0);
  {
    auto list = kes::Make<kes::TConfigObjectList>(kes::Ref<kes::IInstanceData>(instance.get()), kCategory);
    for (int i : {1, 2, 10, 3}) {
      auto probe = kes::Make<kes::test::TProbeObject>(kes::Ref<kes::IInstanceData>(instance.get()));
      probe->SetSetting(i);
      probe->SetEnabled(i != 2);
      list->Add(kes::Ref<kes::IInterface>(static_cast<kes::IConfigObject*>(probe.get())));
    }
    kes::gui::TConfigObjectListTreeView view(nullptr, false, kes::Ref<kes::IInstanceData>(instance.get()));
    view.SetList(kes::Ref<kes::IBaseList>(list.get()));
    view.resize(260, 140);
    view.setCurrentIndex(view.model()->index(2, 0));
    ok &= Save(view, folder, QStringLiteral("config-list"));
  }
  instance->SetFactory(nullptr);

  // Every built-in picture on one sheet, each at 24 pixels with its name.
  kes::gui::TPNGStore store(QCoreApplication::applicationDirPath().toStdString(), {});
  std::vector<std::string> names = store.Aliases().Names();
  QWidget sheet;
  auto* grid = new QGridLayout(&sheet);
  int cell = 0;
  for (const std::string& name : names) {
    auto* icon = new QLabel(&sheet);
    icon->setPixmap(QPixmap::fromImage(store.GetScaledImage(name, 24)));
    auto* text = new QLabel(QString::fromStdString(name), &sheet);
    grid->addWidget(icon, cell / 4, (cell % 4) * 2);
    grid->addWidget(text, cell / 4, (cell % 4) * 2 + 1);
    ++cell;
  }
  sheet.setStyleSheet(QStringLiteral("background: white"));
  ok &= Save(sheet, folder, QStringLiteral("icons"));
  return ok ? 0 : 1;
}
