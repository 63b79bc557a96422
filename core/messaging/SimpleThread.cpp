#include "core/messaging/SimpleThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "core/messaging/GuiEventLoop.h"
#include "platform/os/CrashReporter.h"

namespace kes {

void TThreadContext::Terminate() noexcept {
  terminated_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  cv_.notify_all();
  signalCv_.notify_all();
}

void TThreadContext::WaitForSignal(int timeoutMs) {
  std::unique_lock lock(mutex_);
  if (Terminated()) return;
  if (!signalled_) {
    sleeping_ = true;
    signalCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                       [&] { return signalled_ || Terminated(); });
    sleeping_ = false;
  }
  signalled_ = false;
}

void TThreadContext::Signal() noexcept {
  std::lock_guard lock(mutex_);
  // A signal already pending is remembered once; only a sleeping thread needs waking, so a busy
  // worker costs its posters no wake-up call.
  if (signalled_) return;
  signalled_ = true;
  if (sleeping_) signalCv_.notify_one();
}

void TThreadContext::Synchronize(const std::function<void()>& fn) {
  IGuiEventLoop* loop = GuiEventLoop();
  if (!loop || loop->IsGuiThread()) {
    fn();
    return;
  }
  std::unique_lock lock(mutex_);
  syncFn_ = &fn;
  syncDone_ = false;
  syncError_ = nullptr;
  cv_.notify_all();  // a GUI thread waiting in the destructor serves it directly
  lock.unlock();
  // The posted call only runs the request when it is still pending; it keeps the context alive.
  loop->Post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->ServeSynchronize();
  });
  lock.lock();
  cv_.wait(lock, [&] { return syncDone_; });
  syncFn_ = nullptr;
  if (auto error = std::exchange(syncError_, nullptr)) std::rethrow_exception(error);
}

void TThreadContext::ServeSynchronize() {
  std::unique_lock lock(mutex_);
  if (!syncFn_ || syncDone_) return;
  const std::function<void()>* fn = syncFn_;
  syncFn_ = nullptr;
  lock.unlock();
  std::exception_ptr error;
  try {
    (*fn)();
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  syncError_ = error;
  syncDone_ = true;
  cv_.notify_all();
}

int NiceForPriority(TThreadPriority priority) noexcept {
  switch (priority) {
    case tpIdle:
      return 19;
    case tpLowest:
      return 2;
    case tpLower:
      return 1;
    case tpNormal:
      return 0;
    case tpHigher:
      return -1;
    case tpHighest:
      return -2;
    case tpTimeCritical:
      return -5;
  }
  return 0;
}

TSimpleThread::TSimpleThread(bool createSuspended, Body body) {
  thread_ = std::thread(&TSimpleThread::Run, context_, settings_, std::move(body));
  if (!createSuspended) Start();
}

TSimpleThread::~TSimpleThread() {
  context_->Terminate();
  context_->Signal();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Freed from inside its own body: the body sees Terminated() and ends by itself.
    thread_.detach();
    return;
  }
  Start();  // a suspended thread must run to see that it is terminated
  WaitFor();
}

void TSimpleThread::Start() {
  std::lock_guard lock(context_->mutex_);
  context_->started_ = true;
  context_->cv_.notify_all();
}

void TSimpleThread::WaitFor() {
  IGuiEventLoop* loop = GuiEventLoop();
  if (loop && loop->IsGuiThread()) {
    // Serve the thread's Synchronize requests while waiting, or it could never end.
    std::unique_lock lock(context_->mutex_);
    while (!context_->finished_) {
      context_->cv_.wait(lock,
                         [&] { return context_->finished_ || (context_->syncFn_ && !context_->syncDone_); });
      if (!context_->finished_) {
        lock.unlock();
        context_->ServeSynchronize();
        lock.lock();
      }
    }
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TSimpleThread::SetName(std::string fullName) {
  std::lock_guard lock(settings_->mutex);
  settings_->name = std::move(fullName);
  if (settings_->tid != 0) Apply(*settings_);
}

void TSimpleThread::SetPriority(TThreadPriority priority) {
  std::lock_guard lock(settings_->mutex);
  settings_->priority = priority;
  if (settings_->tid != 0) Apply(*settings_);
}

void TSimpleThread::Apply(Settings& s) {
  if (!s.name.empty()) {
    ThreadRegistry::Register(s.tid, s.name);
    if (s.tid == ThreadRegistry::CurrentTid()) {
      pthread_setname_np(pthread_self(), s.name.substr(0, 15).c_str());
    } else {
      // Another thread's name is set through procfs; failure only costs the short name.
      if (FILE* f = std::fopen(("/proc/self/task/" + std::to_string(s.tid) + "/comm").c_str(), "w")) {
        std::fputs(s.name.substr(0, 15).c_str(), f);
        std::fclose(f);
      }
    }
  }
  // Per-thread nice value; raising priority may be refused without privileges.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(s.tid), NiceForPriority(s.priority));
}

void TSimpleThread::Run(std::shared_ptr<TThreadContext> context, std::shared_ptr<Settings> settings,
                        Body body) {
  {
    std::unique_lock lock(context->mutex_);
    context->cv_.wait(lock, [&] { return context->started_; });
  }
  const int tid = ThreadRegistry::CurrentTid();
  {
    std::lock_guard lock(settings->mutex);
    settings->tid = tid;
    Apply(*settings);
  }
  if (!context->Terminated()) {
    try {
      body(*context);
    } catch (...) {
      // A thread body must not end the process; its owner logs failures inside the body.
    }
  }
  ThreadRegistry::Unregister(tid);
  std::lock_guard lock(context->mutex_);
  context->finished_ = true;
  context->cv_.notify_all();
}

namespace {
// Never destroyed: a detached thread may unregister itself while the process exits.
std::mutex& RegistryMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::map<int, std::string>& Names() {
  static auto* names = new std::map<int, std::string>;
  return *names;
}
}  // namespace

void ThreadRegistry::Register(int tid, std::string name) {
  std::lock_guard lock(RegistryMutex());
  // Crash reports read their own lock-free copy of the name.
  os::ForgetThreadName(tid);
  os::NoteThreadName(tid, name);
  Names()[tid] = std::move(name);
}

void ThreadRegistry::Unregister(int tid) {
  std::lock_guard lock(RegistryMutex());
  os::ForgetThreadName(tid);
  Names().erase(tid);
}

std::string ThreadRegistry::Name(int tid) {
  std::lock_guard lock(RegistryMutex());
  auto it = Names().find(tid);
  return it == Names().end() ? std::string() : it->second;
}

std::map<int, std::string> ThreadRegistry::All() {
  std::lock_guard lock(RegistryMutex());
  return Names();
}

int ThreadRegistry::CurrentTid() noexcept {
  return static_cast<int>(::syscall(SYS_gettid));
}

}  // namespace kes
