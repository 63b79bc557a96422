#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FileFixtures.h"
#include "KaudioTestUtil.h"
#include "tests/support/TempFolder.h"

namespace kaudio::test {
namespace {

using Bytes = std::vector<unsigned char>;

void put32le(Bytes& d, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    d.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put32be(Bytes& d, std::uint32_t v) {
  for (int i = 3; i >= 0; --i)
    d.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void putText(Bytes& d, const std::string& s) {
  d.insert(d.end(), s.begin(), s.end());
}
/// A RIFF chunk with its pad byte.
void chunk(Bytes& d, const std::string& id, const Bytes& body) {
  putText(d, id);
  put32le(d, std::uint32_t(body.size()));
  d.insert(d.end(), body.begin(), body.end());
  if (body.size() & 1) d.push_back(0);
}
Bytes text(const std::string& s, std::size_t size = 0) {
  Bytes b(std::max(size, s.size()), 0);
  std::copy(s.begin(), s.end(), b.begin());
  return b;
}
/// Zero bytes up to `size`.
void padTo(Bytes& d, std::size_t size) {
  if (d.size() < size) d.insert(d.end(), size - d.size(), 0);
}

/// A FileIo over bytes held in memory (seekable).
FileIo memoryIo(Bytes data) {
  auto m = std::make_shared<Bytes>(std::move(data));
  auto pos = std::make_shared<std::int64_t>(0);
  FileIo io;
  io.read = [m, pos](void* buffer, std::int64_t count) {
    const std::int64_t n = std::min<std::int64_t>(count, std::int64_t(m->size()) - *pos);
    std::memcpy(buffer, m->data() + *pos, std::size_t(n));
    *pos += n;
    return n;
  };
  io.seek = [m, pos](std::int64_t offset) {
    if (offset > std::int64_t(m->size())) return false;
    *pos = offset;
    return true;
  };
  io.length = [m] { return std::int64_t(m->size()); };
  return io;
}

std::vector<std::string> named(const std::vector<std::string>& lines, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(name + "=", 0) == 0) out.push_back(l.substr(name.size() + 1));
  return out;
}

class kaudioTags : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new kes::test::TempFolder("kaudio-tags");
    files_ = new AudioFixtures(folder_->Path(), 22050);
  }
  static void TearDownTestSuite() {
    delete files_;
    delete folder_;
  }
  static kes::test::TempFolder* folder_;
  static AudioFixtures* files_;
  Offline rig_;
};
kes::test::TempFolder* kaudioTags::folder_ = nullptr;
AudioFixtures* kaudioTags::files_ = nullptr;

TEST_F(kaudioTags, OggAndFlacGiveEveryCommentInFileOrder) {
  auto ogg = rig_.engine->openFile(files_->ogg, Decode, 0, 0);
  const auto& lines = ogg->tags().block(TagBlock::OggComments);
  EXPECT_EQ(named(lines, "ARTIST"), (std::vector<std::string>{"First artist", "Second artist"}));
  EXPECT_EQ(named(lines, "TITLE"), (std::vector<std::string>{"Caf\xC3\xA9"}));
  auto flac = rig_.engine->openFile(files_->flac, Decode, 0, 0);
  EXPECT_EQ(named(flac->tags().block(TagBlock::OggComments), "ARTIST"),
            (std::vector<std::string>{"Flac one", "Flac two"}));
  EXPECT_TRUE(flac->tags().riffInfo.empty());
  auto user = rig_.engine->createUser({44100, 2, true}, Decode, 0, 0, rampSource(2, 100));
  EXPECT_TRUE(user->tags().ogg.empty());
  EXPECT_EQ(user->codecType(), 0u);
}

TEST_F(kaudioTags, AWavWithInfoBextAndDispGivesTheThreeBlocks) {
  auto pcm = AudioFixtures::bytes(files_->wav);
  ASSERT_GT(pcm.size(), 44u);
  Bytes body;
  putText(body, "WAVE");
  body.insert(body.end(), pcm.begin() + 12, pcm.end());  // fmt and data of the tone
  Bytes info = text("INFO");
  chunk(info, "IART", text("Andr\xE9 & Co"));  // Windows-1252
  chunk(info, "ICMT",
        text("Gr\xC3\xBC\xC3\x9F"
             "e"));  // valid UTF-8, kept
  chunk(info, "IMED", text("5000"));
  chunk(info, "BFAD", text("-1"));
  chunk(body, "LIST", info);
  Bytes bext = text("The description", 256);
  const Bytes originator = text(
      "Desk \x93"
      "A\x94",
      32);
  bext.insert(bext.end(), originator.begin(), originator.end());
  const Bytes ref = text("REF-1", 32), date = text("2024-05-06", 10), time = text("07:08:09", 8);
  bext.insert(bext.end(), ref.begin(), ref.end());
  bext.insert(bext.end(), date.begin(), date.end());
  bext.insert(bext.end(), time.begin(), time.end());
  put32le(bext, 0x89ABCDEFu);
  put32le(bext, 0x1u);
  bext.push_back(1);
  bext.push_back(0);
  padTo(bext, 602);
  putText(bext, "A=PCM,F=44100\r\n");
  chunk(body, "bext", bext);
  Bytes disp;
  put32le(disp, 1);
  putText(disp, "Display title");
  disp.push_back(0);
  chunk(body, "DISP", disp);
  Bytes file = text("RIFF");
  put32le(file, std::uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());

  auto ch = rig_.engine->openUser(memoryIo(file), Decode, 0, 0);
  EXPECT_EQ(ch->codecType(), CodecWav | 1u);
  EXPECT_EQ(ch->length(), 22050);
  const auto& t = ch->tags();
  EXPECT_EQ(t.block(TagBlock::RiffInfo), (std::vector<std::string>{"IART=Andr\xC3\xA9 & Co",
                                                                   "ICMT=Gr\xC3\xBC\xC3\x9F"
                                                                   "e",
                                                                   "IMED=5000", "BFAD=-1"}));
  ASSERT_TRUE(t.bext.has_value());
  EXPECT_EQ(t.bext->description, "The description");
  EXPECT_EQ(t.bext->originator,
            "Desk \xE2\x80\x9C"
            "A\xE2\x80\x9D");
  EXPECT_EQ(t.bext->originatorReference, "REF-1");
  EXPECT_EQ(t.bext->originationDate, "2024-05-06");
  EXPECT_EQ(t.bext->originationTime, "07:08:09");
  EXPECT_EQ(t.bext->timeReference, 0x189ABCDEFull);
  EXPECT_EQ(t.bext->version, 1);
  EXPECT_EQ(t.bext->codingHistory, "A=PCM,F=44100\r\n");
  ASSERT_TRUE(t.display.has_value());
  EXPECT_EQ(*t.display, "Display title");
  EXPECT_TRUE(t.ogg.empty());
}

TEST_F(kaudioTags, ADamagedChunkKeepsWhatCameBefore) {
  auto pcm = AudioFixtures::bytes(files_->wav);
  Bytes info = text("INFO");
  chunk(info, "INAM", text("Kept"));
  Bytes file(pcm.begin(), pcm.end());
  chunk(file, "LIST", info);
  putText(file, "LIST");
  put32le(file, 0x7FFFFFF0u);  // claims far more than the file holds
  putText(file, "INFOINAM");
  TagSet tags;
  FileCursor cursor(memoryIo(file));
  const RiffFacts facts = readRiffTags(cursor, tags);
  EXPECT_TRUE(facts.riff);
  EXPECT_EQ(facts.formatTag, 1);
  EXPECT_EQ(tags.riffInfo, (std::vector<std::string>{"INAM=Kept"}));
}

TEST(kaudioTagText, ValidUtf8StaysAndAnythingElseIsWindows1252) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                // UTF-8
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},                        // Latin letters of 1252
      {"\x80 \x99 \x9F", "\xE2\x82\xAC \xE2\x84\xA2 \xC5\xB8"},  // the 0x80..0x9F block
      {"\xC0\x80", "\xC3\x80\xE2\x82\xAC"},                      // overlong: not UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},          // a surrogate: not UTF-8
      {"cut\xC3", "cut\xC3\x83"},                                // truncated sequence
      {std::string("zero\0\0", 6), "zero"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(textFromBytes(in), out) << in;
}

/// An MP4 atom: size, type, body.
Bytes atom(const std::string& type, const Bytes& body) {
  Bytes d;
  put32be(d, std::uint32_t(body.size() + 8));
  putText(d, type);
  d.insert(d.end(), body.begin(), body.end());
  return d;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes dataAtom(std::uint32_t kind, const Bytes& value) {
  Bytes body;
  put32be(body, kind);
  put32be(body, 0);
  return atom("data", body + value);
}

TEST(kaudioMp4Tags, TheIlstItemsBecomeLines) {
  Bytes track = {0, 0, 0, 3, 0, 12, 0, 0};
  const Bytes ilst = atom("\xA9nam", dataAtom(1, text("Song \xC3\xA9"))) +
                     atom(
                         "\xA9"
                         "ART",
                         dataAtom(1, text("Singer"))) +
                     atom("trkn", dataAtom(0, track)) + atom("----", dataAtom(1, text("ignored")));
  Bytes hdlr;
  put32be(hdlr, 0);
  put32be(hdlr, 0);
  putText(hdlr, "mdirappl");
  padTo(hdlr, 25);
  Bytes metaBody = {0, 0, 0, 0};  // version and flags of the full atom
  metaBody = metaBody + atom("hdlr", hdlr) + atom("ilst", ilst);
  const Bytes file = atom("ftyp", text("M4A ")) + atom("mdat", text("xxxx")) +
                     atom("moov", atom("mvhd", Bytes(100, 0)) + atom("udta", atom("meta", metaBody)));
  TagSet tags;
  FileCursor cursor(memoryIo(file));
  readMp4Tags(cursor, tags);
  EXPECT_EQ(tags.block(TagBlock::Mp4),
            (std::vector<std::string>{"title=Song \xC3\xA9", "artist=Singer", "track=3/12"}));

  Bytes cut = file;
  cut.erase(cut.end() - 20, cut.end());  // the atoms now claim more than the file holds: nothing is trusted
  TagSet partial;
  FileCursor cutCursor(memoryIo(cut));
  readMp4Tags(cutCursor, partial);
  EXPECT_TRUE(partial.mp4.empty());
}

}  // namespace
}  // namespace kaudio::test
