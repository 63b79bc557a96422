/*
 * Shows the players of a cart wall in a grid, with a toolbar and up to three selectors for
 * favourite cart sets. User actions and remote commands both end in LoadFromFile, which hands the
 * XML to the wall; failures show a message box for the user but go to the log for commands.
 * SelectFavorite keeps the drop-down, tabs, buttons and current_ in step, with selecting_ blocking
 * the tab signal it causes itself. Messages from the wall and the remote controller arrive through
 * queue_, which the destructor detaches before the form goes away.
 */
#include "gui/cartwall/CartWallForm.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <regex>

#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IRemoteController.h"
#include "core/messaging/Message.h"
#include "core/object/Exceptions.h"
#include "core/tools/DefaultDirectories.h"
#include "core/tools/XmlTools.h"
#include "gui/base/FileFilters.h"
#include "gui/base/GUIOptions.h"
#include "gui/base/QtConvert.h"
#include "gui/images/PNGStore.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/Prompter.h"

namespace kes::gui {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "Cartwall";

// The file name without folder and extension: "sets/Morning.kxc" gives "Morning".
std::string NameOf(const fs::path& path) {
  return path.stem().string();
}

std::vector<std::pair<std::string, std::string>> CartSetFilter() {
  return ParseFilterText(Tr("Kestrova Cart Set (*.kxc)|*.kxc"));
}

QIcon ToolbarIcon(const char* name) {
  // Without a runtime or image the icon stays empty; the toolbar shows text beside its icons, so
  // the action can still be recognised.
  GuiRuntime* runtime = GuiRuntime::Current();
  if (!runtime) return {};
  const QImage& image = runtime->Images().GetScaledImage(name, 16);
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

}  // namespace

// Reads Favorite0, Favorite1 and so on up to the first empty value, so a gap in the numbering
// hides the entries after it. An entry that names a folder is expanded into the .kxc files
// directly inside it.
std::vector<CartFavorite> ReadCartFavorites(IConfiguration& config) {
  std::vector<CartFavorite> favorites;
  for (int i = 0;; ++i) {
    const std::string value = config.ReadString("gui", kSection, "Favorite" + std::to_string(i), "");
    if (value.empty()) break;
    std::error_code error;
    // A path that does not exist is not a folder either, so it stays in the list as a file, and
    // the error appears only when it is loaded.
    if (fs::is_directory(value, error)) {
      std::vector<fs::path> files;
      for (const fs::directory_entry& entry : fs::directory_iterator(value, error)) {
        std::error_code e;
        if (entry.is_regular_file(e) && entry.path().extension() == ".kxc") files.push_back(entry.path());
      }
      // A directory is read in no defined order; sorting by file name keeps the favourites and
      // their indices stable between starts.
      std::sort(files.begin(), files.end(),
                [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
      for (const fs::path& file : files)
        favorites.push_back({fs::absolute(file, error).string(), NameOf(file)});
    } else {
      favorites.push_back({value, NameOf(value)});
    }
  }
  return favorites;
}

// Wraps at both ends, and an index that is out of range counts as no selection. With 3 favourites,
// forward goes from 2 to 0 and from -1 to 0; backward goes from 0 to 2 and from -1 to 2.
int StepFavorite(int current, int count, bool forward) {
  if (count <= 0) return -1;
  if (forward) return current < 0 || current >= count - 1 ? 0 : current + 1;
  return current <= 0 || current >= count ? count - 1 : current - 1;
}

// As a window of its own the form gets no Qt parent, so no parent deletes it and its creator must.
// The selectors are filled before their signals are connected, because adding the first tab
// already changes the current one and would load a set. The instance and the wall may be null; the
// grid is then empty or the defaults apply.
TCartWallForm::TCartWallForm(QWidget* parent, const Ref<IInstanceData>& instance,
                             const Ref<ICartWallControl>& wall, bool ownWindow)
    : QWidget(ownWindow ? nullptr : parent, ownWindow ? Qt::Window : Qt::Widget),
      instance_(instance),
      wall_(wall),
      ownWindow_(ownWindow) {
  setWindowTitle(QString::fromStdString(Tr("Cartwall")));
  FontDescription tabFont{"Arial", 10, 0, 0};
  if (instance_) {
    IConfiguration& c = *instance_->GetConfig();
    options_ = LoadCartwallOptions(c, "gui", kSection, {cwoToolbar, cwoFavoritesTabs});
    favorites_ = ReadCartFavorites(c);
    spacing_ = std::max(0, c.ReadInteger("skin", kSection, "Spacing", 2));
    c.ReadFont("skin", kSection, "Tab", tabFont);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  top_ = new QWidget(this);
  auto* topLayout = new QHBoxLayout(top_);
  topLayout->setContentsMargins(2, 2, 2, 2);
  combo_ = new QComboBox(top_);
  combo_->setMinimumWidth(160);
  topLayout->addWidget(combo_);
  toolbar_ = new QToolBar(top_);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  load_ = toolbar_->addAction(ToolbarIcon("open"), QString::fromStdString(Tr("Load set")));
  save_ = toolbar_->addAction(ToolbarIcon("save as"), QString::fromStdString(Tr("Save set")));
  clear_ = toolbar_->addAction(ToolbarIcon("close"), QString::fromStdString(Tr("Close all")));
  toolbar_->addSeparator();
  pfl_ = toolbar_->addAction(ToolbarIcon("audio manager"), QString::fromStdString(Tr("PFL mode")));
  pfl_->setCheckable(true);
  // Keys of the window: several cart walls never make one ambiguous.
  const std::pair<QAction*, QKeySequence> keys[] = {{load_, QKeySequence::Open},
                                                    {save_, QKeySequence::Save},
                                                    {clear_, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)},
                                                    {pfl_, QKeySequence(Qt::CTRL | Qt::Key_P)}};
  for (const auto& [action, key] : keys) {
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The action must belong to the form too: with this shortcut context, the toolbar alone would
    // react only while the focus is inside it.
    addAction(action);
  }
  connect(load_, &QAction::triggered, this, [this] { ShowLoadDialog(); });
  connect(save_, &QAction::triggered, this, [this] { ShowSaveDialog(); });
  connect(clear_, &QAction::triggered, this, [this] { CloseAll(); });
  // triggered comes from the user, not from setChecked, so showing the wall's PFL state on the
  // button does not send it back to the wall.
  connect(pfl_, &QAction::triggered, this, [this](bool on) {
    if (wall_) wall_->SetPFLMode(on);
  });
  topLayout->addWidget(toolbar_, 1);
  layout->addWidget(top_);

  auto* middle = new QHBoxLayout;
  middle->setContentsMargins(0, 0, 0, 0);
  grid_ = new QWidget(this);
  auto* grid = new QGridLayout(grid_);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  const int cols = wall_ ? wall_->GetPlayerCountX() : 0;
  const int rows = wall_ ? wall_->GetPlayerCountY() : 0;
  // The skin's spacing sets the margins too, so the drawn grid and the default size agree.
  const int s = spacing_;
  // Players fill the grid row by row: with 4 columns, player 6 goes to column 2 of row 1. Fewer
  // players than places leave the rest empty, and without columns the loop does not run, so the
  // division by cols is never by zero.
  for (int i = 0; wall_ && i < cols * rows && i < wall_->GetPlayerCount(); ++i) {
    const int col = i % cols, row = i / cols;
    auto* cell = new QWidget(grid_);
    auto* cellLayout = new QVBoxLayout(cell);
    // The outer edges get no margin, and two neighbours together leave twice the spacing, 4 pixels
    // for a spacing of 2. SetDefaultSize must count the same way.
    cellLayout->setContentsMargins(col == 0 ? 0 : s, row == 0 ? 0 : s, col == cols - 1 ? 0 : s,
                                   row == rows - 1 ? 0 : s);
    auto* panel = new TCartPlayer(cell, instance_, wall_->GetPlayer(i));
    cellLayout->addWidget(panel);
    panels_.push_back(panel);
    grid->addWidget(cell, row, col);
  }
  for (int c = 0; c < cols; ++c)
    grid->setColumnStretch(c, 1);
  for (int r = 0; r < rows; ++r)
    grid->setRowStretch(r, 1);
  middle->addWidget(grid_, 1);

  buttonBox_ = new QWidget(this);
  auto* buttonLayout = new QVBoxLayout(buttonBox_);
  buttonLayout->setContentsMargins(2, 0, 2, 0);
  buttons_ = new QButtonGroup(this);
  buttons_->setExclusive(true);
  middle->addWidget(buttonBox_);
  layout->addLayout(middle, 1);

  tabs_ = new QTabBar(this);
  tabs_->setShape(QTabBar::RoundedSouth);
  tabs_->setExpanding(false);
  if (tabFont.size > 0) tabs_->setFont(ToQFont(tabFont));
  layout->addWidget(tabs_);

  // The drop-down row, the tab and the button id are all the index into favorites_, which is what
  // SelectFavorite expects, so the three must be filled in the same order.
  for (std::size_t i = 0; i < favorites_.size(); ++i) {
    const QString name = QString::fromStdString(favorites_[i].name);
    combo_->addItem(name);
    tabs_->addTab(name);
    auto* button = new QPushButton(name, buttonBox_);
    button->setCheckable(true);
    buttons_->addButton(button, static_cast<int>(i));
    buttonLayout->addWidget(button);
  }
  buttonLayout->addStretch(1);
  // The first item added to an empty combo box becomes current by itself, although no set has been
  // loaded.
  combo_->setCurrentIndex(-1);
  tabs_->setCurrentIndex(-1);
  const bool any = !favorites_.empty();
  top_->setVisible(options_.Contains(cwoToolbar));
  combo_->setVisible(any && options_.Contains(cwoFavoritesDropDown));
  tabs_->setVisible(any && options_.Contains(cwoFavoritesTabs));
  buttonBox_->setVisible(any && options_.Contains(cwoFavoritesButtons));
  // activated reports a choice by the user, even of the same entry, and not a change made by
  // SelectFavorite. Choosing the current favourite again therefore reloads it.
  connect(combo_, QOverload<int>::of(&QComboBox::activated), this,
          [this](int i) { SelectFavorite(i, true); });
  connect(buttons_, &QButtonGroup::idClicked, this, [this](int i) { SelectFavorite(i, true); });
  // A click on the current tab does not change it, so reloading by click needs this signal besides
  // currentChanged. A click beside the tabs reports -1.
  connect(tabs_, &QTabBar::tabBarClicked, this, [this](int i) {
    if (i >= 0) SelectFavorite(i, true);
  });
  connect(tabs_, &QTabBar::currentChanged, this, [this](int i) {
    if (!selecting_ && i >= 0) SelectFavorite(i, true);  // the keyboard moved the tab
  });

  queue_ = std::make_unique<GuiMessageQueue>(instance_, "TCartWallForm");
  // The handler is set before observing starts, so a message finds it in place.
  queue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
  // The observed objects are kept because the destructor needs them to unsubscribe. A wall or
  // remote controller that is not observable leaves its member null and is skipped there too.
  if ((observedWall_ = Query<IObservable>(wall_))) queue_->Observe(observedWall_);
  if (instance_)
    if (const Ref<IRemoteController> remote = instance_->GetRemoteController())
      if ((observedRemote_ = Query<IObservable>(remote))) queue_->Observe(observedRemote_);
  if (wall_) pfl_->setChecked(wall_->GetPFLMode());
}

TCartWallForm::~TCartWallForm() {
  // The subscriptions end before the queue is destroyed, since its handler calls into this form.
  if (observedWall_) queue_->Unobserve(observedWall_);
  if (observedRemote_) queue_->Unobserve(observedRemote_);
  queue_.reset();
}

// Allows 250 pixels per column and the first panel's preferred height per row. With 3 rows, a
// preferred height of 100 and a spacing of 2, the grid is 3 x 100 + 2 x 2 x 2 = 308 pixels high,
// plus the bars that are shown.
void TCartWallForm::SetDefaultSize() {
  const int cols = wall_ ? wall_->GetPlayerCountX() : 0;
  const int rows = wall_ ? wall_->GetPlayerCountY() : 0;
  int w = cols * 250;
  // isVisibleTo asks whether the part would show along with the form, so the size is also right
  // before the form is first shown, when isVisible would be false.
  if (buttonBox_->isVisibleTo(this)) w += buttonBox_->sizeHint().width();
  int h = 0;
  // Two neighbouring cells each keep the spacing towards the other.
  if (!panels_.empty() && rows > 0)
    h = rows * panels_.front()->GetPreferredHeight() + (rows - 1) * 2 * spacing_;
  if (top_->isVisibleTo(this)) h += top_->sizeHint().height();
  if (tabs_->isVisibleTo(this)) h += tabs_->sizeHint().height();
  resize(w, h);
}

// Passes the first child named CartWall or Cartwall to the wall and ignores later ones; the name
// of the root element is not checked. A document without such a child only logs a warning and does
// not touch the wall. It throws when the wall cannot load XML.
void TCartWallForm::LoadFromFile(const std::string& fileName) {
  const Ref<IXMLDocument> document = LoadXMLDocument(fileName);
  const XMLNode root = document->DocumentElement();
  for (const XMLNode& child : root.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name != "CartWall" && name != "Cartwall") continue;
    const Ref<IXMLStorage> storage = Query<IXMLStorage>(wall_);
    if (!storage) throw Exception("The cart wall cannot load cart sets.");
    storage->LoadFromXML(child);
    return;
  }
  if (instance_)
    if (const Ref<ILogger> logger = instance_->GetLogger())
      logger->SystemLog(lcWarning, TrFormat("The cart set %s holds no cart wall.", {fileName}));
}

void TCartWallForm::SaveToFile(const std::string& fileName) {
  // Checked before the document is built, so a wall without XML support leaves an existing file
  // untouched.
  const Ref<IXMLStorage> storage = Query<IXMLStorage>(wall_);
  if (!storage) throw Exception("The cart wall cannot save cart sets.");
  const Ref<IXMLDocument> document = CreateXMLDocument();
  XMLNode root = document->CreateElement("KestrovaCartwall");
  root.SetAttribute("Version", "2");
  document->SetDocumentElement(root);
  root = document->DocumentElement();
  root.AppendChild(storage->SaveAsXML(document));
  SaveXMLDocumentToFile(document, fileName);
}

// For loads the user started. The error is shown and not passed on, so callers carry on as after a
// successful load.
void TCartWallForm::LoadShowingErrors(const std::string& fileName) {
  try {
    LoadFromFile(fileName);
  } catch (const std::exception& e) {
    ShowMessage(e.what(), TMsgDlgType::mtError);
  }
}

void TCartWallForm::ShowLoadDialog() {
  FileRequest request;
  request.title = Tr("Load cart set");
  request.filters = CartSetFilter();
  if (instance_) request.folder = GetDefaultDirectory(instance_->GetConfig(), "CartwallLoad", "");
  const std::optional<FileAnswer> answer = Prompter().OpenFiles(request);
  if (!answer || answer->files.empty()) return;
  // Only the first chosen file is loaded. The favourite is deselected afterwards, even when the
  // load failed, because the file was picked by hand.
  LoadShowingErrors(answer->files.front());
  SelectFavorite(-1, false);
}

void TCartWallForm::ShowSaveDialog() {
  FileRequest request;
  request.title = Tr("Save cart set");
  request.filters = CartSetFilter();
  request.defaultExtension = ".kxc";
  if (instance_) request.folder = GetDefaultDirectory(instance_->GetConfig(), "CartwallSave", "");
  const std::optional<FileAnswer> answer = Prompter().SaveFile(request);
  // A cancelled dialog gives no answer and nothing is written. Saving leaves the selected
  // favourite as it is.
  if (!answer || answer->files.empty()) return;
  try {
    SaveToFile(answer->files.front());
  } catch (const std::exception& e) {
    ShowMessage(e.what(), TMsgDlgType::mtError);
  }
}

// The selection is cleared as well, since the wall no longer stands for a favourite.
void TCartWallForm::CloseAll() {
  if (wall_) wall_->CloseAll();
  SelectFavorite(-1, false);
}

// Makes one favourite current in all selectors, or none for -1; an index past the end is ignored.
// Pass load as false when the caller loads the set itself or only the marking should change. The
// selection moves before loading, so a favourite that fails to load stays selected and stepping
// goes on from it.
void TCartWallForm::SelectFavorite(int index, bool load) {
  if (index >= static_cast<int>(favorites_.size())) return;
  current_ = index;
  // While this is set, the tab bar's currentChanged does not call back here, which would load the
  // set a second time.
  selecting_ = true;
  combo_->setCurrentIndex(index);
  tabs_->setCurrentIndex(index);
  if (index < 0) {
    // An exclusive group keeps one button down; none is down without a favourite.
    buttons_->setExclusive(false);
    for (QAbstractButton* b : buttons_->buttons())
      b->setChecked(false);
    buttons_->setExclusive(true);
  } else if (QAbstractButton* b = buttons_->button(index)) {
    b->setChecked(true);
  }
  selecting_ = false;
  if (load && index >= 0) LoadShowingErrors(favorites_[static_cast<std::size_t>(index)].path);
}

void TCartWallForm::LogError(const std::string& text) {
  if (instance_)
    if (const Ref<ILogger> logger = instance_->GetLogger()) logger->SystemLog(lcError, text);
}

// Returns whether the command was recognised, not whether it worked: a set that fails to load
// still gives true. The text must match exactly, including upper case.
bool TCartWallForm::ExecuteCommand(const std::string& command) {
  const int count = static_cast<int>(favorites_.size());
  if (command == "CARTWALL SHOW") {
    show();
  } else if (command == "CARTWALL HIDE") {
    hide();
  } else if (command == "CARTWALL SHOW/HIDE") {
    setVisible(!isVisible());
  } else if (command == "CARTWALL NEXT SET" || command == "CARTWALL PREVIOUS SET") {
    // Without favourites the command still counts as handled, and the index below would be -1.
    if (count == 0) return true;
    const int next = StepFavorite(current_, count, command == "CARTWALL NEXT SET");
    // From a command a failure goes to the system log: no box on the on-air screen.
    SelectFavorite(next, false);
    try {
      LoadFromFile(favorites_[static_cast<std::size_t>(next)].path);
    } catch (const std::exception& e) {
      LogError(TrFormat("Cart set %s: %s", {favorites_[static_cast<std::size_t>(next)].path, e.what()}));
    }
  } else if (command == "CARTWALL CLOSE ALL") {
    SelectFavorite(-1, false);
  } else {
    // Built once and reused. At least one character must follow the prefix, and the whole rest,
    // spaces included, is the file name: "CARTWALL LOAD SET am/news 1.kxc" loads "am/news 1.kxc"
    // below the root folder.
    static const std::regex loadSet("^CARTWALL LOAD SET (.+)");
    std::smatch m;
    if (!std::regex_match(command, m, loadSet)) return false;
    fs::path file = fs::path(m[1].str());
    // Relative names are the root folder's: the current folder of a program started from a
    // desktop is arbitrary.
    if (file.is_relative() && instance_) file = fs::path(instance_->GetRootFolder()) / file;
    try {
      LoadFromFile(file.string());
    } catch (const std::exception& e) {
      LogError(TrFormat("Cart set %s: %s", {file.string(), e.what()}));
    }
    // A set loaded by file name is not tied to a favourite, so none stays marked.
    SelectFavorite(-1, false);
  }
  return true;
}

// The wall's change message only refreshes the PFL button. An execute message counts only when the
// observed remote controller sent it and it carries data; its first item is the command, and
// commands not meant for the cart wall are dropped.
void TCartWallForm::HandleMessage(const Ref<IBaseMessage>& message) {
  const std::string type = message->GetMessageType();
  if (type == kCartWallControlChangeMessage) {
    if (wall_) pfl_->setChecked(wall_->GetPFLMode());
  } else if (type == kExecuteMessage && observedRemote_ &&
             message->GetSender() == observedRemote_->GetObjectID() && message->GetDataCount() > 0) {
    ExecuteCommand(message->GetData(0).AsString());
  }
}

// Does nothing without an instance or a dispatcher, so the form can be shown on its own.
void TCartWallForm::Broadcast(const char* name) {
  if (!instance_) return;
  if (const Ref<IMessageDispatcher> dispatcher = instance_->GetMessageDispatcher())
    dispatcher->BroadcastMessage(MakeMessage(name, 0));
}

void TCartWallForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for example when a minimized window is
  // restored. They are left out, so the message reports showing by the program only; hideEvent
  // does the same for hiding.
  if (!event->spontaneous()) Broadcast("CARTWALL_SHOW");
}

void TCartWallForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) Broadcast("CARTWALL_HIDE");
}

}  // namespace kes::gui
