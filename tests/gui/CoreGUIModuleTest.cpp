// The core GUI module: what it puts into the factory, in which order, and the pick list of the
// GUI's remote commands for the engine it is asked about.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/factory/DummyObject.h"
#include "core/factory/Factory.h"
#include "core/interfaces/IEngine.h"
#include "core/interfaces/IMainWindowClass.h"
#include "core/object/InterfacedObject.h"
#include "gui/base/ConfigForm.h"
#include "gui/playlist/PlaylistViewCommands.h"
#include "gui/runtime/CoreGUIModule.h"
#include "scripting/CoreGUIScriptPlugins.h"
#include "tests/support/TestInstance.h"

namespace kes::gui {
namespace {

/// An engine's sizes without an engine: `decks[i]` decks for playlist i.
class SizedEngine final : public TInterfacedObject, public virtual IEngineInfo {
 public:
  explicit SizedEngine(std::vector<std::int32_t> decks) : decks_(std::move(decks)) {}
  std::int32_t GetPlaybackControlCount() override { return static_cast<std::int32_t>(decks_.size()); }
  std::int32_t GetPlayerCount(std::int32_t playlist) override { return decks_.at(playlist); }
  std::int32_t GetCartPlayerCount() override { return 8; }

 private:
  std::vector<std::int32_t> decks_;
};

class CoreGUIModule : public ::testing::Test {
 protected:
  CoreGUIModule() { instance_->SetFactory(&factory_); }
  ~CoreGUIModule() override {
    instance_->SetEngineInfo(nullptr);
    instance_->SetFactory(nullptr);
  }
  std::vector<std::string> Commands(std::vector<std::int32_t> decks) {
    instance_->SetEngineInfo(Make<SizedEngine>(std::move(decks)));
    const Ref<IStrings> list = Make<TCoreGUIModule>(data_)->GetCommandList();
    std::vector<std::string> lines;
    for (int i = 0; i < list->GetCount(); ++i)
      lines.push_back(list->GetItem(i));
    return lines;
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
};

TEST_F(CoreGUIModule, OffersEveryPlaylistDeckAndBrowserCommandOnce) {
  const std::vector<std::string> lines = Commands({2, 2});
  ASSERT_EQ(lines.size(), 404u);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
  EXPECT_EQ(lines.front(), "PLAYLIST 1 GUIOPTION ColumnHeaders ON");
  EXPECT_EQ(lines[80], "PLAYLIST 1 PROGRESSBAR NearestRamp ON/OFF");
  EXPECT_EQ(lines[81], "PLAYER 1-1 LOAD");
  EXPECT_EQ(lines[81 + 58], "PLAYER 1-2 LOAD");
  EXPECT_EQ(lines[81 + 2 * 58], "PLAYLIST 2 GUIOPTION ColumnHeaders ON");
  EXPECT_EQ(lines[lines.size() - 11], "PLAYER 2-2 PROGRESSBAR NearestRamp ON/OFF");
  EXPECT_EQ(lines[lines.size() - 10], "BROWSER FOCUS");
  EXPECT_EQ(lines.back(), "BROWSER TOGGLE SELECT");
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("AutoHide"), std::string::npos) << line;
    EXPECT_EQ(line.find("IgnoreCartwall"), std::string::npos) << line;
  }
  // What is offered for a playlist is what its view carries out.
  for (const std::string& line : lines)
    if (line.rfind("PLAYLIST 2 ", 0) == 0) {
      EXPECT_NE(ParseViewCommand(line, 1).command, ViewCommand::None) << line;
    }

  // The list follows the engine: one playlist of three decks, and none at all.
  EXPECT_EQ(Commands({3}).size(), 81u + 3 * 58 + 10);
  EXPECT_EQ(Commands({}).size(), 10u);
}

TEST_F(CoreGUIModule, RegistersWhatExistsInTheTablesOrder) {
  Make<TCoreGUIModule>(data_)->Initialize();
  std::vector<std::string> modes;
  for (const Ref<IFactoryClass>& cls : factory_.GetClasses(IMainWindowClass::IID))
    modes.push_back(cls->GetClassID());
  EXPECT_EQ(modes, (std::vector<std::string>{"config", "tag"}));
  EXPECT_EQ(factory_.GetClasses(IConfigFormAdapter::IID).size(), 2u);
  // The cart wall's notification events join every notification script.
  const auto plugins = factory_.GetClasses(INotificationScriptPlugin::IID);
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins.front()->GetClassID(),
            TCoreGUINotificationScriptPlugin::ClassRef().GetFactoryClass()->GetClassID());
  // No browser exists yet, so no separator stands alone in the browsers' category.
  EXPECT_TRUE(factory_.GetClasses(Guid::Parse("{2E157EF2-D98D-4C5A-8C10-FD463B21C249}")).empty());

  // The table keeps the factory order of every class, built or not.
  const std::vector<CoreGUIRegistration>& table = TCoreGUIModule::Registrations();
  ASSERT_EQ(table.size(), 59u);
  EXPECT_STREQ(table.front().className, "TBaseActionConfigForm");
  EXPECT_STREQ(table.back().className, "TFileImportConfigPageForm");
  const auto at = [&table](const char* name) {
    return std::find_if(
               table.begin(), table.end(),
               [name](const CoreGUIRegistration& row) { return std::string(row.className) == name; }) -
           table.begin();
  };
  EXPECT_LT(at("TTrackCueDataItemConfigForm"), at("TCoreGUINotificationScriptPlugin"));
  EXPECT_LT(at("TCoreGUINotificationScriptPlugin"), at("TConfigMainWindowClass"));
  EXPECT_LT(at("TTagMainWindowClass"), at("TTimeToolWindowForm"));
  EXPECT_LT(at("TPFLToolWindowForm"), at("TDirectoryBrowserForm"));
  EXPECT_EQ(
      std::count_if(table.begin(), table.end(), [](const CoreGUIRegistration& row) { return row.separator; }),
      3);
}

}  // namespace
}  // namespace kes::gui
