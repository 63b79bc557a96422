/*
 * Answers playlist requests from a map keyed by the minute. A request is noted first, then a set
 * failure raises, then a stored playlist is cloned; without one, the instance's factory makes an
 * empty playlist.
 */
#include "tests/support/FakeDatabase.h"

#include <cmath>
#include <utility>

#include "core/interfaces/IFactory.h"
#include "core/object/Exceptions.h"

namespace kes::test {

FakeDatabase::FakeDatabase(Ref<IInstanceData> instance, std::string uniqueID)
    : TBaseDatabase(std::move(instance)), uniqueID_(std::move(uniqueID)) {}

void FakeDatabase::AfterConstruction() {
  TBaseDatabase::AfterConstruction();
  SetActiveSync();
}

void FakeDatabase::SetHourPlaylist(TDateTime slot, const Ref<IPlaylist>& playlist) {
  // A second playlist for the same minute replaces the first.
  Updating(*this, [&] { playlists_[Key(slot)] = playlist; });
}

void FakeDatabase::SetFailure(const std::string& text) {
  Updating(*this, [&] { failure_ = text; });
}

std::vector<TDateTime> FakeDatabase::Requests() {
  return GetValue(requests_);
}

Ref<IPlaylist> FakeDatabase::DoGetPlaylist(TDateTime slot) {
  requests_.push_back(slot);
  if (!failure_.empty()) throw Exception(failure_);
  const auto found = playlists_.find(Key(slot));
  if (found != playlists_.end()) return As<IPlaylist>(found->second->Clone());
  Ref<IFactory> factory = Instance()->GetFactory();
  if (!factory) throw Exception("FakeDatabase: no factory for an empty playlist");
  return factory->CreatePlaylist();
}

std::int64_t FakeDatabase::Key(TDateTime slot) {
  // Value counts days, so 0.5 (noon) becomes minute 720. Rounding instead of truncating gives
  // 0.4999999 the same key, though it comes to 719.99986 minutes.
  return std::llround(slot.Value * 1440.0);
}

}  // namespace kes::test
