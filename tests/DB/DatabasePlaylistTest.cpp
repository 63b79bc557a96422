/*
 * Checks that a playlist bound to a database keeps its database ID when it is copied, either as an
 * empty list of the same kind or as a full clone, and that it takes items as a plain playlist
 * does. Each test starts from a fresh list of three titled items. Contents are compared as title
 * sequences, so order counts as well as membership.
 */
#include "DB/base/DatabasePlaylist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/factory/Factory.h"
#include "tests/support/FakePlaylistItem.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

class DatabasePlaylistTest : public ::testing::Test {
 protected:
  DatabasePlaylistTest() {
    // Registered under the interface's IID, so the factory can supply the fake where a playlist
    // item is asked for by interface.
    factory_.RegisterClass(IPlaylistItem::IID, test::TFakePlaylistItem::ClassRef().GetFactoryClass(), 0);
    instance_->SetFactory(&factory_);
    list_->SetFactory(&factory_);
    for (const char* title : {"One", "Two", "Three"}) {
      Ref<test::TFakePlaylistItem> item = Make<test::TFakePlaylistItem>(Instance());
      item->SetTitle(title);
      list_->Add(Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
    }
  }
  ~DatabasePlaylistTest() override {
    // The list goes first, while the factory it was given is still alive and still set on the
    // instance.
    list_ = nullptr;
    instance_->SetFactory(nullptr);
  }
  Ref<IInstanceData> Instance() { return Ref<IInstanceData>(instance_.get()); }
  static std::vector<std::string> Titles(IPlaylist& list) {
    std::vector<std::string> titles;
    for (std::int32_t i = 0; i < list.GetCount(); ++i)
      titles.push_back(list.GetItem(i)->GetTitle());
    return titles;
  }

  // Order matters: factory_ and list_ are built from instance_, and destruction runs in reverse.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  TFactory factory_{Ref<IInstanceData>(instance_.get())};
  Ref<TDatabasePlaylist> list_ = Make<TDatabasePlaylist>(Instance(), "KestrovaDB:7");
};

// A selection is built as the list views build it: an empty list of the same kind, then the
// selected items.
TEST_F(DatabasePlaylistTest, ASelectionIsADatabasePlaylistOfTheSameDatabase) {
  const Ref<IBaseList> selection = list_->CreateEmpty();
  auto* copy = dynamic_cast<TDatabasePlaylist*>(selection.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, list_.get());
  EXPECT_EQ(copy->GetDatabaseID(), "KestrovaDB:7");
  EXPECT_EQ(selection->GetCount(), 0);
  // Items 2 and 0 go in backwards, so the result shows the order of adding, not that of the
  // source.
  selection->Add(list_->GetListItem(2));
  selection->Add(list_->GetListItem(0));
  EXPECT_EQ(Titles(*As<IPlaylist>(selection)), (std::vector<std::string>{"Three", "One"}));
  // and a selection of the selection still belongs there
  const Ref<IBaseList> again = selection->CreateEmpty();
  ASSERT_NE(dynamic_cast<TDatabasePlaylist*>(again.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TDatabasePlaylist&>(*again).GetDatabaseID(), "KestrovaDB:7");
}

TEST_F(DatabasePlaylistTest, ACloneIsADeepCopyOfTheSameDatabase) {
  const Ref<IPersistentList> clone = list_->Clone();
  auto* copy = dynamic_cast<TDatabasePlaylist*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetDatabaseID(), "KestrovaDB:7");
  EXPECT_EQ(Titles(*As<IPlaylist>(clone)), (std::vector<std::string>{"One", "Two", "Three"}));
  // Different pointers for item 0 show that the items were copied, not shared.
  EXPECT_NE(As<IPlaylist>(clone)->GetItem(0).get(), list_->GetItem(0).get());
}

TEST_F(DatabasePlaylistTest, InsertingWorksAsInAPlaylist) {
  Ref<test::TFakePlaylistItem> item = Make<test::TFakePlaylistItem>(Instance());
  item->SetTitle("Zero");
  list_->Insert(0, Ref<IInterface>(static_cast<IPlaylistItem*>(item.get())));
  EXPECT_EQ(Titles(*list_), (std::vector<std::string>{"Zero", "One", "Two", "Three"}));
  // Only playlist items enter, as in every playlist.
  EXPECT_THROW(list_->Add(Ref<IInterface>(Make<TPlaylist>(Instance()).get())), EIntfCastError);
  // Three items from the fixture plus "Zero"; the refused Add left nothing behind.
  EXPECT_EQ(list_->GetCount(), 4);
}

}  // namespace
}  // namespace kes
