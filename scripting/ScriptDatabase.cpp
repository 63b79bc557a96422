/*
 * Answers the operations of a playlist database by calling named routines of a Pascal script. An
 * operation looks up its routine, which loads, compiles and binds the script on first need, then
 * packs its arguments and runs the call inside a scope that sets a deadline. A helper thread and
 * the deactivating methods can ask a running script to stop. They share the script host, the armed
 * flag and the deadline with the calling side under one mutex, while the bound routines belong to
 * the loaded program and are cleared before it goes.
 */
#include "scripting/ScriptDatabase.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IFactory.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/messaging/SimpleThread.h"
#include "core/tools/PathMapping.h"
#include "core/types/Clock.h"
#include "platform/pascal/Import.h"
#include "platform/pascal/Semantic.h"
#include "scripting/KestrovaScript.h"
#include "scripting/ScriptBinding.h"

namespace kes {

namespace fs = std::filesystem;
using kpascal::Type;
using kpascal::TypeKind;
using kpascal::Val;

namespace {

// What a parameter of a routine must be able to take, and what a function must give.
enum class Param : std::uint8_t { String, Object, NodeHandle, NodeType, TimeValue, Boolean, DateTime };
enum class Result : std::uint8_t { Ignored, Set, Boolean, Object };

// The signature a script routine must have. With `required` set, a routine that is missing is an
// error for the operation that needs it; otherwise the operation falls back to a default.
struct RoutineInfo {
  const char* name;
  std::vector<Param> params;
  Result result;
  bool required;
};

// The entries stand in the order of the `Routine` enumeration: its value indexes both this table
// and `procs_`, so a swapped pair would bind routines to the wrong operations.
const std::array<RoutineInfo, TScriptDatabase::kRoutineCount>& Routines() {
  using P = Param;
  static const std::array<RoutineInfo, TScriptDatabase::kRoutineCount> routines{{
      {"GetCapabilities", {}, Result::Set, false},
      {"Connect", {}, Result::Ignored, false},
      {"Disconnect", {}, Result::Ignored, false},
      {"ConnectionAlive", {}, Result::Boolean, false},
      {"IsConnected", {}, Result::Ignored, false},
      {"SearchItems", {P::String, P::Object}, Result::Ignored, false},
      {"CreatePlaylistItem", {P::String}, Result::Object, true},
      {"GetPlaylist", {P::DateTime, P::Object}, Result::Ignored, false},
      {"GetPlaylistByID", {P::String, P::Object}, Result::Ignored, false},
      {"ExecuteSQL", {P::String}, Result::Ignored, false},
      {"FillDatabaseTree",
       {P::Object, P::NodeHandle, P::Object, P::NodeType, P::String, P::TimeValue, P::Boolean, P::String},
       Result::Ignored,
       false},
      {"SavePlaylistItem", {P::Object}, Result::Ignored, true},
      {"ReverseLookup", {P::String}, Result::Object, false},
  }};
  return routines;
}

const RoutineInfo& InfoOf(TScriptDatabase::Routine routine) {
  return Routines()[static_cast<std::size_t>(routine)];
}

// Whether every value from `min` to `max` fits `t`.
bool Holds(const Type* t, std::int64_t min, std::uint64_t max) {
  return kpascal::IntegerRangeFits(min, max, t);
}

// Only value and const parameters pass, since the arguments are handed over as plain values and
// nothing is read back from them.
bool ParamFits(Param expected, const kpascal::ParamInfo& p) {
  if (p.type == nullptr || (p.mode != kpascal::ParamMode::Value && p.mode != kpascal::ParamMode::Const))
    return false;
  const Type* t = p.type;
  switch (expected) {
    case Param::String:
      return t->kind == TypeKind::String || t->kind == TypeKind::WideString;
    case Param::Object:
      return kpascal::IsObjectRef(t);
    // A node handle is a Cardinal; an Integer takes its bits, as a cast would.
    case Param::NodeHandle:
      return Holds(t, 0, 0xFFFFFFFFULL) || t->kind == TypeKind::Integer;
    case Param::NodeType:
      // The whole range 0 to 255 must fit, so a signed 8-bit type is refused: it could not take
      // 200.
      return Holds(t, 0, 255);
    case Param::TimeValue:
      return t->kind == TypeKind::Int64;
    case Param::Boolean:
      return t->kind == TypeKind::Boolean;
    case Param::DateTime:
      return kpascal::IsReal(t);
  }
  return false;
}

// A null type means a procedure. It passes only where the result is ignored, and there a function
// passes as well.
bool ResultFits(Result expected, const Type* t) {
  switch (expected) {
    case Result::Ignored:
      return true;
    case Result::Set:
      return t != nullptr && t->kind == TypeKind::Set;
    case Result::Boolean:
      return t != nullptr && t->kind == TypeKind::Boolean;
    case Result::Object:
      return t != nullptr && kpascal::IsObjectRef(t);
  }
  return false;
}

// The parameter count must match exactly before the types are compared pair by pair; a routine
// with an extra parameter is refused.
bool RoutineFits(const RoutineInfo& info, kpascal::Executable& program, const kpascal::ScriptProc& proc) {
  const auto params = proc.Params();
  if (params.size() != info.params.size()) return false;
  for (std::size_t k = 0; k < params.size(); ++k)
    if (!ParamFits(info.params[k], params[k])) return false;
  const kpascal::RRoutine* routine = program.FindRoutine(info.name);
  const Type* result =
      routine != nullptr && routine->symbol->sig != nullptr ? routine->symbol->sig->result : nullptr;
  return ResultFits(info.result, result);
}

// Converts `value` to the type the script declared for parameter `k`. The index needs no check
// here because binding has already compared the parameter count with the table.
template <class T>
Val ArgOf(const kpascal::ScriptProc& proc, std::size_t k, const T& value) {
  return script_detail::ToVal(*proc.Program(), value, proc.Params()[k].type);
}

// Keeps the bits of the handle for a signed parameter: 0xFFFFFFFF is passed as -1 to an Integer
// and as 4294967295 to a wider type.
Val NodeHandleArg(const kpascal::ScriptProc& proc, std::size_t k, std::uint32_t handle) {
  if (proc.Params()[k].type->kind == TypeKind::Integer) return Val::Int(static_cast<std::int32_t>(handle));
  return Val::Int(static_cast<std::int64_t>(handle));
}

Ref<IPlaylist> NewPlaylist(const Ref<IInstanceData>& instance) {
  Ref<IFactory> factory = instance ? instance->GetFactory() : nullptr;
  if (!factory) throw EInvalidPointer("No factory attached to instance.");
  return factory->CreatePlaylist();
}

}  // namespace

/// One outermost call into the script: clears a stop left from an earlier call and arms the
/// deadline; nested calls (the script asking its own database) run under the outer one's.
class TScriptDatabase::CallScope {
 public:
  explicit CallScope(TScriptDatabase& db) : db_(db) {
    // The depth also rises for nested calls, so that each destructor can take back exactly one
    // step.
    if (db_.callDepth_++ > 0) return;
    std::int64_t deadline = 0;
    // A timeout of 30 gives a deadline 30000 ms from now; the product is taken in 64 bits so a
    // large number of seconds cannot overflow. Zero means no deadline.
    if (db_.timeout_ > 0) deadline = TickCount64() + std::int64_t{db_.timeout_} * 1000;
    {
      // Clearing the old stop and arming happen under one lock, so a stop that is sent once the
      // call is armed cannot be wiped out by the clearing.
      std::lock_guard lock(db_.callMutex_);
      if (db_.host_ && db_.host_->Program()) db_.host_->Program()->ClearStop();
      db_.armed_ = true;
      db_.stopSent_ = false;
      db_.deadlineTick_ = deadline;
    }
    if (deadline != 0) {
      if (!db_.deadlineThread_) {
        db_.deadlineThread_ = std::make_unique<TSimpleThread>(
            true, [this_db = &db_](TThreadContext& context) { this_db->DeadlineExecute(context); });
        db_.deadlineThread_->SetName("ScriptDeadline " + db_.GetUniqueID());
        db_.deadlineThread_->Start();
      }
      // Wakes the thread to read the new deadline; it may be in an idle wait of up to a minute,
      // which would outlast a short timeout.
      db_.deadlineThread_->Signal();
    }
  }
  ~CallScope() {
    if (--db_.callDepth_ > 0) return;
    std::lock_guard lock(db_.callMutex_);
    db_.armed_ = false;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  TScriptDatabase& db_;
};

TScriptDatabase::TScriptDatabase(Ref<IInstanceData> instance) : TBaseDatabase(std::move(instance)) {}

TScriptDatabase::~TScriptDatabase() {
  DropHost();
}

void TScriptDatabase::BeforeDestruction() noexcept {
  // The flag comes first, so that `Load` and `Run` already refuse new work when the running call
  // is stopped.
  SetDestroying();
  StopRunningCall();
  // Joins the connect thread and deactivates, which may still run the script's Disconnect.
  TBaseDatabase::BeforeDestruction();
  // The thread goes last because a Disconnect run by the base class may still need its deadline.
  deadlineThread_.reset();
}

void TScriptDatabase::Log(TLogCategory category, const std::string& text) {
  if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr) logger->SystemLog(category, text);
}

std::string TScriptDatabase::GetFilename() {
  return GetStringValue(filename_);
}

void TScriptDatabase::SetFilename(const std::string& value) {
  Updating(*this, [&] {
    if (filename_ == value) return;
    filename_ = value;
    {
      // `GetUniqueID` reads this copy under the same small mutex, so it can be called, as for the
      // thread's name, without touching `filename_`.
      std::lock_guard lock(nameMutex_);
      nameCopy_ = value;
    }
    // The old file's script must not answer for the new one; the next operation loads it.
    hostStale_ = true;
    // Forgetting the last failure makes sure that the first failure of the new file is logged.
    lastFailure_ = {};
    changeFlags_ |= cdDBConnectionDetails;
  });
}

std::int32_t TScriptDatabase::GetTimeout() {
  return GetIntegerValue(timeout_);
}

// Negative values become 0, which switches the deadline off. A running call keeps the deadline
// worked out when it began.
void TScriptDatabase::SetTimeout(std::int32_t seconds) {
  SetIntegerValue(timeout_, std::max<std::int32_t>(0, seconds), cdCOGeneral);
}

std::string TScriptDatabase::GetUniqueID() {
  std::lock_guard lock(nameMutex_);
  return "script:" + nameCopy_;
}

std::string TScriptDatabase::DoGetCaption() {
  return "Script (" + filename_ + ")";
}

void TScriptDatabase::DoLoadConfig(const std::string& category, const std::string& section) {
  TBaseDatabase::DoLoadConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  SetFilename(config->ReadString(category, section, "Filename", filename_));
  SetTimeout(config->ReadInteger(category, section, "Timeout", timeout_));
}

void TScriptDatabase::DoSaveConfig(const std::string& category, const std::string& section) {
  TBaseDatabase::DoSaveConfig(category, section);
  Ref<IConfiguration> config = Instance()->GetConfig();
  config->WriteString(category, section, "Filename", filename_);
  config->WriteInteger(category, section, "Timeout", timeout_);
}

void TScriptDatabase::SetActive(bool value) {
  if (value) return TBaseDatabase::SetActive(value);
  // Raised before the stop is sent, so that once the current call ends no other routine except
  // Disconnect can start while the base class deactivates. A counter lets overlapping requests
  // each hold the block until they finish, and it is lowered on the exception path too.
  ++pendingStops_;
  StopRunningCall();
  try {
    TBaseDatabase::SetActive(value);
  } catch (...) {
    --pendingStops_;
    throw;
  }
  --pendingStops_;
}

// Disabling blocks and stops script calls in the same way as `SetActive(false)`; enabling goes
// straight to the base class.
void TScriptDatabase::SetEnabled(bool value) {
  if (value) return TBaseDatabase::SetEnabled(value);
  ++pendingStops_;
  StopRunningCall();
  try {
    TBaseDatabase::SetEnabled(value);
  } catch (...) {
    --pendingStops_;
    throw;
  }
  --pendingStops_;
}

// Sends a stop only while a call is armed. It takes no lock but `callMutex_`, which is not held
// while the script runs, so it need not wait for the script to end.
void TScriptDatabase::StopRunningCall() {
  std::lock_guard lock(callMutex_);
  if (armed_ && host_) host_->RequestStop();
}

// Watches the deadline of the current outermost call. With a timeout of 90 seconds it waits 60000
// ms, finds about 30000 ms left, waits again and then requests the stop. `stopSent_` limits this
// to one request per call.
void TScriptDatabase::DeadlineExecute(TThreadContext& context) {
  constexpr int kIdleWaitMs = 60000;
  while (!context.Terminated()) {
    int waitMs = kIdleWaitMs;
    {
      std::lock_guard lock(callMutex_);
      if (armed_ && deadlineTick_ != 0 && !stopSent_) {
        const std::int64_t left = deadlineTick_ - TickCount64();
        if (left <= 0) {
          if (host_) host_->RequestStop();
          stopSent_ = true;
        } else {
          // The minimum is taken in 64 bits before narrowing, so a distant deadline cannot
          // overflow the `int`.
          waitMs = static_cast<int>(std::min<std::int64_t>(left, kIdleWaitMs));
        }
      }
    }
    // The wait is outside the lock; otherwise no call could arm or disarm while this thread
    // sleeps.
    context.WaitForSignal(waitMs);
  }
}

// Turns the configured name into the path to open. With a root folder of /srv/app, the name
// scripts/../db.pas becomes /srv/app/db.pas; the dots are resolved as text, without looking at the
// disk.
std::string TScriptDatabase::ScriptPath() const {
  std::string name = filename_;
  if (IsLegacyWindowsPath(name)) name = MapLegacyPath(Instance(), name);
  fs::path file(name);
  // The program's current directory is no place to look for a configured file.
  if (file.is_relative() && Instance() && !Instance()->GetRootFolder().empty())
    file = fs::path(Instance()->GetRootFolder()) / file;
  return file.lexically_normal().string();
}

// Takes the host out under the lock, so other threads see either a whole host or none, and
// destroys it after the lock is released.
void TScriptDatabase::DropHost() noexcept {
  std::unique_ptr<TKestrovaScript> host;
  {
    std::lock_guard lock(callMutex_);
    host = std::move(host_);
  }
  // The routines belong to the program; they go first.
  procs_ = {};
  host.reset();
}

// Makes sure the script is compiled, its main block has run and its routines are bound. `raise`
// decides whether a failure is thrown or only reported as false; a request made while the main
// block is still running gets false in either case.
bool TScriptDatabase::Load(bool raise) {
  // A stale script is replaced only when no call is in progress, since dropping the host in a
  // nested call would destroy the program that is still executing.
  if (hostStale_ && callDepth_ == 0) {
    DropHost();
    hostStale_ = false;
  }
  // `host_` is already set while the main block runs, so the loading flag is needed to tell a
  // started script from a ready one.
  if (host_ && !loading_) return true;
  // The main block asking its own database: its routines are not there yet.
  if (loading_) return false;
  // A deactivation on its way: no main block starts now.
  if (pendingStops_.load() > 0 || Destroying()) {
    if (raise) throw EScriptError(kpascal::rt::kStopped);
    return false;
  }
  const std::string path = ScriptPath();
  try {
    loading_ = true;
    // Resets the flag on every way out of the block, including an exception, so that a failed load
    // does not block later ones.
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{loading_};
    auto host = TKestrovaScript::Create(Instance());
    host->LoadScriptFile(path);
    // The script's own files (a list it reads in its main block) sit beside it.
    host->SetWorkingFolder(fs::path(host->ScriptFileName()).parent_path().string());
    {
      // The host is published before the main block starts, so that the deadline thread and
      // `StopRunningCall` can reach it.
      std::lock_guard lock(callMutex_);
      host_ = std::move(host);
    }
    // Compiling and the main block count as one call under the timeout. On an exception the scope
    // ends before the handler drops the host.
    CallScope scope(*this);
    host_->CompileScript();
    host_->ExecuteScript();
  } catch (const std::exception& e) {
    DropHost();
    // Identifies a failure by message, file size and modification time. The same broken file logs
    // once however often it is tried; saving it again changes the time, and a further failure is
    // logged anew.
    FileState state;
    state.known = true;
    state.error = e.what();
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    state.size = ec ? -1 : static_cast<std::int64_t>(size);
    const auto time = fs::last_write_time(path, ec);
    state.time = ec ? 0 : static_cast<std::int64_t>(time.time_since_epoch().count());
    const bool changed = !(state == lastFailure_);
    lastFailure_ = state;
    // Every operation tries again, so a repaired file works at once; the log hears of a
    // failure only when the file or the failure is new.
    if (changed) Log(lcError, TrFormat("Error compiling database script %s: %s", {filename_, e.what()}));
    if (raise) throw;
    return false;
  }
  // After a success even a failure identical to the earlier one counts as new and is logged.
  lastFailure_ = {};
  BindRoutines();
  return true;
}

// Fills `procs_` from the loaded program. A routine with the wrong signature is logged and left
// empty, so `Find` then treats it like one the script does not have.
void TScriptDatabase::BindRoutines() {
  kpascal::Executable* program = host_->Program();
  for (std::size_t k = 0; k < kRoutineCount; ++k) {
    const RoutineInfo& info = Routines()[k];
    kpascal::ScriptProc proc = host_->GetProcMethod(info.name);
    if (proc && !RoutineFits(info, *program, proc)) {
      Log(lcWarning, TrFormat("Database script routine %s has the wrong parameters", {info.name}));
      proc = kpascal::ScriptProc();
    }
    procs_[k] = std::move(proc);
  }
}

// Loads the script if needed and returns the bound routine. For an optional routine, null covers
// both a script that failed to load and a routine that is absent. The entry is emptied when the
// host is dropped, so the pointer should not be kept between operations.
kpascal::ScriptProc* TScriptDatabase::Find(Routine routine) {
  const RoutineInfo& info = InfoOf(routine);
  if (!Load(info.required)) return nullptr;
  kpascal::ScriptProc& proc = procs_[static_cast<std::size_t>(routine)];
  if (proc) return &proc;
  if (info.required) throw Exception(TrFormat("Missing function or procedure: %s", {info.name}));
  return nullptr;
}

Val TScriptDatabase::Run(Routine routine, kpascal::ScriptProc& proc, std::vector<Val> args) {
  // A deactivation or destruction on its way lets nothing but Disconnect start.
  if ((pendingStops_.load() > 0 || Destroying()) && routine != Routine::Disconnect)
    throw EScriptError(kpascal::rt::kStopped);
  // If the script reached this point from one of its own routines, this scope is nested and the
  // time left of the outer call applies.
  CallScope scope(*this);
  return CallScriptProcValues(proc, std::move(args));
}

// Marks the item with this database's ID, so it carries a link back to the database that made it.
// Null is passed on for the caller to deal with.
Ref<IPlaylistItem> TScriptDatabase::LinkItem(const Val& value) {
  Ref<IPlaylistItem> item = Query<IPlaylistItem>(ValToInterface(value));
  if (item) item->SetDatabase(GetUniqueID());
  return item;
}

void TScriptDatabase::FillByScript(Routine routine, kpascal::ScriptProc& proc, std::vector<Val> args,
                                   const Ref<IPlaylist>& playlist) {
  // One update of the playlist for all the script's additions: each outermost update reckons
  // the start times of the whole list again.
  Updating(*playlist, [&] { Run(routine, proc, std::move(args)); });
  // The links are set while no list observes the items: a linked item in a list would post a
  // change that makes its list reckon its start times again, once per item.
  const std::int32_t count = playlist->GetCount();
  if (count == 0) return;
  // These references keep the items alive while the playlist is cleared below; they are then added
  // back in the same order.
  std::vector<Ref<IPlaylistItem>> items;
  items.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i)
    items.push_back(playlist->GetItem(i));
  const std::string link = GetUniqueID();
  Updating(*playlist, [&] {
    playlist->Clear();
    for (const Ref<IPlaylistItem>& item : items) {
      if (item) item->SetDatabase(link);
      playlist->Add(Ref<IInterface>(item));
    }
  });
}

// Without a routine to ask, the set of capabilities is empty.
TDatabaseCapabilities TScriptDatabase::GetCapabilities() {
  return Updating(*this, [&]() -> TDatabaseCapabilities {
    kpascal::ScriptProc* proc = Find(Routine::GetCapabilities);
    if (!proc) return {};
    const Val result = Run(Routine::GetCapabilities, *proc, {});
    return script_detail::FromVal<TDatabaseCapabilities>(result);
  });
}

bool TScriptDatabase::ConnectionAlive() {
  // Loading is checked separately because `Find` returns null in both cases: a script that cannot
  // load means a dead connection, while a loaded script without the routine counts as alive.
  if (!Load(false)) return false;
  kpascal::ScriptProc* proc = Find(Routine::ConnectionAlive);
  if (!proc) return true;
  return Run(Routine::ConnectionAlive, *proc, {}).i != 0;
}

void TScriptDatabase::DoConnect() {
  // Connect is optional, so `Find` alone would swallow a load error; this call lets a broken
  // script fail the connection.
  Load(true);
  if (kpascal::ScriptProc* proc = Find(Routine::Connect)) Run(Routine::Connect, *proc, {});
}

void TScriptDatabase::DoDisconnect() {
  // A script that was never loaded has nothing to disconnect; after a new file name the old
  // script, which connected, still gets its Disconnect.
  if (!host_ || loading_) return;
  // Read directly, not through `Find`, which would load again and could replace the old script
  // before its Disconnect has run.
  kpascal::ScriptProc& proc = procs_[static_cast<std::size_t>(Routine::Disconnect)];
  if (!proc) return;
  try {
    Run(Routine::Disconnect, proc, {});
  } catch (const std::exception& e) {
    // The database is switched off all the same; a failing routine must not keep it connected.
    Log(lcError, TrFormat("Error disconnecting from %s: %s", {CaptionNoLock(), e.what()}));
  }
}

// Runs IsConnected as a periodic hook; whatever it returns is ignored.
void TScriptDatabase::DoConnectedTick() {
  if (kpascal::ScriptProc* proc = Find(Routine::IsConnected)) Run(Routine::IsConnected, *proc, {});
}

Ref<IPlaylistItem> TScriptDatabase::DoCreatePlaylistItem(const std::string& id) {
  kpascal::ScriptProc* proc = Find(Routine::CreatePlaylistItem);
  // The routine's result type was checked at binding, but it may still return nil, which ends in
  // the exception below.
  Ref<IPlaylistItem> item = LinkItem(Run(Routine::CreatePlaylistItem, *proc, {ArgOf(*proc, 0, id)}));
  if (!item) throw Exception(TrFormat("Item %s not found", {id}));
  return item;
}

// The script fills a list made here and passed as its second argument. Without the routine the
// caller gets an empty playlist, not null.
Ref<IPlaylist> TScriptDatabase::DoGetPlaylist(TDateTime slot) {
  Ref<IPlaylist> playlist = NewPlaylist(Instance());
  if (kpascal::ScriptProc* proc = Find(Routine::GetPlaylist)) {
    FillByScript(Routine::GetPlaylist, *proc, {ArgOf(*proc, 0, slot.Value), ArgOf(*proc, 1, playlist)},
                 playlist);
  }
  return playlist;
}

Ref<IPlaylist> TScriptDatabase::DoGetPlaylistByID(const std::string& id) {
  Ref<IPlaylist> playlist = NewPlaylist(Instance());
  if (kpascal::ScriptProc* proc = Find(Routine::GetPlaylistByID)) {
    FillByScript(Routine::GetPlaylistByID, *proc, {ArgOf(*proc, 0, id), ArgOf(*proc, 1, playlist)}, playlist);
  }
  return playlist;
}

Ref<IDatabaseSearchHandler> TScriptDatabase::DoSearchItems(const std::string& searchString,
                                                           const Ref<IPlaylist>& resultPlaylist) {
  if (kpascal::ScriptProc* proc = Find(Routine::SearchItems)) {
    // The script fills a private list, because `FillByScript` clears and refills the list it is
    // given and would otherwise also handle items the caller's list already held.
    Ref<IPlaylist> found = NewPlaylist(Instance());
    FillByScript(Routine::SearchItems, *proc, {ArgOf(*proc, 0, searchString), ArgOf(*proc, 1, found)}, found);
    if (resultPlaylist) resultPlaylist->Append(Ref<IBaseList>(found));
    found->Clear();
  }
  // The search has finished by this point, so the handler is returned with the results already
  // appended.
  return Ref<IDatabaseSearchHandler>(Make<TSyncDatabaseSearchHandler>(Instance()).get());
}

// The routine is required, so a script without it makes saving fail with an exception instead of
// passing silently.
void TScriptDatabase::DoSavePlaylistItem(const Ref<IPlaylistItem>& item) {
  kpascal::ScriptProc* proc = Find(Routine::SavePlaylistItem);
  Run(Routine::SavePlaylistItem, *proc, {ArgOf(*proc, 0, item)});
}

// Flattens the node data into eight arguments, whose order must match the FillDatabaseTree entry
// in the table. Without the routine the tree is left as it is.
void TScriptDatabase::DoFillDatabaseTree(const Ref<IDatabaseTree>& tree, std::uint32_t parent,
                                         const TDatabaseNodeData& parentData) {
  kpascal::ScriptProc* proc = Find(Routine::FillDatabaseTree);
  if (!proc) return;
  std::vector<Val> args;
  args.push_back(ArgOf(*proc, 0, tree));
  args.push_back(NodeHandleArg(*proc, 1, parent));
  // The script receives this database itself and may call back into it while filling; such calls
  // run as nested ones.
  args.push_back(ArgOf(*proc, 2, Ref<IDatabase>(this)));
  args.push_back(Val::Int(parentData.NodeType));
  args.push_back(ArgOf(*proc, 4, parentData.Caption));
  args.push_back(ArgOf(*proc, 5, parentData.Duration));
  args.push_back(ArgOf(*proc, 6, parentData.ExpectChildren));
  args.push_back(ArgOf(*proc, 7, parentData.Data));
  Run(Routine::FillDatabaseTree, *proc, std::move(args));
}

// A script without ExecuteSQL makes this do nothing, and the caller is not told.
void TScriptDatabase::DoExecuteSQL(const std::string& sql) {
  if (kpascal::ScriptProc* proc = Find(Routine::ExecuteSQL))
    Run(Routine::ExecuteSQL, *proc, {ArgOf(*proc, 0, sql)});
}

// Null means either that the script has no such routine or that it found no item; unlike
// `DoCreatePlaylistItem`, neither is an error here.
Ref<IPlaylistItem> TScriptDatabase::DoReverseLookup(const std::string& fileName) {
  kpascal::ScriptProc* proc = Find(Routine::ReverseLookup);
  if (!proc) return nullptr;
  return LinkItem(Run(Routine::ReverseLookup, *proc, {ArgOf(*proc, 0, fileName)}));
}

}  // namespace kes
