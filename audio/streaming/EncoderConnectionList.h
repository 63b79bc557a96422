#pragma once

#include <string>

#include "core/configobject/ConfigObjectList.h"
#include "core/interfaces/IStreaming.h"

namespace kes {

/// The encoder's connections (factory category IEncoderConnection), stored as the numbered
/// sections "Connection%d" of the "encoder" category. Shares the encoder's lock (SetSharedLock);
/// passes the stream, titles and started items to every connection in list order. Any thread;
/// holds its connections strongly.
class TEncoderConnectionList final : public TConfigObjectList, public virtual IEncoderConnectionList {
  KES_CLASS(TEncoderConnectionList, TConfigObjectList)
 public:
  explicit TEncoderConnectionList(Ref<IInstanceData> instance);

  Ref<IEncoderConnection> GetItem(std::int32_t index) override;
  HSTREAM GetStream() override;
  void SetStream(HSTREAM value) override;
  void SetStreamTitle(const std::string& title, bool immediately) override;
  void ItemStarted(const Ref<IPlaylistItem>& item) override;

 protected:
  /// The new connection takes the list's stream, then its Active state.
  void AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) override;

 private:
  template <class F>
  void ForEachConnection(F&& call);

  HSTREAM stream_ = 0;
};
KES_DEFINE_CLASS(TEncoderConnectionList)

}  // namespace kes
