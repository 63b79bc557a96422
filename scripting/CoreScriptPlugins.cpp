/*
 * Gives scripts their core functions and turns system broadcasts into calls of script event
 * procedures. The function plug-in first picks how file names resolve, adds the imports, then
 * binds its methods, which mostly forward to services of the instance and remember the playlist
 * and database a script selected. The notification plug-in fills an event table when it is made;
 * each later message runs through that table and then through the script timer. The title handler
 * and the random generator are shared by the whole process, each behind its own mutex.
 */
#include "scripting/CoreScriptPlugins.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "core/i18n/Translation.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlayerControl.h"
#include "core/interfaces/IRemoteController.h"
#include "core/messaging/GuiEventLoop.h"
#include "core/model/BaseList.h"
#include "core/object/Exceptions.h"
#include "core/tools/FileTools.h"
#include "core/tools/ModelTools.h"
#include "core/tools/Process.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/TextTools.h"
#include "core/tools/URLTools.h"
#include "core/types/TimeValue.h"
#include "scripting/KestrovaScript.h"
#include "scripting/api/DateUtilsImport.h"
#include "scripting/api/KestrovaInterfacesImport.h"
#include "scripting/api/KestrovaTypesImport.h"
#include "scripting/api/XMLInterfaceImport.h"

namespace kes {

namespace fs = std::filesystem;

namespace {

// A function-local static is built on first use, and thread-safely, so a handler can be installed
// even while other globals are still being initialised.
std::mutex& TitleMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& TitleHandler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}

// The process's generator, seeded once from the clock; scripts of every thread draw from it.
struct ScriptRandom {
  // The engine changes its state on each draw and is not thread-safe by itself, so Random holds
  // this mutex while it draws.
  std::mutex mutex;
  // The steady clock may count from the machine's start and so give similar values after each
  // boot; the wall clock mixed in by XOR keeps the seeds apart.
  std::mt19937_64 engine{
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())};
};
ScriptRandom& Generator() {
  static ScriptRandom random;
  return random;
}

// Scripts may write paths with backslashes. Each one becomes a separator, so a name that really
// contains a backslash cannot be reached this way.
std::string Slashes(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

bool MatchesMask(const std::string& mask, const std::string& name) {
  // fnmatch would demand a dot for "*.*" and so miss a name such as "README"; here both masks mean
  // every name.
  if (mask == "*.*" || mask == "*") return true;
  // Without FNM_PERIOD a leading "*" also matches names that start with a dot. Bracket sets work
  // too: "[ab].mp3" matches "A.MP3".
  return ::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

std::int64_t ScriptSecondsToTimeValue(double seconds) {
  return SecondsToTimeValue(seconds);
}
double ScriptTimeValueToSeconds(std::int64_t value) {
  return TimeValueToSeconds(value);
}
// std::exp is overloaded, so its address alone would be ambiguous as a template argument; this
// wrapper has a single signature. The script declares Extended, but the calculation is done in
// double.
double ScriptExp(double x) {
  return std::exp(x);
}
double ScriptLn(double x) {
  // Zero gives minus infinity and a negative number NaN; no exception is raised for either.
  return std::log(x);
}
std::int32_t ScriptISOWeek(TDateTime value) {
  return ISOWeek(value);
}
std::string ScriptURLEncode(const std::string& text) {
  return URLEncode(text);
}

}  // namespace

void SetApplicationTitleHandler(std::function<void(const std::string& title)> handler) {
  // The lock guards only the exchange. A title already posted uses whichever handler is installed
  // when the GUI thread gets to it, and an empty function removes the handler.
  std::lock_guard lock(TitleMutex());
  TitleHandler() = std::move(handler);
}

std::string ScriptIntToHex(std::int64_t value, std::int32_t digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Unsigned, so the shift below brings in zeros. A negative signed value would keep its sign bit
  // and the loop would not reach zero; as it is, -1 ends after 16 digits as "FFFFFFFFFFFFFFFF".
  auto bits = static_cast<std::uint64_t>(value);
  std::string out;
  // The body runs once even for zero, which gives "0" and not an empty text.
  do {
    out.insert(out.begin(), kDigits[bits & 0xF]);
    bits >>= 4;
  } while (bits != 0);
  // Pads on the left but never cuts: 255 with 4 digits gives "FF" and then "00FF", with 1 digit it
  // stays "FF". The width is capped at 64, and since the number has at most 16 digits the
  // subtraction cannot go below zero. Negative widths add nothing.
  if (digits > static_cast<std::int32_t>(out.size()))
    out.insert(0, static_cast<std::size_t>(std::min(digits, 64)) - out.size(), '0');
  return out;
}

Ref<IStrings> FindScriptFiles(const std::string& pattern, bool recursive, const ScriptFileResolver& resolve) {
  Ref<TStringsAdapter> result = TStringsAdapter::Create();
  const std::string written = Slashes(pattern);
  // Splits at the last separator: "music\*.mp3" becomes the folder "music/" and the mask "*.mp3".
  // The slash stays with the folder so that names can simply be appended. Without a separator the
  // folder is empty and the whole text is the mask.
  const std::size_t cut = written.rfind('/');
  const std::string folder = cut == std::string::npos ? std::string() : written.substr(0, cut + 1);
  const std::string mask = cut == std::string::npos ? written : written.substr(cut + 1);
  // The resolver is given "." for an empty folder, so a bare mask searches the folder that the
  // resolver takes as its base. Without a resolver the path stays empty and is replaced by "."
  // when the queue is made.
  const fs::path start = resolve ? resolve(folder.empty() ? std::string(".") : folder) : fs::path(folder);

  // Two paths are carried side by side: the text put before the names in the result, and the real
  // folder that is read. Scripts therefore get back names in the form they wrote, not the resolved
  // ones.
  struct Folder {
    std::string shown;
    fs::path path;
  };
  std::deque<Folder> queue{{folder, start.empty() ? fs::path(".") : start}};
  std::set<std::pair<dev_t, ino_t>> visited;
  struct stat st {};
  // The start folder counts as visited from the outset, so a link inside the tree that leads back
  // to it is not followed.
  if (::stat(queue.front().path.c_str(), &st) == 0) visited.emplace(st.st_dev, st.st_ino);

  while (!queue.empty()) {
    // Moved out before the pop, because the element is destroyed there and the loop below appends
    // to the same queue.
    const Folder current = std::move(queue.front());
    queue.pop_front();
    std::error_code ec;
    fs::directory_iterator it(current.path, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;  // missing or unreadable: nothing from there
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      // An error while reading on ends this folder only; the names found so far stay and the next
      // queued folder is still searched.
      if (ec) break;
      const std::string name = it->path().filename().string();
      std::error_code kindError;
      // An entry whose kind cannot be determined counts as a file, and so does a link whose target
      // is gone; both are listed when their name matches.
      const bool isFolder = it->is_directory(kindError);  // through links
      if (!isFolder) {
        // The mask applies to files alone. Sub-folders are entered whatever their name, and the
        // names come in the order the file system delivers them, unsorted.
        if (MatchesMask(mask, name)) result->Add(current.shown + name);
        continue;
      }
      // stat follows links, so device and inode are those of the target folder, and two links to
      // one folder count as the same. A folder that cannot be examined is left out.
      if (!recursive || ::stat(it->path().c_str(), &st) != 0) continue;
      // Queued once: a link back to a folder already seen would make the walk endless.
      if (visited.emplace(st.st_dev, st.st_ino).second)
        queue.push_back({current.shown + name + "/", it->path()});
    }
  }
  return result;
}

void TCoreScriptPlugin::RegisterImports(IScriptHost& host) {
  // Chosen before the imports are added, since the first of them takes the resolver. A Kestrova
  // script resolves names by its own rules; for another host they are used as written, relative to
  // the working directory. The lambda holds a bare pointer to the host, so the resolver must not
  // be called after the host is gone.
  if (auto* script = dynamic_cast<TKestrovaScript*>(&host))
    resolver_ = [script](const std::string& name) { return script->ResolveFileName(name); };
  else
    resolver_ = [](const std::string& name) { return fs::path(Slashes(name)); };
  host.AddPlugin(std::make_shared<TPSImport_Classes>(resolver_));
  host.AddPlugin(std::make_shared<TPSImport_DateUtils>());
  // The GUI layer's controls, standard controls and forms imports take their place here. A
  // component's declarations resolve when it is added, so what its methods name comes first:
  // TStream for the XML functions, the types for the interfaces.
  host.AddPlugin(std::make_shared<TPSImport_XMLInterface>());
  host.AddPlugin(std::make_shared<TPSImport_KestrovaTypes>());
  host.AddPlugin(std::make_shared<TPSImport_KestrovaInterfaces>());
}

void TCoreScriptPlugin::RegisterFunctions(IScriptHost& host) {
  // The methods are bound through a counted reference to this plug-in, not through a bare this
  // pointer.
  const Ref<TCoreScriptPlugin> self(this);
  using P = TCoreScriptPlugin;
  // The declaration text and the C++ signature must agree in the number, order and kind of
  // parameters; a change to one needs the same change to the other.
  host.AddMethod("procedure SystemLog(iMessage: string);", bindNative<&P::SystemLog>(self));
  host.AddMethod("procedure RunScript(iFilename: string);", bindNative<&P::RunScript>(self));
  host.AddMethod("procedure ExecuteCommand(iCommand: string);", bindNative<&P::ExecuteCommand>(self));
  host.AddMethod("procedure ShellExecute(iProgram, iParameters: string);",
                 bindNative<&P::ShellExecute>(self));
  host.AddMethod("procedure ShellExecuteHidden(iProgram, iParameters: string);",
                 bindNative<&P::ShellExecuteHidden>(self));
  host.AddMethod("function Random(iRange: integer): integer;", bindNative<&P::Random>(self));
  host.AddMethod("procedure SetApplicationTitle(iValue: string);", bindNative<&P::SetApplicationTitle>(self));
  host.AddMethod("function PlaylistCount: integer;", bindNative<&P::PlaylistCount>(self));
  host.AddMethod("function SelectPlaylist(iIndex: integer): boolean;", bindNative<&P::SelectPlaylist>(self));
  host.AddMethod("function Playlist(iIndex: integer): IPlaybackControl;", bindNative<&P::Playlist>(self));
  host.AddMethod("function CurrentPlaylist: IPlaybackControl;", bindNative<&P::CurrentPlaylist>(self));
  // A second script name for the same method as Playlist; CurrentPlaybackControl likewise shares
  // the method of CurrentPlaylist. Both names of a pair use the same selection.
  host.AddMethod("function PlaybackControl(iIndex: integer): IPlaybackControl;",
                 bindNative<&P::Playlist>(self));
  host.AddMethod("function CurrentPlaybackControl: IPlaybackControl;", bindNative<&P::CurrentPlaylist>(self));
  host.AddMethod("function Cartwall: ICartwallControl;", bindNative<&P::Cartwall>(self));
  host.AddMethod("function DatabaseCount: integer;", bindNative<&P::DatabaseCount>(self));
  host.AddMethod("function SelectDatabase(iIndex: integer): boolean;", bindNative<&P::SelectDatabase>(self));
  host.AddMethod("function Database(iIndex: integer): IDatabase;", bindNative<&P::Database>(self));
  host.AddMethod("function CurrentDatabase: IDatabase;", bindNative<&P::CurrentDatabase>(self));
  host.AddMethod("function ComPort(iPort: string): IComPort;", bindNative<&P::ComPort>(self));
  host.AddMethod("function Engine: IEngine;", bindNative<&P::Engine>(self));
  host.AddMethod("function Factory: IFactory;", bindNative<&P::Factory>(self));
  host.AddMethod("function Config: IConfiguration;", bindNative<&P::Config>(self));
  host.AddMethod("function FakeNow: TDateTime;", bindNative<&P::FakeNow>(self));
  host.AddMethod("function Instance: IInstanceData;", bindNative<&P::GetInstance>(self));
  // The wait ends early, with "Script stopped", when the host is asked to stop.
  host.AddMethod("procedure Sleep(milliseconds: Cardinal);", UncheckedNative([](kpascal::CallFrame& f) {
                   // Cardinal is unsigned, so the argument is reduced to 32 bits without a sign:
                   // -1 becomes 4294967295 milliseconds, about 49.7 days.
                   f.Owner().Wait(std::chrono::milliseconds(static_cast<std::uint32_t>(f.Int(0))));
                 }));
  host.AddMethod("function IntToHex(Value: int64; Digits: integer): string;",
                 bindFunction<&ScriptIntToHex>());
  host.AddMethod("function FindFiles(iPattern: string; iRecursive: boolean): IStrings;",
                 bindNative<&P::FindFiles>(self));
  host.AddMethod("function GetRuntimeData(iKey: string): string;", bindNative<&P::GetRuntimeData>(self));
  host.AddMethod("procedure SetRuntimeData(iKey: string; iValue: string);",
                 bindNative<&P::SetRuntimeData>(self));

  host.AddFunction("function URLEncode(iString: string): string;", bindFunction<&ScriptURLEncode>());
  host.AddFunction("function ISOWeek(DateTime: TDateTime): integer;", bindFunction<&ScriptISOWeek>());
  host.AddFunction("function FileExists(const FileName: string): Boolean;", bindNative<&P::FileExists>(self));
  host.AddFunction("function SecondsToTimeValue(iSeconds: double): TTimeValue;",
                   bindFunction<&ScriptSecondsToTimeValue>());
  host.AddFunction("function TimeValueToSeconds(iValue: TTimeValue): double;",
                   bindFunction<&ScriptTimeValueToSeconds>());
  host.AddFunction("function Exp(const X: Extended): Extended;", bindFunction<&ScriptExp>());
  host.AddFunction("function Ln(const X: Extended): Extended;", bindFunction<&ScriptLn>());
}

void TCoreScriptPlugin::SystemLog(const std::string& message) {
  if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(TLogCategory::lcInfo, message);
}

void TCoreScriptPlugin::RunScript(const std::string& fileName) {
  // The qualification is needed: inside the class the plain name would find this member and not
  // the free function.
  kes::RunScript(Instance(), fileName);
}

void TCoreScriptPlugin::ExecuteCommand(const std::string& command) {
  // Without a remote controller the command is dropped and the script gets no error.
  if (Ref<IRemoteController> controller = Instance()->GetRemoteController())
    controller->ExecuteCommand(command);
}

void TCoreScriptPlugin::ShellExecute(const std::string& program, const std::string& parameters) {
  try {
    kes::ShellExecute(program, parameters);
  } catch (const std::exception& e) {
    // The failure is logged here so that it leaves a trace even when the script catches the
    // exception. The bare throw below passes on the original exception with its type intact.
    if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(TLogCategory::lcError, e.what());
    throw;
  }
}

void TCoreScriptPlugin::ShellExecuteHidden(const std::string& program, const std::string& parameters) {
  try {
    kes::ShellExecuteHidden(program, parameters);
  } catch (const std::exception& e) {
    // Logged and passed on in the same way as in ShellExecute.
    if (Ref<ILogger> logger = Instance()->GetLogger()) logger->SystemLog(TLogCategory::lcError, e.what());
    throw;
  }
}

std::int32_t TCoreScriptPlugin::Random(std::int32_t range) {
  // The distribution below requires its upper bound not to be less than the lower one, which a
  // range of zero or less would violate; such a range gives 0.
  if (range <= 0) return 0;
  ScriptRandom& random = Generator();
  std::lock_guard lock(random.mutex);
  // Both bounds are inclusive, hence the minus one: a range of 6 gives 0 to 5, and a range of 1
  // always gives 0.
  return std::uniform_int_distribution<std::int32_t>(0, range - 1)(random.engine);
}

void TCoreScriptPlugin::SetApplicationTitle(const std::string& value) {
  IGuiEventLoop* loop = GuiEventLoop();
  // Without a GUI event loop there is no title to set, and the call does nothing.
  if (loop == nullptr) return;
  // Posted, never waited for: the GUI thread may itself be waiting for this script.
  loop->Post([value] {
    std::function<void(const std::string&)> handler;
    {
      // The handler is copied under the lock and called outside it. A handler that installs
      // another one would otherwise lock the same mutex twice, and a slow one would hold up other
      // threads.
      std::lock_guard lock(TitleMutex());
      handler = TitleHandler();
    }
    if (handler) handler(value);
  });
}

// Used by the playlist and cart wall functions, so that a script gets a clear message and not a
// null reference when no engine runs.
Ref<IEngine> TCoreScriptPlugin::RunningEngine() {
  Ref<IEngine> engine = Instance()->GetEngine();
  if (!engine) throw EMessage(Tr("The playout engine is not running"));
  return engine;
}

std::int32_t TCoreScriptPlugin::PlaylistCount() {
  return RunningEngine()->GetPlaybackControlCount();
}

bool TCoreScriptPlugin::SelectPlaylist(std::int32_t index) {
  Ref<IEngine> engine = RunningEngine();
  // An index out of range returns false and leaves the earlier selection as it was. A missing
  // engine is not reported this way: it raises the exception of RunningEngine.
  if (index < 0 || index >= engine->GetPlaybackControlCount()) return false;
  // The control itself is kept, not its index, so the selection continues to mean the same object
  // even if positions in the engine change.
  selectedPlaybackControl_ = engine->GetPlaybackControl(index);
  return true;
}

Ref<IPlaybackControl> TCoreScriptPlugin::Playlist(std::int32_t index) {
  // The index is handed on unchecked; what happens outside the range is up to the engine.
  return RunningEngine()->GetPlaybackControl(index);
}

Ref<IPlaybackControl> TCoreScriptPlugin::CurrentPlaylist() {
  // The engine is asked for first even when a selection exists, so this raises the same error as
  // the other playlist functions once the engine is gone. Without a selection, control 0 is the
  // current one.
  Ref<IEngine> engine = RunningEngine();
  return selectedPlaybackControl_ ? selectedPlaybackControl_ : engine->GetPlaybackControl(0);
}

Ref<ICartWallControl> TCoreScriptPlugin::Cartwall() {
  return RunningEngine()->GetCartwallControl();
}

Ref<IDatabaseList> TCoreScriptPlugin::Databases() {
  return Instance()->GetDatabases();
}

std::int32_t TCoreScriptPlugin::DatabaseCount() {
  Ref<IDatabaseList> list = Databases();
  // A missing list counts as empty, which makes SelectDatabase refuse every index.
  return list ? list->GetCount() : 0;
}

bool TCoreScriptPlugin::SelectDatabase(std::int32_t index) {
  if (index < 0 || index >= DatabaseCount()) return false;
  // Unlike the playlist selection, only the position is kept. CurrentDatabase looks it up anew on
  // each call, so a changed list can give a different database or an error.
  selectedDatabaseIndex_ = index;
  return true;
}

Ref<IDatabase> TCoreScriptPlugin::Database(std::int32_t index) {
  Ref<IDatabaseList> list = Databases();
  // A missing list is reported as an index error, so a script has one kind of failure to handle:
  // asking for index 0 gives "List index out of bounds (0)".
  if (!list) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return list->GetDatabase(index);
}

Ref<IDatabase> TCoreScriptPlugin::CurrentDatabase() {
  // Before any selection the index is 0, so the first database is the current one.
  return Database(selectedDatabaseIndex_);
}

Ref<IComPort> TCoreScriptPlugin::ComPort(const std::string& port) {
  Ref<ISerialPortManager> ports = Instance()->GetSerialPortManager();
  // Null when there is no port manager; the script has to test the result before using it.
  return ports ? ports->GetPort(port) : nullptr;
}

Ref<IEngine> TCoreScriptPlugin::Engine() {
  // Returns null when no engine runs, where the playlist functions raise an error. A script can
  // use this to test for the engine first.
  return Instance()->GetEngine();
}

Ref<IFactory> TCoreScriptPlugin::Factory() {
  return Instance()->GetFactory();
}

Ref<IConfiguration> TCoreScriptPlugin::Config() {
  return Instance()->GetConfig();
}

TDateTime TCoreScriptPlugin::FakeNow() {
  return Instance()->FakeNow();
}

// Bound to the script name Instance. The C++ name differs because Instance() is already the
// accessor that the other methods here call.
Ref<IInstanceData> TCoreScriptPlugin::GetInstance() {
  return Instance();
}

Ref<IStrings> TCoreScriptPlugin::FindFiles(const std::string& pattern, bool recursive) {
  // The resolver is empty until RegisterImports has run; the search copes with that by using the
  // folder as written.
  return FindScriptFiles(pattern, recursive, resolver_);
}

std::string TCoreScriptPlugin::GetRuntimeData(const std::string& key) {
  Ref<IStrings> data = Instance()->GetRuntimeData();
  // Without a runtime data store each key reads as an empty text, and SetRuntimeData drops what it
  // is given.
  return data ? data->GetValue(key) : std::string();
}

void TCoreScriptPlugin::SetRuntimeData(const std::string& key, const std::string& value) {
  if (Ref<IStrings> data = Instance()->GetRuntimeData()) data->SetValue(key, value);
}

bool TCoreScriptPlugin::FileExists(const std::string& fileName) {
  // Resolves the name with the same resolver as FindFiles, so a name returned by that search can
  // be passed in here. Before RegisterImports has run only the slashes are converted.
  return kes::FileExists(resolver_ ? resolver_(fileName) : fs::path(Slashes(fileName)));
}

}  // namespace kes

namespace kes {

namespace {

// The content flag of a playlist's change message (the list's structure or its items).
constexpr std::int32_t kContentChanged = static_cast<std::int32_t>(TBaseList::kListStructureChanged);

// Each timer starts its counter 2^20 after the one made before it: a script loaded again on the
// same queue would otherwise take the old chain's ticks still on their way for its own.
std::int32_t NextTimerStart() {
  // The counter is unsigned and wraps: with steps of 2^20 there are 4096 different starts (0,
  // 1048576, 2097152 and so on) before 0 comes round again.
  static std::atomic<std::uint32_t> next{0};
  // Relaxed order is enough, as the callers only need different numbers and no other data is
  // published through the counter.
  return static_cast<std::int32_t>(next.fetch_add(1U << 20, std::memory_order_relaxed));
}

// Parameter 0 of the player messages tells ordinary players from cart players. It is how one
// broadcast is split between a deck event and its cart counterpart.
bool OfPlayerType(IBaseMessage& message, TPlayerType type) {
  return MessageInteger(message, 0) == static_cast<std::int32_t>(type);
}

}  // namespace

// The instance is copied to the base and not moved, because the timer's initialiser still reads
// it. A null instance is accepted here and leaves the timer without a dispatcher.
TCoreNotificationScriptPlugin::TCoreNotificationScriptPlugin(Ref<IInstanceData> instance,
                                                             TMessageHandle queue)
    : TBaseNotificationScriptPlugin(instance),
      timer_(instance ? instance->GetMessageDispatcher() : nullptr, queue, NextTimerStart()) {
  using Item = Ref<IPlaylistItem>;
  using I32 = std::int32_t;
  // Refuses each message but still gives the event a place in the table, where BoundEvent can find
  // it for a direct call.
  const auto never = [](IBaseMessage&, std::tuple<>&) { return false; };
  // Bound in this order; at most one of them applies to a message, so the order of the tests
  // (on air, off air, automation, the decks, the cart decks, PFL, ... timer) is kept as well.
  // ONTIMER is called by the timer, ONSHUTDOWN when the instance's shutdown unloads the script.
  AddEvent<>("TIMER", "ONTIMER", never);
  // Only a startup message without parameters counts; one that carries data does not call
  // ONSTARTUP.
  AddCoreEvent<>("INSTANCE_STARTUP", "ONSTARTUP",
                 [](IBaseMessage& m, std::tuple<>&) { return m.GetDataCount() == 0; });
  AddEvent<>("INSTANCE_SHUTDOWN", "ONSHUTDOWN", never);
  // This event and the next share one broadcast and test the same value in opposite ways, so a
  // message calls one or the other, never both.
  AddCoreEvent<>("INSTANCE_ONAIRCHANGE", "ONONAIR",
                 [](IBaseMessage& m, std::tuple<>&) { return m.GetData(0).AsBoolean(); });
  AddCoreEvent<>("INSTANCE_ONAIRCHANGE", "ONOFFAIR",
                 [](IBaseMessage& m, std::tuple<>&) { return !m.GetData(0).AsBoolean(); });
  AddCoreEvent<I32>("PLAYBACKCONTROL_AUTOMATIONON", "ONAUTOMATIONON",
                    [](IBaseMessage& m, std::tuple<I32>& a) {
                      a = {MessageInteger(m, 0)};
                      return true;
                    });
  AddCoreEvent<I32>("PLAYBACKCONTROL_AUTOMATIONOFF", "ONAUTOMATIONOFF",
                    [](IBaseMessage& m, std::tuple<I32>& a) {
                      a = {MessageInteger(m, 0)};
                      return true;
                    });
  // After the type in parameter 0, the deck event passes on parameters 1 and 2 and the playlist
  // item in 3. The tuple's types must match the template arguments in number and order.
  AddCoreEvent<I32, I32, Item>(
      std::string(kPlayerControlStartMessage), "ONPLAYERSTART",
      [](IBaseMessage& m, std::tuple<I32, I32, Item>& a) {
        if (!OfPlayerType(m, TPlayerType::ptOrdinaryPlayer)) return false;
        a = {MessageInteger(m, 1), MessageInteger(m, 2), MessageInterface<IPlaylistItem>(m, 3)};
        return true;
      });
  // The same message for the other player type. Parameter 1 is left out, so the script procedure
  // receives two arguments where the deck event has three.
  AddCoreEvent<I32, Item>(std::string(kPlayerControlStartMessage), "ONCARTPLAYERSTART",
                          [](IBaseMessage& m, std::tuple<I32, Item>& a) {
                            if (!OfPlayerType(m, TPlayerType::ptCartPlayer)) return false;
                            a = {MessageInteger(m, 2), MessageInterface<IPlaylistItem>(m, 3)};
                            return true;
                          });
  // The stop message has a 64-bit value in parameter 3, which moves the item to 4. It is read with
  // MessageInt64, since a 32-bit read could not hold its full range.
  AddCoreEvent<I32, I32, std::int64_t, Item>(
      std::string(kPlayerControlStopMessage), "ONPLAYERSTOP",
      [](IBaseMessage& m, std::tuple<I32, I32, std::int64_t, Item>& a) {
        if (!OfPlayerType(m, TPlayerType::ptOrdinaryPlayer)) return false;
        a = {MessageInteger(m, 1), MessageInteger(m, 2), MessageInt64(m, 3),
             MessageInterface<IPlaylistItem>(m, 4)};
        return true;
      });
  AddCoreEvent<I32, std::int64_t, Item>(
      std::string(kPlayerControlStopMessage), "ONCARTPLAYERSTOP",
      [](IBaseMessage& m, std::tuple<I32, std::int64_t, Item>& a) {
        if (!OfPlayerType(m, TPlayerType::ptCartPlayer)) return false;
        a = {MessageInteger(m, 2), MessageInt64(m, 3), MessageInterface<IPlaylistItem>(m, 4)};
        return true;
      });
  AddCoreEvent<I32, I32>(std::string(kPlayerControlEOFWarningMessage), "ONPLAYEREOFWARNING",
                         [](IBaseMessage& m, std::tuple<I32, I32>& a) {
                           if (!OfPlayerType(m, TPlayerType::ptOrdinaryPlayer)) return false;
                           a = {MessageInteger(m, 1), MessageInteger(m, 2)};
                           return true;
                         });
  // As with start and stop, the cart event leaves out parameter 1 and passes on parameter 2 alone.
  AddCoreEvent<I32>(std::string(kPlayerControlEOFWarningMessage), "ONCARTPLAYEREOFWARNING",
                    [](IBaseMessage& m, std::tuple<I32>& a) {
                      if (!OfPlayerType(m, TPlayerType::ptCartPlayer)) return false;
                      a = {MessageInteger(m, 2)};
                      return true;
                    });
  // Parameters 1 to 4 go to the deck event unchanged; the cart event below passes on 2 to 4.
  AddCoreEvent<I32, I32, I32, I32>(
      std::string(kPlayerControlStateChangeMessage), "ONPLAYERSTATECHANGE",
      [](IBaseMessage& m, std::tuple<I32, I32, I32, I32>& a) {
        if (!OfPlayerType(m, TPlayerType::ptOrdinaryPlayer)) return false;
        a = {MessageInteger(m, 1), MessageInteger(m, 2), MessageInteger(m, 3), MessageInteger(m, 4)};
        return true;
      });
  AddCoreEvent<I32, I32, I32>(std::string(kPlayerControlStateChangeMessage), "ONCARTPLAYERSTATECHANGE",
                              [](IBaseMessage& m, std::tuple<I32, I32, I32>& a) {
                                if (!OfPlayerType(m, TPlayerType::ptCartPlayer)) return false;
                                a = {MessageInteger(m, 2), MessageInteger(m, 3), MessageInteger(m, 4)};
                                return true;
                              });
  AddCoreEvent<I32>("PLAYLIST_CHANGE", "ONPLAYLISTCHANGE", [this](IBaseMessage& m, std::tuple<I32>& a) {
    // Parameter 0 is a set of flags, so it is tested with a bitwise and: other flags may be set as
    // well, but without the content flag the event is not called.
    if ((MessageInteger(m, 0) & kContentChanged) == 0) return false;
    // The script's argument is a position, which is worked out from the sender's object ID. A
    // playlist that belongs to none of the engine's playback controls is ignored.
    const std::int32_t index = PlaybackControlIndexOf(m.GetSender());
    if (index < 0) return false;
    a = {index};
    return true;
  });
  // The number of open pre-listens is the remote controller's when the script handles the event.
  const auto pfl = [this](IBaseMessage& m, std::tuple<I32, I32, I32, I32>& a) {
    // Messages are queued, so the count can be ahead of them: if two pre-listens open before the
    // first message is handled, both calls report 2. Without an instance or a controller the count
    // is 0.
    Ref<IRemoteController> remotes = Instance() ? Instance()->GetRemoteController() : nullptr;
    a = {MessageInteger(m, 0), MessageInteger(m, 1), MessageInteger(m, 2),
         remotes ? remotes->GetPFLCount() : 0};
    return true;
  };
  AddCoreEvent<I32, I32, I32, I32>(std::string(kPlayerControlPFLOnMessage), "ONPFLON", pfl);
  AddCoreEvent<I32, I32, I32, I32>(std::string(kPlayerControlPFLOffMessage), "ONPFLOFF", pfl);
  AddCoreEvent<I32>("PLAYBACKCONTROL_PLAYLISTEMPTY", "ONPLAYLISTEMPTY",
                    [](IBaseMessage& m, std::tuple<I32>& a) {
                      a = {MessageInteger(m, 0)};
                      return true;
                    });
  AddCoreEvent<std::string>("EXECUTE", "ONEXECUTECOMMAND", [](IBaseMessage& m, std::tuple<std::string>& a) {
    a = {MessageString(m, 0)};
    return true;
  });
  // Looked up once, after all events have been added, and kept for the life of the plug-in.
  // HandleMessage dereferences it without a test, so ONTIMER must stay in the table.
  onTimer_ = BoundEvent("ONTIMER");
}

// Wraps the fill function so that an exception from reading the parameters means "does not apply"
// and cannot break off the handling of the other events. Events that use the message's data are
// therefore added through this and not through AddEvent.
template <class... A, class F>
void TCoreNotificationScriptPlugin::AddCoreEvent(std::string messageType, std::string procedure, F fill) {
  // The procedure name is passed as a copy because the lambda needs its own for the log entry.
  AddEvent<A...>(std::move(messageType), procedure,
                 [this, procedure, fill = std::move(fill)](IBaseMessage& m, std::tuple<A...>& args) {
                   try {
                     return fill(m, args);
                   } catch (const std::exception& e) {
                     // Both decks' events may refuse the same message: one entry for it.
                     if (skipped_.get() == &m) return false;
                     // The reference keeps the message alive, so its address cannot be reused by a
                     // later message and the comparison above cannot confuse the two. It is held
                     // until another message is skipped.
                     skipped_ = Ref<IBaseMessage>(&m);
                     // The entry includes the message's content, which may contain URLs, so
                     // passwords in them are masked before the text reaches the log.
                     if (Ref<ILogger> logger = Instance() ? Instance()->GetLogger() : nullptr)
                       logger->SystemLog(lcDebug, MaskURLPasswordsInText("Notification event " + procedure +
                                                                         " skipped, message " + m.GetInfo() +
                                                                         ": " + e.what()));
                     return false;
                   }
                 });
}

std::int32_t TCoreNotificationScriptPlugin::PlaybackControlIndexOf(TObjectID sender) {
  Ref<IEngine> engine = Instance() ? Instance()->GetEngine() : nullptr;
  if (!engine) return -1;
  const std::int32_t count = engine->GetPlaybackControlCount();
  for (std::int32_t i = 0; i < count; ++i) {
    // A position may hold no control; it is passed over, and the index returned still counts it.
    const Ref<IPlaybackControl> control = engine->GetPlaybackControl(i);
    if (control && control->GetObjectID() == sender) return i;
  }
  return -1;
}

void TCoreNotificationScriptPlugin::RegisterFunctions(IScriptHost& host) {
  // The timer is a member and is bound by bare address, without a counted reference, so the host
  // must not call these two procedures after the plug-in has been destroyed.
  host.AddMethod("procedure EnableTimer(iInterval: integer);",
                 bindNative<&TScriptTimer::EnableTimer>(&timer_));
  host.AddMethod("procedure DisableTimer;", bindNative<&TScriptTimer::DisableTimer>(&timer_));
}

void TCoreNotificationScriptPlugin::CallShutdown() {
  kpascal::ScriptProc* proc = BoundEvent("ONSHUTDOWN");
  // Two tests: the event must be in the table, and the script must have defined the procedure. The
  // call is made directly, as the shutdown event refuses all messages.
  if (proc && *proc) CallScriptProcValues(*proc, {});
}

void TCoreNotificationScriptPlugin::HandleMessage(const Ref<IBaseMessage>& message) {
  // The bound events run first, and ONTIMER is never among them. The timer then sees the same
  // message and can recognise a tick of its own. An exception from the first step keeps the timer
  // from seeing that message.
  TBaseNotificationScriptPlugin::HandleMessage(message);
  timer_.HandleTimer(*message, *onTimer_);
}

}  // namespace kes
