/*
 * Compares a typed password with the stored one and repeats the prompt until it matches or the
 * user cancels. CheckPassword gets each entry from a callback and hands it to PasswordsMatch,
 * which compares keyed digests rather than the texts. The digest key is made on first use and
 * shared by later comparisons in the process. TPasswordCheckForm is a separate modal prompt that
 * returns its text through Ask.
 */
#include "gui/main/PasswordCheck.h"

#include <sodium.h>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>
#include <stdexcept>

#include "core/i18n/Translation.h"
#include "gui/runtime/Prompter.h"

namespace kes::gui {

namespace {

using Digest = std::array<unsigned char, crypto_generichash_BYTES>;

/// The process's digest key: random, made once, never stored.
const std::array<unsigned char, crypto_generichash_KEYBYTES>& DigestKey() {
  // A function-local static is initialised once even when several threads arrive together. If the
  // initialiser throws, the key stays unmade and the next call tries again.
  static const std::array<unsigned char, crypto_generichash_KEYBYTES> key = [] {
    // sodium_init returns 1 when the library was initialised before, so only a negative result is
    // a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    std::array<unsigned char, crypto_generichash_KEYBYTES> k{};
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  return key;
}

Digest DigestOf(std::string_view text) {
  Digest digest{};
  const auto& key = DigestKey();
  // The digest has a fixed size whatever the length of the text, which lets PasswordsMatch compare
  // entries of different lengths over the same number of bytes.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), key.data(), key.size());
  return digest;
}

}  // namespace

bool PasswordsMatch(std::string_view entry, std::string_view stored) {
  Digest a = DigestOf(entry);
  Digest b = DigestOf(stored);
  const bool same = sodium_memcmp(a.data(), b.data(), a.size()) == 0;
  // The result is already held in `same`, so both digests can be wiped before returning;
  // sodium_memzero is not optimised away as a plain memset might be.
  sodium_memzero(a.data(), a.size());
  sodium_memzero(b.data(), b.size());
  return same;
}

bool CheckPassword(const std::string& stored, const std::function<std::optional<std::string>()>& ask) {
  if (stored.empty()) return true;
  for (;;) {
    std::optional<std::string> entry = ask();
    // Cancelling must be told apart from an empty entry: nullopt ends the loop, while an empty
    // string is compared and counts as a mismatch.
    if (!entry) return false;
    const bool match = PasswordsMatch(*entry, stored);
    // The entry is wiped before the message box opens, so this copy does not stay in memory while
    // the box waits for the user.
    sodium_memzero(entry->data(), entry->size());
    if (match) return true;
    ShowMessage(Tr("Invalid password. Try again."), TMsgDlgType::mtError);
  }
}

bool CheckPassword(const std::string& stored) {
  return CheckPassword(stored, [] { return Prompter().Password(Tr("Enter Password"), Tr("Password:")); });
}

std::string ReadStoredPassword(IConfiguration& config, std::string_view key) {
  return config.ReadPassword("passwords", "Passwords", key, "");
}

TPasswordCheckForm::TPasswordCheckForm(QWidget* parent) : QDialog(parent), edit_(new QLineEdit(this)) {
  setWindowTitle(QString::fromStdString(Tr("Enter Password")));
  setWindowFlag(Qt::Tool);
  edit_->setEchoMode(QLineEdit::Password);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(QString::fromStdString(Tr("Password:")), this);
  label->setBuddy(edit_);
  row->addWidget(label);
  row->addWidget(edit_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QString::fromStdString(Tr("OK")));
  buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromStdString(Tr("Cancel")));
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
  resize(366, 70);
  edit_->setFocus();
}

std::optional<std::string> TPasswordCheckForm::Ask(QWidget* parent) {
  TPasswordCheckForm form(parent);
  // The form lives on the stack, so the text is copied out before the dialog and its line edit are
  // destroyed.
  if (form.exec() != QDialog::Accepted) return std::nullopt;
  return form.edit_->text().toStdString();
}

}  // namespace kes::gui
