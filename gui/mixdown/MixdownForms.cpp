/*
 * Runs the two modal steps of a mixdown: choosing the output, then rendering it. The first window
 * lists the built-in format ahead of the configured profiles and stores the cue sheet choices when
 * it is destroyed. The second must be given Start() before it is shown; that builds engine, source
 * and message queue and starts the poll timer. From then on a source message leads to Finish(), an
 * engine error to Fail() and a cancel to reject(). These ends share Release(), which drops queue,
 * source, engine and device in that order.
 */
#include "gui/mixdown/MixdownForms.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QVBoxLayout>

#include "core/i18n/Translation.h"
#include "core/interfaces/ICueData.h"
#include "core/interfaces/IFactory.h"
#include "core/object/Exceptions.h"
#include "core/tools/FileTools.h"
#include "core/types/TimeValue.h"
#include "gui/base/ItemTypeCheckList.h"
#include "gui/runtime/Prompter.h"
#include "gui/tools/GuardedAction.h"

namespace kes::gui {

namespace {

constexpr std::string_view kPreferences = "preferences";
constexpr std::string_view kMixdownSection = "Mixdown";

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Serves as the default set, so a first use without stored preferences has every item type ticked.
TPlaylistItemTypes AllItemTypes() {
  TPlaylistItemTypes all;
  for (std::size_t i = 0; i < EnumCount<TPlaylistItemType>(); ++i)
    all.Include(static_cast<TPlaylistItemType>(i));
  return all;
}

}  // namespace

// ---- profile window -----------------------------------------------------------------------

TMixdownSelectProfileForm::TMixdownSelectProfileForm(QWidget* owner, Ref<IInstanceData> instance)
    : QDialog(owner), instance_(std::move(instance)) {
  setWindowTitle(Q(Tr("Select Profile")));
  auto* layout = new QVBoxLayout(this);
  profilesView_ = new QTreeWidget(this);
  profilesView_->setRootIsDecorated(false);
  profilesView_->setColumnCount(3);
  profilesView_->setHeaderLabels({Q(Tr("Name")), Q(Tr("Ext.")), Q(Tr("Command line"))});
  profilesView_->setAccessibleName(Q(Tr("Profiles")));
  profilesView_->header()->setStretchLastSection(true);
  layout->addWidget(profilesView_);
  cueSheet_ = new QCheckBox(Q(Tr("Create a cue sheet file")), this);
  layout->addWidget(cueSheet_);
  itemTypes_ = new QListWidget(this);
  itemTypes_->setAccessibleName(Q(Tr("Item types in the cue sheet")));
  layout->addWidget(itemTypes_);
  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(Q(Tr("OK")), QDialogButtonBox::AcceptRole);
  buttons->addButton(Q(Tr("Cancel")), QDialogButtonBox::RejectRole);
  ok_->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  const MixdownProfile wav = BuiltinWavProfile();
  // The built-in format takes row 0 and the configured profiles follow in order, which is what
  // lets GetSelectedProfile() turn a row into an index by subtracting one.
  profilesView_->addTopLevelItem(
      new QTreeWidgetItem({Q(wav.name), Q(wav.extension), Q(Tr("(internal encoder)"))}));
  // Without an instance or a configuration the window still works: it offers the built-in format
  // alone and ticks all item types.
  if (const Ref<IConfiguration> config = instance_ ? instance_->GetConfig() : nullptr) {
    profiles_ = ReadMixdownProfiles(*config);
    cueSheet_->setChecked(config->ReadOnOff(kPreferences, kMixdownSection, "CueSheet", false));
    FillItemTypeCheckList(*itemTypes_, ReadItemTypeSet(*config, kPreferences, kMixdownSection,
                                                       "CueSheetItemTypes", AllItemTypes()));
  } else {
    FillItemTypeCheckList(*itemTypes_, AllItemTypes());
  }
  for (const MixdownProfile& p : profiles_)
    profilesView_->addTopLevelItem(new QTreeWidgetItem({Q(p.name), Q(p.extension), Q(p.commandLine)}));
  profilesView_->resizeColumnToContents(0);
  profilesView_->resizeColumnToContents(1);
  // Selected before the signals are connected, so no handler runs for it; the explicit
  // UpdateControls() below sets the first state of the controls.
  profilesView_->setCurrentItem(profilesView_->topLevelItem(0));
  connect(profilesView_, &QTreeWidget::currentItemChanged, this, [this] { UpdateControls(); });
  connect(profilesView_, &QTreeWidget::itemDoubleClicked, this, [this] {
    // Anything from -1 up means that a row is current; only -2, no current row, keeps the double
    // click from accepting.
    if (GetSelectedProfile() >= -1) accept();
  });
  connect(cueSheet_, &QCheckBox::toggled, this, [this] { UpdateControls(); });
  UpdateControls();
  profilesView_->setFocus();
  resize(520, 420);
}

// The choices are stored however the window was closed, so they are kept after Cancel too. The
// check boxes can still be read here because Qt deletes child widgets only after this body has
// run.
TMixdownSelectProfileForm::~TMixdownSelectProfileForm() {
  try {
    if (const Ref<IConfiguration> config = instance_ ? instance_->GetConfig() : nullptr) {
      config->WriteOnOff(kPreferences, kMixdownSection, "CueSheet", GetCueSheet());
      WriteItemTypeSet(*config, kPreferences, kMixdownSection, "CueSheetItemTypes", GetCueSheetItemTypes());
    }
  } catch (...) {
    // A window going away never raises; the choice is only not kept.
  }
}

// Row 0 gives -1 for the built-in format, row 1 gives 0, the first entry of profiles_, and no
// current row gives -2.
int TMixdownSelectProfileForm::GetSelectedProfile() const {
  const QTreeWidgetItem* current = profilesView_->currentItem();
  if (!current) return -2;
  return profilesView_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(current)) - 1;
}

bool TMixdownSelectProfileForm::GetCueSheet() const {
  return cueSheet_->isChecked();
}

TPlaylistItemTypes TMixdownSelectProfileForm::GetCueSheetItemTypes() const {
  return GetItemTypeCheckList(*itemTypes_);
}

void TMixdownSelectProfileForm::UpdateControls() {
  ok_->setEnabled(profilesView_->currentItem() != nullptr);
  itemTypes_->setEnabled(cueSheet_->isChecked());
}

// ---- mixdown window -----------------------------------------------------------------------

TMixdownForm::TMixdownForm(QWidget* owner, Ref<IInstanceData> instance, Ref<IPlaylistItem> item,
                           std::string fileName, std::string commandLine, bool cueSheet,
                           TPlaylistItemTypes itemTypes)
    : QDialog(owner),
      instance_(std::move(instance)),
      item_(std::move(item)),
      fileName_(std::move(fileName)),
      commandLine_(std::move(commandLine)),
      cueSheet_(cueSheet),
      itemTypes_(itemTypes) {
  setWindowTitle(Q(Tr("Mixdown")));
  auto* layout = new QVBoxLayout(this);
  auto* properties = new QGroupBox(Q(Tr("Item Properties")), this);
  auto* form = new QFormLayout(properties);
  title_ = new QLabel(properties);
  durationLabel_ = new QLabel(properties);
  form->addRow(Q(Tr("Title:")), title_);
  form->addRow(Q(Tr("Duration:")), durationLabel_);
  layout->addWidget(properties);
  auto* progressBox = new QGroupBox(Q(Tr("Progress")), this);
  auto* progressLayout = new QVBoxLayout(progressBox);
  dynamicTitle_ = new QLabel(Q(Tr("Mixdown")), progressBox);
  progress_ = new QProgressBar(progressBox);
  // The range matches MixdownProgress(), whose result runs from 0 to 10000, so a step is a
  // hundredth of a percent.
  progress_->setRange(0, 10000);
  progress_->setTextVisible(false);
  progress_->setAccessibleName(Q(Tr("Progress")));
  position_ = new QLabel(QStringLiteral("0:00:00"), progressBox);
  progressLayout->addWidget(dynamicTitle_);
  progressLayout->addWidget(progress_);
  progressLayout->addWidget(position_, 0, Qt::AlignRight);
  layout->addWidget(progressBox);
  close_ = new QPushButton(Q(Tr("Cancel")), this);
  close_->setDefault(true);
  layout->addWidget(close_, 0, Qt::AlignRight);
  // One button serves as Cancel and as Close. After a failure it reads Close but finished_ is
  // false, so the dialog still ends as rejected.
  connect(close_, &QPushButton::clicked, this, [this] {
    if (finished_) {
      accept();
    } else {
      reject();
    }
  });
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, [this] { RunGuarded([this] { UpdateProgress(); }); });
  resize(440, 260);
  close_->setFocus();
}

TMixdownForm::~TMixdownForm() {
  timer_.stop();
  Release();
}

void TMixdownForm::Start() {
  const std::string title = item_->GetTitle();
  title_->setText(Q(title));
  dynamicTitle_->setText(Q(title));
  // Whatever raises in this block, Release() drops the parts made so far before the exception goes
  // on to the caller.
  try {
    const Ref<IFactory> factory = instance_->GetFactory();
    if (!factory || factory->GetClasses(IMixdownEngine::IID).empty())
      throw Exception(Tr("No mixdown engine is installed."));
    const Ref<IInterface> created = factory->CreateObject(IMixdownEngine::IID, 0);
    // The same object is used through two interfaces: as the device the source is built on and as
    // the engine that owns the output.
    device_ = As<IAudioDevice>(created);
    engine_ = As<IMixdownEngine>(created);
    engine_->PrepareMixdown(fileName_, commandLine_);
    const Ref<IAudioSource> built = item_->BuildSource(device_, nullptr);
    source_ = Query<ICueableAudioSource>(built);
    if (!source_) throw Exception(Tr("Mixdown: Source is not cueable."));
    const TTimeValue cueIn = item_->GetCuePosition(ptCueIn);
    // Rendering begins at the cue-in point, so progress and duration are both counted from there
    // and not from zero.
    source_->SetPosition(cueIn);
    // The source gets a clone of the cue data, so it does not share the item's own cue object
    // while it renders.
    if (const Ref<ICueData> cues = item_->GetCueData()) source_->SetCueData(As<ICueData>(cues->Clone()));
    // The queue observes the source before it starts; otherwise the end message of a very short
    // item could be sent with nobody listening.
    queue_ = std::make_unique<GuiMessageQueue>(instance_, "TMixdownForm");
    queue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
    if (const Ref<IObservable> observable = Query<IObservable>(source_)) queue_->Observe(observable);
    duration_ = RenderDuration(item_->GetCuePosition(ptCueOut), source_->GetDuration(), cueIn);
    durationLabel_->setText(Q(TimeValueToStr(duration_)));
    source_->Start();
  } catch (...) {
    Release();
    throw;
  }
  // Started last, so a failed start leaves no tick running.
  timer_.start();
}

void TMixdownForm::UpdateProgress() {
  // Release() clears source_, so a call after the end has nothing to read.
  if (!source_) return;
  if (engine_) {
    // The engine's error is looked at first. Fail() releases the source, hence the return before
    // the position is read.
    const std::string error = engine_->GetLastError();
    if (!error.empty()) {
      Fail(error);
      return;
    }
  }
  const TTimeValue position = source_->GetPosition();
  // With cue-in at 2 s, position 7 s and a duration of 10 s the bar shows 5000, half, while the
  // label below shows the plain source position of 7 s.
  progress_->setValue(MixdownProgress(position - item_->GetCuePosition(ptCueIn), duration_));
  position_->setText(Q(TimeValueToStr(position)));
  if (const Ref<IDynamicTitle> dynamic = Query<IDynamicTitle>(source_)) {
    const std::string text = dynamic->GetDynamicTitle();
    // An empty title leaves the last one standing.
    if (!text.empty()) dynamicTitle_->setText(Q(text));
  }
}

// Decides which messages end the render. Messages from other senders are dropped by comparing
// object IDs, and so is anything that arrives once the source is released.
void TMixdownForm::HandleMessage(const Ref<IBaseMessage>& message) {
  if (!source_) return;
  const Ref<IObservable> observable = Query<IObservable>(source_);
  if (!observable || message->GetSender() != observable->GetObjectID()) return;
  const std::string type = message->GetMessageType();
  if (type == "AUDIOSOURCE_CUEDATA_MARKER") {
    // Of the cue markers only cue-out ends the render; a fade-out or start-next marker passes
    // without effect.
    if (message->GetDataCount() < 1 || message->GetData(0).AsInt64() != static_cast<std::int64_t>(ptCueOut))
      return;
    source_->Stop();
  } else if (type != "AUDIOSOURCE_EOF" && type != "AUDIOSOURCE_ENDOFFADE") {
    return;
  }
  Finish();
}

// Ends a render that ran to its end. The source is stopped first so that it delivers nothing more,
// then the engine completes the file, and its error is read before Release() lets go of the
// engine. An error that shows up only on completion therefore still ends in Fail(), not in "Done".
void TMixdownForm::Finish() {
  timer_.stop();
  if (source_) {
    try {
      source_->Stop();
    } catch (...) {  // the output is completed anyway
    }
  }
  std::string error;
  if (engine_) {
    engine_->CompleteMixdown();
    error = engine_->GetLastError();
  }
  if (!error.empty()) {
    Fail(error);
    return;
  }
  Release();
  // The last tick may have come up to 100 ms before the end, so the bar is filled by hand.
  progress_->setValue(progress_->maximum());
  finished_ = true;
  if (cueSheet_) {
    // An item that is not a container has no track list, so it gets no cue sheet even when one was
    // asked for.
    if (const Ref<IContainerPlaylistItem> container = Query<IContainerPlaylistItem>(item_)) {
      dynamicTitle_->setText(Q(Tr("Writing Cue Sheet")));
      RunGuarded([&] {
        const std::string text = CueSheetText(fileName_, CueTracksOf(container->GetPlaylist()), itemTypes_);
        WriteFileAtomic(CueSheetFileName(fileName_), text);
      });
    }
  }
  dynamicTitle_->setText(Q(Tr("Done")));
  close_->setText(Q(Tr("Close")));
}

// Keeps the reason in error_, which also tells reject() that this was no cancel, so closing the
// window afterwards shows no second message.
void TMixdownForm::Fail(const std::string& text) {
  timer_.stop();
  error_ = text;
  if (engine_) engine_->CompleteMixdown();
  Release();
  finished_ = false;
  dynamicTitle_->setText(Q(text));
  close_->setText(Q(Tr("Close")));
}

// Can be called repeatedly, since each step tests or simply clears its pointer. The queue must
// stop observing while the source still exists, and the source goes before the engine and device
// it was built on.
void TMixdownForm::Release() {
  if (queue_ && source_)
    if (const Ref<IObservable> observable = Query<IObservable>(source_)) queue_->Unobserve(observable);
  queue_.reset();
  if (source_ && !finished_) {
    try {
      source_->Stop();
    } catch (...) {  // the source goes anyway
    }
  }
  source_ = nullptr;
  // The engine completes (or, cancelled, ends) its file when it goes.
  engine_ = nullptr;
  device_ = nullptr;
}

// Escape and the window's close button arrive here as well as Cancel.
void TMixdownForm::reject() {
  // Worked out before Release(), which clears the pointers it tests. It is false before Start(),
  // after a failed Start(), after Fail() and once finished, so the warning appears only when a
  // render was really cut short.
  const bool running = !finished_ && error_.empty() && (source_ || device_);
  timer_.stop();
  Release();
  if (running)
    ShowMessage(TrFormat("The mixdown was cancelled: %s is incomplete.", {fileName_}),
                TMsgDlgType::mtWarning);
  QDialog::reject();
}

}  // namespace kes::gui
