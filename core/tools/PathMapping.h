#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/IStrings.h"

namespace kes {

/// Turns file names of playlists written on Windows ("C:\Music\a.mp3", "\\server\share\x.mp3")
/// into local paths through configured prefixes, never by guessing. Built once from
/// "<legacy prefix>=<mount point>" lines, then immutable: Map may run on any thread.
class TPathMapping {
 public:
  TPathMapping() = default;

  /// The mapping of "<legacy prefix>=<mount point>" lines; lines without "=" or with an empty
  /// side are skipped.
  static TPathMapping FromLines(const std::vector<std::string>& lines);
  static TPathMapping FromStrings(const Ref<IStrings>& lines);

  /// Adds one prefix; "\" and "/" are the same separator in it, trailing separators do not count.
  void Add(std::string_view legacyPrefix, std::string_view mountPoint);
  bool Empty() const noexcept { return entries_.empty(); }

  /// `name` with the longest matching prefix replaced by its mount point and the rest's "\"
  /// turned into "/". A prefix matches without regard to ASCII case and only up to a separator
  /// (or the end of the name). Without a match the name is returned unchanged.
  std::string Map(std::string_view name) const;

 private:
  struct Entry {
    std::string prefix;  // separators as "/", none at the end
    std::string mountPoint;
  };
  std::vector<Entry> entries_;
};

/// True for names written on Windows: a drive letter and ":" at the start, or a leading "\\".
bool IsLegacyWindowsPath(std::string_view name) noexcept;

/// The mapping of section "PathMapping" of the main category of the instance's configuration;
/// empty without an instance or a configuration.
TPathMapping ReadPathMapping(const Ref<IInstanceData>& instance);

/// `name` mapped through the instance's configured prefixes when it looks like a Windows name
/// (only then is the configuration read); any other name unchanged.
std::string MapLegacyPath(const Ref<IInstanceData>& instance, const std::string& name);

}  // namespace kes
