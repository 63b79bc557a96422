/*
 * Links a remote to another program's window through X11 window messages. Activate opens the link,
 * finds the server window and announces a hidden client window to it; SetOutput then posts values
 * to the server. Input travels the other way: the reader thread posts it to the remote's own
 * queue, and HandleMessage turns it into the command mapped in messages_. A generation number,
 * raised by Activate and Deactivate, lets HandleMessage drop events of an earlier opening. link_
 * is set only after a complete opening, so the other methods take it as the sign of an active
 * remote.
 */
#include "remote/wmclient/WMClientRemote.h"

#include <string_view>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/object/Exceptions.h"
#include "core/tools/RegExpr.h"
#include "core/tools/StringsAdapter.h"
#include "platform/os/X11WindowMessages.h"

namespace kes {

namespace {

/// Posted by the reader thread to the remote's own queue: the opening's generation, then the
/// input and the value; a lost server window or display carries its text instead.
constexpr std::string_view kWMClientInputMessage = "WMCLIENT_INPUT";
constexpr std::string_view kWMClientLostMessage = "WMCLIENT_LOST";

/// Input keys of the section; signed numbers, so that an entry for a negative value comes back.
constexpr const char* kInputKeyPattern = "^Input(-?\\d+_-?\\d+)=(.*)$";

std::string ErrorText(std::string_view pattern, const os::WindowMessageError& e) {
  return TrFormat(pattern, {std::to_string(e.Code())});
}

}  // namespace

TWMClientRemote::TWMClientRemote(Ref<IInstanceData> instance) : TBaseRemote(std::move(instance)) {}

TWMClientRemote::~TWMClientRemote() = default;

// Shared by the four name setters, so that each change is flagged as cdRemoteSetting, the flag
// DoLoadConfig also sets.
void TWMClientRemote::SetName(std::string& field, const std::string& value) {
  Updating(*this, [&] { SetValue(field, value, cdRemoteSetting); });
}

void TWMClientRemote::SetWindowName(const std::string& value) {
  SetName(windowName_, value);
}
void TWMClientRemote::SetRegisterMessage(const std::string& value) {
  SetName(registerMessage_, value);
}
void TWMClientRemote::SetUnregisterMessage(const std::string& value) {
  SetName(unregisterMessage_, value);
}
void TWMClientRemote::SetSetOutputMessage(const std::string& value) {
  SetName(setOutputMessage_, value);
}

// The wrapper is given the address of messages_, so edits through it reach the live map and not a
// copy; the mutex goes along for that reason.
Ref<IStrings> TWMClientRemote::GetMessages() {
  return TStringsAdapter::CreateWrapper(&messages_, Ref<IMutex>(CurrentMutex()));
}

void TWMClientRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  // The field's present value is the default, so a missing key leaves it alone and sets no change
  // flag.
  auto read = [&](std::string& field, const char* key) {
    const std::string value = config->ReadString(category, section, key, field);
    if (value != field) changeFlags_ |= cdRemoteSetting;
    field = value;
  };
  read(windowName_, "WindowName");
  read(registerMessage_, "RegisterMessage");
  read(unregisterMessage_, "UnregisterMessage");
  read(setOutputMessage_, "SetOutputMessage");
  // The key's numbers become the entry's name: "Input3_-1=PLAY" is stored as "3_-1" with the value
  // "PLAY". Lines of any other form, such as "WindowName=...", do not match and are passed over.
  Ref<IStrings> values = config->ReadSectionValues(category, section);
  TKestrovaRegExpr expr;
  for (int i = 0; i < values->GetCount(); ++i)
    if (expr.ExecExpressionOn(kInputKeyPattern, values->GetItem(i)))
      messages_.SetValue(expr.Match(1), expr.Match(2));
}

void TWMClientRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "WindowName", windowName_);
  config->WriteString(category, section, "RegisterMessage", registerMessage_);
  config->WriteString(category, section, "UnregisterMessage", unregisterMessage_);
  config->WriteString(category, section, "SetOutputMessage", setOutputMessage_);
  // Compares the stored section with the map before writing: if "Input3_1" is stored but "3_1" is
  // no longer in messages_, its key goes.
  Ref<IStrings> values = config->ReadSectionValues(category, section);
  TKestrovaRegExpr expr;
  for (int i = 0; i < values->GetCount(); ++i)
    if (expr.ExecExpressionOn(kInputKeyPattern, values->GetItem(i)) &&
        messages_.IndexOfName(expr.Match(1)) < 0)
      config->DeleteKey(category, section, "Input" + expr.Match(1));
  for (int i = 0; i < messages_.Count(); ++i) {
    const std::string name = messages_.Name(i);
    // An entry without a name would be written under the bare key "Input", which the load pattern
    // does not accept.
    if (!name.empty()) config->WriteString(category, section, "Input" + name, messages_.ValueFromIndex(i));
  }
}

// The generation is raised first, so that the callbacks below carry the new number. Each failing
// step throws while the link is still a local, which then destroys it and leaves link_ null.
void TWMClientRemote::Activate() {
  const std::int32_t generation = ++generation_;
  // These are copied into locals so that the reader's callbacks can capture them by value and
  // touch no member of the remote.
  Ref<IMessageDispatcher> dispatcher = Instance()->GetMessageDispatcher();
  const TMessageHandle queue = messageQueue_->GetHandle();
  const TObjectID self = GetObjectID();
  // The reader thread only posts: it never takes this remote's lock, which Deactivate holds
  // while it stops the reader.
  auto post = [dispatcher, queue, self](std::string_view type, TVariantArray data) {
    try {
      dispatcher->PostMessage(queue, MakeMessage(std::string(type), self, std::move(data)));
    } catch (...) {  // the dispatcher is shutting down: the event goes nowhere
    }
  };
  auto link = std::make_unique<os::X11WindowMessages>();
  try {
    link->Open(
        [post, generation](std::int32_t input, std::int32_t value) {
          post(kWMClientInputMessage, {Variant(generation), Variant(input), Variant(value)});
        },
        [post, generation](const std::string& text) {
          post(kWMClientLostMessage, {Variant(generation), Variant(text)});
        });
  } catch (const os::WindowMessageError& e) {
    throw EMessage(Tr(e.what()));
  }
  // Needed just once, for the announcement below, so it stays local; the atom for SetOutput is
  // kept in a member for later calls.
  std::uint32_t registerAtom = 0;
  try {
    registerAtom = link->RegisterMessage(registerMessage_);
  } catch (const os::WindowMessageError& e) {
    throw EMessage(ErrorText("Error determining Register message: %s", e));
  }
  try {
    setOutputAtom_ = link->RegisterMessage(setOutputMessage_);
  } catch (const os::WindowMessageError& e) {
    throw EMessage(ErrorText("Error determining SetOutput message: %s", e));
  }
  try {
    // A search without a result is turned into the same exception as a failed X call, so one
    // handler serves both. A missing window is then reported with code 0.
    if (link->FindServerWindow(windowName_) == 0) throw os::WindowMessageError("no window", 0);
  } catch (const os::WindowMessageError& e) {
    throw EMessage(ErrorText("Error determining window handle: %s", e));
  }
  try {
    // The hidden window must exist before the announcement, because its id is what the server is
    // told.
    clientWindow_ = link->CreateClientWindow();
    link->PostToServer(registerAtom, clientWindow_, os::kWindowMessageInput);
  } catch (const os::WindowMessageError& e) {
    // The window may have been created before the post failed, so its id is cleared along with the
    // link that is about to go.
    clientWindow_ = 0;
    throw EMessage(TrFormat("WMClient: %s (X error %s)", {e.what(), std::to_string(e.Code())}));
  }
  // Comes last, once nothing more can fail.
  link_ = std::move(link);
}

void TWMClientRemote::Deactivate() {
  // Nothing to release when the remote was never opened or its opening failed.
  if (!link_) return;
  // Whatever happens, the hidden window and the server window are released: a server that
  // restarts gets a new window, and its old id may belong to another program by then.
  struct Release {
    // Runs on each way out, including the throw below. Raising the generation makes events still
    // queued stale: if the first opening has generation 1, this makes it 2 and the next Activate
    // 3, so a late event marked 1 is ignored.
    TWMClientRemote* self;
    ~Release() {
      self->link_->Close();
      self->link_.reset();
      self->clientWindow_ = 0;
      self->setOutputAtom_ = 0;
      ++self->generation_;
    }
  } release{this};
  std::uint32_t unregisterAtom = 0;
  try {
    unregisterAtom = link_->RegisterMessage(unregisterMessage_);
  } catch (const os::WindowMessageError& e) {
    throw EMessage(ErrorText("Error determining Unregister message: %s", e));
  }
  try {
    // A server already known to be gone is not told, and that is no error.
    if (link_->HasServer()) link_->PostToServer(unregisterAtom, clientWindow_, 0);
  } catch (const os::WindowMessageError&) {
    // The server window went while signing off: there is nobody left to tell.
  }
}

void TWMClientRemote::SetOutput(std::int32_t iNumber, std::int32_t iValue) {
  // Held until the function ends, so that Deactivate cannot release link_ between the check and
  // the post.
  BeginRead();
  struct End {
    TWMClientRemote* self;
    ~End() { self->EndRead(); }
  } end{this};
  if (!link_ || !link_->HasServer()) throw EMessage(Tr("WMClient interface not enabled."));
  try {
    // The casts keep the bits of negative numbers: -1 is posted as 4294967295, and a receiver that
    // reads 32 signed bits gets -1 back.
    link_->PostToServer(setOutputAtom_, static_cast<std::uint32_t>(iNumber),
                        static_cast<std::uint32_t>(iValue));
  } catch (const os::WindowMessageError& e) {
    // Asked again because the server may have gone since the first check; the caller then gets the
    // same text as for an inactive remote.
    if (!link_->HasServer()) throw EMessage(Tr("WMClient interface not enabled."));
    throw EMessage(TrFormat("WMClient: %s (X error %s)", {e.what(), std::to_string(e.Code())}));
  }
}

void TWMClientRemote::HandleMessage(const Ref<IBaseMessage>& message) {
  TBaseRemote::HandleMessage(message);
  const std::string type = message->GetMessageType();
  // The number of values is tested before the generation is read from the first one. Both message
  // types carry at least two; the input message needs a third, checked further down.
  if ((type != kWMClientInputMessage && type != kWMClientLostMessage) ||
      message->GetSender() != GetObjectID() || message->GetDataCount() < 2 ||
      message->GetData(0).AsInteger() != generation_ || !link_)
    return;
  if (type == kWMClientLostMessage) {
    // A lost server is only logged. The link stays until Deactivate, and the remote does not
    // reconnect by itself.
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, TrFormat("WMClient (%s): %s; restart the remote once the server runs again",
                                          {windowName_, message->GetData(1).AsString()}));
    return;
  }
  if (message->GetDataCount() < 3) return;
  // Builds the name in the form the configuration uses: input 3 with value -1 gives "3_-1", the
  // entry loaded from "Input3_-1".
  const std::string key =
      std::to_string(message->GetData(1).AsInteger()) + "_" + std::to_string(message->GetData(2).AsInteger());
  SendRemoteCommand(messages_.Value(key));
}

std::string TWMClientRemote::DoGetCaption() {
  return TrFormat("%s (%s)", {ClassType().GetClassDescription(), windowName_});
}

}  // namespace kes
