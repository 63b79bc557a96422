/*
 * Keeps settings as INI files, one per category, in a single folder. A category is loaded into
 * memory on first use. Typed reads and writes then work on that copy through ReadString and
 * WriteString, and changed categories go back to disk in Flush or BeforeDestruction. Shared state
 * is touched under a Guard, which nests, so public methods can call each other and multi-step
 * operations stay whole for other threads. Log only queues text; the outermost Guard hands it to
 * the logger after unlocking. Passwords go through a secret store that is created on demand and
 * may take its key file path from the main category.
 */
#include "core/config/IniFileConfiguration.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>

#include "core/i18n/Translation.h"
#include "core/object/Exceptions.h"
#include "core/tools/StringsAdapter.h"
#include "core/tools/TextTools.h"

namespace kes {
namespace {

// Space and the control characters below it count as blank. The cast matters where char is signed:
// without it UTF-8 bytes from 0x80 up would be negative and pass for blanks.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which ParseIniInteger takes as a
// reason to refuse the whole text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Read by ReadStringSafe in place of the caller's default; no stored value can equal it.
constexpr std::string_view kSafeSentinel = "\x01<kestrova: no value>\x01";

// Names a setting in log messages, for example "Main/Security/SecretKeyFile".
std::string Path3(std::string_view category, std::string_view section, std::string_view key) {
  std::string s(category);
  s.append("/").append(section).append("/").append(key);
  return s;
}

}  // namespace

// Makes a value fit on one INI line and survive UnquoteIniValue. Line breaks become spaces first,
// so "a\n" turns into "a " and is then quoted for its blank end. A value that already has quotes
// at both ends gets a second pair: reading strips one pair, and without the extra one the value's
// own quotes would be lost.
std::string QuoteIniValue(std::string_view value) {
  std::string v(value);
  std::replace(v.begin(), v.end(), '\r', ' ');
  std::replace(v.begin(), v.end(), '\n', ' ');
  const bool blankEnds = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()));
  const bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
  if (blankEnds || quoted) return "\"" + v + "\"";
  return v;
}

// Strips one pair of quotes. A text equal to def comes back untouched, because Read passes the
// caller's default through here as well and a default with quotes of its own must keep them. The
// size check stops a lone quote character from counting as both ends.
std::string UnquoteIniValue(std::string value, std::string_view def) {
  if (value != def && value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

// Accepts an optional sign followed by decimal digits, or by hex digits after "$", "0x" or "0X".
// Blanks, a second sign, a missing digit or a number outside 32 bits give nullopt, so callers can
// tell a bad text from a stored 0.
std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '-' || text.front() == '+') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::int64_t value = 0;
  if (text.starts_with("$") || text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(text.front() == '$' ? 1 : 2);
    // More than eight digits would shift bits out of the 32-bit pattern, so even leading zeros
    // beyond eight are refused.
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t bits = 0;
    for (char c : text) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      bits = (bits << 4) | static_cast<std::uint32_t>(d);
    }
    // Eight digits are the 32-bit pattern: "$FFFFFFFF" is -1.
    const auto pattern = static_cast<std::int32_t>(bits);
    // Negating in unsigned arithmetic avoids signed overflow: "-$80000000" gives bits 0x80000000
    // again, the lowest 32-bit integer. "-$10" gives -16.
    return negative ? static_cast<std::int32_t>(0U - bits) : pattern;
  }
  // Catches a sign with nothing behind it, which the first check let through.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The limit is one above the largest positive number, since the sign is applied only after the
    // loop: "-2147483648" must get through here, while "2147483648" is refused by the range check
    // below. Stopping inside the loop also keeps a long row of digits from overflowing the 64-bit
    // value.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

/// Holds the configuration's lock for one operation; the outermost one writes the queued log
/// entries after releasing it, so a logger that reads settings cannot deadlock or recurse.
class TIniFileConfiguration::Guard {
 public:
  // Guards nest on one thread, as when ReadFont calls ReadString, so the mutex has to be
  // recursive. The depth is changed only while the mutex is held and therefore counts the nesting
  // of the owning thread.
  explicit Guard(TIniFileConfiguration& c) : c_(c) {
    c_.mutex_.lock();
    ++c_.depth_;
  }
  // Entries and logger are taken out while the lock is still held, because another thread may
  // queue text or call SetLogger right after the unlock. The local reference keeps the logger
  // alive during the calls. Inner guards leave the queue alone.
  ~Guard() {
    std::vector<std::pair<TLogCategory, std::string>> entries;
    Ref<ILogger> logger;
    if (--c_.depth_ == 0) {
      entries.swap(c_.pendingLog_);
      logger = c_.logger_;
    }
    c_.mutex_.unlock();
    for (auto& [category, text] : entries) {
      // An exception leaving a destructor would end the program, so a failing logger is caught for
      // each entry; that text goes to stderr and the remaining entries still get their turn.
      try {
        if (logger)
          logger->SystemLog(category, text);
        else
          std::fprintf(stderr, "Kestrova configuration: %s\n", text.c_str());
      } catch (...) {
        std::fprintf(stderr, "Kestrova configuration: %s\n", text.c_str());
      }
    }
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  TIniFileConfiguration& c_;
};

// The stored folder ends with a slash whichever way the caller wrote it.
TIniFileConfiguration::TIniFileConfiguration(std::string configFolder, IniConfigurationOptions options)
    : folder_(std::move(configFolder)), options_(std::move(options)) {
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

// Entries still queued when this guard ends go to the new logger, as the guard picks the logger up
// after the assignment.
void TIniFileConfiguration::SetLogger(Ref<ILogger> logger) {
  Guard guard(*this);
  logger_ = std::move(logger);
}

// Call this only while a Guard is held: the guard protects the queue, and its end is what delivers
// the entry.
void TIniFileConfiguration::Log(TLogCategory category, std::string text) {
  pendingLog_.emplace_back(category, std::move(text));
}

// Scans the folder for a name match and otherwise returns the path a new file would get. An
// unreadable or absent folder sets ec, which ends the loop and leads to that same fallback instead
// of an exception. If several files differ only in case, the first one the directory listing
// yields is used.
std::filesystem::path TIniFileConfiguration::CategoryFile(std::string_view category) const {
  // Categories differing only in case are one file; an existing file of any case is used.
  const std::string wanted = std::string(category) + ".ini";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IniNameEquals(name, wanted)) return it->path();
  }
  return std::filesystem::path(folder_) / wanted;
}

// Finds a category in memory or loads it; needs the lock held. The returned reference outlives
// growth of the list because each category sits behind its own unique_ptr: ReadPassword relies on
// this when Secrets() loads the main category while it still holds a reference to another.
// EraseCategory ends the life of such references.
TIniFileConfiguration::Category& TIniFileConfiguration::Lookup(std::string_view category) {
  for (auto& c : categories_)
    if (IniNameEquals(c->name, category)) return *c;
  auto c = std::make_unique<Category>();
  c->name = std::string(category);
  c->ini = TMemIniFile(CategoryFile(category));
  try {
    const TMemIniFile::LoadResult result = c->ini.Load();
    for (int line : result.damagedLines)
      Log(lcWarning,
          TrFormat(TrNoop("Configuration file \"%s\", line %s: the line is not understood and is kept "
                          "as it is"),
                   {c->ini.File().string(), std::to_string(line)}));
  } catch (const Exception& e) {
    // The category is still added to the list, so the failed load is not repeated on each access.
    // The mark makes Save refuse to write, which would otherwise replace the file's contents with
    // an almost empty set of settings.
    c->unreadable = true;
    Log(lcError, TrFormat(TrNoop("Configuration category \"%s\" cannot be read (%s): its settings take their "
                                 "defaults and its file is not written"),
                          {category, e.Message()}));
  }
  categories_.push_back(std::move(c));
  return *categories_.back();
}

// Tells a missing key from an empty stored value: only the missing key yields def, while an empty
// value is returned as empty.
std::string TIniFileConfiguration::Read(Category& c, std::string_view section, std::string_view key,
                                        std::string_view def) {
  std::optional<std::string> stored = c.ini.Get(section, key);
  return UnquoteIniValue(stored ? std::move(*stored) : std::string(def), def);
}

// Changes the memory copy only. The category counts as modified even if the new value equals the
// old one.
void TIniFileConfiguration::Write(Category& c, std::string_view section, std::string_view key,
                                  std::string_view value) {
  c.ini.Set(section, key, QuoteIniValue(value));
  c.modified = true;
}

// Returns true when nothing is left to write. After a failed write the modified mark stays set, so
// the next Flush tries again.
bool TIniFileConfiguration::Save(Category& c) {
  if (!c.modified) return true;
  if (c.unreadable) {
    Log(lcError, TrFormat(TrNoop("Configuration file \"%s\" is not written: it could not be read"),
                          {c.ini.File().string()}));
    return false;
  }
  try {
    c.ini.Save(options_.beforeRename);
    c.modified = false;
    return true;
  } catch (const std::exception& e) {
    Log(lcError, TrFormat(TrNoop("Configuration file \"%s\" cannot be written (%s); the file on disk is "
                                 "unchanged"),
                          {c.ini.File().string(), e.what()}));
    return false;
  }
}

// Creates the store on first use; call it under a Guard, since it reads settings and sets a
// member. The key file from the options wins over the "SecretKeyFile" setting, which in turn wins
// over the store's default. The choice lasts as long as this object, so a later change of the
// setting does not move an existing store.
TSecretStore& TIniFileConfiguration::Secrets() {
  if (!secrets_) {
    std::filesystem::path keyFile = options_.secretKeyFile;
    if (keyFile.empty())
      keyFile = Read(Lookup(ccMain), "Security", "SecretKeyFile", TSecretStore::DefaultKeyFile().string());
    secrets_ = std::make_unique<TSecretStore>(std::move(keyFile));
  }
  return *secrets_;
}

std::vector<std::string> TIniFileConfiguration::SectionNames(std::string_view category) {
  Guard guard(*this);
  return Lookup(category).ini.SectionNames();
}

std::vector<std::pair<std::string, std::string>> TIniFileConfiguration::SectionLines(
    std::string_view category, std::string_view section) {
  Guard guard(*this);
  return Lookup(category).ini.SectionValues(section);
}

// Asks the disk, not memory: a category that has been written to but not yet saved may have no
// file and then gives false. A file system error also counts as false.
bool TIniFileConfiguration::ConfigExists(std::string_view category) {
  Guard guard(*this);
  std::error_code ec;
  return std::filesystem::is_regular_file(CategoryFile(category), ec);
}

bool TIniFileConfiguration::SectionExists(std::string_view category, std::string_view section) {
  Guard guard(*this);
  return Lookup(category).ini.HasSection(section);
}

// Lists the categories currently in memory, one per line, in the order of their first use and with
// the spelling used then.
std::string TIniFileConfiguration::GetInfo() {
  Guard guard(*this);
  std::string info;
  for (const auto& c : categories_)
    info.append(c->name).append("\n");
  return info;
}

std::string TIniFileConfiguration::ReadString(std::string_view category, std::string_view section,
                                              std::string_view key, std::string_view def) {
  Guard guard(*this);
  return Read(Lookup(category), section, key, def);
}

namespace {
// The value of `key` in the last of `sections` that has it: each section's reading starts from
// the previous result, so later sections override earlier ones.
template <class T, class Read>
T ReadThroughSections(IConfiguration::Sections sections, T result, Read read) {
  // With def 10, a first section holding 20 and a second one without the key, the result runs 10,
  // 20, 20. An empty list returns def.
  for (const std::string& section : sections)
    result = read(section, result);
  return result;
}
}  // namespace

// The outer guard covers the whole walk, so another thread cannot change a section between two
// reads.
std::string TIniFileConfiguration::ReadStringEx(std::string_view category, Sections sections,
                                                std::string_view key, std::string_view def) {
  Guard guard(*this);
  return ReadThroughSections(sections, std::string(def),
                             [&](const std::string& section, const std::string& current) {
                               return ReadString(category, section, key, current);
                             });
}

// Differs from ReadString when the stored text equals def. With "x" in quotes both stored and
// given as def, ReadString returns it with the quotes, but here the stored text is compared with
// the sentinel and so loses them. The caller's own def is returned unaltered.
std::string TIniFileConfiguration::ReadStringSafe(std::string_view category, std::string_view section,
                                                  std::string_view key, std::string_view def) {
  Guard guard(*this);
  std::string result = ReadString(category, section, key, kSafeSentinel);
  return result == kSafeSentinel ? std::string(def) : result;
}

void TIniFileConfiguration::WriteString(std::string_view category, std::string_view section,
                                        std::string_view key, std::string_view value) {
  Guard guard(*this);
  Write(Lookup(category), section, key, value);
}

// Reading with an empty default folds three cases into one: a missing key, an empty value and a
// text that is no integer all give def, without a log entry.
std::int32_t TIniFileConfiguration::ReadInteger(std::string_view category, std::string_view section,
                                                std::string_view key, std::int32_t def) {
  Guard guard(*this);
  return ParseIniInteger(ReadString(category, section, key, "")).value_or(def);
}

// A damaged number in a later section leaves the result of the earlier ones standing, since that
// result is the default for the read.
std::int32_t TIniFileConfiguration::ReadIntegerEx(std::string_view category, Sections sections,
                                                  std::string_view key, std::int32_t def) {
  Guard guard(*this);
  return ReadThroughSections(sections, def, [&](const std::string& section, const std::int32_t& current) {
    return ReadInteger(category, section, key, current);
  });
}

void TIniFileConfiguration::WriteInteger(std::string_view category, std::string_view section,
                                         std::string_view key, std::int32_t value) {
  WriteString(category, section, key, std::to_string(value));
}

// Returns the clear password. A protected text that cannot be decrypted gives an empty string, not
// def, and is logged. Other forms are decoded and, if they came from the file, replaced in memory
// by the protected form; the disk changes with the next save.
std::string TIniFileConfiguration::ReadPassword(std::string_view category, std::string_view section,
                                                std::string_view key, std::string_view def) {
  Guard guard(*this);
  Category& c = Lookup(category);
  // Remembered because the text alone does not show whether it came from the file: a default
  // supplied by the caller must not be written as if the user had stored it.
  const bool stored = c.ini.Get(section, key).has_value();
  const std::string text = Read(c, section, key, def);
  if (TSecretStore::IsProtected(text)) {
    std::optional<std::string> clear;
    try {
      clear = Secrets().Unprotect(text);
    } catch (const Exception& e) {
      Log(lcError, e.Message());
    }
    if (clear) return *clear;
    Log(lcWarning, TrFormat(TrNoop("The password %s cannot be decrypted: its key file \"%s\" is missing or "
                                   "holds another key"),
                            {Path3(category, section, key), Secrets().KeyFile().string()}));
    return {};
  }
  const std::string clear = DecodeBase64Tagged(text);
  // An older clear or Base64 form found in the file is replaced by the protected form, so the
  // file no longer holds it once it is written.
  if (stored && !clear.empty() && !c.unreadable) {
    // Protect runs before Write is entered, so a failure leaves the old entry as it was. The
    // caller still gets the password, and the failure is only logged.
    try {
      Write(c, section, key, Secrets().Protect(clear));
    } catch (const Exception& e) {
      Log(lcWarning, e.Message());
    }
  }
  return clear;
}

// For secrets the caller stores elsewhere. An empty text stays empty and does not touch the key
// file. Errors from Protect reach the caller.
std::string TIniFileConfiguration::ProtectSecret(std::string_view clear) {
  Guard guard(*this);
  return clear.empty() ? std::string() : Secrets().Protect(clear);
}

// Counterpart of ProtectSecret. It also accepts the older forms, but unlike ReadPassword it has no
// entry to upgrade. Failure to decrypt is logged and gives an empty string.
std::string TIniFileConfiguration::RevealSecret(std::string_view stored) {
  Guard guard(*this);
  if (!TSecretStore::IsProtected(stored)) return DecodeBase64Tagged(stored);
  std::optional<std::string> clear;
  try {
    clear = Secrets().Unprotect(stored);
  } catch (const Exception& e) {
    Log(lcError, e.Message());
  }
  if (clear) return *clear;
  Log(lcWarning,
      TrFormat(TrNoop("A stored password cannot be decrypted: its key file \"%s\" is missing or holds "
                      "another key"),
               {Secrets().KeyFile().string()}));
  return {};
}

// An empty password is stored as an empty value, without needing a key. If Protect raises, Write
// has not started and the previous entry remains.
void TIniFileConfiguration::WritePassword(std::string_view category, std::string_view section,
                                          std::string_view key, std::string_view value) {
  Guard guard(*this);
  Category& c = Lookup(category);
  // Raises when the key cannot be made: a password is never stored in clear instead.
  Write(c, section, key, value.empty() ? std::string() : Secrets().Protect(value));
}

// Only the exact lower-case texts "on" and "true" mean true. The default applies to a missing key
// alone; any other stored text, an empty one included, reads as false.
bool TIniFileConfiguration::ReadOnOff(std::string_view category, std::string_view section,
                                      std::string_view key, bool def) {
  const std::string text = ReadString(category, section, key, def ? "on" : "off");
  return text == "on" || text == "true";
}

// Unlike ReadIntegerEx, an unrecognised text in a later section does not keep the earlier result
// but turns it to false.
bool TIniFileConfiguration::ReadOnOffEx(std::string_view category, Sections sections, std::string_view key,
                                        bool def) {
  Guard guard(*this);
  return ReadThroughSections(sections, def, [&](const std::string& section, const bool& current) {
    return ReadOnOff(category, section, key, current);
  });
}

void TIniFileConfiguration::WriteOnOff(std::string_view category, std::string_view section,
                                       std::string_view key, bool value) {
  WriteString(category, section, key, value ? "on" : "off");
}

// A missing or empty setting gives def silently; only a text that fails to convert is logged. The
// conversion itself runs without a lock of its own.
TColor TIniFileConfiguration::ReadColor(std::string_view category, std::string_view section,
                                        std::string_view key, TColor def) {
  const std::string text = ReadString(category, section, key, "");
  if (text.empty()) return def;
  try {
    return HTMLColorToColor(text, def);
  } catch (const EConvertError& e) {
    // A damaged colour must not stop the reader: it takes the default, and the log says why.
    Guard guard(*this);
    Log(lcWarning, TrFormat(TrNoop("Setting %s: %s"), {Path3(category, section, key), e.Message()}));
    return def;
  }
}

TColor TIniFileConfiguration::ReadColorEx(std::string_view category, Sections sections, std::string_view key,
                                          TColor def) {
  Guard guard(*this);
  return ReadThroughSections(sections, def, [&](const std::string& section, const TColor& current) {
    return ReadColor(category, section, key, current);
  });
}

void TIniFileConfiguration::WriteColor(std::string_view category, std::string_view section,
                                       std::string_view key, TColor value) {
  WriteString(category, section, key, ColorToHTMLColor(value));
}

// The incoming fields of font serve as defaults, so the caller must fill them first; a missing key
// leaves its field as it was. With fontId "Title" the name is read from "TitleFontName".
void TIniFileConfiguration::ReadFont(std::string_view category, std::string_view section,
                                     std::string_view fontId, FontDescription& font) {
  Guard guard(*this);
  const std::string id(fontId);
  font.name = ReadString(category, section, id + "FontName", font.name);
  font.size = ReadInteger(category, section, id + "FontSize", font.size);
  font.style = ReadInteger(category, section, id + "FontStyle", font.style);
  font.color = ReadColor(category, section, id + "FontColor", font.color);
}

// Sections override each other field by field: one that holds only a size changes the size and
// keeps the name, style and colour found so far.
void TIniFileConfiguration::ReadFontEx(std::string_view category, Sections sections, std::string_view fontId,
                                       FontDescription& font) {
  Guard guard(*this);
  for (const std::string& section : sections)
    ReadFont(category, section, fontId, font);
}

// One guard around the four writes keeps other threads from reading a half-changed font.
void TIniFileConfiguration::WriteFont(std::string_view category, std::string_view section,
                                      std::string_view fontId, const FontDescription& font) {
  Guard guard(*this);
  const std::string id(fontId);
  WriteString(category, section, id + "FontName", font.name);
  WriteInteger(category, section, id + "FontSize", font.size);
  WriteInteger(category, section, id + "FontStyle", font.style);
  WriteColor(category, section, id + "FontColor", font.color);
}

XMLNode TIniFileConfiguration::ReadXML(std::string_view category, std::string_view section,
                                       std::string_view key, std::string_view def) {
  std::string text = ReadString(category, section, key, def);
  // An empty stored value also falls back to def. ReadString alone would return it as empty, and
  // WriteXMLStorage writes such a value when it has nothing to save.
  if (text.empty()) text = std::string(def);
  // Parsed outside the lock: the document is the caller's copy.
  return LoadXMLDocumentFromString(text)->DocumentElement();
}

void TIniFileConfiguration::WriteXMLStorage(std::string_view category, std::string_view section,
                                            std::string_view key, const Ref<IXMLStorage>& storage) {
  std::string text;
  if (storage) {
    // The storage's own code runs outside the configuration's lock.
    const Ref<IXMLDocument> document = CreateXMLDocument();
    const XMLNode node = storage->SaveAsXML(document);
    if (node) {
      std::ostringstream out;
      // Raw format adds no indentation or line breaks between elements. That suits a one-line
      // value, because QuoteIniValue turns line breaks into spaces.
      node.Native().print(out, "", pugi::format_raw);
      text = out.str();
    }
  }
  WriteString(category, section, key, text);
}

Ref<IStrings> TIniFileConfiguration::ReadSectionValues(std::string_view category, std::string_view section) {
  const std::vector<std::string> one{std::string(section)};
  return ReadSectionValuesEx(category, one);
}

// Merges the list into the section: keys already there but absent from the list stay. Lines
// without a name are skipped, and a null list changes nothing.
void TIniFileConfiguration::WriteSectionValues(std::string_view category, std::string_view section,
                                               const Ref<IStrings>& values) {
  if (!values) return;
  // A snapshot first: the list's lock is never held together with the configuration's.
  const Ref<IStrings> lines = values->Clone();
  const int count = lines->GetCount();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < count; ++i) {
    std::string name = lines->GetName(i);
    if (!name.empty()) pairs.emplace_back(std::move(name), lines->GetValueFromIndex(i));
  }
  // Taken once for the whole batch, so other threads see either none or all of the pairs.
  Guard guard(*this);
  for (const auto& [name, value] : pairs)
    WriteString(category, section, name, value);
}

// Joins the lines of the sections in the given order without overriding: a key present in two
// sections appears twice. The lines are copied under the guard, and the string list is filled
// after it is released, so the two locks are not held together.
Ref<IStrings> TIniFileConfiguration::ReadSectionValuesEx(std::string_view category, Sections sections) {
  std::vector<std::string> lines;
  {
    Guard guard(*this);
    Category& c = Lookup(category);
    for (const std::string& section : sections)
      for (const auto& [key, value] : c.ini.SectionValues(section))
        lines.push_back(key + "=" + value);
  }
  Ref<TStringsAdapter> result = TStringsAdapter::Create();
  for (const std::string& line : lines)
    result->Add(line);
  return result;
}

Ref<IStrings> TIniFileConfiguration::GetSections(std::string_view category) {
  const std::vector<std::string> names = SectionNames(category);
  Ref<TStringsAdapter> result = TStringsAdapter::Create();
  for (const std::string& name : names)
    result->Add(name);
  return result;
}

// Marks the category as modified even if the section did not exist, so the next save writes the
// file.
void TIniFileConfiguration::EraseSection(std::string_view category, std::string_view section) {
  Guard guard(*this);
  Category& c = Lookup(category);
  c.ini.EraseSection(section);
  c.modified = true;
}

// Drops the category from memory and deletes its file; a later access loads it afresh. A file that
// does not exist is no error, as remove then leaves ec clear.
void TIniFileConfiguration::EraseCategory(std::string_view category) {
  Guard guard(*this);
  const std::filesystem::path file = CategoryFile(category);
  // The file is deleted right after, so pending changes of the dropped category are not written.
  std::erase_if(categories_, [&](const auto& c) { return IniNameEquals(c->name, category); });
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec)
    Log(lcError,
        TrFormat(TrNoop("Configuration file \"%s\" cannot be deleted (%s)"), {file.string(), ec.message()}));
}

// Later reads of the key take their default; the file keeps the line until the category is saved.
void TIniFileConfiguration::DeleteKey(std::string_view category, std::string_view section,
                                      std::string_view key) {
  Guard guard(*this);
  Category& c = Lookup(category);
  c.ini.DeleteKey(section, key);
  c.modified = true;
}

bool TIniFileConfiguration::Flush() {
  Guard guard(*this);
  bool ok = true;
  // Save stands on the left of the && so that it runs for each category even after one has failed;
  // the other way round, the first failure would skip the rest.
  for (auto& c : categories_)
    ok = Save(*c) && ok;
  return ok;
}

// Last chance to write changes. The inner block matters: its guard must end, and so deliver any
// messages from Save, before the logger is released. A category that cannot be saved loses its
// changes here, with only the log entry left.
void TIniFileConfiguration::BeforeDestruction() noexcept {
  {
    Guard guard(*this);
    for (auto& c : categories_)
      Save(*c);
    categories_.clear();
  }
  logger_.Reset();
  TInterfacedObject::BeforeDestruction();
}

}  // namespace kes
