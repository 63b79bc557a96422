/*
 * Presents two vectors as one indexed list: the weak entries come first, the strong ones follow.
 * Weak entries store the Identity() pointer, and removal compares identities in both parts. Each
 * operation takes the lock once for its whole work, and the two copying methods let a caller walk
 * the clients without holding it.
 */
#include "core/remote/ClientList.h"

#include <algorithm>
#include <string>

namespace kes {

namespace {

[[noreturn]] void RaiseIndexError(std::int32_t index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

TClientList::TClientList() : lock_(Make<TMutex>()) {}

std::int32_t TClientList::GetCount() {
  WriteGuard guard(*lock_);
  return static_cast<std::int32_t>(weak_.size() + strong_.size());
}

void TClientList::Add(const Ref<IInterface>& client) {
  WriteGuard guard(*lock_);
  weak_.push_back(client.Identity());
}

void TClientList::AddStrong(const Ref<IInterface>& client) {
  WriteGuard guard(*lock_);
  strong_.push_back(client);
}

void TClientList::Insert(std::int32_t index, const Ref<IInterface>& client) {
  WriteGuard guard(*lock_);
  // The index covers the weak part only: with 2 weak and 3 strong entries, 2 appends after the
  // last weak one and 3 raises.
  if (index < 0 || static_cast<std::size_t>(index) > weak_.size()) RaiseIndexError(index);
  weak_.insert(weak_.begin() + index, client.Identity());
}

void TClientList::Remove(const Ref<IInterface>& client) {
  WriteGuard guard(*lock_);
  IInterface* identity = client.Identity();
  // Both parts are searched; a client added twice to one part keeps its second entry there.
  if (auto it = std::find(weak_.begin(), weak_.end(), identity); it != weak_.end()) weak_.erase(it);
  auto it = std::find_if(strong_.begin(), strong_.end(),
                         [identity](const Ref<IInterface>& entry) { return entry.Identity() == identity; });
  if (it != strong_.end()) strong_.erase(it);
}

Ref<IInterface> TClientList::GetItem(std::int32_t index) {
  WriteGuard guard(*lock_);
  if (index < 0) RaiseIndexError(index);
  const auto i = static_cast<std::size_t>(index);
  if (i < weak_.size()) return Ref<IInterface>(weak_[i]);
  // With 2 weak and 3 strong entries, index 3 gives strong_[1] and 5 raises.
  if (i - weak_.size() < strong_.size()) return strong_[i - weak_.size()];
  RaiseIndexError(index);
}

Ref<IClientList> TClientList::Clone() {
  Ref<TClientList> copy = Make<TClientList>();
  WriteGuard guard(*lock_);
  copy->weak_ = weak_;
  copy->strong_ = strong_;
  return Ref<IClientList>(copy.get());
}

std::vector<Ref<IInterface>> TClientList::CloneStrong() {
  WriteGuard guard(*lock_);
  std::vector<Ref<IInterface>> result(weak_.begin(), weak_.end());
  result.insert(result.end(), strong_.begin(), strong_.end());
  return result;
}

}  // namespace kes
