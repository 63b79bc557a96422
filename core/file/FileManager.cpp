/*
 * Opens files for reading from one of three places: a shared copy in memory, a shared temporary
 * copy in the cache folder, or the file itself. The TFileManager constructor reads the limits and
 * prepares that folder, and CreateFileStream then chooses the place for each open. Streams own the
 * copies through counted references, while the two registries keep raw pointers that let later
 * opens of the same name find them.
 */
#include "core/file/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/tools/FileTools.h"
#include "core/tools/MD5.h"
#include "core/tools/RandomText.h"

namespace fs = std::filesystem;

namespace kes {

namespace {

constexpr std::string_view kSection = "FileManagement";
constexpr std::string_view kCachePrefix = "Kestrova-";
// The limit in bytes must stay below 2 GiB: a larger setting is cut to the largest such value.
constexpr std::int64_t kMaxMemoryFileLimit = (std::int64_t{1} << 31) - 1;

std::string WithTrailingSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Decides what RemoveStaleCacheCopies may delete, so it is strict: the 9-character prefix, 32 hex
// digits, then the end of the name or a dot at index 41. A name with 31 digits does not match.
bool IsCacheCopyName(const std::string& name) {
  if (name.size() < kCachePrefix.size() + 32 || name.compare(0, kCachePrefix.size(), kCachePrefix) != 0)
    return false;
  for (std::size_t i = kCachePrefix.size(); i < kCachePrefix.size() + 32; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  const std::size_t rest = kCachePrefix.size() + 32;
  return rest == name.size() || name[rest] == '.';
}

/// Copies `source` into a new file `target` created exclusively (never through a link), mode 0600.
/// Answers false when `target` exists already; raises EOSError "CopyFile failed" on any other
/// failure, leaving no partial copy.
bool CopyIntoNewFile(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw EOSError("CopyFile failed");
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    // errno is saved before close, which may overwrite it.
    const bool taken = errno == EEXIST;
    ::close(in);
    if (taken) return false;
    throw EOSError("CopyFile failed");
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take less than asked: if 40000 of 65536 bytes go out, the next round sends the
    // other 25536 from buffer + 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // A delayed write error can surface only at close, so the copy counts as complete after that.
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(target.c_str());
    throw EOSError("CopyFile failed");
  }
  return true;
}

/// The process-wide registry of temporary copies: source name (exact) to entry, not owning.
struct TempFileRegistry {
  std::mutex mutex;
  std::map<std::string, TSharedTempFile*> entries;
};

TempFileRegistry& TempFiles() {
  // Never destroyed: entries may still go away while the process ends.
  static auto* registry = new TempFileRegistry;
  return *registry;
}

/// A read stream on a temporary copy; keeps the copy alive.
class TSharedTempFileStream final : public TFileReadStream {
 public:
  // The base reads the file name before `file` is moved, as bases are initialized first. On
  // destruction `file_` goes first, so the copy may be unlinked while the base still has it open,
  // which POSIX permits.
  explicit TSharedTempFileStream(Ref<TSharedTempFile> file)
      : TFileReadStream(file->GetFilename()), file_(std::move(file)) {}

 private:
  Ref<TSharedTempFile> file_;
};

}  // namespace

struct TFileManager::Registry {
  // Recursive because CreateFileStream holds it while the TSharedMemoryFileStream constructor
  // locks it again on the same thread.
  std::recursive_mutex mutex;
  std::vector<class TSharedMemoryFileStream*> streams;
};

/// A stream over a shared memory copy of a file, listed in the file manager's registry from
/// creation to destruction so later opens of the same name share the copy.
class TSharedMemoryFileStream final : public TSharedMemoryStream {
 public:
  TSharedMemoryFileStream(Ref<TSharedMemoryFile> file, std::shared_ptr<TFileManager::Registry> registry)
      : TSharedMemoryStream(file), file_(std::move(file)), registry_(std::move(registry)) {
    std::lock_guard lock(registry_->mutex);
    registry_->streams.push_back(this);
  }
  ~TSharedMemoryFileStream() override {
    std::lock_guard lock(registry_->mutex);
    std::erase(registry_->streams, this);
  }
  TSharedMemoryFileStream(const TSharedMemoryFileStream&) = delete;
  TSharedMemoryFileStream& operator=(const TSharedMemoryFileStream&) = delete;

  const Ref<TSharedMemoryFile>& File() const noexcept { return file_; }

 private:
  Ref<TSharedMemoryFile> file_;
  // Shared ownership lets a stream outlive the file manager and still remove itself from the list.
  std::shared_ptr<TFileManager::Registry> registry_;
};

TSharedMemory::TSharedMemory(TStream& stream) {
  char buffer[1 << 16];
  for (;;) {
    const std::int32_t n = stream.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    block_.insert(block_.end(), buffer, buffer + n);
  }
}

// A negative size gives an empty block; cast directly it would become a huge size_t.
TSharedMemory::TSharedMemory(std::int64_t size)
    : block_(static_cast<std::size_t>(std::max<std::int64_t>(size, 0))) {}

Ref<IKestrovaStream> TSharedMemory::GetStream() {
  return Make<TKestrovaStreamAdapter>(std::make_unique<TSharedMemoryStream>(Ref<TSharedMemory>(this)));
}

// The digest is computed once and kept, so the block must have its final content before the first
// call.
std::string TSharedMemory::GetMD5() {
  std::lock_guard lock(digestMutex_);
  if (digest_.empty()) digest_ = MD5DigestToHex(MD5OfBuffer(block_.data(), block_.size()));
  return digest_;
}

// `cacheFolder` must end in a slash, since the name is appended directly. The lock is held through
// the copy, so a second opener of the same source waits and then shares the entry. When TryAddRef
// refuses a dying entry, a new copy is made and takes over its map slot.
Ref<TSharedTempFile> TSharedTempFile::Acquire(const std::string& sourceName, const std::string& cacheFolder) {
  TempFileRegistry& registry = TempFiles();
  std::lock_guard lock(registry.mutex);
  if (auto it = registry.entries.find(sourceName); it != registry.entries.end() && it->second->TryAddRef())
    return Ref<TSharedTempFile>::Adopt(it->second);
  const std::string extension = ExtractFileExt(sourceName);
  std::string tempName;
  // A name taken by chance (or planted by someone) is drawn again.
  for (int attempt = 0;; ++attempt) {
    tempName = cacheFolder + std::string(kCachePrefix) + RandomHexText(16) + extension;
    if (CopyIntoNewFile(sourceName, tempName)) break;
    if (attempt >= 3) throw EOSError("CopyFile failed");
  }
  Ref<TSharedTempFile> entry = Make<TSharedTempFile>(sourceName, tempName);
  registry.entries[sourceName] = entry.get();
  return entry;
}

bool TSharedTempFile::IsRegisteredCopy(const std::string& fileName) {
  TempFileRegistry& registry = TempFiles();
  std::lock_guard lock(registry.mutex);
  return std::any_of(registry.entries.begin(), registry.entries.end(),
                     [&](const auto& entry) { return entry.second->tempName_ == fileName; });
}

void TSharedTempFile::BeforeDestruction() noexcept {
  TempFileRegistry& registry = TempFiles();
  {
    std::lock_guard lock(registry.mutex);
    // A newer entry for the same source may already have replaced this dying one.
    if (auto it = registry.entries.find(sourceName_); it != registry.entries.end() && it->second == this)
      registry.entries.erase(it);
  }
  ::unlink(tempName_.c_str());
}

// A relative XDG_CACHE_HOME is ignored. HOME /home/u gives /home/u/.cache/kestrova/, and an unset
// or empty HOME gives /tmp/.cache/kestrova/.
std::string DefaultCacheFolder() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
    return WithTrailingSeparator(xdg) + "kestrova/";
  const char* home = std::getenv("HOME");
  return WithTrailingSeparator(home && *home ? home : "/tmp") + ".cache/kestrova/";
}

void PrepareCacheFolder(const std::string& folder, bool enforcePrivate) {
  std::string path = folder;
  // With the trailing slash left on, parent_path of /a/b/ would be /a/b itself, and the lstat
  // below would follow a link.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw EOSError("Cannot create cache folder \"" + folder + "\": " + std::strerror(errno));
  struct stat st {};
  // stat follows links, so a configured folder may be a link to a folder; the lstat below refuses
  // one in the private case.
  if (!enforcePrivate) {
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw EOSError("Cache folder \"" + folder + "\" is not a folder");
    return;
  }
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EOSError("Cache folder \"" + folder + "\" is not a folder of its own");
  if (st.st_uid != ::geteuid()) throw EOSError("Cache folder \"" + folder + "\" belongs to another user");
  // Mode 0755 has group and other bits (0755 & 077 is 055), so it is cut to 0700; the owner's own
  // bits stay as they are.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0)
    throw EOSError("Cannot make cache folder \"" + folder + "\" private: " + std::strerror(errno));
}

void RemoveStaleCacheCopies(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsCacheCopyName(name)) continue;
    struct stat st {};
    const std::string full = it->path().string();
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // Live copies of this process are spared, since another file manager may be using the same
    // folder.
    if (!TSharedTempFile::IsRegisteredCopy(full)) ::unlink(full.c_str());
  }
}

TFileManager::TFileManager(Ref<IInstanceData> instance)
    : TMutexInstanceObject(std::move(instance)), registry_(std::make_shared<Registry>()) {
  IConfiguration& config = *Instance()->GetConfig();
  options_ =
      ReadFileManagementOptions(config, ccMain, kSection, TFileManagementOptions{fmoCacheNetworkFiles});
  enabled_ = config.ReadOnOff(ccMain, kSection, "Enabled", true);
  // The setting is in KiB: 1024 gives 1048576 bytes, 4194304 (4 GiB) is cut to 2147483647, and
  // zero or a negative value turns memory copies off.
  const std::int64_t limitKiB = config.ReadInteger(ccMain, kSection, "MemoryFileLimit", 0);
  memoryFileLimit_ = std::clamp<std::int64_t>(limitKiB * 1024, 0, kMaxMemoryFileLimit);
  const std::string configured = config.ReadString(ccMain, kSection, "CacheDirectory", "");
  cacheFolder_ = configured.empty() ? DefaultCacheFolder() : WithTrailingSeparator(configured);
  if (options_.Contains(fmoCacheNetworkFiles)) {
    try {
      // The default folder is ours alone; a configured one is the station's choice (it may be a
      // shared folder such as /tmp, whose rights are not ours to change).
      PrepareCacheFolder(cacheFolder_, configured.empty());
      RemoveStaleCacheCopies(cacheFolder_);
      cacheUsable_ = true;
    } catch (const std::exception& e) {
      // Network files are then played straight from the share.
      if (auto logger = Instance()->GetLogger()) logger->SystemLog(lcWarning, e.what());
    }
  }
}

Ref<IKestrovaStream> TFileManager::CreateFileStream(const std::string& fileName) {
  // The lock covers the whole open, so two threads asking for the same small file read it once. An
  // existing memory copy is used before the disk is touched, so a file changed meanwhile still
  // shows its old content.
  std::lock_guard lock(registry_->mutex);
  for (TSharedMemoryFileStream* open : registry_->streams)
    if (open->File()->GetFilename() == fileName)
      return Make<TKestrovaStreamAdapter>(std::make_unique<TSharedMemoryFileStream>(open->File(), registry_));
  // The file is opened first because its size decides whether it fits in memory; one exactly at
  // the limit still does.
  auto file = std::make_unique<TFileReadStream>(fileName);
  if (memoryFileLimit_ > 0 && file->GetSize() <= memoryFileLimit_) {
    auto copy = Make<TSharedMemoryFile>(*file, fileName);
    file.reset();
    return Make<TKestrovaStreamAdapter>(
        std::make_unique<TSharedMemoryFileStream>(std::move(copy), registry_));
  }
  if (options_.Contains(fmoCacheNetworkFiles) && cacheUsable_ && IsNetworkPath(fileName)) {
    // Closes the network file first; Acquire opens it again only if it has to make a new copy.
    file.reset();
    return Make<TKestrovaStreamAdapter>(
        std::make_unique<TSharedTempFileStream>(TSharedTempFile::Acquire(fileName, cacheFolder_)));
  }
  return Make<TKestrovaStreamAdapter>(std::move(file));
}

}  // namespace kes
