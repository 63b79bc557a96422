/*
 * Checks the texts that enum values turn into, and how single values and sets of them survive a
 * trip through an ini configuration. The first two tests call the conversion functions directly.
 * The others open a configuration in a temporary folder, write values or plant raw strings, and
 * read them back through the typed functions. Stored names and display texts are separate forms: a
 * stored name must lead back to its enum value, so changing one breaks existing settings.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/config/IniFileConfiguration.h"
#include "core/i18n/Translation.h"
#include "core/types/KestrovaEnums.h"
#include "tests/core/config/ConfigTestSupport.h"

namespace kes {
namespace {

class Enums : public ::testing::Test {
 protected:
  // The catalog is set globally, outside the fixture. Clearing it before each test keeps the
  // display texts equal to the literals compared below.
  void SetUp() override { SetTranslationCatalog(nullptr); }
  Ref<TIniFileConfiguration> Open() {
    IniConfigurationOptions options;
    // The key path lies beside the config folder inside the temporary folder, so a test cannot
    // pick up a key from elsewhere.
    options.secretKeyFile = temp_.Path() / "keys" / "secret.key";
    return Make<TIniFileConfiguration>((temp_.Path() / "config").string(), std::move(options));
  }
  // Destroyed with the fixture, after the test body has released its local configuration, so a
  // write at release still finds the folder.
  test::TempFolder temp_;
};

// Walks the member table by index and casts each index to the enum, so it relies on members being
// numbered from 0 without gaps.
template <class E>
void ExpectDistinctStoredNames() {
  const EnumTypeInfo& info = EnumInfo<E>();
  std::set<std::string> names;
  for (std::size_t i = 0; i < info.members.size(); ++i) {
    const std::string name = StoredName(static_cast<E>(i));
    EXPECT_FALSE(name.empty()) << info.typeName << " " << i;
    // A lower-case first letter means the prefix was not stripped: "pitVoice" would fail here,
    // "Voice" passes.
    EXPECT_FALSE(name.front() >= 'a' && name.front() <= 'z') << info.typeName << " " << name;
    names.insert(name);
  }
  // The set merges equal names, so two members sharing one stored name make it smaller than the
  // member table.
  EXPECT_EQ(names.size(), info.members.size()) << info.typeName;
}

TEST_F(Enums, StoredNamesDropThePrefix) {
  EXPECT_EQ(GetItemTypeName(pitVoice), "Voice");
  EXPECT_EQ(GetItemTypeName(pitStationID), "StationID");
  EXPECT_EQ(GetPlayerCommandName(pcStartPauseStop), "StartPauseStop");
  EXPECT_EQ(GetPlaybackControlOptionName(plcoCleanUpHistoryTop), "CleanUpHistoryTop");
  EXPECT_EQ(GetPlaybackControlOptionName(plcoUseRecycleBin), "UseRecycleBin");
  EXPECT_EQ(GetCartwallControlOptionName(cwcoIndependentPFLEndMon), "IndependentPFLEndMon");
  EXPECT_EQ(GetCuePositionName(ptCueIn), "CueIn");
  EXPECT_EQ(GetCuePositionNameUpper(ptStartNext), "STARTNEXT");
  EXPECT_EQ(GetPlaybackStateName(pbsBuffered), "Buffered");
  EXPECT_EQ(GetLogCategoryName(lcWarning), "Warning");
  EXPECT_EQ(GetPlayerStateName(static_cast<TPlayerState>(200)), "");
  // This name is not just the identifier without its prefix, which would give "CartPlayer";
  // ptErrorCheck below follows the plain rule.
  EXPECT_EQ(GetPlayerTypeName(ptCartPlayer), "Cartwall");
  EXPECT_EQ(GetPlayerTypeName(ptErrorCheck), "ErrorCheck");
  ExpectDistinctStoredNames<TPlaylistItemType>();
  ExpectDistinctStoredNames<TCuePositionType>();
  ExpectDistinctStoredNames<TPlayerState>();
  ExpectDistinctStoredNames<TPlayerCommand>();
  ExpectDistinctStoredNames<TKestrovaFeature>();
  ExpectDistinctStoredNames<TGlobalOption>();
  ExpectDistinctStoredNames<TFileImportOption>();
  ExpectDistinctStoredNames<TPlayerControlOption>();
  ExpectDistinctStoredNames<TPlaybackControlOption>();
  ExpectDistinctStoredNames<TCartwallControlOption>();
  ExpectDistinctStoredNames<TPlaylistItemOption>();
  ExpectDistinctStoredNames<TStandardActionList>();
  ExpectDistinctStoredNames<TLogCategory>();
}

TEST_F(Enums, DisplayTextsAndCommandWords) {
  EXPECT_EQ(GetItemTypeDisplayName(pitVoice), "Voice Track");
  EXPECT_EQ(GetItemTypeDisplayName(pitUnknown), "");
  EXPECT_EQ(GetItemTypeDisplayName(pitCustom3), "Custom 3");
  EXPECT_EQ(GetItemTypeDisplayName(pitOther), "Other");
  EXPECT_EQ(GetGlobalOptionDisplayName(goDebugMode), "Debug mode");
  EXPECT_EQ(GetGlobalOptionDisplayName(static_cast<TGlobalOption>(10)), "???");
  EXPECT_EQ(GetCuePositionDisplayName(static_cast<TCuePositionType>(12)), "");
  EXPECT_EQ(GetPlayerControlOptionDisplayName(poResetHook), "Switch off hook mode when player is closed");
  EXPECT_EQ(GetStandardActionListDisplayName(salOffAir), "When entering OFF AIR mode");
  EXPECT_EQ(GetPlayerCommandText(pcNone), "(none)");
  EXPECT_EQ(GetPlayerCommandText(pcStartPauseStop), "START/PAUSE/STOP");
  EXPECT_EQ(GetPlayerCommandText(pcPFLOnOff), "PFL ON/OFF");
  EXPECT_EQ(GetPlayerCommandText(pcPrevious), "PREVIOUS");
  EXPECT_EQ(GetCuePositionGroup(ptHookFade), cpcHook);
  EXPECT_EQ(GetCuePositionGroup(ptAnchor), cpcMisc);
  EXPECT_EQ(GetCueGroupColor(GetCuePositionGroup(ptFadeOut)), 0xF0CAA6);
  EXPECT_EQ(GetCueGroupColor(static_cast<TCuePositionCategory>(9)), 0);
  EXPECT_EQ(ItemTypeFromName("Music"), pitMusic);
  // This lookup is case-sensitive and answers pitUnknown on a mismatch, whereas ReadItemTypeSet
  // accepts "music".
  EXPECT_EQ(ItemTypeFromName("music"), pitUnknown);
  EXPECT_EQ(ItemTypeFromName("Custom4"), pitCustom4);
  // Each default is the opposite of the expected result, so the text itself must have decided.
  // "On" is not recognised, and its two calls simply return their defaults.
  EXPECT_TRUE(OnOffToBoolDef("on", false));
  EXPECT_FALSE(OnOffToBoolDef("off", true));
  EXPECT_TRUE(OnOffToBoolDef("On", true));
  EXPECT_FALSE(OnOffToBoolDef("On", false));
  EXPECT_EQ(BoolToOnOff(true), "on");
}

TEST_F(Enums, OptionSetsAreOneKeyPerMember) {
  auto config = Open();
  WriteGlobalOptions(*config, ccMain, "Options", TGlobalOptions{goStartOnAir});
  const auto lines = config->SectionLines(ccMain, "Options");
  // Members that are off are written too, so one included option still yields ten lines. They
  // follow enum order, which puts goStartOnAir at index 5.
  ASSERT_EQ(lines.size(), 10U);
  EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{"StartNextEffectiveEnd", "off"}));
  EXPECT_EQ(lines[5], (std::pair<std::string, std::string>{"StartOnAir", "on"}));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 5) {
      EXPECT_EQ(lines[i].second, "off") << lines[i].first;
    }
  }
  EXPECT_EQ(ReadGlobalOptions(*config, ccMain, "Options", kDefaultGlobalOptions),
            TGlobalOptions{goStartOnAir});

  // Nothing is stored under this section, so every member falls back to the default set.
  EXPECT_EQ(ReadGlobalOptions(*config, ccMain, "Empty", kDefaultGlobalOptions), kDefaultGlobalOptions);
  config->WriteString(ccMain, "Partial", "StartNextEffectiveEnd", "on");
  // A key that matches no member is ignored on reading, so leftover settings do no harm to the
  // result.
  config->WriteString(ccMain, "Partial", "RemovedLongAgo", "on");
  // The fallback works per member: the stored key decides its own option and the absent ones keep
  // their defaults.
  TGlobalOptions expected = kDefaultGlobalOptions;
  expected.Include(goStartNextEffectiveEnd);
  EXPECT_EQ(ReadGlobalOptions(*config, ccMain, "Partial", kDefaultGlobalOptions), expected);

  EXPECT_FALSE(kDefaultFeatures.Contains(mfDirectoryContextMenu));
  EXPECT_TRUE(kDefaultFeatures.Contains(mfSaveDefaultDesktop));
  EXPECT_EQ(ReadFeatureSet(*config, ccMain, "EnabledFeatures", kDefaultFeatures), kDefaultFeatures);
  EXPECT_EQ(ReadLogCategorySet(*config, ccMain, "SystemLogFile", kDefaultLogCategories),
            AllMembers<TLogCategory>());
  const TPlayerControlOptions player{poAutoLoad, poResetHook, poLogging};
  WritePlayerControlOptions(*config, ccMain, "Player0", player);
  EXPECT_EQ(config->ReadString(ccMain, "Player0", "ResetHook", ""), "on");
  // The default is the empty set, so all three members must have come from the stored keys.
  EXPECT_EQ(ReadPlayerControlOptions(*config, ccMain, "Player0", {}), player);
}

TEST_F(Enums, ItemTypeSetsAreOneCommaList) {
  auto config = Open();
  // No row expects pitNews, so a wrong fallback to the default would show up at once.
  const TPlaylistItemTypes def{pitNews};
  struct Row {
    const char* stored;
    TPlaylistItemTypes expected;
  };
  // Names match regardless of case, blanks after a comma are skipped and unknown names are
  // dropped. A blank separates items as a comma does, so the fourth row yields both StationID and
  // Custom1, while its quoted item adds no further member. A stored empty text means the empty
  // set, not the default.
  const Row rows[] = {
      {"Music,Jingle", {pitMusic, pitJingle}},
      {"music, JINGLE", {pitMusic, pitJingle}},
      {"Music,Foo", {pitMusic}},
      {"\"Station ID\",StationID Custom1", {pitStationID, pitCustom1}},
      {"", {}},
  };
  for (const Row& row : rows) {
    config->WriteString("logging", "Log0", "IncludeItemTypes", row.stored);
    EXPECT_EQ(ReadItemTypeSet(*config, "logging", "Log0", "IncludeItemTypes", def), row.expected)
        << row.stored;
  }
  EXPECT_EQ(ReadItemTypeSet(*config, "logging", "Log0", "Missing", def), def);
  // The members are given as Jingle, Music, Custom4 but stored as Music, Jingle, Custom4: the
  // set's own order decides, not the order of insertion.
  WriteItemTypeSet(*config, "logging", "Log1", "IncludeItemTypes",
                   TPlaylistItemTypes{pitJingle, pitMusic, pitCustom4});
  EXPECT_EQ(config->ReadString("logging", "Log1", "IncludeItemTypes", ""), "Music,Jingle,Custom4");
  WriteItemTypeSet(*config, "logging", "Log1", "Empty", {});
  // The default "x" shows that the key exists with an empty value; a missing key would have
  // returned "x".
  EXPECT_EQ(config->ReadString("logging", "Log1", "Empty", "x"), "");
}

TEST_F(Enums, PlayerCommandsAreStoredByName) {
  auto config = Open();
  WritePlayerCommand(*config, "remote", "Key", "A", pcStartPause);
  EXPECT_EQ(config->ReadString("remote", "Key", "A", ""), "StartPause");
  EXPECT_EQ(ReadPlayerCommand(*config, "remote", "Key", "A", pcNone), pcStartPause);
  // The slashed spelling is the style of GetPlayerCommandText, not a stored name, so reading it
  // gives the caller's default.
  config->WriteString("remote", "Key", "B", "START/PAUSE");
  EXPECT_EQ(ReadPlayerCommand(*config, "remote", "Key", "B", pcStop), pcStop);
  EXPECT_EQ(ReadPlayerCommand(*config, "remote", "Key", "Missing", pcReset), pcReset);
}

}  // namespace
}  // namespace kes
