/*
 * Turns button changes on a game controller into remote commands. Activate looks up the controller
 * by its GUID and opens it with callbacks that post to the remote's own queue, and HandleMessage
 * later picks the command from the pressed or released list. Each opening has its own generation
 * number, carried by its messages, so input left over from an earlier opening is dropped. The
 * command lists are indexed from 0, while their configuration keys count from 1.
 */
#include "remote/joystick/JoystickRemote.h"

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/object/Guid.h"
#include "core/tools/StringsAdapter.h"
#include "platform/os/EvdevJoystick.h"

namespace kes {

namespace {

/// Posted by the reader thread to the remote's own queue: the opening's generation, then the
/// button (from 0) and whether it is pressed; a lost device carries its text (and false).
constexpr std::string_view kJoystickButtonMessage = "JOYSTICK_BUTTON";
constexpr std::string_view kJoystickErrorMessage = "JOYSTICK_ERROR";

std::string Key(const char* name, int n) {
  return name + std::to_string(n);
}

}  // namespace

TJoystickRemote::TJoystickRemote(Ref<IInstanceData> instance) : TBaseRemote(std::move(instance)) {}

// Defined here because deleting the device through unique_ptr needs its full type, which the
// header does not have.
TJoystickRemote::~TJoystickRemote() = default;

void TJoystickRemote::SetJoystickID(const std::string& value) {
  Updating(*this, [&] { SetValue(joystickId_, value, cdRemoteSetting); });
}

void TJoystickRemote::SetProductName(const std::string& value) {
  Updating(*this, [&] { SetValue(productName_, value, cdRemoteSetting); });
}

Ref<IStrings> TJoystickRemote::GetUpCommands() {
  return TStringsAdapter::CreateWrapper(&up_, Ref<IMutex>(CurrentMutex()));
}

Ref<IStrings> TJoystickRemote::GetDownCommands() {
  return TStringsAdapter::CreateWrapper(&down_, Ref<IMutex>(CurrentMutex()));
}

void TJoystickRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  const std::string id = config->ReadString(category, section, "JoystickID", "");
  const std::string name = config->ReadString(category, section, "ProductName", "");
  // DoLoadConfig assigns the fields directly, so it raises the change flag itself; a new product
  // name counts even if the ID is the same.
  if (id != joystickId_ || name != productName_) changeFlags_ |= cdRemoteSetting;
  joystickId_ = id;
  productName_ = name;
  down_.Clear();
  up_.Clear();
  // Keys run from 1 to 32 but the lists from 0, so "Down1" lands at index 0, the reader's first
  // button. Blank entries are kept to hold that alignment.
  for (int n = 1; n <= kButtons; ++n) {
    down_.Add(config->ReadString(category, section, Key("Down", n), ""));
    up_.Add(config->ReadString(category, section, Key("Up", n), ""));
  }
}

void TJoystickRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "JoystickID", joystickId_);
  config->WriteString(category, section, "ProductName", productName_);
  // Blank commands are not written; on loading, a key that is absent reads as blank again. The + 1
  // restores the key's numbering.
  for (int i = 0; i < down_.Count(); ++i)
    if (!down_.Get(i).empty()) config->WriteString(category, section, Key("Down", i + 1), down_.Get(i));
  for (int i = 0; i < up_.Count(); ++i)
    if (!up_.Get(i).empty()) config->WriteString(category, section, Key("Up", i + 1), up_.Get(i));
}

void TJoystickRemote::Activate() {
  // Both sides are compared as parsed GUIDs rather than as text, so spellings that parse to the
  // same value match. Listed controllers whose GUID does not parse are passed over.
  Guid wanted;
  if (!Guid::TryParse(joystickId_, wanted))
    throw EConvertError("'" + joystickId_ + "' is not a valid GUID value");
  std::string path;
  for (const os::JoystickEntry& entry : os::ProcessJoysticks()) {
    Guid listed;
    if (Guid::TryParse(entry.guid, listed) && listed == wanted) {
      path = entry.path;
      break;
    }
  }
  if (path.empty()) throw EMessage(TrFormat("Joystick not found: %s", {joystickId_}));

  // Captured by value below together with the queue handle and object ID, so the callbacks need no
  // access to this object's fields.
  const std::int32_t generation = ++generation_;
  Ref<IMessageDispatcher> dispatcher = Instance()->GetMessageDispatcher();
  const TMessageHandle queue = messageQueue_->GetHandle();
  const TObjectID self = GetObjectID();
  // The reader thread only posts: it never takes this remote's lock, which Deactivate holds
  // while it stops the reader.
  auto post = [dispatcher, queue, self, generation](std::string_view type, Variant first, Variant second) {
    try {
      dispatcher->PostMessage(queue, MakeMessage(std::string(type), self,
                                                 {Variant(generation), std::move(first), std::move(second)}));
    } catch (...) {  // the dispatcher is shutting down: the input goes nowhere
    }
  };
  // Moved into device_ after Open has succeeded, so a failed opening never looks active to
  // HandleMessage.
  auto device = std::make_unique<os::EvdevJoystick>();
  try {
    device->Open(
        path, os::JoystickProvider(),
        [post](std::size_t button, bool pressed) {
          post(kJoystickButtonMessage, Variant(static_cast<std::int32_t>(button)), Variant(pressed));
        },
        [post, path](const std::string& reason) {
          post(kJoystickErrorMessage, Variant(path + ": " + reason), Variant(false));
        });
  } catch (const os::JoystickError& e) {
    throw EMessage(e.what());
  }
  device_ = std::move(device);
}

// Does nothing without an open device. Otherwise the reader is closed first, and the raised
// generation then makes button changes still in the queue fail the test in HandleMessage.
void TJoystickRemote::Deactivate() {
  if (!device_) return;
  device_->Close();
  device_.reset();
  ++generation_;
}

void TJoystickRemote::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseRemote::HandleMessage(message);
  const std::string type = message->GetMessageType();
  // Accepts messages that this object posted during the current opening; the count test comes
  // first so that items 0 and 1 exist when read.
  if ((type != kJoystickButtonMessage && type != kJoystickErrorMessage) ||
      message->GetSender() != GetObjectID() || message->GetDataCount() < 2 ||
      message->GetData(0).AsInteger() != generation_ || !device_)
    return;
  // A lost controller is reported to the system log if there is a logger; device_ stays set until
  // Deactivate.
  if (type == kJoystickErrorMessage) {
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, TrFormat("Joystick: %s", {message->GetData(1).AsString()}));
    return;
  }
  // The test above guarantees two items, but a button message also needs the third, its pressed
  // state.
  if (message->GetDataCount() < 3) return;
  const std::int32_t button = message->GetData(1).AsInteger();
  const TStringList& commands = message->GetData(2).AsBoolean() ? down_ : up_;
  // Buttons beyond the end of the list are ignored. Pressing the reader's button 3 sends the entry
  // loaded from "Down4", and releasing it the one from "Up4".
  if (button >= 0 && button < commands.Count()) SendRemoteCommand(commands.Get(button));
}

std::string TJoystickRemote::DoGetCaption() {
  return TrFormat("%s (%s)", {ClassType().GetClassDescription(), productName_});
}

}  // namespace kes
