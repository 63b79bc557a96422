/*
 * Routes the GUI's modal questions through one replaceable prompter. ShowMessage, ShowConfirmation
 * and AskYesNoCancel each fill a MessageRequest and translate the returned button index into their
 * own result. Prompter picks the receiver on each call: the installed object if there is one,
 * otherwise a shared implementation that opens Qt dialogs over the active window. An installed
 * prompter must therefore stay alive until it is replaced.
 */
#include "gui/runtime/Prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <atomic>

#include "core/i18n/Translation.h"
#include "gui/base/FileFilters.h"
#include "gui/tools/MessageDialog.h"

namespace kes::gui {

namespace {

// Keeps the order of the request's filters, so position i here is filter number i + 1 in requests
// and answers.
QStringList FilterTexts(const FileRequest& request) {
  QStringList entries;
  for (const FilterEntry& entry : request.filters)
    entries << QString::fromStdString(DialogFilterText(entry));
  return entries;
}

/// The prompter that shows Qt's dialogs; parent: the active window.
class QtPrompter final : public IPrompter {
 public:
  int Message(const MessageRequest& request) override {
    return MessageDlgEx(request, QApplication::activeWindow());
  }
  std::optional<FileAnswer> OpenFiles(const FileRequest& request) override { return Run(request, false); }
  std::optional<FileAnswer> SaveFile(const FileRequest& request) override { return Run(request, true); }
  std::optional<std::string> Password(const std::string& caption, const std::string& prompt) override {
    bool ok = false;
    const QString text =
        QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(caption),
                              QString::fromStdString(prompt), QLineEdit::Password, QString(), &ok);
    // The flag separates a cancelled dialog from an empty password that was confirmed; the text is
    // empty in both cases.
    if (!ok) return std::nullopt;
    return text.toStdString();
  }

 private:
  static std::optional<FileAnswer> Run(const FileRequest& request, bool save) {
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(request.title),
                       QString::fromStdString(request.folder));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving accepts a name that doesn't exist yet, while opening demands existing files, several
    // only when the request allows it.
    dialog.setFileMode(save ? QFileDialog::AnyFile
                            : (request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
    const QStringList filters = FilterTexts(request);
    dialog.setNameFilters(filters);
    // An index outside 1 to the filter count is ignored and the dialog keeps its own initial
    // filter. With three filters, 3 selects entry 2 and 4 selects nothing.
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
      dialog.selectNameFilter(filters[request.filterIndex - 1]);
    if (!request.fileName.empty()) dialog.selectFile(QString::fromStdString(request.fileName));
    if (!request.defaultExtension.empty())
      dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    FileAnswer answer;
    for (const QString& f : dialog.selectedFiles())
      answer.files.push_back(f.toStdString());
    // indexOf gives -1 for a text it can't find, which becomes 0 here and is then raised to 1.
    // Filters with identical texts report the first one's number.
    answer.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    if (answer.filterIndex < 1) answer.filterIndex = 1;
    return answer;
  }
};

std::atomic<IPrompter*> gPrompter{nullptr};

}  // namespace

void SetPrompter(IPrompter* prompter) noexcept {
  gPrompter.store(prompter);
}

IPrompter& Prompter() {
  // Loaded once, so the pointer tested is the pointer used even if another one is installed
  // meanwhile.
  if (IPrompter* p = gPrompter.load()) return *p;
  static QtPrompter qt;
  return qt;
}

void ShowMessage(const std::string& text, TMsgDlgType type) {
  MessageRequest request;
  request.message = text;
  request.type = type;
  request.caption = type == TMsgDlgType::mtError ? Tr("Error") : Tr("Information");
  request.buttons = {Tr("OK")};
  request.defaultIndex = 0;
  request.cancelIndex = 0;
  Prompter().Message(request);
}

bool ShowConfirmation(const std::string& question, bool defaultYes) {
  MessageRequest request;
  request.message = question;
  request.type = TMsgDlgType::mtConfirmation;
  request.caption = Tr("Confirmation");
  request.buttons = {Tr("Yes"), Tr("No")};
  request.defaultIndex = defaultYes ? 0 : 1;
  request.cancelIndex = 1;
  // Closing the box answers with cancelIndex, here 1, so it counts as No even when Yes is the
  // default.
  return Prompter().Message(request) == 0;
}

TYesNoCancel AskYesNoCancel(const std::string& question) {
  MessageRequest request;
  request.message = question;
  request.type = TMsgDlgType::mtConfirmation;
  request.caption = Tr("Confirmation");
  request.buttons = {Tr("Yes"), Tr("No"), Tr("Cancel")};
  request.defaultIndex = 0;
  request.cancelIndex = 2;
  switch (Prompter().Message(request)) {
    case 0:
      return TYesNoCancel::Yes;
    case 1:
      return TYesNoCancel::No;
    // Index 2 and whatever else a prompter returns count as Cancel, so an unexpected answer never
    // passes for Yes or No.
    default:
      return TYesNoCancel::Cancel;
  }
}

}  // namespace kes::gui
