/*
 * Turns message patterns and collected messages into final text. Format fills a pattern's
 * placeholders, and FormatMessage puts kind, file name and position before the finished text.
 */
#include "platform/pascal/Messages.h"

namespace kpascal {

std::string Format(std::string_view pattern, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size()) {
      const char f = pattern[i + 1];
      if (f == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (f == 's' || f == 'd') {
        // The count moves on even when arguments run out. Inserted text is not scanned again, so a
        // percent sign in a name stays as it is.
        if (next < args.size()) out += args[next];
        ++next;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

const char* KindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error:
      return "Error";
    case MessageKind::Warning:
      return "Warning";
    case MessageKind::Hint:
      return "Hint";
  }
  return "Error";
}

std::string FormatMessage(const Message& message, const SourceSet& sources) {
  std::string out = "[";
  out += KindName(message.kind);
  out += "] ";
  // File 0 is written without a name, as is an id outside the source set.
  if (message.pos.file != 0 && message.pos.file < sources.Count()) out += sources.Get(message.pos.file).name;
  out += '(';
  out += std::to_string(message.pos.row);
  out += ':';
  out += std::to_string(message.pos.col);
  out += "): ";
  out += message.text;
  return out;
}

}  // namespace kpascal
