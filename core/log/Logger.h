#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/interfaces/ILogger.h"
#include "core/log/LogEntry.h"
#include "core/model/UpdateObject.h"

namespace kes {

/// The system log (entries in memory, the optional log file, LOGGER_SYSTEMLOG to observers) and
/// the logging of played items, handed to the log interfaces in the logger's own thread
/// "MessageThread TLogger". SystemLog, StartLog and StopLog may be called from any thread and run
/// under the logger's write section; the log interfaces run outside it. Holds its two lists.
class TLogger final : public TUpdateObject, public virtual ILoggerEx {
  KES_CLASS(TLogger, TUpdateObject)
 public:
  /// Reads SystemLogFile/Filename, the file categories and SystemLog/Limit of the main category.
  explicit TLogger(Ref<IInstanceData> instance);

  void AfterConstruction() override;

  void SystemLog(TLogCategory category, const std::string& text) override;
  Ref<ILogInterfaceList> GetLogInterfaces() override;
  Ref<ILogEntryList> GetEntries() override;
  void LoadConfig() override;
  void StartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) override;
  void StopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) override;
  /// Must not be called inside the logger's update (a log interface's error needs that lock).
  void FlushItemLog() override;

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void NotifyChange() override;
  // The item handler runs without the logger's lock: a slow log interface must never hold up
  // SystemLog callers on the audio or GUI threads.
  void Lock() override {}
  void Unlock() override {}

 private:
  bool MayLog(const Ref<IPlaylistItem>& item);
  void WriteFileLine(TLogCategory category, const std::string& text);

  Ref<ILogInterfaceList> logInterfaces_;
  Ref<TLogEntryList> entries_;
  std::string fileName_;
  TLogCategories fileCategories_;
  std::int32_t limit_ = 10000;

  std::atomic<std::thread::id> loggerThread_{};
  std::mutex flushMutex_;
  std::condition_variable flushDone_;
  std::int64_t flushRequested_ = 0;  // under flushMutex_
  std::int64_t flushReached_ = 0;    // under flushMutex_
};
KES_DEFINE_CLASS(TLogger)

/// `text` for one line of the log file: every control character (C0, DEL, C1) and the Unicode
/// line and paragraph separators become a blank, so a message cannot start a line of its own.
std::string LogFileLineText(std::string_view text);

}  // namespace kes
