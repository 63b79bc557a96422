#include "core/database/BaseDatabase.h"

#include <exception>

#include "core/interfaces/IPlaylist.h"
#include "core/interfaces/IPlaylistItem.h"

namespace kes {

TBaseDatabase::TBaseDatabase(Ref<IInstanceData> instance) : TConfigObject(std::move(instance)) {
  SetChangeMessageName(std::string(kDatabaseChangeMessage));
}

bool TBaseDatabase::GetConnected() {
  return GetValue(connected_);
}

Ref<IPlaylistItem> TBaseDatabase::ReverseLookup(const std::string& fileName) {
  return Updating(*this, [&]() -> Ref<IPlaylistItem> {
    if (!connected_) return nullptr;
    try {
      return DoReverseLookup(fileName);
    } catch (const std::exception&) {
      return nullptr;  // a lookup that fails finds nothing; the caller keeps its own item
    }
  });
}

void TBaseDatabase::SetActiveSync() {
  Updating(*this, [&] {
    if (GetEnabled() && !connected_) {
      DoConnect();
      connected_ = true;
      changeFlags_ |= cdCOStatus;
    }
    SetActive(true);
  });
}

Ref<IPlaylistItem> TBaseDatabase::CreatePlaylistItem(const std::string& id) {
  return Updating(*this, [&] {
    if (!connected_) throw Exception("Not connected.");
    return DoCreatePlaylistItem(id);
  });
}

Ref<IPlaylist> TBaseDatabase::GetPlaylist(TDateTime slot) {
  return Updating(*this, [&] { return DoGetPlaylist(slot); });
}

void TBaseDatabase::StartConnecting() {
  try {
    DoConnect();
    connected_ = true;
    changeFlags_ |= cdCOStatus;
  } catch (const std::exception&) {
    connected_ = false;  // stays active; lookups answer nothing until a connection is made
  }
}

void TBaseDatabase::Activate() {
  if (!connected_) StartConnecting();
}

void TBaseDatabase::Deactivate() {
  if (!connected_) return;
  connected_ = false;
  changeFlags_ |= cdCOStatus;
  DoDisconnect();
}

Ref<IPlaylistItem> TBaseDatabase::DoReverseLookup(const std::string&) {
  return nullptr;
}

Ref<IPlaylistItem> TBaseDatabase::DoCreatePlaylistItem(const std::string&) {
  throw EAbstractError("not implemented");
}

Ref<IPlaylist> TBaseDatabase::DoGetPlaylist(TDateTime) {
  throw EAbstractError("not implemented");
}

}  // namespace kes
