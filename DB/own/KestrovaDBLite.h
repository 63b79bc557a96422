#pragma once

#include <cstdint>
#include <string>

#include "DB/own/KestrovaDB.h"
#include "core/i18n/Translation.h"

namespace kes {

/// The own database in local mode: one SQLite file reached through the SQL layer, keys drawn
/// from the `sequences` table, transactions as "BEGIN IMMEDIATE TRANSACTION" statements so that
/// several programs writing one file wait for each other (up to the busy time-out) instead of
/// failing. Any thread, as TKestrovaDB.
class TKestrovaDBLite : public TKestrovaDB, public virtual IKestrovaDBLite {
  KES_CLASS(TKestrovaDBLite, TKestrovaDB)
 public:
  using TKestrovaDB::TKestrovaDB;

  std::string GetFilename() override { return GetStringValue(filename_); }
  void SetFilename(const std::string& value) override {
    SetStringValue(filename_, value, cdDBConnectionDetails);
  }
  std::string GetSynchronousMode() override { return GetStringValue(synchronousMode_); }
  void SetSynchronousMode(const std::string& value) override {
    SetStringValue(synchronousMode_, value, cdDBConnectionDetails);
  }

  /// The next key of `sequence` (the stored value is the last key handed out); runs inside the
  /// caller's transaction.
  std::int32_t NextVal(const std::string& sequence) override;
  void BeginTransaction() override;
  void CommitTransaction() override;
  void RollbackTransaction() override;

 protected:
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Opens the file (which must exist), sets the synchronous mode, then the connection check.
  void DoConnect() override;
  /// "LIKE" on title and artists; the rows go to a background TSQLDatabaseSearchHandler.
  Ref<IDatabaseSearchHandler> DoSearchItems(const std::string& searchString,
                                            const Ref<IPlaylist>& resultPlaylist) override;
  void DoSetConfigValue(const std::string& name, const std::string& value) override;

 private:
  void RunTransactionStatement(const char* statement);

  std::string filename_;
  bool configLoaded_ = false;
  std::string synchronousMode_;
};
struct TKestrovaDBLite::Class : ClassOf<TKestrovaDBLite, TKestrovaDB::Class> {
  std::string GetClassID() const override { return "KestrovaDBLite"; }
  std::string GetClassDescription() const override { return Tr("KestrovaDB (local mode)"); }
};
KES_CLASS_FUNCS(TKestrovaDBLite)

}  // namespace kes
