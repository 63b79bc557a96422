/*
 * Runs one blocking HTTP request at a time on libcurl's multi interface. Get and Post both end in
 * Perform, which sets up a fresh easy handle and loops until curl reports the end, the owner
 * aborts, the stop check says so or no byte has moved for the time-out. The curl callbacks and the
 * loop share one Transfer on Perform's stack, all in the requesting thread; only the abort flag is
 * meant to be set from elsewhere. The outcome becomes the reply body or an exception.
 */
#include "core/net/HttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "core/i18n/Translation.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IInstanceData.h"
#include "core/tools/URLTools.h"

namespace kes {

namespace {

using Clock = std::chrono::steady_clock;

// Every path that reaches curl comes through here first, the free function EncodeFormFields
// included, and call_once lets several threads arrive together.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

/// What the transfer callbacks share with the loop: the body and when the last byte moved.
struct Transfer {
  std::string body;
  // Starts at construction, so the time spent connecting counts as idle time too.
  Clock::time_point lastByte = Clock::now();
  curl_off_t seen = 0;  // bytes moved either way, as the progress callback last saw them
  std::chrono::milliseconds idle{0};
  bool idleExpired = false;
  const std::atomic<bool>* aborted = nullptr;
  const std::function<bool()>* stop = nullptr;
  bool stopped = false;
  /// The owner's abort or the caller's stop check; remembered, so the loop ends too.
  bool Ended() {
    if (!stopped && (aborted->load(std::memory_order_acquire) || (*stop && (*stop)()))) stopped = true;
    return stopped;
  }
};

// Returning any other count than the one received would make curl fail the transfer with a write
// error.
std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * count);
  t->lastByte = Clock::now();
  return size * count;
}

// A non-zero return makes curl end the transfer. Only a changed byte total restarts the idle
// clock: with a time-out of 10000 ms, a server that sends something every 9 s never expires,
// however long the whole reply takes.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->Ended()) return 1;
  const auto now = Clock::now();
  if (dlnow + ulnow != t->seen) {
    t->seen = dlnow + ulnow;
    t->lastByte = now;
  } else if (now - t->lastByte >= t->idle) {
    t->idleExpired = true;
    return 1;
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

TIdHTTPEx::TIdHTTPEx(const Ref<IInstanceData>& instance) : timeoutMs_(ConfiguredTimeout(instance)) {
  GlobalInit();
}

// Zero or less falls back to the default, because an idle limit of 0 would already be reached at
// the first check.
TIdHTTPEx::TIdHTTPEx(std::int32_t timeoutMs) : timeoutMs_(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs) {
  GlobalInit();
}

TIdHTTPEx::~TIdHTTPEx() = default;

std::int32_t TIdHTTPEx::ConfiguredTimeout(const Ref<IInstanceData>& instance) {
  if (!instance) return kDefaultTimeoutMs;
  Ref<IConfiguration> config = instance->GetConfig();
  if (!config) return kDefaultTimeoutMs;
  const std::int32_t value = config->ReadInteger(ccMain, "Options", "HTTPTimeout", kDefaultTimeoutMs);
  return value > 0 ? value : kDefaultTimeoutMs;
}

std::string TIdHTTPEx::Get(const std::string& url) {
  return Perform(url, nullptr);
}

std::string TIdHTTPEx::Post(const std::string& url, const THTTPFields& fields) {
  const std::string body = EncodeFormFields(fields);
  return Perform(url, &body);
}

std::string TIdHTTPEx::Perform(const std::string& url, const std::string* body) {
  // Reset before anything can raise, so a request that fails without a reply leaves code 0 and no
  // error body from the one before.
  responseCode_ = 0;
  errorBody_.clear();
  const std::string shown = MaskURLUserInfo(url);
  // The abort flag is never cleared, so after Abort each later request ends here before a handle
  // is made.
  if (aborted_.load(std::memory_order_acquire) || (stop_ && stop_()))
    throw EHTTPAborted(TrFormat("Request aborted: %s", {shown}));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw EHTTPError(TrFormat("Cannot create an HTTP request for %s", {shown}));
  Transfer transfer;
  transfer.idle = std::chrono::milliseconds(timeoutMs_);
  transfer.aborted = &aborted_;
  transfer.stop = &stop_;
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  // Keeps curl from using signals for its time-outs, which is needed when requests run in several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // The credentials of the URL go out only when the server asks for Basic authentication.
  curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_ONLY));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs_));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // Curl calls the progress function only when this option is 0.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  if (body) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The explicit size keeps curl from measuring the body with strlen. Curl doesn't copy the
    // POSTFIELDS data, so the string in Post must live until Perform returns.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_multi_add_handle(multi.get(), e);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    bool done = false;
    // The transfer's own result arrives only through these messages; curl_multi_perform reports
    // just the state of the multi handle.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    // The progress callback runs on every pass, so a short poll makes the idle time exact.
    curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    if (transfer.Ended() || Clock::now() - transfer.lastByte >= transfer.idle) {
      // A stalled connect or read still ends on time when curl calls back less often.
      transfer.idleExpired = !transfer.stopped;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), e);
  // Abort is tested first, then the time-out, then curl's result: both of the former can surface
  // as the same callback error, and only the flags tell them apart.
  if (transfer.stopped || aborted_.load(std::memory_order_acquire))
    throw EHTTPAborted(TrFormat("Request aborted: %s", {shown}));
  if (transfer.idleExpired)
    throw EHTTPError(TrFormat("Read timed out after %s ms: %s", {std::to_string(timeoutMs_), shown}));
  if (result != CURLE_OK) {
    // The buffer holds curl's detailed text when it wrote one; otherwise the generic text of the
    // code serves.
    const std::string text = errorText[0] ? errorText : curl_easy_strerror(result);
    throw EHTTPError(MaskURLSecrets(TrFormat("HTTP request to %s failed: %s", {shown, text}), url));
  }
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  responseCode_ = static_cast<std::int32_t>(code);
  // Redirects aren't followed, so a 302 passes this test and its own body is returned like that of
  // a 200.
  if (code >= 400) {
    errorBody_ = std::move(transfer.body);
    throw EHTTPError(TrFormat("HTTP error %s from %s", {std::to_string(code), shown}));
  }
  return std::move(transfer.body);
}

std::string EncodeFormFields(const THTTPFields& fields) {
  GlobalInit();
  auto escape = [](const std::string& text) {
    // Names and values are escaped separately, so a '&' or '=' inside one can't be read as a
    // separator: the pair a, "1&2" gives "a=1%262". An empty text passes length 0, for which curl
    // takes strlen, again 0.
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped) throw EHTTPError("Out of memory");
    std::string out(escaped);
    curl_free(escaped);
    return out;
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += escape(name);
    out += '=';
    out += escape(value);
  }
  return out;
}

}  // namespace kes
