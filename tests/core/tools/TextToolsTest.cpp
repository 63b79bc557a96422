/*
 * Tests the free text functions with tables of exact inputs and outputs: URL and Base64 coding,
 * colours, byte sets, natural order, code page conversions and the version string. Where a reader
 * and a writer exist, the same data usually goes through both. Non-ASCII text is mostly spelled as
 * byte escapes, so the expected bytes are visible. Only the version test changes shared state, a
 * replaceable source, and it resets that before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/tools/FileTools.h"
#include "core/tools/TextTools.h"

namespace kes {
namespace {

TEST(TextTools, URLEncodeWorksOnUtf8Bytes) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"a b&c", "a%20b%26c"},
      {"100%", "100%25"},
      {"\xC3\xA4", "%C3%A4"},  // "ä" as its UTF-8 bytes
      {"\xC3\x80", "%C3%80"},  // "À": the 0x80 byte is encoded too
      {"k=v?x:y", "k=v?x:y"},  // "=", "?" and ":" stay
      {"#*+/<>[]", "%23%2A%2B%2F%3C%3E%5B%5D"},
      {"\t\x7F", "%09%7F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(URLEncode(c.text), c.encoded) << c.text;
    EXPECT_EQ(URLDecode(c.encoded), c.text);
  }
  // Bytes are shown as two upper-case digits with a blank between them; 0xAB must come out as "AB"
  // without sign extension.
  EXPECT_EQ(BytesToHexStr("\x01\xAB"
                          "z"),
            "01 AB 7A");
}

TEST(TextTools, Base64Tagged) {
  EXPECT_EQ(EncodeBase64Tagged("abc"), "base64:YWJj");
  EXPECT_EQ(DecodeBase64Tagged("base64:YWJj"), "abc");
  // Without the tag the text is returned as it is, even if it would be valid Base64.
  EXPECT_EQ(DecodeBase64Tagged("YWJj"), "YWJj");
  EXPECT_EQ(DecodeBase64Tagged("base64:YW\r\nJj"), "abc");
  // 100 bytes make 34 groups of four, 136 characters, so one break splits them into 76 and 60. The
  // 7 characters of the tag do not count towards the line, which puts the break at 83.
  const std::string long_(100, 'x');
  const std::string encoded = EncodeBase64Tagged(long_);
  EXPECT_EQ(encoded.find("\r\n"), 7u + 76u);  // lines of 76 characters
  EXPECT_NE(encoded.substr(encoded.size() - 2), "\r\n");
  EXPECT_EQ(DecodeBase64Tagged(encoded), long_);
  for (const std::string s : {"", "a", "ab", "\xFF\x00\x10"})
    EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
}

TEST(TextTools, Colours) {
  EXPECT_EQ(HTMLColorToColor("#FF0000", 7), 255);
  // Red sits in the lowest byte and blue in the third, the reverse of the HTML order: "#0080ff"
  // has green 0x80 times 256 and blue 0xFF times 65536.
  EXPECT_EQ(HTMLColorToColor("#0080ff", 7), 0x80 * 256 + 0xFF * 65536);
  EXPECT_EQ(HTMLColorToColor("16711680", 7), 16711680);
  EXPECT_EQ(HTMLColorToColor("$FF", 7), 255);
  // The second argument is the result for text that is no colour at all. Text that starts with "#"
  // but is malformed throws instead, as the two checks below show.
  EXPECT_EQ(HTMLColorToColor("blue", 7), 7);
  EXPECT_EQ(HTMLColorToColor("", 7), 7);
  EXPECT_THROW(HTMLColorToColor("#GG0000", 7), EConvertError);
  EXPECT_THROW(HTMLColorToColor("#FF", 7), EConvertError);
  EXPECT_EQ(ColorToHTMLColor(255), "#FF0000");
  EXPECT_EQ(ColorToHTMLColor(0x123456), "#563412");
}

TEST(TextTools, ByteSets) {
  TByteSet expected;
  for (int v : {1, 2, 3, 4, 5, 7})
    expected.set(static_cast<std::size_t>(v));
  EXPECT_EQ(StrToByteSet("1-5, 7"), expected);
  EXPECT_EQ(StrToByteSet("1-5,7,"), expected);
  EXPECT_TRUE(StrToByteSet("").none());
  // A range needs two different ends in rising order, and an empty part is refused except after a
  // final comma. A range end above 255 is a conversion error, while the single value 256 is a
  // range error.
  for (const char* bad : {"5-5", "1,,2", "3-1", "a", "1-", "-3", "1-256"})
    EXPECT_THROW(StrToByteSet(bad), EConvertError) << bad;
  EXPECT_THROW(StrToByteSet("256"), ERangeError);

  // Leaving out 4 and 6 isolates 5, so the writer has to mix ranges with a single value. Two
  // neighbours such as 4 and 5 already count as a range.
  TByteSet mixed;
  for (int v : {1, 2, 3, 5})
    mixed.set(static_cast<std::size_t>(v));
  for (int v = 7; v < 256; ++v)
    mixed.set(static_cast<std::size_t>(v));
  TByteSet all;
  all.set();
  TByteSet last;
  last.set(255);
  TByteSet pair;
  pair.set(4).set(5);
  const std::pair<TByteSet, const char*> cases[] = {
      {TByteSet(), ""}, {last, "255"}, {all, "0-255"}, {mixed, "1-3, 5, 7-255"}, {pair, "4-5"}};
  for (const auto& [set, text] : cases) {
    EXPECT_EQ(ByteSetToStr(set), text);
    EXPECT_EQ(StrToByteSet(text), set) << text;  // the reader takes what the writer writes
  }
}

TEST(TextTools, URLTypes) {
  // The scheme is matched without case and needs no slashes, but the colon is required: plain
  // "http" gives 0. A drive letter also gives 0 although a colon follows it.
  EXPECT_EQ(GetURLType("HTTP://host/x"), 1);
  EXPECT_EQ(GetURLType("https:x"), 1);
  EXPECT_EQ(GetURLType("Ftp:x"), 1);
  EXPECT_EQ(GetURLType("dbserver:12"), 2);
  EXPECT_EQ(GetURLType("C:\\x.mp3"), 0);
  EXPECT_EQ(GetURLType("http"), 0);
}

TEST(TextTools, NaturalOrder) {
  std::vector<std::string> names{"Track 10.mp3", "track 9.mp3", "Track 1.mp3", "Track 010.mp3",
                                 "Track.mp3",    "a2b",         "a10b",        "a2"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return CompareNatural(a, b) < 0; });
  // Runs of digits compare by value, so 9 comes before 10. "Track 10" and "Track 010" have equal
  // values, and the one with fewer leading zeros goes first. "Track.mp3" is last because a blank
  // sorts before a dot.
  EXPECT_EQ(names, (std::vector<std::string>{"a2", "a2b", "a10b", "Track 1.mp3", "track 9.mp3",
                                             "Track 10.mp3", "Track 010.mp3", "Track.mp3"}));
  EXPECT_EQ(CompareNatural("x99999999999999999999", "x100000000000000000000"), -1);  // beyond 64 bits
  EXPECT_EQ(CompareNatural("abc", "abc"), 0);
}

TEST(TextTools, LegacyTextIsReadAsWindows1252) {
  EXPECT_EQ(LegacyTextToUtf8("Caf\xC3\xA9"), "Caf\xC3\xA9");  // valid UTF-8 stays
  // One byte that breaks UTF-8 makes the whole text count as Windows-1252, where 0x80 is the euro
  // sign and 0x93 an opening quote.
  EXPECT_EQ(LegacyTextToUtf8("Caf\xE9 \x80\x93"), "Caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x9C");
  EXPECT_EQ(LegacyTextToUtf8("\x81"), "\xC2\x81");  // unassigned: kept, not lost
  // In turn: an overlong form, an encoded surrogate, a value above U+10FFFF and a sequence that is
  // cut short.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
    EXPECT_FALSE(IsUtf8(bad));
  EXPECT_TRUE(IsUtf8("\xF0\x9F\x8E\xB5"));
}

TEST(TextTools, Utf8IsWrittenAsWindows1252WithQuestionMarksForTheRest) {
  struct Case {
    const char* utf8;
    const char* cp1252;
  };
  for (const Case& c : {Case{"Mot\xC3\xB6rhead \xE2\x80\x93 Ace & Co", "Mot\xF6rhead \x96 Ace & Co"},
                        Case{"\xE2\x82\xAC 5", "\x80 5"}, Case{"\xC2\x81", "\x81"},
                        Case{"\xE4\xB8\xAD\xF0\x9F\x8E\xB5", "??"}, Case{"a\xC3", "a?"},
                        Case{"\xFF"
                             "b",
                             "?b"}}) {
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
  }
  // What Windows-1252 can show comes back unchanged.
  const std::string all = "Caf\xC3\xA9 \xE2\x80\x9E\xC5\xA0\xE2\x84\xA2";
  EXPECT_EQ(Cp1252ToUtf8(Utf8ToCp1252(all)), all);
}

TEST(TextTools, TextFileBytesAreReadByTheirByteOrderMark) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The s suffix keeps the zero bytes, at which a plain C string would end. The mark selects the
  // decoding and is not part of the result. With lone surrogates, each unpaired half and the
  // dangling last byte become U+FFFD, while the "A" between them survives. Bytes after a UTF-8
  // mark that are not valid UTF-8 are still read as Windows-1252.
  const Case cases[] = {
      {"UTF-16LE",
       "\xFF\xFE"
       "C\0a\0f\0\xE9\0\r\0\n\0"s,
       "Caf\xC3\xA9\r\n"},
      {"UTF-16BE",
       "\xFE\xFF"
       "\0C\0a\0f\0\xE9"s,
       "Caf\xC3\xA9"},
      {"UTF-16LE outside the basic plane",
       "\xFF\xFE"
       "\x3C\xD8\xB5\xDF"s,
       "\xF0\x9F\x8E\xB5"},
      {"UTF-16BE three-byte UTF-8",
       "\xFE\xFF"
       "\x20\xAC"s,
       "\xE2\x82\xAC"},
      {"UTF-16 lone surrogates and a dangling byte",
       "\xFF\xFE"
       "\x3C\xD8"
       "A\0"
       "\xB5\xDF"
       "B"s,
       "\xEF\xBF\xBD"
       "A"
       "\xEF\xBF\xBD"
       "\xEF\xBF\xBD"},
      {"UTF-8 with a mark",
       "\xEF\xBB\xBF"
       "Caf\xC3\xA9"s,
       "Caf\xC3\xA9"},
      {"Windows-1252 after a UTF-8 mark",
       "\xEF\xBB\xBF"
       "Caf\xE9"s,
       "Caf\xC3\xA9"},
      {"Windows-1252", "Caf\xE9"s, "Caf\xC3\xA9"},
      {"a lone 0xFF byte", "\xFF"s, "\xC3\xBF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextFileBytesToUtf8(c.bytes), c.text) << c.name;
}

TEST(TextTools, VersionString) {
  SetVersionSource([](TVersionNumbers& v) {
    v = {3, 1, 9, 996};
    return true;
  });
  EXPECT_EQ(GetVersionString(false, false), "3.1");
  EXPECT_EQ(GetVersionString(false, true), "3.1.9");
  EXPECT_EQ(GetVersionString(true, true), "3.1.9 Build 996");
  // The build is shown only together with the release, so asking for the build alone changes
  // nothing.
  EXPECT_EQ(GetVersionString(true, false), "3.1");
  SetVersionSource([](TVersionNumbers&) { return false; });
  EXPECT_EQ(GetVersionString(), "???");
  // Null removes the test's source, so later tests do not see it; the numbers must then still be
  // available.
  SetVersionSource(nullptr);
  int major = -1, minor = -1, release = -1, build = -1;
  EXPECT_TRUE(GetFileVersionNumbers(major, minor, release, build));
  EXPECT_GE(major, 0);
}

}  // namespace
}  // namespace kes
