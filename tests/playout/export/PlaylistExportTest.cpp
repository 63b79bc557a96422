// The printable HTML and the custom text exports through the storages the core module
// registers: the page against a golden file, titles, the entity table, and the text lines with
// their placeholders and estimated start times.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/types/DateTime.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/TimeValue.h"
#include "playout/export/HTMLPlaylistExporter.h"
#include "tests/playout/storage/StoragesTestSupport.h"

namespace kes {
namespace {

namespace fs = std::filesystem;

const fs::path kGolden = KES_EXPORT_GOLDEN;

/// Appends `text` as UTF-8.
void AppendCodePoint(std::string& text, unsigned code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++count;
  return count;
}

/// `resource` with every title placeholder replaced by `title`.
std::string Filled(std::string_view resource, const std::string& title) {
  std::string text(resource);
  const std::string placeholder = "%PLAYLISTTITLE%";
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
    text.replace(at, placeholder.size(), title);
  return text;
}

class ExportTest : public test::StoragesTest {
 protected:
  /// Three items: a file with two ramps after its cue in, a dummy, a break; fixed texts only,
  /// so the page does not depend on the machine.
  Ref<IPlaylist> FixturePlaylist() {
    Ref<IPlaylist> playlist = factory_.CreatePlaylist();
    playlist->SetTitle("Morning \"Show\" <Live> & Caf\xC3\xA9");
    playlist->SetBaseTime(EncodeDateTime(2026, 12, 21, 6, 0, 0));
    Ref<TFilePlaylistItem> song = FileItem("/srv/music/opener.mp3");
    song->SetTitle("Opener ^ `quoted' ~");
    song->GetArtists()->Add("Anna & Bo");
    song->GetArtists()->Add("Zo\xC3\xAB");
    song->SetDuration(SecondsToTimeValue(205));
    song->SetCuePosition(ptCueIn, SecondsToTimeValue(5));
    song->SetCuePosition(ptRamp1, SecondsToTimeValue(15));
    song->SetCuePosition(ptRamp2, SecondsToTimeValue(70));
    song->SetEndType("F");
    playlist->Add(Entry(song));
    Ref<IPlaylistItem> dummy = factory_.CreateDummyPlaylistItem();
    dummy->SetTitle("Ninety seconds");
    dummy->SetDuration(SecondsToTimeValue(90));
    playlist->Add(Entry(dummy));
    Ref<IPlaylistItem> stop = factory_.CreateBreakPlaylistItem();
    stop->SetTitle("Stop \xC2\xBD \xC2\xA3");
    playlist->Add(Entry(stop));
    return playlist;
  }
  std::string Export(const std::string& extension, const Ref<IPlaylist>& playlist) {
    const std::string fileName = folder_.File("out." + extension);
    Exporter(extension)->SavePlaylist(playlist, fileName, nullptr);
    return ReadFile(fileName);
  }
  static std::string TitleElement(const std::string& page) {
    const std::size_t start = page.find("<title>"), end = page.find("</title>");
    return start == std::string::npos || end == std::string::npos ? std::string()
                                                                  : page.substr(start + 7, end - start - 7);
  }
};

TEST_F(ExportTest, HTMLPageEqualsTheGoldenFile) {
  const std::string page = Export("html", FixturePlaylist());
  EXPECT_EQ(page, ReadFile(kGolden / "playlist.html"));
  // Rows numbered from 1; the title encoded in the title element and the heading.
  EXPECT_EQ(CountOf(page, "<tr class=\"item\">"), 3U);
  for (const char* position : {">1</td>", ">2</td>", ">3</td>"})
    EXPECT_EQ(CountOf(page, std::string("<td class=\"itemposition\"") + position), 1U) << position;
  const std::string encoded = "Morning &quot;Show&quot; &lt;Live&gt; &amp; Caf&eacute;";
  EXPECT_EQ(TitleElement(page), encoded);
  EXPECT_EQ(CountOf(page, "<h1>" + encoded + "</h1>"), 1U);
  EXPECT_EQ(CountOf(page, "\n"), CountOf(page, "\r\n"));
}

TEST_F(ExportTest, UntitledPagesTakeTheBaseTimeOrUntitled) {
  Ref<IPlaylist> playlist = factory_.CreatePlaylist();
  const TDateTime base = EncodeDateTime(2026, 12, 21, 18, 30, 0);
  playlist->SetBaseTime(base);
  EXPECT_EQ(TitleElement(Export("html", playlist)), HTMLEncode(FormatDateTime("ddddd t", base)));
  EXPECT_NE(TitleElement(Export("html", playlist)).find("30"), std::string::npos);
  playlist->SetBaseTime(TDateTime(0.0));
  const std::string page = Export("html", playlist);
  EXPECT_EQ(TitleElement(page), "Untitled");
  // Header, an empty table and the footer.
  EXPECT_EQ(page,
            Filled(kPlaylistExportHeader, "Untitled") + "\r\n" + std::string(kPlaylistExportFooter) + "\r\n");
}

TEST_F(ExportTest, HTMLEncodeReplacesExactlyTheTableCharacters) {
  std::string all;
  for (unsigned code = 0x20; code <= 0xFF; ++code)
    if (code != 0x7F) AppendCodePoint(all, code);
  const std::string encoded = HTMLEncode(all);
  EXPECT_EQ(CountOf(encoded, "&"), 75U);
  EXPECT_EQ(CountOf(encoded, ";"), 75U + CountOf(all, ";"));
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases{
      {"a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
      {"&amp;", "&amp;amp;"},
      {"^`~", "&circ;&grave;&tilde;"},
      {"\xC2\xA3\xC2\xA7\xC2\xB0\xC2\xBD\xC3\x80\xC3\x9F\xC3\xB7\xC3\xBF",
       "&pound;&sect;&deg;&frac12;&Agrave;&szlig;&divide;&yuml;"},
      // Apostrophe, non-breaking space and the letters without an entry stay.
      {"'\xC2\xA0\xC3\x90\xC3\x97\xC3\x98\xC3\x9E\xC3\xB0\xC3\xB8\xC3\xBE",
       "'\xC2\xA0\xC3\x90\xC3\x97\xC3\x98\xC3\x9E\xC3\xB0\xC3\xB8\xC3\xBE"},
      // Characters beyond U+00FF pass unchanged.
      {"\xE2\x82\xAC \xC5\x93", "\xE2\x82\xAC \xC5\x93"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HTMLEncode(c.text), c.expected) << c.text;
}

TEST_F(ExportTest, CustomTextGivesOneLinePerItemWithItsEstimatedStart) {
  instance_->Config().WriteString(ccMain, "CustomTextExport", "Format", "%h:%m:%s|%a|%b|%e");
  Ref<IPlaylist> playlist = FixturePlaylist();
  std::vector<std::string> expected;
  for (std::int32_t i = 0; i < playlist->GetCount(); ++i) {
    Ref<IPlaylistItem> item = playlist->GetItem(i);
    expected.push_back(FormatDateTime("hh:nn:ss", playlist->GetBacktiming(i, TBacktimingType::btEstimated)) +
                       "|" + item->GetArtistsString() + "|" + item->GetTitle() + "|" +
                       std::to_string(item->GetDuration() / kTimeValuePerSecond));
  }
  // The file starts at the base time; each later item when the one before it has ended.
  EXPECT_EQ(expected[0].substr(0, 9), "06:00:00|");
  EXPECT_EQ(expected[1].substr(0, 9), "06:03:20|");
  std::string text;
  for (const std::string& line : expected)
    text += line + "\r\n";
  EXPECT_EQ(Export("txt", playlist), text);

  instance_->Config().WriteString(ccMain, "CustomTextExport", "Format", "");
  EXPECT_EQ(Export("txt", playlist), "\r\n\r\n\r\n");
  EXPECT_EQ(Export("txt", factory_.CreatePlaylist()), "");
}

}  // namespace
}  // namespace kes
