#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/interfaces/IStrings.h"
#include "core/object/Interface.h"
#include "core/tools/XmlTools.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

/// The main configuration category (the INI file "Kestrova.ini").
inline constexpr std::string_view ccMain = "Kestrova";
inline constexpr std::string_view ccGUI = "gui";
inline constexpr std::string_view ccDatabase = "database";
inline constexpr std::string_view ccDevices = "devices";
inline constexpr std::string_view ccRemote = "remote";
inline constexpr std::string_view ccLogging = "logging";
inline constexpr std::string_view ccLayout = "layout";
inline constexpr std::string_view ccSkin = "skin";
inline constexpr std::string_view ccPosition = "position";
inline constexpr std::string_view ccScreenObjects = "screenobjects";
inline constexpr std::string_view ccDefaultDirectories = "defaultdirectories";
inline constexpr std::string_view ccMixdown = "mixdown";
inline constexpr std::string_view ccEncoder = "encoder";
inline constexpr std::string_view ccBASS = "bass";
inline constexpr std::string_view ccCustom = "custom";
inline constexpr std::string_view ccSerial = "serial";
inline constexpr std::string_view ccPasswords = "passwords";
inline constexpr std::string_view ccPreferences = "preferences";

/// Font style bits as stored in "<id>FontStyle".
inline constexpr std::int32_t kFontBold = 1;
inline constexpr std::int32_t kFontItalic = 2;
inline constexpr std::int32_t kFontUnderline = 4;
inline constexpr std::int32_t kFontStrikeOut = 8;

/// A font as plain values (the core knows no GUI font class); the GUI converts it. Plain value,
/// no thread rules.
struct FontDescription {
  std::string name;
  std::int32_t size = 0;   ///< points
  std::int32_t style = 0;  ///< kFontBold | kFontItalic | kFontUnderline | kFontStrikeOut
  TColor color = 0;
  friend bool operator==(const FontDescription&, const FontDescription&) = default;
};

/// An object that writes itself as one XML element and reads itself back (cart wall, slots,
/// settings kept as XML values). Same threading as the object that implements it.
struct IXMLStorage : virtual IInterface {
  KES_IID("{748C3005-B8B6-475B-8894-A23E8AF724C3}");
  /// A new element of `document` (not attached) holding the object.
  virtual XMLNode SaveAsXML(const Ref<IXMLDocument>& document) = 0;
  virtual void LoadFromXML(const XMLNode& node) = 0;
};
KES_REGISTER_INTERFACE(IXMLStorage);

/// Settings addressed by (category, section, key) with a default at every read. Callable from
/// any thread; the implementation serialises all operations on one lock.
struct IConfiguration : virtual IInterface {
  KES_IID("{6F1B3D2E-9A48-4B5C-8E7D-1C2B3A4F5E60}");
  using Sections = std::span<const std::string>;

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

  /// The categories loaded so far, one per line, in first-use order.
  virtual std::string GetInfo() = 0;
  virtual std::string ReadStringEx(std::string_view category, Sections sections, std::string_view key,
                                   std::string_view def) = 0;
  /// Like ReadString, but a stored value equal to `def` is unquoted as well.
  virtual std::string ReadStringSafe(std::string_view category, std::string_view section,
                                     std::string_view key, std::string_view def) = 0;
  virtual std::int32_t ReadIntegerEx(std::string_view category, Sections sections, std::string_view key,
                                     std::int32_t def) = 0;
  /// The password in clear: protected, "base64:" and plain stored forms are understood.
  virtual std::string ReadPassword(std::string_view category, std::string_view section, std::string_view key,
                                   std::string_view def) = 0;
  /// Stores the password in the protected form only.
  virtual void WritePassword(std::string_view category, std::string_view section, std::string_view key,
                             std::string_view value) = 0;
  /// The protected form of a password kept outside the INI files (action XML); empty for empty.
  virtual std::string ProtectSecret(std::string_view clear) = 0;
  /// The clear text of a stored password: the protected form is decrypted (empty, with a
  /// warning, when it cannot be), "base64:" is decoded, any other text is taken as it stands.
  virtual std::string RevealSecret(std::string_view stored) = 0;
  virtual bool ReadOnOffEx(std::string_view category, Sections sections, std::string_view key, bool def) = 0;
  virtual TColor ReadColor(std::string_view category, std::string_view section, std::string_view key,
                           TColor def) = 0;
  virtual TColor ReadColorEx(std::string_view category, Sections sections, std::string_view key,
                             TColor def) = 0;
  virtual void WriteColor(std::string_view category, std::string_view section, std::string_view key,
                          TColor value) = 0;
  /// Reads "<fontId>FontName", "...FontSize", "...FontStyle", "...FontColor"; `font` holds the
  /// defaults on entry.
  virtual void ReadFont(std::string_view category, std::string_view section, std::string_view fontId,
                        FontDescription& font) = 0;
  virtual void ReadFontEx(std::string_view category, Sections sections, std::string_view fontId,
                          FontDescription& font) = 0;
  virtual void WriteFont(std::string_view category, std::string_view section, std::string_view fontId,
                         const FontDescription& font) = 0;
  /// The text (`def` when missing or empty) parsed as XML: its document element. A parse error
  /// raises EXMLError "XML Error %d, Line %d, Position %d: %s".
  virtual XMLNode ReadXML(std::string_view category, std::string_view section, std::string_view key,
                          std::string_view def) = 0;
  /// Stores the XML of the element `storage` writes, as one value; a null storage stores "".
  virtual void WriteXMLStorage(std::string_view category, std::string_view section, std::string_view key,
                               const Ref<IXMLStorage>& storage) = 0;
  /// A new list with one "key=value" line per key of the section, values as stored (quotes kept).
  virtual Ref<IStrings> ReadSectionValues(std::string_view category, std::string_view section) = 0;
  /// WriteString of each "name=value" line of `values` in order (lines without a name are skipped).
  virtual void WriteSectionValues(std::string_view category, std::string_view section,
                                  const Ref<IStrings>& values) = 0;
  /// The lines of every listed section, one section after the other.
  virtual Ref<IStrings> ReadSectionValuesEx(std::string_view category, Sections sections) = 0;
  /// A copy of the category's section names in file order.
  virtual Ref<IStrings> GetSections(std::string_view category) = 0;
  virtual void EraseSection(std::string_view category, std::string_view section) = 0;
  /// Drops the category from memory (written first when modified) and deletes its file.
  virtual void EraseCategory(std::string_view category) = 0;
  virtual void DeleteKey(std::string_view category, std::string_view section, std::string_view key) = 0;
  /// Writes every modified category file now (atomically). False when a file could not be
  /// written; the failure is in the system log and the category stays modified.
  virtual bool Flush() = 0;
};
KES_REGISTER_INTERFACE(IConfiguration);

}  // namespace kes
