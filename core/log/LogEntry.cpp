/*
 * Implements the system log's entries and the list that holds them. An entry draws its serial
 * while it is constructed; the list's insert and delete hooks keep a counter per category, so
 * GetEntryCount answers without walking the entries.
 */
#include "core/log/LogEntry.h"

#include <mutex>

namespace kes {

namespace {

// The mutex gives entries built at the same time in different threads different serials.
std::uint32_t NextSerial() {
  static std::mutex mutex;
  static std::uint32_t last = 0;
  std::lock_guard lock(mutex);
  return ++last;
}

}  // namespace

TLogEntry::TLogEntry(TDateTime time, TLogCategory category, std::string sender, std::string message)
    : serial_(NextSerial()),
      time_(time),
      category_(category),
      sender_(std::move(sender)),
      message_(std::move(message)) {}

TLogEntryList::TLogEntryList(Ref<IInstanceData> instance) : TBaseList(std::move(instance)) {}

Ref<ILogEntry> TLogEntryList::GetItem(std::int32_t index) {
  ReadGuard guard(*this);
  return As<ILogEntry>(GetListItem(index));
}

std::int32_t TLogEntryList::GetEntryCount(TLogCategory category) {
  const auto index = static_cast<std::size_t>(category);
  // There are seven counters, for categories 0 to 6; a value of 7 or more yields 0 instead of
  // reading past the array.
  if (index >= counts_.size()) return 0;
  ReadGuard guard(*this);
  return counts_[index];
}

// Both hooks run inside the list's write section.
void TLogEntryList::AfterInsertItem(const Ref<IInterface>& item, std::int32_t index) {
  TBaseList::AfterInsertItem(item, index);
  Count(item, 1);
}

void TLogEntryList::AfterDeleteItem(const Ref<IInterface>& item, std::int32_t index, bool clearing) {
  TBaseList::AfterDeleteItem(item, index, clearing);
  Count(item, -1);
}

void TLogEntryList::Count(const Ref<IInterface>& item, std::int32_t delta) {
  Ref<ILogEntry> entry = Query<ILogEntry>(item);
  if (!entry) return;
  const auto category = static_cast<std::size_t>(entry->GetCategory());
  if (category < counts_.size()) counts_[category] += delta;
}

}  // namespace kes
