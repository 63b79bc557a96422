#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/interfaces/IConfiguration.h"
#include "core/interfaces/IInstanceData.h"
#include "core/interfaces/ILogger.h"
#include "core/messaging/MessageDispatcher.h"
#include "core/object/InterfacedObject.h"

namespace kes::test {

/// A logger that keeps every system-log entry for assertions. Thread-safe.
class CapturingLogger final : public TInterfacedObject, public virtual ILogger {
 public:
  struct Entry {
    TLogCategory category;
    std::string text;
  };
  void SystemLog(TLogCategory category, const std::string& text) override;
  std::vector<Entry> Entries() const;
  std::size_t Count(TLogCategory category) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

/// Settings kept in memory, names compared exactly (enough for the tests of the layers below
/// the INI configuration).
class MemoryConfiguration final : public TInterfacedObject, public virtual IConfiguration {
 public:
  bool ConfigExists(std::string_view category) override;
  bool SectionExists(std::string_view category, std::string_view section) override;
  std::string ReadString(std::string_view category, std::string_view section, std::string_view key,
                         std::string_view def) override;
  void WriteString(std::string_view category, std::string_view section, std::string_view key,
                   std::string_view value) override;
  std::int32_t ReadInteger(std::string_view category, std::string_view section, std::string_view key,
                           std::int32_t def) override;
  void WriteInteger(std::string_view category, std::string_view section, std::string_view key,
                    std::int32_t value) override;
  bool ReadOnOff(std::string_view category, std::string_view section, std::string_view key,
                 bool def) override;
  void WriteOnOff(std::string_view category, std::string_view section, std::string_view key,
                  bool value) override;

  // The rest of the interface, kept simple: reads give their defaults unless stored here.
  std::string GetInfo() override { return {}; }
  std::string ReadStringEx(std::string_view category, Sections sections, std::string_view key,
                           std::string_view def) override;
  std::string ReadStringSafe(std::string_view category, std::string_view section, std::string_view key,
                             std::string_view def) override {
    return ReadString(category, section, key, def);
  }
  std::int32_t ReadIntegerEx(std::string_view category, Sections sections, std::string_view key,
                             std::int32_t def) override;
  std::string ReadPassword(std::string_view category, std::string_view section, std::string_view key,
                           std::string_view def) override {
    return ReadString(category, section, key, def);
  }
  void WritePassword(std::string_view category, std::string_view section, std::string_view key,
                     std::string_view value) override {
    WriteString(category, section, key, value);
  }
  bool ReadOnOffEx(std::string_view category, Sections sections, std::string_view key, bool def) override;
  TColor ReadColor(std::string_view category, std::string_view section, std::string_view key,
                   TColor def) override {
    return ReadInteger(category, section, key, def);
  }
  TColor ReadColorEx(std::string_view category, Sections sections, std::string_view key,
                     TColor def) override {
    return ReadIntegerEx(category, sections, key, def);
  }
  void WriteColor(std::string_view category, std::string_view section, std::string_view key,
                  TColor value) override {
    WriteInteger(category, section, key, value);
  }
  void ReadFont(std::string_view, std::string_view, std::string_view, FontSpec&) override {}
  void ReadFontEx(std::string_view, Sections, std::string_view, FontSpec&) override {}
  void WriteFont(std::string_view, std::string_view, std::string_view, const FontSpec&) override {}
  XMLNode ReadXML(std::string_view category, std::string_view section, std::string_view key,
                  std::string_view def) override;
  void WriteXMLStorage(std::string_view, std::string_view, std::string_view,
                       const Ref<IXMLStorage>&) override {}
  Ref<IStrings> ReadSectionValues(std::string_view category, std::string_view section) override;
  void WriteSectionValues(std::string_view, std::string_view, const Ref<IStrings>&) override {}
  Ref<IStrings> ReadSectionValuesEx(std::string_view category, Sections sections) override;
  Ref<IStrings> GetSections(std::string_view category) override;
  void EraseSection(std::string_view category, std::string_view section) override;
  void EraseCategory(std::string_view category) override;
  void DeleteKey(std::string_view category, std::string_view section, std::string_view key) override;
  bool Flush() override { return true; }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;
  std::mutex mutex_;
  std::map<Key, std::string> values_;
};

/// A small application instance for the core's tests: a real dispatcher, a capturing logger and
/// an in-memory configuration. Call Shutdown() (or let the destructor do it) to stop the
/// dispatcher's threads before the last reference goes.
class TestInstance final : public TInterfacedObject, public virtual IInstanceData {
 public:
  TestInstance();
  ~TestInstance() override;

  std::string GetProductName() override { return "Kestrova"; }
  std::string GetRootFolder() override { return rootFolder_; }
  Ref<IConfiguration> GetConfig() override { return config_; }
  Ref<ILogger> GetLogger() override { return logger_; }
  Ref<IMessageDispatcher> GetMessageDispatcher() override {
    return Ref<IMessageDispatcher>(dispatcher_.get());
  }
  TDateTime FakeNow() override;

  TMessageDispatcher& Dispatcher() { return *dispatcher_; }
  CapturingLogger& Logger() { return *logger_; }
  MemoryConfiguration& Config() { return *config_; }
  void SetRootFolder(std::string folder) { rootFolder_ = std::move(folder); }

 private:
  std::unique_ptr<TMessageDispatcher> dispatcher_;
  Ref<CapturingLogger> logger_;
  Ref<MemoryConfiguration> config_;
  std::string rootFolder_ = "/tmp/";
};

/// Makes a test instance; `Ref` keeps it for the test's scope.
Ref<TestInstance> MakeTestInstance();

}  // namespace kes::test
