// The cart wall window on a real cart wall, offscreen: cart sets written and read back,
// favourites, the remote controller's commands and the show and hide broadcasts.
#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>

#include "core/tools/FileTools.h"
#include "core/tools/XmlTools.h"
#include "gui/cartwall/CartWallForm.h"
#include "gui/runtime/QtGuiEventLoop.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/playout/cart/CartTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes::test {
namespace {

// Puts the form on top of the cart wall from the base. A test calls MakeWall first, then ShowForm,
// because the form is given a reference to the wall.
class CartWallFormTest : public CartTestBase {
 protected:
  CartWallFormTest() {
    instance_->Config().WriteInteger(ccMain, "Cartwall", "PlayerCountX", 4);
    instance_->Config().WriteInteger(ccMain, "Cartwall", "PlayerCountY", 2);
    // Relative set names in commands are resolved against this folder, where the tests also write
    // their files.
    instance_->SetRootFolder(folder_.Path().string() + "/");
  }
  ~CartWallFormTest() override { form_.reset(); }

  // The form reads its favourites when it is created, so their options have to be written before
  // this call. Without a parent it is a window of its own.
  void ShowForm() {
    form_ = std::make_unique<gui::TCartWallForm>(nullptr, data_, Ref<ICartWallControl>(wall_.get()), true);
    form_->SetDefaultSize();
    form_->show();
    QApplication::processEvents();
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < wall_->GetPlayerCount(); ++i) {
      const Ref<IPlaylistItem> item = Slot(i).GetItem();
      // An empty slot yields an empty title, which keeps each index equal to its slot number and
      // lets two whole walls be compared.
      titles.push_back(item ? item->GetTitle() : "");
    }
    return titles;
  }
  /// A cart set of `title` in slot 0, written by the form.
  std::string SetFile(const std::string& name, const std::string& title) {
    const Ref<IPlaylist> stack = Slot(0).GetStack();
    // Emptied first, so the saved set holds the new title alone and not the items of an earlier
    // call. Slot 0 keeps that title afterwards.
    Updating(*stack, [&] { stack->Clear(); });
    Fill(0, {FileItem(title)});
    const std::string file = folder_.File(name);
    form_->SaveToFile(file);
    return file;
  }

  // Declared before the form, so the folder outlives it and is removed last.
  TempFolder folder_;
  gui::QtGuiEventLoop loop_;
  std::unique_ptr<gui::TCartWallForm> form_;
};

TEST_F(CartWallFormTest, ASavedSetLoadsBackIntoAnEmptiedWall) {
  MakeWall();
  ShowForm();
  ASSERT_EQ(form_->Panels().size(), 8u);
  Fill(0, {FileItem("a.mp3")});
  // Two items in one slot show that the whole stack is saved; Titles sees just one per slot, hence
  // the separate count after loading.
  Fill(5, {FileItem("b.mp3"), FileItem("c.mp3")});
  const std::vector<std::string> filled = Titles();
  const std::string file = folder_.File("set.kxc");
  form_->SaveToFile(file);
  const Ref<IXMLDocument> saved = LoadXMLDocument(file);
  EXPECT_EQ(saved->DocumentElement().NodeName(), "KestrovaCartwall");
  EXPECT_EQ(saved->DocumentElement().GetAttribute("Version"), "2");

  wall_->CloseAll();
  // Waiting for the empty state ensures that titles seen later come from the file and not from the
  // earlier fill.
  ASSERT_TRUE(StateBecomes(0, psEmpty));
  form_->LoadFromFile(file);
  // Loading continues after LoadFromFile returns, so both the titles and the player state are
  // awaited.
  ASSERT_TRUE(WaitUntil([&] { return Titles() == filled && Slot(0).GetState() == psLoaded; }));
  EXPECT_EQ(Slot(5).GetStack()->GetCount(), 2);

  // A version 1 file with the child spelled "Cartwall" loads too, and is saved as version 2.
  std::string text = ReadWholeFile(file);
  // Turns the saved text into the older form. Both tags must change or the XML would no longer be
  // well formed. The root element is untouched by the tag replacements, since its "<" is followed
  // by another name.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"Version=\"2\"", "Version=\"1\""},
                                 {"<CartWall", "<Cartwall"},
                                 {"</CartWall>", "</Cartwall>"}}) {
    const std::size_t at = text.find(from);
    // If the writer's spelling changes, the test stops here instead of loading an unaltered file
    // and passing.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  const std::string old = folder_.File("old.kxc");
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // loaded.
  std::ofstream(old) << text;
  wall_->CloseAll();
  ASSERT_TRUE(StateBecomes(0, psEmpty)) << GetPlayerStateName(Slot(0).GetState()) << " "
                                        << Slot(0).GetErrorMessage() << " " << Slot(0).GetStack()->GetCount();
  form_->LoadFromFile(old);
  ASSERT_TRUE(WaitUntil([&] { return Titles() == filled && Slot(0).GetState() == psLoaded; }));
  form_->SaveToFile(old);
  EXPECT_EQ(LoadXMLDocument(old)->DocumentElement().GetAttribute("Version"), "2");
}

TEST_F(CartWallFormTest, BrokenAndEmptySetsLeaveTheWallAsItWas) {
  MakeWall();
  ShowForm();
  Fill(0, {FileItem("kept.mp3")});
  // Records the questions that would otherwise appear as message boxes, so the test can prove that
  // none was asked.
  ScriptedPrompter prompter;
  // Both elements stay open, so the parser fails at the end of the text and reports a line.
  std::ofstream(folder_.File("broken.kxc")) << "<KestrovaCartwall><CartWall>";
  try {
    form_->LoadFromFile(folder_.File("broken.kxc"));
    // Does not leave the test, so the check that slot 0 is unchanged still runs.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("Line"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Titles()[0], "kept.mp3");
  // From the remote controller, relative to the root folder: one error line with the parser's
  // text (the file was found), no box.
  instance_->Logger().Clear();
  Command("CARTWALL LOAD SET broken.kxc");
  ASSERT_TRUE(ProcessUntil([&] { return instance_->Logger().Count(lcError) == 1; }));
  const std::string error = instance_->Logger().Entries().back().text;
  EXPECT_NE(error.find(folder_.File("broken.kxc")), std::string::npos) << error;
  EXPECT_NE(error.find("Line"), std::string::npos) << error;
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_EQ(Titles()[0], "kept.mp3");
  // A set without a cart wall changes nothing and says so once.
  std::ofstream(folder_.File("empty.kxc")) << "<KestrovaCartwall Version=\"2\"><Other/></KestrovaCartwall>";
  // This file is well formed, so the call does not throw; the outcome is a single warning.
  form_->LoadFromFile(folder_.File("empty.kxc"));
  EXPECT_EQ(instance_->Logger().Count(lcWarning), 1u);
  EXPECT_EQ(Titles()[0], "kept.mp3");
}

TEST_F(CartWallFormTest, NextAndPreviousSetWrapOverTheFavouritesWithNoControlShown) {
  MakeWall();
  ShowForm();
  const std::vector<std::string> files = {SetFile("one.kxc", "1.mp3"), SetFile("two.kxc", "2.mp3"),
                                          SetFile("three.kxc", "3.mp3")};
  // A folder without cart sets adds nothing.
  std::filesystem::create_directory(folder_.File("none"));
  // Four entries give three favourites: the folder without sets takes no index, so Favorite2
  // becomes number 1 and is named after its file without the extension.
  IConfiguration& c = instance_->Config();
  c.WriteString("gui", "Cartwall", "Favorite0", files[0]);
  c.WriteString("gui", "Cartwall", "Favorite1", folder_.File("none"));
  c.WriteString("gui", "Cartwall", "Favorite2", files[1]);
  c.WriteString("gui", "Cartwall", "Favorite3", files[2]);
  c.WriteString("gui", "Cartwall", "Toolbar", "off");
  c.WriteString("gui", "Cartwall", "FavoritesTabs", "off");
  // The running form has already read its favourites, so a new one is made to pick up the options.
  form_.reset();
  ShowForm();
  ASSERT_EQ(form_->Favorites().size(), 3u);
  EXPECT_EQ(form_->Favorites()[1].name, "two");
  EXPECT_FALSE(form_->FavoritesTabs().isVisible() || form_->FavoritesDropDown().isVisible() ||
               form_->FavoritesButtons().isVisible() || form_->Toolbar().isVisible());
  // Starting from no set, next gives 0; from 2 it wraps to 0, and previous from 0 wraps to 2.
  const std::vector<std::pair<std::string, int>> steps = {
      {"CARTWALL NEXT SET", 0}, {"CARTWALL NEXT SET", 1},     {"CARTWALL NEXT SET", 2},
      {"CARTWALL NEXT SET", 0}, {"CARTWALL PREVIOUS SET", 2}, {"CARTWALL PREVIOUS SET", 1}};
  for (const auto& [command, index] : steps) {
    Command(command);
    // The current index and the slot's content are awaited separately, because the player may
    // still be loading when the index has already changed.
    ASSERT_TRUE(ProcessUntil([&, index = index] { return form_->CurrentFavorite() == index; })) << command;
    const std::string title = std::to_string(index + 1) + ".mp3";
    ASSERT_TRUE(WaitUntil([&] { return Titles()[0] == title && Slot(0).GetState() == psLoaded; }))
        << command << " " << Titles()[0];
    // The tabs follow the choice even while they are hidden.
    EXPECT_EQ(form_->FavoritesTabs().currentIndex(), index);
  }
  Command("CARTWALL CLOSE ALL");
  // Closing everything leaves no current favourite, which is -1.
  ASSERT_TRUE(ProcessUntil([&] { return form_->CurrentFavorite() == -1; }));
  Command("CARTWALL PREVIOUS SET");
  ASSERT_TRUE(ProcessUntil([&] { return form_->CurrentFavorite() == 2; })) << "from no set: the last";
  ASSERT_TRUE(WaitUntil([&] { return Titles()[0] == "3.mp3" && Slot(0).GetState() == psLoaded; }));
  // A relative set name is the root folder's.
  Command("CARTWALL LOAD SET two.kxc");
  ASSERT_TRUE(ProcessUntil([&] { return Titles()[0] == "2.mp3"; })) << Titles()[0];
  // Loading by name clears the current favourite even though the same file is in the list.
  ASSERT_TRUE(ProcessUntil([&] { return form_->CurrentFavorite() == -1; }));
}

TEST_F(CartWallFormTest, AMissingFavouriteFailsOnlyWhenChosen) {
  MakeWall();
  instance_->Config().WriteString("gui", "Cartwall", "Favorite0", folder_.File("gone.kxc"));
  ShowForm();
  ASSERT_EQ(form_->Favorites().size(), 1u);
  // The missing file is still listed under its name; its absence matters only when it is loaded.
  EXPECT_EQ(form_->Favorites()[0].name, "gone");
  EXPECT_TRUE(form_->FavoritesTabs().isVisible());
  ScriptedPrompter prompter;
  form_->SelectFavorite(0, true);
  ASSERT_EQ(prompter.asked.size(), 1u) << "chosen from the window: a message";
  // The drop-down shows the chosen entry even though its set could not be loaded.
  EXPECT_EQ(form_->FavoritesDropDown().currentIndex(), 0);
}

TEST_F(CartWallFormTest, ShowAndHideAreBroadcastWithoutSender) {
  MakeWall();
  // Created without being shown, so the first command is what makes it visible.
  form_ = std::make_unique<gui::TCartWallForm>(nullptr, data_, Ref<ICartWallControl>(wall_.get()), true);
  EXPECT_TRUE(form_->isWindow());
  // Drops whatever was broadcast while the form was built; only the two commands may be counted.
  recorder_.Clear();
  Command("CARTWALL SHOW");
  ASSERT_TRUE(ProcessUntil([&] { return form_->isVisible(); }));
  Command("CARTWALL SHOW/HIDE");
  ASSERT_TRUE(ProcessUntil([&] { return !form_->isVisible(); }));
  EXPECT_TRUE(recorder_.ExpectSequence({"CARTWALL_SHOW", "CARTWALL_HIDE"}, TObjectID{0}));
  // The exact counts rule out a second broadcast for the same change.
  EXPECT_EQ(recorder_.Count("CARTWALL_SHOW"), 1u);
  EXPECT_EQ(recorder_.Count("CARTWALL_HIDE"), 1u);
  // Embedded: a child without frame.
  QWidget host;
  // Declared after its host, so it is destroyed first; a host destroyed earlier would delete this
  // stack object as its child.
  gui::TCartWallForm embedded(&host, data_, Ref<ICartWallControl>(wall_.get()), false);
  EXPECT_FALSE(embedded.isWindow());
  EXPECT_EQ(embedded.parentWidget(), &host);
}

// Covers the step arithmetic without a window. The index -1 means no current favourite: forward
// then gives 0, backward gives count - 1, and an empty list stays at -1. With one entry both
// directions return to it.
TEST(CartFavoriteStep, WrapsBothWays) {
  struct Case {
    int current, count;
    bool forward;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{-1, 3, true, 0},
                                         {0, 3, true, 1},
                                         {2, 3, true, 0},
                                         {-1, 3, false, 2},
                                         {0, 3, false, 2},
                                         {2, 3, false, 1},
                                         {-1, 0, true, -1},
                                         {-1, 0, false, -1},
                                         {0, 1, true, 0},
                                         {0, 1, false, 0}})
    EXPECT_EQ(gui::StepFavorite(c.current, c.count, c.forward), c.expected)
        << c.current << "/" << c.count << (c.forward ? " next" : " previous");
}

}  // namespace
}  // namespace kes::test
