#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IConfigObject.h"
#include "core/interfaces/IModule.h"

namespace kes {

/// Whether the streaming encoder as a whole is on the air.
enum class TEncoderState : std::uint8_t { esConnected, esDisconnected };
using enum TEncoderState;

/// The state of one streaming connection.
enum class TEncoderConnectionState : std::uint8_t { ecsConnected, ecsConnecting, ecsDisconnected, ecsError };
using enum TEncoderConnectionState;

/// One connection of the streaming encoder (a Shoutcast or Icecast server, an aircheck
/// recorder). Caption and Enabled are the configuration object's; read a consistent set of
/// values between BeginRead and EndRead. Any thread.
struct IEncoderConnection : virtual IConfigObject {
  KES_IID("{FA54A2F5-EB50-43D1-ABCE-91782E7DD920}");
  virtual TEncoderConnectionState GetState() = 0;
  /// The listeners the server reports (0 when it does not count them).
  virtual std::int32_t GetListeners() = 0;
};
KES_REGISTER_INTERFACE(IEncoderConnection);

/// The encoder's connections in configuration order. Any thread.
struct IEncoderConnectionList : virtual IConfigObjectList {
  KES_IID("{61DA99D4-48CF-4F25-BF6A-8E632F637FD7}");
  /// The connection at `index` (from 0); EListError outside the list.
  virtual Ref<IEncoderConnection> GetItem(std::int32_t index) = 0;
  /// Passes `title` to every connection; `immediately` skips the connections' title delay.
  virtual void SetStreamTitle(const std::string& title, bool immediately) = 0;
};
KES_REGISTER_INTERFACE(IEncoderConnectionList);

/// The streaming encoder: a device that encodes the programme for its connections. Any thread;
/// a consistent view of its state lies between BeginRead and EndRead (of IUpdateObject, which
/// the implementing object provides).
/// The id differs from the one the script imports name: that one is IAudioDevice's already, and
/// two interfaces under one id would make a query for either answer the other.
struct IBassStreamingEncoder : virtual IAudioDevice {
  KES_IID("{4D7E2A90-31C6-4B58-9E0F-8A2C6B1D5E73}");
  virtual TEncoderState GetState() = 0;
  virtual Ref<IEncoderConnectionList> GetConnections() = 0;
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
};
KES_REGISTER_INTERFACE(IBassStreamingEncoder);

/// The streaming module, found through FindModule; owns the one encoder. Any thread.
struct IBassStreamingModule : virtual IModule {
  KES_IID("{B8F6249C-A028-4401-8486-967B42DC0645}");
  virtual Ref<IBassStreamingEncoder> GetEncoder() = 0;
};
KES_REGISTER_INTERFACE(IBassStreamingModule);

}  // namespace kes
