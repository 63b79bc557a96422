#pragma once

#include <string>
#include <utility>
#include <vector>

/// File dialog filters as the system writes them ("Name|*.a;*.b|Name 2|*.c") and as the
/// playlist dialogs build them from the storage classes, with the 1-based filter indices stored
/// in the settings. Qt-free and pure; any thread.
namespace kes::gui {

/// One filter entry: its caption and its ";"-joined masks.
using FilterEntry = std::pair<std::string, std::string>;

/// The entries of "Name|mask|Name|mask..." (a trailing name without mask is dropped).
std::vector<FilterEntry> ParseFilterText(const std::string& text);
/// The file dialog's text of an entry: "Name (*.a *.b)".
std::string DialogFilterText(const FilterEntry& entry);
/// `index` (1-based) kept within 1 and `count` (1 when there is no entry).
int ClampFilterIndex(int index, int count);

/// The filter of the open and save dialogs of playlists and which storage class each entry
/// stands for.
struct StorageFilter {
  std::vector<FilterEntry> entries;
  /// For each entry, the index of its storage class, or -1 ("All supported files", "All files").
  std::vector<int> classOfEntry;
  /// The storage class of 1-based entry `index`, -1 for none (or an index out of range).
  int ClassOf(int index) const;
};

/// The open filter: "All supported files" with every class's masks, each class's entries in
/// order, then "All files" with "*.*". `classFilters[i]` are the entries of class i.
StorageFilter BuildOpenFilter(const std::vector<std::vector<FilterEntry>>& classFilters,
                              const std::string& allSupportedCaption, const std::string& allFilesCaption);
/// The save filter: each class's entries in order, nothing else.
StorageFilter BuildSaveFilter(const std::vector<std::vector<FilterEntry>>& classFilters);
/// The extension of an entry's first mask without the point ("kxp" for "*.kxp;*.xml"); empty
/// for "*" or "*.*".
std::string DefaultExtension(const FilterEntry& entry);

}  // namespace kes::gui
