/*
 * Draws and operates the deck panels: a base panel, an interactive one with click command, drag
 * and drop and popup menu, and the ordinary, cart and PFL variants. Deck messages and a timer lead
 * to RefreshState and RefreshTime, which read the deck in a read section and cache texts and
 * colours. paintEvent draws from that cache and records the button and time rectangles that the
 * mouse handlers test. Buttons and keys go through RunButton, which refreshes, checks that the
 * button is enabled and then commands the deck. Variants differ by overriding ReadFacts,
 * GetStateText, GetStateColor, GetVisibleButtons and DropList.
 */
#include "gui/player/PlayerPanel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>

#include "core/i18n/Translation.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/IRemoteController.h"
#include "core/object/Exceptions.h"
#include "core/object/Mutex.h"
#include "core/tools/ContainerTools.h"
#include "core/tools/ModelTools.h"
#include "gui/GuiServices.h"
#include "gui/base/FileFilters.h"
#include "gui/base/QtConvert.h"
#include "gui/images/PNGStore.h"
#include "gui/player/PlayerDrop.h"
#include "gui/runtime/GuiRuntime.h"
#include "gui/runtime/Prompter.h"
#include "gui/tools/ButtonPainters.h"
#include "gui/tools/Clipboard.h"
#include "gui/tools/ProgressBar.h"

namespace kes::gui {
namespace {

constexpr TColor kBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor kGray = 0x808080;
constexpr std::size_t kFontCount = 5;
constexpr TPlayerState kAllStates[] = {psEmpty, psLoading, psLoaded,  psPlaying, psFading,   psEOF,
                                       psError, psPaused,  psStopped, psPFL,     psFlashEOF, psNext};
constexpr TPlayerButton kAllButtons[] = {btnStart, btnStop, btnPause,   btnClose,    btnPFL,  btnJump,
                                         btnLoop,  btnHook, btnFadeOut, btnPrevious, btnNext, btnReset};
constexpr TPlayerFontCategory kCategories[] = {pfcName, pfcTime, pfcTitle, pfcArtist, pfcState};

// Enum values serve directly as subscripts of the colour, font and button arrays, so the
// enumerators have to stay contiguous from zero.
constexpr std::size_t Index(TPlayerState s) {
  return static_cast<std::size_t>(s);
}
constexpr std::size_t Index(TPlayerButton b) {
  return static_cast<std::size_t>(b);
}
constexpr std::size_t Index(TPlayerFontCategory c) {
  return static_cast<std::size_t>(c);
}

// The table is indexed by the enum's numeric value and must keep TPlayerState's order. The names
// are also parts of skin keys, such as "PlayingColor" and "PlayingTitle", so a renamed entry no
// longer finds existing skin settings.
std::string StateName(TPlayerState s) {
  static const char* const names[] = {"Empty", "Loading", "Loaded",  "Playing", "Fading",   "EOF",
                                      "Error", "Paused",  "Stopped", "PFL",     "FlashEOF", "Next"};
  return names[Index(s)];
}
// Indexed by the enum's value like StateName. The name is a skin key on its own ("Title") and the
// tail of a state's key ("PlayingTitle").
std::string CategoryName(TPlayerFontCategory c) {
  static const char* const names[] = {"Name", "Time", "Title", "Artist", "State"};
  return names[Index(c)];
}
/// The button's name without "btn" ("Start", "FadeOut").
std::string ButtonName(TPlayerButton b) {
  return GetPlayerButtonName(b);
}

// BarRect excludes its right and bottom edges while a QRect made from two points includes them,
// hence the -1: left 10 and right 34 give x 10 to 33, a width of 24. A negative left gives a null
// QRect, which callers detect with isEmpty().
QRect ToQRect(const BarRect& r) {
  if (r.left < 0) return {};
  return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// The lambda takes unsigned char because toupper is undefined for negative values, which bytes
// above 127 would be as plain char.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Puts a backslash before each regex metacharacter, so that a command ID is matched literally
// inside a larger pattern: "A.1" becomes "A\.1" and no longer matches "AB1". In the replacement
// text, $& stands for the matched character.
std::string EscapeRegex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

/// Applies "ON", "OFF" or "ON/OFF" to `member` of `set`.
template <class E>
EnumSet<E> ApplySwitch(EnumSet<E> set, E member, const std::string& how) {
  // "ON/OFF" toggles: the member goes in when it is absent and out when it is present. Any text
  // other than "ON" or "ON/OFF" excludes it; the callers' patterns let only the three words
  // through. The set is a copy, so the caller has to store the result.
  const bool on = how == "ON" || (how == "ON/OFF" && !set.Contains(member));
  return on ? set.Include(member) : set.Exclude(member);
}

}  // namespace

// ---- TPlayer ----

TPlayer::TPlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<IPlayerControl>& deck,
                 std::string section, TPlayerOptions options, TPlayerButtons buttons)
    : QWidget(parent), instance_(instance), deck_(deck), section_(std::move(section)) {
  // Qt does not clear the background of an opaque widget before painting, so paintEvent has to
  // fill the whole rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  // Defaults for every state, given as family, size, style and colour. LoadSkin may replace them;
  // a size of 0 or less hides that piece of text in the state concerned.
  for (auto& state : fontSpecs_) {
    state[Index(pfcName)] = {"Arial", 48, 0, 0};
    state[Index(pfcTime)] = {"Arial", 32, 0, 0};
    state[Index(pfcTitle)] = {"Arial", 12, kFontBold, 0};
    state[Index(pfcArtist)] = {"Arial", 12, kFontBold, 0};
    state[Index(pfcState)] = {"Arial Narrow", 20, 0, 0};
  }
  TColor deckColor = 0;
  {
    ReadGuard<IPlayerControl> read(*deck_);
    deckColor = deck_->GetColor();
  }
  // The running states (playing, fading, EOF, PFL) start with the deck's own colour and the others
  // with the neutral button face. LoadSkin may then replace each one.
  for (TPlayerState s : kAllStates)
    colors_.state[Index(s)] =
        (s == psPlaying || s == psFading || s == psEOF || s == psPFL) ? deckColor : kBtnFace;
  buttonColors_.fill(kBtnFace);
  buttonActiveColors_.fill(0xFFB080);  // RGB(128, 176, 255)
  // These values hold blue in the high byte and red in the low one, as the button colour above
  // shows, so 0x0000FF is red and 0x00FFFF yellow.
  progressColors_.colors = {kBtnFace, 0, kGray, 0x00FF00, 0x008000, 0x0000FF, 0x0066FF, 0x00FFFF, kGray};

  // Without an instance there is no configuration to read: the constructor's arguments then apply
  // as they are and the time formats keep their member defaults.
  if (instance_) {
    IConfiguration& c = (*instance_->GetConfig());
    options_ = LoadPlayerOptions(c, "gui", section_, options);
    buttons_ = LoadPlayerButtons(c, "gui", section_, buttons);
    progressOptions_ = LoadProgressBarOptions(c, "gui", section_, "ProgressBar", progressOptions_);
    timeSettings_.mode = LoadPlayerDisplayMode(c, "gui", section_, "DisplayMode", dmRemain);
    timeSettings_.formatRemain = c.ReadString("gui", section_, "TimeFormatRemain", "nn:ss");
    timeSettings_.formatElapsed = c.ReadString("gui", section_, "TimeFormatElapsed", "nn:ss");
    formatRamp_ = c.ReadString("gui", section_, "TimeFormatRamp", "ss");
    rampSeparator_ = c.ReadString("gui", "General", "RampSeparator", "/");
  } else {
    options_ = options;
    buttons_ = buttons;
  }
  timeSettings_.truncate = options_.Contains(poTruncateTime);
  RebuildFonts();

  queue_ = std::make_unique<GuiMessageQueue>(instance_, "TPlayer");
  // The handler captures this, so the queue must not outlive the panel; the destructor releases it
  // explicitly.
  queue_->SetHandler([this](const Ref<IBaseMessage>& message) { HandleMessage(message); });
  if (const Ref<IObservable> observable = Query<IObservable>(deck_)) Observe(observable);
  // Ten ticks a second pick up a moving position and a dynamic title between deck messages.
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, [this] { RefreshTimer(); });
  timer_.start();
  // During this constructor virtual calls reach TPlayer's own ReadFacts, GetStateText and
  // GetStateColor. A derived constructor therefore has to refresh again after setting its members,
  // which the variants do through LoadSkin or by a direct call.
  RefreshState();
}

// The timer stops first so that no tick refreshes a panel being torn down. The observables are
// released while the queue still exists, since Unobserve needs it, and the queue goes last.
TPlayer::~TPlayer() {
  timer_.stop();
  CloseAdvancedPFL();
  for (const Ref<IObservable>& o : observed_)
    queue_->Unobserve(o);
  observed_.clear();
  queue_.reset();
}

// Keeps a reference to each observable so that the destructor can undo the registration. Null is
// ignored, which lets callers pass the result of a Query unchecked.
void TPlayer::Observe(const Ref<IObservable>& observable) {
  if (!observable) return;
  queue_->Observe(observable);
  observed_.push_back(observable);
}

// Derives fonts_ from fontSpecs_ and has to run after every change of the specs. Entries with a
// size of 0 or less are skipped and keep a stale QFont; that does no harm because the code that
// measures or paints tests the size first.
void TPlayer::RebuildFonts() {
  for (std::size_t s = 0; s < kPlayerStateCount; ++s)
    for (std::size_t c = 0; c < kFontCount; ++c)
      if (fontSpecs_[s][c].size > 0) fonts_[s][c] = ToQFont(fontSpecs_[s][c]);
}

// Passes the current value as the default of each read, so a key the skin lacks leaves the panel
// as it was. Does nothing without an instance.
void TPlayer::LoadSkin(const std::vector<std::string>& sections) {
  if (!instance_) return;
  IConfiguration& c = (*instance_->GetConfig());
  const IConfiguration::Sections secs(sections);
  for (TPlayerState s : kAllStates)
    colors_.state[Index(s)] = c.ReadColorEx("skin", secs, StateName(s) + "Color", colors_.state[Index(s)]);
  for (TPlayerButton b : kAllButtons) {
    buttonColors_[Index(b)] =
        c.ReadColorEx("skin", secs, ButtonName(b) + "ButtonColor", buttonColors_[Index(b)]);
    buttonActiveColors_[Index(b)] =
        c.ReadColorEx("skin", secs, ButtonName(b) + "ButtonActiveColor", buttonActiveColors_[Index(b)]);
  }
  LoadProgressBarColors(c, secs, progressColors_);
  borderColor_ = c.ReadColorEx("skin", secs, "BorderColor", borderColor_);
  borderRadius_ = c.ReadIntegerEx("skin", secs, "BorderRadius", borderRadius_);
  // "None" and colours that do not parse keep the default: no fill behind the frame.
  constexpr TColor kUnset = static_cast<TColor>(0x1FFFFFFF);
  const TColor background =
      c.ReadColorEx("skin", secs, "BackgroundColor", hasBackground_ ? backgroundColor_ : kUnset);
  // Getting the sentinel back means that no background was set before and the skin gives none.
  // hasBackground_ then stays false and paintEvent fills with the palette's window colour.
  if (background != kUnset) {
    hasBackground_ = true;
    backgroundColor_ = background;
  }
  timeSettings_.rampPrefix = c.ReadStringEx("skin", secs, "RampPrefix", timeSettings_.rampPrefix);
  // The general key comes first and sets the category in all states; the loop after it lets a
  // state's own key override that. "Title" thus changes every title font and "PlayingTitle" then
  // only the one for playing. Swapping the loops would undo the special settings.
  for (TPlayerFontCategory cat : kCategories)
    for (auto& state : fontSpecs_)
      c.ReadFontEx("skin", secs, CategoryName(cat), state[Index(cat)]);
  for (TPlayerState s : kAllStates)
    for (TPlayerFontCategory cat : kCategories)
      c.ReadFontEx("skin", secs, StateName(s) + CategoryName(cat), fontSpecs_[Index(s)][Index(cat)]);
  buttonSize_ = c.ReadIntegerEx("skin", secs, "ButtonSize", buttonSize_);
  progressHeight_ = c.ReadIntegerEx("skin", secs, "ProgressBarHeight", progressHeight_);
  progressMargin_ = c.ReadIntegerEx("skin", secs, "ProgressBarMargin", progressMargin_);
  RebuildFonts();
  NotifyChanged();
  RefreshState();
}

// Takes the widest text row over all states and the width of the button row, whichever is larger,
// so that the panel need not grow when the deck changes state.
int TPlayer::GetMinimumWidth() const {
  std::string caption;
  {
    ReadGuard<IPlayerControl> read(*deck_);
    caption = deck_->GetCaption();
  }
  // The words a deck shows, widest first in most fonts; the time as the display shows a
  // remaining time under an hour.
  static const char* const kStates[] = {"HOOK ON AIR", "NEXT HOOK ", "NEXT CUE ",
                                        "PFL PAUSE",   "LOADING",    "ON AIR"};
  const QString name = QString::fromStdString(caption);
  const QString time = timeText_.isEmpty() ? QStringLiteral("-00:00.0") : timeText_;
  int text = 0;
  for (std::size_t s = 0; s < kPlayerStateCount; ++s) {
    auto advance = [&](TPlayerFontCategory c, const QString& value) {
      return fontSpecs_[s][Index(c)].size > 0 ? QFontMetrics(fonts_[s][Index(c)]).horizontalAdvance(value)
                                              : 0;
    };
    int state = 0;
    for (const char* word : kStates)
      state = std::max(state, advance(pfcState, QString::fromLatin1(word)));
    // The layout of paintEvent: the name at 4, the state 16 after it, the time 4 from the right.
    text = std::max(text, 4 + advance(pfcName, name) + 16 + state + 8 + advance(pfcTime, time) + 4);
  }
  // Counts the configured buttons, not those visible at the moment, so hiding them in automation
  // does not change the width. Three buttons of 24 need 3 * 24 + 12 = 84.
  int buttons = 0;
  for (std::size_t b = 0; b < kPlayerButtonCount; ++b)
    if (buttons_.Contains(static_cast<TPlayerButton>(b))) buttons += buttonSize_;
  // The left and the right group keep a gap between them.
  if (buttons > 0) buttons += 4 + 8;
  return std::max(text, buttons);
}

// Uses the tallest font of each role over all states, so the height stays the same when the state
// changes. Name, state and time share one baseline and therefore one common height.
int TPlayer::GetPreferredHeight() const {
  int title = 0, artist = 0, big = 0;
  for (std::size_t s = 0; s < kPlayerStateCount; ++s) {
    auto height = [&](TPlayerFontCategory c) {
      return fontSpecs_[s][Index(c)].size > 0 ? QFontMetrics(fonts_[s][Index(c)]).height() : 0;
    };
    title = std::max(title, height(pfcTitle));
    artist = std::max(artist, height(pfcArtist));
    big = std::max({big, height(pfcName), height(pfcState), height(pfcTime)});
  }
  return PreferredPanelHeight(title, artist, big, progressOptions_.Contains(pboEnabled), progressHeight_,
                              progressMargin_, !buttons_.Empty(), buttonSize_);
}

// The time settings hold their own copy of poTruncateTime, which has to be kept in step with the
// options here. The changed_ callback is not called; callers that need it call NotifyChanged
// afterwards.
void TPlayer::SetPlayerOptions(TPlayerOptions options) {
  options_ = options;
  timeSettings_.truncate = options_.Contains(poTruncateTime);
  RefreshState();
}

void TPlayer::SetProgressBarOptions(TProgressBarOptions options) {
  progressOptions_ = options;
  RefreshState();
}

void TPlayer::SetButtons(TPlayerButtons buttons) {
  buttons_ = buttons;
  RefreshState();
}

// Only the time text depends on the mode, so the deck's facts need no new read.
void TPlayer::SetDisplayMode(TPlayerDisplayMode mode) {
  timeSettings_.mode = mode;
  RefreshTime();
}

// Resolves the colour against the widget's palette. While the EOF warning flashes, this is the
// flash colour whenever the last refresh fell in that phase.
QColor TPlayer::ShownColor() const {
  return ToQColor(shownColor_, palette());
}

// The rectangles date from the last paintEvent, so a change of size or buttons shows here only
// after the next paint.
QRect TPlayer::ButtonRect(TPlayerButton button) const {
  return ToQRect(buttonRects_[Index(button)]);
}

// Tells the owner that settings changed which may alter GetMinimumWidth or GetPreferredHeight,
// such as fonts or the progress bar. The callback is optional.
void TPlayer::NotifyChanged() {
  if (changed_) changed_();
}

// Takes no lock itself: the caller must hold the deck's read section, as RefreshState does. The
// cue-in fact needs a cueable item with a cue-in above 0; without an item, the item's fields keep
// their defaults.
DeckFacts TPlayer::ReadFacts() {
  DeckFacts d;
  d.state = deck_->GetState();
  d.options = deck_->GetOptions();
  d.pfl = deck_->GetPFL();
  d.isNext = deck_->GetIsNext();
  d.hookMode = deck_->GetHookMode();
  if (const Ref<IPlaylistItem> item = deck_->GetItem()) {
    d.cueIn = item->IsCueable() && item->GetCuePosition(ptCueIn) > 0;
    d.itemColored = item->GetColored();
    d.itemColor = item->GetColor();
  }
  return d;
}

std::string TPlayer::GetStateText(const DeckFacts& deck) {
  return PlayerStateText(deck);
}

TColor TPlayer::GetStateColor(const DeckFacts& deck) {
  return PanelColor(deck, colors_, options_, false);
}

TPlayerButtons TPlayer::GetVisibleButtons(const DeckFacts&) {
  return buttons_;
}

// Facts, text and colour are read in one section so that they describe the same moment; the
// overridable methods run inside it as well. Conversion to Qt types and the request to repaint
// follow outside.
void TPlayer::RefreshState() {
  std::string state;
  TColor color = 0;
  {
    ReadGuard<IPlayerControl> read(*deck_);
    facts_ = ReadFacts();
    hasItem_ = deck_->GetItem() != nullptr;
    state = GetStateText(facts_);
    color = GetStateColor(facts_);
  }
  // An empty or failed deck shows no progress bar, except during PFL, which has a source of its
  // own to follow.
  showProgress_ = progressOptions_.Contains(pboEnabled) && (facts_.pfl || !EmptyOrErrorState(facts_.state));
  stateText_ = QString::fromStdString(state);
  // targetColor_ is the steady colour and shownColor_ the painted one. RefreshTime may swap the
  // latter for the flash colour and needs the former to return to.
  targetColor_ = shownColor_ = color;
  RefreshTime();
}

bool TPlayer::EmptyOrErrorState(TPlayerState s) {
  return s == psEmpty || s == psError;
}

// Rebuilds the time text and the flash phase from the current position. During PFL both follow the
// PFL source, otherwise the deck's main source. Calls update() in each case, so it also completes
// RefreshState.
void TPlayer::RefreshTime() {
  TimeTextInput in;
  bool flash = false;
  {
    // The refresh writes nothing: the read section is enough, and automation keeps the deck's
    // update free.
    ReadGuard<IPlayerControl> read(*deck_);
    const Ref<IPlaylistItem> item = deck_->GetItem();
    const bool pfl = deck_->GetPFL();
    const TPlayerState state = deck_->GetState();
    const Ref<IAudioSource> audio = pfl ? deck_->GetPFLSource() : deck_->GetSource();
    // Both an item and a source are needed. If either is missing the input keeps its defaults, and
    // PlayerTimeText decides what an idle panel shows.
    in.hasAudio = item && audio;
    if (in.hasAudio) {
      const Ref<ICueableAudioSource> cueable = Query<ICueableAudioSource>(audio);
      in.cueable = item->IsCueable() && cueable;
      in.pfl = pfl;
      in.hookMode = deck_->GetHookMode();
      if (in.cueable) {
        const bool playing = state == psPlaying || state == psFading;
        // The ramp countdown is worked out only in PFL, while playing or fading, or when the
        // option asks for it on an idle deck; otherwise its text stays empty.
        if (pfl || options_.Contains(poShowRampWhenIdle) || playing)
          in.rampCountdown = FormatRampCountdown(item, audio, formatRamp_, options_.Contains(poNearestRamp),
                                                 options_.Contains(poTruncateTime), false, rampSeparator_);
        in.position = cueable->GetPosition();
        in.audioDuration = cueable->GetDuration();
        in.itemDuration = item->GetDuration();
        in.hookOut = item->GetCuePosition(ptHookOut);
        in.hookFade = item->GetCuePosition(ptHookFade);
        in.displayEnd = item->GetEffectiveDisplayEnd();
        in.now = instance_ ? instance_->FakeNow() : TDateTime{};
        // Flashing needs the option and a running deck or PFL. The phase is computed from the
        // position, so no separate blink timer is kept.
        if (options_.Contains(poFlashEOFWarning) && (playing || pfl))
          flash = FlashEOFPhase(in.position, deck_->GetEOFWarningPosition(), in.displayEnd);
      }
    }
  }
  timeText_ = QString::fromStdString(PlayerTimeText(in, timeSettings_));
  // Falling back to targetColor_ on each pass ends the flash by itself as soon as the phase or its
  // condition is over.
  shownColor_ = flash ? colors_.state[Index(psFlashEOF)] : targetColor_;
  update();
}

// Runs on each tick and does as little as it can: the title causes a repaint only when its text
// changed, and the time is refreshed only where it can move.
void TPlayer::RefreshTimer() {
  bool hasAudio = false, refresh = false;
  std::string dynamic;
  {
    ReadGuard<IPlayerControl> read(*deck_);
    const bool pfl = deck_->GetPFL();
    const Ref<IAudioSource> audio = pfl ? deck_->GetPFLSource() : deck_->GetSource();
    hasAudio = audio != nullptr;
    // The text stays empty for a source without a dynamic title, which also clears the title left
    // over from the previous source.
    if (const Ref<IDynamicTitle> title = Query<IDynamicTitle>(audio)) dynamic = title->GetDynamicTitle();
    const TPlayerState state = deck_->GetState();
    // Backtime is refreshed with the deck idle too, as long as there is audio; the other modes
    // need PFL, playing or fading.
    refresh =
        hasAudio && (pfl || state == psPlaying || state == psFading || timeSettings_.mode == dmBacktime);
  }
  const QString title = QString::fromStdString(dynamic);
  if (title != dynamicTitle_) {
    dynamicTitle_ = title;
    update();
  }
  if (refresh) RefreshTime();
}

// Overrides call this first and then handle their own messages. A second PFL-on message while the
// window is open is ignored, so there is at most one.
void TPlayer::HandleMessage(const Ref<IBaseMessage>& message) {
  const std::string type = message->GetMessageType();
  if (type == kPlayerControlChangeMessage) {
    RefreshState();
  } else if (type == kPlayerControlPFLOnMessage) {
    if (options_.Contains(poAdvancedPFL) && !pflWindow_) OpenAdvancedPFL();
  } else if (type == kPlayerControlPFLOffMessage) {
    CloseAdvancedPFL();
  }
}

// Copies what it needs inside the read section and builds the window outside it, since creating
// widgets under the deck's lock would hold up other threads.
void TPlayer::OpenAdvancedPFL() {
  Ref<IPlaylistItem> item;
  Ref<IAudioSource> source;
  TTimeValue endMonitor = 0;
  std::string caption;
  {
    ReadGuard<IPlayerControl> read(*deck_);
    item = deck_->GetItem();
    source = deck_->GetPFLSource();
    endMonitor = deck_->GetEndMonDuration();
    caption = deck_->GetCaption();
  }
  // The message reaches the panel through a queue, so item or PFL source may be gone by now; the
  // window is then simply not opened.
  if (!item || !source || !HasAdvancedPFL()) return;
  AdvancedPflWindow pfl = CreateAdvancedPFL(this, endMonitor, static_cast<std::uint32_t>(options_.Bits()),
                                            item, source, instance_);
  if (!pfl.window) return;
  pflWindow_ = pfl.window;
  pfl.window->setWindowTitle(QString::fromStdString(Tr("PFL") + " " + caption));
  // With a host the window is docked as a child and fills it, through the host's layout if it has
  // one. Without a host it becomes a separate window at least 320 wide. setParent hides a widget,
  // so show() has to come after either branch.
  if (QWidget* host = pflHost_.data()) {
    pfl.window->setParent(host, Qt::Widget | Qt::FramelessWindowHint);
    if (QLayout* layout = host->layout()) {
      layout->addWidget(pfl.window);
    } else {
      pfl.window->setGeometry(host->rect());
    }
  } else {
    pfl.window->setParent(this, Qt::Window);
    pfl.window->resize(std::max(pfl.window->width(), 320), std::max(pfl.preferredHeight, 1));
  }
  pfl.window->show();
  // The start callback runs only after the window has its place and is shown.
  if (pfl.start) pfl.start();
}

void TPlayer::CloseAdvancedPFL() {
  // A docked window belongs to its host's widget tree, so it is deleted here, not by the panel.
  if (QWidget* window = pflWindow_.data()) {
    // The pointer is cleared before the deferred deletion, so a PFL-on message arriving in between
    // can open a new window. deleteLater lets events still being handled by the window finish.
    pflWindow_.clear();
    window->hide();
    window->deleteLater();
  }
}

// Only playlists can be dragged from a panel, and only while the deck holds an item; StartDrag
// relies on this to refuse an empty deck.
bool TPlayer::SupportsList(const Guid& listGuid) {
  if (listGuid != IPlaylist::IID) return false;
  ReadGuard<IPlayerControl> read(*deck_);
  return static_cast<bool>(deck_->GetItem());
}

// Builds a temporary list around the deck's item, without cloning it here. An empty deck gives an
// empty list; another list type or a missing factory raises. The item is fetched under the read
// section, which ends before the list is filled.
Ref<IPersistentList> TPlayer::GetDragList(const Guid& listGuid) {
  if (listGuid != IPlaylist::IID) throw Exception(Tr("Invalid data type"));
  const Ref<IFactory> factory = instance_ ? instance_->GetFactory() : nullptr;
  if (!factory) throw Exception("No factory attached to instance.");
  Ref<IPlaylist> list = factory->CreateTemporaryPlaylist();
  Ref<IPlaylistItem> item;
  {
    ReadGuard<IPlayerControl> read(*deck_);
    item = deck_->GetItem();
  }
  if (item) list->Add(Ref<IInterface>(static_cast<IInterface*>(item.get())));
  return Ref<IPersistentList>(list.get());
}

// Refreshes first, because facts_ may lag behind the deck and a button must be judged by its
// present state; a disabled one does nothing. A toggle button flips its deck option, any other
// runs its command if it has one. The second refresh shows the result without waiting for the
// deck's message.
void TPlayer::RunButton(TPlayerButton button) {
  RefreshState();
  const ButtonLook look = GetButtonLook(button, facts_);
  if (!look.enabled) return;
  if (const ButtonToggle toggle = ButtonOptionToggle(button); toggle.toggles) {
    TPlayerControlOptions options = deck_->GetOptions();
    deck_->SetOptions(options.Contains(toggle.option) ? options.Exclude(toggle.option)
                                                      : options.Include(toggle.option));
  } else if (const TPlayerCommand command = ButtonCommand(button); command != pcNone) {
    deck_->ExecutePlayerCommand(command);
  }
  RefreshState();
}

// Backtime is chosen directly; otherwise the mode moves one step on in NextDisplayMode's order.
void TPlayer::CycleTimeDisplay(bool backtime) {
  timeSettings_.mode = backtime ? dmBacktime : NextDisplayMode(timeSettings_.mode);
  RefreshTime();
}

void TPlayer::paintEvent(QPaintEvent*) {
  // What the paint needs, read in one read section; no Qt call inside it.
  std::string caption, title, artists;
  Ref<IPlaylistItem> item;
  Ref<IAudioSource> audio;
  bool hookMode = false;
  {
    ReadGuard<IPlayerControl> read(*deck_);
    caption = deck_->GetCaption();
    item = deck_->GetItem();
    hookMode = deck_->GetHookMode();
    audio = deck_->GetPFL() ? deck_->GetPFLSource() : deck_->GetSource();
    if (item) {
      // In the error state the deck's error message takes the place of the title.
      title = facts_.state == psError ? deck_->GetErrorMessage() : item->GetTitle();
      artists = item->GetArtistsString();
    }
  }
  // The dynamic title leads and the item's title follows in brackets: "News" with the title
  // "Radio" gives "News [Radio]". An error message is left alone.
  if (!dynamicTitle_.isEmpty() && facts_.state != psError)
    title = title.empty() ? dynamicTitle_.toStdString() : dynamicTitle_.toStdString() + " [" + title + "]";

  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(rect(), hasBackground_ ? ToQColor(backgroundColor_, pal) : pal.color(QPalette::Window));
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(ToQColor(borderColor_, pal));
  p.setBrush(ToQColor(shownColor_, pal));
  // The half-pixel inset puts the centre of the one-pixel frame line on pixel centres, so that
  // antialiasing does not smear it over two pixels.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), borderRadius_, borderRadius_);
  p.restore();

  const PanelMetrics m =
      ComputePanelMetrics(width(), height(), !buttons_.Empty(), buttonSize_,
                          progressOptions_.Contains(pboEnabled), progressHeight_, progressMargin_);
  // One font state is chosen for the whole paint, so all text pieces come from the same row of
  // fonts.
  const std::size_t fs = Index(FontState(facts_));
  // Null means that the category is hidden in this state. The drawing steps below skip such a
  // piece and do not reserve room for it.
  auto fontOf = [&](TPlayerFontCategory c) -> const QFont* {
    return fontSpecs_[fs][Index(c)].size > 0 ? &fonts_[fs][Index(c)] : nullptr;
  };
  auto penOf = [&](TPlayerFontCategory c) { return ToQColor(fontSpecs_[fs][Index(c)].color, pal); };

  // Without a name the state text starts at 4. With a name 60 wide it starts at 60 + 16 = 76.
  int stateX = 4;
  if (const QFont* f = fontOf(pfcName); f && !caption.empty()) {
    p.setFont(*f);
    p.setPen(penOf(pfcName));
    const QString text = QString::fromStdString(caption);
    p.drawText(4, m.baseline, text);
    stateX = QFontMetrics(*f).horizontalAdvance(text) + 16;
  }
  if (const QFont* f = fontOf(pfcState); f && !stateText_.isEmpty()) {
    p.setFont(*f);
    p.setPen(penOf(pfcState));
    p.drawText(stateX, m.baseline, stateText_);
  }
  // Cleared on each paint, so that a time no longer shown cannot be clicked.
  timeRect_ = {};
  if (const QFont* f = fontOf(pfcTime); f && !timeText_.isEmpty()) {
    p.setFont(*f);
    p.setPen(penOf(pfcTime));
    const QFontMetrics fm(*f);
    const int w = fm.horizontalAdvance(timeText_);
    // Aligned to the right with a margin of 4: a text 80 wide in a panel 300 wide starts at 216.
    // The rectangle stored below is what mouse clicks on the time are tested against.
    const int x = width() - 4 - w;
    p.drawText(x, m.baseline, timeText_);
    timeRect_ = QRect(x, m.baseline - fm.ascent(), w, fm.height());
  }
  if (item) {
    // Swapping exchanges the fonts along with the texts, so the artist keeps the artist font on
    // the first line.
    const bool swap = options_.Contains(poSwapArtistTitle);
    const TPlayerFontCategory c1 = swap ? pfcArtist : pfcTitle, c2 = swap ? pfcTitle : pfcArtist;
    const QString line1 = QString::fromStdString(swap ? artists : title);
    const QString line2 = QString::fromStdString(swap ? title : artists);
    p.save();
    p.setClipRect(rect().adjusted(2, 2, -2, -2));
    int h = -1;
    if (const QFont* f = fontOf(c1); f && !line1.isEmpty()) {
      p.setFont(*f);
      p.setPen(penOf(c1));
      const QFontMetrics fm(*f);
      p.drawText(4, 4 + fm.ascent(), line1);
      h = fm.height();
    }
    if (const QFont* f = fontOf(c2); f && !line2.isEmpty()) {
      p.setFont(*f);
      p.setPen(penOf(c2));
      p.drawText(4, h + 5 + QFontMetrics(*f).ascent(), line2);
    }
    p.restore();
  }
  // showProgress_ dates from the last RefreshState while item and audio were read just now, so
  // both are tested again.
  if (showProgress_ && audio && item) {
    const QRect bar(QPoint(m.progress.left, m.progress.top),
                    QPoint(m.progress.right - 1, m.progress.bottom - 1));
    DrawProgressBar(item, instance_, audio, false, hookMode, progressOptions_, progressColors_, bar, p);
  }
  // Buttons that are not laid out keep kNoRect and so offer the mouse no area; without this reset,
  // hidden buttons would still react where they last stood.
  buttonRects_.fill(kNoRect);
  const TPlayerButtons visible = GetVisibleButtons(facts_);
  if (!visible.Empty()) {
    std::array<ButtonLook, kPlayerButtonCount> looks{};
    for (TPlayerButton b : kAllButtons)
      looks[Index(b)] = GetButtonLook(b, facts_);
    buttonRects_ = ButtonRowLayout(width(), height(), buttonSize_, visible, looks);
    // The panel also paints without a GUI runtime; the button painter then gets a null image
    // store.
    GuiRuntime* runtime = GuiRuntime::Current();
    for (TPlayerButton b : kAllButtons) {
      const QRect r = ToQRect(buttonRects_[Index(b)]);
      if (r.isEmpty()) continue;
      const TColor color = looks[Index(b)].active ? buttonActiveColors_[Index(b)] : buttonColors_[Index(b)];
      DrawPlayerButton(p, r, ToQColor(color, pal), b, runtime ? &runtime->Images() : nullptr);
    }
  }
  if (focused_) {
    p.setPen(QPen(pal.color(QPalette::Highlight), 2, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(2, 2, -3, -3));
  }
}

// Returns true when the press is dealt with: it was not the left button, or it hit a panel button,
// which acts on the press and not on the release. False leaves a plain left click to the caller.
// The press point is set to -1, -1, outside the time's rectangle, so that the release of a handled
// press does not change the time display.
bool TPlayer::BeginPress(QMouseEvent* event) {
  // Qt sends press, release, double click, release: a press starts a new click.
  suppressRelease_ = false;
  pressPoint_ = {-1, -1};
  if (event->button() != Qt::LeftButton) return true;
  TPlayerButton hit = btnJump;
  const QPoint pos = event->position().toPoint();
  if (HitTestButton(buttonRects_, buttons_, pos.x(), pos.y(), hit)) {
    RunButton(hit);
    return true;
  }
  return false;
}

void TPlayer::mousePressEvent(QMouseEvent* event) {
  if (!BeginPress(event)) pressPoint_ = event->position().toPoint();
}

// Decides by where the press began, not by where the mouse is released.
void TPlayer::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (suppressRelease_) {
    // The release after a double click: the double click chose the mode already.
    suppressRelease_ = false;
    return;
  }
  if (timeRect_.contains(pressPoint_)) CycleTimeDisplay(false);
}

// The first click of a double click has already moved the mode one step on; the double click then
// sets backtime whatever that step chose. Outside the time, it counts as another press, so fast
// clicks on a button each take effect. The call is virtual and reaches the derived press handler.
void TPlayer::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::LeftButton && timeRect_.contains(pos)) {
    suppressRelease_ = true;
    pressPoint_ = {-1, -1};
    CycleTimeDisplay(true);
    return;
  }
  mousePressEvent(event);
}

// Maps keys to buttons and then follows the same path as the mouse. Keys without a meaning here,
// and those of buttons not shown, go to QWidget so that a parent can use them. T works without any
// button; with Shift it selects backtime.
void TPlayer::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  std::optional<TPlayerButton> button;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      button = btnStart;
      break;
    case Qt::Key_Space:
      button = btnPause;
      break;
    case Qt::Key_Escape:
      button = btnStop;
      break;
    case Qt::Key_F:
      button = btnFadeOut;
      break;
    case Qt::Key_P:
      button = btnPFL;
      break;
    case Qt::Key_L:
      button = btnLoop;
      break;
    case Qt::Key_H:
      button = btnHook;
      break;
    case Qt::Key_R:
      button = btnReset;
      break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      button = btnClose;
      break;
    case Qt::Key_Left:
      button = btnPrevious;
      break;
    case Qt::Key_Right:
      button = btnNext;
      break;
    case Qt::Key_T:
      CycleTimeDisplay(shift);
      return;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  // Keys act on the buttons the panel shows.
  if (!GetVisibleButtons(facts_).Contains(*button)) {
    QWidget::keyPressEvent(event);
    return;
  }
  RunButton(*button);
}

void TPlayer::focusInEvent(QFocusEvent* event) {
  focused_ = true;
  update();
  QWidget::focusInEvent(event);
}

void TPlayer::focusOutEvent(QFocusEvent* event) {
  focused_ = false;
  update();
  QWidget::focusOutEvent(event);
}

// ---- TInteractivePlayer ----

TInteractivePlayer::TInteractivePlayer(QWidget* parent, const Ref<IInstanceData>& instance,
                                       const Ref<IPlayerControl>& deck, std::string section,
                                       TPlayerOptions options, TPlayerButtons buttons)
    : TPlayer(parent, instance, deck, std::move(section), options, buttons), menu_(this) {
  if (instance_) {
    clickCommand_ = ReadPlayerCommand((*instance_->GetConfig()), "gui", section_, "ClickCommand", pcNone);
    // The remote controller is kept as an observable because TOrdinaryPlayer compares its object
    // ID with the sender of each execute message.
    if (const Ref<IRemoteController> remote = instance_->GetRemoteController()) {
      remote_ = Query<IObservable>(remote);
      Observe(remote_);
    }
  }
  // Drags from other programs (files) and of playlist data go through the drop target; the
  // program's list views are decided here, by their whole list.
  dropTarget_ = new TPlaylistDropTarget(instance_, this);
  dropTarget_->SetLeaveListViewDrags(true);
  // CanOpen answers through a reference, so accept starts as false and the item is refused unless
  // the deck says otherwise.
  dropTarget_->SetOnAcceptItem([this](TPlaylistDropTarget&, const Ref<IPlaylistItem>& item, bool& accept) {
    accept = false;
    deck_->CanOpen(item, accept);
  });
  dropTarget_->SetOnDropItem(
      [this](TPlaylistDropTarget&, const Ref<IPlaylistItem>& item) { OpenItem(item); });
}

TInteractivePlayer::~TInteractivePlayer() = default;

void TInteractivePlayer::ShowLoadError(const std::string& text) {
  ShowMessage(TrFormat("Error loading player: %s", {text}), TMsgDlgType::mtError);
}

// State and item are read in one section so that they belong together. fadingCounts decides
// whether a fading deck is reported as playing: carts pass true, ordinary decks false.
Ref<IPlaylistItem> TInteractivePlayer::ItemAndPlaying(bool& playing, bool fadingCounts) {
  ReadGuard<IPlayerControl> read(*deck_);
  const TPlayerState state = deck_->GetState();
  playing = state == psPlaying || (fadingCounts && state == psFading);
  return deck_->GetItem();
}

// Turns a refusal or an exception into a message box and false, so event handlers can call it
// without a guard. A null item returns false without a message.
bool TInteractivePlayer::OpenItem(const Ref<IPlaylistItem>& item) {
  try {
    if (!item) return false;
    bool accept = false;
    deck_->CanOpen(item, accept);
    if (!accept) throw Exception(Tr("Cannot open item."));
    deck_->Open(item);
    RefreshState();
    return true;
  } catch (const std::exception& e) {
    ShowLoadError(e.what());
    return false;
  }
}

// Only the first item is put to the deck and stands for the whole list; a null or empty list is
// refused.
bool TInteractivePlayer::CanOpenFirst(const Ref<IPlaylist>& items) {
  if (!items || items->GetCount() == 0) return false;
  bool accept = false;
  deck_->CanOpen(items->GetItem(0), accept);
  return accept;
}

// Shift asks for a container of hooks. Building it can fail for an item that cannot be cued, which
// is reported here; failures in opening are reported by OpenItem.
bool TInteractivePlayer::DropList(const Ref<IPlaylist>& items, Qt::KeyboardModifiers modifiers) {
  Ref<IPlaylistItem> item;
  try {
    item = DeckItemFromDrop(instance_, items, modifiers.testFlag(Qt::ShiftModifier));
  } catch (const std::exception& e) {
    ShowLoadError(e.what());
    return false;
  }
  return OpenItem(item);
}

// Finds the list view behind a drag inside the program. Null for a drag from elsewhere, from this
// panel itself, or from a source that offers no playlist; the handlers then ignore the event.
IPersistentListTreeView* TInteractivePlayer::ListViewSource(const QDropEvent& event) {
  QObject* source = InProcessDragSource(event);
  if (!source || source == static_cast<QObject*>(this)) return nullptr;
  auto* view = dynamic_cast<IPersistentListTreeView*>(source);
  return view && view->SupportsList(IPlaylist::IID) ? view : nullptr;
}

// Fetches the dragged list once and keeps it for the move and drop events that follow. A source
// that fails to deliver is treated like one that cannot be dropped, without a message in the
// middle of a drag.
void TInteractivePlayer::dragEnterEvent(QDragEnterEvent* event) {
  dragged_.Reset();
  IPersistentListTreeView* view = ListViewSource(*event);
  if (!view) return event->ignore();
  try {
    dragged_ = Query<IPlaylist>(view->GetDragList(IPlaylist::IID));
  } catch (...) {
    dragged_.Reset();
  }
  if (!CanOpenFirst(dragged_)) {
    dragged_.Reset();
    return event->ignore();
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void TInteractivePlayer::dragMoveEvent(QDragMoveEvent* event) {
  if (!dragged_ || !ListViewSource(*event)) return event->ignore();
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void TInteractivePlayer::dropEvent(QDropEvent* event) {
  // The cached list is taken and cleared before any return, so no drag leaves its list behind. If
  // nothing was cached, the list is fetched again, and this time an error is shown.
  Ref<IPlaylist> items = dragged_;
  dragged_.Reset();
  IPersistentListTreeView* view = ListViewSource(*event);
  if (!view) return event->ignore();
  if (!items) {
    try {
      items = Query<IPlaylist>(view->GetDragList(IPlaylist::IID));
    } catch (const std::exception& e) {
      ShowLoadError(e.what());
      return event->ignore();
    }
  }
  if (!items || items->GetCount() == 0) return event->ignore();
  // The source keeps its items: the panel opens copies.
  event->setDropAction(Qt::CopyAction);
  // Accepted before the list is opened, because DropList may show a message box; a failure there
  // does not take the acceptance back.
  event->accept();
  DropList(items, event->modifiers());
}

// False means that no command is configured, so the press can still serve as a click on the time
// or the start of a drag.
bool TInteractivePlayer::RunClickCommand(QMouseEvent*) {
  if (clickCommand_ == pcNone) return false;
  deck_->ExecutePlayerCommand(clickCommand_);
  RefreshState();
  return true;
}

// The order sets the priority: panel buttons, then the click command, then time display and
// dragging. Shift skips the click command, so that a panel which has one can still be dragged.
// Dragging is armed only with poDragging.
void TInteractivePlayer::mousePressEvent(QMouseEvent* event) {
  dragArmed_ = false;
  if (BeginPress(event)) return;
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  if (!shift && RunClickCommand(event)) return;
  pressPoint_ = event->position().toPoint();
  dragStart_ = pressPoint_;
  dragArmed_ = options_.Contains(poDragging);
}

void TInteractivePlayer::mouseMoveEvent(QMouseEvent* event) {
  if (!dragArmed_ || !event->buttons().testFlag(Qt::LeftButton)) return TPlayer::mouseMoveEvent(event);
  // Small movements during a click must not start a drag. With a start distance of 10, a move of 6
  // across and 5 down counts as 11 and starts it.
  if ((event->position().toPoint() - dragStart_).manhattanLength() < QApplication::startDragDistance())
    return;
  // A drag is no click: its release must not cycle the time display.
  dragArmed_ = false;
  pressPoint_ = {-1, -1};
  StartDrag();
}

void TInteractivePlayer::mouseReleaseEvent(QMouseEvent* event) {
  dragArmed_ = false;
  TPlayer::mouseReleaseEvent(event);
}

// Fails silently: an empty deck or a list that cannot be built just gives no drag.
void TInteractivePlayer::StartDrag() {
  if (!SupportsList(IPlaylist::IID)) return;
  Ref<IPersistentList> list;
  try {
    list = GetDragList(IPlaylist::IID);
  } catch (...) {
    return;
  }
  ExecListDrag(this, PlaylistMimeType(), list);
}

// The entries are brought up to date right before each display, since deck and options change
// without touching the menu. An empty menu is not shown.
void TInteractivePlayer::ShowPopupMenu(const QPoint& pos) {
  UpdatePopupMenu();
  if (menu_.isEmpty()) return;
  menu_.popup(mapToGlobal(pos));
}

void TInteractivePlayer::contextMenuEvent(QContextMenuEvent* event) {
  // A request from the keyboard has no meaningful mouse position, so the menu opens at the centre.
  ShowPopupMenu(event->reason() == QContextMenuEvent::Keyboard ? rect().center() : event->pos());
  event->accept();
}

void TInteractivePlayer::keyPressEvent(QKeyEvent* event) {
  const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers().testFlag(Qt::ShiftModifier);
  if (event->key() == Qt::Key_Menu || shiftF10) {
    ShowPopupMenu(rect().center());
    return;
  }
  TPlayer::keyPressEvent(event);
}

// ---- TOrdinaryPlayer ----

namespace {

// Names the configuration and skin section: control 0 and deck 2 give "Player0_2". A free function
// taking the deck, because the base class needs the name before any member of the panel exists.
std::string OrdinarySection(const Ref<IPlayerControl>& deck) {
  std::int32_t control = 0, index = 0;
  {
    ReadGuard<IPlayerControl> read(*deck);
    control = deck->GetPlaybackControlIndex();
    index = deck->GetIndex();
  }
  return "Player" + std::to_string(control) + "_" + std::to_string(index);
}

}  // namespace

TOrdinaryPlayer::TOrdinaryPlayer(QWidget* parent, const Ref<IInstanceData>& instance,
                                 const Ref<IPlayerControl>& deck, const Ref<IPlaybackControl>& control)
    : TInteractivePlayer(
          parent, instance, deck, OrdinarySection(deck),
          {poAdvancedPFL, poFlashEOFWarning, poNoButtonsInAutomation, poCueCategoryColors, poCueInSeconds,
           poCueMode},
          {btnStart, btnStop, btnPause, btnClose, btnPFL, btnLoop, btnHook, btnFadeOut, btnReset}),
      control_(control) {
  if (control_) {
    // Cached so that painting and key handling need not ask the control; HandleMessage keeps it
    // current.
    automation_ = control_->GetAutomation();
    Observe(Query<IObservable>(control_));
  }
  LoadSkin({"Player", section_});
  BuildMenu();
}

// Runs once. Each option's action carries the enum value as its data, from which UpdatePopupMenu
// later sets the check marks.
void TOrdinaryPlayer::BuildMenu() {
  deckOptions_ = menu_.addMenu(QString::fromStdString(Tr("Options")));
  for (std::size_t i = 0; i < EnumInfo<TPlayerControlOption>().members.size(); ++i) {
    const auto option = static_cast<TPlayerControlOption>(i);
    QAction* action =
        deckOptions_->addAction(QString::fromStdString(GetPlayerControlOptionDisplayName(option)));
    action->setCheckable(true);
    action->setData(static_cast<int>(i));
    connect(action, &QAction::triggered, this, [this, option](bool on) {
      TPlayerControlOptions deckOptions;
      {
        ReadGuard<IPlayerControl> read(*deck_);
        deckOptions = deck_->GetOptions();
      }
      // The options are read under the read section but written after it has ended, because
      // SetOptions changes the deck.
      deck_->SetOptions(on ? deckOptions.Include(option) : deckOptions.Exclude(option));
      RefreshState();
    });
  }
  guiOptions_ = menu_.addMenu(QString::fromStdString(Tr("GUI Options")));
  // The loop ends at poDragging, so a player option declared after it would get no menu entry; the
  // GUIOPTION command in ExecuteCommand has the same bound.
  for (std::size_t i = 0; i <= static_cast<std::size_t>(TPlayerOption::poDragging); ++i) {
    const auto option = static_cast<TPlayerOption>(i);
    QAction* action = guiOptions_->addAction(QString::fromStdString(GetPlayerOptionCaption(option)));
    action->setCheckable(true);
    action->setData(static_cast<int>(i));
    connect(action, &QAction::triggered, this, [this, option](bool on) {
      // Include and Exclude alter the set they are called on, hence the copy: options_ itself
      // changes only in SetPlayerOptions, which also updates the truncation setting.
      SetPlayerOptions(on ? TPlayerOptions(options_).Include(option)
                          : TPlayerOptions(options_).Exclude(option));
      NotifyChanged();
    });
  }
  progressBar_ = menu_.addMenu(QString::fromStdString(Tr("Progress Bar")));
  for (std::size_t i = 0; i < EnumInfo<TProgressBarOption>().members.size(); ++i) {
    const auto option = static_cast<TProgressBarOption>(i);
    QAction* action = progressBar_->addAction(QString::fromStdString(GetProgressBarOptionCaption(option)));
    action->setCheckable(true);
    action->setData(static_cast<int>(i));
    connect(action, &QAction::triggered, this, [this, option](bool on) {
      TProgressBarOptions bar = progressOptions_;
      SetProgressBarOptions(on ? bar.Include(option) : bar.Exclude(option));
      NotifyChanged();
    });
  }
  menu_.addSeparator();
  properties_ = menu_.addAction(QString::fromStdString(Tr("Properties")));
  menu_.setDefaultAction(properties_);
  connect(properties_, &QAction::triggered, this, [this] {
    bool playing = false;
    if (const Ref<IPlaylistItem> item = ItemAndPlaying(playing, false))
      ShowItemEditor(this, instance_, item, false);
  });
}

void TOrdinaryPlayer::UpdatePopupMenu() {
  TPlayerControlOptions deckOptions;
  bool hasItem = false;
  {
    ReadGuard<IPlayerControl> read(*deck_);
    deckOptions = deck_->GetOptions();
    hasItem = static_cast<bool>(deck_->GetItem());
  }
  // setChecked does not emit triggered, so setting the marks does not run the handlers that would
  // write the options back.
  for (QAction* a : deckOptions_->actions())
    a->setChecked(deckOptions.Contains(static_cast<TPlayerControlOption>(a->data().toInt())));
  for (QAction* a : guiOptions_->actions())
    a->setChecked(options_.Contains(static_cast<TPlayerOption>(a->data().toInt())));
  for (QAction* a : progressBar_->actions())
    a->setChecked(progressOptions_.Contains(static_cast<TProgressBarOption>(a->data().toInt())));
  // The three option menus appear only with the feature for runtime options; Properties needs an
  // item and a registered editor.
  const bool runtime = instance_ && instance_->GetFeatures().Contains(mfRuntimePlayerOptions);
  deckOptions_->menuAction()->setVisible(runtime);
  guiOptions_->menuAction()->setVisible(runtime);
  progressBar_->menuAction()->setVisible(runtime);
  properties_->setVisible(hasItem && HasItemEditor());
}

DeckFacts TOrdinaryPlayer::ReadFacts() {
  return TPlayer::ReadFacts();
}

// Hiding the buttons in automation also blocks their keys, because keyPressEvent asks this method.
TPlayerButtons TOrdinaryPlayer::GetVisibleButtons(const DeckFacts&) {
  if (options_.Contains(poNoButtonsInAutomation) && automation_) return {};
  return buttons_;
}

// After the base handling, follows the control's automation state and accepts execute messages.
// Those count only when they come from the observed remote controller and carry data, whose first
// value is the command text.
void TOrdinaryPlayer::HandleMessage(const Ref<IBaseMessage>& message) {
  TPlayer::HandleMessage(message);
  const std::string type = message->GetMessageType();
  if (type == kPlaybackControlChangeMessage && control_) {
    // Read outside the deck's section: the control's lock comes first.
    const bool automation = control_->GetAutomation();
    if (automation != automation_) {
      automation_ = automation;
      update();
    }
  } else if (type == kExecuteMessage && remote_ && message->GetSender() == remote_->GetObjectID() &&
             message->GetDataCount() > 0) {
    ExecuteCommand(message->GetData(0).AsString());
  }
}

// Runs a remote command addressed to this deck and returns whether it was carried out. The command
// has to begin with the deck's command ID, as in "A1 EXTRAPFL ON" for the ID "A1"; a deck without
// an ID takes none.
bool TOrdinaryPlayer::ExecuteCommand(const std::string& command) {
  std::string id;
  {
    ReadGuard<IPlayerControl> read(*deck_);
    id = deck_->GetCommandID();
  }
  if (id.empty()) return false;
  if (command == id + " EXTRAPFL ON" || command == id + " EXTRAPFL OFF" ||
      command == id + " EXTRAPFL ON/OFF") {
    // Extra PFL needs its feature and a loaded item; otherwise the command counts as not handled.
    if (!instance_ || !instance_->GetFeatures().Contains(mfExtraPFL)) return false;
    bool playing = false;
    const Ref<IPlaylistItem> item = ItemAndPlaying(playing, false);
    if (!item) return false;
    if (command == id + " EXTRAPFL ON") {
      ShowItemEditorPFL(this, instance_, item, playing);
    } else if (command == id + " EXTRAPFL OFF") {
      CloseItemEditor(instance_, item);
    } else {
      ToggleItemEditorPFL(this, instance_, item, playing);
    }
    return true;
  }
  std::smatch m;
  // The ID is escaped because it may hold regex characters. regex_match must consume the whole
  // command, so "ON/OFF" is not cut short to "ON". Option names are compared in upper case on both
  // sides, while the ID and the keywords must match exactly.
  const std::regex gui("^" + EscapeRegex(id) + R"( GUIOPTION\s+(.*)\s+(ON|OFF|ON/OFF)$)");
  const std::regex bar("^" + EscapeRegex(id) + R"( PROGRESSBAR\s+(.*)\s+(ON|OFF|ON/OFF)$)");
  if (std::regex_match(command, m, gui)) {
    const std::string name = Upper(m[1].str());
    for (std::size_t i = 0; i <= static_cast<std::size_t>(TPlayerOption::poDragging); ++i) {
      const auto option = static_cast<TPlayerOption>(i);
      if (Upper(GetPlayerOptionName(option)) != name) continue;
      SetPlayerOptions(ApplySwitch(options_, option, m[2].str()));
      NotifyChanged();
      return true;
    }
    return false;
  }
  if (std::regex_match(command, m, bar)) {
    const std::string name = Upper(m[1].str());
    for (std::size_t i = 0; i < EnumInfo<TProgressBarOption>().members.size(); ++i) {
      const auto option = static_cast<TProgressBarOption>(i);
      if (Upper(GetProgressBarOptionName(option)) != name) continue;
      SetProgressBarOptions(ApplySwitch(progressOptions_, option, m[2].str()));
      NotifyChanged();
      return true;
    }
  }
  return false;
}

// ---- TCartPlayer ----

TCartPlayer::TCartPlayer(QWidget* parent, const Ref<IInstanceData>& instance,
                         const Ref<ICartPlayerControl>& deck)
    : TInteractivePlayer(parent, instance, Ref<IPlayerControl>(deck.get()), "Cartwall",
                         {poFlashEOFWarning, poNoButtonsInAutomation, poCueCategoryColors, poItemColor,
                          poCueInSeconds, poCueMode, poDragging},
                         {btnStart, btnStop, btnPause, btnClose, btnPFL, btnLoop, btnHook, btnFadeOut,
                          btnPrevious, btnNext, btnReset}),
      cart_(deck) {
  // Smaller defaults than the base panel's. They replace what the base constructor set and must
  // come before LoadSkin, so that the skin still has the last word and the fonts are rebuilt from
  // them.
  for (auto& state : fontSpecs_) {
    state[Index(pfcName)] = {"Arial", 24, 0, 0};
    state[Index(pfcState)] = {"Arial Narrow", 16, 0, 0};
    state[Index(pfcTime)] = {"Arial", 16, 0, 0};
    state[Index(pfcTitle)] = {"Arial", 8, 0, 0};
    state[Index(pfcArtist)] = {"Arial", 8, 0, 0};
  }
  buttonSize_ = 24;
  progressHeight_ = 16;
  progressMargin_ = 8;
  colors_.pflMode = 0x00FFFF;
  std::int32_t index = 0;
  {
    ReadGuard<IPlayerControl> read(*deck_);
    index = deck_->GetIndex();
  }
  // The cart with index 3 reads "Player", "Cartwall" and "Cartwall_3".
  const std::vector<std::string> sections{"Player", "Cartwall", "Cartwall_" + std::to_string(index)};
  // LoadSkin reads only the colours named after deck states, so this one is read here, and before
  // it, because LoadSkin ends with a refresh that computes the panel's colour.
  if (instance_)
    colors_.pflMode =
        (*instance_->GetConfig())
            .ReadColorEx("skin", IConfiguration::Sections(sections), "PFLModeColor", colors_.pflMode);
  LoadSkin(sections);
  BuildMenu();
}

void TCartPlayer::BuildMenu() {
  open_ = menu_.addAction(QString::fromStdString(Tr("Open...")));
  connect(open_, &QAction::triggered, this, [this] { ShowOpenDialog(); });
  close_ = menu_.addAction(QString::fromStdString(Tr("Close")));
  connect(close_, &QAction::triggered, this, [this] {
    deck_->Close();
    RefreshState();
  });
  editStack_ = menu_.addAction(QString::fromStdString(Tr("Edit Stack...")));
  editStack_->setCheckable(true);
  connect(editStack_, &QAction::triggered, this, [this] { ToggleStackEditor(); });
  menu_.addSeparator();
  extraPfl_ = menu_.addAction(QString::fromStdString(Tr("Extra PFL")));
  connect(extraPfl_, &QAction::triggered, this, [this] {
    bool playing = false;
    if (const Ref<IPlaylistItem> item = ItemAndPlaying(playing, true))
      ShowItemEditorPFL(this, instance_, item, playing);
  });
  menu_.addSeparator();
  triggers_ = menu_.addMenu(QString::fromStdString(Tr("Triggers")));
  // The order fixes the meaning of the submenu's index: 0 start, 1 stop, 2 fade. UpdatePopupMenu
  // uses the same order and fills the submenus, which are empty until then.
  const char* const kinds[] = {"START", "STOP", "FADE"};
  for (std::size_t k = 0; k < 3; ++k)
    triggerMenus_[k] = triggers_->addMenu(QString::fromStdString(kinds[k]));
  menu_.addSeparator();
  properties_ = menu_.addAction(QString::fromStdString(Tr("Properties")));
  connect(properties_, &QAction::triggered, this, [this] {
    bool playing = false;
    if (const Ref<IPlaylistItem> item = ItemAndPlaying(playing, true))
      ShowItemEditor(this, instance_, item, false);
  });
}

void TCartPlayer::UpdatePopupMenu() {
  bool playing = false;
  const bool hasItem = static_cast<bool>(ItemAndPlaying(playing, true));
  const TKestrovaFeatures features = instance_ ? instance_->GetFeatures() : TKestrovaFeatures{};
  close_->setEnabled(hasItem);
  editStack_->setVisible(HasCartStackEditor());
  editStack_->setChecked(StackEditorShown());
  extraPfl_->setVisible(features.Contains(mfExtraPFL) && hasItem && HasItemEditorPFL());
  properties_->setVisible(HasItemEditor());
  properties_->setEnabled(features.Contains(mfProperties) && hasItem);

  // Without engine information the count stays 0 and the trigger submenus stay empty.
  std::int32_t carts = 0;
  if (instance_)
    if (const Ref<IEngineInfo> info = instance_->GetEngineInfo()) carts = info->GetCartPlayerCount();
  const char* const kinds[] = {"START", "STOP", "FADE"};
  bool any = false;
  for (std::size_t k = 0; k < 3; ++k) {
    QMenu* sub = triggerMenus_[k];
    // Deletes the old entries along with their connections; they are rebuilt each time because the
    // number of carts comes from the engine.
    sub->clear();
    bool anyOfKind = false;
    for (std::int32_t i = 0; i < carts; ++i) {
      bool set = false;
      {
        ReadGuard<IPlayerControl> read(*deck_);
        set = k == 0   ? cart_->GetStartTrigger(i)
              : k == 1 ? cart_->GetStopTrigger(i)
                       : cart_->GetFadeTrigger(i);
      }
      // Triggers are numbered from 0 but shown from 1, so index 0 reads "START 1".
      QAction* entry =
          sub->addAction(QString::fromStdString(std::string(kinds[k]) + " " + std::to_string(i + 1)));
      entry->setCheckable(true);
      entry->setChecked(set);
      connect(entry, &QAction::triggered, this, [this, k, i](bool on) {
        if (k == 0) {
          cart_->SetStartTrigger(i, on);
        } else if (k == 1) {
          cart_->SetStopTrigger(i, on);
        } else {
          cart_->SetFadeTrigger(i, on);
        }
        RefreshState();
      });
      anyOfKind = anyOfKind || set;
    }
    // The submenu's own entry is checked when any trigger in it is set, and the Triggers entry
    // when any submenu is, so that set triggers show without opening each level.
    sub->menuAction()->setCheckable(true);
    sub->menuAction()->setChecked(anyOfKind);
    any = any || anyOfKind;
  }
  triggers_->menuAction()->setCheckable(true);
  triggers_->menuAction()->setChecked(any);
}

bool TCartPlayer::StackEditorShown() const {
  const QWidget* editor = stackEditor_.data();
  // Asks whether the editor would be visible if its parent were, so an editor left open does not
  // count as closed just because the panel is hidden.
  return editor != nullptr && editor->isVisibleTo(editor->parentWidget());
}

// The editor is created on first use and afterwards only hidden and shown again. If none can be
// created, nothing happens.
void TCartPlayer::ToggleStackEditor() {
  QWidget* editor = stackEditor_.data();
  if (!editor) {
    editor = CreateCartStackEditor(this, cart_, instance_);
    if (!editor) return;
    stackEditor_ = editor;
    editor->setVisible(true);
    return;
  }
  editor->setVisible(!StackEditorShown());
}

// Replaces the whole stack with the dropped items. Shift makes one hook container, Ctrl one
// container of copies, and Shift wins when both are held. An empty drop returns false without a
// message.
bool TCartPlayer::DropList(const Ref<IPlaylist>& items, Qt::KeyboardModifiers modifiers) {
  try {
    const Ref<IPlaylist> stack = CartStackFromDrop(instance_, items, modifiers.testFlag(Qt::ShiftModifier),
                                                   modifiers.testFlag(Qt::ControlModifier));
    if (!stack || stack->GetCount() == 0) return false;
    // Refused before the stack changes, so a slot that cannot take it keeps what it has.
    if (!CanOpenFirst(stack)) throw Exception(Tr("Cannot open item."));
    const std::vector<Ref<IPlaylistItem>> dropped = PlaylistItemsSnapshot(stack);
    const Ref<IPlaylist> target = cart_->GetStack();
    // Clearing and refilling run in a single Updating call on the target list, so they belong to
    // one update.
    Updating(*target, [&] {
      target->Clear();
      for (const Ref<IPlaylistItem>& item : dropped)
        target->Add(Ref<IInterface>(static_cast<IInterface*>(item.get())));
    });
    RefreshState();
    return true;
  } catch (const std::exception& e) {
    ShowLoadError(e.what());
    return false;
  }
}

// Adds the cart's facts to the base ones under the read section the caller already holds. The
// search for triggers stops at the first one set, since only their existence matters.
DeckFacts TCartPlayer::ReadFacts() {
  DeckFacts d = TPlayer::ReadFacts();
  d.pflMode = cart_->GetPFLMode();
  std::int32_t carts = 0;
  if (instance_)
    if (const Ref<IEngineInfo> info = instance_->GetEngineInfo()) carts = info->GetCartPlayerCount();
  for (std::int32_t i = 0; i < carts && !d.anyTrigger; ++i)
    d.anyTrigger = cart_->GetStartTrigger(i) || cart_->GetStopTrigger(i) || cart_->GetFadeTrigger(i);
  d.stackIndex = cart_->GetStackIndex();
  if (const Ref<IPlaylist> stack = cart_->GetStack()) d.stackCount = stack->GetCount();
  return d;
}

std::string TCartPlayer::GetStateText(const DeckFacts& deck) {
  return CartStateText(deck);
}

TColor TCartPlayer::GetStateColor(const DeckFacts& deck) {
  return PanelColor(deck, colors_, options_, true);
}

// Previous and next make sense only with at least two items in the stack. The set is a copy, so
// buttons_ keeps both for when the stack grows.
TPlayerButtons TCartPlayer::GetVisibleButtons(const DeckFacts& deck) {
  TPlayerButtons visible = buttons_;
  if (deck.stackCount <= 1) visible.Exclude(btnPrevious).Exclude(btnNext);
  return visible;
}

// A click on an empty slot asks for a file before any configured command is considered. The state
// is read in a short section that ends before the dialog opens, as a modal dialog must not hold
// the deck's lock.
bool TCartPlayer::RunClickCommand(QMouseEvent* event) {
  bool empty = false;
  {
    ReadGuard<IPlayerControl> read(*deck_);
    empty = deck_->GetState() == psEmpty;
  }
  if (empty) {
    ShowOpenDialog();
    return true;
  }
  return TInteractivePlayer::RunClickCommand(event);
}

void TCartPlayer::ShowOpenDialog() {
  FileRequest request;
  request.title = "Load player";
  request.filters = ParseFilterText(GetAudioFileFilter(instance_));
  const std::optional<FileAnswer> answer = Prompter().OpenFiles(request);
  if (!answer || answer->files.empty()) return;
  // Only the first of several chosen files is loaded; a cancelled dialog has returned above.
  OpenFile(answer->files.front());
}

// File and item are checked before the deck is closed, so a missing or unreadable file leaves the
// slot's content alone. Errors end in a message and false.
bool TCartPlayer::OpenFile(const std::string& fileName) {
  try {
    const Ref<IFactory> factory = instance_ ? instance_->GetFactory() : nullptr;
    if (!factory) throw Exception("No factory attached to instance.");
    std::error_code error;
    // With the error_code argument a failing file query returns false instead of throwing, and
    // leads to the same message as a missing file.
    if (!std::filesystem::is_regular_file(fileName, error)) throw Exception("File not found: " + fileName);
    const Ref<IPlaylistItem> item(factory->CreateFilePlaylistItem(fileName, kAllFileImportTasks).get());
    if (!item) throw Exception("Cannot read " + fileName);
    deck_->Close();
    bool empty = false;
    {
      ReadGuard<IPlayerControl> read(*deck_);
      // The state is read again after Close. If the deck is not empty then, the file is not opened
      // and the result is false, without a message.
      empty = deck_->GetState() == psEmpty;
    }
    if (empty) deck_->Open(item);
    RefreshState();
    return empty;
  } catch (const std::exception& e) {
    ShowLoadError(e.what());
    return false;
  }
}

// ---- TPFLPlayer ----

TPFLPlayer::TPFLPlayer(QWidget* parent, const Ref<IInstanceData>& instance, const Ref<IPlayerControl>& deck)
    : TPlayer(parent, instance, deck, "ExtraPFL") {
  // Only poPFLSaveButtons of the section's options counts for this panel.
  options_ = options_.Contains(poPFLSaveButtons) ? TPlayerOptions{poPFLSaveButtons} : TPlayerOptions{};
  // Drops whatever buttons the configuration gave. The panel then has no button row and passes the
  // button keys on, while T still changes the time display.
  buttons_ = {};
  // The base constructor refreshed with the full set of options, so text and colour are worked out
  // again with the reduced one.
  RefreshState();
}

}  // namespace kes::gui
