/*
 * Checks the object model: reference counts and destruction, interface queries, class-level
 * operations, the locked dispatch of messages, and the mutex classes. Small probe classes make the
 * hidden steps visible by counting destructions, locks and handled messages. Objects are reached
 * through counted references, except for those of a class that declines counting, which their
 * owner frees. The mutex tests use second threads, because a thread that already holds a section
 * may enter it again and so can't show that others are kept out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/messaging/Message.h"
#include "core/object/InstanceObject.h"
#include "tests/support/TestInstance.h"

namespace kes {
namespace {

struct IProbe : virtual IInterface {
  KES_IID("{0B4C1A52-6E1D-4F7A-9C3E-2D5B8A7F6E11}");
  virtual int Value() = 0;
};
KES_REGISTER_INTERFACE(IProbe);

// Implemented by none of the classes here, so a query for it has to come back empty.
struct IUnrelated : virtual IInterface {
  KES_IID("{0B4C1A52-6E1D-4F7A-9C3E-2D5B8A7F6E12}");
  virtual void Nothing() = 0;
};

// Raised by the destructors of both TProbe and TOwnedThing. The fixture sets it to 0 before each
// test, so the expected numbers are counted from there.
std::atomic<int> gDestroyed{0};

class TProbe : public TInstanceObject, public virtual IProbe {
  KES_CLASS(TProbe, TInstanceObject)
 public:
  explicit TProbe(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  ~TProbe() override { ++gDestroyed; }
  int Value() override { return 42; }

  // Exposes the protected dispatch path and records what it did.
  void Dispatch(const Ref<IBaseMessage>& m) { DispatchMessage(m); }
  void MarkDestroying() { SetDestroying(); }
  int locks = 0, unlocks = 0, handled = 0;
  bool throwInHandler = false;
  bool selfReferenceOnDestruction = false;

  void BeforeDestruction() noexcept override {
    // Taking and dropping a reference moves the count from 0 to 1 and back to 0 while destruction
    // is under way. Taken for the last release, that would start a second destruction.
    if (selfReferenceOnDestruction) {
      Ref<IProbe> self(this);  // taken and dropped while being destroyed
    }
    TInstanceObject::BeforeDestruction();
  }

 protected:
  void Lock() override { ++locks; }
  void Unlock() override { ++unlocks; }
  void HandleMessage(const Ref<IBaseMessage>&) override {
    // Counted before the throw, so a handler that fails still shows up as having run.
    ++handled;
    if (throwInHandler) throw EMessage("handler failed");
  }
};
KES_DEFINE_CLASS(TProbe)

// A class that overrides class-level operations; its subclass inherits them.
class TIdentified : public TInstanceObject {
  KES_CLASS(TIdentified, TInstanceObject)
 public:
  explicit TIdentified(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
};
// Derives from the parent's Class, so whatever is not overridden here is answered by the parent.
// Classes that write their own Class use KES_CLASS_FUNCS below it, the others KES_DEFINE_CLASS.
struct TIdentified::Class : ClassOf<TIdentified, TInstanceObject::Class> {
  std::string GetClassID() const override { return "Identified"; }
  std::string GetClassDescription() const override { return "An identified object"; }
  std::string GetClassCategory() const override { return "Tests"; }
};
KES_CLASS_FUNCS(TIdentified)

class TIdentifiedChild : public TIdentified {
  KES_CLASS(TIdentifiedChild, TIdentified)
 public:
  explicit TIdentifiedChild(Ref<IInstanceData> instance) : TIdentified(std::move(instance)) {}
};
KES_DEFINE_CLASS(TIdentifiedChild)

class TAbstractThing : public TInstanceObject {
  KES_CLASS(TAbstractThing, TInstanceObject)
 public:
  explicit TAbstractThing(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  // Leaves the class abstract, so no object of it can be made and creating one through its class
  // reference must raise.
  virtual void Must() = 0;
};
KES_DEFINE_CLASS(TAbstractThing)

// Owned by its owner, as player decks are.
class TOwnedThing : public TInstanceObject {
  KES_CLASS(TOwnedThing, TInstanceObject)
 public:
  explicit TOwnedThing(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  ~TOwnedThing() override { ++gDestroyed; }
};
struct TOwnedThing::Class : ClassOf<TOwnedThing, TInstanceObject::Class> {
  // Turns counting off: adding and releasing references return 0 and never free the object, which
  // leaves that to its owner.
  bool IsReferenceCounted() const override { return false; }
};
KES_CLASS_FUNCS(TOwnedThing)

class ObjectModel : public ::testing::Test {
 protected:
  void SetUp() override { gDestroyed = 0; }
  Ref<test::TestInstance> instance_ = test::MakeTestInstance();
};

TEST(Guid, ParsesPrintsAndMakesVersion4) {
  // Being constexpr, this also proves that a GUID can be parsed at compile time.
  constexpr Guid g = Guid::Parse("{8532953B-320D-418B-A447-AC95DFAC368B}");
  EXPECT_EQ(g.ToString(), "{8532953B-320D-418B-A447-AC95DFAC368B}");
  Guid lower;
  ASSERT_TRUE(Guid::TryParse("{8532953b-320d-418b-a447-ac95dfac368b}", lower));
  EXPECT_EQ(lower, g);
  // In turn: empty, without braces, one digit short, an underscore in place of a dash, and a
  // letter that is no hex digit.
  for (const char* bad :
       {"", "8532953B-320D-418B-A447-AC95DFAC368B", "{8532953B-320D-418B-A447-AC95DFAC368}",
        "{8532953B-320D-418B-A447_AC95DFAC368B}", "{8532953G-320D-418B-A447-AC95DFAC368B}"}) {
    Guid out;
    EXPECT_FALSE(Guid::TryParse(bad, out)) << bad;
  }
  const Guid a = Guid::New(), b = Guid::New();
  EXPECT_NE(a, b);
  // The brace is at 0, the first group at 1 to 8 and the second at 10 to 13, so 15 is the first
  // digit of the third group, which holds the version. Index 20 opens the fourth group, whose
  // first digit is 8, 9, A or B for the standard variant.
  EXPECT_EQ(a.ToString()[15], '4');
  EXPECT_NE(std::string("89AB").find(a.ToString()[20]), std::string::npos);
}

TEST_F(ObjectModel, LastReferenceFreesAndCountsAreExact) {
  Ref<TProbe> p = Make<TProbe>(Ref<IInstanceData>(instance_));
  EXPECT_EQ(p->RefCount(), 1);
  {
    // A reference through another interface counts on the same object.
    Ref<IProbe> second = p;
    EXPECT_EQ(p->RefCount(), 2);
    EXPECT_EQ(second->Value(), 42);
  }
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(gDestroyed, 0);
  p.Reset();
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(ObjectModel, FreeingAReferencedObjectRaisesAndLeavesItAlive) {
  Ref<TProbe> p = Make<TProbe>(Ref<IInstanceData>(instance_));
  // Written out instead of EXPECT_THROW so that the message text can be checked as well.
  try {
    p->Free();
    FAIL() << "Free of a referenced object must raise";
  } catch (const EInvalidPointer& e) {
    EXPECT_EQ(e.Message(), "Invalid pointer operation.");
  }
  EXPECT_EQ(gDestroyed, 0);
  EXPECT_EQ(p->Value(), 42);
  EXPECT_EQ(p->RefCount(), 1);
}

TEST_F(ObjectModel, UnreferencedObjectLivesUntilAReferenceComesAndGoes) {
  TProbe* raw = MakeUnreferenced<TProbe>(Ref<IInstanceData>(instance_));
  EXPECT_EQ(raw->RefCount(), 0);
  // A count of 0 at birth is not a last release, so the object stays until a reference has come
  // and gone.
  EXPECT_EQ(gDestroyed, 0);
  { Ref<IProbe> r(raw); }
  EXPECT_EQ(gDestroyed, 1);

  TProbe* other = MakeUnreferenced<TProbe>(Ref<IInstanceData>(instance_));
  other->Free();  // count 0: a direct free is allowed
  EXPECT_EQ(gDestroyed, 2);
}

TEST_F(ObjectModel, SelfReferenceDuringDestructionDoesNotDestroyTwice) {
  Ref<TProbe> p = Make<TProbe>(Ref<IInstanceData>(instance_));
  p->selfReferenceOnDestruction = true;
  p.Reset();
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(ObjectModel, NonCountedObjectsSurviveTheirLastRelease) {
  // Owned holds the object without counting, and its reset is the one thing here that destroys it.
  Owned<TOwnedThing> owned = MakeOwned<TOwnedThing>(Ref<IInstanceData>(instance_));
  EXPECT_EQ(owned->_AddRef(), 0);
  EXPECT_EQ(owned->_Release(), 0);
  { Ref<IDebugObject> r(owned.get()); }
  EXPECT_EQ(gDestroyed, 0);
  EXPECT_EQ(owned->GetObjectInfo(), "TOwnedThing");
  owned.reset();
  EXPECT_EQ(gDestroyed, 1);

  // Lives on the stack, so a release that freed it would be an error. Both calls must leave it
  // alone and return 0.
  TSemiInterfacedObject semi;
  EXPECT_EQ(semi._AddRef(), 0);
  EXPECT_EQ(semi._Release(), 0);
  EXPECT_EQ(semi.QueryInterface(IInterface::IID), static_cast<IInterface*>(&semi));
}

TEST_F(ObjectModel, QueryAnswersImplementedInterfacesOnly) {
  // Held as plain IInterface, so the queries below have to find the other interfaces at run time.
  Ref<IInterface> any = Ref<TProbe>(Make<TProbe>(Ref<IInstanceData>(instance_)));
  Ref<IProbe> probe = Query<IProbe>(any);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->Value(), 42);
  EXPECT_TRUE(SameObject(any, probe));
  EXPECT_FALSE(Query<IUnrelated>(any));
  // Query answers a missing interface with an empty reference, As with an exception.
  EXPECT_THROW(As<IUnrelated>(any), EIntfCastError);
  EXPECT_TRUE(Query<IDebugObject>(any));
  // By an id known only at run time.
  EXPECT_NE(any->QueryInterface(IProbe::IID), nullptr);
  // A freshly made id can't belong to any interface.
  EXPECT_EQ(any->QueryInterface(Guid::New()), nullptr);
}

struct ILayerA : virtual IInterface {
  KES_IID("{0B4C1A52-6E1D-4F7A-9C3E-2D5B8A7F6E13}");
  virtual int A() = 0;
};
KES_REGISTER_INTERFACE(ILayerA);

struct ILayerB : virtual IInterface {
  KES_IID("{0B4C1A52-6E1D-4F7A-9C3E-2D5B8A7F6E14}");
  virtual int B() = 0;
};
KES_REGISTER_INTERFACE(ILayerB);

/// Queries itself while its constructor and destructor run, when the object is a TLayerBase
/// whatever class is being made, and records whether the answers were right.
class TLayerBase : public TInterfacedObject, public virtual ILayerA {
 public:
  // While a base constructor or destructor runs, virtual calls go to the base class, even if a
  // TLayerDerived is being made. The object has no ILayerB at that moment, so the right answer is
  // null.
  TLayerBase() { Check(); }
  ~TLayerBase() override { Check(); }
  int A() override { return 1; }

  // Static, so that it gathers the errors of every object, including those found in destructors
  // after the test has let go of them.
  static inline int wrongAnswers = 0;

 private:
  void Check() {
    IInterface& self = *static_cast<ILayerA*>(this);
    // Compares addresses and not just for null, since an answer worked out for a different layout
    // would point to the wrong place.
    if (self.QueryInterface(ILayerA::IID) != static_cast<ILayerA*>(this)) ++wrongAnswers;
    if (self.QueryInterface(ILayerB::IID) != nullptr) ++wrongAnswers;
  }
};

/// Puts its virtual bases in another order than TLayerBase does, so that ILayerA lies at
/// another distance from IInterface than in a whole TLayerBase.
class TLayerDerived : public virtual ILayerB, public TLayerBase {
 public:
  int B() override { return 2; }
  char padding[24] = {};
};

TEST_F(ObjectModel, QueriesAreRightDuringConstructionAndDestructionAfterWholeObjectsOfTheClass) {
  TLayerBase::wrongAnswers = 0;
  // From the second round on, constructors and destructors run after whole objects of both classes
  // have been queried, so an answer remembered from those and wrongly reused would show.
  for (int round = 0; round < 3; ++round) {
    // A whole TLayerBase and a whole TLayerDerived are asked first, so their answers are known.
    Ref<TLayerBase> base = Make<TLayerBase>();
    Ref<TLayerDerived> derived = Make<TLayerDerived>();
    Ref<IInterface> asBase(static_cast<ILayerA*>(base.get()));
    Ref<IInterface> asDerived(static_cast<ILayerB*>(derived.get()));
    // Asked twice, so that a first answer and a repeated one are both compared.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Query<ILayerA>(asBase).get(), static_cast<ILayerA*>(base.get()));
      EXPECT_FALSE(Query<ILayerB>(asBase));
      EXPECT_EQ(Query<ILayerA>(asDerived).get(), static_cast<ILayerA*>(derived.get()));
      EXPECT_EQ(Query<ILayerB>(asDerived).get(), static_cast<ILayerB*>(derived.get()));
      EXPECT_EQ(Query<ILayerB>(asDerived)->B(), 2);
    }
  }
  // The base part of every TLayerDerived asked itself while it was made and destroyed.
  EXPECT_EQ(TLayerBase::wrongAnswers, 0);
}

TEST_F(ObjectModel, ClassLevelOperationsAreInheritedAndOverridable) {
  struct Row {
    const InstanceClass& cls;
    const char* id;
    const char* description;
    const char* category;
  };
  // A class without overrides gives its own name as id and description and an empty category. The
  // third row shows a subclass that adds nothing and so answers like its parent.
  const Row rows[] = {
      {TProbe::ClassRef(), "TProbe", "TProbe", ""},
      {TIdentified::ClassRef(), "Identified", "An identified object", "Tests"},
      {TIdentifiedChild::ClassRef(), "Identified", "An identified object", "Tests"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.cls.GetClassID(), r.id);
    EXPECT_EQ(r.cls.GetClassDescription(), r.description);
    EXPECT_EQ(r.cls.GetClassCategory(), r.category);
  }
  // The class name, unlike the id, is not inherited.
  EXPECT_EQ(TIdentifiedChild::ClassRef().ClassName(), "TIdentifiedChild");
  EXPECT_TRUE(TIdentifiedChild::ClassRef().InheritsFrom(TIdentified::ClassRef()));
  EXPECT_TRUE(TIdentifiedChild::ClassRef().InheritsFrom(TInstanceObject::ClassRef()));
  EXPECT_FALSE(TIdentified::ClassRef().InheritsFrom(TIdentifiedChild::ClassRef()));

  // The virtual constructor builds the most derived class, parameters or not.
  Ref<IInterface> made =
      TIdentifiedChild::ClassRef().CreateWithParameters(instance_, {Variant(1), Variant("x")});
  Ref<IDebugObject> debug = Query<IDebugObject>(made);
  ASSERT_TRUE(debug);
  EXPECT_EQ(debug->GetObjectInfo(), "TIdentifiedChild");

  Ref<IFactoryClass> factoryClass = TIdentified::ClassRef().GetFactoryClass();
  EXPECT_EQ(factoryClass->GetClassID(), "Identified");
  EXPECT_EQ(Query<IDebugObject>(factoryClass->CreateInstance(instance_))->GetObjectInfo(), "TIdentified");
  // The class reference of an abstract class exists and can be asked for things, but creating
  // through it raises.
  EXPECT_THROW(TAbstractThing::ClassRef().Create(instance_), EAbstractError);
}

TEST_F(ObjectModel, DispatchLocksAlwaysAndHandlesOnlyWhileAlive) {
  Ref<TProbe> p = Make<TProbe>(Ref<IInstanceData>(instance_));
  auto m = MakeMessage("TEST", 1);
  p->Dispatch(m);
  EXPECT_EQ(p->handled, 1);
  p->throwInHandler = true;
  // The exception has to pass through to the caller, with the lock released on the way.
  EXPECT_THROW(p->Dispatch(m), EMessage);
  EXPECT_EQ(p->locks, 2);
  EXPECT_EQ(p->unlocks, 2);  // also when the handler raised
  p->throwInHandler = false;
  // Only marks the object and frees nothing, as p still holds it. The third dispatch then locks
  // and unlocks, taking both counts to 3, but skips the handler, so handled stays at 2.
  p->MarkDestroying();
  p->Dispatch(m);
  EXPECT_EQ(p->handled, 2);
  EXPECT_EQ(p->locks, 3);
  EXPECT_EQ(p->unlocks, 3);
}

TEST(Mutex, TMutexNestsReadAndWriteAndExcludesOtherThreads) {
  Ref<TMutex> m = Make<TMutex>();
  EXPECT_TRUE(m->BeginWrite());
  m->BeginRead();
  EXPECT_TRUE(m->BeginWrite());
  // Three sections were entered, and this and the next line leave two of them, so the mutex is
  // still held once.
  m->EndWrite();
  m->EndRead();
  std::atomic<bool> otherGotIn{false};
  // Needs a different thread, because this one would simply nest again.
  std::thread other([&] {
    otherGotIn = m->TryBeginWrite();
    if (otherGotIn) m->EndWrite();
  });
  other.join();
  EXPECT_FALSE(otherGotIn);  // still held once by this thread
  m->EndWrite();
  std::thread again([&] {
    otherGotIn = m->TryBeginWrite();
    if (otherGotIn) m->EndWrite();
  });
  again.join();
  EXPECT_TRUE(otherGotIn);
}

TEST(Mutex, RWMutexSharesReadersAndExcludesWriters) {
  Ref<TRWMutex> m = Make<TRWMutex>();
  m->BeginRead();
  std::atomic<bool> readerIn{false};
  // Joined while this thread still holds its read section, so a mutex that kept readers apart
  // would hang here.
  std::thread reader([&] {
    m->BeginRead();
    readerIn = true;
    m->EndRead();
  });
  reader.join();
  EXPECT_TRUE(readerIn);  // readers run in parallel

  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    m->BeginWrite();
    writerIn = true;
    m->EndWrite();
  });
  // Gives a writer that wrongly ignores the reader time to get in and set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(writerIn);  // waits for the reader
  m->EndRead();
  writer.join();
  EXPECT_TRUE(writerIn);
}

TEST(Mutex, RWMutexBeginWriteTellsWhetherAnotherWriterCameFirst) {
  Ref<TRWMutex> m = Make<TRWMutex>();
  EXPECT_TRUE(m->BeginWrite());  // nobody else wrote
  EXPECT_TRUE(m->BeginWrite());  // re-entrant
  m->BeginRead();                // a writer may read
  m->EndRead();
  // Each successful BeginWrite needs its own EndWrite, so two follow.
  m->EndWrite();
  m->EndWrite();

  // A reader asks for the write section while a writer already waits: the writer goes first and
  // the reader learns that what it read may have changed.
  m->BeginRead();
  std::thread writer([&] {
    EXPECT_TRUE(m->BeginWrite());
    m->EndWrite();
  });
  // Makes the order certain: the other thread is already queued as a writer before this one asks.
  while (m->WaitingWriters() < 1)
    std::this_thread::yield();
  // False doesn't mean refusal. The section is held all the same and must be ended, but another
  // writer went first, so anything read before has to be read again.
  EXPECT_FALSE(m->BeginWrite());
  m->EndWrite();
  m->EndRead();
  writer.join();

  // Two readers that both ask for the write section do not deadlock.
  std::atomic<int> reading{0};
  auto upgrade = [&] {
    m->BeginRead();
    ++reading;
    // Neither thread goes on until both hold a read section. If each then waited for the other to
    // stop reading, neither would ever get the write section.
    while (reading < 2)
      std::this_thread::yield();
    // The result is not checked, because which of the two goes first is left to chance.
    m->BeginWrite();
    m->EndWrite();
    m->EndRead();
  };
  std::thread a(upgrade), b(upgrade);
  a.join();
  b.join();
}

TEST_F(ObjectModel, SharedMutexMakesObjectsLockTogether) {
  Ref<TMutex> shared = Make<TMutex>();
  auto a = TBaseMutexInstanceObject::CreateShared<TMutexInstanceObject>(instance_, shared);
  auto b = TBaseMutexInstanceObject::CreateShared<TMutexInstanceObject>(instance_, shared);
  EXPECT_TRUE(SameObject(a->Mutex(), b->Mutex()));
  // Taken through a, yet it locks the shared TMutex. That class doesn't share readers, so even a
  // read section keeps the other thread out.
  a->BeginRead();
  // Starts as true, so a false afterwards can only come from the failed attempt.
  std::atomic<bool> got{true};
  std::thread other([&] {
    got = shared->TryBeginWrite();
    if (got) shared->EndWrite();
  });
  other.join();
  EXPECT_FALSE(got);
  a->EndRead();
  // Made without a shared mutex, so it must have one of its own.
  auto own = Make<TMutexInstanceObject>(Ref<IInstanceData>(instance_));
  EXPECT_FALSE(SameObject(own->Mutex(), a->Mutex()));
}

}  // namespace
}  // namespace kes
