#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kes {

struct IConfiguration;

/// The gettext text domain of the system's catalogues (<folder>/<lang>/LC_MESSAGES/Kestrova.mo).
inline constexpr std::string_view kTextDomain = "Kestrova";

/// One compiled gettext catalogue (.mo) read into memory: message id to translation. Read-only
/// after loading, so any thread may look up; plural and context entries are kept by their raw id.
class TTranslationCatalog {
 public:
  /// Reads a .mo file; throws EFOpenError when it cannot be read and EConvertError when it is
  /// not a valid catalogue.
  static std::shared_ptr<const TTranslationCatalog> LoadFile(const std::filesystem::path& file);
  /// Parses the bytes of a .mo file (either byte order).
  static std::shared_ptr<const TTranslationCatalog> Parse(std::string_view bytes);

  /// The translation of `msgid`, or nullptr when the catalogue has none.
  const std::string* Find(std::string_view msgid) const;
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> entries_;
};

/// The translation of `msgid` in the current language; `msgid` itself when there is none.
/// Mark every user-visible text with Tr (xgettext keyword) so that the catalogues carry it.
std::string Tr(std::string_view msgid);
/// Tr of `pattern`, then each "%s" replaced by the next argument in turn. The translation is never
/// used as a printf format, so a faulty catalogue cannot break the program.
std::string TrFormat(std::string_view pattern, std::initializer_list<std::string_view> args);
/// Marks a text for extraction where it is looked up later (tables); returns it unchanged.
constexpr const char* TrNoop(const char* msgid) {
  return msgid;
}

/// Installs `catalog` as the current language (nullptr: the English keys are shown). Thread-safe.
void SetTranslationCatalog(std::shared_ptr<const TTranslationCatalog> catalog);
std::shared_ptr<const TTranslationCatalog> TranslationCatalog();

/// Folders searched for catalogues: $KESTROVA_LOCALEDIR when set, then <exe dir>/../share/locale
/// and <exe dir>/locale.
std::vector<std::filesystem::path> DefaultCatalogFolders();

/// Loads the catalogue of `language` ("de", "de_DE", "de-DE.UTF-8"; the full name is tried before
/// the language alone) from the first folder that has it and installs it. An empty language, "C",
/// "en" or a language without a readable catalogue installs none (English). Returns whether one
/// was installed.
/// Works whatever the process locale is: the C library's locale is never consulted.
bool SetLanguage(std::string_view language, const std::vector<std::filesystem::path>& folders);
/// SetLanguage with `gui`/`General`/`Locale` of the configuration.
bool ApplyConfiguredLanguage(IConfiguration& config, const std::vector<std::filesystem::path>& folders);

}  // namespace kes
