#pragma once

#include <cstddef>
#include <string>

#include "core/i18n/Translation.h"
#include "remote/BaseComPortRemote.h"

namespace kes {

/// The serial text remote ("Serial"): every line that a carriage return ends is one command
/// text; a line that is not valid UTF-8 is read as Windows-1252. Text after the last carriage
/// return waits for the next chunk, also across deactivation. Any thread, as TBaseComPortRemote.
class TSerialRemote final : public TBaseComPortRemote {
  KES_CLASS(TSerialRemote, TBaseComPortRemote)
 public:
  using TBaseComPortRemote::TBaseComPortRemote;

  /// The longest line kept (a wrong baud rate or noise never end one): a longer one is dropped
  /// up to its carriage return, with one warning.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

 protected:
  void DataReceived(const std::string& data) override;

 private:
  void WarnOverflow();

  std::string buffer_;
  /// A too long line was dropped and has not ended yet.
  bool skipping_ = false;
};
struct TSerialRemote::Class : ClassOf<TSerialRemote, TBaseComPortRemote::Class> {
  std::string GetClassID() const override { return "Serial"; }
  std::string GetClassDescription() const override { return Tr("Serial port"); }
};
KES_CLASS_FUNCS(TSerialRemote)

}  // namespace kes
