#pragma once

#include "core/object/Interface.h"

namespace kes {

/// Collects the command texts of every configured remote and announces each command to its
/// observers. Callable from any thread.
struct IRemoteController : virtual IInterface {
  KES_IID("{9DA48C7B-A91D-4EAE-BB49-AD6E5761A6BB}");
};
KES_REGISTER_INTERFACE(IRemoteController);

/// The instance's clients (the engine among them), held weakly or strongly. Callable from any
/// thread.
struct IClientList : virtual IInterface {
  KES_IID("{205024C3-8476-4377-8FED-A0B5DE0516B3}");
};
KES_REGISTER_INTERFACE(IClientList);

}  // namespace kes
