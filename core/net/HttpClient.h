#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/object/Interface.h"

namespace kes {

struct IInstanceData;

/// Any failure of an HTTP request (connection, time-out, status 400 or above). The text shows
/// the URL with its password masked.
KES_EXCEPTION(EHTTPError, Exception)
/// The request was aborted by its owner (shutdown): the silent kind, never reported.
KES_EXCEPTION(EHTTPAborted, EHTTPError)

/// Name=value pairs of a form body, in order.
using THTTPFields = std::vector<std::pair<std::string, std::string>>;

/// The system's one HTTP client (libcurl): the configured time-out, counted as "no byte for
/// that long", also bounds connecting; URL credentials go as Basic only to a server that asks;
/// redirects are not followed; a status of 400 or above raises. One request at a time, in the
/// calling thread; Abort may be called from any thread.
class TIdHTTPEx {
 public:
  /// Without an instance the time-out is 10000 ms, else Kestrova/Options/HTTPTimeout.
  explicit TIdHTTPEx(const Ref<IInstanceData>& instance = nullptr);
  explicit TIdHTTPEx(std::int32_t timeoutMs);
  ~TIdHTTPEx();
  TIdHTTPEx(const TIdHTTPEx&) = delete;
  TIdHTTPEx& operator=(const TIdHTTPEx&) = delete;

  static constexpr std::int32_t kDefaultTimeoutMs = 10000;
  /// Kestrova/Options/HTTPTimeout of the instance, 10000 without one or for a value below 1.
  static std::int32_t ConfiguredTimeout(const Ref<IInstanceData>& instance);

  std::int32_t GetTimeout() const noexcept { return timeoutMs_; }
  /// The reply body of a GET.
  std::string Get(const std::string& url);
  /// The reply body of a POST of `fields` as "application/x-www-form-urlencoded".
  std::string Post(const std::string& url, const THTTPFields& fields);
  /// The status of the last reply (0 before any).
  std::int32_t GetResponseCode() const noexcept { return responseCode_; }
  /// The body of the last reply whose status raised (empty after any other request): the
  /// server's own words for the failure, outside input.
  const std::string& GetErrorBody() const noexcept { return errorBody_; }
  /// Ends the running request (and every later one) with EHTTPAborted; any thread.
  void Abort() noexcept { aborted_.store(true, std::memory_order_release); }
  /// A question the transfer asks while it waits (libcurl's progress callback, at least every
  /// 50 ms): true ends the request with EHTTPAborted, as Abort does. Set before a request, in
  /// the requesting thread; it runs in that thread. Scripts end their waiting calls with it.
  void SetStopCheck(std::function<bool()> stop) { stop_ = std::move(stop); }

 private:
  std::string Perform(const std::string& url, const std::string* body);

  std::int32_t timeoutMs_;
  std::int32_t responseCode_ = 0;
  std::string errorBody_;
  std::atomic<bool> aborted_{false};
  std::function<bool()> stop_;
};

/// Encodes `fields` as an "application/x-www-form-urlencoded" body.
std::string EncodeFormFields(const THTTPFields& fields);

}  // namespace kes
