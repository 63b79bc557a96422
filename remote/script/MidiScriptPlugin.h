#pragma once

// The MIDI module's script plug-ins: functions that send MIDI to the machine's output devices,
// and the events of MIDI input for notification scripts.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/interfaces/IMidiRemote.h"
#include "core/model/UpdateObject.h"
#include "platform/os/MidiOutput.h"
#include "scripting/NotificationScriptPlugin.h"
#include "scripting/ScriptInterface.h"

namespace kes {

/// The bytes a script's system-exclusive string stands for. The engine keeps the character codes
/// of string literals as UTF-8 (#$F0 is C3 B0) but Chr(n) as the byte n, and scripts mix both:
/// each UTF-8 character from U+0080 to U+00FF gives its one byte, every other byte stays.
std::string SysExBytes(std::string_view text);

/// The process-wide table of open MIDI output devices, indexed by device number and shared by
/// every script: a device one script opened may be used and closed by another. Any thread; the
/// one lock guards the table only, never a send or the wait for a long message, so a stuck
/// device delays only the script that waits for it. Devices still open at the end of the
/// program are closed with the table.
class TMidiOutputTable {
 public:
  static TMidiOutputTable& Instance();

  /// EMessage "MidiOutOpen (device %d): Error %d" with the port's result number (4 when the
  /// device is open already).
  void Open(std::int32_t device);
  /// EMessage "MIDI device %d is not open".
  void Close(std::int32_t device);
  /// Sends status + data1 * 256 + data2 * 65536. EMessage "MIDI device %d is not open", or
  /// "MIDI device %d: Error %d" when the port refuses it.
  void Short(std::int32_t device, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  /// Sends `data` as it is and waits, 1 ms between looks, until the device has sent it, at most
  /// its time on the wire at 31,250 baud plus 1 s ("MIDI device %d: send timed out"). ERangeError
  /// for an empty string; the texts of Short otherwise.
  void SysEx(std::int32_t device, std::string_view data);
  /// The longest SysEx waits for `bytes`, in milliseconds of the instance's clock.
  static std::int64_t SysExTimeoutMs(std::size_t bytes);

 private:
  std::shared_ptr<os::IMidiOutputDevice> Device(std::int32_t device);

  std::mutex mutex_;
  std::vector<std::shared_ptr<os::IMidiOutputDevice>> devices_;
};

/// The MIDI script functions: MidiOutOpen, MidiOutClose, MidiOut, MidiOutSysEx and
/// MidiOutListDevices as methods, midiOutGetNumDevs as a plain function, all over the
/// process-wide output table. Made by each host; used by its host's thread.
class TMidiScriptPlugin : public TUpdateObject, public virtual IScriptPlugin {
  KES_CLASS(TMidiScriptPlugin, TUpdateObject)
 public:
  explicit TMidiScriptPlugin(Ref<IInstanceData> instance) : TUpdateObject(std::move(instance)) {}

  void RegisterImports(IScriptHost&) override {}
  void RegisterFunctions(IScriptHost& host) override;
  void FinalizePlugin() override {}

  void MidiOutOpen(std::int32_t iDevice);
  void MidiOutClose(std::int32_t iDevice);
  void MidiOut(std::int32_t iDevice, std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2);
  void MidiOutSysEx(std::int32_t iDevice, const std::string& iData);
  /// Writes "Device %d: %s" per output device to the system log, or "No MIDI output devices
  /// found.".
  void MidiOutListDevices();
  static std::uint32_t MidiOutGetNumDevs();
};
KES_DEFINE_CLASS(TMidiScriptPlugin)

/// The MIDI events of notification scripts: ONMIDIMESSAGE (device, status, data 1, data 2) for
/// "MIDI_MESSAGE" and ONMIDISYSEX (device, the bytes as a string) for "MIDI_SYSEX". Used by the
/// notification script's queue thread.
class TMidiNotificationScriptPlugin final : public TBaseNotificationScriptPlugin {
  KES_CLASS(TMidiNotificationScriptPlugin, TBaseNotificationScriptPlugin)
 public:
  explicit TMidiNotificationScriptPlugin(Ref<IInstanceData> instance);
};
KES_DEFINE_CLASS(TMidiNotificationScriptPlugin)

}  // namespace kes
