#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IDatabaseAction.h"
#include "playout/actions/BaseAction.h"

namespace kes {

/// The display text of an option, translated, for the editors' option lists; empty for a value
/// outside the enumeration.
std::string PlaylistActionOptionToString(TPlaylistActionOption option);

/// Base of the actions that work with one database (playlist actions here, generators of the
/// own database elsewhere): the database's unique id and its look-up. Any thread: getters under
/// the read section, setters and Execute inside the update.
class TBaseDatabaseAction : public TBaseAction, public virtual IDatabaseAction {
  KES_CLASS(TBaseDatabaseAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

  std::string GetDatabaseID() override { return GetValue(databaseID_); }
  void SetDatabaseID(const std::string& value) override;

 protected:
  /// The database of the instance's list whose unique id is DatabaseID; EMessage "Unknown
  /// database: %s" when none has it (also when the instance has no database list).
  Ref<IDatabase> GetDatabase();

  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// The common fields, then "DatabaseID" (empty when the element has none).
  void ReadFromXML(const XMLNode& xml) override;
  /// The common children and "DatabaseID", written also when it is empty.
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  std::string databaseID_;
};

struct TBaseDatabaseAction::Class : ClassOf<TBaseDatabaseAction, TBaseAction::Class> {
  std::string GetClassCategory() const override { return Tr("Database"); }
};
KES_CLASS_FUNCS(TBaseDatabaseAction)

/// Base of the actions that fetch the database's playlist of the current or the next hour and
/// put it into a playlist of the playout, optionally pinning its first element to the top of the
/// hour. Same threading as TBaseDatabaseAction; the hour playlist is fetched while the action's
/// own update is held and before any playback control is locked.
class TBaseDatabasePlaylistAction : public TBaseDatabaseAction, public virtual IDatabasePlaylistAction {
  KES_CLASS(TBaseDatabasePlaylistAction, TBaseDatabaseAction)
 public:
  using TBaseDatabaseAction::TBaseDatabaseAction;

  TPlaylistActionOptions GetPlaylistOptions() override { return GetValue(options_); }
  void SetPlaylistOptions(TPlaylistActionOptions value) override;

 protected:
  /// The database's playlist of the hour that holds the instance's corrected clock shifted by
  /// `timeOffset` plus TimeOffset seconds (the next hour with paoNextPlaylist), prepared as the
  /// options say: EMessage when it is empty and paoErrorIfEmpty is set; with paoFixedTime its
  /// first element (or a leading dummy item) gets the slot's time of day as its fixed time.
  Ref<IPlaylist> BuildPlaylist(std::int32_t timeOffset);

  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// The database fields, then the options of "PlaylistOptions" whose Value is "on".
  void ReadFromXML(const XMLNode& xml) override;
  /// The database fields and, when any option is set, "PlaylistOptions" in member order.
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  TPlaylistActionOptions options_;
};
KES_DEFINE_CLASS(TBaseDatabasePlaylistAction)

/// Replaces the content of the target playlist with the hour playlist. Any thread.
class TDatabaseLoadPlaylistAction : public TBaseDatabasePlaylistAction {
  KES_CLASS(TDatabaseLoadPlaylistAction, TBaseDatabasePlaylistAction)
 public:
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TDatabaseLoadPlaylistAction::Class
    : ClassOf<TDatabaseLoadPlaylistAction, TBaseDatabasePlaylistAction::Class> {
  std::string GetClassDescription() const override { return Tr("Load database playlist"); }
};
KES_CLASS_FUNCS(TDatabaseLoadPlaylistAction)

/// Replaces the content of the target playlist with the hour playlist, then starts it or skips
/// to its next item. Any thread.
class TDatabaseLoadAndPlayPlaylistAction : public TBaseDatabasePlaylistAction {
  KES_CLASS(TDatabaseLoadAndPlayPlaylistAction, TBaseDatabasePlaylistAction)
 public:
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TDatabaseLoadAndPlayPlaylistAction::Class
    : ClassOf<TDatabaseLoadAndPlayPlaylistAction, TBaseDatabasePlaylistAction::Class> {
  std::string GetClassDescription() const override { return Tr("Load and play database playlist"); }
};
KES_CLASS_FUNCS(TDatabaseLoadAndPlayPlaylistAction)

/// Inserts the hour playlist where automation goes on next. Any thread.
class TDatabaseInsertPlaylistAction : public TBaseDatabasePlaylistAction {
  KES_CLASS(TDatabaseInsertPlaylistAction, TBaseDatabasePlaylistAction)
 public:
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TDatabaseInsertPlaylistAction::Class
    : ClassOf<TDatabaseInsertPlaylistAction, TBaseDatabasePlaylistAction::Class> {
  std::string GetClassDescription() const override { return Tr("Insert database playlist"); }
};
KES_CLASS_FUNCS(TDatabaseInsertPlaylistAction)

/// Inserts the hour playlist where automation goes on next, then starts it or skips to it.
/// Any thread.
class TDatabaseInsertAndPlayPlaylistAction : public TBaseDatabasePlaylistAction {
  KES_CLASS(TDatabaseInsertAndPlayPlaylistAction, TBaseDatabasePlaylistAction)
 public:
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TDatabaseInsertAndPlayPlaylistAction::Class
    : ClassOf<TDatabaseInsertAndPlayPlaylistAction, TBaseDatabasePlaylistAction::Class> {
  std::string GetClassDescription() const override { return Tr("Insert and play database playlist"); }
};
KES_CLASS_FUNCS(TDatabaseInsertAndPlayPlaylistAction)

/// Appends the hour playlist at the end of the target playlist. Any thread.
class TDatabaseAppendPlaylistAction : public TBaseDatabasePlaylistAction {
  KES_CLASS(TDatabaseAppendPlaylistAction, TBaseDatabasePlaylistAction)
 public:
  using TBaseDatabasePlaylistAction::TBaseDatabasePlaylistAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TDatabaseAppendPlaylistAction::Class
    : ClassOf<TDatabaseAppendPlaylistAction, TBaseDatabasePlaylistAction::Class> {
  std::string GetClassDescription() const override { return Tr("Append database playlist"); }
};
KES_CLASS_FUNCS(TDatabaseAppendPlaylistAction)

}  // namespace kes
