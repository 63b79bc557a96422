#pragma once

// What the tests of the file databases share: the browse tree as lines and item titles.

#include <string>
#include <vector>

#include "core/interfaces/IDatabase.h"
#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/types/TimeValue.h"
#include "tests/DB/vendors/VendorTestSupport.h"

namespace kes::test {

/// The children of a node of kind `kind` with `data` and `caption`, one line each:
/// "<kind>|<caption>|<data>|<whole seconds>|<+ when it expands, else ->".
inline std::vector<std::string> TreeChildren(IDatabase& db, TDatabaseTreeNodeType kind,
                                             const std::string& data, const std::string& caption = "") {
  auto tree = Make<TRecordingTree>();
  TDatabaseNodeData parent;
  parent.NodeType = kind;
  parent.Caption = caption;
  parent.Data = data;
  db.FillDatabaseTree(Ref<IDatabaseTree>(tree.get()), 0, parent);
  std::vector<std::string> lines;
  for (const auto& n : tree->nodes)
    lines.push_back(std::to_string(n.NodeType) + "|" + n.Caption + "|" + n.Data + "|" +
                    std::to_string(n.Duration / kTimeValuePerSecond) + "|" + (n.ExpectChildren ? "+" : "-"));
  return lines;
}

inline std::vector<std::string> TitlesOf(const Ref<IPlaylist>& playlist) {
  std::vector<std::string> titles;
  for (std::int32_t i = 0; i < playlist->GetCount(); ++i)
    titles.push_back(playlist->GetItem(i)->GetTitle());
  return titles;
}

}  // namespace kes::test
