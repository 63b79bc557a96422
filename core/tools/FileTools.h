#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/object/Exceptions.h"

namespace kes {

/// The file name without folder and extension ("/a/b.tar.mp3" gives "b.tar").
std::string ExtractFileNameNoExt(const std::filesystem::path& fileName);
/// The extension with its dot, as written ("" when none).
std::string ExtractFileExt(const std::filesystem::path& fileName);
/// True when the file's extension is one of `extensions`, a list such as ".mp3;.ogg" or
/// "mp3,ogg" (dots optional, ASCII case ignored).
bool HasFileExtension(const std::filesystem::path& fileName, std::string_view extensions);

bool FileExists(const std::filesystem::path& fileName);
bool DirectoryExists(const std::filesystem::path& folder);
/// Copies a file; raises EOSError "CopyFile failed" when it cannot (also when the target exists
/// and `failIfExists` is set).
void CopyFileChecked(const std::filesystem::path& source, const std::filesystem::path& target,
                     bool failIfExists);
/// Called after the temporary file is complete and synced, before it is renamed over the target;
/// a throw aborts the write (tests inject failures here).
using TBeforeRenameHook =
    std::function<void(const std::filesystem::path& tempFile, const std::filesystem::path& target)>;
/// Writes `bytes` to a temporary file ".<name>.XXXXXX" in the target's folder, flushes it to
/// disk, renames it over `fileName` and syncs the folder. An existing target keeps its mode and,
/// where the process may set them, its owner and group; a new file gets rw-r--r--. A target that
/// is not a regular file, or whose mode bits give the process no write permission (for root: no
/// write bit at all), is refused with the reason, since renaming would replace it silently.
/// Temporary files of that pattern left by an interrupted earlier save of the same file (no
/// process holds their lock) are removed first. The old file stays untouched and no temporary
/// file remains when anything fails (raises EFCreateError).
void WriteFileAtomic(const std::filesystem::path& fileName, std::string_view bytes,
                     const TBeforeRenameHook& beforeRename = nullptr);

/// The largest settings (INI) file read: settings files are a few kB, so anything near this is
/// not one. Larger files are refused rather than read into memory.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = std::uintmax_t{32} << 20;
/// The largest document read whole (playlists, desktops, event lists, other XML and text files):
/// about 250,000 playlist items, far more than any station keeps in one file.
inline constexpr std::uintmax_t kMaxDocumentFileBytes = std::uintmax_t{256} << 20;
/// The bytes of a regular file of at most `maxBytes`. Anything else (a folder, a FIFO, a device
/// such as /dev/zero, also through a link) is refused without blocking, as is a larger file;
/// raises EFOpenError naming the file and the reason.
std::string ReadWholeFile(const std::filesystem::path& fileName,
                          std::uintmax_t maxBytes = kMaxDocumentFileBytes);
/// A text file as UTF-8 (read as ReadWholeFile): a UTF-8 byte-order mark is dropped, UTF-16 with a
/// byte-order mark (either order) is converted; other text that is not valid UTF-8 is read as
/// Windows-1252.
std::string ReadTextFile(const std::filesystem::path& fileName,
                         std::uintmax_t maxBytes = kMaxDocumentFileBytes);

/// Calls `visit` for every regular file under `folder` (recursively when asked), in name
/// order per folder. Unreadable sub-folders are skipped; symbolic links to folders are not
/// followed. `visit` answers false to stop the walk.
void ForEachFile(const std::filesystem::path& folder, bool recursive,
                 const std::function<bool(const std::filesystem::path&)>& visit);
/// `name` (from a tag, a playlist or the network) joined to `folder`, or empty when it would
/// leave the folder (absolute names, "..", or a link pointing outside).
std::filesystem::path SafeJoin(const std::filesystem::path& folder, const std::filesystem::path& name);

/// The folder for temporary files ($TMPDIR, else /tmp), with a trailing "/".
std::string GetTempFolder();
/// The folder of the program file, with a trailing "/".
std::string GetApplicationDir();
/// The program file's full path as the system reports it (/proc/self/exe).
std::filesystem::path GetApplicationFile();
/// Shortcuts on Linux are symbolic links: their target; any other file (a Windows .lnk too) is
/// returned unchanged. Never raises.
std::filesystem::path ResolveShellLink(const std::filesystem::path& fileName);

/// Whether a path lies on a network file system (NFS, CIFS/SMB, FUSE, Ceph, ...), from
/// statfs(). Tests install their own predicate; null restores the system's.
bool IsNetworkPath(const std::filesystem::path& fileName);
void SetNetworkPathPredicate(std::function<bool(const std::filesystem::path&)> predicate);

/// The four numbers of the program's version (from the build's project version).
struct TVersionNumbers {
  int major = 0, minor = 0, release = 0, build = 0;
};
/// Where the version comes from: the generated version header by default; tests install a
/// source answering false to act as a program without a version.
using TVersionSource = std::function<bool(TVersionNumbers&)>;
void SetVersionSource(TVersionSource source);
bool GetFileVersionNumbers(int& major, int& minor, int& release, int& build);
/// "%d.%d", with ".%d" of the release when asked and then " Build %d" when the build is asked
/// too; "???" when there is no version.
std::string GetVersionString(bool withBuild = false, bool withRelease = false);

}  // namespace kes
