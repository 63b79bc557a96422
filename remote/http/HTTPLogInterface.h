#pragma once

#include <string>

#include "core/log/BaseLogInterface.h"
#include "core/log/ILogInterfaces.h"
#include "core/net/HttpClient.h"
#include "core/tools/StringList.h"

namespace kes {

/// The address and form of one log request: the URL with User and Password in place of the
/// base URL's own user information, and the parameters with their values expanded. Plain value.
struct THTTPLogRequest {
  /// Scheme, user information, host, port and path of the base URL; no query, no fragment.
  std::string url;
  THTTPFields fields;
};

/// Parses `baseURL` and puts `user` and `password` (percent-encoded) in place of its user
/// information; query and fragment are dropped. Raises EHTTPError "Invalid URL: %s" (password
/// masked) for an empty URL or one that does not parse. Stateless; any thread.
std::string HTTPLogURL(const std::string& baseURL, const std::string& user, const std::string& password);

/// `url` followed by the query of `fields`: "?" before the first, "&" between, each name as
/// written, "=" and the URLEncode of the value; without fields the URL itself. Stateless.
std::string HTTPLogQueryURL(const std::string& url, const THTTPFields& fields);

/// Base of the HTTP log interfaces: BaseURL, User, Password, the parameters and the OnStart and
/// OnStop switches. Starts and stops arrive in the logger's thread inside the interface's
/// update (TBaseLogInterface); the parameter list is guarded by the interface's own lock.
class TBaseHTTPLogInterface : public TBaseLogInterface, public virtual IHTTPLogInterface {
  KES_CLASS(TBaseHTTPLogInterface, TBaseLogInterface)
 public:
  explicit TBaseHTTPLogInterface(Ref<IInstanceData> instance);

  std::string GetBaseURL() override;
  void SetBaseURL(const std::string& value) override;
  std::string GetUser() override;
  void SetUser(const std::string& value) override;
  std::string GetPassword() override;
  void SetPassword(const std::string& value) override;
  bool GetOnStart() override;
  void SetOnStart(bool value) override;
  bool GetOnStop() override;
  void SetOnStop(bool value) override;
  Ref<IStrings> GetParameters() override;

 protected:
  void DoStartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) override;
  void DoStopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// "<class description> - <BaseURL>", the URL's password masked (the caption goes into
  /// logging errors).
  std::string DoGetCaption() override;

  /// Sends the request for one event; inside the update, in the logger's thread.
  virtual void DoLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) = 0;

  /// The URL and the expanded parameters for an event at the instance's corrected clock;
  /// raises EHTTPError for a base URL that does not parse. Inside the update.
  THTTPLogRequest BuildRequest(const Ref<IPlaylistItem>& item, const std::string& uniqueID,
                               TTimeValue duration);

 private:
  std::string baseURL_;
  std::string user_;
  std::string password_;
  TStringList parameters_;
  bool onStart_ = true;
  bool onStop_ = false;
};
KES_DEFINE_CLASS(TBaseHTTPLogInterface)

/// The HTTP GET log interface (class ID "HTTPGET"): the parameters go as the query of a GET
/// sent by a self-freeing worker thread, so the logger never waits; failures reach only the
/// system log ("HTTP call failed: %s"). Threading as TBaseHTTPLogInterface.
class THTTPGetLogInterface final : public TBaseHTTPLogInterface {
  KES_CLASS(THTTPGetLogInterface, TBaseHTTPLogInterface)
 public:
  using TBaseHTTPLogInterface::TBaseHTTPLogInterface;

 protected:
  void DoLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) override;
};
struct THTTPGetLogInterface::Class : ClassOf<THTTPGetLogInterface, TBaseHTTPLogInterface::Class> {
  std::string GetClassID() const override { return "HTTPGET"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(THTTPGetLogInterface)

/// The HTTP POST log interface (class ID "HTTPPOST"): the parameters go as a form, posted in
/// the logger's thread, which waits for the reply (at most the HTTP time-out without a byte);
/// failures raise to the log-interface list. Threading as TBaseHTTPLogInterface.
class THTTPPostLogInterface final : public TBaseHTTPLogInterface {
  KES_CLASS(THTTPPostLogInterface, TBaseHTTPLogInterface)
 public:
  using TBaseHTTPLogInterface::TBaseHTTPLogInterface;

 protected:
  void DoLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) override;
};
struct THTTPPostLogInterface::Class : ClassOf<THTTPPostLogInterface, TBaseHTTPLogInterface::Class> {
  std::string GetClassID() const override { return "HTTPPOST"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(THTTPPostLogInterface)

}  // namespace kes
