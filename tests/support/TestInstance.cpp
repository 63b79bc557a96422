#include "tests/support/TestInstance.h"

#include "core/types/Clock.h"

namespace kes::test {

void CapturingLogger::SystemLog(TLogCategory category, const std::string& text) {
  std::lock_guard lock(mutex_);
  entries_.push_back({category, text});
}

std::vector<CapturingLogger::Entry> CapturingLogger::Entries() const {
  std::lock_guard lock(mutex_);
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
  std::lock_guard lock(mutex_);
  auto it = values_.find(Key(category, section, key));
  return it == values_.end() ? std::string(def) : it->second;
}

void MemoryConfiguration::WriteString(std::string_view category, std::string_view section,
                                      std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_[Key(category, section, key)] = std::string(value);
}

std::int32_t MemoryConfiguration::ReadInteger(std::string_view category, std::string_view section,
                                              std::string_view key, std::int32_t def) {
  const std::string text = ReadString(category, section, key, "");
  try {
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
  const std::string text = ReadString(category, section, key, def ? "on" : "off");
  return text == "on" || text == "true";
}

void MemoryConfiguration::WriteOnOff(std::string_view category, std::string_view section,
                                     std::string_view key, bool value) {
  WriteString(category, section, key, value ? "on" : "off");
}

TestInstance::TestInstance()
    : dispatcher_(std::make_unique<TMessageDispatcher>(tpLower)),
      logger_(Make<CapturingLogger>()),
      config_(Make<MemoryConfiguration>()) {}

TestInstance::~TestInstance() {
  dispatcher_->Stop();
}

TDateTime TestInstance::FakeNow() {
  return Now();
}

Ref<TestInstance> MakeTestInstance() {
  return Make<TestInstance>();
}

}  // namespace kes::test
