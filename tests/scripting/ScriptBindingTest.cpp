// The adapters of core values in scripts (interfaces by GUID, enumerations and sets, dates, time
// values, variants with their tags) and the notification plug-in base that turns messages into
// calls of event procedures.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/messaging/Message.h"
#include "core/object/InstanceObject.h"
#include "core/types/FormatSettings.h"
#include "platform/pascal/FrontEnd.h"
#include "scripting/NotificationScriptPlugin.h"
#include "tests/scripting/ScriptTestSupport.h"

namespace kes::test {
namespace {

// Runs scripts against native functions whose parameters and results are interfaces, enumerations,
// sets, dates, variants, arrays, records and wide text, and compares what the scripts log with
// fixed texts. An import component declares the script-side types, a plug-in declares functions
// over them and binds each to a C++ method, and the fixture puts the plug-in's class into the
// factory before a host is made. A script is written to a file, compiled and then executed. In the
// other direction, an event plug-in binds procedures of a compiled host and turns messages into
// calls of them. The table of declarations needs no host: it parses headings and compares them
// with C++ signatures.
struct IProbe : virtual IInterface {
  KES_IID("{5B0E6A8C-41F2-4C4E-9D4B-7A1C0E2F3D11}");
  virtual std::string GetName() = 0;
  virtual std::string Greet(const std::string& who, std::int32_t times) = 0;
};
KES_REGISTER_INTERFACE(IProbe);

// TProbe does not implement this interface, so a script's `p as IOther` compiles but fails when it
// runs, with "Interface not supported". It is registered and declared to scripts only to give that
// cast a target.
struct IOther : virtual IInterface {
  KES_IID("{5B0E6A8C-41F2-4C4E-9D4B-7A1C0E2F3D12}");
};
KES_REGISTER_INTERFACE(IOther);

class TProbe final : public TInterfacedObject, public virtual IProbe {
 public:
  explicit TProbe(std::string name) : name_(std::move(name)) {}
  std::string GetName() override { return name_; }
  // Repeats the sentence `times` times, with a semicolon after each one; zero or a negative number
  // gives an empty text. For the name "mic", Greet("you", 2) is "mic greets you;mic greets you;".
  std::string Greet(const std::string& who, std::int32_t times) override {
    std::string s;
    for (std::int32_t i = 0; i < times; ++i)
      s += name_ + " greets " + who + ";";
    return s;
  }

 private:
  std::string name_;
};

// The answers of DeclareMethod for IProbe's methods.
std::vector<bool> gDeclared;

// The enumerators stand in the same order as in the script's own declaration, "(pkNone, pkLoud,
// pkSoft)", so the ordinals 0, 1 and 2 mean the same on both sides. A change here needs the same
// change in TProbeImports.
enum class TProbeKind : std::uint8_t { pkNone, pkLoud, pkSoft };
using TProbeKinds = EnumSet<TProbeKind>;

// The C++ side of the script record "Probe: IProbe; Caption: string; Count: Integer". The member
// names may differ from the script's, as label and Caption do; the order and the types have to
// agree.
struct TProbeRecord {
  Ref<IProbe> probe;
  std::string label;
  std::int32_t count = 0;
};

}  // namespace
}  // namespace kes::test

namespace kes {
template <>
struct ScriptRecord<test::TProbeRecord> {
  static constexpr bool kIsRecord = true;
  // The tuple holds member pointers without names, so only the position pairs a member with a
  // script field: the second entry, label, is the script's Caption. Reordering one side alone
  // would set a string against an Integer.
  static constexpr auto Fields =
      std::make_tuple(&test::TProbeRecord::probe, &test::TProbeRecord::label, &test::TProbeRecord::count);
};
}  // namespace kes

namespace kes::test {
namespace {

// The types and interfaces the test plug-in's functions use, as an import component.
class TProbeImports final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "probe"; }
  void Declare(kpascal::ImportContext& c) const override {
    // Dates and time values are plain numbers to a script, which is why it can pass 1.5 to NextDay
    // and 5 to Later and format the results with FloatToStr and IntToStr.
    c.AddType("TDateTime", "Double");
    c.AddType("TTimeValue", "Int64");
    c.AddType("TProbeKind", "(pkNone, pkLoud, pkSoft)");
    c.AddType("TProbeKinds", "set of TProbeKind");
    c.AddType("TProbeRecord", "record Probe: IProbe; Caption: string; Count: Integer; end");
    // The GUID repeats the one in IProbe's KES_IID and must stay equal to it, since it is the GUID
    // that ties the script's interface to the C++ one.
    kpascal::ImportType& probe =
        c.AddInterface("IProbe", "IInterface", "{5B0E6A8C-41F2-4C4E-9D4B-7A1C0E2F3D11}");
    // The answers are appended and this list is not emptied, so the first test's comparison with
    // exactly three entries holds only while Declare runs once in the process. The last entry is
    // false because the heading of Broken has a parameter and GetName takes none.
    gDeclared.push_back(DeclareMethod(probe, "function GetName: string", bindNative<&IProbe::GetName>()));
    gDeclared.push_back(DeclareMethod(probe, "function Greet(iWho: string; iTimes: Integer): string",
                                      bindNative<&IProbe::Greet>()));
    // Mismatches keep their slot without a native.
    gDeclared.push_back(
        DeclareMethod(probe, "function Broken(iWho: Integer): string", bindNative<&IProbe::GetName>()));
    c.AddInterface("IOther", "IInterface", "{5B0E6A8C-41F2-4C4E-9D4B-7A1C0E2F3D12}");
  }
};

// The script functions under test, one or more for each kind of value. The members that
// RegisterFunctions binds need this object; the static ones whose names end in Free are not given
// to the host and serve only the table of declarations, through bindFunction.
class TProbePlugin final : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TProbePlugin, TInstanceObject)
 public:
  explicit TProbePlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost& host) override { host.AddPlugin(std::make_shared<TProbeImports>()); }
  // Many headings name types that TProbeImports declares, such as TProbeKinds and TProbeRecord, so
  // the imports have to be registered first. The host sees to that: it asks for imports when it is
  // made and for functions when it compiles.
  void RegisterFunctions(IScriptHost& host) override {
    // Each binding gets this counted reference as the object on which its member function is
    // called.
    Ref<TProbePlugin> self(this);
    host.AddMethod("function MakeProbe(iName: string): IProbe;", bindNative<&TProbePlugin::MakeProbe>(self));
    host.AddMethod("function ProbeName(iProbe: IProbe): string;", bindNative<&TProbePlugin::ProbeName>(self));
    host.AddMethod("function KindsCount(iKinds: TProbeKinds): Integer;",
                   bindNative<&TProbePlugin::KindsCount>(self));
    host.AddMethod("function LoudOnly: TProbeKinds;", bindNative<&TProbePlugin::LoudOnly>(self));
    host.AddMethod("function KindName(iKind: TProbeKind): string;",
                   bindNative<&TProbePlugin::KindName>(self));
    host.AddMethod("function NextDay(iDate: TDateTime): TDateTime;",
                   bindNative<&TProbePlugin::NextDay>(self));
    host.AddMethod("function Later(iTime: TTimeValue): TTimeValue;", bindNative<&TProbePlugin::Later>(self));
    host.AddMethod("function Describe(iValue: Variant): string;", bindNative<&TProbePlugin::Describe>(self));
    host.AddMethod("function MakeVariant(iKind: Integer): Variant;",
                   bindNative<&TProbePlugin::MakeVariant>(self));
    host.AddMethod("procedure Swap(var a, b: Integer);", bindNative<&TProbePlugin::Swap>(self));
    host.AddMethod("procedure Mark(var iText: string; var iFlag: Boolean; var iKind: TProbeKind);",
                   bindNative<&TProbePlugin::Mark>(self));
    host.AddMethod("procedure Rename(var iProbe: IProbe);", bindNative<&TProbePlugin::Rename>(self));
    host.AddMethod("function Sum(iValues: array of Integer): Integer;", bindNative<&TProbePlugin::Sum>(self));
    host.AddMethod("function Join(const iParts: array of string): string;",
                   bindNative<&TProbePlugin::Join>(self));
    host.AddMethod("function Probes(iCount: Integer): array of IProbe;",
                   bindNative<&TProbePlugin::Probes>(self));
    host.AddMethod("function Noted(iText: WideString): WideString;", bindNative<&TProbePlugin::Noted>(self));
    host.AddMethod("function NextChar(iChar: Char): Char;", bindNative<&TProbePlugin::NextChar>(self));
    host.AddMethod("function MakeRecord(iLabel: string): TProbeRecord;",
                   bindNative<&TProbePlugin::MakeRecord>(self));
    host.AddMethod("function ReadRecord(const iRecord: TProbeRecord): string;",
                   bindNative<&TProbePlugin::ReadRecord>(self));
  }
  void FinalizePlugin() override {}

  // An empty name answers a null reference, which gives the tests a nil interface to send through
  // a script: ProbeName(MakeProbe('')) is "nil".
  Ref<IProbe> MakeProbe(const std::string& name) { return name.empty() ? nullptr : Make<TProbe>(name); }
  std::string ProbeName(Ref<IProbe> probe) { return probe ? probe->GetName() : "nil"; }
  // Adds the three membership answers as 0 or 1, so [pkLoud, pkSoft] gives 0 + 1 + 1 = 2 and the
  // empty set gives 0.
  std::int32_t KindsCount(TProbeKinds kinds) {
    return kinds.Contains(TProbeKind::pkNone) + kinds.Contains(TProbeKind::pkLoud) +
           kinds.Contains(TProbeKind::pkSoft);
  }
  TProbeKinds LoudOnly() { return {TProbeKind::pkLoud}; }
  std::string KindName(TProbeKind kind) { return kind == TProbeKind::pkSoft ? "soft" : "other"; }
  TDateTime NextDay(TDateTime d) { return TDateTime(d.Value + 1.0); }
  // The test's Later(5) is 10000005, so a second is 10,000,000 units of a time value.
  TTimeValue Later(TTimeValue t) { return t + kTimeValuePerSecond; }
  // Puts the variant's type name before its text, so the test sees which type a script value
  // arrives as and not just how it prints: 'x' becomes "String:x" and True becomes "Boolean:True".
  std::string Describe(const Variant& v) {
    return std::string(Variant::TypeName(v.VarType())) + ":" + v.AsString();
  }
  void Swap(std::int32_t& a, std::int32_t& b) { std::swap(a, b); }
  // This function and the other three with Free in their names are never called. Only their
  // signatures count, as the C++ side in the table of declarations, so a changed parameter type
  // here changes which headings match.
  static void SwapFree(std::int32_t& a, std::int32_t& b) { std::swap(a, b); }
  static std::int32_t SumFree(std::span<const std::int32_t> values) {
    return static_cast<std::int32_t>(values.size());
  }
  static std::vector<std::int32_t> CountFree(std::int32_t n) {
    return std::vector<std::int32_t>(static_cast<std::size_t>(n));
  }
  static char CharFree(char c) { return c; }
  // The text and the flag are read before they are written, so the expected result shows both
  // directions of a var parameter: 'text' must have come in to leave as "text marked", and False
  // to leave as True.
  void Mark(std::string& text, bool& flag, TProbeKind& kind) {
    text += " marked";
    flag = !flag;
    kind = TProbeKind::pkSoft;
  }
  // Builds the new name from the old object before the assignment replaces the reference. A nil
  // interface is allowed and becomes an object called "renamed nil", so a var parameter can also
  // turn nil into an object.
  void Rename(Ref<IProbe>& probe) { probe = Make<TProbe>("renamed " + (probe ? probe->GetName() : "nil")); }
  std::int32_t Sum(std::span<const std::int32_t> values) {
    std::int32_t sum = 0;
    for (std::int32_t v : values)
      sum += v;
    return sum;
  }
  // The brackets show where each element begins and ends, so 'x' and 'y' give "<x><y>", which a
  // single element 'xy' could not produce.
  std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts)
      s += "<" + p + ">";
    return s;
  }
  // Names the objects by index, p0 upwards, so that list[2] can be recognised as "p2". Zero or a
  // negative count gives an empty array, whose length the script reads as 0.
  std::vector<Ref<IProbe>> Probes(std::int32_t count) {
    std::vector<Ref<IProbe>> probes;
    for (std::int32_t i = 0; i < count; ++i)
      probes.push_back(Make<TProbe>("p" + std::to_string(i)));
    return probes;
  }
  // UTF-16 in and out: the script's text and a note (U+266B, one unit) and a clef (U+1D11E, two).
  std::u16string Noted(const std::u16string& text) { return text + u"\u266B\U0001D11E"; }
  char NextChar(char c) { return static_cast<char>(c + 1); }
  TProbeRecord MakeRecord(const std::string& label) { return {Make<TProbe>(label), label + "!", 3}; }
  std::string ReadRecord(const TProbeRecord& r) {
    return (r.probe ? r.probe->GetName() : "nil") + " " + r.label + " " + std::to_string(r.count);
  }
  // One variant for each type tag the test reads back with VarType: kind 0 is an Int64 (20), 1 a
  // string (256), 2 a Boolean (11), and any other number a byte (17).
  Variant MakeVariant(std::int32_t kind) {
    switch (kind) {
      case 0:
        // The operand is 64 bits wide because shifting an int by 40 would be undefined. The
        // result, 1099511627776, does not fit in 32 bits, so it would show a value cut short on
        // its way.
        return Variant(std::int64_t{1} << 40);
      case 1:
        return Variant(std::string("text"));
      case 2:
        return Variant(true);
      default:
        return Variant(std::uint8_t{200});
    }
  }
};
KES_DEFINE_CLASS(TProbePlugin)

// Events of every argument kind, two of them on one message type.
class TProbeEvents final : public TBaseNotificationScriptPlugin {
  KES_CLASS(TProbeEvents, TBaseNotificationScriptPlugin)
 public:
  // Each event joins a message type and a procedure name to a function that fills the arguments
  // from the message, or answers false to decline it. Events of one type are tried in the order
  // they are added here, so OnSmall has to come before OnNumber, which accepts each number and
  // would otherwise take 5 as well.
  explicit TProbeEvents(Ref<IInstanceData> instance) : TBaseNotificationScriptPlugin(std::move(instance)) {
    AddEvent<Ref<IProbe>, std::string>("ITEM", "OnItem", [](IBaseMessage& m, auto& args) {
      args = {MessageInterface<IProbe>(m, 0), MessageString(m, 1)};
      return true;
    });
    // Only numbers below 10 are small; the others reach the next event of the type.
    AddEvent<std::int32_t>("NUMBER", "OnSmall", [](IBaseMessage& m, auto& args) {
      // Compares the full 64-bit value before anything is narrowed to an Integer. The test sends
      // 8589934592, which is 2 to the power of 33: its low 32 bits are all zero, so a check on
      // those alone would take it for a small number.
      if (MessageInt64(m, 0) >= 10) return false;
      std::get<0>(args) = MessageInteger(m, 0);
      return true;
    });
    AddEvent<std::int64_t>("NUMBER", "OnNumber", [](IBaseMessage& m, auto& args) {
      std::get<0>(args) = MessageInt64(m, 0);
      return true;
    });
    AddEvent<std::string>("TEXT", "OnText", [](IBaseMessage& m, auto& args) {
      std::get<0>(args) = MessageString(m, 0);
      return true;
    });
  }
};
KES_DEFINE_CLASS(TProbeEvents)

class ScriptBindingTest : public ScriptFixture {
 protected:
  // Hosts collect their plug-ins from the factory when they are made, so the class is registered
  // here, before a test can call Compiled.
  ScriptBindingTest() {
    factory_.RegisterClass(IScriptPlugin::IID, TProbePlugin::ClassRef().GetFactoryClass(), 0);
  }
  // Compiles without running, so a test can act between the two steps or bind events to the host.
  // A compile error leaves as an exception and fails the test.
  std::unique_ptr<TKestrovaScript> Compiled(const std::string& script) {
    Write("binding.kxs", script);
    auto host = HostFor("binding.kxs");
    host->CompileScript();
    return host;
  }
};

TEST_F(ScriptBindingTest, CoreValuesCrossIntoScriptsAndBack) {
  auto host = Compiled(
      "var p: IProbe; o: IOther; k: TProbeKinds;\n"
      "begin\n"
      "  p := MakeProbe('mic');\n"
      "  SystemLog(p.GetName + ' ' + ProbeName(p) + ' ' + ProbeName(MakeProbe('')));\n"
      "  SystemLog(IntToStr(KindsCount([pkLoud, pkSoft])) + ' ' + IntToStr(KindsCount([])));\n"
      "  k := LoudOnly;\n"
      "  if (pkLoud in k) and not (pkSoft in k) then SystemLog('loud only');\n"
      "  SystemLog(KindName(pkSoft) + ' ' + KindName(pkNone));\n"
      "  SystemLog(FloatToStr(NextDay(1.5)) + ' ' + IntToStr(Later(5)));\n"
      "  SystemLog(Describe('x') + ' ' + Describe(True) + ' ' + Describe(MakeVariant(0)));\n"
      "  SystemLog(IntToStr(VarType(MakeVariant(0))) + ' ' + IntToStr(VarType(MakeVariant(1))) + ' ' +\n"
      "    IntToStr(VarType(MakeVariant(2))) + ' ' + IntToStr(VarType(MakeVariant(3))));\n"
      "  try\n"
      "    o := p as IOther;\n"
      "  except\n"
      "    SystemLog(ExceptionMessage);\n"
      "  end;\n"
      "  p := p as IProbe;\n"
      "  SystemLog('still ' + p.GetName);\n"
      "  SystemLog(p.Greet('you', 2));\n"
      "  try\n"
      "    p.Broken(1);\n"
      "  except\n"
      "    SystemLog(ExceptionMessage);\n"
      "  end;\n"
      "end.\n");
  // The call of Broken compiles because its heading is declared; it fails only here, at run time,
  // and the script catches the error. The failed cast to IOther likewise leaves p as it was, hence
  // "still mic".
  host->ExecuteScript();
  EXPECT_EQ(Logged(),
            (std::vector<std::string>{
                "mic mic nil", "2 0", "loud only", "soft other", "2.5 10000005",
                "String:x Boolean:True Int64:1099511627776", "20 256 11 17", "Interface not supported",
                "still mic", "mic greets you;mic greets you;", "Exception: Broken is not available"}));
  // The component is declared once for every host of the process.
  EXPECT_EQ(gDeclared, (std::vector<bool>{true, true, false}));
}

TEST_F(ScriptBindingTest, VarParametersArraysRecordsAndWideTextCrossBothWays) {
  auto host = Compiled(
      "var a, b: Integer; t: string; f: Boolean; k: TProbeKind; p: IProbe; list: array of IProbe;\n"
      "  w: WideString; r: TProbeRecord; parts: array of string;\n"
      "begin\n"
      "  a := 1; b := 2; Swap(a, b); SystemLog(IntToStr(a) + IntToStr(b));\n"
      "  t := 'text'; f := False; k := pkNone; Mark(t, f, k);\n"
      "  if f and (k = pkSoft) then SystemLog(t);\n"
      "  p := MakeProbe('old'); Rename(p); SystemLog(p.GetName);\n"
      "  p := nil; Rename(p); SystemLog(p.GetName);\n"
      "  SystemLog(IntToStr(Sum([1, 2, 39])) + ' ' + IntToStr(Sum([])));\n"
      "  SetLength(parts, 2); parts[0] := 'x'; parts[1] := 'y';\n"
      "  SystemLog(Join(parts) + Join(['z']));\n"
      "  list := Probes(3);\n"
      "  SystemLog(IntToStr(Length(list)) + ' ' + list[2].GetName + ' ' + IntToStr(Length(Probes(0))));\n"
      "  w := Noted('\u00fc');\n"
      "  SystemLog(IntToStr(Length(w)) + ' ' + w);\n"
      "  SystemLog(NextChar('a'));\n"
      "  r := MakeRecord('rec');\n"
      "  SystemLog(r.Probe.GetName + ' ' + r.Caption + ' ' + IntToStr(r.Count));\n"
      "  r.Count := 7; r.Probe := MakeProbe('other');\n"
      "  SystemLog(ReadRecord(r));\n"
      "end.\n");
  host->ExecuteScript();
  // The wide text has four UTF-16 units: one for the u with two dots, one for the note and two for
  // the clef. "other rec! 7" shows a record changed by the script: Probe and Count are new, while
  // Caption is still the native's.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"21", "text marked", "renamed old", "renamed nil", "42 0",
                                                "<x><y><z>", "3 p2 0", "4 \u00fc\u266B\U0001D11E", "b",
                                                "rec rec! 3", "other rec! 7"}));
}

// A declaration is bound only when each parameter's mode and shape match the C++ one: a var
// parameter for a reference the native writes, an open array for a vector or a span.
TEST(ScriptDeclarationMatches, ModesAndShapesMustAgree) {
  struct Case {
    const char* heading;
    ScriptNative native;
    bool matches;
  };
  // Each native appears in matching and in refused rows, so a refusal comes from the heading and
  // not from the native. `out` counts as `var` does, one parameter passed by value among two
  // references is enough to refuse, and an array with fixed bounds is not an open array.
  const Case cases[] = {
      {"procedure P(var a, b: Integer);", bindFunction<&TProbePlugin::SwapFree>(), true},
      {"procedure P(a, b: Integer);", bindFunction<&TProbePlugin::SwapFree>(), false},
      {"procedure P(var a: Integer; b: Integer);", bindFunction<&TProbePlugin::SwapFree>(), false},
      {"procedure P(out a, b: Integer);", bindFunction<&TProbePlugin::SwapFree>(), true},
      {"procedure P(var a, b: Int64);", bindFunction<&TProbePlugin::SwapFree>(), false},
      {"function F(v: array of Integer): Integer;", bindFunction<&TProbePlugin::SumFree>(), true},
      {"function F(var v: array of Integer): Integer;", bindFunction<&TProbePlugin::SumFree>(), false},
      {"function F(v: Integer): Integer;", bindFunction<&TProbePlugin::SumFree>(), false},
      {"function F(v: array of string): Integer;", bindFunction<&TProbePlugin::SumFree>(), false},
      {"function F(v: array [0..2] of Integer): Integer;", bindFunction<&TProbePlugin::SumFree>(), false},
      {"function F(n: Integer): array of Integer;", bindFunction<&TProbePlugin::CountFree>(), true},
      {"function F(n: Integer): Integer;", bindFunction<&TProbePlugin::CountFree>(), false},
      {"function F(c: Char): Char;", bindFunction<&TProbePlugin::CharFree>(), true},
      {"function F(c: Integer): Char;", bindFunction<&TProbePlugin::CharFree>(), false},
  };
  for (const Case& c : cases) {
    kpascal::DeclarationParser parser;
    const kpascal::RoutineDecl* d = parser.ParseRoutine(c.heading);
    // Must be an ASSERT, because the next line dereferences the declaration; a heading that does
    // not parse ends the test with its text in the message.
    ASSERT_NE(d, nullptr) << c.heading;
    EXPECT_EQ(DeclarationMatches(*d, c.native), c.matches) << c.heading;
  }
}

TEST_F(ScriptBindingTest, NumbersUseTheRegionalDecimalSeparator) {
  // A copy, so that the settings can be put back after SetFormatSettings has replaced them.
  const TFormatSettings saved = *FormatSettings();
  TFormatSettings comma = saved;
  comma.DecimalSeparator = ",";
  SetFormatSettings(comma);
  auto host =
      Compiled("begin\n  SystemLog(FloatToStr(1.5) + ' ' + FloatToStr(StrToFloat('2,25') * 2));\nend.\n");
  // The settings are restored before the script runs, and its output still has commas, so the host
  // takes them over no later than the compile. '2,25' is read as 2.25 and doubled to "4,5", while
  // the literal 1.5 in the source keeps its point.
  SetFormatSettings(saved);
  host->ExecuteScript();
  EXPECT_EQ(Logged(), std::vector<std::string>{"1,5 4,5"});
}

TEST_F(ScriptBindingTest, MessagesBecomeEventsTheFirstThatAppliesOnly) {
  auto host = Compiled(
      "procedure OnItem(iProbe: IProbe; iText: string);\nbegin\n  SystemLog('item ' + iProbe.GetName + ' ' + "
      "iText);\nend;\n"
      "procedure OnSmall(iValue: Integer);\nbegin\n  SystemLog('small ' + IntToStr(iValue));\nend;\n"
      "procedure OnNumber(iValue: Int64);\nbegin\n  SystemLog('number ' + IntToStr(iValue));\nend;\n"
      "procedure OnText(iValue: Integer);\nbegin\n  SystemLog('never');\nend;\n"
      "begin end.\n");
  host->ExecuteScript();
  Ref<TProbeEvents> events = Make<TProbeEvents>(Ref<IInstanceData>(instance_.get()));
  // Looks up each event's procedure in the script and compares the parameters. OnText takes an
  // Integer where the event supplies a string, so it stays unbound and leaves one warning instead
  // of an exception.
  events->BindEvents(*host);
  EXPECT_TRUE(events->IsBound("onitem"));
  EXPECT_FALSE(events->IsBound("OnText"));
  const auto entries = instance_->Logger().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, TLogCategory::lcWarning);
  EXPECT_EQ(entries[0].text, "Event procedure OnText has the wrong parameters");
  // Empties the log of that warning, so that the last comparison starts from nothing.
  instance_->Logger().Clear();

  // 5 goes to OnSmall alone, although OnNumber would accept it too. The next number is declined by
  // OnSmall and reaches OnNumber. TEXT has only the unbound OnText, and OTHER has no event at all;
  // both pass without an entry or an error.
  events->DispatchMessage(MakeMessage("NUMBER", 1, {Variant(5)}));
  events->DispatchMessage(MakeMessage("NUMBER", 1, {Variant(std::int64_t{1} << 33)}));
  events->DispatchMessage(MakeMessage("TEXT", 1, {Variant("x")}));
  events->DispatchMessage(MakeMessage("OTHER", 1, {Variant(1)}));
  events->DispatchMessage(
      MakeMessage("ITEM", 1, {Variant(Ref<IInterface>(Make<TProbe>("deck"))), Variant(std::string("on"))}));
  EXPECT_EQ(Logged(), (std::vector<std::string>{"small 5", "number 8589934592", "item deck on"}));
}

TEST_F(ScriptBindingTest, AnEventThatRaisesLeavesDispatchMessageWithTheRuntimeErrorText) {
  auto host = Compiled(
      "procedure OnSmall(iValue: Integer);\nbegin\n  SystemLog(IntToStr(10 div iValue));\nend;\n"
      "begin end.\n");
  host->ExecuteScript();
  Ref<TProbeEvents> events = Make<TProbeEvents>(Ref<IInstanceData>(instance_.get()));
  events->BindEvents(*host);
  // 0 is below 10, so OnSmall takes it and divides by it; (3,3) is the SystemLog statement in the
  // script. The script lacks the other three procedures, which does not prevent OnSmall from being
  // bound.
  EXPECT_EQ(ScriptErrorOf([&] { events->DispatchMessage(MakeMessage("NUMBER", 1, {Variant(0)})); }),
            "Runtime error: (3,3) divide by Zero");
  // The binding still works after the error: the same procedure runs again and logs 10 div 2.
  events->DispatchMessage(MakeMessage("NUMBER", 1, {Variant(2)}));
  EXPECT_EQ(Logged(), std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace kes::test
