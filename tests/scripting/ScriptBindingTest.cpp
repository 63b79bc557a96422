// The adapters of core values in scripts (interfaces by GUID, enumerations and sets, dates, time
// values, variants with their tags) and the notification plug-in base that turns messages into
// calls of event procedures.

#include <memory>
#include <string>
#include <vector>

#include "core/messaging/Message.h"
#include "core/object/InstanceObject.h"
#include "core/types/FormatSettings.h"
#include "scripting/NotificationScriptPlugin.h"
#include "tests/scripting/ScriptTestSupport.h"

namespace kes::test {
namespace {

struct IProbe : virtual IInterface {
  KES_IID("{5B0E6A8C-41F2-4C4E-9D4B-7A1C0E2F3D11}");
  virtual std::string GetName() = 0;
  virtual std::string Greet(const std::string& who, std::int32_t times) = 0;
};
KES_REGISTER_INTERFACE(IProbe);

struct IOther : virtual IInterface {
  KES_IID("{5B0E6A8C-41F2-4C4E-9D4B-7A1C0E2F3D12}");
};
KES_REGISTER_INTERFACE(IOther);

class TProbe final : public TInterfacedObject, public virtual IProbe {
 public:
  explicit TProbe(std::string name) : name_(std::move(name)) {}
  std::string GetName() override { return name_; }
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

enum class TProbeKind : std::uint8_t { pkNone, pkLoud, pkSoft };
using TProbeKinds = EnumSet<TProbeKind>;

// The types and interfaces the test plug-in's functions use, as an import component.
class TProbeImports final : public kpascal::ImportComponent {
 public:
  std::string_view Name() const override { return "probe"; }
  void Declare(kpascal::ImportContext& c) const override {
    c.AddType("TDateTime", "Double");
    c.AddType("TTimeValue", "Int64");
    c.AddType("TProbeKind", "(pkNone, pkLoud, pkSoft)");
    c.AddType("TProbeKinds", "set of TProbeKind");
    kpascal::ImportType& probe =
        c.AddInterface("IProbe", "IInterface", "{5B0E6A8C-41F2-4C4E-9D4B-7A1C0E2F3D11}");
    gDeclared.push_back(DeclareMethod(probe, "function GetName: string", bindNative<&IProbe::GetName>()));
    gDeclared.push_back(DeclareMethod(probe, "function Greet(iWho: string; iTimes: Integer): string",
                                      bindNative<&IProbe::Greet>()));
    // Mismatches keep their slot without a native.
    gDeclared.push_back(
        DeclareMethod(probe, "function Broken(iWho: Integer): string", bindNative<&IProbe::GetName>()));
    c.AddInterface("IOther", "IInterface", "{5B0E6A8C-41F2-4C4E-9D4B-7A1C0E2F3D12}");
  }
};

class TProbePlugin final : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TProbePlugin, TInstanceObject)
 public:
  explicit TProbePlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost& host) override { host.AddPlugin(std::make_shared<TProbeImports>()); }
  void RegisterFunctions(IScriptHost& host) override {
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
  }
  void FinalizePlugin() override {}

  Ref<IProbe> MakeProbe(const std::string& name) { return name.empty() ? nullptr : Make<TProbe>(name); }
  std::string ProbeName(Ref<IProbe> probe) { return probe ? probe->GetName() : "nil"; }
  std::int32_t KindsCount(TProbeKinds kinds) {
    return kinds.Contains(TProbeKind::pkNone) + kinds.Contains(TProbeKind::pkLoud) +
           kinds.Contains(TProbeKind::pkSoft);
  }
  TProbeKinds LoudOnly() { return {TProbeKind::pkLoud}; }
  std::string KindName(TProbeKind kind) { return kind == TProbeKind::pkSoft ? "soft" : "other"; }
  TDateTime NextDay(TDateTime d) { return TDateTime(d.Value + 1.0); }
  TTimeValue Later(TTimeValue t) { return t + kTimeValuePerSecond; }
  std::string Describe(const Variant& v) {
    return std::string(Variant::TypeName(v.VarType())) + ":" + v.AsString();
  }
  Variant MakeVariant(std::int32_t kind) {
    switch (kind) {
      case 0:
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
  explicit TProbeEvents(Ref<IInstanceData> instance) : TBaseNotificationScriptPlugin(std::move(instance)) {
    AddEvent<Ref<IProbe>, std::string>("ITEM", "OnItem", [](IBaseMessage& m, auto& args) {
      args = {MessageInterface<IProbe>(m, 0), MessageString(m, 1)};
      return true;
    });
    // Only numbers below 10 are small; the others reach the next event of the type.
    AddEvent<std::int32_t>("NUMBER", "OnSmall", [](IBaseMessage& m, auto& args) {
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
  ScriptBindingTest() {
    factory_.RegisterClass(IScriptPlugin::IID, TProbePlugin::ClassRef().GetFactoryClass(), 0);
  }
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
  host->ExecuteScript();
  EXPECT_EQ(Logged(),
            (std::vector<std::string>{
                "mic mic nil", "2 0", "loud only", "soft other", "2.5 10000005",
                "String:x Boolean:True Int64:1099511627776", "20 256 11 17", "Interface not supported",
                "still mic", "mic greets you;mic greets you;", "Exception: Broken is not available"}));
  // The component is declared once for every host of the process.
  EXPECT_EQ(gDeclared, (std::vector<bool>{true, true, false}));
}

TEST_F(ScriptBindingTest, NumbersUseTheRegionalDecimalSeparator) {
  const TFormatSettings saved = *FormatSettings();
  TFormatSettings comma = saved;
  comma.DecimalSeparator = ",";
  SetFormatSettings(comma);
  auto host =
      Compiled("begin\n  SystemLog(FloatToStr(1.5) + ' ' + FloatToStr(StrToFloat('2,25') * 2));\nend.\n");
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
  events->BindEvents(*host);
  EXPECT_TRUE(events->IsBound("onitem"));
  EXPECT_FALSE(events->IsBound("OnText"));
  const auto entries = instance_->Logger().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, TLogCategory::lcWarning);
  EXPECT_EQ(entries[0].text, "Event procedure OnText has the wrong parameters");
  instance_->Logger().Clear();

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
  EXPECT_EQ(ScriptErrorOf([&] { events->DispatchMessage(MakeMessage("NUMBER", 1, {Variant(0)})); }),
            "Runtime error: (3,3) divide by Zero");
  events->DispatchMessage(MakeMessage("NUMBER", 1, {Variant(2)}));
  EXPECT_EQ(Logged(), std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace kes::test
