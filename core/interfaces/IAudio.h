#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/model/IModel.h"
#include "core/object/InstanceObject.h"
#include "core/object/Interface.h"
#include "core/types/KestrovaEnums.h"
#include "core/types/KestrovaTypes.h"

namespace kes {

struct IAudioDevice;
struct IPlaylist;
struct IPlaylistItem;
struct IFilePlaylistItem;
struct IKestrovaStream;
struct IEnvelope;
struct ICueData;

enum class TAudioSourceOption : std::uint8_t { asoLogging, asoWorkActionLists };
using enum TAudioSourceOption;
using TAudioSourceOptions = EnumSet<TAudioSourceOption>;

using TCuePositionTypes = EnumSet<TCuePositionType>;

/// A playing source of one item's audio, built by the item on a device; an update object whose
/// change message is "CHANGE". Callable from any thread; never from the audio callback. The last
/// reference frees its sound stream at once.
struct IAudioSource : virtual IUpdateObject {
  KES_IID("{71514277-873D-4BE6-9D9C-D779BB34643A}");
  /// The item the source was built for.
  virtual Ref<IPlaylistItem> GetItem() = 0;
  virtual TAudioSourceOptions GetOptions() = 0;
  virtual void SetOptions(TAudioSourceOptions value) = 0;
  /// Gain in dB.
  virtual float GetVolume() = 0;
  virtual void SetVolume(float value) = 0;
  /// True from Start until the source is paused, stopped or has ended.
  virtual bool GetIsPlaying() = 0;
  /// Starts a new play at the current position; ignored while playing.
  virtual void Start() = 0;
  /// Stops sounding and keeps the position; counts as a stop.
  virtual void Pause() = 0;
  /// Stops sounding; ignored while not playing.
  virtual void Stop() = 0;
  /// Fades to silence over `duration`, then stops and sends "AUDIOSOURCE_ENDOFFADE".
  virtual void FadeOut(TTimeValue duration) = 0;
  /// Whether the source can move to `device` while it exists (ask before ChangeDevice).
  virtual bool CanChangeDevice(const Ref<IAudioDevice>& device) = 0;
  /// Moves the source to `device`; "ChangeDevice: not supported" when it cannot.
  virtual void ChangeDevice(const Ref<IAudioDevice>& device) = 0;
};
KES_REGISTER_INTERFACE(IAudioSource);

/// A source with a length and a play position that signals the cue points handed to it.
/// Callable from any thread; never from the audio callback.
struct ICueableAudioSource : virtual IAudioSource {
  KES_IID("{83B023D5-2FFA-4D48-8641-5E5AD183CEB6}");
  /// Length of the source's audio.
  virtual TTimeValue GetDuration() = 0;
  /// Play position from the start of the audio.
  virtual TTimeValue GetPosition() = 0;
  virtual void SetPosition(TTimeValue value) = 0;
  /// The cue points whose passing the source signals (the caller hands over its own copy).
  virtual void SetCueData(const Ref<ICueData>& value) = 0;
};
KES_REGISTER_INTERFACE(ICueableAudioSource);

/// A source that can start another source of its device at the exact frame where its own play
/// passes a position: a start issued when the position is reported is heard one command latency
/// later. The other source's owner still starts it as usual (which then finds it sounding).
/// Callable from any thread.
struct ILinkedStart : virtual IInterface {
  KES_IID("{DE2E5EF1-3B03-441C-974D-74E39693CCB0}");
  /// Arms the start of `next` at `position` of this source's audio, in place of an armed one.
  /// False when the two cannot be linked (another device or kind of source, a point already
  /// heard), which leaves nothing armed.
  virtual bool LinkStart(TTimeValue position, const Ref<IAudioSource>& next) = 0;
  /// Disarms; true when the armed start has already sounded.
  virtual bool Unlink() = 0;
  /// Silences a sounding that a link started in this source while its owner never started it.
  virtual void TakeBackLinkedStart() = 0;
};
KES_REGISTER_INTERFACE(ILinkedStart);

/// A source that can begin its fade-out at the exact frame where its play passes a position: a
/// fade begun when the position is reported is heard one command latency later. Its owner still
/// fades it when the point is reported; a fade the link has begun then goes on unchanged.
/// Callable from any thread.
struct ILinkedFade : virtual IInterface {
  KES_IID("{112AFDEA-699B-43B2-871C-3996A38EB803}");
  /// Arms a fade-out over `duration` from `position` of the audio, in place of an armed one.
  /// False when it cannot be armed (not playing, a fade running, another kind of source, the
  /// point already heard), which leaves nothing armed.
  virtual bool LinkFadeOut(TTimeValue position, TTimeValue duration) = 0;
  /// Disarms; a fade the link has begun is undone (the volume is back at once). True when it
  /// had begun. Disarms a fade linked to another source's point as well.
  virtual bool UnlinkFadeOut() = 0;
  /// Arms a fade-out over `duration` from the frame where the play of `trigger` (a source of
  /// the same mix) passes `position` of its audio, beside this source's own linked fade: a
  /// segue that fades every other source. It replaces a fade running then, from the volume it
  /// has reached. False where the two cannot be linked, which leaves nothing armed.
  virtual bool LinkFadeOutWith(const Ref<IAudioSource>& trigger, TTimeValue position,
                               TTimeValue duration) = 0;
};
KES_REGISTER_INTERFACE(ILinkedFade);

/// A source whose gain the item's amplification sets. Callable from any thread.
struct IAmplifyable : virtual IInterface {
  KES_IID("{56FCA895-3994-406D-A3FE-F04B4E8E78C6}");
  /// Gain in dB; -999 dB or less is silence.
  virtual float GetAmplification() = 0;
  virtual void SetAmplification(float value) = 0;
};
KES_REGISTER_INTERFACE(IAmplifyable);

/// A source that applies an item's volume envelope (unity gain at the start and at the end of
/// the audio). Callable from any thread.
struct IVolumeEnvelope : virtual IInterface {
  KES_IID("{321839F1-A52E-4809-BBB9-8DDCB8C42540}");
  virtual void SetVolumeEnvelope(const Ref<IEnvelope>& value) = 0;
};
KES_REGISTER_INTERFACE(IVolumeEnvelope);

/// A source whose pitch and tempo can change while it plays. Callable from any thread.
struct IPitchableAudioSource : virtual IInterface {
  KES_IID("{0A1AF0ED-7BC7-4E7E-8227-BD7169E22434}");
  virtual void SetPitch(float value) = 0;
  virtual void SetTempo(float value) = 0;
};
KES_REGISTER_INTERFACE(IPitchableAudioSource);

/// A source with a cue (pre-listen) mode; the decks only ever end it. Callable from any thread.
struct ICueMode : virtual IInterface {
  KES_IID("{79091B4F-8C5C-4608-B962-C7DA3272B430}");
  virtual void CueModeOff() = 0;
};
KES_REGISTER_INTERFACE(ICueMode);

/// A source whose title changes while it plays (a network stream's song title, a container's
/// current item). Asked for by query; callable from any thread (the panels poll it).
struct IDynamicTitle : virtual IInterface {
  KES_IID("{B7F5C1E2-4A2D-4F0B-9C61-3E8D2A7F5B14}");
  /// Empty when there is no title now.
  virtual std::string GetDynamicTitle() = 0;
};
KES_REGISTER_INTERFACE(IDynamicTitle);

/// An item that wants to know when a source built for it starts (only sources that log tell
/// it). Called inside the source's update, in the thread that starts the source.
struct INotifyItemStarted : virtual IInterface {
  KES_IID("{6D0E4B9A-2C71-4E83-A5F6-81B3C9D2E047}");
  virtual void ItemStarted(const Ref<IAudioSource>& source) = 0;
};
KES_REGISTER_INTERFACE(INotifyItemStarted);

/// An output device that sources play on, offered by an audio module. Callable from any thread.
struct IAudioDevice : virtual IInterface {
  KES_IID("{E761031C-4833-41C7-918A-858FF6194692}");
  /// The id under which the device assignment stores the device.
  virtual std::string GetID() = 0;
  /// The name shown to the user.
  virtual std::string GetDisplayName() = 0;
  /// A source playing the local file; raises when it cannot be opened or decoded.
  virtual Ref<IAudioSource> BuildFileSource(const Ref<IPlaylistItem>& item, const std::string& fileName) = 0;
  /// A source for an audio file fetched from an http, https or ftp URL.
  virtual Ref<IAudioSource> BuildNetworkFileSource(const Ref<IPlaylistItem>& item,
                                                   const std::string& url) = 0;
  /// A source decoding a byte stream of the file manager.
  virtual Ref<IAudioSource> BuildStreamSource(const Ref<IPlaylistItem>& item,
                                              const Ref<IKestrovaStream>& stream) = 0;
  /// A source playing the network stream at `url` for a stream item.
  virtual Ref<IAudioSource> BuildURLSource(const Ref<IPlaylistItem>& item, const std::string& url) = 0;
};
KES_REGISTER_INTERFACE(IAudioDevice);

/// A device that renders what plays on it into a file, faster than real time, instead of
/// sounding; it renders on a thread of its own while sources play on it, and its owner (a GUI
/// window) only polls. Owner's thread. The GUID also names the factory category of mixdown
/// engines.
struct IMixdownEngine : virtual IInterface {
  KES_IID("{18D0FF75-142E-4D96-AB97-644313C5E103}");
  /// Opens the output. A non-empty `encoder` is a command line split by the Windows quoting
  /// rules and started without a shell, fed the mix as 16-bit WAV on its standard input; every
  /// "$FILENAME" in an argument becomes `fileName` after the split. Empty: the internal encoder
  /// writes `fileName` in the format the registered IMixdownFormatChooser gives (WAV 16-bit
  /// without one). Raises "Error starting encoder: %s" when it cannot start, EAbort when the
  /// choice of format was cancelled.
  virtual void PrepareMixdown(const std::string& fileName, const std::string& encoder) = 0;
  /// Renders what is left, closes the output and waits for the encoder to end. Idempotent.
  virtual void CompleteMixdown() = 0;
  /// Why the output failed (the encoder ended early or with an error, the file could not be
  /// written); empty while it is good.
  virtual std::string GetLastError() = 0;
};
KES_REGISTER_INTERFACE(IMixdownEngine);

/// The mixdown engine's render state as its sources and tests see it. Any thread.
struct IBassMixdownEngine : virtual IInterface {
  KES_IID("{C439292F-68D0-4192-B810-B0A42D3F23DA}");
  /// Frames of 44.1 kHz stereo handed to the encoder so far.
  virtual std::int64_t GetRenderedFrames() = 0;
};
KES_REGISTER_INTERFACE(IBassMixdownEngine);

/// The file formats of the mixdown's internal encoder.
enum TMixdownFormat { mdfWav16, mdfWav24, mdfWavFloat, mdfFlac, mdfOggVorbis, mdfMp3 };

/// Lets the user pick the internal encoder's format; the GUI registers one under this GUID (a
/// script or test has none, and gets WAV 16-bit). GUI thread.
struct IMixdownFormatChooser : virtual IInterface {
  KES_IID("{6B0F3A52-1C7E-4F0B-9D36-2E8A5C41B7D9}");
  /// Raises the silent EAbort when the user cancels.
  virtual TMixdownFormat ChooseMixdownFormat() = 0;
};
KES_REGISTER_INTERFACE(IMixdownFormatChooser);

/// An ordered list of output devices (the instance's list is filled by the audio modules while
/// they are initialised). Callable from any thread.
struct IAudioDeviceList : virtual IBaseList {
  KES_IID("{56267047-D650-4958-A032-C5467D999E76}");
  /// The device at `index` (read lock).
  virtual Ref<IAudioDevice> GetItem(std::int32_t index) = 0;
};
KES_REGISTER_INTERFACE(IAudioDeviceList);

/// Which device each player type and index plays on. Callable from any thread; the entries are
/// guarded by the assignment's own lock.
struct IAudioDeviceConfig : virtual IInterface {
  KES_IID("{2E98CE9D-C7D5-47FD-868E-8AA7F6C31C40}");
  /// The device assigned to exactly these values; null when none (-1 matches only -1).
  virtual Ref<IAudioDevice> GetDevice(TPlayerType playerType, std::int32_t parentIndex, std::int32_t index,
                                      std::int32_t region, bool pfl) = 0;
  /// Assigns `device`; a null device removes the assignment.
  virtual void SetDevice(TPlayerType playerType, std::int32_t parentIndex, std::int32_t index,
                         std::int32_t region, bool pfl, const Ref<IAudioDevice>& device) = 0;
  /// GetDevice, else the first device of the instance; "No audio devices found." when none.
  virtual Ref<IAudioDevice> BuildDevice(TPlayerType playerType, std::int32_t parentIndex, std::int32_t index,
                                        std::int32_t region, bool pfl) = 0;
  /// One device per region of the instance, in region order.
  virtual Ref<IAudioDeviceList> BuildRegionDevices(TPlayerType playerType, std::int32_t parentIndex,
                                                   std::int32_t index, bool pfl) = 0;
  virtual void LoadConfig() = 0;
  virtual void SaveConfig() = 0;
};
KES_REGISTER_INTERFACE(IAudioDeviceConfig);

enum class TFileTypeHandlerCapability : std::uint8_t {
  fthcReadDuration,
  fthcReadTags,
  fthcWriteTags,
  fthcReadNativeTags,
  fthcGetTagData
};
using enum TFileTypeHandlerCapability;
using TFileTypeHandlerCapabilities = EnumSet<TFileTypeHandlerCapability>;

/// Reads and writes durations and tags of one kind of audio file for the file item it is bound
/// to. Called in the caller's thread; the item guards itself. An operation outside the
/// capabilities raises "<Operation>: Not supported".
struct IFileTypeHandler : virtual IInterface {
  KES_IID("{CF882EA3-2608-46F9-9B0C-BA0FF86F97D2}");
  /// Binds the handler to the item it reads and writes.
  virtual void SetItem(const Ref<IFilePlaylistItem>& item) = 0;
  virtual TFileTypeHandlerCapabilities GetCapabilities() = 0;
  /// Sets the item's duration from the file.
  virtual void ReadDuration() = 0;
  /// Reads the tags into the item; true only when a tag held the item's complete XML and the
  /// item was loaded from it.
  virtual bool ReadTags() = 0;
  virtual void WriteTags() = 0;
  /// Reads the handler's own tag set into the item.
  virtual void ReadNativeTags() = 0;
  /// The value of the named tag; empty when absent.
  virtual std::string GetTagData(const std::string& tag) = 0;
};
KES_REGISTER_INTERFACE(IFileTypeHandler);

/// The factory class of a file type handler, registered under the IFileTypeHandler category.
/// Callable from any thread.
struct IFileTypeHandlerClass : virtual IFactoryClass {
  KES_IID("{E0A54B36-4F09-442C-9150-FCB5702332EA}");
  /// How well the class handles the item's file; 0 = not at all.
  virtual std::int32_t SupportsItem(const Ref<IFilePlaylistItem>& item) = 0;
};
KES_REGISTER_INTERFACE(IFileTypeHandlerClass);

/// Finds cue points in an item's audio file; the auto-cue module registers its class under this
/// interface's GUID. Runs in the caller's thread (it reads the whole file: not on a deck's lock).
struct IAutoCueEngine : virtual IInterface {
  KES_IID("{35BC17F8-6AD8-412C-A55C-6D65ECD67647}");
  /// PerformAutoCueSelective with Cue In, Fade Out and Cue Out.
  virtual void PerformAutoCue(const Ref<IFilePlaylistItem>& item) = 0;
  /// Sets the item's cue positions of `types` (through SetCuePosition).
  virtual void PerformAutoCueSelective(const Ref<IFilePlaylistItem>& item, TCuePositionTypes types) = 0;
};
KES_REGISTER_INTERFACE(IAutoCueEngine);

/// Makes the audio sources that the playlist model needs without a file: silence, the container
/// of a playlist, and slave sources that drive several sources as one. The audio module
/// registers its class under this interface's GUID (tests register doubles). Callable from any
/// thread; the sources it makes are the caller's.
struct IAudioSourceFactory : virtual IInterface {
  KES_IID("{DB08C544-483F-445D-A26D-6B3B0CD8D07C}");
  /// Silence of `duration` that follows the clock, honours cue data and ends at the duration.
  virtual Ref<ICueableAudioSource> Silence(TTimeValue duration, const Ref<IPlaylistItem>& item) = 0;
  /// Plays the items of `playlist` one after another on `device`, fading each out over
  /// `innerFade` unless it has its own fade; "Container is empty" when nothing can be played.
  virtual Ref<IAudioSource> Container(TTimeValue innerFade, const Ref<IPlaylist>& playlist,
                                      const Ref<IAudioDevice>& device,
                                      const Ref<IAudioDeviceList>& regionDevices,
                                      const Ref<IPlaylistItem>& item) = 0;
  /// Forwards start, stop, pause, fade and position to every source of `sources` and times the
  /// whole as `duration`.
  virtual Ref<IAudioSource> Slave(const std::vector<Ref<IAudioSource>>& sources, TTimeValue duration,
                                  const Ref<IPlaylistItem>& item) = 0;
  virtual Ref<IAudioSource> SlaveSingle(const Ref<IAudioSource>& source, TTimeValue duration,
                                        const Ref<IPlaylistItem>& item) = 0;
};
KES_REGISTER_INTERFACE(IAudioSourceFactory);

}  // namespace kes
