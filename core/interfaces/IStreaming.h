#pragma once

#include <cstdint>
#include <string>

#include "core/interfaces/IAudio.h"
#include "core/interfaces/IConfigObject.h"
#include "core/interfaces/ILogger.h"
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

/// The channel mode of a server connection's encoder. Stored numbers; never reorder.
enum class TBassStreamingMode : std::uint8_t { smMono = 0, smStereo = 1, smJointStereo = 2 };
using enum TBassStreamingMode;

/// The audio format of an Icecast connection. Stored numbers; never reorder.
enum class TBassStreamingFormat : std::uint8_t { sfMP3 = 0, sfOggVorbis = 1 };
using enum TBassStreamingFormat;

/// A connection to a streaming server: its address, station data, title and encoder settings.
/// Callable from any thread (getters read-locked, setters in an update).
struct IBaseShoutcastEncoderConnection : virtual IEncoderConnection {
  KES_IID("{BBF70F7E-308E-4480-ADA8-3F9EF34382DA}");
  virtual std::string GetHostname() = 0;
  virtual void SetHostname(const std::string& value) = 0;
  virtual std::int32_t GetPort() = 0;
  virtual void SetPort(std::int32_t value) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& value) = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& value) = 0;
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& value) = 0;
  virtual std::string GetGenre() = 0;
  virtual void SetGenre(const std::string& value) = 0;
  virtual std::string GetIRC() = 0;
  virtual void SetIRC(const std::string& value) = 0;
  virtual std::string GetICQ() = 0;
  virtual void SetICQ(const std::string& value) = 0;
  virtual std::string GetAIM() = 0;
  virtual void SetAIM(const std::string& value) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& value) = 0;
  virtual std::string GetLogFormat() = 0;
  virtual void SetLogFormat(const std::string& value) = 0;
  virtual std::int32_t GetTitleUpdateDelay() = 0;
  virtual void SetTitleUpdateDelay(std::int32_t value) = 0;
  virtual TPlaylistItemTypes GetIncludeItemTypes() = 0;
  virtual void SetIncludeItemTypes(TPlaylistItemTypes value) = 0;
  virtual std::int32_t GetBitrate() = 0;
  virtual void SetBitrate(std::int32_t value) = 0;
  virtual TBassStreamingMode GetMode() = 0;
  virtual void SetMode(TBassStreamingMode value) = 0;
  virtual std::string GetEncoderOptions() = 0;
  virtual void SetEncoderOptions(const std::string& value) = 0;
  virtual bool GetPublic() = 0;
  virtual void SetPublic(bool value) = 0;
  virtual bool GetCountListeners() = 0;
  virtual void SetCountListeners(bool value) = 0;
  virtual bool GetNoStreaming() = 0;
  virtual void SetNoStreaming(bool value) = 0;
  virtual std::int32_t GetConnectDelay() = 0;
  virtual void SetConnectDelay(std::int32_t value) = 0;
  virtual std::int32_t GetReconnectDelay() = 0;
  virtual void SetReconnectDelay(std::int32_t value) = 0;
};
KES_REGISTER_INTERFACE(IBaseShoutcastEncoderConnection);

/// A Shoutcast (v1) server connection; nothing beyond its base. Any thread.
struct IShoutcastEncoderConnection : virtual IBaseShoutcastEncoderConnection {
  KES_IID("{1CF51524-B20E-41D1-9FC9-E2870E470311}");
};
KES_REGISTER_INTERFACE(IShoutcastEncoderConnection);

/// An Icecast server connection: its mount and audio format. Any thread.
struct IIcecastEncoderConnection : virtual IBaseShoutcastEncoderConnection {
  KES_IID("{6DE960F5-9A89-448C-88CE-47C2A2BDA1F7}");
  virtual std::string GetMount() = 0;
  virtual void SetMount(const std::string& value) = 0;
  virtual TBassStreamingFormat GetAudioFormat() = 0;
  virtual void SetAudioFormat(TBassStreamingFormat value) = 0;
};
KES_REGISTER_INTERFACE(IIcecastEncoderConnection);

/// The file format of an aircheck recording. Stored numbers; never reorder.
enum class TAircheckFormat : std::uint8_t { afMP3 = 0, afOggVorbis = 1, afWAV16 = 2, afWAV32 = 3 };
using enum TAircheckFormat;

/// An aircheck: the programme recorded into files, split every SplitDuration minutes. Any
/// thread (getters read-locked, setters in an update).
struct IAircheckEncoderConnection : virtual IEncoderConnection {
  KES_IID("{5DB3EEFC-A63E-42D3-9CD6-2C11C3528DB9}");
  virtual std::string GetDirectory() = 0;
  virtual void SetDirectory(const std::string& value) = 0;
  virtual std::string GetFilenameFormat() = 0;
  virtual void SetFilenameFormat(const std::string& value) = 0;
  virtual TAircheckFormat GetAudioFormat() = 0;
  virtual void SetAudioFormat(TAircheckFormat value) = 0;
  virtual std::int32_t GetBitrate() = 0;
  virtual void SetBitrate(std::int32_t value) = 0;
  virtual TBassStreamingMode GetMode() = 0;
  virtual void SetMode(TBassStreamingMode value) = 0;
  virtual std::int32_t GetSplitDuration() = 0;
  virtual void SetSplitDuration(std::int32_t value) = 0;
};
KES_REGISTER_INTERFACE(IAircheckEncoderConnection);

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

/// A log interface that sends the title of every started item to a streaming server fed by
/// another encoder. Any thread: getters read-locked, setters in the update.
struct IStreamingLogInterface : virtual ILogInterface {
  KES_IID("{9B89F554-89B9-48A3-BFCF-F3B6183F3A04}");
  /// The server's base URL: scheme, host and port ("http://host:8000").
  virtual std::string GetURL() = 0;
  virtual void SetURL(const std::string& value) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& value) = 0;
  virtual std::string GetLogFormat() = 0;
  virtual void SetLogFormat(const std::string& value) = 0;
  /// Seconds, 0 to 3600 (0: at once).
  virtual std::int32_t GetTitleUpdateDelay() = 0;
  virtual void SetTitleUpdateDelay(std::int32_t value) = 0;
};
KES_REGISTER_INTERFACE(IStreamingLogInterface);

/// Titles to a Shoutcast server's admin.cgi. Threading as IStreamingLogInterface.
struct IShoutcastLogInterface : virtual IStreamingLogInterface {
  KES_IID("{159E0408-2600-47D2-90CA-E4198A5A3DF5}");
};
KES_REGISTER_INTERFACE(IShoutcastLogInterface);

/// Titles to an Icecast 2 server's /admin/metadata for a mount, as User. Threading as
/// IStreamingLogInterface.
struct IIcecast2LogInterface : virtual IStreamingLogInterface {
  KES_IID("{0A8D4F43-27B2-4E64-B0BB-6EFEFC89CA72}");
  virtual std::string GetMount() = 0;
  virtual void SetMount(const std::string& value) = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& value) = 0;
};
KES_REGISTER_INTERFACE(IIcecast2LogInterface);

}  // namespace kes
