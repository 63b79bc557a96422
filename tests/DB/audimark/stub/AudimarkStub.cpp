// A stand-in for a client library of the advertising-block service: the 18 functions of the
// contract over a scripted account, and control functions for the tests. Built twice, complete
// and without amReadBlock (AUDIMARK_STUB_NO_READBLOCK). Every function may be called from any
// thread; the state's lock is never held while the callback runs.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DB/audimark/AudimarkApi.h"
#include "tests/DB/audimark/stub/AudimarkStubControl.h"

namespace {

// A scripted radio of the account. amNewBlock copies it whole into the new block, so later script
// changes reach only blocks made afterwards.
struct Radio {
  std::int32_t id = 0;
  std::string name;
  std::string data;
  std::int32_t millisecs = 0;
  std::int32_t finalStatus = AUDIMARK_BLOCK_READY;
  // The number of amGetBlockStatus answers of "fetching" before finalStatus; a negative value
  // keeps the block fetching for good.
  std::int32_t zeroPolls = 0;
  // Used only while reportBytes is true. The separate flag leaves the whole range of values, -1
  // included, free to be reported.
  std::int32_t reportedBytes = -1;
  bool reportBytes = false;
};

// A block handed to the caller. It owns its copy of the radio, so removing the radio from the
// account leaves the block usable.
struct Block {
  Radio radio;
  std::int32_t zeroPollsLeft = 0;
};

struct Connection {
  audimark_callback callback = nullptr;
  void* user = nullptr;
  std::string loginUser;
  std::string password;
  // Counts down with each amGetStatus call; negative means the login never ends.
  std::int32_t pollsLeft = 0;
  bool loggingIn = false;
  // Its parity picks which of the two in-progress codes comes next. A second amSetCredentials on
  // the same handle does not set it back.
  std::int32_t answers = 0;
};

// The whole scripted account under one mutex. The 0x1000 and 0x100000 starting points keep
// connection and block handles in separate ranges and never zero.
struct State {
  std::mutex mutex;
  std::uint32_t acceptedVersion = AUDIMARK_INTERFACE_VERSION;
  std::string user = "user";
  std::string password = "secret";
  std::int32_t inProgress = 2;
  std::int32_t finalStatus = AUDIMARK_STATUS_CONNECTED;
  std::int32_t callbackInLogin = 1;
  std::int32_t callbackInDelete = 0;
  std::vector<Radio> radios;
  // For this and radioCount, -1 means that amGetRadioParams reports the real value.
  std::int32_t nameLength = -1;
  std::int32_t radioCount = -1;
  std::map<intptr_t, Connection> connections;
  intptr_t nextHandle = 0x1000;
  // The handle stubNotify calls back. It stays set after amDelete, and the notification then finds
  // no connection and calls nothing.
  intptr_t newest = 0;
  std::map<intptr_t, std::unique_ptr<Block>> blocks;
  intptr_t nextBlock = 0x100000;
  std::int32_t registerCount = 0;
  std::string lastRegisterText;
  std::int32_t lastRegisterRadio = 0;
  std::string lastUser;
  std::string lastPassword;

  std::condition_variable notifyDone;
  std::int32_t notifyRunning = 0;
  std::vector<std::thread> notifyThreads;

  // A std::thread destroyed while still joinable ends the process, so the threads are joined
  // before the members go.
  ~State() { JoinNotifications(); }
  // Takes the threads out under the lock but joins them without it, because each one needs the
  // lock in CallBack and again to report that it is done. Must not be called from a notification's
  // own callback, where the thread would join itself.
  void JoinNotifications() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex);
      threads.swap(notifyThreads);
    }
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
};

// Built on first use, so the state exists whichever exported function is called first.
State& S() {
  static State state;
  return state;
}

// Cuts the text to size - 1 bytes and terminates it: "secret" into a buffer of 4 gives "sec" and
// the zero. A null buffer or a size below 1 writes nothing; without that test, size - 1 could turn
// into a huge unsigned length.
void Copy(const std::string& text, char* buffer, std::int32_t size) {
  if (!buffer || size <= 0) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

/// Calls the connection's callback with `code` in this thread, without the state's lock.
void CallBack(intptr_t handle, std::int32_t code) {
  audimark_callback callback = nullptr;
  void* user = nullptr;
  {
    // The pointers are copied out so that the callback may itself call functions that take this
    // non-recursive mutex.
    std::lock_guard lock(S().mutex);
    auto it = S().connections.find(handle);
    if (it == S().connections.end()) return;
    callback = it->second.callback;
    user = it->second.user;
  }
  if (callback) callback(0, code, user);
}

}  // namespace

extern "C" {

uint32_t amGetLibVersion(void) {
  return AUDIMARK_INTERFACE_VERSION;
}

int32_t amNotifyMessage(intptr_t, int32_t) {
  return 0;
}

intptr_t amNew(void) {
  std::lock_guard lock(S().mutex);
  const intptr_t handle = S().nextHandle++;
  S().connections[handle] = Connection{};
  S().newest = handle;
  return handle;
}

int32_t amRequestLibVersion(intptr_t, uint32_t version) {
  std::lock_guard lock(S().mutex);
  // Only the low byte carries the answer: the high bytes are noise that a caller must ignore.
  return version == S().acceptedVersion ? 0x7F01 : 0x7F00;
}

// The callback runs before the erase, since CallBack looks the connection up by its handle. It
// therefore reaches the caller from inside amDelete, in the same thread.
void amDelete(intptr_t handle) {
  std::int32_t code = 0;
  {
    std::lock_guard lock(S().mutex);
    code = S().callbackInDelete;
  }
  if (code != 0) CallBack(handle, code);
  std::lock_guard lock(S().mutex);
  S().connections.erase(handle);
}

void amSetCredentials(intptr_t handle, const char* user, const char* password) {
  std::int32_t code = 0;
  {
    std::lock_guard lock(S().mutex);
    auto it = S().connections.find(handle);
    if (it == S().connections.end()) return;
    it->second.loginUser = user ? user : "";
    it->second.password = password ? password : "";
    // From here amGetStatus stops answering 99. The whole login state is set before the callback
    // runs, so a callback that asks for the status at once sees the new login.
    it->second.loggingIn = true;
    it->second.pollsLeft = S().inProgress;
    // Kept outside the connection, so stubLastCredentials can still read them after amDelete.
    S().lastUser = it->second.loginUser;
    S().lastPassword = it->second.password;
    code = S().callbackInLogin;
  }
  if (code != 0) CallBack(handle, code);
}

// For an unknown handle both buffers stay as they were.
void amGetCredentials(intptr_t handle, char* user, int32_t userSize, char* password, int32_t passwordSize) {
  std::lock_guard lock(S().mutex);
  auto it = S().connections.find(handle);
  if (it == S().connections.end()) return;
  Copy(it->second.loginUser, user, userSize);
  Copy(it->second.password, password, passwordSize);
}

// With pollsLeft 2 the first call answers LOGGING_IN, the second LOGGING_IN_AGAIN, and the third
// compares the credentials: a mismatch gives 3, a match the scripted finalStatus. An unknown
// handle, or one without amSetCredentials, gives 99.
int32_t amGetStatus(intptr_t handle) {
  std::lock_guard lock(S().mutex);
  auto it = S().connections.find(handle);
  if (it == S().connections.end() || !it->second.loggingIn) return 99;
  Connection& c = it->second;
  if (c.pollsLeft < 0 || c.pollsLeft > 0) {
    if (c.pollsLeft > 0) --c.pollsLeft;
    return (c.answers++ % 2 == 0) ? AUDIMARK_STATUS_LOGGING_IN : AUDIMARK_STATUS_LOGGING_IN_AGAIN;
  }
  if (c.loginUser != S().user || c.password != S().password) return 3;
  return S().finalStatus;
}

// The reported length has room for the terminating zero: for the names "Ab" and "Radio" it is 6.
// With no radios it is 1, and the count 0.
void amGetRadioParams(intptr_t, int32_t* nameLength, int32_t* radioCount) {
  std::lock_guard lock(S().mutex);
  std::int32_t longest = 0;
  for (const Radio& r : S().radios)
    longest = std::max(longest, static_cast<std::int32_t>(r.name.size()));
  if (nameLength) *nameLength = S().nameLength != -1 ? S().nameLength : longest + 1;
  if (radioCount)
    *radioCount = S().radioCount != -1 ? S().radioCount : static_cast<std::int32_t>(S().radios.size());
}

void amGetRadios(intptr_t, char** names, int32_t nameLength, int32_t* ids, int32_t radioCount) {
  std::lock_guard lock(S().mutex);
  // Never writes past the caller's arrays or reads past the radios; a negative count becomes 0.
  const auto n = std::min(static_cast<std::size_t>(std::max(radioCount, 0)), S().radios.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Radio& r = S().radios[i];
    if (ids) ids[i] = r.id;
    if (!names || !names[i] || nameLength <= 0) continue;
    // Fills the whole buffer: a name as long as the buffer comes without its terminating zero,
    // as a careless library would hand it.
    const std::size_t len = std::min(r.name.size(), static_cast<std::size_t>(nameLength));
    std::memcpy(names[i], r.name.data(), len);
    if (len < static_cast<std::size_t>(nameLength)) names[i][len] = '\0';
  }
}

void amSetCallback(intptr_t handle, audimark_callback callback, void* user, int32_t) {
  std::lock_guard lock(S().mutex);
  auto it = S().connections.find(handle);
  if (it == S().connections.end()) return;
  it->second.callback = callback;
  it->second.user = user;
}

// A radio ID the account does not have still gives a block, whose status is 4 from the first poll
// and whose data is empty. If several radios share an ID, the first one is taken.
intptr_t amNewBlock(intptr_t, int32_t radioID, int32_t) {
  std::lock_guard lock(S().mutex);
  auto block = std::make_unique<Block>();
  auto it =
      std::find_if(S().radios.begin(), S().radios.end(), [&](const Radio& r) { return r.id == radioID; });
  if (it == S().radios.end()) {
    block->radio.id = radioID;
    block->radio.finalStatus = 4;
  } else {
    block->radio = *it;
  }
  block->zeroPollsLeft = block->radio.zeroPolls;
  const intptr_t handle = S().nextBlock++;
  S().blocks[handle] = std::move(block);
  return handle;
}

void amDeleteBlock(intptr_t block) {
  std::lock_guard lock(S().mutex);
  S().blocks.erase(block);
}

// With zeroPolls 2, two calls answer "fetching" and the third answers finalStatus, as do the calls
// after it. An unknown or deleted block gives 9.
int32_t amGetBlockStatus(intptr_t block) {
  std::lock_guard lock(S().mutex);
  auto it = S().blocks.find(block);
  if (it == S().blocks.end()) return 9;
  Block& b = *it->second;
  if (b.zeroPollsLeft < 0) return AUDIMARK_BLOCK_FETCHING;
  if (b.zeroPollsLeft > 0) {
    --b.zeroPollsLeft;
    return AUDIMARK_BLOCK_FETCHING;
  }
  return b.radio.finalStatus;
}

#ifndef AUDIMARK_STUB_NO_READBLOCK
// Copies the smaller of the data and the buffer and adds no zero: 10 bytes into a buffer of 4 give
// the first 4, while 4 bytes into a buffer of 10 leave the last 6 untouched. A size set by
// stubSetReportedBytes plays no part here.
void amReadBlock(intptr_t block, void* buffer, int32_t size) {
  std::lock_guard lock(S().mutex);
  auto it = S().blocks.find(block);
  if (it == S().blocks.end() || !buffer || size <= 0) return;
  const std::string& data = it->second->radio.data;
  std::memcpy(buffer, data.data(), std::min(data.size(), static_cast<std::size_t>(size)));
}
#endif

// Only a live block counts as registered; a null text is kept as an empty one.
void amRegisterBlock(intptr_t block, const char* text) {
  std::lock_guard lock(S().mutex);
  auto it = S().blocks.find(block);
  if (it == S().blocks.end()) return;
  ++S().registerCount;
  S().lastRegisterText = text ? text : "";
  S().lastRegisterRadio = it->second->radio.id;
}

int32_t amGetBlockBytes(intptr_t block) {
  std::lock_guard lock(S().mutex);
  auto it = S().blocks.find(block);
  if (it == S().blocks.end()) return 0;
  const Radio& r = it->second->radio;
  return r.reportBytes ? r.reportedBytes : static_cast<int32_t>(r.data.size());
}

int32_t amGetBlockMillisecs(intptr_t block) {
  std::lock_guard lock(S().mutex);
  auto it = S().blocks.find(block);
  return it == S().blocks.end() ? 0 : it->second->radio.millisecs;
}

// Joins the notification threads before taking the lock they need to finish. Open connections and
// blocks stay, as do the handle counters, so the live counts carry over from one test to the next.
void stubReset(void) {
  S().JoinNotifications();
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.acceptedVersion = AUDIMARK_INTERFACE_VERSION;
  s.user = "user";
  s.password = "secret";
  s.inProgress = 2;
  s.finalStatus = AUDIMARK_STATUS_CONNECTED;
  s.callbackInLogin = 1;
  s.callbackInDelete = 0;
  s.radios.clear();
  s.nameLength = -1;
  s.radioCount = -1;
  s.registerCount = 0;
  s.lastRegisterText.clear();
  s.lastRegisterRadio = 0;
  s.lastUser.clear();
  s.lastPassword.clear();
}

void stubSetAcceptedVersion(uint32_t version) {
  std::lock_guard lock(S().mutex);
  S().acceptedVersion = version;
}

// Neither pointer may be null, as both are assigned to a std::string directly.
void stubSetAccount(const char* user, const char* password) {
  std::lock_guard lock(S().mutex);
  S().user = user;
  S().password = password;
}

void stubSetLogin(int32_t inProgress, int32_t finalStatus) {
  std::lock_guard lock(S().mutex);
  S().inProgress = inProgress;
  S().finalStatus = finalStatus;
}

void stubSetCallbackInLogin(int32_t code) {
  std::lock_guard lock(S().mutex);
  S().callbackInLogin = code;
}

void stubSetCallbackInDelete(int32_t code) {
  std::lock_guard lock(S().mutex);
  S().callbackInDelete = code;
}

void stubClearRadios(void) {
  std::lock_guard lock(S().mutex);
  S().radios.clear();
}

void stubAddRadio(int32_t id, const char* name) {
  std::lock_guard lock(S().mutex);
  Radio r;
  r.id = id;
  r.name = name;
  S().radios.push_back(std::move(r));
}

void stubRemoveRadio(int32_t id) {
  std::lock_guard lock(S().mutex);
  std::erase_if(S().radios, [&](const Radio& r) { return r.id == id; });
}

// The radio must have been added before, as an unknown ID changes nothing. The bytes are copied,
// so the caller's buffer may go afterwards; a negative size counts as 0.
void stubSetBlock(int32_t id, const void* data, int32_t size, int32_t millisecs, int32_t finalStatus,
                  int32_t zeroPolls) {
  std::lock_guard lock(S().mutex);
  for (Radio& r : S().radios) {
    if (r.id != id) continue;
    r.data.assign(static_cast<const char*>(data), static_cast<std::size_t>(std::max(size, 0)));
    r.millisecs = millisecs;
    r.finalStatus = finalStatus;
    r.zeroPolls = zeroPolls;
  }
}

void stubSetReportedBytes(int32_t id, int32_t bytes) {
  std::lock_guard lock(S().mutex);
  for (Radio& r : S().radios) {
    if (r.id != id) continue;
    r.reportBytes = true;
    r.reportedBytes = bytes;
  }
}

void stubSetRadioParams(int32_t nameLength, int32_t radioCount) {
  std::lock_guard lock(S().mutex);
  S().nameLength = nameLength;
  S().radioCount = radioCount;
}

// The handle is fixed at the time of the call, so a connection made later does not receive the
// code. The counter goes up before the thread exists, so a wait that follows cannot miss it. The
// new thread waits in CallBack until this function releases the lock.
void stubNotify(int32_t code) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  const intptr_t handle = s.newest;
  ++s.notifyRunning;
  s.notifyThreads.emplace_back([handle, code] {
    CallBack(handle, code);
    std::lock_guard done(S().mutex);
    --S().notifyRunning;
    S().notifyDone.notify_all();
  });
}

// The predicate also covers notifications that ended before the wait began. On a timeout the
// threads stay listed for a later join; on success the lock is released first and the join then
// waits for their real end.
int32_t stubWaitNotifications(int32_t timeoutMs) {
  State& s = S();
  {
    std::unique_lock lock(s.mutex);
    if (!s.notifyDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return s.notifyRunning == 0; }))
      return 0;
  }
  s.JoinNotifications();
  return 1;
}

int32_t stubRegisterCount(void) {
  std::lock_guard lock(S().mutex);
  return S().registerCount;
}

void stubLastRegisterText(char* buffer, int32_t size) {
  std::lock_guard lock(S().mutex);
  Copy(S().lastRegisterText, buffer, size);
}

int32_t stubLastRegisterRadio(void) {
  std::lock_guard lock(S().mutex);
  return S().lastRegisterRadio;
}

// Goes down only through amDeleteBlock, so a test can tell whether its blocks were given back.
int32_t stubLiveBlocks(void) {
  std::lock_guard lock(S().mutex);
  return static_cast<int32_t>(S().blocks.size());
}

int32_t stubLiveConnections(void) {
  std::lock_guard lock(S().mutex);
  return static_cast<int32_t>(S().connections.size());
}

void stubLastCredentials(char* user, char* password, int32_t size) {
  std::lock_guard lock(S().mutex);
  Copy(S().lastUser, user, size);
  Copy(S().lastPassword, password, size);
}

}  // extern "C"
