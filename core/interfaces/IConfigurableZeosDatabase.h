#pragma once

#include <string>

#include "core/interfaces/IDatabase.h"

namespace kes {

/// A database of another program's SQL store whose connection the user describes by protocol,
/// host, database, user and password. Any thread; each setter of a different value asks an
/// active connection to restart.
struct IConfigurableZeosDatabase : virtual IDatabase {
  KES_IID("{63B647DC-9761-4A63-B8A7-EDB7B0418E99}");
  virtual std::string GetProtocol() = 0;
  virtual void SetProtocol(const std::string& value) = 0;
  virtual std::string GetHost() = 0;
  virtual void SetHost(const std::string& value) = 0;
  virtual std::string GetDatabase() = 0;
  virtual void SetDatabase(const std::string& value) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& value) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& value) = 0;
};

/// The eldoDB store: the folder put before every stored file name. Any thread.
struct IEldoDBDatabase : virtual IConfigurableZeosDatabase {
  KES_IID("{7EAD156A-01F9-4DC3-B1DB-297C98F3FD2F}");
  virtual std::string GetBaseDir() = 0;
  virtual void SetBaseDir(const std::string& value) = 0;
};

/// The radioDB2 store: how its stored file paths become local ones, and its client encoding.
/// Any thread.
struct IRadioDB2Database : virtual IConfigurableZeosDatabase {
  KES_IID("{4773ADF6-CA2E-4A1C-96EA-3E237D4CC91E}");
  virtual std::string GetBaseDir() = 0;
  virtual void SetBaseDir(const std::string& value) = 0;
  virtual std::string GetPathDelimiter() = 0;
  virtual void SetPathDelimiter(const std::string& value) = 0;
  virtual std::string GetStripPath() = 0;
  virtual void SetStripPath(const std::string& value) = 0;
  virtual std::string GetEncoding() = 0;
  virtual void SetEncoding(const std::string& value) = 0;
};

}  // namespace kes
