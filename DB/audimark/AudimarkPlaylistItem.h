#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IAudimark.h"
#include "core/interfaces/IAudio.h"
#include "playout/items/URLPlaylistItems.h"

namespace kes {

/// A radio's current advertising block, played from the memory of its database and registered
/// with the service at every start ("AudimarkBlock"). Follows its radio's block changes through
/// its default queue (dispatch thread). Any thread: the attached database is held under the
/// item's lock and called without it; holds a reference to that database.
class TAudimarkPlaylistItem : public TInlinePlaylistItem,
                              public virtual IAudimarkPlaylistItem,
                              public virtual INotifyItemStarted {
  KES_CLASS(TAudimarkPlaylistItem, TInlinePlaylistItem)
 public:
  /// The silence an item without a block plays, so that it passes at once (70 ms).
  static constexpr TTimeValue kEmptyBlockSilence = 700000;

  using TInlinePlaylistItem::TInlinePlaylistItem;
  /// Title "audimark" (translated), duration 0, type pitAdvertising, no database attached.
  void AfterConstruction() override;
  void BeforeDestruction() noexcept override;

  /// The block from memory while the radio's duration is not 0, else 70 ms of silence.
  Ref<IAudioSource> BuildSource(const Ref<IAudioDevice>& device,
                                const Ref<IAudioDeviceList>& regionDevices) override;
  /// Registers the block with the service; failures go to the system log.
  void ItemStarted(const Ref<IAudioSource>& source) override;

  /// The attached database; null when none.
  Ref<IDatabase> AttachedDatabase();
  /// Attaches `database` without looking it up in the instance's list: for the database that
  /// makes the item inside its own update, where the list's lock may not be taken (the list
  /// holds its lock while it calls into databases).
  void Attach(const Ref<IDatabase>& database);

 protected:
  /// The radio's data from the attached database; "audimark: Database not set." without one.
  void LoadData() override;
  /// An AUDIMARK_BLOCKCHANGE of the item's radio takes the radio's name and duration and drops
  /// the data; a radio that is gone gives "(invalid id)" and duration 0.
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  /// Attaches or detaches the database at every change of the item.
  void IncUpdateState() override;

 private:
  /// The radio ID of the item's database ID; false when it is no number.
  bool RadioID(std::int32_t& id);
  Ref<IAudimarkDatabase> RequireDatabase();
  void Detach();

  Ref<IDatabase> database_;
};
struct TAudimarkPlaylistItem::Class : ClassOf<TAudimarkPlaylistItem, TInlinePlaylistItem::Class> {
  std::string GetClassID() const override { return "AudimarkBlock"; }
  std::string GetClassDescription() const override { return Tr("audimark block"); }
};
KES_CLASS_FUNCS(TAudimarkPlaylistItem)

}  // namespace kes
