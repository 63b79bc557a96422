/*
 * Lets in many readers or one writer, with all state guarded by m_ and changes signalled through
 * cv_. Readers are kept as a depth per thread and the writer as an id with its own depth, so each
 * nested Begin call needs its matching End call. Waiting writers draw tickets and hold back new
 * readers.
 */
#include "core/object/Mutex.h"

namespace kes {

void TRWMutex::BeginRead() {
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(m_);
  auto it = readers_.find(me);
  // A thread that already reads or writes enters again at once; a new reader lets waiting
  // writers go first so that a stream of readers cannot starve them.
  if (writer_ != me && it == readers_.end()) {
    cv_.wait(lock, [&] { return writer_ == std::thread::id{} && waitingWriters_ == 0; });
  }
  ++readers_[me];
}

void TRWMutex::EndRead() {
  const auto me = std::this_thread::get_id();
  std::lock_guard lock(m_);
  auto it = readers_.find(me);
  if (it == readers_.end()) return;
  if (--it->second == 0) {
    readers_.erase(it);
    cv_.notify_all();
  }
}

bool TRWMutex::BeginWrite() {
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(m_);
  if (writer_ == me) {
    ++writeDepth_;
    return true;
  }
  // Another writer getting in first makes the result False: starting from 7, its write makes 8 and
  // this one 9, which is not 7 + 1.
  const std::uint64_t serialBefore = writeSerial_;
  int ownReads = 0;
  if (auto it = readers_.find(me); it != readers_.end()) {
    ownReads = it->second;
    readers_.erase(it);
    cv_.notify_all();
  }
  ++waitingWriters_;
  const std::uint64_t ticket = nextTicket_++;
  cv_.wait(lock,
           [&] { return writer_ == std::thread::id{} && readers_.empty() && servingTicket_ == ticket; });
  --waitingWriters_;
  ++servingTicket_;
  writer_ = me;
  writeDepth_ = 1;
  ++writeSerial_;
  // The reads come back only now because the wait needs readers_ empty; they outlast EndWrite
  // until their own EndRead calls.
  if (ownReads > 0) readers_[me] = ownReads;
  return writeSerial_ == serialBefore + 1;
}

bool TRWMutex::HeldByCurrentThread() {
  const auto me = std::this_thread::get_id();
  std::lock_guard lock(m_);
  return writer_ == me || readers_.contains(me);
}

int TRWMutex::WaitingWriters() {
  std::lock_guard lock(m_);
  return waitingWriters_;
}

void TRWMutex::EndWrite() {
  std::lock_guard lock(m_);
  if (writer_ != std::this_thread::get_id()) return;
  if (--writeDepth_ == 0) {
    writer_ = std::thread::id{};
    cv_.notify_all();
  }
}

}  // namespace kes
