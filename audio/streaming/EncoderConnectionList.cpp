#include "audio/streaming/EncoderConnectionList.h"

#include "core/interfaces/IPlaylistItem.h"

namespace kes {

TEncoderConnectionList::TEncoderConnectionList(Ref<IInstanceData> instance)
    : TConfigObjectList(std::move(instance), IEncoderConnection::IID) {}

Ref<IEncoderConnection> TEncoderConnectionList::GetItem(std::int32_t index) {
  ReadGuard guard(*this);
  return As<IEncoderConnection>(GetListItem(index));
}

HSTREAM TEncoderConnectionList::GetStream() {
  return GetValue(stream_);
}

template <class F>
void TEncoderConnectionList::ForEachConnection(F&& call) {
  const std::int32_t count = GetCount();
  for (std::int32_t i = 0; i < count; ++i)
    if (Ref<IEncoderConnection> connection = Query<IEncoderConnection>(GetListItem(i))) call(*connection);
}

void TEncoderConnectionList::SetStream(HSTREAM value) {
  Updating(*this, [&] {
    if (stream_ == value) return;
    stream_ = value;
    ForEachConnection([&](IEncoderConnection& c) { c.SetStream(value); });
  });
}

void TEncoderConnectionList::SetStreamTitle(const std::string& title, bool immediately) {
  ReadGuard guard(*this);
  ForEachConnection([&](IEncoderConnection& c) { c.SetStreamTitle(title, immediately); });
}

void TEncoderConnectionList::ItemStarted(const Ref<IPlaylistItem>& item) {
  ReadGuard guard(*this);
  ForEachConnection([&](IEncoderConnection& c) { c.ItemStarted(item); });
}

void TEncoderConnectionList::AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) {
  // The stream first: a connection that the inherited step activates connects with it.
  if (Ref<IEncoderConnection> connection = Query<IEncoderConnection>(item)) connection->SetStream(stream_);
  TConfigObjectList::AfterInsertItem(item, index);
}

}  // namespace kes
