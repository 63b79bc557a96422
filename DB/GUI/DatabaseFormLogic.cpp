/*
 * Turns dialog texts into settings, words the schema verdict, and creates and queries database
 * files through the SQL layer. The longest path is CreateLiteDatabaseFile: it reserves a temporary
 * file, opens it through LiteConnectionMaker, runs the setup routine, closes the connection and
 * renames the file over the target. Nothing is kept between calls except the constant list of
 * modes, and failures of file or SQL work leave as exceptions.
 */
#include "DB/GUI/DatabaseFormLogic.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/i18n/Translation.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/object/Exceptions.h"
#include "core/tools/Placeholders.h"
#include "platform/sql/Sql.h"

namespace kes {

const std::vector<std::string>& SynchronousModes() {
  static const std::vector<std::string> modes{"", "OFF", "NORMAL", "FULL"};
  return modes;
}

// With `current` 80, " 8080 " gives 8080, while "80x" leaves `ptr` short of `end`, "70000" is out
// of range and "99999999999" overflows into `ec`, so these three give 80.
std::int32_t PortFromText(std::string_view text, std::int32_t current) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < 0 || value > 65535) return current;
  return value;
}

std::vector<std::string> RegisteredSqlProtocols() {
  std::vector<std::string> protocols;
  // Duplicates stay in: a protocol that two drivers name is listed twice.
  for (const std::shared_ptr<sql::Driver>& driver : sql::DriverManager::Default().GetDrivers())
    for (const std::string& protocol : driver->GetSupportedProtocols())
      protocols.push_back(protocol);
  return protocols;
}

// `instance` must not be null, since its clock is read here; the pattern is expanded with no
// playlist item.
std::string PlaylistPatternSample(std::string_view pattern, const Ref<IInstanceData>& instance) {
  return ExpandPlaceholders(pattern, instance, Ref<IPlaylistItem>(), TTimeValue(), instance->FakeNow(), "");
}

bool LiteOkEnabled(std::string_view filename) {
  return !filename.empty();
}

SchemaCheck CheckSchemaVersion(int version) {
  if (version == kRequiredSchemaVersion) return {Tr("Your database schema is up to date."), false};
  // Only an older schema enables the upgrade: if 12 were required, 11 would enable it and 13 would
  // only be reported.
  if (version < kRequiredSchemaVersion) return {Tr("Your database schema needs to be upgraded."), true};
  return {Tr("This software version is too old for database schema. Please upgrade the Kestrova software."),
          false};
}

TSetupConnectionMaker LiteConnectionMaker(std::string filename) {
  // The lambda owns its copy of the name, so it can run later and on another thread than its
  // maker.
  return [filename = std::move(filename)] {
    std::shared_ptr<sql::Connection> connection =
        sql::DriverManager::Default().GetConnection("zdbc:sqlite-3:" + filename);
    connection->SetAutoCommit(true);
    return connection;
  };
}

namespace {

// The error_code overload reports a failed removal without throwing, so cleanup of a missing file
// passes silently.
void RemoveQuietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

/// SQLite's side files of a database file.
void RemoveSideFiles(const std::filesystem::path& database) {
  for (const char* suffix : {"-journal", "-wal", "-shm"})
    RemoveQuietly(database.string() + suffix);
}

}  // namespace

std::string CreateLiteDatabaseFile(const std::filesystem::path& target, const TSetupRoutine& setup) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp writes the chosen name into `pattern` itself, which is why `temp` is read from it
  // afterwards.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    throw EFCreateError("Cannot create file \"" + target.string() + "\": " + std::strerror(errno));
  }
  // The new file takes the old one's mode, owner and group where the process may set them
  // (the playout and the database application may run as different users of one group); a
  // new name gets the mode a plainly created file would get.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    ::fchmod(fd, old.st_mode & 07777);
    // Without the right to change the owner, the second call still tries the group; -1 leaves the
    // owner alone.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  } else {
    // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives mode
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  ::close(fd);
  const std::filesystem::path temp = pattern;
  try {
    std::string id;
    {
      std::shared_ptr<sql::Connection> connection = LiteConnectionMaker(temp.string())();
      id = setup ? setup(*connection) : SetupDatabase(*connection, "lite");
      connection->Close();
    }
    // Must come before the rename, so that the new file never stands beside the old journal.
    RemoveSideFiles(target);
    std::filesystem::rename(temp, target);
    RemoveSideFiles(temp);
    return id;
  } catch (...) {
    RemoveQuietly(temp);
    RemoveSideFiles(temp);
    throw;
  }
}

std::string ReadDatabaseID(sql::Connection& connection) {
  sql::ResultSet rs =
      connection.CreateStatement()->ExecuteQuery("SELECT value FROM config WHERE name='dbid'");
  if (!rs.Next()) throw Exception(Tr("Database ID not found in config table."));
  return rs.GetString(1);
}

}  // namespace kes
