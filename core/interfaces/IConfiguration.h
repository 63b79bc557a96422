#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/object/Interface.h"

namespace kes {

/// The main configuration category (the INI file "Kestrova.ini").
inline constexpr std::string_view ccMain = "Kestrova";

/// Settings addressed by (category, section, key) with a default at every read. Callable from
/// any thread.
struct IConfiguration : virtual IInterface {
  KES_IID("{6F1B3D2E-9A48-4B5C-8E7D-1C2B3A4F5E60}");
  virtual bool ConfigExists(std::string_view category) = 0;
  virtual bool SectionExists(std::string_view category, std::string_view section) = 0;
  virtual std::string ReadString(std::string_view category, std::string_view section, std::string_view key,
                                 std::string_view def) = 0;
  virtual void WriteString(std::string_view category, std::string_view section, std::string_view key,
                           std::string_view value) = 0;
  virtual std::int32_t ReadInteger(std::string_view category, std::string_view section, std::string_view key,
                                   std::int32_t def) = 0;
  virtual void WriteInteger(std::string_view category, std::string_view section, std::string_view key,
                            std::int32_t value) = 0;
  virtual bool ReadOnOff(std::string_view category, std::string_view section, std::string_view key,
                         bool def) = 0;
  virtual void WriteOnOff(std::string_view category, std::string_view section, std::string_view key,
                          bool value) = 0;
};
KES_REGISTER_INTERFACE(IConfiguration);

}  // namespace kes
