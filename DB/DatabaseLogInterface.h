#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/BaseLogInterface.h"
#include "core/log/ILogInterfaces.h"
#include "platform/sql/Connection.h"

namespace kes {

/// A log statement ready for a prepared statement: the SQL text with one "?" per placeholder
/// of the configured statement, and the placeholders' values in marker order. Plain value.
struct TBoundLogStatement {
  std::string sql;
  std::vector<std::string> parameters;
};

/// Turns every placeholder of `statement` (a "%", a non-blank character, an optional
/// "{argument}") into a "?" marker and its ExpandPlaceholder value into the next parameter, so
/// that item data never becomes SQL text. A "%" before a blank or at the end stays in the text.
/// Stateless; any thread; item errors pass on.
TBoundLogStatement BindLogStatement(std::string_view statement, const Ref<IInstanceData>& instance,
                                    const Ref<IPlaylistItem>& item, const std::string& uniqueID,
                                    TTimeValue duration, TDateTime time);

/// The SQL database log interface (class ID "Database"): StartStatement when an item starts,
/// StopStatement when it stops, each committed at once, on one connection to "zdbc:" + URL kept
/// while the interface works. Runs in the logger's thread inside the interface's update; a slow
/// server delays only the following log events. The password is read and written with the
/// configuration's password accessors and never logged.
class TDatabaseLogInterface final : public TBaseLogInterface, public virtual IDatabaseLogInterface {
  KES_CLASS(TDatabaseLogInterface, TBaseLogInterface)
 public:
  explicit TDatabaseLogInterface(Ref<IInstanceData> instance);

  std::string GetURL() override;
  void SetURL(const std::string& value) override;
  std::string GetUser() override;
  void SetUser(const std::string& value) override;
  std::string GetPassword() override;
  void SetPassword(const std::string& value) override;
  std::string GetStartStatement() override;
  void SetStartStatement(const std::string& value) override;
  std::string GetStopStatement() override;
  void SetStopStatement(const std::string& value) override;

 protected:
  void DoStartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) override;
  void DoStopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  std::string DoGetCaption() override;
  /// Closes the kept connection (settings changed, or the interface stopped working).
  void Deactivate() override;

 private:
  /// Binds, executes and commits on the kept connection, or on a new one when there is none or
  /// it no longer answers (PingServer: a lost server, a replaced SQLite file). A failure on a
  /// kept connection is tried once more on a new one, since the old one may have gone stale in
  /// between; any other failure raises (the list reports it) and drops the connection.
  void Execute(const std::string& statement, const Ref<IPlaylistItem>& item, const std::string& uniqueID,
               TTimeValue duration);

  std::string url_;
  std::string user_;
  std::string password_;
  std::string startStatement_;
  std::string stopStatement_;
  /// Used only inside the interface's update (the logger's thread); null between failures.
  std::shared_ptr<sql::Connection> connection_;
};
struct TDatabaseLogInterface::Class : ClassOf<TDatabaseLogInterface, TBaseLogInterface::Class> {
  std::string GetClassID() const override { return "Database"; }
  std::string GetClassDescription() const override;
};
KES_CLASS_FUNCS(TDatabaseLogInterface)

}  // namespace kes
