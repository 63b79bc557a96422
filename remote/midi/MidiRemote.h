#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/i18n/Translation.h"
#include "core/interfaces/IMidiRemote.h"
#include "core/tools/StringList.h"
#include "remote/BaseRemote.h"

namespace kes {

namespace os {
class MidiInput;
}

/// Pattern bits of a MIDI event: status in bits 16-23, data byte 1 in bits 8-14, data byte 2 (or
/// the threshold) in bits 0-6, the "<" flag in bit 15 and the ">" flag in bit 7.
inline constexpr std::uint32_t kMidiBelowFlag = 0x8000;
inline constexpr std::uint32_t kMidiAboveFlag = 0x80;

/// True when a short message matches `pattern`: status and data byte 1 exactly; data byte 2 above
/// the threshold with ">", below it with "<", different from it with both, equal without either.
bool MidiPatternMatches(std::uint32_t pattern, std::uint8_t status, std::uint8_t data1,
                        std::uint8_t data2) noexcept;
/// `command` with every "$STATUS", "$DATA1" and "$DATA2" (in that order) replaced by the decimal
/// value.
std::string ExpandMidiCommand(std::string command, std::uint8_t status, std::uint8_t data1,
                              std::uint8_t data2);

/// The MIDI remote ("MIDI"): opens one MIDI input device while active, announces every message
/// ("MIDI_MESSAGE", "MIDI_SYSEX") and sends the command of every event whose pattern matches a
/// short message. Any thread; the MIDI library's thread only posts the bytes to the remote's
/// queue, where they are matched in arrival order under the remote's lock (dispatch thread).
class TMidiRemote final : public TBaseRemote, public virtual IMidiRemote {
  KES_CLASS(TMidiRemote, TBaseRemote)
 public:
  explicit TMidiRemote(Ref<IInstanceData> instance);
  ~TMidiRemote() override;

  std::int32_t GetDevice() override { return GetValue(device_); }
  void SetDevice(std::int32_t value) override;
  Ref<IStrings> GetEvents() override;

 protected:
  void HandleMessage(const Ref<IBaseMessage>& message) override;
  void DoLoadConfig(const std::string& category, const std::string& section) override;
  void DoSaveConfig(const std::string& category, const std::string& section) override;
  /// Opens the device: "MIDI input device %d not found" or the MIDI system's error.
  void Activate() override;
  void Deactivate() override;

 private:
  void Received(const std::string& bytes);

  std::int32_t device_ = 0;
  TStringList events_;
  std::unique_ptr<os::MidiInput> input_;
  /// Counts openings: bytes still queued from an earlier one are not matched.
  std::int32_t generation_ = 0;
};
struct TMidiRemote::Class : ClassOf<TMidiRemote, TBaseRemote::Class> {
  std::string GetClassID() const override { return "MIDI"; }
  std::string GetClassDescription() const override { return Tr("MIDI"); }
};
KES_CLASS_FUNCS(TMidiRemote)

}  // namespace kes
