/*
 * Keeps the listener list, the auto-commit flag and the parameter slots behind the connection and
 * statement interfaces, and checks text settings before they are used. Flag and list changes take
 * the connection's mutex; NotifyListeners takes none itself and counts on its caller holding it.
 * Parameters go in through SetValue, which validates before storing, and come out through
 * ParameterValue, which refuses an unset slot. Bad input ends in an SqlError carrying an SQLSTATE,
 * except in ParseWhole, which answers false.
 */
#include "platform/sql/ConnectionBase.h"

#include <charconv>
#include <vector>

#include "platform/sql/SqlError.h"

namespace kes::sql {

namespace {

// Strips only spaces and tabs and raises only ASCII letters, so the result does not depend on the
// locale: " normal\t" becomes "NORMAL".
std::string UpperTrimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string CheckedSynchronousMode(std::string_view configured) {
  const std::string mode = UpperTrimmed(configured);
  for (const std::string_view allowed : {"OFF", "NORMAL", "FULL", "EXTRA", "0", "1", "2", "3"})
    if (mode == allowed) return mode;
  throw SqlError("Invalid synchronous mode \"" + std::string(configured) +
                     "\": expected OFF, NORMAL, FULL, EXTRA or 0 to 3",
                 0, "22023");
}

std::string SynchronousPragma(std::string_view configured) {
  return "PRAGMA synchronous=" + CheckedSynchronousMode(configured);
}

namespace detail {

void ConnectionBase::SetAutoCommit(bool autoCommit) {
  std::lock_guard lock(mutex_);
  autoCommit_ = autoCommit;
}

bool ConnectionBase::GetAutoCommit() const {
  std::lock_guard lock(mutex_);
  return autoCommit_;
}

int ConnectionBase::AddStatementListener(StatementListener listener) {
  std::lock_guard lock(mutex_);
  // Ids come from a counter, so removing a listener does not free its id for the next one.
  const int id = nextListenerId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ConnectionBase::RemoveStatementListener(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void ConnectionBase::NotifyListeners(std::string_view sql, bool prepared) {
  if (listeners_.empty()) return;
  // The events hold a view into this string, so it has to outlive the loop below.
  const std::string masked = RedactSecrets(sql);
  // A listener may remove itself or others; call a copy.
  std::vector<StatementListener> copy;
  copy.reserve(listeners_.size());
  for (const auto& entry : listeners_)
    copy.push_back(entry.second);
  // An exception leaves the loop at once, so later listeners do not hear of the statement. One
  // removed during the loop is still called this time, from the copy.
  for (const auto& listener : copy)
    listener(StatementEvent{masked, prepared});
}

void CheckUtf8Encoding(std::string_view encoding) {
  const std::string name = UpperTrimmed(encoding);
  if (name == "UTF8" || name == "UTF-8" || name == "UNICODE") return;
  throw SqlError("Client encoding \"" + std::string(encoding) +
                     "\" is not supported: strings are UTF-8 throughout, the connection stays on UTF8",
                 0, "22023");
}

void RaiseClosed(std::string_view sql, int nativeCode) {
  throw SqlError("The connection is closed", nativeCode, std::string(kSqlStateConnectionDoesNotExist),
                 std::string(sql));
}

void RaiseLost(std::string_view sql) {
  throw SqlError("The connection to the server was lost", -1, std::string(kSqlStateConnectionDoesNotExist),
                 std::string(sql), true);
}

int UrlSeconds(const std::optional<std::string>& text, int fallback, std::string_view key,
               const std::string& redactedUrl) {
  if (!text) return fallback;
  int value = 0;
  // The pointer check rejects trailing text: "30s" parses as 30 but stops at the "s". Empty text
  // fails through `ec`, and 0 or 3601 through the range.
  const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || ptr != text->data() + text->size() || value < 1 || value > 3600)
    throw SqlError(
        "Invalid " + std::string(key) + " in \"" + redactedUrl + "\": seconds from 1 to 3600 expected", 0,
        "22023");
  return value;
}

// On false, `out` may already have changed: "12.5" stores 12 and stops at the point.
bool ParseWhole(std::string_view text, std::int64_t& out) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseWhole(std::string_view text, double& out) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

void PreparedStatementBase::SetValue(int index, const Value& value) {
  if (index < 1 || index > GetParameterCount())
    throw SqlError("Parameter index " + std::to_string(index) + " is out of range (1.." +
                       std::to_string(GetParameterCount()) + ")",
                   nativeRangeCode_, "07009", sql_);
  if (const auto* t = std::get_if<Timestamp>(&value); t && !IsValid(*t))
    throw SqlError("Parameter " + std::to_string(index) + " is not a valid timestamp", nativeRangeCode_,
                   "22008", sql_);
  if (const auto* d = std::get_if<Date>(&value); d && !IsValid(*d))
    throw SqlError("Parameter " + std::to_string(index) + " is not a valid date", nativeRangeCode_, "22008",
                   sql_);
  // Runs before the store, so a throw here leaves the parameter's earlier value in place.
  CheckValue(index, value);
  parameters_[static_cast<std::size_t>(index - 1)] = value;
}

void PreparedStatementBase::ClearParameters() {
  // An emptied slot counts as not set, unlike one holding NULL, which is a value.
  for (auto& p : parameters_)
    p.reset();
}

// Takes a 0-based slot, while the message counts from 1: slot 0 is reported as parameter 1. The
// reference is good until that parameter is set again or cleared.
const Value& PreparedStatementBase::ParameterValue(std::size_t i) const {
  if (!parameters_[i])
    throw SqlError("Parameter " + std::to_string(i + 1) + " is not set", nativeRangeCode_, "07002", sql_);
  return *parameters_[i];
}

}  // namespace detail
}  // namespace kes::sql
