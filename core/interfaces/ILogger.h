#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IConfigObject.h"
#include "core/model/IModel.h"
#include "core/object/Interface.h"
#include "core/types/DateTime.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

struct IPlaylistItem;

/// The system log as every part of the program writes to it (what IInstanceData::GetLogger
/// answers). Callable from any thread.
struct ILogger : virtual IInterface {
  KES_IID("{2C0E5B1A-7F43-4C7E-9B0D-5E1A6C3F8D21}");
  virtual void SystemLog(TLogCategory category, const std::string& text) = 0;
};
KES_REGISTER_INTERFACE(ILogger);

/// One system-log entry; never changed after construction, so any thread may read it.
struct ILogEntry : virtual IInterface {
  KES_IID("{472F868A-8766-4C59-9A6E-34A246BFE3B0}");
  /// Process-wide creation number, from 1.
  virtual std::uint32_t GetSerial() = 0;
  /// The instance's corrected clock at creation.
  virtual TDateTime GetTime() = 0;
  virtual TLogCategory GetCategory() = 0;
  virtual std::string GetSender() = 0;
  virtual std::string GetMessage() = 0;
};
KES_REGISTER_INTERFACE(ILogEntry);

/// The entries kept in memory, oldest first, with a count per category that is exact after every
/// published change. Callable from any thread.
struct ILogEntryList : virtual IBaseList {
  KES_IID("{E1D1D676-56C0-44B8-866D-EEE821DD38FF}");
  virtual Ref<ILogEntry> GetItem(std::int32_t index) = 0;
  virtual std::int32_t GetEntryCount(TLogCategory category) = 0;
};
KES_REGISTER_INTERFACE(ILogEntryList);

/// A configured target of the play log (file, SQL table, HTTP request, stream title). Called by
/// its list in the logger's thread; the setters from any thread.
struct ILogInterface : virtual IConfigObject {
  KES_IID("{423A6BDA-D7FD-44D7-9995-07F7277E5892}");
  virtual TPlaylistItemTypes GetIncludeItemTypes() = 0;
  virtual void SetIncludeItemTypes(TPlaylistItemTypes value) = 0;
  virtual void StartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) = 0;
  virtual void StopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) = 0;
};
KES_REGISTER_INTERFACE(ILogInterface);

/// The logger's log interfaces, loaded from the category "logging". StartLog and StopLog run in
/// the logger's thread and hand the event to every interface in list order; an interface's error
/// is written to the system log and does not stop the others.
struct ILogInterfaceList : virtual IConfigObjectList {
  KES_IID("{727B0D7F-B4D2-4230-92CE-81BEE42F97EE}");
  virtual Ref<ILogInterface> GetItem(std::int32_t index) = 0;
  virtual void StartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) = 0;
  virtual void StopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) = 0;
};
KES_REGISTER_INTERFACE(ILogInterfaceList);

/// The logger service behind ILogger: the entries in memory, the log interfaces and the logging
/// of played items, announced to its observers. Reached with Query/As from GetLogger. Callable
/// from any thread, except FlushItemLog, which must not be called from a log interface.
struct ILoggerEx : virtual ILogger, virtual IUpdateObject {
  KES_IID("{D8320C0E-3F54-4335-A65C-9B502E632028}");
  virtual Ref<ILogInterfaceList> GetLogInterfaces() = 0;
  virtual Ref<ILogEntryList> GetEntries() = 0;
  /// Loads the log interfaces from the sections "LogInterface0", "LogInterface1", ... of "logging".
  virtual void LoadConfig() = 0;
  /// The item started playing; `uniqueID` names this one playback (the matching stop has it too).
  virtual void StartLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID) = 0;
  virtual void StopLog(const Ref<IPlaylistItem>& item, const std::string& uniqueID, TTimeValue duration) = 0;
  /// Waits until every item start and stop announced so far has been handed to the log
  /// interfaces (the instance calls it before it deactivates them, so queued stops are written).
  virtual void FlushItemLog() = 0;
};
KES_REGISTER_INTERFACE(ILoggerEx);

}  // namespace kes
