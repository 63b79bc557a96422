#pragma once

#include <cstdint>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IActions.h"
#include "core/interfaces/IPlaylistItem.h"
#include "playout/actions/BaseAction.h"

namespace kes {

/// Base of the actions that put an item for a URL into a playlist: URL and the new item's
/// title. Callable from any thread: fields are read under the read section and set inside the
/// update (all change flags when they differ).
class TBaseURLAction : public TBaseAction, public virtual IURLAction {
  KES_CLASS(TBaseURLAction, TBaseAction)
 public:
  using TBaseAction::TBaseAction;

  std::string GetURL() override { return GetValue(url_); }
  void SetURL(const std::string& value) override;
  std::string GetItemTitle() override { return GetValue(itemTitle_); }
  void SetItemTitle(const std::string& value) override;

 protected:
  /// A new item for the URL (placeholders expanded with `timeOffset`) titled ItemTitle.
  virtual Ref<IPlaylistItem> CreateItem(std::int32_t timeOffset) = 0;
  /// Inserts CreateItem at the playlist's next index; with `play` it then starts it or fades to
  /// it.
  void InsertItem(std::int32_t playlist, std::int32_t timeOffset, bool play);
  /// Sets the expanded URL and ItemTitle (also when empty) on `item` in one update.
  void SetUpItem(const Ref<IPlaylistItem>& item, std::int32_t timeOffset);

  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// "URL" and "ItemTitle" on top of what the object holds (they are not emptied first).
  void ReadFromXML(const XMLNode& xml) override;
  /// The base's children, "URL", then "ItemTitle" when it is not empty.
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

  /// For code already inside the action's update or read section.
  const std::string& StoredItemTitle() const noexcept { return itemTitle_; }
  const std::string& StoredURL() const noexcept { return url_; }

 private:
  std::string url_;
  std::string itemTitle_;
};
KES_DEFINE_CLASS(TBaseURLAction)

/// Base of the stream actions: a stream item of Duration, or an infinite stream item when
/// Duration is not above 0. Any thread, as TBaseURLAction.
class TBaseStreamAction : public TBaseURLAction, public virtual IStreamAction {
  KES_CLASS(TBaseStreamAction, TBaseURLAction)
 public:
  using TBaseURLAction::TBaseURLAction;

  /// "description (ItemTitle)", or the URL in place of an empty ItemTitle.
  std::string GetCaption() override;
  TTimeValue GetDuration() override { return GetValue(duration_); }
  void SetDuration(TTimeValue value) override;

 protected:
  Ref<IPlaylistItem> CreateItem(std::int32_t timeOffset) override;
  void AssignFrom(const Ref<IPersistentListItem>& item) override;
  /// Also "Duration" (100-ns units or the clock form); not reset first.
  void ReadFromXML(const XMLNode& xml) override;
  /// Also "Duration" in 100-ns units when above 0.
  XMLNode WriteToXML(const Ref<IXMLDocument>& document) override;

 private:
  TTimeValue duration_ = 0;
};
struct TBaseStreamAction::Class : ClassOf<TBaseStreamAction, TBaseURLAction::Class> {
  std::string GetClassCategory() const override { return Tr("Stream"); }
};
KES_CLASS_FUNCS(TBaseStreamAction)

/// Inserts a stream item at the next index and starts it (or fades to it). Any thread.
class TPlayStreamAction : public TBaseStreamAction {
  KES_CLASS(TPlayStreamAction, TBaseStreamAction)
 public:
  using TBaseStreamAction::TBaseStreamAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TPlayStreamAction::Class : ClassOf<TPlayStreamAction, TBaseStreamAction::Class> {
  std::string GetClassDescription() const override { return Tr("Play stream"); }
};
KES_CLASS_FUNCS(TPlayStreamAction)

/// Inserts a stream item at the next index. Any thread.
class TInsertStreamAction : public TBaseStreamAction {
  KES_CLASS(TInsertStreamAction, TBaseStreamAction)
 public:
  using TBaseStreamAction::TBaseStreamAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TInsertStreamAction::Class : ClassOf<TInsertStreamAction, TBaseStreamAction::Class> {
  std::string GetClassDescription() const override { return Tr("Insert stream"); }
};
KES_CLASS_FUNCS(TInsertStreamAction)

/// Base of the actions that make network file items. Any thread, as TBaseURLAction.
class TBaseNetworkFileAction : public TBaseURLAction {
  KES_CLASS(TBaseNetworkFileAction, TBaseURLAction)
 public:
  using TBaseURLAction::TBaseURLAction;

 protected:
  Ref<IPlaylistItem> CreateItem(std::int32_t timeOffset) override;
};
struct TBaseNetworkFileAction::Class : ClassOf<TBaseNetworkFileAction, TBaseURLAction::Class> {
  std::string GetClassCategory() const override { return Tr("Network file"); }
};
KES_CLASS_FUNCS(TBaseNetworkFileAction)

/// Inserts a network file item at the next index and starts it (or fades to it). Any thread.
class TPlayNetworkFileAction : public TBaseNetworkFileAction {
  KES_CLASS(TPlayNetworkFileAction, TBaseNetworkFileAction)
 public:
  using TBaseNetworkFileAction::TBaseNetworkFileAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TPlayNetworkFileAction::Class : ClassOf<TPlayNetworkFileAction, TBaseNetworkFileAction::Class> {
  std::string GetClassDescription() const override { return Tr("Play network file"); }
};
KES_CLASS_FUNCS(TPlayNetworkFileAction)

/// Inserts a network file item at the next index. Any thread.
class TInsertNetworkFileAction : public TBaseNetworkFileAction {
  KES_CLASS(TInsertNetworkFileAction, TBaseNetworkFileAction)
 public:
  using TBaseNetworkFileAction::TBaseNetworkFileAction;

 protected:
  void DoExecute(std::int32_t playlist, std::int32_t timeOffset) override;
};
struct TInsertNetworkFileAction::Class : ClassOf<TInsertNetworkFileAction, TBaseNetworkFileAction::Class> {
  std::string GetClassDescription() const override { return Tr("Insert network file"); }
};
KES_CLASS_FUNCS(TInsertNetworkFileAction)

}  // namespace kes
