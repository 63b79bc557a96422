#include "remote/hotkeys/SystemHotkeyRemote.h"

#include "core/interfaces/ILogger.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "platform/os/X11Hotkeys.h"

namespace kes {

namespace {

/// Posted by the hotkeys' reader thread to the remote's own queue: the opening's generation, the
/// set and the index of the shortcut in it.
constexpr std::string_view kHotkeyPressedMessage = "HOTKEY_PRESSED";

}  // namespace

TSystemHotkeyRemote::TSystemHotkeyRemote(Ref<IInstanceData> instance)
    : TBaseHotkeyRemote(std::move(instance)) {}

TSystemHotkeyRemote::~TSystemHotkeyRemote() = default;

void TSystemHotkeyRemote::Activate() {
  CheckShortcuts();
  std::vector<std::uint16_t> shortcuts[2];
  for (auto& commands : commands_)
    commands.clear();
  const TStringList& keys = Keys();
  for (int i = 0; i < keys.Count(); ++i) {
    const int set = IsPflCommand(keys.Get(i)) ? kPflSet : kNormalSet;
    shortcuts[set].push_back(static_cast<std::uint16_t>(keys.GetData(i)));
    commands_[set].push_back(keys.Get(i));
  }
  auto hotkeys = std::make_unique<os::X11Hotkeys>();
  Ref<ILogger> logger = Instance()->GetLogger();
  Ref<IMessageDispatcher> dispatcher = Instance()->GetMessageDispatcher();
  const TMessageHandle queue = messageQueue_->GetHandle();
  const TObjectID self = GetObjectID();
  const std::int32_t generation = ++generation_;
  try {
    // The reader thread only posts the press to this remote's queue: announcing takes the
    // remote's lock, which Deactivate holds while it stops the reader.
    hotkeys->Open(
        [dispatcher, queue, self, generation](int set, std::size_t index) {
          try {
            dispatcher->PostMessage(queue, MakeMessage(std::string(kHotkeyPressedMessage), self,
                                                       {Variant(generation), Variant(std::int32_t{set}),
                                                        Variant(static_cast<std::int32_t>(index))}));
          } catch (...) {  // the dispatcher is shutting down: the key goes nowhere
          }
        },
        [logger](bool error, const std::string& text) {
          if (!logger) return;
          if (error) {
            logger->SystemLog(lcError, TrFormat("System-wide hotkeys: %s", {text}));
          } else {
            logger->SystemLog(lcDebug, text);
          }
        });
  } catch (const os::HotkeyError& e) {
    throw EMessage(Tr(e.what()));
  }
  hotkeys->SetKeys(kNormalSet, std::move(shortcuts[kNormalSet]));
  hotkeys->SetKeys(kPflSet, std::move(shortcuts[kPflSet]));
  hotkeys->Enable(kNormalSet, true);
  // A restart while a pre-listen is open (new keys) keeps the PFL keys working.
  hotkeys->Enable(kPflSet, GetPFLActive());
  hotkeys_ = std::move(hotkeys);
}

void TSystemHotkeyRemote::Deactivate() {
  if (!hotkeys_) return;
  hotkeys_->Close();
  hotkeys_.reset();
  ++generation_;
  for (auto& commands : commands_)
    commands.clear();
}

void TSystemHotkeyRemote::SetPFLActive(bool value) {
  // The keys first: once the flag reads true, the PFL keys are in place.
  if (hotkeys_) hotkeys_->Enable(kPflSet, value);
  TBaseHotkeyRemote::SetPFLActive(value);
}

void TSystemHotkeyRemote::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseHotkeyRemote::HandleMessage(message);
  if (message->GetMessageType() != kHotkeyPressedMessage || message->GetSender() != GetObjectID() ||
      message->GetDataCount() < 3 || message->GetData(0).AsInteger() != generation_ || !hotkeys_)
    return;
  const std::int32_t set = message->GetData(1).AsInteger();
  const std::int32_t index = message->GetData(2).AsInteger();
  // A press queued before the pre-listen closed is handled after PFL_OFF: it is too late.
  if (set < 0 || set > kPflSet || (set == kPflSet && !GetPFLActive())) return;
  if (index >= 0 && static_cast<std::size_t>(index) < commands_[set].size())
    SendRemoteCommand(commands_[set][index]);
}

}  // namespace kes
