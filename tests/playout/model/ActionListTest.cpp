/*
 * Checks how a list of actions is written to XML or to a file, read back, cloned and executed. The
 * fixture registers two fake action classes with the factory before a test body runs, because
 * reading an element looks up its class by id and an unknown id fails the whole load.
 * TwoActionList builds the sample that several tests start from, and Root parses text into the
 * element that LoadFromXML takes. Written XML is parsed again before it is examined, so the tests
 * depend on elements and values and not on the layout of the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/object/Exceptions.h"
#include "core/tools/FileTools.h"
#include "playout/actions/ActionList.h"
#include "playout/actions/BaseAction.h"
#include "tests/playout/model/ModelTestSupport.h"
#include "tests/support/TempFolder.h"

namespace kes {
namespace {

/// An action with one parameter of its own, written as the child "File". Test thread only.
class TPlayFakeAction : public TBaseAction {
  // This class brings its own nested Class for the description, so it is completed by that struct
  // and KES_CLASS_FUNCS. TStopFakeAction has nothing to add and uses KES_DEFINE_CLASS alone.
  KES_CLASS(TPlayFakeAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;
  std::string file;
  int runs = 0;

 protected:
  // The run is counted before the check for an empty file, so runs gives the number of attempts
  // and not of successes.
  void DoExecute(std::int32_t, std::int32_t) override {
    ++runs;
    if (file.empty()) throw Exception("nothing to play");
  }
  // The base copies the common fields first. A source of another action class has no file to give,
  // and then the present one stays.
  void AssignFrom(const Ref<IPersistentListItem>& item) override {
    TBaseAction::AssignFrom(item);
    if (auto* other = dynamic_cast<TPlayFakeAction*>(item.get())) file = other->file;
  }
  // The assignment has no condition, so a file name from before the read does not survive it.
  void ReadFromXML(const XMLNode& xml) override {
    TBaseAction::ReadFromXML(xml);
    file = xml.ChildByName("File").Text();
  }
  // The base creates the element with the common fields and this adds its own child to it. An
  // empty name writes no child at all.
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override {
    XMLNode element = TBaseAction::WriteToXML(document);
    if (!file.empty()) AddXMLTextElement(element, "File", file);
    return element;
  }
};
struct TPlayFakeAction::Class : ClassOf<TPlayFakeAction, TBaseAction::Class> {
  // GetCaption of an action returns this text; the class id "PlayFake" comes from the class name
  // instead.
  std::string GetClassDescription() const override { return "Play fake"; }
};
KES_CLASS_FUNCS(TPlayFakeAction)

/// An action without parameters of its own. Test thread only.
class TStopFakeAction : public TBaseAction {
  KES_CLASS(TStopFakeAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(std::int32_t, std::int32_t) override {}
};
KES_DEFINE_CLASS(TStopFakeAction)

class ActionListTest : public ::testing::Test, protected test::ModelTestBase {
 protected:
  ActionListTest() {
    factory_.RegisterClass(IAction::IID, TPlayFakeAction::ClassRef(), 0);
    factory_.RegisterClass(IAction::IID, TStopFakeAction::ClassRef(), 0);
  }
  Ref<IActionList> NewList() { return factory_.CreateActionList(); }
  Ref<TPlayFakeAction> Play(const std::string& file) {
    auto action = Make<TPlayFakeAction>(data_);
    action->file = file;
    return action;
  }
  // The first action has its fields filled, and its playlist 0 is a real value that must be told
  // apart from the default -1. The second sets only the playlist, so its other fields show what is
  // left out when writing.
  Ref<IActionList> TwoActionList() {
    Ref<IActionList> list = NewList();
    auto play = Play("news.mp3");
    play->SetTitle("Top of the hour");
    play->SetTimeOffset(-3600);
    play->SetUseVariables(true);
    play->SetPlaylist(0);
    list->Add(Ref<IInterface>(static_cast<IAction*>(play.get())));
    auto stop = Make<TStopFakeAction>(data_);
    stop->SetPlaylist(2);
    list->Add(Ref<IInterface>(static_cast<IAction*>(stop.get())));
    return list;
  }
  static XMLNode Root(const std::string& text) { return LoadXMLDocumentFromString(text)->DocumentElement(); }
};

TEST_F(ActionListTest, ClassIdsDropTheLeadingTAndTheActionSuffix) {
  EXPECT_EQ(TPlayFakeAction::ClassRef().GetClassID(), "PlayFake");
  EXPECT_EQ(TStopFakeAction::ClassRef().GetClassID(), "StopFake");
  EXPECT_EQ(Play("x")->GetCaption(), "Play fake");
  auto list = NewList();
  EXPECT_EQ(list->GetXMLNodeName(), "ActionList");
  EXPECT_EQ(list->GetGUID(), IActionList::IID);
  EXPECT_EQ(list->GetItemGUID(), IAction::IID);
}

TEST_F(ActionListTest, XmlRoundTripKeepsOrderClassesAndFields) {
  Ref<IActionList> list = TwoActionList();
  const XMLNode root = Root(list->GetXMLUTF8(ofIndent));
  ASSERT_EQ(root.NodeName(), "ActionList");
  const auto elements = root.ChildNodes();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].NodeName(), "Action");
  EXPECT_EQ(elements[0].GetAttribute("Class"), "PlayFake");
  EXPECT_EQ(elements[0].ChildByName("Title").Text(), "Top of the hour");
  EXPECT_EQ(elements[0].ChildByName("TimeOffset").Text(), "-3600");
  // A flag is stored by the presence of its element: empty but there means true, absent means
  // false, as the second action shows below.
  EXPECT_TRUE(elements[0].ChildByName("UseVariables"));
  EXPECT_EQ(elements[0].ChildByName("UseVariables").Text(), "");
  EXPECT_EQ(elements[0].ChildByName("Playlist").Text(), "0");
  EXPECT_EQ(elements[1].GetAttribute("Class"), "StopFake");
  EXPECT_FALSE(elements[1].ChildByName("Title"));
  EXPECT_FALSE(elements[1].ChildByName("TimeOffset"));
  EXPECT_FALSE(elements[1].ChildByName("UseVariables"));

  // The copy is loaded from the parsed text, so it can hold only what was really written.
  Ref<IActionList> copy = NewList();
  copy->LoadFromXML(root);
  ASSERT_EQ(copy->GetCount(), 2);
  for (std::int32_t i = 0; i < 2; ++i) {
    const Ref<IAction> original = list->GetItem(i);
    const Ref<IAction> read = copy->GetItem(i);
    EXPECT_EQ(read->GetObjectClassID(), original->GetObjectClassID()) << i;
    EXPECT_EQ(read->GetTitle(), original->GetTitle()) << i;
    EXPECT_EQ(read->GetTimeOffset(), original->GetTimeOffset()) << i;
    EXPECT_EQ(read->GetUseVariables(), original->GetUseVariables()) << i;
    EXPECT_EQ(read->GetPlaylist(), original->GetPlaylist()) << i;
  }
  EXPECT_EQ(dynamic_cast<TPlayFakeAction*>(copy->GetItem(0).get())->file, "news.mp3");
  EXPECT_EQ(Warnings(), 0u);
}

TEST_F(ActionListTest, DefaultPlaylistIsNotWrittenAndOlderFormsStillRead) {
  auto stop = Make<TStopFakeAction>(data_);
  const XMLNode written = Root(stop->GetXMLUTF8(ofFlat));
  EXPECT_FALSE(written.ChildByName("Playlist"));
  EXPECT_EQ(stop->GetPlaylist(), -1);

  // Two older spellings: PlaybackControl in place of Playlist, and the class id as the element
  // name in place of the Class attribute. Both are read, but writing uses the present form, so
  // PlaybackControl 2 comes out as Playlist 2.
  Ref<IActionList> list = NewList();
  list->LoadFromXML(
      Root("<ActionList>"
           "<Action Class='StopFake'><PlaybackControl>2</PlaybackControl></Action>"
           "<PlayFake><Title>old form</Title><File>a.mp3</File></PlayFake>"
           "</ActionList>"));
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(0)->GetPlaylist(), 2);
  const XMLNode rewritten = Root(list->GetItem(0)->GetXMLUTF8(ofFlat));
  EXPECT_EQ(rewritten.ChildByName("Playlist").Text(), "2");
  EXPECT_FALSE(rewritten.ChildByName("PlaybackControl"));
  EXPECT_EQ(list->GetItem(1)->GetObjectClassID(), "PlayFake");
  EXPECT_EQ(list->GetItem(1)->GetTitle(), "old form");
  EXPECT_EQ(dynamic_cast<TPlayFakeAction*>(list->GetItem(1).get())->file, "a.mp3");
}

TEST_F(ActionListTest, UnknownClassFailsTheLoadAndKeepsTheList) {
  Ref<IActionList> list = TwoActionList();
  try {
    // The first element is valid and only the second is unknown. A load that filled the list as it
    // went would leave one untitled StopFake behind; instead the two old actions must still be
    // there.
    list->LoadFromXML(Root("<ActionList><Action Class='StopFake'/><Action Class='Teleport'/></ActionList>"));
    ADD_FAILURE() << "an unknown class was accepted";
  } catch (const EXMLError& e) {
    EXPECT_NE(e.Message().find("Teleport"), std::string::npos) << e.Message();
  }
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(0)->GetTitle(), "Top of the hour");
  EXPECT_EQ(list->GetItem(1)->GetObjectClassID(), "StopFake");
}

TEST_F(ActionListTest, UnreadableNumbersAreWarningsThatLeaveTheDefaults) {
  Ref<IActionList> list = NewList();
  // The two warnings come from "abc" and "1.5", as a playlist must be a whole number. The title
  // after them is still read, and the blanks around 30 are accepted without a warning.
  list->LoadFromXML(Root(
      "<ActionList>"
      "<Action Class='StopFake'><TimeOffset>abc</TimeOffset><Playlist>1.5</Playlist><Title>t</Title></Action>"
      "<Action Class='StopFake'><TimeOffset> 30 </TimeOffset></Action>"
      "</ActionList>"));
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(0)->GetTimeOffset(), 0);
  EXPECT_EQ(list->GetItem(0)->GetPlaylist(), -1);
  EXPECT_EQ(list->GetItem(0)->GetTitle(), "t");
  EXPECT_EQ(list->GetItem(1)->GetTimeOffset(), 30);
  EXPECT_EQ(Warnings(), 2u);
}

TEST_F(ActionListTest, ReadingResetsFieldsTheElementDoesNotMention) {
  auto play = Play("x.mp3");
  play->SetTitle("old");
  play->SetTimeOffset(10);
  play->SetUseVariables(true);
  play->SetPlaylist(4);
  // An element without children must bring every common field back to the value of a new action,
  // with -1 and not 0 for the playlist.
  play->LoadFromXML(Root("<Action Class='PlayFake'/>"));
  EXPECT_EQ(play->GetTitle(), "");
  EXPECT_EQ(play->GetTimeOffset(), 0);
  EXPECT_FALSE(play->GetUseVariables());
  EXPECT_EQ(play->GetPlaylist(), -1);
}

TEST_F(ActionListTest, CloneAsActionIsADeepCopy) {
  Ref<IActionList> list = TwoActionList();
  const Ref<IAction> clone = list->GetItem(0)->CloneAsAction();
  EXPECT_NE(clone.get(), list->GetItem(0).get());
  EXPECT_EQ(clone->GetObjectClassID(), "PlayFake");
  EXPECT_EQ(clone->GetTimeOffset(), -3600);
  // Changing the clone is what shows that nothing is shared; equal values alone would not tell a
  // copy from a second reference.
  clone->SetTitle("changed");
  EXPECT_EQ(list->GetItem(0)->GetTitle(), "Top of the hour");
  EXPECT_EQ(dynamic_cast<TPlayFakeAction*>(clone.get())->file, "news.mp3");
}

TEST_F(ActionListTest, ExecuteOfOneActionPassesItsErrorAndReleasesTheUpdate) {
  auto play = Play("");
  EXPECT_THROW(play->Execute(0, 0), Exception);
  EXPECT_EQ(play->runs, 1);
  // Execute holds an update open while the action runs. If the exception skipped its release, the
  // depth would stay above 0 here.
  EXPECT_EQ(play->UpdateDepth(), 0);
  play->file = "a.mp3";
  EXPECT_NO_THROW(play->Execute(1, 0));
  EXPECT_EQ(play->runs, 2);
}

TEST_F(ActionListTest, KxaFileRoundTrip) {
  test::TempFolder folder("kes-actionlist");
  Ref<IActionList> list = TwoActionList();
  list->SaveToFile(folder / "StartupActions.kxa");
  const std::string text = ReadWholeFile(folder / "StartupActions.kxa");
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << text;
  Ref<IActionList> copy = NewList();
  copy->LoadFromFile(folder / "StartupActions.kxa");
  ASSERT_EQ(copy->GetCount(), 2);
  EXPECT_EQ(copy->GetItem(1)->GetPlaylist(), 2);

  // An empty list still has to give a document with a root element, only without children.
  NewList()->SaveToFile(folder / "Empty.kxa");
  EXPECT_EQ(Root(ReadWholeFile(folder / "Empty.kxa")).ChildNodes().size(), 0u);
}

}  // namespace
}  // namespace kes
