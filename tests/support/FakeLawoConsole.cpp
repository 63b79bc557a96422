/*
 * Cuts the incoming bytes into frames of STX, length, command, data and checksum, and answers each
 * with ACK or NAK. A good source selection gets a second frame that carries the fader. Bytes short
 * of a whole frame wait in buffer_ for the next call.
 */
#include "tests/support/FakeLawoConsole.h"

namespace kes::test {

namespace {

constexpr std::uint8_t kSelectSource = 7;
constexpr std::uint8_t kSourceSelected = 8;

}  // namespace

FakeLawoConsole::FakeLawoConsole() {
  Start();
}

FakeLawoConsole::FakeLawoConsole(int ptyMaster) : FakeConsoleLink(ptyMaster) {
  Start();
}

FakeLawoConsole::~FakeLawoConsole() {
  Stop();
}

std::string FakeLawoConsole::MakeFrame(std::uint8_t command, std::string_view data) {
  // The length counts the command and the data, but not itself or the checksum: 3 data bytes give
  // 4. It is a single byte, so data may hold at most 254 bytes.
  std::string frame = {'\x02', static_cast<char>(data.size() + 1), static_cast<char>(command)};
  frame += data;
  unsigned sum = command;
  for (unsigned char c : data)
    sum += c;
  // Brings command, data and checksum to a multiple of 256: command 7 with data byte 65 sums to
  // 72, so the checksum is 184. The outer modulo turns 256 into 0 when the sum already fits.
  frame += static_cast<char>((256 - sum % 256) % 256);
  return frame;
}

void FakeLawoConsole::AssignFader(const std::string& paddedName, std::uint8_t fader) {
  std::lock_guard lock(mutex_);
  faders_[paddedName] = fader;
}

void FakeLawoConsole::SendFrame(std::uint8_t command, std::string_view data) {
  Send(MakeFrame(command, data));
}

std::vector<FakeLawoConsole::Frame> FakeLawoConsole::Frames() {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<FakeLawoConsole::Frame> FakeLawoConsole::Frames(std::uint8_t command) {
  std::lock_guard lock(mutex_);
  std::vector<Frame> found;
  for (const auto& frame : frames_)
    if (frame.command == command) found.push_back(frame);
  return found;
}

std::string FakeLawoConsole::Acknowledgements() {
  std::lock_guard lock(mutex_);
  return acks_;
}

void FakeLawoConsole::Clear() {
  std::lock_guard lock(mutex_);
  // A partly received frame, the assigned faders and the fader counter are kept.
  frames_.clear();
  acks_.clear();
}

bool FakeLawoConsole::WaitForFrames(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
}

void FakeLawoConsole::BytesReceived(std::string_view bytes) {
  buffer_.append(bytes);
  for (;;) {
    // Skips to the next STX. ACK and NAK found on the way are noted, other stray bytes are
    // dropped.
    while (!buffer_.empty() && buffer_.front() != '\x02') {
      if (buffer_.front() == '\x06' || buffer_.front() == '\x15') acks_ += buffer_.front();
      buffer_.erase(0, 1);
    }
    if (buffer_.size() < 2) return;
    const auto length = static_cast<unsigned char>(buffer_[1]);
    // STX, the length byte and the checksum are not in the length, so a length of 9 needs 12 bytes
    // in the buffer.
    if (buffer_.size() < length + 3U) return;
    Frame frame;
    frame.command = static_cast<std::uint8_t>(buffer_[2]);
    // The length includes the command, hence one less for the data. Length 0 is caught so the
    // subtraction cannot wrap; such a frame is answered with NAK.
    frame.data = buffer_.substr(3, length > 0 ? length - 1U : 0U);
    unsigned sum = 0;
    for (std::size_t i = 2; i < length + 3U; ++i)
      sum += static_cast<unsigned char>(buffer_[i]);
    frame.good = length > 0 && sum % 256 == 0;
    buffer_.erase(0, length + 3U);
    WriteAll(frame.good ? "\x06" : "\x15");
    if (frame.good && frame.command == kSelectSource && frame.data.size() == 8) {
      // An assigned fader wins even for a FAIL name. A choice made here is not stored, so an
      // unassigned name asked for twice gets 1, then 2.
      std::uint8_t fader;
      if (const auto found = faders_.find(frame.data); found != faders_.end())
        fader = found->second;
      else
        fader = frame.data.starts_with("FAIL") ? 0 : nextFader_++;
      WriteAll(MakeFrame(kSourceSelected, frame.data + static_cast<char>(fader)));
    }
    // Recorded last, as the move empties the frame the reply was built from.
    frames_.push_back(std::move(frame));
  }
}

}  // namespace kes::test
