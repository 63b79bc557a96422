/*
 * Sends commands to another station's REST server and keeps the settings of the actions that do
 * so. When an action executes, ServerURL builds the address from host, port and credentials, and
 * SendRESTCommand replaces its path and posts the command as a form field. The settings are copied
 * by AssignFrom and travel through ReadFromXML and WriteToXML, where each level calls its base
 * first and then handles its own fields. The password is protected by the configuration on its way
 * into XML.
 */
#include "remote/rest/RESTClient.h"

#include <curl/curl.h>

#include <memory>

#include "core/interfaces/IConfiguration.h"
#include "core/net/HttpClient.h"
#include "core/tools/URLTools.h"
#include "core/tools/XmlTools.h"
#include "core/types/Numbers.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

/// `url` with its path replaced by "/execute" and query and fragment dropped.
std::string ExecuteURL(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // The message masks the credentials, as the URLs made by ServerURL can contain a name and
  // password.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw EHTTPError(TrFormat("Invalid URL: %s", {MaskURLUserInfo(url)}));
  curl_url_set(parsed.get(), CURLUPART_PATH, "/execute", 0);
  curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
    throw EHTTPError(TrFormat("Invalid URL: %s", {MaskURLUserInfo(url)}));
  // Copied before curl_free, because the text belongs to curl.
  std::string out(text);
  curl_free(text);
  return out;
}

std::string Escape(const std::string& text) {
  // With a length of 0 curl measures the text itself, which gives an empty result for an empty
  // string.
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (!escaped) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

}  // namespace

void SendRESTCommand(const Ref<IInstanceData>& instance, const std::string& url, const std::string& command,
                     std::function<bool()> stop) {
  TIdHTTPEx client(instance);
  client.SetStopCheck(std::move(stop));
  client.Post(ExecuteURL(url), {{"command", command}});
}

void TBaseRESTAction::SetHostname(const std::string& value) {
  SetValue(hostname_, value, kAllChangeFlags);
}
void TBaseRESTAction::SetPort(std::int32_t value) {
  SetValue(port_, value, kAllChangeFlags);
}
void TBaseRESTAction::SetUser(const std::string& value) {
  SetValue(user_, value, kAllChangeFlags);
}
void TBaseRESTAction::SetPassword(const std::string& value) {
  SetValue(password_, value, kAllChangeFlags);
}

std::string TBaseRESTAction::ServerURL() {
  BeginRead();
  std::string url = "http://";
  // Escaping keeps special characters from splitting the URL: the password "a@b" is written as
  // "a%40b". One filled field is enough for the credentials to appear, so a password without a
  // user gives ":secret@".
  if (!user_.empty() || !password_.empty()) url += Escape(user_) + ":" + Escape(password_) + "@";
  url += hostname_ + ":" + std::to_string(port_);
  EndRead();
  return url;
}

void TBaseRESTAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseAction::AssignFrom(item);
  if (Ref<IRESTAction> other = Query<IRESTAction>(item)) {
    // Assigning an action to itself changes nothing.
    if (other.get() == static_cast<IRESTAction*>(this)) return;
    hostname_ = other->GetHostname();
    port_ = other->GetPort();
    user_ = other->GetUser();
    password_ = other->GetPassword();
  }
}

void TBaseRESTAction::ReadFromXML(const XMLNode& xml) {
  TBaseAction::ReadFromXML(xml);
  // Everything is reset first, so that an element absent from the XML leaves the default and not
  // the value of an earlier load. A port that cannot be read as a number stays at 9300.
  hostname_.clear();
  user_.clear();
  password_.clear();
  port_ = 9300;
  Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "Hostname")
      hostname_ = child.Text();
    else if (name == "User")
      user_ = child.Text();
    else if (name == "Port")
      port_ = StrToIntOrDefault(child.Text(), port_);
    else if (name == "Password")
      password_ = config ? config->RevealSecret(child.Text()) : child.Text();
  }
}

XMLNode TBaseRESTAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseAction::WriteToXML(document);
  AddXMLTextElement(element, "Hostname", hostname_);
  AddXMLTextElement(element, "Port", std::to_string(port_));
  AddXMLTextElement(element, "User", user_);
  Ref<IConfiguration> config = Instance() ? Instance()->GetConfig() : nullptr;
  // A password is not written without a configuration to protect it; the whole write fails
  // instead. An empty password needs no protection, and this test also ensures that `config` is
  // set where ProtectSecret is called.
  if (!config && !password_.empty()) throw EMessage("No configuration to protect the password with.");
  AddXMLTextElement(element, "Password",
                    password_.empty() ? std::string() : config->ProtectSecret(password_));
  return element;
}

void TRESTExecuteCommandAction::SetCommand(const std::string& value) {
  SetValue(command_, value, kAllChangeFlags);
}

void TRESTExecuteCommandAction::DoExecute(std::int32_t, std::int32_t timeOffset) {
  // Variables are expanded at each execution, so the stored command keeps its placeholders. Errors
  // from the request pass on to the caller.
  SendRESTCommand(Instance(), ServerURL(), ExpandVariables(command_, timeOffset));
}

void TRESTExecuteCommandAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseRESTAction::AssignFrom(item);
  if (Ref<IRESTExecuteCommandAction> other = Query<IRESTExecuteCommandAction>(item)) {
    if (other.get() == static_cast<IRESTExecuteCommandAction*>(this)) return;
    command_ = other->GetCommand();
  }
}

void TRESTExecuteCommandAction::ReadFromXML(const XMLNode& xml) {
  TBaseRESTAction::ReadFromXML(xml);
  // Cleared so that XML without a Command element leaves it empty. If there are several, the last
  // one counts.
  command_.clear();
  for (const XMLNode& child : xml.ChildNodes())
    if (child.NodeName() == "Command") command_ = child.Text();
}

XMLNode TRESTExecuteCommandAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseRESTAction::WriteToXML(document);
  AddXMLTextElement(element, "Command", command_);
  return element;
}

}  // namespace kes
