/*
 * Keeps a copy of the type, sender and parameters of the messages a catch-all queue hands over, so
 * that a test can count them, wait for them or check their order. The queue's handler appends to
 * messages_ under mutex_ and then wakes waiters through arrived_; the queries read the same list
 * under the same mutex. Clear() empties the list, so a count or wait after it starts from zero.
 */
#include "tests/support/MessageRecorder.h"

#include <sstream>
#include <utility>

namespace kes::test {

MessageRecorder::MessageRecorder(const Ref<IInstanceData>& instance, Delivery delivery) {
  if (delivery == Delivery::Synchronous) {
    queue_ = std::make_unique<TSyncMessageQueue>(instance, "MessageRecorder");
  } else {
    queue_ = std::make_unique<TDefaultMessageQueue>(instance, "MessageRecorder");
  }
  // The message is read into a local record first and the mutex is taken only for the append, so
  // no call into the message happens under the lock.
  queue_->SetHandler([this](const Ref<IBaseMessage>& message) {
    RecordedMessage recorded{message->GetMessageType(), message->GetSender(), {}};
    for (std::int32_t i = 0; i < message->GetDataCount(); ++i)
      recorded.params.push_back(message->GetData(i));
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(recorded));
    }
    arrived_.notify_all();
  });
  queue_->SetCatchAll(true);
}

MessageRecorder::~MessageRecorder() {
  queue_->SetCatchAll(false);
  queue_.reset();  // waits for a delivery in progress, which still uses the fields
}

std::vector<RecordedMessage> MessageRecorder::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> MessageRecorder::Names(std::optional<TObjectID> sender) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const RecordedMessage& message : messages_)
    if (!sender || message.sender == *sender) names.push_back(message.name);
  return names;
}

// The caller must hold mutex_. It is not recursive, and WaitFor() calls this from a predicate that
// already owns it, so this method must not lock again.
std::size_t MessageRecorder::CountLocked(const std::string& name, std::optional<TObjectID> sender) const {
  std::size_t count = 0;
  for (const RecordedMessage& message : messages_)
    if (message.name == name && (!sender || message.sender == *sender)) ++count;
  return count;
}

std::size_t MessageRecorder::Count(const std::string& name, std::optional<TObjectID> sender) const {
  std::lock_guard lock(mutex_);
  return CountLocked(name, sender);
}

void MessageRecorder::Clear() {
  std::vector<RecordedMessage> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(messages_);
  }
  // Outside the lock: a message may hold the last reference to an item, which takes its own
  // lock when it goes.
}

bool MessageRecorder::WaitFor(const std::string& name, std::optional<TObjectID> sender, std::size_t count,
                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before the first sleep, so messages recorded earlier count too and a
  // count of 0 succeeds at once.
  return arrived_.wait_for(lock, timeout, [&] { return CountLocked(name, sender) >= count; });
}

bool MessageRecorder::HasSequence(const std::vector<std::string>& names,
                                  std::optional<TObjectID> sender) const {
  // Index of the name still looked for; the caller holds mutex_. For names A, B the arrivals A, C,
  // B move it to 1, 1, 2, a match, while B, A leave it at 1. An empty list matches at once.
  std::size_t next = 0;
  for (const RecordedMessage& message : messages_) {
    if (next == names.size()) break;
    if (sender && message.sender != *sender) continue;
    if (message.name == names[next]) ++next;
  }
  return next == names.size();
}

::testing::AssertionResult MessageRecorder::ExpectSequence(const std::vector<std::string>& names,
                                                           std::optional<TObjectID> sender) const {
  std::lock_guard lock(mutex_);
  if (HasSequence(names, sender)) return ::testing::AssertionSuccess();
  std::ostringstream text;
  text << "expected in order:";
  for (const std::string& name : names)
    text << " " << name;
  text << "; arrived:";
  for (const RecordedMessage& message : messages_)
    if (!sender || message.sender == *sender) text << " " << message.name;
  return ::testing::AssertionFailure() << text.str();
}

::testing::AssertionResult MessageRecorder::WaitForSequence(const std::vector<std::string>& names,
                                                            std::optional<TObjectID> sender,
                                                            std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    // The result is dropped because ExpectSequence() checks again and words the failure. It locks
    // mutex_ itself, so the inner block must release it first.
    arrived_.wait_for(lock, timeout, [&] { return HasSequence(names, sender); });
  }
  return ExpectSequence(names, sender);
}

}  // namespace kes::test
