/*
 * Rewrites file names stored with Windows separators to local paths by the longest configured
 * prefix. Configuration lines pass through FromStrings and FromLines into Add, which normalises
 * each prefix; Map normalises the name in the same way, so both sides compare with "/" only.
 * MapLegacyPath reads the configuration section again for each Windows-style name.
 */
#include "core/tools/PathMapping.h"

#include <algorithm>

#include "core/interfaces/IConfiguration.h"
#include "core/tools/StringList.h"
#include "core/types/Trim.h"

namespace kes {

namespace {

constexpr std::string_view kSection = "PathMapping";

std::string WithSlashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string WithoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

}  // namespace

TPathMapping TPathMapping::FromLines(const std::vector<std::string>& lines) {
  TPathMapping mapping;
  for (const std::string& line : lines) {
    // The first "=" splits the line, so a mount point may contain "=" but a prefix cannot.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    mapping.Add(std::string_view(line).substr(0, equals), std::string_view(line).substr(equals + 1));
  }
  return mapping;
}

TPathMapping TPathMapping::FromStrings(const Ref<IStrings>& lines) {
  std::vector<std::string> copy;
  if (lines) {
    const int count = lines->GetCount();
    for (int i = 0; i < count; ++i)
      copy.push_back(lines->GetItem(i));
  }
  return FromLines(copy);
}

void TPathMapping::Add(std::string_view legacyPrefix, std::string_view mountPoint) {
  std::string prefix = WithoutTrailingSlashes(WithSlashes(TrimBlanks(legacyPrefix)));
  const std::string_view mount = TrimBlanks(mountPoint);
  // A prefix made only of separators is empty by now; kept, it would match every name that starts
  // with a separator.
  if (prefix.empty() || mount.empty()) return;
  entries_.push_back({std::move(prefix), std::string(mount)});
}

std::string TPathMapping::Map(std::string_view name) const {
  const std::string normal = WithSlashes(name);
  const Entry* best = nullptr;
  for (const Entry& entry : entries_) {
    const std::size_t length = entry.prefix.size();
    if (normal.size() < length) continue;
    // The prefix must end at a separator: "C:/Music" matches "C:/Music/a.mp3" but not
    // "C:/Musical/a.mp3".
    if (normal.size() > length && normal[length] != '/') continue;
    if (!SameTextAscii(std::string_view(normal).substr(0, length), entry.prefix)) continue;
    // Only a strictly longer prefix replaces the best one, so of two equal prefixes the one added
    // first wins.
    if (!best || length > best->prefix.size()) best = &entry;
  }
  if (!best) return std::string(name);
  const std::string rest = normal.substr(best->prefix.size());
  const std::string mount = WithoutTrailingSlashes(best->mountPoint);
  // The mount point "/" is stripped to nothing; the rest already starts with "/", and an exact
  // match needs the "/" put back.
  if (mount.empty()) return rest.empty() ? std::string("/") : rest;
  return mount + rest;
}

bool IsLegacyWindowsPath(std::string_view name) noexcept {
  if (name.size() >= 2 && name[1] == ':') {
    const char drive = name[0];
    if ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) return true;
  }
  return name.size() >= 2 && name[0] == '\\' && name[1] == '\\';
}

TPathMapping ReadPathMapping(const Ref<IInstanceData>& instance) {
  if (!instance) return {};
  Ref<IConfiguration> config = instance->GetConfig();
  if (!config) return {};
  return TPathMapping::FromStrings(config->ReadSectionValues(ccMain, kSection));
}

std::string MapLegacyPath(const Ref<IInstanceData>& instance, const std::string& name) {
  if (!IsLegacyWindowsPath(name)) return name;
  return ReadPathMapping(instance).Map(name);
}

}  // namespace kes
