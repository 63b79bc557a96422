/*
 * Checks the file helpers on real files, mostly in a temporary folder made for each test: names,
 * copying, reading, walking, path joining and the atomic write. The atomic write gets the most
 * attention. It fills a hidden temporary file beside the target and renames it over the target, so
 * the tests look at inode, mode, owner and leftover files as well as at the content. Root bypasses
 * permission checks, so some expectations depend on the effective user, and one test forks a child
 * that gives up root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/tools/FileTools.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

namespace fs = std::filesystem;

TEST(FileTools, NamesAndExtensions) {
  // Only the last extension goes, so a dot inside the title survives.
  EXPECT_EQ(ExtractFileNameNoExt("/music/Artist - Song.live.mp3"), "Artist - Song.live");
  EXPECT_EQ(ExtractFileNameNoExt("noext"), "noext");
  // The list may be separated by semicolons or commas, and its items may be written "mp3", ".mp3"
  // or "*.mp3"; case does not matter. A file named just "mp3" has no extension and does not match.
  EXPECT_TRUE(HasFileExtension("/a/B.MP3", ".mp3;.ogg"));
  EXPECT_TRUE(HasFileExtension("b.ogg", "mp3, ogg"));
  EXPECT_TRUE(HasFileExtension("b.flac", "*.wav;*.flac"));
  EXPECT_FALSE(HasFileExtension("b.mp3x", ".mp3"));
  EXPECT_FALSE(HasFileExtension("mp3", "mp3"));
}

TEST(FileTools, CopyChecked) {
  test::TempFolder dir;
  WriteFileAtomic(dir / "a", "one");
  WriteFileAtomic(dir / "b", "two");
  // With true as the last argument an existing target is an error and keeps its content; with
  // false it is overwritten.
  EXPECT_THROW(CopyFileChecked(dir / "a", dir / "b", true), EOSError);
  EXPECT_EQ(ReadWholeFile(dir / "b"), "two");
  CopyFileChecked(dir / "a", dir / "b", false);
  EXPECT_EQ(ReadWholeFile(dir / "b"), "one");
  try {
    CopyFileChecked(dir / "missing", dir / "c", false);
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), "CopyFile failed");
  }
}

TEST(FileTools, ReadTextFileConvertsWindows1252) {
  test::TempFolder dir;
  // A lone E9 byte followed by "\r" is not valid UTF-8, so the text is taken as Windows-1252 and
  // its é becomes C3 A9. The second file is UTF-8 already and only loses its byte order mark.
  WriteFileAtomic(dir / "old.txt", "Caf\xE9\r\n");
  // The literal is split because "C", "a" and "f" are hex digits: written together, they would
  // become part of the \xBF escape.
  WriteFileAtomic(dir / "new.txt",
                  "\xEF\xBB\xBF"
                  "Caf\xC3\xA9\r\n");
  EXPECT_EQ(ReadTextFile(dir / "old.txt"), "Caf\xC3\xA9\r\n");
  EXPECT_EQ(ReadTextFile(dir / "new.txt"), "Caf\xC3\xA9\r\n");
}

TEST(FileTools, FolderWalkInNameOrder) {
  test::TempFolder dir;
  fs::create_directories(dir / "sub/deeper");
  for (const char* f : {"b.mp3", "a.mp3", "sub/c.mp3", "sub/deeper/d.mp3"})
    WriteFileAtomic(dir / f, "x");
  // The link points back to the folder being walked, so following it would never end.
  fs::create_directory_symlink(dir.Path(), dir / "sub/loop");  // links to folders are not followed
  std::vector<std::string> seen;
  ForEachFile(dir.Path(), true, [&](const fs::path& p) {
    seen.push_back(fs::relative(p, dir.Path()).string());
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a.mp3", "b.mp3", "sub/c.mp3", "sub/deeper/d.mp3"}));
  seen.clear();
  ForEachFile(dir.Path(), true, [&](const fs::path& p) {
    seen.push_back(p.filename().string());
    // The third call returns false, which ends the whole walk and not just the current folder: the
    // fourth file is never seen.
    return seen.size() < 3;
  });
  EXPECT_EQ(seen.size(), 3u);
  seen.clear();
  ForEachFile(dir.Path(), false, [&](const fs::path& p) {
    seen.push_back(p.filename().string());
    return true;
  });
  EXPECT_EQ(seen.size(), 2u);
}

TEST(FileTools, SafeJoinStaysInsideTheFolder) {
  test::TempFolder dir;
  fs::create_directory(dir / "media");
  // "escape/passwd" looks harmless as text and leaves the folder only through this link, so
  // comparing path strings would not be enough.
  fs::create_directory_symlink("/etc", dir / "media/escape");
  const fs::path media = dir / "media";
  // The joined file need not exist: neither "cover.jpg" nor the folder "a" was created.
  EXPECT_EQ(SafeJoin(media, "cover.jpg"), media / "cover.jpg");
  EXPECT_EQ(SafeJoin(media, "a/b.jpg"), media / "a/b.jpg");
  // An empty path is the refusal, so callers must check for it before using the result.
  for (const char* bad : {"../x", "/etc/passwd", "a/../../x", "escape/passwd", ""})
    EXPECT_TRUE(SafeJoin(media, bad).empty()) << bad;
}

TEST(FileTools, ShellLinksAndFolders) {
  test::TempFolder dir;
  WriteFileAtomic(dir / "target.mp3", "x");
  fs::create_symlink(dir / "target.mp3", dir / "link.mp3");
  WriteFileAtomic(dir / "old.lnk", "not a link");
  // The expected path is made canonical too, since the temporary folder may itself lie behind a
  // link. What is not a link comes back unchanged, even if it is missing.
  EXPECT_EQ(ResolveShellLink(dir / "link.mp3"), fs::canonical(dir / "target.mp3"));
  EXPECT_EQ(ResolveShellLink(dir / "old.lnk"), dir / "old.lnk");
  EXPECT_EQ(ResolveShellLink(dir / "missing"), dir / "missing");
  EXPECT_EQ(GetApplicationDir().back(), '/');
  EXPECT_TRUE(FileExists(GetApplicationFile()));
  EXPECT_EQ(GetTempFolder().back(), '/');
  // The predicate stays set beyond this test, so it is reset below to keep it from affecting
  // others.
  SetNetworkPathPredicate([](const fs::path& p) { return p.string().rfind("/net/", 0) == 0; });
  EXPECT_TRUE(IsNetworkPath("/net/share/a.mp3"));
  SetNetworkPathPredicate(nullptr);
  EXPECT_FALSE(IsNetworkPath(dir.Path()));
}

// Follows links. On failure it records a test failure and returns a zeroed structure. The word
// `struct` is needed because a function named stat exists as well.
struct stat StatOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st;
}

TEST(FileTools, ReadWholeFileRefusesWhatIsNoRegularFileAndWhatIsTooLarge) {
  test::TempFolder dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // Reading this device would never reach an end, and opening a FIFO for reading normally blocks
  // until a writer comes. The type therefore has to be checked before any content is read.
  fs::create_symlink("/dev/zero", dir / "zero-link");
  fs::create_directory(dir / "folder");
  WriteFileAtomic(dir / "eleven", "12345678901");
  struct Case {
    const char* file;
    std::uintmax_t maxBytes;
    const char* reason;
  };
  for (const Case& c : {Case{"fifo", kMaxDocumentFileBytes, "a pipe (FIFO), not a regular file"},
                        Case{"zero-link", kMaxDocumentFileBytes, "a device, not a regular file"},
                        Case{"folder", kMaxDocumentFileBytes, "a folder, not a regular file"},
                        Case{"eleven", 10, "larger than"}}) {
    try {
      ReadWholeFile(dir / c.file, c.maxBytes);
      ADD_FAILURE() << c.file << " was read";
    } catch (const EFOpenError& e) {
      EXPECT_NE(e.Message().find("\"" + (dir / c.file).string() + "\": it is"), std::string::npos)
          << e.Message();
      EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
    }
  }
  // The limit is inclusive: eleven bytes pass with 11 and were refused with 10.
  EXPECT_EQ(ReadWholeFile(dir / "eleven", 11), "12345678901");
  EXPECT_EQ(ReadTextFile(dir / "eleven", 11), "12345678901");
  EXPECT_THROW(ReadTextFile(dir / "zero-link"), EFOpenError);
}

TEST(FileTools, AtomicWriteRefusesAReadOnlyFileAndKeepsModeAndOwnerOfAWritableOne) {
  test::TempFolder dir;
  const fs::path file = dir / "list.kxp";
  // Root passes every permission check: only a file without any write bit is refused for it.
  struct Case {
    mode_t mode;
    bool refused;
  };
  // Each round first makes the file writable again, since the previous case may have left it
  // read-only. In the first round there is no file yet and that chmod simply fails.
  for (const Case& c : {Case{0444, true}, Case{0400, true}, Case{0200, false}, Case{0640, false}}) {
    ::chmod(file.c_str(), 0644);
    WriteFileAtomic(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    // Only root can give files away. The unusual IDs show that the owner was carried over to the
    // new file and not just taken from the running process.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
    }
    const struct stat before = StatOf(file);
    if (c.refused && ::geteuid() == 0) {
      try {
        WriteFileAtomic(file, "new");
        ADD_FAILURE() << "mode " << std::oct << c.mode << " was replaced";
      } catch (const EFCreateError& e) {
        EXPECT_NE(e.Message().find("read-only"), std::string::npos) << e.Message();
      }
      EXPECT_EQ(ReadWholeFile(file), "old");
      // The same inode means that the old file is still in place, not a new one with equal
      // content.
      EXPECT_EQ(StatOf(file).st_ino, before.st_ino);
    } else if (!c.refused) {
      WriteFileAtomic(file, "new");
      EXPECT_EQ(ReadWholeFile(file), "new");
      const struct stat after = StatOf(file);
      EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
      // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
      EXPECT_EQ(after.st_mode & 07777, c.mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      if (::geteuid() == 0) {
        EXPECT_EQ(after.st_uid, 4321u);
      }
    }
  }
  // Temporary files start with a dot, so any such name left here comes from a write that did not
  // tidy up.
  std::vector<std::string> hidden;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    if (entry.path().filename().string().starts_with(".")) hidden.push_back(entry.path().filename());
  // The message is built only when the check fails, so front() is not called on an empty vector.
  EXPECT_TRUE(hidden.empty()) << hidden.front();
}

TEST(FileTools, AtomicWriteByAnotherUserFollowsTheModeBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A root-owned file in a folder that user 65534 may write: the rename would replace any of
  // them, so the mode bits that apply to that user decide.
  test::TempFolder dir;
  // The other user needs search permission on the outer folder to reach the inner one.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const fs::path folder = dir / "rw";
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const fs::path file = folder / "list.kxp";
  struct Case {
    mode_t mode;
    bool refused;
  };
  // User 65534 is neither the owner nor in the file's group, so the last digit decides: 4 refuses
  // and 6 allows.
  for (const Case& c : {Case{0444, true}, Case{0644, true}, Case{0646, false}}) {
    // Removing the file first makes root the owner again in each case; writing over it would keep
    // an earlier owner.
    fs::remove(file);
    WriteFileAtomic(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    // The child always leaves through _exit(), so it neither runs further tests nor destroys its
    // copy of `dir`, which would clean up the parent's folder. Its exit code is the result: 0
    // written, 1 refused as read-only, 2 another error, 3 user not changed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group has to change first, because after setuid() the process may no longer do it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      try {
        WriteFileAtomic(file, "new");
        ::_exit(0);
      } catch (const EFCreateError& e) {
        ::_exit(e.Message().find("read-only") != std::string::npos ? 1 : 2);
      } catch (...) {
        ::_exit(2);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.refused ? 1 : 0) << "mode " << std::oct << c.mode;
    EXPECT_EQ(ReadWholeFile(file), c.refused ? "old" : "new");
    EXPECT_EQ(StatOf(file).st_mode & 07777, c.mode);
    // Where the owner may not be kept (a user cannot give a file away), the new file is the user's.
    EXPECT_EQ(StatOf(file).st_uid, c.refused ? 0u : 65534u);
  }
}

TEST(FileTools, AtomicWriteRemovesTempFilesOfAnInterruptedSaveOfThatFileOnly) {
  test::TempFolder dir;
  WriteFileAtomic(dir / "list.kxp", "old");
  WriteFileAtomic(dir / "elsewhere", "x");
  // Only a regular file named ".list.kxp." plus exactly six letters or digits counts as a
  // leftover. The others fail on one point each: a lock, another target, a dash, a seventh
  // character or being a folder. Only ".list.kxp.aB3xYz" may go.
  for (const char* name : {".list.kxp.aB3xYz", ".list.kxp.held01", ".other.kxp.aB3xYz", ".list.kxp.a-3xYz",
                           ".list.kxp.aB3xYzz", ".list.kxp.dir123"}) {
    if (std::string_view(name) == ".list.kxp.dir123")
      fs::create_directory(dir / name);
    else
      WriteFileAtomic(dir / name, "partial");
  }
  // The name fits the pattern but it is a link, so both the link and the file behind it must
  // survive.
  fs::create_symlink(dir / "elsewhere", dir / ".list.kxp.Link12");
  // A save of the same file in progress elsewhere holds the lock on its temporary file.
  const int held = ::open((dir / ".list.kxp.held01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // An flock lock belongs to the opened file, not to the process. A second open of the same file
  // therefore meets it even here, and one process can play both savers.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  WriteFileAtomic(dir / "list.kxp", "new");
  ::close(held);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    left.push_back(entry.path().filename());
  // A directory is listed in no fixed order. Sorting is by byte value, so "Link12" comes before
  // the names in small letters.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".list.kxp.Link12", ".list.kxp.a-3xYz", ".list.kxp.aB3xYzz",
                                            ".list.kxp.dir123", ".list.kxp.held01", ".other.kxp.aB3xYz",
                                            "elsewhere", "list.kxp"}));
  EXPECT_EQ(ReadWholeFile(dir / "list.kxp"), "new");
  EXPECT_EQ(ReadWholeFile(dir / "elsewhere"), "x");
}

TEST(FileTools, AtomicWriteRefusesATargetThatIsNoRegularFile) {
  test::TempFolder dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", dir / "null-link");
  for (const char* name : {"fifo", "null-link"}) {
    // Renaming over these would put a regular file in place of the pipe or link. The checks below
    // show that both are still what they were.
    EXPECT_THROW(WriteFileAtomic(dir / name, "x"), EFCreateError) << name;
  }
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_EQ(fs::read_symlink(dir / "null-link"), "/dev/null");
}

}  // namespace
}  // namespace kes
