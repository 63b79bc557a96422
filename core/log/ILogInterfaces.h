#pragma once

#include <string>

#include "core/interfaces/ILogger.h"
#include "core/interfaces/IStrings.h"
#include "core/object/Interface.h"

namespace kes {

/// A log interface that writes to a file whose name is a placeholder pattern. Callable from any
/// thread: getters read under the object's read section, setters run inside its update.
struct IBaseFileLogInterface : virtual ILogInterface {
  KES_IID("{7884B14F-1DAD-4D4B-908D-A7E0B0AF21CE}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& value) = 0;
  /// On: every entry replaces the file (a now-playing file); off: entries are appended.
  virtual bool GetOverwrite() = 0;
  virtual void SetOverwrite(bool value) = 0;
};
KES_REGISTER_INTERFACE(IBaseFileLogInterface);

/// The text file log interface: one line per start and per stop, each a placeholder pattern
/// (an empty pattern writes nothing for that event). Threading as IBaseFileLogInterface.
struct IFileLogInterface : virtual IBaseFileLogInterface {
  KES_IID("{32D3D093-EA61-4187-8FDE-C726FE6468E0}");
  virtual std::string GetStartFormat() = 0;
  virtual void SetStartFormat(const std::string& value) = 0;
  virtual std::string GetStopFormat() = 0;
  virtual void SetStopFormat(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IFileLogInterface);

/// The SQL database log interface: a statement per start and per stop whose placeholders are
/// bound as parameters, on a connection opened for each statement. Threading as
/// IBaseFileLogInterface; the password is never written to a log.
struct IDatabaseLogInterface : virtual ILogInterface {
  KES_IID("{2206467E-3BC5-4940-A973-F987B0FD9B7E}");
  /// The connection URL without its "zdbc:" prefix ("postgresql://host/database").
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& value) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& value) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& value) = 0;
  virtual std::string GetStartStatement() = 0;
  virtual void SetStartStatement(const std::string& value) = 0;
  virtual std::string GetStopStatement() = 0;
  virtual void SetStopStatement(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IDatabaseLogInterface);

/// The HTTP log interfaces: a request to BaseURL per started (OnStart) and per stopped (OnStop)
/// item, its parameters name=value lines whose values are placeholder patterns. Threading as
/// IBaseFileLogInterface; the password is never written to a log.
struct IHTTPLogInterface : virtual ILogInterface {
  KES_IID("{2CD1076B-37FC-481A-AB9C-C1CDDC1CE20E}");
  virtual std::string GetBaseURL() = 0;
  virtual void SetBaseURL(const std::string& value) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& value) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& value) = 0;
  virtual bool GetOnStart() = 0;
  virtual void SetOnStart(bool value) = 0;
  virtual bool GetOnStop() = 0;
  virtual void SetOnStop(bool value) = 0;
  /// The live list of name=value lines, locked with the interface's own lock.
  virtual Ref<IStrings> GetParameters() = 0;
};
KES_REGISTER_INTERFACE(IHTTPLogInterface);

/// The factory category where a layer above the HTTP module offers log interfaces that the HTTP
/// module registers behind its own (the stream-title interfaces of the streaming module, which
/// the HTTP module's layer may not name). Classes registered here are not log interfaces yet.
inline constexpr Guid kHTTPLogInterfaceOffers = Guid::Parse("{629EBFCD-513E-4608-B7A4-52B67886BFD8}");

}  // namespace kes
