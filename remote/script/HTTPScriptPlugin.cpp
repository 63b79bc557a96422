/*
 * Gives scripts blocking and queued HTTP requests. The script's text is first turned into a URL
 * the client accepts and, for a post, into a field list; the blocking pair then runs a client on
 * the calling thread, while the async pair passes the prepared values to THTTPThread. A blocking
 * native is registered through StoppableNative, which keeps the running program in a thread-local
 * pointer. ScriptStopCheck reads that pointer to build the client's stop check, and
 * RaiseIfScriptStopped reads it again when the client aborts.
 */
#include "remote/script/HTTPScriptPlugin.h"

#include <chrono>
#include <cstdio>

#include "core/net/HttpThread.h"
#include "platform/pascal/Runtime.h"

namespace kes {

namespace {

// The program running the current StoppableNative on this thread.
thread_local kpascal::Executable* tCallingProgram = nullptr;

// Whether a byte may stand in the path or query of a URL as it is.
bool StaysInURL(unsigned char c) {
  // Bytes from 80 up are refused too, so a UTF-8 character is encoded byte by byte.
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    // "%" ends up here, so "%20" in a script's URL does not turn into "%2520".
    default:
      return true;
  }
}

std::string EncodeURLPart(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (const char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    if (StaysInURL(c)) {
      out += ch;
    } else {
      char hex[4];
      // c is unsigned, so byte C3 prints as "%C3"; a negative char would be widened to FFFFFFC3
      // and cut short by the buffer.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

std::string PrepareScriptURL(const std::string& url) {
  std::string_view rest(url);
  std::string fragment;
  // Cut off first, so that a "/" or "?" behind the "#" is not taken for the start of the path.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = std::string(rest.substr(hash));
    rest = rest.substr(0, hash);
  }
  std::string head;  // scheme and authority, kept as written
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    const std::size_t pathStart = rest.find_first_of("/?", scheme + 3);
    const std::size_t split = pathStart == std::string_view::npos ? rest.size() : pathStart;
    head = std::string(rest.substr(0, split));
    rest = rest.substr(split);
  }
  return head + EncodeURLPart(rest) + fragment;
}

THTTPFields ScriptFormFields(const std::string& data) {
  THTTPFields fields;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find_first_of("\r\n", start);
    const std::string line = data.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t equals = line.find('=');
    // A line without "=" becomes a name with an empty value; a blank line gives a field with both
    // parts empty.
    if (equals == std::string::npos)
      fields.emplace_back(line, std::string());
    else
      fields.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    if (end == std::string::npos) break;
    // Steps over the LF of a CR LF pair, which would otherwise count as a blank line of its own.
    if (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return fields;
}

ScriptNative StoppableNative(ScriptNative native) {
  native.fn = [inner = std::move(native.fn)](kpascal::CallFrame& f) {
    // Remembered and put back on both ways out, so a native called inside another leaves the outer
    // program in place.
    kpascal::Executable* const outer = tCallingProgram;
    tCallingProgram = &f.Owner();
    try {
      inner(f);
    } catch (...) {
      tCallingProgram = outer;
      throw;
    }
    tCallingProgram = outer;
  };
  return native;
}

std::function<bool()> ScriptStopCheck() {
  kpascal::Executable* const program = tCallingProgram;
  if (program == nullptr) return {};
  // Holds a plain pointer, so the check must not be used after the program is gone.
  return [program] { return program->StopRequested(); };
}

void RaiseIfScriptStopped() {
  if (tCallingProgram != nullptr && tCallingProgram->StopRequested())
    tCallingProgram->Wait(std::chrono::milliseconds(0));
}

void THTTPScriptPlugin::RegisterFunctions(IScriptHost& host) {
  const Ref<THTTPScriptPlugin> self(this);
  // Only the two functions that wait for an answer are wrapped.
  host.AddMethod("function HTTPGet(iURL: string): string;",
                 StoppableNative(bindNative<&THTTPScriptPlugin::HTTPGet>(self)));
  host.AddMethod("procedure HTTPGetAsync(iURL: string);", bindNative<&THTTPScriptPlugin::HTTPGetAsync>(self));
  host.AddMethod("function HTTPPost(iURL: string; iData: string): string;",
                 StoppableNative(bindNative<&THTTPScriptPlugin::HTTPPost>(self)));
  host.AddMethod("procedure HTTPPostAsync(iURL: string; iData: string);",
                 bindNative<&THTTPScriptPlugin::HTTPPostAsync>(self));
}

std::string THTTPScriptPlugin::HTTPGet(const std::string& iURL) {
  TIdHTTPEx client(Instance());
  client.SetStopCheck(ScriptStopCheck());
  try {
    return client.Get(PrepareScriptURL(iURL));
  } catch (const EHTTPAborted&) {
    // Throws if the script was stopped; the rethrow below is reached only for an abort with
    // another cause.
    RaiseIfScriptStopped();
    throw;
  }
}

void THTTPScriptPlugin::HTTPGetAsync(const std::string& iURL) {
  THTTPThread::StartQueuedGet(Instance(), PrepareScriptURL(iURL));
}

std::string THTTPScriptPlugin::HTTPPost(const std::string& iURL, const std::string& iData) {
  TIdHTTPEx client(Instance());
  client.SetStopCheck(ScriptStopCheck());
  try {
    return client.Post(PrepareScriptURL(iURL), ScriptFormFields(iData));
  } catch (const EHTTPAborted&) {
    RaiseIfScriptStopped();
    throw;
  }
}

void THTTPScriptPlugin::HTTPPostAsync(const std::string& iURL, const std::string& iData) {
  THTTPThread::StartQueuedPost(Instance(), PrepareScriptURL(iURL), ScriptFormFields(iData));
}

}  // namespace kes
