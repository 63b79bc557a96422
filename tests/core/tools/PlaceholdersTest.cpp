/*
 * Checks how patterns with percent placeholders are expanded from a playlist item, runtime data, a
 * duration, a time and a play id. Most tests go through Expand, which supplies the fixture's item
 * and a fixed time, so a test states only what it varies. One test compares the scanner with a
 * regular expression, and the last ones cover the variant for file names, which replaces
 * characters in inserted values. The format settings are shared by the process, so the fixture
 * sets them before each test and puts them back afterwards.
 */
#include "core/tools/Placeholders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/tools/RegExpr.h"
#include "core/types/DateTimeFormat.h"
#include "core/types/FormatSettings.h"
#include "core/types/KestrovaEnums.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

/// The fake item without its file side, as a stream item would be. Test thread only.
class TNonFileItem final : public test::TFakePlaylistItem {
 public:
  using TFakePlaylistItem::TFakePlaylistItem;
  // Denies the file interface at run time although the class still inherits it, so code that asks
  // for the interface sees an item without a file.
  void* QueryInterface(const Guid& iid) noexcept override {
    if (iid == IFilePlaylistItem::IID) return nullptr;
    return TFakePlaylistItem::QueryInterface(iid);
  }
};

class PlaceholdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = *FormatSettings();
    // Default settings make the expected date and decimal texts independent of what was set
    // before.
    SetFormatSettings(TFormatSettings{});
    instance_ = test::MakeTestInstance();
    item_ = Make<test::TFakePlaylistItem>(instance_);
    item_->SetTitle("Song");
    item_->GetArtists()->Add("Ann");
    item_->GetArtists()->Add("Bob");
    item_->SetComment("note");
    item_->SetDatabaseID("db7");
    item_->SetExternalID("ext9");
    item_->SetEndType("Fade");
    item_->SetItemType(pitMusic);
    item_->GetAttributes()->Add("Mood=calm");
    // Time values count 10,000,000 to the second, so this is 1.5 s; %c shows the raw number.
    item_->SetCuePosition(ptCueIn, 15'000'000);
    item_->SetFilename("C:\\Music\\Artist - Song.mp3");
    // The tag placeholder %i needs a handler that can read tags; this fake answers with tag: and
    // the name asked for.
    item_->SetFileTypeHandler(Make<test::TFakeFileTypeHandler>(TFileTypeHandlerCapabilities{fthcGetTagData}));
    instance_->GetRuntimeData()->Add("Show=Morning");
  }
  void TearDown() override { SetFormatSettings(saved_); }

  // Without an item a null reference is passed, which the item letters must turn into empty text.
  // The fixed id play-1 is what %g shows.
  std::string Expand(std::string_view pattern, bool withItem = true, TTimeValue duration = 0,
                     TDateTime time = EncodeDateTime(2026, 3, 5, 7, 8, 9)) {
    return ExpandPlaceholders(pattern, Ref<IInstanceData>(instance_.get()),
                              withItem ? Ref<IPlaylistItem>(item_.get()) : nullptr, duration, time, "play-1");
  }

  TFormatSettings saved_;
  Ref<test::TestInstance> instance_;
  Ref<test::TFakePlaylistItem> item_;
};

TEST_F(PlaceholdersTest, LettersAndTexts) {
  struct Case {
    const char* pattern;
    bool withItem;
    const char* expected;
  };
  // A percent sign before white space or at the end stays as text, while an unknown letter
  // vanishes with its sign. A letter is one whole character, so the two bytes of an accented
  // letter go together. An unclosed brace is no argument: %T{yyyy gives the default date followed
  // by {yyyy. Names in %R and %u ignore case, but those in %c do not, so cuein gives nothing.
  const Case cases[] = {
      {"%Y-%M-%D %h:%m:%s", false, "2026-03-05 07:08:09"},
      {"%y|%w|%W", false, "26|10|2026"},
      {"%a - %b", false, " - "},
      {"%C|%U|%V", false, "||"},
      {"%C|%U|%V", true, "note|db7|ext9"},
      {"%a - %b", true, "Ann/Bob - Song"},
      {"100% sure", true, "100% sure"},
      {"at the end%", true, "at the end%"},
      {"tab%\tline%\nfeed%\rff%\f", true, "tab%\tline%\nfeed%\rff%\f"},
      {"%%", true, ""},
      {"%x", true, ""},
      {"a%xb", true, "ab"},
      {"a%\xC3\xA9"
       "b",
       true, "ab"},
      {"%t|%g", false, "\t|play-1"},
      {"%R{Show}|%R{show}|%R{None}", false, "Morning|Morning|"},
      {"%E|%I", true, "Fade|Music"},
      {"%u{mood}|%u{Other}", true, "calm|"},
      {"%i{ARTIST}", true, "tag:ARTIST"},
      {"%c{CueIn}|%c{cuein}|%c{Outro}", true, "15000000||0"},
      {"%2|%3|%4", true, "Artist - Song.mp3|Artist - Song|A"},
      {"%b{ignored}!", true, "Song!"},
      {"%{x}", true, "x}"},
      {"%T{hh:nn}", false, "07:08"},
      {"%T{yyyy", false, "05/03/2026 07:08:09{yyyy"},
      {"%T", false, "05/03/2026 07:08:09"},
      {"", true, ""},
      {"no placeholders", true, "no placeholders"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Expand(c.pattern, c.withItem), c.expected) << c.pattern;
}

// The scanner against the pattern it stands for, run with the regular-expression wrapper.
TEST_F(PlaceholdersTest, ScansLikeThePlaceholderPattern) {
  const Ref<IInstanceData> instance(instance_.get());
  const Ref<IPlaylistItem> item(item_.get());
  const TDateTime time = EncodeDateTime(2026, 3, 5, 7, 8, 9);
  // Cuts one placeholder off the front per round: group 1 is the text before it, 3 the letter, 5
  // the argument and 6 the rest. For %b{a}{b} the letter is b and the argument a; the rest, {b},
  // has no match and is added unchanged. Each match uses up at least two characters, so the loop
  // ends.
  auto reference = [&](std::string rest) {
    std::string result;
    TRegExpr re("(.*?)(%(\\S)(\\{(.*?)\\})?)(.*)");
    while (re.Exec(rest)) {
      result += re.Match(1) + ExpandPlaceholder(item, instance, re.Match(3), re.Match(5), 0, time, "x");
      rest = re.Match(6);
    }
    return result + rest;
  };
  // Mostly edge cases: empty, unclosed and repeated braces, doubled signs, line breaks inside and
  // outside an argument, and a byte that is not valid UTF-8.
  for (const char* pattern : {"%b{a}{b}",    "%{",        "%{}",
                              "%%%",         "% %b",      "%b{",
                              "%b{}x",       "{%b}",      "%\xC3\xA9{x}y",
                              "a%\n%b",      "%T{hh}%T{", "line1\n%b\r\n%a{\n}",
                              "%u{Mood}}",   "%%b",       "100%",
                              "%b%",         "%\t%b",     "%c{CueIn}%c{",
                              "%R{Show}{x}", "%{b}",      "%}",
                              "x%\x80y"}) {
    EXPECT_EQ(ExpandPlaceholders(pattern, instance, item, 0, time, "x"), reference(pattern)) << pattern;
  }
}

TEST_F(PlaceholdersTest, ExpansionsAreNotScannedAgain) {
  // The title itself looks like a pattern. Its %Y and %b must come out as they are, which also
  // rules out endless expansion of a title that names itself.
  item_->SetTitle("50%Y off %b");
  EXPECT_EQ(Expand("[%b]"), "[50%Y off %b]");
}

TEST_F(PlaceholdersTest, DisplayNameOfTheItemType) {
  EXPECT_EQ(Expand("%J"), GetItemTypeDisplayName(pitMusic));
  EXPECT_FALSE(Expand("%J").empty());
}

TEST_F(PlaceholdersTest, Durations) {
  const TTimeValue duration = 2'059'000'000;  // 3 min 25.9 s
  // %d drops the fraction of a second: 205.9 s becomes 205 s, still in time value units. %e keeps
  // the tenth and takes its decimal separator from the format settings.
  EXPECT_EQ(Expand("%d", true, duration), "2050000000");
  EXPECT_EQ(Expand("%e", true, duration), "205.9");
  TFormatSettings comma;
  comma.DecimalSeparator = ",";
  SetFormatSettings(comma);
  EXPECT_EQ(Expand("%e", true, duration), "205,9");
  EXPECT_EQ(Expand("%d|%e", false, duration), "|");
}

TEST_F(PlaceholdersTest, DatesRoundToTheMillisecondAndUseIsoWeeks) {
  // 59.9996 s rounds to 60.000, so the carry must run through minutes and hours, and in the second
  // case through day, month and year.
  const TDateTime almostOne = EncodeDateTime(2026, 3, 5, 12, 59, 59) + 0.9996 / 86400.0;
  EXPECT_EQ(Expand("%h:%m:%s", false, 0, almostOne), "13:00:00");
  const TDateTime almostNewYear = EncodeDateTime(2026, 12, 31, 23, 59, 59) + 0.9996 / 86400.0;
  EXPECT_EQ(Expand("%Y-%M-%D %h:%m:%s", false, 0, almostNewYear), "2027-01-01 00:00:00");
  // 1 January 2027 is a Friday and still belongs to week 53 of 2026; week 1 starts on Monday the
  // 4th. %W is therefore the year of the week, not of the date.
  EXPECT_EQ(Expand("%w/%W", false, 0, EncodeDateTime(2027, 1, 1, 10)), "53/2026");
  EXPECT_EQ(Expand("%w/%W", false, 0, EncodeDateTime(2027, 1, 4, 10)), "1/2027");
  EXPECT_EQ(Expand("%Y|%y", false, 0, EncodeDateTime(905, 6, 1)), "0905|05");
}

TEST_F(PlaceholdersTest, ItemLettersOnOtherItemKinds) {
  Ref<TNonFileItem> stream = Make<TNonFileItem>(Ref<IInstanceData>(instance_.get()));
  stream->SetTitle("Live");
  // File name and cue in are set although neither may show: the item offers no file interface and
  // cannot be cued. Only the title remains, followed by the six bars.
  stream->SetFilename("/music/x.mp3");
  stream->SetCapabilities(TPlaylistItemCapabilities{picPlayable});
  stream->SetCuePosition(ptCueIn, 15'000'000);
  const std::string expanded =
      ExpandPlaceholders("%b|%1|%2|%3|%4|%i{TITLE}|%c{CueIn}", Ref<IInstanceData>(instance_.get()),
                         Ref<IPlaylistItem>(stream.get()), 0, TDateTime(46000.0), "");
  EXPECT_EQ(expanded, "Live||||||");
}

TEST_F(PlaceholdersTest, FullPathOfTheStoredFileName) {
  item_->SetFilename("music/../music/a.mp3");
  // A relative name is completed with the current directory and its dot-dot steps are resolved.
  EXPECT_EQ(Expand("%1"), (std::filesystem::current_path() / "music" / "a.mp3").string());
  item_->SetFilename("/srv/audio/b.flac");
  EXPECT_EQ(Expand("%1|%2|%3|%4"), "/srv/audio/b.flac|b.flac|b|b");
  item_->SetFilename(".hidden");
  // A leading dot with nothing before it counts as the start of the extension, so the name without
  // extension is empty.
  EXPECT_EQ(Expand("%2|%3"), ".hidden|");
}

TEST_F(PlaceholdersTest, SinglePlaceholdersForBoundParameters) {
  const Ref<IPlaylistItem> item(item_.get());
  const Ref<IInstanceData> instance(instance_.get());
  const TDateTime time = EncodeDateTime(2026, 3, 5, 7, 8, 9);
  EXPECT_EQ(ExpandPlaceholder(item, instance, "b", "", 0, time, ""), "Song");
  EXPECT_EQ(ExpandPlaceholder(item, instance, "c", "CueIn", 0, time, ""), "15000000");
  // The sign itself is no known letter and gives empty text, as %% does in a pattern.
  EXPECT_EQ(ExpandPlaceholder(item, instance, "%", "", 0, time, ""), "");
  EXPECT_EQ(ExpandPlaceholder(nullptr, instance, "R", "Show", 0, time, ""), "Morning");
}

TEST_F(PlaceholdersTest, FileNamesKeepItemValuesInsideTheFolder) {
  item_->SetTitle("../../x");
  item_->GetArtists()->Clear();
  item_->GetArtists()->Add("AC\\DC\x01");
  const Ref<IInstanceData> instance(instance_.get());
  const Ref<IPlaylistItem> item(item_.get());
  const TDateTime time = EncodeDateTime(2026, 3, 5, 7, 8, 9);
  // The plain expansion inserts the title as it is; the call below shows the difference.
  EXPECT_EQ(ExpandPlaceholders("/logs/%b.log", instance, item, 0, time, ""), "/logs/../../x.log");
  // Only inserted values are changed: the slashes of the pattern stay, while the six dots and
  // slashes of ../../x become six underscores.
  const std::string safe = ExpandPlaceholdersForFileName("/logs/%Y/%b-%a.log", instance, item, 0, time, "");
  EXPECT_EQ(safe, "/logs/2026/______x-AC_DC_.log");
  const std::filesystem::path normal = std::filesystem::path(safe).lexically_normal();
  // Searching backwards from position 0 can match only at the start, so this tests that the
  // resolved path still begins with the folder.
  EXPECT_EQ(normal.string().rfind("/logs/", 0), 0U);

  // Runtime data and the play id are treated like item values, so a value of two dots cannot step
  // up a folder.
  instance_->GetRuntimeData()->SetValue("Show", "..");
  EXPECT_EQ(ExpandPlaceholdersForFileName("/logs/%R{Show}/a", instance, nullptr, 0, time, "../g"),
            "/logs/__/a");
  EXPECT_EQ(ExpandPlaceholdersForFileName("%g", instance, nullptr, 0, time, "../g"), "___g");
}

TEST(FileNameSafeTextTest, Table) {
  struct Case {
    // A std::string with an explicit length, because a plain literal would end at the zero
    // character in one of the rows.
    std::string value;
    const char* expected;
  };
  // Separators and control characters become underscores, one per character: the two bytes C2 85
  // are a single control character and give one. Leading dots are replaced, single dots inside a
  // name stay, and letters outside ASCII are kept.
  const Case cases[] = {
      {"plain name", "plain name"},
      {"a/b\\c", "a_b_c"},
      {".", "_"},
      {"..", "__"},
      {"...x", "___x"},
      {"a.b.c", "a.b.c"},
      {std::string("n\0ul", 4), "n_ul"},
      {"line\nbreak\x7F", "line_break_"},
      {"c1\xC2\x85x", "c1_x"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileNameSafeText(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace kes
