#include "scripting/ScriptingModule.h"

#include <filesystem>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/tools/DefaultDirectories.h"
#include "scripting/KestrovaScript.h"
#include "scripting/ScriptDatabase.h"

namespace kes {

std::string TScriptingModule::GetDescription() {
  return Tr("Scripting");
}

void TScriptingModule::Initialize() {
  TBaseModule::Initialize();
  RequireFactory()->RegisterClass(IDatabase::IID, TScriptDatabase::ClassRef().GetFactoryClass(), 0);
}

void TScriptingModule::RunScript(const std::string& fileName) {
  auto host = TKestrovaScript::Create(Instance());
  std::string folder;
  if (Ref<IConfiguration> config = Instance()->GetConfig())
    folder = GetDefaultDirectory(config, "RunScript", "");
  host->SetWorkingFolder(folder);
  // A relative name is taken against that folder rather than the process's current directory.
  std::filesystem::path file(fileName);
  if (file.is_relative() && !folder.empty()) file = std::filesystem::path(folder) / file;
  host->LoadScriptFile(file);
  host->CompileScript();
  host->ExecuteScript();
}

}  // namespace kes
