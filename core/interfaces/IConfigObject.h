#pragma once

#include <cstdint>
#include <string>

#include "core/model/IModel.h"
#include "core/object/Interface.h"

namespace kes {

/// Change flags of a configuration object (bits of its update's change set).
inline constexpr std::uint32_t cdCOGeneral = 1;
inline constexpr std::uint32_t cdCOStatus = 2;
inline constexpr std::uint32_t cdCORestartCritical = 4;

/// A user-configurable object with a working state of its own (a database connection, a remote,
/// a log interface): it works only while both Enabled and Active. Callable from any thread; the
/// setters run inside the object's update and never raise for a failed (de-)activation.
struct IConfigObject : virtual IUpdateObject {
  KES_IID("{7C2F4E61-3B8A-4D95-A1E7-56C0D9B2F384}");
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual bool GetActive() = 0;
  virtual void SetActive(bool value) = 0;
  virtual void LoadConfig(const std::string& category, const std::string& section) = 0;
  virtual void SaveConfig(const std::string& category, const std::string& section) = 0;
  virtual std::string GetCaption() = 0;
};
KES_REGISTER_INTERFACE(IConfigObject);

/// A list of configuration objects of one factory category, stored as numbered sections whose
/// "Type" key names each item's class; its Active state is passed to every item. Callable from
/// any thread. `sectionPattern` holds one "%d", replaced by the item's index.
struct IConfigObjectList : virtual IFactoryObjectList {
  KES_IID("{E41B9D27-6F03-4A8C-B5D2-9A7E3C1F6058}");
  virtual bool GetActive() = 0;
  virtual void SetActive(bool value) = 0;
  virtual void LoadConfig(const std::string& category, const std::string& sectionPattern) = 0;
  virtual void SaveConfig(const std::string& category, const std::string& sectionPattern) = 0;
};
KES_REGISTER_INTERFACE(IConfigObjectList);

}  // namespace kes
