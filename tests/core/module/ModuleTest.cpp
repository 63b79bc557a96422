#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/CoreLoggingModule.h"
#include "core/module/BaseModule.h"
#include "core/module/ModuleList.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

/// Records the order of Initialize and Finalize calls of every module sharing `journal`.
class TJournalModule : public TBaseModule {
  KES_CLASS(TJournalModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
  void Initialize() override {
    TBaseModule::Initialize();
    if (fail) throw Exception("cannot register");
    journal->push_back("init " + name);
  }
  void Finalize() override {
    journal->push_back("final " + name);
    TBaseModule::Finalize();
  }
  std::vector<std::string>* journal = nullptr;
  std::string name;
  bool fail = false;
};
KES_DEFINE_CLASS(TJournalModule)

/// A module whose class name holds "Module" twice.
class TAModuleBModule : public TBaseModule {
  KES_CLASS(TAModuleBModule, TBaseModule)
 public:
  using TBaseModule::TBaseModule;
};
KES_DEFINE_CLASS(TAModuleBModule)

TEST(ModuleTest, IdComesFromTheClassNameGreedily) {
  struct Case {
    const char* className;
    const char* id;
  };
  for (const Case& c :
       {Case{"TCoreModule", "Core"}, Case{"TaudimarkModule", "audimark"}, Case{"TAModuleBModule", "AModuleB"},
        Case{"TDRS2006Module", "DRS2006"}, Case{"TModuleX", ""}, Case{"TCoreModuleList", "Core"}}) {
    EXPECT_EQ(TBaseModule::ModuleIDFromClassName(c.className), c.id) << c.className;
  }
  for (const char* bad : {"CoreModule", "TCore", "", "T", "Module"}) {
    try {
      TBaseModule::ModuleIDFromClassName(bad);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string("Cannot determine module ID: ") + bad);
    }
  }
}

TEST(ModuleTest, ModuleTextsFollowTheClass) {
  auto instance = test::MakeTestInstance();
  Ref<IModule> twice = Make<TAModuleBModule>(instance);
  EXPECT_EQ(twice->GetID(), "AModuleB");
  EXPECT_EQ(twice->GetDescription(), "AModuleB");
  EXPECT_EQ(twice->GetVersion(), "built-in");
  EXPECT_FALSE(twice->GetAuthor().empty());
  Ref<IModule> logging = Make<TCoreLoggingModule>(instance);
  EXPECT_EQ(logging->GetID(), "CoreLogging");
  EXPECT_EQ(logging->GetDescription(), "Core Logging Mechanisms");
}

TEST(ModuleTest, AddingLogsAppendsAndInitialisesInOrder) {
  auto instance = test::MakeTestInstance();
  Ref<TModuleList> modules = Make<TModuleList>();
  std::vector<std::string> journal;
  std::vector<Ref<IModule>> made;
  for (const char* name : {"a", "b", "c"}) {
    Ref<TJournalModule> module = Make<TJournalModule>(instance);
    module->journal = &journal;
    module->name = name;
    made.push_back(Ref<IModule>(module.get()));
    AddAndInitializeModule(*instance, *modules, made.back());
    // Logged and initialised before the next module exists.
    EXPECT_EQ(journal.back(), std::string("init ") + name);
  }
  ASSERT_EQ(modules->GetCount(), 3);
  for (std::int32_t i = 0; i < 3; ++i)
    EXPECT_EQ(modules->GetItem(i).get(), made[static_cast<std::size_t>(i)].get());
  const auto entries = instance->Logger().Entries();
  ASSERT_EQ(entries.size(), 3U);
  for (const auto& e : entries) {
    EXPECT_EQ(e.category, lcStatus);
    EXPECT_EQ(e.text, "Loading module Journal...");
  }
  FinalizeModules(*modules);
  EXPECT_EQ(journal,
            (std::vector<std::string>{"init a", "init b", "init c", "final c", "final b", "final a"}));
  EXPECT_THROW(modules->GetItem(3), EListError);
  EXPECT_THROW(modules->GetItem(-1), EListError);
}

TEST(ModuleTest, AFailingInitializeReachesTheCaller) {
  auto instance = test::MakeTestInstance();
  Ref<TModuleList> modules = Make<TModuleList>();
  std::vector<std::string> journal;
  Ref<TJournalModule> module = Make<TJournalModule>(instance);
  module->journal = &journal;
  module->fail = true;
  EXPECT_THROW(AddAndInitializeModule(*instance, *modules, Ref<IModule>(module.get())), Exception);
  EXPECT_EQ(instance->Logger().Count(lcStatus), 1U);
  EXPECT_TRUE(journal.empty());
}

}  // namespace
}  // namespace kes
