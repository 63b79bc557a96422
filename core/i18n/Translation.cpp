/*
 * Loads compiled gettext catalogues and looks up translated texts in the one currently installed.
 * SetLanguage turns a language setting into candidate names, searches the folders for a file, and
 * has it parsed into a map that owns its strings. The result is installed in a global shared
 * pointer guarded by a mutex. Tr takes its own reference to that catalogue for each lookup and
 * falls back to the message id, so a missing catalogue or entry still yields text.
 */
#include "core/i18n/Translation.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <span>
#include <system_error>

#include "core/config/MemIniFile.h"
#include "core/interfaces/IConfiguration.h"
#include "core/object/Exceptions.h"
#include "core/tools/FileTools.h"
#include "core/tools/TextTools.h"

namespace kes {
namespace {

// The same four bytes as they appear when the file was written in the opposite byte order; the
// second value tells MoReader to swap each word.
constexpr std::uint32_t kMoMagic = 0x950412de;
constexpr std::uint32_t kMoMagicSwapped = 0xde120495;

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
std::uint32_t Swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00U) | ((v << 8) & 0xFF0000U) | (v << 24);
}

class MoReader {
 public:
  // The magic number is read with Raw, because swap_ is not known until it has been compared.
  explicit MoReader(std::string_view bytes) : bytes_(bytes) {
    const std::uint32_t magic = Raw(0);
    if (magic == kMoMagicSwapped)
      swap_ = true;
    else if (magic != kMoMagic)
      throw EConvertError("Not a gettext catalogue (bad magic number)");
  }
  std::uint32_t Word(std::size_t offset) const {
    const std::uint32_t v = Raw(offset);
    return swap_ ? Swap32(v) : v;
  }
  /// The string of descriptor `table` + 8 * index (length, offset), bounds-checked.
  std::string_view String(std::uint32_t table, std::uint32_t index) const {
    // Widened before multiplying, so that on a 64-bit platform a large index does not wrap at 32
    // bits.
    const std::size_t at = std::size_t{table} + std::size_t{index} * 8;
    const std::uint32_t length = Word(at);
    const std::uint32_t offset = Word(at + 4);
    // The offset is tested first so that the subtraction cannot go below zero. In a file of 100
    // bytes, offset 90 with length 20 fails because only 10 bytes remain.
    if (offset > bytes_.size() || length > bytes_.size() - offset)
      throw EConvertError("Damaged gettext catalogue (string outside the file)");
    return bytes_.substr(offset, length);
  }

 private:
  // Puts the word together from single bytes, lowest first, so the result depends neither on the
  // byte order of the machine nor on the alignment of the offset.
  std::uint32_t Raw(std::size_t offset) const {
    if (offset + 4 > bytes_.size()) throw EConvertError("Damaged gettext catalogue (truncated)");
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
  }
  std::string_view bytes_;
  bool swap_ = false;
};

std::mutex gCatalogMutex;
std::shared_ptr<const TTranslationCatalog> gCatalog;

/// Candidate catalogue names for a language setting: "de_DE.UTF-8@euro" gives "de_DE", "de".
std::vector<std::string> LanguageCandidates(std::string_view language) {
  std::string lang(language);
  if (auto cut = lang.find_first_of(".@"); cut != std::string::npos) lang.resize(cut);
  for (char& c : lang)
    if (c == '-') c = '_';
  std::vector<std::string> result;
  if (lang.empty()) return result;
  result.push_back(lang);
  if (auto cut = lang.find('_'); cut != std::string::npos) result.push_back(lang.substr(0, cut));
  return result;
}

}  // namespace

// The header words at 8, 12 and 16 give the entry count and the positions of the two descriptor
// tables. Entry i of one table belongs to entry i of the other.
std::shared_ptr<const TTranslationCatalog> TTranslationCatalog::Parse(std::string_view bytes) {
  const MoReader reader(bytes);
  const std::uint32_t count = reader.Word(8);
  const std::uint32_t originals = reader.Word(12);
  const std::uint32_t translations = reader.Word(16);
  // Each descriptor takes 8 bytes, so a count that cannot fit is refused before the loop: 126
  // entries need 1008 bytes and fail in a file of 1000.
  if (std::size_t{count} * 8 > bytes.size())
    throw EConvertError("Damaged gettext catalogue (entry count too large)");
  auto catalog = std::make_shared<TTranslationCatalog>();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view id = reader.String(originals, i);
    if (id.empty()) continue;  // the header entry
    std::string_view text = reader.String(translations, i);
    // A plural entry holds its forms separated by NUL; the singular form serves Tr.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    std::string_view key = id;
    if (auto nul = key.find('\0'); nul != std::string_view::npos) key = key.substr(0, nul);
    // An untranslated entry is left out, so that Find returns nullptr and Tr shows the message id
    // instead of nothing. For a repeated key the first entry stays.
    if (!text.empty()) catalog->entries_.emplace(std::string(key), std::string(text));
  }
  return catalog;
}

std::shared_ptr<const TTranslationCatalog> TTranslationCatalog::LoadFile(const std::filesystem::path& file) {
  const std::string bytes = ReadWholeFile(file);
  // Parse copies the strings it keeps, so the bytes may go when this returns.
  return Parse(bytes);
}

const std::string* TTranslationCatalog::Find(std::string_view msgid) const {
  auto it = entries_.find(msgid);
  return it == entries_.end() ? nullptr : &it->second;
}

void SetTranslationCatalog(std::shared_ptr<const TTranslationCatalog> catalog) {
  std::lock_guard lock(gCatalogMutex);
  gCatalog = std::move(catalog);
}

std::shared_ptr<const TTranslationCatalog> TranslationCatalog() {
  std::lock_guard lock(gCatalogMutex);
  return gCatalog;
}

std::string Tr(std::string_view msgid) {
  // This reference keeps the catalogue alive until the text is copied, even if another thread
  // installs a different one meanwhile.
  const std::shared_ptr<const TTranslationCatalog> catalog = TranslationCatalog();
  if (catalog) {
    if (const std::string* text = catalog->Find(msgid)) return *text;
  }
  return std::string(msgid);
}

std::string TrFormat(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return FormatStrings(Tr(pattern), std::span<const std::string_view>(args.begin(), args.size()));
}

std::vector<std::filesystem::path> DefaultCatalogFolders() {
  std::vector<std::filesystem::path> folders;
  if (const char* env = std::getenv("KESTROVA_LOCALEDIR"); env && *env) folders.emplace_back(env);
  std::error_code ec;
  // When the link cannot be read, the two folders relative to the program are simply left out.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    folders.push_back(exe.parent_path().parent_path() / "share" / "locale");
    folders.push_back(exe.parent_path() / "locale");
  }
  return folders;
}

bool SetLanguage(std::string_view language, const std::vector<std::filesystem::path>& folders) {
  const std::vector<std::string> candidates = LanguageCandidates(language);
  // The last candidate is the shortest, so "C.UTF-8" is caught as "C". Only a plain "en" stops
  // here; "en_GB" is still searched for.
  if (candidates.empty() || candidates.back() == "C" || candidates.back() == "POSIX" ||
      candidates.front() == "en") {
    SetTranslationCatalog(nullptr);
    return false;
  }
  // Language is the outer loop: "de_DE" in the last folder wins over "de" in the first.
  for (const std::string& lang : candidates) {
    for (const auto& folder : folders) {
      const std::filesystem::path file = folder / lang / "LC_MESSAGES" / (std::string(kTextDomain) + ".mo");
      std::error_code ec;
      if (!std::filesystem::is_regular_file(file, ec)) continue;
      try {
        SetTranslationCatalog(TTranslationCatalog::LoadFile(file));
        return true;
      } catch (const Exception&) {
        // A damaged catalogue must not stop the program: the next candidate, else English.
      }
    }
  }
  SetTranslationCatalog(nullptr);
  return false;
}

bool ApplyConfiguredLanguage(IConfiguration& config, const std::vector<std::filesystem::path>& folders) {
  return SetLanguage(config.ReadString(ccGUI, "General", "Locale", ""), folders);
}

}  // namespace kes
