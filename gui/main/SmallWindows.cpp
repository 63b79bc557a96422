/*
 * Holds the splash, the about box and the window for tagging files. The splash shows status lines
 * from the system log, first the newest stored one and then those its message queue delivers, and
 * removes itself by timer. The about box only displays texts and opens the home page. The tag
 * window receives a playlist from its browser or from a drop and opens an editor for the first
 * item. All of them take the instance, which several places allow to be null.
 */
#include "gui/main/SmallWindows.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <sstream>

#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Mutex.h"
#include "core/tools/FileTools.h"
#include "gui/GuiServices.h"
#include "gui/base/QtConvert.h"
#include "gui/images/PNGStore.h"
#include "gui/lists/PersistentListTreeView.h"
#include "gui/log/SystemLogViewer.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/Prompter.h"

namespace kes::gui {

namespace {

// The splash that SetSplashStatus writes to. The constructor sets it, and the close timer or the
// destructor clears it, so it does not outlive its window.
TSplashForm* gSplash = nullptr;

// Makes a label owned by `parent`. Without a runtime or with a null image it stays blank, so the
// layouts work without the picture.
QLabel* Picture(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  if (GuiRuntime* runtime = GuiRuntime::Current()) {
    const QImage& image = runtime->Images().GetImage(name);
    if (!image.isNull()) label->setPixmap(QPixmap::fromImage(image));
  }
  return label;
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// ---- splash ----

TSplashForm::TSplashForm(const Ref<IInstanceData>& instance)
    : QWidget(nullptr, Qt::SplashScreen | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint),
      instance_(instance),
      status_(new QLabel(this)) {
  // Closing must not delete the splash, because CloseTimer schedules the deletion itself.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFixedSize(404, 348);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Picture(this, "other__splash"), 1);
  auto* version = new QLabel(Q(Tr("Version") + " " + GetVersionString()), this);
  version->setObjectName("lblVersion");
  version->setAlignment(Qt::AlignCenter);
  layout->addWidget(version);
  status_->setObjectName("lblStatus");
  status_->setAlignment(Qt::AlignCenter);
  status_->setText(Q(Tr("Initializing...")));
  layout->addWidget(status_);

  // The queue is set up before the old log entries are searched, so a status line logged during
  // the search can still arrive as a message.
  queue_ = std::make_unique<GuiMessageQueue>(instance_, "TSplashForm");
  queue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
  queue_->SetCatchAll(true);
  // The newest status line so far, read under the list's read section.
  if (instance_)
    if (const Ref<ILoggerEx> logger = Query<ILoggerEx>(instance_->GetLogger()))
      if (const Ref<ILogEntryList> entries = logger->GetEntries()) {
        std::string text;
        {
          ReadGuard<IBaseList> read(*entries);
          // The search runs from the end and stops at the first status entry, which is the newest;
          // entries of other categories are passed over.
          for (std::int32_t i = entries->GetCount() - 1; i >= 0; --i) {
            const Ref<ILogEntry> entry = entries->GetItem(i);
            if (entry && entry->GetCategory() == lcStatus) {
              text = entry->GetMessage();
              break;
            }
          }
        }
        // The label is set after the read section has ended, and keeps "Initializing..." when no
        // status text was found.
        if (!text.empty()) status_->setText(Q(text));
      }
  gSplash = this;
  // Runs once, 3 seconds after construction. It needs a running event loop, so a long blocking
  // start-up keeps the splash up for longer.
  close_.setSingleShot(true);
  close_.setInterval(3000);
  connect(&close_, &QTimer::timeout, this, [this] { CloseTimer(); });
  close_.start();
}

void TSplashForm::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  p.setPen(Qt::black);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TSplashForm::~TSplashForm() {
  // A newer splash may have taken over the pointer, so it is cleared only when it still names this
  // one.
  if (gSplash == this) gSplash = nullptr;
  // The queue's handler calls back into this object, so the queue goes first, while the label and
  // the other members still exist.
  queue_.reset();
}

TSplashForm* TSplashForm::Current() {
  return gSplash;
}

void TSplashForm::SetStatus(const std::string& text) {
  status_->setText(Q(text));
  // update() would wait for the event loop, which may not be running during start-up; repaint()
  // shows the text at once.
  status_->repaint();
}

void TSplashForm::HandleMessage(const Ref<IBaseMessage>& message) {
  // Entry 0 holds the category and entry 1 the text, so a message with fewer than two entries is
  // dropped before either is read.
  if (message->GetMessageType() != "LOGGER_SYSTEMLOG" || message->GetDataCount() < 2) return;
  if (message->GetData(0).AsInteger() != static_cast<std::int32_t>(lcStatus)) return;
  SetStatus(message->GetData(1).AsString());
}

void TSplashForm::CloseTimer() {
  close_.stop();
  // Cleared before the deferred deletion, so a SetSplashStatus call in between does nothing
  // instead of writing to a hidden window.
  if (gSplash == this) gSplash = nullptr;
  hide();
  deleteLater();
}

TSplashForm* ShowSplash(const Ref<IInstanceData>& instance) {
  // The splash has no parent and owns itself: CloseTimer deletes it later, so callers must not
  // delete the pointer or keep it beyond that.
  auto* splash = new TSplashForm(instance);
  splash->show();
  splash->repaint();
  return splash;
}

void SetSplashStatus(const std::string& text) {
  if (TSplashForm* splash = TSplashForm::Current()) splash->SetStatus(text);
}

// ---- about ----

std::string HomePageAddress(const Ref<IInstanceData>& instance) {
  static constexpr const char* kDefault = "https://www.kestrova.org/";
  // Without an instance there is no configuration to ask; otherwise the same address serves as the
  // fallback for the stored setting.
  if (!instance) return kDefault;
  return instance->GetConfig()->ReadString("Kestrova", "Options", "HomePage", kDefault);
}

std::vector<std::string> CatalogueHeaderLines() {
  std::vector<std::string> lines;
  // `header` points into the catalogue, so this shared pointer must stay alive until the lines
  // have been copied.
  const std::shared_ptr<const TTranslationCatalog> catalogue = TranslationCatalog();
  const std::string* header = catalogue ? catalogue->Find("") : nullptr;
  if (!header) return lines;
  std::istringstream in(*header);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

TAboutForm::TAboutForm(QWidget* owner, const Ref<IInstanceData>& instance)
    : QDialog(owner),
      instance_(instance),
      credits_(new QListWidget(this)),
      localization_(new QListWidget(this)) {
  setWindowTitle(Q(Tr("About Kestrova...")));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Picture(this, "other__about"));
  auto* version = new QLabel(Q(Tr("Version") + " " + GetVersionString()), this);
  version->setAlignment(Qt::AlignCenter);
  layout->addWidget(version);
  auto* notice = new QLabel(Q(Tr("Kestrova radio automation. Copyright the Kestrova developers.")), this);
  notice->setAlignment(Qt::AlignCenter);
  notice->setWordWrap(true);
  layout->addWidget(notice);
  for (const std::string& line :
       {Tr("Written by the Kestrova developers."), Tr("Built-in icons drawn for Kestrova."), std::string(),
        Tr("Using code portions from the following projects:"), std::string("* Qt - https://www.qt.io/"),
        std::string("* SQLite - https://sqlite.org/"), std::string("* libsodium - https://libsodium.org/"),
        std::string("* pugixml - https://pugixml.org/"), std::string("* PCRE2 - https://www.pcre.org/"),
        std::string("* libcurl - https://curl.se/")})
    credits_->addItem(Q(line));
  // Without a catalogue header there are no lines, and the Localization page stays empty.
  for (const std::string& line : CatalogueHeaderLines())
    localization_->addItem(Q(line));
  auto* pages = new QTabWidget(this);
  pages->addTab(credits_, Q(Tr("Credits")));
  pages->addTab(localization_, Q(Tr("Localization")));
  layout->addWidget(pages, 1);
  auto* row = new QHBoxLayout;
  auto* homepage = new QPushButton(Q(Tr("Visit Homepage")), this);
  auto* close = new QPushButton(Q(Tr("Close")), this);
  close->setDefault(true);
  connect(homepage, &QPushButton::clicked, this, [this] { VisitHomepage(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(homepage);
  row->addStretch(1);
  row->addWidget(close);
  layout->addLayout(row);
  resize(420, 460);
}

void TAboutForm::VisitHomepage() {
  QDesktopServices::openUrl(QUrl(Q(HomePageAddress(instance_))));
}

// ---- tag files ----

TTagFilesForm::TTagFilesForm(const Ref<IInstanceData>& instance)
    : QWidget(nullptr),
      instance_(instance),
      left_(new QWidget(this)),
      right_(new QWidget(this)),
      hint_(new QLabel(right_)) {
  setWindowTitle("KestrovaTag");
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(left_, 1);
  layout->addWidget(right_);
  right_->setFixedWidth(536);
  auto* leftLayout = new QVBoxLayout(left_);
  leftLayout->setContentsMargins(4, 4, 4, 4);
  auto* rightLayout = new QVBoxLayout(right_);
  rightLayout->setContentsMargins(4, 4, 4, 4);
  hint_->setText(Q(Tr("Double click an audio file to start tagging.")));
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setWordWrap(true);
  rightLayout->addWidget(hint_);
  right_->setAcceptDrops(true);
  // `right_` is a plain QWidget, so its drag and drop events are handled in this form's
  // eventFilter instead of in a subclass.
  right_->installEventFilter(this);

  if (Services().createBrowserHost) {
    // The callback captures `this`, so the browser must not call it after the form is gone; it is
    // given `left_` as its parent.
    browser_ = Services().createBrowserHost(
        left_, instance_, [this](const Ref<IPlaylist>& playlist) { EditFirstItem(playlist); });
  }
  if (browser_) {
    leftLayout->addWidget(browser_);
    browser_->show();
  } else {
    auto* none = new QLabel(Q(Tr("The file browser is not available.")), left_);
    none->setAlignment(Qt::AlignCenter);
    leftLayout->addWidget(none);
  }
  resize(922, 740);

  // Start-up errors: how many, then the system log.
  std::int32_t errors = 0;
  if (instance_)
    if (const Ref<ILoggerEx> logger = Query<ILoggerEx>(instance_->GetLogger()))
      if (const Ref<ILogEntryList> entries = logger->GetEntries()) errors = entries->GetEntryCount(lcError);
  if (errors > 0) {
    ShowMessage(TrFormat("%d error(s) occured during initialization.", {std::to_string(errors)}),
                TMsgDlgType::mtError);
    // The viewer is shown without waiting for it, so the constructor returns while it is open. It
    // deletes itself on closing, and the application-modal setting blocks the tag window until
    // then.
    auto* log = new TSystemLogViewerForm(this, instance_);
    log->setAttribute(Qt::WA_DeleteOnClose);
    log->setWindowModality(Qt::ApplicationModal);
    log->show();
  }
}

TTagFilesForm::~TTagFilesForm() {
  // A form that was never shown has not loaded its stored position, and saving here would
  // overwrite that with the default geometry.
  if (instance_ && shown_) SaveWindowPosition(*instance_->GetConfig(), "TagMain", *this);
  if (Services().closeAllItemEditors) Services().closeAllItemEditors();
}

void TTagFilesForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events also come when a minimised window is restored. The flag limits loading to the
  // first one, so the window does not jump back to its stored place.
  if (shown_ || !instance_) return;
  shown_ = true;
  LoadWindowPosition(*instance_->GetConfig(), "TagMain", *this, false);
}

void TTagFilesForm::EditFirstItem(const Ref<IPlaylist>& playlist) {
  // An empty or missing playlist leaves the current editor open, because this check comes before
  // anything is closed.
  if (!playlist || playlist->GetCount() == 0) return;
  if (Services().closeAllItemEditors) Services().closeAllItemEditors();
  // The deletion waits for the event loop, so the old widget still exists while the new editor is
  // being made.
  if (QWidget* old = editor_.data()) old->deleteLater();
  if (!Services().createTagEditor) {
    if (instance_)
      if (const Ref<ILogger> logger = instance_->GetLogger())
        logger->SystemLog(lcWarning, TrFormat("%s is not available.", {Tr("The item editor")}));
    return;
  }
  try {
    QWidget* editor = Services().createTagEditor(right_, instance_, playlist->GetItem(0));
    if (!editor) return;
    editor_ = editor;
    // Makes the editor an embedded child rather than a window of its own. Changing the flags hides
    // a widget, so show() has to come afterwards.
    editor->setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
    right_->layout()->addWidget(editor);
    hint_->hide();
    editor->show();
  } catch (const std::exception& e) {
    // If the factory itself threw, editor_ can still name the old editor; a second deleteLater on
    // it has no further effect. If a later step threw, this removes the new one.
    if (QWidget* failed = editor_.data()) failed->deleteLater();
    ShowMessage(e.what(), TMsgDlgType::mtError);
  }
}

bool TTagFilesForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched != right_) return QWidget::eventFilter(watched, event);
  const QEvent::Type type = event->type();
  // Other events go on to `right_` untouched; only these three are decided here.
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  // Qt's drag enter and drag move events derive from QDropEvent, so this one cast fits all three
  // types.
  auto* drop = static_cast<QDropEvent*>(event);
  // The cast gives null when there is no source widget or it is not such a list view, and the drag
  // is then refused.
  auto* view = dynamic_cast<IPersistentListTreeView*>(InProcessDragSource(*drop));
  if (!view || !view->SupportsList(IPlaylist::IID)) {
    drop->ignore();
    // A refused drag counts as handled too, so `right_` does not process it again.
    return true;
  }
  // Copy tells the source to keep its items, since dropping here only opens an editor. accept()
  // keeps this action, whereas acceptProposedAction() would put the proposed one back.
  drop->setDropAction(Qt::CopyAction);
  drop->accept();
  if (type == QEvent::Drop) {
    // Exceptions must not travel through Qt's event delivery, so a failure while fetching the
    // dragged list ends in a message here.
    try {
      EditFirstItem(Query<IPlaylist>(view->GetDragList(IPlaylist::IID)));
    } catch (const std::exception& e) {
      ShowMessage(e.what(), TMsgDlgType::mtError);
    }
  }
  return true;
}

}  // namespace kes::gui
