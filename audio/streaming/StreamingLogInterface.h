#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IStreaming.h"
#include "core/log/BaseLogInterface.h"

namespace kes {

/// A server URL taken apart: "scheme://[userinfo@]host[:port][/path]". Plain value.
struct TStreamingServerURL {
  std::string scheme, userInfo, hostPort, path;
};
/// False for a URL without "http://" or "https://" or without a host.
bool ParseStreamingServerURL(const std::string& url, TStreamingServerURL& parts);

/// Base of the stream-title log interfaces: every started item's title, expanded from LogFormat,
/// goes to a server fed by another encoder, at once in the logger's thread or TitleUpdateDelay
/// seconds later from the dispatcher's delay thread (a synchronous queue). The request itself
/// runs on a self-freeing HTTP thread, so nobody waits for the server. Settings from any thread.
class TBaseStreamingLogInterface : public TBaseLogInterface, public virtual IStreamingLogInterface {
  KES_CLASS(TBaseStreamingLogInterface, TBaseLogInterface)
 public:
  explicit TBaseStreamingLogInterface(Ref<IInstanceData> instance);

  std::string GetURL() override;
  void SetURL(const std::string& value) override;
  std::string GetPassword() override;
  void SetPassword(const std::string& value) override;
  std::string GetLogFormat() override;
  void SetLogFormat(const std::string& value) override;
  std::int32_t GetTitleUpdateDelay() override;
  /// Clamped to 0 to 3600.
  void SetTitleUpdateDelay(std::int32_t value) override;

  /// The request URL for `title`, credentials percent-encoded in its user information; empty
  /// (and an error logged with the URL's user information removed) when URL does not parse.
  virtual std::string TitleURL(const std::string& title) = 0;

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void DoStartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// "<description> - <URL>", a password in the URL masked.
  std::string DoGetCaption() override;

  /// Starts the GET of TitleURL(title) on a self-freeing thread.
  void SendTitle(const std::string& title);
  /// Logs "Invalid URL: %s" for URL, without its user information.
  void LogBadURL();

  std::string url_;
  std::string password_;
  std::string logFormat_;
  std::int32_t titleUpdateDelay_ = 0;
};
KES_DEFINE_CLASS(TBaseStreamingLogInterface)

/// Titles to a Shoutcast server: GET /admin.cgi?mode=updinfo&pass=...&song=... with the title in
/// Windows-1252. Threading as its base.
class TShoutcastLogInterface final : public TBaseStreamingLogInterface,
                                     public virtual IShoutcastLogInterface {
  KES_CLASS(TShoutcastLogInterface, TBaseStreamingLogInterface)
 public:
  using TBaseStreamingLogInterface::TBaseStreamingLogInterface;
  std::string TitleURL(const std::string& title) override;
};
struct TShoutcastLogInterface::Class : ClassOf<TShoutcastLogInterface, TBaseStreamingLogInterface::Class> {
  std::string GetClassID() const override { return "Shoutcast"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TShoutcastLogInterface)

/// Titles to an Icecast 2 server: GET /admin/metadata?mode=updinfo&mount=...&song=...&charset=UTF-8
/// as User with Password (Basic, both percent-encoded so that no character of them moves the
/// request to another host). Threading as its base.
class TIcecast2LogInterface final : public TBaseStreamingLogInterface, public virtual IIcecast2LogInterface {
  KES_CLASS(TIcecast2LogInterface, TBaseStreamingLogInterface)
 public:
  using TBaseStreamingLogInterface::TBaseStreamingLogInterface;
  std::string GetMount() override;
  void SetMount(const std::string& value) override;
  std::string GetUser() override;
  void SetUser(const std::string& value) override;
  std::string TitleURL(const std::string& title) override;

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;

 private:
  std::string mount_;
  std::string user_;
};
struct TIcecast2LogInterface::Class : ClassOf<TIcecast2LogInterface, TBaseStreamingLogInterface::Class> {
  std::string GetClassID() const override { return "Icecast2"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TIcecast2LogInterface)

}  // namespace kes
