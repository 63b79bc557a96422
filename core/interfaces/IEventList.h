#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "core/interfaces/IActionList.h"
#include "core/persistence/PersistentList.h"
#include "core/types/DateTime.h"

namespace kes {

/// A set of the values 0 to 255 (the years, months, days, ... an event fires in).
using TSetOfByte = std::bitset<256>;

/// A scheduled event: when it fires (per calendar field) and the actions it runs. Callable from
/// any thread: getters read under the read lock, setters run inside the update and recompute
/// the next execution.
struct IEventListItem : virtual IPersistentListItem {
  KES_IID("{5402B57F-BB8C-403E-8B7D-454C854A0E88}");
  /// 0 = every year.
  virtual std::int32_t GetYear() = 0;
  virtual void SetYear(std::int32_t value) = 0;
  virtual TSetOfByte GetMonth() = 0;
  virtual void SetMonth(const TSetOfByte& value) = 0;
  virtual TSetOfByte GetDay() = 0;
  virtual void SetDay(const TSetOfByte& value) = 0;
  virtual TSetOfByte GetWeekday() = 0;
  virtual void SetWeekday(const TSetOfByte& value) = 0;
  virtual TSetOfByte GetHour() = 0;
  virtual void SetHour(const TSetOfByte& value) = 0;
  virtual TSetOfByte GetMinute() = 0;
  virtual void SetMinute(const TSetOfByte& value) = 0;
  virtual TSetOfByte GetSecond() = 0;
  virtual void SetSecond(const TSetOfByte& value) = 0;
  virtual bool GetExpires() = 0;
  virtual void SetExpires(bool value) = 0;
  virtual TDateTime GetExpiration() = 0;
  virtual void SetExpiration(TDateTime value) = 0;
  virtual TDateTime GetLastExecution() = 0;
  virtual void SetLastExecution(TDateTime value) = 0;
  /// The event's own list (not a copy).
  virtual Ref<IActionList> GetActionList() = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& value) = 0;
  /// The cached next time the event fires.
  virtual TDateTime GetNextExecution() = 0;
  virtual bool GetRunInAutomation() = 0;
  virtual void SetRunInAutomation(bool value) = 0;
  virtual bool GetRunInAssist() = 0;
  virtual void SetRunInAssist(bool value) = 0;
};
KES_REGISTER_INTERFACE(IEventListItem);

/// A list of scheduled events. Callable from any thread; every read takes the read lock.
struct IEventList : virtual IPersistentList {
  KES_IID("{B34BB4C4-FDEB-4EEA-9AFD-ABEE4CEA6FE0}");
  virtual Ref<IEventListItem> GetItem(std::int32_t index) = 0;
  virtual TDateTime GetNextExecution() = 0;
  virtual Ref<IEventListItem> GetNextItem() = 0;
  virtual Ref<IEventListItem> GetNextItemAssist() = 0;
  virtual Ref<IEventListItem> GetNextItemAutomation() = 0;
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool value) = 0;
};
KES_REGISTER_INTERFACE(IEventList);

}  // namespace kes
