/*
 * Holds INI text as a preamble plus an ordered list of sections, answers lookups by name, and
 * turns the model back into text. Load reads the bytes and hands them to Parse, which replaces the
 * whole content; Save writes what Text builds. Edits change memory only, so nothing reaches the
 * disk until Save is called. Lookups and edits compare names through IniNameEquals, and lines that
 * carry no key are stepped over by them but still written out by Text.
 */
#include "core/config/MemIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/object/Exceptions.h"
#include "core/tools/StringList.h"
#include "core/tools/TextTools.h"
#include "core/types/Trim.h"

namespace kes {

bool IniNameEquals(std::string_view a, std::string_view b) noexcept {
  return SameTextAscii(a, b);
}

TMemIniFile::LoadResult TMemIniFile::Load() {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) {
    // An error other than a missing file, such as a folder that may not be searched, must not pass
    // for an absent file: the content would be emptied as if there were no settings.
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw EFOpenError("Cannot open file \"" + file_.string() + "\": " + ec.message());
    preamble_.clear();
    sections_.clear();
    return {};
  }
  const std::string bytes = ReadWholeFile(file_, kMaxSettingsFileBytes);
  LoadResult result = Parse(bytes);
  result.exists = true;
  return result;
}

TMemIniFile::LoadResult TMemIniFile::Parse(std::string_view bytes) {
  LoadResult result;
  // A byte order mark left in place would become part of the first line and keep a header there
  // from starting with '['. Text does not write it back.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // Declared outside the branch because `bytes` becomes a view into it and is read until the loop
  // ends.
  std::string converted;
  if (!IsUtf8(bytes)) {
    converted = Cp1252ToUtf8(bytes);
    bytes = converted;
    result.converted = true;
  }
  // The result is built in locals and moved into the members at the end, so an exception on the
  // way leaves the old content whole.
  std::vector<std::string> preamble;
  std::vector<Section> sections;
  Section* current = nullptr;
  int number = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    // Without a final line break the last line runs to the end of the text; `pos` then passes the
    // size and the loop stops.
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view raw = bytes.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = TrimBlanks(raw);
    // Blank lines are counted but not stored; Text puts its own between sections.
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      const std::string_view name = TrimBlanks(line.substr(1, line.size() - 2));
      // A repeated section header continues the section already read.
      auto it = std::find_if(sections.begin(), sections.end(),
                             [&](const Section& s) { return IniNameEquals(s.name, name); });
      if (it == sections.end()) {
        sections.push_back(Section{std::string(name), {}});
        // Growing the vector may move its sections, so `current` is taken again right after; no
        // other step of the loop adds a section.
        current = &sections.back();
      } else {
        current = &*it;
      }
      continue;
    }
    const bool comment = line.front() == ';' || line.front() == '#';
    const std::size_t eq = line.find('=');
    // A key needs an open section and at least one character before '='. So "a=1" ahead of the
    // first header and "=5" inside a section are both kept verbatim and reported as damaged.
    const bool understood = !comment && current && eq != std::string_view::npos && eq > 0;
    if (!understood) {
      if (!comment) result.damagedLines.push_back(number);
      if (current)
        current->lines.push_back(Line{{}, std::string(raw), true});
      else
        preamble.emplace_back(raw);
      continue;
    }
    // The first '=' splits the line, so "a = b=c" gives key "a" and value "b=c".
    current->lines.push_back(Line{std::string(TrimBlanks(line.substr(0, eq))),
                                  std::string(TrimBlanks(line.substr(eq + 1))), false});
  }
  preamble_ = std::move(preamble);
  sections_ = std::move(sections);
  return result;
}

TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) {
  for (Section& s : sections_)
    if (IniNameEquals(s.name, name)) return &s;
  return nullptr;
}

const TMemIniFile::Section* TMemIniFile::FindSection(std::string_view name) const {
  for (const Section& s : sections_)
    if (IniNameEquals(s.name, name)) return &s;
  return nullptr;
}

std::optional<std::string> TMemIniFile::Get(std::string_view section, std::string_view key) const {
  // When a key is repeated the first line wins, the same one that Set changes.
  if (const Section* s = FindSection(section)) {
    for (const Line& l : s->lines)
      if (!l.raw && IniNameEquals(l.key, key)) return l.value;
  }
  return std::nullopt;
}

void TMemIniFile::Set(std::string_view section, std::string_view key, std::string value) {
  Section* s = FindSection(section);
  if (!s) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  for (Line& l : s->lines) {
    if (!l.raw && IniNameEquals(l.key, key)) {
      // The line keeps its place and the spelling of its key; only the value is replaced.
      l.value = std::move(value);
      return;
    }
  }
  s->lines.push_back(Line{std::string(key), std::move(value), false});
}

bool TMemIniFile::HasSection(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TMemIniFile::EraseSection(std::string_view section) {
  auto it = std::find_if(sections_.begin(), sections_.end(),
                         [&](const Section& s) { return IniNameEquals(s.name, section); });
  if (it == sections_.end()) return false;
  sections_.erase(it);
  return true;
}

bool TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return false;
  // Verbatim lines have an empty key, so the test on `raw` keeps an empty `key` argument from
  // matching a comment.
  auto it = std::find_if(s->lines.begin(), s->lines.end(),
                         [&](const Line& l) { return !l.raw && IniNameEquals(l.key, key); });
  if (it == s->lines.end()) return false;
  s->lines.erase(it);
  return true;
}

std::vector<std::string> TMemIniFile::SectionNames() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& s : sections_)
    names.push_back(s.name);
  return names;
}

std::vector<std::pair<std::string, std::string>> TMemIniFile::SectionValues(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  if (const Section* s = FindSection(section)) {
    for (const Line& l : s->lines)
      if (!l.raw) values.emplace_back(l.key, l.value);
  }
  return values;
}

std::string TMemIniFile::Text() const {
  std::string text;
  for (const std::string& line : preamble_)
    text.append(line).append("\n");
  bool first = true;
  for (const Section& s : sections_) {
    // The blank line goes before a section unless that section opens the file. Sections A and B
    // with no preamble give "[A]", A's lines, a blank line, then "[B]".
    if (!first || !preamble_.empty()) text += '\n';
    first = false;
    text.append("[").append(s.name).append("]\n");
    for (const Line& l : s.lines) {
      // A verbatim line has its whole text in `value`, including any blanks at its start.
      if (l.raw)
        text.append(l.value);
      else
        text.append(l.key).append("=").append(l.value);
      text += '\n';
    }
  }
  return text;
}

void TMemIniFile::Save(const WriteHook& beforeRename) const {
  // A bare file name has an empty parent path, which cannot be created as a folder; "." stands for
  // the current one.
  const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw EFCreateError("Cannot create folder \"" + folder.string() + "\": " + ec.message());
  WriteFileAtomic(file_, Text(), beforeRename);
}

}  // namespace kes
