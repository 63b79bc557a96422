/*
 * Implements a playlist window's control bar and the form that stacks it with the tree view. The
 * bar derives its layout from freshly read facts at each paint and click, so drawing and hit
 * testing follow the same geometry; a timer and queued messages only ask for repaints. Mouse and
 * keyboard both end in Run, which passes the action to the playback control. The form keeps its
 * own row of tool buttons in step with the same control. Both classes release their read guards
 * before they change the control, and both stop observing before they drop their queue.
 */
#include "gui/playlist/PlaybackForm.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/interfaces/IEventList.h"
#include "core/object/Mutex.h"
#include "core/types/TimeValue.h"
#include "gui/GuiServices.h"
#include "gui/base/GUIOptions.h"
#include "gui/base/QtConvert.h"
#include "gui/images/PNGStore.h"
#include "gui/playlist/PlaybackTreeView.h"
#include "gui/playlist/PlaylistRowPresenter.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/tools/ButtonPainters.h"

namespace kes::gui {
namespace {

constexpr TColor kBtnFace = static_cast<TColor>(0x8000000F);
// The constructor reads skin colours for the buttons in this list; a button left out would keep
// the default colours.
constexpr TPlayerButton kAllButtons[] = {btnStart, btnStop, btnPause,   btnClose,    btnPFL,  btnJump,
                                         btnLoop,  btnHook, btnFadeOut, btnPrevious, btnNext, btnReset};
constexpr std::size_t Index(TPlayerButton b) {
  return static_cast<std::size_t>(b);
}

// BarRect's right and bottom lie just past the area, while a QRect built from two points includes
// both, hence the -1: 2 to 70 becomes 68 pixels wide. kNoRect becomes an empty QRect.
QRect ToQRect(const BarRect& r) {
  return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

std::string ControlBarSection(const Ref<IPlaybackControl>& control) {
  ReadGuard<IPlaybackControl> read(*control);
  return "ControlBar" + std::to_string(control->GetIndex());
}

}  // namespace

// ---- TKestrovaControlBar ----

TKestrovaControlBar::TKestrovaControlBar(QWidget* parent, const Ref<IPlaybackControl>& control,
                                         const Ref<IInstanceData>& instance)
    : QWidget(parent), control_(control), instance_(instance), assistColor_(kBtnFace), autoColor_(kBtnFace) {
  // Qt no longer clears the background with this attribute, so paintEvent has to fill the whole
  // widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Lets the bar take focus by Tab and by click; without focus keyPressEvent would not be reached.
  setFocusPolicy(Qt::StrongFocus);
  // The defaults have to be in place before the skin is read, because the current values are
  // handed to the reads below.
  buttonColors_.fill(kBtnFace);
  buttonActiveColors_.fill(0xFFB080);  // #80B0FF
  FontDescription font{"Arial", 14, 0, 0};
  std::int32_t index = 0;
  {
    // The guard covers only these two getters and is gone before the configuration is read.
    ReadGuard<IPlaybackControl> read(*control_);
    index = control_->GetIndex();
    events_ = control_->GetEventList();
  }
  if (instance_) {
    IConfiguration& c = *instance_->GetConfig();
    options_ = LoadControlBarOptions(c, "gui", ControlBarSection(control_), kDefaultControlBarOptions);
    const std::vector<std::string> sections{"Playlist", PlaylistSection(index)};
    const IConfiguration::Sections secs(sections);
    for (TPlayerButton b : kAllButtons) {
      const std::string name = GetPlayerButtonName(b);
      buttonColors_[Index(b)] = c.ReadColorEx("skin", secs, name + "ButtonColor", buttonColors_[Index(b)]);
      buttonActiveColors_[Index(b)] =
          c.ReadColorEx("skin", secs, name + "ButtonActiveColor", buttonActiveColors_[Index(b)]);
    }
    c.ReadFontEx("skin", secs, "Toolbar", font);
    assistColor_ = c.ReadColorEx("skin", secs, "AssistButtonColor", assistColor_);
    autoColor_ = c.ReadColorEx("skin", secs, "AutoButtonColor", autoColor_);
    assistActiveColor_ = c.ReadColorEx("skin", secs, "AssistButtonActiveColor", assistActiveColor_);
    autoActiveColor_ = c.ReadColorEx("skin", secs, "AutoButtonActiveColor", autoActiveColor_);
  }
  if (font.size <= 0) font.size = 14;  // a bar without text has no height to click in
  font_ = ToQFont(font);
  fontColor_ = ToQColor(font.color);
  // Uses the same factor 1.7 on the same font height as ComputeControlBarLayout, so the widget is
  // as tall as the layout it draws; change both together. The lower limit of 1 avoids a zero
  // height.
  setFixedHeight(std::max(1, static_cast<int>(QFontMetrics(font_).height() * 1.7)));

  queue_ = std::make_unique<GuiMessageQueue>(instance_, "TKestrovaControlBar");
  // The handler is set before anything is observed, so the first message already finds it.
  queue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
  if (const Ref<IObservable> o = Query<IObservable>(control_)) queue_->Observe(o);
  if (const Ref<IObservable> o = Query<IObservable>(events_)) queue_->Observe(o);
  // Shorter than the half-second flash phase of AutoButtonLit, so a tick falls into each phase as
  // long as the timer keeps its pace.
  timer_.setInterval(200);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_.start();
  // Tick, HandleMessage and minimumSizeHint use these members and can run before the first paint,
  // so they need values now.
  facts_ = ReadFacts();
  layout_ = ComputeControlBarLayout(width(), Metrics(), facts_, options_);
}

TKestrovaControlBar::~TKestrovaControlBar() {
  // The timer and the handler both reach into this object, so the ticks end first, then the
  // observing, and the queue goes last.
  timer_.stop();
  if (const Ref<IObservable> o = Query<IObservable>(control_)) queue_->Unobserve(o);
  if (const Ref<IObservable> o = Query<IObservable>(events_)) queue_->Unobserve(o);
  queue_.reset();
}

QSize TKestrovaControlBar::sizeHint() const {
  return {std::max(400, minimumSizeHint().width()), height()};
}

QSize TKestrovaControlBar::minimumSizeHint() const {
  // Narrower than this the buttons on the left would run into the remaining time.
  return {ControlBarMinimumWidth(Metrics(), facts_.allowAutomation, options_), height()};
}

ControlBarFacts TKestrovaControlBar::ReadFacts() {
  ControlBarFacts f;
  // One guard spans all three getters, so the facts belong together; a separate guard for each
  // could mix two states.
  ReadGuard<IPlaybackControl> read(*control_);
  f.allowAutomation = control_->GetOptions().Contains(plcoAllowAutomation);
  f.automation = control_->GetAutomation();
  f.playing = control_->GetAutomationPlaying();
  return f;
}

ControlBarTextMetrics TKestrovaControlBar::Metrics() const {
  const QFontMetrics fm(font_);
  // The values follow the field order of ControlBarTextMetrics. Fixed sample texts keep the box
  // widths steady while the digits shown change.
  return {fm.height(),
          fm.horizontalAdvance(QStringLiteral("ASSIST")),
          fm.horizontalAdvance(QStringLiteral("STOP")),
          fm.horizontalAdvance(QStringLiteral("00:00:00")),
          fm.horizontalAdvance(QStringLiteral("0000")),
          fm.horizontalAdvance(QStringLiteral("E "))};
}

void TKestrovaControlBar::paintEvent(QPaintEvent*) {
  facts_ = ReadFacts();
  TTimeValue remaining = 0;
  std::int32_t count = 0;
  {
    ReadGuard<IPlaybackControl> read(*control_);
    remaining = control_->GetRemainingDuration();
    count = control_->GetCount();
  }
  // Stays at kNoDateTime without an event list or a next item, and the events box is then drawn
  // empty.
  TDateTime nextEvent = kNoDateTime;
  if (events_) {
    // The next event depends on the mode, so the facts must have been read before this.
    const Ref<IEventListItem> next =
        facts_.automation ? events_->GetNextItemAutomation() : events_->GetNextItemAssist();
    if (next) nextEvent = next->GetNextExecution();
  }
  // Kept in the member because Tick and HandleMessage later repaint single rectangles of the
  // layout last computed.
  layout_ = ComputeControlBarLayout(width(), Metrics(), facts_, options_);
  // Remembers the flash phase being painted; Tick compares against it to see whether the button
  // has to change.
  autoLit_ = AutoButtonLit(facts_, options_, instance_ ? instance_->FakeNow() : TDateTime{});

  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(rect(), pal.color(QPalette::Button));
  p.setFont(font_);
  p.setPen(fontColor_);
  GuiRuntime* runtime = GuiRuntime::Current();
  TPNGStore* images = runtime ? &runtime->Images() : nullptr;
  auto color = [&](TColor c) { return ToQColor(c, pal); };
  // Takes colour and picture from the same button entry; anything other than Active gets the
  // normal colour.
  auto player = [&](const BarButton& b, TPlayerButton image) {
    if (!b.shown()) return;
    const TColor c =
        b.color == BarColor::Active ? buttonActiveColors_[Index(image)] : buttonColors_[Index(image)];
    DrawPlayerButton(p, ToQRect(b.rect), color(c), image, images);
  };
  if (layout_.assist.shown())
    DrawTextButton(p, ToQRect(layout_.assist.rect),
                   color(layout_.assist.color == BarColor::Active ? assistActiveColor_ : assistColor_),
                   QStringLiteral("ASSIST"));
  if (layout_.autoButton.shown()) {
    const bool separate = options_.Contains(cboSeparateAutomationButtons);
    TColor c = autoColor_;
    QString caption = QStringLiteral("AUTO");
    // The single button names the current mode: with automation off it is captioned ASSIST in the
    // active assist colour, although the layout calls it Active in both modes.
    if (!separate && !facts_.automation) {
      c = assistActiveColor_;
      caption = QStringLiteral("ASSIST");
    } else if (layout_.autoButton.color == BarColor::Active) {
      c = autoActiveColor_;
    } else if (layout_.autoButton.color == BarColor::Flashing) {
      // Only the colour alternates while flashing; rectangle and caption stay the same.
      c = autoLit_ ? autoActiveColor_ : autoColor_;
    }
    DrawTextButton(p, ToQRect(layout_.autoButton.rect), color(c), caption);
  }
  // Stop uses the stop colours, play the start colours, next the jump colour.
  if (layout_.stop.shown()) {
    const TColor c = layout_.stop.color == BarColor::Active ? buttonActiveColors_[Index(btnStop)]
                                                            : buttonColors_[Index(btnStop)];
    DrawPlayerButton(p, ToQRect(layout_.stop.rect), color(c), btnStop, images);
  }
  player(layout_.play, btnStart);
  player(layout_.next, btnJump);
  player(layout_.assistNext, btnJump);
  if (layout_.clock.shown()) {
    DrawTextButton(p, ToQRect(layout_.clock.rect), color(kBtnFace),
                   QString::fromStdString(TimeValueToStr(remaining)));
    // Records what the clock shows, so Tick asks for a full repaint only when the remaining time
    // differs from it.
    lastRemaining_ = remaining;
  }
  if (layout_.count.shown())
    DrawTextButton(p, ToQRect(layout_.count.rect), color(kBtnFace), QString::number(count));
  if (layout_.events.shown()) {
    const QString text = nextEvent == kNoDateTime
                             ? QString()
                             : QString::fromStdString(TimeValueToStr(DateTimeToTimeValue(nextEvent)));
    DrawTextButton(p, ToQRect(layout_.events.rect), color(kBtnFace), text);
    p.drawText(ToQRect(layout_.eLabel), Qt::AlignCenter, QStringLiteral("E"));
  }
  if (hasFocus()) {
    p.setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel beyond the rectangle at the right and bottom, so
    // without the -1 those two sides would be cut off.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void TKestrovaControlBar::Tick() {
  const ControlBarFacts facts = ReadFacts();
  TTimeValue remaining = 0;
  {
    ReadGuard<IPlaybackControl> read(*control_);
    remaining = control_->GetRemainingDuration();
  }
  // A changed remaining time repaints the whole bar, which also refreshes the flash phase; the
  // button is therefore checked alone only in the other branch.
  if (options_.Contains(cboShowDuration) && remaining != lastRemaining_) {
    update();
  } else if (facts.automation && options_.Contains(cboAutomationFlash) && layout_.autoButton.shown()) {
    const bool lit = AutoButtonLit(facts, options_, instance_ ? instance_->FakeNow() : TDateTime{});
    if (lit != autoLit_) update(ToQRect(layout_.autoButton.rect));
  }
}

void TKestrovaControlBar::Run(BarAction action) {
  switch (action) {
    case BarAction::AutomationOff:
      control_->SetAutomation(false);
      break;
    case BarAction::AutomationOn:
      control_->SetAutomation(true);
      break;
    case BarAction::Toggle:
      control_->SetAutomation(!control_->GetAutomation());
      break;
    case BarAction::Play:
      control_->AutomationPlay();
      break;
    case BarAction::Next:
      control_->AutomationNext();
      break;
    case BarAction::Stop:
      control_->AutomationStop();
      break;
    case BarAction::AssistNext:
      control_->AssistNext();
      break;
    case BarAction::Events: {
      std::int32_t index = 0;
      {
        // The index is copied out in its own scope so that the guard is released before the editor
        // opens.
        ReadGuard<IPlaybackControl> read(*control_);
        index = control_->GetIndex();
      }
      ShowEventListEditor(this, index, events_, instance_);
      break;
    }
    case BarAction::None:
      // Returns instead of breaking, so a click that hits nothing causes no repaint.
      return;
  }
  update();
}

void TKestrovaControlBar::ClickAt(const QPoint& pos) {
  // Read anew because the control may have changed since the last paint; ControlBarClick needs a
  // layout that matches the facts it is given.
  facts_ = ReadFacts();
  layout_ = ComputeControlBarLayout(width(), Metrics(), facts_, options_);
  Run(ControlBarClick(layout_, facts_, options_, pos.x(), pos.y()));
}

void TKestrovaControlBar::mousePressEvent(QMouseEvent* event) {
  // Any other button stores x = -1, which mouseReleaseEvent takes as no press to complete.
  pressPoint_ = event->button() == Qt::LeftButton ? event->position().toPoint() : QPoint(-1, -1);
}

void TKestrovaControlBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || pressPoint_.x() < 0) return;
  // The press point decides the action; the release only has to fall within the bar, so dragging
  // off the bar cancels the click.
  if (rect().contains(event->position().toPoint())) ClickAt(pressPoint_);
  pressPoint_ = {-1, -1};
}

void TKestrovaControlBar::keyPressEvent(QKeyEvent* event) {
  // The bar's buttons by keyboard: A switches assist/auto, Return plays, Escape stops, N advances.
  facts_ = ReadFacts();
  // The base class ignores the key, which lets it travel on to the parent widget.
  if (!facts_.allowAutomation) {
    QWidget::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_A:
      Run(facts_.automation ? BarAction::AutomationOff : BarAction::AutomationOn);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Without automation the key does nothing, but it still counts as handled and does not reach
      // the parent.
      if (facts_.automation) Run(BarAction::Play);
      return;
    case Qt::Key_Escape:
      if (facts_.automation) Run(BarAction::Stop);
      return;
    case Qt::Key_N:
      // Follows the conditions under which the layout has a Next or AssistNext button, so the key
      // does not act where the bar offers neither.
      Run(facts_.automation
              ? (facts_.playing ? BarAction::Next : BarAction::None)
              : (options_.Contains(cboAssistNextButton) ? BarAction::AssistNext : BarAction::None));
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void TKestrovaControlBar::HandleMessage(const Ref<IBaseMessage>& message) {
  // Messages of the event list are known by their sender, whatever their type, and repaint just
  // the events box; with that box hidden the rectangle is empty and nothing is repainted.
  if (events_ && message->GetSender() == events_->GetObjectID()) {
    update(ToQRect(layout_.events.rect));
  } else if (message->GetMessageType() == kPlaybackControlChangeMessage) {
    update();
  }
}

// ---- TPlaybackForm ----

TPlaybackForm::TPlaybackForm(QWidget* parent, const Ref<IPlaybackControl>& control,
                             const Ref<IInstanceData>& instance)
    : QWidget(parent), control_(control), instance_(instance) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  top_ = new QWidget(this);
  auto* topLayout = new QHBoxLayout(top_);
  topLayout->setContentsMargins(2, 2, 2, 2);
  auto tool = [&](QWidget* owner, const QString& caption, bool checkable) {
    auto* b = new QToolButton(owner);
    b->setText(caption);
    b->setCheckable(checkable);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
  };
  assist_ = tool(top_, QStringLiteral("ASSIST"), true);
  auto_ = tool(top_, QStringLiteral("AUTO"), true);
  modeGroup_.addButton(assist_);
  modeGroup_.addButton(auto_);
  // Exclusive groups uncheck the other button by themselves, so UpdateButtons only has to check
  // the right one.
  modeGroup_.setExclusive(true);
  // STOP, PLAY and NEXT share this container so that UpdateButtons can show or hide them in one
  // call.
  automationButtons_ = new QWidget(top_);
  auto* autoLayout = new QHBoxLayout(automationButtons_);
  autoLayout->setContentsMargins(0, 0, 0, 0);
  stop_ = tool(automationButtons_, QStringLiteral("STOP"), true);
  play_ = tool(automationButtons_, QStringLiteral("PLAY"), true);
  next_ = tool(automationButtons_, QStringLiteral("NEXT"), false);
  playGroup_.addButton(stop_);
  playGroup_.addButton(play_);
  playGroup_.setExclusive(true);
  autoLayout->addWidget(stop_);
  autoLayout->addWidget(play_);
  autoLayout->addWidget(next_);
  topLayout->addWidget(assist_);
  topLayout->addWidget(auto_);
  topLayout->addWidget(automationButtons_);
  topLayout->addStretch();
  outer->addWidget(top_);
  top_->hide();

  auto* main = new QWidget(this);
  auto* mainLayout = new QVBoxLayout(main);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  bar_ = new TKestrovaControlBar(main, control_, instance_);
  view_ = new TPlaybackTreeView(main, control_, instance_);
  // The bar loads its options in its constructor, so it must exist before the order of bar and
  // view can be chosen.
  const TControlBarOptions o = bar_->Options();
  if (o.Contains(cboBottom)) {
    mainLayout->addWidget(view_, 1);
    mainLayout->addWidget(bar_);
  } else {
    mainLayout->addWidget(bar_);
    // The stretch factor gives the view all spare height; the bar keeps its fixed one.
    mainLayout->addWidget(view_, 1);
  }
  bar_->setVisible(o.Contains(cboVisible));
  outer->addWidget(main, 1);
  setFocusProxy(view_);
  // The proxy moves the view to the form's place in the tab chain; the bar follows it there, or
  // Tab would pass it by.
  QWidget::setTabOrder(view_, bar_);

  // clicked comes from the user and not from setChecked, so the setChecked calls in UpdateButtons
  // cannot set off another command.
  connect(assist_, &QToolButton::clicked, this, [this] {
    control_->SetAutomation(false);
    // Qt has already checked the clicked button; reading the control again puts the check back if
    // the control did not take the change.
    UpdateButtons();
  });
  connect(auto_, &QToolButton::clicked, this, [this] {
    control_->SetAutomation(true);
    UpdateButtons();
  });
  connect(stop_, &QToolButton::clicked, this, [this] {
    control_->AutomationStop();
    UpdateButtons();
  });
  connect(play_, &QToolButton::clicked, this, [this] {
    control_->AutomationPlay();
    UpdateButtons();
  });
  connect(next_, &QToolButton::clicked, this, [this] { control_->AutomationNext(); });

  queue_ = std::make_unique<GuiMessageQueue>(instance_, "TPlaybackForm");
  queue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
  if (const Ref<IObservable> ob = Query<IObservable>(control_)) queue_->Observe(ob);
  // Runs after observing has begun, so a change made in between is either read here or arrives as
  // a message.
  UpdateButtons();
}

TPlaybackForm::~TPlaybackForm() {
  // Observing ends before the queue is destroyed, since the queue's handler calls into this form.
  if (const Ref<IObservable> ob = Query<IObservable>(control_)) queue_->Unobserve(ob);
  queue_.reset();
}

void TPlaybackForm::UpdateButtons() {
  // The state is copied under the guard and the widgets are changed after its release, so no Qt
  // call runs while it is held.
  bool automation = false, playing = false;
  {
    ReadGuard<IPlaybackControl> read(*control_);
    automation = control_->GetAutomation();
    playing = control_->GetAutomationPlaying();
  }
  (automation ? auto_ : assist_)->setChecked(true);
  automationButtons_->setVisible(automation);
  (playing ? play_ : stop_)->setChecked(true);
  // Matches the bar, which has a Next button only while automation plays.
  next_->setEnabled(playing);
}

void TPlaybackForm::HandleMessage(const Ref<IBaseMessage>& message) {
  if (message->GetMessageType() == kPlaybackControlChangeMessage) UpdateButtons();
}

}  // namespace kes::gui
