// The import interface as a host uses it, and the system unit's built-ins: a test component
// registers one of each kind of declaration; scripts of the corpus group "import" and tables
// of snippets use them, and C++ calls script routines back by name.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/pascal/FrontEnd.h"
#include "platform/pascal/Host.h"
#include "platform/pascal/Import.h"
#include "platform/pascal/Runtime.h"

namespace kpascal {
namespace {

namespace fs = std::filesystem;

// Both counts span the whole process, so a test that expects zero relies on the programs of the
// tests before it being gone. They part when a script frees a Counter: gActiveCounters drops at
// once, gLiveCounters when the last holder lets go and the destructor runs.
std::atomic<int> gLiveCounters{0};    // made and not yet deleted
std::atomic<int> gActiveCounters{0};  // made and not yet freed

// The lines a program logged, kept as its attachment by the component's run-time hook.
struct Log {
  std::vector<std::string> lines;
};
// Just the address of this constant matters, as the key of the attachment slot; its value is not
// read.
const char kLogKey = 0;

// Makes the log on first use and returns the same one after that. The static_cast is sound because
// nothing but this function fills the slot under &kLogKey, and it puts a Log there.
Log& LogOf(Executable& program) {
  auto& slot = program.Attachment(&kLogKey);
  if (slot == nullptr) slot = std::make_shared<Log>();
  return *static_cast<Log*>(slot.get());
}

// An interface object of the host: a list of integers.
class Thing final : public ScriptObject {
 public:
  // The interface type comes from the caller, so one C++ class can stand behind IThing, ILate and
  // IOther alike.
  explicit Thing(const Type* t) : ScriptObject(t) {}
  std::vector<std::int64_t> items;
};

// A class a script constructs: a value with an indexed default property and an event.
class Counter final : public ScriptObject {
 public:
  // Raises both counts; OnFree and the destructor each take one of them back, so an object
  // destroyed without OnFree would leave gActiveCounters too high.
  explicit Counter(std::int64_t start) : value(start) {
    ++gLiveCounters;
    ++gActiveCounters;
  }
  ~Counter() override { --gLiveCounters; }
  std::int64_t value;
  // The natives mask the index with 3, which keeps each access inside the array: index 5 reaches
  // slot 1 and index -1 reaches slot 3.
  std::int64_t slots[4] = {0, 0, 0, 0};
  // A default Val until a script assigns a handler, which is why Bump checks it before calling.
  Val onChange;

 protected:
  // Drops the handler at the free itself, since the destructor may run much later while script
  // variables still hold the object.
  void OnFree() override {
    onChange = Val();
    --gActiveCounters;
  }
};

// Brings the frame's object back to its C++ class. dynamic_cast yields null both for a missing
// object and for one of another class, so the one check covers both, and the natives can use the
// result unchecked.
template <class T>
T& SelfOf(CallFrame& f) {
  auto* t = dynamic_cast<T*>(f.Self());
  if (t == nullptr) throw std::logic_error("wrong object");
  return *t;
}

// An ordinary function that knows nothing of CallFrame; BindNative adapts it and compares these
// 32-bit parameters and result with the script declaration.
std::int32_t HostAdd(std::int32_t a, std::int32_t b) {
  return a + b;
}

class TestComponent final : public ImportComponent {
 public:
  std::string_view Name() const override { return "test"; }

  // Order is looser than in a script: TThings and MakeThing name IThing before AddInterface
  // declares it. TLost names an interface that no component here supplies, so it and the function
  // using it are refused while the rest stays usable.
  void Declare(ImportContext& c) const override {
    // Logs to the program that made the call, found through the frame, so programs running side by
    // side keep separate logs.
    c.AddFunction("procedure SystemLog(iMessage: string)",
                  [](CallFrame& f) { LogOf(f.Owner()).lines.emplace_back(f.Str(0)); });
    c.AddType("TFlavor", "(flNone, flSweet, flSour, flBitter)");
    c.AddType("TFlavors", "set of TFlavor");
    c.AddType("TBytes", "set of byte");
    c.AddType("TBig", "int64");
    c.AddType("TPoint", "record X, Y: Integer; end");
    c.AddType("TThings", "array of IThing");
    c.AddType("TCounterEvent", "procedure(Sender: TObject; NewValue: Integer)");
    c.AddType("TLost", "array of IMissingModule");
    // One Value is refilled from constant to constant: i carries the integers and the character, s
    // the text, and the type name given beside it says how to take it.
    Value v;
    v.i = -7;
    c.AddConstant("cLong", "LongInt", v);
    // Above 2147483647, the largest signed 32-bit number, so the constant comes out right only if
    // it is taken as unsigned.
    v.i = 4000000000;
    c.AddConstant("cWord", "LongWord", v);
    v.s = "host text";
    c.AddConstant("cText", "String", v);
    v.i = 'K';
    c.AddConstant("cChar", "Char", v);
    // One bit per ordinal: 0b110 has bits 1 and 2 set, which are flSweet and flSour. Four 64-bit
    // words make 256 bits, enough for a set of byte as well. The array is static so that it
    // outlives this call, as the Value refers to it.
    static const std::uint64_t kSweetSour[4] = {0b110, 0, 0, 0};
    Value s;
    s.set = kSweetSour;
    c.AddConstant("cTart", "TFlavors", s);
    c.AddFunction("function HostAdd(a, b: Integer): Integer", BindNative(&HostAdd));
    c.AddFunction("procedure Split(s: string; var head: string; out tail: Integer)", [](CallFrame& f) {
      // Works on its own copy, so writing argument 1 cannot disturb the text still being measured.
      // For 'ab cde' the space is at 2, head becomes 'ab' and tail 6 - 2 - 1 = 3.
      const std::string text(f.Str(0));
      const auto at = text.find(' ');
      // Without a space, at is npos and substr returns the whole text, so head is all of s and
      // tail is 0.
      f.SetArgStr(1, text.substr(0, at));
      f.SetArgInt(2, at == std::string::npos ? 0 : static_cast<std::int64_t>(text.size() - at - 1));
    });
    // A C++ exception leaving a native turns into a script exception carrying its text; the
    // Caught(1) row of the built-ins table relies on this.
    c.AddFunction("procedure HostFail(s: string)",
                  [](CallFrame& f) { throw std::runtime_error(std::string(f.Str(0))); });
    // Refused with its parameter type TLost, so the body does not get to run; the name turns up in
    // ImportFixture::failed.
    c.AddFunction("function Lost(a: TLost): Integer", [](CallFrame& f) { f.SetInt(1); });
    // Takes the type from the declared result, so the object answers to the interface the script
    // expects.
    c.AddFunction("function MakeThing: IThing", [](CallFrame& f) { f.SetObject(new Thing(f.ResultType())); });
    c.AddInterface("IBase", "", "{6A0E9D61-8E02-4B0C-9C55-000000000001}")
        .Method("function Kind: string", [](CallFrame& f) { f.SetStr("thing"); });
    c.AddInterface("IThing", "IBase", "{6A0E9D61-8E02-4B0C-9C55-000000000002}")
        .Method("procedure Add(n: Integer)", [](CallFrame& f) { SelfOf<Thing>(f).items.push_back(f.Int(0)); })
        .Method("function Count: Integer",
                [](CallFrame& f) { f.SetInt(static_cast<std::int64_t>(SelfOf<Thing>(f).items.size())); })
        .Method("function Get(i: Integer): Integer",
                [](CallFrame& f) {
                  auto& t = SelfOf<Thing>(f);
                  // The cast turns a negative index into a huge unsigned one, so the single
                  // comparison below rejects both ends: -1 fails just as an index equal to the
                  // size does.
                  const auto i = static_cast<std::size_t>(f.Int(0));
                  if (i >= t.items.size()) throw std::out_of_range("no item");
                  f.SetInt(t.items[i]);
                })
        .Method("function Sum: Int64",
                [](CallFrame& f) {
                  // Adds in 64 bits to match the Int64 result, so two items of 2000000000 give
                  // 4000000000 instead of wrapping.
                  std::int64_t sum = 0;
                  for (auto n : SelfOf<Thing>(f).items)
                    sum += n;
                  f.SetInt(sum);
                })
        .Method("procedure Clear", [](CallFrame& f) { SelfOf<Thing>(f).items.clear(); })
        .Property("property Size: Integer read",
                  [](CallFrame& f) { f.SetInt(static_cast<std::int64_t>(SelfOf<Thing>(f).items.size())); });
    c.AddClass("TCounter")
        .Method("constructor Create(start: Integer)",
                [](CallFrame& f) { f.SetObject(new Counter(f.Int(0))); })
        .Method("procedure Bump",
                [](CallFrame& f) {
                  auto& counter = SelfOf<Counter>(f);
                  // Raised before the handler is called, so the handler sees the new number both
                  // in NewValue and in Sender's Value.
                  ++counter.value;
                  // A procedure value may be empty, so the tag alone is not enough: the routine
                  // must be there too.
                  if (counter.onChange.tag == Tag::Proc && counter.onChange.routine != nullptr) {
                    std::vector<Val> args(2);
                    args[0].tag = Tag::Obj;
                    args[0].obj = &counter;
                    // args[0] was filled by hand with a bare pointer, so its reference has to be
                    // counted by hand. Without this the object would lose one reference too many
                    // when the arguments are released.
                    counter.AddRef();
                    args[1] = Val::Int(counter.value);
                    // The arguments follow TCounterEvent: Sender first, then NewValue. The handler
                    // runs nested in the program that called Bump.
                    f.Owner().CallValue(counter.onChange, std::move(args));
                  }
                })
        .Property("property Value: Integer read", [](CallFrame& f) { f.SetInt(SelfOf<Counter>(f).value); })
        .Property(
            "property Slots[i: Integer]: Integer read write; default",
            [](CallFrame& f) { f.SetInt(SelfOf<Counter>(f).slots[f.Int(0) & 3]); },
            [](CallFrame& f) { SelfOf<Counter>(f).slots[f.Int(0) & 3] = f.Int(1); })
        .Property(
            "property OnChange: TCounterEvent read write",
            [](CallFrame& f) { f.result = SelfOf<Counter>(f).onChange; },
            [](CallFrame& f) { SelfOf<Counter>(f).onChange = f.Arg(0); });
  }

  // Makes the log when the program is attached, so it exists before the first statement runs, even
  // for a script that logs nothing.
  void Attach(Executable& program) override { LogOf(program); }
};

// A host of the test component.
struct ImportFixture {
  // The order of the members matters: host is built on registry, and as members are destroyed in
  // reverse, program goes before the compilation, host and registry it came from.
  HostRegistry registry;
  ImportHost host{registry};
  // The names of the declarations the host refused, in the order they were declared.
  std::vector<std::string> failed;
  Compilation compilation;
  std::unique_ptr<Executable> program;

  ImportFixture() { failed = host.Add(std::make_shared<TestComponent>()); }

  // Compiles and attaches; the first message when it does not compile.
  std::string Make(const std::string& text) {
    // Check resolves names against the registry, so a test that needs more components must add
    // them to host before calling Make or Run.
    if (!compilation.Parse("main.kxs", text) || !compilation.Check(registry)) {
      const auto m = compilation.FormattedMessages();
      // An empty result means success to the callers, so a failure that left no message still has
      // to return something.
      return m.empty() ? "?" : m.front();
    }
    program = std::make_unique<Executable>(compilation);
    // Attaching runs the components' hooks on the new program, so it belongs after the
    // construction and before the run.
    host.Attach(*program);
    return {};
  }

  // The logged lines, then the error that ended the run.
  std::string Run(const std::string& text) {
    // A compile error takes the place of the output, without a line end, so it shows up in the
    // comparison of the test that called.
    const std::string fault = Make(text);
    if (!fault.empty()) return fault;
    RunError error;
    const bool ok = program->Run(&error);
    std::string out;
    // Lines logged before a fault are kept, which lets a test check how far the script got.
    for (const auto& l : LogOf(*program).lines)
      out += l + "\n";
    if (!ok) out += FormatRunError(error) + "\n";
    return out;
  }
};

TEST(Import, AComponentWithAMissingModulesTypeKeepsTheRestUsable) {
  ImportFixture f;
  EXPECT_EQ(f.failed, (std::vector<std::string>{"TLost", "Lost"}));
  EXPECT_EQ(f.Run("begin SystemLog(IntToStr(HostAdd(2, 3))); end."), "5\n");
  ImportFixture g;
  // A fixture of its own for the second script; the column is that of the type name, the eighth
  // character of the line.
  EXPECT_EQ(g.Make("var a: TLost; begin end."), "[Error] (1:8): Unknown type 'TLost'");
}

// An interface whose methods name a type of a component added after it.
class LateInterfaceComponent final : public ImportComponent {
 public:
  std::string_view Name() const override { return "late-interface"; }
  void Declare(ImportContext& c) const override {
    // GetMode stays open until TLateMode is known, yet it comes first, so Count shows whether the
    // methods behind an unresolved one keep their places. The natives do not look at Self, so a
    // plain Thing can serve as the object.
    c.AddInterface("ILate", "", "{6A0E9D61-8E02-4B0C-9C55-000000000005}")
        .Method("function GetMode: TLateMode", [](CallFrame& f) { f.SetInt(1); })
        .Method("function Count: Integer", [](CallFrame& f) { f.SetInt(3); });
    c.AddFunction("function MakeLate: ILate", [](CallFrame& f) { f.SetObject(new Thing(f.ResultType())); });
  }
};
class LateTypesComponent final : public ImportComponent {
 public:
  std::string_view Name() const override { return "late-types"; }
  // Ordinals count from 0, so the 1 that GetMode returns is lmTwo.
  void Declare(ImportContext& c) const override { c.AddType("TLateMode", "(lmOne, lmTwo)"); }
};

TEST(Import, AnInterfaceMayNameTypesOfALaterComponent) {
  ImportFixture f;
  // Nothing is reported as failed although TLateMode is still unknown here; the missing type is
  // not held against the interface.
  EXPECT_TRUE(f.host.Add(std::make_shared<LateInterfaceComponent>()).empty());
  EXPECT_TRUE(f.host.Add(std::make_shared<LateTypesComponent>()).empty());
  EXPECT_EQ(f.Run("begin if MakeLate.GetMode = lmTwo then SystemLog(IntToStr(MakeLate.Count)); end."), "3\n");
  // Without the later component the method keeps its slot but is not callable.
  ImportFixture g;
  g.host.Add(std::make_shared<LateInterfaceComponent>());
  EXPECT_EQ(g.Make("begin MakeLate.GetMode; end."), "[Error] (1:16): Unknown identifier 'GetMode'");
  // Count is the second method and still answers 3, so the uncallable GetMode before it did not
  // shift the others.
  ImportFixture h;
  h.host.Add(std::make_shared<LateInterfaceComponent>());
  EXPECT_EQ(h.Run("begin SystemLog(IntToStr(MakeLate.Count)); end."), "3\n");
}

// A later component declaring again a name of the first, and an interface whose name an alias
// of another interface took before: the names' first declarations keep them, so calls reach
// the natives of the types the names stand for, never those answering 99.
class ShadowComponent final : public ImportComponent {
 public:
  std::string_view Name() const override { return "shadow"; }
  void Declare(ImportContext& c) const override {
    // Repeats IThing with natives that would give themselves away: an Add that stores nothing and
    // a Count and a Size of 99.
    c.AddInterface("IThing", "IBase", "{6A0E9D61-8E02-4B0C-9C55-000000000002}")
        .Method("procedure Add(n: Integer)", [](CallFrame&) {})
        .Method("function Count: Integer", [](CallFrame& f) { f.SetInt(99); })
        .Property("property Size: Integer read", [](CallFrame& f) { f.SetInt(99); });
    // The alias names IOther before IOther is declared and takes the name IAlias before the
    // interface below can.
    c.AddType("IAlias", "IOther");
    c.AddInterface("IAlias", "", "{6A0E9D61-8E02-4B0C-9C55-000000000003}")
        .Method("function Count: Integer", [](CallFrame& f) { f.SetInt(99); });
    c.AddInterface("IOther", "", "{6A0E9D61-8E02-4B0C-9C55-000000000004}")
        .Method("function Count: Integer", [](CallFrame& f) { f.SetInt(7); });
    c.AddFunction("function MakeOther: IOther", [](CallFrame& f) { f.SetObject(new Thing(f.ResultType())); });
  }
};

TEST(Import, CallsReachTheNativesOfTheTypeANameStandsFor) {
  ImportFixture f;
  f.host.Add(std::make_shared<ShadowComponent>());
  // Count and Size are 2 because the first IThing's Add stored 5 and 6. Kind comes from IBase by
  // inheritance. Both o and a answer 7, as IAlias stands for IOther.
  EXPECT_EQ(f.Run("var t: IThing; o: IOther; a: IAlias;\n"
                  "begin\n"
                  "  t := MakeThing; t.Add(5); t.Add(6);\n"
                  "  o := MakeOther; a := o;\n"
                  "  SystemLog(IntToStr(t.Count) + ' ' + IntToStr(t.Size) + ' ' + t.Kind);\n"
                  "  SystemLog(IntToStr(o.Count) + ' ' + IntToStr(a.Count));\n"
                  "end."),
            "2 2 thing\n7 7\n");
}

TEST(Import, BindNativeRefusesASignatureThatDoesNotMatchTheDeclaration) {
  struct Case {
    const char* declaration;
    bool accepted;
  };
  // HostAdd takes and returns 32-bit integers. A declared parameter must fit into the C++ one and
  // the C++ result into the declared one; the number of parameters, their passing mode and the
  // presence of a result must agree as well.
  const Case cases[] = {
      {"function HostAdd(a, b: Integer): Integer", true},
      {"function HostAdd(a: Integer; b: Integer): Integer", true},
      {"function HostAdd(a, b: SmallInt): Int64", true},  // narrower in, wider out
      {"function HostAdd(a, b: Int64): Integer", false},  // an Int64 would be cut
      {"function HostAdd(a: Integer): Integer", false},
      {"function HostAdd(a, b, c: Integer): Integer", false},
      {"function HostAdd(a, b: Integer): SmallInt", false},
      {"function HostAdd(a: string; b: Integer): Integer", false},
      {"function HostAdd(var a, b: Integer): Integer", false},
      {"procedure HostAdd(a, b: Integer)", false},
      {"function HostAdd(a, b: Integer): string", false},
  };
  for (const Case& c : cases) {
    // A fresh context for each row, as all rows declare the same name and would otherwise meet the
    // one before.
    ImportContext context;
    EXPECT_EQ(context.AddFunction(c.declaration, BindNative(&HostAdd)), c.accepted) << c.declaration;
  }
}

// The corpus group "import": scripts using every kind of the component, with the lines they
// log and the error that ends them.
TEST(Import, CorpusScripts) {
  const fs::path folder = fs::path(KXS_CORPUS) / "import";
  std::vector<fs::path> scripts;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".kxs") scripts.push_back(e.path());
  // With no scripts the loop below would pass without having tested anything.
  ASSERT_FALSE(scripts.empty());
  for (const auto& p : scripts) {
    // replace_extension changes the path it is called on, hence the copy. A missing .expected file
    // reads as empty text, so the test fails for a script that logs anything.
    std::ifstream in(p), exp(fs::path(p).replace_extension(".expected"));
    std::stringstream text, expected;
    text << in.rdbuf();
    expected << exp.rdbuf();
    ImportFixture f;
    EXPECT_EQ(f.Run(text.str()), expected.str()) << p.filename();
  }
}

TEST(Import, ObjectsLeftOverAreFreedWithTheProgramAndFreeTwiceIsANullPointer) {
  {
    ImportFixture f;
    EXPECT_EQ(f.Run("var a: array of TCounter; i: Integer;\n"
                    "begin\n"
                    "  SetLength(a, 1000);\n"
                    "  for i := 0 to 999 do a[i] := TCounter.Create(i);\n"
                    "  for i := 0 to 499 do a[i * 2].Free;\n"
                    "  a[1].Bump; SystemLog(IntToStr(a[1].Value));\n"
                    "  TCounter.Create(5);\n"  // dropped at once: the program still owns it
                    "end."),
              "2\n");
    // 1000 counters in the array and one dropped make 1001; the loop freed the 500 at even
    // indexes, which leaves 501. The counter at index 1 was not freed, so Bump could raise it from
    // 1 to 2.
    EXPECT_EQ(gActiveCounters.load(), 501);
    EXPECT_EQ(gLiveCounters.load(), 1001);  // the freed ones stay while the array holds them
    f.program.reset();
    EXPECT_EQ(gActiveCounters.load(), 0);
    EXPECT_EQ(gLiveCounters.load(), 0);
  }
  const char* const twice[] = {
      "var c: TCounter;\nbegin\n  c := TCounter.Create(1);\n  c.Free;\n  c.Free;\nend.",
      "var c: TCounter;\nbegin\n  c := TCounter.Create(1);\n  c.Free;\n  c.Bump;\nend.",
      "var c: TCounter;\nbegin\n  c := TCounter.Create(1);\n  c.Free;\n  c[1] := 2;\nend.",
      "var o: TObject;\nbegin\n  o := TObject.Create;\n  o.Free;\n  o.Free;\nend.",
  };
  for (const char* script : twice) {
    ImportFixture f;
    EXPECT_EQ(f.Run(script), "Runtime error: (5,3) Null Pointer Exception\n") << script;
  }
  EXPECT_EQ(gLiveCounters.load(), 0);
}

// One routine for each kind of parameter the two tests below need, with an empty main block, since
// the routines are called from C++ without running the program first.
const char* const kRoutines =
    "function Twice(n: Integer): Integer; begin Result := n * 2; end;\n"
    "function Join(a: string; const b: string): string; begin Result := a + '+' + b; end;\n"
    "function Half(x: Double): Double; begin Result := x / 2.0; end;\n"
    "function Flip(b: Boolean): Boolean; begin Result := not b; end;\n"
    "function Big(v: Int64): Int64; begin Result := v + 1; end;\n"
    "function Wide(w: WideString): Integer; begin Result := Length(w); end;\n"
    "procedure ByRef(var x: Integer); begin x := 1; end;\n"
    "procedure Fails; begin RaiseException(erCustomError, 'from script'); end;\n"
    "begin end.";

TEST(Import, ScriptProcAcceptsOnlyRoutinesThatTakeTheArguments) {
  ImportFixture f;
  ASSERT_EQ(f.Make(kRoutines), "");
  Executable& p = *f.program;
  // Names are found without regard to case. Accepts judges by C++ type alone: Integer takes int
  // and short, but not int64_t or unsigned, whose ranges reach beyond it. The extra parentheses
  // keep the commas of template arguments from splitting the macro's arguments.
  EXPECT_TRUE((ScriptProc(p, "twice").Accepts<int>()));
  EXPECT_TRUE((ScriptProc(p, "Twice").Accepts<short>()));
  EXPECT_FALSE((ScriptProc(p, "Twice").Accepts<std::int64_t>()));
  EXPECT_FALSE((ScriptProc(p, "Twice").Accepts<unsigned>()));
  EXPECT_FALSE((ScriptProc(p, "Twice").Accepts<int, int>()));
  EXPECT_FALSE((ScriptProc(p, "Twice").Accepts<std::string>()));
  EXPECT_TRUE((ScriptProc(p, "Join").Accepts<std::string, const char*>()));
  EXPECT_TRUE((ScriptProc(p, "Half").Accepts<double>()));
  // Numbers are not carried over between kinds: an int is refused for a Double, and below for a
  // Boolean.
  EXPECT_FALSE((ScriptProc(p, "Half").Accepts<int>()));
  EXPECT_TRUE((ScriptProc(p, "Flip").Accepts<bool>()));
  EXPECT_FALSE((ScriptProc(p, "Flip").Accepts<int>()));
  EXPECT_TRUE((ScriptProc(p, "Big").Accepts<std::int64_t>()));
  // All 32-bit unsigned values fit into Int64, while the upper half of uint64_t does not.
  EXPECT_TRUE((ScriptProc(p, "Big").Accepts<unsigned>()));
  EXPECT_FALSE((ScriptProc(p, "Big").Accepts<std::uint64_t>()));
  // A var parameter needs a variable to write to, which a plain C++ argument does not offer.
  EXPECT_FALSE((ScriptProc(p, "ByRef").Accepts<int>()));
  EXPECT_FALSE((ScriptProc(p, "Missing").Accepts<>()));
  EXPECT_FALSE(static_cast<bool>(ScriptProc(p, "Missing")));
}

TEST(Import, ScriptProcCallsConvertTheArguments) {
  ImportFixture f;
  ASSERT_EQ(f.Make(kRoutines), "");
  Executable& p = *f.program;
  {
    // The result sits in the member for its kind: i for integers and Booleans, r for floating
    // point, while text is read through StrView.
    auto r = ScriptProc(p, "Twice").Call(21);
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r.value.i, 42);
  }
  {
    auto r = ScriptProc(p, "JOIN").Call(std::string("a"), "b");
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(StrView(r.value), "a+b");
  }
  {
    auto r = ScriptProc(p, "Half").Call(3.0);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.r, 1.5);
  }
  {
    auto r = ScriptProc(p, "Flip").Call(false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.i, 1);
  }
  {
    // 2 to the power 40 does not fit into 32 bits, so a cut anywhere on the way in or out would
    // show.
    auto r = ScriptProc(p, "Big").Call(std::int64_t{1} << 40);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.i, (std::int64_t{1} << 40) + 1);
  }
  {
    // Length counts the characters of the WideString, so the ö is one, though it takes two bytes
    // in UTF-8.
    auto r = ScriptProc(p, "Wide").Call("zwölf");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.i, 5);
  }
  // Calls that do not fit, and exceptions raised in the script, come back in the result's error;
  // nothing is thrown at the C++ caller.
  EXPECT_EQ(ScriptProc(p, "Twice").Call(std::int64_t{1} << 40).error.message, "Type mismatch");
  EXPECT_EQ(ScriptProc(p, "Twice").Call("x").error.message, "Type mismatch");
  EXPECT_EQ(ScriptProc(p, "Twice").Call().error.message, "Invalid number of parameters");
  EXPECT_EQ(ScriptProc(p, "Fails").Call().error.message, "from script");
  // Taken while the program exists and called after it is gone: the handle has to notice this and
  // answer with an error.
  ScriptProc late(p, "Twice");
  f.program.reset();
  const auto r = late.Call(1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.message, "Exception: the script's program has ended");
}

// A callback from another thread while the program runs is refused; one from a host routine
// on the program's own thread runs nested.
class CallbackComponent final : public ImportComponent {
 public:
  std::string_view Name() const override { return "callbacks"; }
  void Declare(ImportContext& c) const override {
    c.AddFunction("function FromOtherThread: string", [](CallFrame& f) {
      ScriptProc proc(f.Owner(), "Twice");
      std::string message;
      // The program's own thread waits in join, so the program is still in the middle of its run
      // when the other thread calls. The join also makes it sound to read message afterwards.
      std::thread t([&] { message = proc.Call(2).error.message; });
      t.join();
      f.SetStr(message);
    });
    c.AddFunction("function FromHere: Integer", [](CallFrame& f) {
      auto r = ScriptProc(f.Owner(), "Twice").Call(20);
      // -1 stands for a refused call, so a failure shows in the log as something other than 40.
      f.SetInt(r.ok ? r.value.i : -1);
    });
  }
};

TEST(Import, CallbacksRunOnlyOnTheProgramsThread) {
  ImportFixture f;
  f.host.Add(std::make_shared<CallbackComponent>());
  EXPECT_EQ(f.Run("function Twice(n: Integer): Integer; begin Result := n * 2; end;\n"
                  "begin SystemLog(FromOtherThread); SystemLog(IntToStr(FromHere)); end."),
            "Exception: the script runs on another thread\n40\n");
}

// ---- the built-ins

struct BuiltinCase {
  // Placed as it is between the parentheses of SystemLog, so rows testing numbers or Booleans
  // convert them to text first.
  const char* expression;  // a string expression
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BuiltinCase; failures then show the expression.
void PrintTo(const BuiltinCase& c, std::ostream* os) {
  *os << c.expression;
}

class Builtins : public ::testing::TestWithParam<BuiltinCase> {};

// Wraps what cannot stand in an expression. Delete, Insert and StrSet change a variable, so the
// wrappers change their own parameter and return it. VarArr gives 7 from element 1, then type 0 of
// the unset element 0, hence '70'. Caught(2) divides by 2 - 2.
const char* const kPrelude =
    "function BoolToText(b: Boolean): string; begin if b then Result := 'yes' else Result := 'no'; end;\n"
    "function Del(s: string; i, n: Integer): string; begin Delete(s, i, n); Result := s; end;\n"
    "function Ins(x, s: string; i: Integer): string; begin Insert(x, s, i); Result := s; end;\n"
    "function Get2(s: string): string; begin Result := StrGet(s, 2); end;\n"
    "function Set2(s: string): string; begin StrSet('#', 2, s); Result := s; end;\n"
    "function WSet2(w: WideString): string; begin WStrSet(WideChar(252), 2, w); Result := w; end;\n"
    "function ArrLen(n: Integer): string; var a: array of string; begin SetArrayLength(a, n);"
    " a[n - 1] := 'z'; Result := IntToStr(GetArrayLength(a)) + a[n - 1]; end;\n"
    "function IntInto(e: Extended): string; var i: Integer; begin i := Round(e); Result := IntToStr(i); "
    "end;\n"
    "function VarArr: string; var v: Variant; begin SetArrayLength(v, 2);"
    " VarArraySet(7, 1, v); Result := IntToStr(VarArrayGet(v, 1)) + IntToStr(VarType(VarArrayGet(v, 0))); "
    "end;\n"
    "function Caught(code: Integer): string;\n"
    "begin\n"
    "  try\n"
    "    case code of\n"
    "      0: RaiseException(erCustomError, 'own');\n"
    "      1: HostFail('disk gone');\n"
    "      2: code := code div (code - 2);\n"
    "    end;\n"
    "  except\n"
    "    Result := IntToStr(Ord(ExceptionType)) + '|' + ExceptionParam + '|' +\n"
    "      ExceptionToString(ExceptionType, ExceptionParam);\n"
    "  end;\n"
    "end;\n"
    "function Reraise: string;\n"
    "begin\n"
    "  try\n"
    "    try RaiseException(erCustomError, 'first'); except RaiseLastException; end;\n"
    "  except Result := 'again ' + ExceptionMessage; end;\n"
    "end;\n";

// The prelude goes first because its functions must be declared before the main block. A compile
// or run-time error becomes part of the text compared, so it fails the row with its message.
TEST_P(Builtins, Answer) {
  const BuiltinCase& c = GetParam();
  ImportFixture f;
  EXPECT_EQ(f.Run(std::string(kPrelude) + "begin SystemLog(" + c.expression + "); end."),
            std::string(c.expected) + "\n");
}

// Some rows pin down less obvious results. Round takes halves to the even neighbour: 2.5 gives 2
// and 3.5 gives 4. IntInto(3e9) wraps to 3000000000 - 4294967296 = -1294967296, whereas StrToInt
// answers -1 for text beyond 32 bits. PadL does not shorten a longer text. UpperCase and LowerCase
// leave letters outside ASCII alone, unlike their Ansi counterparts.
INSTANTIATE_TEST_SUITE_P(
    Table, Builtins,
    ::testing::Values(
        BuiltinCase{"Copy('abc', 0, 2)", "ab"}, BuiltinCase{"Copy('abc', 3, 5)", "c"},
        BuiltinCase{"Copy('abc', 4, 1)", ""}, BuiltinCase{"Copy('', 1, 1)", ""},
        BuiltinCase{"Copy('abc', 2, -1)", ""}, BuiltinCase{"IntToStr(Pos('', 'abc'))", "0"},
        BuiltinCase{"IntToStr(Pos('c', 'abc'))", "3"}, BuiltinCase{"IntToStr(Pos('x', ''))", "0"},
        BuiltinCase{"IntToStr(Pos('bc', 'abcbc'))", "2"}, BuiltinCase{"Del('abc', 0, 1)", "abc"},
        BuiltinCase{"Del('abc', 3, 9)", "ab"}, BuiltinCase{"Del('abc', 4, 1)", "abc"},
        BuiltinCase{"Del('', 1, 1)", ""}, BuiltinCase{"Ins('x', 'abc', 0)", "xabc"},
        BuiltinCase{"Ins('x', 'abc', 9)", "abcx"}, BuiltinCase{"Ins('x', '', 1)", "x"},
        BuiltinCase{"IntToStr(StrToInt('12x'))", "-1"}, BuiltinCase{"IntToStr(StrToInt(''))", "-1"},
        BuiltinCase{"IntToStr(StrToInt(' 42'))", "42"}, BuiltinCase{"IntToStr(StrToInt('$1F'))", "31"},
        BuiltinCase{"IntToStr(StrToInt('3000000000'))", "-1"},
        BuiltinCase{"IntToStr(StrToIntDef('z', 7))", "7"},
        BuiltinCase{"IntToStr(StrToInt64('9999999999'))", "9999999999"},
        BuiltinCase{"Int64ToStr(StrToInt64Def('9x', -2))", "-2"},
        BuiltinCase{"UInt64ToStr(StrToUInt64('18446744073709551615'))", "18446744073709551615"},
        BuiltinCase{"UInt64ToStr(StrToUInt64Def('-1', 5))", "5"}, BuiltinCase{"IntToStr(Round(2.5))", "2"},
        BuiltinCase{"IntToStr(Round(-2.5))", "-2"}, BuiltinCase{"IntToStr(Round(3.5))", "4"},
        BuiltinCase{"IntToStr(Round(1e10))", "10000000000"}, BuiltinCase{"IntInto(3e9)", "-1294967296"},
        BuiltinCase{"IntToStr(Trunc(-2.7))", "-2"}, BuiltinCase{"FloatToStr(Int(-2.7))", "-2"},
        BuiltinCase{"FloatToStr(Sqrt(16))", "4"}, BuiltinCase{"FloatToStr(Abs(-1.5))", "1.5"},
        BuiltinCase{"IntToStr(Round(Pi * 100))", "314"}, BuiltinCase{"FloatToStr(Sin(0) + Cos(0))", "1"},
        BuiltinCase{"FloatToStr(StrToFloat('2.25'))", "2.25"},
        BuiltinCase{"AnsiUpperCase('straße äb')", "STRASSE ÄB"},
        BuiltinCase{"UpperCase('straße äb')", "STRAßE äB"},
        BuiltinCase{"AnsiLowerCase('ÄÖÜ ABC')", "äöü abc"}, BuiltinCase{"LowerCase('ÄÖÜ ABC')", "ÄÖÜ abc"},
        BuiltinCase{"'[' + Trim('  a b ') + ']'", "[a b]"},
        BuiltinCase{"'[' + TrimLeft('  a ') + ']'", "[a ]"},
        BuiltinCase{"'[' + TrimRight('  a ') + ']'", "[  a]"}, BuiltinCase{"PadL('7', 3)", "  7"},
        BuiltinCase{"PadR('7', 3) + '|'", "7  |"}, BuiltinCase{"PadZ('7', 3)", "007"},
        BuiltinCase{"PadL('1234', 3)", "1234"}, BuiltinCase{"Replicate('-', 3)", "---"},
        BuiltinCase{"StringOfChar('x', 0)", ""}, BuiltinCase{"Get2('abc')", "b"},
        BuiltinCase{"Set2('abc')", "a#c"}, BuiltinCase{"WSet2('abc')", "aüc"}, BuiltinCase{"ArrLen(3)", "3z"},
        BuiltinCase{"IntToStr(VarType(Null))", "1"}, BuiltinCase{"IntToStr(VarType(Unassigned))", "0"},
        BuiltinCase{"IntToStr(VarType('x'))", "256"}, BuiltinCase{"IntToStr(varString + varArray)", "8448"},
        BuiltinCase{"BoolToText(VarIsNull(Null))", "yes"},
        BuiltinCase{"BoolToText(VarIsEmpty(Unassigned))", "yes"},
        BuiltinCase{"BoolToText(VarIsEmpty(Null))", "no"},
        BuiltinCase{"BoolToText(VarIsClear(Unassigned))", "yes"}, BuiltinCase{"VarArr", "70"},
        BuiltinCase{"ExceptionToString(erCustomError, 'x')", "x"},
        BuiltinCase{"ExceptionToString(erException, 'x')", "Exception: x"},
        BuiltinCase{"ExceptionToString(erDivideByZero, '')", "divide by Zero"},
        BuiltinCase{"Caught(0)", "24|own|own"}, BuiltinCase{"Caught(1)", "20|disk gone|Exception: disk gone"},
        BuiltinCase{"Caught(2)", "15|divide by Zero|divide by Zero"}, BuiltinCase{"Reraise", "again first"},
        BuiltinCase{"IntToStr(Ord(High(TIFException)))", "24"}));

TEST(Builtins, FloatTextFollowsTheHostsDecimalSeparator) {
  ImportFixture f;
  ASSERT_EQ(f.Make("begin SystemLog(FloatToStr(2.5)); SystemLog(FloatToStr(StrToFloat('1,25') * 2));"
                   " SystemLog(FloatToStr(StrToFloat('1.25'))); end."),
            "");
  // The separator belongs to the program, so it can be set only once Make has built one, and
  // before the run that uses it.
  f.program->SetDecimalSeparator(',');
  RunError error;
  // The separator counts for reading too: '1,25' doubled logs 2,5, then '1.25' is no longer a
  // number and its exception ends the run after two lines.
  EXPECT_FALSE(f.program->Run(&error));
  EXPECT_EQ(LogOf(*f.program).lines, (std::vector<std::string>{"2,5", "2,5"}));
  EXPECT_EQ(error.message, "Exception: '1.25' is not a valid floating point value");
}

}  // namespace
}  // namespace kpascal
