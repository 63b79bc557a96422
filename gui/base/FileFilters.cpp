/*
 * Converts between the "|"-separated filter text, caption and mask pairs, and the text a file
 * dialog shows, and builds the playlist filters. Each entry of a StorageFilter has its storage
 * class at the same position of a parallel list, which ClassOf reads with the dialog's 1-based
 * index.
 */
#include "gui/base/FileFilters.h"

#include <algorithm>

namespace kes::gui {

std::vector<FilterEntry> ParseFilterText(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The test includes the end position so that a closing bar yields an empty last part: "A|" gives
  // caption "A" with an empty mask, while "A|*.a|B" loses "B".
  while (start <= text.size()) {
    const std::size_t bar = text.find('|', start);
    if (bar == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<FilterEntry> entries;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
    entries.emplace_back(parts[i], parts[i + 1]);
  return entries;
}

std::string DialogFilterText(const FilterEntry& entry) {
  std::string masks = entry.second;
  std::replace(masks.begin(), masks.end(), ';', ' ');
  return entry.first + " (" + masks + ")";
}

int ClampFilterIndex(int index, int count) {
  // Returns early because std::clamp needs an upper bound that is not below the lower one.
  if (count < 1) return 1;
  return std::clamp(index, 1, count);
}

int StorageFilter::ClassOf(int index) const {
  if (index < 1 || index > static_cast<int>(classOfEntry.size())) return -1;
  return classOfEntry[static_cast<std::size_t>(index - 1)];
}

// Both lists must grow together. With two entries in class 0 and one in class 1, indices 1 to 5
// map to -1, 0, 0, 1, -1.
StorageFilter BuildOpenFilter(const std::vector<std::vector<FilterEntry>>& classFilters,
                              const std::string& allSupportedCaption, const std::string& allFilesCaption) {
  const StorageFilter formats = BuildSaveFilter(classFilters);
  std::string all;
  for (const FilterEntry& entry : formats.entries) {
    if (!all.empty()) all += ';';
    all += entry.second;
  }
  StorageFilter filter;
  filter.entries.emplace_back(allSupportedCaption, all);
  filter.classOfEntry.push_back(-1);
  filter.entries.insert(filter.entries.end(), formats.entries.begin(), formats.entries.end());
  filter.classOfEntry.insert(filter.classOfEntry.end(), formats.classOfEntry.begin(),
                             formats.classOfEntry.end());
  filter.entries.emplace_back(allFilesCaption, "*.*");
  filter.classOfEntry.push_back(-1);
  return filter;
}

StorageFilter BuildSaveFilter(const std::vector<std::vector<FilterEntry>>& classFilters) {
  StorageFilter filter;
  for (std::size_t c = 0; c < classFilters.size(); ++c)
    for (const FilterEntry& entry : classFilters[c]) {
      filter.entries.push_back(entry);
      filter.classOfEntry.push_back(static_cast<int>(c));
    }
  return filter;
}

std::string DefaultExtension(const FilterEntry& entry) {
  std::string mask = entry.second.substr(0, entry.second.find(';'));
  // Searching from the right takes the last suffix only, so "*.tar.gz" gives "gz".
  const std::size_t dot = mask.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = mask.substr(dot + 1);
  if (ext.empty() || ext.find_first_of("*?") != std::string::npos) return {};
  return ext;
}

}  // namespace kes::gui
