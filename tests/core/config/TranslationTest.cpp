/*
 * Runs the display-text functions against a German message catalogue and without any catalogue,
 * where the English keys themselves come back. SetLanguage looks for a catalogue in the folders it
 * is given and installs it; SetTranslationCatalog and TranslationCatalog set and read the one in
 * use, which the display functions share. ApplyConfiguredLanguage takes the language from the
 * configuration instead. Parse is also tried directly on damaged data.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>

#include "core/config/IniFileConfiguration.h"
#include "core/i18n/Translation.h"
#include "core/object/Exceptions.h"
#include "core/types/KestrovaEnums.h"
#include "tests/core/config/ConfigTestSupport.h"

namespace kes {
namespace {

const std::vector<std::filesystem::path> kFolders{KES_TEST_LOCALE_DIR};

// The catalogue in use is shared state that outlives a test, so TearDown removes it; otherwise a
// later test would see German texts. The C locale is set first to show that the lookup does not
// depend on the locale of the process.
class Translation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr); }
  void TearDown() override { SetTranslationCatalog(nullptr); }
};

TEST_F(Translation, GermanCatalogueWorksInTheCLocale) {
  ASSERT_TRUE(SetLanguage("de_DE.UTF-8", kFolders));
  EXPECT_EQ(GetItemTypeDisplayName(pitVoice), "Moderation");
  // The number is put into a translated pattern, whose key is "Custom %d".
  EXPECT_EQ(GetItemTypeDisplayName(pitCustom3), "Benutzerdefiniert 3");
  EXPECT_EQ(GetPlayerCommandText(pcNone), "(keiner)");
  EXPECT_EQ(GetPlayerCommandText(pcStart), "START");  // command words stay as they are
  EXPECT_EQ(GetLogCategoryDisplayName(lcError), "Fehler");
  EXPECT_EQ(Tr("A text the catalogue does not hold"), "A text the catalogue does not hold");
  SetTranslationCatalog(nullptr);
  EXPECT_EQ(GetItemTypeDisplayName(pitVoice), "Voice Track");
}

TEST_F(Translation, LanguageComesFromTheGuiCategory) {
  test::TempFolder temp;
  test::WriteText(temp.Path() / "config" / "gui.ini", "[General]\nLocale=de-DE\n");
  IniConfigurationOptions options;
  options.secretKeyFile = temp.Path() / "secret.key";
  auto config = Make<TIniFileConfiguration>((temp.Path() / "config").string(), std::move(options));
  ASSERT_TRUE(ApplyConfiguredLanguage(*config, kFolders));
  EXPECT_EQ(GetCuePositionDisplayName(ptFadeOut), "Ausblenden");
  config->WriteString(ccGUI, "General", "Locale", "en_GB");
  // A failed change of language also drops the German catalogue that was in use, so the next text
  // is English again.
  EXPECT_FALSE(ApplyConfiguredLanguage(*config, kFolders));  // no en_GB catalogue here: English keys
  EXPECT_EQ(GetCuePositionDisplayName(ptFadeOut), "Fade Out");
  EXPECT_FALSE(SetLanguage("xx", kFolders));
  EXPECT_EQ(TranslationCatalog(), nullptr);
  // Parse raises on such data, but SetLanguage turns the failure into false.
  test::WriteText(temp.Path() / "locale" / "fr" / "LC_MESSAGES" / "Kestrova.mo", "damaged");
  EXPECT_FALSE(SetLanguage("fr", {temp.Path() / "locale"}));
  EXPECT_EQ(GetCuePositionDisplayName(ptFadeOut), "Fade Out");
}

TEST_F(Translation, GermanCatalogueCoversEveryDisplayText) {
  ASSERT_TRUE(SetLanguage("de", kFolders));
  // Fetched before the catalogue is uninstalled, because the getters must return the English keys
  // while the German entries are still looked up below.
  const auto catalog = TranslationCatalog();
  std::vector<std::string> missing;
  SetTranslationCatalog(nullptr);
  std::vector<std::string> english;
  // Calls the getter for 0 to count - 1. The counts are written by hand, so a value added to an
  // enumeration is checked only after its count is raised.
  const auto collect = [&](auto getter, int count) {
    for (int i = 0; i < count; ++i)
      english.push_back(getter(i));
  };
  collect([](int i) { return GetItemTypeDisplayName(static_cast<TPlaylistItemType>(i)); }, 24);
  collect([](int i) { return GetCuePositionDisplayName(static_cast<TCuePositionType>(i)); }, 12);
  collect([](int i) { return GetFeatureDisplayName(static_cast<TKestrovaFeature>(i)); }, 11);
  collect([](int i) { return GetGlobalOptionDisplayName(static_cast<TGlobalOption>(i)); }, 10);
  collect([](int i) { return GetFileImportOptionDisplayName(static_cast<TFileImportOption>(i)); }, 13);
  collect([](int i) { return GetPlayerControlOptionDisplayName(static_cast<TPlayerControlOption>(i)); }, 22);
  collect([](int i) { return GetPlaybackControlOptionDisplayName(static_cast<TPlaybackControlOption>(i)); },
          10);
  collect([](int i) { return GetCartwallControlOptionDisplayName(static_cast<TCartwallControlOption>(i)); },
          10);
  collect([](int i) { return GetItemOptionDisplayName(static_cast<TPlaylistItemOption>(i)); }, 10);
  collect([](int i) { return GetRepositoryItemDisplayName(static_cast<TRepositoryItem>(i)); }, 3);
  collect([](int i) { return GetStandardActionListDisplayName(static_cast<TStandardActionList>(i)); }, 6);
  collect([](int i) { return GetLogCategoryDisplayName(static_cast<TLogCategory>(i)); }, 7);
  english.push_back("Custom %d");
  for (const std::string& text : english)
    if (!text.empty() && !catalog->Find(text)) missing.push_back(text);
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first: " << missing.front();
}

TEST_F(Translation, DamagedCatalogueIsRejected) {
  const std::string good =
      test::ReadText(std::filesystem::path(KES_TEST_LOCALE_DIR) / "de" / "LC_MESSAGES" / "Kestrova.mo");
  EXPECT_GT(TTranslationCatalog::Parse(good)->Size(), 100U);
  // Forty bytes hold the whole 28-byte header and only 12 bytes of what follows, so the tables it
  // points to are cut off.
  EXPECT_THROW(TTranslationCatalog::Parse(good.substr(0, 40)), EConvertError);
  EXPECT_THROW(TTranslationCatalog::Parse("not a catalogue at all"), EConvertError);
  std::string swapped = good;
  // Reverses the seven 4-byte header words, at offsets 0 to 24. In this file format a reversed
  // first word marks the opposite byte order.
  for (std::size_t i = 0; i + 4 <= 28; i += 4)
    std::swap(swapped[i], swapped[i + 3]), std::swap(swapped[i + 1], swapped[i + 2]);
  // Only the header words are swapped: the string table offsets then point outside the file.
  EXPECT_THROW(TTranslationCatalog::Parse(swapped), EConvertError);
}

}  // namespace
}  // namespace kes
