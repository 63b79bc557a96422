/*
 * Checks how Windows file names are translated to local paths through configured prefix=target
 * pairs. One table of lines is parsed into a mapping and a second table lists names with their
 * expected results; further tests cover empty mappings, recognition of Windows names and lookup
 * through an instance's configuration. A name that matches no prefix must come back unchanged,
 * backslashes included.
 */
#include "core/tools/PathMapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

// C:\Music precedes the longer C:\Music\Jingles\, so the jingles case fails if the first match
// wins instead of the longest. The last three lines lack an equals sign, a prefix or a target and
// must map nothing.
const std::vector<std::string> kLines = {
    "C:\\Music=/srv/music",
    "\\\\server\\share=/mnt/share",
    "C:\\Music\\Jingles\\=/srv/jingles/",
    "D:/=/mnt/d",
    "G:\\=/",
    "a line without equals",
    "=/nowhere",
    "E:\\=",
};

struct MapCase {
  const char* name;
  const char* expected;
};

// Prefixes match regardless of case and slash direction, but the remainder keeps its case:
// c:\MUSIC\Pop\b.mp3 gives /srv/music/Pop/b.mp3. JinglesOld falls back to C:\Music because a
// prefix must end at a separator.
const MapCase kMapCases[] = {
    {"C:\\Music\\a.mp3", "/srv/music/a.mp3"},
    {"c:\\MUSIC\\Pop\\b.mp3", "/srv/music/Pop/b.mp3"},
    {"C:/Music/a.mp3", "/srv/music/a.mp3"},
    {"C:\\Music", "/srv/music"},
    {"C:\\Musical\\a.mp3", "C:\\Musical\\a.mp3"},
    {"C:\\Music\\Jingles\\j.mp3", "/srv/jingles/j.mp3"},
    {"C:\\Music\\JinglesOld\\j.mp3", "/srv/music/JinglesOld/j.mp3"},
    {"\\\\server\\share\\x.mp3", "/mnt/share/x.mp3"},
    {"\\\\SERVER\\Share\\sub\\y.mp3", "/mnt/share/sub/y.mp3"},
    {"\\\\server\\shared\\x.mp3", "\\\\server\\shared\\x.mp3"},
    {"D:\\x\\y.mp3", "/mnt/d/x/y.mp3"},
    {"G:\\top.mp3", "/top.mp3"},
    {"E:\\z.mp3", "E:\\z.mp3"},
    {"F:\\a.mp3", "F:\\a.mp3"},
    {"/srv/music/a.mp3", "/srv/music/a.mp3"},
    {"Music\\a.mp3", "Music\\a.mp3"},
};

TEST(PathMapping, MapsOnlyConfiguredPrefixesAtSeparatorBoundaries) {
  const TPathMapping mapping = TPathMapping::FromLines(kLines);
  for (const MapCase& c : kMapCases) {
    EXPECT_EQ(mapping.Map(c.name), c.expected) << c.name;
  }
}

TEST(PathMapping, NoLinesMapNothing) {
  const TPathMapping mapping = TPathMapping::FromLines({"no mapping here", "=", "C:\\="});
  EXPECT_TRUE(mapping.Empty());
  EXPECT_EQ(mapping.Map("C:\\Music\\a.mp3"), "C:\\Music\\a.mp3");
}

TEST(PathMapping, RecognisesWindowsNames) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\a.mp3", true},   {"z:/a.mp3", true},    {"\\\\server\\x", true},
      {"/srv/a.mp3", false}, {"http://h/a", false}, {"1:\\a.mp3", false},
      {"\\a.mp3", false},    {"", false},           {"C", false}};
  for (const auto& [name, legacy] : cases) {
    EXPECT_EQ(IsLegacyWindowsPath(name), legacy) << name;
  }
}

TEST(PathMapping, ReadsTheMainCategoryOfTheConfiguration) {
  Ref<test::TestInstance> instance = test::MakeTestInstance();
  Ref<IInstanceData> data(instance.get());
  instance->Config().WriteString(ccMain, "PathMapping", "C:\\Music", "/srv/music");
  // Stored outside the PathMapping section, so D:\a.mp3 must stay unmapped.
  instance->Config().WriteString(ccMain, "Other", "D:\\", "/mnt/d");
  EXPECT_EQ(MapLegacyPath(data, "C:\\Music\\Rock\\a.mp3"), "/srv/music/Rock/a.mp3");
  EXPECT_EQ(MapLegacyPath(data, "D:\\a.mp3"), "D:\\a.mp3");
  EXPECT_EQ(MapLegacyPath(data, "/C:\\Music\\a.mp3"), "/C:\\Music\\a.mp3");
  // Without an instance there is no configuration to read, and the name must pass through.
  EXPECT_EQ(MapLegacyPath(nullptr, "C:\\Music\\a.mp3"), "C:\\Music\\a.mp3");
}

}  // namespace
}  // namespace kes
