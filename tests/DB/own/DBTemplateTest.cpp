// Hour templates without a database: their XML (round trips, reading over old values, bad and
// unknown elements), the template file, copying, change messages and the option names.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DB/own/DBTemplate.h"
#include "core/factory/Factory.h"
#include "core/tools/XmlTools.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

using test::ErrorOf;

class DBTemplateTest : public ::testing::Test {
 public:
  void SetUp() override { instance_->SetFactory(&factory_); }
  void TearDown() override {
    instance_->Dispatcher().Stop();
    instance_->SetFactory(nullptr);
  }

  Ref<TDBTemplate> NewTemplate() { return Make<TDBTemplate>(data_); }
  Ref<TDBTemplateItem> NewItem(std::int32_t folder, TPlaylistItemType type, bool fixed, bool optional,
                               const std::vector<std::string>& attributes = {}) {
    Ref<TDBTemplateItem> item = Make<TDBTemplateItem>(data_);
    item->SetFolder(folder);
    item->SetItemType(type);
    item->SetFixed(fixed);
    item->SetOptional(optional);
    for (const std::string& a : attributes)
      item->GetAttributes()->Add(a);
    return item;
  }
  static std::string Text(IDBTemplate& t) {
    std::string text;
    for (std::int32_t i = 0; i < t.GetCount(); ++i) {
      Ref<IDBTemplateItem> item = t.GetItem(i);
      text += std::to_string(item->GetFolder()) + " " + StoredName(item->GetItemType()) +
              (item->GetFixed() ? " fixed" : "") + (item->GetOptional() ? " optional" : "");
      Ref<IStrings> attributes = item->GetAttributes();
      for (int a = 0; a < attributes->GetCount(); ++a)
        text += " [" + attributes->GetItem(a) + "]";
      text += ";";
    }
    return text;
  }
  void Load(IDBTemplate& t, const std::string& xml) {
    t.LoadFromXML(LoadXMLDocumentFromString(xml)->DocumentElement());
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};
};

TEST_F(DBTemplateTest, ItemsWriteOnlyWhatTheyHoldAndReadBackAlike) {
  struct Case {
    std::string name;
    std::function<Ref<TDBTemplateItem>(DBTemplateTest&)> make;
    std::string element;
  };
  const std::vector<Case> cases = {
      {"defaults", [](DBTemplateTest& t) { return t.NewItem(0, pitUnknown, false, false); },
       "<DBTemplateItem><Folder>0</Folder></DBTemplateItem>"},
      {"optional without fixed", [](DBTemplateTest& t) { return t.NewItem(12, pitMusic, false, true); },
       "<DBTemplateItem><Folder>12</Folder><Type>Music</Type><Optional>on</Optional></DBTemplateItem>"},
      {"fixed, no type", [](DBTemplateTest& t) { return t.NewItem(-3, pitUnknown, true, false); },
       "<DBTemplateItem><Folder>-3</Folder><Fixed>on</Fixed></DBTemplateItem>"},
      {"attributes",
       [](DBTemplateTest& t) {
         return t.NewItem(5, pitJingle, true, true, {"Mood=~Calm", "Era=80s"});
       },
       "<DBTemplateItem><Folder>5</Folder><Type>Jingle</Type><Attributes><Item><Name>Mood</"
       "Name><Value>~Calm</Value>"
       "</Item><Item><Name>Era</Name><Value>80s</Value></Item></Attributes><Fixed>on</Fixed><Optional>on</"
       "Optional>"
       "</DBTemplateItem>"},
  };
  for (const Case& c : cases) {
    Ref<TDBTemplate> t = NewTemplate();
    t->Add(Ref<IInterface>(static_cast<IDBTemplateItem*>(c.make(*this).get())));
    const std::string xml = t->GetXMLUTF8(ofNone);
    const std::string expected = c.element;
    // The list's writer adds the item's class.
    std::string withClass = expected;
    withClass.insert(std::string("<DBTemplateItem").size(), " Class=\"DBTemplateItem\"");
    EXPECT_NE(xml.find("<DBTemplate>" + withClass + "</DBTemplate>"), std::string::npos) << c.name << "\n"
                                                                                         << xml;
    Ref<TDBTemplate> back = NewTemplate();
    Load(*back, xml);
    EXPECT_EQ(Text(*back), Text(*t)) << c.name;
    EXPECT_EQ(back->GetXMLUTF8(ofNone), xml) << c.name;
  }
}

TEST_F(DBTemplateTest, ReadingResetsEveryPropertyAndTakesChildrenByNameInAnyOrder) {
  Ref<TDBTemplate> t = NewTemplate();
  // Any element name is an item; unknown children, a type that names none and an attribute
  // line without a name are left out; "Fixed" other than "on" is off.
  Load(*t,
       "<DBTemplate><Anything><Optional>on</Optional><Folder>7</Folder><Colour>red</Colour>"
       "<Type>NoSuchType</Type><Fixed>yes</Fixed><Attributes><Item><Name></Name><Value>x</Value></Item>"
       "<Item><Name>A</Name><Value>b</Value></Item></Attributes></Anything>"
       "<DBTemplateItem Class=\"Whatever\"><Type>News</Type></DBTemplateItem></DBTemplate>");
  EXPECT_EQ(Text(*t), "7 Unknown optional [A=b];0 News;");

  // Reading an element without "Optional" into an optional item clears it.
  Ref<TDBTemplateItem> item = NewItem(9, pitMusic, true, true, {"X=y"});
  item->LoadFromXML(
      LoadXMLDocumentFromString("<DBTemplateItem><Folder>2</Folder></DBTemplateItem>")->DocumentElement());
  EXPECT_EQ(item->GetFolder(), 2);
  EXPECT_EQ(item->GetItemType(), pitUnknown);
  EXPECT_FALSE(item->GetFixed());
  EXPECT_FALSE(item->GetOptional());
  EXPECT_EQ(item->GetAttributes()->GetCount(), 0);
}

TEST_F(DBTemplateTest, AFolderThatIsNoNumberFailsTheLoadAndKeepsTheOldItems) {
  Ref<TDBTemplate> t = NewTemplate();
  Load(*t, "<DBTemplate><DBTemplateItem><Folder>1</Folder></DBTemplateItem></DBTemplate>");
  for (const std::string bad : {"twelve", "1.5", "", "12abc"}) {
    const std::string error = ErrorOf([&] {
      Load(*t, "<DBTemplate><DBTemplateItem><Folder>3</Folder></DBTemplateItem><DBTemplateItem><Folder>" +
                   bad + "</Folder></DBTemplateItem></DBTemplate>");
    });
    EXPECT_EQ(error, "'" + bad + "' is not a valid integer value (item 2 of <DBTemplate>)") << bad;
    EXPECT_EQ(Text(*t), "1 Unknown;") << bad;
  }
}

TEST_F(DBTemplateTest, TheTemplateFileIsIndentedUtf8WithItsDeclarationAndLoadsBack) {
  test::TempFolder folder("kestrova-template");
  const std::string file = folder.File("hour.kxt");
  Ref<TDBTemplate> t = NewTemplate();
  t->SetName("Not in the file");
  t->Add(Ref<IInterface>(
      static_cast<IDBTemplateItem*>(NewItem(4, pitMusic, false, true, {"Künstler=Ärzte"}).get())));
  t->Add(Ref<IInterface>(static_cast<IDBTemplateItem*>(NewItem(0, pitUnknown, true, false).get())));
  t->SaveToFile(file);
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << text;
  EXPECT_NE(text.find("\n  <DBTemplateItem"), std::string::npos) << text;
  EXPECT_NE(text.find("Künstler"), std::string::npos);
  EXPECT_EQ(text.find("Not in the file"), std::string::npos);

  Ref<TDBTemplate> back = NewTemplate();
  back->LoadFromFile(file);
  EXPECT_EQ(Text(*back), "4 Music optional [Künstler=Ärzte];0 Unknown fixed;");
  EXPECT_EQ(back->GetID(), 0);
  EXPECT_EQ(back->GetName(), "");
  EXPECT_EQ(back->GetDescription(), "");
}

TEST_F(DBTemplateTest, CopiesTakeNameAndDescriptionButNotTheID) {
  Ref<TDBTemplate> t = NewTemplate();
  t->SetID(42);
  t->SetName("Drive time");
  t->SetDescription("Mon-Fri");
  t->Add(Ref<IInterface>(static_cast<IDBTemplateItem*>(NewItem(3, pitNews, true, false, {"A=b"}).get())));
  for (const auto& copy : {std::function<Ref<IDBTemplate>()>([&] {
                             Ref<TDBTemplate> other = NewTemplate();
                             other->Assign(Ref<IBaseList>(static_cast<IDBTemplate*>(t.get())));
                             return Ref<IDBTemplate>(other.get());
                           }),
                           std::function<Ref<IDBTemplate>()>([&] { return As<IDBTemplate>(t->Clone()); })}) {
    Ref<IDBTemplate> other = copy();
    EXPECT_EQ(other->GetID(), 0);
    EXPECT_EQ(other->GetName(), "Drive time");
    EXPECT_EQ(other->GetDescription(), "Mon-Fri");
    EXPECT_EQ(Text(*other), "3 News fixed [A=b];");
  }
  // A clone's items are copies: editing them leaves the original alone.
  Ref<IDBTemplate> clone = As<IDBTemplate>(t->Clone());
  clone->GetItem(0)->GetAttributes()->Add("C=d");
  clone->GetItem(0)->SetFolder(8);
  EXPECT_EQ(Text(*t), "3 News fixed [A=b];");
}

TEST_F(DBTemplateTest, AnAttributeEditIsOneChangeOfTheItem) {
  test::MessageRecorder recorder(data_);
  Ref<TDBTemplateItem> item = NewItem(1, pitMusic, false, false);
  const TObjectID id = item->GetObjectID();
  recorder.Clear();
  item->GetAttributes()->Add("Mood=Calm");
  EXPECT_EQ(recorder.Count("DBTEMPLATEITEM_CHANGE", id), 1u);
  item->GetAttributes()->SetText("Mood=Calm");  // the same lines: no change
  item->SetFolder(1);
  EXPECT_EQ(recorder.Count("DBTEMPLATEITEM_CHANGE", id), 1u);
  // A view keeps the item alive.
  Ref<IStrings> view = item->GetAttributes();
  item = nullptr;
  EXPECT_EQ(view->GetItem(0), "Mood=Calm");
}

TEST_F(DBTemplateTest, OptionNamesAndCaptions) {
  EXPECT_EQ(DBOptionToName(TDBOption::dboUseExternalIDs), "UseExternalIDs");
  EXPECT_EQ(DBOptionToString(TDBOption::dboDatabaseButtonInPlayoutWindow),
            "Show Database button in playout window");
  EXPECT_EQ(DBOptionToString(static_cast<TDBOption>(9)), "???");
  EXPECT_EQ(DBSchedulerOptionToName(TDBSchedulerOption::dbsoNoErrorsIfOptional), "NoErrorsIfOptional");
  EXPECT_EQ(DBSchedulerOptionToString(TDBSchedulerOption::dbsoErrorWhenMissing),
            "Abort scheduling when no matching item can be found for a slot");
  EXPECT_EQ(DBSchedulerOptionToString(static_cast<TDBSchedulerOption>(9)), "???");

  test::MemoryConfiguration& config = instance_->Config();
  WriteDBOptions(config, "database", "Database0", TDBOptions{TDBOption::dboUseExternalIDs});
  EXPECT_EQ(config.ReadString("database", "Database0", "DatabaseButtonInPlayoutWindow", "?"), "off");
  EXPECT_EQ(config.ReadString("database", "Database0", "UseExternalIDs", "?"), "on");
  EXPECT_EQ(ReadDBOptions(config, "database", "Database0", {}), TDBOptions{TDBOption::dboUseExternalIDs});
  EXPECT_EQ(
      ReadDBOptions(config, "database", "Other", TDBOptions{TDBOption::dboDatabaseButtonInPlayoutWindow}),
      TDBOptions{TDBOption::dboDatabaseButtonInPlayoutWindow});
}

}  // namespace
}  // namespace kes
