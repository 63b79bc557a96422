/*
 * Writes log lines for started and stopped items to a text file whose name and contents are
 * placeholder patterns. The derived class picks the pattern for the event and passes it to
 * WriteEntry in the base class, which expands name and line and then either replaces the file or
 * appends to it. The patterns and the overwrite switch are fields loaded from and saved to one
 * configuration section, with each class handling its own keys after calling its base. Write
 * errors leave as exceptions for the caller to handle.
 */
#include "core/log/FileLogInterface.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/tools/FileTools.h"
#include "core/tools/Placeholders.h"

namespace kes {

namespace {

[[noreturn]] void RaiseWriteError(const std::string& fileName, int error) {
  throw EFCreateError(
      TrFormat("Cannot write log file \"%s\": %s", {fileName, std::generic_category().message(error)}));
}

// One append with O_APPEND, so lines of other writers of the same file are never overwritten;
// a short write, a failed write or a failed close raises.
void AppendLine(const std::string& fileName, const std::string& line) {
  // The file is opened and closed for each line, so one that was renamed or deleted in between is
  // created again by the next entry. A missing folder is not created and raises.
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) RaiseWriteError(fileName, errno);
  std::size_t done = 0;
  while (done < line.size()) {
    // A write may take only part of the line: if 10 of 25 bytes went out, the next round sends the
    // remaining 15 from offset 10. An interrupted call is repeated from the same offset.
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is saved before close, which may change errno. A write of 0 bytes sets no errno,
      // so EIO is reported for it.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      RaiseWriteError(fileName, error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // append.
  if (::close(fd) != 0) RaiseWriteError(fileName, errno);
}

}  // namespace

TBaseFileLogInterface::TBaseFileLogInterface(Ref<IInstanceData> instance)
    : TBaseLogInterface(std::move(instance)) {}

std::string TBaseFileLogInterface::GetFilename() {
  return GetValue(filename_);
}

void TBaseFileLogInterface::SetFilename(const std::string& value) {
  SetValue(filename_, value, kLogInterfaceAllChanges);
}

bool TBaseFileLogInterface::GetOverwrite() {
  return GetValue(overwrite_);
}

void TBaseFileLogInterface::SetOverwrite(bool value) {
  SetValue(overwrite_, value, kLogInterfaceAllChanges);
}

void TBaseFileLogInterface::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseLogInterface::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  // Missing keys load as an empty name and as append mode. An empty name is accepted here and
  // raises only when an entry is written.
  SetValue(filename_, config->ReadString(category, section, "Filename", ""), kLogInterfaceAllChanges);
  SetValue(overwrite_, config->ReadOnOff(category, section, "Overwrite", false), kLogInterfaceAllChanges);
}

void TBaseFileLogInterface::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseLogInterface::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "Filename", filename_);
  config->WriteOnOff(category, section, "Overwrite", overwrite_);
}

void TBaseFileLogInterface::WriteEntry(const std::string& format, const Ref<IPlaylistItem>& item,
                                       const std::string& uniqueID, TTimeValue duration) {
  // The time is taken once for both expansions, so the file name and the line agree even when an
  // entry falls on midnight.
  const TDateTime time = Instance()->FakeNow();
  const std::string fileName =
      ExpandPlaceholdersForFileName(filename_, Instance(), item, duration, time, uniqueID);
  const std::string line = ExpandPlaceholders(format, Instance(), item, duration, time, uniqueID) + "\r\n";
  // A pattern that expands to nothing is reported as a missing file, before either way of writing
  // is tried.
  if (fileName.empty()) RaiseWriteError(fileName, ENOENT);
  if (overwrite_) {
    // Programs reading a now-playing file see the previous entry or the new one, never an
    // empty file.
    WriteFileAtomic(fileName, line);
  } else {
    AppendLine(fileName, line);
  }
}

TFileLogInterface::TFileLogInterface(Ref<IInstanceData> instance)
    : TBaseFileLogInterface(std::move(instance)) {}

std::string TFileLogInterface::Class::GetClassDescription() const {
  return Tr("Log file");
}

std::string TFileLogInterface::GetStartFormat() {
  return GetValue(startFormat_);
}

void TFileLogInterface::SetStartFormat(const std::string& value) {
  SetValue(startFormat_, value, kLogInterfaceAllChanges);
}

std::string TFileLogInterface::GetStopFormat() {
  return GetValue(stopFormat_);
}

void TFileLogInterface::SetStopFormat(const std::string& value) {
  SetValue(stopFormat_, value, kLogInterfaceAllChanges);
}

void TFileLogInterface::DoStartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) {
  // The duration is not known yet at the start, so placeholders are expanded with 0.
  if (!startFormat_.empty()) WriteEntry(startFormat_, item, uniqueID, 0);
}

void TFileLogInterface::DoStopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID,
                                  TTimeValue duration) {
  if (!stopFormat_.empty()) WriteEntry(stopFormat_, item, uniqueID, duration);
}

void TFileLogInterface::DoLoadConfig(const std::string& category, const std::string& section) {
  // The base reads Filename and Overwrite from the same section, so one section describes the
  // whole interface.
  TBaseFileLogInterface::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetValue(startFormat_, config->ReadString(category, section, "StartFormat", ""), kLogInterfaceAllChanges);
  SetValue(stopFormat_, config->ReadString(category, section, "StopFormat", ""), kLogInterfaceAllChanges);
}

void TFileLogInterface::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseFileLogInterface::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "StartFormat", startFormat_);
  config->WriteString(category, section, "StopFormat", stopFormat_);
}

std::string TFileLogInterface::DoGetCaption() {
  // Shows the pattern as configured, not an expanded name. Filename() takes no lock, so the caller
  // must already hold the object's section.
  return TrFormat("Log file (%s)", {Filename()});
}

}  // namespace kes
