// The script API: the system's types, enumerations and constants as scripts see them, checked
// against core's tables through a real registry and through scripts run on a real host.

#include <set>
#include <string>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/object/InstanceObject.h"
#include "core/types/InterfaceEnums.h"
#include "platform/pascal/Host.h"
#include "scripting/api/KestrovaTypesImport.h"
#include "tests/scripting/ScriptTestSupport.h"

namespace kes::test {
namespace {

// Every import of the script API in one registry, in the order the core plug-in adds them.
struct ApiRegistry {
  ApiRegistry() {
    unresolvedAtAdd = host.Add(std::make_shared<TPSImport_KestrovaTypes>());
    unresolved = registry.ResolveAll();
  }
  kpascal::HostRegistry registry;
  kpascal::ImportHost host{registry};
  std::vector<std::string> unresolvedAtAdd, unresolved;
};

// Every name the imports declare: class, types, enumeration members, constants.
std::vector<std::string> DeclaredNames() {
  std::vector<std::string> names = {"EMessage"};
  for (const auto& [name, text] : TPSImport_KestrovaTypes::Types())
    names.push_back(name);
  for (const EnumTypeInfo* info : TPSImport_KestrovaTypes::Enumerations())
    for (std::string_view member : info->members)
      names.emplace_back(member);
  for (const ScriptConstant& c : TPSImport_KestrovaTypes::Constants())
    names.push_back(c.name);
  return names;
}

TEST(ScriptApiTypes, EveryDeclarationResolvesAndNoNameIsDeclaredTwice) {
  ApiRegistry api;
  EXPECT_TRUE(api.unresolvedAtAdd.empty()) << api.unresolvedAtAdd.front();
  EXPECT_TRUE(api.unresolved.empty()) << api.unresolved.front();

  // Script names are case-insensitive: two declarations differing only in case clash too, and
  // so does a name the engine's own system unit already has.
  kpascal::HostRegistry bare;
  std::set<std::string> seen;
  for (const std::string& name : DeclaredNames()) {
    EXPECT_TRUE(seen.insert(kpascal::NameKey(name)).second) << name << " is declared twice";
    EXPECT_EQ(bare.Find(name).symbol, nullptr) << name << " hides a name of the engine";
    const auto found = api.registry.Find(name);
    EXPECT_NE(found.symbol, nullptr) << name;
    EXPECT_FALSE(found.unresolved) << name;
  }
  EXPECT_EQ(TPSImport_KestrovaTypes::Types().size(), 66U);
}

TEST(ScriptApiTypes, EveryEnumerationEqualsCoresTableMemberForMember) {
  ApiRegistry api;
  ASSERT_FALSE(TPSImport_KestrovaTypes::Enumerations().empty());
  for (const EnumTypeInfo* info : TPSImport_KestrovaTypes::Enumerations()) {
    const auto type = api.registry.Find(info->typeName);
    ASSERT_NE(type.symbol, nullptr) << info->typeName;
    ASSERT_EQ(type.symbol->type->kind, kpascal::TypeKind::Enum) << info->typeName;
    const kpascal::Type* t = type.symbol->type;
    ASSERT_EQ(t->members.size(), info->members.size()) << info->typeName;
    for (std::size_t i = 0; i < info->members.size(); ++i) {
      EXPECT_EQ(t->members[i], info->members[i]) << info->typeName;
      const auto member = api.registry.Find(info->members[i]);
      ASSERT_NE(member.symbol, nullptr) << info->members[i];
      EXPECT_EQ(member.symbol->value.i, static_cast<std::int64_t>(i)) << info->members[i];
      EXPECT_EQ(member.symbol->type, t) << info->members[i];
    }
  }
}

// A type named as the plural of the enumeration before it is the set of that enumeration.
TEST(ScriptApiTypes, APluralFollowingAnEnumerationIsItsSet) {
  ApiRegistry api;
  const auto& types = TPSImport_KestrovaTypes::Types();
  int plurals = 0;
  for (std::size_t i = 1; i < types.size(); ++i) {
    const std::string& before = types[i - 1].first;
    const std::string& name = types[i].first;
    const std::string stem =
        before.back() == 'y' ? before.substr(0, before.size() - 1) + "ies" : before + "s";
    if (name != stem) continue;
    ++plurals;
    const kpascal::Type* set = api.registry.Find(name).symbol->type;
    const kpascal::Type* element = api.registry.Find(before).symbol->type;
    ASSERT_EQ(set->kind, kpascal::TypeKind::Set) << name;
    EXPECT_EQ(set->element, element) << name;
  }
  EXPECT_EQ(plurals, 23);
}

// A test plug-in handing scripts core's own values, to compare with the script constants.
class TCoreValuesPlugin final : public TInstanceObject, public virtual IScriptPlugin {
  KES_CLASS(TCoreValuesPlugin, TInstanceObject)
 public:
  explicit TCoreValuesPlugin(Ref<IInstanceData> instance) : TInstanceObject(std::move(instance)) {}
  void RegisterImports(IScriptHost&) override {}
  void RegisterFunctions(IScriptHost& host) override {
    Ref<TCoreValuesPlugin> self(this);
    host.AddMethod("function StoredGlobalOptions: TGlobalOptions;",
                   bindNative<&TCoreValuesPlugin::StoredGlobalOptions>(self));
  }
  void FinalizePlugin() override {}
  // The options an untouched configuration reads: what the instance starts with.
  TGlobalOptions StoredGlobalOptions() {
    return ReadGlobalOptions(*Instance()->GetConfig(), ccMain, "Options", kDefaultGlobalOptions);
  }
};
KES_DEFINE_CLASS(TCoreValuesPlugin)

class ScriptApiScripts : public ScriptFixture {
 protected:
  ScriptApiScripts() {
    factory_.RegisterClass(IScriptPlugin::IID, TCoreValuesPlugin::ClassRef().GetFactoryClass(), 0);
  }

  std::vector<std::string> Run(const std::string& body) {
    Write("api.kxs", "begin\n" + body + "\nend.\n");
    auto host = HostFor("api.kxs");
    host->CompileScript();
    host->ExecuteScript();
    return Logged();
  }
};

TEST_F(ScriptApiScripts, ConstantsHaveTheirValuesInScripts) {
  const std::vector<std::string> lines = Run(
      "if ntCustom = 128 then SystemLog('ntCustom');\n"
      "if (cdDBConnectionDetails and cdCORestartCritical) <> 0 then SystemLog('restart critical');\n"
      "if AllPlaylistItemChangedDetails = $FFFFFFFF then SystemLog('all details');\n"
      "if StoredGlobalOptions = DefaultGlobalOptions then SystemLog('default options');\n"
      "if ccMain = 'Kestrova' then SystemLog('main category');\n"
      "if (ptCueIn in AutoCuePositions) and not (ptRamp1 in AutoCuePositions) then SystemLog('auto cue');\n"
      "if [pitUnknown, pitCustom4] <= AllPlaylistItemTypes then SystemLog('all types');\n"
      "if Ord(RMDATABASE) = 3 then SystemLog('any case');");
  EXPECT_EQ(lines, (std::vector<std::string>{"ntCustom", "restart critical", "all details", "default options",
                                             "main category", "auto cue", "all types", "any case"}));
}

TEST_F(ScriptApiScripts, AnUnknownMemberFailsToCompile) {
  Write("bad.kxs", "begin if pitNoSuchType = pitMusic then SystemLog('x'); end.\n");
  auto host = HostFor("bad.kxs");
  EXPECT_NE(ScriptErrorOf([&] { host->CompileScript(); }).find("Unknown identifier"), std::string::npos);
}

}  // namespace
}  // namespace kes::test
