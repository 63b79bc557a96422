/*
 * Exercises the ini file configuration from outside: tests plant files in a temporary folder or
 * let the configuration write them, then compare typed reads, log texts and the bytes on disk.
 * Modified categories are written by Flush or when the last reference is released, which is why
 * many tests hold the configuration in an inner block and inspect the file after its closing
 * brace. Folder, key path and capturing logger belong to the fixture, so a second configuration
 * opened in the same test works on the same files and logs to the same list.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/config/IniFileConfiguration.h"
#include "core/tools/StringsAdapter.h"
#include "tests/core/config/ConfigTestSupport.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

using test::ReadText;
using test::WriteText;

class IniConfiguration : public ::testing::Test {
 protected:
  std::filesystem::path ConfigFolder() const { return temp_.Path() / "config"; }
  std::filesystem::path KeyFile() const { return temp_.Path() / "keys" / "secret.key"; }

  Ref<TIniFileConfiguration> Open(IniConfigurationOptions options = {}) {
    // A test may bring its own key path, as the password test does to simulate a foreign key;
    // otherwise all configurations of one test share a key.
    if (options.secretKeyFile.empty()) options.secretKeyFile = KeyFile();
    auto config = Make<TIniFileConfiguration>(ConfigFolder().string(), std::move(options));
    config->SetLogger(logger_);
    return config;
  }
  // Joins the messages with line ends so that a test can search for a fragment without knowing
  // which entry holds it.
  std::string LogText() const {
    std::string text;
    for (const auto& e : logger_->Entries())
      text += e.text + "\n";
    return text;
  }
  // Takes names starting with a dot as staging files left over from a save. The config folder must
  // exist, because directory_iterator throws when it does not.
  std::vector<std::string> LeftoverTempFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(ConfigFolder()))
      if (entry.path().filename().string().starts_with("."))
        names.push_back(entry.path().filename().string());
    return names;
  }

  test::TempFolder temp_;
  Ref<test::CapturingLogger> logger_ = Make<test::CapturingLogger>();
};

TEST_F(IniConfiguration, GoldenFileReadsAndWritesBackUnchanged) {
  const std::string golden = ReadText(test::Fixture("roundtrip.ini"));
  WriteText(ConfigFolder() / "Kestrova.ini", golden);
  auto config = Open();
  // Section and key are spelled in another case than in the calls below, and the blanks at both
  // ends of the value must survive.
  EXPECT_EQ(config->ReadString(ccMain, "options", "TITLE", ""), "  padded title  ");
  EXPECT_EQ(config->ReadString(ccMain, "Options", "Quoted", ""), "\"already quoted\"");
  EXPECT_EQ(config->ReadString(ccMain, "Options", "Empty", "x"), "");
  EXPECT_EQ(config->ReadInteger(ccMain, "Options", "HexValue", 0), 31);
  EXPECT_EQ(config->ReadInteger(ccMain, "Options", "DollarHex", 0), 255);
  EXPECT_EQ(config->ReadInteger(ccMain, "Options", "UpperHex", 0), 255);
  EXPECT_EQ(config->ReadInteger(ccMain, "Options", "Negative", 0), -12);
  // An empty value is no number, so the default 7 comes back, while the string read above returns
  // the stored empty text instead of its default.
  EXPECT_EQ(config->ReadInteger(ccMain, "Options", "Empty", 7), 7);
  EXPECT_TRUE(config->ReadOnOff(ccMain, "Options", "StartOnAir", false));
  EXPECT_FALSE(config->ReadOnOff(ccMain, "Options", "SplashScreen", true));
  EXPECT_TRUE(config->ReadOnOff(ccMain, "Options", "Legacy", false));
  EXPECT_FALSE(config->ReadOnOff(ccMain, "Options", "Shouting", true));
  EXPECT_EQ(config->ReadColor(ccMain, "Playlist0", "Colour", 0), 0x0080FF);
  // A colour may also be stored as a plain number: the text that reads as integer 255 gives the
  // same value here. Text that is no colour at all yields the default, as the next check shows.
  EXPECT_EQ(config->ReadColor(ccMain, "Options", "DollarHex", 0), 255);
  EXPECT_EQ(config->ReadColor(ccMain, "Options", "Title", 7), 7);
  EXPECT_EQ(config->GetInfo(), "Kestrova\n");

  // Writing the values as read gives the same file, byte for byte.
  config->WriteString(ccMain, "Options", "Title", config->ReadString(ccMain, "Options", "Title", ""));
  // Reading removes or keeps quotes and writing must add back exactly what is needed, or this
  // value would gain or lose a pair on every save.
  config->WriteString(ccMain, "Options", "Quoted", config->ReadString(ccMain, "Options", "Quoted", ""));
  config->WriteOnOff(ccMain, "Options", "StartOnAir", true);
  ASSERT_TRUE(config->Flush());
  EXPECT_EQ(ReadText(ConfigFolder() / "Kestrova.ini"), golden);
}

TEST_F(IniConfiguration, WritesMatchTheGoldenFile) {
  {
    auto config = Open();
    config->WriteString("station", "Station", "Name", "Radio One");
    config->WriteString("station", "Station", "Slogan", " on air ");
    config->WriteOnOff("station", "Station", "Live", true);
    config->WriteOnOff("station", "Station", "Debug", false);
    config->WriteInteger("station", "Station", "Channels", 2);
    config->WriteInteger("station", "Station", "Offset", -5);
    config->WriteColor("station", "Colours", "Background", 0x0080FF);
    config->WriteString("station", "Colours", "Quote", "\"x\"");
    // Category, section and key all match regardless of case, so this replaces "Radio One" and
    // creates neither a second key nor a second file.
    config->WriteString("STATION", "station", "NAME", "Radio Two");
    // The values exist only in memory so far, and ConfigExists does not report the category yet.
    EXPECT_FALSE(config->ConfigExists("station"));
  }  // released: the modified category is written
  EXPECT_EQ(ReadText(ConfigFolder() / "station.ini"), ReadText(test::Fixture("written.ini")));
  auto again = Open();
  EXPECT_TRUE(again->ConfigExists("Station"));
  // Blanks at the ends have to come back from the file, not just from memory, hence the second
  // configuration.
  EXPECT_EQ(again->ReadString("station", "Station", "Slogan", ""), " on air ");
  EXPECT_EQ(again->ReadString("station", "Colours", "Quote", ""), "\"x\"");
}

TEST_F(IniConfiguration, QuotingFollowsTheDefaultRule) {
  WriteText(ConfigFolder() / "q.ini", "[S]\nV=\"abc\"\n");
  auto config = Open();
  // The file holds the value with its quotes. They are returned when the default is the quoted
  // text itself and stripped for the unquoted default "other". ReadStringSafe strips them even
  // with the quoted default.
  EXPECT_EQ(config->ReadString("q", "S", "V", "\"abc\""), "\"abc\"");
  EXPECT_EQ(config->ReadString("q", "S", "V", "other"), "abc");
  EXPECT_EQ(config->ReadStringSafe("q", "S", "V", "\"abc\""), "abc");
  EXPECT_EQ(config->ReadStringSafe("q", "S", "Missing", "dflt"), "dflt");
  // SectionLines returns the stored text as it stands in the file, without any unquoting.
  EXPECT_EQ(config->SectionLines("q", "S").at(0).second, "\"abc\"");
  // A value occupies one line of the file, so an embedded line break is turned into a blank; kept
  // as it is, "lines" would become a line of its own.
  config->WriteString("q", "S", "Break", "two\nlines");
  EXPECT_EQ(config->ReadString("q", "S", "Break", ""), "two lines");
}

TEST_F(IniConfiguration, TypedReadsOfStoredTexts) {
  struct Row {
    const char* stored;
    std::int32_t integer;  // read with default 99
    bool onOff;            // read with default true
  };
  // Hex digits are taken as a 32-bit pattern, so $FFFFFFFF is -1, while the nine digits of
  // $123456789 do not fit and give the default. Decimal input is range-checked: 2147483648 is one
  // too large, -2147483648 just fits. For on/off, "on" and "true" count as true; the other stored
  // texts, even "ON" and the empty one, are false although the default is true.
  const Row rows[] = {
      {"12", 12, false},         {"-7", -7, false},
      {"0x10", 16, false},       {"$7FFFFFFF", 0x7FFFFFFF, false},
      {"$FFFFFFFF", -1, false},  {"$123456789", 99, false},
      {"2147483648", 99, false}, {"-2147483648", INT32_MIN, false},
      {"abc", 99, false},        {"", 99, false},
      {"on", 99, true},          {"true", 99, true},
      {"ON", 99, false},         {"1", 1, false},
      {"yes", 99, false},        {"0x", 99, false},
  };
  auto config = Open();
  for (const Row& row : rows) {
    config->WriteString("t", "S", "K", row.stored);
    EXPECT_EQ(config->ReadInteger("t", "S", "K", 99), row.integer) << row.stored;
    EXPECT_EQ(config->ReadOnOff("t", "S", "K", true), row.onOff) << row.stored;
  }
  // The default applies only when the key is missing, unlike the rows above, where an unrecognised
  // text reads as false.
  EXPECT_TRUE(config->ReadOnOff("t", "S", "Missing", true));
  EXPECT_FALSE(config->ReadOnOff("t", "S", "Missing", false));
}

TEST_F(IniConfiguration, ReadsOverSeveralSectionsTakeTheLastHolder) {
  auto config = Open();
  config->WriteString("m", "A", "Both", "a");
  config->WriteString("m", "B", "Both", "b");
  config->WriteString("m", "A", "OnlyA", "a");
  config->WriteInteger("m", "B", "Number", 5);
  // Later sections override earlier ones: "Both" is found in A and B and gives "b", while "OnlyA"
  // falls back to the value from A.
  const std::vector<std::string> sections{"A", "B"};
  EXPECT_EQ(config->ReadStringEx("m", sections, "Both", "d"), "b");
  EXPECT_EQ(config->ReadStringEx("m", sections, "OnlyA", "d"), "a");
  EXPECT_EQ(config->ReadStringEx("m", sections, "None", "d"), "d");
  // With no sections to search, the default is returned.
  EXPECT_EQ(config->ReadStringEx("m", {}, "Both", "d"), "d");
  EXPECT_EQ(config->ReadIntegerEx("m", sections, "Number", 1), 5);
  EXPECT_TRUE(config->ReadOnOffEx("m", sections, "None", true));
  // Passed to ReadFontEx as input and output.
  FontDescription font{"Arial", 10, 0, 0};
  config->WriteFont("m", "A", "Title", FontDescription{"DejaVu Sans", 12, kFontBold | kFontItalic, 0x0000FF});
  // Each part of a font has its own key and is looked up separately, so B overrides the size alone
  // while name, style and colour still come from A.
  config->WriteInteger("m", "B", "TitleFontSize", 20);
  config->ReadFontEx("m", sections, "Title", font);
  EXPECT_EQ(font, (FontDescription{"DejaVu Sans", 20, kFontBold | kFontItalic, 0x0000FF}));
  // The integer keeps red in its lowest byte, whereas the text puts red first: 0x0000FF is pure
  // red and is written as #FF0000.
  EXPECT_EQ(config->ReadString("m", "A", "TitleFontColor", ""), "#FF0000");
  // One pair of invalid digits makes the whole colour unreadable; the default is returned and
  // nothing is salvaged from the four valid digits.
  config->WriteString("m", "A", "Damaged", "#GG0000");
  EXPECT_EQ(config->ReadColor("m", "A", "Damaged", 0x123456), 0x123456);
}

TEST_F(IniConfiguration, EraseAndDeleteReachTheFile) {
  WriteText(ConfigFolder() / "e.ini", "[Keep]\nA=1\nB=2\n\n[Gone]\nC=3\n");
  {
    auto config = Open();
    config->DeleteKey("e", "Keep", "a");
    config->EraseSection("e", "GONE");
    EXPECT_EQ(config->SectionNames("e"), std::vector<std::string>{"Keep"});
  }
  // The blank line that separated the two sections disappears along with the erased one.
  EXPECT_EQ(ReadText(ConfigFolder() / "e.ini"), "[Keep]\nB=2\n");
  auto config = Open();
  // Leaves the category modified in memory, so erasing it must also discard this pending change;
  // otherwise the Flush below would bring the file back.
  config->WriteString("e", "Keep", "New", "x");
  config->EraseCategory("E");
  EXPECT_FALSE(config->ConfigExists("e"));
  EXPECT_EQ(config->GetInfo(), "");
  EXPECT_TRUE(config->Flush());
  EXPECT_FALSE(std::filesystem::exists(ConfigFolder() / "e.ini"));
}

TEST_F(IniConfiguration, CategoryNamesDifferingInCaseAreOneFile) {
  WriteText(ConfigFolder() / "GUI.ini", "[General]\nLocale=de\n");
  auto config = Open();
  EXPECT_TRUE(config->ConfigExists("gui"));
  EXPECT_EQ(config->ReadString(ccGUI, "general", "locale", ""), "de");
  // The existing spelling GUI.ini is kept on writing. On a case-sensitive file system a name built
  // from "Gui" or "gui" would create a second file beside it.
  config->WriteString("Gui", "General", "Locale", "en_GB");
  ASSERT_TRUE(config->Flush());
  EXPECT_EQ(ReadText(ConfigFolder() / "GUI.ini"), "[General]\nLocale=en_GB\n");
  EXPECT_FALSE(std::filesystem::exists(ConfigFolder() / "gui.ini"));
}

TEST_F(IniConfiguration, DamagedFileKeepsEveryLine) {
  WriteText(ConfigFolder() / "Kestrova.ini", ReadText(test::Fixture("damaged.ini")));
  {
    auto config = Open();
    EXPECT_EQ(config->ReadString(ccMain, "General", "Locale", ""), "de");
    EXPECT_EQ(config->ReadString(ccMain, "General", "Key2", ""), "spaced value");
    EXPECT_EQ(config->ReadInteger(ccMain, "General", "Later", 0), 1);
    // One real change is needed, because it makes the category modified and so forces the damaged
    // file to be written again.
    config->WriteString(ccMain, "General", "Locale", "en_GB");
  }
  const std::string written = ReadText(ConfigFolder() / "Kestrova.ini");
  // Lines that could not be parsed are carried through the rewrite next to the valid ones. Each is
  // searched for on its own, so their order is not checked here.
  for (const char* line :
       {"garbage before any section\n", "this line has no equals sign\n", "[broken section\n",
        "=value without key\n", "; a comment\n", "Locale=en_GB\n", "Key2=spaced value\n", "Later=1\n"})
    EXPECT_NE(written.find(line), std::string::npos) << line;
  // Written files end their lines with a line feed alone.
  EXPECT_EQ(written.find('\r'), std::string::npos);
  const std::string log = LogText();
  // Every damaged line is reported with its position, counted from 1.
  for (const char* place : {"line 1:", "line 4:", "line 5:", "line 6:"})
    EXPECT_NE(log.find(place), std::string::npos) << place << " in " << log;
  EXPECT_EQ(log.find("line 8:"), std::string::npos);  // the comment is not damage
}

TEST_F(IniConfiguration, Windows1252FileIsConvertedOnReading) {
  // The byte E9 followed by a blank is not valid UTF-8, so the text is taken as Windows-1252,
  // where E9 is é and 80 is the euro sign.
  WriteText(ConfigFolder() / "legacy.ini", "[Station]\nName=Caf\xe9 \x80 Radio\nUtf8=ok\n");
  auto config = Open();
  EXPECT_EQ(config->ReadString("legacy", "Station", "Name", ""), "Caf\u00e9 \u20ac Radio");
  // This file is already valid UTF-8 and must not be converted a second time, which would turn é
  // into two characters. It is created after Open, so the category is loaded on first use and not
  // when the configuration is constructed.
  WriteText(ConfigFolder() / "modern.ini", "[Station]\nName=Caf\u00e9\n");
  EXPECT_EQ(config->ReadString("modern", "Station", "Name", ""), "Caf\u00e9");
}

TEST_F(IniConfiguration, FailureBeforeRenameLeavesTheOldFile) {
  const std::filesystem::path file = ConfigFolder() / "c.ini";
  WriteText(file, "[S]\nValue=old\n");
  // The hook captures these locals by reference. They are declared before the configuration and so
  // destroyed after it, which matters because a release can still write and call the hook.
  bool fail = false;
  std::string staged;
  IniConfigurationOptions options;
  options.beforeRename = [&](const std::filesystem::path& tempFile, const std::filesystem::path& target) {
    staged = ReadText(tempFile);
    // Both paths must share a folder: a rename replaces its target in one step only within one
    // file system.
    EXPECT_EQ(tempFile.parent_path(), target.parent_path());
    // The exception does not leave Flush: it becomes a false result and a log entry, and the
    // staged file is removed.
    if (fail) throw std::runtime_error("simulated crash before rename");
  };
  auto config = Open(std::move(options));
  config->WriteString("c", "S", "Value", "new");
  fail = true;
  EXPECT_FALSE(config->Flush());
  EXPECT_EQ(staged, "[S]\nValue=new\n");  // the new file was complete, only the rename was missing
  EXPECT_EQ(ReadText(file), "[S]\nValue=old\n");
  EXPECT_TRUE(LeftoverTempFiles().empty());
  EXPECT_NE(LogText().find("simulated crash before rename"), std::string::npos);
  fail = false;
  EXPECT_TRUE(config->Flush());  // still modified after the failure: the retry writes it
  EXPECT_EQ(ReadText(file), "[S]\nValue=new\n");
  EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST_F(IniConfiguration, UnreadableFileIsLoggedAndNotOverwritten) {
  // A folder in place of the file cannot be read, even by root.
  std::filesystem::create_directories(ConfigFolder() / "devices.ini");
  // The marker makes the folder non-empty, so a plain remove would fail on it, and it shows
  // afterwards that the contents were left alone.
  WriteText(ConfigFolder() / "devices.ini" / "marker", "x");
  {
    auto config = Open();
    EXPECT_EQ(config->ReadString(ccDevices, "S", "K", "dflt"), "dflt");
    // The write is accepted in memory, but a category whose file could not be read must not be
    // saved, since that would replace settings nobody has seen.
    config->WriteString(ccDevices, "S", "K", "v");
    EXPECT_FALSE(config->Flush());
  }
  EXPECT_TRUE(std::filesystem::is_directory(ConfigFolder() / "devices.ini"));
  EXPECT_TRUE(std::filesystem::exists(ConfigFolder() / "devices.ini" / "marker"));
  EXPECT_EQ(logger_->Count(lcError), 3U);  // read failure, refused flush, refused write at release
}

TEST_F(IniConfiguration, AFileThatIsNoRegularFileOrTooLargeIsRefusedAtOnceAndNeverWritten) {
  // A link to /dev/zero would be read without end and a FIFO would block the start for ever.
  std::filesystem::create_directories(ConfigFolder());
  std::filesystem::create_symlink("/dev/zero", ConfigFolder() / "zero.ini");
  ASSERT_EQ(::mkfifo((ConfigFolder() / "fifo.ini").c_str(), 0644), 0);
  {
    // Sparse: a settings file beyond the limit without using the disk.
    std::ofstream out(ConfigFolder() / "huge.ini", std::ios::binary);
    out << "[S]\nK=v\n";
  }
  // Extends the file to one byte over the limit, the smallest size that has to be refused.
  std::filesystem::resize_file(ConfigFolder() / "huge.ini", kMaxSettingsFileBytes + 1);
  struct Case {
    const char* category;
    const char* reason;
  };
  for (const Case& c :
       {Case{"zero", "it is a device, not a regular file"},
        Case{"fifo", "it is a pipe (FIFO), not a regular file"}, Case{"huge", "it is larger than 32 MB"}}) {
    // Entries from the previous case would otherwise add to the count of three errors expected for
    // each.
    logger_->Clear();
    {
      auto config = Open();
      EXPECT_EQ(config->ReadString(c.category, "S", "K", "dflt"), "dflt") << c.category;
      config->WriteString(c.category, "S", "K", "new");
      EXPECT_FALSE(config->Flush()) << c.category;
    }
    // Taken after the block so that the error logged at release is included.
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("Configuration category \"") + c.category + "\" cannot be read"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    EXPECT_EQ(logger_->Count(lcError), 3U) << log;  // read failure, refused flush, refused write at release
  }
  // A save that renamed a new file over this name would have replaced the link with a regular
  // file.
  EXPECT_EQ(std::filesystem::read_symlink(ConfigFolder() / "zero.ini"), "/dev/zero");
  EXPECT_TRUE(std::filesystem::is_fifo(ConfigFolder() / "fifo.ini"));
  EXPECT_EQ(std::filesystem::file_size(ConfigFolder() / "huge.ini"), kMaxSettingsFileBytes + 1);
  EXPECT_TRUE(LeftoverTempFiles().empty());
}

TEST_F(IniConfiguration, PasswordsRoundTripAndNeverReachTheFileInClear) {
  const std::string secret = "s3cr3t pass";
  {
    auto config = Open();
    config->WritePassword(ccPasswords, "Access", "Admin", secret);
    EXPECT_EQ(config->ReadPassword(ccPasswords, "Access", "Admin", ""), secret);
  }
  const std::string file = ReadText(ConfigFolder() / "passwords.ini");
  EXPECT_EQ(file.find("s3cr3t"), std::string::npos);
  // The stored value carries a prefix that marks it as encrypted, which lets reading tell it from
  // the older forms tested below.
  EXPECT_NE(file.find("Admin=kxenc1:"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
  // Only the owner may read or write the key file, whatever the umask of the process.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_EQ(st.st_size, 32);
  // A new configuration finds the same key file, so the key is reused and not generated anew; a
  // fresh one would make the stored password unreadable.
  EXPECT_EQ(Open()->ReadPassword(ccPasswords, "Access", "admin", ""), secret);

  // Another key cannot read it, and the failure text does not show the value.
  IniConfigurationOptions other;
  other.secretKeyFile = temp_.Path() / "other" / "secret.key";
  // A password that is present but cannot be decrypted gives an empty text, not the default; the
  // default is kept for missing keys.
  EXPECT_EQ(Open(std::move(other))->ReadPassword(ccPasswords, "Access", "Admin", "dflt"), "");
  EXPECT_NE(LogText().find("cannot be decrypted"), std::string::npos);
  EXPECT_EQ(LogText().find("s3cr3t"), std::string::npos);
}

TEST_F(IniConfiguration, OlderPasswordFormsAreReadAndReplaced) {
  WriteText(ConfigFolder() / "remote.ini", "[Remote0]\nOld=base64:c2VjcmV0\nPlain=hunter2\n");
  {
    auto config = Open();
    // Reading alone triggers the replacement: nothing in this block writes, yet at release the
    // file holds neither the plain text nor the base64 form.
    EXPECT_EQ(config->ReadPassword(ccRemote, "Remote0", "Old", ""), "secret");
    EXPECT_EQ(config->ReadPassword(ccRemote, "Remote0", "Plain", ""), "hunter2");
    EXPECT_EQ(config->ReadPassword(ccRemote, "Remote0", "Missing", "dflt"), "dflt");
  }
  const std::string file = ReadText(ConfigFolder() / "remote.ini");
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  EXPECT_EQ(file.find("c2VjcmV0"), std::string::npos);
  // The default returned for a missing password is not stored.
  EXPECT_EQ(file.find("Missing"), std::string::npos);
  // Reads the replaced form back, showing that the conversion kept the password.
  EXPECT_EQ(Open()->ReadPassword(ccRemote, "Remote0", "Plain", ""), "hunter2");
}

// Minimal object for the XML tests. Its blanks and the "<" need escaping and exact preservation,
// and loading does nothing because the tests inspect the result through ReadXML.
struct SlotStorage final : TInterfacedObject, virtual IXMLStorage {
  XMLNode SaveAsXML(const Ref<IXMLDocument>& document) override {
    XMLNode slot = document->CreateElement("Slot");
    slot.SetAttribute("Index", "3");
    AddXMLTextElement(slot, "Title", " a < b ");
    return slot;
  }
  void LoadFromXML(const XMLNode&) override {}
};

TEST_F(IniConfiguration, XmlValuesRoundTrip) {
  {
    auto config = Open();
    config->WriteXMLStorage("cartwall", "Slots", "Slot3", Make<SlotStorage>());
    // A null storage is stored as an empty value, not as a missing key; the checks below rely on
    // the key being there.
    config->WriteXMLStorage("cartwall", "Slots", "None", nullptr);
    config->WriteString("cartwall", "Slots", "Broken", "<Slot><Title>");
  }
  auto config = Open();
  const std::string stored = config->ReadString("cartwall", "Slots", "Slot3", "");
  // The XML has to fit on the single line that an ini value occupies.
  EXPECT_EQ(stored.find('\n'), std::string::npos);
  const XMLNode slot = config->ReadXML("cartwall", "Slots", "Slot3", "");
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot.NodeName(), "Slot");
  EXPECT_EQ(slot.GetAttribute("Index"), "3");
  EXPECT_EQ(slot.ChildByName("Title").Text(), " a < b ");
  EXPECT_EQ(config->ReadString("cartwall", "Slots", "None", "x"), "");
  // For ReadXML an empty stored value counts as absent and the default XML is parsed, although
  // ReadString returns the empty text for the same key.
  EXPECT_EQ(config->ReadXML("cartwall", "Slots", "None", "<Empty/>").NodeName(), "Empty");
  EXPECT_EQ(config->ReadXML("cartwall", "Slots", "Missing", "<Default/>").NodeName(), "Default");
  // Malformed XML is an error for the caller, not a reason to fall back to the default.
  EXPECT_THROW(config->ReadXML("cartwall", "Slots", "Broken", ""), EXMLError);
}

TEST_F(IniConfiguration, SectionListsKeepFileOrderAndStoredText) {
  WriteText(ConfigFolder() / "database.ini",
            "[Database1]\nName=\" padded \"\nKind=SQLite\n\n[Database0]\nName=First\n");
  auto config = Open();
  const Ref<IStrings> sections = config->GetSections(ccDatabase);
  ASSERT_EQ(sections->GetCount(), 2);
  // Database1 stands first in the file, so the sections are listed in file order and not sorted.
  EXPECT_EQ(sections->GetItem(0), "Database1");
  EXPECT_EQ(sections->GetItem(1), "Database0");
  const Ref<IStrings> values = config->ReadSectionValues(ccDatabase, "database1");
  ASSERT_EQ(values->GetCount(), 2);
  // The quotes are still there: section values are the stored text, not the unquoted form that
  // typed reads may return.
  EXPECT_EQ(values->GetItem(0), "Name=\" padded \"");
  const std::vector<std::string> both{"Database1", "Database0"};
  // The lists are joined, not merged: two lines from Database1 and one from Database0 make 3,
  // although both sections hold a Name.
  EXPECT_EQ(config->ReadSectionValuesEx(ccDatabase, both)->GetCount(), 3);
  Ref<TStringsAdapter> lines = TStringsAdapter::Create();
  lines->Add("Path= /music ");
  // Has no equals sign and so no key; WriteSectionValues skips it, which leaves 2 of the 3 lines.
  lines->Add("no name here");
  lines->Add("Kind=PostgreSQL");
  config->WriteSectionValues(ccDatabase, "Database2", lines);
  EXPECT_EQ(config->ReadString(ccDatabase, "Database2", "Path", ""), " /music ");
  EXPECT_EQ(config->SectionLines(ccDatabase, "Database2").size(), 2U);
  EXPECT_TRUE(config->SectionExists(ccDatabase, "DATABASE2"));
  EXPECT_FALSE(config->SectionExists(ccDatabase, "Database3"));
}

TEST_F(IniConfiguration, ThreadsWritingTogetherLoseNothing) {
  auto config = Open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&config, t] {
      for (int i = 0; i < 200; ++i) {
        // The thread number is part of the key, so no two threads write the same one and every
        // final value is known: 4 threads with 200 keys each give 800. The keys are spread over
        // three shared sections to make the threads meet in the same data.
        const std::string key = "K" + std::to_string(t) + "_" + std::to_string(i);
        config->WriteInteger("threads", "S" + std::to_string(i % 3), key, i);
        (void)config->ReadInteger("threads", "S0", key, -1);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  ASSERT_TRUE(config->Flush());
  // Reads through a new configuration, so the values must have reached the file; -1 would reveal a
  // lost key, as no thread writes it.
  auto again = Open();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 200; ++i)
      ASSERT_EQ(again->ReadInteger("threads", "S" + std::to_string(i % 3),
                                   "K" + std::to_string(t) + "_" + std::to_string(i), -1),
                i);
}

}  // namespace
}  // namespace kes
