#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kes {

/// Prefix of a password stored by the secret store: "kxenc1:" + Base64(nonce | secretbox).
inline constexpr std::string_view kProtectedPasswordPrefix = "kxenc1:";

/// Protects passwords at rest with libsodium's secretbox under a random 32-byte key kept in a
/// file of mode 0600 outside the config folder (made on first use). Not thread-safe: the
/// configuration calls it under its lock. Error texts never hold a password.
class TSecretStore {
 public:
  explicit TSecretStore(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}
  ~TSecretStore();
  TSecretStore(const TSecretStore&) = delete;
  TSecretStore& operator=(const TSecretStore&) = delete;

  /// The default key file: $XDG_DATA_HOME/kestrova/secret.key (~/.local/share/... without it).
  static std::filesystem::path DefaultKeyFile();
  const std::filesystem::path& KeyFile() const { return keyFile_; }

  /// The protected form of `clear`; creates the key file when there is none. Raises EOSError
  /// when the key cannot be read or made.
  std::string Protect(std::string_view clear);
  /// The clear text of a protected value; nullopt when it is no protected value, the key file is
  /// missing or the value was made with another key or was altered.
  std::optional<std::string> Unprotect(std::string_view stored);

  static bool IsProtected(std::string_view stored) { return stored.starts_with(kProtectedPasswordPrefix); }

 private:
  /// Loads the key (creating it when `create`); false when there is none.
  bool LoadKey(bool create);

  std::filesystem::path keyFile_;
  std::array<unsigned char, 32> key_{};
  bool haveKey_ = false;
};

}  // namespace kes
