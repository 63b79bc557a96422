#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "core/messaging/SimpleThread.h"
#include "core/net/HttpClient.h"

namespace kes {

/// A fire-and-forget request waiting for a queued worker (HttpThread.cpp).
struct THTTPQueuedRequest;

/// Base of the fire-and-forget HTTP workers: one request in its own thread, which catches
/// everything and logs a failure once as "HTTP call failed: %s". The starter owns plain workers
/// (the destructor aborts and waits); every running worker of an instance is aborted and awaited
/// by AbortAndAwait, which the instance's Finalize calls, so no worker outlives the logger.
class THTTPThread {
 public:
  virtual ~THTTPThread();
  THTTPThread(const THTTPThread&) = delete;
  THTTPThread& operator=(const THTTPThread&) = delete;

  /// The reply body once the request succeeded, else empty. Any thread.
  std::string GetResult();
  const std::string& GetURL() const noexcept { return url_; }
  /// Waits for the request to end.
  void WaitFor();
  /// Ends the request early (silently).
  void Abort() noexcept { client_.Abort(); }

  /// Drops the waiting queued requests of `instance`, aborts every running worker made for it
  /// and waits up to `timeoutMs` for them to end; true when none is left running.
  static bool AbortAndAwait(const IInstanceData* instance, int timeoutMs);

  /// Fire-and-forget requests with a bound on their threads (the scripts' asynchronous calls,
  /// which a loop may make without end): at most kMaxQueuedWorkers of them run at once in the
  /// process, further ones wait in order for a free worker and none is dropped. A backlog above
  /// kBacklogWarning is logged once (lcWarning) until it has drained. The workers free themselves.
  static void StartQueuedGet(Ref<IInstanceData> instance, std::string url);
  static void StartQueuedPost(Ref<IInstanceData> instance, std::string url, THTTPFields fields);
  static constexpr std::size_t kMaxQueuedWorkers = 32;
  static constexpr std::size_t kBacklogWarning = 1000;

 protected:
  THTTPThread(Ref<IInstanceData> instance, std::string url, const char* className);
  /// Starts the thread; the most derived constructor calls it last. A queued worker hands its
  /// slot to the next waiting request when it ends.
  void Start(bool freeOnEnd, bool queued = false);
  /// The request; runs in the worker thread.
  virtual std::string Perform(TIdHTTPEx& client) = 0;

 private:
  void Run();
  static void Enqueue(THTTPQueuedRequest request);
  static void Launch(THTTPQueuedRequest request);

  Ref<IInstanceData> instance_;
  std::string url_;
  std::string className_;
  TIdHTTPEx client_;
  std::mutex mutex_;
  std::string result_;
  bool freeOnEnd_ = false;
  bool queued_ = false;
  std::unique_ptr<TSimpleThread> thread_;
};

/// A GET of URL; owned by its starter.
class THTTPGetThread : public THTTPThread {
 public:
  THTTPGetThread(Ref<IInstanceData> instance, std::string url);

 protected:
  THTTPGetThread(Ref<IInstanceData> instance, std::string url, const char* className);
  std::string Perform(TIdHTTPEx& client) override;
};

/// A GET of URL that frees itself when it ends; made only through Start. Nobody holds it.
class THTTPAutoFreeGetThread final : public THTTPGetThread {
 public:
  static void Start(Ref<IInstanceData> instance, std::string url);

 private:
  friend class THTTPThread;
  THTTPAutoFreeGetThread(Ref<IInstanceData> instance, std::string url);
};

/// A form POST of Fields (copied at creation) to URL; owned by its starter, or freeing itself
/// when made through StartAutoFree.
class THTTPPostThread final : public THTTPThread {
 public:
  THTTPPostThread(Ref<IInstanceData> instance, std::string url, THTTPFields fields);
  static void StartAutoFree(Ref<IInstanceData> instance, std::string url, THTTPFields fields);

 protected:
  std::string Perform(TIdHTTPEx& client) override;

 private:
  friend class THTTPThread;
  THTTPPostThread(Ref<IInstanceData> instance, std::string url, THTTPFields fields, bool freeOnEnd,
                  bool queued = false);
  THTTPFields fields_;
};

}  // namespace kes
