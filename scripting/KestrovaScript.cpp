/*
 * Compiles a Pascal script and runs it against native routines that plug-ins supply. A plug-in
 * registers its import components once, when it is appended, but its functions anew inside every
 * compile. CompileScript parses and checks the source, then binds both kinds to a fresh program,
 * which ExecuteScript and GetProcMethod use afterwards. Script failures leave as EScriptError. A
 * stop request is kept in a flag as well as passed to the program, both under stopMutex_, so that
 * it also reaches a program compiled later.
 */
#include "scripting/KestrovaScript.h"

#include <system_error>

#include "core/i18n/Translation.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/tools/FileTools.h"
#include "core/tools/PathMapping.h"
#include "core/types/FormatSettings.h"
#include "scripting/CoreScriptPlugins.h"

namespace kes {

namespace fs = std::filesystem;

namespace {

// Replaces one occurrence only, so repeated calls fill equal placeholders from left to right; text
// without the placeholder stays unchanged.
void ReplaceFirst(std::string& text, std::string_view what, std::string_view with) {
  if (const std::size_t at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
}

std::string Slashes(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

}  // namespace

std::string ScriptRuntimeErrorText(const kpascal::RunError& error) {
  // The numbers go in first and the engine's text after, so that no text is read as a format.
  std::string text = Tr("Runtime error: (%d,%d) %s");
  // The row uses up the first "%d", which leaves the second for the column: row 3, column 14 and
  // "Bad index" give "Runtime error: (3,14) Bad index". A translation must therefore keep the row
  // before the column.
  ReplaceFirst(text, "%d", std::to_string(error.row));
  ReplaceFirst(text, "%d", std::to_string(error.col));
  ReplaceFirst(text, "%s", error.message);
  if (!error.file.empty()) text += " in " + error.file;
  return text;
}

kpascal::Val CallScriptProcValues(kpascal::ScriptProc& proc, std::vector<kpascal::Val> args) {
  auto r = proc.CallValues(std::move(args));
  if (!r.ok) throw EScriptError(ScriptRuntimeErrorText(r.error));
  return std::move(r.value);
}

TKestrovaScript::TKestrovaScript(Ref<IInstanceData> instance) : instance_(std::move(instance)) {}

TKestrovaScript::~TKestrovaScript() {
  // Plug-ins first, in list order, each let go right after its FinalizePlugin; then the import
  // components; then the program. A failing FinalizePlugin must not keep the others from theirs.
  while (!plugins_.empty()) {
    // This reference keeps the plug-in alive once it is off the list. Erasing it before the call
    // lets the loop advance even when FinalizePlugin throws.
    Ref<IScriptPlugin> plugin = plugins_.front();
    plugins_.erase(plugins_.begin());
    try {
      plugin->FinalizePlugin();
    } catch (const std::exception& e) {
      if (instance_)
        if (Ref<ILogger> logger = instance_->GetLogger()) logger->SystemLog(TLogCategory::lcError, e.what());
    }
  }
  components_.clear();
  DropProgram();
}

void TKestrovaScript::DropProgram() noexcept {
  {
    // Only program_ is shared with RequestStop, so the lock need not cover the objects released
    // below.
    std::lock_guard lock(stopMutex_);
    program_.reset();
  }
  compilation_.reset();
  imports_.reset();
  registry_.reset();
  declarations_.reset();
}

void TKestrovaScript::LoadScriptFile(const fs::path& fileName) {
  std::error_code ec;
  // Made absolute at load time, so that a later change of the current directory cannot move the
  // base of relative includes.
  fs::path full = fs::absolute(fileName, ec);
  if (ec) full = fileName;
  // Read before the name is stored: when reading throws, the previous source and file name both
  // remain.
  script_ = ReadTextFile(full, kpascal::SourceSet::kMaxTotalBytes);
  scriptFileName_ = full.lexically_normal().string();
}

std::string TKestrovaScript::WorkingFolder() const {
  return workingFolder_;
}

void TKestrovaScript::SetWorkingFolder(std::string folder) {
  workingFolder_ = std::move(folder);
}

fs::path TKestrovaScript::ResolveFileName(const std::string& name) const {
  const std::string mapped = IsLegacyWindowsPath(name) ? MapLegacyPath(instance_, name) : name;
  // Backslashes are turned only after the mapping, which thus sees the name as the script wrote
  // it.
  fs::path file(Slashes(mapped));
  // An unmapped Windows name stays as it is: it names no file here, and no folder is guessed.
  if (file.is_relative() && !workingFolder_.empty() && !IsLegacyWindowsPath(mapped))
    file = fs::path(workingFolder_) / file;
  return file;
}

void TKestrovaScript::CreatePlugins() {
  // Appended before the factory is looked up, so a host without an instance or factory still has
  // the core routines.
  AppendPlugin(Make<TCoreScriptPlugin>(instance_));
  Ref<IFactory> factory = instance_ ? instance_->GetFactory() : nullptr;
  if (!factory) return;
  for (const Ref<IFactoryClass>& cls : factory->GetClasses(IScriptPlugin::IID)) {
    Ref<IScriptPlugin> plugin = As<IScriptPlugin>(cls->CreateInstance(instance_));
    AppendPlugin(plugin);
  }
}

void TKestrovaScript::AppendPlugin(const Ref<IScriptPlugin>& plugin) {
  // A plug-in whose RegisterImports throws never enters the list, so the destructor does not
  // finalise it.
  plugin->RegisterImports(*this);
  plugins_.push_back(plugin);
}

bool TKestrovaScript::Declare(std::string_view declaration, const ScriptNative& native) {
  // Outside the registration window declarations_ and registry_ may be null, so this test also
  // protects the uses below.
  if (!registering_ || !native.fn) return false;
  const kpascal::RoutineDecl* decl = declarations_->ParseRoutine(declaration);
  if (decl == nullptr || !DeclarationMatches(*decl, native)) return false;
  // Ids run on across compiles: if the first one used 1 to 40, the next starts at 41. The function
  // waits in natives_ under its id until there is a program to bind it to.
  const std::uint32_t id = nextId_++;
  registry_->AddRoutine(decl, id);
  natives_.emplace_back(id, native.fn);
  return true;
}

bool TKestrovaScript::AddMethod(std::string_view declaration, const ScriptNative& native) {
  return Declare(declaration, native);
}

bool TKestrovaScript::AddFunction(std::string_view declaration, const ScriptNative& native) {
  return Declare(declaration, native);
}

kpascal::ScriptProc TKestrovaScript::GetProcMethod(std::string_view name) {
  if (!program_) return {};
  return kpascal::ScriptProc(*program_, name);
}

void TKestrovaScript::AddPlugin(std::shared_ptr<kpascal::ImportComponent> component) {
  // Only stored here; it takes effect at the next CompileScript, which adds it to a new import
  // host.
  if (component) components_.push_back(std::move(component));
}

void TKestrovaScript::DoOnCompile() {
  for (const Ref<IScriptPlugin>& plugin : plugins_)
    plugin->RegisterFunctions(*this);
}

void TKestrovaScript::CompileScript() {
  // Dropped before anything can fail, so a failed compile leaves no program rather than the
  // previous one.
  DropProgram();
  natives_.clear();
  unresolved_.clear();
  declarations_ = std::make_unique<kpascal::DeclarationParser>();
  registry_ = std::make_unique<kpascal::HostRegistry>();
  imports_ = std::make_unique<kpascal::ImportHost>(*registry_);
  for (const auto& component : components_)
    for (std::string& name : imports_->Add(component))
      unresolved_.push_back(std::move(name));

  registry_->BeginComponent("functions");
  registering_ = true;
  try {
    DoOnCompile();
  } catch (...) {
    // Left set, the flag would let AddFunction accept declarations after the window has closed.
    registering_ = false;
    throw;
  }
  registering_ = false;

  compilation_ = std::make_unique<kpascal::Compilation>();
  kpascal::CompileOptions options;
  options.preprocess.resolver = [this](const kpascal::IncludeRequest& request) {
    return DoOnNeedFile(request);
  };
  bool ok = compilation_->Parse(scriptFileName_, script_, options);
  if (ok) ok = compilation_->Check(*registry_);
  if (!ok) {
    std::string text;
    for (const std::string& line : compilation_->FormattedMessages())
      text += line + "\n\r";
    // The messages belong to the compilation, so they are copied into the text before it is
    // destroyed.
    DropProgram();
    throw EScriptError(text);
  }

  // Built in a local, so that RequestStop in another thread never meets a program that is still
  // being bound.
  auto program = std::make_unique<kpascal::Executable>(*compilation_);
  imports_->Attach(*program);
  for (const auto& [id, fn] : natives_)
    program->Bind(id, fn);
  const std::string& separator = FormatSettings()->DecimalSeparator;
  // The program takes a single char; an empty or longer setting falls back to '.'.
  program->SetDecimalSeparator(separator.size() == 1 ? separator[0] : '.');
  // Publishing and testing the flag under one lock leaves no gap: a concurrent RequestStop either
  // set the flag before this point or finds the program afterwards.
  std::lock_guard lock(stopMutex_);
  program_ = std::move(program);
  if (stopRequested_.load()) program_->RequestStop();
}

void TKestrovaScript::ExecuteScript() {
  if (!program_) throw EScriptError(Tr("The script is not compiled"));
  kpascal::RunError error;
  if (!program_->Run(&error)) throw EScriptError(ScriptRuntimeErrorText(error));
}

void TKestrovaScript::RequestStop() {
  std::lock_guard lock(stopMutex_);
  stopRequested_.store(true);
  if (program_) program_->RequestStop();
}

void TKestrovaScript::ClearStop() {
  std::lock_guard lock(stopMutex_);
  // Both are cleared: the flag alone would leave the current program stopped, the program alone
  // would let the next compile stop again.
  stopRequested_.store(false);
  if (program_) program_->ClearStop();
}

kpascal::IncludeResult TKestrovaScript::DoOnNeedFile(const kpascal::IncludeRequest& request) {
  kpascal::IncludeResult result;
  std::string name(request.name);
  fs::path file;
  static constexpr std::string_view kRootBackslash = "$rootfolder\\";
  static constexpr std::string_view kRootSlash = "$rootfolder/";
  if (name.rfind(kRootBackslash, 0) == 0 || name.rfind(kRootSlash, 0) == 0) {
    std::string root = instance_ ? instance_->GetRootFolder() : std::string();
    if (root.empty()) return result;
    if (root.back() != '/') root += '/';
    // Both prefixes have the same length, so one size cuts either. With root "/data",
    // "$rootfolder\inc\a.pas" becomes "/data/inc/a.pas".
    file = fs::path(root + Slashes(name.substr(kRootBackslash.size())));
  } else {
    if (IsLegacyWindowsPath(name)) {
      const std::string mapped = MapLegacyPath(instance_, name);
      // A Windows name without a configured prefix names no file here; never guess one.
      if (IsLegacyWindowsPath(mapped)) return result;
      name = mapped;
    }
    file = fs::path(Slashes(name));
    if (file.is_relative()) {
      // Relative to the main script's folder, also inside nested includes, without touching the
      // process's current directory (other threads rely on it).
      fs::path base;
      if (!scriptFileName_.empty())
        base = fs::path(scriptFileName_).parent_path();
      else if (!workingFolder_.empty())
        base = fs::path(workingFolder_);
      else
        return result;
      file = base / file;
      // Happens once per host, even if the include then cannot be read: "/srv/s/main.pas" sets
      // "/srv/s". A folder set by SetWorkingFolder afterwards is kept.
      if (!relativeIncludeSeen_ && !scriptFileName_.empty()) {
        relativeIncludeSeen_ = true;
        workingFolder_ = base.string();
      }
    }
  }
  try {
    result.text = ReadTextFile(file, kpascal::SourceSet::kMaxTotalBytes);
  } catch (const std::exception&) {
    // A read failure is answered as "not found" instead of throwing through the parser.
    return result;
  }
  result.found = true;
  result.resolvedName = file.lexically_normal().string();
  return result;
}

}  // namespace kes
