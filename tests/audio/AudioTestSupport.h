#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/interfaces/IActionList.h"
#include "core/interfaces/ILogger.h"
#include "core/interfaces/IPlaylistItem.h"
#include "core/model/UpdateObject.h"
#include "core/persistence/PersistentList.h"
#include "core/types/KestrovaTypes.h"

namespace kes::test {

/// One item start or stop as the logger heard it.
struct ItemLogEntry {
  bool start = false;
  Ref<IPlaylistItem> item;
  std::string playID;
  TTimeValue duration = 0;
};

/// A logger that keeps the item starts and stops and the system-log lines it is given. Any
/// thread; holds the items it was given.
class CapturingItemLogger final : public TUpdateObject, public virtual ILoggerEx {
 public:
  using TUpdateObject::TUpdateObject;

  void SystemLog(TLogCategory category, const std::string& text) override {
    std::lock_guard lock(mutex_);
    system_.emplace_back(category, text);
  }
  Ref<ILogInterfaceList> GetLogInterfaces() override { return nullptr; }
  Ref<ILogEntryList> GetEntries() override { return nullptr; }
  void LoadConfig() override {}
  void StartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) override {
    std::lock_guard lock(mutex_);
    items_.push_back({true, item, uniqueID, 0});
  }
  void StopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) override {
    std::lock_guard lock(mutex_);
    items_.push_back({false, item, uniqueID, duration});
  }
  void FlushItemLog() override {}

  std::vector<ItemLogEntry> Items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::vector<std::string> SystemLines(TLogCategory category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& [c, text] : system_)
      if (c == category) lines.push_back(text);
    return lines;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ItemLogEntry> items_;
  std::vector<std::pair<TLogCategory, std::string>> system_;
};

/// An action list that counts how often it was run asynchronously (arguments included) and can
/// refuse to run with a given error text. Any thread.
class RecordingActionList final : public TPersistentList, public virtual IActionList {
 public:
  explicit RecordingActionList(Ref<IInstanceData> instance, std::string failure = {})
      : TPersistentList(std::move(instance), IAction::IID), failure_(std::move(failure)) {}

  Ref<IAction> GetItem(std::int32_t) override { return nullptr; }
  void Execute(std::int32_t, std::int32_t) override { Record("Execute"); }
  void ExecuteAsync(std::int32_t defaultPlaylist, std::int32_t timeOffset) override {
    Record("ExecuteAsync(" + std::to_string(defaultPlaylist) + "," + std::to_string(timeOffset) + ")");
    if (!failure_.empty()) throw Exception(failure_);
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 protected:
  std::string ClassXMLNodeName() const override { return "ActionList"; }
  Guid ClassGUID() const override { return IActionList::IID; }

 private:
  void Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::string failure_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace kes::test
