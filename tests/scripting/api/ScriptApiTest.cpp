// The script API: the system's types, enumerations and constants as scripts see them, checked
// against core's tables through a real registry and through scripts run on a real host.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/object/InstanceObject.h"
#include "core/tools/TextTools.h"
#include "core/types/InterfaceEnums.h"
#include "platform/pascal/Host.h"
#include "playout/items/FilePlaylistItem.h"
#include "playout/items/SimpleItems.h"
#include "playout/playlist/Playlist.h"
#include "scripting/api/ClassesImport.h"
#include "scripting/api/KestrovaInterfacesImport.h"
#include "scripting/api/KestrovaTypesImport.h"
#include "scripting/api/XMLInterfaceImport.h"
#include "tests/scripting/ScriptImportChecks.h"
#include "tests/scripting/ScriptTestSupport.h"

namespace kes::test {
namespace {

// Every import of the script API in one registry, in the order the core plug-in adds them (the
// class library first, whose TStream the XML functions name).
struct ApiRegistry {
  ApiRegistry() {
    unresolvedAtAdd = host.Add(std::make_shared<TPSImport_Classes>());
    for (std::string& name : host.Add(std::make_shared<TPSImport_XMLInterface>()))
      unresolvedAtAdd.push_back(std::move(name));
    for (std::string& name : host.Add(std::make_shared<TPSImport_KestrovaTypes>()))
      unresolvedAtAdd.push_back(std::move(name));
    for (std::string& name : host.Add(std::make_shared<TPSImport_KestrovaInterfaces>()))
      unresolvedAtAdd.push_back(std::move(name));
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
  for (const auto& [name, parent] : TPSImport_XMLInterface::Interfaces())
    names.push_back(name);
  for (const ScriptInterfaceInfo& info : TPSImport_KestrovaInterfaces::Interfaces())
    names.push_back(info.name);
  for (const ScriptInterfaceInfo& info : TPSImport_KestrovaInterfaces::PendingInterfaces())
    names.push_back(info.name);
  return names;
}

TEST(ScriptApiTypes, EveryDeclarationResolvesAndNoNameIsDeclaredTwice) {
  ApiRegistry api;
  std::string unresolved;
  for (const std::string& name : api.unresolved)
    unresolved += name + " ";
  EXPECT_TRUE(api.unresolvedAtAdd.empty()) << api.unresolvedAtAdd.front();
  EXPECT_TRUE(api.unresolved.empty()) << unresolved;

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

// Every interface keeps its parent, GUID and one slot per method, and each method's heading
// resolves (a type no import declares would leave the method uncallable).
TEST(ScriptApiInterfaces, EveryInterfaceAndMethodResolves) {
  ApiRegistry api;
  ExpectInterfacesDeclared(api.registry, TPSImport_KestrovaInterfaces::Interfaces());
  for (const std::string& heading : TPSImport_XMLInterface::Refused())
    ADD_FAILURE() << heading << " does not match its C++ member";
}

TEST(ScriptApiInterfaces, MethodsFollowTheHeadersInOrder) {
  const auto headers = HeaderInterfaces({KES_SOURCE_DIR "/core"});
  ASSERT_GT(headers.size(), 100U);
  for (const ScriptInterfaceInfo& info : TPSImport_KestrovaInterfaces::Interfaces()) {
    const auto header = headers.find(info.name);
    ASSERT_NE(header, headers.end()) << info.name << " has no header";
    EXPECT_EQ(MethodNames(info.methods), header->second) << info.name;
  }
  for (const ScriptInterfaceInfo& pending : TPSImport_KestrovaInterfaces::PendingInterfaces())
    EXPECT_EQ(headers.count(pending.name), 0U) << pending.name << " has a header now: register its methods";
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

// The command sets are typed by a type text, which builds the set of the enumeration.
TEST(ScriptApiTypes, ConstantsTypedByATypeTextAreSetsOfTheirElement) {
  ApiRegistry api;
  const kpascal::Type* command = api.registry.Find("TPlayerCommand").symbol->type;
  for (const char* name : {"OrdinaryPlayerCommands", "CartPlayerCommands"}) {
    const auto found = api.registry.Find(name);
    ASSERT_NE(found.symbol, nullptr) << name;
    ASSERT_EQ(found.symbol->type->kind, kpascal::TypeKind::Set) << name;
    EXPECT_EQ(found.symbol->type->element, command) << name;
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
    host.AddMethod("function Config: IConfiguration;", bindNative<&TCoreValuesPlugin::Config>(self));
    host.AddMethod("function Instance: IInstanceData;", bindNative<&TCoreValuesPlugin::GetInstance>(self));
    host.AddMethod("function TestPlaylist: IPlaylist;", bindNative<&TCoreValuesPlugin::Playlist>(self));
  }
  Ref<IConfiguration> Config() { return Instance()->GetConfig(); }
  Ref<IInstanceData> GetInstance() { return Instance(); }
  // A real playlist: a file item, then a break.
  Ref<IPlaylist> Playlist() {
    if (!playlist_) {
      playlist_ = Make<TPlaylist>(Instance());
      Ref<TFilePlaylistItem> file = Make<TFilePlaylistItem>(Instance());
      file->SetFilename("/music/song.mp3");
      playlist_->Add(Ref<IInterface>(Ref<IPlaylistItem>(file)));
      playlist_->Add(Ref<IInterface>(Ref<IPlaylistItem>(Make<TBreakPlaylistItem>(Instance()))));
    }
    return playlist_;
  }
  Ref<IPlaylist> playlist_;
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

  std::vector<std::string> Run(const std::string& body) { return RunProgram("begin\n" + body + "\nend.\n"); }
  std::vector<std::string> RunProgram(const std::string& text) {
    Write("api.kxs", text);
    auto host = HostFor("api.kxs");
    host->CompileScript();
    host->ExecuteScript();
    return Logged();
  }
};

// A member giving UTF-16 text: the script sees it as WideString, unit for unit.
TEST_F(ScriptApiScripts, AMemberGivingUTF16TextReachesTheScriptAsWideString) {
  const std::vector<std::string> lines = RunProgram(
      "var w: WideString;\n"
      "begin\n"
      "  TestPlaylist.GetItem(0).SetTitle('Gr\u00fc\u00dfe \u266b');\n"
      "  w := TestPlaylist.GetItem(0).GetXMLUTF16(ofNone);\n"
      "  SystemLog(IntToStr(Length(w)) + ' ' + w);\n"
      "end.\n");
  ASSERT_EQ(lines.size(), 1U);
  // The length the script sees counts the UTF-16 units of the document, which says it is UTF-16.
  const std::string xml = lines[0].substr(lines[0].find(' ') + 1);
  EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), std::to_string(kpascal::ToUtf16(xml).size()));
  EXPECT_NE(xml.find("encoding=\"utf-16\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Title>Gr\u00fc\u00dfe \u266b</Title>"), std::string::npos) << xml;
}

TEST_F(ScriptApiScripts, ADocumentBuiltInAScriptIsSavedAndLoadedAgain) {
  const std::string file = (folder_.Path() / "doc.xml").string();
  const std::vector<std::string> lines = RunProgram(
      "var doc, again: IXMLDocument; root, child: IXMLElement; list: IXMLNodeList;\n"
      "begin\n"
      "  doc := CreateXMLDoc;\n"
      "  root := doc.CreateElement('playlist');\n"
      "  doc.DocumentElement := root;\n"
      "  child := doc.CreateElement('item');\n"
      "  child.SetAttribute('title', 'Gr\u00fc\u00dfe \u266b');\n"
      "  root.AppendChild(child);\n"
      "  root.AppendChild(doc.CreateElement('item'));\n"
      "  doc.Save('" +
      file +
      "');\n"
      "  again := CreateXMLDoc;\n"
      "  again.Load('" +
      file +
      "');\n"
      "  list := again.DocumentElement.GetElementsByTagName('item');\n"
      "  SystemLog(again.DocumentElement.TagName + ' ' + IntToStr(list.Length));\n"
      "  SystemLog((list.Item(0) as IXMLElement).GetAttribute('title'));\n"
      "  if list.Item(1).PreviousSibling.NodeName = 'item' then SystemLog('siblings');\n"
      "  again.LoadXML('<a><b>text</b></a>');\n"
      "  SystemLog(again.DocumentElement.SelectSingleNode('b').Text);\n"
      "end.\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"playlist 2", "Gr\u00fc\u00dfe \u266b", "siblings", "text"}));
  const Ref<IXMLDocument> stored = LoadXMLDocument(file);
  EXPECT_EQ(stored->DocumentElement().NodeName(), "playlist");
}

// An item's inline data written to a class library stream and loaded into another item: the
// bytes arrive whole (a NUL among them), after what the stream held; loading takes the whole
// stream from its beginning, whatever its position; a nil stream raises.
TEST_F(ScriptApiScripts, InlineDataTravelsThroughAScriptStream) {
  const std::string bytes(
      "icon\0\xff\x01"
      "data",
      12);
  const std::vector<std::string> lines = RunProgram(
      "var m: TMemoryStream; source, target: IInlineData;\n"
      "begin\n"
      "  source := TestPlaylist.GetItem(0).GetIconData;\n"
      "  source.SetBase64String('" +
      Base64Encode(bytes, false) +
      "');\n"
      "  m := TMemoryStream.Create;\n"
      "  m.WriteBuffer('head', 4);\n"
      "  source.WriteToStream(m);\n"
      "  SystemLog(IntToStr(m.Size) + ' ' + IntToStr(m.Position));\n"
      "  target := TestPlaylist.GetItem(1).GetIconData;\n"
      "  m.Position := 7;\n"
      "  target.LoadFromStream(m);\n"
      "  SystemLog(IntToStr(target.GetSize) + ' ' + target.GetBase64String);\n"
      "  m.Clear;\n"
      "  source.WriteToStream(m);\n"
      "  target.LoadFromStream(m);\n"
      "  if target.GetBase64String = source.GetBase64String then SystemLog('same');\n"
      "  m.Free;\n"
      "  m := nil;\n"
      "  try\n"
      "    target.LoadFromStream(m);\n"
      "  except\n"
      "    SystemLog(ExceptionParam);\n"
      "  end;\n"
      "end.\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"16 16", "16 " + Base64Encode("head" + bytes, false), "same",
                                             kpascal::rt::kNullPointer}));
}

// The corpus group "api" (tests/fixtures/scripts/api): what each script logs, then the error
// that ended it, on a host with the test plug-in, a configuration holding the values the scripts
// name and the instance's options as an untouched configuration gives them.
TEST_F(ScriptApiScripts, TheApiCorpusGroupOnTheHost) {
  IConfiguration& config = *instance_->GetConfig();
  config.WriteString(ccMain, "Script", "Value", "stored");
  config.WriteString(ccMain, "Script", "Other", "neighbour");
  config.WriteString(ccMain, "Later", "Value", "later");
  config.WriteString(ccMain, "Later", "Number", "12");
  instance_->SetOptions(ReadGlobalOptions(config, ccMain, "Options", kDefaultGlobalOptions));
  std::size_t ran = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KXS_CORPUS) / "api")) {
    if (entry.path().extension() != ".kxs") continue;
    EXPECT_EQ(RunOnHost(entry.path()), ExpectedOnHost(entry.path())) << entry.path();
    ++ran;
  }
  EXPECT_GE(ran, 7U) << "the corpus group is there";
}

}  // namespace
}  // namespace kes::test
