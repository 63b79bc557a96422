#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/MemIniFile.h"
#include "core/config/SecretStore.h"
#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/ILogger.h"
#include "core/object/InterfacedObject.h"

namespace kes {

/// How a stored value is written: quoted when it has blanks at its ends or is itself enclosed in
/// double quotes. Line breaks become spaces (a value is one line of its file).
std::string QuoteIniValue(std::string_view value);
/// The read rule: one pair of enclosing quotes is removed unless the text equals `def`.
std::string UnquoteIniValue(std::string value, std::string_view def);
/// Integer text: decimal, or hexadecimal after "0x", "0X" or "$" (eight digits at most, taken as
/// the 32-bit pattern); nullopt when it is no integer.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

/// Construction options of the INI configuration.
struct IniConfigurationOptions {
  /// Key file of the secret store; empty: the setting Kestrova/Security/SecretKeyFile, else
  /// TSecretStore::DefaultKeyFile().
  std::filesystem::path secretKeyFile;
  /// Runs between writing a category's temporary file and renaming it (tests inject failures).
  TMemIniFile::WriteHook beforeRename;
};

/// The configuration of the process: one INI file per category in the config folder, each read
/// whole at first use and written back (atomically) when modified, at release and at Flush.
/// Callable from any thread: one lock serialises every operation; it is released before anything
/// is written to the system log.
class TIniFileConfiguration final : public TInterfacedObject, public virtual IConfiguration {
 public:
  explicit TIniFileConfiguration(std::string configFolder, IniConfigurationOptions options = {});

  /// The system log for failures (unreadable or unwritable files). The owner clears it before
  /// the logger goes, since the logger itself holds the configuration.
  void SetLogger(Ref<ILogger> logger);
  const std::string& ConfigFolder() const { return folder_; }
  /// Copies of a category's section names and of a section's (key, stored value) lines.
  std::vector<std::string> SectionNames(std::string_view category);
  std::vector<std::pair<std::string, std::string>> SectionLines(std::string_view category,
                                                                std::string_view section);

  bool ConfigExists(std::string_view category) override;
  bool SectionExists(std::string_view category, std::string_view section) override;
  std::string GetInfo() override;
  std::string ReadString(std::string_view category, std::string_view section, std::string_view key,
                         std::string_view def) override;
  std::string ReadStringEx(std::string_view category, Sections sections, std::string_view key,
                           std::string_view def) override;
  std::string ReadStringSafe(std::string_view category, std::string_view section, std::string_view key,
                             std::string_view def) override;
  void WriteString(std::string_view category, std::string_view section, std::string_view key,
                   std::string_view value) override;
  std::int32_t ReadInteger(std::string_view category, std::string_view section, std::string_view key,
                           std::int32_t def) override;
  std::int32_t ReadIntegerEx(std::string_view category, Sections sections, std::string_view key,
                             std::int32_t def) override;
  void WriteInteger(std::string_view category, std::string_view section, std::string_view key,
                    std::int32_t value) override;
  std::string ReadPassword(std::string_view category, std::string_view section, std::string_view key,
                           std::string_view def) override;
  std::string ProtectSecret(std::string_view clear) override;
  std::string RevealSecret(std::string_view stored) override;
  void WritePassword(std::string_view category, std::string_view section, std::string_view key,
                     std::string_view value) override;
  bool ReadOnOff(std::string_view category, std::string_view section, std::string_view key,
                 bool def) override;
  bool ReadOnOffEx(std::string_view category, Sections sections, std::string_view key, bool def) override;
  void WriteOnOff(std::string_view category, std::string_view section, std::string_view key,
                  bool value) override;
  TColor ReadColor(std::string_view category, std::string_view section, std::string_view key,
                   TColor def) override;
  TColor ReadColorEx(std::string_view category, Sections sections, std::string_view key, TColor def) override;
  void WriteColor(std::string_view category, std::string_view section, std::string_view key,
                  TColor value) override;
  void ReadFont(std::string_view category, std::string_view section, std::string_view fontId,
                FontDescription& font) override;
  void ReadFontEx(std::string_view category, Sections sections, std::string_view fontId,
                  FontDescription& font) override;
  void WriteFont(std::string_view category, std::string_view section, std::string_view fontId,
                 const FontDescription& font) override;
  XMLNode ReadXML(std::string_view category, std::string_view section, std::string_view key,
                  std::string_view def) override;
  void WriteXMLStorage(std::string_view category, std::string_view section, std::string_view key,
                       const Ref<IXMLStorage>& storage) override;
  Ref<IStrings> ReadSectionValues(std::string_view category, std::string_view section) override;
  void WriteSectionValues(std::string_view category, std::string_view section,
                          const Ref<IStrings>& values) override;
  Ref<IStrings> ReadSectionValuesEx(std::string_view category, Sections sections) override;
  Ref<IStrings> GetSections(std::string_view category) override;
  void EraseSection(std::string_view category, std::string_view section) override;
  void EraseCategory(std::string_view category) override;
  void DeleteKey(std::string_view category, std::string_view section, std::string_view key) override;
  bool Flush() override;

  /// Writes every modified category before the object goes.
  void BeforeDestruction() noexcept override;

 private:
  /// One category: its file in memory, the modified flag, and whether its file could be read
  /// (an unreadable file is never written over).
  struct Category {
    std::string name;
    TMemIniFile ini;
    bool modified = false;
    bool unreadable = false;
  };

  Category& Lookup(std::string_view category);
  std::filesystem::path CategoryFile(std::string_view category) const;
  std::string Read(Category& c, std::string_view section, std::string_view key, std::string_view def);
  void Write(Category& c, std::string_view section, std::string_view key, std::string_view value);
  /// Writes a modified category; false (and a log entry) when it fails.
  bool Save(Category& c);
  TSecretStore& Secrets();
  /// Queues a system-log entry; it is written when the outermost operation leaves the lock.
  void Log(TLogCategory category, std::string text);
  class Guard;

  std::string folder_;
  IniConfigurationOptions options_;
  std::recursive_mutex mutex_;
  int depth_ = 0;  // nesting of operations on the owning thread (guarded by mutex_)
  std::vector<std::unique_ptr<Category>> categories_;  // first-use order
  std::unique_ptr<TSecretStore> secrets_;
  Ref<ILogger> logger_;
  std::vector<std::pair<TLogCategory, std::string>> pendingLog_;
};

}  // namespace kes
