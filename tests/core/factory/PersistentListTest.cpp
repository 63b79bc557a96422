/*
 * Runs a persistent list of fake songs and jingles through saving, loading, cloning and copying,
 * and checks the results as text made by Describe. The fixture owns an instance, a factory with
 * the fake classes registered, and a temporary folder; lists made by List use that factory to turn
 * Class attributes into items. Most failure tests start from the same two-item list, provoke an
 * exception and then check that the old items are still there. The file tests also compare the
 * bytes on disk before and after a failed operation.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/tools/FileTools.h"
#include "tests/core/factory/PersistenceTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

using test::Describe;
using test::TFakeJingle;
using test::TFakeList;
using test::TFakeSong;

std::string ReadFile(const std::filesystem::path& path) {
  return ReadWholeFile(path);
}

// Binary mode keeps the line ends as given, so a later ReadFile can be compared with the same
// string byte for byte. The stream closes on return, which puts the text on disk before the list
// opens the file.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class PersistentListTest : public ::testing::Test {
 protected:
  PersistentListTest() { test::RegisterFakeItems(factory_); }

  // The list gets the address of the fixture's factory. Without that call a list refuses to read,
  // as the test that sets the factory to null shows.
  Ref<TFakeList> List() {
    Ref<TFakeList> list = Make<TFakeList>(data_);
    list->SetFactory(&factory_);
    return list;
  }
  Ref<TFakeSong> Song(const std::string& title, std::int64_t duration) {
    Ref<TFakeSong> song = Make<TFakeSong>(data_);
    song->Set(title, duration);
    return song;
  }
  Ref<TFakeJingle> Jingle(const std::string& name) {
    Ref<TFakeJingle> jingle = Make<TFakeJingle>(data_);
    jingle->Set(name);
    return jingle;
  }
  // The starting point of most tests: a song at index 0 and a jingle at index 1, described as
  // "Song(Morning,185000) Jingle(Station ID)". The temporary Ref from Song or Jingle lives to the
  // end of the whole statement, so the raw pointer stays valid while the new Ref and Add take it
  // over.
  Ref<TFakeList> TwoItemList() {
    Ref<TFakeList> list = List();
    list->Add(Ref<IInterface>(static_cast<IPersistentListItem*>(Song("Morning", 185000).get())));
    list->Add(Ref<IInterface>(static_cast<IPersistentListItem*>(Jingle("Station ID").get())));
    return list;
  }
  // Turns the outcome into a string: the message of the exception if reading threw, an empty
  // string if it went through. A parse error of the XML text itself comes back the same way,
  // because parsing happens inside the try block.
  static std::string Load(const Ref<TFakeList>& list, const std::string& xml) {
    try {
      list->LoadFromXML(LoadXMLDocumentFromString(xml)->DocumentElement());
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }

  // The order of these members matters: data_ is built from instance_ and factory_ from data_, and
  // C++ initialises members in the order of declaration.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
  test::TempFolder folder_;
};

TEST_F(PersistentListTest, AListOfTwoItemClassesRoundTripsThroughAFile) {
  Ref<TFakeList> list = TwoItemList();
  // The third song has a non-ASCII letter, characters that XML must escape and a negative
  // duration, so the round trip covers encoding, escaping and the sign.
  list->Add(Ref<IInterface>(static_cast<IPersistentListItem*>(Song("Ä & <b>", -1).get())));
  const auto file = folder_ / "list.xml";
  list->SaveToFile(file);

  const std::string text = ReadFile(file);
  // With a start position of 0, rfind can match at the very beginning or not at all, so this
  // checks a prefix.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << text;
  EXPECT_NE(text.find("<Song Title=\"Morning\" Duration=\"185000\" Class=\"TFakeSong\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("<Jingle Class=\"TFakeJingle\">"), std::string::npos) << text;

  Ref<TFakeList> loaded = List();
  loaded->LoadFromFile(file);
  EXPECT_EQ(Describe(loaded), "Song(Morning,185000) Jingle(Station ID) Song(Ä & <b>,-1)");
  // Equal text is not enough: the loaded song must be a new object, not the one that was saved.
  EXPECT_FALSE(SameObject(loaded->GetListItem(0), list->GetListItem(0)));
}

TEST_F(PersistentListTest, AnUnknownClassLeavesTheListAndTheFileUnchanged) {
  Ref<TFakeList> list = TwoItemList();
  const Ref<IInterface> first = list->GetListItem(0);
  const auto file = folder_ / "list.xml";
  // The unknown class sits between two readable items. A reader that replaced the items one by one
  // would already have put in song A when it fails at item 2.
  const std::string original =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FakeList>\n"
      "  <Song Class=\"TFakeSong\" Title=\"A\" Duration=\"1\"/>\n"
      "  <Song Class=\"TVanishedSong\" Title=\"B\" Duration=\"2\"/>\n"
      "  <Jingle Class=\"TFakeJingle\"><Name>C</Name></Jingle>\n</FakeList>\n";
  WriteFile(file, original);

  try {
    list->LoadFromFile(file);
    FAIL() << "a list with an unknown class was loaded";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown class: TVanishedSong (item 2 of <FakeList>)");
  }
  EXPECT_EQ(Describe(list), "Song(Morning,185000) Jingle(Station ID)");
  EXPECT_TRUE(SameObject(list->GetListItem(0), first));
  EXPECT_EQ(ReadFile(file), original);
  // A depth of 0 means that updates begun by the failed load were also ended, although an
  // exception left it.
  EXPECT_EQ(list->UpdateDepth(), 0);
}

TEST_F(PersistentListTest, AnElementWithoutClassIsAnUnknownClassOfNoName) {
  Ref<TFakeList> list = TwoItemList();
  // The class name in the message is empty, which leaves two blanks before the bracket.
  EXPECT_EQ(Load(list, "<FakeList><Song Title=\"A\" Duration=\"1\"/></FakeList>"),
            "Unknown class:  (item 1 of <FakeList>)");
  EXPECT_EQ(list->GetCount(), 2);
}

TEST_F(PersistentListTest, ClassNamesAreCaseSensitive) {
  Ref<TFakeList> list = TwoItemList();
  EXPECT_EQ(Load(list, "<FakeList><Song Class=\"tfakesong\" Title=\"A\" Duration=\"1\"/></FakeList>"),
            "Unknown class: tfakesong (item 1 of <FakeList>)");
  EXPECT_EQ(list->GetCount(), 2);
}

TEST_F(PersistentListTest, AnItemThatFailsToReadLeavesTheListUnchangedAndNamesThePlace) {
  Ref<TFakeList> list = TwoItemList();
  // Item 1 is valid and item 2 fails on "2x", so the number must be read to its end and not cut to
  // 2. The position in the message counts from 1.
  EXPECT_EQ(Load(list,
                 "<FakeList><Song Class=\"TFakeSong\" Title=\"A\" Duration=\"1\"/>"
                 "<Song Class=\"TFakeSong\" Title=\"B\" Duration=\"2x\"/></FakeList>"),
            "'2x' is not a valid duration (item 2 of <FakeList>)");
  EXPECT_EQ(Describe(list), "Song(Morning,185000) Jingle(Station ID)");
}

TEST_F(PersistentListTest, TextBetweenItemsFailsTheReading) {
  Ref<TFakeList> list = TwoItemList();
  // The stray text is a child node of its own and takes the second place in the count.
  EXPECT_EQ(Load(list, "<FakeList><Song Class=\"TFakeSong\" Title=\"A\" Duration=\"1\"/>stray</FakeList>"),
            "Not an element (item 2 of <FakeList>)");
  EXPECT_EQ(list->GetCount(), 2);
}

TEST_F(PersistentListTest, AFileThatDoesNotParseLeavesTheListUnchanged) {
  Ref<TFakeList> list = TwoItemList();
  const auto file = folder_ / "broken.xml";
  WriteFile(file, "<FakeList><Song Class=\"TFakeSong\" Title=\"A\" Duration=\"1\">\n</FakeList>");
  try {
    list->LoadFromFile(file);
    FAIL() << "a broken file was loaded";
  } catch (const EXMLError& e) {
    EXPECT_EQ(std::string(e.Message()).rfind("XML Error", 0), 0u) << e.Message();
    EXPECT_NE(std::string(e.Message()).find("Line 2"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(Describe(list), "Song(Morning,185000) Jingle(Station ID)");
}

TEST_F(PersistentListTest, AFailedSaveKeepsTheOldFile) {
  Ref<TFakeList> list = TwoItemList();
  const auto file = folder_ / "list.xml";
  list->SaveToFile(file);
  const std::string before = ReadFile(file);
  // The first save wrote two good items. The third one throws while it is being written, so the
  // failure comes after part of the output has been produced.
  Ref<TFakeSong> broken = Song("Broken", 3);
  broken->BreakWriting();
  list->Add(Ref<IInterface>(static_cast<IPersistentListItem*>(broken.get())));
  EXPECT_THROW(list->SaveToFile(file), Exception);
  EXPECT_EQ(ReadFile(file), before);
  // One entry in the folder means that the failed save left no temporary file beside the old list.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(PersistentListTest, AnEmptyListWritesItsElementWithoutChildren) {
  Ref<TFakeList> list = List();
  Ref<IXMLDocument> document = CreateXMLDocument();
  const XMLNode element = list->SaveAsXML(document);
  EXPECT_EQ(element.NodeName(), "FakeList");
  EXPECT_TRUE(element.ChildNodes().empty());
  // The text of an empty list must be readable again, giving no error and still no items.
  EXPECT_EQ(Load(list, list->GetXMLUTF8(ofFlat)), "");
  EXPECT_EQ(list->GetCount(), 0);
}

TEST_F(PersistentListTest, SaveAsXMLRenamedGivesTheSameChildrenUnderAnotherName) {
  Ref<TFakeList> list = TwoItemList();
  Ref<IXMLDocument> document = CreateXMLDocument();
  const XMLNode element = list->SaveAsXMLRenamed(document, "Foo");
  EXPECT_EQ(element.NodeName(), "Foo");
  ASSERT_EQ(element.ChildNodes().size(), 2u);
  EXPECT_EQ(element.ChildNodes()[1].GetAttribute("Class"), "TFakeJingle");
  Ref<TFakeList> loaded = List();
  // The element is called "Foo", yet the list reads it: the name of the root element does not
  // decide whether loading works.
  loaded->LoadFromXML(element);
  EXPECT_EQ(Describe(loaded), Describe(list));
}

TEST_F(PersistentListTest, CloneIsADeepCopyOfTheSameClass) {
  Ref<TFakeList> list = TwoItemList();
  Ref<IPersistentList> copy = list->Clone();
  EXPECT_NE(dynamic_cast<TFakeList*>(copy.get()), nullptr);
  EXPECT_EQ(Describe(copy), Describe(list));
  EXPECT_FALSE(SameObject(copy->GetListItem(0), list->GetListItem(0)));
  EXPECT_FALSE(SameObject(copy->GetListItem(1), list->GetListItem(1)));
  // The clone reads with the same factory.
  EXPECT_EQ(Load(Ref<TFakeList>(dynamic_cast<TFakeList*>(copy.get())), list->GetXMLUTF8(ofNone)), "");
}

TEST_F(PersistentListTest, CopyOfItselfKeepsTheItems) {
  Ref<TFakeList> list = TwoItemList();
  // Source and target are one object here. Emptying the target before reading the source would
  // lose both items.
  list->Copy(Ref<IPersistentList>(static_cast<IPersistentList*>(list.get())));
  EXPECT_EQ(Describe(list), "Song(Morning,185000) Jingle(Station ID)");
}

TEST_F(PersistentListTest, AListWithoutAFactoryRefusesToReadAndKeepsItsItems) {
  Ref<TFakeList> list = TwoItemList();
  list->SetFactory(nullptr);
  // Even an element without children is refused, so the missing factory is noticed without any
  // item asking for it. Accepting the element would have emptied the list.
  EXPECT_NE(Load(list, "<FakeList/>"), "");
  EXPECT_EQ(list->GetCount(), 2);
}

TEST_F(PersistentListTest, ItemAssignCopiesAndAnnouncesEvenOnItself) {
  Ref<TFakeSong> a = Song("A", 1);
  Ref<TFakeSong> b = Song("B", 2);
  a->Assign(Ref<IPersistentListItem>(b.get()));
  EXPECT_EQ(a->Describe(), "Song(B,2)");
  // The state is taken after the first Assign, so the change seen below comes from assigning the
  // item to itself, where the content stays the same.
  const std::int32_t state = a->GetUpdateState();
  a->Assign(Ref<IPersistentListItem>(a.get()));
  EXPECT_EQ(a->Describe(), "Song(B,2)");
  EXPECT_NE(a->GetUpdateState(), state);
}

TEST_F(PersistentListTest, ItemXMLTextCarriesTheClassAndReadsBack) {
  Ref<TFakeJingle> jingle = Jingle("News <intro>");
  const std::string text = jingle->GetXMLUTF8(ofFlat);
  EXPECT_NE(text.find("Class=\"TFakeJingle\""), std::string::npos) << text;
  Ref<TFakeJingle> back = Make<TFakeJingle>(data_);
  back->LoadFromXML(LoadXMLDocumentFromString(text)->DocumentElement());
  EXPECT_EQ(back->Describe(), "Jingle(News <intro>)");
  const Ref<IPersistentListItem> clone = jingle->Clone();
  auto* cloned = dynamic_cast<TFakeJingle*>(clone.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_FALSE(SameObject(clone, Ref<IPersistentListItem>(jingle.get())));
  EXPECT_EQ(cloned->Describe(), "Jingle(News <intro>)");
}

}  // namespace
}  // namespace kes
