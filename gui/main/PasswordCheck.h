#pragma once

#include <QDialog>
#include <QLineEdit>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/interfaces/IConfiguration.h"

namespace kes::gui {

/// Whether `entry` equals `stored`, letter case counting: both are digested with libsodium's
/// keyed generic hash under a random key of the process, and the digests are compared in constant
/// time, so the time taken does not tell how much of the entry matched. Qt-free; any thread.
bool PasswordsMatch(std::string_view entry, std::string_view stored);

/// The prompt loop: an empty `stored` grants at once without asking; otherwise `ask` is called
/// until it answers nullopt (cancelled: denied, no message) or an entry that matches (granted);
/// each mismatch shows "Invalid password. Try again." through the prompter. Neither value is
/// logged. GUI thread.
bool CheckPassword(const std::string& stored, const std::function<std::optional<std::string>()>& ask);
/// The loop with a new "Enter Password" prompt of the prompter for each attempt.
bool CheckPassword(const std::string& stored);
/// The stored Config or Shutdown password ("passwords", "Passwords", `key`), read in clear
/// through ReadPassword (which replaces a plain or "base64:" value by the protected form).
std::string ReadStoredPassword(IConfiguration& config, std::string_view key);

/// The password prompt window: "Password:", a masked entry, OK (default) and Cancel. GUI thread
/// only; the caller owns it.
class TPasswordCheckForm : public QDialog {
  Q_OBJECT
 public:
  explicit TPasswordCheckForm(QWidget* parent = nullptr);
  QLineEdit& Entry() { return *edit_; }
  /// Shows the prompt modally: the entry, or nullopt when cancelled.
  static std::optional<std::string> Ask(QWidget* parent = nullptr);

 private:
  QLineEdit* edit_;
};

}  // namespace kes::gui
