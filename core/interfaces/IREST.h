#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IRemoteController.h"
#include "core/interfaces/IStrings.h"
#include "core/object/Interface.h"

namespace kes {

/// The reply form a REST request asked for.
enum class TRESTFormat : std::uint8_t { rfXML, rfJSON, rfUnspecified };
using enum TRESTFormat;

/// One request as the REST server hands it to its plug-ins (by value; Params is the request's
/// own list). Document is the decoded path without the query; Resource the Document without its
/// extension.
struct TRESTRequest {
  std::string Document;
  std::string Resource;
  Ref<IStrings> Params;
  TRESTFormat Format = rfUnspecified;
};

/// The reply a plug-in fills; Handled stops the asking of further plug-ins.
struct TRESTResponse {
  std::int32_t StatusCode = 200;
  std::string ContentType;
  std::string Content;
  std::string FileName;
  bool Handled = false;
};

/// A REST plug-in: owns a set of paths of the REST server; one that does not know the path
/// leaves the response untouched. Its id is also the factory category of the plug-ins. Called
/// in the server's connection threads, concurrently: a plug-in keeps no request state.
struct IRESTPlugin : virtual IInterface {
  KES_IID("{2A51B6E0-6FBB-44C4-B749-B1F4A7A0059A}");
  virtual std::string GetID() = 0;
  virtual void HandleGet(const TRESTRequest& request, TRESTResponse& response) = 0;
  virtual void HandlePost(const TRESTRequest& request, TRESTResponse& response) = 0;
};
KES_REGISTER_INTERFACE(IRESTPlugin);

/// The REST server remote's settings. Any thread. GetUsers and GetEnabledPlugins are the live
/// lists ("name=stored password hash" lines; plug-in ids).
struct IRESTRemote : virtual IRemote {
  KES_IID("{6B0F3C2E-8D41-4A57-9E26-1C7B5A9D3F08}");
  virtual std::uint16_t GetPort() = 0;
  virtual void SetPort(std::uint16_t value) = 0;
  virtual Ref<IStrings> GetUsers() = 0;
  virtual bool GetAnonymousAccess() = 0;
  virtual void SetAnonymousAccess(bool value) = 0;
  virtual Ref<IStrings> GetEnabledPlugins() = 0;
  /// Adds the account or gives it a new password, stored as an Argon2id hash.
  virtual void SetUserPassword(const std::string& name, const std::string& password) = 0;
};
KES_REGISTER_INTERFACE(IRESTRemote);

}  // namespace kes
