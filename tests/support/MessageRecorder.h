#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/interfaces/IInstanceData.h"
#include "core/messaging/MessageQueue.h"

namespace kes::test {

/// One message as the recorder saw it.
struct RecordedMessage {
  std::string name;
  TObjectID sender = 0;
  TVariantArray params;
};

/// Records every message broadcast through the instance's dispatcher (a catch-all queue) with
/// its sender and parameters, in the posting thread or in the dispatch thread (then tests wait,
/// 2 s by default). Owned by the test; any thread.
class MessageRecorder {
 public:
  enum class Delivery { Synchronous, DispatchThread };

  explicit MessageRecorder(const Ref<IInstanceData>& instance, Delivery delivery = Delivery::Synchronous);
  ~MessageRecorder();

  std::vector<RecordedMessage> Messages() const;
  /// The names in order, optionally only those from `sender`.
  std::vector<std::string> Names(std::optional<TObjectID> sender = std::nullopt) const;
  std::size_t Count(const std::string& name, std::optional<TObjectID> sender = std::nullopt) const;
  void Clear();

  /// True once `count` messages named `name` (from `sender`, when given) have arrived.
  bool WaitFor(const std::string& name, std::optional<TObjectID> sender = std::nullopt, std::size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(2));
  /// Success when `names` arrived in this order (others may come between them), from `sender`
  /// when given; the failure lists what did arrive.
  ::testing::AssertionResult ExpectSequence(const std::vector<std::string>& names,
                                            std::optional<TObjectID> sender = std::nullopt) const;
  /// ExpectSequence, waiting until it holds or the timeout has passed.
  ::testing::AssertionResult WaitForSequence(const std::vector<std::string>& names,
                                             std::optional<TObjectID> sender = std::nullopt,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(2));

 private:
  bool HasSequence(const std::vector<std::string>& names, std::optional<TObjectID> sender) const;
  std::size_t CountLocked(const std::string& name, std::optional<TObjectID> sender) const;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<RecordedMessage> messages_;
  std::unique_ptr<TMessageQueue> queue_;
};

}  // namespace kes::test
