#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IDatabaseAction.h"
#include "playout/actions/DatabaseActions.h"

namespace kes {

/// An action that works on the own database; adds nothing to IDatabaseAction.
struct IDBAction : virtual IDatabaseAction {
  KES_IID("{E94D3D18-BAC4-427D-906B-E931F755716F}");
};
KES_REGISTER_INTERFACE(IDBAction);

/// Generates and stores the hour playlists of the coming hours from the templates assigned to
/// each weekday and hour. Any thread: getters under the read section, setters inside the update.
struct IDBGeneratePlaylistsAction : virtual IDBAction {
  KES_IID("{22EA6D74-934C-43C5-B3D0-50F7475FCDA9}");
  /// The number of consecutive hour slots to handle (default 1; 0 or less does nothing).
  virtual std::int32_t GetHours() = 0;
  virtual void SetHours(std::int32_t value) = 0;
  /// Start with the current hour instead of the next one.
  virtual bool GetIncludeCurrent() = 0;
  virtual void SetIncludeCurrent(bool value) = 0;
  /// Generate also hours whose playlist exists already.
  virtual bool GetOverwrite() = 0;
  virtual void SetOverwrite(bool value) = 0;
};
KES_REGISTER_INTERFACE(IDBGeneratePlaylistsAction);

/// Base of the actions on the own database. Same threading as TBaseDatabaseAction.
class TBaseDBAction : public TBaseDatabaseAction, public virtual IDBAction {
  KES_CLASS(TBaseDBAction, TBaseDatabaseAction)
 public:
  using TBaseDatabaseAction::TBaseDatabaseAction;
};
KES_DEFINE_CLASS(TBaseDBAction)

/// "GeneratePlaylists": one playlist generator per execution serves every hour of it, so earlier
/// hours count as history for later ones; each hour is stored as soon as it is made. Runs in the
/// thread that executes the action; takes the database's locks, never a playback control's.
class TDBGeneratePlaylistsAction : public TBaseDBAction, public virtual IDBGeneratePlaylistsAction {
  KES_CLASS(TDBGeneratePlaylistsAction, TBaseDBAction)
 public:
  using TBaseDBAction::TBaseDBAction;

  std::int32_t GetHours() override { return GetValue(hours_); }
  void SetHours(std::int32_t value) override;
  bool GetIncludeCurrent() override { return GetValue(includeCurrent_); }
  void SetIncludeCurrent(bool value) override;
  bool GetOverwrite() override { return GetValue(overwrite_); }
  void SetOverwrite(bool value) override;

 protected:
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// The database fields, then "Hours" (a text that is no number keeps 1), "IncludeCurrent" and
  /// "Overwrite" (set when present, whatever their text).
  void ReadFromXML(const XMLNode& xml) override;
  /// "Hours" always; "IncludeCurrent" and "Overwrite" as empty elements when set.
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;
  /// Raises "Unknown database: %s", an interface error for a database that is not the own one,
  /// or the first error of an hour; hours stored before stay stored.
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;

 private:
  std::int32_t hours_ = 1;
  bool includeCurrent_ = false;
  bool overwrite_ = false;
};
struct TDBGeneratePlaylistsAction::Class : ClassOf<TDBGeneratePlaylistsAction, TBaseDBAction::Class> {
  std::string GetClassID() const override { return "GeneratePlaylists"; }
  std::string GetClassDescription() const override { return Tr("Generate playlists"); }
};
KES_CLASS_FUNCS(TDBGeneratePlaylistsAction)

/// Whether the local wall-clock hour `slot` exists (false for the hour skipped when daylight
/// saving time begins). Any thread.
bool LocalHourExists(TDateTime slot) noexcept;

}  // namespace kes
