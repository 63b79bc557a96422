/*
 * Fills the coming hours of a station with playlists made from the templates assigned to each
 * weekday and hour. DoExecute first loads template names and assignments under one read section,
 * then walks hour by hour, skipping hours that do not exist locally, already have a playlist or
 * have no template, and generates and saves the rest. Slots are day numbers with the hour as a
 * fraction, rounded again after each step so that they match the stored ones. The remaining
 * methods keep the three settings and copy, read and write them.
 */
#include "DB/own/DBActions.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>

#include "DB/base/SqlVariant.h"
#include "DB/own/PlaylistGenerator.h"
#include "core/interfaces/IKestrovaDB.h"
#include "core/interfaces/ILogger.h"
#include "core/object/Mutex.h"
#include "core/tools/XmlTools.h"
#include "core/types/DateTimeFormat.h"
#include "platform/sql/Sql.h"

namespace kes {

namespace {

constexpr std::uint32_t kAllChangeFlags = 0xFFFFFFFFu;
constexpr double kHoursPerDay = 24.0;

/// `slot` on the exact double nearest its whole hour, so repeated additions never drift.
TDateTime WholeHour(TDateTime slot) {
  // For 01:00 on day 45000 the product is about 1080001; rounding removes the error of earlier
  // additions before the division.
  return TDateTime(std::round(slot.Value * kHoursPerDay) / kHoursPerDay);
}

}  // namespace

bool LocalHourExists(TDateTime slot) noexcept {
  const TDateParts date = DecodeDate(slot);
  const TTimeParts time = DecodeTime(slot);
  std::tm parts{};
  parts.tm_year = date.Year - 1900;
  parts.tm_mon = date.Month - 1;
  parts.tm_mday = date.Day;
  parts.tm_hour = time.Hour;
  // The middle of the hour is tested. If clocks jump from 02:00 to 03:00, 02:30 comes back with
  // another hour and the result is false; after a jump of only 30 minutes, 02:30 is a real time
  // and the hour counts.
  parts.tm_min = 30;
  // A negative value lets the C library decide whether daylight saving time applies.
  parts.tm_isdst = -1;
  // A time mktime cannot convert is taken as existing, so the hour is not dropped.
  if (std::mktime(&parts) == static_cast<std::time_t>(-1)) return true;
  // A time in the gap comes back moved by the shift.
  return parts.tm_hour == time.Hour && parts.tm_mday == date.Day;
}

void TDBGeneratePlaylistsAction::SetHours(std::int32_t value) {
  SetValue(hours_, value, kAllChangeFlags);
}

void TDBGeneratePlaylistsAction::SetIncludeCurrent(bool value) {
  SetValue(includeCurrent_, value, kAllChangeFlags);
}

void TDBGeneratePlaylistsAction::SetOverwrite(bool value) {
  SetValue(overwrite_, value, kAllChangeFlags);
}

void TDBGeneratePlaylistsAction::AssignFrom(const Ref<IPersistentListItem>& item) {
  TBaseDBAction::AssignFrom(item);
  // An item of another action type gives only its base fields; the three settings here then stay
  // as they are.
  if (Ref<IDBGeneratePlaylistsAction> other = Query<IDBGeneratePlaylistsAction>(item)) {
    if (other.get() == static_cast<IDBGeneratePlaylistsAction*>(this)) return;
    hours_ = other->GetHours();
    includeCurrent_ = other->GetIncludeCurrent();
    overwrite_ = other->GetOverwrite();
  }
}

void TDBGeneratePlaylistsAction::ReadFromXML(const XMLNode& xml) {
  TBaseDBAction::ReadFromXML(xml);
  // Reset first, because WriteToXML leaves out flags that are off; without this, an object read a
  // second time would keep an old true.
  hours_ = 1;
  includeCurrent_ = false;
  overwrite_ = false;
  for (const XMLNode& child : xml.ChildNodes()) {
    const std::string name = child.NodeName();
    if (name == "Hours") {
      const std::string text = child.Text();
      char* end = nullptr;
      const long long value = std::strtoll(text.c_str(), &end, 10);
      // The whole text must be a number: "12x" stops at the x and keeps 1. A number too large for
      // long long is clamped by strtoll and then fails the range test.
      if (!text.empty() && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX)
        hours_ = static_cast<std::int32_t>(value);
    } else if (name == "IncludeCurrent") {
      includeCurrent_ = true;
    } else if (name == "Overwrite") {
      overwrite_ = true;
    }
  }
}

XMLNode TDBGeneratePlaylistsAction::WriteToXML(const Ref<IXMLDocument>& document) {
  XMLNode element = TBaseDBAction::WriteToXML(document);
  AddXMLTextElement(element, "Hours", std::to_string(hours_));
  if (includeCurrent_) AddXMLTextElement(element, "IncludeCurrent", "");
  if (overwrite_) AddXMLTextElement(element, "Overwrite", "");
  return element;
}

void TDBGeneratePlaylistsAction::DoExecute(std::int32_t, std::int32_t timeOffset) {
  // Copied once, so the loop bound stays fixed while the action runs.
  const std::int32_t hours = hours_;
  if (hours == 0) return;
  Ref<IKestrovaDB> database = As<IKestrovaDB>(GetDatabase());
  Ref<ILogger> logger = Instance()->GetLogger();
  auto log = [&](TLogCategory category, const std::string& text) {
    if (logger) logger->SystemLog(category, text);
  };
  std::map<std::int32_t, std::string> names;
  // Indexed by weekday and hour, both from 0. Cells start at 0, which means no template.
  std::array<std::array<std::int32_t, 24>, 7> assignment{};
  std::shared_ptr<sql::Connection> connection;
  std::unique_ptr<sql::PreparedStatement> exists;
  {
    // Names and assignments are read in the same section so that they fit together; it ends before
    // any playlist is generated.
    ReadGuard<IKestrovaDB> read(*database);
    connection = database->GetConnection();
    sql::ResultSet templates =
        connection->CreateStatement()->ExecuteQuery("SELECT idx, name FROM templates ORDER BY name");
    while (templates.Next())
      names[templates.GetInt(1)] = templates.IsNull(2) ? std::string() : templates.GetString(2);
    auto cells = connection->PrepareStatement(
        "SELECT DISTINCT ta.weekday, ta.hour, ta.template FROM template_assignment ta JOIN templates t ON "
        "t.idx=ta.template WHERE ta.station=?");
    cells->SetLong(1, database->GetStation());
    sql::ResultSet rows = cells->ExecuteQueryPrepared();
    while (rows.Next()) {
      const std::int32_t weekday = rows.GetInt(1);
      const std::int32_t hour = rows.GetInt(2);
      // Keeps rows with values outside the table from writing past the array.
      if (weekday < 1 || weekday > 7 || hour < 0 || hour > 23) continue;
      assignment[weekday - 1][hour] = rows.GetInt(3);
    }
    // Prepared once with the station bound; each pass sets only the slot. With overwrite on it
    // stays null, which turns the check off.
    if (!overwrite_) {
      exists = connection->PrepareStatement("SELECT item FROM playlist WHERE station=? AND slot=?");
      exists->SetLong(1, database->GetStation());
    }
  }
  TDateTime slot = WholeHour(StartOfTheHour(ShiftedNow(timeOffset)));
  // At 14:20 with no offset the first slot is 14:00 with the current hour included, otherwise
  // 15:00.
  if (!includeCurrent_) slot = WholeHour(slot + 1.0 / kHoursPerDay);
  const std::string caption = database->GetCaption();
  log(TLogCategory::lcInfo, TrFormat("%s: Initializing Mini Scheduler", {caption}));
  TDBPlaylistGenerator generator(Instance(), slot, database);
  // A skipped hour still uses up one of the requested hours, since continue also runs the step.
  for (std::int32_t i = 0; i < hours; ++i, slot = WholeHour(slot + 1.0 / kHoursPerDay)) {
    if (DecodeTime(slot).Hour == 0) slot = TDateTime(std::round(slot.Value));
    // The hour skipped when daylight saving time begins has no playlist.
    if (!LocalHourExists(slot)) continue;
    const std::string text = FormatDateTime("ddddd t", slot);
    if (exists) {
      // Held only for the lookup; it is released before generating and saving.
      ReadGuard<IKestrovaDB> read(*database);
      exists->SetValue(2, ToSqlTimestamp(slot));
      sql::ResultSet found = exists->ExecuteQueryPrepared();
      if (found.Next()) {
        log(TLogCategory::lcInfo, TrFormat("%s: Playlist for %s already exists, skipping", {caption, text}));
        continue;
      }
    }
    // ISO weekdays run from 1 for Monday, so Wednesday 15:00 reads assignment[2][15].
    const std::int32_t templateID = assignment[DayOfTheWeekISO(slot) - 1][DecodeTime(slot).Hour];
    if (templateID <= 0) continue;
    log(TLogCategory::lcInfo,
        TrFormat("%s: Generating playlist for %s with template \"%s\"", {caption, text, names[templateID]}));
    Ref<IStrings> warnings;
    Ref<IPlaylist> playlist;
    generator.Generate(templateID, warnings, playlist, slot);
    // Warnings do not stop the hour: they are logged, then the playlist is saved.
    for (int w = 0; w < warnings->GetCount(); ++w)
      log(TLogCategory::lcWarning, warnings->GetItem(w));
    database->SavePlaylist(slot, playlist);
  }
}

}  // namespace kes
