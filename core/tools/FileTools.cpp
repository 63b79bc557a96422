#include "core/tools/FileTools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "core/Version.h"
#include "core/tools/StringList.h"
#include "core/tools/TextTools.h"

namespace fs = std::filesystem;

namespace kes {

std::string ExtractFileNameNoExt(const fs::path& fileName) {
  return fileName.stem().string();
}

std::string ExtractFileExt(const fs::path& fileName) {
  return fileName.extension().string();
}

bool HasFileExtension(const fs::path& fileName, std::string_view extensions) {
  std::string ext = ExtractFileExt(fileName);
  if (ext.empty()) return false;
  std::string_view own = std::string_view(ext).substr(1);
  std::size_t start = 0;
  while (start <= extensions.size()) {
    std::size_t end = extensions.find_first_of(";, ", start);
    if (end == std::string_view::npos) end = extensions.size();
    std::string_view item = extensions.substr(start, end - start);
    if (!item.empty() && item.front() == '*') item.remove_prefix(1);
    if (!item.empty() && item.front() == '.') item.remove_prefix(1);
    if (!item.empty() && SameTextAscii(item, own)) return true;
    start = end + 1;
  }
  return false;
}

bool FileExists(const fs::path& fileName) {
  std::error_code ec;
  return fs::is_regular_file(fileName, ec);
}

bool DirectoryExists(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

void CopyFileChecked(const fs::path& source, const fs::path& target, bool failIfExists) {
  std::error_code ec;
  const auto options = failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
  if (!fs::copy_file(source, target, options, ec) || ec) throw EOSError("CopyFile failed");
}

namespace {

/// Unlinks the temporary file unless released (after a successful rename).
struct TempFileGuard {
  std::string path;
  int fd = -1;
  ~TempFileGuard() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

void WriteAll(int fd, std::string_view data, const std::string& what) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFCreateError("Cannot write file \"" + what + "\": " + std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

/// Whether the mode bits of `st` let this process write the file. Root passes every permission
/// check, so the bits themselves decide: a file without any write bit was made read-only on
/// purpose, and replacing it by a rename would go round that silently.
bool ModeAllowsWriting(const struct stat& st) {
  const uid_t euid = ::geteuid();
  if (euid == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  if (st.st_uid == euid) return (st.st_mode & S_IWUSR) != 0;
  bool inGroup = st.st_gid == ::getegid();
  if (!inGroup) {
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) == count)
      inGroup = std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
  }
  return (st.st_mode & (inGroup ? S_IWGRP : S_IWOTH)) != 0;
}

/// True for "<prefix>" followed by the six letters or digits mkstemp puts for "XXXXXX".
bool IsOwnTempName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

/// Removes temporary files of an earlier write of `fileName` that was killed before its rename.
/// A write in progress holds its temporary file's lock, so its file is left alone; links and
/// anything but regular files are never touched. Failures are ignored (the write goes on).
void RemoveStaleTempFiles(const fs::path& folder, const std::string& fileName) {
  const std::string prefix = "." + fileName + ".";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir))
    if (IsOwnTempName(entry->d_name, prefix)) candidates.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : candidates) {
    const std::string path = (folder / name).string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Still the file that was checked (not replaced in between): then it is unlinked.
      struct stat now {};
      if (::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
        ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace

void WriteFileAtomic(const fs::path& fileName, std::string_view bytes,
                     const TBeforeRenameHook& beforeRename) {
  const std::string target = fileName.string();
  const fs::path folder = fileName.parent_path().empty() ? fs::path(".") : fileName.parent_path();
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    if (!S_ISREG(old.st_mode))
      throw EFCreateError("Cannot write file \"" + target + "\": it is " + FileKind(old.st_mode));
    if (!ModeAllowsWriting(old))
      throw EFCreateError("Cannot write file \"" + target + "\": the file is read-only");
  }
  RemoveStaleTempFiles(folder, fileName.filename().string());
  TempFileGuard temp;
  std::string pattern = (folder / ("." + fileName.filename().string() + ".XXXXXX")).string();
  temp.fd = ::mkstemp(pattern.data());
  if (temp.fd < 0) throw EFCreateError("Cannot create file \"" + target + "\": " + std::strerror(errno));
  temp.path = pattern;
  // Marks the file as being written, so that a concurrent save of the same file leaves it alone
  // (the lock goes with the close, just before the rename).
  ::flock(temp.fd, LOCK_EX | LOCK_NB);
  if (exists) {
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits. A process
    // that may not give the file away keeps at least the group where it belongs to it.
    if (::fchown(temp.fd, old.st_uid, old.st_gid) != 0 &&
        ::fchown(temp.fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Neither is allowed: the file belongs to the process, as a new file would.
    }
  }
  const mode_t mode = exists ? (old.st_mode & 07777) : 0644;
  if (::fchmod(temp.fd, mode) != 0)
    throw EFCreateError("Cannot create file \"" + target + "\": " + std::strerror(errno));
  WriteAll(temp.fd, bytes, target);
  if (::fsync(temp.fd) != 0)
    throw EFCreateError("Cannot write file \"" + target + "\": " + std::strerror(errno));
  // Closed before the rename: a file system that reports a failed write only at close (NFS)
  // must not have its file put in place.
  const int fd = std::exchange(temp.fd, -1);
  if (::close(fd) != 0) throw EFCreateError("Cannot write file \"" + target + "\": " + std::strerror(errno));
  if (beforeRename) beforeRename(temp.path, fileName);
  if (::rename(temp.path.c_str(), target.c_str()) != 0)
    throw EFCreateError("Cannot replace file \"" + target + "\": " + std::strerror(errno));
  temp.path.clear();
  // Make the rename itself durable.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

std::string ReadWholeFile(const fs::path& fileName, std::uintmax_t maxBytes) {
  const std::string name = fileName.string();
  // Non-blocking, so that opening a FIFO does not wait for a writer; the check below refuses it.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + name + "\": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw EFOpenError("Cannot read file \"" + name + "\": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw EFOpenError("Cannot read file \"" + name + "\": it is " + FileKind(st.st_mode) +
                      ", not a regular file");
  const auto tooLarge = [&] {
    return EFOpenError("Cannot read file \"" + name + "\": it is larger than " +
                       std::to_string(maxBytes >> 20) + " MB, more than such a file can hold");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) throw tooLarge();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EFOpenError("Cannot read file \"" + name + "\": " + std::strerror(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same limit.
    if (bytes.size() > maxBytes) throw tooLarge();
  }
  return bytes;
}

std::string ReadTextFile(const fs::path& fileName, std::uintmax_t maxBytes) {
  return TextFileBytesToUtf8(ReadWholeFile(fileName, maxBytes));
}

void ForEachFile(const fs::path& folder, bool recursive, const std::function<bool(const fs::path&)>& visit) {
  std::error_code ec;
  std::vector<fs::path> files, folders;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    const auto status = it->symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(status)) {
      folders.push_back(it->path());
    } else if (fs::is_regular_file(it->status(sec)) && !sec) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  bool go = true;
  auto walk = [&](const fs::path& sub) {
    ForEachFile(sub, true, [&](const fs::path& f) { return go = visit(f); });
  };
  for (const auto& f : files)
    if (!(go = visit(f))) return;
  if (!recursive) return;
  for (const auto& sub : folders) {
    walk(sub);
    if (!go) return;
  }
}

fs::path SafeJoin(const fs::path& folder, const fs::path& name) {
  if (name.empty() || name.is_absolute() || name.has_root_name() || name.has_root_directory()) return {};
  for (const auto& part : name)
    if (part == "..") return {};
  const fs::path joined = folder / name;
  // A symbolic link inside the folder may still point outside it.
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return {};
  const fs::path real = fs::weakly_canonical(joined, ec);
  if (ec) return {};
  auto b = base.begin(), r = real.begin();
  for (; b != base.end(); ++b, ++r)
    if (r == real.end() || *b != *r) {
      if (b->empty()) break;  // the trailing empty part of a folder written with "/"
      return {};
    }
  return joined;
}

std::string GetTempFolder() {
  std::string dir;
  if (const char* t = std::getenv("TMPDIR"); t && *t)
    dir = t;
  else
    dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

fs::path GetApplicationFile() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

std::string GetApplicationDir() {
  std::string dir = GetApplicationFile().parent_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

fs::path ResolveShellLink(const fs::path& fileName) {
  std::error_code ec;
  if (!fs::is_symlink(fileName, ec)) return fileName;
  fs::path target = fs::canonical(fileName, ec);
  return ec ? fileName : target;
}

namespace {

bool SystemIsNetworkPath(const fs::path& fileName) {
  struct statfs s {};
  fs::path probe = fileName;
  // A file that does not exist yet is judged by its nearest existing folder.
  while (::statfs(probe.c_str(), &s) != 0) {
    if (!probe.has_parent_path() || probe.parent_path() == probe) return false;
    probe = probe.parent_path();
  }
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0x6969UL:      // NFS
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x517BUL:      // SMB
    case 0x65735546UL:  // FUSE (sshfs, gvfs, ...)
    case 0x00C36400UL:  // Ceph
    case 0x564C:        // NCP
    case 0x6B414653UL:  // AFS
    case 0x01021997UL:  // 9P
      return true;
    default:
      return false;
  }
}

std::mutex gHookMutex;
std::function<bool(const fs::path&)> gNetworkPredicate;
TVersionSource gVersionSource;

}  // namespace

bool IsNetworkPath(const fs::path& fileName) {
  std::function<bool(const fs::path&)> predicate;
  {
    std::lock_guard lock(gHookMutex);
    predicate = gNetworkPredicate;
  }
  return predicate ? predicate(fileName) : SystemIsNetworkPath(fileName);
}

void SetNetworkPathPredicate(std::function<bool(const fs::path&)> predicate) {
  std::lock_guard lock(gHookMutex);
  gNetworkPredicate = std::move(predicate);
}

void SetVersionSource(TVersionSource source) {
  std::lock_guard lock(gHookMutex);
  gVersionSource = std::move(source);
}

bool GetFileVersionNumbers(int& major, int& minor, int& release, int& build) {
  TVersionSource source;
  {
    std::lock_guard lock(gHookMutex);
    source = gVersionSource;
  }
  TVersionNumbers v;
  if (source) {
    if (!source(v)) return false;
  } else {
    v = {version::kMajor, version::kMinor, version::kRelease, version::kBuild};
  }
  major = v.major;
  minor = v.minor;
  release = v.release;
  build = v.build;
  return true;
}

std::string GetVersionString(bool withBuild, bool withRelease) {
  int major = 0, minor = 0, release = 0, build = 0;
  if (!GetFileVersionNumbers(major, minor, release, build)) return "???";
  std::string s = std::to_string(major) + "." + std::to_string(minor);
  if (withRelease) {
    s += "." + std::to_string(release);
    if (withBuild) s += " Build " + std::to_string(build);
  }
  return s;
}

}  // namespace kes
