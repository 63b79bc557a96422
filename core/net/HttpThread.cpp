#include "core/net/HttpThread.h"

#include <chrono>
#include <condition_variable>
#include <map>

#include "core/i18n/Translation.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/ILogger.h"
#include "core/tools/URLTools.h"

namespace kes {

namespace {

/// The running workers per instance: Finalize aborts them and waits until the last is gone.
struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  std::multimap<const IInstanceData*, THTTPThread*> running;
};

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

void THTTPThread::Start(bool freeOnEnd) {
  freeOnEnd_ = freeOnEnd;
  {
    std::lock_guard lock(Workers().mutex);
    Workers().running.emplace(instance_.get(), this);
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
      if (instance_)
        if (Ref<ILogger> logger = instance_->GetLogger())
          logger->SystemLog(lcError, TrFormat("HTTP call failed: %s", {MaskURLSecrets(e.what(), url_)}));
    } catch (...) {  // nothing may leave the thread body
    }
  } catch (...) {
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
  std::unique_lock lock(registry.mutex);
  auto [first, last] = registry.running.equal_range(instance);
  for (auto it = first; it != last; ++it)
    it->second->Abort();
  return registry.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return registry.running.count(instance) == 0; });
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
                                 bool freeOnEnd)
    : THTTPThread(std::move(instance), std::move(url), "THTTPPostThread"), fields_(std::move(fields)) {
  Start(freeOnEnd);
}

void THTTPPostThread::StartAutoFree(Ref<IInstanceData> instance, std::string url, THTTPFields fields) {
  new THTTPPostThread(std::move(instance), std::move(url), std::move(fields), true);
}

std::string THTTPPostThread::Perform(TIdHTTPEx& client) {
  return client.Post(GetURL(), fields_);
}

}  // namespace kes
