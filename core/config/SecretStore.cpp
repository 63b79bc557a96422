/*
 * Seals passwords with libsodium's secretbox and opens them again under one key that is loaded
 * from its file when first needed. Protect and Unprotect both go through LoadKey, which keeps the
 * key in the object after the first success. Protect may create the key file, Unprotect may not. A
 * value that cannot be opened comes back as nullopt, whereas a key file that exists but cannot be
 * used raises EOSError.
 */
#include "core/config/SecretStore.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/object/Exceptions.h"
#include "core/tools/TextTools.h"

namespace kes {
namespace {

constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;
// The header declares `key_` with a literal 32; this ties that number to the library's key size at
// compile time.
static_assert(kKeySize == 32);

void EnsureSodium() {
  // The static runs sodium_init once, even when threads arrive together. A result of 1 means
  // already initialised, so only negative values are failures.
  static const int ready = sodium_init();
  if (ready < 0) throw EOSError("The secret store cannot start its cipher library");
}

// Pass 0 as `err` when no system call failed; the system's error text is then left out.
std::string KeyError(const std::filesystem::path& file, std::string_view what, int err) {
  return "Secret key file \"" + file.string() + "\": " + std::string(what) + (err ? ": " : "") +
         (err ? std::strerror(err) : "");
}

// One read may deliver fewer bytes than asked, so it repeats until `size` is reached. An
// interrupted call is tried again; end of file before that counts as failure.
bool ReadExactly(int fd, unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

/// Strict standard Base64 (blanks and line breaks skipped); nullopt when it is not Base64, so a
/// damaged protected value is told apart from a short one.
std::optional<std::string> DecodeBase64Strict(std::string_view text) {
  EnsureSodium();
  // Four characters decode to three bytes, and the extra three cover an incomplete last group: 10
  // characters reserve 9 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success. For "QUJD!" it stops at '!', so only this comparison rejects the text.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

TSecretStore::~TSecretStore() {
  // Unlike a plain memset, this call is not dropped by the optimiser although the memory is about
  // to go.
  sodium_memzero(key_.data(), key_.size());
}

std::filesystem::path TSecretStore::DefaultKeyFile() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // A variable that is set but empty counts as unset, here and for HOME below.
  if (data && *data) {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share";
  }
  return base / "kestrova" / "secret.key";
}

// `haveKey_` is set only after a complete read, so a failed load is tried again at the next call.
// Once it is set, later changes to the file are not noticed by this object.
bool TSecretStore::LoadKey(bool create) {
  if (haveKey_) return true;
  EnsureSodium();
  const std::string path = keyFile_.string();
  // O_NOFOLLOW makes the open fail when the key file's name is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    // Make the folder private, write the key to a temporary file and link it into place, so two
    // processes starting together end up with one key.
    const std::filesystem::path folder = keyFile_.parent_path();
    std::error_code ec;
    // Only a folder made here gets mode 0700; one that already exists keeps its rights.
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
      std::filesystem::create_directories(folder, ec);
      if (ec) throw EOSError(KeyError(keyFile_, "cannot create its folder", ec.value()));
      ::chmod(folder.c_str(), 0700);
    }
    std::string temp = path + ".XXXXXX";
    // mkstemp writes the chosen name back into `temp`, which the link and unlink calls below rely
    // on.
    const int tfd = ::mkstemp(temp.data());
    if (tfd < 0) throw EOSError(KeyError(keyFile_, "cannot be created", errno));
    std::array<unsigned char, kKeySize> fresh{};
    crypto_secretbox_keygen(fresh.data());
    // Mode, content and fsync all come before the link, so the final name never shows a partly
    // written key.
    const bool ok = ::fchmod(tfd, 0600) == 0 &&
                    ::write(tfd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
                    ::fsync(tfd) == 0;
    // Saved at once because close and unlink may overwrite errno.
    const int err = errno;
    ::close(tfd);
    sodium_memzero(fresh.data(), fresh.size());
    if (!ok) {
      ::unlink(temp.c_str());
      throw EOSError(KeyError(keyFile_, "cannot be written", err));
    }
    // link fails when the name exists, where a rename would replace it. EEXIST therefore means
    // another process was first, and the open below picks up that process's key.
    const int linked = ::link(temp.c_str(), path.c_str());
    const int linkErr = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && linkErr != EEXIST) throw EOSError(KeyError(keyFile_, "cannot be created", linkErr));
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw EOSError(KeyError(keyFile_, "cannot be opened", errno));
  }
  struct stat st {};
  // The checks use the open descriptor, not the path, so they hold for the very file that is read
  // afterwards.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize)) {
    ::close(fd);
    throw EOSError(KeyError(keyFile_, "is not a key file of 32 bytes", 0));
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    throw EOSError(KeyError(keyFile_, "belongs to another user", 0));
  }
  // A key readable by others protects nothing: take the rights back.
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  const bool read = ReadExactly(fd, key_.data(), key_.size());
  ::close(fd);
  if (!read) throw EOSError(KeyError(keyFile_, "cannot be read", errno));
  haveKey_ = true;
  return true;
}

std::string TSecretStore::Protect(std::string_view clear) {
  LoadKey(true);
  // One buffer holds nonce, authentication tag and cipher text: a 10-byte password takes 24 + 16 +
  // 10 = 50 bytes before Base64.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
  unsigned char* nonce = box.data();
  // Each call draws a new nonce, so protecting the same password twice gives different texts. The
  // nonce is no secret, and Unprotect needs it at the front.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                        key_.data());
  std::string result(kProtectedPasswordPrefix);
  result += Base64Encode(std::string_view(reinterpret_cast<const char*>(box.data()), box.size()), false);
  return result;
}

std::optional<std::string> TSecretStore::Unprotect(std::string_view stored) {
  if (!IsProtected(stored)) return std::nullopt;
  const std::optional<std::string> box = DecodeBase64Strict(stored.substr(kProtectedPasswordPrefix.size()));
  // Below 40 bytes the subtraction that sizes `clear` would wrap around; exactly 40 is a protected
  // empty string.
  if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  // No key is created here, since a new one could not open a value sealed earlier.
  if (!LoadKey(false)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(box->data());
  std::string clear(box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // The tag is verified before anything is decrypted, so a wrong key or a changed byte ends in
  // nullopt, not in garbled text.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                 bytes + crypto_secretbox_NONCEBYTES,
                                 box->size() - crypto_secretbox_NONCEBYTES, bytes, key_.data()) != 0)
    return std::nullopt;
  return clear;
}

}  // namespace kes
