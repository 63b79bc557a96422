/*
 * Exercises TFactory, which keeps an ordered list of classes per category, and the helpers that
 * create objects from such a list. The fixture registers fake classes through Register and reads
 * their order back through Order as joined class IDs. An object made by a fake carries the ID of
 * its class as Name, so a test can tell which class answered. Other tests register real classes,
 * or read the list from several threads while it grows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/factory/DummyObject.h"
#include "core/factory/Factory.h"
#include "core/model/UpdateObject.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

constexpr Guid kCategory = Guid::Parse("{0B5E3C41-7A2D-4F6B-9C18-5D2E7A4B3F01}");
constexpr Guid kOtherCategory = Guid::Parse("{0B5E3C41-7A2D-4F6B-9C18-5D2E7A4B3F02}");

struct INamed : virtual IInterface {
  KES_IID("{0B5E3C41-7A2D-4F6B-9C18-5D2E7A4B3F03}");
  virtual std::string Name() = 0;
};
KES_REGISTER_INTERFACE(INamed);

class TNamed final : public TInterfacedObject, public virtual INamed {
 public:
  explicit TNamed(std::string name) : name_(std::move(name)) {}
  std::string Name() override { return name_; }

 private:
  std::string name_;
};

// A registered class that makes TNamed objects and counts its set-up calls.
class TFakeClass final : public TInterfacedObject, public virtual IFactoryClass {
 public:
  TFakeClass(std::string id, std::int32_t priority) : id_(std::move(id)), priority_(priority) {}
  std::string GetClassID() override { return id_; }
  std::string GetClassDescription() override { return id_; }
  std::string GetClassCategory() override { return {}; }
  void InitializeClass(const Ref<IInstanceData>& instance) override {
    ++initialized;
    initializedWithInstance = instance.get() != nullptr;
  }
  Ref<IInterface> CreateInstance(const Ref<IInstanceData>&) override {
    // The temporary reference lives until the whole expression ends, so the returned reference
    // takes hold of the object before the temporary lets go.
    return Ref<IInterface>(static_cast<INamed*>(Make<TNamed>(id_).get()));
  }
  Ref<IInterface> CreateInstanceWithParameters(const Ref<IInstanceData>& instance,
                                               const TVariantArray&) override {
    return CreateInstance(instance);
  }
  std::int32_t Priority() const { return priority_; }

  std::atomic<int> initialized{0};
  std::atomic<bool> initializedWithInstance{false};

 private:
  std::string id_;
  std::int32_t priority_;
};

class FactoryTest : public ::testing::Test {
 protected:
  // Declaration order matters: data_ and factory_ are built from the members above them, and
  // destruction runs in reverse, so the factory goes before the instance.
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
  Ref<IInstanceData> data_{instance_.get()};
  TFactory factory_{data_};

  Ref<TFakeClass> Register(const std::string& id, std::int32_t priority, const Guid& category = kCategory) {
    Ref<TFakeClass> cls = Make<TFakeClass>(id, priority);
    factory_.RegisterClass(category, Ref<IFactoryClass>(cls.get()), priority);
    return cls;
  }
  std::string Order(const Guid& category = kCategory) {
    std::string out;
    for (const auto& cls : factory_.GetClasses(category))
      out += cls->GetClassID();
    return out;
  }
};

// F, B and C stand by descending priority, with the equal B and C in registration order. A (0) is
// appended, E (-5) goes behind A, and D (0) is appended behind E although 0 is greater than -5. A
// plain stable sort by priority would give FBCADE instead.
TEST_F(FactoryTest, RegistrationOrderFBCAEDComesBackInPriorityOrder) {
  Register("F", 20);
  Register("B", 10);
  Register("C", 10);
  Register("A", 0);
  Register("E", -5);
  Register("D", 0);
  EXPECT_EQ(Order(), "FBCAED");
}

TEST_F(FactoryTest, HigherPrioritiesGoFirstAndZeroAlwaysAppends) {
  Register("A", 0);
  Register("B", 10);
  Register("C", 10);
  Register("E", -5);
  Register("D", 0);
  Register("F", 20);
  EXPECT_EQ(Order(), "FBCAED");
}

TEST_F(FactoryTest, ANegativePriorityAfterAZeroOneGoesBehindIt) {
  Register("A", 0);
  Register("B", 10);
  Register("C", 10);
  Register("D", 0);
  // D is already in the list here, so E passes both zeros and ends last.
  Register("E", -5);
  Register("F", 20);
  EXPECT_EQ(Order(), "FBCADE");
}

TEST_F(FactoryTest, CategoriesAreListedApart) {
  Register("A", 0);
  // Priority 50 would put X in front of A and B if the categories shared one list.
  Register("X", 50, kOtherCategory);
  Register("B", 10);
  EXPECT_EQ(Order(), "BA");
  EXPECT_EQ(Order(kOtherCategory), "X");
  EXPECT_TRUE(factory_.GetClasses(Guid::Parse("{0B5E3C41-7A2D-4F6B-9C18-5D2E7A4B3F09}")).empty());
}

TEST_F(FactoryTest, RegisteringInitializesTheClassOnceForTheInstance) {
  Ref<TFakeClass> cls = Register("A", 0);
  EXPECT_EQ(cls->initialized.load(), 1);
  EXPECT_TRUE(cls->initializedWithInstance.load());
}

TEST_F(FactoryTest, CreateObjectCountsWithinTheCategoryAndRefusesABadIndex) {
  Register("A", 0);
  // X is registered between A and B, so index 1 would yield X if CreateObject counted across
  // categories.
  Register("X", 0, kOtherCategory);
  Register("B", 0);
  EXPECT_EQ(Query<INamed>(factory_.CreateObject(kCategory, 0))->Name(), "A");
  EXPECT_EQ(Query<INamed>(factory_.CreateObject(kCategory, 1))->Name(), "B");
  try {
    factory_.CreateObject(kCategory, 2);
    FAIL() << "index 2 of two classes was accepted";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Factory: List index out of bounds.");
  }
  EXPECT_THROW(factory_.CreateObject(kCategory, -1), EListError);
}

TEST_F(FactoryTest, CreateObjectByClassNameTakesTheFirstExactMatch) {
  Register("Song", 0);
  Register("song", 0);
  Register("Song", -1);
  const auto classes = factory_.GetClasses(kCategory);
  // The entry "Song" comes earlier in the list, so a lookup that ignored case would return it
  // here.
  EXPECT_EQ(Query<INamed>(CreateObjectByClassName(data_, classes, "song"))->Name(), "song");
  EXPECT_EQ(Query<INamed>(CreateObjectByClassName(data_, classes, "Song"))->Name(), "Song");
  try {
    CreateObjectByClassName(data_, classes, "SONG");
    FAIL() << "a class name matched without its case";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown class: SONG");
  }
}

TEST_F(FactoryTest, DescriptorsRegisterThroughTheirFactoryClass) {
  factory_.RegisterClass(kCategory, TObserveAdapter::ClassRef(), 0);
  const auto classes = factory_.GetClasses(kCategory);
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes[0]->GetClassID(), "TObserveAdapter");
  EXPECT_TRUE(Query<IObserveAdapter>(factory_.CreateObject(kCategory, 0)));
}

TEST_F(FactoryTest, ReadersAlwaysSeeAWholeListInPriorityOrderWhileClassesAreRegistered) {
  constexpr int kClasses = 300;
  std::atomic<bool> done{false};
  std::atomic<int> badSnapshots{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      std::size_t previous = 0;
      while (!done.load()) {
        const auto classes = factory_.GetClasses(kCategory);
        // Classes are added and not removed while this runs, so a list shorter than this thread's
        // previous one counts as bad.
        if (classes.size() < previous) ++badSnapshots;
        previous = classes.size();
        for (std::size_t i = 1; i < classes.size(); ++i) {
          const auto a = std::stoi(classes[i - 1]->GetClassID());
          const auto b = std::stoi(classes[i]->GetClassID());
          // Equal neighbours are fine, because the 300 classes share 97 priorities.
          if (a < b) ++badSnapshots;
        }
      }
    });
  }
  // The ID is the priority, so a list in priority order has non-increasing IDs.
  for (int i = 0; i < kClasses; ++i) {
    // Scatters the priorities over 1 to 97: i = 0, 1, 2 give 1, 63, 28. The leading 1 keeps zero
    // out, since a zero priority appends at the end and would break the descending order the
    // readers check.
    const std::int32_t priority = 1 + (i * 7919) % 97;
    Register(std::to_string(priority), priority);
  }
  // Readers leave their loop once they see this. The joins must follow before the test returns, as
  // the threads hold references to its locals.
  done = true;
  for (auto& t : readers)
    t.join();
  EXPECT_EQ(badSnapshots.load(), 0);
  EXPECT_EQ(factory_.GetClasses(kCategory).size(), static_cast<std::size_t>(kClasses));
}

TEST_F(FactoryTest, TheSeparatorPlaceholderIsADummyObjectAmongRealClasses) {
  Register("First", 0);
  // Priority 0 appends, so the placeholder lands at index 1, between the two real classes.
  factory_.RegisterClass(kCategory, TDummyObject::ClassRef().GetFactoryClass(), 0);
  Register("Second", 0);
  const std::vector<Ref<IFactoryClass>> classes = factory_.GetClasses(kCategory);
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[1]->GetClassID(), "DummyObject");
  EXPECT_FALSE(IsDummyObjectClass(*classes[0]));
  EXPECT_TRUE(IsDummyObjectClass(*classes[1]));
  Ref<IInterface> made = factory_.CreateObject(kCategory, 1);
  EXPECT_TRUE(Query<IDummyObject>(made));
}

}  // namespace
}  // namespace kes
