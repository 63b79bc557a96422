#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kes::gui {

/// The kinds of message box; the ordinals are those the callers pass (warning 0 ... custom 4).
enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

/// One modal message question: the buttons are shown left to right; the answer is the index of
/// the pressed button, `cancelIndex` for Escape and for closing the box.
struct MessageRequest {
  std::string message;
  TMsgDlgType type = TMsgDlgType::mtInformation;
  std::string caption;
  std::vector<std::string> buttons;
  int defaultIndex = 0;
  int cancelIndex = -1;
};

/// One file question. `filter` entries are "description|mask" pairs as the callers build them.
struct FileRequest {
  std::string title;
  std::string folder;
  std::string fileName;
  std::vector<std::pair<std::string, std::string>> filters;
  int filterIndex = 1;  // 1-based, as stored in the settings
  bool multiple = false;
  std::string defaultExtension;
};

/// The answer to a file question: the chosen names and the chosen filter (1-based).
struct FileAnswer {
  std::vector<std::string> files;
  int filterIndex = 1;
};

/// The one seam through which every modal question of the GUI goes (message boxes, file dialogs,
/// passwords), so that tests script the answers. Called on the GUI thread only; the installed
/// prompter is not owned by the seam.
class IPrompter {
 public:
  virtual ~IPrompter() = default;
  virtual int Message(const MessageRequest& request) = 0;
  /// Empty when cancelled.
  virtual std::optional<FileAnswer> OpenFiles(const FileRequest& request) = 0;
  virtual std::optional<FileAnswer> SaveFile(const FileRequest& request) = 0;
  /// The typed password, empty optional when cancelled.
  virtual std::optional<std::string> Password(const std::string& caption, const std::string& prompt) = 0;
};

/// Installs the process's prompter (nullptr: back to the Qt dialogs).
void SetPrompter(IPrompter* prompter) noexcept;
/// The installed prompter, else the one that shows Qt dialogs.
IPrompter& Prompter();

/// A box with the one button "OK" (translated), through the prompter: captioned "Error" for
/// errors, "Information" otherwise.
void ShowMessage(const std::string& text, TMsgDlgType type = TMsgDlgType::mtInformation);

/// "Yes"/"No" confirmation titled "Confirmation"; true for Yes. "No" is the cancel button; the
/// default is Yes when `defaultYes`, else No.
bool ShowConfirmation(const std::string& question, bool defaultYes = true);

/// The answer to a "Yes"/"No"/"Cancel" question.
enum class TYesNoCancel { Yes, No, Cancel };
/// "Yes"/"No"/"Cancel" question titled "Confirmation", Yes the default and Cancel the cancel
/// button (closing the box is Cancel).
TYesNoCancel AskYesNoCancel(const std::string& question);

}  // namespace kes::gui
