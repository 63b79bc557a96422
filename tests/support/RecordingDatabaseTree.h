#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/interfaces/IDatabase.h"
#include "core/object/InterfacedObject.h"

namespace kes::test {

/// A browse tree that keeps what was added, node handles being indexes into `nodes`. Test
/// thread.
class TRecordingTree final : public TInterfacedObject, public virtual IDatabaseTree {
 public:
  void AddNode(std::uint32_t, const Ref<IDatabase>& database, TDatabaseTreeNodeType nodeType,
               const std::string& caption, bool expectChildren, TTimeValue duration,
               const std::string& data) override {
    nodes.push_back({database, nodeType, caption, duration, expectChildren, data});
  }
  TDatabaseNodeData GetDataOfNode(std::uint32_t node) override { return nodes.at(node); }
  std::vector<TDatabaseNodeData> nodes;
};

}  // namespace kes::test
