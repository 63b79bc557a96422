/*
 * Implements the in-memory services that tests use in place of the real application: a logger that
 * records, a configuration held in a map, and the instance that owns both. Typed reads and writes
 * of the configuration all go through ReadString and WriteString, which do the locking, so values
 * are kept as text. The Ex variants look through several sections and let the last one that has a
 * value win. The instance builds its services in the constructor and stops the dispatcher first
 * thing in its destructor.
 */
#include "tests/support/TestInstance.h"

#include "core/tools/StringsAdapter.h"
#include "core/types/Clock.h"

namespace kes::test {

void CapturingLogger::SystemLog(TLogCategory category, const std::string& text) {
  std::lock_guard lock(mutex_);
  entries_.push_back({category, text});
}

std::vector<CapturingLogger::Entry> CapturingLogger::Entries() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the guard unlocks, so the caller can walk it while other threads go on
  // logging.
  return entries_;
}

std::size_t CapturingLogger::Count(TLogCategory category) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& e : entries_)
    n += e.category == category ? 1 : 0;
  return n;
}

void CapturingLogger::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

bool MemoryConfiguration::ConfigExists(std::string_view category) {
  std::lock_guard lock(mutex_);
  // A category has no record of its own; it exists as long as at least one value is stored under
  // it.
  for (const auto& [k, v] : values_)
    if (std::get<0>(k) == category) return true;
  return false;
}

bool MemoryConfiguration::SectionExists(std::string_view category, std::string_view section) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : values_)
    if (std::get<0>(k) == category && std::get<1>(k) == section) return true;
  return false;
}

std::string MemoryConfiguration::ReadString(std::string_view category, std::string_view section,
                                            std::string_view key, std::string_view def) {
  // The mutex is not recursive, so no method may call this while it holds mutex_.
  std::lock_guard lock(mutex_);
  auto it = values_.find(Key(category, section, key));
  // The default stands in for a missing key only; a stored empty string comes back empty.
  return it == values_.end() ? std::string(def) : it->second;
}

void MemoryConfiguration::WriteString(std::string_view category, std::string_view section,
                                      std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_[Key(category, section, key)] = std::string(value);
}

std::int32_t MemoryConfiguration::ReadInteger(std::string_view category, std::string_view section,
                                              std::string_view key, std::int32_t def) {
  // The empty default makes a missing key and an empty value look alike, and both give def.
  const std::string text = ReadString(category, section, key, "");
  try {
    // stoi reads leading digits and ignores the rest: "12abc" gives 12, while "abc" and
    // "99999999999" throw and so give def.
    return text.empty() ? def : std::stoi(text);
  } catch (...) {
    return def;
  }
}

void MemoryConfiguration::WriteInteger(std::string_view category, std::string_view section,
                                       std::string_view key, std::int32_t value) {
  WriteString(category, section, key, std::to_string(value));
}

bool MemoryConfiguration::ReadOnOff(std::string_view category, std::string_view section, std::string_view key,
                                    bool def) {
  // The default travels as text, so a missing key with def true reads as "on". A stored value
  // counts as true only when it is exactly "on" or "true"; "ON" and "1" give false.
  const std::string text = ReadString(category, section, key, def ? "on" : "off");
  return text == "on" || text == "true";
}

void MemoryConfiguration::WriteOnOff(std::string_view category, std::string_view section,
                                     std::string_view key, bool value) {
  WriteString(category, section, key, value ? "on" : "off");
}

std::string MemoryConfiguration::ReadStringEx(std::string_view category, Sections sections,
                                              std::string_view key, std::string_view def) {
  // Each result becomes the default of the next read. With sections A and B, A holding "1" and B
  // nothing, the answer is "1"; if B holds "2", it is "2".
  std::string result(def);
  for (const std::string& section : sections)
    result = ReadString(category, section, key, result);
  return result;
}

std::int32_t MemoryConfiguration::ReadIntegerEx(std::string_view category, Sections sections,
                                                std::string_view key, std::int32_t def) {
  // A section whose text is no number passes on the result so far, just as a section without the
  // key does.
  std::int32_t result = def;
  for (const std::string& section : sections)
    result = ReadInteger(category, section, key, result);
  return result;
}

bool MemoryConfiguration::ReadOnOffEx(std::string_view category, Sections sections, std::string_view key,
                                      bool def) {
  bool result = def;
  for (const std::string& section : sections)
    result = ReadOnOff(category, section, key, result);
  return result;
}

XMLNode MemoryConfiguration::ReadXML(std::string_view category, std::string_view section,
                                     std::string_view key, std::string_view def) {
  std::string text = ReadString(category, section, key, def);
  // Unlike ReadString, an empty stored value also falls back to the default, so that the parser
  // gets a document.
  if (text.empty()) text = std::string(def);
  return LoadXMLDocumentFromString(text)->DocumentElement();
}

Ref<IStrings> MemoryConfiguration::ReadSectionValues(std::string_view category, std::string_view section) {
  const std::string sections[] = {std::string(section)};
  return ReadSectionValuesEx(category, sections);
}

Ref<IStrings> MemoryConfiguration::ReadSectionValuesEx(std::string_view category, Sections sections) {
  Ref<TStringsAdapter> result = TStringsAdapter::Create();
  std::lock_guard lock(mutex_);
  // Lines follow the caller's order of sections, and within a section the sorted order of the
  // keys. A section named twice is listed twice.
  for (const std::string& section : sections)
    for (const auto& [k, v] : values_)
      if (std::get<0>(k) == category && std::get<1>(k) == section) result->Add(std::get<2>(k) + "=" + v);
  return result;
}

Ref<IStrings> MemoryConfiguration::GetSections(std::string_view category) {
  Ref<TStringsAdapter> result = TStringsAdapter::Create();
  std::lock_guard lock(mutex_);
  // The map is sorted, so entries of one section lie next to each other and comparing with the
  // last name removes repeats: A/x, A/y, B/x gives A, B.
  std::string last;
  for (const auto& [k, v] : values_)
    if (std::get<0>(k) == category && std::get<1>(k) != last) result->Add(last = std::get<1>(k));
  return result;
}

void MemoryConfiguration::EraseSection(std::string_view category, std::string_view section) {
  std::lock_guard lock(mutex_);
  // Erasing what is not there changes nothing.
  std::erase_if(values_, [&](const auto& kv) {
    return std::get<0>(kv.first) == category && std::get<1>(kv.first) == section;
  });
}

void MemoryConfiguration::EraseCategory(std::string_view category) {
  std::lock_guard lock(mutex_);
  std::erase_if(values_, [&](const auto& kv) { return std::get<0>(kv.first) == category; });
}

void MemoryConfiguration::DeleteKey(std::string_view category, std::string_view section,
                                    std::string_view key) {
  std::lock_guard lock(mutex_);
  // Once a section's last key is gone, SectionExists reports false for it.
  values_.erase(Key(category, section, key));
}

TestInstance::TestInstance()
    : dispatcher_(std::make_unique<TMessageDispatcher>(tpLower)),
      logger_(Make<CapturingLogger>()),
      config_(Make<MemoryConfiguration>()),
      supportedExtensions_(TStringsAdapter::Create()),
      regions_(TStringsAdapter::Create()),
      runtimeData_(TStringsAdapter::Create()),
      commandList_(TStringsAdapter::Create()) {
  // Only this list is switched to sorted; the other three keep their initial setting.
  supportedExtensions_->SetSorted(true);
}

void TestInstance::GetProductVersion(std::int32_t& major, std::int32_t& minor, std::int32_t& release,
                                     std::int32_t& build, std::string& betaName) {
  major = 0;
  minor = 1;
  release = 0;
  build = 0;
  // The caller may pass in a string that already holds text.
  betaName.clear();
}

TestInstance::~TestInstance() {
  // Runs in the destructor's body, while every member still exists, so a message being handled can
  // still reach the logger and the configuration.
  dispatcher_->Stop();
}

TDateTime TestInstance::FakeNow() {
  // With the initial correction of 0.0 this is simply Now().
  return Now() + timeCorrection_.Value;
}

Ref<TestInstance> MakeTestInstance() {
  return Make<TestInstance>();
}

}  // namespace kes::test
