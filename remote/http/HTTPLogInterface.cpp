/*
 * Reports the start and stop of playlist items to a web server by GET or POST. DoStartLog and
 * DoStopLog pass the events that are switched on to the derived class's DoLog, which has
 * BuildRequest make the URL and the expanded parameters. GET then joins both into one URL and
 * hands it to a thread, while POST gives the fields to a client of its own within DoLog. The
 * parameters are stored as numbered Param and Value entries without gaps, since loading ends at
 * the first gap.
 */
#include "remote/http/HTTPLogInterface.h"

#include <curl/curl.h>

#include <memory>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IInstanceData.h"
#include "core/net/HttpThread.h"
#include "core/tools/Placeholders.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/TextTools.h"
#include "core/tools/URLTools.h"

namespace kes {

namespace {

// Lets the smart pointer free the handle on every way out, the throws of RaiseInvalidURL included.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The message can end up in a log, so user information in the URL is masked first.
[[noreturn]] void RaiseInvalidURL(const std::string& url) {
  throw EHTTPError(TrFormat("Invalid URL: %s", {MaskURLUserInfo(url)}));
}

// Empty text removes the part.
const char* PartOrNull(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

}  // namespace

// User information, query and fragment of the base URL are replaced or removed: one that ends in
// "/log?x=1#top" ends in "/log" afterwards. Empty text and text without a scheme are refused,
// since no flag lets libcurl guess one.
std::string HTTPLogURL(const std::string& baseURL, const std::string& user, const std::string& password) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || baseURL.empty() ||
      curl_url_set(parsed.get(), CURLUPART_URL, baseURL.c_str(), 0) != CURLUE_OK)
    RaiseInvalidURL(baseURL);
  CURLU* u = parsed.get();
  // The user information is made of the settings alone; percent-encoded, so that "@", ":" or
  // "/" in a password cannot move the host.
  const bool hasUserInfo = !user.empty() || !password.empty();
  // A password without a user still needs the user part, so an empty user is set then; with both
  // empty, null removes what the base URL brought along.
  if (curl_url_set(u, CURLUPART_USER, hasUserInfo ? user.c_str() : nullptr, CURLU_URLENCODE) != CURLUE_OK ||
      curl_url_set(u, CURLUPART_PASSWORD, PartOrNull(password), CURLU_URLENCODE) != CURLUE_OK ||
      curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0) != CURLUE_OK ||
      curl_url_set(u, CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
    RaiseInvalidURL(baseURL);
  char* text = nullptr;
  if (curl_url_get(u, CURLUPART_URL, &text, 0) != CURLUE_OK || !text) RaiseInvalidURL(baseURL);
  // The text belongs to libcurl: it is copied before curl_free gives it back.
  std::string out(text);
  curl_free(text);
  return out;
}

// Expects a URL without a query, as HTTPLogURL returns it: the first field adds "?", the later
// ones "&", so a=1 and b=2 become "?a=1&b=2". Without fields the URL stays as it is.
std::string HTTPLogQueryURL(const std::string& url, const THTTPFields& fields) {
  std::string out = url;
  bool first = true;
  for (const auto& [name, value] : fields) {
    out += first ? '?' : '&';
    first = false;
    out += name;
    out += '=';
    out += URLEncode(value);
  }
  return out;
}

TBaseHTTPLogInterface::TBaseHTTPLogInterface(Ref<IInstanceData> instance)
    : TBaseLogInterface(std::move(instance)) {}

std::string TBaseHTTPLogInterface::GetBaseURL() {
  return GetValue(baseURL_);
}

void TBaseHTTPLogInterface::SetBaseURL(const std::string& value) {
  SetValue(baseURL_, value, kLogInterfaceAllChanges);
}

std::string TBaseHTTPLogInterface::GetUser() {
  return GetValue(user_);
}

void TBaseHTTPLogInterface::SetUser(const std::string& value) {
  SetValue(user_, value, kLogInterfaceAllChanges);
}

std::string TBaseHTTPLogInterface::GetPassword() {
  return GetValue(password_);
}

void TBaseHTTPLogInterface::SetPassword(const std::string& value) {
  SetValue(password_, value, kLogInterfaceAllChanges);
}

bool TBaseHTTPLogInterface::GetOnStart() {
  return GetValue(onStart_);
}

void TBaseHTTPLogInterface::SetOnStart(bool value) {
  SetValue(onStart_, value, kLogInterfaceAllChanges);
}

bool TBaseHTTPLogInterface::GetOnStop() {
  return GetValue(onStop_);
}

void TBaseHTTPLogInterface::SetOnStop(bool value) {
  SetValue(onStop_, value, kLogInterfaceAllChanges);
}

// The wrapper works on parameters_ itself under this object's mutex, not on a copy.
Ref<IStrings> TBaseHTTPLogInterface::GetParameters() {
  return TStringsAdapter::CreateWrapper(&parameters_, Ref<IMutex>(CurrentMutex()));
}

void TBaseHTTPLogInterface::DoStartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) {
  // An item that starts has no played duration yet, so 0 goes to the placeholders.
  if (onStart_) DoLog(item, uniqueID, 0);
}

void TBaseHTTPLogInterface::DoStopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID,
                                      TTimeValue duration) {
  if (onStop_) DoLog(item, uniqueID, duration);
}

void TBaseHTTPLogInterface::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseLogInterface::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetValue(baseURL_, config->ReadString(category, section, "BaseURL", ""), kLogInterfaceAllChanges);
  SetValue(user_, config->ReadString(category, section, "User", ""), kLogInterfaceAllChanges);
  SetValue(password_, config->ReadPassword(category, section, "Password", ""), kLogInterfaceAllChanges);
  // Without entries in the configuration, starts are logged and stops are not.
  SetValue(onStart_, config->ReadOnOff(category, section, "OnStart", true), kLogInterfaceAllChanges);
  SetValue(onStop_, config->ReadOnOff(category, section, "OnStop", false), kLogInterfaceAllChanges);
  // Name=value semantics: an empty value drops its name, a repeated name keeps the later value.
  TStringList parameters;
  for (int i = 0;; ++i) {
    const std::string name = config->ReadString(category, section, "Param" + std::to_string(i), "");
    if (name.empty()) break;
    parameters.SetValue(name, config->ReadString(category, section, "Value" + std::to_string(i), ""));
  }
  Updating(*this, [&] {
    // Comparing the whole text makes a changed order of the parameters count as a change too.
    if (parameters.Text() != parameters_.Text()) changeFlags_ |= kLogInterfaceAllChanges;
    parameters_.Assign(parameters);
  });
}

void TBaseHTTPLogInterface::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseLogInterface::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "BaseURL", baseURL_);
  config->WriteString(category, section, "User", user_);
  config->WritePassword(category, section, "Password", password_);
  config->WriteOnOff(category, section, "OnStart", onStart_);
  config->WriteOnOff(category, section, "OnStop", onStop_);
  // A line without a name would end the list when it is read again: it is not written.
  int n = 0;
  // n counts the pairs written, not the lines, so no gap arises: "a=1", "x", "b=2" are stored as
  // Param0 "a" and Param1 "b".
  for (int i = 0; i < parameters_.Count(); ++i) {
    const std::string name = parameters_.Name(i);
    if (name.empty()) continue;
    config->WriteString(category, section, "Param" + std::to_string(n), name);
    config->WriteString(category, section, "Value" + std::to_string(n), parameters_.ValueFromIndex(i));
    ++n;
  }
  // Loading stops at the first missing name: pairs left over from a longer list would come back.
  for (; !config->ReadString(category, section, "Param" + std::to_string(n), "").empty(); ++n) {
    config->DeleteKey(category, section, "Param" + std::to_string(n));
    config->DeleteKey(category, section, "Value" + std::to_string(n));
  }
}

// The base URL may carry user information of its own, which the caption must not show.
std::string TBaseHTTPLogInterface::DoGetCaption() {
  return TrFormat("%s - %s", {ClassType().GetClassDescription(), MaskURLUserInfo(baseURL_)});
}

THTTPLogRequest TBaseHTTPLogInterface::BuildRequest(const Ref<IPlaylistItem>& item,
                                                    const std::string& uniqueID, TTimeValue duration) {
  THTTPLogRequest request;
  request.url = HTTPLogURL(baseURL_, user_, password_);
  // Taken once, so that all parameters of a request are expanded for the same moment.
  const TDateTime time = Instance()->FakeNow();
  for (int i = 0; i < parameters_.Count(); ++i) {
    std::string name = parameters_.Name(i);
    if (name.empty()) continue;  // a line without "=": not a parameter
    request.fields.emplace_back(std::move(name), ExpandPlaceholders(parameters_.ValueFromIndex(i), Instance(),
                                                                    item, duration, time, uniqueID));
  }
  return request;
}

std::string THTTPGetLogInterface::Class::GetClassDescription() const {
  return Tr("HTTP GET");
}

void THTTPGetLogInterface::DoLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID,
                                 TTimeValue duration) {
  THTTPLogRequest request;
  try {
    request = BuildRequest(item, uniqueID, duration);
  } catch (const EHTTPError& e) {
    // A base URL that does not parse fails like an unreachable one: in the system log only.
    if (Ref<ILogger> logger = Instance()->GetLogger())
      logger->SystemLog(lcError, TrFormat("HTTP call failed: %s", {e.what()}));
    return;
  }
  // The thread gets the finished URL, so later changes of the settings do not touch this request.
  THTTPAutoFreeGetThread::Start(Instance(), HTTPLogQueryURL(request.url, request.fields));
}

std::string THTTPPostLogInterface::Class::GetClassDescription() const {
  return Tr("HTTP POST");
}

void THTTPPostLogInterface::DoLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID,
                                  TTimeValue duration) {
  // An invalid base URL leaves DoLog as EHTTPError here; the GET variant logs it and returns.
  const THTTPLogRequest request = BuildRequest(item, uniqueID, duration);
  TIdHTTPEx client(Instance());
  client.Post(request.url, request.fields);
}

}  // namespace kes
