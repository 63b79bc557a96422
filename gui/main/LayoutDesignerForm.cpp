/*
 * Lets the user arrange the main window's placed objects by hand and stores their bounds in the
 * configuration or in a chosen ini file. positions_ and the rows of lbObjects run in parallel, so
 * the current row picks the object to work on. Drags arrive through PositionChanged and typed
 * values through ApplyValue; both set modified_, which QueryClose checks and which a successful
 * save, a discard or the switch to automatic layout clears. ShowBounds carries the bounds back
 * into the spin boxes.
 */
#include "gui/main/LayoutDesignerForm.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "core/config/MemIniFile.h"
#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "gui/runtime/Prompter.h"

namespace kes::gui {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Asked by both SaveLayout and QueryClose; Tr translates it at the moment of asking, not during
// static initialisation.
constexpr const char* kSaveQuestion = "Do you want to save the layout into layout.ini?";

}  // namespace

TLayoutDesignerForm::TLayoutDesignerForm(QWidget* owner, QWidget* mainWindow,
                                         const Ref<IInstanceData>& instance)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint), instance_(instance), mainWindow_(mainWindow) {
  setObjectName(QStringLiteral("LayoutDesignerForm"));
  setWindowTitle(Q(Tr("Layout Designer")));
  auto* mainWindowForm = qobject_cast<QMainWindow*>(mainWindow);
  // The handles become children of this widget. A window that is no QMainWindow, or has no central
  // widget yet, serves as the surface itself.
  surface_ = mainWindowForm && mainWindowForm->centralWidget() ? mainWindowForm->centralWidget() : mainWindow;

  auto* layout = new QVBoxLayout(this);
  auto* objects = new QGroupBox(Q(Tr("Objects")), this);
  auto* objectsLayout = new QVBoxLayout(objects);
  lbObjects = new QListWidget(objects);
  lbObjects->setObjectName(QStringLiteral("lbObjects"));
  objectsLayout->addWidget(lbObjects);
  layout->addWidget(objects, 1);

  auto* position = new QGroupBox(Q(Tr("Position and Size")), this);
  auto* grid = new QGridLayout(position);
  const std::array<const char*, 4> captions{"Left:", "Top:", "Width:", "Height:"};
  const std::array<const char*, 4> names{"edLeft", "edTop", "edWidth", "edHeight"};
  std::array<QSpinBox*, 4> edits{};
  // Index k means left, top, width, height here, in LayoutBounds::At and in ApplyValue; the orders
  // must stay the same.
  for (std::size_t k = 0; k < edits.size(); ++k) {
    auto* label = new QLabel(Q(Tr(captions[k])), position);
    auto* edit = new QSpinBox(position);
    edit->setObjectName(QString::fromLatin1(names[k]));
    edit->setRange(kLayoutMinValue, kLayoutMaxValue);
    // A typed value takes effect on Enter (or an arrow step), not with every key.
    edit->setKeyboardTracking(false);
    label->setBuddy(edit);
    grid->addWidget(label, static_cast<int>(k), 0);
    grid->addWidget(edit, static_cast<int>(k), 1);
    connect(edit, &QSpinBox::valueChanged, this, [this, k](int value) { ApplyValue(k, value); });
    edits[k] = edit;
  }
  edLeft = edits[0];
  edTop = edits[1];
  edWidth = edits[2];
  edHeight = edits[3];
  cbResizing = new QCheckBox(Q(Tr("Enable mouse resizing")), position);
  cbResizing->setObjectName(QStringLiteral("cbResizing"));
  grid->addWidget(cbResizing, 4, 0, 1, 2);
  layout->addWidget(position);

  auto button = [this, layout](const char* text, const char* name) {
    auto* b = new QPushButton(Q(Tr(text)), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    layout->addWidget(b);
    return b;
  };
  btnSave = button("Save layout", "btnSave");
  btnDiscard = button("Discard layout", "btnDiscard");
  btnAutoLayout = button("Automatic layout", "btnAutoLayout");
  btnExport = button("Export...", "btnExport");
  btnImport = button("Import...", "btnImport");
  connect(btnSave, &QPushButton::clicked, this, &TLayoutDesignerForm::SaveLayout);
  connect(btnDiscard, &QPushButton::clicked, this, &TLayoutDesignerForm::DiscardLayout);
  connect(btnAutoLayout, &QPushButton::clicked, this, &TLayoutDesignerForm::AutoLayout);
  connect(btnExport, &QPushButton::clicked, this, &TLayoutDesignerForm::ExportLayout);
  connect(btnImport, &QPushButton::clicked, this, &TLayoutDesignerForm::ImportLayout);

  connect(lbObjects, &QListWidget::currentRowChanged, this, &TLayoutDesignerForm::SelectIndex);
  // Restored before the connection, so it does not run ShowHandles; AddControl reads the box for
  // each object added later.
  cbResizing->setChecked(
      instance_->GetConfig()->ReadOnOff("preferences", "LayoutDesigner", "MouseResizing", true));
  connect(cbResizing, &QCheckBox::toggled, this, &TLayoutDesignerForm::ShowHandles);
}

TLayoutDesignerForm::~TLayoutDesignerForm() {
  instance_->GetConfig()->WriteOnOff("preferences", "LayoutDesigner", "MouseResizing",
                                     cbResizing->isChecked());
  // Deletes the positions and with them their handles on the surface while this form's other
  // members still exist.
  positions_.clear();
}

void TLayoutDesignerForm::closeEvent(QCloseEvent* event) {
  // Closing by the user or by close() is refused; the window stays until its owner hides or
  // deletes it.
  event->ignore();
}

void TLayoutDesignerForm::AddControl(const std::string& name, QWidget* control) {
  if (!control || !surface_) return;
  std::vector<std::string> names;
  names.reserve(positions_.size());
  for (const auto& p : positions_)
    names.push_back(p->Name());
  // The same index serves the vector and the list, which must keep equal order, as a row number is
  // used directly as an index into positions_.
  const std::size_t index = SortedInsertIndex(names, name);
  auto position = std::make_unique<TControlPosition>(name, control, surface_);
  position->SetHandlesVisible(cbResizing->isChecked());
  // Looks the row up when the handle is pressed, since a stored index goes stale: an object at row
  // 2 moves to 3 when a name is inserted before it. A change of the current row then runs
  // SelectIndex.
  connect(position.get(), &TControlPosition::selected, this, [this](TControlPosition* p) {
    for (std::size_t i = 0; i < positions_.size(); ++i)
      if (positions_[i].get() == p) lbObjects->setCurrentRow(static_cast<int>(i));
  });
  connect(position.get(), &TControlPosition::changed, this, &TLayoutDesignerForm::PositionChanged);
  // When the object goes before the main window is done, its handles go with it.
  connect(control, &QObject::destroyed, position.get(),
          [p = position.get()] { p->SetHandlesVisible(false); });
  positions_.insert(positions_.begin() + static_cast<std::ptrdiff_t>(index), std::move(position));
  lbObjects->insertItem(static_cast<int>(index), Q(name));
}

TControlPosition* TLayoutDesignerForm::Find(const std::string& name) const {
  for (const auto& p : positions_)
    if (p->Name() == name) return p.get();
  return nullptr;
}

void TLayoutDesignerForm::SelectIndex(int row) {
  // Row -1, no selection, matches no index, so all handles turn black.
  for (std::size_t i = 0; i < positions_.size(); ++i)
    positions_[i]->SetSelected(static_cast<int>(i) == row);
  ShowBounds();
}

void TLayoutDesignerForm::ShowBounds() {
  const int row = lbObjects->currentRow();
  if (row < 0 || static_cast<std::size_t>(row) >= positions_.size()) return;
  const LayoutBounds bounds = positions_[static_cast<std::size_t>(row)]->Bounds();
  const std::array<QSpinBox*, 4> edits = Edits();
  for (std::size_t k = 0; k < edits.size(); ++k) {
    // setValue clamps to the box's range. With signals on, ApplyValue would then push the clamped
    // number into the object and mark the layout modified just for showing it.
    const QSignalBlocker block(edits[k]);
    edits[k]->setValue(bounds.At(k));
  }
}

void TLayoutDesignerForm::ApplyValue(std::size_t key, int value) {
  const int row = lbObjects->currentRow();
  if (row < 0 || static_cast<std::size_t>(row) >= positions_.size()) return;
  TControlPosition& position = *positions_[static_cast<std::size_t>(row)];
  LayoutBounds bounds = position.Bounds();
  if (bounds.At(key) == value) return;
  // Only one of the four changes: key 2 with value 320 turns 10, 20, 300, 200 into 10, 20, 320,
  // 200.
  bounds.At(key) = value;
  position.SetBounds(bounds);
  // SetBounds emits no changed signal, so the flag is set here.
  modified_ = true;
}

void TLayoutDesignerForm::PositionChanged(TControlPosition* position) {
  modified_ = true;
  const int row = lbObjects->currentRow();
  // The boxes show the current row's object; a drag of another must not overwrite them.
  if (row >= 0 && static_cast<std::size_t>(row) < positions_.size() &&
      positions_[static_cast<std::size_t>(row)].get() == position)
    ShowBounds();
}

void TLayoutDesignerForm::ShowHandles(bool visible) {
  for (const auto& p : positions_) {
    p->SetHandlesVisible(visible);
    // Placed anew because an object may have been moved by other means while its handles were
    // hidden.
    if (visible) p->PlaceHandles();
  }
}

bool TLayoutDesignerForm::WriteLayout() {
  IConfiguration& config = *instance_->GetConfig();
  // A destroyed object reports all-zero bounds; skipping it keeps zeros from replacing its stored
  // ones.
  for (const auto& p : positions_)
    if (p->Control()) WriteLayoutBounds(config, p->Name(), p->Bounds());
  // The user asked for the file: it is written now, not at the end of the run.
  if (config.Flush()) return true;
  ShowMessage(Tr("The layout could not be written to layout.ini."), TMsgDlgType::mtError);
  return false;
}

void TLayoutDesignerForm::SaveLayout() {
  MessageRequest request;
  request.message = Tr(kSaveQuestion);
  request.type = TMsgDlgType::mtConfirmation;
  request.caption = Tr("Confirmation");
  request.buttons = {Tr("OK"), Tr("Cancel")};
  request.defaultIndex = 0;
  request.cancelIndex = 1;
  // The answer is the index into buttons: 0 is OK, 1 is Cancel.
  if (Prompter().Message(request) != 0) return;
  // After a failed write the layout still counts as modified, so QueryClose asks again.
  if (WriteLayout()) modified_ = false;
}

bool TLayoutDesignerForm::QueryClose() {
  if (!modified_) return true;
  const TYesNoCancel answer = AskYesNoCancel(Tr(kSaveQuestion));
  if (answer == TYesNoCancel::No) return true;
  if (answer == TYesNoCancel::Cancel) return false;
  // A layout that could not be written keeps the window open, so nothing is lost.
  if (!WriteLayout()) return false;
  modified_ = false;
  return true;
}

void TLayoutDesignerForm::DiscardLayout() {
  if (!ShowConfirmation(Tr("Do you want discard the layout and load the current layout.ini file?"), false))
    return;
  IConfiguration& config = *instance_->GetConfig();
  for (const auto& p : positions_)
    if (p->Control()) p->SetBounds(ReadLayoutBounds(config, p->Name(), p->Bounds()));
  modified_ = false;
  // SetBounds does not notify the form, so the boxes are refreshed by hand.
  ShowBounds();
}

void TLayoutDesignerForm::AutoLayout() {
  if (!ShowConfirmation(Tr("Do you want discard the current layout and switch to automatic layout? This will "
                           "delete your layout.ini file."),
                        false))
    return;
  instance_->GetConfig()->EraseCategory(kLayoutCategory);
  ShowMessage(Tr("Layout file has been deleted. Restart Kestrova to enable automatic layout."));
  // Otherwise QueryClose would offer to write back the layout just erased.
  modified_ = false;
}

void TLayoutDesignerForm::ExportLayout() {
  FileRequest request;
  request.title = Tr("Export Layout");
  request.defaultExtension = "ini";
  request.filters = {{Tr("Configuration files (*.ini)"), "*.ini"}};
  const std::optional<FileAnswer> answer = Prompter().SaveFile(request);
  if (!answer || answer->files.empty()) return;
  ExportTo(answer->files.front());
}

void TLayoutDesignerForm::ImportLayout() {
  FileRequest request;
  request.title = Tr("Import Layout");
  request.filters = {{Tr("Configuration files (*.ini)"), "*.ini"}, {Tr("Any file (*.*)"), "*.*"}};
  const std::optional<FileAnswer> answer = Prompter().OpenFiles(request);
  if (!answer || answer->files.empty()) return;
  ImportFrom(answer->files.front());
}

// Writes each living object as a section with one key per entry of kLayoutKeys. An exception from
// Load is shown and ends the export before Save, so a file that fails to load is not overwritten.
// modified_ stays as it is, since this is a copy and not the stored layout.
void TLayoutDesignerForm::ExportTo(const std::string& file) {
  try {
    TMemIniFile ini{std::filesystem::path(file)};
    ini.Load();  // the file's other content stays
    for (const auto& p : positions_) {
      if (!p->Control()) continue;
      const LayoutBounds bounds = p->Bounds();
      for (std::size_t k = 0; k < kLayoutKeys.size(); ++k)
        ini.Set(p->Name(), kLayoutKeys[k], std::to_string(bounds.At(k)));
    }
    ini.Save();
  } catch (const std::exception& e) {
    ShowMessage(e.what(), TMsgDlgType::mtError);
  }
}

void TLayoutDesignerForm::ImportFrom(const std::string& file) {
  TMemIniFile ini{std::filesystem::path(file)};
  try {
    // A missing file is told by the result, other failures by an exception; both end the import
    // before an object moves.
    if (!ini.Load().exists) {
      ShowMessage(TrFormat("The file %s does not exist.", {file}), TMsgDlgType::mtError);
      return;
    }
  } catch (const std::exception& e) {
    ShowMessage(e.what(), TMsgDlgType::mtError);
    return;
  }
  // Filled in the order of positions_, gone objects included, because bounds[i] of the plan is
  // applied to positions_[i]; leaving one out would shift the rest.
  std::vector<std::pair<std::string, LayoutBounds>> objects;
  for (const auto& p : positions_)
    objects.emplace_back(p->Name(), p->Bounds());
  const LayoutImport import = PlanLayoutImport(ini, objects);
  for (std::size_t i = 0; i < positions_.size(); ++i)
    if (positions_[i]->Control()) positions_[i]->SetBounds(import.bounds[i]);
  // The import only moves the objects; storing the result is left to SaveLayout or QueryClose.
  modified_ = true;
  ShowBounds();
  const std::string report = LayoutImportReport(import);
  if (!report.empty()) ShowMessage(report, TMsgDlgType::mtWarning);
}

}  // namespace kes::gui
