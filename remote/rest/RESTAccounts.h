#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

namespace kes {

/// The older stored form of a REST password: lower-case hex MD5 of name + "Vortheim" +
/// password. Only read (accounts stored so by earlier versions); never written for a new one.
std::string ComputeRESTPasswordDigest(std::string_view user, std::string_view password);
/// The stored form of a new or changed REST password: an Argon2id string of libsodium.
std::string HashRESTPassword(std::string_view password);
/// True for a stored value of the older MD5 form (32 hex digits).
bool IsLegacyRESTDigest(std::string_view stored) noexcept;
/// Why a user name cannot be an account ("=" or blanks at its ends); empty when it can.
std::string RESTUserNameFault(std::string_view name);

/// Checks Basic credentials against the REST accounts. The accounts are given as the Users
/// list's text; a change of it drops every cached success. A success is remembered for five
/// minutes as (name, keyed BLAKE2b of the password), so that pollers do not pay Argon2 per
/// request, and at most two Argon2 checks run at a time. Thread-safe; no password is kept.
class TRESTAccountChecker {
 public:
  TRESTAccountChecker();
  TRESTAccountChecker(const TRESTAccountChecker&) = delete;
  TRESTAccountChecker& operator=(const TRESTAccountChecker&) = delete;

  static constexpr std::chrono::minutes kCacheLifetime{5};

  /// True when `users` (name=stored lines) holds `name` with `password`. Older MD5 accounts are
  /// found without regard to case, their digest covering the name as sent; Argon2 accounts need
  /// the stored name exactly.
  bool Check(const std::string& users, const std::string& name, const std::string& password);

 private:
  using Key = std::array<unsigned char, 32>;
  Key PasswordKey(const std::string& name, const std::string& password) const;

  std::array<unsigned char, 32> secret_{};
  std::mutex mutex_;
  std::string usersText_;
  std::map<std::string, std::pair<Key, std::chrono::steady_clock::time_point>> verified_;
  std::counting_semaphore<2> argonSlots_{2};
};

}  // namespace kes
