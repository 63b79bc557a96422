#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kpascal {

/// A read-only view of `count` items stored in an `Arena`.
template <class T>
struct Span {
  const T* data = nullptr;
  std::size_t count = 0;
  const T* begin() const { return data; }
  const T* end() const { return data + count; }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const T& operator[](std::size_t i) const { return data[i]; }
};

/// Bump allocator for the syntax tree: nodes and strings of one compilation live in large
/// blocks freed all at once. Only trivially destructible objects go in, so nothing is ever
/// destroyed one by one. Used by the compiling thread only.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* Allocate(std::size_t size, std::size_t align) {
    auto at = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~(std::uintptr_t{align} - 1);
    if (cur_ == nullptr || at + size > reinterpret_cast<std::uintptr_t>(end_)) {
      const std::size_t want = size + align > kBlockSize ? size + align : kBlockSize;
      blocks_.push_back(std::make_unique<std::byte[]>(want));
      reserved_ += want;
      cur_ = blocks_.back().get();
      end_ = cur_ + want;
      at = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~(std::uintptr_t{align} - 1);
    }
    auto* p = cur_ + (at - reinterpret_cast<std::uintptr_t>(cur_));
    cur_ = p + size;
    return p;
  }

  template <class T, class... Args>
  T* Make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    return new (Allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
  }

  template <class T>
  Span<T> Copy(const std::vector<T>& items) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (items.empty()) return {};
    // T is often a node pointer: the size of the pointer is what is copied.
    const std::size_t bytes = sizeof(T) * items.size();  // NOLINT(bugprone-sizeof-expression)
    auto* p = static_cast<T*>(Allocate(bytes, alignof(T)));
    std::memcpy(static_cast<void*>(p), items.data(), bytes);
    return {p, items.size()};
  }

  std::string_view CopyString(std::string_view s) {
    if (s.empty()) return {};
    auto* p = static_cast<char*>(Allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  /// Bytes taken from the system so far.
  std::size_t Reserved() const { return reserved_; }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* cur_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t reserved_ = 0;
};

}  // namespace kpascal
