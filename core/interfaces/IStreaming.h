#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IConfigObject.h"
#include "core/interfaces/IModule.h"
#include "core/object/Interface.h"
#include "core/types/KestrovaEnums.h"

namespace kes {

struct IPlaylistItem;
struct IBassDSPPluginList;

/// The channel an encoder connection encodes: the kaudio channel id of the encoder's mixer
/// (0 for none).
using HSTREAM = std::uint32_t;

/// Whether the encoder's connections are meant to be active. Stored numbers; never reorder.
enum class TEncoderState : std::uint8_t { esConnected = 0, esDisconnected = 1 };
using enum TEncoderState;

/// Options of the streaming encoder, one bit each in this order (the configuration keys are the
/// names without "eo").
enum class TEncoderOption : std::uint8_t { eoLinkOnAir, eoSampleFloat };
using enum TEncoderOption;
using TEncoderOptions = EnumSet<TEncoderOption>;

/// The state of one encoder connection. Stored numbers; never reorder.
enum class TEncoderConnectionState : std::uint8_t {
  ecsConnected = 0,
  ecsConnecting = 1,
  ecsDisconnected = 2,
  ecsError = 3
};
using enum TEncoderConnectionState;

/// Change flags of an encoder connection beyond those of a configuration object (1, 2, 4).
inline constexpr std::uint32_t cdECSplit = 0x400;
inline constexpr std::uint32_t cdECDisplay = 0x1000;
inline constexpr std::uint32_t cdECState = 0x2000;
inline constexpr std::uint32_t cdECServer = 0x4000;
inline constexpr std::uint32_t cdECStation = 0x8000;
inline constexpr std::uint32_t cdECListeners = 0x10000;

/// Change flags of the streaming encoder ("ENCODER_CHANGE").
inline constexpr std::uint32_t cdSEGeneral = 1;
inline constexpr std::uint32_t cdSELocalOutput = 2;
inline constexpr std::uint32_t cdSERecordDevice = 4;
inline constexpr std::uint32_t cdSEState = 8;
inline constexpr std::uint32_t cdSEConnections = 16;

/// One consumer of the encoder's mixer: a streaming server connection or an aircheck recording.
/// A configuration object; callable from any thread (getters read-locked, setters in an update).
struct IEncoderConnection : virtual IConfigObject {
  KES_IID("{FA54A2F5-EB50-43D1-ABCE-91782E7DD920}");
  virtual HSTREAM GetStream() = 0;
  virtual void SetStream(HSTREAM value) = 0;
  virtual std::string GetCustomCaption() = 0;
  virtual void SetCustomCaption(const std::string& value) = 0;
  virtual TEncoderConnectionState GetState() = 0;
  virtual std::int32_t GetListeners() = 0;
  virtual void SetStreamTitle(const std::string& title, bool immediately) = 0;
  virtual void ItemStarted(const Ref<IPlaylistItem>& item) = 0;
};
KES_REGISTER_INTERFACE(IEncoderConnection);

/// The encoder's connections; shares the encoder's lock. Callable from any thread.
struct IEncoderConnectionList : virtual IConfigObjectList {
  KES_IID("{61DA99D4-48CF-4F25-BF6A-8E632F637FD7}");
  /// EListError outside 0 .. GetCount() - 1.
  virtual Ref<IEncoderConnection> GetItem(std::int32_t index) = 0;
  virtual HSTREAM GetStream() = 0;
  /// Gives every connection the stream, in list order.
  virtual void SetStream(HSTREAM value) = 0;
  virtual void SetStreamTitle(const std::string& title, bool immediately) = 0;
  virtual void ItemStarted(const Ref<IPlaylistItem>& item) = 0;
};
KES_REGISTER_INTERFACE(IEncoderConnectionList);

/// The one streaming encoder of the process: an audio device whose programme goes to the
/// connections, a local output and a live feed. Callable from any thread. Its GUID is its own:
/// the device interface's GUID would make every sound card answer a query for the encoder.
struct IBassStreamingEncoder : virtual IAudioDevice {
  KES_IID("{F24B52A0-8221-40C8-A701-0E22A286FD58}");
  virtual std::int32_t GetSamplerate() = 0;
  virtual void SetSamplerate(std::int32_t value) = 0;
  virtual std::int32_t GetBufferSize() = 0;
  virtual void SetBufferSize(std::int32_t value) = 0;
  virtual std::int32_t GetRecordDevice() = 0;
  virtual void SetRecordDevice(std::int32_t value) = 0;
  virtual bool GetLiveFeedEnabled() = 0;
  virtual void SetLiveFeedEnabled(bool value) = 0;
  virtual bool GetLocalOutputEnabled() = 0;
  virtual void SetLocalOutputEnabled(bool value) = 0;
  virtual std::int32_t GetPlaybackDevice() = 0;
  virtual void SetPlaybackDevice(std::int32_t value) = 0;
  virtual std::int32_t GetPlaybackSpeakers() = 0;
  virtual void SetPlaybackSpeakers(std::int32_t value) = 0;
  virtual TEncoderOptions GetOptions() = 0;
  virtual void SetOptions(TEncoderOptions value) = 0;
  virtual TEncoderState GetState() = 0;
  virtual void Connect(bool async) = 0;
  virtual void Disconnect() = 0;
  /// The output level in dB (-999 for silence).
  virtual void GetLevel(float& left, float& right) = 0;
  virtual Ref<IEncoderConnectionList> GetConnections() = 0;
  virtual Ref<IBassDSPPluginList> GetDSPPlugins() = 0;
};
KES_REGISTER_INTERFACE(IBassStreamingEncoder);

/// The streaming module; its encoder exists from Initialize to Finalize. Callable from any thread.
struct IBassStreamingModule : virtual IModule {
  KES_IID("{B8F6249C-A028-4401-8486-967B42DC0645}");
  /// Null before Initialize and after Finalize.
  virtual Ref<IBassStreamingEncoder> GetEncoder() = 0;
};
KES_REGISTER_INTERFACE(IBassStreamingModule);

}  // namespace kes
