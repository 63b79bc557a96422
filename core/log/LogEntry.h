#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/interfaces/ILogger.h"
#include "core/model/BaseList.h"
#include "core/object/InterfacedObject.h"

namespace kes {

/// One system-log entry with its process-wide serial; immutable after construction, so any
/// thread may read it.
class TLogEntry final : public TInterfacedObject, public virtual ILogEntry {
 public:
  /// Draws the next serial (the first entry of the process gets 1).
  TLogEntry(TDateTime time, TLogCategory category, std::string sender, std::string message);

  std::uint32_t GetSerial() override { return serial_; }
  TDateTime GetTime() override { return time_; }
  TLogCategory GetCategory() override { return category_; }
  std::string GetSender() override { return sender_; }
  std::string GetMessage() override { return message_; }

 private:
  std::uint32_t serial_;
  TDateTime time_;
  TLogCategory category_;
  std::string sender_;
  std::string message_;
};

/// The entries in memory, oldest first, with one counter per category kept with every insertion
/// and deletion (so exact after every change, without a recount per entry). Any thread; changes
/// inside the list's update, counters under its lock.
class TLogEntryList final : public TBaseList, public virtual ILogEntryList {
  KES_CLASS(TLogEntryList, TBaseList)
 public:
  explicit TLogEntryList(Ref<IInstanceData> instance);

  Ref<ILogEntry> GetItem(std::int32_t index) override;
  std::int32_t GetEntryCount(TLogCategory category) override;

 protected:
  void AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) override;
  void AfterDeleteItem(const Ref<IInterface>& item, std::int32_t index, bool clearing) override;

 private:
  void Count(const Ref<IInterface>& item, std::int32_t delta);

  std::array<std::int32_t, 7> counts_{};  // under the list's lock
};
KES_DEFINE_CLASS(TLogEntryList)

}  // namespace kes
