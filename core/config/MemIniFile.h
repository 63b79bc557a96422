#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tools/FileTools.h"

namespace kes {

/// Case-insensitive comparison of INI names. ASCII letters only: section and key names of the
/// system are ASCII, and a locale-dependent folding would make files differ between machines.
bool IniNameEquals(std::string_view a, std::string_view b) noexcept;

/// One INI file held whole in memory: sections in file order, each with its lines in file order.
/// Lines that are comments or that do not parse are kept as they are and written back unchanged.
/// Not thread-safe: its owner (the configuration) serialises every call.
class TMemIniFile {
 public:
  /// Called after the temporary file is complete and synced, before it is renamed over the
  /// target; a throw aborts the write (tests inject failures here).
  using WriteHook = TBeforeRenameHook;

  /// One line of a section: a key and its stored value, or a verbatim line.
  struct Line {
    std::string key;
    std::string value;
    bool raw = false;  ///< kept verbatim in `value` (comment or a line that does not parse)
  };
  /// A section with its lines in file order.
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  /// What Load or Parse found.
  struct LoadResult {
    bool exists = false;
    std::vector<int> damagedLines;  ///< 1-based numbers of lines kept verbatim because they do not parse
    bool converted = false;         ///< the file was Windows-1252 and was converted to UTF-8
  };

  TMemIniFile() = default;
  explicit TMemIniFile(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& File() const { return file_; }

  /// Reads the whole file, replacing the content. A missing file gives an empty content; a file
  /// that exists but cannot be read, is no regular file (a FIFO, a device) or is larger than
  /// kMaxSettingsFileBytes raises EFOpenError and leaves the content as it was.
  LoadResult Load();
  /// Replaces the content by the parsed text (UTF-8, or Windows-1252 when not valid UTF-8; LF or
  /// CRLF line ends).
  LoadResult Parse(std::string_view bytes);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  /// Sets the first key of that name, or appends the key (and the section) in file order.
  void Set(std::string_view section, std::string_view key, std::string value);
  bool HasSection(std::string_view section) const;
  /// Returns whether something was removed.
  bool EraseSection(std::string_view section);
  bool DeleteKey(std::string_view section, std::string_view key);
  std::vector<std::string> SectionNames() const;
  /// The key lines of a section as (key, stored value) in file order.
  std::vector<std::pair<std::string, std::string>> SectionValues(std::string_view section) const;

  /// The file's text as it is written: LF line ends, a blank line between sections.
  std::string Text() const;
  /// Writes Text() atomically: a temporary file in the same folder, fsync, rename over the
  /// target, fsync of the folder. On failure the old file is untouched and EFCreateError raised.
  void Save(const WriteHook& beforeRename = {}) const;

 private:
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;

  std::filesystem::path file_;
  std::vector<std::string> preamble_;  ///< lines before the first section, kept verbatim
  std::vector<Section> sections_;
};

}  // namespace kes
