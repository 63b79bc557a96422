#include "core/net/HttpThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/i18n/Translation.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/ILogger.h"
#include "core/tools/URLTools.h"

namespace kes {

struct THTTPQueuedRequest {
  Ref<IInstanceData> instance;
  std::string url;
  bool post = false;
  THTTPFields fields;
};

namespace {

/// The running workers per instance: Finalize aborts them and waits until the last is gone.
/// Also the queued requests: how many queued workers run, and those that wait for one.
struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  std::multimap<const IInstanceData*, THTTPThread*> running;
  std::size_t queuedRunning = 0;
  std::deque<THTTPQueuedRequest> backlog;
  bool backlogWarned = false;
  /// Instances in AbortAndAwait: a worker that starts for one of them now is aborted at once.
  std::multiset<const IInstanceData*> aborting;
};

void LogFor(const Ref<IInstanceData>& instance, TLogCategory category, const std::string& text) {
  try {
    if (instance)
      if (Ref<ILogger> logger = instance->GetLogger()) logger->SystemLog(category, text);
  } catch (...) {  // the callers run in thread bodies, where nothing may leave
  }
}

Registry& Workers() {
  static Registry* registry = new Registry;  // never freed: workers may end after static cleanup
  return *registry;
}

}  // namespace

THTTPThread::THTTPThread(Ref<IInstanceData> instance, std::string url, const char* className)
    : instance_(std::move(instance)), url_(std::move(url)), className_(className), client_(instance_) {}

THTTPThread::~THTTPThread() {
  if (freeOnEnd_) return;  // deleted by its own thread, after Run
  client_.Abort();
  thread_.reset();  // waits for the body
}

void THTTPThread::Start(bool freeOnEnd, bool queued) {
  freeOnEnd_ = freeOnEnd;
  queued_ = queued;
  {
    std::lock_guard lock(Workers().mutex);
    Workers().running.emplace(instance_.get(), this);
    if (Workers().aborting.count(instance_.get()) != 0) client_.Abort();
  }
  thread_ = std::make_unique<TSimpleThread>(true, [this](TThreadContext&) { Run(); });
  thread_->SetName(className_);
  thread_->Start();
}

void THTTPThread::Run() {
  try {
    std::string body = Perform(client_);
    std::lock_guard lock(mutex_);
    result_ = std::move(body);
  } catch (const EHTTPAborted&) {
  } catch (const std::exception& e) {
    try {
      LogFor(instance_, lcError, TrFormat("HTTP call failed: %s", {MaskURLSecrets(e.what(), url_)}));
    } catch (...) {  // nothing may leave the thread body
    }
  } catch (...) {
  }
  if (queued_) {
    // The slot goes to the next waiting request, which counts as running before this worker
    // leaves the registry, so AbortAndAwait never sees a gap between the two.
    std::optional<THTTPQueuedRequest> next;
    {
      std::lock_guard lock(Workers().mutex);
      Registry& registry = Workers();
      if (!registry.backlog.empty()) {
        next = std::move(registry.backlog.front());
        registry.backlog.pop_front();
      } else {
        --registry.queuedRunning;
      }
      if (registry.backlog.empty()) registry.backlogWarned = false;
    }
    if (next) {
      try {
        Launch(std::move(*next));
      } catch (...) {  // no thread to be had: the slot is free again
        std::lock_guard lock(Workers().mutex);
        --Workers().queuedRunning;
      }
    }
  }
  const IInstanceData* key = instance_.get();
  const bool freeOnEnd = freeOnEnd_;
  {
    std::lock_guard lock(Workers().mutex);
    auto [first, last] = Workers().running.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second == this) {
        Workers().running.erase(it);
        break;
      }
    }
    // The instance reference goes while the registry still counts the worker, so that a
    // finished Finalize never sees the instance outlived by one of its workers.
    if (freeOnEnd) instance_ = nullptr;
  }
  Workers().ended.notify_all();
  if (freeOnEnd) delete this;  // TSimpleThread detaches when freed from its own thread
}

std::string THTTPThread::GetResult() {
  std::lock_guard lock(mutex_);
  return result_;
}

void THTTPThread::WaitFor() {
  if (thread_) thread_->WaitFor();
}

bool THTTPThread::AbortAndAwait(const IInstanceData* instance, int timeoutMs) {
  Registry& registry = Workers();
  std::vector<THTTPQueuedRequest> dropped;  // their instance references go outside the lock
  bool done = false;
  {
    std::unique_lock lock(registry.mutex);
    for (auto it = registry.backlog.begin(); it != registry.backlog.end();) {
      if (it->instance.get() == instance) {
        dropped.push_back(std::move(*it));
        it = registry.backlog.erase(it);
      } else {
        ++it;
      }
    }
    const auto marker = registry.aborting.insert(instance);
    auto [first, last] = registry.running.equal_range(instance);
    for (auto it = first; it != last; ++it)
      it->second->Abort();
    done = registry.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return registry.running.count(instance) == 0; });
    registry.aborting.erase(marker);
  }
  return done;
}

void THTTPThread::StartQueuedGet(Ref<IInstanceData> instance, std::string url) {
  Enqueue(THTTPQueuedRequest{std::move(instance), std::move(url), false, {}});
}

void THTTPThread::StartQueuedPost(Ref<IInstanceData> instance, std::string url, THTTPFields fields) {
  Enqueue(THTTPQueuedRequest{std::move(instance), std::move(url), true, std::move(fields)});
}

void THTTPThread::Enqueue(THTTPQueuedRequest request) {
  Registry& registry = Workers();
  {
    std::unique_lock lock(registry.mutex);
    if (registry.queuedRunning >= kMaxQueuedWorkers) {
      registry.backlog.push_back(std::move(request));
      Ref<IInstanceData> warnTo;
      if (registry.backlog.size() > kBacklogWarning && !registry.backlogWarned) {
        registry.backlogWarned = true;
        warnTo = registry.backlog.back().instance;
      }
      lock.unlock();
      if (warnTo)
        LogFor(warnTo, lcWarning,
               TrFormat("More than %s HTTP requests are waiting for a free worker",
                        {std::to_string(kBacklogWarning)}));
      return;
    }
    ++registry.queuedRunning;
  }
  try {
    Launch(std::move(request));
  } catch (...) {
    std::lock_guard lock(registry.mutex);
    --registry.queuedRunning;
    throw;
  }
}

void THTTPThread::Launch(THTTPQueuedRequest request) {
  if (request.post) {
    new THTTPPostThread(std::move(request.instance), std::move(request.url), std::move(request.fields), true,
                        true);
    return;
  }
  auto* thread = new THTTPAutoFreeGetThread(std::move(request.instance), std::move(request.url));
  thread->THTTPThread::Start(true, true);
}

THTTPGetThread::THTTPGetThread(Ref<IInstanceData> instance, std::string url)
    : THTTPThread(std::move(instance), std::move(url), "THTTPGetThread") {
  Start(false);
}

THTTPGetThread::THTTPGetThread(Ref<IInstanceData> instance, std::string url, const char* className)
    : THTTPThread(std::move(instance), std::move(url), className) {}

std::string THTTPGetThread::Perform(TIdHTTPEx& client) {
  return client.Get(GetURL());
}

THTTPAutoFreeGetThread::THTTPAutoFreeGetThread(Ref<IInstanceData> instance, std::string url)
    : THTTPGetThread(std::move(instance), std::move(url), "THTTPAutoFreeGetThread") {}

void THTTPAutoFreeGetThread::Start(Ref<IInstanceData> instance, std::string url) {
  auto* thread = new THTTPAutoFreeGetThread(std::move(instance), std::move(url));
  thread->THTTPThread::Start(true);
}

THTTPPostThread::THTTPPostThread(Ref<IInstanceData> instance, std::string url, THTTPFields fields)
    : THTTPPostThread(std::move(instance), std::move(url), std::move(fields), false) {}

THTTPPostThread::THTTPPostThread(Ref<IInstanceData> instance, std::string url, THTTPFields fields,
                                 bool freeOnEnd, bool queued)
    : THTTPThread(std::move(instance), std::move(url), "THTTPPostThread"), fields_(std::move(fields)) {
  Start(freeOnEnd, queued);
}

void THTTPPostThread::StartAutoFree(Ref<IInstanceData> instance, std::string url, THTTPFields fields) {
  new THTTPPostThread(std::move(instance), std::move(url), std::move(fields), true);
}

std::string THTTPPostThread::Perform(TIdHTTPEx& client) {
  return client.Post(GetURL(), fields_);
}

}  // namespace kes
