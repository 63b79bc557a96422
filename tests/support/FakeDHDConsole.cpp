/*
 * Collects what the link delivers and, on the serial line, writes one answer byte for each 0x08 it
 * finds.
 */
#include "tests/support/FakeDHDConsole.h"

namespace kes::test {

FakeDHDConsole::FakeDHDConsole() {
  // Started here rather than in the base constructor, where a virtual call would not yet reach
  // this class's BytesReceived.
  Start();
}

FakeDHDConsole::FakeDHDConsole(int ptyMaster) : FakeConsoleLink(ptyMaster) {
  Start();
}

FakeDHDConsole::~FakeDHDConsole() {
  // Stopped while received_ and this class's BytesReceived still exist; both are gone by the time
  // the base destructor runs.
  Stop();
}

void FakeDHDConsole::SetAnswer(char answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

std::string FakeDHDConsole::Received() {
  std::lock_guard lock(mutex_);
  return received_;
}

void FakeDHDConsole::Clear() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

bool FakeDHDConsole::WaitForBytes(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

void FakeDHDConsole::BytesReceived(std::string_view bytes) {
  received_.append(bytes);
  // Bytes 41 08 42 08 in one call get two answers; a frame split over two calls is answered when
  // its 08 comes.
  if (Serial() && answer_ != 0)
    for (const char byte : bytes)
      if (byte == 0x08) WriteAll(std::string_view(&answer_, 1));
}

}  // namespace kes::test
