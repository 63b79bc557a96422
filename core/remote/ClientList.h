#pragma once

#include <cstdint>
#include <vector>

#include "core/interfaces/IRemoteController.h"
#include "core/object/InterfacedObject.h"
#include "core/object/Mutex.h"

namespace kes {

/// The instance's registry of clients that want to be found (the engine above all): weak
/// entries, which do not keep their object alive, then strong ones. Any thread; one lock guards
/// both parts for each operation.
class TClientList final : public TInterfacedObject, public virtual IClientList {
 public:
  TClientList();

  std::int32_t GetCount() override;
  void Add(const Ref<IInterface>& client) override;
  void AddStrong(const Ref<IInterface>& client) override;
  void Insert(std::int32_t index, const Ref<IInterface>& client) override;
  void Remove(const Ref<IInterface>& client) override;
  Ref<IInterface> GetItem(std::int32_t index) override;
  Ref<IClientList> Clone() override;
  std::vector<Ref<IInterface>> CloneStrong() override;

 private:
  Ref<TMutex> lock_;
  std::vector<IInterface*> weak_;  // identities; the clients remove themselves before they go
  std::vector<Ref<IInterface>> strong_;
};

}  // namespace kes
