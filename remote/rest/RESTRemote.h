#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/IREST.h"
#include "remote/BaseRemote.h"
#include "remote/rest/RESTAccounts.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kes {

/// The reply form from a request's extension (".xml", ".json", exact); Resource gets the path
/// without any extension.
TRESTFormat RESTFormatFromExtension(const std::string& document, std::string& resource);
/// The reply form from an Accept header: entries by q weight (x1000, ties in header order), the
/// first XML or JSON type wins; rfUnspecified when none is named.
TRESTFormat RESTFormatFromAccept(const std::string& accept);
/// The Content-Disposition value that sends the file `fileName` (its last component) as an
/// attachment: the quoted name without CR, LF, double quotes, backslashes and other control
/// bytes, its non-ASCII bytes as "_"; a name with non-ASCII bytes also as RFC 5987 filename*.
std::string AttachmentDisposition(const std::string& fileName);

/// The REST server ("REST"): an HTTP server on Port that checks Basic credentials against its
/// accounts, picks XML or JSON per request and lets the enabled plug-ins answer. Settings from
/// any thread; requests run in one thread per connection (at most kMaxConnections, at the lowest
/// priority), concurrently. The plug-in list is replaced only while the server is off.
class TRESTRemote final : public TBaseRemote, public virtual IRESTRemote {
  KES_CLASS(TRESTRemote, TBaseRemote)
 public:
  explicit TRESTRemote(Ref<IInstanceData> instance);
  ~TRESTRemote() override;

  static constexpr std::size_t kMaxConnections = 256;
  static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

  std::uint16_t GetPort() override { return GetValue(port_); }
  void SetPort(std::uint16_t value) override;
  Ref<IStrings> GetUsers() override { return users_; }
  bool GetAnonymousAccess() override { return GetValue(anonymousAccess_); }
  void SetAnonymousAccess(bool value) override;
  Ref<IStrings> GetEnabledPlugins() override { return enabledPlugins_; }
  void SetUserPassword(const std::string& name, const std::string& password) override;

  void BeforeDestruction() noexcept override;

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Builds the plug-ins and listens on every local IPv4 address at Port; the bind error is
  /// raised.
  void Activate() override;
  void Deactivate() override;

 private:
  struct ConnectionQueue;
  void HandleRequest(const httplib::Request& request, httplib::Response& response);
  bool Authenticated(const httplib::Request& request);
  void Stop();

  std::uint16_t port_ = 9300;
  Ref<IStrings> users_;
  bool anonymousAccess_ = false;
  Ref<IStrings> enabledPlugins_;
  std::vector<Ref<IRESTPlugin>> plugins_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  TRESTAccountChecker accounts_;
  std::atomic<std::int64_t> lastOverflowLog_{0};
};
struct TRESTRemote::Class : ClassOf<TRESTRemote, TBaseRemote::Class> {
  std::string GetClassID() const override { return "REST"; }
  std::string GetClassDescription() const override { return Tr("REST Remote Access"); }
};
KES_CLASS_FUNCS(TRESTRemote)

}  // namespace kes
