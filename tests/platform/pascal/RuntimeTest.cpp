// The runtime as a host meets it: bound routines, host objects and their errors, calls of
// script routines by name, and the memory budget.

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Host.h"
#include "platform/pascal/Runtime.h"

namespace kpascal {
namespace {

// An object of the host: counts its references and answers the interfaces it was made with.
class FakeObject final : public HostObject {
 public:
  explicit FakeObject(std::vector<const Type*> types) : types_(std::move(types)) {}
  void AddRef() override { ++refs; }
  // Only counts and never deletes: Host owns the object, so a test can still read `refs` after the
  // program has given back its last reference.
  void Release() override { --refs; }
  // Matches by the address of the Type, so `target` must be the very Type the object was made
  // with. A hit adds a reference that the caller has to release; a miss returns null and leaves
  // the count alone.
  HostObject* Query(const Type* target) override {
    for (const Type* t : types_)
      if (t == target) {
        AddRef();
        return this;
      }
    return nullptr;
  }
  int refs = 1;  // the test's own reference

 private:
  std::vector<const Type*> types_;
};

// Methods answer the slot number; GetFail throws a C++ exception, GetBig bad_alloc.
class FakeDispatch final : public HostDispatch {
 public:
  // The name is logged before a throw, so a failing call appears in `calls` too. A normal call
  // answers its own slot number, which lets a script show which slot was reached: Slot0 gives 0,
  // Slot1 gives 1.
  void Invoke(HostObject*, const Symbol* method, std::uint32_t slot, HostCall& call) override {
    calls.push_back(std::string(method->name));
    if (SameName(method->name, "Fail")) throw std::runtime_error("device gone");
    if (SameName(method->name, "Big")) throw std::bad_alloc();
    call.SetInt(slot);
  }
  void GetProperty(HostObject*, const PropertyInfo*, HostCall& call) override { call.SetInt(42); }
  void SetProperty(HostObject*, const PropertyInfo*, HostCall&) override {}
  std::vector<std::string> calls;
};

// A host with two interfaces, a routine answering an object and SystemLog into `log`.
struct Host {
  // The routines bound in Make capture this Host by pointer, so it has to outlive the program. The
  // tests declare Host first and the program last, which destroys them in the right order.
  HostRegistry registry;
  std::vector<std::string> log;
  FakeDispatch dispatch;
  std::unique_ptr<FakeObject> object;

  Host() {
    registry.BeginComponent("test");
    // The numbers 1 and 2 tie the declarations to the Bind calls in Make; change them in both
    // places together.
    registry.AddRoutine("procedure SystemLog(iMessage: string);", 1);
    registry.AddRoutine("function GetThing: IThing;", 2);
    // The order of the methods sets their slots, counted from 0. Moving Slot0 or Slot1 would
    // change the "01" that HostObjectsAreCalledBySlotAndCounted expects.
    registry.AddInterface("IThing", "", "{11111111-1111-1111-1111-111111111111}",
                          {"function Slot0: Integer", "function Slot1: Integer", "function Fail: Integer",
                           "function Big: Integer"});
    registry.AddVariable("Counter", "Integer", 9);
    // FakeObject is made with IThing alone, so a query for IOther fails. The FailedAs and
    // FailedTypecast cases and the `is` test depend on that.
    registry.AddInterface("IOther", "", "{22222222-2222-2222-2222-222222222222}", {"procedure Nothing"});
  }

  // Compiles `text`; the program's bindings reach this host.
  std::unique_ptr<Executable> Make(Compilation& c, const std::string& text) {
    // Check runs only when Parse succeeded. A failure is recorded without ending the test, because
    // a fatal gtest assertion cannot be used in a function that returns a value; callers therefore
    // assert that the result is not null.
    if (!c.Parse("main.kxs", text) || !c.Check(registry)) {
      ADD_FAILURE() << (c.FormattedMessages().empty() ? "?" : c.FormattedMessages().front());
      return nullptr;
    }
    // Made once and kept, so `refs` goes on counting if the same host makes another program. The
    // Type is taken from this registry because Query compares addresses.
    if (object == nullptr)
      object = std::make_unique<FakeObject>(std::vector<const Type*>{registry.Find("IThing").symbol->type});
    auto p = std::make_unique<Executable>(c);
    p->SetDispatch(&dispatch);
    p->Bind(1, [this](HostCall& call) { log.emplace_back(call.Str(0)); });
    // The result carries a reference of its own, which the script side must release. Without the
    // AddRef that release would eat into the test's own reference and `refs` would end below 1.
    p->Bind(2, [this](HostCall& call) {
      object->AddRef();
      call.result.tag = Tag::Obj;
      call.result.obj = object.get();
    });
    return p;
  }
};

// One failing script with the error it must end in. `row` and `col` count from 1 and mark the
// start of the statement, not the failing expression: for "  i := t.Slot1;" on the third line they
// are 3, 3, although t stands in column 8.
struct ErrorCase {
  const char* name;
  const char* script;
  const char* message;
  std::uint32_t row, col;
};

// gtest finds this overload by argument-dependent lookup and prints the case's name in failure
// messages instead of the bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class HostErrors : public ::testing::TestWithParam<ErrorCase> {};

// After an error the globals may still hold the object, as t does in the cases that call GetThing
// first. The program is therefore destroyed before the count is compared with the single reference
// of the test.
TEST_P(HostErrors, EndTheScriptAtTheRaisingStatement) {
  const ErrorCase& c = GetParam();
  Host host;
  Compilation compilation;
  auto program = host.Make(compilation, c.script);
  ASSERT_NE(program, nullptr);
  RunError error;
  EXPECT_FALSE(program->Run(&error));
  EXPECT_EQ(error.message, c.message);
  EXPECT_EQ(error.row, c.row);
  EXPECT_EQ(error.col, c.col);
  EXPECT_FALSE(error.stopped);
  // Every reference the script took to the host's object is given back.
  program.reset();
  EXPECT_EQ(host.object->refs, 1);
}

// `as` and a typecast to an interface the object lacks fail with different messages. A C++
// exception thrown by the host becomes a script error with its text after "Exception: ", while
// bad_alloc is reported like an exhausted memory budget.
INSTANTIATE_TEST_SUITE_P(
    Runtime, HostErrors,
    ::testing::Values(
        ErrorCase{"NilInterface", "var t: IThing; i: Integer;\nbegin\n  i := t.Slot1;\nend.", "Nil interface",
                  3, 3},
        ErrorCase{"FailedAs", "var t: IThing; o: IOther;\nbegin\n  t := GetThing;\n  o := t as IOther;\nend.",
                  "Interface not supported", 4, 3},
        ErrorCase{"FailedTypecast",
                  "var t: IThing; o: IOther;\nbegin\n  t := GetThing;\n  o := IOther(t);\nend.",
                  "Type Mismatch", 4, 3},
        ErrorCase{"HostThrows", "var t: IThing; i: Integer;\nbegin\n  t := GetThing;\n  i := t.Fail;\nend.",
                  "Exception: device gone", 4, 3},
        ErrorCase{"HostOutOfMemory",
                  "var t: IThing; i: Integer;\nbegin\n  t := GetThing;\n  i := t.Big;\nend.", "Out of memory",
                  4, 3}),
    [](const auto& param) { return std::string(param.param.name); });

// Follows one object through GetThing, `as`, `is` and an assignment of nil. The log "01" joins the
// answers of slot 0 through t and slot 1 through u, and shows that the `is IOther` branch was not
// taken.
TEST(Runtime, HostObjectsAreCalledBySlotAndCounted) {
  Host host;
  Compilation compilation;
  auto program = host.Make(compilation, R"(
var t, u: IThing;
begin
  t := GetThing;
  u := t as IThing;
  if t is IOther then SystemLog('wrong');
  if u is IThing then SystemLog(IntToStr(t.Slot0) + IntToStr(u.Slot1));
  u := nil;
end.)");
  ASSERT_NE(program, nullptr);
  RunError error;
  ASSERT_TRUE(program->Run(&error)) << FormatRunError(error);
  EXPECT_EQ(host.log, (std::vector<std::string>{"01"}));
  // Just the two method calls reach Invoke; `as` and `is` are settled without it.
  EXPECT_EQ(host.dispatch.calls, (std::vector<std::string>{"Slot0", "Slot1"}));
  // The global t still holds one reference until the program is gone.
  EXPECT_EQ(host.object->refs, 2);
  program.reset();
  EXPECT_EQ(host.object->refs, 1);
}

// The main body runs first and sets total to 100. The two calls then add 5 and 7, giving 105 and
// 112, so globals last from one call to the next. The spellings "add" and "ADD" both find Add, as
// names ignore case.
TEST(Runtime, ScriptRoutinesAreCalledByNameAndKeepTheGlobals) {
  Host host;
  Compilation compilation;
  auto program = host.Make(compilation, R"(
var total: Integer;
function Add(n: Integer): Integer;
begin
  total := total + n;
  Result := total;
end;
procedure OnEvent(const s: string; var count: Integer);
begin
  count := count + Length(s);
end;
begin
  total := 100;
end.)");
  ASSERT_NE(program, nullptr);
  ASSERT_TRUE(program->Run());
  Val result;
  ASSERT_TRUE(program->Call("add", {Val::Int(5)}, &result));
  ASSERT_TRUE(program->Call("ADD", {Val::Int(7)}, &result));
  EXPECT_EQ(result.i, 112);
  RunError error;
  // An unknown name makes Call return false with a message instead of throwing, and a null result
  // pointer is accepted here.
  EXPECT_FALSE(program->Call("Missing", {}, nullptr, &error));
  EXPECT_EQ(error.message, "Unknown identifier 'Missing'");
}

// A variable of the host lives in the program, not in the frame of the routine using it.
TEST(Runtime, HostVariablesKeepTheirValueAcrossRoutinesAndRuns) {
  Host host;
  Compilation compilation;
  auto program = host.Make(compilation, R"(
procedure Bump(by: Integer);
var local: Integer;
begin
  local := by;
  Counter := Counter + local;
end;
begin
  Counter := Counter + 1;
  Bump(10);
end.)");
  ASSERT_NE(program, nullptr);
  ASSERT_TRUE(program->Run());
  ASSERT_TRUE(program->Run());
  // Each run adds 1 in the main body and 10 in Bump, so two runs give 22. A value of 11 would mean
  // that the second Run had reset the variable.
  EXPECT_EQ(program->HostVariable(host.registry.Find("Counter").symbol).i, 22);
}

// The loop in Grow has no end of its own, so the budget is what stops it: s doubles on each pass
// and outgrows 4 MiB after a few dozen passes at the latest. The array keeps more references to
// the first string, which have to be released as well when the routine is abandoned.
TEST(Runtime, MemoryBudgetEndsTheScriptAndIsGivenBack) {
  Host host;
  Compilation compilation;
  auto program = host.Make(compilation, R"(
var keep: string;
procedure Grow;
var s: string; a: array of string; i: Integer;
begin
  SetLength(a, 10);
  s := 'x';
  for i := 0 to 9 do a[i] := s;
  while True do s := s + s;
end;
begin
  keep := 'kept';
  Grow;
end.)");
  ASSERT_NE(program, nullptr);
  program->SetMemoryLimit(std::size_t{4} << 20);
  RunError error;
  EXPECT_FALSE(program->Run(&error));
  EXPECT_EQ(error.message, "Out of memory");
  // The raw string begins with a line break, so its first row is empty and `var keep` is row 2.
  // That puts the while loop in row 9.
  EXPECT_EQ(error.row, 9u);
  // What the failed routine held is freed; the global string remains.
  EXPECT_LT(program->MemoryUsed(), std::size_t{4096});
  // Above zero because the global `keep` still holds 'kept'; the small upper bound shows that the
  // large strings of Grow are gone.
  EXPECT_GT(program->MemoryUsed(), 0u);
}

}  // namespace
}  // namespace kpascal
