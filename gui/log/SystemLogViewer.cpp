/*
 * Presents an instance's in-memory log entries as a sorted, filtered list in a window, and opens
 * that window modally when start-up left errors in the log. EntriesOf is the route from the
 * instance to the entry list; the clear command and the start-up check do nothing when it yields
 * null. The view holds the category filter: the menu's check marks are copied from it when the
 * menu opens, and a toggled item writes a changed copy back, which refilters the rows.
 */
#include "gui/log/SystemLogViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <QVBoxLayout>
#include <algorithm>

#include "core/i18n/Translation.h"
#include "core/tools/TextTools.h"
#include "core/types/DateTimeFormat.h"
#include "gui/images/PNGStore.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/Prompter.h"

namespace kes::gui {

namespace {

// Ordinals 0 to 6 are cast straight to TLogCategory for the icons and the filter menu, so the enum
// has to run from zero without gaps.
constexpr std::size_t kCategoryCount = 7;

QIcon StoreIcon(const std::string& name) {
  GuiRuntime* runtime = GuiRuntime::Current();
  if (!runtime) return {};
  return QIcon(QPixmap::fromImage(runtime->Images().GetScaledImage(name, 16)));
}

/// The category icons in TLogCategory order, made once per GUI run.
const std::vector<QIcon>& CategoryIcons() {
  // The cache belongs to one runtime and is refilled when the pointer changes. The empty test is
  // needed for a first call without a runtime: madeFor and Current() are then both null and only
  // it starts the fill, with seven empty icons. Once a runtime exists the pointers differ and
  // icons from its image store replace them.
  static GuiRuntime* madeFor = nullptr;
  static std::vector<QIcon> icons;
  if (madeFor != GuiRuntime::Current() || icons.empty()) {
    madeFor = GuiRuntime::Current();
    icons.clear();
    for (std::size_t i = 0; i < kCategoryCount; ++i)
      icons.push_back(StoreIcon(
          "logicon_" +
          QString::fromStdString(GetLogCategoryName(static_cast<TLogCategory>(i))).toLower().toStdString()));
  }
  return icons;
}

Ref<ILogEntryList> EntriesOf(const Ref<IInstanceData>& instance) {
  // Null comes back for a null instance and for a logger that does not offer ILoggerEx, so callers
  // have to reckon with it.
  Ref<ILoggerEx> logger = instance ? Query<ILoggerEx>(instance->GetLogger()) : nullptr;
  return logger ? logger->GetEntries() : nullptr;
}

}  // namespace

const TLogCategories TSystemLogTreeView::kInitialFilter{lcInfo, lcError, lcWarning, lcStatus, lcUnknown};

TSystemLogTreeView::TSystemLogTreeView(QWidget* parent, Ref<IInstanceData> instance)
    : TBaseListTreeView(parent, std::move(instance)) {
  Model().SetColumns({QString::fromStdString(Tr("Time")), QString::fromStdString(Tr("Message"))});
  Model().SetRoleData([](const Ref<IInterface>& item, int column, int role) -> QVariant {
    if (role != Qt::DecorationRole || column != 0) return {};
    Ref<ILogEntry> entry = Query<ILogEntry>(item);
    if (!entry) return {};
    const auto ordinal = static_cast<std::size_t>(entry->GetCategory());
    const std::vector<QIcon>& icons = CategoryIcons();
    return ordinal < icons.size() ? QVariant(icons[ordinal]) : QVariant();
  });
  header()->resizeSection(0, 136);
  header()->resizeSection(1, 200);
  header()->setStretchLastSection(true);
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(0, Qt::DescendingOrder);
  Proxy().sort(0, Qt::DescendingOrder);

  copyAction_ = new QAction(QString::fromStdString(Tr("Copy")), this);
  copyAction_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Insert), QKeySequence::Copy});
  copyAction_->setShortcutContext(Qt::WidgetShortcut);
  addAction(copyAction_);
  connect(copyAction_, &QAction::triggered, this, [this] { CopySelection(); });

  // The list is attached here, after the base constructor is done: by now virtual calls reach this
  // class's CellText, CompareItems and IsItemVisible, and filter_ has its value.
  SetList(Ref<IBaseList>(EntriesOf(instance_).get()));
  UpdateCopyItem();
}

void TSystemLogTreeView::SetCategoryFilter(TLogCategories categories) {
  if (categories == filter_) return;
  filter_ = categories;
  RefreshVisibility();
}

QString TSystemLogTreeView::CellText(const Ref<IInterface>& item, int column) {
  Ref<ILogEntry> entry = Query<ILogEntry>(item);
  if (!entry) return {};
  if (column == 0) return QString::fromStdString(FormatDateTime("ddddd tt", entry->GetTime()));
  if (column == 1) return QString::fromStdString(entry->GetMessage());
  return {};
}

int TSystemLogTreeView::CompareItems(const Ref<IInterface>& left, const Ref<IInterface>& right, int column) {
  Ref<ILogEntry> a = Query<ILogEntry>(left), b = Query<ILogEntry>(right);
  if (!a || !b) return 0;
  if (column == 0) {
    // By serial: entries of the same second keep the order they were made in.
    const std::uint32_t sa = a->GetSerial(), sb = b->GetSerial();
    // Compared instead of subtracted because the serials are unsigned: 3 - 5 would wrap to
    // 4294967294, while this gives -1.
    return sa < sb ? -1 : (sb < sa ? 1 : 0);
  }
  return CompareNatural(a->GetMessage(), b->GetMessage());
}

bool TSystemLogTreeView::IsItemVisible(const Ref<IInterface>& item) {
  Ref<ILogEntry> entry = Query<ILogEntry>(item);
  // An item that is no log entry stays hidden whatever the filter holds.
  return entry && filter_.Contains(entry->GetCategory());
}

void TSystemLogTreeView::CreatePopupMenuItems(QMenu& menu) {
  menu.addAction(copyAction_);
  menu.addSeparator();
  TBaseListTreeView::CreatePopupMenuItems(menu);
}

void TSystemLogTreeView::PopupMenuPopup() {
  TBaseListTreeView::PopupMenuPopup();
  UpdateCopyItem();
}

void TSystemLogTreeView::UpdateCopyItem() {
  if (copyAction_) copyAction_->setEnabled(selectionModel() && selectionModel()->hasSelection());
}

QString TSystemLogTreeView::EntryLine(const Ref<ILogEntry>& entry) {
  // The width of -12 pads on the right, so a five-letter category name gets seven spaces; a longer
  // one is not cut. The message goes in last because a later arg call would take a text like "%1"
  // inside it for a place marker.
  return QStringLiteral("%1 %2 %3")
      .arg(QString::fromStdString(FormatDateTime("ddddd tt", entry->GetTime())))
      .arg(QString::fromStdString(GetLogCategoryDisplayName(entry->GetCategory())), -12)
      .arg(QString::fromStdString(entry->GetMessage()));
}

QString TSystemLogTreeView::SelectionText() {
  QModelIndexList rows = selectionModel()->selectedRows();
  // selectedRows promises no order, so the rows are first put in view order.
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QString text;
  // Walks from the bottom up: with the initial newest-first sort, selected rows 0, 1 and 4 come
  // out as 4, 1, 0, oldest first.
  for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
    // Row numbers of the sorted and filtered proxy differ from those of the model, so each is
    // mapped back before the item is fetched.
    Ref<ILogEntry> entry = Query<ILogEntry>(Model().Item(Proxy().mapToSource(*it).row()));
    if (entry) text += EntryLine(entry) + QStringLiteral("\r\n");
  }
  return text;
}

void TSystemLogTreeView::CopySelection() {
  const QString text = SelectionText();
  // Setting an empty text would wipe what the user copied before.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

TSystemLogViewerForm::TSystemLogViewerForm(QWidget* owner, Ref<IInstanceData> instance)
    : QDialog(nullptr, Qt::Window), instance_(std::move(instance)) {
  setObjectName(QStringLiteral("SystemLogViewerForm"));
  setWindowTitle(QString::fromStdString(
      TrFormat("Kestrova System Log - %s", {QSysInfo::machineHostName().toStdString()})));
  // Sized before the move, which centres by rect(): 535 x 348 gives the middle (267, 173) to
  // subtract from the screen's centre.
  resize(535, 348);
  // A window of its own (its own task-bar entry), not a transient of the owner; centred on the
  // owner's screen when there is one.
  if (owner) move(owner->screen()->availableGeometry().center() - rect().center());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* toolbar = new QToolBar(this);
  toolbar->setObjectName(QStringLiteral("tbMain"));
  toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toolbar->setIconSize(QSize(16, 16));
  acClear_ = new QAction(StoreIcon("cancel"), QString::fromStdString(Tr("Clear")), this);
  connect(acClear_, &QAction::triggered, this, [this] { ClearExecute(); });
  toolbar->addAction(acClear_);
  toolbar->addSeparator();
  mnuView_ = new QMenu(this);
  mnuView_->setObjectName(QStringLiteral("mnuView"));
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    const auto category = static_cast<TLogCategory>(i);
    QAction* item = mnuView_->addAction(QString::fromStdString(GetLogCategoryDisplayName(category)));
    if (i < CategoryIcons().size()) item->setIcon(CategoryIcons()[i]);
    item->setData(static_cast<int>(i));
    item->setCheckable(true);
    // toggled also fires for a check mark set by code, which is why ViewPopup blocks it. view_ is
    // read when the item is toggled, so it may be created further down. The filter is a copy: from
    // the initial five, unchecking lcWarning hands the view the other four.
    connect(item, &QAction::toggled, this, [this, category](bool checked) {
      TLogCategories filter = view_->CategoryFilter();
      if (checked) {
        filter.Include(category);
      } else {
        filter.Exclude(category);
      }
      view_->SetCategoryFilter(filter);
    });
  }
  connect(mnuView_, &QMenu::aboutToShow, this, [this] { ViewPopup(); });
  auto* filter = new QToolButton(toolbar);
  filter->setObjectName(QStringLiteral("tbView"));
  filter->setText(QString::fromStdString(Tr("Filter")));
  filter->setIcon(StoreIcon("search"));
  filter->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  filter->setMenu(mnuView_);
  filter->setPopupMode(QToolButton::InstantPopup);
  toolbar->addWidget(filter);
  layout->addWidget(toolbar);
  // Reachable by Tab: the toolbar's buttons take no focus of their own otherwise.
  for (QToolButton* button : toolbar->findChildren<QToolButton*>())
    button->setFocusPolicy(Qt::TabFocus);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("pnlTreeView"));
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(0, 0, 0, 0);
  view_ = new TSystemLogTreeView(panel, instance_);
  inner->addWidget(view_);
  layout->addWidget(panel, 1);

  pnlModalButtons_ = new QWidget(this);
  pnlModalButtons_->setObjectName(QStringLiteral("pnlModalButtons"));
  auto* row = new QHBoxLayout(pnlModalButtons_);
  row->addStretch(1);
  auto* close = new QPushButton(QString::fromStdString(Tr("Close")), pnlModalButtons_);
  close->setObjectName(QStringLiteral("btnClose"));
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(close);
  layout->addWidget(pnlModalButtons_);
  pnlModalButtons_->setVisible(false);
  setFocusProxy(view_);
  ViewPopup();
}

void TSystemLogViewerForm::ViewPopup() {
  for (QAction* item : mnuView_->actions()) {
    // Without the blocker setChecked would emit toggled, and its handler would write to the filter
    // that is being read.
    const QSignalBlocker block(item);
    item->setChecked(view_->CategoryFilter().Contains(static_cast<TLogCategory>(item->data().toInt())));
  }
}

void TSystemLogViewerForm::showEvent(QShowEvent* event) {
  // Decided at show time because exec() makes the dialog modal just before showing it; the
  // constructor cannot know.
  pnlModalButtons_->setVisible(isModal());
  QDialog::showEvent(event);
  view_->setFocus();
}

void TSystemLogViewerForm::ClearExecute() {
  if (!ShowConfirmation(Tr("Are you sure you want to clear the system log?"))) return;
  if (Ref<ILogEntryList> entries = EntriesOf(instance_)) entries->Clear();
}

void ShowStartupErrors(QWidget* owner, const Ref<IInstanceData>& instance) {
  Ref<ILogEntryList> entries = EntriesOf(instance);
  if (!entries) return;
  const std::int32_t errors = entries->GetEntryCount(lcError);
  if (errors <= 0) return;
  ShowMessage(TrFormat("%s error(s) occured during initialization.", {std::to_string(errors)}),
              TMsgDlgType::mtError);
  // On the stack and without a Qt parent, so it has one owner; exec() returns when the window
  // closes, and this call blocks until then.
  TSystemLogViewerForm form(owner, instance);
  form.exec();
}

}  // namespace kes::gui
