#include <gtest/gtest.h>

#include "core/tools/FileTools.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

namespace fs = std::filesystem;

TEST(FileTools, NamesAndExtensions) {
  EXPECT_EQ(ExtractFileNameNoExt("/music/Artist - Song.live.mp3"), "Artist - Song.live");
  EXPECT_EQ(ExtractFileNameNoExt("noext"), "noext");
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
  WriteFileAtomic(dir / "old.txt", "Caf\xE9\r\n");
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
  fs::create_directory_symlink("/etc", dir / "media/escape");
  const fs::path media = dir / "media";
  EXPECT_EQ(SafeJoin(media, "cover.jpg"), media / "cover.jpg");
  EXPECT_EQ(SafeJoin(media, "a/b.jpg"), media / "a/b.jpg");
  for (const char* bad : {"../x", "/etc/passwd", "a/../../x", "escape/passwd", ""})
    EXPECT_TRUE(SafeJoin(media, bad).empty()) << bad;
}

TEST(FileTools, ShellLinksAndFolders) {
  test::TempFolder dir;
  WriteFileAtomic(dir / "target.mp3", "x");
  fs::create_symlink(dir / "target.mp3", dir / "link.mp3");
  WriteFileAtomic(dir / "old.lnk", "not a link");
  EXPECT_EQ(ResolveShellLink(dir / "link.mp3"), fs::canonical(dir / "target.mp3"));
  EXPECT_EQ(ResolveShellLink(dir / "old.lnk"), dir / "old.lnk");
  EXPECT_EQ(ResolveShellLink(dir / "missing"), dir / "missing");
  EXPECT_EQ(GetApplicationDir().back(), '/');
  EXPECT_TRUE(FileExists(GetApplicationFile()));
  EXPECT_EQ(GetTempFolder().back(), '/');
  SetNetworkPathPredicate([](const fs::path& p) { return p.string().rfind("/net/", 0) == 0; });
  EXPECT_TRUE(IsNetworkPath("/net/share/a.mp3"));
  SetNetworkPathPredicate(nullptr);
  EXPECT_FALSE(IsNetworkPath(dir.Path()));
}

}  // namespace
}  // namespace kes
