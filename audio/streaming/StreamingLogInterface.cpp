/*
 * Pushes the title of a started playlist item to a streaming server by requesting an admin URL
 * over HTTP. DoStartLog turns the log format into a title and either sends it at once or posts it,
 * delayed, to the object's message queue, from where HandleMessage sends it. Both ways end in
 * SendTitle, which has the derived class build the address in TitleURL; an empty address means
 * that the configured URL did not parse, and is logged instead of requested. The derived classes
 * differ in that address, in the title's character set and in where the credentials go.
 */
#include "audio/streaming/StreamingLogInterface.h"

#include <algorithm>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IInstanceData.h"
#include "core/messaging/IMessaging.h"
#include "core/messaging/Message.h"
#include "core/messaging/MessageQueue.h"
#include "core/net/HttpThread.h"
#include "core/tools/Placeholders.h"
#include "core/tools/TextTools.h"
#include "core/tools/URLTools.h"
#include "platform/kaudio/Caster.h"

namespace kes {

namespace {

constexpr std::string_view kTitleUpdate = "TITLEUPDATE";
// One hour. The cap also keeps the conversion to milliseconds in DoStartLog within 32 bits: 3600 *
// 1000 = 3,600,000.
constexpr std::int32_t kMaxDelaySeconds = 3600;

/// "user:password@" with both percent-encoded: an "@", ":" or "/" in them stays data.
std::string Credentials(const std::string& user, const std::string& password) {
  return kaudio::urlQueryEncode(user) + ":" + kaudio::urlQueryEncode(password) + "@";
}

}  // namespace

bool ParseStreamingServerURL(const std::string& url, TStreamingServerURL& parts) {
  const std::size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  parts.scheme = url.substr(0, sep);
  std::string scheme = parts.scheme;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return false;
  const std::size_t authorityStart = sep + 3;
  // The authority is cut off first, so that an "@" in the path or query is not taken for the end
  // of the user information.
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  // The last "@" separates, as a password may hold one itself: "u:p@ss@host" gives "u:p@ss" and
  // "host".
  const std::size_t at = authority.rfind('@');
  parts.userInfo = at == std::string::npos ? std::string() : authority.substr(0, at);
  parts.hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
  // For a URL that ends with its authority the search starts at url.size() and finds nothing;
  // substr at that position is still valid and yields an empty path.
  const std::size_t pathEnd = url.find_first_of("?#", authorityEnd);
  parts.path =
      url.substr(authorityEnd, pathEnd == std::string::npos ? std::string::npos : pathEnd - authorityEnd);
  if (parts.hostPort.empty() || parts.hostPort[0] == ':') return false;
  return parts.hostPort.find_first_of(" \t\r\n") == std::string::npos;
}

TBaseStreamingLogInterface::TBaseStreamingLogInterface(Ref<IInstanceData> instance)
    : TBaseLogInterface(std::move(instance)) {}

void TBaseStreamingLogInterface::CreateMessageQueue() {
  messageQueue_ = std::make_unique<TSyncMessageQueue>(Instance(), std::string(ClassType().ClassName()));
}

// Setters go through SetValue inside Updating, with the same change flags as the other settings
// here; a string setting added to either class needs just one more line below.
#define KES_STRING_SETTING(Class, Name, field)                                 \
  std::string Class::Get##Name() {                                             \
    return GetValue(field);                                                    \
  }                                                                            \
  void Class::Set##Name(const std::string& value) {                            \
    Updating(*this, [&] { SetValue(field, value, kLogInterfaceAllChanges); }); \
  }

KES_STRING_SETTING(TBaseStreamingLogInterface, URL, url_)
KES_STRING_SETTING(TBaseStreamingLogInterface, Password, password_)
KES_STRING_SETTING(TBaseStreamingLogInterface, LogFormat, logFormat_)
KES_STRING_SETTING(TIcecast2LogInterface, Mount, mount_)
KES_STRING_SETTING(TIcecast2LogInterface, User, user_)

#undef KES_STRING_SETTING

std::int32_t TBaseStreamingLogInterface::GetTitleUpdateDelay() {
  return GetValue(titleUpdateDelay_);
}

void TBaseStreamingLogInterface::SetTitleUpdateDelay(std::int32_t value) {
  Updating(*this, [&] {
    // Out-of-range values are pulled in rather than refused: -5 becomes 0 (send at once), 5000
    // becomes 3600.
    SetValue(titleUpdateDelay_, std::clamp(value, 0, kMaxDelaySeconds), kLogInterfaceAllChanges);
  });
}

void TBaseStreamingLogInterface::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseLogInterface::DoLoadConfig(category, section);
  Ref<IConfiguration> c = Instance()->GetConfig();
  SetValue(url_, c->ReadString(category, section, "URL", url_), kLogInterfaceAllChanges);
  SetValue(password_, c->ReadPassword(category, section, "Password", password_), kLogInterfaceAllChanges);
  SetValue(logFormat_, c->ReadString(category, section, "LogFormat", logFormat_), kLogInterfaceAllChanges);
  // Clamped like the setter's value, since the stored number may have been written by something
  // else; DoStartLog relies on the range.
  SetValue(titleUpdateDelay_,
           std::clamp(c->ReadInteger(category, section, "TitleUpdateDelay", titleUpdateDelay_), 0,
                      kMaxDelaySeconds),
           kLogInterfaceAllChanges);
}

void TBaseStreamingLogInterface::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseLogInterface::DoSaveConfig(category, section);
  Ref<IConfiguration> c = Instance()->GetConfig();
  c->WriteString(category, section, "URL", url_);
  c->WritePassword(category, section, "Password", password_);
  c->WriteString(category, section, "LogFormat", logFormat_);
  c->WriteInteger(category, section, "TitleUpdateDelay", titleUpdateDelay_);
}

std::string TBaseStreamingLogInterface::DoGetCaption() {
  return TrFormat("%s - %s", {ClassType().GetClassDescription(), MaskURLUserInfo(url_)});
}

// The title is expanded now, while `item` is at hand, so a later change of the log format does not
// touch a title already waiting. The URL and credentials are read only on sending, so a change to
// those does.
void TBaseStreamingLogInterface::DoStartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) {
  TBaseLogInterface::DoStartLog(item, uniqueID);
  const std::string title =
      ExpandPlaceholders(logFormat_, Instance(), item, 0, Instance()->FakeNow(), uniqueID);
  // Without a message queue there is nowhere to post to, so the title goes out at once whatever
  // the delay.
  if (titleUpdateDelay_ <= 0 || !MessageQueue()) {
    SendTitle(title);
    return;
  }
  // Neither merged nor cancelled: each started item's title goes out after its own delay.
  Instance()->GetMessageDispatcher()->PostMessageDelayed(
      MessageQueue()->GetHandle(), titleUpdateDelay_ * 1000,
      MakeMessage(std::string(kTitleUpdate), GetObjectID(), {Variant(title)}));
}

void TBaseStreamingLogInterface::HandleMessage(const Ref<IBaseMessage>& message) {
  // The count is checked before GetData(0); a title message without data falls through to the base
  // class like any foreign message.
  if (message->GetMessageType() == kTitleUpdate && message->GetDataCount() >= 1) {
    Updating(*this, [&] { SendTitle(message->GetData(0).AsString()); });
    return;
  }
  TBaseLogInterface::HandleMessage(message);
}

void TBaseStreamingLogInterface::LogBadURL() {
  std::string shown = MaskURLUserInfo(url_);
  if (const std::size_t at = shown.find('@'); at != std::string::npos) {
    const std::size_t sep = shown.find("://");
    shown = (sep == std::string::npos ? std::string() : shown.substr(0, sep + 3)) + shown.substr(at + 1);
  }
  if (Ref<ILogger> logger = Instance()->GetLogger())
    logger->SystemLog(lcError, TrFormat("%s: Invalid URL: %s", {ClassType().GetClassDescription(), shown}));
}

// Starts the request and returns; the server's answer does not come back here, so a refused title
// goes unnoticed by this method.
void TBaseStreamingLogInterface::SendTitle(const std::string& title) {
  const std::string url = TitleURL(title);
  if (url.empty()) {
    LogBadURL();
    return;
  }
  THTTPAutoFreeGetThread::Start(Instance(), url);
}

std::string TShoutcastLogInterface::Class::GetClassDescription() const {
  return Tr("Shoutcast");
}

std::string TShoutcastLogInterface::TitleURL(const std::string& title) {
  ReadGuard guard(*this);
  TStreamingServerURL parts;
  if (!ParseStreamingServerURL(url_, parts)) return {};
  return parts.scheme + "://" + (parts.userInfo.empty() ? "" : parts.userInfo + "@") + parts.hostPort +
         "/admin.cgi?mode=updinfo&pass=" + kaudio::urlQueryEncode(password_) +
         "&song=" + URLEncode(Utf8ToCp1252(title));
}

std::string TIcecast2LogInterface::Class::GetClassDescription() const {
  return Tr("Icecast2");
}

std::string TIcecast2LogInterface::TitleURL(const std::string& title) {
  ReadGuard guard(*this);
  TStreamingServerURL parts;
  if (!ParseStreamingServerURL(url_, parts)) return {};
  // The mount is sent with a leading "/": "live" becomes "/live", and an empty one "/".
  const std::string mount = !mount_.empty() && mount_[0] == '/' ? mount_ : "/" + mount_;
  // The URL's own user information gives way to User and Password.
  std::string path = parts.path;
  // The URL's path stays as a prefix, for a server reached below a subdirectory. One trailing "/"
  // is removed, as the next part begins with its own: "/ice/" leads to "/ice/admin/metadata", and
  // a bare "/" to "/admin/metadata".
  if (!path.empty() && path.back() == '/') path.pop_back();
  // The title is encoded without conversion, and the charset parameter tells the server to read it
  // as UTF-8.
  return parts.scheme + "://" + Credentials(user_, password_) + parts.hostPort + path +
         "/admin/metadata?mode=updinfo&mount=" + URLEncode(mount) + "&song=" + URLEncode(title) +
         "&charset=UTF-8";
}

void TIcecast2LogInterface::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseStreamingLogInterface::DoLoadConfig(category, section);
  Ref<IConfiguration> c = Instance()->GetConfig();
  SetValue(mount_, c->ReadString(category, section, "Mount", mount_), kLogInterfaceAllChanges);
  SetValue(user_, c->ReadString(category, section, "User", user_), kLogInterfaceAllChanges);
}

// The key names must match those in DoLoadConfig, or saved values are not found again.
void TIcecast2LogInterface::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseStreamingLogInterface::DoSaveConfig(category, section);
  Ref<IConfiguration> c = Instance()->GetConfig();
  c->WriteString(category, section, "Mount", mount_);
  c->WriteString(category, section, "User", user_);
}

}  // namespace kes
