#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/interfaces/IStrings.h"
#include "core/object/InstanceObject.h"

namespace kes {

/// Base of the file type handlers, and the generic handler a file item falls back to: it
/// offers no capability and every operation raises "<Operation>: Not supported". Subclasses
/// read and write their kind of file for the item they are bound to, with the tag-text and
/// ReplayGain services below. Caller's thread; the item field is guarded by the handler's
/// mutex, which subclasses use for their own state. The item is not held: it owns the handler.
class TBaseFileTypeHandler : public TMutexInstanceObject, public virtual IFileTypeHandler {
  KES_CLASS(TBaseFileTypeHandler, TMutexInstanceObject)
 public:
  using TMutexInstanceObject::TMutexInstanceObject;

  void SetItem(const Ref<IFilePlaylistItem>& item) override;
  TFileTypeHandlerCapabilities GetCapabilities() override;
  void ReadDuration() override;
  bool ReadTags() override;
  void WriteTags() override;
  void ReadNativeTags() override;
  std::string GetTagData(const std::string& tag) override;

 protected:
  /// The bound item (null before SetItem); valid while the item lives.
  Ref<IFilePlaylistItem> Item();
  /// With the import option fioStripWhitespace: leading white space and one white-space
  /// character at the very end removed; otherwise the text as it is.
  std::string CleanTagText(const std::string& text);
  /// With the import option fioImportReplayGain: sets the item's amplification from the
  /// REPLAYGAIN_* lines ("NAME=value") as the ReplayGain options say; values that do not
  /// parse count as absent.
  void ApplyReplayGain(const Ref<IStrings>& tags);

 private:
  TFileImportOptions ImportOptions();

  IFilePlaylistItem* item_ = nullptr;
};

/// The class functions of the handlers: how well a class supports an item (0: not at all,
/// as in the base) and the factory class that asks it. Immutable; any thread.
struct TBaseFileTypeHandler::Class : ClassOf<TBaseFileTypeHandler, TMutexInstanceObject::Class> {
  virtual std::int32_t SupportsItem(const Ref<IFilePlaylistItem>& item) const;
  Ref<IFactoryClass> GetFactoryClass() const override;
};
KES_CLASS_FUNCS(TBaseFileTypeHandler)

/// The factory class of a handler class, registered under IFileTypeHandler: answers the class's
/// score for an item. Any thread; the class descriptor it refers to lives forever.
class TFileTypeHandlerAdapter final : public TFactoryClassAdapter, public virtual IFileTypeHandlerClass {
 public:
  explicit TFileTypeHandlerAdapter(const TBaseFileTypeHandler::Class& cls)
      : TFactoryClassAdapter(cls), handlerClass_(cls) {}
  std::int32_t SupportsItem(const Ref<IFilePlaylistItem>& item) override {
    return handlerClass_.SupportsItem(item);
  }

 private:
  const TBaseFileTypeHandler::Class& handlerClass_;
};

}  // namespace kes
