/*
 * Checks how opened audio files are served: straight from disk, from a shared memory copy when
 * they fit the limit, or from a temporary copy in a cache folder when they lie on a network share.
 * Settings go into the instance's configuration before a manager is made, because the tests expect
 * a new manager to pick them up. Sharing is made visible by changing or deleting the source while
 * a stream is open and then reading again. The last tests use the shared copies directly, without
 * a manager.
 */
#include "core/file/FileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/tools/FileTools.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// The stream is a temporary that closes at the end of the statement, so the content is in the file
// before the next call opens it.
void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
}

// Rewinds first, so the result is the whole content wherever the stream stood; afterwards the
// stream stands at its end.
std::string ReadAll(const Ref<IKestrovaStream>& stream) {
  std::string text;
  stream->Seek(0, soBeginning);
  char buffer[4096];
  for (std::int32_t n; (n = stream->Read(buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  return text;
}

// With an error code instead of an exception, a folder that does not exist gives an empty list.
// Tests can therefore ask before anything has created the cache.
std::vector<std::string> CacheCopies(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  return names;
}

class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = test::MakeTestInstance();
    cache_ = folder_.File("cache");
    instance_->Config().WriteString(ccMain, "FileManagement", "CacheDirectory", cache_);
  }
  // The predicate is set through a free function and not on a manager, so it is taken back after
  // each test to keep it from reaching the next one.
  void TearDown() override { SetNetworkPathPredicate(nullptr); }

  Ref<TFileManager> Manager() { return Make<TFileManager>(Ref<IInstanceData>(instance_.get())); }
  void SetLimitKiB(int kib) {
    instance_->Config().WriteInteger(ccMain, "FileManagement", "MemoryFileLimit", kib);
  }
  /// Every file under the test folder's "share" counts as lying on a network share.
  void ShareIsNetwork() {
    const std::string share = folder_.File("share");
    fs::create_directories(share);
    // The path is captured by value because the predicate is called long after this method has
    // returned.
    SetNetworkPathPredicate([share](const fs::path& p) { return p.string().rfind(share, 0) == 0; });
  }

  TempFolder folder_;
  Ref<test::TestInstance> instance_;
  std::string cache_;
};

TEST_F(FileManagerTest, ReadsSettingsWithDefaults) {
  auto defaults = Manager();
  EXPECT_TRUE(defaults->IsEnabled());
  EXPECT_TRUE(defaults->GetOptions().Contains(fmoCacheNetworkFiles));
  EXPECT_EQ(defaults->GetMemoryFileLimit(), 0);
  EXPECT_EQ(defaults->GetCacheFolder(), cache_ + "/");

  instance_->Config().WriteOnOff(ccMain, "FileManagement", "Enabled", false);
  instance_->Config().WriteOnOff(ccMain, "FileManagement", "CacheNetworkFiles", false);
  // 4000000 KiB are 4096000000 bytes, more than the 2147483647 expected below.
  SetLimitKiB(4000000);  // beyond 2 GiB: cut below it
  auto configured = Manager();
  EXPECT_FALSE(configured->IsEnabled());
  EXPECT_FALSE(configured->GetOptions().Contains(fmoCacheNetworkFiles));
  EXPECT_EQ(configured->GetMemoryFileLimit(), (std::int64_t{1} << 31) - 1);
}

TEST_F(FileManagerTest, MemoryCopiesUpToTheLimitAreShared) {
  SetLimitKiB(1024);
  auto manager = Manager();
  struct Case {
    std::size_t size;
    bool copied;
  };
  // The limit of 1024 KiB is 1048576 bytes and is inclusive: a file of exactly that size is
  // copied, one byte more is not.
  for (const Case c : {Case{1048576, true}, Case{1048577, false}}) {
    SCOPED_TRACE(c.size);
    const std::string name = folder_.File("f" + std::to_string(c.size));
    WriteFile(name, std::string(c.size, 'x'));
    auto first = manager->CreateFileStream(name);
    EXPECT_EQ(first->GetSize(), static_cast<std::int64_t>(c.size));
    // With the file gone, a second open can succeed only from the memory copy, which the stream in
    // first still keeps alive.
    fs::remove(name);
    // A memory copy serves later opens of the same name while a stream over it is open.
    if (c.copied) {
      auto second = manager->CreateFileStream(name);
      EXPECT_EQ(ReadAll(second), std::string(c.size, 'x'));
    } else {
      EXPECT_THROW(manager->CreateFileStream(name), EFOpenError);
    }
  }
}

TEST_F(FileManagerTest, MemoryCopyLivesWhileAStreamIsOpen) {
  SetLimitKiB(1);
  auto manager = Manager();
  const std::string name = folder_.File("a.wav");
  WriteFile(name, "old");
  auto a = manager->CreateFileStream(name);
  // The file changes behind the open stream. The second open must still give "old", since it joins
  // the copy that a holds.
  WriteFile(name, "new");
  {
    auto b = manager->CreateFileStream(name);
    EXPECT_EQ(ReadAll(b), "old");
    // Each stream has a position of its own.
    char c = 0;
    // Moving b to the end, position 3, must not move a, which then reads the character at index 1
    // of "old", an "l".
    a->Seek(1, soBeginning);
    EXPECT_EQ(b->Seek(0, soEnd), 3);
    EXPECT_EQ(a->Read(&c, 1), 1);
    EXPECT_EQ(c, 'l');
  }
  // The stream b is already gone with its block, so this drops the last user of the copy and the
  // next open reads the file again.
  a = nullptr;
  EXPECT_EQ(ReadAll(manager->CreateFileStream(name)), "new");
  // Names are compared exactly: another spelling of the path opens the file anew.
  auto held = manager->CreateFileStream(name);
  WriteFile(name, "newer");
  EXPECT_EQ(ReadAll(manager->CreateFileStream(folder_.File("./a.wav"))), "newer");
}

TEST_F(FileManagerTest, NetworkFilesAreCopiedOnceIntoThePrivateCache) {
  ShareIsNetwork();
  auto manager = Manager();
  const std::string name = folder_.File("share/Song.mp3");
  WriteFile(name, "network audio");
  {
    auto a = manager->CreateFileStream(name);
    auto b = manager->CreateFileStream(name);
    // Two streams are open on one network file, and there must be one copy for both.
    const auto copies = CacheCopies(cache_);
    ASSERT_EQ(copies.size(), 1u);
    // The name has the 9 characters of the prefix, 32 hexadecimal digits and 4 characters of
    // extension, 45 in all. The digits fill the indexes 9 to 40, so the first other character is
    // at 41.
    ASSERT_EQ(copies[0].size(), 9u + 32u + 4u);
    EXPECT_EQ(copies[0].substr(0, 9), "Kestrova-");
    EXPECT_EQ(copies[0].find_first_not_of("0123456789ABCDEF", 9), 41u);
    EXPECT_EQ(copies[0].substr(41), ".mp3");
    struct stat st {};
    ASSERT_EQ(::stat((cache_ + "/" + copies[0]).c_str(), &st), 0);
    // Only the owner may read or write the copy, whatever the permissions of the source are.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove(name);  // the share goes away: playback goes on from the copy
    EXPECT_EQ(ReadAll(a), "network audio");
    EXPECT_EQ(ReadAll(b), "network audio");
  }
  // The copy is deleted together with the last stream that uses it.
  EXPECT_TRUE(CacheCopies(cache_).empty());

  const std::string local = folder_.File("local.mp3");
  WriteFile(local, "local audio");
  auto l = manager->CreateFileStream(local);
  EXPECT_EQ(ReadAll(l), "local audio");
  EXPECT_TRUE(CacheCopies(cache_).empty());
}

TEST_F(FileManagerTest, StaleCopiesAreRemovedAtStart) {
  fs::create_directories(cache_);
  // This name follows the full pattern of a cache copy. The second one shares the prefix but lacks
  // the 32 digits, so it must survive the cleaning.
  const std::string stale = cache_ + "/Kestrova-0123456789ABCDEF0123456789ABCDEF.ogg";
  const std::string other = cache_ + "/Kestrova-notes.txt";
  WriteFile(stale, "left over");
  WriteFile(other, "not ours");
  // The manager is dropped at once; constructing it is enough to clean the folder.
  Manager();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(FileManagerTest, CacheFolderProblems) {
  ShareIsNetwork();
  const std::string name = folder_.File("share/s.mp3");
  WriteFile(name, "abc");

  // The cache folder cannot be a folder: network files play straight from the share.
  WriteFile(folder_.File("plain"), "");
  instance_->Config().WriteString(ccMain, "FileManagement", "CacheDirectory", folder_.File("plain"));
  auto direct = Manager();
  // The unusable folder is reported as a warning and does not stop the manager or the playback.
  EXPECT_GE(instance_->Logger().Count(lcWarning), 1u);
  EXPECT_EQ(ReadAll(direct->CreateFileStream(name)), "abc");

  // The default folder must be private: a link planted in its place is refused.
  instance_->Config().WriteString(ccMain, "FileManagement", "CacheDirectory", "");
  fs::create_directories(folder_.File("xdg"));
  fs::create_directories(folder_.File("elsewhere"));
  fs::create_directory_symlink(folder_.File("elsewhere"), folder_.File("xdg/kestrova"));
  const char* old = std::getenv("XDG_CACHE_HOME");
  // The value is copied because setenv may invalidate the pointer from getenv. An empty value is
  // treated as unset when the variable is restored.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CACHE_HOME", folder_.File("xdg").c_str(), 1);
  // The manager has to be made while the variable points into the test folder. The old value is
  // put back before the first check, so a failed check cannot leave it changed.
  auto linked = Manager();
  if (saved.empty())
    ::unsetenv("XDG_CACHE_HOME");
  else
    ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  EXPECT_EQ(linked->GetCacheFolder(), folder_.File("xdg/kestrova/"));
  auto stream = linked->CreateFileStream(name);
  // The stream is still open, so a copy made through the link would be visible in the target
  // folder at this moment.
  EXPECT_TRUE(CacheCopies(folder_.File("elsewhere")).empty());
}

TEST_F(FileManagerTest, DefaultCacheFolderIsCreatedPrivate) {
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CACHE_HOME", folder_.File("xdg").c_str(), 1);
  EXPECT_EQ(DefaultCacheFolder(), folder_.File("xdg") + "/kestrova/");
  PrepareCacheFolder(DefaultCacheFolder(), true);
  if (saved.empty())
    ::unsetenv("XDG_CACHE_HOME");
  else
    ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  struct stat st {};
  ASSERT_EQ(::lstat(folder_.File("xdg/kestrova").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(folder_.File("xdg/kestrova").c_str(), 0755);
  // The folder now exists with mode 0755. Preparing it again must tighten it to 0700 and not just
  // accept it.
  PrepareCacheFolder(folder_.File("xdg/kestrova/"), true);
  ASSERT_EQ(::lstat(folder_.File("xdg/kestrova").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FileManagerTest, FailedCopyRegistersNothing) {
  ShareIsNetwork();
  // An unreadable source passes its open error on; a copy that cannot be written reports it.
  EXPECT_THROW(Manager()->CreateFileStream(folder_.File("share/missing.mp3")), EFOpenError);
  const std::string name = folder_.File("share/s.mp3");
  WriteFile(name, "abc");
  // The same name fails twice and then succeeds with a usable folder. A failed attempt left in the
  // register would get in the way of the later ones.
  EXPECT_THROW(TSharedTempFile::Acquire(name, folder_.File("no/such/folder/")), EOSError);
  try {
    TSharedTempFile::Acquire(name, folder_.File("no/such/folder/"));
  } catch (const EOSError& e) {
    EXPECT_STREQ(e.what(), "CopyFile failed");
  }
  auto copy = TSharedTempFile::Acquire(name, folder_.File(""));
  EXPECT_EQ(ReadWholeFile(copy->GetFilename()), "abc");
}

TEST_F(FileManagerTest, TempCopiesAreSharedAcrossThreads) {
  ShareIsNetwork();
  // No manager is made in this test, so the folder has to be created by hand.
  fs::create_directories(cache_);
  const std::string name = folder_.File("share/t.mp3");
  WriteFile(name, std::string(100000, 'n'));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Each copy is released at the end of its round, so the file is created and deleted many
      // times while other threads ask for it. A half-written or already deleted copy would not
      // have the full 100000 bytes.
      for (int i = 0; i < 50; ++i) {
        auto file = TSharedTempFile::Acquire(name, cache_ + "/");
        if (ReadWholeFile(file->GetFilename()).size() != 100000) ++failures;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(CacheCopies(cache_).empty());
}

TEST(SharedMemoryTest, DigestAndReadOnlyStreams) {
  TMemoryReadStream source("abc", 3);
  auto memory = Make<TSharedMemory>(source);
  EXPECT_EQ(memory->GetSize(), 3);
  // The digest is asked for twice, so a repeated call must give the same value as the first.
  EXPECT_EQ(memory->GetMD5(), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(memory->GetMD5(), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(ReadAll(memory->GetStream()), "abc");

  TSharedMemoryStream stream(memory);
  // Writing takes no bytes and must not move the position either: the read that follows still
  // starts at "a".
  EXPECT_EQ(stream.Write("zz", 2), 0);
  char buffer[3];
  EXPECT_EQ(stream.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_THROW(stream.Seek(-1, soBeginning), EOSError);
  // Memory made from a size alone also has a digest; 32 is the length of 16 bytes in hexadecimal.
  EXPECT_EQ(Make<TSharedMemory>(std::int64_t{16})->GetMD5().size(), 32u);
}

}  // namespace
}  // namespace kes
