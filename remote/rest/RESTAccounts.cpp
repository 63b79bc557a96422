/*
 * Checks a name and password against lines of the form name=stored, and makes the stored values.
 * Check looks first among recent successes, then finds the account and verifies it by Argon2 or by
 * the older MD5 digest, depending on the shape of the stored value. One mutex guards the
 * remembered successes together with the users text they belong to. It is not held while Argon2
 * runs; a semaphore limits those runs instead.
 */
#include "remote/rest/RESTAccounts.h"

#include <sodium.h>

#include <cctype>
#include <stdexcept>

#include "core/i18n/Translation.h"
#include "core/object/Exceptions.h"
#include "core/tools/MD5.h"
#include "core/tools/StringList.h"

namespace kes {

namespace {

void InitSodium() {
  // Repeated calls are harmless: sodium_init returns 1 when the library is ready, and only a
  // negative value is a failure.
  if (sodium_init() < 0) throw Exception("libsodium cannot be initialised");
}

/// The stored value of the first account named `name` (exactly, or without regard to case when
/// `anyCase`); false when there is none.
bool FindStored(const std::string& users, std::string_view name, bool anyCase, std::string& stored) {
  std::size_t start = 0;
  while (start <= users.size()) {
    std::size_t end = users.find('\n', start);
    if (end == std::string::npos) end = users.size();
    std::string_view line(users.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t eq = line.find('=');
    // Only the first "=" separates, since an Argon2 string contains more of them.
    if (eq != std::string_view::npos) {
      const std::string_view lineName = line.substr(0, eq);
      if (anyCase ? SameTextAscii(lineName, name) : lineName == name) {
        stored = std::string(line.substr(eq + 1));
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string ComputeRESTPasswordDigest(std::string_view user, std::string_view password) {
  std::string text(user);
  text += "Vortheim";
  text += password;
  std::string hex = MD5DigestToHex(MD5OfString(text));
  // Check compares the digest byte by byte, so the letter case has to be fixed.
  for (char& c : hex)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

std::string HashRESTPassword(std::string_view password) {
  InitSodium();
  // The string carries its own random salt and limits, so hashing one password twice gives
  // different results. It can only be tested with crypto_pwhash_str_verify, not by comparing.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw Exception(Tr("Out of memory while hashing a password"));
  return out;
}

bool IsLegacyRESTDigest(std::string_view stored) noexcept {
  if (stored.size() != 32) return false;
  for (char c : stored)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string RESTUserNameFault(std::string_view name) {
  if (name.find('=') != std::string_view::npos) return Tr("the name contains \"=\"");
  if (!name.empty() && (std::isspace(static_cast<unsigned char>(name.front())) ||
                        std::isspace(static_cast<unsigned char>(name.back()))))
    return Tr("the name begins or ends with a blank");
  return {};
}

TRESTAccountChecker::TRESTAccountChecker() {
  InitSodium();
  // The key is new for each checker, so the remembered hashes mean nothing outside it.
  randombytes_buf(secret_.data(), secret_.size());
}

TRESTAccountChecker::Key TRESTAccountChecker::PasswordKey(const std::string& name,
                                                          const std::string& password) const {
  Key key{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, secret_.data(), secret_.size(), key.size());
  // Hashing the name's length first keeps the border between the two texts: "ab" with "c" and "a"
  // with "bc" give different keys.
  const std::uint64_t nameSize = name.size();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&nameSize), sizeof nameSize);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(name.data()), name.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  crypto_generichash_final(&state, key.data(), key.size());
  return key;
}

bool TRESTAccountChecker::Check(const std::string& users, const std::string& name,
                                const std::string& password) {
  const auto now = std::chrono::steady_clock::now();
  const Key key = PasswordKey(name, password);
  const auto cached = [&] {
    std::lock_guard lock(mutex_);
    // The cache holds for one users text only, so a changed or removed account loses its
    // remembered success at the next check.
    if (users != usersText_) {
      usersText_ = users;
      verified_.clear();
    }
    auto it = verified_.find(name);
    return it != verified_.end() && now < it->second.second &&
           sodium_memcmp(it->second.first.data(), key.data(), key.size()) == 0;
  };
  if (cached()) return true;
  std::string stored;
  bool ok = false;
  // An exact name with an Argon2 value is tried first. Otherwise the name is searched again
  // without regard to case, and that match counts only if it is an MD5 digest.
  if (FindStored(users, name, false, stored) && !IsLegacyRESTDigest(stored)) {
    argonSlots_.acquire();
    // Many connections of one poller arrive at once (a restart of the server or of the poller):
    // the first check that ends serves all that waited for a slot meanwhile.
    if (cached()) {
      argonSlots_.release();
      return true;
    }
    ok = crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
    argonSlots_.release();
  } else if (FindStored(users, name, true, stored) && IsLegacyRESTDigest(stored)) {
    // The digest covers the name as sent, so another letter case fails here.
    const std::string digest = ComputeRESTPasswordDigest(name, password);
    ok = sodium_memcmp(digest.data(), stored.data(), 32) == 0;
  }
  if (ok) {
    std::lock_guard lock(mutex_);
    // If another thread has brought a newer users text meanwhile, this success is still returned
    // but not remembered. The lifetime counts from the start of the check, not its end.
    if (users == usersText_) verified_[name] = {key, now + kCacheLifetime};
  }
  return ok;
}

}  // namespace kes
