/*
 * Shows a progress window that can also run the work it reports on. The first showing starts a
 * short timer, whose timeout calls RunWork() from the event loop; the work then calls back into
 * the form to set its maximum, step the bar and poll for cancelling. Cancel, Escape and the close
 * box meet in cancelled_, while working_ keeps the window open until the work has returned. The
 * wrapper at the end owns such a form on behalf of reference-counted callers.
 */
#include "gui/tools/ProgressForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <thread>

#include "core/i18n/Translation.h"
#include "core/messaging/GuiEventLoop.h"
#include "gui/tools/GuardedAction.h"

namespace kes::gui {

TProgressForm::TProgressForm(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName(QStringLiteral("ProgressForm"));
  resize(388, 125);
  auto* layout = new QVBoxLayout(this);
  item_ = new QLabel(this);
  item_->setObjectName(QStringLiteral("lblItem"));
  item_->setAlignment(Qt::AlignCenter);
  position_ = new QLabel(this);
  position_->setObjectName(QStringLiteral("lblPosition"));
  remaining_ = new QLabel(this);
  remaining_->setObjectName(QStringLiteral("lblRemaining"));
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("pbProgress"));
  bar_->setFixedHeight(17);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  cancel_ = new QPushButton(QString::fromStdString(Tr("Cancel")), this);
  cancel_->setObjectName(QStringLiteral("btnCancel"));
  cancel_->setFixedSize(75, 25);
  layout->addWidget(item_);
  layout->addWidget(position_);
  layout->addWidget(remaining_);
  layout->addStretch(1);
  layout->addWidget(bar_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(cancel_);
  row->addStretch(1);
  layout->addLayout(row);
  // The click only raises the flag; the work has to ask WasCanceled() and return by itself.
  connect(cancel_, &QPushButton::clicked, this, [this] { cancelled_ = true; });
  timer_.setSingleShot(true);
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, &TProgressForm::RunWork);
}

void TProgressForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (firstShow_) {
    firstShow_ = false;
    // Starting the work right here would block inside show() or exec() before the window is
    // painted.
    timer_.start();
  }
}

void TProgressForm::RunWork() {
  working_ = true;
  if (work_) RunGuarded([this] { work_(*this); });
  working_ = false;
  // A modal run closes with its result; a window shown by StartProgress stays until stopped.
  if (isModal()) done(cancelled_ ? QDialog::Rejected : QDialog::Accepted);
}

void TProgressForm::reject() {
  if (working_) {
    cancelled_ = true;
    return;
  }
  cancelled_ = true;
  QDialog::reject();
}

void TProgressForm::closeEvent(QCloseEvent* event) {
  if (working_) {
    cancelled_ = true;
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TProgressForm::StartProgress() {
  bar_->setValue(0);
  item_->clear();
  show();
}

void TProgressForm::StopProgress() {
  hide();
}

void TProgressForm::SetMax(std::int32_t value) {
  bar_->setMaximum(value);
}

void TProgressForm::StepIt() {
  // Clamped because QProgressBar ignores a value beyond its maximum; extra steps leave a full bar
  // full.
  bar_->setValue(std::min(bar_->value() + 1, bar_->maximum()));
  bar_->update();
  QCoreApplication::processEvents();
}

void TProgressForm::SetTitle(const std::string& value) {
  setWindowTitle(QString::fromStdString(value));
}

void TProgressForm::SetCurrentItem(const std::string& value) {
  item_->setText(QString::fromStdString(value));
}

Ref<IProgressIndicator> TProgressForm::CreateSubIndicator() {
  // The sub-indicator is a separate window with its own cancel flag, so cancelling one does not
  // show in the other.
  return Ref<IProgressIndicator>(Make<TProgressFormWrapper>().get());
}

TProgressFormWrapper::TProgressFormWrapper() : form_(std::make_unique<TProgressForm>()) {}

TProgressFormWrapper::~TProgressFormWrapper() {
  IGuiEventLoop* loop = GuiEventLoop();
  if (loop && !loop->IsGuiThread()) {
    // Widgets die in the GUI thread. Should the loop be gone already (shutdown), the window
    // is left to the process's end rather than freed on the wrong thread.
    TProgressForm* form = form_.release();
    // release() has left form_ empty, so the member's own destructor does not free the window a
    // second time.
    loop->Post([form] { delete form; });
  }
}

}  // namespace kes::gui
