#include "remote/rest/RESTRemote.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/SimpleThread.h"
#include "core/object/Exceptions.h"
#include "core/tools/FileTools.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/TextTools.h"
#include "remote/rest/BaseRESTPlugin.h"

namespace kes {

namespace {

/// Set in the thread that answers connections beyond the limit.
thread_local bool tOverflowConnection = false;

std::string TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

/// The q value as the system reads it: a decimal with "." or ",", 0 when it is no number.
std::int64_t AcceptWeight(const std::string& text) {
  std::string number = TrimBlanks(text);
  std::replace(number.begin(), number.end(), ',', '.');
  if (number.empty()) return 0;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size()) return 0;
  const double scaled = value * 1000.0;
  if (!(scaled > -1e15 && scaled < 1e15)) return 0;
  return static_cast<std::int64_t>(scaled);
}

/// "Basic <base64 of user:password>"; false for another scheme or malformed credentials.
bool ParseBasic(const std::string& header, std::string& user, std::string& password) {
  const std::size_t blank = header.find(' ');
  if (blank == std::string::npos || !SameTextAscii(std::string_view(header).substr(0, blank), "Basic"))
    return false;
  const std::string encoded = TrimBlanks(std::string_view(header).substr(blank + 1));
  if (encoded.empty()) return false;
  for (char c : encoded)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return false;
  std::string decoded;
  try {
    decoded = Base64Decode(encoded);
  } catch (...) {
    return false;
  }
  const std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  user = decoded.substr(0, colon);
  password = decoded.substr(colon + 1);
  return true;
}

}  // namespace

std::string AttachmentDisposition(const std::string& fileName) {
  const std::string name = std::filesystem::path(fileName).filename().string();
  std::string plain;
  bool wide = false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      wide = true;
      plain += '_';
    } else if (b >= 0x20 && b != 0x7F && c != '"' && c != '\\') {
      plain += c;
    }
  }
  std::string value = "attachment; filename=\"" + plain + "\"";
  if (!wide) return value;
  // RFC 5987 ext-value: the UTF-8 bytes, everything but attr-char percent-encoded.
  static constexpr std::string_view kAttrChars = "!#$&+-.^_`|~";
  static constexpr char kHex[] = "0123456789ABCDEF";
  value += "; filename*=UTF-8''";
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
        kAttrChars.find(c) != std::string_view::npos) {
      value += c;
    } else {
      value += '%';
      value += kHex[b >> 4];
      value += kHex[b & 0xF];
    }
  }
  return value;
}

TRESTFormat RESTFormatFromExtension(const std::string& document, std::string& resource) {
  resource = document;
  const std::size_t dot = document.rfind('.');
  if (dot == std::string::npos) return rfUnspecified;
  resource = document.substr(0, dot);
  const std::string_view extension = std::string_view(document).substr(dot);
  if (extension == ".xml") return rfXML;
  if (extension == ".json") return rfJSON;
  return rfUnspecified;
}

TRESTFormat RESTFormatFromAccept(const std::string& accept) {
  struct Entry {
    std::string type;
    std::int64_t weight;
  };
  std::vector<Entry> entries;
  std::size_t start = 0;
  while (start <= accept.size()) {
    std::size_t comma = accept.find(',', start);
    if (comma == std::string::npos) comma = accept.size();
    const std::string entry = TrimBlanks(std::string_view(accept).substr(start, comma - start));
    start = comma + 1;
    // "(.*);\s*q=(.*)": the greedy first group ends at the last ";" that a q= follows.
    bool weighted = false;
    for (std::size_t semi = entry.rfind(';'); semi != std::string::npos;
         semi = semi == 0 ? std::string::npos : entry.rfind(';', semi - 1)) {
      std::size_t q = semi + 1;
      while (q < entry.size() && std::isspace(static_cast<unsigned char>(entry[q])))
        ++q;
      if (entry.compare(q, 2, "q=") == 0) {
        entries.push_back({entry.substr(0, semi), AcceptWeight(entry.substr(q + 2))});
        weighted = true;
        break;
      }
    }
    if (!weighted) entries.push_back({entry, 1000});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.weight > b.weight; });
  for (const Entry& e : entries) {
    if (e.type == "text/xml" || e.type == "application/xml") return rfXML;
    if (e.type == "application/json") return rfJSON;
  }
  return rfUnspecified;
}

/// One thread per connection up to the limit, at the lowest priority; connections beyond it go
/// to one overflow thread that answers 503. Shared with its threads, so a thread that ends after
/// the server is gone touches only this.
struct TRESTRemote::ConnectionQueue final : httplib::TaskQueue {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t active = 0;
    std::deque<std::function<void()>> overflow;
    bool overflowRunning = false;
  };
  explicit ConnectionQueue(std::function<void()> onOverflow) : onOverflow_(std::move(onOverflow)) {}

  void enqueue(std::function<void()> fn) override {
    std::shared_ptr<State> state = state_;
    std::unique_lock lock(state->mutex);
    if (state->active < kMaxConnections) {
      ++state->active;
      lock.unlock();
      std::thread([state, fn = std::move(fn)] {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), NiceForPriority(tpLowest));
        try {
          fn();
        } catch (...) {  // nothing leaves a thread body
        }
        std::lock_guard guard(state->mutex);
        --state->active;
        state->cv.notify_all();
      }).detach();
      return;
    }
    state->overflow.push_back(std::move(fn));
    if (!state->overflowRunning) {
      state->overflowRunning = true;
      ++state->active;
      std::thread([state] {
        tOverflowConnection = true;
        std::unique_lock l(state->mutex);
        while (!state->overflow.empty()) {
          std::function<void()> next = std::move(state->overflow.front());
          state->overflow.pop_front();
          l.unlock();
          try {
            next();
          } catch (...) {
          }
          l.lock();
        }
        state->overflowRunning = false;
        --state->active;
        state->cv.notify_all();
      }).detach();
    }
    lock.unlock();
    onOverflow_();
  }

  void shutdown() override {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->active == 0; });
  }

 private:
  std::function<void()> onOverflow_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TRESTRemote::TRESTRemote(Ref<IInstanceData> instance)
    : TBaseRemote(std::move(instance)),
      users_(TStringsAdapter::Create()),
      enabledPlugins_(TStringsAdapter::Create()) {
  if (Ref<IFactory> factory = Instance()->GetFactory())
    for (const Ref<IFactoryClass>& cls : factory->GetClasses(IRESTPlugin::IID))
      enabledPlugins_->Add(cls->GetClassID());
}

TRESTRemote::~TRESTRemote() {
  Stop();
}

void TRESTRemote::BeforeDestruction() noexcept {
  Stop();
  TBaseRemote::BeforeDestruction();
}

void TRESTRemote::SetPort(std::uint16_t value) {
  SetValue(port_, value, cdRemoteSetting);
}

void TRESTRemote::SetAnonymousAccess(bool value) {
  SetValue(anonymousAccess_, value, cdRemoteSetting);
}

void TRESTRemote::SetUserPassword(const std::string& name, const std::string& password) {
  const std::string fault = RESTUserNameFault(name);
  if (!fault.empty() || name.empty())
    throw EMessage(TrFormat("Invalid REST user name: %s", {fault.empty() ? Tr("the name is empty") : fault}));
  users_->SetValue(name, HashRESTPassword(password));
}

void TRESTRemote::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  Ref<ILogger> logger = Instance()->GetLogger();
  auto warn = [&](const std::string& text) {
    if (logger) logger->SystemLog(lcWarning, text);
  };
  const std::int32_t port = config->ReadInteger(category, section, "Port", port_);
  if (port > 0 && port <= 65535 && port != port_) {
    port_ = static_cast<std::uint16_t>(port);
    changeFlags_ |= cdRemoteSetting;
  }
  Ref<IStrings> users = TStringsAdapter::Create();
  auto add = [&](const std::string& name, const std::string& stored) {
    const std::string fault = RESTUserNameFault(name);
    if (!fault.empty()) {
      warn(TrFormat("REST user %s refused: %s", {name, fault}));
      return;
    }
    if (IsLegacyRESTDigest(stored))
      warn(TrFormat("REST user %s has a password in the old MD5 form; set it again to store it safely",
                    {name}));
    users->SetValue(name, stored);
  };
  const std::string legacyUser = config->ReadString(category, section, "User", "");
  if (!legacyUser.empty())
    add(legacyUser, HashRESTPassword(config->ReadString(category, section, "Password", "")));
  for (std::int32_t i = 0;; ++i) {
    const std::string name = config->ReadString(category, section, "User" + std::to_string(i), "");
    if (name.empty()) break;
    add(name, config->ReadString(category, section, "Password" + std::to_string(i), ""));
  }
  users_->Assign(users);
  const bool anonymous = config->ReadOnOff(category, section, "AnonymousAccess", anonymousAccess_);
  if (anonymous != anonymousAccess_) {
    anonymousAccess_ = anonymous;
    changeFlags_ |= cdRemoteSetting;
  }
  enabledPlugins_->SetCommaText(
      config->ReadString(category, section, "EnabledPlugins", enabledPlugins_->GetCommaText()));
}

void TRESTRemote::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseRemote::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteInteger(category, section, "Port", port_);
  Ref<IStrings> users = users_->Clone();
  for (int i = 0; i < users->GetCount(); ++i) {
    config->WriteString(category, section, "User" + std::to_string(i), users->GetName(i));
    config->WriteString(category, section, "Password" + std::to_string(i), users->GetValueFromIndex(i));
  }
  config->DeleteKey(category, section, "User" + std::to_string(users->GetCount()));
  config->WriteOnOff(category, section, "AnonymousAccess", anonymousAccess_);
  config->WriteString(category, section, "EnabledPlugins", enabledPlugins_->GetCommaText());
}

void TRESTRemote::Activate() {
  Stop();
  std::vector<Ref<IRESTPlugin>> plugins;
  Ref<IFactory> factory = Instance()->GetFactory();
  for (const Ref<IFactoryClass>& cls : factory->GetClasses(IRESTPlugin::IID))
    plugins.push_back(As<IRESTPlugin>(cls->CreateInstance(Instance())));
  plugins_ = std::move(plugins);

  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [this] {
    return new ConnectionQueue([this] {
      const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
      std::int64_t last = lastOverflowLog_.load();
      if (now - last < 60 && last != 0) return;
      if (!lastOverflowLog_.compare_exchange_strong(last, now)) return;
      if (Ref<ILogger> logger = Instance()->GetLogger())
        logger->SystemLog(lcWarning,
                          TrFormat("REST server at port %s: more than %s connections, new ones refused",
                                   {std::to_string(port_), std::to_string(kMaxConnections)}));
    });
  };
  // The library's default also sets SO_REUSEPORT, with which a second server on the same port
  // (another remote, another program) listens beside this one and silently takes a share of
  // its connections. SO_REUSEADDR alone lets a restart take the port back at once and makes a
  // taken port fail to bind.
  server->set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->set_tcp_nodelay(true);
  server->set_keep_alive_timeout(5);
  server->set_keep_alive_max_count(100);
  server->set_read_timeout(10, 0);
  server->set_write_timeout(10, 0);
  server->set_payload_max_length(kMaxBodyBytes);
  server->set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!tOverflowConnection) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 503;
    res.set_header("Connection", "close");
    res.set_content("503 - too many connections", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { HandleRequest(req, res); };
  server->Get(".*", handler);
  server->Post(".*", handler);
  // A plug-in's own error body stays; only empty error replies get the standard text.
  server->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 404)
          res.set_content("404 - not found", "text/plain");
        else if (res.status == 401)
          res.set_content("401 - unauthorized", "text/plain");
        else if (res.status == 413)
          res.set_content("413 - request body too large", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }));
  if (!server->bind_to_port("0.0.0.0", port_))
    throw EMessage(TrFormat("REST server cannot listen on port %s", {std::to_string(port_)}));
  httplib::Server* raw = server.get();
  server_ = std::move(server);
  listener_ = std::thread([raw] { raw->listen_after_bind(); });
  while (!raw->is_running() && listener_.joinable())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TRESTRemote::Deactivate() {
  Stop();
}

void TRESTRemote::Stop() {
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
  server_.reset();
}

bool TRESTRemote::Authenticated(const httplib::Request& request) {
  if (!request.has_header("Authorization")) return GetAnonymousAccess();
  std::string user;
  std::string password;
  if (!ParseBasic(request.get_header_value("Authorization"), user, password)) return false;
  return accounts_.Check(users_->GetText(), user, password);
}

void TRESTRemote::HandleRequest(const httplib::Request& req, httplib::Response& res) {
  if (!Authenticated(req)) {
    res.status = 401;
    // The pattern is translated, then its "%d" replaced: a translation is never a format.
    std::string realm = Tr(TrNoop("%s at port %d"));
    if (const std::size_t at = realm.find("%d"); at != std::string::npos)
      realm.replace(at, 2, std::to_string(GetPort()));
    const std::string product = Instance()->GetProductName();
    const std::string_view args[] = {product};
    res.set_header("WWW-Authenticate", "Basic realm=\"" + FormatStrings(realm, args) + "\"");
    return;
  }
  TRESTRequest request;
  TRESTResponse response;
  request.Document = req.path;
  request.Params = TStringsAdapter::Create();
  if (!req.params.empty() || req.body.empty()) {
    for (const auto& [name, value] : req.params)
      request.Params->Add(name + "=" + value);
  } else {
    std::size_t start = 0;
    while (start <= req.body.size()) {
      std::size_t amp = req.body.find('&', start);
      if (amp == std::string::npos) amp = req.body.size();
      std::string part = req.body.substr(start, amp - start);
      if (part.find('=') == std::string::npos) part += '=';
      request.Params->Add(part);
      start = amp + 1;
    }
  }
  request.Format = RESTFormatFromExtension(request.Document, request.Resource);
  if (request.Format == rfUnspecified && req.has_header("Accept"))
    request.Format = RESTFormatFromAccept(req.get_header_value("Accept"));

  const bool get = req.method == "GET";
  const bool post = req.method == "POST";
  const Ref<IStrings> enabled = enabledPlugins_->Clone();
  try {
    for (const Ref<IRESTPlugin>& plugin : plugins_) {
      if (!get && !post) break;
      const std::string id = plugin->GetID();
      bool allowed = false;
      for (int i = 0; i < enabled->GetCount() && !allowed; ++i)
        allowed = SameTextAscii(enabled->GetItem(i), id);
      if (!allowed) continue;
      if (get)
        plugin->HandleGet(request, response);
      else
        plugin->HandlePost(request, response);
      if (response.Handled) break;
    }
  } catch (const ERESTStatus& e) {
    res.status = e.Status();
    res.set_content(e.Message(), "text/plain");
    return;
  } catch (const std::exception& e) {
    std::string text = e.what();
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    res.status = 500;
    res.set_content(text.empty() ? std::string("500 - internal error") : text, "text/plain");
    return;
  }
  if (!response.Handled) {
    res.status = 404;
    res.set_content("404 - not found", "text/plain");
    return;
  }
  if (!response.FileName.empty()) {
    // Sent from the open file in pieces: audio files may be far larger than a reply in memory.
    // Only a regular file is opened to the end (a FIFO or device would block or never end).
    const int fd = ::open(response.FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      const std::string reason = fd < 0 ? std::strerror(errno) : "Not a regular file";
      if (fd >= 0) ::close(fd);
      res.status = 500;
      res.set_content(TrFormat("Cannot open file \"%s\". %s", {response.FileName, reason}), "text/plain");
      return;
    }
    res.status = 200;
    res.set_header("Content-Disposition", AttachmentDisposition(response.FileName));
    res.set_content_provider(
        static_cast<std::size_t>(info.st_size), "application/octet-stream",
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          const ssize_t got =
              ::pread(fd, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
          if (got <= 0) return false;  // the file shrank or failed: the connection is closed
          return sink.write(buffer, static_cast<std::size_t>(got));
        },
        [fd](bool) { ::close(fd); });
    return;
  }
  res.status = response.StatusCode;
  res.set_content(response.Content, response.ContentType);
}

}  // namespace kes
