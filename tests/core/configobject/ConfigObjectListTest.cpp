/*
 * Loads, activates and saves lists of configuration objects whose sections are numbered by a
 * pattern such as "Item%d". The factory builds the object for a section from its "Type", the list
 * passes its active state on to its items, and failures end up in the instance's log, where the
 * tests read them. One fixture works on the configuration of the plain test instance, the other on
 * INI files that are written and read again. In both, a list is released before the factory is
 * taken away from the instance.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/configobject/ConfigObjectList.h"
#include "core/factory/Factory.h"
#include "tests/core/configobject/ConfigTestObjects.h"
#include "tests/core/configobject/IniTestInstance.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

using test::TOtherProbe;
using test::TProbeObject;

// The factory registrations and the list must use the same category, as the list finds its classes
// through it.
constexpr Guid kProbeCategory = Guid::Parse("{5D0C7B2A-19E4-4F3B-8A6D-2C7E9F1B4A30}");
constexpr const char* kCategory = "probes";
constexpr const char* kPattern = "Item%d";

// The reference does not own the probe, so it is good only while the list keeps the item. A
// TOtherProbe passes the cast too, being derived from TProbeObject; any other class raises
// std::bad_cast.
TProbeObject& ProbeAt(TConfigObjectList& list, std::int32_t index) {
  return dynamic_cast<TProbeObject&>(*As<IConfigObject>(list.GetListItem(index)));
}

// Keeps only the error entries, so that other log lines do not disturb the counts in the tests.
std::vector<std::string> ErrorTexts(test::TestInstance& instance) {
  std::vector<std::string> texts;
  for (const auto& e : instance.Logger().Entries())
    if (e.category == TLogCategory::lcError) texts.push_back(e.text);
  return texts;
}

TEST(SectionName, PatternTakesTheIndex) {
  EXPECT_EQ(FormatSectionName("Remote%d", 0), "Remote0");
  EXPECT_EQ(FormatSectionName("Database%d", 12), "Database12");
  EXPECT_EQ(FormatSectionName("%dx", 3), "3x");
  // Without a placeholder each index would give the same section name, so such a pattern is
  // refused.
  EXPECT_THROW(FormatSectionName("Remote", 1), EConvertError);
}

// Members are built in the order instance, factory, list and destroyed in reverse. The instance
// therefore outlives the factory, and TearDown has to clear its factory pointer after the list is
// gone.
class ConfigObjectList : public ::testing::Test {
 protected:
  void SetUp() override { instance_->SetFactory(&factory_); }
  void TearDown() override {
    list_.Reset();
    instance_->SetFactory(nullptr);
  }
  void RegisterBoth() { factory_.RegisterClass(kProbeCategory, TOtherProbe::ClassRef(), 0); }
  // "Enabled" is written in any case, so the section exists even when the type is empty and the
  // "Type" key is left out.
  void Section(int index, const std::string& type) {
    const std::string section = FormatSectionName(kPattern, index);
    instance_->Config().WriteOnOff(kCategory, section, "Enabled", true);
    if (!type.empty()) instance_->Config().WriteString(kCategory, section, "Type", type);
  }

  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  TFactory factory_{Ref<IInstanceData>(instance_.get())};
  // The class is registered before the list is made. The initializer uses instance_ and factory_,
  // so both must stay declared above it.
  Ref<TConfigObjectList> list_ = [this] {
    factory_.RegisterClass(kProbeCategory, TProbeObject::ClassRef(), 0);
    return Make<TConfigObjectList>(Ref<IInstanceData>(instance_.get()), kProbeCategory);
  }();
};

TEST_F(ConfigObjectList, LoadStopsAtTheFirstMissingSection) {
  Section(0, "TProbeObject");
  // Item1 is left out on purpose: loading ends at that gap without an error, and Item2 is not
  // reached, which gives a count of 1.
  Section(2, "TProbeObject");
  list_->LoadConfig(kCategory, kPattern);
  EXPECT_EQ(list_->GetCount(), 1);
  EXPECT_TRUE(ErrorTexts(*instance_).empty());
}

TEST_F(ConfigObjectList, SectionsThatCannotBeBuiltAreLoggedAndSkipped) {
  struct Case {
    const char* name;
    // Registers TOtherProbe as well. A section without "Type" loads while the category has a
    // single class and fails once there are two to choose from.
    bool twoClasses;
    std::string type;
    std::string error;  // empty: the item loads
  };
  const std::vector<Case> cases = {
      {"no type, one class", false, "", ""},
      {"no type, two classes", true, "", "Error creating object Item0: Type is not specified."},
      {"unknown type", false, "TNope", "Error creating object Item0: Unknown class: TNope"},
      {"type differs in case", false, "tprobeobject",
       "Error creating object Item0: Unknown class: tprobeobject"},
      {"named class", true, "TOtherProbe", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    instance_->Logger().Clear();
    // Sections and registrations of the previous case would change the result, so each case starts
    // with an erased category and a factory of its own.
    instance_->Config().EraseCategory(kCategory);
    TFactory factory{Ref<IInstanceData>(instance_.get())};
    factory.RegisterClass(kProbeCategory, TProbeObject::ClassRef(), 0);
    if (c.twoClasses) factory.RegisterClass(kProbeCategory, TOtherProbe::ClassRef(), 0);
    instance_->SetFactory(&factory);
    Section(0, c.type);
    // A good section after the tested one shows whether loading goes on: the count is 2 when both
    // load and 1 when Item0 fails.
    Section(1, "TProbeObject");
    auto list = Make<TConfigObjectList>(Ref<IInstanceData>(instance_.get()), kProbeCategory);
    list->LoadConfig(kCategory, kPattern);
    const auto errors = ErrorTexts(*instance_);
    if (c.error.empty()) {
      EXPECT_EQ(list->GetCount(), 2);
      EXPECT_TRUE(errors.empty());
      // A case without a type has no name to compare with, so there only the count and the empty
      // error list speak.
      if (!c.type.empty()) {
        EXPECT_EQ(As<IConfigObject>(list->GetListItem(0))->GetObjectClassID(), c.type);
      }
    } else {
      EXPECT_EQ(list->GetCount(), 1);  // the bad section is skipped, the next one still loads
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], c.error);
    }
    // The list goes first and the fixture's factory is put back before the local one leaves scope,
    // so the instance is not left with a pointer to a destroyed factory.
    list.Reset();
    instance_->SetFactory(&factory_);
  }
}

TEST_F(ConfigObjectList, ActiveStateReachesEveryItemAndLaterOnes) {
  auto first = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
  auto failing = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
  auto last = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
  // The failing probe sits between two good ones, so the activation of the last one shows that the
  // error did not end the pass over the list.
  failing->failActivate = true;
  for (auto& p : {first, failing, last})
    list_->Add(Ref<IInterface>(static_cast<IConfigObject*>(p.get())));

  list_->SetActive(true);
  EXPECT_TRUE(list_->GetActive());
  EXPECT_EQ(first->activations, 1);
  // The list counts as active although this item is not; its failure leaves one log entry.
  EXPECT_FALSE(failing->GetActive());
  EXPECT_EQ(last->activations, 1);
  EXPECT_EQ(ErrorTexts(*instance_).size(), 1u);

  auto added = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
  // An item added to an active list is activated by Add itself.
  list_->Add(Ref<IInterface>(static_cast<IConfigObject*>(added.get())));
  EXPECT_EQ(added->activations, 1);

  list_->SetActive(false);
  EXPECT_EQ(first->deactivations, 1);
  EXPECT_EQ(added->deactivations, 1);
  auto inactive = Make<TProbeObject>(Ref<IInstanceData>(instance_.get()));
  // The opposite case: an item that is already active is switched off when it joins an inactive
  // list.
  inactive->SetActive(true);
  list_->Add(Ref<IInterface>(static_cast<IConfigObject*>(inactive.get())));
  EXPECT_FALSE(inactive->GetActive());
}

TEST_F(ConfigObjectList, DisabledSectionInAnActiveListWorksOnlyOnceEnabled) {
  Section(0, "TProbeObject");
  instance_->Config().WriteOnOff(kCategory, "Item0", "Enabled", false);
  list_->SetActive(true);
  list_->LoadConfig(kCategory, kPattern);
  ASSERT_EQ(list_->GetCount(), 1);
  TProbeObject& probe = ProbeAt(*list_, 0);
  // Active and working are different things: the item takes over the active state of the list, but
  // Activate is not called until it is enabled too.
  EXPECT_TRUE(probe.GetActive());
  EXPECT_FALSE(probe.GetEnabled());
  EXPECT_EQ(probe.activations, 0);
  probe.SetEnabled(true);
  EXPECT_EQ(probe.activations, 1);
}

TEST_F(ConfigObjectList, LoadAppendsToTheItemsAlreadyThere) {
  Section(0, "TProbeObject");
  list_->LoadConfig(kCategory, kPattern);
  // Loading does not clear the list first, so the same single section now stands in it twice.
  list_->LoadConfig(kCategory, kPattern);
  EXPECT_EQ(list_->GetCount(), 2);
}

// The files on disk: the real INI configuration in a temporary folder.
class ConfigObjectListOnDisk : public ::testing::Test {
 protected:
  // The file is named after the category. If it cannot be opened the result is empty, so a test
  // that looks for absent text must also look for some that is present.
  std::string FileText() {
    std::ifstream in(temp_.Path() / "config" / "probes.ini");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Both classes are registered, so a saved section loads again only if it names its type. The
  // instance keeps a plain pointer to the caller's factory: the caller must release the list and
  // then clear that pointer before the factory ends.
  Ref<TConfigObjectList> NewList(test::IniTestInstance& instance, TFactory& factory) {
    factory.RegisterClass(kProbeCategory, TProbeObject::ClassRef(), 0);
    factory.RegisterClass(kProbeCategory, TOtherProbe::ClassRef(), 0);
    instance.Base().SetFactory(&factory);
    return Make<TConfigObjectList>(Ref<IInstanceData>(&instance), kProbeCategory);
  }

  test::TempFolder temp_;
};

TEST_F(ConfigObjectListOnDisk, ShrunkListLeavesNoStaleSectionsOrSecrets) {
  {
    auto instance = Make<test::IniTestInstance>((temp_.Path() / "config").string());
    TFactory factory{Ref<IInstanceData>(instance.get())};
    auto list = NewList(*instance, factory);
    for (int i = 0; i < 4; ++i) {
      auto probe = Make<TProbeObject>(Ref<IInstanceData>(instance.get()));
      // The items get the settings 10 to 13, so each value found in the file tells which item it
      // came from.
      probe->SetSetting(10 + i);
      probe->SetPassword("secret-" + std::to_string(i));
      list->Add(Ref<IInterface>(static_cast<IConfigObject*>(probe.get())));
    }
    list->SaveConfig(kCategory, kPattern);
    ASSERT_TRUE(instance->Ini().Flush());
    // Proves that the fourth section did reach the disk; without this, its absence later would
    // mean nothing.
    ASSERT_NE(FileText().find("[Item3]"), std::string::npos);

    // Deleting index 1 moves the later items up, so three rounds take the list from four items to
    // the first one alone.
    while (list->GetCount() > 1)
      list->Delete(1);
    list->SaveConfig(kCategory, kPattern);
    ASSERT_TRUE(instance->Ini().Flush());
    list.Reset();
    instance->Base().SetFactory(nullptr);
  }
  const std::string text = FileText();
  EXPECT_NE(text.find("[Item0]"), std::string::npos) << text;
  // The passwords were saved in these same sections, so they have to vanish along with them.
  for (const char* gone : {"[Item1]", "[Item2]", "[Item3]", "Setting=11", "Setting=12", "Setting=13"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << " in\n" << text;

  // A second instance reads the folder afresh, so the values come from the file and not from the
  // memory of the first.
  auto instance = Make<test::IniTestInstance>((temp_.Path() / "config").string());
  TFactory factory{Ref<IInstanceData>(instance.get())};
  auto list = NewList(*instance, factory);
  list->LoadConfig(kCategory, kPattern);
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(ProbeAt(*list, 0).Setting(), 10);
  list.Reset();
  instance->Base().SetFactory(nullptr);
}

TEST_F(ConfigObjectListOnDisk, SavedListLoadsBackWithClassesAndFlags) {
  {
    auto instance = Make<test::IniTestInstance>((temp_.Path() / "config").string());
    TFactory factory{Ref<IInstanceData>(instance.get())};
    auto list = NewList(*instance, factory);
    auto a = Make<TProbeObject>(Ref<IInstanceData>(instance.get()));
    auto b = Make<TOtherProbe>(Ref<IInstanceData>(instance.get()));
    a->SetSetting(5);
    // The second item differs in both class and flag, so a mix-up of the two sections would show.
    b->SetEnabled(false);
    list->Add(Ref<IInterface>(static_cast<IConfigObject*>(a.get())));
    list->Add(Ref<IInterface>(static_cast<IConfigObject*>(b.get())));
    list->SaveConfig(kCategory, kPattern);
    list.Reset();
    instance->Base().SetFactory(nullptr);
  }  // releasing the configuration writes the file
  const std::string text = FileText();
  EXPECT_NE(text.find("Type=TOtherProbe"), std::string::npos) << text;
  EXPECT_NE(text.find("Enabled=off"), std::string::npos) << text;

  auto instance = Make<test::IniTestInstance>((temp_.Path() / "config").string());
  TFactory factory{Ref<IInstanceData>(instance.get())};
  auto list = NewList(*instance, factory);
  list->LoadConfig(kCategory, kPattern);
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(As<IConfigObject>(list->GetListItem(0))->GetObjectClassID(), "TProbeObject");
  EXPECT_EQ(ProbeAt(*list, 0).Setting(), 5);
  EXPECT_TRUE(ProbeAt(*list, 0).GetEnabled());
  EXPECT_EQ(As<IConfigObject>(list->GetListItem(1))->GetObjectClassID(), "TOtherProbe");
  EXPECT_FALSE(ProbeAt(*list, 1).GetEnabled());
  list.Reset();
  instance->Base().SetFactory(nullptr);
}

}  // namespace
}  // namespace kes
