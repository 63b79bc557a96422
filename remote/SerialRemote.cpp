#include "remote/SerialRemote.h"

#include "core/interfaces/ILogger.h"
#include "core/tools/TextTools.h"

namespace kes {

void TSerialRemote::DataReceived(const std::string& data) {
  buffer_ += data;
  std::size_t start = 0;
  for (std::size_t cr = buffer_.find('\r'); cr != std::string::npos; cr = buffer_.find('\r', start)) {
    // The line feed of a CR LF stays at the front of the next line; the controller trims it.
    std::string line = buffer_.substr(start, cr - start);
    start = cr + 1;
    if (skipping_ || line.size() > kMaxLineBytes) {
      // The rest of a dropped line is noise as well: it ends here, unannounced.
      if (!skipping_) WarnOverflow();
      skipping_ = false;
      continue;
    }
    SendRemoteCommand(IsUtf8(line) ? line : Cp1252ToUtf8(line));
  }
  buffer_.erase(0, start);
  if (buffer_.size() <= kMaxLineBytes) return;
  buffer_.clear();
  if (!skipping_) WarnOverflow();
  skipping_ = true;
}

void TSerialRemote::WarnOverflow() {
  if (Ref<ILogger> logger = Instance()->GetLogger())
    logger->SystemLog(lcWarning, TrFormat("Serial remote %s: no carriage return in %s bytes, input dropped",
                                          {GetPort(), std::to_string(kMaxLineBytes)}));
}

}  // namespace kes
